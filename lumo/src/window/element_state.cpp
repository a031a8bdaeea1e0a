// Per-element state across frames, and the copying of an earlier frame's recorded output
// into the frame being drawn.

#include <algorithm>

#include "lumo/runtime/app.hpp"
#include "lumo/window/window.hpp"
#include "window/focus_state.hpp"
#include "window/paint_state.hpp"

namespace lumo {

namespace {

// The list's entries in [start, end), which must lie inside it.
template <class T>
std::span<T> stretch(std::vector<T>& list, std::size_t start, std::size_t end) {
    ensure(start <= end && end <= list.size(), "frame range outside the rendered frame's list");
    return std::span<T>(list).subspan(start, end - start);
}

}  // namespace

// ---- Element state ----

std::unique_ptr<ElementStateBox> Window::take_element_state(const ElementStateKey& key) {
    paint_->next_frame.accessed_element_states.push_back(key);
    for (ElementStateMap* map : {&paint_->next_frame.element_states, &paint_->rendered_frame.element_states}) {
        auto node = map->extract(key);
        if (!node.empty()) {
            std::unique_ptr<ElementStateBox> box = std::move(node.mapped());
            paint_->spare_state_nodes.push_back(std::move(node));
            return box;
        }
    }
    return nullptr;
}

void Window::put_element_state(const ElementStateKey& key, std::unique_ptr<ElementStateBox> box) {
    ElementStateMap& states = paint_->next_frame.element_states;
    // A box stored meanwhile (by a nested call for the same key) gives way.
    if (auto stored = states.find(key); stored != states.end()) {
        stored->second = std::move(box);
        return;
    }
    if (paint_->spare_state_nodes.empty()) {
        states.emplace(key, std::move(box));
        return;
    }
    ElementStateMap::node_type node = std::move(paint_->spare_state_nodes.back());
    paint_->spare_state_nodes.pop_back();
    node.key() = key;
    node.mapped() = std::move(box);
    states.insert(std::move(node));
}

void Window::carry_element_states() {
    for (const ElementStateKey& key : paint_->next_frame.accessed_element_states) {
        auto node = paint_->rendered_frame.element_states.extract(key);
        if (node.empty())
            continue;
        paint_->next_frame.element_states.erase(key);
        paint_->next_frame.element_states.insert(std::move(node));
    }
}

// ---- Frame positions and reuse ----

PrepaintPosition Window::prepaint_index() {
    PrepaintPosition position;
    position.line_layout_index = paint_->text_system.layout_index();
    position.hitboxes = paint_->next_frame.hitboxes.size();
    position.tooltips = paint_->next_frame.tooltip_requests.size();
    position.deferred_draws = paint_->next_frame.deferred_draws.size();
    position.dispatch_tree = paint_->next_frame.dispatch_tree.len();
    position.accessed_element_states = paint_->next_frame.accessed_element_states.size();
    return position;
}

PaintPosition Window::paint_index() {
    PaintPosition position;
    position.line_layout_index = paint_->text_system.layout_index();
    position.scene = paint_->next_frame.scene.operations().size();
    position.mouse_listeners = paint_->next_frame.mouse_listeners.size();
    position.input_handlers = paint_->next_frame.input_handlers.size();
    position.cursor_styles = paint_->next_frame.cursor_styles.size();
    position.accessed_element_states = paint_->next_frame.accessed_element_states.size();
    position.tab_handle_history = paint_->next_frame.tab_stops.operations().size();
    return position;
}

void Window::reuse_prepaint(const PrepaintRange& range) {
    const PrepaintPosition& start = range.start;
    const PrepaintPosition& end = range.end;
    for (const Hitbox& hitbox : stretch(paint_->rendered_frame.hitboxes, start.hitboxes, end.hitboxes))
        paint_->next_frame.hitboxes.push_back(hitbox);
    for (std::optional<TooltipRequest>& request :
         stretch(paint_->rendered_frame.tooltip_requests, start.tooltips, end.tooltips))
        paint_->next_frame.tooltip_requests.push_back(std::exchange(request, std::nullopt));
    for (const ElementStateKey& key : stretch(paint_->rendered_frame.accessed_element_states,
                                              start.accessed_element_states, end.accessed_element_states))
        paint_->next_frame.accessed_element_states.push_back(key);
    paint_->text_system.reuse_layouts(start.line_layout_index, end.line_layout_index);

    DispatchTree::ReusedSubtree reused = paint_->next_frame.dispatch_tree.reuse_subtree(
        {start.dispatch_tree, end.dispatch_tree}, paint_->rendered_frame.dispatch_tree, focus_->focus);
    if (reused.contains_focus)
        paint_->next_frame.focus = focus_->focus;

    // The elements stay behind: the copies replay their recorded ranges instead.
    for (const DeferredDraw& source :
         stretch(paint_->rendered_frame.deferred_draws, start.deferred_draws, end.deferred_draws)) {
        DeferredDraw copy;
        copy.priority = source.priority;
        copy.parent_node = DispatchNodeId{source.parent_node.index - reused.old_range.first + reused.new_range.first};
        copy.current_view = source.current_view;
        copy.element_id_stack = source.element_id_stack;
        copy.text_style_stack = source.text_style_stack;
        copy.rem_size = source.rem_size;
        copy.content_mask = source.content_mask;
        copy.absolute_offset = source.absolute_offset;
        copy.prepaint_range = source.prepaint_range;
        copy.paint_range = source.paint_range;
        paint_->next_frame.deferred_draws.push_back(std::move(copy));
    }
}

void Window::reuse_paint(const PaintRange& range) {
    const PaintPosition& start = range.start;
    const PaintPosition& end = range.end;
    for (const CursorStyleRequest& request :
         stretch(paint_->rendered_frame.cursor_styles, start.cursor_styles, end.cursor_styles))
        paint_->next_frame.cursor_styles.push_back(request);
    for (std::unique_ptr<PlatformInputHandler>& handler :
         stretch(paint_->rendered_frame.input_handlers, start.input_handlers, end.input_handlers))
        paint_->next_frame.input_handlers.push_back(std::move(handler));
    for (std::optional<MouseListener>& listener :
         stretch(paint_->rendered_frame.mouse_listeners, start.mouse_listeners, end.mouse_listeners))
        paint_->next_frame.mouse_listeners.push_back(std::exchange(listener, std::nullopt));
    for (const ElementStateKey& key : stretch(paint_->rendered_frame.accessed_element_states,
                                              start.accessed_element_states, end.accessed_element_states))
        paint_->next_frame.accessed_element_states.push_back(key);
    std::span<const TabStopOperation> tab_history = paint_->rendered_frame.tab_stops.operations();
    ensure(start.tab_handle_history <= end.tab_handle_history && end.tab_handle_history <= tab_history.size(),
           "frame range outside the rendered frame's list");
    paint_->next_frame.tab_stops.replay(
        tab_history.subspan(start.tab_handle_history, end.tab_handle_history - start.tab_handle_history));
    paint_->text_system.reuse_layouts(start.line_layout_index, end.line_layout_index);
    paint_->next_frame.scene.replay(start.scene, end.scene, paint_->rendered_frame.scene);
}

std::vector<KeyContext> Window::context_stack() const {
    const DispatchTree& tree = paint_->rendered_frame.dispatch_tree;
    if (tree.len() == 0)
        return {};
    return tree.context_stack_of(tree.dispatch_path(focus_node_id_in_rendered_frame(focus_->focus)));
}

}  // namespace lumo
