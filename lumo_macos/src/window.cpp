// The native window behind MacWindow: its Objective-C classes, handlers and features.
//
// Sections: classes, strings and system settings; accessors for the input handlers; traffic
// lights; frame source; window handlers; view handlers; BlurredView; class building; MacWindow;
// queries; callbacks; features; background; accessibility.
#include "lumo_macos/window.hpp"

#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/utf8.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo_macos/a11y_adapter.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/display.hpp"
#include "lumo_macos/display_link.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window_rules.hpp"
#include "task_runtime/future.hpp"
#include "window_input.hpp"
#include "window_private.hpp"
#include "window_state.hpp"

namespace lumo_macos {

using lumo::Bounds;
using lumo::Pixels;
using lumo::Size;

namespace {

// ---- Classes, strings and system settings ----
constexpr const char* WINDOW_STATE = "windowState";

Class WINDOW_CLASS = nullptr;
Class PANEL_CLASS = nullptr;
Class VIEW_CLASS = nullptr;
Class BLURRED_VIEW_CLASS = nullptr;
Class ARCHIVER_DELEGATE_CLASS = nullptr;
Class UNARCHIVER_CLASS = nullptr;

CachedClass NS_WINDOW("NSWindow");
CachedClass NS_PANEL("NSPanel");
CachedClass NS_VIEW("NSView");
CachedClass NS_VISUAL_EFFECT_VIEW("NSVisualEffectView");
CachedClass NS_APPLICATION("NSApplication");
CachedClass NS_STRING("NSString");
CachedClass NS_MUTABLE_ARRAY("NSMutableArray");
CachedClass NS_COLOR("NSColor");
CachedClass NS_SCREEN("NSScreen");
CachedClass NS_USER_DEFAULTS("NSUserDefaults");
CachedClass NS_PROCESS_INFO("NSProcessInfo");
CachedClass NS_MUTABLE_INDEX_SET("NSMutableIndexSet");
CachedClass NS_TRACKING_AREA("NSTrackingArea");

id application() { return class_send<id>(NS_APPLICATION.get(), "sharedApplication"); }

id ns_string(std::string_view text) {
    std::string copy(text);
    return class_send<id>(NS_STRING.get(), "stringWithUTF8String:", copy.c_str());
}

std::optional<std::string> text_of(id string) {
    if (!string)
        return std::nullopt;
    const char* utf8 = msg_send<const char*>(string, "UTF8String");
    return utf8 ? std::optional<std::string>(utf8) : std::nullopt;
}

// An entry of the user's global domain, as text.
std::optional<std::string> global_setting(const char* key) {
    id defaults = class_send<id>(NS_USER_DEFAULTS.get(), "standardUserDefaults");
    id domain = msg_send<id>(defaults, "persistentDomainForName:", ns_string("NSGlobalDomain"));
    if (!domain)
        return std::nullopt;
    id value = msg_send<id>(domain, "objectForKey:", ns_string(key));
    if (!value || !msg_send<BOOL>(value, "respondsToSelector:", sel_registerName("UTF8String")))
        return std::nullopt;
    return text_of(value);
}

bool system_at_least_15_3() {
    id info = class_send<id>(NS_PROCESS_INFO.get(), "processInfo");
    return msg_send<BOOL>(info, "isOperatingSystemAtLeastVersion:", NSOperatingSystemVersion{15, 3, 0});
}

}  // namespace

namespace {

using Shared = std::shared_ptr<MacWindowShared>;
Shared state_of(id object);

}  // namespace

// ---- Accessors for the input handlers ----

std::shared_ptr<MacWindowShared> window_shared_of(id native_window_or_view) { return state_of(native_window_or_view); }
std::mutex& window_mutex(MacWindowShared& shared) { return shared.mutex; }
WindowInputState& window_input(MacWindowShared& shared) { return shared.state.input; }
id window_native_window(MacWindowShared& shared) { return shared.state.native.window; }
id window_native_view(MacWindowShared& shared) { return shared.state.native.view; }
bool window_closed(MacWindowShared& shared) { return shared.state.closed->load(); }
std::optional<lumo::ForegroundExecutor> window_foreground(MacWindowShared& shared) { return shared.state.foreground; }
std::shared_ptr<std::atomic<bool>> window_cursor_visible(MacWindowShared& shared) {
    return shared.state.cursor_visible;
}

lumo::AnyWindowHandle window_handle(MacWindowShared& shared) { return shared.state.handle; }
std::shared_ptr<std::atomic<bool>> window_closed_flag(MacWindowShared& shared) { return shared.state.closed; }
bool window_in_simple_fullscreen(MacWindowShared& shared) { return shared.state.chrome.simple_fullscreen.has_value(); }
WindowTabCallbacks& window_tab_callbacks(MacWindowShared& shared) { return shared.state.tabs; }

namespace {

// The count a native object holds: a heap copy of the shared pointer in "windowState".
Shared* held_count(id object) {
    Ivar ivar = class_getInstanceVariable(object_getClass(object), WINDOW_STATE);
    auto* slot = reinterpret_cast<Shared**>(reinterpret_cast<char*>(object) + ivar_getOffset(ivar));
    return *slot;
}
void store_count(id object, Shared shared) {
    Ivar ivar = class_getInstanceVariable(object_getClass(object), WINDOW_STATE);
    auto* slot = reinterpret_cast<Shared**>(reinterpret_cast<char*>(object) + ivar_getOffset(ivar));
    *slot = new Shared(std::move(shared));
}
// A count of the handler's own for its whole run.
Shared state_of(id object) {
    Shared* held = held_count(object);
    return held ? *held : Shared{};
}

// The screen's frame and backing scale, when the window has one.
std::optional<CGRect> screen_frame(id window) {
    id screen = msg_send<id>(window, "screen");
    if (!screen)
        return std::nullopt;
    return msg_send<CGRect>(screen, "frame");
}
float scale_of(id window) {
    id screen = msg_send<id>(window, "screen");
    if (!screen || !msg_send<BOOL>(screen, "respondsToSelector:", sel_registerName("backingScaleFactor")))
        return window_scale_factor(std::nullopt);
    return window_scale_factor(msg_send<double>(screen, "backingScaleFactor"));
}
Bounds<Pixels> bounds_of(id window) {
    return window_bounds_on_screen(msg_send<CGRect>(window, "frame"), screen_frame(window));
}
Size<Pixels> content_size_of(id window) {
    CGRect frame = msg_send<CGRect>(msg_send<id>(window, "contentView"), "frame");
    return {Pixels(static_cast<float>(frame.size.width)), Pixels(static_cast<float>(frame.size.height))};
}
bool occlusion_visible(id window) {
    return msg_send<NSUInteger>(window, "occlusionState") & NSWindowOcclusionStateVisible;
}

// ---- Traffic lights (state locked) ----

struct Buttons {
    id close, miniaturize, zoom, container;
};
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

void update_tracking(const Buttons& b) {
    for (id view : {b.container, b.close, b.miniaturize, b.zoom})
        msg_send(view, "updateTrackingAreas");
}

void restore_traffic_light(MacWindowState& s) {
    if (!s.chrome.saved_traffic_lights)
        return;
    SavedTrafficLights saved = *s.chrome.saved_traffic_lights;
    s.chrome.saved_traffic_lights.reset();
    auto buttons = traffic_light_buttons(s.native.window);
    if (!buttons)
        return;
    msg_send(buttons->close, "setFrame:", saved.close);
    msg_send(buttons->miniaturize, "setFrame:", saved.miniaturize);
    msg_send(buttons->zoom, "setFrame:", saved.zoom);
    msg_send(buttons->container, "setFrame:", saved.container);
    update_tracking(*buttons);
}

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
    if (!s.chrome.saved_traffic_lights)
        s.chrome.saved_traffic_lights = SavedTrafficLights{
            msg_send<CGRect>(buttons->container, "frame"), msg_send<CGRect>(buttons->close, "frame"),
            msg_send<CGRect>(buttons->miniaturize, "frame"), msg_send<CGRect>(buttons->zoom, "frame")};
    double height = msg_send<CGRect>(s.native.window, "frame").size.height;
    auto frames = traffic_light_frames(
        *s.chrome.traffic_light_position, height, msg_send<CGRect>(buttons->container, "frame"),
        msg_send<CGRect>(buttons->close, "frame"), msg_send<CGRect>(buttons->miniaturize, "frame"));
    msg_send(buttons->container, "setFrame:", frames.container);
    msg_send(buttons->close, "setFrameOrigin:", frames.close);
    msg_send(buttons->miniaturize, "setFrameOrigin:", frames.miniaturize);
    msg_send(buttons->zoom, "setFrameOrigin:", frames.zoom);
    update_tracking(*buttons);
}

}  // namespace

