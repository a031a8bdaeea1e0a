#pragma once
// The stand-in's own fatal, apart from the product's base::fatal: it depends on nothing of ours.
// What the real system does with a misuse of its services (an exception nobody catches):
// the message goes to standard error and the process aborts.

#include <string_view>

namespace macos_services {

[[noreturn]] void fatal(std::string_view message);

}  // namespace macos_services
