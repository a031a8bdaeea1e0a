// MacWindow's features: the traffic lights, full screen and simple full screen, zoom and
// minimise, titles, the titlebar's double click and drag, the background and accessibility.
//
// Sections: traffic lights; features; background; accessibility.
#include <AppKit/AppKit.h>

#include <mutex>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "lumo_macos/a11y_adapter.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "lumo_macos/window_rules.hpp"
#include "window_native.hpp"
#include "window_state.hpp"

namespace lumo_macos {

using lumo::Pixels;
using lumo::Size;

namespace {

using Shared = WindowSharedPtr;

// Looked up by name; only set_background_appearance uses it, to build the window's background
// colour.
CachedClass NS_COLOR("NSColor");

// ---- Traffic lights (state locked) ----

struct Buttons {
    // close, miniaturize and zoom are the window's standard buttons; container is the close
    // button's superview's superview, whose frame moves the group as a whole.
    id close, miniaturize, zoom, container;
};
// Gives nullopt when any of the three standard buttons is missing or the close button's view chain
// is not two levels deep; both callers then leave the buttons alone.
std::optional<Buttons> traffic_light_buttons(id window) {
    id close = msg_send<id>(window, "standardWindowButton:", NSWindowButton{NSWindowCloseButton});
    id miniaturize = msg_send<id>(window, "standardWindowButton:", NSWindowButton{NSWindowMiniaturizeButton});
    id zoom = msg_send<id>(window, "standardWindowButton:", NSWindowButton{NSWindowZoomButton});
    if (!close || !miniaturize || !zoom)
        return std::nullopt;
    id titlebar = msg_send<id>(close, "superview");
    id container = titlebar ? msg_send<id>(titlebar, "superview") : nil;
    if (!container)
        return std::nullopt;
    return Buttons{close, miniaturize, zoom, container};
}

// Rebuilds the tracking areas of the container and each button after their frames change, so hover
// follows the new positions.
void update_tracking(const Buttons& b) {
    for (id view : {b.container, b.close, b.miniaturize, b.zoom})
        msg_send(view, "updateTrackingAreas");
}

}  // namespace

// Puts back the frames that move_traffic_light saved before its first move; does nothing when none
// were saved.
void restore_traffic_light(MacWindowState& s) {
    if (!s.chrome.saved_traffic_lights)
        return;
    SavedTrafficLights saved = *s.chrome.saved_traffic_lights;
    // The record is cleared before the buttons are looked up, so it is dropped even when they
    // cannot be found, and the next move saves fresh frames.
    s.chrome.saved_traffic_lights.reset();
    auto buttons = traffic_light_buttons(s.native.window);
    if (!buttons)
        return;
    // Whole frames are restored here, sizes included, while a move only sets the buttons' origins.
    msg_send(buttons->close, "setFrame:", saved.close);
    msg_send(buttons->miniaturize, "setFrame:", saved.miniaturize);
    msg_send(buttons->zoom, "setFrame:", saved.zoom);
    msg_send(buttons->container, "setFrame:", saved.container);
    update_tracking(*buttons);
}

// Applies the custom position, if one is set, to the traffic lights. While the window is in full
// screen it restores the saved layout instead. The caller must hold the state lock.
void move_traffic_light(MacWindowState& s) {
    if (!s.chrome.traffic_light_position)
        return;
    if (msg_send<NSUInteger>(s.native.window, "styleMask") & NSWindowStyleMaskFullScreen) {
        restore_traffic_light(s);
        return;
    }
    auto buttons = traffic_light_buttons(s.native.window);
    if (!buttons)
        return;
    // The original frames are saved only on the first move after a restore, so later moves never
    // overwrite them with frames that were already moved.
    if (!s.chrome.saved_traffic_lights)
        s.chrome.saved_traffic_lights = SavedTrafficLights{
            msg_send<CGRect>(buttons->container, "frame"), msg_send<CGRect>(buttons->close, "frame"),
            msg_send<CGRect>(buttons->miniaturize, "frame"), msg_send<CGRect>(buttons->zoom, "frame")};
    // The window frame's height goes to traffic_light_frames together with the stored position and
    // the current container, close and miniaturize frames.
    double height = msg_send<CGRect>(s.native.window, "frame").size.height;
    auto frames = traffic_light_frames(
        *s.chrome.traffic_light_position, height, msg_send<CGRect>(buttons->container, "frame"),
        msg_send<CGRect>(buttons->close, "frame"), msg_send<CGRect>(buttons->miniaturize, "frame"));
    // The container gets a full new frame, but each button only gets a new origin, so the buttons
    // keep their sizes.
    msg_send(buttons->container, "setFrame:", frames.container);
    msg_send(buttons->close, "setFrameOrigin:", frames.close);
    msg_send(buttons->miniaturize, "setFrameOrigin:", frames.miniaturize);
    msg_send(buttons->zoom, "setFrameOrigin:", frames.zoom);
    update_tracking(*buttons);
}

// Takes no lock itself, so the caller must already hold shared.mutex.
void reposition_traffic_lights(MacWindowShared& shared) { move_traffic_light(shared.state); }

// ---- Features ----

namespace {
// A task on the main thread that does nothing once the window is closed.
template <class F>
void deferred(const Shared& shared, F work) {
    // The lock is held only while the closed flag is read and the task is queued; work itself runs
    // on the main thread without it.
    std::lock_guard lock(shared->mutex);
    auto closed = shared->state.closed;
    // closed is captured as its own pointer, so the check still works when it runs later.
    // close_window stores true there, and from then on queued work is skipped.
    spawn_on_main(shared->state, [shared, closed, work = std::move(work)]() mutable {
        if (!closed->load())
            work(shared);
    });
}
}  // namespace

// Unlike most setters here, the position is applied at once on the calling thread, under the lock,
// not deferred to the main thread.
void MacWindow::set_traffic_light_position(lumo::Point<Pixels> position) {
    std::lock_guard lock(shared_->mutex);
    shared_->state.chrome.traffic_light_position = CGPoint{position.x.value, position.y.value};
    move_traffic_light(shared_->state);
}

void MacWindow::toggle_fullscreen() {
    deferred(shared_, [](const Shared& s) { msg_send(s->state.native.window, "toggleFullScreen:", id{nil}); });
}

// Leaving takes the record out and clears it under the lock. Entering saves frame, bounds and
// style mask, then goes borderless over the screen's frame. The lock is released before AppKit is
// told anything, and nothing happens while the window is in native full screen.
void MacWindow::toggle_simple_fullscreen() {
    deferred(shared_, [](const Shared& shared) {
        std::unique_lock lock(shared->mutex);
        MacWindowState& s = shared->state;
        id window = s.native.window;
        if (msg_send<NSUInteger>(window, "styleMask") & NSWindowStyleMaskFullScreen)
            return;
        if (s.chrome.simple_fullscreen) {
            SimpleFullscreenRecord record = *s.chrome.simple_fullscreen;
            s.chrome.simple_fullscreen.reset();
            lock.unlock();
            // The shared presentation stack is popped; options are restored only when pop returns
            // a value.
            if (auto restore = simple_fullscreen_presentation().pop())
                msg_send(application(), "setPresentationOptions:", static_cast<NSUInteger>(*restore));
            msg_send(window, "setStyleMask:", static_cast<NSUInteger>(record.style_mask));
            msg_send(window, "setFrame:display:", record.native_frame, BOOL{YES});
        } else {
            id screen = msg_send<id>(window, "screen");
            // Entering needs a screen to fill; with none, nothing is recorded or changed.
            if (!screen)
                return;
            s.chrome.simple_fullscreen = SimpleFullscreenRecord{msg_send<CGRect>(window, "frame"), bounds_of(window),
                                                                msg_send<NSUInteger>(window, "styleMask")};
            lock.unlock();
            // The current presentation options are pushed, and only a returned value is applied.
            if (auto options =
                    simple_fullscreen_presentation().push(msg_send<NSUInteger>(application(), "presentationOptions")))
                msg_send(application(), "setPresentationOptions:", static_cast<NSUInteger>(*options));
            msg_send(window, "setStyleMask:", NSWindowStyleMask{NSWindowStyleMaskBorderless});
            msg_send(window, "setFrame:display:", msg_send<CGRect>(screen, "frame"), BOOL{YES});
        }
        // Both paths end here: the window is brought forward and the view is made first responder.
        msg_send(window, "makeKeyAndOrderFront:", id{nil});
        msg_send<BOOL>(window, "makeFirstResponder:", s.native.view);
    });
}

void MacWindow::zoom() {
    deferred(shared_, [](const Shared& s) { msg_send(s->state.native.window, "zoom:", id{nil}); });
}

// Unlike zoom, this is not deferred: miniaturize: is sent on the calling thread once the lock is
// released.
void MacWindow::minimize() {
    id window;
    {
        std::lock_guard lock(shared_->mutex);
        window = shared_->state.native.window;
    }
    msg_send(window, "miniaturize:", id{nil});
}

void MacWindow::activate() {
    deferred(shared_, [](const Shared& s) { msg_send(s->state.native.window, "makeKeyAndOrderFront:", id{nil}); });
}

// The pixel values go through unchanged as the content size, so 800×600 becomes CGSize{800, 600}.
void MacWindow::resize(Size<Pixels> size) {
    deferred(shared_, [size](const Shared& s) {
        msg_send(s->state.native.window, "setContentSize:",
                 CGSize{static_cast<double>(size.width.value), static_cast<double>(size.height.value)});
    });
}

// Does nothing in simple full screen. That check is made before deferring, so it can be stale by
// the time the task runs.
void MacWindow::titlebar_double_click(bool zoom_allowed, bool minimize_allowed) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->state.chrome.simple_fullscreen)
            return;
    }
    deferred(shared_, [zoom_allowed, minimize_allowed](const Shared& s) {
        id window = s->state.native.window;
        // When the global setting is absent, nullopt goes to titlebar_double_click_action, which
        // decides together with the two permissions.
        auto setting = global_setting("AppleActionOnDoubleClick");
        switch (titlebar_double_click_action(setting ? std::optional<std::string_view>(*setting) : std::nullopt,
                                             zoom_allowed, minimize_allowed)) {
            case DoubleClickAction::None:
                break;
            case DoubleClickAction::Minimize:
                msg_send(window, "miniaturize:", id{nil});
                break;
            case DoubleClickAction::Fill:
                // _zoomFill: is sent only when the window responds to it; otherwise Fill falls
                // back to an ordinary zoom.
                if (msg_send<BOOL>(window, "respondsToSelector:", sel_registerName("_zoomFill:")))
                    msg_send(window, "_zoomFill:", id{nil});
                else
                    msg_send(window, "zoom:", id{nil});
                break;
            case DoubleClickAction::Zoom:
                msg_send(window, "zoom:", id{nil});
                break;
        }
    });
}

