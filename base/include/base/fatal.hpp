#pragma once
// Broken invariants. There is no recovery from them: the message is written to standard
// error with where it was raised, and the process aborts. Nothing unwinds. The messages are
// part of the behaviour, so callers pass them exactly as fixed.

#include <source_location>
#include <string_view>

namespace base {

// Writes "<message>\n    at <file>:<line>:<column>" to standard error and aborts.
[[noreturn]] void fatal(std::string_view message, std::source_location location = std::source_location::current());

// fatal(message) unless the condition holds.
inline void ensure(bool condition, std::string_view message,
                   std::source_location location = std::source_location::current()) {
    if (!condition) [[unlikely]]
        fatal(message, location);
}

}  // namespace base
