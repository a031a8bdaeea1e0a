// MacWindow: opening a native window of each kind, closing it, drawing, the queries and the
// framework's callbacks. Its native classes and handlers are window_native.cpp and
// window_handlers.cpp; its features window_features.cpp.
//
// Sections: opening; MacWindow; queries; callbacks.
#include "lumo_macos/window.hpp"

#include <AppKit/AppKit.h>
#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/display.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window_rules.hpp"
#include "system_classes.hpp"
#include "window_native.hpp"
#include "window_state.hpp"

namespace lumo_macos {

using lumo::Bounds;
using lumo::Pixels;
using lumo::Size;

namespace {

// ---- Opening ----

CachedClass NS_TRACKING_AREA("NSTrackingArea");

// Where the content goes: the screen of the display asked for when it is active, else of the
// primary one (else the main screen), and the content rect in AppKit's coordinates.
struct WindowPlacement {
    id screen = nil;
    CGPoint origin{};
    CGRect content{};
};

// The primary display is the fallback, so an id in params.display_id that matches no active
// display leaves the window on the primary display.
WindowPlacement placement_for(const lumo::WindowParams& params) {
    CGDirectDisplayID display_id = MacDisplay::primary().id().value;
    if (params.display_id)
        for (const MacDisplay& d : MacDisplay::all())
            if (d.id() == *params.display_id)
                display_id = d.id().value;
    // Every screen is checked against the display id through its NSScreenNumber entry, and the
    // last match wins; with no match the main screen is used.
    id screen = nil;
    id screens = class_send<id>(ns_screen_class.get(), "screens");
    for (NSUInteger i = 0, n = msg_send<NSUInteger>(screens, "count"); i < n; ++i) {
        id candidate = msg_send<id>(screens, "objectAtIndex:", i);
        id number =
            msg_send<id>(msg_send<id>(candidate, "deviceDescription"), "objectForKey:", ns_string("NSScreenNumber"));
        if (number && msg_send<NSUInteger>(number, "unsignedIntegerValue") == display_id)
            screen = candidate;
    }
    if (!screen)
        screen = class_send<id>(ns_screen_class.get(), "mainScreen");
    // With neither a matching screen nor a main screen, the frame is a zero rect, and the origin
    // comes only from the display height and the requested bounds.
    CGRect frame = screen ? msg_send<CGRect>(screen, "frame") : CGRect{};
    CGPoint origin = appkit_content_origin(frame, CGDisplayBounds(display_id).size.height, params.bounds);
    // The content rect keeps the requested size unchanged and takes only its origin from the
    // conversion.
    return {screen, origin, CGRect{origin, {params.bounds.size.width.value, params.bounds.size.height.value}}};
}

struct NativePair {
    id window;
    id view;
};

// The window (a panel for the kinds that are one) and its view, not yet in the window.
NativePair make_native_pair(const lumo::WindowParams& params, const WindowKindTraits& traits,
                            const WindowPlacement& placement) {
    // The base style mask from the parameters is widened by the bits this window kind adds.
    std::uint64_t mask = window_style_mask(params) | traits.extra_style;
    Class cls = traits.panel ? panel_class() : window_class();
    // The window is created at the placement's content rect on the chosen screen, buffered and not
    // deferred, so the native window exists as soon as this call returns.
    id window = msg_send<id>(
        class_send<id>(cls, "alloc"), "initWithContentRect:styleMask:backing:defer:screen:", placement.content,
        static_cast<NSUInteger>(mask), NSBackingStoreType{NSBackingStoreBuffered}, BOOL{NO}, placement.screen);
    if (!window)
        lumo::fatal("assertion failed: !native_window.is_null()");
    // File URLs are the only drag type registered, on the window itself.
    id dragged_types = class_send<id>(ns_mutable_array_class.get(), "array");
    msg_send(dragged_types, "addObject:", NSPasteboardTypeFileURL);
    msg_send(window, "registerForDraggedTypes:", dragged_types);
    // The window is not released on close; its last reference is dropped by the autorelease after
    // close in the destructor.
    msg_send(window, "setReleasedWhenClosed:", BOOL{NO});
    // The view is sized to the content view's current bounds, which are in the window's own
    // coordinates and not the screen's.
    CGRect content_bounds = msg_send<CGRect>(msg_send<id>(window, "contentView"), "bounds");
    id view = msg_send<id>(class_send<id>(view_class(), "alloc"), "initWithFrame:", content_bounds);
    if (!view)
        lumo::fatal("assertion failed: !native_view.is_null()");
    return {window, view};
}

// The state both native objects count, with its renderer drawing into the view.
WindowSharedPtr make_state(const NativePair& native, lumo::AnyWindowHandle handle, const lumo::WindowParams& params,
                           std::shared_ptr<std::atomic<bool>> cursor_visible, lumo::ForegroundExecutor foreground,
                           std::shared_ptr<lumo_apple::InstanceBufferPool> instance_buffer_pool) {
    auto shared = std::make_shared<MacWindowShared>();
    MacWindowState& s = shared->state;
    // The renderer starts at the logical size in points; the next step sets its drawable size from
    // the window's backing scale.
    s.native.renderer =
        lumo_apple::new_renderer(std::move(instance_buffer_pool), native.window, native.view,
                                 {params.bounds.size.width.value, params.bounds.size.height.value}, false);
    {
        auto drawable =
            drawable_size(params.bounds.size.width.value, params.bounds.size.height.value, scale_of(native.window));
        s.native.renderer->update_drawable_size(drawable.width.value, drawable.height.value);
    }
    s.handle = handle;
    s.foreground.emplace(std::move(foreground));
    s.cursor_visible = std::move(cursor_visible);
    s.native.window = native.window;
    s.native.view = native.view;
    if (params.titlebar) {
        if (params.titlebar->traffic_light_position)
            s.chrome.traffic_light_position = CGPoint{params.titlebar->traffic_light_position->x.value,
                                                      params.titlebar->traffic_light_position->y.value};
        s.chrome.transparent_titlebar = params.titlebar->appears_transparent;
    }
    s.chrome.content_blocks_titlebar_drag = params.content_blocks_titlebar_drag;
    // The window and the view each keep a count on the same shared state, and the window becomes
    // its own delegate between the two stores.
    store_count(native.window, shared);
    msg_send(native.window, "setDelegate:", native.window);
    store_count(native.view, shared);
    return shared;
}

// The window's settings from its parameters, and the view put in as first responder.
void configure(const NativePair& native, const lumo::WindowParams& params) {
    id window = native.window;
    id view = native.view;
    // Settings apply to every kind before the kind-specific step in settle_kind runs.
    msg_send(window, "setMovable:", BOOL{params.is_movable});
    if (params.window_min_size)
        msg_send(window, "setContentMinSize:",
                 CGSize{params.window_min_size->width.value, params.window_min_size->height.value});
    // A window with no titlebar settings is treated like one with a transparent titlebar: both
    // hide the title and make the titlebar transparent.
    if (!params.titlebar || params.titlebar->appears_transparent) {
        msg_send(window, "setTitlebarAppearsTransparent:", BOOL{YES});
        msg_send(window, "setTitleVisibility:", NSWindowTitleVisibility{NSWindowTitleHidden});
    }
    // Width and height autoresizing make the view follow the content view as the window is
    // resized.
    msg_send(view, "setAutoresizingMask:", NSAutoresizingMaskOptions{NSViewWidthSizable | NSViewHeightSizable});
    msg_send(view, "setWantsBestResolutionOpenGLSurface:", BOOL{YES});
    msg_send(view, "setWantsLayer:", BOOL{YES});
    msg_send(view, "setLayerContentsRedrawPolicy:",
             NSViewLayerContentsRedrawPolicy{NSViewLayerContentsRedrawDuringViewResize});
    // The view must be added before the release on the next line, or the alloc reference would be
    // its only owner and dropping it would free the view.
    msg_send(msg_send<id>(window, "contentView"), "addSubview:", view);
    msg_send(view, "release");  // the content view holds it now
    // The BOOL result is ignored, so the window opens even if the view does not become first
    // responder.
    msg_send<BOOL>(window, "makeFirstResponder:", view);
}

// A pop-up takes no mouse-moved events as a window; its view's tracking area delivers them,
// over the whole view and whether the application is active or not.
void settle_pop_up(const NativePair& native, const WindowKindTraits& traits) {
    id window = native.window;
    id view = native.view;
    // The zero rect is a placeholder; with NSTrackingInVisibleRect the area follows the view's
    // visible rect instead.
    id area =
        msg_send<id>(class_send<id>(NS_TRACKING_AREA.get(), "alloc"), "initWithRect:options:owner:userInfo:", CGRect{},
                     NSTrackingAreaOptions{NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved |
                                           NSTrackingActiveAlways | NSTrackingInVisibleRect},
                     view, id{nil});
    msg_send(view, "addTrackingArea:", area);
    msg_send(area, "release");  // the view holds it
    // A pop-up takes its level from its kind traits and skips settle_normal, so it gets no tabbing
    // identifier and no mouse-moved flag on the window.
    msg_send(window, "setLevel:", NSInteger{traits.level});
    msg_send(window, "setAnimationBehavior:", NSWindowAnimationBehavior{NSWindowAnimationBehaviorUtilityWindow});
    msg_send(window, "setCollectionBehavior:",
             NSWindowCollectionBehavior{NSWindowCollectionBehaviorCanJoinAllSpaces |
                                        NSWindowCollectionBehaviorFullScreenAuxiliary});
}

// A dialog is a sheet of the main window; over a sheet it goes on that sheet, so sheets stack
// instead of waiting. The sheet's parent, nil without a main window.
id begin_dialog_sheet(id window) {
    // Without a main window no sheet is begun and the dialog stays a plain window; the nil result
    // tells the destructor there is no sheet to end.
    id main_window = msg_send<id>(application(), "mainWindow");
    if (!main_window)
        return nil;
    id attached = msg_send<id>(main_window, "attachedSheet");
    id sheet_parent = attached ? attached : main_window;
    // The nil completion handler means nothing runs when the sheet ends; the sheet is ended by
    // endSheet: in the destructor.
    msg_send(sheet_parent, "beginSheet:completionHandler:", window, id{nil});
    return sheet_parent;
}

// A tabbed window joins the main window's tab group when the user's tabbing mode says so.
void join_main_tab_group(id window, id main_window) {
    // The full-screen state of the main window feeds both the tabbing decision and whether the new
    // window is ordered front.
    bool main_fullscreen = msg_send<NSUInteger>(main_window, "styleMask") & NSWindowStyleMaskFullScreen;
    auto mode = global_setting("AppleWindowTabbingMode");
    // An unset AppleWindowTabbingMode is passed as nullopt, leaving joins_tab_group to choose the
    // default.
    if (joins_tab_group(mode ? std::optional<std::string_view>(*mode) : std::nullopt, main_fullscreen) &&
        msg_send<BOOL>(main_window, "respondsToSelector:", sel_registerName("addTabbedWindow:ordered:")) &&
        msg_send<BOOL>(main_window, "isVisible")) {
        msg_send(main_window, "addTabbedWindow:ordered:", window, NSWindowOrderingMode{NSWindowAbove});
        // A main window in full screen shows the new tab itself, so orderFront: is only sent
        // outside full screen.
        if (!main_fullscreen)
            msg_send(window, "orderFront:", id{nil});
    }
}

// A normal or floating window (a pop-up with options is one too): its level, mouse moves and tabs.
void settle_normal(id window, const lumo::WindowParams& params, const WindowKindTraits& traits) {
    id main_window = msg_send<id>(application(), "mainWindow");
    msg_send(window, "setLevel:", NSInteger{traits.level});
    msg_send(window, "setAcceptsMouseMovedEvents:", BOOL{YES});
    // Passing nil clears any tabbing identifier when the parameters have none.
    msg_send(window, "setTabbingIdentifier:",
             params.tabbing_identifier ? ns_string(std::string_view(*params.tabbing_identifier)) : id{nil});
    // A window never tries to join its own tab group, and it does not join one when there is no
    // main window.
    if (params.tabbing_identifier && main_window && main_window != window)
        join_main_tab_group(window, main_window);
}

// What the window's kind adds; the sheet's parent for a dialog, else nil.
id settle_kind(const NativePair& native, const lumo::WindowParams& params, const WindowKindTraits& traits) {
    // PopUp and Dialog return from inside the switch; only Normal, PopUpWithOptions and Floating
    // fall through to settle_normal.
    switch (params.kind) {
        case lumo::WindowKind::PopUp:
            settle_pop_up(native, traits);
            return nil;
        case lumo::WindowKind::Dialog:
            return begin_dialog_sheet(native.window);
        case lumo::WindowKind::Normal:
        case lumo::WindowKind::PopUpWithOptions:
        case lumo::WindowKind::Floating:
            break;
    }
    settle_normal(native.window, params, traits);
    return nil;
}

void show(id window, const lumo::WindowParams& params, CGPoint origin) {
    // focus without show orders nothing, so a hidden window is never made key.
    if (params.focus && params.show)
        msg_send(window, "makeKeyAndOrderFront:", id{nil});
    else if (params.show)
        msg_send(window, "orderFront:", id{nil});
    // The top-left point is set on every path, shown or not, and after ordering, so the final
    // position is always the computed origin.
    msg_send(window, "setFrameTopLeftPoint:", origin);
}

}  // namespace

// ---- MacWindow ----

MacWindow::MacWindow(std::shared_ptr<MacWindowShared> shared) : shared_(std::move(shared)) {}
MacWindow::MacWindow(MacWindow&&) noexcept = default;

MacWindow MacWindow::open(lumo::AnyWindowHandle handle, lumo::WindowParams params,
                          std::shared_ptr<std::atomic<bool>> cursor_visible, lumo::ForegroundExecutor foreground,
                          std::shared_ptr<lumo_apple::InstanceBufferPool> instance_buffer_pool) {
    // The native classes are built before any window of them is allocated, and the autorelease
    // pool drains temporary objects when open returns.
    build_classes();
    AutoreleasePool pool;
    // Automatic tabbing is set on the NSWindow class, so each open switches it for all windows
    // based on whether this window has a tabbing identifier.
    class_send(ns_window_class.get(), "setAllowsAutomaticWindowTabbing:", BOOL{params.tabbing_identifier.has_value()});

    WindowKindTraits traits = window_kind_traits(params.kind);
    WindowPlacement placement = placement_for(params);
    NativePair native = make_native_pair(params, traits, placement);
    // The state is built before configure and settle_kind, so set_title, a member call, has a
    // MacWindow to run on.
    MacWindow result(make_state(native, handle, params, std::move(cursor_visible), std::move(foreground),
                                std::move(instance_buffer_pool)));
    if (params.titlebar && params.titlebar->title)
        result.set_title(std::string_view(*params.titlebar->title));
    configure(native, params);
    // The sheet parent is only recorded later, under the lock, next to the traffic-light move,
    // once the window is shown.
    id sheet_parent = settle_kind(native, params, traits);
    show(native.window, params, placement.origin);

    // The lock makes the traffic-light move and the sheet-parent store one step as seen by
    // handlers on other threads.
    std::lock_guard lock(result.shared_->mutex);
    move_traffic_light(result.shared_->state);
    result.shared_->state.chrome.sheet_parent = sheet_parent;
    return result;
}

// A moved-from MacWindow has no shared state and releases nothing.
MacWindow::~MacWindow() {
    if (!shared_)
        return;
    // Dropped after the lock: the framework's handler and callbacks may reach back into the window.
    std::unique_ptr<lumo::PlatformInputHandler> input_handler;
    lumo::UniqueFunction<void(lumo::WindowVisibility)> visibility_change;
    std::lock_guard lock(shared_->mutex);
    MacWindowState& s = shared_->state;
    // Taking the handler out of the state leaves it to be destroyed when this function returns,
    // after the lock is released.
    input_handler = std::move(s.input.input_handler);
    // The parent is cleared from the state so nothing else reads it after this point.
    id sheet_parent = std::exchange(s.chrome.sheet_parent, nil);
    s.native.frame_source.reset();  // stops the subscription and lets go of the GCD source
    id window = s.native.window;
    // Clearing the delegate stops the window from calling back into this state while it closes.
    msg_send(window, "setDelegate:", id{nil});
    // The callback is moved into the local declared before the lock guard, so it is destroyed
    // after the guard releases the mutex.
    visibility_change = std::exchange(s.callbacks.visibility_change, nullptr);
    // The parent may be closed first, its own close going ahead of this one: held until the
    // sheet has ended.
    if (sheet_parent && s.foreground)
        msg_send(sheet_parent, "retain");
    // Ending the sheet, closing and autoreleasing all happen on the main thread, in that order;
    // the sheet ends before its window closes.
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
        // Only the raw pointer is read under the lock; the state outlives this call because
        // shared_ holds it.
        renderer = shared_->state.native.renderer.get();
    }
    renderer->draw(scene);
}