// Does nothing in simple full screen, where the window has been made borderless.
void MacWindow::start_window_move() {
    id window;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->state.chrome.simple_fullscreen)
            return;
        window = shared_->state.native.window;
    }
    // A drag needs the mouse-down that starts it; without a current event there is none to follow.
    id event = msg_send<id>(application(), "currentEvent");
    if (!event)
        return;
    // Sent unlocked: AppKit runs the drag's own loop inside it, whose notices lock the state.
    msg_send(window, "performWindowDragWithEvent:", event);
}

// The Window menu entry is renamed before the window's own title, and the custom traffic-light
// position is applied again afterwards.
void MacWindow::set_title(std::string_view title) {
    id window;
    {
        std::lock_guard lock(shared_->mutex);
        window = shared_->state.native.window;
    }
    id text = ns_string(title);
    // filename: NO makes the menu treat the text as a plain title, not a file path.
    msg_send(application(), "changeWindowsItem:title:filename:", window, text, BOOL{NO});
    msg_send(window, "setTitle:", text);
    std::lock_guard lock(shared_->mutex);
    move_traffic_light(shared_->state);
}

// Same pattern as set_title: the window pointer is read under the lock, AppKit is called unlocked,
// and the traffic lights are repositioned under the lock.
void MacWindow::set_edited(bool edited) {
    id window;
    {
        std::lock_guard lock(shared_->mutex);
        window = shared_->state.native.window;
    }
    msg_send(window, "setDocumentEdited:", BOOL{edited});
    std::lock_guard lock(shared_->mutex);
    move_traffic_light(shared_->state);
}