void reposition_traffic_lights(MacWindowShared& shared) { move_traffic_light(shared.state); }

namespace {

// ---- Frame source (state locked) ----

void step(void* context) noexcept {
    Shared shared = state_of(static_cast<id>(context));
    if (!shared)
        return;
    call_restoring(shared->mutex, shared->state.callbacks.request_frame, lumo::RequestFrameOptions{false, false});
}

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
    auto display = static_cast<CGDirectDisplayID>(msg_send<NSUInteger>(number, "unsignedIntegerValue"));
    if (!s.native.frame_source) {
        dispatch_source_t source =
            dispatch_source_create(DISPATCH_SOURCE_TYPE_DATA_ADD, 0, 0, dispatch_get_main_queue());
        if (!source)
            lumo::fatal("function was marked as returning non-null, but actually returned NULL");
        dispatch_set_context(source, s.native.view);
        dispatch_source_set_event_handler_f(source, step);
        dispatch_resume(source);
        s.native.frame_source = std::make_unique<WindowFrameSource>(source);
        dispatch_release(source);  // the frame source holds its own reference
    }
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

template <class F>
void spawn_on_main(MacWindowState& s, F work) {
    if (!s.foreground)
        return;
    s.foreground
        ->spawn([](F job) -> task_runtime::Future<void> {
            job();
            co_return;
        }(std::move(work)))
        .detach();
}

// ---- Window handlers ----

BOOL yes(id, SEL) noexcept { return YES; }

void dealloc_window(id self, SEL) noexcept {
    delete held_count(self);
    // A panel goes on to NSPanel's own dealloc, so whatever NSPanel adds is released too.
    Class super = msg_send<BOOL>(self, "isKindOfClass:", PANEL_CLASS) ? NS_PANEL.get() : NS_WINDOW.get();
    objc_super s{self, super};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&s, sel_registerName("dealloc"));
}

void dealloc_view(id self, SEL) noexcept {
    delete held_count(self);
    objc_super s{self, NS_VIEW.get()};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&s, sel_registerName("dealloc"));
}

