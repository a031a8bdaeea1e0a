#pragma once
// A window of 800 by 600 whose root view renders whatever the test builds, for input scripts
// over real elements: each event goes through Window::dispatch_event, and the window draws
// again when the event left it dirty, as the platform's next frame would.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lumo/elements/div.hpp"
#include "lumo/elements/interactive_element.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo_test/test_window.hpp"
#include "runtime/app_fixture.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {

// A fixed-size style (in pixels) at an absolute place in its parent.
inline StyleRefinement& place(StyleRefinement& style, float x, float y, float w, float h) {
    style.position = Position::Absolute;
    style.inset.left = Length(px(x));
    style.inset.top = Length(px(y));
    style.size.width = Length(px(w));
    style.size.height = Length(px(h));
    return style;
}

class ElementWindowTest : public AppTest {
protected:
    using Build = std::function<AnyElement(Window&, App&)>;

    template <class F>
    auto in_window(F&& f) {
        return *app().update_window(window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }

    void open(Build build) {
        *build_ = std::move(build);
        auto build_ref = build_;
        auto handle = app().open_window(default_options(), [&](Window&, App& app) {
            return app.new_entity<TestView>([&](Context<TestView>&) {
                return TestView{[build_ref](Window& w, App& a) { return (*build_ref)(w, a); }};
            });
        });
        ASSERT_TRUE(handle.has_value());
        window_ = *handle;
        in_window([](Window& w, App&) { w.set_active(true); });
    }
    void draw() {
        in_window([](Window& w, App& a) { std::move(w.draw(a)).clear(a); });
    }
    bool dirty() {
        return in_window([](Window& w, App&) { return w.invalidator().is_dirty(); });
    }
    // Dispatches the event, then draws when it left the window dirty.
    DispatchEventResult send(PlatformInput input) {
        DispatchEventResult result =
            in_window([&](Window& w, App& a) { return w.dispatch_event(std::move(input), a); });
        if (dirty())
            draw();
        return result;
    }

    static PlatformInput move(float x, float y, std::optional<MouseButton> pressed = std::nullopt) {
        return {MouseMoveEvent{at(x, y), pressed, {}}};
    }
    static PlatformInput down(float x, float y, MouseButton button = MouseButton::Left) {
        return {MouseDownEvent{button, at(x, y), {}, 1}};
    }
    static PlatformInput up(float x, float y, MouseButton button = MouseButton::Left) {
        return {MouseUpEvent{button, at(x, y), {}, 1}};
    }
    static PlatformInput exit_window(float x, float y) { return {MouseExitEvent{at(x, y), std::nullopt, {}}}; }
    static PlatformInput key_down(const char* keystroke) { return {KeyDownEvent{*Keystroke::parse(keystroke)}}; }
    static PlatformInput key_up(const char* keystroke) { return {KeyUpEvent{*Keystroke::parse(keystroke)}}; }
    static PlatformInput wheel(float x, float y, ScrollDelta::Kind kind, float dx, float dy) {
        return {ScrollWheelEvent{at(x, y), {kind, {dx, dy}}, {}, TouchPhase::Moved}};
    }

    std::shared_ptr<Build> build_ = std::make_shared<Build>();
    AnyWindowHandle window_;
};

}  // namespace lumo::app_test
