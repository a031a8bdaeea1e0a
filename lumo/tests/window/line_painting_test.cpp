// Painting shaped lines: where glyphs, underlines, strikethroughs and backgrounds land, how
// decorations merge across glyphs, runs and wraps, the content-mask culling and the layer.
// The painter records what the window would be asked to paint.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lumo/text/line_painting.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo_test/fake_text_system.hpp"
#include "runtime/app_fixture.hpp"

namespace lumo {
namespace {

// One call to a painting service.
struct Op {
    // The order of these kinds must match the names array in describe, which indexes it by the
    // enum's integer value.
    enum class Kind { PushLayer, PopLayer, Glyph, Emoji, Underline, Strikethrough, Quad };
    Kind kind;
    Point<Pixels> origin{};  // the glyph's baseline origin, the decoration's start, the quad's or layer's origin
    Pixels width{};          // decorations, quads and layers
    Pixels height{};         // quads and layers
    // Left at 0 for every op that is not a glyph or emoji, so whole-op comparisons also check that
    // unused fields stay at their defaults.
    GlyphId glyph = 0;
    Hsla color{};
    Pixels thickness{};
    bool wavy = false;

    // The defaulted equality compares every field, floats included, exactly. Expected values such
    // as 16.472 must therefore equal what paint_line computes, and a glyph op must carry zero
    // thickness and no wave.
    friend bool operator==(const Op&, const Op&) = default;
};

// Builds a readable form of an op for gtest's failure output. The cast relies on Kind's
// enumerators starting at 0 in the order of names.
std::string describe(const Op& op) {
    const char* names[] = {"push_layer", "pop_layer", "glyph", "emoji", "underline", "strikethrough", "quad"};
    return fmt::format("{} at ({}, {}) w {} h {} glyph {} colour ({}, {}, {}, {}) thickness {} wavy {}",
                       names[static_cast<int>(op.kind)], op.origin.x.value, op.origin.y.value, op.width.value,
                       op.height.value, op.glyph, op.color.h, op.color.s, op.color.l, op.color.a, op.thickness.value,
                       op.wavy);
}

// gtest finds this PrintTo by argument-dependent lookup, because it sits in the same namespace as
// Op; failing comparisons then print ops through describe.
void PrintTo(const Op& op, std::ostream* os) { *os << describe(op); }

// Stands in for a window: each painting service appends an Op instead of drawing. Tests then
// compare the recorded sequence, or one kind of it filtered by of_kind.
class RecordingPainter {
public:
    // Origin (-1000, -1000) and size 4000 x 4000, so by default the mask spans -1000 to 3000 on
    // both axes. Nothing in these tests is clipped unless a test narrows it.
    ContentMask<Pixels> mask{{{px(-1000.0f), px(-1000.0f)}, {px(4000.0f), px(4000.0f)}}};
    std::vector<Op> ops;
    // When set, paint_glyph fails for this glyph id and records nothing for it.
    std::optional<GlyphId> failing_glyph;

    ContentMask<Pixels> content_mask() const { return mask; }

    template <class F>
    decltype(auto) paint_layer(const Bounds<Pixels>& bounds, F&& f) {
        // The layer is recorded with its bounds clipped to the mask. If nothing is left, f still
        // runs, but no push or pop is recorded.
        Bounds<Pixels> clipped = bounds.intersect(mask.bounds);
        if (clipped.is_empty())
            return std::forward<F>(f)();
        ops.push_back({Op::Kind::PushLayer, clipped.origin, clipped.size.width, clipped.size.height});
        // The destructor runs when f returns, after f has produced its result, so a PopLayer
        // follows the push even when f reports an error.
        struct Pop {
            std::vector<Op>& ops;
            ~Pop() { ops.push_back({Op::Kind::PopLayer}); }
        } pop{ops};
        // decltype(auto) hands back f's result unchanged, so a failing Result from inside the
        // layer reaches the caller.
        return std::forward<F>(f)();
    }

    Result<void> paint_glyph(Point<Pixels> origin, FontId, GlyphId glyph, Pixels, Hsla color) {
        // An unset optional never equals a glyph id, so this check only fires when a test sets
        // failing_glyph.
        if (failing_glyph == glyph)
            return fail("glyph {} has no raster", glyph);
        // Width and height stay zero for glyphs; the colour comes from whatever run paint_line
        // resolved for the glyph.
        ops.push_back({Op::Kind::Glyph, origin, {}, {}, glyph, color});
        return {};
    }
    // Emoji are recorded without a colour, so their colour stays the default Hsla.
    Result<void> paint_emoji(Point<Pixels> origin, FontId, GlyphId glyph, Pixels) {
        ops.push_back({Op::Kind::Emoji, origin, {}, {}, glyph});
        return {};
    }
    void paint_underline(Point<Pixels> origin, Pixels width, const UnderlineStyle& style) {
        // A missing colour would record the default Hsla. The tests that give no explicit
        // underline colour expect the run's text colour here, so paint_line resolves the colour
        // before calling.
        ops.push_back(
            {Op::Kind::Underline, origin, width, {}, 0, style.color.value_or(Hsla{}), style.thickness, style.wavy});
    }
    void paint_strikethrough(Point<Pixels> origin, Pixels width, const StrikethroughStyle& style) {
        ops.push_back({Op::Kind::Strikethrough, origin, width, {}, 0, style.color.value_or(Hsla{}), style.thickness});
    }
    void paint_quad(const PaintQuad& quad) {
        // The background pass is expected to paint only square, borderless quads; anything else
        // fails the test at the point of painting.
        EXPECT_EQ(quad.corner_radii, Corners<Pixels>{});
        EXPECT_EQ(quad.border_widths, Edges<Pixels>{});
        ops.push_back({Op::Kind::Quad, quad.bounds.origin, quad.bounds.size.width, quad.bounds.size.height, 0,
                       quad.background.solid});
    }