// The bytes are rebuilt one decoded code point at a time. For "café" the two bytes of é decode
// with length 2 and are re-encoded unchanged. The loop only moves forward because each decode
// reports a length.
void MacWindow::set_document_path(const std::optional<std::string>& path) {
    id window;
    {
        std::lock_guard lock(shared_->mutex);
        window = shared_->state.native.window;
    }
    // Invalid bytes become U+FFFD.
    std::string text;
    if (path) {
        for (std::size_t i = 0; i < path->size();) {
            auto decoded = base::utf8::decode(*path, i);
            base::utf8::encode(decoded.code_point, text);
            i += decoded.length;
        }
    }
    // With no path the text stays empty and is still sent, so any represented filename is
    // replaced.
    msg_send(window, "setRepresentedFilename:", ns_string(text));
    std::lock_guard lock(shared_->mutex);
    move_traffic_light(shared_->state);
}

// Nothing is requested while the window is key. The check and the scheduling both happen under the
// lock.
void MacWindow::request_attention() {
    std::lock_guard lock(shared_->mutex);
    if (msg_send<BOOL>(shared_->state.native.window, "isKeyWindow"))
        return;
    spawn_on_main(shared_->state, [] {
        // An informational request, not a critical one; its result is discarded.
        msg_send<NSInteger>(application(), "requestUserAttention:", NSRequestUserAttentionType{NSInformationalRequest});
    });
}

