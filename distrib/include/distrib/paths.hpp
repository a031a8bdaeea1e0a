// Which paths a manifest may name, and where things live on the distribution server.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "distrib/platform.hpp"

namespace distrib {

inline constexpr std::string_view LIVE_PATH = "live.json";
inline constexpr std::string_view CHANGELOG_PATH = "changelog.json";

// The longest path, and path component, a manifest may name, in bytes: what the file systems
// the game installs on can hold.
inline constexpr std::size_t MAX_PATH_BYTES = 1024;
inline constexpr std::size_t MAX_COMPONENT_BYTES = 255;

// True when a manifest path may be written under the game folder on any system: at most
// MAX_PATH_BYTES long with components of at most MAX_COMPONENT_BYTES, relative,
// "/"-separated, no empty, "." or ".." component, no component ending in a space or a dot, no
// control character nor any of < > : " | ? * \, no reserved device name as a stem (con, prn,
// aux, nul, com1-9, lpt1-9, in any ASCII letter case).
bool is_safe_relative_path(std::string_view path);

// "objects/{first two digits}/{digest}" for a validated 64-digit digest.
std::string object_path(std::string_view sha256);

// "manifests/{version}-{platform path name}.json".
std::string manifest_path(std::string_view version, Platform platform);

// The path with every trailing ".json" removed and ".sig" appended.
std::string signature_path(std::string_view path);

// Moves `old_path` to `new_path` when the old one is a folder and nothing is at the new one;
// returns the path to use from now on (the old one when that move failed, with a message on
// standard error).
std::filesystem::path adopt_old_name(const std::filesystem::path& old_path, const std::filesystem::path& new_path);

}  // namespace distrib
