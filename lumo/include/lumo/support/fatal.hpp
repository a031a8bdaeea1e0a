#pragma once
// Broken invariants. The framework has no recovery for them: the message is written to
// standard error (with where it was raised) and the process aborts. The messages are part
// of the behaviour, so callers pass them exactly as fixed.

#include <source_location>
#include <string_view>

#include "task_runtime/fatal.hpp"

namespace lumo {

// Writes "<message>\n    at <file>:<line>:<column>" to standard error and aborts; the one
// the task runtime under the framework uses too.
using task_runtime::fatal;

// fatal(message) unless the condition holds.
inline void ensure(bool condition, std::string_view message,
                   std::source_location location = std::source_location::current()) {
    if (!condition) [[unlikely]]
        fatal(message, location);
}

}  // namespace lumo