void window_did_resize(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    std::lock_guard lock(shared->mutex);
    move_traffic_light(shared->state);
}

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
    if (occlusion_visible(s.native.window)) {
        move_traffic_light(s);
        start_display_link(s);
    } else if (!draw_occluded_from_environment()) {
        stop_frame_source(s);
    }
    if (s.last_visibility != 2)
        spawn_on_main(s, [shared] { report_visibility(shared); });
}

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
    if (system_at_least_15_3() && shared->state.chrome.transparent_titlebar)
        msg_send(shared->state.native.window, "setTitlebarAppearsTransparent:", BOOL{YES});
}

void window_did_move(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    call_restoring(shared->mutex, shared->state.callbacks.moved);
}

void update_window_scale_factor(const Shared& shared);

void window_did_change_screen(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    {
        std::lock_guard lock(shared->mutex);
        start_display_link(shared->state);
    }
    update_window_scale_factor(shared);
}

void window_did_change_key_status(id self, SEL selector, id) noexcept {
    Shared shared = state_of(self);
    std::unique_lock lock(shared->mutex);
    MacWindowState& s = shared->state;
    bool is_key = msg_send<BOOL>(s.native.window, "isKeyWindow");
    if (s.cursor_visible)
        s.cursor_visible->store(true);
    bool became_key = selector == sel_registerName("windowDidBecomeKey:");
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
        lock.lock();
    }
    if (became_key) {
        if (s.activated_least_once)
            draw_now(*shared, lock);
        else
            s.activated_least_once = true;
    }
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
    return call_restoring(shared->mutex, shared->state.callbacks.should_close).value_or(true) ? YES : NO;
}

void close_window(id self, SEL) noexcept {
    // The close callback is dropped once the window has closed, unlocked.
    lumo::UniqueFunction<void()> ran;
    if (Shared shared = state_of(self)) {
        std::unique_lock lock(shared->mutex);
        shared->state.closed->store(true);
        bool was_simple_fullscreen = std::exchange(shared->state.chrome.simple_fullscreen, std::nullopt).has_value();
        // The presentation comes back before the close callback runs.
        auto leave_simple_fullscreen = [was_simple_fullscreen] {
            if (was_simple_fullscreen)
                if (auto restore = simple_fullscreen_presentation().pop())
                    msg_send(application(), "setPresentationOptions:", static_cast<NSUInteger>(*restore));
        };
        bool closed = use_once(lock, shared->state.callbacks.close, [&](auto& close_callback) {
            leave_simple_fullscreen();
            close_callback();
            ran = std::exchange(close_callback, nullptr);
        });
        lock.unlock();
        if (!closed)
            leave_simple_fullscreen();
    }
    objc_super s{self, NS_WINDOW.get()};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&s, sel_registerName("close"));
}

void add_titlebar_accessory_view_controller(id self, SEL, id controller) noexcept {
    objc_super s{self, NS_WINDOW.get()};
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

void set_frame_size(id self, SEL, CGSize size) noexcept {
    Shared shared = state_of(self);
    {
        std::lock_guard lock(shared->mutex);
        CGSize current = msg_send<CGRect>(self, "frame").size;
        if (!frame_size_changed(current.width, current.height, size.width, size.height))
            return;
        objc_super s{self, NS_VIEW.get()};
        reinterpret_cast<void (*)(objc_super*, SEL, CGSize)>(objc_msgSendSuper)(&s, sel_registerName("setFrameSize:"),
                                                                                size);
        auto drawable = drawable_size(size.width, size.height, scale_of(shared->state.native.window));
        shared->state.native.renderer->update_drawable_size(drawable.width.value, drawable.height.value);
    }
    report_resize(*shared);
}

id make_backing_layer(id self, SEL) noexcept {
    Shared shared = state_of(self);
    if (!shared)
        return nil;
    std::lock_guard lock(shared->mutex);
    return shared->state.native.renderer ? shared->state.native.renderer->layer() : nil;
}

void display_layer(id self, SEL, id) noexcept {
    Shared shared = state_of(self);
    std::unique_lock lock(shared->mutex);
    draw_now(*shared, lock);
}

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
    return blocks ? msg_send<CGRect>(self, "bounds") : CGRect{};
}

// ---- BlurredView ----

id blurred_view_init_with_frame(id self, SEL, CGRect frame) noexcept {
    objc_super s{self, NS_VISUAL_EFFECT_VIEW.get()};
    id view = reinterpret_cast<id (*)(objc_super*, SEL, CGRect)>(objc_msgSendSuper)(
        &s, sel_registerName("initWithFrame:"), frame);
    msg_send(view, "setMaterial:", NSVisualEffectMaterial{NSVisualEffectMaterialSelection});
    msg_send(view, "setState:", NSVisualEffectState{NSVisualEffectStateActive});
    return view;
}

void blurred_view_update_layer(id self, SEL) noexcept {
    objc_super s{self, NS_VISUAL_EFFECT_VIEW.get()};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&s, sel_registerName("updateLayer"));
    if (id layer = msg_send<id>(self, "layer"))
        remove_layer_background(layer);
}

// ---- Class building ----

Class declare(const char* name, const char* superclass) {
    Class cls = objc_allocateClassPair(require_class(superclass), name, 0);
    if (!cls)
        lumo::fatal(fmt::format("Class with name {} already exists", name));
    return cls;
}

void add_state_ivar(Class cls) {
    if (!class_addIvar(cls, WINDOW_STATE, sizeof(void*), 3, "^v"))
        lumo::fatal(fmt::format("could not add {} to {}", WINDOW_STATE, class_getName(cls)));
}

void adopt(Class cls, const char* protocol) {
    Protocol* p = objc_getProtocol(protocol);
    if (!p)
        lumo::fatal(fmt::format("Protocol {} could not be found", protocol));
    class_addProtocol(cls, p);
}

