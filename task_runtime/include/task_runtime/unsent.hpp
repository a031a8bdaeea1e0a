#pragma once
// A message a sender could not deliver, given back in the error of the send's std::expected.

#include <expected>

namespace task_runtime {

// A record rather than the message itself: libc++ before 18 keeps std::expected's has-value
// flag in the tail padding of a type that lets a neighbour use it (std::optional, std::pair, a
// class with constructors), and building the message in place may copy over it, so that a
// refusal reads as sent. A record's padding is its own.
template <class T>
struct Unsent {
    T message;
};

template <class T>
using SendResult = std::expected<void, Unsent<T>>;

// The flag lies past the record whatever the message, as the checks in the senders state.
template <class E>
inline constexpr bool FLAG_PAST_ERROR = sizeof(std::expected<void, E>) > sizeof(E);

}  // namespace task_runtime
