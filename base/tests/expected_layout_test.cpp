// Checked as it compiles: OwnsItsTailPadding refuses the shapes libc++ before 18 lays
// std::expected's flag in, and takes a plain record around them.
#include "base/expected_layout.hpp"

#include <cstdint>
#include <utility>

namespace {

// Not plain old data (it has a constructor): its padding is left to a neighbour.
struct Constructed {
    Constructed() {}
    std::uint64_t value = 0;
    bool flag = false;
};
struct Record {
    Constructed inner;
};
struct Marked {
    [[no_unique_address]] Constructed inner;
};
// Plain old data: its padding is its own.
struct Plain {
    std::uint64_t value;
    bool flag;
};
struct Empty {};

static_assert(!base::OwnsItsTailPadding<Constructed>);
static_assert(!base::OwnsItsTailPadding<std::pair<std::uint64_t, bool>>);
static_assert(!base::OwnsItsTailPadding<Marked>);
static_assert(base::OwnsItsTailPadding<Record>);
static_assert(base::OwnsItsTailPadding<Plain>);
static_assert(base::OwnsItsTailPadding<Empty>);
static_assert(base::OwnsItsTailPadding<void>);
static_assert(base::OwnsItsTailPadding<std::uint64_t>);

}  // namespace