constexpr const char* RECT = "{CGRect={CGPoint=dd}{CGSize=dd}}";

Class build_window_class(const char* name, const char* superclass) {
    Class cls = declare(name, superclass);
    add_state_ivar(cls);
    add(cls, "dealloc", dealloc_window, "v@:");
    add(cls, "canBecomeMainWindow", yes, "B@:");
    add(cls, "canBecomeKeyWindow", yes, "B@:");
    add(cls, "windowDidResize:", window_did_resize, "v@:@");
    add(cls, "windowDidChangeOcclusionState:", window_did_change_occlusion_state, "v@:@");
    add(cls, "windowWillEnterFullScreen:", window_will_enter_fullscreen, "v@:@");
    add(cls, "windowWillExitFullScreen:", window_will_exit_fullscreen, "v@:@");
    add(cls, "windowDidExitFullScreen:", window_did_resize, "v@:@");
    add(cls, "windowDidMove:", window_did_move, "v@:@");
    add(cls, "windowDidChangeScreen:", window_did_change_screen, "v@:@");
    add(cls, "windowDidBecomeKey:", window_did_change_key_status, "v@:@");
    add(cls, "windowDidResignKey:", window_did_change_key_status, "v@:@");
    add(cls, "windowShouldClose:", window_should_close, "B@:@");
    add(cls, "close", close_window, "v@:");
    adopt(cls, "NSDraggingSource");
    add(cls, "addTitlebarAccessoryViewController:", add_titlebar_accessory_view_controller, "v@:@");
    add_drag_methods(cls);
    add_tab_methods(cls);
    objc_registerClassPair(cls);
    return cls;
}

void register_all() {
    WINDOW_CLASS = build_window_class("LUMOWindow", "NSWindow");
    PANEL_CLASS = build_window_class("LUMOPanel", "NSPanel");

    Class view = declare("LUMOView", "NSView");
    add_state_ivar(view);
    add(view, "dealloc", dealloc_view, "v@:");
    add(view, "makeBackingLayer", make_backing_layer, "@@:");
    adopt(view, "CALayerDelegate");
    add(view, "viewDidChangeBackingProperties", view_did_change_backing_properties, "v@:");
    add(view, "setFrameSize:", set_frame_size, "v@:{CGSize=dd}");
    add(view, "displayLayer:", display_layer, "v@:@");
    adopt(view, "NSTextInputClient");
    add_key_methods(view);
    add_mouse_methods(view);
    add(view, "viewDidChangeEffectiveAppearance", view_did_change_effective_appearance, "v@:");
    add(view, "_opaqueRectForWindowMoveWhenInTitlebar", opaque_rect_for_window_move_when_in_titlebar,
        (std::string(RECT) + "@:").c_str());
    objc_registerClassPair(view);
    VIEW_CLASS = view;

    Class blurred = declare("BlurredView", "NSVisualEffectView");
    add(blurred, "initWithFrame:", blurred_view_init_with_frame, (std::string("@@:") + RECT).c_str());
    add(blurred, "updateLayer", blurred_view_update_layer, "v@:");
    objc_registerClassPair(blurred);
    BLURRED_VIEW_CLASS = blurred;

    Class delegate = declare("LUMOWindowStateArchiverDelegate", "NSObject");
    Class unarchiver = declare("LUMOWindowStateKeyedUnarchiver", "NSKeyedUnarchiver");
    add_archiver_methods(delegate, unarchiver);
    objc_registerClassPair(delegate);
    ARCHIVER_DELEGATE_CLASS = delegate;
    objc_registerClassPair(unarchiver);
    UNARCHIVER_CLASS = unarchiver;
}

}  // namespace

void build_classes() {
    static std::once_flag once;
    std::call_once(once, register_all);
}
Class window_class() { return build_classes(), WINDOW_CLASS; }
Class panel_class() { return build_classes(), PANEL_CLASS; }
Class view_class() { return build_classes(), VIEW_CLASS; }
Class blurred_view_class() { return build_classes(), BLURRED_VIEW_CLASS; }

std::optional<lumo::AnyWindowHandle> active_window() {
    id main_window = msg_send<id>(application(), "mainWindow");
    if (!main_window || !msg_send<BOOL>(main_window, "isKindOfClass:", window_class()))
        return std::nullopt;
    Shared shared = state_of(main_window);
    if (!shared)
        return std::nullopt;
    std::lock_guard lock(shared->mutex);
    return shared->state.handle;
}

std::vector<lumo::AnyWindowHandle> ordered_windows() {
    std::vector<lumo::AnyWindowHandle> handles;
    id windows = msg_send<id>(application(), "orderedWindows");
    Class ours = window_class();
    for (NSUInteger i = 0, n = windows ? msg_send<NSUInteger>(windows, "count") : 0; i < n; ++i) {
        id window = msg_send<id>(windows, "objectAtIndex:", i);
        if (!msg_send<BOOL>(window, "isKindOfClass:", ours))
            continue;
        if (Shared shared = state_of(window)) {
            std::lock_guard lock(shared->mutex);
            handles.push_back(shared->state.handle);
        }
    }
    return handles;
}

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

// ---- MacWindow ----

MacWindow::MacWindow(std::shared_ptr<MacWindowShared> shared) : shared_(std::move(shared)) {}
MacWindow::MacWindow(MacWindow&&) noexcept = default;

