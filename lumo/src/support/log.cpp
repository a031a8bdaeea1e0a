/*
 * Keeps one process-wide sink behind a shared mutex and mirrors its level limit in an atomic.
 * write first checks the level without locking, then calls the sink under a shared lock, so the
 * sink may run on several threads at once. set_sink swaps the sink under an exclusive lock and
 * returns the old one.
 */
#include "lumo/support/log.hpp"

#include <mutex>
#include <shared_mutex>

namespace lumo::log {

namespace {

struct State {
    std::shared_mutex mutex;
    Sink sink;
};

State& state() {
    static State instance;
    return instance;
}

// 0 while no sink is installed, so a disabled record costs one atomic load.
std::atomic<int> max_enabled{0};

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "?";
}

Sink set_sink(Sink sink, Level max_level) {
    std::unique_lock lock(state().mutex);
    Sink previous = std::move(state().sink);
    state().sink = std::move(sink);
    // The level is stored while the exclusive lock is still held, so a writer that passes the
    // check then waits for the lock and finds the new sink.
    max_enabled.store(state().sink ? static_cast<int>(max_level) : 0, std::memory_order_release);
    return previous;
}

bool enabled(Level level) noexcept { return static_cast<int>(level) <= max_enabled.load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string_view module, std::string_view message,
           std::source_location location) {
    if (!enabled(level))
        return;
    std::shared_lock lock(state().mutex);
    // The sink is checked again under the lock, because it may have been cleared between the level
    // check and taking the lock.
    if (state().sink)
        state().sink(Record{level, target, module, message, location});
}

}  // namespace lumo::log