    // Keeps the recorded order, so tests can check, for example, the order of underlines across
    // visual lines.
    std::vector<Op> of_kind(Op::Kind kind) const {
        std::vector<Op> out;
        for (const Op& op : ops)
            if (op.kind == kind)
                out.push_back(op);
        return out;
    }
};

// Checks at compile time that the recorder offers every service the LinePainter concept requires
// of the painter argument.
static_assert(LinePainter<RecordingPainter>);

// Passed as the app argument of the painting functions, which reach fonts through text_system().
struct TestApp {
    // Kept alongside the TextSystem built on it, so a test can change what the fake fonts report,
    // as with set_bounding_box.
    std::shared_ptr<lumo_test::FakeTextSystem> fonts = std::make_shared<lumo_test::FakeTextSystem>();
    std::shared_ptr<TextSystem> text_system_ = TextSystem::create(fonts);
    const std::shared_ptr<TextSystem>& text_system() const { return text_system_; }
};

// The four colours differ by hue only; all are fully saturated, half lightness and opaque.
const Hsla RED = hsla(0.0f, 1.0f, 0.5f, 1.0f);
const Hsla GREEN = hsla(0.33f, 1.0f, 0.5f, 1.0f);
const Hsla BLUE = hsla(0.66f, 1.0f, 0.5f, 1.0f);
const Hsla YELLOW = hsla(0.16f, 1.0f, 0.5f, 1.0f);

constexpr float FONT_SIZE = 16.0f;  // the fake font's glyph box: 8 x 16, so half a glyph is 4
// Line height 20 less ascent 12 and descent 4 leaves 4, split as 2 above and 2 below; the baseline
// therefore sits 2 + 12 = 14 below the line's top.
constexpr float LINE_HEIGHT = 20.0f;

// Glyphs of one byte each, numbered from 0 in order (glyph id = 100 + byte index), at the given
// x positions, one vector per run; ascent 12 and descent 4.
LineLayout layout(std::vector<std::vector<float>> runs, float width) {
    LineLayout out;
    out.font_size = px(FONT_SIZE);
    out.width = px(width);
    out.ascent = px(12.0f);
    out.descent = px(4.0f);
    // The byte index keeps counting across runs, so {{0, 7.5}, {12}} yields glyph ids 100, 101 and
    // 102 at byte indices 0, 1 and 2.
    std::size_t index = 0;
    for (const auto& xs : runs) {
        ShapedRun run{FontId{0}, {}};
        for (float x : xs) {
            // Every glyph starts on the baseline (y 0) and is not an emoji; tests change these
            // fields afterwards where needed.
            run.glyphs.push_back(ShapedGlyph{static_cast<GlyphId>(100 + index), {px(x), px(0.0f)}, index, false});
            ++index;
        }
        out.runs.push_back(std::move(run));
    }
    // The length in bytes equals the glyph count, since each glyph covers one byte.
    out.len = index;
    return out;
}

// n glyphs, `advance` apart, in one run.
LineLayout evenly(std::size_t n, float advance) {
    std::vector<float> xs;
    // For example, evenly(3, 8) gives x positions 0, 8 and 16 and a line width of 24.
    for (std::size_t i = 0; i < n; ++i)
        xs.push_back(advance * static_cast<float>(i));
    return layout({xs}, advance * static_cast<float>(n));
}

// A run with text colour only: no background, underline or strikethrough.
DecorationRun plain(std::uint32_t len, Hsla color = BLUE) { return DecorationRun{len, color, {}, {}, {}}; }
// A straight underline. Leaving underline_color empty lets paint_line take the run's text colour
// instead.
DecorationRun underlined(std::uint32_t len, Hsla color, std::optional<Hsla> underline_color, float thickness = 1.0f) {
    return DecorationRun{len, color, {}, UnderlineStyle{underline_color, px(thickness), false}, {}};
}
// Text colour is fixed to BLUE; an empty background makes a run without one.
DecorationRun with_background(std::uint32_t len, std::optional<Hsla> background) {
    return DecorationRun{len, BLUE, background, {}, {}};
}

// Builders for expected ops; fields not given stay at their defaults, matching what the recorder
// stores for that kind.
Op glyph(float x, float y, GlyphId id, Hsla color) { return {Op::Kind::Glyph, {px(x), px(y)}, {}, {}, id, color}; }
// Never wavy; the default thickness of 1 matches the default in underlined.
Op underline(float x, float y, float width, Hsla color, float thickness = 1.0f) {
    return {Op::Kind::Underline, {px(x), px(y)}, px(width), {}, 0, color, px(thickness)};
}
Op strikethrough(float x, float y, float width, Hsla color, float thickness) {
    return {Op::Kind::Strikethrough, {px(x), px(y)}, px(width), {}, 0, color, px(thickness)};
}
Op quad(float x, float y, float width, float height, Hsla color) {
    return {Op::Kind::Quad, {px(x), px(y)}, px(width), px(height), 0, color};
}
Op push_layer(float x, float y, float width, float height) {
    return {Op::Kind::PushLayer, {px(x), px(y)}, px(width), px(height)};
}
Op pop_layer() { return {Op::Kind::PopLayer}; }

// Pairs a recorder with an app, so each test calls the free painting functions with a fixed line
// height of 20 and left alignment unless told otherwise.
struct Painting {
    RecordingPainter window;
    TestApp app;

