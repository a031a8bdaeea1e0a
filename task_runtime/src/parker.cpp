/*
 * Blocks a thread until something unparks it, through one reference-counted state shared by the
 * Parker, its Unparkers and its wakers. Unpark sets a token under the mutex and notifies; park
 * waits for the token and clears it, so an unpark that comes before the park is not lost, and
 * several unparks before one park count once. Each holder keeps one reference and the last release
 * deletes the state, so a waker or Unparker may outlive its Parker.
 */
#include "task_runtime/parker.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace task_runtime {

namespace detail {

struct ParkerState {
    // Starts at 1 for the Parker's own reference.
    std::atomic<std::size_t> references{1};
    std::mutex mutex;
    std::condition_variable condition;
    bool token = false;

    void retain() noexcept { references.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        // fetch_sub returns the old count, so 1 means this was the last holder; acq_rel makes
        // every holder's writes visible before the delete.
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    void unpark() {
        {
            std::lock_guard lock(mutex);
            token = true;
        }
        // Notified after the lock is released, so the woken thread does not at once block on the
        // mutex.
        condition.notify_one();
    }
};

}  // namespace detail

namespace {

detail::ParkerState* parker_state(const void* data) {
    return static_cast<detail::ParkerState*>(const_cast<void*>(data));
}

RawWaker clone_parker_waker(const void* data);
// Consumes the waker's reference: unpark comes first because release may delete the state.
void wake_parker(const void* data) {
    parker_state(data)->unpark();
    parker_state(data)->release();
}
void wake_parker_by_ref(const void* data) { parker_state(data)->unpark(); }
void drop_parker_waker(const void* data) { parker_state(data)->release(); }

constexpr RawWakerVTable PARKER_WAKER{&clone_parker_waker, &wake_parker, &wake_parker_by_ref, &drop_parker_waker};

RawWaker clone_parker_waker(const void* data) {
    parker_state(data)->retain();
    return {data, &PARKER_WAKER};
}

}  // namespace

Unparker::Unparker(detail::ParkerState* state) noexcept : state_(state) { state_->retain(); }
Unparker::Unparker(const Unparker& other) noexcept : state_(other.state_) {
    if (state_)
        state_->retain();
}
Unparker::Unparker(Unparker&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
// Takes its argument by value, so after the swap the old state is released when `other` is
// destroyed.
Unparker& Unparker::operator=(Unparker other) noexcept {
    std::swap(state_, other.state_);
    return *this;
}
Unparker::~Unparker() {
    if (state_)
        state_->release();
}
void Unparker::unpark() const { state_->unpark(); }

Parker::Parker() : state_(new detail::ParkerState) {}
Parker::~Parker() { state_->release(); }

void Parker::park() {
    std::unique_lock lock(state_->mutex);
    // The predicate absorbs spurious wakeups; only a set token ends the wait.
    state_->condition.wait(lock, [&] { return state_->token; });
    state_->token = false;
}

bool Parker::park_until(Instant deadline) {
    std::unique_lock lock(state_->mutex);
    // wait_until returns the predicate at the deadline, so false means timed out with no token,
    // and the token is left as it was.
    if (!state_->condition.wait_until(lock, deadline, [&] { return state_->token; }))
        return false;
    state_->token = false;
    return true;
}

bool Parker::park_timeout(Duration timeout) {
    Instant now = std::chrono::steady_clock::now();
    // A timeout so large that now + timeout would overflow waits with no deadline instead.
    if (timeout > Instant::max() - now) {
        park();
        return true;
    }
    return park_until(now + timeout);
}

Unparker Parker::unparker() const { return Unparker(state_); }

// The clone takes its own reference for the returned waker.
Waker Parker::waker() const { return Waker(clone_parker_waker(state_)); }

}  // namespace task_runtime