MacWindow MacWindow::open(lumo::AnyWindowHandle handle, lumo::WindowParams params,
                          std::shared_ptr<std::atomic<bool>> cursor_visible, lumo::ForegroundExecutor foreground,
                          std::shared_ptr<lumo_apple::InstanceBufferPool> instance_buffer_pool) {
    build_classes();
    AutoreleasePool pool;
    class_send(NS_WINDOW.get(), "setAllowsAutomaticWindowTabbing:", BOOL{params.tabbing_identifier.has_value()});

    std::uint64_t mask = window_style_mask(params);
    WindowKindTraits traits = window_kind_traits(params.kind);
    mask |= traits.extra_style;
    Class cls = traits.panel ? PANEL_CLASS : WINDOW_CLASS;

    // The display asked for when it is active, else the primary one, and its screen.
    CGDirectDisplayID display_id = MacDisplay::primary().id().value;
    if (params.display_id)
        for (const MacDisplay& d : MacDisplay::all())
            if (d.id() == *params.display_id)
                display_id = d.id().value;
    id screen = nil;
    id screens = class_send<id>(NS_SCREEN.get(), "screens");
    for (NSUInteger i = 0, n = msg_send<NSUInteger>(screens, "count"); i < n; ++i) {
        id candidate = msg_send<id>(screens, "objectAtIndex:", i);
        id number =
            msg_send<id>(msg_send<id>(candidate, "deviceDescription"), "objectForKey:", ns_string("NSScreenNumber"));
        if (number && msg_send<NSUInteger>(number, "unsignedIntegerValue") == display_id)
            screen = candidate;
    }
    if (!screen)
        screen = class_send<id>(NS_SCREEN.get(), "mainScreen");
    CGRect frame = screen ? msg_send<CGRect>(screen, "frame") : CGRect{};
    CGPoint origin = appkit_content_origin(frame, CGDisplayBounds(display_id).size.height, params.bounds);
    CGRect content{origin, {params.bounds.size.width.value, params.bounds.size.height.value}};

    id window =
        msg_send<id>(class_send<id>(cls, "alloc"), "initWithContentRect:styleMask:backing:defer:screen:", content,
                     static_cast<NSUInteger>(mask), NSBackingStoreType{NSBackingStoreBuffered}, BOOL{NO}, screen);
    if (!window)
        lumo::fatal("assertion failed: !native_window.is_null()");
    id dragged_types = class_send<id>(NS_MUTABLE_ARRAY.get(), "array");
    msg_send(dragged_types, "addObject:", NSFilenamesPboardType);
    msg_send(window, "registerForDraggedTypes:", dragged_types);
    msg_send(window, "setReleasedWhenClosed:", BOOL{NO});
    CGRect content_bounds = msg_send<CGRect>(msg_send<id>(window, "contentView"), "bounds");
    id view = msg_send<id>(class_send<id>(VIEW_CLASS, "alloc"), "initWithFrame:", content_bounds);
    if (!view)
        lumo::fatal("assertion failed: !native_view.is_null()");

    auto shared = std::make_shared<MacWindowShared>();
    MacWindowState& s = shared->state;
    s.native.renderer =
        lumo_apple::new_renderer(std::move(instance_buffer_pool), window, view,
                                 {params.bounds.size.width.value, params.bounds.size.height.value}, false);
    {
        auto drawable =
            drawable_size(params.bounds.size.width.value, params.bounds.size.height.value, scale_of(window));
        s.native.renderer->update_drawable_size(drawable.width.value, drawable.height.value);
    }
    s.handle = handle;
    s.foreground.emplace(std::move(foreground));
    s.cursor_visible = std::move(cursor_visible);
    s.native.window = window;
    s.native.view = view;
    if (params.titlebar) {
        if (params.titlebar->traffic_light_position)
            s.chrome.traffic_light_position = CGPoint{params.titlebar->traffic_light_position->x.value,
                                                      params.titlebar->traffic_light_position->y.value};
        s.chrome.transparent_titlebar = params.titlebar->appears_transparent;
    }
    s.chrome.content_blocks_titlebar_drag = params.content_blocks_titlebar_drag;
    store_count(window, shared);
    msg_send(window, "setDelegate:", window);
    store_count(view, shared);

    MacWindow result(shared);
    if (params.titlebar && params.titlebar->title)
        result.set_title(std::string_view(*params.titlebar->title));
    msg_send(window, "setMovable:", BOOL{params.is_movable});
    if (params.window_min_size)
        msg_send(window, "setContentMinSize:",
                 CGSize{params.window_min_size->width.value, params.window_min_size->height.value});
    if (!params.titlebar || params.titlebar->appears_transparent) {
        msg_send(window, "setTitlebarAppearsTransparent:", BOOL{YES});
        msg_send(window, "setTitleVisibility:", NSWindowTitleVisibility{NSWindowTitleHidden});
    }
    msg_send(view, "setAutoresizingMask:", NSAutoresizingMaskOptions{NSViewWidthSizable | NSViewHeightSizable});
    msg_send(view, "setWantsBestResolutionOpenGLSurface:", BOOL{YES});
    msg_send(view, "setWantsLayer:", BOOL{YES});
    msg_send(view, "setLayerContentsRedrawPolicy:",
             NSViewLayerContentsRedrawPolicy{NSViewLayerContentsRedrawDuringViewResize});
    msg_send(msg_send<id>(window, "contentView"), "addSubview:", view);
    msg_send(view, "release");  // the content view holds it now
    msg_send<BOOL>(window, "makeFirstResponder:", view);

    id main_window = msg_send<id>(application(), "mainWindow");
    id sheet_parent = nil;
    switch (params.kind) {
        case lumo::WindowKind::PopUp: {
            // A pop-up takes no mouse-moved events as a window; its view's tracking area
            // delivers them, over the whole view and whether the application is active or not.
            id area = msg_send<id>(class_send<id>(NS_TRACKING_AREA.get(), "alloc"),
                                   "initWithRect:options:owner:userInfo:", CGRect{},
                                   NSTrackingAreaOptions{NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved |
                                                         NSTrackingActiveAlways | NSTrackingInVisibleRect},
                                   view, id{nil});
            msg_send(view, "addTrackingArea:", area);
            msg_send(area, "release");  // the view holds it
            msg_send(window, "setLevel:", NSInteger{traits.level});
            msg_send(window,
                     "setAnimationBehavior:", NSWindowAnimationBehavior{NSWindowAnimationBehaviorUtilityWindow});
            msg_send(window, "setCollectionBehavior:",
                     NSWindowCollectionBehavior{NSWindowCollectionBehaviorCanJoinAllSpaces |
                                                NSWindowCollectionBehaviorFullScreenAuxiliary});
            break;
        }
        case lumo::WindowKind::Dialog:
            // A dialog over a sheet goes on that sheet, so sheets stack instead of waiting.
            if (main_window) {
                id attached = msg_send<id>(main_window, "attachedSheet");
                sheet_parent = attached ? attached : main_window;
                msg_send(sheet_parent, "beginSheet:completionHandler:", window, id{nil});
            }
            break;
        default: {
            msg_send(window, "setLevel:", NSInteger{traits.level});
            msg_send(window, "setAcceptsMouseMovedEvents:", BOOL{YES});
            msg_send(window, "setTabbingIdentifier:",
                     params.tabbing_identifier ? ns_string(std::string_view(*params.tabbing_identifier)) : id{nil});
            if (params.tabbing_identifier && main_window && main_window != window) {
                bool main_fullscreen = msg_send<NSUInteger>(main_window, "styleMask") & NSWindowStyleMaskFullScreen;
                auto mode = global_setting("AppleWindowTabbingMode");
                if (joins_tab_group(mode ? std::optional<std::string_view>(*mode) : std::nullopt, main_fullscreen) &&
                    msg_send<BOOL>(main_window, "respondsToSelector:", sel_registerName("addTabbedWindow:ordered:")) &&
                    msg_send<BOOL>(main_window, "isVisible")) {
                    msg_send(main_window, "addTabbedWindow:ordered:", window, NSWindowOrderingMode{NSWindowAbove});
                    if (!main_fullscreen)
                        msg_send(window, "orderFront:", id{nil});
                }
            }
            break;
        }
    }

    if (params.focus && params.show)
        msg_send(window, "makeKeyAndOrderFront:", id{nil});
    else if (params.show)
        msg_send(window, "orderFront:", id{nil});
    msg_send(window, "setFrameTopLeftPoint:", origin);

    std::lock_guard lock(shared->mutex);
    move_traffic_light(s);
    s.chrome.sheet_parent = sheet_parent;
    return result;
}

