#pragma once
// One-shot channels: one value from one sender to one receiver. The receiver is a future that
// completes with the value, or with nothing once the sender is gone without sending.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "task_runtime/poll.hpp"
#include "task_runtime/recycled.hpp"
#include "task_runtime/unsent.hpp"

namespace task_runtime::oneshot {

namespace detail {
template <class T>
struct Shared {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    Waker receiver_waker;
};
}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) noexcept : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Sender() { close(); }

    // Sends the value; hands it back when the receiver is gone.
    SendResult<T> send(T value) {
        static_assert(FLAG_PAST_ERROR<Unsent<T>>);
        if (!shared_)
            return std::unexpected(Unsent<T>{std::move(value)});
        Waker waker;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive)
                return std::unexpected(Unsent<T>{std::move(value)});
            shared_->value.emplace(std::move(value));
            shared_->sender_alive = false;
            waker = std::move(shared_->receiver_waker);
        }
        shared_.reset();
        std::move(waker).wake();
        return {};
    }

    // Whether the receiver is gone, so a send would be refused.
    bool is_canceled() const {
        if (!shared_)
            return true;
        std::lock_guard lock(shared_->mutex);
        return !shared_->receiver_alive;
    }

private:
    void close() {
        if (!shared_)
            return;
        Waker waker;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->sender_alive = false;
            waker = std::move(shared_->receiver_waker);
        }
        shared_.reset();
        std::move(waker).wake();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) noexcept : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The value, or nothing when the sender went away without sending.
    Poll<std::optional<T>> poll(Context& cx) {
        if (!shared_)
            return Poll<std::optional<T>>(std::in_place, std::nullopt);
        std::optional<T> value;
        Waker replaced;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->value) {
                value.emplace(std::move(*shared_->value));
                shared_->value.reset();
            } else if (shared_->sender_alive) {
                if (!shared_->receiver_waker.will_wake(cx.waker()))
                    replaced = std::exchange(shared_->receiver_waker, cx.waker());
                return pending;
            }
        }
        close();
        if (!value)
            return Poll<std::optional<T>>(std::in_place, std::nullopt);
        return Poll<std::optional<T>>(std::in_place, std::move(*value));
    }

    // Nothing while the value has not arrived yet; otherwise as `poll`.
    std::optional<std::optional<T>> try_recv() {
        if (!shared_)
            return std::optional<T>();
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->value && shared_->sender_alive)
                return std::nullopt;
        }
        Waker none = Waker::noop();
        Context cx(none);
        return poll(cx).take();
    }

private:
    void close() {
        if (!shared_)
            return;
        // Whatever is dropped here is dropped outside the lock.
        std::optional<T> unread;
        Waker waker;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            if (shared_->value) {
                unread.emplace(std::move(*shared_->value));
                shared_->value.reset();
            }
            waker = std::move(shared_->receiver_waker);
        }
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    // One block, kept for the next channel once both ends are gone.
    auto shared = std::allocate_shared<detail::Shared<T>>(recycled::Allocator<detail::Shared<T>>());
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace task_runtime::oneshot
