#pragma once
// Forced into every unit scripts/check-objcxx compiles. {fmt} 10 and later format an enumeration
// only through a format_as of its own (or a formatter of its own); the {fmt} 9 of this machine
// formats its integer value. A Mac builds with Homebrew's {fmt}, so the check refuses what that
// would: a formatter for every enumeration without a format_as, which fails to compile when
// used. (An enumeration with a format_as is formatted through it, by {fmt} 9.1 as by 10.)

#include <fmt/core.h>

#include <cstddef>
#include <type_traits>

namespace tessal_objcxx_check {

template <class T>
inline constexpr bool REFUSED = false;

// Found by argument-dependent lookup only, as {fmt} looks it up; std::byte has {fmt}'s own.
template <class E>
concept HasFormatAs = requires(const E& value) {
    format_as(value);
};

}  // namespace tessal_objcxx_check

template <class E, class Char>
requires std::is_enum_v<E> &&
    (!tessal_objcxx_check::HasFormatAs<E>)&&(!std::is_same_v<E, std::byte>)struct fmt::formatter<E, Char, void> {
    static_assert(tessal_objcxx_check::REFUSED<E>,
                  "an enumeration formatted without format_as: {fmt} 10 and later refuse it "
                  "(format fmt::underlying(value), or give the type a format_as)");
};
