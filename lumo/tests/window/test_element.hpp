#pragma once
// A test element: a fixed-size box that may declare an id, holds children and writes every
// phase it runs (with its bounds) into a shared log. It paints one quad of its bounds. A view
// renders what a test builds, and ViewWindowTest opens a window over one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/runtime/app.hpp"
#include "lumo/window/element.hpp"
#include "lumo/window/frame.hpp"
#include "runtime/app_fixture.hpp"

namespace lumo::app_test {

inline Bounds<Pixels> rect(float x, float y, float w, float h) { return {{px(x), px(y)}, {px(w), px(h)}}; }
inline Point<Pixels> at(float x, float y) { return {px(x), px(y)}; }

struct PhaseLog {
    std::vector<std::string> entries;
    std::vector<Bounds<Pixels>> prepaint_bounds;
};

struct TestElement : ParentElement<TestElement> {
    struct LayoutState {
        std::size_t child_count = 0;
    };
    using PrepaintData = std::string;  // handed on to paint

    std::string name;
    std::shared_ptr<PhaseLog> log;
    float width = 10.0f;
    float height = 10.0f;
    std::optional<ElementId> element_id;
    std::vector<AnyElement> children_;
    // Prepaint claims this focus for the next frame.
    std::optional<FocusId> claims_focus;
    std::optional<GlobalElementId> seen_global_id;
    std::shared_ptr<std::optional<GlobalElementId>> global_id_out;
    // Runs during prepaint (to register deferred draws, tooltips, ...).
    std::function<void(Window&, App&)> on_prepaint;

    TestElement(std::string element_name, std::shared_ptr<PhaseLog> phase_log)
        : name(std::move(element_name)), log(std::move(phase_log)) {}
    std::vector<AnyElement>& children_mut() { return children_; }

    std::optional<ElementId> id() const { return element_id; }

    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>& global_id, Window& window,
                                                    App& app) {
        log->entries.push_back("layout " + name);
        if (global_id_out)
            *global_id_out = global_id;
        std::vector<LayoutId> child_ids;
        for (AnyElement& child : children_)
            child_ids.push_back(child.request_layout(window, app));
        Style style;
        if (children_.empty())
            style.size = {Length(px(width)), Length(px(height))};
        return {window.request_layout(style, child_ids), LayoutState{children_.size()}};
    }

    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels> bounds, LayoutState&, Window& window,
                          App& app) {
        log->entries.push_back("prepaint " + name);
        log->prepaint_bounds.push_back(bounds);
        if (claims_focus)
            window.next_frame().focus = claims_focus;
        if (on_prepaint)
            on_prepaint(window, app);
        for (AnyElement& child : children_)
            child.prepaint(window, app);
        return "from prepaint " + name;
    }

    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels> bounds, LayoutState&, PrepaintData& data,
               Window& window, App& app) {
        log->entries.push_back("paint " + name + " (" + data + ")");
        PaintQuad quad;
        quad.bounds = bounds;
        quad.background = Background::solid_color(Hsla{0.0f, 0.0f, 0.0f, 1.0f});
        window.paint_quad(quad);
        for (AnyElement& child : children_)
            child.paint(window, app);
    }
};

static_assert(Element<TestElement>);

// A view whose render builds whatever the test asks for.
struct TestView {
    std::function<AnyElement(Window&, App&)> build;
    int renders = 0;

    AnyElement render(Window& window, Context<TestView>& cx) {
        ++renders;
        return build(window, cx.app());
    }
};

// An 800 by 600 window whose root view renders what `build` makes, with the platform's side
// played by the test: the frame tick and the virtual clock, each with the App left free.
class ViewWindowTest : public AppTest {
protected:
    void open(std::function<AnyElement(Window&, App&)> build) {
        build_ = std::move(build);
        auto handle = app().open_window(default_options(), [this](Window&, App& opening_app) {
            return opening_app.new_entity<TestView>([this](Context<TestView>&) {
                return TestView{[this](Window& window, App& app) { return build_(window, app); }};
            });
        });
        ASSERT_TRUE(handle.has_value());
        window_ = *handle;
        state_ = window_state(*handle);
    }
    template <class F>
    auto in_window(F&& f) {
        return *app().update_window(*window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    void redraw() {
        in_window([](Window& w, App& a) { std::move(w.draw(a)).clear(a); });
    }
    bool dirty() {
        return in_window([](Window& w, App&) { return w.invalidator().is_dirty(); });
    }
    void tick() {
        release();
        state_->simulate_request_frame();
    }
    // Moves the clock, running what comes due.
    void advance(Duration d) {
        release();
        platform().test_dispatcher()->advance_clock(d);
    }
    void settle() {
        release();
        platform().test_dispatcher()->run_until_parked();
    }

    std::function<AnyElement(Window&, App&)> build_;
    std::optional<AnyWindowHandle> window_;
    std::shared_ptr<lumo_test::TestWindowState> state_;
};

}  // namespace lumo::app_test
