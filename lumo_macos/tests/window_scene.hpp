// What the tests that open a framework window through the macOS layer share: the desktop they
// open it on, and an element of a fixed size that paints a hand-drawn scene.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <optional>
#include <utility>
#include <variant>

#include "lumo/window/element.hpp"
#include "macos_services/testing/application.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/windows.hpp"

namespace lumo_macos_tests {

// One 1920x1080 display at scale 1, no windows left from another test, and an application
// whose terminate request returns to the test instead of ending the process.
inline void open_desktop(CGDirectDisplayID display_id) {
    namespace services = macos_services::testing;
    services::reset_application();
    services::set_terminate_returns(true);
    services::reset_windows();
    services::TestDisplay display;
    display.id = display_id;
    display.bounds = {{0, 0}, {1920, 1080}};
    display.screen = services::TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1055}}, 1.0};
    services::set_displays({display});
    services::run_main_queue();
}

// Runs what the window left on the main queue, then takes the desktop back to the default.
inline void close_desktop() {
    namespace services = macos_services::testing;
    services::run_main_queue();
    services::reset_windows();
    services::reset_application();
    services::set_displays({services::TestDisplay{}});
}

// An element of a fixed size whose paint phase calls `paint(bounds, window, app)`.
template <class Paint>
struct PaintedBox {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;

    float width = 0;
    float height = 0;
    Paint paint_scene;

    std::optional<lumo::ElementId> id() const { return std::nullopt; }
    std::pair<lumo::LayoutId, LayoutState> request_layout(const std::optional<lumo::GlobalElementId>&,
                                                          lumo::Window& window, lumo::App&) {
        lumo::Style style;
        style.size = {lumo::Length(lumo::px(width)), lumo::Length(lumo::px(height))};
        return {window.request_layout(style, {}), {}};
    }
    PrepaintData prepaint(const std::optional<lumo::GlobalElementId>&, lumo::Bounds<lumo::Pixels>, LayoutState&,
                          lumo::Window&, lumo::App&) {
        return {};
    }
    void paint(const std::optional<lumo::GlobalElementId>&, lumo::Bounds<lumo::Pixels> bounds, LayoutState&,
               PrepaintData&, lumo::Window& window, lumo::App& app) {
        paint_scene(bounds, window, app);
    }
};

template <class Paint>
PaintedBox<Paint> painted_box(float width, float height, Paint paint) {
    return {width, height, std::move(paint)};
}

}  // namespace lumo_macos_tests