    Result<void> line(Point<Pixels> origin, const LineLayout& layout, std::vector<DecorationRun> runs,
                      std::vector<WrapBoundary> wraps = {}, TextAlign align = TextAlign::Left,
                      std::optional<Pixels> align_width = std::nullopt) {
        // paint_line takes the origin, layout, line height, alignment, align width, decoration
        // runs, wrap boundaries, painter and app in this order.
        return paint_line(origin, layout, px(LINE_HEIGHT), align, align_width, runs, wraps, window, app);
    }
    void background(Point<Pixels> origin, const LineLayout& layout, std::vector<DecorationRun> runs,
                    std::vector<WrapBoundary> wraps = {}, TextAlign align = TextAlign::Left,
                    std::optional<Pixels> align_width = std::nullopt) {
        paint_line_background(origin, layout, px(LINE_HEIGHT), align, align_width, runs, wraps, window, app);
    }
};

TEST(PaintLine, BaselineUnderlineAndStrikethroughOfOneVisualLine) {
    // Line height 20, ascent 12, descent 4: top space 2, baseline 14, underline at
    // 14 + 4 x 0.618 = 16.472, strikethrough at (6 + 14) / 2 = 10.
    Painting p;
    DecorationRun run = underlined(3, RED, std::nullopt);
    run.strikethrough = StrikethroughStyle{GREEN, px(2.0f)};
    ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, evenly(3, 8.0f), {run}));
    // The layer spans the line's width of 24 and height of 20. All glyphs come first, then the
    // underline and then the strikethrough, each over the full 24 pixels.
    EXPECT_EQ(p.window.ops, (std::vector<Op>{push_layer(0, 0, 24, 20), glyph(0, 14, 100, RED), glyph(8, 14, 101, RED),
                                             glyph(16, 14, 102, RED), underline(0, 16.472f, 24, RED),
                                             strikethrough(0, 10, 24, GREEN, 2), pop_layer()}));
}

TEST(PaintLine, WithoutDecorationRunsGlyphsAreOpaqueBlack) {
    Painting p;
    ASSERT_TRUE(p.line({px(10.0f), px(30.0f)}, evenly(2, 8.0f), {}));
    // With origin (10, 30), the baseline is at 30 + 14 = 44 and glyph x positions shift by 10.
    EXPECT_EQ(p.window.ops, (std::vector<Op>{push_layer(10, 30, 16, 20), glyph(10, 44, 100, black()),
                                             glyph(18, 44, 101, black()), pop_layer()}));
}

TEST(PaintLine, GlyphsAtTheirLayoutPositionBelowTheBaseline) {
    Painting p;
    LineLayout l = layout({{0.0f, 7.5f}, {12.0f}}, 20.0f);
    // A negative y moves the glyph up from the baseline: 14 - 3 = 11.
    l.runs[0].glyphs[1].position.y = px(-3.0f);  // raised
    // This glyph goes through paint_emoji, which is recorded without a colour.
    l.runs[1].glyphs[0].is_emoji = true;
    ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, l, {plain(3, GREEN)}));
    EXPECT_EQ(p.window.ops,
              (std::vector<Op>{push_layer(0, 0, 20, 20), glyph(0, 14, 100, GREEN), glyph(7.5f, 11, 101, GREEN),
                               Op{Op::Kind::Emoji, {px(12.0f), px(14.0f)}, {}, {}, 102}, pop_layer()}));
}

