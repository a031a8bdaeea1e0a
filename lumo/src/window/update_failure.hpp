#pragma once
// The error record of a window update that could not run (the App gone, borrowed or quitting,
// the window gone): where the update was asked for, and why.

#include <source_location>

#include "lumo/support/error.hpp"
#include "lumo/support/log.hpp"

namespace lumo {

template <class R>
void log_update_failure(const Result<R>& result, std::source_location where) {
    if (!result)
        log::error(log::WINDOW, "{}:{}: {}", where.file_name(), where.line(), result.error().message());
}

}  // namespace lumo
