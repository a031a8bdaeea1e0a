#pragma once
// The result of one poll, and what counts as a future: any type with `poll(Context&)` that
// answers a `Poll<T>`. Polling a future that answered ready is an error of the caller.

#include <concepts>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "task_runtime/waker.hpp"

namespace task_runtime {

struct Pending {};
inline constexpr Pending pending{};

struct Ready {};

template <class T>
class Poll;

namespace detail {
template <class T>
struct IsPoll : std::false_type {};
template <class T>
struct IsPoll<Poll<T>> : std::true_type {};
}  // namespace detail

// g++ 12 cannot follow `ready_` through a moved-from Poll once a sanitizer's instrumentation
// is inlined around it, and reports the destroyed value as maybe uninitialised. (clang has no
// such warning.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

template <class T>
class [[nodiscard]] Poll {
public:
    using value_type = T;

    Poll(Pending) noexcept {}
    template <class U = T>
    requires std::constructible_from<T, U&&> &&(!detail::IsPoll<std::remove_cvref_t<U>>::value) &&
        (!std::same_as<std::remove_cvref_t<U>, Pending>)Poll(U&& value) {
        emplace(std::forward<U>(value));
    }
    // A ready value built in place.
    template <class... Args>
    explicit Poll(std::in_place_t, Args&&... args) {
        emplace(std::forward<Args>(args)...);
    }

    // Moving leaves the source pending, so a value is handed on only once. Only move
    // construction is asked of T.
    Poll(Poll&& other) {
        if (other.ready_) {
            emplace(std::move(other.value_));
            other.clear();
        }
    }
    Poll& operator=(Poll&& other) {
        if (this != &other) {
            clear();
            if (other.ready_) {
                emplace(std::move(other.value_));
                other.clear();
            }
        }
        return *this;
    }
    ~Poll() { clear(); }

    bool is_ready() const noexcept { return ready_; }
    bool is_pending() const noexcept { return !ready_; }
    T& value() { return value_; }
    const T& value() const { return value_; }
    // Drops the value, if any; the poll is pending afterwards.
    void clear() noexcept {
        if (ready_) {
            ready_ = false;
            value_.~T();
        }
    }
    // Moves the value out; the poll is pending afterwards.
    T take() {
        T out = std::move(value_);
        clear();
        return out;
    }

private:
    template <class... Args>
    void emplace(Args&&... args) {
        ::new (static_cast<void*>(std::addressof(value_))) T(std::forward<Args>(args)...);
        ready_ = true;
    }

    union {
        T value_;
    };
    bool ready_ = false;
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <>
class [[nodiscard]] Poll<void> {
public:
    using value_type = void;

    Poll(Pending) noexcept {}
    Poll(Ready) noexcept : ready_(true) {}
    Poll(Poll&& other) noexcept : ready_(std::exchange(other.ready_, false)) {}
    Poll& operator=(Poll&& other) noexcept {
        ready_ = std::exchange(other.ready_, false);
        return *this;
    }

    bool is_ready() const noexcept { return ready_; }
    bool is_pending() const noexcept { return !ready_; }
    void clear() noexcept { ready_ = false; }
    void take() noexcept { ready_ = false; }

private:
    bool ready_ = false;
};

template <class F>
concept Pollable = requires(F& future, Context& cx) {
    requires detail::IsPoll<std::remove_cvref_t<decltype(future.poll(cx))>>::value;
};

// The type a future completes with.
template <Pollable F>
using output_of = typename std::remove_cvref_t<decltype(std::declval<F&>().poll(std::declval<Context&>()))>::value_type;

}  // namespace task_runtime
