/*
 * Prints the message and a newline to standard error, flushes it, then aborts the process.
 */
#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace macos_services {

void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace macos_services
