#pragma once
// The runtime's own stop, not base::fatal: this stand-in library depends on nothing of ours.
// Broken invariants of the runtime: the message goes to standard error with where it was
// raised, and the process aborts. Nothing unwinds.

#include <source_location>
#include <string_view>

namespace task_runtime {

[[noreturn]] void fatal(std::string_view message, std::source_location location = std::source_location::current());

}  // namespace task_runtime
