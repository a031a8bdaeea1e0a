#pragma once
// A test element: a fixed-size box that may declare an id, holds children and writes every
// phase it runs (with its bounds) into a shared log. It paints one quad of its bounds.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/runtime/app.hpp"
#include "lumo/window/element.hpp"

namespace lumo::app_test {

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

    TestElement(std::string name, std::shared_ptr<PhaseLog> log) : name(std::move(name)), log(std::move(log)) {}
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

}  // namespace lumo::app_test