struct AlignCase {
    const char* name;
    TextAlign align;
    std::optional<float> align_width;
    float origin_x;
    // The width of the line in this test is 60, from three glyphs 20 apart.
    float first_x;  // where the first glyph lands
};

class PaintLineAlignment : public testing::TestWithParam<AlignCase> {};

TEST_P(PaintLineAlignment, StartOfALineOfWidth60) {
    const AlignCase& c = GetParam();
    Painting p;
    std::optional<Pixels> align_width;
    if (c.align_width)
        align_width = px(*c.align_width);
    ASSERT_TRUE(
        p.line({px(c.origin_x), px(0.0f)}, evenly(3, 20.0f), {underlined(3, RED, RED)}, {}, c.align, align_width));
    auto glyphs = p.window.of_kind(Op::Kind::Glyph);
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs[0].origin.x, px(c.first_x));
    // The third glyph lies two advances, 40, to the right of the first.
    EXPECT_EQ(glyphs[2].origin.x, px(c.first_x + 40.0f));
    // The underline follows the text.
    EXPECT_EQ(p.window.of_kind(Op::Kind::Underline), (std::vector<Op>{underline(c.first_x, 16.472f, 60, RED)}));
}

// Centre in a room of 100 offsets the 60-wide line by (100 - 60) / 2 = 20, and right by 100 - 60 =
// 40, both added to origin x. With a room of 50, right gives 50 - 60 = -10.
INSTANTIATE_TEST_SUITE_P(
    Aligned, PaintLineAlignment,
    testing::Values(AlignCase{"Left", TextAlign::Left, 100.0f, 0.0f, 0.0f},
                    AlignCase{"Center", TextAlign::Center, 100.0f, 0.0f, 20.0f},
                    AlignCase{"Right", TextAlign::Right, 100.0f, 0.0f, 40.0f},
                    AlignCase{"CenterFromOrigin10", TextAlign::Center, 100.0f, 10.0f, 30.0f},
                    AlignCase{"RightFromOrigin10", TextAlign::Right, 100.0f, 10.0f, 50.0f},
                    // Without an align width the line's own width is the room.
                    AlignCase{"CenterInItsOwnWidth", TextAlign::Center, std::nullopt, 10.0f, 10.0f},
                    AlignCase{"RightInItsOwnWidth", TextAlign::Right, std::nullopt, 10.0f, 10.0f},
                    // A line wider than its room starts before the origin.
                    AlignCase{"RightOverflowing", TextAlign::Right, 50.0f, 0.0f, -10.0f}),
    [](const testing::TestParamInfo<AlignCase>& case_info) { return std::string(case_info.param.name); });

TEST(PaintLine, AnUnderlineAcrossAWrapIsTwoPrimitives) {
    // Six glyphs 10 apart, wrapped before the fourth.
    Painting p;
    // The wrap {0, 3} breaks before the fourth glyph, giving two visual lines each three glyphs
    // (30) wide.
    ASSERT_TRUE(p.line({px(5.0f), px(100.0f)}, evenly(6, 10.0f), {underlined(6, RED, GREEN)}, {{0, 3}}));
    // The layer covers the whole layout width of 60 and two visual lines of 20, so it is 40 high.
    EXPECT_EQ(p.window.ops.front(), push_layer(5, 100, 60, 40));
    EXPECT_EQ(p.window.of_kind(Op::Kind::Glyph),
              (std::vector<Op>{glyph(5, 114, 100, RED), glyph(15, 114, 101, RED), glyph(25, 114, 102, RED),
                               glyph(5, 134, 103, RED), glyph(15, 134, 104, RED), glyph(25, 134, 105, RED)}));
    // One underline per visual line, the second 20 lower, each covering that line's 30 pixels.
    EXPECT_EQ(p.window.of_kind(Op::Kind::Underline),
              (std::vector<Op>{underline(5, 116.472f, 30, GREEN), underline(5, 136.472f, 30, GREEN)}));
}

TEST(PaintLine, AnUnderlineEndingAtTheWrapGlyphStopsThere) {
    Painting p;
    // The underlined run covers bytes 0 to 2 and ends right at the wrap, so no underline piece of
    // any width starts on the second visual line.
    ASSERT_TRUE(p.line({px(5.0f), px(0.0f)}, evenly(6, 10.0f), {underlined(3, RED, GREEN), plain(3)}, {{0, 3}}));
    EXPECT_EQ(p.window.of_kind(Op::Kind::Underline), (std::vector<Op>{underline(5, 16.472f, 30, GREEN)}));
}

