// Shaping a styled text for a window: hard lines, decoration and font runs, the runs' newline
// bytes, line clamps across hard lines, and runs that do not cover the text.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/text/window_text_system.hpp"
#include "lumo_test/log_capture.hpp"
#include "text/scripted_text_system.hpp"

namespace lumo {
namespace {

using lumo_test::ScriptedTextSystem;

// Weight and style are fixed, so two fonts from here differ only by family.
Font plain_font(std::string_view family) {
    return Font{SharedText(family), FontFeatures(), std::nullopt, 400.0f, FontStyle::Normal};
}

const Hsla RUN_RED{0.0f, 1.0f, 0.5f, 1.0f};
const Hsla RUN_BLUE{0.6666667f, 1.0f, 0.5f, 1.0f};

// Defaults to a red .IvkSans run, so runs built here are alike unless a case changes them.
TextRun run(std::size_t len, std::string_view family = ".IvkSans", Hsla color = RUN_RED) {
    return TextRun{len, plain_font(family), color, std::nullopt, std::nullopt, std::nullopt};
}

// Each test gets its own scripted platform, text system and window, so the layout_line call count
// starts fresh.
struct ShapeFixture : testing::Test {
    std::shared_ptr<ScriptedTextSystem> platform = std::make_shared<ScriptedTextSystem>();
    std::shared_ptr<TextSystem> text_system = TextSystem::create(platform);
    WindowTextSystem window{text_system};

