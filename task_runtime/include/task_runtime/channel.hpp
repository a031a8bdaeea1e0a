#pragma once
// Multi-producer, single-consumer channels, bounded or unbounded. Senders may be copied and
// used from any thread; the receiver takes messages in order, either by awaiting `recv()` or
// by blocking its thread. Receiving gives nothing once every sender is gone and the queue is
// empty; sending hands the message back once the receiver is gone.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "task_runtime/fatal.hpp"
#include "task_runtime/poll.hpp"
#include "task_runtime/unsent.hpp"

namespace task_runtime::channel {

namespace detail {
template <class T>
struct Shared {
    explicit Shared(std::size_t room) : capacity(room) {}

    std::mutex mutex;
    std::condition_variable readable;  // for a receiver blocking its thread
    std::condition_variable writable;  // for senders blocking on a full channel
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    Waker receiver_waker;
};
}  // namespace detail

enum class TrySendError { Full, Closed };

// Why try_send refused, and the message it gives back. A plain record rather than a std::pair:
// libc++ before 18 keeps std::expected's has-value flag in the padding after a pair's last
// member, and copying the pair in overwrites it, so a refusal could read as sent.
template <class T>
struct TrySendRefusal {
    TrySendError reason;
    T message;
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) noexcept : shared_(std::move(shared)) {}
    Sender(const Sender& other) : shared_(other.shared_) {
        if (shared_) {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() {
        if (!shared_)
            return;
        Waker waker;
        {
            std::lock_guard lock(shared_->mutex);
            if (--shared_->senders == 0)
                waker = std::move(shared_->receiver_waker);
        }
        shared_->readable.notify_all();
        std::move(waker).wake();
    }

    // Queues the message, waiting for room on a full bounded channel.
    SendResult<T> send_blocking(T message) {
        static_assert(FLAG_PAST_ERROR<Unsent<T>>);
        Waker waker;
        {
            std::unique_lock lock(shared_->mutex);
            shared_->writable.wait(
                lock, [&] { return !shared_->receiver_alive || shared_->queue.size() < shared_->capacity; });
            if (!shared_->receiver_alive)
                return std::unexpected(Unsent<T>{std::move(message)});
            shared_->queue.push_back(std::move(message));
            waker = std::move(shared_->receiver_waker);
        }
        shared_->readable.notify_one();
        std::move(waker).wake();
        return {};
    }

    // Queues the message if there is room now.
    std::expected<void, TrySendRefusal<T>> try_send(T message) {
        static_assert(FLAG_PAST_ERROR<TrySendRefusal<T>>);
        Waker waker;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive)
                return std::unexpected(TrySendRefusal<T>{TrySendError::Closed, std::move(message)});
            if (shared_->queue.size() >= shared_->capacity)
                return std::unexpected(TrySendRefusal<T>{TrySendError::Full, std::move(message)});
            shared_->queue.push_back(std::move(message));
            waker = std::move(shared_->receiver_waker);
        }
        shared_->readable.notify_one();
        std::move(waker).wake();
        return {};
    }

    bool is_closed() const {
        std::lock_guard lock(shared_->mutex);
        return !shared_->receiver_alive;
    }

private:
    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver;

// The next message, as a future over a receiver that outlives it.
template <class T>
class Recv {
public:
    explicit Recv(Receiver<T>& receiver) noexcept : receiver_(&receiver) {}
    Poll<std::optional<T>> poll(Context& cx) { return receiver_->poll_recv(cx); }

private:
    Receiver<T>* receiver_;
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

    // The next message; nothing once every sender is gone and the queue is empty.
    Poll<std::optional<T>> poll_recv(Context& cx) {
        Waker replaced;
        std::optional<T> message;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->queue.empty()) {
                message.emplace(std::move(shared_->queue.front()));
                shared_->queue.pop_front();
            } else if (shared_->senders > 0) {
                if (!shared_->receiver_waker.will_wake(cx.waker()))
                    replaced = std::exchange(shared_->receiver_waker, cx.waker());
                return pending;
            }
        }
        if (!message)
            return Poll<std::optional<T>>(std::in_place, std::nullopt);
        shared_->writable.notify_one();
        return Poll<std::optional<T>>(std::in_place, std::move(*message));
    }

    Recv<T> recv() noexcept { return Recv<T>(*this); }

    // Blocks the calling thread until a message arrives or every sender is gone.
    std::optional<T> recv_blocking() {
        std::optional<T> message;
        {
            std::unique_lock lock(shared_->mutex);
            shared_->readable.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
            if (shared_->queue.empty())
                return std::nullopt;
            message.emplace(std::move(shared_->queue.front()));
            shared_->queue.pop_front();
        }
        shared_->writable.notify_one();
        return message;
    }

    // A message if one is queued now.
    std::optional<T> try_recv() {
        std::optional<T> message;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->queue.empty())
                return std::nullopt;
            message.emplace(std::move(shared_->queue.front()));
            shared_->queue.pop_front();
        }
        shared_->writable.notify_one();
        return message;
    }

private:
    void close() {
        if (!shared_)
            return;
        // Unread messages are dropped outside the lock: dropping one may send on this channel.
        std::deque<T> unread;
        Waker waker;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            unread.swap(shared_->queue);
            waker = std::move(shared_->receiver_waker);
        }
        shared_->writable.notify_all();
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    if (capacity == 0)
        fatal("a bounded channel needs room for at least one message");
    auto shared = std::make_shared<detail::Shared<T>>(capacity);
    return {Sender<T>(shared), Receiver<T>(shared)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    auto shared = std::make_shared<detail::Shared<T>>(std::numeric_limits<std::size_t>::max());
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace task_runtime::channel
