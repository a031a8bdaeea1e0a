/*
 * Checks that base::hex writes bytes in order as lowercase digit pairs, and that hex_digit_value
 * reads both cases and gives -1 for anything else.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace {

TEST(Hex, BytesInOrderLowerCase) {
    EXPECT_EQ(base::hex(std::string_view()), "");
    EXPECT_EQ(base::hex(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    const std::array<std::uint8_t, 3> bytes{0xde, 0xad, 0x01};
    EXPECT_EQ(base::hex(bytes), "dead01");
}

TEST(Hex, DigitValues) {
    // The cases include the characters just outside each digit range, '/', ':', '@', '`', 'g' and
    // 'G', to test the range bounds.
    struct Case {
        char digit;
        int value;
    } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
                 {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}};
    for (const auto& c : cases)
        EXPECT_EQ(base::hex_digit_value(c.digit), c.value) << c.digit;
}

}  // namespace
