// Tooltips on the virtual clock, driven by input as the platform sends it: the show delay and
// its cancellation, hoverable tooltips kept and hidden, presses and scrolls, nested tooltips
// and the long press.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "lumo/elements/div.hpp"
#include "lumo/elements/tooltip.hpp"
#include "runtime/app_fixture.hpp"
#include "window/input_routing.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

using std::chrono::milliseconds;

// A tooltip view of a fixed size.
UniqueFunction<AnyView(Window&, App&)> tip(float width, float height) {
    return [width, height](Window&, App& app) {
        return AnyView(app.new_entity<TestView>([width, height](Context<TestView>&) {
            return TestView{[width, height](Window&, App&) {
                TestElement box("tip", std::make_shared<PhaseLog>());
                box.width = width;
                box.height = height;
                return AnyElement(std::move(box));
            }};
        }));
    };
}

// A Stateful<Div> at the top left of the window, of the given size.
Stateful<Div> target(const char* name, float width, float height) {
    Stateful<Div> element = div().id(ElementId::name(SharedText::from_static(name)));
    element.style().size = {Length(px(width)), Length(px(height))};
    return element;
}

class TooltipTest : public ViewWindowTest {
protected:
    void open(std::function<AnyElement()> build) {
        ViewWindowTest::open([build = std::move(build)](Window&, App&) { return build(); });
    }
    void send(PlatformInput input) {
        in_window([&](Window& w, App& a) { w.dispatch_event(std::move(input), a); });
    }
    void move_to(float x, float y) { send({MouseMoveEvent{at(x, y), std::nullopt, {}}}); }
    // The time passes; what comes due runs; then the platform's next frame tick.
    void wait(Duration d) {
        advance(d);
        tick();
    }
    // The tooltip placed by the last draw.
    std::optional<Bounds<Pixels>> placed() {
        auto bounds = in_window([](Window& w, App&) { return w.tooltip_bounds(); });
        if (!bounds)
            return std::nullopt;
        return bounds->second;
    }
};

TEST_F(TooltipTest, LeavingBeforeTheDelayShowsNothing) {
    open([] { return AnyElement(target("a", 50, 20).tooltip(tip(100, 20))); });
    move_to(10, 10);
    wait(milliseconds(300));
    move_to(300, 300);
    EXPECT_FALSE(dirty());
    wait(milliseconds(500));
    EXPECT_FALSE(dirty());
    redraw();
    EXPECT_EQ(placed(), std::nullopt);
}

TEST_F(TooltipTest, AnElementWithoutAnIdNeverShowsOne) {
    open([] {
        Div plain = div();
        plain.style().size = {Length(px(50)), Length(px(20))};
        plain.interactivity_mut().tooltip_builder =
            TooltipBuilder{std::make_shared<UniqueFunction<AnyView(Window&, App&)>>(tip(100, 20)), false};
        return AnyElement(std::move(plain));
    });
    move_to(10, 10);
    wait(milliseconds(500));
    redraw();
    EXPECT_EQ(placed(), std::nullopt);
}

TEST_F(TooltipTest, TheDelayCountsFromTheFirstMoveWhateverTheMovesAfter) {
    open([] { return AnyElement(target("a", 200, 100).tooltip(tip(100, 20)).tooltip_delay(milliseconds(1000))); });
    move_to(10, 10);
    for (int i = 1; i < 10; ++i) {
        wait(milliseconds(100));
        move_to(10.0f + float(i % 3), 10.0f + float(i % 2));
    }
    wait(milliseconds(99));  // t = 999
    EXPECT_EQ(placed(), std::nullopt);
    wait(milliseconds(1));  // t = 1000
    // Shown at the mouse as it was when shown, one pixel right and below.
    EXPECT_EQ(placed(), rect(11, 12, 100, 20));
}

TEST_F(TooltipTest, APlainTooltipGoesInTheFirstDrawAfterThePointerLeaves) {
    open([] { return AnyElement(target("a", 50, 20).tooltip(tip(100, 20))); });
    move_to(40, 10);
    wait(milliseconds(500));
    EXPECT_EQ(placed(), rect(41, 11, 100, 20));
    move_to(45, 15);  // on the element: nothing to redraw
    EXPECT_FALSE(dirty());
    move_to(120, 25);  // onto the tooltip, which is not hoverable
    EXPECT_TRUE(dirty());
    wait(milliseconds(0));
    EXPECT_EQ(placed(), std::nullopt);
}

