/*
 * Maps each Platform to its JSON name and to its path name, and back, through two four-entry
 * tables indexed by the enum's underlying value.
 */
#include "distrib/platform.hpp"

#include <utility>

namespace distrib {

namespace {

// A value outside the table gives "?" rather than reading past its end.
std::string_view name_in(const std::array<std::string_view, 4>& names, Platform platform) {
    const auto i = static_cast<std::size_t>(std::to_underlying(platform));
    return i < names.size() ? names[i] : std::string_view("?");
}

// The match is exact and case-sensitive; the index found is cast back to Platform.
std::optional<Platform> find_in(const std::array<std::string_view, 4>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<Platform>(i);
    return std::nullopt;
}

}  // namespace

std::string_view json_name(Platform platform) { return name_in(PLATFORM_JSON_NAMES, platform); }
std::string_view path_name(Platform platform) { return name_in(PLATFORM_PATH_NAMES, platform); }

std::optional<Platform> platform_from_json_name(std::string_view name) { return find_in(PLATFORM_JSON_NAMES, name); }
std::optional<Platform> platform_from_path_name(std::string_view name) { return find_in(PLATFORM_PATH_NAMES, name); }

}  // namespace distrib
