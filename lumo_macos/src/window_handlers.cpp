// The native window's handlers: the frame source on the display's link, the delegate
// notifications of LUMOWindow and LUMOPanel, LUMOView's layer, size and appearance, and
// BlurredView; each turns what AppKit tells into the framework's callbacks, called unlocked.
//
// Sections: classes and system settings; frame source; window handlers; view handlers; BlurredView;
// handler tables.
#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>

#include <mutex>
#include <string>

#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo_macos/a11y_adapter.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/display_link.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "lumo_macos/window_rules.hpp"
#include "system_classes.hpp"
#include "window_native.hpp"
#include "window_state.hpp"

namespace lumo_macos {

using lumo::Pixels;
using lumo::Size;

namespace {

using Shared = WindowSharedPtr;

// ---- Classes and system settings ----

constexpr const char* RECT = "{CGRect={CGPoint=dd}{CGSize=dd}}";

// Superclass for BlurredView's super calls in init and updateLayer.
CachedClass NS_VISUAL_EFFECT_VIEW("NSVisualEffectView");
// Builds the index set used to drop one filter in remove_layer_background.
CachedClass NS_MUTABLE_INDEX_SET("NSMutableIndexSet");

// Asked on every call rather than cached; the full-screen handlers use it to decide whether to
// toggle titlebar transparency.
bool system_at_least_15_3() {
    id info = class_send<id>(ns_process_info_class.get(), "processInfo");
    return msg_send<BOOL>(info, "isOperatingSystemAtLeastVersion:", NSOperatingSystemVersion{15, 3, 0});
}

// ---- Frame source (state locked) ----

void step(void* context) noexcept {
    // The context is the view set by start_display_link; when state_of finds no state for it, the
    // tick is ignored.
    Shared shared = state_of(static_cast<id>(context));
    if (!shared)
        return;
    // Each tick asks for one frame through call_restoring on the state's mutex; the options are
    // both false, as in draw_now.
    call_restoring(shared->mutex, shared->state.callbacks.request_frame, lumo::RequestFrameOptions{false, false});
}

// Stops any running source first, then starts it again only when the window is visible, or drawing
// while occluded is enabled, and the window has a screen. The dispatch source is made once and
// reused. The caller holds the state lock.
void start_display_link(MacWindowState& s) {
    if (s.native.frame_source)
        s.native.frame_source->stop();
    if (!draw_occluded_from_environment() && !occlusion_visible(s.native.window))
        return;
    id screen = msg_send<id>(s.native.window, "screen");
    if (!screen)
        return;
    id description = msg_send<id>(screen, "deviceDescription");
    id number = msg_send<id>(description, "objectForKey:", ns_string("NSScreenNumber"));
    // If the description has no screen number, the message to nil gives 0, and that becomes the
    // display ID.
    auto display = static_cast<CGDirectDisplayID>(msg_send<NSUInteger>(number, "unsignedIntegerValue"));
    if (!s.native.frame_source) {
        // A DATA_ADD source on the main queue merges signals that arrive before its handler runs,
        // so step runs once for them.
        dispatch_source_t source =
            dispatch_source_create(DISPATCH_SOURCE_TYPE_DATA_ADD, 0, 0, dispatch_get_main_queue());
        if (!source)
            lumo::fatal("function was marked as returning non-null, but actually returned NULL");
        // The view is stored as the context without being retained; step turns it back into state
        // with state_of.
        dispatch_set_context(source, s.native.view);
        dispatch_source_set_event_handler_f(source, step);
        dispatch_resume(source);
        s.native.frame_source = std::make_unique<WindowFrameSource>(source);
        dispatch_release(source);  // the frame source holds its own reference
    }
    // A failed start is only logged; the window stays without a frame source until the next call.
    if (auto started = s.native.frame_source->start(display); !started)
        lumo::log::error(lumo::log::APP, "{}", started.error());
}

void stop_frame_source(MacWindowState& s) {
    if (s.native.frame_source)
        s.native.frame_source->stop();
}

// One frame drawn at once, as displayLayer: asks (state locked through `lock`).
void draw_now(MacWindowShared& shared, std::unique_lock<std::mutex>& lock) {
    MacWindowState& s = shared.state;
    if (!s.callbacks.request_frame)
        return;
    s.native.renderer->set_presents_with_transaction(true);
    stop_frame_source(s);
    use_restoring(lock, s.callbacks.request_frame, [](auto& request_frame) {
        request_frame(lumo::RequestFrameOptions{false, false});
    });
    s.native.renderer->set_presents_with_transaction(false);
    start_display_link(s);
}

// ---- Window handlers ----

void window_did_resize(id self, SEL, id) noexcept {
    // Also registered for windowDidExitFullScreen:, so leaving full screen puts the custom
    // traffic-light position back after the system layout was restored.
    Shared shared = state_of(self);
    std::lock_guard lock(shared->mutex);
    move_traffic_light(shared->state);
}

// Stores 0 when visible and 1 otherwise, casts that to lumo::WindowVisibility and reports only
// changes, so a repeat of the same value is dropped. The callback runs after the lock is released.
void report_visibility(const Shared& shared) {
    std::unique_lock lock(shared->mutex);
    std::uint8_t current = occlusion_visible(shared->state.native.window) ? 0 : 1;
    if (current == shared->state.last_visibility)
        return;
    shared->state.last_visibility = current;
    lock.unlock();
    call_restoring(shared->mutex, shared->state.callbacks.visibility_change,
                   static_cast<lumo::WindowVisibility>(current));
}

void window_did_change_occlusion_state(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    std::unique_lock lock(shared->mutex);
    MacWindowState& s = shared->state;
    // When visible again, the lights are repositioned and the display link restarted. When hidden,
    // frames stop unless drawing while occluded is enabled.
    if (occlusion_visible(s.native.window)) {
        move_traffic_light(s);
        start_display_link(s);
    } else if (!draw_occluded_from_environment()) {
        stop_frame_source(s);
    }
    // A report is queued only while last_visibility is not 2.
    if (s.last_visibility != 2)
        spawn_on_main(s, [shared] { report_visibility(shared); });
}

// Saves the bounds to return to and restores the system traffic-light layout before the
// transition. On 15.3 or later it also turns titlebar transparency off.
void window_will_enter_fullscreen(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    std::lock_guard lock(shared->mutex);
    MacWindowState& s = shared->state;
    s.chrome.fullscreen_restore_bounds = bounds_of(s.native.window);
    restore_traffic_light(s);
    if (system_at_least_15_3())
        msg_send(s.native.window, "setTitlebarAppearsTransparent:", BOOL{NO});
}

void window_will_exit_fullscreen(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    std::lock_guard lock(shared->mutex);
    // Transparency comes back only when the window's chrome asks for a transparent titlebar.
    if (system_at_least_15_3() && shared->state.chrome.transparent_titlebar)
        msg_send(shared->state.native.window, "setTitlebarAppearsTransparent:", BOOL{YES});
}

void window_did_move(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    call_restoring(shared->mutex, shared->state.callbacks.moved);
}

void update_window_scale_factor(const Shared& shared);

// The display link is restarted for the new screen's display ID under the lock. The scale update
// runs afterwards, because it takes the lock itself.
void window_did_change_screen(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    {
        std::lock_guard lock(shared->mutex);
        start_display_link(shared->state);
    }
    update_window_scale_factor(shared);
}

// One handler for both becoming and resigning key, told apart by the selector. It resets cursor
// visibility, updates accessibility focus, draws on every activation after the first, and queues
// the traffic-light and active-status work on the main thread.
void window_did_change_key_status(id self, SEL selector, id) noexcept {
    Shared shared = state_of(self);
    std::unique_lock lock(shared->mutex);
    MacWindowState& s = shared->state;
    bool is_key = msg_send<BOOL>(s.native.window, "isKeyWindow");
    if (s.cursor_visible)
        s.cursor_visible->store(true);
    // sel_registerName gives the same SEL for the same name, so comparing them tells the two
    // notifications apart.
    bool became_key = selector == sel_registerName("windowDidBecomeKey:");
    // If the window became key by notification but is not key now, it resigns, and nothing else is
    // reported.
    if (became_key && !is_key) {
        lock.unlock();
        msg_send(self, "resignKeyWindow");
        return;
    }
    if (s.native.a11y) {
        auto notifications = s.native.a11y->update_view_focus_state(is_key);
        id view = s.native.view;
        lock.unlock();
        post_a11y_notifications(view, notifications);
        // Locked again because draw_now and spawn_on_main below need the state locked.
        lock.lock();
    }
    if (became_key) {
        if (s.activated_least_once)
            draw_now(*shared, lock);
        else
            s.activated_least_once = true;
    }
    // is_key is captured now, so the queued work reports the status this notification saw.
    spawn_on_main(s, [shared, is_key] {
        {
            std::lock_guard inner(shared->mutex);
            if (is_key)
                move_traffic_light(shared->state);
        }
        call_restoring(shared->mutex, shared->state.callbacks.active_status_change, is_key);
    });
}

BOOL window_should_close(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    // When no should_close callback is set, call_restoring yields nothing and value_or makes the
    // window close.
    return call_restoring(shared->mutex, shared->state.callbacks.should_close).value_or(true) ? YES : NO;
}

void close_window(id self, SEL) noexcept {
    // The close callback is dropped once the window has closed, unlocked.
    lumo::UniqueFunction<void()> ran;
    if (Shared shared = state_of(self)) {
        std::unique_lock lock(shared->mutex);
        // Set first, so any deferred task that runs later sees the window as closed and skips its
        // work.
        shared->state.closed->store(true);
        // The simple full screen record is taken out, so the presentation stack is popped at most
        // once for this window.
        bool was_simple_fullscreen = std::exchange(shared->state.chrome.simple_fullscreen, std::nullopt).has_value();
        // The presentation comes back before the close callback runs.
        auto leave_simple_fullscreen = [was_simple_fullscreen] {
            if (was_simple_fullscreen)
                if (auto restore = simple_fullscreen_presentation().pop())
                    msg_send(application(), "setPresentationOptions:", static_cast<NSUInteger>(*restore));
        };
        // When the close callback runs, presentation options are restored just before it. When
        // there is no callback, they are restored after unlocking. The callback is moved into ran,
        // so it is destroyed unlocked when the function returns.
        bool closed = use_once(lock, shared->state.callbacks.close, [&](auto& close_callback) {
            leave_simple_fullscreen();
            close_callback();
            ran = std::exchange(close_callback, nullptr);
        });
        lock.unlock();
        if (!closed)
            leave_simple_fullscreen();
    }
    // This replaces close on the subclass, so NSWindow's close is called through super, whether or
    // not state was found.
    objc_super s{self, ns_window_class.get()};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&s, sel_registerName("close"));
}

// Forwards to NSWindow, then hides the accessory view and gives it zero height, so it takes no
// room in the title bar.
void add_titlebar_accessory_view_controller(id self, SEL, id controller) noexcept {
    objc_super s{self, ns_window_class.get()};
    reinterpret_cast<void (*)(objc_super*, SEL, id)>(objc_msgSendSuper)(
        &s, sel_registerName("addTitlebarAccessoryViewController:"), controller);
    id view = msg_send<id>(controller, "view");
    msg_send(view, "setHidden:", BOOL{YES});
    CGRect frame = msg_send<CGRect>(view, "frame");
    frame.size.height = 0;
    msg_send(view, "setFrame:", frame);
}

// ---- View handlers ----

// The resize callback with the content's size and scale, read once the callback is taken out.
void report_resize(MacWindowShared& shared) {
    std::unique_lock lock(shared.mutex);
    // The inner lock_guard on the same mutex works only because use_restoring releases lock while
    // this lambda runs. Size and scale are read after the callback has been taken out.
    use_restoring(lock, shared.state.callbacks.resize, [&](auto& resize) {
        Size<Pixels> content;
        float scale;
        {
            std::lock_guard inner(shared.mutex);
            content = content_size_of(shared.state.native.window);
            scale = scale_of(shared.state.native.window);
        }
        resize(content, scale);
    });
}

// Sets the layer's contents scale when the layer supports it and resizes the drawable from the
// content size and scale under the lock, then reports the resize unlocked.
void update_window_scale_factor(const Shared& shared) {
    {
        std::lock_guard lock(shared->mutex);
        id window = shared->state.native.window;
        float scale = scale_of(window);
        id layer = shared->state.native.renderer->layer();
        if (msg_send<BOOL>(layer, "respondsToSelector:", sel_registerName("setContentsScale:")))
            msg_send(layer, "setContentsScale:", static_cast<double>(scale));
        Size<Pixels> size = content_size_of(window);
        auto drawable = drawable_size(size.width.value, size.height.value, scale);
        shared->state.native.renderer->update_drawable_size(drawable.width.value, drawable.height.value);
    }
    report_resize(*shared);
}

void view_did_change_backing_properties(id self, SEL) noexcept {
    if (Shared shared = state_of(self))
        update_window_scale_factor(shared);
}

// Returns early, without reporting, when frame_size_changed says the size is the same. Otherwise
// NSView's setFrameSize: runs and the drawable follows the new size before the resize is reported.
void set_frame_size(id self, SEL, CGSize size) noexcept {
    Shared shared = state_of(self);
    {
        std::lock_guard lock(shared->mutex);
        CGSize current = msg_send<CGRect>(self, "frame").size;
        if (!frame_size_changed(current.width, current.height, size.width, size.height))
            return;
        objc_super s{self, ns_view_class.get()};
        reinterpret_cast<void (*)(objc_super*, SEL, CGSize)>(objc_msgSendSuper)(&s, sel_registerName("setFrameSize:"),
                                                                                size);
        auto drawable = drawable_size(size.width, size.height, scale_of(shared->state.native.window));
        shared->state.native.renderer->update_drawable_size(drawable.width.value, drawable.height.value);
    }
    report_resize(*shared);
}

// Gives the renderer's layer as the view's backing layer, or nil when the view has no state or no
// renderer yet.
id make_backing_layer(id self, SEL) noexcept {
    Shared shared = state_of(self);
    if (!shared)
        return nil;
    std::lock_guard lock(shared->mutex);
    return shared->state.native.renderer ? shared->state.native.renderer->layer() : nil;
}

// The lock stays held into draw_now, which manages it through use_restoring for the frame
// callback.
void display_layer(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    std::unique_lock lock(shared->mutex);
    draw_now(*shared, lock);
}

// The appearance callback runs unlocked first; the traffic lights are then repositioned under the
// lock.
void view_did_change_effective_appearance(id self, SEL) noexcept {
    Shared shared = state_of(self);
    call_restoring(shared->mutex, shared->state.callbacks.appearance_changed);
    std::lock_guard lock(shared->mutex);
    move_traffic_light(shared->state);
}

CGRect opaque_rect_for_window_move_when_in_titlebar(id self, SEL) noexcept {
    Shared shared = state_of(self);
    bool blocks;
    {
        std::lock_guard lock(shared->mutex);
        blocks = shared->state.chrome.content_blocks_titlebar_drag;
    }
    // The whole bounds when content blocks titlebar drags, otherwise an empty rect.
    return blocks ? msg_send<CGRect>(self, "bounds") : CGRect{};
}

// ---- BlurredView ----

id blurred_view_init_with_frame(id self, SEL, CGRect frame) noexcept {
    objc_super s{self, NS_VISUAL_EFFECT_VIEW.get()};
    id view = reinterpret_cast<id (*)(objc_super*, SEL, CGRect)>(objc_msgSendSuper)(
        &s, sel_registerName("initWithFrame:"), frame);
    // The Active state keeps the effect active even while the window is inactive.
    msg_send(view, "setMaterial:", NSVisualEffectMaterial{NSVisualEffectMaterialSelection});
    msg_send(view, "setState:", NSVisualEffectState{NSVisualEffectStateActive});
    return view;
}

void blurred_view_update_layer(id self, SEL) noexcept {
    objc_super s{self, NS_VISUAL_EFFECT_VIEW.get()};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&s, sel_registerName("updateLayer"));
    // After NSVisualEffectView updates its layer, the background is stripped from the whole layer
    // tree.
    if (id layer = msg_send<id>(self, "layer"))
        remove_layer_background(layer);
}

}  // namespace

