// Truncation with an ellipsis: the cut index, the three modes with their runs, wrapped text
// cut on its last line, and the wrapper's width caches.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumo/support/utf8.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo/text/truncate.hpp"
#include "lumo_test/fake_text_system.hpp"

namespace lumo {
namespace {

// Every character 10 px wide unless the table says otherwise; counts what the platform is
// asked to lay out, character by character.
class WidthTable final : public PlatformTextSystem {
public:
    // Writes under mutex_ because layout_line reads the same map, and the text system may call
    // layout_line from any thread.
    void set_width(char32_t c, float width) {
        std::lock_guard lock(mutex_);
        widths_[c] = width;
    }
    // operator[] inserts a zero count for a character never laid out, so asking about an unseen
    // character returns 0 rather than failing.
    int asked(char32_t c) {
        std::lock_guard lock(mutex_);
        return asked_[c];
    }

    // Every platform call except layout_line goes straight to the fake, so fonts resolve and
    // glyphs measure exactly as they do in the other text tests.
    Result<void> add_fonts(std::vector<FontData> fonts) override { return fake_.add_fonts(std::move(fonts)); }
    std::vector<std::string> all_font_names() override { return fake_.all_font_names(); }
    Result<FontId> font_id(const Font& font) override { return fake_.font_id(font); }
    FontMetrics font_metrics(FontId id) override { return fake_.font_metrics(id); }
    Result<Bounds<float>> typographic_bounds(FontId id, GlyphId glyph) override {
        return fake_.typographic_bounds(id, glyph);
    }
    Result<Size<float>> advance(FontId id, GlyphId glyph) override { return fake_.advance(id, glyph); }
    std::optional<GlyphId> glyph_for_char(FontId id, char32_t c) override { return fake_.glyph_for_char(id, c); }
    Result<Bounds<DevicePixels>> glyph_raster_bounds(const RenderGlyphParams& params) override {
        return fake_.glyph_raster_bounds(params);
    }
    Result<GlyphRaster> rasterize_glyph(const RenderGlyphParams& params, Bounds<DevicePixels> bounds) override {
        return fake_.rasterize_glyph(params, bounds);
    }
    // Takes the fake's layout, then replaces only its width with the sum of per-character widths
    // from the table, so the truncation code sees widths chosen by each test.
    LineLayout layout_line(std::string_view text, Pixels font_size, std::span<const FontRun> runs) override {
        LineLayout layout = fake_.layout_line(text, font_size, runs);
        std::lock_guard lock(mutex_);
        float width = 0.0f;
        // Steps by each decoded character's byte length rather than by byte, so "é" (two bytes) is
        // counted and measured once: 10 px, not 20.
        for (std::size_t i = 0; i < text.size();) {
            utf8::Decoded d = utf8::decode(text, i);
            ++asked_[d.code_point];
            auto found = widths_.find(d.code_point);
            width += found == widths_.end() ? 10.0f : found->second;
            i += d.length;
        }
        // Runs, glyphs and everything else still come from the fake; only the total width is
        // overridden.
        layout.width = px(width);
        return layout;
    }
    TextRenderingMode recommended_rendering_mode(FontId id, Pixels size) override {
        return fake_.recommended_rendering_mode(id, size);
    }
    std::uint8_t glyph_dilation_for_color(Hsla color) override { return fake_.glyph_dilation_for_color(color); }

private:
    // Answers every call this class does not measure itself.
    lumo_test::FakeTextSystem fake_;
    // Guards both maps below, since set_width and asked run on the test thread while layout_line
    // may run wherever the text system calls it.
    std::mutex mutex_;
    // Width overrides per code point; a missing entry means the default 10 px.
    std::map<char32_t, float> widths_;
    // How many times each code point was passed to layout_line, counted once per occurrence.
    std::map<char32_t, int> asked_;
};

// Each test builds its own Fixture, so ask counts start at zero and the wrapper pool starts empty.
struct Fixture {
    Fixture() : platform(std::make_shared<WidthTable>()), text_system(TextSystem::create(platform)) {}
    // Always the same font and size, so a wrapper handed back to the pool is the one borrowed next
    // time, caches included.
    LineWrapperHandle wrapper() { return text_system->line_wrapper(Font{"Helvetica"}, px(16.0f)); }