std::shared_ptr<lumo_apple::MetalAtlas> MacWindow::sprite_atlas() {
    std::lock_guard lock(shared_->mutex);
    // The atlas is returned as a shared pointer, so a caller may keep it after this lock is
    // released.
    return shared_->state.native.renderer->sprite_atlas();
}

id MacWindow::layer() const { return shared_->state.native.renderer->layer(); }

// ---- Queries ----

Bounds<Pixels> MacWindow::bounds() {
    std::lock_guard lock(shared_->mutex);
    return bounds_of(shared_->state.native.window);
}

// A window off every screen never counts as maximized.
bool MacWindow::is_maximized() {
    std::lock_guard lock(shared_->mutex);
    id window = shared_->state.native.window;
    id screen = msg_send<id>(window, "screen");
    if (!screen)
        return false;
    CGSize f = msg_send<CGRect>(window, "frame").size;
    CGSize v = msg_send<CGRect>(screen, "visibleFrame").size;
    // Only sizes are compared, at float precision, so a frame of 1440×875 matching a visible frame
    // of 1440×875 counts as maximized wherever its origin is, and double differences below float
    // precision are ignored.
    return static_cast<float>(f.width) == static_cast<float>(v.width) &&
           static_cast<float>(f.height) == static_cast<float>(v.height);
}

