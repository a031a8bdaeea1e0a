#pragma once
// What the real system does with a misuse of its services (an exception nobody catches):
// the message goes to standard error and the process aborts.

#include <string_view>

namespace macos_services {

[[noreturn]] void fatal(std::string_view message);

}  // namespace macos_services