// Clears the layer's background colour and hides it if its class is CAChameleonLayer. It also
// drops the first filter whose description contains "Saturat", then repeats all of this for every
// sublayer.
void remove_layer_background(id layer) {
    msg_send(layer, "setBackgroundColor:", id{nil});
    if (text_of(msg_send<id>(layer, "className")) == "CAChameleonLayer")
        msg_send(layer, "setHidden:", BOOL{YES});
    if (id filters = msg_send<id>(layer, "filters")) {
        NSUInteger count = msg_send<NSUInteger>(filters, "count");
        for (NSUInteger i = 0; i < count; ++i) {
            id filter = msg_send<id>(filters, "objectAtIndex:", i);
            id description = msg_send<id>(filter, "description");
            auto text = text_of(description);
            if (!text || text->find("Saturat") == std::string::npos)
                continue;
            // Every index except i is kept. With three filters and a match at 1, filters 0 and 2
            // remain.
            id indexes = class_send<id>(NS_MUTABLE_INDEX_SET.get(), "indexSetWithIndexesInRange:", NSRange{0, count});
            msg_send(indexes, "removeIndex:", i);
            msg_send(layer, "setFilters:", msg_send<id>(filters, "objectsAtIndexes:", indexes));
            break;
        }
    }
    if (id sublayers = msg_send<id>(layer, "sublayers")) {
        NSUInteger count = msg_send<NSUInteger>(sublayers, "count");
        for (NSUInteger i = 0; i < count; ++i)
            remove_layer_background(msg_send<id>(sublayers, "objectAtIndex:", i));
    }
}

