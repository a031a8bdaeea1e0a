#pragma once
// A thread parker: one thread parks, any thread unparks it. An unpark that comes before the
// park is kept as a token, so the next park returns at once and no wake-up is lost. Its waker
// unparks, which is how a thread blocks on a future (block.hpp).

#include <chrono>

#include "task_runtime/task.hpp"
#include "task_runtime/waker.hpp"

namespace task_runtime {

namespace detail {
struct ParkerState;
}

class Unparker {
public:
    Unparker(const Unparker& other) noexcept;
    Unparker(Unparker&& other) noexcept;
    Unparker& operator=(Unparker other) noexcept;
    ~Unparker();

    void unpark() const;

private:
    friend class Parker;
    explicit Unparker(detail::ParkerState* state) noexcept;
    detail::ParkerState* state_;
};

class Parker {
public:
    Parker();
    Parker(const Parker&) = delete;
    Parker& operator=(const Parker&) = delete;
    ~Parker();

    // Waits until unparked (or returns at once when a token is there, consuming it).
    void park();
    // As `park`, but gives up at the deadline. Answers whether it was unparked.
    bool park_until(Instant deadline);
    bool park_timeout(Duration timeout);

    Unparker unparker() const;
    Waker waker() const;

private:
    detail::ParkerState* state_;
};

}  // namespace task_runtime
