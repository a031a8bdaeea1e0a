#pragma once
// An App over the test platform for the application-runtime tests, with a few plain views and
// models to put in it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/runtime/app.hpp"
#include "lumo_test/test_platform.hpp"

namespace lumo {

struct WindowTestAccess {
    static void focus(App& app, const AnyWindowHandle& window, FocusId focus) {
        auto done = app.update_window(window, [&](const AnyView&, Window& w, App&) { w.focus_ = focus; });
        EXPECT_TRUE(done.has_value());
    }
    static void set_pending_input(App& app, const AnyWindowHandle& window, FocusId focus,
                                  task_runtime::Task<void>&& timer) {
        auto done = app.update_window(window, [&](const AnyView&, Window& w, App&) {
            w.pending_input_.emplace();
            w.pending_input_->focus = focus;
            w.pending_input_->timer.emplace(std::move(timer));
        });
        EXPECT_TRUE(done.has_value());
    }
    static void set_scale_factor(Window& window, float scale) { window.scale_factor_ = scale; }
    static Frame& rendered_frame(Window& window) { return window.rendered_frame_; }
    static std::size_t element_offset_depth(const Window& window) { return window.element_offset_stack_.size(); }
    // The observer sets nothing in the framework subscribes to; a test plays the subscriber.
    enum class Observers { Bounds, Appearance, ButtonLayout, Activation, FocusLost, PendingInput };
    static Subscription observe(Window& window, App& app, Observers which, Window::Observer observer) {
        Window::ObserverSet* sets[] = {&window.bounds_observers_,        &window.appearance_observers_,
                                       &window.button_layout_observers_, &window.activation_observers_,
                                       &window.focus_lost_listeners_,    &window.pending_input_observers_};
        return Window::add_observer(*sets[static_cast<int>(which)], app, std::move(observer));
    }
    static Subscription observe_visibility(Window& window, App& app,
                                           UniqueFunction<bool(WindowVisibility, Window&, App&)> observer) {
        auto [subscription, activate] = window.visibility_observers_.insert(std::monostate{}, std::move(observer));
        app.defer([activate = std::move(activate)](App&) mutable { activate(); });
        return std::move(subscription);
    }
    static void set_focus_enabled(Window& window, bool enabled) { window.focus_enabled_ = enabled; }
    static void set_input_modality(Window& window, InputModality modality) { window.input_modality_ = modality; }
    // Sets the focus without what Window::focus does on a change (dropping pending input).
    static void set_focus(Window& window, std::optional<FocusId> focus) { window.focus_ = focus; }
    static bool pending_input(App& app, const AnyWindowHandle& window) {
        return *app.update_window(window,
                                  [](const AnyView&, Window& w, App&) { return w.pending_input().has_value(); });
    }
};

}  // namespace lumo

namespace lumo::app_test {

struct View {
    int renders = 0;
};

struct Model {
    int value = 0;
};

// Builds the App on the test's (main) thread. `app()` borrows it for the rest of the test, as
// the platform does around its callbacks; `release()` gives the borrow back so that a test can
// play the platform's callbacks, which borrow the App themselves.
class AppTest : public ::testing::Test {
protected:
    AppTest() : platform_(std::make_shared<lumo_test::TestPlatform>()) {}
    explicit AppTest(std::shared_ptr<PlatformTextSystem> text_system)
        : platform_(std::make_shared<lumo_test::TestPlatform>(nullptr, std::move(text_system))) {}
    ~AppTest() override {
        drop_app();
        if (platform_->test_dispatcher())
            platform_->test_dispatcher()->discard_pending();
    }

    lumo_test::TestPlatform& platform() { return *platform_; }
    const std::shared_ptr<lumo_test::TestPlatform>& platform_ptr() { return platform_; }
    AppCell& cell() { return *application().cell(); }
    Application& application() {
        if (!application_)
            application_.emplace(Application::with_platform(platform_, tuning_));
        return *application_;
    }
    App& app() {
        if (!borrowed_)
            borrowed_.emplace(cell().borrow_mut());
        return **borrowed_;
    }
    void release() { borrowed_.reset(); }
    // Ends the App (with the borrow), keeping the platform.
    void drop_app() {
        borrowed_.reset();
        application_.reset();
    }

    // A window with a View as its root.
    AnyWindowHandle open_window(WindowOptions options = default_options()) {
        auto handle = app().open_window(std::move(options), [](Window&, App& app) {
            return app.new_entity<View>([](Context<View>&) { return View{}; });
        });
        EXPECT_TRUE(handle.has_value());
        return *handle;
    }
    static WindowOptions default_options() {
        WindowOptions options;
        options.window_bounds = WindowBounds::Windowed({{px(0), px(0)}, {px(800), px(600)}});
        return options;
    }
    std::shared_ptr<lumo_test::TestWindowState> window_state(const AnyWindowHandle& handle) {
        for (const auto& state : platform_->windows())
            if (state->handle == handle)
                return state;
        return nullptr;
    }

    Entity<Model> new_model(int value = 0) {
        return app().new_entity<Model>([value](Context<Model>&) { return Model{value}; });
    }

    AppTuning tuning_;

private:
    std::shared_ptr<lumo_test::TestPlatform> platform_;
    std::optional<Application> application_;
    std::optional<AppCell::RefMut> borrowed_;
};

}  // namespace lumo::app_test
