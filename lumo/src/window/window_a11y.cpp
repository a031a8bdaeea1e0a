// The window's side of accessibility: the adapter's callbacks and the main-thread tasks that
// take their notices and requests, the tree's begin and end around a draw, and the actions an
// assistive technology asks for.
//
// The adapter may call its callbacks on any thread: they only store the shared active flag
// and send on channels; everything else happens on the main thread inside window updates.

#include <source_location>
#include <variant>

#include "task_runtime/channel.hpp"

#include "lumo/runtime/app.hpp"
#include "lumo/support/log.hpp"
#include "lumo/window/accessibility_tree.hpp"
#include "lumo/window/window.hpp"
#include "window/focus_state.hpp"
#include "window/paint_state.hpp"

namespace lumo {

namespace {

namespace channel = task_runtime::channel;

template <class T>
void send_or_log(channel::Sender<T>& sender, T message, std::source_location where = std::source_location::current()) {
    if (!sender.try_send(std::move(message)))
        log::error(log::WINDOW, "{}:{}: failed to send an accessibility notice: the window's task has ended",
                   where.file_name(), where.line());
}

// The tasks hold the App weakly and nothing more: a task parked on its channel must not keep the
// executors alive, since through them it would keep the dispatcher that holds it.
template <class Body>
void in_window(const std::weak_ptr<AppCell>& weak, const AnyWindowHandle& handle, Body&& body,
               std::source_location where = std::source_location::current()) {
    std::shared_ptr<AppCell> cell = weak.lock();
    if (!cell)
        return;
    std::optional<AsyncApp> app;
    if (Result<AppCell::RefMut> borrowed = cell->try_borrow_mut())
        app.emplace((*borrowed)->to_async());
    else
        return log::error(log::WINDOW, "{}:{}: {}", where.file_name(), where.line(), borrowed.error().message());
    auto result = app->update_window(handle, [&](const AnyView&, Window& window, App& cx) { body(window, cx); });
    if (!result)
        log::error(log::WINDOW, "{}:{}: {}", where.file_name(), where.line(), result.error().message());
}

// Each notice refreshes the window, so that the next draw starts or stops building the tree.
task_runtime::Future<void> refresh_on_notice(channel::Receiver<std::monostate> notices, std::weak_ptr<AppCell> app,
                                             AnyWindowHandle handle) {
    for (;;) {
        auto next = notices.recv();
        std::optional<std::monostate> notice = co_await next;
        if (!notice)
            co_return;
        in_window(app, handle, [](Window& window, App&) { window.refresh(); });
    }
}

task_runtime::Future<void> serve_requests(channel::Receiver<A11yActionRequest> requests, std::weak_ptr<AppCell> app,
                                          AnyWindowHandle handle) {
    for (;;) {
        auto next = requests.recv();
        std::optional<A11yActionRequest> request = co_await next;
        if (!request)
            co_return;
        in_window(app, handle, [&](Window& window, App& cx) { window.handle_a11y_action(*request, cx); });
    }
}

}  // namespace

void Window::install_a11y_adapter(App& app) {
    if (a11y_->is_off())
        return;
    auto [activation_sender, activations] = channel::unbounded<std::monostate>();
    auto [deactivation_sender, deactivations] = channel::unbounded<std::monostate>();
    auto [action_sender, actions] = channel::unbounded<A11yActionRequest>();

    A11yCallbacks callbacks;
    callbacks.activation = [active = a11y_->active_flag(), sender = std::move(activation_sender),
                            initial = a11y_->initial_tree_update()]() mutable -> std::optional<A11yTreeUpdate> {
        log::info(log::WINDOW, "Accessibility activated");
        active->store(true, std::memory_order_release);
        send_or_log(sender, std::monostate{});
        return initial;
    };
    callbacks.deactivation = [active = a11y_->active_flag(), sender = std::move(deactivation_sender)]() mutable {
        log::info(log::WINDOW, "Accessibility deactivated");
        active->store(false, std::memory_order_release);
        send_or_log(sender, std::monostate{});
    };
    callbacks.action = [sender = std::move(action_sender)](A11yActionRequest request) mutable {
        send_or_log(sender, std::move(request));
    };
    platform_window_->a11y_init(std::move(callbacks));

    // The tasks end when their channels close, with the platform window's callbacks.
    ForegroundExecutor executor = app.foreground_executor();
    std::weak_ptr<AppCell> cell = app.to_async().app();
    executor.spawn(refresh_on_notice(std::move(activations), cell, handle_)).detach();
    executor.spawn(refresh_on_notice(std::move(deactivations), cell, handle_)).detach();
    executor.spawn(serve_requests(std::move(actions), cell, handle_)).detach();
}

void Window::begin_a11y_frame() {
    bool active = a11y_->adapter_active();
    a11y_->set_active_this_frame(active);
    if (active)
        a11y_->begin_frame();
}

void Window::end_a11y_frame() {
    if (!a11y_->is_active_this_frame())
        return;
    A11yTreeUpdate update =
        a11y_->end_frame(viewport_size_, scale_factor_, paint_->next_frame().tab_stops.tab_stop_count());
    // Deactivated during the draw: nobody listens to this one.
    if (!a11y_->adapter_active())
        return;
    log::debug(log::WINDOW, "Sending a11y tree update: {} nodes", update.nodes.size());
    platform_window_->a11y_tree_update(std::move(update));
}

void Window::on_a11y_action(A11yNodeId id, A11yAction action, A11yActionListener listener) {
    a11y_->on_action(id, action, std::move(listener));
}

void Window::handle_a11y_action(const A11yActionRequest& request, App& app) {
    // The node's own listeners for the action, in registration order; they stay registered.
    std::uint64_t frame = a11y_->frame_count();
    A11y::ActionListeners listeners = a11y_->take_listeners(request.target);
    bool handled = false;
    for (auto& [action, listener] : listeners) {
        if (action != request.action)
            continue;
        listener(request.data, *this, app);
        handled = true;
    }
    a11y_->give_back_listeners(request.target, std::move(listeners), frame);
    if (handled)
        return;

    // The window acts by itself.
    switch (request.action) {
        case A11yAction::Click: {
            std::optional<Bounds<Pixels>> bounds = a11y_->bounds(request.target);
            if (!bounds)
                return;
            Point<Pixels> centre{bounds->origin.x + bounds->size.width / 2.0f,
                                 bounds->origin.y + bounds->size.height / 2.0f};
            // A press and a release at the centre, through event entry as from the mouse.
            dispatch_event(PlatformInput{MouseDownEvent{MouseButton::Left, centre, Modifiers{}, 1, false}}, app);
            dispatch_event(PlatformInput{MouseUpEvent{MouseButton::Left, centre, Modifiers{}, 1}}, app);
            return;
        }
        case A11yAction::Focus: {
            std::optional<FocusId> id = a11y_->focusable(request.target);
            if (!id)
                return;
            if (std::optional<FocusHandle> handle = FocusHandle::for_id(*id, focus_->focus_map()))
                focus(*handle, app);
            return;
        }
        case A11yAction::Blur:
            clear_pending_keystrokes(app);
            if (focus_->blur_focused())
                refresh();
            return;
        default:
            log::debug(log::WINDOW, "Unhandled a11y action: {} on {}", a11y_action_name(request.action),
                       request.target);
    }
}

}  // namespace lumo