lumo::WindowBounds MacWindow::window_bounds() {
    std::lock_guard lock(shared_->mutex);
    MacWindowState& s = shared_->state;
    // Native full screen is checked first and reports the bounds saved for restoring; simple full
    // screen reports the windowed bounds stored when it began; otherwise the current bounds are
    // reported.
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

// Appearance names are compared by pointer identity against the AppKit constants.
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
    // Any unknown appearance is treated as Light once it has been logged to both the log and
    // standard error.
    return lumo::WindowAppearance::Light;
}

lumo::WindowAppearance MacWindow::appearance() {
    id name;
    {
        std::lock_guard lock(shared_->mutex);
        // Only the name is read under the lock; mapping and any logging happen after the lock is
        // released.
        name = msg_send<id>(msg_send<id>(shared_->state.native.window, "effectiveAppearance"), "name");
    }
    return appearance_named(name, lumo::log::APP);
}

std::shared_ptr<MacDisplay> MacWindow::display() {
    std::lock_guard lock(shared_->mutex);
    id screen = msg_send<id>(shared_->state.native.window, "screen");
    // A window off every screen, or a screen with no NSScreenNumber, gives no display instead of a
    // guessed one.
    if (!screen)
        return nullptr;
    id number = msg_send<id>(msg_send<id>(screen, "deviceDescription"), "objectForKey:", ns_string("NSScreenNumber"));
    if (!number)
        return nullptr;
    // Each call builds a new MacDisplay from the screen number, read here with unsignedIntValue.
    return std::make_shared<MacDisplay>(static_cast<CGDirectDisplayID>(msg_send<unsigned>(number, "unsignedIntValue")));
}

