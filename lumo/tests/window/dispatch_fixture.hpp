#pragma once
// A window for dispatch tests: its root element runs the test's `build` during prepaint, so a
// test lays out the dispatch nodes, listeners and hitboxes that the next draw makes the
// rendered frame's. Node 0 is the window's root node; `build` starts on the element's node.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumo_test/test_window.hpp"
#include "runtime/app_fixture.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {

using Log = std::vector<std::string>;

class DispatchWindowTest : public AppTest {
protected:
    DispatchWindowTest() {
        auto build = build_;
        auto log = phases_;
        auto handle = app().open_window(default_options(), [&](Window&, App& app) {
            return app.new_entity<TestView>([&](Context<TestView>&) {
                return TestView{[build, log](Window&, App&) {
                    TestElement root("root", log);
                    root.on_prepaint = [build](Window& w, App& a) {
                        if (*build)
                            (*build)(w, a);
                    };
                    return AnyElement(std::move(root));
                }};
            });
        });
        EXPECT_TRUE(handle.has_value());
        window_ = *handle;
        state_ = window_state(window_);
    }

    // Draws the window with this build; its nodes answer input from then on.
    void build(std::function<void(Window&, App&)> f) {
        *build_ = std::move(f);
        redraw();
    }
    template <class F>
    auto in_window(F&& f) {
        return *app().update_window(window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    void redraw() {
        in_window([](Window& w, App& a) { std::move(w.draw(a)).clear(a); });
    }

    std::shared_ptr<std::function<void(Window&, App&)>> build_ = std::make_shared<std::function<void(Window&, App&)>>();
    std::shared_ptr<PhaseLog> phases_ = std::make_shared<PhaseLog>();
    AnyWindowHandle window_;
    std::shared_ptr<lumo_test::TestWindowState> state_;
};

}  // namespace lumo::app_test
