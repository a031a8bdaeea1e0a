#pragma once
// Small pieces the runtime tests share: a queue executor, a gate future opened by hand, and a
// counter of live values.

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "task_runtime/task_runtime.hpp"

namespace task_runtime::testing {

// A FIFO of runnables, run by hand. Thread-safe, so wakes may come from anywhere.
class Queue {
public:
    auto schedule_fn() {
        return [this](Runnable runnable) { push(std::move(runnable)); };
    }
    void push(Runnable runnable) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(runnable));
        ++scheduled_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    std::optional<Runnable> pop() {
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return std::nullopt;
        Runnable runnable = std::move(queue_.front());
        queue_.pop_front();
        return runnable;
    }
    // Runs until the queue is empty; answers how many runnables ran.
    int run_all() {
        int count = 0;
        while (auto runnable = pop()) {
            runnable->run();
            ++count;
        }
        return count;
    }
    int scheduled() const { return scheduled_.load(); }

private:
    std::mutex mutex_;
    std::deque<Runnable> queue_;
    std::atomic<int> scheduled_{0};
};

// Pending until opened; keeps the last waker it was polled with.
struct GateState {
    std::mutex mutex;
    bool open = false;
    Waker waker;
    int polls = 0;

    void open_and_wake() {
        Waker taken;
        {
            std::lock_guard lock(mutex);
            open = true;
            taken = std::move(waker);
        }
        std::move(taken).wake();
    }
};

class Gate {
public:
    explicit Gate(std::shared_ptr<GateState> state) : state_(std::move(state)) {}
    Poll<void> poll(Context& cx) {
        std::lock_guard lock(state_->mutex);
        ++state_->polls;
        if (state_->open)
            return Ready{};
        state_->waker = cx.waker();
        return pending;
    }

private:
    std::shared_ptr<GateState> state_;
};

// Counts constructions and destructions, and where the last destruction happened.
struct LifeCount {
    std::atomic<int> alive{0};
    std::atomic<int> destroyed{0};
};

class Tracked {
public:
    explicit Tracked(LifeCount* count, int value = 0) : count_(count), value_(value) { ++count_->alive; }
    Tracked(const Tracked& other) : count_(other.count_), value_(other.value_) { ++count_->alive; }
    Tracked(Tracked&& other) noexcept : count_(other.count_), value_(other.value_) { ++count_->alive; }
    ~Tracked() {
        --count_->alive;
        ++count_->destroyed;
    }
    int value() const { return value_; }

private:
    LifeCount* count_;
    int value_;
};

inline TaskMetadata here(std::source_location location = std::source_location::current()) {
    return TaskMetadata{location, std::chrono::steady_clock::now()};
}

// Polls once with a no-op waker.
template <Pollable F>
auto poll_once(F& future) {
    Waker waker = Waker::noop();
    Context cx(waker);
    return future.poll(cx);
}

}  // namespace task_runtime::testing
