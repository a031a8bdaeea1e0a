// A Home over a real engine: distributions published and served on 127.0.0.1, the test
// platform's window and dispatcher (its virtual clock drives the tick), and helpers to wait for
// what real threads do.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher_window/home.hpp"
#include "log_capture.hpp"
#include "lumo/platform/platform_input.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/window/frame.hpp"
#include "lumo_test/test_platform.hpp"
#include "scoped_env.hpp"
#include "update_fixture.hpp"

namespace launcher::window::testing {

using namespace std::chrono_literals;
using launcher::testing::LogCapture;
using launcher::testing::ScopedEnv;

// An alpha to two decimals, as styles state them.
inline float alpha(const lumo::Hsla& c) { return std::round(c.a * 100.0f) / 100.0f; }

inline bool contains(const std::vector<std::string>& lines, std::string_view part) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
}

class HomeTest : public launcher::testing::UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        env.set("UZO_AUTH_URL", "https://accounts.example");
        env.set("UZO_LAUNCHER_ACTION", nullptr);
        env.set("UZO_SPLASH", nullptr);
        platform = std::make_shared<lumo_test::TestPlatform>();
        application.emplace(lumo::Application::with_platform(platform));
    }
    static bool result_ready(Home& h) {
        std::lock_guard lock(h.board->mutex);
        return h.board->board.result.has_value();
    }

    HomeTuning tuning() {
        HomeTuning t;
        t.running_executable = [] { return std::optional<std::filesystem::path>(); };
        return t;
    }

    // Opens the window with a Home built from these arguments.
    void open(WindowArguments arguments = {}, std::optional<HomeTuning> t = std::nullopt,
              std::optional<Capture> capture = std::nullopt) {
        auto cell = application->cell();
        auto app = cell->borrow_mut();
        lumo::WindowOptions params;
        params.window_bounds =
            lumo::WindowBounds::Windowed({{lumo::px(0), lumo::px(0)}, {lumo::px(1120), lumo::px(630)}});
        HomeTuning chosen = t ? *t : tuning();
        auto handle = app->open_window(std::move(params), [&](lumo::Window& new_window, lumo::App& a) {
            return a.new_entity<Home>([&](lumo::Context<Home>& cx) {
                return Home::create(make(), distrib::Platform::MacosArm64, data(), arguments, capture, new_window, cx,
                                    chosen);
            });
        });
        ASSERT_TRUE(handle.has_value());
        window = *handle;
        drawn = window;
        auto root = app->update_window(
            *handle, [](const lumo::AnyView& view, lumo::Window&, lumo::App&) { return *view.downcast<Home>(); });
        home_entity.emplace(std::move(*root));
    }

    template <class F>
    auto with_home(F f) {
        auto cell = application->cell();
        auto app = cell->borrow_mut();
        return app->update_entity(*home_entity, [&](Home& h, lumo::Context<Home>& cx) {
            if constexpr (std::is_invocable_v<F&, Home&, lumo::Context<Home>&>)
                return f(h, cx);
            else
                return f(h);
        });
    }

    // One tick: the virtual clock moves by the tick's period and the main queue runs.
    void tick(std::chrono::nanoseconds by = 1s) {
        platform->test_dispatcher()->advance_clock(by);
        platform->test_dispatcher()->run_until_parked();
    }

    // Waits for what a real thread does (a job, a check, a child process).
    template <class F>
    void wait_until(F done) {
        // Only a guard against a hang: long enough for a machine five times slower and busy.
        const auto end = std::chrono::steady_clock::now() + 150s;
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "timed out";
            std::this_thread::yield();
        }
    }
    void wait_for_job() {
        wait_until([&] { return with_home([](Home& h) { return result_ready(h); }); });
    }
    // Waits until the thread behind one of the Home's receivers has answered.
    template <class T>
    void wait_for_answer(std::optional<OneshotReceiver<T>> Home::*receiver) {
        wait_until([&] {
            return with_home([&](Home& h) {
                auto& slot = h.*receiver;
                if (!slot)
                    return true;
                auto polled = slot->try_receive();
                if (auto* answer = std::get_if<1>(&polled)) {
                    // Put it back for the tick.
                    auto [s, r] = oneshot<T>();
                    s.send(std::move(*answer));
                    slot.emplace(std::move(r));
                    return true;
                }
                return false;
            });
        });
    }
    void wait_for_check() { wait_for_answer(&Home::check_rx); }

    // ---- The drawn window (the Home's, unless a test shows another) ----

    template <class F>
    auto in_drawn(F f) {
        auto cell = application->cell();
        auto app = cell->borrow_mut();
        return *app->update_window(drawn, [&](const lumo::AnyView&, lumo::Window& w, lumo::App& a) { return f(w, a); });
    }
    void draw() {
        platform->test_dispatcher()->run_until_parked();
        in_drawn([](lumo::Window& w, lumo::App& a) {
            w.set_active(true);
            std::move(w.draw(a)).clear(a);
            return 0;
        });
    }
    const lumo::Frame& frame() {
        return *in_drawn([](lumo::Window& w, lumo::App&) { return &w.rendered_frame(); });
    }
    float scale() {
        return in_drawn([](lumo::Window& w, lumo::App&) { return w.scale_factor(); });
    }
    std::vector<lumo::Quad> quads() {
        auto list = frame().scene.quads();
        return {list.begin(), list.end()};
    }
    // The filled boxes, and the outlined ones (a border comes as one quad per side, on one box).
    std::vector<lumo::Quad> fills() {
        std::vector<lumo::Quad> out;
        for (const lumo::Quad& q : quads())
            if (q.background.solid.a > 0)
                out.push_back(q);
        return out;
    }
    std::vector<lumo::Quad> outlines() {
        std::vector<lumo::Quad> out;
        for (const lumo::Quad& q : quads()) {
            const auto& b = q.border_widths;
            if (b.top.value + b.right.value + b.bottom.value + b.left.value <= 0)
                continue;
            if (std::none_of(out.begin(), out.end(), [&](const lumo::Quad& o) { return o.bounds == q.bounds; }))
                out.push_back(q);
        }
        std::sort(out.begin(), out.end(), [](const lumo::Quad& a, const lumo::Quad& b) {
            return std::pair(a.bounds.origin.y.value, a.bounds.origin.x.value) <
                   std::pair(b.bounds.origin.y.value, b.bounds.origin.x.value);
        });
        return out;
    }
    // A quad's box in logical pixels: x, y, width, height.
    std::array<float, 4> box(const lumo::Quad& q) {
        float s = scale();
        return {q.bounds.origin.x.value / s, q.bounds.origin.y.value / s, q.bounds.size.width.value / s,
                q.bounds.size.height.value / s};
    }
    void send(lumo::PlatformInput input) {
        in_drawn([&](lumo::Window& w, lumo::App& a) {
            w.dispatch_event(std::move(input), a);
            return 0;
        });
        draw();
    }
    void hover(float x, float y) { send({lumo::MouseMoveEvent{{lumo::px(x), lumo::px(y)}, std::nullopt, {}}}); }
    void click(float x, float y) {
        hover(x, y);
        send({lumo::MouseDownEvent{lumo::MouseButton::Left, {lumo::px(x), lumo::px(y)}, {}, 1}});
        send({lumo::MouseUpEvent{lumo::MouseButton::Left, {lumo::px(x), lumo::px(y)}, {}, 1}});
    }
    bool pointing_hand() {
        for (const auto& request : frame().cursor_styles)
            if (request.style == lumo::CursorStyle::PointingHand)
                return true;
        return false;
    }

    void TearDown() override {
        close();
        // The tick loop sees the view gone at its next tick and ends, letting its timer go.
        tick(10s);
        UpdateTest::TearDown();
    }

    // Waits for the threads of the view that touch the data folder (its job, check, changelog
    // fetch, self-update and the confirmation of a game's start), so that none outlives the
    // folder, then drops the view and the App. A test ends only once the work it started has.
    void close() {
        if (home_entity) {
            wait_until([&] { return with_home([](Home& h) { return h.job == NO_JOB || result_ready(h); }); });
            wait_until([&] {
                return with_home([](Home& h) {
                    return answered(h.check_rx) && answered(h.changelog_rx) && answered(h.self_update_rx) &&
                           answered(h.confirm_rx);
                });
            });
        }
        home_entity.reset();
        application.reset();
    }
    // Whether the thread behind a receiver has answered (or there is none); the answer is
    // dropped, as the view is going.
    template <class T>
    static bool answered(std::optional<OneshotReceiver<T>>& slot) {
        if (!slot)
            return true;
        if (std::holds_alternative<NoMessage>(slot->try_receive()))
            return false;
        slot.reset();
        return true;
    }

    void install_v1() {
        publish(launcher::testing::sample_game_v1(), "v1.0.0", 1);
        ASSERT_TRUE(make().update([](const Progress&) {}).has_value());
    }

    ScopedEnv env;
    LogCapture log;
    std::shared_ptr<lumo_test::TestPlatform> platform;
    std::optional<lumo::Application> application;
    lumo::AnyWindowHandle window;
    lumo::AnyWindowHandle drawn;
    std::optional<lumo::Entity<Home>> home_entity;
};

}  // namespace launcher::window::testing
