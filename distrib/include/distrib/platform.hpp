// The platforms a distribution serves. Each has two names: the JSON name used inside the records,
// and the path name used in server paths and in messages (the x86 ones differ: "x86-64" against
// "x86_64").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "distrib/record.hpp"

namespace distrib {

enum class Platform : std::uint8_t {
    MacosArm64 = 0,
    LinuxX86_64 = 1,
    LinuxAarch64 = 2,
    WindowsX86_64 = 3,
};

inline constexpr std::array<std::string_view, 4> PLATFORM_JSON_NAMES = {"macos-arm64", "linux-x86-64", "linux-aarch64",
                                                                        "windows-x86-64"};
inline constexpr std::array<std::string_view, 4> PLATFORM_PATH_NAMES = {"macos-arm64", "linux-x86_64", "linux-aarch64",
                                                                        "windows-x86_64"};

std::string_view json_name(Platform platform);
std::string_view path_name(Platform platform);
std::optional<Platform> platform_from_json_name(std::string_view name);
std::optional<Platform> platform_from_path_name(std::string_view name);

constexpr std::span<const std::string_view> record_names(record::Tag<Platform>) { return PLATFORM_JSON_NAMES; }

}  // namespace distrib
