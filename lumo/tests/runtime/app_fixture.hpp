#pragma once
// An App over the test platform for the application-runtime tests, with a few plain views and
// models to put in it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/window/window.hpp"
#include "lumo_test/test_platform.hpp"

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
