// The pointer side of LUMOView: mouse, scroll, gesture and modifier-flag events to the input
// callback, the first click into an inactive window, the synthetic drag that re-sends a resting
// drag's move every 16 ms, the cursor style with the view's cursor rectangle, and the pointer
// queries.

#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>

#include <utility>

#include "lumo/support/fatal.hpp"
#include "lumo_macos/events.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "system_classes.hpp"
#include "window_input.hpp"

namespace lumo_macos {

namespace {

using lumo::MouseButton;
using lumo::PlatformInput;
using Shared = std::shared_ptr<MacWindowShared>;

// 16 ms between re-sent drag moves, about 60 per second.
constexpr std::int64_t SYNTHETIC_DRAG_PERIOD_NS = 16'000'000;

CachedClass NS_EVENT("NSEvent");

// The NSCursor class method of each CursorStyle value; 14 and 15 share 8's and 11's.
constexpr const char* CURSORS[] = {
    "arrowCursor",
    "IBeamCursor",
    "crosshairCursor",
    "closedHandCursor",
    "openHandCursor",
    "pointingHandCursor",
    "resizeLeftCursor",
    "resizeRightCursor",
    "resizeLeftRightCursor",
    "resizeUpCursor",
    "resizeDownCursor",
    "resizeUpDownCursor",
    "_windowResizeNorthWestSouthEastCursor",
    "_windowResizeNorthEastSouthWestCursor",
    "resizeLeftRightCursor",
    "resizeUpDownCursor",
    "IBeamCursorForVerticalLayout",
    "operationNotAllowedCursor",
    "dragLinkCursor",
    "dragCopyCursor",
    "contextualMenuCursor",
};

// Pointer events mark the cursor visible again; key and modifier events leave it as it is.
bool sets_cursor_visible(const PlatformInput& input) {
    return std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            return std::is_same_v<E, lumo::MouseDownEvent> || std::is_same_v<E, lumo::MouseUpEvent> ||
                   std::is_same_v<E, lumo::MousePressureEvent> || std::is_same_v<E, lumo::MouseMoveEvent> ||
                   std::is_same_v<E, lumo::MouseExitEvent> || std::is_same_v<E, lumo::ScrollWheelEvent> ||
                   std::is_same_v<E, lumo::PinchEvent>;
        },
        input.event);
}

// The weak pointer keeps a pending tick from holding the window alive. drag_id is the counter
// value when the drag was scheduled, and move is the event that is re-sent.
struct SyntheticDrag {
    std::weak_ptr<MacWindowShared> window;
    std::uint64_t drag_id;
    PlatformInput move;
};

void schedule_synthetic_drag(SyntheticDrag* drag);

// One tick: re-sends the move while no newer drag event, mouse up or drag out has moved the
// counter on. The chain ends once the window has closed or its state is gone, as nothing could
// move the counter again.
void synthetic_drag_tick(void* context) noexcept {
    // The tick owns the allocation, so it is freed on every return and handed on only when another
    // tick is scheduled.
    std::unique_ptr<SyntheticDrag> drag(static_cast<SyntheticDrag*>(context));
    Shared shared = drag->window.lock();
    if (!shared)
        return;
    {
        std::lock_guard lock(window_mutex(*shared));
        if (window_closed(*shared) || window_input(*shared).synthetic_drag_counter != drag->drag_id)
            return;
    }
    // This runs with the state unlocked, as the callback may re-enter.
    run_input_callback(*shared, drag->move);
    schedule_synthetic_drag(drag.release());
}

void schedule_synthetic_drag(SyntheticDrag* drag) {
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, SYNTHETIC_DRAG_PERIOD_NS), dispatch_get_main_queue(), drag,
                     synthetic_drag_tick);
}