// Needs neither the lock nor the window.
void MacWindow::play_system_bell() { NSBeep(); }

// ---- Background ----

void MacWindow::set_background_appearance(lumo::WindowBackgroundAppearance appearance) {
    std::lock_guard lock(shared_->mutex);
    MacWindowState& s = shared_->state;
    s.native.background = appearance;
    // Only Opaque counts as opaque. Blurred and every other appearance make both the renderer and
    // the window transparent.
    bool opaque = appearance == lumo::WindowBackgroundAppearance::Opaque;
    s.native.renderer->update_transparency(!opaque);
    msg_send(s.native.window, "setOpaque:", BOOL{opaque});
    // Black at full alpha when opaque; otherwise a near-zero alpha of 0.0001 instead of zero.
    id color =
        class_send<id>(NS_COLOR.get(), "colorWithSRGBRed:green:blue:alpha:", 0.0, 0.0, 0.0, opaque ? 1.0 : 0.0001);
    msg_send(s.native.window, "setBackgroundColor:", color);
    id content = msg_send<id>(s.native.window, "contentView");
    // Blurred creates one BlurredView, only if none exists yet. It covers the content bounds,
    // resizes with them and sits below the other subviews, so repeated calls do not stack views.
    if (appearance == lumo::WindowBackgroundAppearance::Blurred) {
        if (!s.native.blur_view) {
            id blur = msg_send<id>(class_send<id>(blurred_view_class(), "alloc"),
                                   "initWithFrame:", msg_send<CGRect>(content, "bounds"));
            msg_send(blur, "setAutoresizingMask:", NSAutoresizingMaskOptions{NSViewWidthSizable | NSViewHeightSizable});
            msg_send(content, "addSubview:positioned:relativeTo:", blur, NSWindowOrderingMode{NSWindowBelow}, id{nil});
            msg_send(blur, "release");  // the content view owns it
            s.native.blur_view = blur;
        }
    } else if (s.native.blur_view) {
        // Removing it drops the content view's reference, so the stored pointer is cleared right
        // away.
        msg_send(s.native.blur_view, "removeFromSuperview");
        s.native.blur_view = nil;
    }
}

lumo::WindowBackgroundAppearance MacWindow::background_appearance() {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.native.background;
}

// ---- Accessibility ----

void MacWindow::a11y_init(lumo::A11yCallbacks callbacks) {
    // The previous adapter is moved into old, so it is destroyed when the function returns, after
    // the lock is released.
    std::shared_ptr<MacA11yAdapter> old;
    {
        std::lock_guard lock(shared_->mutex);
        auto adapter = std::make_shared<MacA11yAdapter>(shared_->state.native.window, std::move(callbacks.activation),
                                                        std::move(callbacks.action));
        // A new adapter starts with the view's focus state taken from whether the window is key
        // right now.
        adapter->update_view_focus_state(msg_send<BOOL>(shared_->state.native.window, "isKeyWindow"));
        old = std::exchange(shared_->state.native.a11y, std::move(adapter));
    }
    // Never called on this system: dropped with the old adapter, unlocked.
    callbacks.deactivation = nullptr;
}

// Does nothing before a11y_init. Notifications are worked out under the lock but posted after it
// is released, to the view read under it.
void MacWindow::a11y_tree_update(lumo::A11yTreeUpdate&& update) {
    std::vector<A11yNotification> notifications;
    id view;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->state.native.a11y)
            return;
        notifications = shared_->state.native.a11y->update_if_active(std::move(update));
        view = shared_->state.native.view;
    }
    post_a11y_notifications(view, notifications);
}

// Returns a shared copy, so the caller keeps the adapter alive even if a11y_init replaces it.
std::shared_ptr<MacA11yAdapter> MacWindow::a11y_adapter() {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.native.a11y;
}

// A non-owning pointer, held by the content view; it is nil unless the background is Blurred.
id MacWindow::blur_view() {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.native.blur_view;
}

}  // namespace lumo_macos
