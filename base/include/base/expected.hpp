#pragma once
// The product's one spelling of a value or an error: base::Expected<T, E>, a std::expected whose
// T and E are checked as the alias is named.
//
// libc++ before 18 (Xcode 15's) marks std::expected's union of value and error
// [[no_unique_address]] and lays the has-value flag right after the bytes the larger of them
// uses, in its tail padding when the ABI lets a neighbour use it (a type that is not plain old
// data, as a struct with a std::string and a bool last, or std::optional under libc++). Building
// the value in place then writes over the flag: a value-initialised record zero-fills its padding
// (default construction, std::in_place with no argument, emplace()), a trivially copied one copies
// it, and the expected reads as an error, or the reverse. libstdc++ never shares the padding.
//
// FlagOutsideValues lays out the same union and flag and holds when the flag lands past both, so
// an unsafe pair fails to compile with either library (std::optional's padding is its own under
// libstdc++, so the libc++ tree refuses what holds one). A plain record around such a type
// (`struct { std::optional<X> x; }`) keeps its padding and is taken.
//
// A type not yet complete where an expected names it (a class's own factory, a type a header only
// declares) cannot be measured there: that declaration spells std::expected, and product code
// states `static_assert(base::FlagOutsideValues<Type, E>)` where the type is complete
// (scripts/check-expected refuses a bare std::expected in product code without one).

#include <cstddef>
#include <expected>
#include <type_traits>

namespace base {

namespace detail {
// What libc++ 16 holds: the value and the error, overlapping, then the flag.
template <class T, class E>
union ValueOrError {
    ValueOrError() {}
    ~ValueOrError() {}
    [[no_unique_address]] T value;
    [[no_unique_address]] E error;
};
template <class E>
union ValueOrError<void, E> {
    ValueOrError() {}
    ~ValueOrError() {}
    [[no_unique_address]] E error;
};

// The most bytes building the value or the error writes.
template <class T, class E>
consteval std::size_t widest() {
    if constexpr (std::is_void_v<T>)
        return sizeof(E);
    else
        return sizeof(T) > sizeof(E) ? sizeof(T) : sizeof(E);
}

// N bytes where libc++ lays the flag: right after the bytes the union uses, in its tail padding
// when they fit there.
template <class T, class E, std::size_t N>
struct FlagAfter {
    [[no_unique_address]] ValueOrError<T, E> both;
    char flag[N];
};
}  // namespace detail

// Whether std::expected<T, E>'s flag lies past every byte of T and E under libc++ 16. The flag
// goes where N bytes would; it lies within the widest of T and E exactly when the slack between
// the widest's end and the union's (alignment's padding, which neither writes), and one byte
// more, fit in the union's tail padding. Empty types hold no byte to write over.
template <class T, class E>
concept FlagOutsideValues =
    ((std::is_void_v<T> || std::is_empty_v<T>)&&std::is_empty_v<E>) ||
    sizeof(detail::FlagAfter<T, E, sizeof(detail::ValueOrError<T, E>) - detail::widest<T, E>() + 1>) >
        sizeof(detail::ValueOrError<T, E>);

template <class T, class E>
requires FlagOutsideValues<T, E>
using Expected = std::expected<T, E>;

}  // namespace base