MacWindow::~MacWindow() {
    if (!shared_)
        return;
    // Dropped after the lock: the framework's handler and callbacks may reach back into the window.
    std::unique_ptr<lumo::PlatformInputHandler> input_handler;
    lumo::UniqueFunction<void(lumo::WindowVisibility)> visibility_change;
    std::lock_guard lock(shared_->mutex);
    MacWindowState& s = shared_->state;
    input_handler = std::move(s.input.input_handler);
    id sheet_parent = std::exchange(s.chrome.sheet_parent, nil);
    s.native.frame_source.reset();  // stops the subscription and lets go of the GCD source
    id window = s.native.window;
    msg_send(window, "setDelegate:", id{nil});
    visibility_change = std::exchange(s.callbacks.visibility_change, nullptr);
    // The parent may be closed first, its own close going ahead of this one: held until the
    // sheet has ended.
    if (sheet_parent && s.foreground)
        msg_send(sheet_parent, "retain");
    spawn_on_main(s, [sheet_parent, window] {
        if (sheet_parent) {
            msg_send(sheet_parent, "endSheet:", window);
            msg_send(sheet_parent, "release");
        }
        msg_send(window, "close");
        msg_send(window, "autorelease");
    });
}

id MacWindow::native_window() const { return shared_->state.native.window; }
id MacWindow::native_view() const { return shared_->state.native.view; }

void MacWindow::draw(const lumo::Scene& scene) {
    // The renderer lives as long as the state and is only used on the main thread: the lock is
    // not held across the wait for a drawable nor the render, so a handler or another thread's
    // query never waits for a frame.
    lumo_apple::MetalRenderer* renderer;
    {
        std::lock_guard lock(shared_->mutex);
        renderer = shared_->state.native.renderer.get();
    }
    renderer->draw(scene);
}

std::shared_ptr<lumo_apple::MetalAtlas> MacWindow::sprite_atlas() {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.native.renderer->sprite_atlas();
}

id MacWindow::layer() const { return shared_->state.native.renderer->layer(); }

// ---- Queries ----

Bounds<Pixels> MacWindow::bounds() {
    std::lock_guard lock(shared_->mutex);
    return bounds_of(shared_->state.native.window);
}

bool MacWindow::is_maximized() {
    std::lock_guard lock(shared_->mutex);
    id window = shared_->state.native.window;
    id screen = msg_send<id>(window, "screen");
    if (!screen)
        return false;
    CGSize f = msg_send<CGRect>(window, "frame").size;
    CGSize v = msg_send<CGRect>(screen, "visibleFrame").size;
    return static_cast<float>(f.width) == static_cast<float>(v.width) &&
           static_cast<float>(f.height) == static_cast<float>(v.height);
}