    SmallVec<WrappedLine, 1> shape(const SharedText& text, std::vector<TextRun> runs,
                                   std::optional<Pixels> wrap_width = std::nullopt,
                                   std::optional<std::size_t> clamp = std::nullopt) {
        // Every shape here uses font size 10; on failure EXPECT_TRUE records it and an empty
        // vector comes back, so a later size assertion fails instead of the test dereferencing
        // nothing.
        auto lines = window.shape_text(text, px(10.0f), runs, wrap_width, clamp);
        EXPECT_TRUE(lines);
        return lines ? std::move(*lines) : SmallVec<WrappedLine, 1>{};
    }
    // Resolves through the text system, so a family that falls back yields the id the shaped runs
    // actually carry.
    FontId id(std::string_view family) { return text_system->resolve_font(plain_font(family)); }
};

std::vector<std::uint32_t> decoration_lengths(const WrappedLine& line) {
    std::vector<std::uint32_t> lengths;
    for (const DecorationRun& run : line.decoration_runs)
        lengths.push_back(run.len);
    return lengths;
}

// The test platform shapes one run per font run, one glyph per character.
std::vector<std::pair<std::size_t, FontId>> font_runs(const WrappedLine& line) {
    // With one glyph per character, the glyph count of a shaped run equals its character count.
    std::vector<std::pair<std::size_t, FontId>> runs;
    for (const ShapedRun& run : line.layout->unwrapped_layout->runs)
        runs.emplace_back(run.glyphs.size(), run.font_id);
    return runs;
}

TEST_F(ShapeFixture, TakesTheNewlineByteFromTheRunBetweenLines) {
    auto lines = shape("ab\ncd", {run(5)});
    // One 5-byte run covers "ab", the newline and "cd"; each line gets only its own 2 bytes, the
    // newline's byte going to neither.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "ab");
    EXPECT_EQ(lines[1].text, "cd");
    FontId sans = id(".IvkSans");
    for (const WrappedLine& line : lines) {
        EXPECT_EQ(decoration_lengths(line), (std::vector<std::uint32_t>{2}));
        EXPECT_EQ(font_runs(line), (std::vector<std::pair<std::size_t, FontId>>{{2, sans}}));
        // One run is held inline, with no block of its own.
        EXPECT_EQ(line.decoration_runs.capacity(), 1u);
    }
}

// Decoration runs merge only when colour, background, underline and strikethrough all match; font
// runs merge only when the resolved font id matches, and in these cases they also split wherever a
// decoration run splits.
TEST_F(ShapeFixture, SplitsDecorationAndFontRuns) {
    TextRun underlined = run(2);
    underlined.underline = UnderlineStyle{std::nullopt, px(1.0f), false};
    TextRun highlighted = run(2);
    highlighted.background_color = RUN_BLUE;
    TextRun struck = run(2);
    struck.strikethrough = StrikethroughStyle{RUN_RED, px(1.0f)};
    FontId sans = id(".IvkSans");
    FontId mono = id(".IvkMono");

    struct Case {
        const char* name;
        std::vector<TextRun> runs;
        std::vector<std::uint32_t> decorations;
        std::vector<std::pair<std::size_t, FontId>> fonts;
    };
    // "empty run between" shows a zero-length run neither adds bytes nor splits its neighbours,
    // even with another font and colour.
    const Case cases[] = {
        {"alike", {run(2), run(2)}, {4}, {{4, sans}}},
        {"one underlined", {run(2), underlined}, {2, 2}, {{2, sans}, {2, sans}}},
        {"one with a background", {run(2), highlighted}, {2, 2}, {{2, sans}, {2, sans}}},
        {"one struck through", {run(2), struck}, {2, 2}, {{2, sans}, {2, sans}}},
        {"other colour", {run(2), run(2, ".IvkSans", RUN_BLUE)}, {2, 2}, {{2, sans}, {2, sans}}},
        {"other font", {run(2), run(2, ".IvkMono")}, {4}, {{2, sans}, {2, mono}}},
        {"empty run between", {run(2), run(0, ".IvkMono", RUN_BLUE), run(2)}, {4}, {{4, sans}}},
        // An unknown family resolves through the fallbacks: the same id as .IvkMono.
        {"fallback font", {run(2, ".IvkMono"), run(2, "Unknown")}, {4}, {{4, mono}}},
    };
    for (const Case& c : cases) {
        auto lines = shape("abcd", c.runs);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(decoration_lengths(lines[0]), c.decorations) << c.name;
        EXPECT_EQ(font_runs(lines[0]), c.fonts) << c.name;
    }
}

// Each decoration run takes the colour, background, underline and strikethrough of the run it came
// from; the first, plain run has none of the optional ones.
TEST_F(ShapeFixture, CarriesEachRunsStyleIntoItsDecoration) {
    TextRun styled = run(3, ".IvkSans", RUN_BLUE);
    styled.background_color = RUN_RED;
    styled.underline = UnderlineStyle{RUN_BLUE, px(2.0f), true};
    styled.strikethrough = StrikethroughStyle{std::nullopt, px(1.0f)};
    auto lines = shape("abcdef", {run(3), styled});
    ASSERT_EQ(lines[0].decoration_runs.size(), 2u);
    EXPECT_EQ(lines[0].decoration_runs[0], (DecorationRun{3, RUN_RED, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(lines[0].decoration_runs[1],
              (DecorationRun{3, RUN_BLUE, RUN_RED, styled.underline, styled.strikethrough}));
}

// The text splits at each newline, so a leading or trailing newline gives an empty line and empty
// text still gives one empty line; each line's layout length must equal its byte length.
TEST_F(ShapeFixture, SplitsNewlinesIntoLinesEmptyOnesIncluded) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"\n", {"", ""}}, {"ab\n", {"ab", ""}}, {"\nab", {"", "ab"}}, {"a\n\nb", {"a", "", "b"}}, {"", {""}},
    };
    for (const Case& c : cases) {
        auto lines = shape(SharedText(std::string_view(c.text)), {run(std::string_view(c.text).size())});
        std::vector<std::string> texts;
        for (const WrappedLine& line : lines) {
            texts.push_back(line.text.str());
            EXPECT_EQ(line.layout->unwrapped_layout->len, line.text.size());
        }
        EXPECT_EQ(texts, c.lines) << c.text;
    }
}

// A text without newlines is shared with the line as it is: same data pointer, no copy.
TEST_F(ShapeFixture, SharesASingleLineTextWithoutCopying) {
    SharedText text("one line");
    auto lines = shape(text, {run(text.size())});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.data(), text.data());
}

TEST_F(ShapeFixture, ClampsLaterHardLinesByTheWrapsBeforeThem) {
    // At size 10 a character is 5 px: "aaaa bbbb" wraps once at 25 px.
    struct Case {
        const char* name;
        std::optional<std::size_t> clamp;
        std::vector<std::size_t> boundaries;  // per hard line
    };
    // The clamp shrinks by each wrap before a hard line: clamp 3 lets the first line wrap once,
    // leaving 2, the second wraps once, leaving 1, which allows no wrap on the third.
    const Case cases[] = {
        {"no clamp", std::nullopt, {1, 1, 1}},
        {"clamp 2", 2, {1, 0, 0}},
        {"clamp 3", 3, {1, 1, 0}},
        {"clamp 1", 1, {0, 0, 0}},
        {"clamp 0", 0, {0, 0, 0}},
    };
    std::string text = "aaaa bbbb\ncccc dddd\neeee ffff";
    for (const Case& c : cases) {
        auto lines = shape(SharedText(text), {run(text.size())}, px(25.0f), c.clamp);
        std::vector<std::size_t> boundaries;
        for (const WrappedLine& line : lines)
            boundaries.push_back(line.layout->wrap_boundaries.size());
        EXPECT_EQ(boundaries, c.boundaries) << c.name;
    }
}

TEST_F(ShapeFixture, WarnsWhenRunsEndBeforeTheText) {
    lumo_test::LogCapture capture;
    // The single 2-byte run covers only "ab" of the first line's "abcd"; the empty middle line has
    // nothing to cover and "ef" has no run at all.
    auto lines = shape("abcd\n\nef", {run(2)});
    ASSERT_EQ(lines.size(), 3u);
    // The first line keeps what its runs covered; the empty line does not warn, the last does.
    EXPECT_EQ(decoration_lengths(lines[0]), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(font_runs(lines[0]).size(), 1u);
    EXPECT_TRUE(lines[2].decoration_runs.empty());
    // Two warnings: one for "abcd" running out at byte 2, one for "ef".
    EXPECT_EQ(capture.messages(log::TEXT_SYSTEM),
              (std::vector<std::string>(2, "`TextRun`s do not cover the entire to be shaped text")));
}

TEST_F(ShapeFixture, IgnoresRunsBeyondTheText) {
    lumo_test::LogCapture capture;
    // The first run ends one byte into "cd", so 'c' stays red .IvkSans and 'd' takes the blue
    // .IvkMono run; the 10 bytes that run claims past the text are dropped without a warning.
    auto lines = shape("ab\ncd", {run(4), run(10, ".IvkMono", RUN_BLUE)});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(decoration_lengths(lines[1]), (std::vector<std::uint32_t>{1, 1}));
    EXPECT_TRUE(capture.messages(log::TEXT_SYSTEM).empty());
}

TEST_F(ShapeFixture, ReshapesNothingWhenTheSameTextIsShapedNextFrame) {
    std::string text = "first line\nsecond line";
    shape(SharedText(text), {run(text.size())}, px(40.0f));
    // The number of platform layouts the first frame needed, to compare after the second.
    int shaped = platform->layout_line_calls();
    window.finish_frame();
    auto lines = shape(SharedText(text), {run(text.size())}, px(40.0f));
    EXPECT_EQ(platform->layout_line_calls(), shaped);
    // After finish_frame the two lines of the earlier frame are reused rather than laid out again,
    // which moves the wrapped line index to 2.
    EXPECT_EQ(window.layout_index().wrapped_lines_index, 2u);
}

}  // namespace
}  // namespace lumo
