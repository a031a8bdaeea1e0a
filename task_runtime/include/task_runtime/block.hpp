#pragma once
// Blocking a thread on a future: the future is polled on the calling thread, which parks
// between polls and runs nothing else while it waits.

#include <optional>

#include "task_runtime/parker.hpp"
#include "task_runtime/poll.hpp"

namespace task_runtime {

template <Pollable F>
output_of<F> block_on(F& future) {
    Parker parker;
    Waker waker = parker.waker();
    Context cx(waker);
    for (;;) {
        auto result = future.poll(cx);
        if (result.is_ready())
            return result.take();
        parker.park();
    }
}

template <Pollable F>
output_of<F> block_on(F&& future) {
    F owned(std::move(future));
    return block_on(owned);
}

// Pending when the deadline passed first; the future is not polled after a wait that timed
// out, and a wake-up before the deadline always leads to another poll.
template <Pollable F>
Poll<output_of<F>> block_on_until(F& future, Instant deadline) {
    Parker parker;
    Waker waker = parker.waker();
    Context cx(waker);
    for (;;) {
        auto result = future.poll(cx);
        if (result.is_ready())
            return result;
        if (!parker.park_until(deadline) && std::chrono::steady_clock::now() >= deadline)
            return pending;
    }
}

}  // namespace task_runtime
