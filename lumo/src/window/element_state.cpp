// Per-element state across frames, and the copying of an earlier frame's recorded output
// into the frame being drawn.

#include <algorithm>

#include "window/paint_state.hpp"

namespace lumo {

namespace {

// The list's entries in [start, end), which must lie inside it.
template <class T>
std::span<T> stretch(std::vector<T>& list, std::size_t start, std::size_t end) {
    // A reversed range (start 5, end 3) or one that runs past the list fails here instead of
    // reading outside the vector.
    ensure(start <= end && end <= list.size(), "frame range outside the rendered frame's list");
    return std::span<T>(list).subspan(start, end - start);
}

}  // namespace

// ---- Element state ----

std::unique_ptr<ElementStateBox> PaintState::take_element_state(const ElementStateKey& key) {
    // The key is recorded even when no state is found, so that carry_element_states and any later
    // reuse of this range keep it alive.
    next_frame_.accessed_element_states.push_back(key);
    // The next frame is searched first: a state already put back this frame is newer than the
    // rendered frame's.
    for (ElementStateMap* map : {&next_frame_.element_states, &rendered_frame_.element_states}) {
        auto node = map->extract(key);
        if (!node.empty()) {
            std::unique_ptr<ElementStateBox> box = std::move(node.mapped());
            // The emptied node is kept so that put_element_state can reuse its allocation instead
            // of allocating a new map node.
            spare_state_nodes_.push_back(std::move(node));
            return box;
        }
    }
    // Neither frame holds the key; the caller starts with no state.
    return nullptr;
}

void PaintState::put_element_state(const ElementStateKey& key, std::unique_ptr<ElementStateBox> box) {
    ElementStateMap& states = next_frame_.element_states;
    // A box stored meanwhile (by a nested call for the same key) gives way.
    if (auto stored = states.find(key); stored != states.end()) {
        stored->second = std::move(box);
        return;
    }
    if (spare_state_nodes_.empty()) {
        states.emplace(key, std::move(box));
        return;
    }
    // A spare node's old key and box are overwritten in place, which saves an allocation for each
    // state that is taken and put back.
    ElementStateMap::node_type node = std::move(spare_state_nodes_.back());
    spare_state_nodes_.pop_back();
    node.key() = key;
    node.mapped() = std::move(box);
    states.insert(std::move(node));
}

void PaintState::carry_element_states() {
    // A key taken this frame was already extracted from the rendered frame, so its node is empty
    // and it is skipped; only states that were accessed but never taken move over.
    for (const ElementStateKey& key : next_frame_.accessed_element_states) {
        auto node = rendered_frame_.element_states.extract(key);
        if (node.empty())
            continue;
        // Inserting a node whose key is already present inserts nothing, so any entry under that
        // key is erased first and the rendered frame's state takes its place.
        next_frame_.element_states.erase(key);
        next_frame_.element_states.insert(std::move(node));
    }
}

// ---- Frame positions and reuse ----

PrepaintPosition PaintState::prepaint_index() {
    // Records the length of each next-frame list at this moment; two such positions bound a
    // stretch that reuse_prepaint can copy in a later frame.
    PrepaintPosition position;
    position.line_layout_index = text_system_.layout_index();
    position.hitboxes = next_frame_.hitboxes.size();
    position.tooltips = next_frame_.tooltip_requests.size();
    position.deferred_draws = next_frame_.deferred_draws.size();
    position.dispatch_tree = next_frame_.dispatch_tree.len();
    position.accessed_element_states = next_frame_.accessed_element_states.size();
    return position;
}

PaintPosition PaintState::paint_index() {
    PaintPosition position;
    position.line_layout_index = text_system_.layout_index();
    position.scene = next_frame_.scene.operations().size();
    position.mouse_listeners = next_frame_.mouse_listeners.size();
    position.input_handlers = next_frame_.input_handlers.size();
    position.cursor_styles = next_frame_.cursor_styles.size();
    position.accessed_element_states = next_frame_.accessed_element_states.size();
    position.tab_handle_history = next_frame_.tab_stops.operations().size();
    return position;
}

void PaintState::reuse_prepaint(const PrepaintRange& range, std::optional<FocusId> focus) {
    const PrepaintPosition& start = range.start;
    const PrepaintPosition& end = range.end;
    for (const Hitbox& hitbox : stretch(rendered_frame_.hitboxes, start.hitboxes, end.hitboxes))
        next_frame_.hitboxes.push_back(hitbox);
    // Tooltip requests are moved out, leaving nullopt behind in the rendered frame, so each
    // request is handed on once.
    for (std::optional<TooltipRequest>& request :
         stretch(rendered_frame_.tooltip_requests, start.tooltips, end.tooltips))
        next_frame_.tooltip_requests.push_back(std::exchange(request, std::nullopt));
    for (const ElementStateKey& key :
         stretch(rendered_frame_.accessed_element_states, start.accessed_element_states, end.accessed_element_states))
        next_frame_.accessed_element_states.push_back(key);
    // Text layouts between the two layout indices are kept instead of being shaped again.
    text_system_.reuse_layouts(start.line_layout_index, end.line_layout_index);

    // The reused subtree reports its node range in both trees, and that offset is needed to remap
    // the deferred draws below.
    DispatchTree::ReusedSubtree reused = next_frame_.dispatch_tree.reuse_subtree(
        {start.dispatch_tree, end.dispatch_tree}, rendered_frame_.dispatch_tree, focus);
    // The focus is carried only when the copied subtree holds it; otherwise next_frame_.focus is
    // left as it is.
    if (reused.contains_focus)
        next_frame_.focus = focus;

    // The elements stay behind: the copies replay their recorded ranges instead.
    for (const DeferredDraw& source :
         stretch(rendered_frame_.deferred_draws, start.deferred_draws, end.deferred_draws)) {
        DeferredDraw copy;
        copy.priority = source.priority;
        // Parent indices move by the offset between the ranges: with the old range starting at 10,
        // the new at 4, and a parent at 12, the copy's parent is 6.
        copy.parent_node = DispatchNodeId{source.parent_node.index - reused.old_range.first + reused.new_range.first};
        copy.current_view = source.current_view;
        copy.element_id_stack = source.element_id_stack;
        copy.text_style_stack = source.text_style_stack;
        copy.rem_size = source.rem_size;
        copy.content_mask = source.content_mask;
        copy.absolute_offset = source.absolute_offset;
        copy.prepaint_range = source.prepaint_range;
        copy.paint_range = source.paint_range;
        next_frame_.deferred_draws.push_back(std::move(copy));
    }
}

void PaintState::reuse_paint(const PaintRange& range) {
    const PaintPosition& start = range.start;
    const PaintPosition& end = range.end;
    for (const CursorStyleRequest& request :
         stretch(rendered_frame_.cursor_styles, start.cursor_styles, end.cursor_styles))
        next_frame_.cursor_styles.push_back(request);
    // Input handlers and, below, mouse listeners are moved, not copied; the rendered frame keeps
    // null or empty entries in their place.
    for (std::unique_ptr<PlatformInputHandler>& handler :
         stretch(rendered_frame_.input_handlers, start.input_handlers, end.input_handlers))
        next_frame_.input_handlers.push_back(std::move(handler));
    for (std::optional<MouseListener>& listener :
         stretch(rendered_frame_.mouse_listeners, start.mouse_listeners, end.mouse_listeners))
        next_frame_.mouse_listeners.push_back(std::exchange(listener, std::nullopt));
    for (const ElementStateKey& key :
         stretch(rendered_frame_.accessed_element_states, start.accessed_element_states, end.accessed_element_states))
        next_frame_.accessed_element_states.push_back(key);
    std::span<const TabStopOperation> tab_history = rendered_frame_.tab_stops.operations();
    // The tab history is a span, not a vector, so it gets the same bounds check as stretch.
    ensure(start.tab_handle_history <= end.tab_handle_history && end.tab_handle_history <= tab_history.size(),
           "frame range outside the rendered frame's list");
    next_frame_.tab_stops.replay(
        tab_history.subspan(start.tab_handle_history, end.tab_handle_history - start.tab_handle_history));
    text_system_.reuse_layouts(start.line_layout_index, end.line_layout_index);
    // The scene replays the rendered frame's operations from start.scene up to end.scene.
    next_frame_.scene.replay(start.scene, end.scene, rendered_frame_.scene);
}

}  // namespace lumo