void handle_view_event(id view, id event) {
    Shared shared = shared_of(view);
    WindowInputState& state = window_input(*shared);
    std::unique_lock lock(window_mutex(*shared));
    double height = msg_send<CGRect>(msg_send<id>(window_native_window(*shared), "contentView"), "frame").size.height;
    unsigned long type = msg_send<NSUInteger>(event, "type");
    // The last left mouse-down is kept retained, and the previous one released; a left mouse-up
    // releases it.
    if (type == NSEventTypeLeftMouseDown) {
        msg_send(event, "retain");
        if (id previous = std::exchange(state.last_left_mouse_down, event))
            msg_send(previous, "release");
    } else if (type == NSEventTypeLeftMouseUp) {
        if (id previous = std::exchange(state.last_left_mouse_down, nil))
            msg_send(previous, "release");
    }
    auto input = platform_input_from_native(event, static_cast<float>(height));
    if (!input)
        return;
    if (sets_cursor_visible(*input))
        if (auto visible = window_cursor_visible(*shared))
            visible->store(true);

    // A modifier change equal to the previous one, caps lock included, is dropped before it
    // reaches the callback.
    if (auto* changed = std::get_if<lumo::ModifiersChangedEvent>(&input->event)) {
        if (state.previous_modifiers_changed) {
            const auto& previous = std::get<lumo::ModifiersChangedEvent>(state.previous_modifiers_changed->event);
            if (previous.modifiers == changed->modifiers && previous.capslock == changed->capslock)
                return;
        }
        state.previous_modifiers_changed = *input;
    } else if (auto* down = std::get_if<lumo::MouseDownEvent>(&input->event)) {
        if (down->button == MouseButton::Left && down->modifiers.control) {
            // Control-click is the one-button mouse's right click.
            down->button = MouseButton::Right;
            down->modifiers.control = false;
            down->click_count = 1;
        } else if (down->button == MouseButton::Left && state.first_mouse) {
            down->first_mouse = true;
            state.first_mouse = false;
        }
        lock.unlock();
        // The mouse-down is also offered to the input context with the state unlocked, because the
        // input context can call back into the view.
        if (id context = msg_send<id>(view, "inputContext"))
            msg_send<BOOL>(context, "handleEvent:", event);
        lock.lock();
    } else if (auto* up = std::get_if<lumo::MouseUpEvent>(&input->event)) {
        if (up->button == MouseButton::Left && up->modifiers.control) {
            up->button = MouseButton::Right;
            up->modifiers.control = false;
            up->click_count = 1;
        }
        // A mouse-up moves the counter on, so the pending synthetic tick finds a mismatch and the
        // chain ends.
        ++state.synthetic_drag_counter;
    } else if (auto* move = std::get_if<lumo::MouseMoveEvent>(&input->event)) {
        if (move->pressed_button && !state.external_files_dragged) {
            // Each pressed move starts a new chain and ends the old one. If move 7 is scheduled
            // and move 8 arrives, tick 7 sees counter 8 and stops, so only the latest move is
            // re-sent. No chain starts while external files are being dragged.
            std::uint64_t drag_id = ++state.synthetic_drag_counter;
            schedule_synthetic_drag(new SyntheticDrag{shared, drag_id, *input});
        }
    }
    lock.unlock();
    run_input_callback(*shared, std::move(*input));
}

void view_event(id self, SEL, id event) noexcept { handle_view_event(self, event); }

// This always accepts the click, and flags the next left mouse-down as the window's first mouse.
BOOL accepts_first_mouse(id self, SEL, id) noexcept {
    Shared shared = shared_of(self);
    std::lock_guard lock(window_mutex(*shared));
    window_input(*shared).first_mouse = true;
    return YES;
}

// The diagonal resize cursors are AppKit's private ones, which a system may lack: each is sent only
// once NSCursor says it responds, else the public left-right resize cursor stands in.
id cursor_for(std::uint8_t style) {
    // A style past the end of the table falls back to index 0, the arrow.
    const char* name = CURSORS[style < std::size(CURSORS) ? style : 0];
    if (name[0] == '_' && !class_send<BOOL>(ns_cursor_class.get(), "respondsToSelector:", sel_registerName(name)))
        name = "resizeLeftRightCursor";
    return class_send<id>(ns_cursor_class.get(), name);
}

