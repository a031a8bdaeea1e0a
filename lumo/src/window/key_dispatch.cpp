// Keyboard dispatch: a key event becomes a keystroke (a key-down, or the release of a lone
// modifier), is matched with the keystrokes still pending against the keymap along the focused
// path of the rendered frame, and then waits for more, runs the selected bindings' actions, or
// goes to the key and modifier listeners. Keystrokes of an abandoned sequence are replayed.

#include <chrono>
#include <string_view>

#include "lumo/platform/platform.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/window/window.hpp"
#include "window/focus_state.hpp"
#include "window/input_routing.hpp"
#include "window/paint_state.hpp"
#include "window/update_failure.hpp"

namespace lumo {

namespace {

constexpr Duration PENDING_INPUT_TIMEOUT = std::chrono::seconds(1);

task_runtime::Future<void> pending_input_timeout(AsyncApp app, AnyWindowHandle handle, Duration timeout,
                                                 std::source_location where) {
    co_await app.background_executor().timer(timeout);
    // The window may be gone by now: only its handle is kept.
    log_update_failure(
        app.update_window(handle, [](const AnyView&, Window& window, App& cx) { window.pending_input_timed_out(cx); }),
        where);
}

// The path and the replays as the dispatch steps take them.
std::span<const DispatchNodeId> nodes_of(const DispatchTree::DispatchPath& path) { return {path.data(), path.size()}; }
std::span<Replay> replays_of(SmallVec<Replay, 1>& replays) { return {replays.data(), replays.size()}; }

// Listener lists are copied before they are called, so listeners may change the tree; a node
// beyond a tree redrawn meanwhile has nothing left to call.
template <class List>
List listeners_of(const DispatchTree& tree, DispatchNodeId id, List DispatchNode::*list) {
    if (id.index >= tree.len())
        return {};
    return tree.node(id).*list;
}

}  // namespace

bool Window::input_handler_takes_text() {
    std::unique_ptr<PlatformInputHandler> handler = platform_window_->take_input_handler();
    if (!handler)
        return false;
    bool takes = handler->takes_text_input();
    platform_window_->set_input_handler(std::move(handler));
    return takes;
}

void Window::dispatch_key_event(const AnyKeyEvent& event, App& app) {
    // The target.
    DispatchNodeId node = focus_node_id_in_rendered_frame(focus_->focused());
    DispatchTree::DispatchPath path = rendered_dispatch_tree().dispatch_path(node);
    ReusedPerLevel<KeyDispatch>::Lease result = input_->lease_key_dispatch();
    // The key contexts of the moment's focus, in this level's storage.
    auto contexts_now = [&]() -> std::span<const KeyContext> {
        const DispatchTree& tree = rendered_dispatch_tree();
        if (tree.len() == 0)
            result->context_stack.clear();
        else
            tree.context_stack_of(tree.dispatch_path(focus_node_id_in_rendered_frame(focus_->focused())),
                                  result->context_stack);
        return result->context_stack;
    };

    // Key-ups and plain modifier changes go to the listeners only.
    const KeyDownEvent* key_down = event.downcast<KeyDownEvent>();
    std::optional<Keystroke> keystroke = keystroke_of(event, app);
    if (!keystroke) {
        finish_dispatch_key_event(event, nodes_of(path), contexts_now(), app);
        return;
    }

    app.set_propagate_event(true);
    if (key_down) {
        dispatch_keystroke_interceptors(*keystroke, contexts_now(), app);
        if (!app.propagate_event()) {
            finish_dispatch_key_event(event, nodes_of(path), contexts_now(), app);
            return;
        }
    }

    // Keystrokes typed under another focus do not continue.
    PendingInput current = input_->take_pending_input().value_or(PendingInput{});
    if (current.focus && current.focus != focus_->focused())
        current = PendingInput{};

    // The keymap outlives the tree: a listener may draw the window while the bindings run.
    DispatchTree::KeymapCell keymap = rendered_dispatch_tree().keymap();
    rendered_dispatch_tree().dispatch_key(std::move(current.keystrokes), *keystroke, path, *result);

    if (!result->to_replay.empty()) {
        replay_pending_input(replays_of(result->to_replay), app);
        app.set_propagate_event(true);
    }

    // The sequence may continue: wait for the next key.
    if (!result->pending.empty()) {
        const bool typed_text = key_down && keystroke->key_char && input_handler_takes_text();
        wait_for_more_keys(*result, current, typed_text, app);
        return;
    }

    // The old pending input (in `current`) goes when dispatch ends.
    bool text_first = key_down && key_down->prefer_character_input && input_handler_takes_text();
    if (!text_first && keymap && run_bound_actions(event, node, *keymap, *result, app))
        return;
    finish_dispatch_key_event(event, nodes_of(path), result->context_stack, app);
    pending_input_changed(app);
}

std::optional<Keystroke> Window::keystroke_of(const AnyKeyEvent& event, App& app) {
    if (const auto* changed = event.downcast<ModifiersChangedEvent>())
        return input_->modifiers_changed(changed->modifiers);
    const KeyDownEvent* key_down = event.downcast<KeyDownEvent>();
    if (!key_down)
        return std::nullopt;
    input_->interrupt_lone_modifier();
    if (key_down->keystroke.key_char && app.cursor_hide_mode() != 0)
        app.platform().hide_cursor_until_mouse_moves();
    return key_down->keystroke;
}

void Window::wait_for_more_keys(KeyDispatch& result, PendingInput& current, bool typed_text, App& app) {
    PendingInput next;
    next.keystrokes = std::move(result.pending);
    next.focus = focus_->focused();
    if (typed_text || result.pending_has_binding || current.timer.has_value()) {
        current.timer.reset();
        next.timer = start_pending_input_timeout(PENDING_INPUT_TIMEOUT, app);
    }
    input_->wait_for_more_input(std::move(next));
    pending_input_changed(app);
    // The platform must not act on the key.
    app.set_propagate_event(false);
}

bool Window::run_bound_actions(const AnyKeyEvent& event, DispatchNodeId node, BorrowCell<Keymap>& keymap,
                               const KeyDispatch& result, App& app) {
    for (std::size_t position : result.matches.positions) {
        // Bindings are only appended and each keeps its action where it is, so the action stays
        // valid while listeners run, even if they add bindings.
        const Action* action = nullptr;
        {
            auto borrowed = keymap.borrow();
            action = &borrowed->bindings()[position].action();
        }
        dispatch_action_on_node(node, *action, app);
        if (!app.propagate_event()) {
            dispatch_keystroke_observers(event, action, result.context_stack, app);
            pending_input_changed(app);
            return true;
        }
    }
    return false;
}

void Window::dispatch_keystroke_interceptors(const Keystroke& keystroke, std::span<const KeyContext> context_stack,
                                             App& app) {
    run_keystroke_interceptors(app, KeystrokeEvent{keystroke, nullptr, context_stack}, *this);
}

void Window::finish_dispatch_key_event(const AnyKeyEvent& event, std::span<const DispatchNodeId> path,
                                       std::span<const KeyContext> context_stack, App& app) {
    dispatch_key_down_up_event(event, path, app);
    if (!app.propagate_event())
        return;
    if (const auto* changed = event.downcast<ModifiersChangedEvent>()) {
        for (auto id = path.rbegin(); id != path.rend(); ++id) {
            for (const ModifiersChangedListener& listener :
                 listeners_of(rendered_dispatch_tree(), *id, &DispatchNode::modifiers_changed_listeners)) {
                (*listener)(*changed, *this, app);
                if (!app.propagate_event())
                    return;
            }
        }
    }
    dispatch_keystroke_observers(event, nullptr, context_stack, app);
}

void Window::dispatch_key_down_up_event(const AnyKeyEvent& event, std::span<const DispatchNodeId> path, App& app) {
    // The flag is read after each call, so the first listener runs even when it was clear.
    for (DispatchNodeId id : path) {
        for (const KeyListener& listener : listeners_of(rendered_dispatch_tree(), id, &DispatchNode::key_listeners)) {
            (*listener)(event, DispatchPhase::Capture, *this, app);
            if (!app.propagate_event())
                return;
        }
    }
    for (auto id = path.rbegin(); id != path.rend(); ++id) {
        for (const KeyListener& listener : listeners_of(rendered_dispatch_tree(), *id, &DispatchNode::key_listeners)) {
            (*listener)(event, DispatchPhase::Bubble, *this, app);
            if (!app.propagate_event())
                return;
        }
    }
}

void Window::dispatch_keystroke_observers(const AnyKeyEvent& event, const Action* action,
                                          std::span<const KeyContext> context_stack, App& app) {
    const KeyDownEvent* key_down = event.downcast<KeyDownEvent>();
    if (!key_down)
        return;
    run_keystroke_observers(app, KeystrokeEvent{key_down->keystroke, action, context_stack}, *this);
}

void Window::replay_pending_input(std::span<Replay> replays, App& app) {
    DispatchNodeId node = focus_node_id_in_rendered_frame(focus_->focused());
    DispatchTree::DispatchPath path = rendered_dispatch_tree().dispatch_path(node);
    for (Replay& replay : replays) {
        KeyDownEvent event{replay.keystroke, false, true};
        AnyKeyEvent erased(event);
        app.set_propagate_event(true);
        bool handled = false;
        for (const KeyBinding& binding : replay.bindings) {
            dispatch_action_on_node(node, binding.action(), app);
            if (!app.propagate_event()) {
                dispatch_keystroke_observers(erased, &binding.action(), {}, app);
                handled = true;
                break;
            }
        }
        if (handled)
            continue;
        dispatch_key_down_up_event(erased, nodes_of(path), app);
        // Nobody took a typed character: it goes into the focused text input.
        if (app.propagate_event() && event.keystroke.key_char) {
            if (std::unique_ptr<PlatformInputHandler> handler = platform_window_->take_input_handler()) {
                handler->replace_text_in_range(std::nullopt, *event.keystroke.key_char);
                platform_window_->set_input_handler(std::move(handler));
            }
        }
    }
}

task_runtime::Task<void> Window::start_pending_input_timeout(Duration timeout, App& app) {
    return app.foreground_executor().spawn(
        pending_input_timeout(app.to_async(), handle_, timeout, std::source_location::current()));
}

void Window::pending_input_timed_out(App& app) {
    // Dropping the record here also drops this task's own handle, which is safe: a task
    // cancelled while it runs is destroyed afterwards.
    std::optional<PendingInput> pending = input_->take_pending_input();
    if (!pending || pending->focus != focus_->focused() || pending->keystrokes.empty())
        return;
    const DispatchTree& tree = rendered_dispatch_tree();
    DispatchTree::DispatchPath path = tree.dispatch_path(focus_node_id_in_rendered_frame(focus_->focused()));
    SmallVec<Replay, 1> replays = tree.flush_dispatch(std::move(pending->keystrokes), path);
    pending_input_changed(app);
    replay_pending_input(replays_of(replays), app);
}

}  // namespace lumo
