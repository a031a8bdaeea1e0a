// Version texts: "v" MAJOR "." MINOR "." PATCH with an optional "-" pre-release suffix of
// dot-separated identifiers made of 0-9 and a-z. A release sorts above its pre-releases; suffix
// texts are never compared with each other.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace distrib {

struct VersionKey {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool is_release = false;
    auto operator<=>(const VersionKey&) const = default;
};

// The key of a version text, or none when the text is not a valid version.
std::optional<VersionKey> version_order(std::string_view text);

// True when `a` sorts below `b`, and also when either is not a valid version.
bool is_older_version(std::string_view a, std::string_view b);

}  // namespace distrib
