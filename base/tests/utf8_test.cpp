/*
 * Tests the base UTF-8 helpers. Table cases pair each byte sequence with what the lenient
 * `decode`, the strict `next_code_point`, `is_valid` and `lossy` must make of it, so one row
 * checks that the readers agree. An exhaustive walk cross-checks `is_valid` against repeated
 * `next_code_point` calls. Further tests cover `encode` round trips, the boundary and count
 * helpers, and `trim`.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace utf8 = base::utf8;

namespace {

// The code point `decode` reports for an ill-formed sequence, and the character `lossy` writes in
// its place.
constexpr char32_t REPLACEMENT = 0xfffd;

// One sequence at the start of a text: what the lenient and the strict decoder make of it.
TEST(Utf8, DecodeTable) {
    // One row drives all three readers: `code_point` and `length` are checked against `decode`,
    // while `well_formed` decides what `next_code_point` and `is_valid` must return.
    struct Case {
        const char* name;
        std::string_view bytes;
        char32_t code_point;  // from decode; U+FFFD over one byte when ill-formed
        std::size_t length;
        bool well_formed;
    } cases[] = {
        {"ascii", "a", U'a', 1, true},
        {"nul", std::string_view("\0", 1), 0, 1, true},
        {"two bytes", "\xc3\xa9", U'é', 2, true},
        {"three bytes", "\xe2\x82\xac", U'€', 3, true},
        {"four bytes", "\xf0\x9f\x98\x80", 0x1f600, 4, true},
        {"largest", "\xf4\x8f\xbf\xbf", 0x10ffff, 4, true},
        {"a real U+FFFD", "\xef\xbf\xbd", REPLACEMENT, 3, true},
        {"lone continuation", "\x80", REPLACEMENT, 1, false},
        {"overlong two", "\xc0\xaf", REPLACEMENT, 1, false},
        {"overlong three", "\xe0\x80\xaf", REPLACEMENT, 1, false},
        {"overlong four", "\xf0\x80\x80\xaf", REPLACEMENT, 1, false},
        {"surrogate", "\xed\xa0\x80", REPLACEMENT, 1, false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", REPLACEMENT, 1, false},
        {"lead F8", "\xf8\x88\x80\x80\x80", REPLACEMENT, 1, false},
        {"truncated", "\xe2\x82", REPLACEMENT, 1, false},
        {"broken continuation", "\xe2\x28\xa1", REPLACEMENT, 1, false},
    };
    // The strict reader must yield a value exactly when the row is well-formed, and that value
    // must equal what `decode` returned.
    for (const auto& c : cases) {
        const utf8::Decoded decoded = utf8::decode(c.bytes, 0);
        EXPECT_EQ(decoded.code_point, c.code_point) << c.name;
        EXPECT_EQ(decoded.length, c.length) << c.name;

        std::size_t pos = 0;
        const std::optional<char32_t> strict = utf8::next_code_point(c.bytes, pos);
        EXPECT_EQ(strict.has_value(), c.well_formed) << c.name;
        // On failure `next_code_point` must leave `pos` untouched at 0. On success it advances by
        // the sequence length, e.g. 3 for "\xe2\x82\xac".
        EXPECT_EQ(pos, c.well_formed ? c.length : 0u) << c.name;
        if (strict) {
            EXPECT_EQ(*strict, c.code_point) << c.name;
        }
        EXPECT_EQ(utf8::is_valid(c.bytes), c.well_formed) << c.name;
    }
}

// Reading lossily: one U+FFFD for each maximal part that could begin a character, and for
// each other ill-formed byte; well-formed text passes unchanged.
TEST(Utf8, LossyTable) {
    // `R` is U+FFFD encoded in UTF-8, the bytes each lossy replacement adds.
    const std::string R = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        std::string_view bytes;
        std::string text;
    } cases[] = {
        {"empty", "", ""},
        {"well-formed", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a real U+FFFD", "\xef\xbf\xbd", R},
        {"nul", std::string_view("a\0b", 3), std::string("a\0b", 3)},
        {"lone continuation", "\x80", R},
        {"truncated at the end", "a\xe2\x82", "a" + R},
        {"truncated before ascii", "\xe2\x82x", R + "x"},
        {"truncated four", "\xf0\x9f\x98!", R + "!"},
        {"truncated two before a lead", "\xc3\xc3\xa9", R + "\xc3\xa9"},
        {"broken continuation", "\xe2\x28\xa1", R + "(" + R},
        {"overlong two", "\xc0\xaf", R + R},
        {"overlong three", "\xe0\x80\xaf", R + R + R},
        {"surrogate", "\xed\xa0\x80", R + R + R},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R},
        {"lead F8", "\xf8\x88\x80\x80\x80", R + R + R + R + R},
        {"invalid lead then overlong", "\xff\xe0\x80", R + R + R},
    };
    // Example: "\xe0\x80\xaf" gives three `R`, because after E0 only A0..BF may follow. E0 alone
    // is then the maximal prefix, and 80 and AF are each a lone continuation. "\xe2\x82x" gives
    // one `R` and then "x", as E2 82 is a single maximal prefix.
    for (const auto& c : cases)
        EXPECT_EQ(utf8::lossy(c.bytes), c.text) << c.name;
}

TEST(Utf8, NextCodePointWalksAndStopsAtTheEnd) {
    const std::string_view text = "a\xc3\xa9\xe2\x82\xac";
    std::size_t pos = 0;
    EXPECT_EQ(utf8::next_code_point(text, pos), U'a');
    EXPECT_EQ(utf8::next_code_point(text, pos), U'é');
    EXPECT_EQ(utf8::next_code_point(text, pos), U'€');
    EXPECT_EQ(pos, text.size());
    // At the end of the text it returns nullopt as it does for bad input, so a walker must compare
    // `pos` with the size to tell the two apart.
    EXPECT_EQ(utf8::next_code_point(text, pos), std::nullopt);
    // An ill-formed byte after good ones makes the whole text invalid.
    EXPECT_TRUE(utf8::is_valid(""));
    EXPECT_FALSE(utf8::is_valid("abc\xff"));
}

// is_valid reads lengths without decoding: it must agree with a walk of next_code_point at
// every lead byte and at each edge of the continuation ranges, in the middle of a text as well.
TEST(Utf8, IsValidAgreesWithAWalkOfCodePoints) {
    // Second bytes at both ends of the continuation sub-ranges 80..8F, 90..9F and A0..BF, plus
    // ASCII and C0 just outside. These are the edges that the leads E0, ED, F0 and F4 narrow.
    const unsigned char edges[] = {0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0};
    // Later bytes are ASCII or either end of the continuation range.
    const unsigned char tails[] = {0x41, 0x80, 0xbf};
    // Reference validity: the text is valid only if strict decoding reaches the end without a
    // failure.
    auto walk = [](std::string_view text) {
        std::size_t pos = 0;
        while (pos < text.size())
            if (!utf8::next_code_point(text, pos))
                return false;
        return true;
    };
    // 128 leads × 9 × 3 × 3 × 4 lengths, i.e. 41,472 texts.
    for (unsigned lead = 0x80; lead <= 0xff; ++lead)
        for (unsigned char second : edges)
            for (unsigned char third : tails)
                for (unsigned char fourth : tails)
                    for (std::size_t length = 1; length <= 4; ++length) {
                        const char bytes[] = {'a', static_cast<char>(lead), static_cast<char>(second),
                                              static_cast<char>(third), static_cast<char>(fourth)};
                        // The 'a' before and the 'z' after put the sequence mid-text, so a length
                        // misread that overruns or stops short lands on an ASCII byte. `length`
                        // cuts the sequence to 1..4 bytes, which covers truncations.
                        const std::string text = std::string(bytes, 1 + length) + "z";
                        // `ASSERT` stops at the first disagreement instead of reporting thousands.
                        ASSERT_EQ(utf8::is_valid(text), walk(text)) << std::hex << lead << " " << +second << " "
                                                                    << +third << " " << +fourth << " length " << length;
                    }
}

TEST(Utf8, EncodeRoundTripsAndReplacesWhatIsNoCharacter) {
    for (const char32_t code_point : {U'a', U'é', U'€', char32_t{0x1f600}, char32_t{0x10ffff}}) {
        std::string out;
        utf8::encode(code_point, out);
        // `encoded_length` must predict the byte count `encode` appends.
        EXPECT_EQ(out.size(), utf8::encoded_length(code_point));
        const utf8::Decoded back = utf8::decode(out, 0);
        EXPECT_EQ(back.code_point, code_point);
        EXPECT_EQ(back.length, out.size());
    }
    // Surrogates and values above U+10FFFF are not characters, so `encode` appends U+FFFD instead.
    for (const char32_t bad : {char32_t{0xd800}, char32_t{0xdfff}, char32_t{0x110000}}) {
        std::string out;
        utf8::encode(bad, out);
        EXPECT_EQ(out, "\xef\xbf\xbd");
    }
}

TEST(Utf8, BoundariesCountsAndTrim) {
    const std::string_view text = "a\xc3\xa9\xf0\x9f\x98\x80";  // a é 😀
    EXPECT_TRUE(utf8::is_char_boundary(text, 1));
    EXPECT_FALSE(utf8::is_char_boundary(text, 2));
    EXPECT_TRUE(utf8::is_char_boundary(text, text.size()));
    // An offset past the end is reported as no boundary, not as an error.
    EXPECT_FALSE(utf8::is_char_boundary(text, text.size() + 1));
    // From offset 1, the start of é, the next boundary is 3. From 3 it skips the four bytes of 😀
    // to 7.
    EXPECT_EQ(utf8::next_boundary(text, 1), 3u);
    EXPECT_EQ(utf8::next_boundary(text, 3), 7u);
    // Both walks saturate: `next_boundary` stays at the end, and `previous_boundary` stays at 0.
    EXPECT_EQ(utf8::next_boundary(text, 7), 7u);
    EXPECT_EQ(utf8::previous_boundary(text, 7), 3u);
    EXPECT_EQ(utf8::previous_boundary(text, 3), 1u);
    EXPECT_EQ(utf8::previous_boundary(text, 0), 0u);
    EXPECT_EQ(utf8::char_count(text), 3u);

    // U+3000 and U+00A0 are white space, U+200B (zero width space) is not.
    EXPECT_EQ(utf8::trim("\xe3\x80\x80 a b\xc2\xa0\t"), "a b");
    // U+200B is not white space, so `trim` leaves it at the start.
    EXPECT_EQ(utf8::trim("\xe2\x80\x8b"
                         "a"),
              "\xe2\x80\x8b"
              "a");
    EXPECT_EQ(utf8::trim(" \n"), "");
}

}  // namespace
