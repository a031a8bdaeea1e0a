#pragma once
// For tests: the program that runs in place of one of the Mac's system programs
// (`/usr/bin/open`, `/usr/bin/defaults`, `/usr/sbin/screencapture`) when this process spawns it.
// Product code never includes this.

#include <optional>
#include <string>

namespace macos_services::testing {

// `replacement` (an absolute path) runs for `mac_path` from now on; none puts the stand-in's
// own program back.
void replace_system_program(const std::string& mac_path, std::optional<std::string> replacement);

}  // namespace macos_services::testing