lumo::WindowBounds MacWindow::window_bounds() {
    std::lock_guard lock(shared_->mutex);
    MacWindowState& s = shared_->state;
    if (msg_send<NSUInteger>(s.native.window, "styleMask") & NSWindowStyleMaskFullScreen)
        return lumo::WindowBounds::Fullscreen(s.chrome.fullscreen_restore_bounds);
    if (s.chrome.simple_fullscreen)
        return lumo::WindowBounds::Windowed(s.chrome.simple_fullscreen->window_bounds);
    return lumo::WindowBounds::Windowed(bounds_of(s.native.window));
}

Size<Pixels> MacWindow::content_size() {
    std::lock_guard lock(shared_->mutex);
    return content_size_of(shared_->state.native.window);
}

float MacWindow::scale_factor() {
    std::lock_guard lock(shared_->mutex);
    return scale_of(shared_->state.native.window);
}

lumo::WindowAppearance appearance_named(id name, std::string_view log_target) {
    if (name == NSAppearanceNameVibrantLight)
        return lumo::WindowAppearance::VibrantLight;
    if (name == NSAppearanceNameVibrantDark)
        return lumo::WindowAppearance::VibrantDark;
    if (name == NSAppearanceNameAqua)
        return lumo::WindowAppearance::Light;
    if (name == NSAppearanceNameDarkAqua)
        return lumo::WindowAppearance::Dark;
    // Standard output belongs to the scripts that read the launcher's answers.
    std::string line = fmt::format("unknown appearance: {:?}", text_of(name).value_or(""));
    lumo::log::warn(log_target, "{}", line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return lumo::WindowAppearance::Light;
}

lumo::WindowAppearance MacWindow::appearance() {
    id name;
    {
        std::lock_guard lock(shared_->mutex);
        name = msg_send<id>(msg_send<id>(shared_->state.native.window, "effectiveAppearance"), "name");
    }
    return appearance_named(name, lumo::log::APP);
}

std::shared_ptr<MacDisplay> MacWindow::display() {
    std::lock_guard lock(shared_->mutex);
    id screen = msg_send<id>(shared_->state.native.window, "screen");
    if (!screen)
        return nullptr;
    id number = msg_send<id>(msg_send<id>(screen, "deviceDescription"), "objectForKey:", ns_string("NSScreenNumber"));
    if (!number)
        return nullptr;
    return std::make_shared<MacDisplay>(static_cast<CGDirectDisplayID>(msg_send<unsigned>(number, "unsignedIntValue")));
}

bool MacWindow::is_active() {
    std::lock_guard lock(shared_->mutex);
    return msg_send<BOOL>(shared_->state.native.window, "isKeyWindow");
}

lumo::WindowVisibility MacWindow::visibility() {
    std::lock_guard lock(shared_->mutex);
    return occlusion_visible(shared_->state.native.window) ? lumo::WindowVisibility::Visible
                                                           : lumo::WindowVisibility::NotVisible;
}

bool MacWindow::is_fullscreen() {
    std::lock_guard lock(shared_->mutex);
    return msg_send<NSUInteger>(shared_->state.native.window, "styleMask") & NSWindowStyleMaskFullScreen;
}

bool MacWindow::is_simple_fullscreen() {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.chrome.simple_fullscreen.has_value();
}

std::string MacWindow::get_title() {
    std::lock_guard lock(shared_->mutex);
    return text_of(msg_send<id>(shared_->state.native.window, "title")).value_or("");
}

// ---- Callbacks ----

void MacWindow::on_request_frame(lumo::UniqueFunction<void(lumo::RequestFrameOptions)> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.request_frame, std::move(callback));
}
void MacWindow::on_active_status_change(lumo::UniqueFunction<void(bool)> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.active_status_change, std::move(callback));
}
void MacWindow::on_visibility_change(lumo::UniqueFunction<void(lumo::WindowVisibility)> callback) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.last_visibility = occlusion_visible(shared_->state.native.window) ? 0 : 1;
    }
    install_callback(shared_->mutex, shared_->state.callbacks.visibility_change, std::move(callback));
}
void MacWindow::on_resize(lumo::UniqueFunction<void(Size<Pixels>, float)> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.resize, std::move(callback));
}
void MacWindow::on_moved(lumo::UniqueFunction<void()> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.moved, std::move(callback));
}
void MacWindow::on_should_close(lumo::UniqueFunction<bool()> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.should_close, std::move(callback));
}
void MacWindow::on_close(lumo::UniqueFunction<void()> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.close, std::move(callback));
}
void MacWindow::on_appearance_changed(lumo::UniqueFunction<void()> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.appearance_changed, std::move(callback));
}

// ---- Features ----

namespace {
// A task on the main thread that does nothing once the window is closed.
template <class F>
void deferred(const Shared& shared, F work) {
    std::lock_guard lock(shared->mutex);
    auto closed = shared->state.closed;
    spawn_on_main(shared->state, [shared, closed, work = std::move(work)]() mutable {
        if (!closed->load())
            work(shared);
    });
}
}  // namespace

void MacWindow::set_traffic_light_position(lumo::Point<Pixels> position) {
    std::lock_guard lock(shared_->mutex);
    shared_->state.chrome.traffic_light_position = CGPoint{position.x.value, position.y.value};
    move_traffic_light(shared_->state);
}

