// The per-window line cache: lines shaped once per frame, carried to the next frame when
// drawn again, forgotten after a frame without them; reuse by index ranges; forced widths.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lumo/text/line_layout_cache.hpp"
#include "text/scripted_text_system.hpp"

namespace lumo {
namespace {

using lumo_test::ScriptedTextSystem;

constexpr FontId SANS{1};
constexpr FontId MONO{2};

std::vector<FontRun> one_run(std::string_view text, FontId id = SANS) { return {FontRun{text.size(), id}}; }

struct CacheFixture : testing::Test {
    std::shared_ptr<ScriptedTextSystem> platform = std::make_shared<ScriptedTextSystem>();
    LineLayoutCache cache{platform};

    std::shared_ptr<const LineLayout> line(std::string_view text, float size = 14.0f, FontId id = SANS,
                                           std::optional<Pixels> force_width = std::nullopt) {
        return cache.layout_line(text, px(size), one_run(text, id), force_width);
    }
};

TEST_F(CacheFixture, ShapesALineOncePerFrameAndRecordsEveryUse) {
    auto first = line("hello");
    auto second = line("hello");
    EXPECT_EQ(first, second);
    EXPECT_EQ(platform->layout_line_calls(), 1);
    EXPECT_EQ(cache.layout_index().lines_index, 2u);
    EXPECT_EQ(first->width, px(35.0f));
    EXPECT_EQ(first->len, 5u);
}

TEST_F(CacheFixture, CarriesLinesDrawnAgainToTheNextFrameAndForgetsTheRest) {
    struct Case {
        const char* text;
        std::vector<bool> drawn;  // per frame
        int shaped;
    };
    const Case cases[] = {
        {"frames 1 and 2", {true, true}, 1},
        {"frames 1 to 4", {true, true, true, true}, 1},
        {"frames 1 and 3", {true, false, true}, 2},
        {"frames 1 and 4", {true, false, false, true}, 2},
    };
    for (const Case& c : cases) {
        auto case_platform = std::make_shared<ScriptedTextSystem>();
        LineLayoutCache case_cache(case_platform);
        std::shared_ptr<const LineLayout> kept;
        for (bool drawn : c.drawn) {
            if (drawn) {
                auto layout = case_cache.layout_line(c.text, px(14.0f), one_run(c.text));
                if (kept && c.shaped == 1) {
                    EXPECT_EQ(layout, kept) << c.text;
                }
                kept = layout;
            }
            case_cache.finish_frame();
        }
        EXPECT_EQ(case_platform->layout_line_calls(), c.shaped) << c.text;
    }
}

TEST_F(CacheFixture, KeepsAHandedOutLayoutValidAfterItsFrameEnds) {
    auto layout = line("kept");
    cache.finish_frame();
    cache.finish_frame();
    EXPECT_EQ(layout->len, 4u);
    EXPECT_EQ(layout->runs.size(), 1u);
}

TEST_F(CacheFixture, ALongLineIsShapedIntoTheStorageOfOneNoOneHolds) {
    // The storage of a long line forgotten at the end of a frame goes to the next long line
    // shaped, and never while anyone still holds the forgotten line.
    struct Case {
        const char* name;
        bool held;              // a caller keeps the forgotten line
        bool short_line_first;  // a short line is shaped before the next long one
        bool reused;
    };
    const Case cases[] = {
        {"forgotten", false, false, true},
        {"held by a caller", true, false, false},
        {"a short line shaped first", false, true, true},
    };
    const std::string first(2000, 'a');
    const std::string second(1500, 'b');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineLayoutCache case_cache(std::make_shared<ScriptedTextSystem>());
        auto shape = [&](const std::string& text) { return case_cache.layout_line(text, px(14.0f), one_run(text)); };
        std::shared_ptr<const LineLayout> kept = shape(first);
        const ShapedGlyph* first_glyphs = kept->runs.at(0).glyphs.data();
        if (!c.held)
            kept.reset();
        case_cache.finish_frame();
        case_cache.finish_frame();
        if (c.short_line_first) {
            EXPECT_NE(shape("short")->runs.at(0).glyphs.data(), first_glyphs);
        }
        auto next = shape(second);
        EXPECT_EQ(next->runs.at(0).glyphs.data() == first_glyphs, c.reused);
        EXPECT_EQ(next->len, second.size());
        ASSERT_EQ(next->runs.at(0).glyphs.size(), second.size());
        EXPECT_EQ(next->runs[0].glyphs.back().index, second.size() - 1);
        if (kept) {
            EXPECT_EQ(kept->len, first.size());
            EXPECT_EQ(kept->runs.at(0).glyphs.size(), first.size());
        }
    }
}

TEST_F(CacheFixture, TheLargestLongLineForgottenIsTheOneKept) {
    // Of the long lines forgotten at a frame's end, and the storage kept from before, the largest
    // is kept, whichever came first: the next long line then fits without growing. A frame's
    // lines are shaped in both orders, since the first one seen is the last or first shaped.
    const std::string small(1100, 's'), middle(1300, 'm'), large(3000, 'l');
    struct Case {
        const char* name;
        std::vector<std::vector<const std::string*>> frames;  // the lines shaped in each frame
    };
    const Case cases[] = {
        {"the largest shaped first", {{&large, &small, &middle}}},
        {"the largest shaped last", {{&small, &middle, &large}}},
        {"a larger one forgotten after a smaller one is kept", {{&small}, {&large}}},
        {"a smaller one forgotten after a larger one is kept", {{&large}, {&small}}},
    };
    const std::string next(2000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineLayoutCache case_cache(std::make_shared<ScriptedTextSystem>());
        auto shape = [&](const std::string& text) { return case_cache.layout_line(text, px(14.0f), one_run(text)); };
        const ShapedGlyph* large_glyphs = nullptr;
        std::size_t large_capacity = 0;
        for (const auto& frame : c.frames) {
            for (const std::string* text : frame) {
                auto layout = shape(*text);
                if (text == &large) {
                    large_glyphs = layout->runs.at(0).glyphs.data();
                    large_capacity = layout->runs.at(0).glyphs.capacity();
                }
            }
            case_cache.finish_frame();
        }
        // Until every frame's lines are forgotten.
        case_cache.finish_frame();
        ASSERT_GE(large_capacity, large.size());
        auto shaped = shape(next);
        ASSERT_EQ(shaped->runs.at(0).glyphs.size(), next.size());
        EXPECT_EQ(shaped->runs[0].glyphs.capacity(), large_capacity);
        EXPECT_EQ(shaped->runs[0].glyphs.data(), large_glyphs);
        EXPECT_EQ(shaped->runs[0].glyphs.back().index, next.size() - 1);
    }
}

TEST_F(CacheFixture, TellsKeysApartByEveryField) {
    struct Case {
        const char* name;
        float size;
        FontId id;
        std::optional<Pixels> force_width;
        const char* text;
        bool same_entry;
    };
    const Case cases[] = {
        {"equal", 14.0f, SANS, std::nullopt, "line", true},
        {"size 14.000001", 14.000001f, SANS, std::nullopt, "line", false},
        {"other font id", 14.0f, MONO, std::nullopt, "line", false},
        {"other text", 14.0f, SANS, std::nullopt, "lime", false},
        {"force width", 14.0f, SANS, px(7.0f), "line", false},
    };
    for (const Case& c : cases) {
        auto case_platform = std::make_shared<ScriptedTextSystem>();
        LineLayoutCache case_cache(case_platform);
        auto a = case_cache.layout_line("line", px(14.0f), one_run("line"));
        auto b = case_cache.layout_line(c.text, px(c.size), one_run(c.text, c.id), c.force_width);
        EXPECT_EQ(a == b, c.same_entry) << c.name;
        EXPECT_EQ(case_platform->layout_line_calls(), c.same_entry ? 1 : 2) << c.name;
    }
}

TEST_F(CacheFixture, SplitsRunsIntoTheKey) {
    std::vector<FontRun> whole{{4, SANS}};
    std::vector<FontRun> split{{2, SANS}, {2, SANS}};
    auto a = cache.layout_line("line", px(14.0f), whole);
    auto b = cache.layout_line("line", px(14.0f), split);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->runs.size(), 2u);
}