    std::shared_ptr<WidthTable> platform;
    std::shared_ptr<TextSystem> text_system;
};

constexpr std::string_view ELLIPSIS = "…";  // 3 bytes, 10 px

const Hsla RED = hsla(0.0f, 1.0f, 0.5f, 1.0f);
const Hsla GREEN = hsla(0.33f, 1.0f, 0.5f, 1.0f);
const Hsla BLUE = hsla(0.66f, 1.0f, 0.5f, 1.0f);

// Every run shares one font, so the runs in these tests differ only in length and colour.
TextRun run(std::size_t len, Hsla color) { return TextRun{len, Font{"Helvetica"}, color, {}, {}, {}}; }

// (length, colour) of each run, for readable comparisons.
std::vector<std::pair<std::size_t, Hsla>> shape(std::span<const TextRun> runs) {
    // Drops fonts and decorations, which never vary here, leaving just what truncation changes.
    std::vector<std::pair<std::size_t, Hsla>> out;
    for (const TextRun& r : runs)
        out.emplace_back(r.len, r.color);
    return out;
}

TEST(WidthForChar, AsksThePlatformOncePerCharacterAndKeepsItInThePool) {
    Fixture f;
    f.platform->set_width(U'i', 4.0f);
    {
        LineWrapperHandle wrapper = f.wrapper();
        EXPECT_EQ(width_for_char(*wrapper, U'i'), px(4.0f));
        EXPECT_EQ(width_for_char(*wrapper, U'i'), px(4.0f));
        EXPECT_EQ(width_for_char(*wrapper, U'é'), px(10.0f));
        EXPECT_EQ(width_for_char(*wrapper, U'é'), px(10.0f));
        // 'i' is ASCII and lands in the table indexed by code point; 'é' is not, so it goes into
        // the map.
        EXPECT_TRUE(wrapper->cached_ascii_char_widths[U'i']);
        EXPECT_TRUE(wrapper->cached_other_char_widths.contains(U'é'));
    }
    // The same font and size borrow the wrapper back with its caches.
    LineWrapperHandle again = f.wrapper();
    EXPECT_EQ(width_for_char(*again, U'i'), px(4.0f));
    EXPECT_EQ(width_for_char(*again, U'é'), px(10.0f));
    // One platform call per character over four lookups and two borrows shows both the in-wrapper
    // caches and the pooled wrapper were hit.
    EXPECT_EQ(f.platform->asked(U'i'), 1);
    EXPECT_EQ(f.platform->asked(U'é'), 1);
}

TEST(ShouldTruncateLine, CutIndexes) {
    struct Case {
        const char* name;
        std::string_view line;
        TruncateFrom mode;
        float width;
        std::optional<std::size_t> cut;
    };
    // Trace for "end after the comma": 75 px less the 10 px ellipsis leaves 65 px, which holds six
    // 10 px characters (60 px) but not seven, so the cut is byte 6; for "ééééé" at 35 px the 25 px
    // left holds two characters, which end at byte 4.
    const Case cases[] = {
        // H0 e1 l2 l3 o4 ,5 ' '6 w7 o8 r9 l10 d11: 120 px in all.
        {"end fits", "Hello, world", TruncateFrom::End, 120.0f, std::nullopt},
        {"end after the comma", "Hello, world", TruncateFrom::End, 75.0f, 6},
        {"end before the comma", "Hello, world", TruncateFrom::End, 65.0f, 5},
        {"start at the comma", "Hello, world", TruncateFrom::Start, 75.0f, 5},
        {"start fits", "Hello, world", TruncateFrom::Start, 120.0f, std::nullopt},
        {"middle is not decided here", "Hello, world", TruncateFrom::Middle, 10.0f, std::nullopt},
        {"byte index of a two-byte character", "ééééé", TruncateFrom::End, 35.0f, 4},
        {"nothing fits beside the ellipsis", "Hello", TruncateFrom::End, 5.0f, 0},
        {"empty line", "", TruncateFrom::End, 0.0f, std::nullopt},
    };
    // Each case gets a fresh fixture, so no width cached by an earlier case is involved.
    for (const Case& c : cases) {
        Fixture f;
        LineWrapperHandle wrapper = f.wrapper();
        EXPECT_EQ(should_truncate_line(*wrapper, c.line, ELLIPSIS, c.mode, px(c.width)), c.cut) << c.name;
    }
}

TEST(ShouldTruncateLine, ComparesTheFlooredWidth) {
    Fixture f;
    f.platform->set_width(U'a', 10.4f);
    LineWrapperHandle wrapper = f.wrapper();
    // 31.2 px floors to 31, which is not wider than 31.
    EXPECT_EQ(should_truncate_line(*wrapper, "aaa", ELLIPSIS, TruncateFrom::End, px(31.0f)), std::nullopt);
    // At 30 px the floored 31 px is wider, so it truncates; the 20 px left beside the ellipsis
    // holds one 10.4 px 'a' but not two (20.8 px), giving cut 1.
    EXPECT_EQ(should_truncate_line(*wrapper, "aaa", ELLIPSIS, TruncateFrom::End, px(30.0f)), 1u);
}

// One truncate_line case: the input line, runs, mode and width, then the expected text and the
// (length, colour) of each resulting run.
struct TruncateCase {
    const char* name;
    std::string line;
    std::vector<TextRun> runs;
    TruncateFrom mode;
    float width;
    std::string text;
    // Lengths are in bytes and include the ellipsis's 3 bytes in whichever run carries it.
    std::vector<std::pair<std::size_t, Hsla>> result_runs;
};

class TruncateLine : public testing::TestWithParam<TruncateCase> {};

// Checks the text, the run shapes, that the runs were rebuilt rather than borrowed, and that they
// cover the result byte for byte.
TEST_P(TruncateLine, TextAndRuns) {
    const TruncateCase& c = GetParam();
    Fixture f;
    LineWrapperHandle wrapper = f.wrapper();
    SharedText line(c.line);
    TruncatedLine result = truncate_line(*wrapper, line, px(c.width), ELLIPSIS, c.runs, c.mode);
    EXPECT_EQ(result.text.view(), c.text);
    EXPECT_EQ(shape(result.runs.get()), c.result_runs);
    // A cut changes run lengths, so the result must own new runs instead of pointing at the
    // caller's.
    EXPECT_FALSE(result.runs.is_borrowed());
    std::size_t covered = 0;
    for (const TextRun& r : result.runs.get())
        covered += r.len;
    // The runs must end exactly where the text does, ellipsis bytes included, or shaping would
    // warn about uncovered text.
    EXPECT_EQ(covered, result.text.size());
}

// Traced for MiddleHeadAndTail: the head "abcd" ends one byte into the green run, so green becomes
// that byte plus the ellipsis's three (4), red keeps its 3, and the tail "ij" keeps 2 bytes of
// blue; in StartCutsTheIndexCharacter red carries the ellipsis and the kept space (3 + 1) and blue
// "world" (5).
INSTANTIATE_TEST_SUITE_P(
    Modes, TruncateLine,
    testing::Values(
        // "Hello," | " world": the cut after the comma drops the comma.
        TruncateCase{"EndDropsTrailingPunctuation",
                     "Hello, world",
                     {run(6, RED), run(6, BLUE)},
                     TruncateFrom::End,
                     75.0f,
                     "Hello…",
                     {{8, RED}}},
        // The kept text ends on the run boundary: the ellipsis takes the next run's style.
        TruncateCase{"EndOnRunBoundary",
                     "Hello, world",
                     {run(5, RED), run(7, BLUE)},
                     TruncateFrom::End,
                     75.0f,
                     "Hello…",
                     {{5, RED}, {3, BLUE}}},
        TruncateCase{"EndDropsTrailingSpace", "ab  cdef", {run(8, RED)}, TruncateFrom::End, 45.0f, "ab…", {{5, RED}}},
        TruncateCase{"EndMultiByte",
                     "héllo wörld",
                     {run(6, RED), run(7, BLUE)},
                     TruncateFrom::End,
                     65.0f,
                     "héllo…",
                     {{6, RED}, {3, BLUE}}},
        // The character at the cut index (the comma) goes too.
        TruncateCase{"StartCutsTheIndexCharacter",
                     "Hello, world",
                     {run(7, RED), run(5, BLUE)},
                     TruncateFrom::Start,
                     75.0f,
                     "… world",
                     {{4, RED}, {5, BLUE}}},
        TruncateCase{"StartOnRunBoundary",
                     "Hello, world",
                     {run(6, RED), run(6, BLUE)},
                     TruncateFrom::Start,
                     75.0f,
                     "… world",
                     {{3, RED}, {6, BLUE}}},
        // 100 px, room 60: head budget 40 (4 characters), tail budget 20 (2 characters).
        TruncateCase{"MiddleHeadAndTail",
                     "abcdefghij",
                     {run(3, RED), run(4, GREEN), run(3, BLUE)},
                     TruncateFrom::Middle,
                     70.0f,
                     "abcd…ij",
                     {{3, RED}, {4, GREEN}, {2, BLUE}}},
        // Head and tail inside one run: it appears on both sides of the ellipsis.
        TruncateCase{"MiddleOneRun",
                     "abcdefghij",
                     {run(10, GREEN)},
                     TruncateFrom::Middle,
                     70.0f,
                     "abcd…ij",
                     {{7, GREEN}, {2, GREEN}}},
        // The head ends where the first run ends: the next run carries the ellipsis.
        TruncateCase{"MiddleHeadOnRunBoundary",
                     "abcdefghij",
                     {run(4, RED), run(6, BLUE)},
                     TruncateFrom::Middle,
                     70.0f,
                     "abcd…ij",
                     {{4, RED}, {3, BLUE}, {2, BLUE}}},
        // Room 10: head budget 6.67 and tail budget 3.33 hold no character.
        TruncateCase{
            "MiddleEmptyHead", "abcdefghij", {run(3, RED), run(7, BLUE)}, TruncateFrom::Middle, 20.0f, "…", {{3, RED}}},
        // Narrower than the ellipsis: the ellipsis alone, styled as the first run.
        TruncateCase{"MiddleBelowTheEllipsis",
                     "abcdefghij",
                     {run(3, RED), run(7, BLUE)},
                     TruncateFrom::Middle,
                     5.0f,
                     "…",
                     {{3, RED}}},
        TruncateCase{"MiddleRoomExactlyZero",
                     "abcdefghij",
                     {run(3, RED), run(7, BLUE)},
                     TruncateFrom::Middle,
                     10.0f,
                     "…",
                     {{3, RED}}}),
    [](const testing::TestParamInfo<TruncateCase>& case_info) { return std::string(case_info.param.name); });

// When the line fits, no mode copies anything: the same text buffer and the caller's own runs come
// back.
TEST(TruncateLine, AFittingLineComesBackWithTheCallersRuns) {
    const std::vector<TextRun> runs{run(6, RED), run(6, BLUE)};
    for (TruncateFrom mode : {TruncateFrom::Start, TruncateFrom::End, TruncateFrom::Middle}) {
        Fixture f;
        LineWrapperHandle wrapper = f.wrapper();
        SharedText line(std::string_view("Hello, world"));
        TruncatedLine result = truncate_line(*wrapper, line, px(120.0f), ELLIPSIS, runs, mode);
        // Comparing data pointers, not contents, shows the text is shared rather than copied.
        EXPECT_EQ(result.text.data(), line.data()) << static_cast<int>(mode);
        ASSERT_TRUE(result.runs.is_borrowed());
        // Same pointer and size: the result views the caller's vector itself.
        EXPECT_EQ(result.runs.get().data(), runs.data());
        EXPECT_EQ(result.runs.get().size(), runs.size());
    }
}

// Each overflow kind selects exactly one truncation mode.
TEST(TruncateLine, OverflowSettingsMapOntoModes) {
    EXPECT_EQ(truncate_from(TextOverflow::Kind::Truncate), TruncateFrom::End);
    EXPECT_EQ(truncate_from(TextOverflow::Kind::TruncateStart), TruncateFrom::Start);
    EXPECT_EQ(truncate_from(TextOverflow::Kind::TruncateMiddle), TruncateFrom::Middle);
}

struct WrappedCase {
    const char* name;
    std::string line;
    std::size_t max_lines;
    TruncateFrom mode;
    float width;
    // Also the signal that result runs must be borrowed, checked by pointer identity below.
    std::string text;  // empty: the line comes back unchanged with the caller's runs
};

class TruncateWrappedLine : public testing::TestWithParam<WrappedCase> {};

// All cases use one red run, so every run in a truncated result must still be red and together
// cover the new text.
TEST_P(TruncateWrappedLine, Text) {
    const WrappedCase& c = GetParam();
    Fixture f;
    LineWrapperHandle wrapper = f.wrapper();
    SharedText line(c.line);
    // A single run over the whole line, so any split in the result comes from truncation alone.
    const std::vector<TextRun> runs{run(c.line.size(), RED)};
    TruncatedLine result = truncate_wrapped_line(*wrapper, line, c.max_lines, ELLIPSIS, runs, c.mode, px(c.width));
    if (c.text.empty()) {
        EXPECT_EQ(result.text.data(), line.data());
        EXPECT_TRUE(result.runs.is_borrowed());
        return;
    }
    EXPECT_EQ(result.text.view(), c.text);
    ASSERT_FALSE(result.runs.is_borrowed());
    std::size_t covered = 0;
    for (const TextRun& r : result.runs.get()) {
        covered += r.len;
        EXPECT_EQ(r.color, RED);
    }
    EXPECT_EQ(covered, c.text.size());
}

// Cases with max_lines 0 or 1, or a mode other than End, must give what truncate_line gives for
// the same line and width, for example "Hello…" at 75 px.
INSTANTIATE_TEST_SUITE_P(
    EndOnTheLastLine, TruncateWrappedLine,
    testing::Values(
        // The second newline is on the last line and text follows it.
        WrappedCase{"CutAtTheLastNewline", "one\ntwo\nthree", 2, TruncateFrom::End, 1000.0f, "one\ntwo…"},
        WrappedCase{"ThreeLinesAllowed", "one\ntwo\nthree", 3, TruncateFrom::End, 1000.0f, ""},
        // Only white space after the newline: it just ends the line.
        WrappedCase{"BlankAfterTheLastNewline", "one\ntwo\n  ", 2, TruncateFrom::End, 1000.0f, ""},
        // "aaa bbb " wraps before "bbb"; the last line keeps "bbb cc" and the ellipsis.
        WrappedCase{"SoftWrapThenCut", "aaa bbb ccc ddd", 2, TruncateFrom::End, 70.0f, "aaa bbb cc…"},
        // The two-space indent of the first line is added to every wrapped line's width.
        WrappedCase{"IndentCarried", "  aaa bbb ccc ddd", 3, TruncateFrom::End, 60.0f, "  aaa bbb ccc…"},
        WrappedCase{"FitsOnItsLines", "aaa bbb ccc ddd", 3, TruncateFrom::End, 70.0f, ""},
        WrappedCase{"EmptyLine", "", 2, TruncateFrom::End, 0.0f, ""},
        // One line, or another mode: as truncate_line.
        WrappedCase{"OneLine", "Hello, world", 1, TruncateFrom::End, 75.0f, "Hello…"},
        WrappedCase{"NoLines", "Hello, world", 0, TruncateFrom::End, 75.0f, "Hello…"},
        WrappedCase{"StartIgnoresLines", "Hello, world", 3, TruncateFrom::Start, 75.0f, "… world"},
        WrappedCase{"MiddleIgnoresLines", "abcdefghij", 3, TruncateFrom::Middle, 70.0f, "abcd…ij"}),
    [](const testing::TestParamInfo<WrappedCase>& case_info) { return std::string(case_info.param.name); });

TEST(TruncateWrappedLine, KeepsTheRunsOfTheKeptLines) {
    Fixture f;
    LineWrapperHandle wrapper = f.wrapper();
    SharedText line(std::string_view("one\ntwo\nthree"));
    const std::vector<TextRun> runs{run(4, RED), run(4, GREEN), run(5, BLUE)};
    // At 1000 px nothing is cut for width, so only the two-line limit decides where the text ends.
    TruncatedLine result = truncate_wrapped_line(*wrapper, line, 2, ELLIPSIS, runs, TruncateFrom::End, px(1000.0f));
    EXPECT_EQ(result.text.view(), "one\ntwo…");
    // "two\n" loses its newline to the cut; the ellipsis continues the second run.
    EXPECT_EQ(shape(result.runs.get()), (std::vector<std::pair<std::size_t, Hsla>>{{4, RED}, {6, GREEN}}));
}

}  // namespace
}  // namespace lumo
