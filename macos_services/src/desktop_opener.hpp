#pragma once
// Handing files, folders and URLs to the desktop, as a Mac's workspace hands them to the
// application that opens them: the desktop's own opener (xdg-open, else `gio open`), or the
// program named by MACOS_SERVICES_OPENER (an absolute path; tests record with it). Shared by
// NSWorkspace's openURL: and the stand-in's `open` program.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace macos_services {

inline constexpr const char* OPENER_VARIABLE = "MACOS_SERVICES_OPENER";

// Whether `text` begins with a URL scheme ("https:", "file:").
bool has_url_scheme(std::string_view text);

// The argument vector that opens `target`, a URL with a scheme or an absolute path (so that it
// can never read as an option), or why there is none.
std::expected<std::vector<std::string>, std::string> desktop_open_command(std::string_view target);

// Starts the command in a session of its own (what it opens outlives this process), or says why
// it could not.
std::expected<pid_t, std::string> start_opener(const std::vector<std::string>& command);

}  // namespace macos_services