bool MacWindow::is_active() {
    std::lock_guard lock(shared_->mutex);
    // Active means the window is the key window, not merely visible or main.
    return msg_send<BOOL>(shared_->state.native.window, "isKeyWindow");
}

lumo::WindowVisibility MacWindow::visibility() {
    std::lock_guard lock(shared_->mutex);
    // Visibility comes from the occlusion state, so a window that is on screen but fully covered
    // reports NotVisible.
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
    // A window title with no text gives an empty string.
    return text_of(msg_send<id>(shared_->state.native.window, "title")).value_or("");
}

// ---- Callbacks ----

void MacWindow::on_request_frame(lumo::UniqueFunction<void(lumo::RequestFrameOptions)> callback) {
    // Each on_ setter installs its callback through install_callback under the same mutex the
    // handlers use, so a new callback takes the slot of the old one.
    install_callback(shared_->mutex, shared_->state.callbacks.request_frame, std::move(callback));
}
void MacWindow::on_active_status_change(lumo::UniqueFunction<void(bool)> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.active_status_change, std::move(callback));
}
void MacWindow::on_visibility_change(lumo::UniqueFunction<void(lumo::WindowVisibility)> callback) {
    {
        std::lock_guard lock(shared_->mutex);
        // The current occlusion state is stored as 0 for visible and 1 for not visible before the
        // callback is installed, under a lock of its own, because install_callback takes the mutex
        // again.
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
    // The callback's bool result is how the application decides whether the window may close.
    install_callback(shared_->mutex, shared_->state.callbacks.should_close, std::move(callback));
}
void MacWindow::on_close(lumo::UniqueFunction<void()> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.close, std::move(callback));
}
void MacWindow::on_appearance_changed(lumo::UniqueFunction<void()> callback) {
    install_callback(shared_->mutex, shared_->state.callbacks.appearance_changed, std::move(callback));
}

}  // namespace lumo_macos
