#pragma once
// Wakers: the one way a pending future asks to be polled again. A waker is a data pointer with
// a table of operations, so a task, a thread parker or anything else can be woken through the
// same small value, from any thread.

#include <utility>

namespace task_runtime {

struct RawWakerVTable;

struct RawWaker {
    const void* data = nullptr;
    const RawWakerVTable* vtable = nullptr;
};

struct RawWakerVTable {
    RawWaker (*clone)(const void* data);
    void (*wake)(const void* data);  // consumes the reference held by the waker
    void (*wake_by_ref)(const void* data);
    void (*drop)(const void* data);
};

class Waker {
public:
    // An empty waker wakes nothing.
    Waker() noexcept = default;
    explicit Waker(RawWaker raw) noexcept : raw_(raw) {}

    Waker(const Waker& other) : raw_(other.raw_.vtable ? other.raw_.vtable->clone(other.raw_.data) : RawWaker{}) {}
    Waker(Waker&& other) noexcept : raw_(std::exchange(other.raw_, {})) {}
    Waker& operator=(const Waker& other) {
        if (!will_wake(other)) {
            Waker copy(other);
            std::swap(raw_, copy.raw_);
        }
        return *this;
    }
    Waker& operator=(Waker&& other) noexcept {
        if (this != &other) {
            reset();
            raw_ = std::exchange(other.raw_, {});
        }
        return *this;
    }
    ~Waker() { reset(); }

    void wake() && {
        RawWaker raw = std::exchange(raw_, {});
        if (raw.vtable)
            raw.vtable->wake(raw.data);
    }
    void wake_by_ref() const {
        if (raw_.vtable)
            raw_.vtable->wake_by_ref(raw_.data);
    }
    // Whether both wake the same thing (so storing one in place of the other changes nothing).
    bool will_wake(const Waker& other) const noexcept {
        return raw_.data == other.raw_.data && raw_.vtable == other.raw_.vtable;
    }
    explicit operator bool() const noexcept { return raw_.vtable != nullptr; }
    void reset() noexcept {
        RawWaker raw = std::exchange(raw_, {});
        if (raw.vtable)
            raw.vtable->drop(raw.data);
    }

    // A waker whose wake does nothing, for polls that will be repeated anyway.
    static Waker noop() noexcept;

private:
    RawWaker raw_;
};

// What a poll receives: the waker of the task being polled.
class Context {
public:
    explicit Context(const Waker& waker) noexcept : waker_(&waker) {}
    const Waker& waker() const noexcept { return *waker_; }

private:
    const Waker* waker_;
};

}  // namespace task_runtime
