// Wrap boundaries of shaped lines, their line limits, and the wrapped-line cache. The test
// platform's glyphs advance by half the font size: at size 10 every character is 5 px wide.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/text/line_layout_cache.hpp"
#include "lumo/text/line_wrapper.hpp"
#include "text/scripted_text_system.hpp"

namespace lumo {
namespace {

using lumo_test::ScriptedTextSystem;

constexpr FontId WRAP_SANS{1};
constexpr FontId WRAP_MONO{2};

struct WrapCase {
    const char* name;
    std::string text;
    float width;
    std::optional<std::size_t> max_lines;
    std::vector<WrapBoundary> expected;
    std::vector<std::size_t> run_lengths = {};  // one run over the whole text when empty
};

class LineWrapping : public testing::TestWithParam<WrapCase> {};

TEST_P(LineWrapping, BreaksAtTheLastCandidateBeforeTheOverflow) {
    const WrapCase& c = GetParam();
    auto platform = std::make_shared<ScriptedTextSystem>();
    LineLayoutCache cache(platform);
    std::vector<FontRun> runs;
    if (c.run_lengths.empty())
        runs.push_back(FontRun{c.text.size(), WRAP_SANS});
    for (std::size_t i = 0; i < c.run_lengths.size(); ++i)
        runs.push_back(FontRun{c.run_lengths[i], i % 2 == 0 ? WRAP_SANS : WRAP_MONO});
    auto wrapped = cache.layout_wrapped_line(c.text, px(10.0f), runs, px(c.width), c.max_lines);
    std::vector<WrapBoundary> boundaries(wrapped->wrap_boundaries.begin(), wrapped->wrap_boundaries.end());
    EXPECT_EQ(boundaries, c.expected);
    EXPECT_EQ(wrapped->wrap_width, px(c.width));
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, LineWrapping,
    testing::Values(
        // "hello " is 30 px, "hello w" 35: the break falls at w, the space stays on line one.
        WrapCase{"AtTheWordAfterASpace", "hello world", 32.0f, std::nullopt, {{0, 6}}},
        WrapCase{"FitsExactly", "hello", 25.0f, std::nullopt, {}},
        // A no-break space keeps "(" from being a candidate: the break falls at d itself.
        WrapCase{"NoBreakSpaceBeforeParenthesis", "ab\u00A0(cd", 27.0f, std::nullopt, {{0, 5}}},
        WrapCase{"SpaceBeforeParenthesis", "ab (cd", 27.0f, std::nullopt, {{0, 3}}},
        WrapCase{"NarrowNoBreakSpace", "ab\u202F(cd", 27.0f, std::nullopt, {{0, 5}}},
        // The word joiner is no word character: it is a candidate itself, "(" after it is not.
        WrapCase{"WordJoiner", "ab\u2060(cd", 27.0f, std::nullopt, {{0, 2}}},
        // Leading spaces make no candidate: "  abcd" fits in 30 px, e breaks.
        WrapCase{"LeadingSpaces", "  abcdef", 32.0f, std::nullopt, {{0, 6}}},
        // Ideographs are candidates one after the other.
        WrapCase{"Ideographs", "\u4E00\u4E01\u4E02\u4E03\u4E04", 12.0f, std::nullopt, {{0, 2}, {0, 4}}},
        // Punctuation belongs to the word before it.
        WrapCase{"PunctuationStaysWithItsWord", "ab, cd", 20.0f, std::nullopt, {{0, 4}}},
        // An overflowing space with no candidate before it starts the next line itself.
        WrapCase{"OverflowingSpace", "ab, cd", 17.0f, std::nullopt, {{0, 3}}},
        WrapCase{"LongWordBreaksWhereItOverflows", "abcdefgh", 15.0f, std::nullopt, {{0, 3}, {0, 6}}},
        // A glyph wider than the width alone stays on its line.
        WrapCase{"FirstGlyphNeverBreaks", "a", 2.0f, std::nullopt, {}},
        WrapCase{"EveryGlyphTooWide", "abc", 2.0f, std::nullopt, {{0, 1}, {0, 2}}},
        WrapCase{"FourLines", "aaaa bbbb cccc dddd", 25.0f, std::nullopt, {{0, 5}, {0, 10}, {0, 15}}},
        WrapCase{"LimitOfTwoLines", "aaaa bbbb cccc dddd", 25.0f, 2, {{0, 5}}},
        WrapCase{"LimitOfOneLine", "aaaa bbbb cccc dddd", 25.0f, 1, {}},
        WrapCase{"LimitOfZeroLines", "aaaa bbbb cccc dddd", 25.0f, 0, {}},
        WrapCase{"LimitNotReached", "aaaa bbbb cccc dddd", 25.0f, 9, {{0, 5}, {0, 10}, {0, 15}}},
        // Boundaries name the run and the glyph within it, across empty runs.
        WrapCase{"AcrossRuns", "aaaa bbbb cccc", 25.0f, std::nullopt, {{2, 0}, {3, 1}}, {5, 0, 4, 5}},
        // A newline glyph changes nothing, not even the previous character: c still follows
        // a space and is the candidate when d overflows.
        WrapCase{"NewlineSkipped", "ab \ncd", 27.0f, std::nullopt, {{0, 4}}}),
    [](const testing::TestParamInfo<WrapCase>& case_info) { return std::string(case_info.param.name); });

TEST(LineWrapping, WithoutAWidthMakesNoBoundaries) {
    auto platform = std::make_shared<ScriptedTextSystem>();
    LineLayoutCache cache(platform);
    std::vector<FontRun> runs{{11, WRAP_SANS}};
    auto wrapped = cache.layout_wrapped_line("hello world", px(10.0f), runs, std::nullopt, 1);
    EXPECT_TRUE(wrapped->wrap_boundaries.empty());
    EXPECT_FALSE(wrapped->wrap_width);
    EXPECT_EQ(wrapped->unwrapped_layout->width, px(55.0f));
}

TEST(WrappedLineCache, SharesTheShapedLineAndCachesEachWrap) {
    auto platform = std::make_shared<ScriptedTextSystem>();
    LineLayoutCache cache(platform);
    std::vector<FontRun> runs{{19, WRAP_SANS}};
    std::string_view text = "aaaa bbbb cccc dddd";
    auto narrow = cache.layout_wrapped_line(text, px(10.0f), runs, px(25.0f), std::nullopt);
    auto wide = cache.layout_wrapped_line(text, px(10.0f), runs, px(50.0f), std::nullopt);
    EXPECT_EQ(narrow->unwrapped_layout, wide->unwrapped_layout);
    EXPECT_EQ(platform->layout_line_calls(), 1);
    EXPECT_EQ(wide->wrap_boundaries.size(), 1u);
    EXPECT_EQ(cache.layout_wrapped_line(text, px(10.0f), runs, px(25.0f), std::nullopt), narrow);
    EXPECT_EQ(cache.layout_index().wrapped_lines_index, 3u);

    cache.finish_frame();
    EXPECT_EQ(cache.layout_wrapped_line(text, px(10.0f), runs, px(25.0f), std::nullopt), narrow);
    EXPECT_EQ(platform->layout_line_calls(), 1);
}

TEST(WrappedLineCache, AnswersEachLineLimitWithItsOwnBoundaries) {
    auto platform = std::make_shared<ScriptedTextSystem>();
    LineLayoutCache cache(platform);
    std::vector<FontRun> runs{{19, WRAP_SANS}};
    std::string_view text = "aaaa bbbb cccc dddd";
    auto limited = cache.layout_wrapped_line(text, px(10.0f), runs, px(25.0f), 2);
    auto unlimited = cache.layout_wrapped_line(text, px(10.0f), runs, px(25.0f), std::nullopt);
    auto single = cache.layout_wrapped_line(text, px(10.0f), runs, px(25.0f), 1);
    EXPECT_EQ(limited->wrap_boundaries.size(), 1u);
    EXPECT_EQ(unlimited->wrap_boundaries.size(), 3u);
    EXPECT_EQ(single->wrap_boundaries.size(), 0u);
    // Same answers from the next frame.
    cache.finish_frame();
    EXPECT_EQ(cache.layout_wrapped_line(text, px(10.0f), runs, px(25.0f), std::nullopt), unlimited);
    EXPECT_EQ(cache.layout_wrapped_line(text, px(10.0f), runs, px(25.0f), 2), limited);
    // Without a width the limit changes nothing, so it does not split the entry.
    auto plain = cache.layout_wrapped_line(text, px(10.0f), runs, std::nullopt, 2);
    EXPECT_EQ(cache.layout_wrapped_line(text, px(10.0f), runs, std::nullopt, std::nullopt), plain);
}

}  // namespace
}  // namespace lumo