void reset_cursor_rects(id self, SEL) noexcept {
    // NSView's own resetCursorRects runs first, then one rect over the whole bounds gets the
    // stored style's cursor.
    objc_super super{self, ns_view_class.get()};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&super, sel_registerName("resetCursorRects"));
    Shared shared = shared_of(self);
    std::uint8_t style;
    {
        std::lock_guard lock(window_mutex(*shared));
        style = window_input(*shared).cursor_style;
    }
    msg_send(self, "addCursorRect:cursor:", msg_send<CGRect>(self, "bounds"), cursor_for(style));
}

// Option maps to alt and Command to platform.
lumo::Modifiers modifiers_of(unsigned long flags) {
    return {.control = (flags & NSEventModifierFlagControl) != 0,
            .alt = (flags & NSEventModifierFlagOption) != 0,
            .shift = (flags & NSEventModifierFlagShift) != 0,
            .platform = (flags & NSEventModifierFlagCommand) != 0,
            .function = (flags & NSEventModifierFlagFunction) != 0};
}

}  // namespace

void add_mouse_methods(Class view) {
    for (const char* selector :
         {"mouseDown:", "mouseUp:", "rightMouseDown:", "rightMouseUp:", "otherMouseDown:", "otherMouseUp:",
          "mouseMoved:", "mouseDragged:", "rightMouseDragged:", "otherMouseDragged:", "mouseExited:", "scrollWheel:",
          "magnifyWithEvent:", "swipeWithEvent:", "pressureChangeWithEvent:", "flagsChanged:"})
        add(view, selector, view_event, "v@:@");
    add(view, "acceptsFirstMouse:", accepts_first_mouse, "B@:@");
    add(view, "resetCursorRects", reset_cursor_rects, "v@:");
}

void set_active_window_cursor_style(lumo::CursorStyle style) {
    id app = class_send<id>(ns_application_class.get(), "sharedApplication");
    auto ours = [](id window) {
        return window && (msg_send<BOOL>(window, "isKindOfClass:", window_class()) ||
                          msg_send<BOOL>(window, "isKindOfClass:", panel_class()));
    };
    // The key window is preferred and the main window is the fallback. A window that is not one of
    // this library's window or panel classes is left alone.
    id window = msg_send<id>(app, "keyWindow");
    if (!ours(window))
        window = msg_send<id>(app, "mainWindow");
    if (!ours(window))
        return;
    Shared shared = window_shared_of(window);
    if (!shared)
        return;
    std::lock_guard lock(window_mutex(*shared));
    auto value = static_cast<std::uint8_t>(style);
    // An unchanged style returns early, with no cursor-rect invalidation.
    if (window_input(*shared).cursor_style == value)
        return;
    window_input(*shared).cursor_style = value;
    // Invalidating makes AppKit call resetCursorRects, which reads the newly stored style.
    msg_send(window_native_window(*shared), "invalidateCursorRectsForView:", window_native_view(*shared));
}

// ---- MacWindow ----

lumo::Point<lumo::Pixels> MacWindow::mouse_position() {
    CGPoint location;
    id window;
    {
        std::lock_guard lock(window_mutex(*shared_));
        window = window_native_window(*shared_);
        location = msg_send<CGPoint>(window, "mouseLocationOutsideOfEventStream");
    }
    float height = content_size().height.value;
    // y is flipped to top-down with the content height: with a 600-point content and a location y
    // of 100, this returns 500.
    return {lumo::Pixels(static_cast<float>(location.x)), lumo::Pixels(height - static_cast<float>(location.y))};
}

lumo::Modifiers MacWindow::modifiers() { return modifiers_of(class_send<NSUInteger>(NS_EVENT.get(), "modifierFlags")); }

bool MacWindow::capslock() {
    // Caps lock is read from the current modifier flags rather than from an event.
    return class_send<NSUInteger>(NS_EVENT.get(), "modifierFlags") & NSEventModifierFlagCapsLock;
}

}  // namespace lumo_macos