// ---- Handler tables ----

void add_window_handlers(Class cls) {
    // Encodings list the return type, then self, _cmd and the arguments: "v@:@" is void with one
    // object argument.
    add(cls, "windowDidResize:", window_did_resize, "v@:@");
    add(cls, "windowDidChangeOcclusionState:", window_did_change_occlusion_state, "v@:@");
    add(cls, "windowWillEnterFullScreen:", window_will_enter_fullscreen, "v@:@");
    add(cls, "windowWillExitFullScreen:", window_will_exit_fullscreen, "v@:@");
    // Leaving full screen reuses the resize handler, so the traffic lights are repositioned.
    add(cls, "windowDidExitFullScreen:", window_did_resize, "v@:@");
    add(cls, "windowDidMove:", window_did_move, "v@:@");
    add(cls, "windowDidChangeScreen:", window_did_change_screen, "v@:@");
    add(cls, "windowDidBecomeKey:", window_did_change_key_status, "v@:@");
    add(cls, "windowDidResignKey:", window_did_change_key_status, "v@:@");
    // B marks the BOOL result of windowShouldClose:.
    add(cls, "windowShouldClose:", window_should_close, "B@:@");
    add(cls, "close", close_window, "v@:");
    add(cls, "addTitlebarAccessoryViewController:", add_titlebar_accessory_view_controller, "v@:@");
}

void add_view_handlers(Class view) {
    add(view, "makeBackingLayer", make_backing_layer, "@@:");
    add(view, "viewDidChangeBackingProperties", view_did_change_backing_properties, "v@:");
    // The argument is the struct itself, so its encoding is spelled out in full.
    add(view, "setFrameSize:", set_frame_size, "v@:{CGSize=dd}");
    add(view, "displayLayer:", display_layer, "v@:@");
    add(view, "viewDidChangeEffectiveAppearance", view_did_change_effective_appearance, "v@:");
    // Returns a CGRect by value, so RECT is the return-type encoding.
    add(view, "_opaqueRectForWindowMoveWhenInTitlebar", opaque_rect_for_window_move_when_in_titlebar,
        (std::string(RECT) + "@:").c_str());
}

void add_blurred_view_methods(Class blurred) {
    // Returns an object and takes a CGRect argument, so RECT comes after "@@:".
    add(blurred, "initWithFrame:", blurred_view_init_with_frame, (std::string("@@:") + RECT).c_str());
    add(blurred, "updateLayer", blurred_view_update_layer, "v@:");
}

}  // namespace lumo_macos