TEST(PaintLine, CentredWrappedDecorationsFollowEachVisualLine) {
    // Room 100: the first visual line (40 wide) starts at 30, the second (20 wide) at 40.
    Painting p;
    DecorationRun run = underlined(6, RED, GREEN);
    run.background_color = YELLOW;
    // The wrap {0, 4} leaves four glyphs (40) on the first visual line and two (20) on the second;
    // centred in 100, they start at 30 and 40.
    ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, evenly(6, 10.0f), {run}, {{0, 4}}, TextAlign::Center, px(100.0f)));
    auto glyphs = p.window.of_kind(Op::Kind::Glyph);
    ASSERT_EQ(glyphs.size(), 6u);
    EXPECT_EQ(glyphs[0].origin, (Point<Pixels>{px(30.0f), px(14.0f)}));
    EXPECT_EQ(glyphs[4].origin, (Point<Pixels>{px(40.0f), px(34.0f)}));
    EXPECT_EQ(p.window.of_kind(Op::Kind::Underline),
              (std::vector<Op>{underline(30, 16.472f, 40, GREEN), underline(40, 36.472f, 20, GREEN)}));

    // The same run and wraps are painted again through the background pass alone; its quads fill
    // each visual line's full height of 20.
    p.window.ops.clear();
    p.background({px(0.0f), px(0.0f)}, evenly(6, 10.0f), {run}, {{0, 4}}, TextAlign::Center, px(100.0f));
    EXPECT_EQ(p.window.of_kind(Op::Kind::Quad),
              (std::vector<Op>{quad(30, 0, 40, 20, YELLOW), quad(40, 20, 20, 20, YELLOW)}));
}

TEST(PaintLine, RightAlignedWrapEndsTheLastLineAtTheRightEdge) {
    Painting p;
    // Right-aligned in 100, the lines start at 100 - 40 = 60 and 100 - 20 = 80.
    ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, evenly(6, 10.0f), {underlined(6, RED, GREEN)}, {{0, 4}}, TextAlign::Right,
                       px(100.0f)));
    EXPECT_EQ(p.window.of_kind(Op::Kind::Underline),
              (std::vector<Op>{underline(60, 16.472f, 40, GREEN), underline(80, 36.472f, 20, GREEN)}));
}

// Each case paints four glyphs 10 apart. Neighbouring underlines become one only when their
// resolved colour and thickness agree; text colour alone does not split them.
TEST(PaintLine, UnderlinesMergeOnlyWhenTheirStyleIsTheSame) {
    struct Case {
        const char* name;
        std::vector<DecorationRun> runs;
        std::vector<Op> underlines;
    };
    const Case cases[] = {
        {"same explicit colour, other text colours",
         {underlined(2, RED, GREEN), underlined(2, BLUE, GREEN)},
         {underline(0, 16.472f, 40, GREEN)}},
        {"no explicit colour: each run's text colour",
         {underlined(2, RED, std::nullopt), underlined(2, BLUE, std::nullopt)},
         {underline(0, 16.472f, 20, RED), underline(20, 16.472f, 20, BLUE)}},
        {"another thickness",
         {underlined(2, RED, GREEN, 1.0f), underlined(2, RED, GREEN, 2.0f)},
         {underline(0, 16.472f, 20, GREEN, 1.0f), underline(20, 16.472f, 20, GREEN, 2.0f)}},
        {"another colour",
         {underlined(2, RED, GREEN), underlined(2, RED, BLUE)},
         {underline(0, 16.472f, 20, GREEN), underline(20, 16.472f, 20, BLUE)}},
        {"a gap without underline",
         {underlined(1, RED, GREEN), plain(2), underlined(1, RED, GREEN)},
         {underline(0, 16.472f, 10, GREEN), underline(30, 16.472f, 10, GREEN)}},
        // A run of length 0 covers no glyph and does not break the underline.
        {"an empty run between",
         {underlined(2, RED, GREEN), plain(0), underlined(2, RED, GREEN)},
         {underline(0, 16.472f, 40, GREEN)}},
        // Runs that end before the line does leave the rest undecorated.
        {"runs exhausted", {underlined(2, RED, GREEN)}, {underline(0, 16.472f, 20, GREEN)}},
    };
    // A fresh Painting per case keeps ops from one case out of the next.
    for (const Case& c : cases) {
        Painting p;
        ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, evenly(4, 10.0f), c.runs)) << c.name;
        EXPECT_EQ(p.window.of_kind(Op::Kind::Underline), c.underlines) << c.name;
    }
}

TEST(PaintLine, GlyphColoursFollowTheRuns) {
    Painting p;
    // The third glyph lies beyond both one-byte runs.
    ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, evenly(3, 10.0f), {plain(1, RED), plain(1, GREEN)}));
    // After the runs the last colour stays.
    EXPECT_EQ(p.window.of_kind(Op::Kind::Glyph),
              (std::vector<Op>{glyph(0, 14, 100, RED), glyph(10, 14, 101, GREEN), glyph(20, 14, 102, GREEN)}));
}