TEST_F(CacheFixture, FindsZeroSizesAsOneKeyInEitherFrame) {
    auto positive = line("zero", 0.0f);
    EXPECT_EQ(line("zero", -0.0f), positive);
    cache.finish_frame();
    EXPECT_EQ(line("zero", -0.0f), positive);
    EXPECT_EQ(platform->layout_line_calls(), 1);
}

TEST_F(CacheFixture, NeverStoresALineWithANanSizeOrWidth) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    for (int frame = 0; frame < 3; ++frame) {
        line("nan", nan);
        line("nan", 14.0f, SANS, px(nan));
        cache.layout_wrapped_line("nan", px(14.0f), one_run("nan"), px(nan), std::nullopt);
        EXPECT_EQ(cache.layout_index(), (LineLayoutIndex{1, 0, 0, 0})) << frame;  // the wrapped line's own layout
        cache.finish_frame();
    }
    // Each frame: two lines of their own and none behind the NaN wrap width.
    EXPECT_EQ(platform->layout_line_calls(), 3 * 2 + 1);
}

TEST_F(CacheFixture, ReusesAViewsLayoutsByIndexRange) {
    // Frame 1: a view draws two lines between two indexes; another line is drawn outside it.
    line("outside");
    LineLayoutIndex start = cache.layout_index();
    auto a = line("a");
    auto wrapped = cache.layout_wrapped_line("b c", px(10.0f), one_run("b c"), px(10.0f), std::nullopt);
    LineLayoutIndex end = cache.layout_index();
    EXPECT_EQ(start, (LineLayoutIndex{1, 0, 0, 0}));
    EXPECT_EQ(end, (LineLayoutIndex{3, 1, 0, 0}));
    cache.finish_frame();

    // Frame 2: the view is reused without drawing; "outside" is not drawn.
    cache.reuse_layouts(start, end);
    EXPECT_EQ(cache.layout_index(), (LineLayoutIndex{2, 1, 0, 0}));
    cache.finish_frame();

    // Frame 3: the reused lines are found without shaping; "outside" was forgotten.
    int shaped = platform->layout_line_calls();
    EXPECT_EQ(line("a"), a);
    EXPECT_EQ(cache.layout_wrapped_line("b c", px(10.0f), one_run("b c"), px(10.0f), std::nullopt), wrapped);
    EXPECT_EQ(platform->layout_line_calls(), shaped);
    line("outside");
    EXPECT_EQ(platform->layout_line_calls(), shaped + 1);
}

