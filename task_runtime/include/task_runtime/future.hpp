#pragma once
// Coroutine futures. A `Future<T>` is lazily started: its body runs only when it is polled,
// and each poll resumes it until it completes or waits on something that is not ready.
// Inside the body, `co_await` accepts any pollable value (another future, a task handle, a
// channel receiver, a timer); the awaited value is polled in place with the waker of the
// outer poll, and the body is resumed only once that value is ready. Destroying a suspended
// future destroys its frame and everything it awaits, which is how tasks are cancelled.
//
// Keep `co_await` expressions simple: await a named value (`auto t = f(); co_await t;`) rather
// than a temporary with a destructor, which g++ 12 does not always handle correctly.

#include <coroutine>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "task_runtime/fatal.hpp"
#include "task_runtime/poll.hpp"

namespace task_runtime {

template <class T>
class Future;

namespace detail {

class PromiseBase;

// Polls an awaited value from inside a coroutine. `Owned` awaiters hold an rvalue that was
// moved in; the others point at a value that outlives the suspension.
template <class F, bool Owned>
class LeafAwaiter {
public:
    using Output = output_of<F>;

    template <class A>
    LeafAwaiter(A&& future, PromiseBase* promise) : future_(std::forward<A>(future)), promise_(promise) {}

    bool await_ready();
    void await_suspend(std::coroutine_handle<>) noexcept;
    Output await_resume() { return result_.take(); }

    static bool poll_leaf(void* self, Context& cx) {
        auto* awaiter = static_cast<LeafAwaiter*>(self);
        awaiter->result_ = awaiter->target().poll(cx);
        return awaiter->result_.is_ready();
    }

private:
    F& target() {
        if constexpr (Owned)
            return future_;
        else
            return *future_;
    }

    std::conditional_t<Owned, F, F*> future_;
    PromiseBase* promise_;
    Poll<Output> result_{pending};
};

class PromiseBase {
public:
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_always final_suspend() const noexcept { return {}; }
    [[noreturn]] void unhandled_exception() const noexcept { fatal("an exception escaped a future"); }

    template <class F>
    requires Pollable<std::remove_cvref_t<F>>
    auto await_transform(F&& future) {
        using Value = std::remove_cvref_t<F>;
        if constexpr (std::is_lvalue_reference_v<F>)
            return LeafAwaiter<Value, false>(&future, this);
        else
            return LeafAwaiter<Value, true>(std::move(future), this);
    }

    // The context of the poll that is running the body.
    Context* context = nullptr;
    // The awaited value the body is suspended on, polled before the body is resumed.
    void* leaf = nullptr;
    bool (*poll_leaf)(void*, Context&) = nullptr;
};

template <class F, bool Owned>
bool LeafAwaiter<F, Owned>::await_ready() {
    result_ = target().poll(*promise_->context);
    return result_.is_ready();
}

template <class F, bool Owned>
void LeafAwaiter<F, Owned>::await_suspend(std::coroutine_handle<>) noexcept {
    promise_->leaf = this;
    promise_->poll_leaf = &LeafAwaiter::poll_leaf;
}

template <class T>
class Promise : public PromiseBase {
public:
    Future<T> get_return_object() noexcept;
    template <class U = T>
    void return_value(U&& value) {
        result_.emplace(std::forward<U>(value));
    }
    T take_result() {
        T out = std::move(*result_);
        result_.reset();
        return out;
    }

private:
    std::optional<T> result_;
};

template <>
class Promise<void> : public PromiseBase {
public:
    Future<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take_result() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Future {
public:
    using promise_type = detail::Promise<T>;

    // An empty future; polling it is an error.
    Future() noexcept = default;
    Future(Future&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Future& operator=(Future&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Future() { reset(); }

    Poll<T> poll(Context& cx) {
        if (!handle_)
            fatal("polled an empty future");
        if (handle_.done())
            fatal("future polled after it completed");
        auto& promise = handle_.promise();
        if (promise.poll_leaf) {
            if (!promise.poll_leaf(promise.leaf, cx))
                return pending;
            promise.leaf = nullptr;
            promise.poll_leaf = nullptr;
        }
        promise.context = &cx;
        handle_.resume();
        promise.context = nullptr;
        if (!handle_.done())
            return pending;
        if constexpr (std::is_void_v<T>)
            return Ready{};
        else
            return promise.take_result();
    }

    bool valid() const noexcept { return static_cast<bool>(handle_); }
    // Whether the body has run to its end.
    bool is_done() const noexcept { return handle_ && handle_.done(); }

    // Destroys the frame now (a suspended body never resumes).
    void reset() noexcept {
        if (handle_)
            std::exchange(handle_, {}).destroy();
    }

private:
    friend class detail::Promise<T>;
    explicit Future(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

    std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class T>
Future<T> Promise<T>::get_return_object() noexcept {
    return Future<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Future<void> Promise<void>::get_return_object() noexcept {
    return Future<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// A future that owns the callable producing it. A coroutine lambda's captures live in the
// lambda object, not in its frame; moving the lambda in here keeps them alive for as long as
// the future runs.
template <class F>
requires Pollable<std::invoke_result_t<F&>>
auto async_fn(F function) -> Future<output_of<std::invoke_result_t<F&>>> {
    auto future = function();
    co_return co_await future;
}

// A future that is ready at its first poll.
template <class T>
class ReadyFuture {
public:
    explicit ReadyFuture(T value) : value_(std::move(value)) {}
    Poll<T> poll(Context&) {
        if (!value_)
            fatal("future polled after it completed");
        T out = std::move(*value_);
        value_.reset();
        return out;
    }

private:
    std::optional<T> value_;
};

// Completes when every future has completed, with their outputs in the given order.
template <Pollable F>
class JoinAll {
public:
    using Output = output_of<F>;

    explicit JoinAll(std::vector<F> futures) : futures_(std::move(futures)), results_(futures_.size()) {}

    auto poll(Context& cx) -> Poll<std::conditional_t<std::is_void_v<Output>, void, std::vector<Output>>> {
        bool all_ready = true;
        for (std::size_t i = 0; i < futures_.size(); ++i) {
            if (done_[i])
                continue;
            results_[i] = futures_[i].poll(cx);
            if (results_[i].is_ready())
                done_[i] = true;
            else
                all_ready = false;
        }
        if (!all_ready)
            return pending;
        if constexpr (std::is_void_v<Output>) {
            return Ready{};
        } else {
            std::vector<Output> outputs;
            outputs.reserve(results_.size());
            for (auto& result : results_)
                outputs.push_back(result.take());
            return outputs;
        }
    }

private:
    struct PendingPoll : Poll<Output> {
        PendingPoll() : Poll<Output>(pending) {}
        using Poll<Output>::operator=;
    };
    std::vector<F> futures_;
    std::vector<PendingPoll> results_;
    std::vector<bool> done_ = std::vector<bool>(futures_.size(), false);
};

template <Pollable F>
JoinAll<F> join_all(std::vector<F> futures) {
    return JoinAll<F>(std::move(futures));
}

}  // namespace task_runtime