// Right-to-left text comes in visual order: the glyph painted first draws the last byte. Each
// glyph still takes the colour, underline and background of the run its byte is in, and the
// first run's decorations lie under its glyphs at the right.
TEST(PaintLine, RightToLeftGlyphsTakeTheStyleOfTheirOwnRun) {
    LineLayout l = evenly(4, 10.0f);
    // Glyph g draws byte 3 - g, so the first glyph painted, at x 0, draws byte 3.
    for (std::size_t g = 0; g < 4; ++g)
        l.runs[0].glyphs[g].index = 3 - g;
    Painting p;
    // Bytes 0 and 1 are red and underlined, bytes 2 and 3 green. Glyphs 2 and 3 (x 20 and 30) draw
    // bytes 1 and 0, hence the red underline from 20, 20 wide.
    ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, l, {underlined(2, RED, std::nullopt), plain(2, GREEN)}));
    EXPECT_EQ(p.window.of_kind(Op::Kind::Glyph), (std::vector<Op>{glyph(0, 14, 100, GREEN), glyph(10, 14, 101, GREEN),
                                                                  glyph(20, 14, 102, RED), glyph(30, 14, 103, RED)}));
    EXPECT_EQ(p.window.of_kind(Op::Kind::Underline), (std::vector<Op>{underline(20, 16.472f, 20, RED)}));

    p.window.ops.clear();
    // Byte 0's yellow lands on glyph 3 at x 30 and byte 3's red on glyph 0 at x 0; quads come in
    // painting order, left to right.
    p.background({px(0.0f), px(0.0f)}, l, {with_background(1, YELLOW), plain(2), with_background(1, RED)});
    EXPECT_EQ(p.window.of_kind(Op::Kind::Quad),
              (std::vector<Op>{quad(0, 0, 10, 20, RED), quad(30, 0, 10, 20, YELLOW)}));
}

TEST(PaintLine, AZeroWidthDecorationIsWidenedByHalfAGlyph) {
    // The second glyph does not advance (a combining mark): the underline that opens at the
    // first glyph ends where it started, and is widened left by half the 8 px glyph box.
    Painting p;
    // Glyph x positions are 0, 0 and 10, so the one-byte underlined run ends at x 0, where it
    // began: width 0 widened to start at -4 and span 4.
    LineLayout l = layout({{0.0f, 0.0f, 10.0f}}, 20.0f);
    ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, l, {underlined(1, RED, GREEN), plain(2)}));
    EXPECT_EQ(p.window.of_kind(Op::Kind::Underline), (std::vector<Op>{underline(-4, 16.472f, 4, GREEN)}));

    p.window.ops.clear();
    // The background pass widens its zero-width stretch the same way, to a quad from -4, 4 wide.
    p.background({px(0.0f), px(0.0f)}, l, {with_background(1, YELLOW), plain(2)});
    EXPECT_EQ(p.window.of_kind(Op::Kind::Quad), (std::vector<Op>{quad(-4, 0, 4, 20, YELLOW)}));
}

TEST(PaintLine, GlyphsOutsideTheContentMaskAreSkipped) {
    Painting p;
    // The glyph at 24 touches the mask's edge only: its box does not intersect.
    p.window.mask = {{{px(0.0f), px(0.0f)}, {px(24.0f), px(20.0f)}}};
    ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, evenly(5, 8.0f), {underlined(5, RED, GREEN)}));
    // The layer is clipped to the mask's 24 x 20, while the underline still spans all five glyphs,
    // 40 pixels.
    EXPECT_EQ(p.window.ops, (std::vector<Op>{push_layer(0, 0, 24, 20), glyph(0, 14, 100, RED), glyph(8, 14, 101, RED),
                                             glyph(16, 14, 102, RED),
                                             // Decorations are clipped by the window, not skipped.
                                             underline(0, 16.472f, 40, GREEN), pop_layer()}));
}

TEST(PaintLine, GlyphsOfAFaceWhoseBoxIsEmptyArePainted) {
    // Such a box says nothing of where the face's glyphs reach (a fallback face for control
    // pictures reports one zero wide): culled by it, they would never show. A NaN extent is no
    // extent either, whatever its sign (which orders it above or below every number).
    constexpr float NAN_UNITS = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Bounds<float> box;  // in font units
    };
    const Case cases[] = {
        {"zero wide", {{0.0f, -200.0f}, {0.0f, 750.0f}}},
        {"zero high", {{0.0f, -200.0f}, {500.0f, 0.0f}}},
        {"zero wide and high", {{0.0f, -200.0f}, {0.0f, 0.0f}}},
        {"negative width", {{0.0f, -200.0f}, {-500.0f, 1000.0f}}},
        {"negative height", {{0.0f, -200.0f}, {500.0f, -1000.0f}}},
        {"NaN wide", {{0.0f, -200.0f}, {NAN_UNITS, 1000.0f}}},
        {"NaN high", {{0.0f, -200.0f}, {500.0f, NAN_UNITS}}},
        {"negative NaN wide", {{0.0f, -200.0f}, {-NAN_UNITS, 1000.0f}}},
        {"negative NaN high", {{0.0f, -200.0f}, {500.0f, -NAN_UNITS}}},
        {"NaN throughout", {{NAN_UNITS, NAN_UNITS}, {NAN_UNITS, NAN_UNITS}}},
        {"negative NaN throughout", {{-NAN_UNITS, -NAN_UNITS}, {-NAN_UNITS, -NAN_UNITS}}},
    };
    // SCOPED_TRACE tags every failure inside this iteration with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Painting p;
        // The fake font now reports this box for its face. In every case all three glyphs must
        // still be painted, as if no culling box were known.
        p.app.fonts->set_bounding_box(c.box);
        ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, evenly(3, 8.0f), {plain(3, RED)}));
        EXPECT_EQ(p.window.of_kind(Op::Kind::Glyph),
                  (std::vector<Op>{glyph(0, 14, 100, RED), glyph(8, 14, 101, RED), glyph(16, 14, 102, RED)}));
    }
}