TEST_F(CacheFixture, ReuseOfAnEmptyRangeChangesNothing) {
    line("a");
    LineLayoutIndex index = cache.layout_index();
    cache.finish_frame();
    cache.reuse_layouts(index, index);
    EXPECT_EQ(cache.layout_index(), LineLayoutIndex{});
    cache.finish_frame();
    line("a");
    EXPECT_EQ(platform->layout_line_calls(), 2);  // not carried over
}

TEST_F(CacheFixture, ReuseOfKeysAlreadyMovedOnlyRecordsThem) {
    LineLayoutIndex start = cache.layout_index();
    auto a = line("a");
    LineLayoutIndex end = cache.layout_index();
    cache.finish_frame();

    EXPECT_EQ(line("a"), a);  // moved into this frame by the lookup
    cache.reuse_layouts(start, end);
    EXPECT_EQ(cache.layout_index().lines_index, 2u);
    EXPECT_EQ(line("a"), a);
    EXPECT_EQ(platform->layout_line_calls(), 1);
}

TEST(LineLayoutCacheDeathTest, RefusesARangeOutsideThePreviousFrame) {
    auto platform = std::make_shared<ScriptedTextSystem>();
    LineLayoutCache cache(platform);
    EXPECT_DEATH(cache.reuse_layouts(LineLayoutIndex{}, LineLayoutIndex{1, 0, 0, 0}),
                 "layout index range outside the previous frame");
}

struct ForceWidthCase {
    const char* name;
    float width;
    std::vector<float> xs;
    std::vector<float> expected;
};

class LineLayoutForceWidth : public testing::TestWithParam<ForceWidthCase> {};

TEST_P(LineLayoutForceWidth, SnapsGlyphsToCells) {
    const ForceWidthCase& c = GetParam();
    auto platform = std::make_shared<ScriptedTextSystem>();
    platform->script_glyph_xs(c.xs);
    LineLayoutCache cache(platform);
    std::string text(c.xs.size(), 'x');
    // The glyphs are spread over two runs: snapping walks across them.
    std::vector<FontRun> runs{{1, SANS}, {text.size() - 1, MONO}};
    auto layout = cache.layout_line(text, px(20.0f), runs, px(c.width));
    std::vector<float> xs;
    for (const ShapedRun& run : layout->runs)
        for (const ShapedGlyph& glyph : run.glyphs)
            xs.push_back(glyph.position.x.value);
    EXPECT_EQ(xs, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, LineLayoutForceWidth,
    testing::Values(
        // 9.6 and 20.4 are within 1 px of 10 and 20; 12 lies within half a cell of 9.6.
        ForceWidthCase{"WithinOnePixel", 10.0f, {0.0f, 9.6f, 12.0f, 20.4f}, {0.0f, 9.6f, 12.0f, 20.4f}},
        // 12 snaps to 10, 13 follows it, 24.5 snaps to 20.
        ForceWidthCase{"SnappedAndFollowing", 10.0f, {0.0f, 12.0f, 13.0f, 24.5f}, {0.0f, 10.0f, 11.0f, 20.0f}},
        // A first glyph away from 0 snaps too; marks keep their offset from their cell.
        ForceWidthCase{
            "MarksKeepTheirOffset", 8.0f, {2.0f, 3.0f, 11.0f, 12.5f, 30.0f}, {0.0f, 1.0f, 8.0f, 9.5f, 16.0f}}),
    [](const testing::TestParamInfo<ForceWidthCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace lumo
