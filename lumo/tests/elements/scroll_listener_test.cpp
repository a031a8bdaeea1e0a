/*
 * Checks how a scroll wheel moves the offset of a `ScrollHandle` that a scroller tracks: which
 * axes move, by how much, and when the move is clamped or dropped. Each test opens a window whose
 * builder reads shared state that the test changes between cases. Before each case the test resets
 * the handle to a known offset with `scroll_to`, whose draw also rebuilds the tree with the new
 * case's style. It then sends a wheel event and compares the offset change. `scroller` and
 * `screen` build the element trees; the fixture comes from `ElementWindowTest`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "elements/element_window.hpp"
#include "lumo/elements/scroll_handle.hpp"

namespace lumo::app_test {
namespace {

// Short names for the delta kinds used in the case tables.
constexpr auto LINES = ScrollDelta::Kind::Lines;
constexpr auto PIXELS = ScrollDelta::Kind::Pixels;
// NaN and infinity feed the cases in which a non-finite delta must leave the offset unchanged.
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

// A scroller at (0, 0, 200, 200) over content of 1000 by 1000, tracking `handle`, with a line
// height of 20 px.
Div scroller(const ScrollHandle& handle, Point<Overflow> overflow, bool restrict_to_axis = false,
             bool concurrent = false, float x = 0, float y = 0, float size = 200) {
    // The content is 1000 by 1000 inside a 200 by 200 scroller, so each axis can scroll 800 px;
    // the clamp test reads `max_offset` as (800, 800).
    Div content = div();
    place(content.style(), 0, 0, 1000, 1000);
    Div s = div();
    StyleRefinement& style = place(s.style(), x, y, size, size);
    style.overflow.x = overflow.x;
    style.overflow.y = overflow.y;
    style.restrict_scroll_to_axis = restrict_to_axis;
    style.allow_concurrent_scroll = concurrent;
    // With a 20 px line height, a delta of one line moves 20 px, so -3 lines becomes -60 px.
    style.text.line_height = DefiniteLength(px(20));
    // Binds the handle to this scroller, so the offset the tests read and write is the one this
    // element scrolls.
    s.track_scroll(handle);
    return std::move(s).child(std::move(content));
}

// An 800 by 600 root, large enough to hold every scroller the tests place.
Div screen() {
    Div r = div();
    place(r.style(), 0, 0, 800, 600);
    return r;
}

class ScrollListenerTest : public ElementWindowTest {
protected:
    // Scrolled into the middle, so that both directions show.
    static constexpr Point<Pixels> START{Pixels(-400.0f), Pixels(-400.0f)};

    // Writes the offset straight into the handle's cell, then draws, so the frame is built at that
    // offset before the next event arrives.
    void scroll_to(const ScrollHandle& handle, Point<Pixels> offset) {
        *handle.offset_cell()->borrow_mut() = offset;
        draw();
    }
    // The change since `START`: an offset of (-400, -460) gives (0, -60).
    Point<Pixels> moved(const ScrollHandle& handle) { return handle.offset() - START; }
};

TEST_F(ScrollListenerTest, TheWheelMovesTheAxesThatScroll) {
    const auto S = Overflow::Scroll;
    const auto V = Overflow::Visible;
    struct Case {
        const char* name;
        Point<Overflow> overflow;
        bool restrict_to_axis;
        bool concurrent;
        ScrollDelta::Kind kind;
        float dx, dy;
        Point<Pixels> expected;
    };
    const Case cases[] = {
        {"three lines are 60 px", {S, S}, false, false, LINES, 0, -3, at(0, -60)},
        {"(3, -4) moves only y", {S, S}, false, false, PIXELS, 3, -4, at(0, -4)},
        {"a tie goes to y", {S, S}, false, false, PIXELS, 4, -4, at(0, -4)},
        {"the larger x wins", {S, S}, false, false, PIXELS, -5, 4, at(-5, 0)},
        {"concurrent moves both", {S, S}, false, true, PIXELS, 3, -4, at(3, -4)},
        {"a vertical wheel scrolls a sideways scroller", {S, V}, false, false, PIXELS, 0, -4, at(-4, 0)},
        {"unless restricted to its axis", {S, V}, true, false, PIXELS, 0, -4, at(0, 0)},
        {"a sideways wheel scrolls a vertical scroller", {V, S}, false, false, PIXELS, -4, 0, at(0, -4)},
        {"lines scroll sideways too", {S, V}, false, false, LINES, 0, 1, at(20, 0)},
        // The axis lock of a new gesture keeps the larger axis even with concurrent scrolling.
        {"restricted pixels lock to an axis", {S, S}, true, true, PIXELS, 3, -4, at(0, -4)},
        {"restricted lines are not filtered", {S, S}, true, true, LINES, 1, -1, at(20, -20)},
        {"no scroll overflow", {V, V}, false, false, PIXELS, 3, -4, at(0, 0)},
        {"a NaN delta is ignored", {S, S}, false, true, PIXELS, NAN_F, -4, at(0, 0)},
        {"an infinite delta is ignored", {S, S}, false, true, PIXELS, 0, -INF_F, at(0, 0)},
        {"lines that overflow to infinity are ignored", {S, S}, false, true, LINES, 0, -3e38f, at(0, 0)},
    };
    // The builder holds a copy of this shared pointer, so when the loop points it at the next
    // case, the next draw builds that case's scroller.
    auto current = std::make_shared<const Case*>(&cases[0]);
    ScrollHandle handle;
    open([current, handle](Window&, App&) {
        const Case& c = **current;
        return AnyElement(screen().child(scroller(handle, c.overflow, c.restrict_to_axis, c.concurrent)));
    });
    for (const Case& c : cases) {
        *current = &c;
        // The draw inside `scroll_to` rebuilds the scroller with this case's overflow and flags
        // before the wheel is sent.
        scroll_to(handle, START);
        // (100, 100) lies inside the 200 by 200 scroller. `Started` makes each event a new
        // gesture, which matters for the axis lock of the restricted cases.
        ScrollWheelEvent event{at(100, 100), {c.kind, {c.dx, c.dy}}, {}, TouchPhase::Started};
        send({event});
        EXPECT_EQ(moved(handle), c.expected) << c.name;
    }
}

TEST_F(ScrollListenerTest, AnOffsetChangeRedrawsAndTheNextPrepaintClampsIt) {
    ScrollHandle handle;
    open([handle](Window&, App&) {
        return AnyElement(screen().child(scroller(handle, {Overflow::Visible, Overflow::Scroll})));
    });
    // Dispatches without drawing afterwards, so the test can see the offset before any prepaint
    // clamps it and can read the dirty flag.
    auto dispatch = [&](PlatformInput input) {
        in_window([&](Window& w, App& a) { return w.dispatch_event(std::move(input), a); });
    };
    draw();
    // -100 lines × 20 px = -2000 px, past the 800 px limit; the offset stays at -2000 until the
    // next prepaint clamps it.
    dispatch(wheel(100, 100, LINES, 0, -100));
    EXPECT_EQ(handle.offset(), at(0, -2000)) << "unclamped until the next prepaint";
    EXPECT_TRUE(dirty());
    draw();
    EXPECT_EQ(handle.offset(), at(0, -800));
    EXPECT_EQ(handle.max_offset(), at(800, 800));
    // A wheel that changes nothing asks for no frame.
    dispatch(wheel(100, 100, PIXELS, 0, 0));
    EXPECT_FALSE(dirty());
    // A NaN delta is dropped before it touches the offset, so no frame is requested and the
    // clamped -800 survives.
    dispatch(wheel(100, 100, PIXELS, 0, NAN_F));
    EXPECT_FALSE(dirty());
    EXPECT_EQ(handle.offset(), at(0, -800));
}

TEST_F(ScrollListenerTest, ANaNOffsetClampsToZero) {
    ScrollHandle handle;
    open([handle](Window&, App&) {
        return AnyElement(screen().child(scroller(handle, {Overflow::Scroll, Overflow::Scroll})));
    });
    *handle.offset_cell()->borrow_mut() = at(NAN_F, -50);
    draw();
    EXPECT_EQ(handle.offset(), at(0, -50));
    send(wheel(100, 100, LINES, 0, -1));
    EXPECT_EQ(handle.offset(), at(0, -70));
}

TEST_F(ScrollListenerTest, AHitboxThatLetsScrollingThroughDoesNotStopIt) {
    struct Case {
        const char* name;
        HitboxBehavior cover;
        bool scrolls;
    };
    const Case cases[] = {
        {"blocking all but scrolling", HitboxBehavior::BlockMouseExceptScroll, true},
        {"blocking the mouse", HitboxBehavior::BlockMouse, false},
        {"normal", HitboxBehavior::Normal, true},
    };
    // Shared with the builder so that each case's hitbox behavior reaches the cover at the next
    // draw.
    auto behavior = std::make_shared<HitboxBehavior>(HitboxBehavior::Normal);
    ScrollHandle handle;
    open([behavior, handle](Window&, App&) {
        // The cover has the scroller's bounds and is added after it, so it lies over the scroller
        // at the pointer.
        Div cover = div();
        place(cover.style(), 0, 0, 200, 200);
        cover.interactivity.hitbox_behavior = *behavior;
        return AnyElement(
            screen().child(scroller(handle, {Overflow::Scroll, Overflow::Scroll})).child(std::move(cover)));
    });
    for (const Case& c : cases) {
        *behavior = c.cover;
        scroll_to(handle, START);
        // Moves the pointer over both elements before the wheel event.
        send(move(100, 100));
        send(wheel(100, 100, LINES, 0, -1));
        // Only `BlockMouse` keeps the wheel from the scroller below; `Normal` and
        // `BlockMouseExceptScroll` let it through.
        EXPECT_EQ(moved(handle), c.scrolls ? at(0, -20) : at(0, 0)) << c.name;
    }
}

TEST_F(ScrollListenerTest, NestedScrollersBothMove) {
    ScrollHandle outer;
    ScrollHandle inner;
    open([outer, inner](Window&, App&) {
        // The outer scroller is 400 px high and the inner one 200 px; each scrolls its own 1000 px
        // content, so each can move 20 px from -100.
        Div outer_scroller = scroller(outer, {Overflow::Visible, Overflow::Scroll}, false, false, 0, 0, 400);
        Div inner_scroller = scroller(inner, {Overflow::Visible, Overflow::Scroll}, false, false, 0, 0, 200);
        outer_scroller.child(std::move(inner_scroller));
        return AnyElement(screen().child(std::move(outer_scroller)));
    });
    scroll_to(outer, at(0, -100));
    scroll_to(inner, at(0, -100));
    // Both lie under the pointer: the inner one moves, and the event goes on to the outer one.
    // The outer scroller's content moved up by 100, so the inner one sits at (0, -100).
    send(wheel(50, 50, LINES, 0, -1));
    EXPECT_EQ(inner.offset(), at(0, -120));
    EXPECT_EQ(outer.offset(), at(0, -120));
}

}  // namespace
}  // namespace lumo::app_test