TEST(PaintLine, NoLayerWhenTheLineIsWhollyMasked) {
    Painting p;
    // The mask starts at y 100 while the line occupies y 0 to 20, so the clipped layer is empty
    // and, with nothing to paint inside it, no op at all is recorded.
    p.window.mask = {{{px(0.0f), px(100.0f)}, {px(50.0f), px(50.0f)}}};
    ASSERT_TRUE(p.line({px(0.0f), px(0.0f)}, evenly(3, 8.0f), {plain(3)}));
    EXPECT_TRUE(p.window.ops.empty());
}

TEST(PaintLine, AGlyphThatCannotBePaintedStopsTheLine) {
    Painting p;
    // 101 is the second glyph, so only the first is painted before the failure.
    p.window.failing_glyph = 101;
    Result<void> result = p.line({px(0.0f), px(0.0f)}, evenly(3, 8.0f), {underlined(3, RED, GREEN)});
    ASSERT_FALSE(result);
    // The painter's error message comes back unchanged as the result of paint_line.
    EXPECT_EQ(result.error().message(), "glyph 101 has no raster");
    // The layer is popped; the rest of the line and its underline are not painted.
    EXPECT_EQ(p.window.ops, (std::vector<Op>{push_layer(0, 0, 24, 20), glyph(0, 14, 100, RED), pop_layer()}));
}

TEST(PaintLineBackground, StretchesOfOneColourBecomeOneQuad) {
    struct Case {
        const char* name;
        std::vector<DecorationRun> runs;
        std::vector<Op> quads;
    };
    const Case cases[] = {
        {"two runs of one colour",
         {with_background(2, YELLOW), with_background(2, YELLOW)},
         {quad(0, 0, 40, 20, YELLOW)}},
        {"two colours",
         {with_background(2, YELLOW), with_background(2, RED)},
         {quad(0, 0, 20, 20, YELLOW), quad(20, 0, 20, 20, RED)}},
        {"a run without background between",
         {with_background(1, YELLOW), plain(2), with_background(1, YELLOW)},
         {quad(0, 0, 10, 20, YELLOW), quad(30, 0, 10, 20, YELLOW)}},
        {"runs exhausted", {with_background(3, RED)}, {quad(0, 0, 30, 20, RED)}},
        {"no background", {plain(4)}, {}},
    };
    for (const Case& c : cases) {
        Painting p;
        p.background({px(0.0f), px(0.0f)}, evenly(4, 10.0f), c.runs);
        EXPECT_EQ(p.window.of_kind(Op::Kind::Quad), c.quads) << c.name;
        EXPECT_EQ(p.window.of_kind(Op::Kind::Glyph).size(), 0u) << c.name;
        // The background pass pushes a layer over the whole 40 x 20 line even when it paints no
        // quad, as in the "no background" case.
        EXPECT_EQ(p.window.ops.front(), push_layer(0, 0, 40, 20)) << c.name;
    }
}

TEST(PaintLineBackground, ABackgroundAcrossAWrapIsCarriedOnlyIfItsRunGoesOn) {
    Painting p;
    // A single six-byte run goes on past the wrap before the fourth glyph, so each visual line
    // gets its own 30-wide quad, the second 20 lower.
    p.background({px(5.0f), px(100.0f)}, evenly(6, 10.0f), {with_background(6, YELLOW)}, {{0, 3}});
    EXPECT_EQ(p.window.of_kind(Op::Kind::Quad),
              (std::vector<Op>{quad(5, 100, 30, 20, YELLOW), quad(5, 120, 30, 20, YELLOW)}));

    p.window.ops.clear();
    // Here the background run ends at the wrap, so the second visual line gets no quad.
    p.background({px(5.0f), px(100.0f)}, evenly(6, 10.0f), {with_background(3, YELLOW), plain(3)}, {{0, 3}});
    EXPECT_EQ(p.window.of_kind(Op::Kind::Quad), (std::vector<Op>{quad(5, 100, 30, 20, YELLOW)}));
}

