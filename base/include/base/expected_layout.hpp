#pragma once
// What a type given to std::expected must be on a Mac. libc++ before 18 (Xcode 15's) lays
// std::expected's has-value flag in the tail padding of its value or error whenever the type
// lets a neighbour use it (a type that is not plain old data and whose last member leaves
// padding: std::optional, std::pair, a class with constructors), and building the value in
// place may copy over that padding, so that a value reads as an error or the reverse. A plain
// record around such a type (`struct { std::optional<X> x; }`) owns its padding and is safe.
//
// Each std::expected whose value or error could be such a type states it:
// `static_assert(base::OwnsItsTailPadding<T>)`. The check asks the ABI about the type as the
// library in use lays it out: a class of ours fails it with either, but std::optional leaves its
// padding to a neighbour only under libc++, so the libc++ tree is the one that refuses it.

#include <type_traits>

namespace base {

namespace detail {
template <class T>
struct TailPaddingProbe {
    [[no_unique_address]] T value;
    char after;  // placed in `value`'s tail padding when the ABI lets a neighbour reuse it
};
}  // namespace detail

// Whether no neighbour can be laid in T's tail padding. An empty type holds no byte to copy over.
template <class T>
concept OwnsItsTailPadding = std::is_void_v<T> || std::is_empty_v<T> || sizeof(detail::TailPaddingProbe<T>) > sizeof(T);

}  // namespace base