void MacWindow::toggle_fullscreen() {
    deferred(shared_, [](const Shared& s) { msg_send(s->state.native.window, "toggleFullScreen:", id{nil}); });
}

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
            if (auto restore = simple_fullscreen_presentation().pop())
                msg_send(application(), "setPresentationOptions:", static_cast<NSUInteger>(*restore));
            msg_send(window, "setStyleMask:", static_cast<NSUInteger>(record.style_mask));
            msg_send(window, "setFrame:display:", record.native_frame, BOOL{YES});
        } else {
            id screen = msg_send<id>(window, "screen");
            if (!screen)
                return;
            s.chrome.simple_fullscreen = SimpleFullscreenRecord{msg_send<CGRect>(window, "frame"), bounds_of(window),
                                                                msg_send<NSUInteger>(window, "styleMask")};
            lock.unlock();
            if (auto options =
                    simple_fullscreen_presentation().push(msg_send<NSUInteger>(application(), "presentationOptions")))
                msg_send(application(), "setPresentationOptions:", static_cast<NSUInteger>(*options));
            msg_send(window, "setStyleMask:", NSWindowStyleMask{NSWindowStyleMaskBorderless});
            msg_send(window, "setFrame:display:", msg_send<CGRect>(screen, "frame"), BOOL{YES});
        }
        msg_send(window, "makeKeyAndOrderFront:", id{nil});
        msg_send<BOOL>(window, "makeFirstResponder:", s.native.view);
    });
}

void MacWindow::zoom() {
    deferred(shared_, [](const Shared& s) { msg_send(s->state.native.window, "zoom:", id{nil}); });
}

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

void MacWindow::resize(Size<Pixels> size) {
    deferred(shared_, [size](const Shared& s) {
        msg_send(s->state.native.window, "setContentSize:",
                 CGSize{static_cast<double>(size.width.value), static_cast<double>(size.height.value)});
    });
}

void MacWindow::titlebar_double_click(bool zoom_allowed, bool minimize_allowed) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->state.chrome.simple_fullscreen)
            return;
    }
    deferred(shared_, [zoom_allowed, minimize_allowed](const Shared& s) {
        id window = s->state.native.window;
        auto setting = global_setting("AppleActionOnDoubleClick");
        switch (titlebar_double_click_action(setting ? std::optional<std::string_view>(*setting) : std::nullopt,
                                             zoom_allowed, minimize_allowed)) {
            case DoubleClickAction::None:
                break;
            case DoubleClickAction::Minimize:
                msg_send(window, "miniaturize:", id{nil});
                break;
            case DoubleClickAction::Fill:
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

void MacWindow::set_title(std::string_view title) {
    id window;
    {
        std::lock_guard lock(shared_->mutex);
        window = shared_->state.native.window;
    }
    id text = ns_string(title);
    msg_send(application(), "changeWindowsItem:title:filename:", window, text, BOOL{NO});
    msg_send(window, "setTitle:", text);
    std::lock_guard lock(shared_->mutex);
    move_traffic_light(shared_->state);
}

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
    msg_send(window, "setRepresentedFilename:", ns_string(text));
    std::lock_guard lock(shared_->mutex);
    move_traffic_light(shared_->state);
}

void MacWindow::request_attention() {
    std::lock_guard lock(shared_->mutex);
    if (msg_send<BOOL>(shared_->state.native.window, "isKeyWindow"))
        return;
    spawn_on_main(shared_->state, [] {
        msg_send<NSInteger>(application(), "requestUserAttention:", NSRequestUserAttentionType{NSInformationalRequest});
    });
}

void MacWindow::play_system_bell() { NSBeep(); }

// ---- Background ----

void MacWindow::set_background_appearance(lumo::WindowBackgroundAppearance appearance) {
    std::lock_guard lock(shared_->mutex);
    MacWindowState& s = shared_->state;
    s.native.background = appearance;
    bool opaque = appearance == lumo::WindowBackgroundAppearance::Opaque;
    s.native.renderer->update_transparency(!opaque);
    msg_send(s.native.window, "setOpaque:", BOOL{opaque});
    id color =
        class_send<id>(NS_COLOR.get(), "colorWithSRGBRed:green:blue:alpha:", 0.0, 0.0, 0.0, opaque ? 1.0 : 0.0001);
    msg_send(s.native.window, "setBackgroundColor:", color);
    id content = msg_send<id>(s.native.window, "contentView");
    if (appearance == lumo::WindowBackgroundAppearance::Blurred) {
        if (!s.native.blur_view) {
            id blur = msg_send<id>(class_send<id>(BLURRED_VIEW_CLASS, "alloc"),
                                   "initWithFrame:", msg_send<CGRect>(content, "bounds"));
            msg_send(blur, "setAutoresizingMask:", NSAutoresizingMaskOptions{NSViewWidthSizable | NSViewHeightSizable});
            msg_send(content, "addSubview:positioned:relativeTo:", blur, NSWindowOrderingMode{NSWindowBelow}, id{nil});
            msg_send(blur, "release");  // the content view owns it
            s.native.blur_view = blur;
        }
    } else if (s.native.blur_view) {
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
    std::shared_ptr<MacA11yAdapter> old;
    {
        std::lock_guard lock(shared_->mutex);
        auto adapter = std::make_shared<MacA11yAdapter>(shared_->state.native.window, std::move(callbacks.activation),
                                                        std::move(callbacks.action));
        adapter->update_view_focus_state(msg_send<BOOL>(shared_->state.native.window, "isKeyWindow"));
        old = std::exchange(shared_->state.native.a11y, std::move(adapter));
    }
    // Never called on this system: dropped with the old adapter, unlocked.
    callbacks.deactivation = nullptr;
}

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

std::shared_ptr<MacA11yAdapter> MacWindow::a11y_adapter() {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.native.a11y;
}

id MacWindow::blur_view() {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.native.blur_view;
}

}  // namespace lumo_macos
