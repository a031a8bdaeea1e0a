#pragma once
// TestWindow: the platform window of the test platform. Its state lives in a shared
// TestWindowState that the test platform also keeps, so a test can look at (and change) a
// window the framework owns, and see that it was dropped.

#include <memory>
#include <optional>
#include <string>

#include "lumo/platform_window.hpp"
#include "lumo/window_handle.hpp"

namespace lumo_test {

struct TestWindowState {
    lumo::AnyWindowHandle handle;
    lumo::WindowParams params;
    lumo::Bounds<lumo::Pixels> bounds;  // the frame in screen coordinates
    float scale_factor = 1.0f;
    lumo::WindowAppearance appearance = lumo::WindowAppearance::Light;
    lumo::WindowBackgroundAppearance background_appearance = lumo::WindowBackgroundAppearance::Opaque;
    bool active = false;
    std::string title;
    bool dropped = false;  // the framework has released the window

    // The window interface's callbacks (stored one per kind, fired by the test) and the scenes
    // given to `draw` are kept here, next to the state they act on.
};

class TestWindow final : public lumo::PlatformWindow {
public:
    explicit TestWindow(std::shared_ptr<TestWindowState> state) : state_(std::move(state)) {}
    ~TestWindow() override { state_->dropped = true; }

    const std::shared_ptr<TestWindowState>& state() const noexcept { return state_; }

    // The window interface's operations are implemented here over `state_`.

private:
    std::shared_ptr<TestWindowState> state_;
};

}  // namespace lumo_test