TEST(PaintLine, AWrappedLineFromShapeText) {
    // The same passes over what WindowTextSystem::shape_text makes: "abcdef" at 16 px is six
    // 8 px glyphs; wrapped at 30 px it breaks before "d".
    TestApp app;
    WindowTextSystem text(app.text_system());
    // One run covering all six bytes, painted red over a yellow background with a green underline
    // one pixel thick.
    TextRun run{6, Font{"Helvetica"}, RED, YELLOW, UnderlineStyle{GREEN, px(1.0f), false}, {}};
    // A wrap width of 30 fits three 8-px glyphs (24) but not four (32).
    auto lines = text.shape_text(SharedText("abcdef"), px(FONT_SIZE), std::span<const TextRun>(&run, 1), px(30.0f),
                                 std::nullopt);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    const WrappedLine& line = (*lines)[0];
    ASSERT_EQ(line.layout->wrap_boundaries.size(), 1u);

    RecordingPainter window;
    // These overloads take the layout, decoration runs and wrap boundaries from the shaped line
    // itself.
    paint_line_background(line, {px(0.0f), px(0.0f)}, px(LINE_HEIGHT), TextAlign::Left, std::nullopt, window, app);
    ASSERT_TRUE(paint_line(line, {px(0.0f), px(0.0f)}, px(LINE_HEIGHT), TextAlign::Left, std::nullopt, window, app));
    // Ascent 12.8 and descent 3.2 at 16 px: baseline at 12.8 + 2 = 14.8.
    EXPECT_EQ(window.of_kind(Op::Kind::Quad),
              (std::vector<Op>{quad(0, 0, 24, 20, YELLOW), quad(0, 20, 24, 20, YELLOW)}));
    auto glyphs = window.of_kind(Op::Kind::Glyph);
    ASSERT_EQ(glyphs.size(), 6u);
    // The fourth glyph opens the second visual line, 20 lower, at the left edge.
    EXPECT_EQ(glyphs[3].origin, (Point<Pixels>{px(0.0f), px(20.0f) + px(14.8f)}));
    EXPECT_EQ(window.of_kind(Op::Kind::Underline).size(), 2u);
}

// The real Window and App satisfy the same concepts, so the painting functions accept them in
// place of the recorder and TestApp.
static_assert(LinePainter<Window>);
static_assert(TextSystemOwner<App>);

class PaintLineInAWindow : public app_test::AppTest {};

TEST_F(PaintLineInAWindow, TheScenesPrimitives) {
    // Through the window's painting services: a sprite per glyph, one underline per visual
    // line, one background quad per visual line, each pass inside its own layer.
    AnyWindowHandle handle = open_window();
    DecorationRun run = underlined(6, RED, GREEN);
    run.background_color = YELLOW;
    const LineLayout l = evenly(6, 10.0f);
    // Whether the line painted: an update's answer holds no expected of its own (base/expected.hpp).
    auto painted = app().update_window(handle, [&](const AnyView&, Window& window, App& app) -> bool {
        const std::vector<DecorationRun> runs{run};
        const std::vector<WrapBoundary> wraps{{0, 3}};
        paint_line_background({px(5.0f), px(100.0f)}, l, px(LINE_HEIGHT), TextAlign::Left, std::nullopt, runs, wraps,
                              window, app);
        Result<void> line = paint_line({px(5.0f), px(100.0f)}, l, px(LINE_HEIGHT), TextAlign::Left, std::nullopt, runs,
                                       wraps, window, app);
        // full_text is streamed only into the failure message, so a failing paint shows its whole
        // error.
        EXPECT_TRUE(line) << line.error().full_text();
        return line.has_value();
    });
    ASSERT_TRUE(painted);
    ASSERT_TRUE(*painted);
    // A second update reads back what the first one added to the window's scene.
    auto scene = app().update_window(handle, [](const AnyView&, Window& window, App&) {
        const Scene& s = window.scene();
        std::vector<std::pair<float, float>> underlines, quads;
        for (const Underline& u : s.underlines()) {
            EXPECT_EQ(u.color, GREEN);
            underlines.emplace_back(u.bounds.origin.y.value, u.bounds.size.width.value);
        }
        for (const Quad& q : s.quads()) {
            EXPECT_EQ(q.background.solid, YELLOW);
            quads.emplace_back(q.bounds.origin.y.value, q.bounds.size.width.value);
        }
        // One monochrome sprite per glyph: six glyphs, none of them emoji.
        EXPECT_EQ(s.monochrome_sprites().size(), 6u);
        return std::pair(underlines, quads);
    });
    ASSERT_TRUE(scene);
    // The scene holds underlines at y 116 and 136 (the recorder sees 116.472 and 136.472), each 30
    // wide, and quads at y 100 and 120, matching the two visual lines.
    EXPECT_EQ(scene->first, (std::vector<std::pair<float, float>>{{116.0f, 30.0f}, {136.0f, 30.0f}}));
    EXPECT_EQ(scene->second, (std::vector<std::pair<float, float>>{{100.0f, 30.0f}, {120.0f, 30.0f}}));
}

}  // namespace
}  // namespace lumo
