/*
 * Tests the element listeners of the lumo window layer: mouse and keyboard clicks, focus and
 * active styles on press, drag and drop, hover and group hover, focus-visible styles, and key
 * listener phases. Each test opens a window with a render closure that builds its tree under an
 * 800×600 root, feeds platform input through the fixture's send helpers, and checks either a
 * shared log that the listeners append to or the background of the quad painted at given bounds.
 * Cases within one test share a window, so each case redraws first and clears the log before
 * running its input.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "elements/element_window.hpp"
#include "lumo/window/drag.hpp"
#include "window/paint_state.hpp"

namespace lumo::app_test {
namespace {

using Log = std::vector<std::string>;

// Keyboard clicks read as "enter" for Enter and "space" for any other key; a click that is not a
// keyboard click is taken to be a mouse click and reads as "left" or "other" by the pressed
// button.
std::string describe(const ClickEvent& click) {
    if (const KeyboardClickEvent* key = click.keyboard())
        return key->button == KeyboardButton::Enter ? "enter" : "space";
    const MouseClickEvent* mouse = click.mouse();
    return mouse->down.button == MouseButton::Left ? "left" : "other";
}

// A saturated, half-lightness, opaque solid color; tests tell styles apart by giving each one its
// own hue and comparing fill(h).color.solid.
Fill fill(float hue) { return Fill(Background::solid_color(Hsla{hue, 1.0f, 0.5f, 1.0f})); }

class ElementListenersTest : public ElementWindowTest {
protected:
    // The background painted at exactly these bounds, if any.
    std::optional<Hsla> background_at(Bounds<Pixels> bounds) {
        return in_window([&](Window& w, App&) -> std::optional<Hsla> {
            // Scans the quads of the last rendered frame. The pixel values are copied unchanged
            // into ScaledPixels for the comparison, and the first quad with equal bounds decides
            // the result.
            for (const Quad& quad : w.rendered_frame().scene.quads())
                if (quad.bounds == Bounds<ScaledPixels>{
                                       {ScaledPixels(bounds.origin.x.value), ScaledPixels(bounds.origin.y.value)},
                                       {ScaledPixels(bounds.size.width.value), ScaledPixels(bounds.size.height.value)}})
                    return quad.background.solid;
            // No painted quad has these bounds, for example when the element was not drawn.
            return std::nullopt;
        });
    }
    // Handles come from the app, so tests create them before opening the window and capture them
    // in the render closure.
    FocusHandle new_focus_handle() { return app().focus_handle(); }
    void focus(const FocusHandle& handle) {
        in_window([&](Window& w, App& a) { w.focus(handle, a); });
        // Redraws so that focus styles and focus-tracking listeners match the new focus before the
        // next input is sent.
        draw();
    }

    // Listener closures capture a copy of this pointer, so they keep writing to the same log
    // across redraws.
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// A root covering the window with one element at (10, 10, 100, 50).
Div root() {
    Div r = div();
    place(r.style(), 0, 0, 800, 600);
    return r;
}

// ---- Clicks ----

TEST_F(ElementListenersTest, MouseClicksFollowThePressAndTheRelease) {
    // other_click_listener decides whether the next draw registers on_other_click; clicks lists
    // the expected labels, with "other" expanded as shown below.
    struct Case {
        const char* name;
        bool other_click_listener;
        std::vector<PlatformInput> script;
        Log clicks;
    };
    // The button spans x 10–110 and y 10–60, so (100, 50) still lands on it while (300, 300) does
    // not. The last case shows that only the press's button chooses the listener: a middle press
    // released with the left button still reaches on_other_click.
    const Case cases[] = {
        {"press and release in place", false, {down(20, 20), up(20, 20)}, {"left"}},
        {"released 2 px away", false, {down(20, 20), move(22, 20, MouseButton::Left), up(22, 20)}, {"left"}},
        {"released on another spot of it", false, {down(20, 20), up(100, 50)}, {"left"}},
        {"pressed inside, released outside",
         false,
         {down(20, 20), move(300, 300, MouseButton::Left), up(300, 300)},
         {}},
        {"pressed outside, released inside", false, {down(300, 300), move(20, 20, MouseButton::Left), up(20, 20)}, {}},
        // A right press records nothing, so a left release after it clicks nothing either.
        {"a right press with left-click listeners only",
         false,
         {down(20, 20, MouseButton::Right), up(20, 20, MouseButton::Left)},
         {}},
        {"a right press with other-click listeners",
         true,
         {down(20, 20, MouseButton::Right), up(20, 20, MouseButton::Right)},
         {"other"}},
        {"the release's button is not compared",
         true,
         {down(20, 20, MouseButton::Middle), up(20, 20, MouseButton::Left)},
         {"other"}},
    };
    // Captured by reference, so the render closure reads the current case's flag each time it
    // draws.
    bool with_other = false;
    auto log = log_;
    open([&with_other, log](Window&, App&) {
        // Giving the div an id yields the Stateful<Div> that the click, focus, drag and hover
        // listeners are registered on.
        Stateful<Div> button = div().id(ElementId::name("button"));
        place(button.style(), 10, 10, 100, 50);
        button.on_click([log](const ClickEvent& click, Window&, App&) { log->push_back(describe(click)); });
        if (with_other)
            button.on_other_click(
                [log](const ClickEvent& click, Window&, App&) { log->push_back("other:" + describe(click)); });
        return AnyElement(root().child(std::move(button)));
    });
    for (const Case& c : cases) {
        with_other = c.other_click_listener;
        // Rebuilds the tree so that the listener set matches this case.
        draw();
        // Cleared after the draw so only the clicks from this case's script are counted.
        log_->clear();
        for (const PlatformInput& input : c.script)
            send(input);
        Log expected;
        for (const std::string& click : c.clicks)
            expected.push_back(click == "other" ? "other:other" : click);
        EXPECT_EQ(*log_, expected) << c.name;
        // Moves the pointer off the button so that no hover or press carries into the next case.
        send(move(500, 500));
    }
}

TEST_F(ElementListenersTest, KeyboardClicksNeedTheFocusToStay) {
    FocusHandle button_focus = new_focus_handle();
    FocusHandle elsewhere = new_focus_handle();
    auto log = log_;
    open([&](Window&, App&) {
        Stateful<Div> button = div().id(ElementId::name("button"));
        place(button.style(), 10, 10, 100, 50);
        button.track_focus(button_focus).on_click([log](const ClickEvent& click, Window&, App&) {
            const KeyboardClickEvent* key = click.keyboard();
            // The suffix is added only when the keyboard event carries the element's window
            // bounds, rect(10, 10, 100, 50), since the button sits directly in the root at (0, 0).
            log->push_back(describe(click) + (key && key->bounds == rect(10, 10, 100, 50) ? " at bounds" : ""));
        });
        Stateful<Div> other = div().id(ElementId::name("other"));
        place(other.style(), 200, 10, 100, 50);
        other.track_focus(elsewhere);
        return AnyElement(root().child(std::move(button)).child(std::move(other)));
    });
    struct Case {
        const char* name;
        std::function<void()> script;
        Log clicks;
    };
    // The label follows the released key, so Enter down and Space up clicks as space. A modified
    // press, a release without a press, a release of another key, or any focus change between
    // press and release each leave no click.
    const Case cases[] = {
        {"enter",
         [&] {
             send(key_down("enter"));
             send(key_up("enter"));
         },
         {"enter at bounds"}},
        {"space",
         [&] {
             send(key_down("space"));
             send(key_up("space"));
         },
         {"space at bounds"}},
        {"enter down, space up clicks with space",
         [&] {
             send(key_down("enter"));
             send(key_up("space"));
         },
         {"space at bounds"}},
        {"shift-enter arms nothing",
         [&] {
             send(key_down("shift-enter"));
             send(key_up("enter"));
         },
         {}},
        {"a key up alone", [&] { send(key_up("enter")); }, {}},
        {"another key disarms",
         [&] {
             send(key_down("enter"));
             send(key_up("a"));
             send(key_up("enter"));
         },
         {}},
        {"focus moved away and back between down and up",
         [&] {
             send(key_down("enter"));
             focus(elsewhere);
             focus(button_focus);
             send(key_up("enter"));
         },
         {}},
        {"focus moved away before the release",
         [&] {
             send(key_down("enter"));
             focus(elsewhere);
             send(key_up("enter"));
         },
         {}},
    };
    for (const Case& c : cases) {
        // Every case starts with the button focused, and focus() also redraws.
        focus(button_focus);
        log_->clear();
        c.script();
        EXPECT_EQ(*log_, c.clicks) << c.name;
    }
}

// ---- Focus on press and the pressed flags ----

TEST_F(ElementListenersTest, ANestedFocusableTakesThePressAlone) {
    FocusHandle outer_focus = new_focus_handle();
    FocusHandle inner_focus = new_focus_handle();
    const Bounds<Pixels> outer_bounds = rect(10, 10, 300, 300);
    // The inner element is placed at (10, 10) inside the outer one at (10, 10), which gives these
    // window bounds; the outer's are the same as its placement because the root sits at the
    // origin.
    const Bounds<Pixels> inner_bounds = rect(20, 20, 100, 100);
    open([&](Window&, App&) {
        Stateful<Div> outer = div().id(ElementId::name("outer"));
        // place returns the style, so the base background is set in the same statement.
        place(outer.style(), 10, 10, 300, 300).background = fill(0.1f);
        outer.track_focus(outer_focus).active([](StyleRefinement s) {
            s.background = fill(0.2f);
            return s;
        });
        Stateful<Div> inner = div().id(ElementId::name("inner"));
        place(inner.style(), 10, 10, 100, 100).background = fill(0.3f);
        inner.track_focus(inner_focus).active([](StyleRefinement s) {
            s.background = fill(0.4f);
            return s;
        });
        return AnyElement(root().child(std::move(outer).child(std::move(inner))));
    });
    // The pointer is moved over the elements before the press so that the press arrives at a known
    // position.
    send(move(50, 50));
    DispatchEventResult result = send(down(50, 50));
    // The press is reported as handled because it moved the focus.
    EXPECT_TRUE(result.default_prevented);
    // Only the innermost focusable under the pointer takes the focus, and only it shows its active
    // style.
    EXPECT_EQ(in_window([](Window& w, App&) { return w.focused(); }), inner_focus.id());
    EXPECT_EQ(background_at(inner_bounds), fill(0.4f).color.solid) << "the inner element is active";
    EXPECT_EQ(background_at(outer_bounds), fill(0.1f).color.solid) << "its ancestor is not";

    send(up(50, 50));
    // The release clears the pressed flag, restoring the inner element's base color.
    EXPECT_EQ(background_at(inner_bounds), fill(0.3f).color.solid) << "a release anywhere clears the flags";

    // A press on the outer element alone focuses it.
    send(move(250, 250));
    send(down(250, 250));
    EXPECT_EQ(in_window([](Window& w, App&) { return w.focused(); }), outer_focus.id());
    EXPECT_EQ(background_at(outer_bounds), fill(0.2f).color.solid);
    send(up(250, 250));
}

// ---- Drag and drop ----

struct DraggedNumber {
    int value;
};

TEST_F(ElementListenersTest, ADragStartsPastTwoPixelsAndTheFirstMatchingDropTakesIt) {
    // The entity supplies the view that the drag constructor returns as the dragged preview.
    Entity<View> drag_view = app().new_entity<View>([](Context<View>&) { return View{}; });
    auto log = log_;
    // Shared with the render closure, which reads it on each draw; flipping it takes effect only
    // after the next draw().
    auto refuse = std::make_shared<bool>(false);
    open([&, log, refuse](Window&, App&) {
        Stateful<Div> source = div().id(ElementId::name("source"));
        place(source.style(), 10, 10, 50, 50).mouse_cursor = CursorStyle::ClosedHand;
        // on_drag receives the shared payload, a builder that is given the payload and the cursor
        // offset and returns the preview view, and a callback that runs when the drag ends.
        source.on_click([log](const ClickEvent&, Window&, App&) { log->push_back("click"); })
            .on_drag(
                std::make_shared<DraggedNumber>(DraggedNumber{5}),
                [log, view = AnyView(drag_view)](const DraggedNumber& d, Point<Pixels> offset, Window&, App&) {
                    log->push_back(fmt::format("drag {} at {},{}", d.value, offset.x.value, offset.y.value));
                    return view;
                },
                [log](const DraggedNumber& d) { log->push_back(fmt::format("drag {} ended", d.value)); });
        Div target = div();
        place(target.style(), 200, 200, 100, 100);
        // Two DraggedNumber drop listeners and one string listener are registered; the expected
        // log shows only the first matching DraggedNumber listener runs.
        target.on_drop<std::string>([log](const std::string&, Window&, App&) { log->push_back("text drop"); })
            .on_drop<DraggedNumber>(
                [log](const DraggedNumber& d, Window&, App&) { log->push_back(fmt::format("drop {}", d.value)); })
            .on_drop<DraggedNumber>([log](const DraggedNumber&, Window&, App&) { log->push_back("second drop"); });
        if (*refuse)
            target.can_drop([log](const std::shared_ptr<void>&, Window&, App&) {
                log->push_back("asked");
                return false;
            });
        Div r = root();
        // Logs whether the release propagates up to the root after the target handles it.
        r.on_mouse_up(MouseButton::Left, [log](const MouseUpEvent&, Window&, App&) { log->push_back("root up"); });
        return AnyElement(std::move(r).child(std::move(source)).child(std::move(target)));
    });

    // 2.0 px is not yet a drag.
    send(move(20, 20));
    send(down(20, 20));
    // (22, 20) is exactly 2.0 px from the press at (20, 20), which is not yet a drag.
    send(move(22, 20, MouseButton::Left));
    EXPECT_FALSE(app().active_drag().has_value());
    // (21.5, 21.5) is about 2.12 px from the press (√(1.5² + 1.5²)), which passes the threshold
    // and starts the drag.
    send(move(21.5f, 21.5f, MouseButton::Left));
    ASSERT_TRUE(app().active_drag().has_value());
    // The drag's cursor comes from the source's mouse_cursor style.
    EXPECT_EQ(app().active_drag()->cursor_style, CursorStyle::ClosedHand);
    // The offset is the press position relative to the source's origin: (21.5 − 10, 21.5 − 10).
    EXPECT_EQ(app().active_drag()->cursor_offset, at(11.5f, 11.5f));
    send(move(250, 250, MouseButton::Left));
    send(up(250, 250));
    // Releasing over the target drops the payload and ends the drag.
    EXPECT_FALSE(app().active_drag().has_value());
    // No click: the drag took the press. The drop stops propagation, so the root sees nothing.
    EXPECT_EQ(*log_, (Log{"drag 5 at 11.5,11.5", "drop 5", "drag 5 ended"}));

    // A refusing filter ends the drag unseen and lets the release go on.
    *refuse = true;
    // Redraws so that the target's tree includes the can_drop filter.
    draw();
    log_->clear();
    send(move(20, 20));
    send(down(20, 20));
    // (40, 40) is well past the 2 px threshold, so the drag starts here.
    send(move(40, 40, MouseButton::Left));
    send(move(250, 250, MouseButton::Left));
    // Drops the drag-start entry so the check sees only what the release produces.
    log_->clear();
    send(up(250, 250));
    EXPECT_FALSE(app().active_drag().has_value());
    // The filter is asked first, then the drag ends, and the release continues to the root.
    EXPECT_EQ(*log_, (Log{"asked", "drag 5 ended", "root up"}));
}

TEST_F(ElementListenersTest, OnlyALeftPressDrags) {
    Entity<View> drag_view = app().new_entity<View>([](Context<View>&) { return View{}; });
    auto log = log_;
    open([&, log](Window&, App&) {
        Stateful<Div> source = div().id(ElementId::name("source"));
        place(source.style(), 10, 10, 100, 100);
        source.on_other_click([log](const ClickEvent&, Window&, App&) { log->push_back("other click"); })
            .on_drag(std::make_shared<DraggedNumber>(DraggedNumber{5}),
                     [view = AnyView(drag_view)](const DraggedNumber&, Point<Pixels>, Window&, App&) { return view; });
        return AnyElement(root().child(std::move(source)));
    });
    send(move(20, 20));
    send(down(20, 20, MouseButton::Right));
    send(move(50, 50, MouseButton::Right));
    // A right press moved 30 px starts no drag.
    EXPECT_FALSE(app().active_drag().has_value());
    send(up(50, 50, MouseButton::Right));
    // The release at (50, 50) is still on the source, which spans 10–110, so the right press
    // becomes an other-click.
    EXPECT_EQ(*log_, (Log{"other click"}));
}

// ---- Hover ----

TEST_F(ElementListenersTest, TheHoverListenerHearsEachChangeOnce) {
    auto log = log_;
    open([log](Window&, App&) {
        Stateful<Div> card = div().id(ElementId::name("card"));
        place(card.style(), 10, 10, 100, 100);
        card.on_hover([log](bool hovered, Window&, App&) { log->push_back(hovered ? "in" : "out"); });
        return AnyElement(root().child(std::move(card)));
    });
    send(move(20, 20));
    // A second move inside the card reports no second "in".
    send(move(30, 30));
    EXPECT_EQ(*log_, (Log{"in"}));
    send(exit_window(900, 20));
    // A repeated window exit reports no second "out".
    send(exit_window(900, 20));
    EXPECT_EQ(*log_, (Log{"in", "out"}));
    send(move(30, 30));
    // Re-entering and then leaving to (300, 300) reports each change once more.
    send(move(300, 300));
    EXPECT_EQ(*log_, (Log{"in", "out", "in", "out"}));
}

TEST_F(ElementListenersTest, HoverStylesFollowTheMouseAndTheKeyboard) {
    const Bounds<Pixels> bounds = rect(10, 10, 100, 100);
    open([](Window&, App&) {
        Stateful<Div> card = div().id(ElementId::name("card"));
        place(card.style(), 10, 10, 100, 100).background = fill(0.1f);
        card.hover([](StyleRefinement s) {
            s.background = fill(0.5f);
            return s;
        });
        return AnyElement(root().child(std::move(card)));
    });
    EXPECT_EQ(background_at(bounds), fill(0.1f).color.solid);
    send(move(20, 20));
    EXPECT_EQ(background_at(bounds), fill(0.5f).color.solid);
    send(key_down("a"));
    // Any key press hides the hover style while the pointer stays put.
    EXPECT_EQ(background_at(bounds), fill(0.1f).color.solid) << "keyboard input hides hover";
    send(move(21, 20));
    // A move of just 1 px brings the hover style back.
    EXPECT_EQ(background_at(bounds), fill(0.5f).color.solid);
    send(move(300, 300));
    EXPECT_EQ(background_at(bounds), fill(0.1f).color.solid);
}

TEST_F(ElementListenersTest, AGroupHoverFollowsTheInnermostGroupOfItsName) {
    // Two nested groups named "row"; the marker sits in the inner one, which covers
    // (100, 100, 200, 200) of the outer (0, 0, 400, 400).
    const Bounds<Pixels> marker = rect(150, 150, 20, 20);
    // The marker at (50, 50) inside the inner group at (100, 100) lands at (150, 150) in the
    // window.
    open([](Window&, App&) {
        Div inner_marker = div();
        place(inner_marker.style(), 50, 50, 20, 20).background = fill(0.1f);
        inner_marker.group_hover("row", [](StyleRefinement s) {
            s.background = fill(0.6f);
            return s;
        });
        Div inner = div();
        place(inner.style(), 100, 100, 200, 200);
        inner.group("row");
        Div outer = div();
        place(outer.style(), 0, 0, 400, 400);
        outer.group("row");
        return AnyElement(root().child(std::move(outer).child(std::move(inner).child(std::move(inner_marker)))));
    });
    struct Case {
        const char* name;
        float x, y;
        bool styled;
    };
    // At (50, 50) the outer "row" is hovered but the inner one is not, and the marker stays
    // unstyled because its group name resolves to the inner group.
    const Case cases[] = {
        {"over the outer group only", 50, 50, false},
        {"over the inner group", 110, 110, true},
        {"over the marker itself", 155, 155, true},
        {"outside both", 500, 500, false},
    };
    for (const Case& c : cases) {
        send(move(c.x, c.y));
        // Redraws after the move so the group-hover style is recomputed before the background is
        // read.
        draw();
        EXPECT_EQ(background_at(marker), (c.styled ? fill(0.6f) : fill(0.1f)).color.solid) << c.name;
    }
}

TEST_F(ElementListenersTest, FocusVisibleOnlyAfterKeys) {
    FocusHandle handle = new_focus_handle();
    const Bounds<Pixels> bounds = rect(10, 10, 100, 100);
    open([&](Window&, App&) {
        Stateful<Div> field = div().id(ElementId::name("field"));
        place(field.style(), 10, 10, 100, 100).background = fill(0.1f);
        field.track_focus(handle)
            .focus([](StyleRefinement s) {
                s.background = fill(0.2f);
                return s;
            })
            .focus_visible([](StyleRefinement s) {
                s.background = fill(0.3f);
                return s;
            });
        return AnyElement(root().child(std::move(field)));
    });
    // The pointer starts outside the field so that the press and release below are what focus it.
    send(move(500, 500));
    send(down(20, 20));
    send(up(20, 20));
    // Focus from the mouse shows the focus style, not the focus-visible style.
    EXPECT_EQ(background_at(bounds), fill(0.2f).color.solid) << "focused by the mouse";
    send(key_down("a"));
    EXPECT_EQ(background_at(bounds), fill(0.3f).color.solid) << "keys make the focus visible";
    send(move(30, 30));
    // A mouse move hides the focus-visible style again while the field stays focused.
    EXPECT_EQ(background_at(bounds), fill(0.2f).color.solid);
}

// ---- Keys, modifiers and actions ----

TEST_F(ElementListenersTest, KeyListenersRunOnTheFocusedPathInTheirPhases) {
    FocusHandle handle = new_focus_handle();
    auto log = log_;
    open([&, log](Window&, App&) {
        Stateful<Div> field = div().id(ElementId::name("field"));
        place(field.style(), 10, 10, 100, 100);
        field.track_focus(handle)
            .on_key_down(
                [log](const KeyDownEvent& e, Window&, App&) { log->push_back("field down " + e.keystroke.key); })
            .on_key_up([log](const KeyUpEvent& e, Window&, App&) { log->push_back("field up " + e.keystroke.key); })
            .on_modifiers_changed([log](const ModifiersChangedEvent& e, Window&, App&) {
                log->push_back(e.modifiers.shift ? "shift held" : "shift released");
            });
        Div r = root();
        // The root carries the key context and registers both a capture-phase and a bubble-phase
        // key-down listener.
        r.key_context(KeyContext::new_with_defaults())
            .capture_key_down(
                [log](const KeyDownEvent& e, Window&, App&) { log->push_back("root capture " + e.keystroke.key); })
            .on_key_down(
                [log](const KeyDownEvent& e, Window&, App&) { log->push_back("root down " + e.keystroke.key); });
        return AnyElement(std::move(r).child(std::move(field)));
    });
    focus(handle);
    send(key_down("x"));
    send(key_up("x"));
    send({ModifiersChangedEvent{Modifiers{.shift = true}, false}});
    // The root's capture listener runs before the focused field, then the key-down bubbles from
    // the field to the root; the key up and the modifier change reach only the field's listeners.
    EXPECT_EQ(*log_, (Log{"root capture x", "field down x", "root down x", "field up x", "shift held"}));
}

}  // namespace
}  // namespace lumo::app_test
