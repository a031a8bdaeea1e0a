// One-message channels between a worker thread and the tick: the tick polls without blocking,
// and a sender dropped without sending (a thread that died) shows as a closed channel.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace launcher::window {

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;
};

template <class T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    ~OneshotSender() { close(); }

    void send(T value) {
        if (!state_)
            return;
        std::lock_guard lock(state_->mutex);
        if (!state_->value)
            state_->value.emplace(std::move(value));
    }

private:
    void close() {
        if (!state_)
            return;
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    std::shared_ptr<OneshotState<T>> state_;
};

// What a poll finds.
struct NoMessage {};
struct Disconnected {};
template <class T>
using Polled = std::variant<NoMessage, T, Disconnected>;

template <class T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<OneshotState<T>> state) : state_(std::move(state)) {}

    // The message when one is there (taken out), else whether the sender is gone.
    Polled<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->value) {
            T value = std::move(*state_->value);
            state_->value.reset();
            return Polled<T>(std::in_place_index<1>, std::move(value));
        }
        if (state_->closed)
            return Disconnected{};
        return NoMessage{};
    }

private:
    std::shared_ptr<OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace launcher::window
