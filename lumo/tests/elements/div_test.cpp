/*
 * Tests of the div element and the interactivity and style code it draws through. Most tests use a
 * fixture that opens an 800 by 600 window whose root view runs a build function held behind a
 * shared pointer. A test can change a captured flag, call redraw, and the next draw builds the new
 * tree. The test elements made by leaf record their layout, prepaint and paint phases in a shared
 * log. The tests then check that log, the rendered frame's hitboxes, quads, tab stops and cursor
 * styles, and the state kept in scroll handles. Other tests call should_insert_hitbox,
 * overflow_mask, clamp_scroll_position and the style builders directly, with no window.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lumo/elements/div.hpp"
#include "lumo/elements/text.hpp"
#include "lumo_test/log_capture.hpp"
#include "runtime/app_fixture.hpp"
#include "window/paint_state.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

// The bounds come from the origin and the size in pixels, so box(0, 200, 100, 200) covers y from
// 200 to 400.
Bounds<Pixels> box(float x, float y, float w, float h) { return {{px(x), px(y)}, {px(w), px(h)}}; }

Hsla red() { return Hsla{0.0f, 1.0f, 0.5f, 1.0f}; }

// A window of 800 by 600 whose root view renders the element `build_` makes, drawn on demand.
class DivTest : public AppTest {
protected:
    using Build = std::function<AnyElement(Window&, App&)>;

    // The build function is stored inside the shared build_ before the window opens. The tests
    // read the log and the frame right after this returns, so they rely on the window having been
    // drawn once by then.
    void open(Build build) {
        *build_ = std::move(build);
        // The view captures a copy of the shared pointer, not of the function. Storing a new
        // function in *build_ later therefore changes what every later draw of this view builds.
        auto built = build_;
        auto handle = app().open_window(default_options(), [&](Window&, App& app) {
            return app.new_entity<TestView>(
                [&](Context<TestView>&) { return TestView{[built](Window& w, App& a) { return (*built)(w, a); }}; });
        });
        // An assertion that fails here leaves only open; window_ then stays unset for the rest of
        // the test.
        ASSERT_TRUE(handle.has_value());
        window_ = *handle;
    }
    template <class F>
    auto in_window(F&& f) {
        // The value that update_window returns is unwrapped directly, so every helper built on
        // this one expects the update to go through.
        return *app().update_window(*window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    void redraw() {
        // The token that draw returns is consumed at once with the same App. The arena is then
        // cleared here, unless arena scopes are still open.
        in_window([](Window& w, App& a) { std::move(w.draw(a)).clear(a); });
    }
    const Frame& frame() {
        // The tests call frame() again after each redraw instead of keeping an old reference, so
        // they always read the frame that the latest draw produced.
        return *in_window([](Window& w, App&) { return &w.rendered_frame(); });
    }
    // A leaf of the given size that logs its phases under its name.
    TestElement leaf(std::string name, float w, float h) {
        // The element shares log_, so the phase entries of all leaves in a tree go to the same
        // list, in the order the phases ran.
        TestElement element(std::move(name), log_);
        element.width = w;
        element.height = h;
        return element;
    }
    // Reading the log also empties it, so each call returns only the entries recorded since the
    // previous call.
    std::vector<std::string> entries() { return std::exchange(log_->entries, {}); }

    // Shared with every leaf element; prepaint_bounds is also read from here and cleared by some
    // tests.
    std::shared_ptr<PhaseLog> log_ = std::make_shared<PhaseLog>();
    // Held by pointer so the view, built once, always sees the latest function that open stored
    // here.
    std::shared_ptr<Build> build_ = std::make_shared<Build>();
    // Set by open; every in_window call dereferences it.
    std::optional<AnyWindowHandle> window_;
};

// ---- Display none against visibility hidden ----

TEST_F(DivTest, DisplayNoneKeepsTheBoxesListenersButSkipsTheChildrenWhileHiddenPaintsNothing) {
    // One row per way of hiding the box, with what each part of the draw is expected to leave in
    // the frame.
    struct Case {
        const char* name;
        void (*hide)(Stateful<Div>&);
        Bounds<Pixels> hitbox;
        bool children_prepainted, children_painted, painted, tab_stop, group_pushed, cursor_requested;
    };
    // Display none lays the box out at no size: its background shows nothing.
    const Case cases[] = {
        {"shown", [](Stateful<Div>&) {}, box(0, 0, 100, 50), true, true, true, true, true, true},
        {"display none", [](Stateful<Div>& d) { d.hidden(); }, box(0, 0, 0, 0), false, false, false, true, true, true},
        {"visibility hidden", [](Stateful<Div>& d) { d.invisible(); }, box(0, 0, 100, 50), true, false, false, false,
         false, false},
    };
    // Each case opens its own window with a fresh focus handle and ends with drop_app before the
    // next case starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FocusHandle focus = app().focus_handle();
        open([&](Window&, App&) {
            // The element gets an id, which makes it a Stateful div; it also gets focus tracking,
            // a group name, a drag window-control area and a pointer cursor.
            Stateful<Div> element = div().id(ElementId::name("box"));
            element.w(px(100)).h(px(50)).bg(red()).cursor_pointer().track_focus(focus);
            element.interactivity_mut().group = SharedText::from_static("g");
            element.interactivity_mut().window_control = WindowControlArea::Drag;
            element.child(leaf("child", 10, 10));
            c.hide(element);
            return AnyElement(std::move(element));
        });
        // The entries come from the first draw, which took place inside open.
        std::vector<std::string> log = entries();
        // Entries are matched by prefix, so "paint child" also matches an entry that carries more
        // text after the name.
        auto has = [&](const std::string& entry) {
            return std::find_if(log.begin(), log.end(), [&](const std::string& e) { return e.starts_with(entry); }) !=
                   log.end();
        };
        // The child is laid out in all three cases; only prepaint and paint tell the hiding modes
        // apart.
        EXPECT_TRUE(has("layout child"));
        EXPECT_EQ(has("prepaint child"), c.children_prepainted);
        EXPECT_EQ(has("paint child"), c.children_painted);

        const Frame& rendered = frame();
        // The hitbox comes from prepaint, whatever paints.
        ASSERT_EQ(rendered.hitboxes.size(), 1u);
        // Display none gives a 0 by 0 hitbox at the origin, while visibility hidden keeps the full
        // 100 by 50 box.
        EXPECT_EQ(rendered.hitboxes[0].bounds, c.hitbox);
        // The background, and with the child its quad.
        std::size_t quads = (c.painted ? 1u : 0u) + (c.children_painted ? 1u : 0u);
        // Two quads when shown, the background and the child's; none for either hidden mode.
        EXPECT_EQ(rendered.scene.quads().size(), quads);
        // Display none still registers the tab stop, while visibility hidden drops it.
        EXPECT_EQ(rendered.tab_stops.nodes_by_id().contains(focus.id()), c.tab_stop);
        EXPECT_EQ(!rendered.cursor_styles.empty(), c.cursor_requested);
        // In this table the window-control hitbox appears in exactly the cases that request a
        // cursor, so one flag checks both.
        EXPECT_EQ(rendered.window_control_hitboxes.size(), c.cursor_requested ? 1u : 0u);
        // An entry appears on the first push and is never removed; popped, its stack is empty.
        auto& stacks = app().default_global<GroupHitboxes>().stacks;
        // The group entry exists after the shown and display none draws; GroupHitboxes::get finds
        // nothing for it in every case.
        EXPECT_EQ(stacks.contains(SharedText::from_static("g")), c.group_pushed);
        EXPECT_EQ(GroupHitboxes::get(SharedText::from_static("g"), app()), std::nullopt);
        drop_app();
    }
}

// ---- The hitbox rule ----

TEST(DivHitboxRule, EachFieldThatAnswersTheMouseAsksForAHitboxAndNoOtherDoes) {
    // Each case sets one field on a fresh Interactivity or Style and states whether that alone
    // should ask for a hitbox.
    struct Case {
        const char* name;
        std::function<void(Interactivity&, Style&)> set;
        bool hitbox;
    };
    auto focus_map = std::make_shared<FocusMap>();
    auto refinement = [] { return std::make_unique<StyleRefinement>(); };
    auto group_style = [&] { return GroupStyle{SharedText::from_static("g"), refinement()}; };
    // Fields tied to the mouse ask for a hitbox: hover, clicks, scroll, pinch, drag and drop,
    // tooltips, cursors, groups, focus handles and window controls. Keyboard and action listeners,
    // active, focus and group drag-over styles, the accessibility role and focusable alone do not.
    const std::vector<Case> cases = {
        {"nothing", [](Interactivity&, Style&) {}, false},
        {"behaviour", [](Interactivity& i, Style&) { i.hitbox_behavior = HitboxBehavior::BlockMouse; }, true},
        {"window control", [](Interactivity& i, Style&) { i.window_control = WindowControlArea::Close; }, true},
        {"mouse cursor", [](Interactivity&, Style& s) { s.mouse_cursor = CursorStyle::IBeam; }, true},
        {"group", [](Interactivity& i, Style&) { i.group = SharedText::from_static("g"); }, true},
        {"scroll offset", [](Interactivity& i, Style&) { i.scroll_offset = make_shared_cell<Point<Pixels>>(); }, true},
        {"focus handle", [&](Interactivity& i, Style&) { i.focus_handle.emplace(focus_map); }, true},
        {"hover style", [&](Interactivity& i, Style&) { i.hover_style = refinement(); }, true},
        {"group hover style", [&](Interactivity& i, Style&) { i.group_hover_style = group_style(); }, true},
        {"hover listener", [](Interactivity& i, Style&) { i.hover_listener.emplace([](bool, Window&, App&) {}); },
         true},
        {"mouse up", [](Interactivity& i, Style&) { i.mouse_up_listeners.emplace_back([](auto&&...) {}); }, true},
        {"mouse pressure", [](Interactivity& i, Style&) { i.mouse_pressure_listeners.emplace_back([](auto&&...) {}); },
         true},
        {"mouse down", [](Interactivity& i, Style&) { i.mouse_down_listeners.emplace_back([](auto&&...) {}); }, true},
        {"mouse move", [](Interactivity& i, Style&) { i.mouse_move_listeners.emplace_back([](auto&&...) {}); }, true},
        {"mouse exit", [](Interactivity& i, Style&) { i.mouse_exit_listeners.emplace_back([](auto&&...) {}); }, true},
        {"file drop", [](Interactivity& i, Style&) { i.file_drop_listeners.emplace_back([](auto&&...) {}); }, true},
        {"click",
         [](Interactivity& i, Style&) {
             i.click_listeners.push_back(
                 std::make_shared<UniqueFunction<void(const ClickEvent&, Window&, App&)>>([](auto&&...) {}));
         },
         true},
        {"other click",
         [](Interactivity& i, Style&) {
             i.other_click_listeners.push_back(
                 std::make_shared<UniqueFunction<void(const ClickEvent&, Window&, App&)>>([](auto&&...) {}));
         },
         true},
        {"scroll wheel", [](Interactivity& i, Style&) { i.scroll_wheel_listeners.emplace_back([](auto&&...) {}); },
         true},
        {"pinch", [](Interactivity& i, Style&) { i.pinch_listeners.emplace_back([](auto&&...) {}); }, true},
        {"drop", [](Interactivity& i, Style&) { i.drop_listeners.emplace_back(TypeId::of<int>(), [](auto&&...) {}); },
         true},
        {"drag",
         [](Interactivity& i, Style&) {
             i.drag_listener.emplace(DraggedValue::of(std::make_shared<int>(1)), DragListener{});
         },
         true},
        {"drag over style",
         [](Interactivity& i, Style&) {
             i.drag_over_styles.emplace_back(TypeId::of<int>(), [](auto&&...) { return StyleRefinement{}; });
         },
         true},
        {"tooltip", [](Interactivity& i, Style&) { i.tooltip_builder.emplace(); }, true},
        {"key down", [](Interactivity& i, Style&) { i.key_down_listeners.emplace_back([](auto&&...) {}); }, false},
        {"key up", [](Interactivity& i, Style&) { i.key_up_listeners.emplace_back([](auto&&...) {}); }, false},
        {"modifiers", [](Interactivity& i, Style&) { i.modifiers_changed_listeners.emplace_back([](auto&&...) {}); },
         false},
        {"action", [](Interactivity& i, Style&) { i.action_listeners.emplace_back(ActionTypeId{}, [](auto&&...) {}); },
         false},
        {"group drag over style",
         [&](Interactivity& i, Style&) { i.group_drag_over_styles.emplace_back(TypeId::of<int>(), group_style()); },
         false},
        {"active style", [&](Interactivity& i, Style&) { i.active_style = refinement(); }, false},
        {"focus style", [&](Interactivity& i, Style&) { i.focus_style = refinement(); }, false},
        {"focus visible style", [&](Interactivity& i, Style&) { i.focus_visible_style = refinement(); }, false},
        {"a11y role", [](Interactivity& i, Style&) { i.a11y.role = A11yRole::Button; }, false},
        {"focusable alone", [](Interactivity& i, Style&) { i.focusable = true; }, false},
    };
    // A new Interactivity and Style for each case, so no field from an earlier case changes the
    // answer.
    for (const Case& c : cases) {
        Interactivity interactivity;
        Style style;
        c.set(interactivity, style);
        EXPECT_EQ(interactivity.should_insert_hitbox(style), c.hitbox) << c.name;
    }
}

// A 30 by 30 div with only a key-down listener, which gets a pointer cursor once the flag is set.
TEST_F(DivTest, AKeyListenerAloneGetsNoHitboxAndACursorGivesOne) {
    auto with_cursor = std::make_shared<bool>(false);
    open([with_cursor](Window&, App&) {
        Div element = div();
        element.w(px(30)).h(px(30));
        element.interactivity.key_down_listeners.emplace_back([](auto&&...) {});
        if (*with_cursor)
            element.cursor_pointer();
        return AnyElement(std::move(element));
    });
    // With the key listener alone, the frame has no hitbox.
    EXPECT_TRUE(frame().hitboxes.empty());
    *with_cursor = true;
    redraw();
    ASSERT_EQ(frame().hitboxes.size(), 1u);
    EXPECT_EQ(frame().cursor_styles.size(), 1u);
    // The cursor style points at the div's one hitbox by its id.
    EXPECT_EQ(frame().cursor_styles[0].hitbox_id, frame().hitboxes[0].id);
}

// ---- The overflow mask ----

TEST(StyleOverflowMask, ClipsTheAxesThatDoNotOverflowVisiblyInsideAShowingBorder) {
    // Box from (10, 20), 100 wide and 50 tall. With the border widths below, which run top 1,
    // right 2, bottom 3 and left 0.25 rem, the left side is 4 px at a rem of 16.
    const Bounds<Pixels> bounds = box(10, 20, 100, 50);
    struct Case {
        const char* name;
        Overflow x, y;
        float border_alpha;
        std::optional<Bounds<Pixels>> mask;
    };
    // Both axes clipped: x from 10 + 4 = 14, width 100 - 4 - 2 = 94; y from 20 + 1 = 21, height 50
    // - 1 - 3 = 46. The single-axis cases take one axis from these inner values and the other from
    // the full bounds.
    const Case cases[] = {
        {"both visible", Overflow::Visible, Overflow::Visible, 1.0f, std::nullopt},
        {"both clipped", Overflow::Hidden, Overflow::Scroll, 1.0f, box(14, 21, 94, 46)},
        {"x only: full width, inner height", Overflow::Clip, Overflow::Visible, 1.0f, box(10, 21, 100, 46)},
        {"y only: inner width, full height", Overflow::Visible, Overflow::Hidden, 1.0f, box(14, 20, 94, 50)},
        {"a transparent border takes nothing", Overflow::Hidden, Overflow::Hidden, 0.0f, bounds},
    };
    for (const Case& c : cases) {
        Style style;
        style.overflow = {c.x, c.y};
        style.border_widths = {FixedLength::px(px(1)), FixedLength::px(px(2)), FixedLength::px(px(3)),
                               FixedLength::rems(rems(0.25f))};
        style.border_color = Hsla{0.0f, 0.0f, 0.0f, c.border_alpha};
        // The rem size passed here is 16 px, which turns the 0.25 rem left border into 4 px.
        std::optional<ContentMask<Pixels>> mask = style.overflow_mask(bounds, px(16));
        ASSERT_EQ(mask.has_value(), c.mask.has_value()) << c.name;
        if (mask) {
            EXPECT_EQ(mask->bounds, *c.mask) << c.name;
        }
    }
}

// An outer 200 by 200 box with 10 px padding clips both axes. Inside it, an inner 300 by 300 box
// with a 5 px border clips y only and holds a 400 by 400 leaf.
TEST_F(DivTest, AnOverflowMaskIsCutByTheParentsAndAppliesToTheChildrenOnly) {
    open([this](Window&, App&) {
        Div inner = div();
        // Clips y only, inside a bordered box: the children's mask is its inner width.
        inner.w(px(300)).h(px(300)).overflow_y_hidden().border_w(FixedLength::px(px(5))).border_color(red());
        inner.child(leaf("grandchild", 400, 400));
        Div outer = div();
        outer.w(px(200)).h(px(200)).p(px(10)).overflow_hidden();
        outer.child(std::move(inner));
        return AnyElement(std::move(outer));
    });
    const Frame& rendered = frame();
    // The border of the inner box lies under the outer mask only; the grandchild under both.
    const auto& quads = rendered.scene.quads();
    // The expected bounds are written in scaled pixels with the same numbers as the layout, which
    // holds at a scale of 1.
    auto scaled = [](float x, float y, float w, float h) {
        return Bounds<ScaledPixels>{{ScaledPixels(x), ScaledPixels(y)}, {ScaledPixels(w), ScaledPixels(h)}};
    };
    // The border is drawn as bands, each under its own part of the mask.
    const Quad* grandchild = nullptr;
    std::size_t bands = 0;
    // The grandchild's quad is taken to be the one with no top border; every other quad counts as
    // a band of the inner box's border.
    for (const Quad& quad : quads) {
        if (quad.border_widths.top == ScaledPixels(0)) {
            grandchild = &quad;
        } else {
            ++bands;
            // Each band's mask, intersected with the outer 200 by 200 box, stays the same, so it
            // lies inside the outer mask.
            EXPECT_EQ(quad.content_mask.bounds.intersect(scaled(0, 0, 200, 200)), quad.content_mask.bounds);
        }
    }
    ASSERT_NE(grandchild, nullptr);
    EXPECT_GT(bands, 0u);
    // Inner box x from 15 to 305, the outer mask ends at 200; y is the inner's full height,
    // from 10, cut by the outer mask at 200.
    EXPECT_EQ(grandchild->content_mask.bounds, scaled(15, 10, 185, 190));
}

// ---- Content size and scroll offsets ----

TEST_F(DivTest, AScrollOffsetMovesTheChildrenByOnePushAndZeroPushesNothing) {
    // A 100 by 100 list that scrolls on y, with two rows each 200 tall. A leaf records how deep
    // the element offset stack is during its own prepaint.
    ScrollHandle handle;
    auto depth_in_child = std::make_shared<std::vector<std::size_t>>();
    open([&, depth_in_child](Window&, App&) {
        Stateful<Div> list = div().id(ElementId::name("list"));
        // Block layout stacks the rows without shrinking them.
        list.w(px(100)).h(px(100)).overflow_y_scroll();
        list.track_scroll(handle);
        TestElement first = leaf("first", 100, 200);
        first.on_prepaint = [depth_in_child](Window& w, App&) {
            depth_in_child->push_back(w.paint_state().element_offset_depth());
        };
        list.child(std::move(first)).child(leaf("second", 100, 200));
        return AnyElement(std::move(list));
    });
    // Before scrolling, the rows prepaint at y 0 and y 200.
    ASSERT_EQ(log_->prepaint_bounds.size(), 2u);
    EXPECT_EQ(log_->prepaint_bounds[0], box(0, 0, 100, 200));
    EXPECT_EQ(log_->prepaint_bounds[1], box(0, 200, 100, 200));
    // The depth when unscrolled, to compare with the depth after an offset is set.
    const std::size_t unscrolled_depth = depth_in_child->back();

    *handle.offset_cell()->borrow_mut() = {px(0), px(-120)};
    log_->prepaint_bounds.clear();
    redraw();
    ASSERT_EQ(log_->prepaint_bounds.size(), 2u);
    EXPECT_EQ(log_->prepaint_bounds[0], box(0, -120, 100, 200));
    EXPECT_EQ(log_->prepaint_bounds[1], box(0, 80, 100, 200));
    // A nonzero offset adds exactly one level to the offset stack.
    EXPECT_EQ(depth_in_child->back(), unscrolled_depth + 1);
    // The handle tells the view what the last prepaint saw.
    EXPECT_EQ(handle.bounds(), box(0, 0, 100, 100));
    // Max offset: 400 of content minus 100 of bounds gives 300 on y; nothing on x.
    EXPECT_EQ(handle.max_offset(), (Point<Pixels>{px(0), px(300)}));
    EXPECT_EQ(handle.offset(), (Point<Pixels>{px(0), px(-120)}));
    // The child bounds stored in the handle are the unscrolled ones.
    EXPECT_EQ(handle.state().borrow()->child_bounds,
              (std::vector<Bounds<Pixels>>{box(0, 0, 100, 200), box(0, 200, 100, 200)}));
}

TEST_F(DivTest, ContentSizeRunsFromTheChildrensMinimumCornerToAtLeastTheOrigin) {
    // Seen through the scroll handle: max offset = content + padding - bounds.
    struct Case {
        const char* name;
        std::vector<Bounds<Pixels>> children;  // absolute, relative to the div at the origin
        Point<Pixels> max_offset;
    };
    // For a 10 by 10 div with 5 px padding, the padding adds 10 on each axis. Left of and above
    // the origin: content runs from -50 and -60 to the origin, so 50 + 10 - 10 = 50 and 60. On
    // both sides: from -50 to 50 on x and from -30 to 70 on y, so 100 on each axis.
    const Case cases[] = {
        // No children: the bounds' size, so the padding alone scrolls.
        {"no children", {}, {px(10), px(10)}},
        {"left of and above the origin", {box(-50, -30, 20, 20), box(-40, -60, 10, 10)}, {px(50), px(60)}},
        {"on both sides", {box(-50, -30, 20, 20), box(20, 40, 30, 30)}, {px(100), px(100)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollHandle handle;
        open([&](Window&, App&) {
            Stateful<Div> element = div().id(ElementId::name("content"));
            element.w(px(10)).h(px(10)).p(px(5)).overflow_scroll().track_scroll(handle);
            // Each child is an absolutely positioned div at its listed bounds, so its place does
            // not depend on flow.
            for (const Bounds<Pixels>& child : c.children) {
                Div positioned = div();
                positioned.absolute().left(child.origin.x).top(child.origin.y).w(child.size.width).h(child.size.height);
                element.child(std::move(positioned));
            }
            return AnyElement(std::move(element));
        });
        EXPECT_EQ(handle.max_offset(), c.max_offset);
        drop_app();
    }
}

// A 100 by 100 list with rows 60 tall; the number of rows comes from a shared counter.
TEST_F(DivTest, APendingRequestBringsItsChildIntoViewOnceItHasBounds) {
    ScrollHandle handle;
    auto children = std::make_shared<int>(1);
    open([&, children](Window&, App&) {
        Stateful<Div> list = div().id(ElementId::name("list"));
        list.w(px(100)).h(px(100)).overflow_y_scroll().track_scroll(handle);
        for (int i = 0; i < *children; ++i)
            list.child(leaf("row", 100, 60));
        return AnyElement(std::move(list));
    });
    // Child 3 does not exist yet: the request waits.
    handle.state().borrow_mut()->pending_request = ScrollRequest{3, ScrollStrategy::BringIntoView};
    // With only one row, index 3 has no bounds, so the request stays pending and the offset stays
    // at zero.
    redraw();
    EXPECT_TRUE(handle.state().borrow()->pending_request.has_value());
    EXPECT_EQ(handle.offset(), (Point<Pixels>{}));
    // Rows at 0, 60, 120, 180: row 3 ends at 240, 140 below the viewport's bottom.
    *children = 4;
    // The request is checked only after two draws with four rows.
    redraw();
    redraw();
    EXPECT_FALSE(handle.state().borrow()->pending_request.has_value());
    // Row 3 runs from 180 to 240; bringing its bottom to the viewport's bottom takes 240 - 100 =
    // 140.
    EXPECT_EQ(handle.offset(), (Point<Pixels>{px(0), px(-140)}));
    // Aligning row 1 to the top.
    handle.state().borrow_mut()->pending_request = ScrollRequest{1, ScrollStrategy::AlignToTop};
    redraw();
    // Row 1 starts at 60, so aligning it to the top gives -60.
    EXPECT_EQ(handle.offset(), (Point<Pixels>{px(0), px(-60)}));
    // A visible row leaves the offset alone; one half below the bottom comes up to it.
    handle.state().borrow_mut()->pending_request = ScrollRequest{1, ScrollStrategy::BringIntoView};
    redraw();
    // At -60 the viewport shows 60 to 160, and row 1 (60 to 120) is already inside, so nothing
    // moves.
    EXPECT_EQ(handle.offset(), (Point<Pixels>{px(0), px(-60)}));
    handle.state().borrow_mut()->pending_request = ScrollRequest{2, ScrollStrategy::BringIntoView};
    redraw();
    // Row 2 runs from 120 to 180 and sticks out 20 below 160; 180 - 100 = 80 gives -80.
    EXPECT_EQ(handle.offset(), (Point<Pixels>{px(0), px(-80)}));
}

// ---- The clamp ----

class ScrollClampTest : public DivTest {
protected:
    // The clamped offset, with the max offset that the handle holds afterwards.
    struct Result {
        Point<Pixels> offset;
        Point<Pixels> max_offset;
    };
    // Clamps `offset` for bounds of 100 by 100 at the origin with the content and style given.
    Result clamp(Point<Pixels> offset, Size<Pixels> content, const Style& style, float scale = 1.0f, bool pin = false) {
        open([](Window&, App&) { return AnyElement(div()); });
        Interactivity interactivity;
        ScrollHandle handle;
        *handle.offset_cell()->borrow_mut() = offset;
        handle.state().borrow_mut()->pin_to_bottom = pin;
        interactivity.scroll_handle = handle;
        interactivity.scroll_offset = handle.offset_cell();
        interactivity.content_size = content;
        Point<Pixels> clamped = in_window([&](Window& w, App&) {
            w.set_scale_factor(scale);
            return interactivity.clamp_scroll_position(box(0, 0, 100, 100), style, w);
        });
        // The clamp writes its result into the handle, clears pin_to_bottom and records the 100 by
        // 100 bounds, whatever the case.
        EXPECT_EQ(handle.offset(), clamped);
        EXPECT_FALSE(handle.state().borrow()->pin_to_bottom);
        EXPECT_EQ(handle.bounds(), box(0, 0, 100, 100));
        drop_app();
        return {clamped, handle.max_offset()};
    }
};

// The max offset is content minus bounds, rounded to hundredths: 340 - 100 = 240, and 200.004 -
// 100 gives 100 while 200.006 - 100 gives 100.01.
TEST_F(ScrollClampTest, OffsetsStayWithinTheContentRoundedToHundredths) {
    Style plain;
    Style padded;  // top 0.3 rem = 4.8 px, bottom 5.25 % of 100 = 5.25 px; left 1.25 px
    padded.padding.top = DefiniteLength(rems(0.3f));
    padded.padding.bottom = DefiniteLength::fraction(0.0525f);
    padded.padding.left = DefiniteLength(px(1.25f));
    struct Case {
        const char* name;
        Point<Pixels> offset;
        Size<Pixels> content;
        const Style& style;
        float scale;
        bool pin;
        Point<Pixels> expected, max_offset;
    };
    // Content of 80 by 100 fits the box, so the offset and the max offset are both zero. A
    // positive offset of 5 is pulled back to 0. An offset of -1000 against 340 of content stops at
    // -240.
    const Case cases[] = {
        {"content that fits never scrolls", {px(-30), px(-40)}, {px(80), px(100)}, plain, 1, false, {}, {}},
        {"a positive offset becomes 0", {px(5), px(5)}, {px(300), px(300)}, plain, 1, false, {}, {px(200), px(200)}},
        {"past the end stops at the end",
         {px(0), px(-1000)},
         {px(100), px(340)},
         plain,
         1,
         false,
         {px(0), px(-240)},
         {px(0), px(240)}},
        {"an excess of 100.004 is 100", {}, {px(100), px(200.004f)}, plain, 1, false, {}, {px(0), px(100.0f)}},
        {"an excess of 100.006 is 100.01", {}, {px(100), px(200.006f)}, plain, 1, false, {}, {px(0), px(100.01f)}},
        // At scale 2: 4.8 -> 9.6 -> 10 device px -> 5; 5.25 -> 10.5 -> 10 (halves toward zero)
        // -> 5; 1.25 -> 2.5 -> 2 -> 1.
        {"paddings in rems and fractions snap at scale 2",
         {px(-3), px(-50)},
         {px(100), px(100)},
         padded,
         2,
         false,
         {px(-1), px(-10)},
         {px(1), px(10)}},
        {"the pin takes y to the end once",
         {},
         {px(100), px(340)},
         plain,
         1,
         true,
         {px(0), px(-240)},
         {px(0), px(240)}},
    };
    for (const Case& c : cases) {
        Result result = clamp(c.offset, c.content, c.style, c.scale, c.pin);
        EXPECT_EQ(result.offset, c.expected) << c.name;
        EXPECT_EQ(result.max_offset, c.max_offset) << c.name;
    }
}

// The content is larger than the box, but with no offset cell set the clamp returns zero and there
// is nothing to write.
TEST_F(ScrollClampTest, WithoutAnOffsetCellNothingMoves) {
    open([](Window&, App&) { return AnyElement(div()); });
    Interactivity interactivity;
    interactivity.content_size = {px(500), px(500)};
    EXPECT_EQ(in_window([&](Window& w, App&) {
                  return interactivity.clamp_scroll_position(box(0, 0, 100, 100), Style{}, w);
              }),
              (Point<Pixels>{}));
}

// ---- Element state ----

TEST_F(DivTest, AStatefulFocusableDivOwnsOneHandleAcrossFramesAndAPlainOneNone) {
    // A focusable div with tab index 3; the shared flag decides whether it gets an id.
    auto stateful = std::make_shared<bool>(true);
    open([stateful](Window&, App&) {
        Div element = div();
        element.w(px(10)).h(px(10)).focusable();
        element.interactivity.tab_stop = true;
        element.interactivity.tab_index = 3;
        if (*stateful)
            return AnyElement(std::move(element).id(ElementId::name("focusable")));
        return AnyElement(std::move(element));
    });
    // Exactly one tab stop, whose focus id carries index 3 and is marked as a tab stop in the
    // app's focus map.
    ASSERT_EQ(frame().tab_stops.nodes_by_id().size(), 1u);
    FocusId first = frame().tab_stops.nodes_by_id().begin()->first;
    EXPECT_EQ(app().focus_map()->tab_index(first), 3);
    EXPECT_TRUE(app().focus_map()->tab_stop(first));
    redraw();
    ASSERT_EQ(frame().tab_stops.nodes_by_id().size(), 1u);
    // The redraw registers the same focus id, so the handle was kept between frames under the
    // element's id.
    EXPECT_EQ(frame().tab_stops.nodes_by_id().begin()->first, first);
    // Without an id there is nowhere to keep a handle: no tab stop, no hitbox.
    *stateful = false;
    redraw();
    EXPECT_TRUE(frame().tab_stops.nodes_by_id().empty());
    EXPECT_TRUE(frame().hitboxes.empty());
}

// A div with no id tracks a focus handle. The test focuses it and draws twice, then counts
// accessibility log messages about the missing element id.
TEST_F(DivTest, AFocusedDivWithoutAnIdIsReportedOncePerFocusId) {
    lumo_test::LogCapture logs;
    FocusHandle focus = app().focus_handle();
    open([&](Window&, App&) { return AnyElement(div().w(px(10)).h(px(10)).track_focus(focus)); });
    auto state = window_state(*window_);
    release();
    // The activation callback is called from a separate thread, then the test dispatcher runs
    // until parked before focus is moved.
    std::thread adapter([&] { state->a11y_callbacks->activation(); });
    adapter.join();
    platform().test_dispatcher()->run_until_parked();
    in_window([&](Window& w, App& a) { w.focus(focus, a); });
    // Two draws with the same focused id must still give exactly one report.
    redraw();
    redraw();
    std::vector<std::string> reports;
    for (const std::string& message : logs.messages(A11Y_LOG_TARGET))
        if (message.find("has no element id") != std::string::npos)
            reports.push_back(message);
    ASSERT_EQ(reports.size(), 1u);
    // The whole message is checked, including the focus id's debug string.
    EXPECT_EQ(reports[0], "a11y: focused element (" + focus.id().debug_string() +
                              ") has no accessibility node (it has no element id); assistive technology will "
                              "announce the whole window instead. Give it both an `.id(...)` and a `.role(...)` "
                              "to expose it.");
}

// A flex row 100 by 20 holding leaves 10 and 20 wide, with a listener that records the child
// bounds it receives at prepaint.
TEST_F(DivTest, PrepaintListenerGetsTheChildrensBoundsUnlessAHandleTakesThem) {
    auto seen = std::make_shared<std::vector<std::vector<Bounds<Pixels>>>>();
    auto with_handle = std::make_shared<bool>(false);
    ScrollHandle handle;
    open([&, seen, with_handle](Window&, App&) {
        Div element = div();
        element.flex().w(px(100)).h(px(20));
        if (*with_handle)
            element.track_scroll(handle);
        element.on_prepaint([seen](std::span<const Bounds<Pixels>> bounds, Window&, App&) {
            seen->emplace_back(bounds.begin(), bounds.end());
        });
        element.child(leaf("a", 10, 10)).child(leaf("b", 20, 10));
        return AnyElement(std::move(element));
    });
    ASSERT_EQ(seen->size(), 1u);
    // Flex places the children side by side: a at x 0 and b at x 10.
    EXPECT_EQ(seen->back(), (std::vector<Bounds<Pixels>>{box(0, 0, 10, 10), box(10, 0, 20, 10)}));
    *with_handle = true;
    redraw();
    ASSERT_EQ(seen->size(), 2u);
    // Once a scroll handle is tracked, the listener gets an empty list and the handle's state
    // holds both bounds.
    EXPECT_TRUE(seen->back().empty());
    EXPECT_EQ(handle.state().borrow()->child_bounds.size(), 2u);
}

TEST_F(DivTest, ChildPrepaintOrderVisitsTheNamedChildrenSkippingIndicesPastTheEnd) {
    open([this](Window&, App&) {
        Div element = div();
        // The order lists child 1, then 5, then 0. With two children, index 5 is skipped and no
        // other child is added.
        element.with_child_prepaint_order([](Window&, App&) { return SmallVec<std::size_t, 8>{1, 5, 0}; });
        element.child(leaf("zero", 10, 10)).child(leaf("one", 10, 10));
        return AnyElement(std::move(element));
    });
    std::vector<std::string> prepaints;
    for (const std::string& entry : entries())
        if (entry.starts_with("prepaint"))
            prepaints.push_back(entry);
    EXPECT_EQ(prepaints, (std::vector<std::string>{"prepaint one", "prepaint zero"}));
}

TEST_F(DivTest, TextChildrenPlugInThroughTheElementProtocol) {
    auto seen = std::make_shared<std::vector<Bounds<Pixels>>>();
    open([seen](Window&, App&) {
        Div row = div();
        row.flex().on_prepaint([seen](std::span<const Bounds<Pixels>> bounds, Window&, App&) {
            seen->assign(bounds.begin(), bounds.end());
        });
        // A string literal and a SharedText are each added as children, with no wrapping element
        // around them.
        row.child("Bonjour").child(SharedText::from_static("le monde"));
        return AnyElement(std::move(row));
    });
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_GT((*seen)[0].size.width, px(0));
    EXPECT_GT((*seen)[0].size.height, px(0));
    // In the flex row the second text starts where the first one ends.
    EXPECT_EQ((*seen)[1].origin.x, (*seen)[0].right());
}

// ---- Painting ----

TEST_F(DivTest, TheBoxPaintsShadowBackgroundAndBorderUnderItsOpacity) {
    // A 50 by 40 box with background, border and shadow, all drawn at opacity 0.5.
    open([](Window&, App&) {
        BoxShadows shadows;
        shadows.push_back(BoxShadow{Hsla{0, 0, 0, 0.5f}, {px(0), px(2)}, px(4), px(0), false});
        Div element = div();
        element.w(px(50)).h(px(40)).bg(red()).border_1().border_color(red()).rounded(FixedLength::px(px(4)));
        element.shadow(std::move(shadows)).opacity(0.5f);
        return AnyElement(std::move(element));
    });
    const Scene& scene = frame().scene;
    ASSERT_EQ(scene.shadows().size(), 1u);
    // The background, then the border above it (drawn as bands).
    ASSERT_GE(scene.quads().size(), 2u);
    // The first quad is the background, with no border, and its alpha drops from 1 to 0.5.
    EXPECT_EQ(scene.quads().front().background.solid.a, 0.5f);
    EXPECT_EQ(scene.quads().front().border_widths.top, ScaledPixels(0));
    // The last quad is a 1 px border band, its color alpha also halved.
    EXPECT_EQ(scene.quads().back().border_color.a, 0.5f);
    EXPECT_EQ(scene.quads().back().border_widths.top, ScaledPixels(1));
    // The shadow's alpha of 0.5 is halved to 0.25.
    EXPECT_EQ(scene.shadows()[0].color.a, 0.25f);
}

TEST_F(DivTest, PaintWithoutPrepaintStops) {
#ifdef NDEBUG
    // The check stops the program only in builds with assertions, so release builds skip the test.
    GTEST_SKIP() << "a debug assertion";
#else
    open([](Window&, App&) { return AnyElement(div()); });
    in_window([](Window& w, App& a) {
        Interactivity interactivity;
        // An Interactivity that was never prepainted is painted directly and must stop with this
        // message.
        EXPECT_DEATH(
            interactivity.paint(std::nullopt, box(0, 0, 1, 1), std::nullopt, w, a, [](const Style&, Window&, App&) {}),
            "an element painted without being prepainted");
    });
#endif
}

// ---- Builders ----

TEST(StyledBuilders, ChainOnRvaluesAndSetOneAxisOfOverflowAtATime) {
    // Each builder takes and returns the div by value, so one chain sets every field on the same
    // refinement.
    Div element = div().size_full().flex().flex_col().items_center().justify_between().gap(px(4)).overflow_x_scroll();
    const StyleRefinement& s = *element.interactivity.base_style;
    EXPECT_EQ(s.size.width, Length(DefiniteLength::fraction(1.0f)));
    EXPECT_EQ(s.display, Display::Flex);
    EXPECT_EQ(s.flex_direction, FlexDirection::Column);
    EXPECT_EQ(s.align_items, AlignItems::Center);
    EXPECT_EQ(s.justify_content, JustifyContent::SpaceBetween);
    EXPECT_EQ(s.overflow.x, Overflow::Scroll);
    // overflow_x_scroll sets x alone, so y stays unset.
    EXPECT_EQ(s.overflow.y, std::nullopt);

    // A later refinement sets what it sets, part by part.
    StyleRefinement later;
    later.overflow.y = Overflow::Hidden;
    later.padding.left = DefiniteLength(px(3));
    // Only the fields that later sets are merged in: y becomes Hidden and x keeps Scroll.
    element.refine_style(later);
    EXPECT_EQ(s.overflow.x, Overflow::Scroll);
    EXPECT_EQ(s.overflow.y, Overflow::Hidden);
    Style style;
    // Refining a default Style takes the set fields and leaves the others at their defaults, so
    // right padding stays 0.
    style.refine(s);
    EXPECT_EQ(style.overflow, (Point<Overflow>{Overflow::Scroll, Overflow::Hidden}));
    EXPECT_EQ(style.padding.left, DefiniteLength(px(3)));
    EXPECT_EQ(style.padding.right, DefiniteLength(px(0)));
}

}  // namespace
}  // namespace lumo::app_test