TEST_F(TooltipTest, AHoverableTooltipStaysOnItselfAndGoesHalfASecondAfterLeavingBoth) {
    open([] { return AnyElement(target("a", 50, 20).hoverable_tooltip(tip(100, 20))); });
    move_to(40, 10);
    wait(milliseconds(500));
    ASSERT_EQ(placed(), rect(41, 11, 100, 20));

    move_to(120, 25);  // onto the tooltip
    EXPECT_FALSE(dirty());
    redraw();
    EXPECT_EQ(placed(), rect(41, 11, 100, 20)) << "kept where it was shown";

    move_to(300, 300);  // off both: the next draw starts the hide
    EXPECT_TRUE(dirty());
    wait(milliseconds(0));
    EXPECT_TRUE(placed().has_value());
    wait(milliseconds(300));
    move_to(45, 15);  // back within the 500 ms: the hide is cancelled
    wait(milliseconds(0));
    wait(milliseconds(500));
    redraw();
    EXPECT_TRUE(placed().has_value());

    move_to(300, 300);
    wait(milliseconds(0));
    wait(milliseconds(499));
    redraw();
    EXPECT_TRUE(placed().has_value());
    wait(milliseconds(1));
    EXPECT_EQ(placed(), std::nullopt);
}

TEST_F(TooltipTest, PressesAndScrollsRemoveOnlyAPlainTooltip) {
    const PlatformInput press{MouseDownEvent{MouseButton::Left, at(40, 10), {}, 1, false}};
    const PlatformInput scroll{
        ScrollWheelEvent{at(40, 10), ScrollDelta{ScrollDelta::Kind::Pixels, {0.0f, 5.0f}}, {}, TouchPhase::Moved}};
    for (bool hoverable : {false, true}) {
        for (const PlatformInput* input : {&press, &scroll}) {
            open([hoverable] {
                Stateful<Div> element = target("a", 50, 20);
                if (hoverable)
                    return AnyElement(std::move(element).hoverable_tooltip(tip(100, 20)));
                return AnyElement(std::move(element).tooltip(tip(100, 20)));
            });
            move_to(40, 10);
            wait(milliseconds(500));
            ASSERT_TRUE(placed().has_value());
            send(*input);
            wait(milliseconds(0));
            redraw();
            EXPECT_EQ(placed().has_value(), hoverable)
                << (input == &press ? "press" : "scroll") << (hoverable ? ", hoverable" : ", plain");
            in_window([](Window& w, App&) { w.remove_window(); });
        }
    }
}

TEST_F(TooltipTest, NestedTooltipsPlaceTheLastPrepaintedAndFallBackInTheSameDraw) {
    open([] {
        Stateful<Div> outer = target("outer", 200, 200).hoverable_tooltip(tip(100, 20));
        Stateful<Div> inner = target("inner", 50, 50).tooltip(tip(60, 30));
        return AnyElement(std::move(outer).child(std::move(inner)));
    });
    move_to(10, 10);
    wait(milliseconds(500));
    EXPECT_EQ(placed(), rect(11, 11, 60, 30)) << "the inner one, prepainted last";
    move_to(100, 100);  // off the inner element, still on the outer one
    wait(milliseconds(0));
    EXPECT_EQ(placed(), rect(11, 11, 100, 20)) << "the inner one refused; the outer one in the same draw";
}

TEST_F(TooltipTest, ALongPressShowsAtOnceAndHoldsUntilItEnds) {
    open([] { return AnyElement(target("a", 50, 20).tooltip(tip(100, 20))); });
    in_window([](Window& w, App&) { w.input_routing().set_modality(InputModality::Touch); });
    send({LongPressEvent{at(10, 10), at(10, 10), TouchPhase::Started}});
    wait(milliseconds(0));
    EXPECT_EQ(placed(), rect(11, 11, 100, 20));
    // The finger wanders off: the tooltip stays while the press lasts.
    send({LongPressEvent{at(10, 10), at(300, 300), TouchPhase::Moved}});
    redraw();
    EXPECT_TRUE(placed().has_value());
    send({LongPressEvent{at(10, 10), at(300, 300), TouchPhase::Ended}});
    wait(milliseconds(0));
    EXPECT_EQ(placed(), std::nullopt);
}

}  // namespace
}  // namespace lumo::app_test
