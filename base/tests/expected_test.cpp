// FlagOutsideValues refuses the pairs libc++ before 18 lays std::expected's flag in, and takes
// a plain record around them; what it takes keeps its flag through every way of building the
// value in place.
#include "base/expected.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

// Not plain old data (it has a constructor): its padding is left to a neighbour.
struct Constructed {
    Constructed() noexcept {}
    std::uint64_t value = 0;
    bool flag = false;
};
struct Record {
    Constructed inner;
};
struct Marked {
    [[no_unique_address]] Constructed inner;
};
// Not plain old data either, with no constructor of its own: value-initialising it zero-fills
// its padding.
struct Report {
    std::string version;
    std::uint64_t count = 0;
    bool done = false;
};
struct ReportRecord {
    Report report;
};
// Plain old data: its padding is its own.
struct Plain {
    std::uint64_t value;
    bool flag;
};
struct Empty {};
struct OtherEmpty {};
// 44 bytes aligned to 4: beside an error aligned to 8 the union ends 4 bytes past it.
struct Eleven {
    float values[11];
};
// Not plain old data (its members have initialisers): 3 bytes of data and exactly one byte of
// tail padding, where libc++ 16 lays the flag of std::expected<OneByteTail, char>, which then
// reads as an error however its value is built.
struct OneByteTail {
    std::uint16_t count = 0;
    char mark = 0;
};
static_assert(sizeof(OneByteTail) == 4);

// Refused: the flag would lie in the value's padding, or the error's.
static_assert(!base::FlagOutsideValues<Constructed, int>);
static_assert(!base::FlagOutsideValues<std::pair<std::uint64_t, bool>, int>);
static_assert(!base::FlagOutsideValues<Marked, int>);
static_assert(!base::FlagOutsideValues<Report, std::error_code>);
static_assert(!base::FlagOutsideValues<int, Report>);
static_assert(!base::FlagOutsideValues<void, Report>);
static_assert(!base::FlagOutsideValues<Empty, Report>);
static_assert(!base::FlagOutsideValues<OneByteTail, char>);
// Taken: the flag lies past both.
static_assert(base::FlagOutsideValues<Record, int>);
static_assert(base::FlagOutsideValues<ReportRecord, std::error_code>);
static_assert(base::FlagOutsideValues<Plain, int>);
static_assert(base::FlagOutsideValues<std::uint64_t, std::string>);
static_assert(base::FlagOutsideValues<void, std::error_code>);
static_assert(base::FlagOutsideValues<Empty, OtherEmpty>);
static_assert(base::FlagOutsideValues<void, Empty>);
// A smaller value with padding under a larger error: the flag lies past the error.
static_assert(base::FlagOutsideValues<Constructed, ReportRecord>);
// The flag in the union's alignment padding, past both.
static_assert(base::FlagOutsideValues<Eleven, std::string>);
#if defined(_LIBCPP_VERSION)
// libc++'s optional leaves its padding to a neighbour; libstdc++'s keeps it.
static_assert(!base::FlagOutsideValues<std::optional<std::uint64_t>, int>);
#else
static_assert(base::FlagOutsideValues<std::optional<std::uint64_t>, int>);
#endif
static_assert(base::FlagOutsideValues<std::optional<std::uint64_t>, ReportRecord>);

// Every way of building the value in place keeps the flag set, for what the check takes.
template <class T, class E>
void expect_value_each_way() {
    base::Expected<T, E> made;
    EXPECT_TRUE(made.has_value());
    base::Expected<T, E> in_place(std::in_place);
    EXPECT_TRUE(in_place.has_value());
    base::Expected<T, E> emplaced(std::unexpect);
    emplaced.emplace();
    EXPECT_TRUE(emplaced.has_value());
    base::Expected<T, E> copied(std::unexpect);
    copied = base::Expected<T, E>(made);
    EXPECT_TRUE(copied.has_value());
}

TEST(ExpectedTest, WhatTheCheckTakesKeepsItsFlag) {
    expect_value_each_way<ReportRecord, std::error_code>();
    expect_value_each_way<Record, int>();
    expect_value_each_way<Plain, int>();
    expect_value_each_way<Constructed, ReportRecord>();
    expect_value_each_way<std::optional<std::uint64_t>, ReportRecord>();
    expect_value_each_way<Eleven, std::string>();
}

}  // namespace
