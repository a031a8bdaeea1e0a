// AppKit's windows and views: NSView (frames, subviews, layer backing, tracking areas),
// NSVisualEffectView, NSWindow and NSPanel (frames in screen coordinates, style masks, key
// status, visibility and occlusion, titles, the titlebar's standard buttons, sheets, delegate
// notifications), NSColor, NSApplication's window-related state and NSKeyedUnarchiver. Each
// object keeps a C++ record in one instance variable; notifications reach the delegate when it
// answers the selector.
//
// Sections: records and shared state; NSObject additions; NSView; NSTrackingArea;
// NSVisualEffectView; NSColor; NSWindow; sheets; NSWindow tabs; restorable state; tab group
// objects, accessories, drags and tabbing; NSAppearance; NSApplication; class registration; test
// hooks; appearance names.
#include <AppKit/AppKit.h>
#include <Block.h>
#include <CoreGraphics/CoreGraphics.h>
#include <unistd.h>
#include <macos_services/block_layout.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appkit_application.hpp"
#include "appkit_input.hpp"
#include "appkit_window_server.hpp"
#include "class_building.hpp"
#include "foundation_archiver.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "macos_services/testing/windows.hpp"
#include "png_file.hpp"
#include "x11_presenter.hpp"

namespace macos_services {

namespace {

// ---- Records and shared state ----
constexpr double TITLEBAR_HEIGHT = 28;

struct ViewRecord {
    CGRect frame{};
    id superview = nil;        // not retained
    std::vector<id> subviews;  // retained
    id window = nil;           // not retained
    id layer = nil;
    bool hidden = false;
    bool wants_layer = false;
    NSUInteger autoresizing_mask = 0;
    std::uint64_t tracking_updates = 0;
    std::vector<id> tracking_areas;  // retained
    std::uint64_t material = 0;
    std::uint64_t state = 0;
};

struct WindowRecord {
    CGRect frame{};
    std::uint64_t style_mask = 0;
    id content_view = nil;  // retained
    id theme_frame = nil;   // retained: the titlebar container with the standard buttons
    id buttons[3] = {nil, nil, nil};
    id delegate = nil;  // not retained
    id background_color = nil;
    std::string title;
    std::string represented_filename;
    bool visible = false;   // ordered in
    bool occluded = false;  // covered, as a test says
    bool opaque = true;
    bool movable = true;
    bool miniaturized = false;
    bool miniaturize_asked = false;      // the window manager was asked to minimise it
    bool hidden_by_application = false;  // ordered in, but the application is hidden
    x11::ServerState server;             // what the X display shows of its X11 window
    bool document_edited = false;
    bool titlebar_transparent = false;
    NSInteger title_visibility = 0;
    NSInteger level = 0;
    CGSize min_size{};
    bool released_when_closed = true;
    bool accepts_mouse_moved_events = false;
    NSInteger animation_behavior = 0;
    NSUInteger collection_behavior = 0;
    // A parent's attached sheet and those waiting for it (with their copied completion
    // handlers); a sheet's parent, attached or waiting. None retained.
    id attached_sheet = nil;
    std::vector<std::pair<id, void*>> waiting_sheets;
    id sheet_parent = nil;
    void* sheet_handler = nullptr;
    // The cursor of the window's latest cursor rectangle, and the X cursor-font shape its X11
    // window shows for it (-1: none).
    std::string shown_cursor;
    int x11_cursor_glyph = -1;
    std::uint32_t number = 0;
    std::uint32_t x11_window = 0;    // the number too, on an X display; else 0
    std::vector<std::string> calls;  // operations a test may look for
    std::string tabbing_identifier;
    std::shared_ptr<struct TabGroup> group;  // none while the window is not tabbed
    id appearance = nil;                     // retained NSAppearance
};

// A native tab group: its windows in tab order (not retained), its bar and overview.
struct TabGroup {
    std::vector<id> windows;
    bool bar_visible = true;
    bool overview = false;
};

// Both accessors assume the instance was initialised, since they dereference the record pointer
// directly; a view or window whose init never ran has a null record here.
ViewRecord& view_record(id self) { return *pointer_ivar<ViewRecord*>(self, "_view"); }
WindowRecord& window_record(id self) { return *pointer_ivar<WindowRecord*>(self, "_window"); }

struct AppState {
    std::recursive_mutex mutex;
    std::vector<id> windows;  // open windows, front to back, not retained
    id key_window = nil;
    id main_window = nil;
    NSUInteger presentation_options = 0;
    id current_event = nil;
    // Window numbers are the window server's, unique across processes: each process starts
    // its own range.
    std::uint32_t next_number = static_cast<std::uint32_t>(getpid() % 1000000) * 100 + 1;
    bool allows_tabbing = true;
    std::vector<std::string> requests;
    CGPoint drag_offset{};  // how far the next window drag moves its window
};
AppState& app() {
    // Allocated once and never destroyed, so calls made while other statics are torn down at exit
    // still find the state.
    static AppState* state = new AppState;
    return *state;
}

// A window notification as AppKit posts it: NSWindow<Event>Notification for window<Event>:,
// the window as its object, to the delegate (an observer of what it answers) and then to the
// default centre's observers.
void notify(id window, const char* selector) {
    // The event name is cut out of the selector by dropping the leading "window" (6 characters)
    // and the trailing colon: "windowDidResize:" gives "DidResize", so the name becomes
    // NSWindowDidResizeNotification.
    const std::string_view event = std::string_view(selector).substr(6, std::strlen(selector) - 7);
    id name = make_string(("NSWindow" + std::string(event) + "Notification").c_str());
    id notification =
        send<id>(new_object("NSNotification"), sel_named("initWithName:object:userInfo:"), name, window, nil);
    send(name, sel_named("release"));
    id delegate = window_record(window).delegate;
    // The delegate is called only if it answers the exact selector, and before the centre's
    // observers, so it sees the notification first.
    if (delegate && class_respondsToSelector(object_getClass(delegate), sel_named(selector)))
        send(delegate, sel_named(selector), notification);
    id center = send<id>(reinterpret_cast<id>(objc_getClass("NSNotificationCenter")), sel_named("defaultCenter"));
    send(center, sel_named("postNotification:"), notification);
    send(notification, sel_named("release"));
}

// ---- NSObject additions the window code relies on ----

BOOL object_is_kind_of_class(id self, SEL, Class cls) noexcept {
    // Walks the class chain from the object's own class up to the root, so a class counts as a
    // kind of itself and of each ancestor.
    for (Class c = object_getClass(self); c; c = class_getSuperclass(c))
        if (c == cls)
            return YES;
    return NO;
}
BOOL object_responds_to_selector(id self, SEL, SEL op) noexcept {
    return class_respondsToSelector(object_getClass(self), op);
}
// The class name comes back as a new autoreleased string on each call.
id object_class_name(id self, SEL) noexcept { return autorelease(make_string(object_getClassName(self))); }

// ---- NSView ----

id view_init_with_frame(id self, SEL, CGRect frame) noexcept {
    // The record is owned by the view and deleted in dealloc; the frame starts as given, with no
    // superview, window or layer.
    auto* r = new ViewRecord;
    r->frame = frame;
    set_pointer_ivar(self, "_view", r);
    return self;
}
id view_init(id self, SEL) noexcept { return view_init_with_frame(self, nullptr, CGRect{}); }
void view_dealloc(id self, SEL) noexcept {
    auto* r = &view_record(self);
    // Each subview's back pointer is cleared before its reference is dropped, so a subview kept
    // alive elsewhere does not point at the freed view.
    for (id sub : r->subviews) {
        view_record(sub).superview = nil;
        send(sub, sel_named("release"));
    }
    for (id area : r->tracking_areas)
        send(area, sel_named("release"));
    send(r->layer, sel_named("release"));
    delete r;
    // The view's cursors are forgotten after its record is gone; only the view's identity is used
    // there.
    forget_view_cursors(self);
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}
CGRect view_frame(id self, SEL) noexcept { return view_record(self).frame; }
// Bounds are the frame's size at origin zero; a view never has a bounds origin of its own.
CGRect view_bounds(id self, SEL) noexcept { return {{0, 0}, view_record(self).frame.size}; }
void view_set_frame(id self, SEL, CGRect frame) noexcept {
    // Both halves go through messaging, so a subclass that overrides setFrameOrigin: or
    // setFrameSize: sees a whole-frame change too.
    send(self, sel_named("setFrameOrigin:"), frame.origin);
    send(self, sel_named("setFrameSize:"), frame.size);
}
void view_set_frame_origin(id self, SEL, CGPoint origin) noexcept { view_record(self).frame.origin = origin; }
void view_set_frame_size(id self, SEL, CGSize size) noexcept {
    auto& r = view_record(self);
    CGSize old = r.frame.size;
    r.frame.size = size;
    // Width and height sizable subviews follow their superview.
    for (id sub : r.subviews) {
        auto& s = view_record(sub);
        // 18 is NSViewWidthSizable (2) plus NSViewHeightSizable (16); both bits must be set. A
        // superview going from 800x600 to 1000x700 takes such a 780x580 subview to 980x680, and
        // the message lets that subview pass the change on to its own subviews.
        if ((s.autoresizing_mask & 18) == 18)
            send(sub, sel_named("setFrameSize:"),
                 CGSize{s.frame.size.width + size.width - old.width, s.frame.size.height + size.height - old.height});
    }
}
id view_superview(id self, SEL) noexcept { return view_record(self).superview; }
id view_subviews(id self, SEL) noexcept { return autorelease(make_array(view_record(self).subviews)); }
id view_window(id self, SEL) noexcept { return view_record(self).window; }
// Sets the window back pointer on the view and every descendant, depth first; passing nil detaches
// a whole tree.
void set_window_of_tree(id view, id window) {
    auto& r = view_record(view);
    r.window = window;
    for (id sub : r.subviews)
        set_window_of_tree(sub, window);
}
void view_remove_from_superview(id self, SEL) noexcept {
    auto& r = view_record(self);
    // A view without a superview is left untouched, so calling this twice is harmless.
    if (!r.superview)
        return;
    auto& siblings = view_record(r.superview).subviews;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    r.superview = nil;
    set_window_of_tree(self, nil);
    // The superview's reference is dropped last, because the release may free this view.
    send(self, sel_named("release"));
}
void view_add_subview_positioned(id self, SEL, id view, NSInteger position, id relative) noexcept {
    // The extra retain keeps the view alive through removeFromSuperview, which drops its old
    // superview's reference; this retain then becomes the new superview's reference.
    send(view, sel_named("retain"));
    send(view, sel_named("removeFromSuperview"));
    auto& subs = view_record(self).subviews;
    // The relative view is looked up after the move, so a view being moved within the same
    // superview is no longer counted among the siblings.
    auto at = relative ? std::find(subs.begin(), subs.end(), relative) : subs.end();
    if (position < 0)  // below: before the relative view, or first of all
        subs.insert(relative && at != subs.end() ? at : subs.begin(), view);
    else
        subs.insert(at == subs.end() ? subs.end() : at + 1, view);
    view_record(view).superview = self;
    set_window_of_tree(view, view_record(self).window);
}
// Position 1 with no relative view appends, which puts the new view above all its siblings.
void view_add_subview(id self, SEL, id view) noexcept { view_add_subview_positioned(self, nullptr, view, 1, nil); }
void view_set_hidden(id self, SEL, BOOL hidden) noexcept { view_record(self).hidden = hidden; }
BOOL view_is_hidden(id self, SEL) noexcept { return view_record(self).hidden; }
void view_set_autoresizing_mask(id self, SEL, NSUInteger mask) noexcept { view_record(self).autoresizing_mask = mask; }
NSUInteger view_autoresizing_mask(id self, SEL) noexcept { return view_record(self).autoresizing_mask; }
void view_set_wants_layer(id self, SEL, BOOL wants) noexcept {
    auto& r = view_record(self);
    r.wants_layer = wants;
    // A layer is made only once and only when the class answers makeBackingLayer, which NSView
    // itself does not register; turning wantsLayer off later keeps the existing layer.
    if (wants && !r.layer && class_respondsToSelector(object_getClass(self), sel_named("makeBackingLayer"))) {
        r.layer = send<id>(self, sel_named("makeBackingLayer"));
        // The layer is retained here and released in dealloc.
        send(r.layer, sel_named("retain"));
    }
}
BOOL view_wants_layer(id self, SEL) noexcept { return view_record(self).wants_layer; }
id view_layer(id self, SEL) noexcept { return view_record(self).layer; }
// Only counts the calls; no tracking areas are rebuilt.
void view_update_tracking_areas(id self, SEL) noexcept { ++view_record(self).tracking_updates; }
void view_add_tracking_area(id self, SEL, id area) noexcept {
    // The same area added twice is held twice, and removeTrackingArea: then takes out one entry
    // per call.
    send(area, sel_named("retain"));
    view_record(self).tracking_areas.push_back(area);
}
void view_remove_tracking_area(id self, SEL, id area) noexcept {
    auto& areas = view_record(self).tracking_areas;
    auto at = std::find(areas.begin(), areas.end(), area);
    // Removing an area the view does not hold does nothing, so no stray release happens.
    if (at == areas.end())
        return;
    areas.erase(at);
    send(area, sel_named("release"));
}
id view_tracking_areas(id self, SEL) noexcept { return autorelease(make_array(view_record(self).tracking_areas)); }
// Accepts setLayerContentsRedrawPolicy: and setWantsBestResolutionOpenGLSurface: without keeping
// any state.
void view_ignore_integer(id, SEL, NSInteger) noexcept {}
void view_ignore_bool(id, SEL, BOOL) noexcept {}

// ---- NSTrackingArea ----
// A record of what a view asked to track; the owner is not retained, as AppKit does not.
struct TrackingRecord {
    CGRect rect{};
    NSUInteger options = 0;
    id owner = nil;
    id user_info = nil;  // retained
};
TrackingRecord& tracking_record(id self) { return *pointer_ivar<TrackingRecord*>(self, "_area"); }
id tracking_init(id self, SEL, CGRect rect, NSUInteger options, id owner, id user_info) noexcept {
    // Only the user info is retained; the rect and options are copied into the record.
    set_pointer_ivar(self, "_area", new TrackingRecord{rect, options, owner, send<id>(user_info, sel_named("retain"))});
    return self;
}
CGRect tracking_rect(id self, SEL) noexcept { return tracking_record(self).rect; }
NSUInteger tracking_options(id self, SEL) noexcept { return tracking_record(self).options; }
id tracking_owner(id self, SEL) noexcept { return tracking_record(self).owner; }
id tracking_user_info(id self, SEL) noexcept { return tracking_record(self).user_info; }
void tracking_dealloc(id self, SEL) noexcept {
    // An area that was allocated but never initialised has no record, so only the superclass
    // dealloc runs.
    if (auto* r = pointer_ivar<TrackingRecord*>(self, "_area")) {
        send(r->user_info, sel_named("release"));
        delete r;
    }
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// ---- NSVisualEffectView ----

void effect_set_material(id self, SEL, NSInteger m) noexcept { view_record(self).material = m; }
NSInteger effect_material(id self, SEL) noexcept { return view_record(self).material; }
void effect_set_state(id self, SEL, NSInteger s) noexcept { view_record(self).state = s; }
NSInteger effect_state(id self, SEL) noexcept { return view_record(self).state; }
void effect_update_layer(id, SEL) noexcept {}

// ---- NSColor ----

id color_with_srgb(id, SEL, double r, double g, double b, double a) noexcept {
    id color = new_object("NSColor");
    // The four components are stored as given, with no clamping to 0...1; the array is freed in
    // dealloc.
    auto* c = new double[4]{r, g, b, a};
    set_pointer_ivar(color, "_components", c);
    return autorelease(color);
}
// Index 3 is the alpha passed to colorWithSRGBRed:green:blue:alpha:.
double color_alpha(id self, SEL) noexcept { return pointer_ivar<double*>(self, "_components")[3]; }
void color_dealloc(id self, SEL) noexcept {
    delete[] pointer_ivar<double*>(self, "_components");
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// ---- NSWindow ----

CGRect frame_for_content(CGRect content, std::uint64_t mask) {
    // Only a titled window without a full-size content view has its titlebar outside the content:
    // content 800x600 gives a frame of 800x628.
    if ((mask & NSWindowStyleMaskTitled) && !(mask & NSWindowStyleMaskFullSizeContentView))
        content.size.height += TITLEBAR_HEIGHT;
    return content;
}
CGSize content_size_for_frame(CGSize frame, std::uint64_t mask) {
    if ((mask & NSWindowStyleMaskTitled) && !(mask & NSWindowStyleMaskFullSizeContentView))
        frame.height -= TITLEBAR_HEIGHT;
    return frame;
}

// Where the window's content shows on an X display, the main display: below the titlebar,
// which the window manager draws there (AppKit's y grows upward from the main display's
// bottom), of the size a window manager may give it.
x11::Placement x11_placement(const WindowRecord& r) {
    // Only the content size is handed to the X display, because the window manager draws its own
    // titlebar above it.
    CGSize content = content_size_for_frame(r.frame.size, r.style_mask);
    const bool resizable = (r.style_mask & NSWindowStyleMaskResizable) != 0;
    // X coordinates grow downward from the main display's top edge, so the y of the content's top
    // edge is flipped against the main display's height.
    const double main_height = CGDisplayBounds(CGMainDisplayID()).size.height;
    // With a main display 1080 high, a titled frame at y 100 and 628 high has 600 of content,
    // whose top is 100 + 600 = 700 in AppKit's terms and 1080 - 700 = 380 on the X display.
    return x11::Placement{.left = r.frame.origin.x,
                          .top = main_height - (r.frame.origin.y + content.height),
                          .width = static_cast<std::uint32_t>(content.width),
                          .height = static_cast<std::uint32_t>(content.height),
                          .resizable = resizable,
                          .min_width = static_cast<std::uint32_t>(r.min_size.width),
                          .min_height = static_cast<std::uint32_t>(r.min_size.height)};
}

id make_view(const char* cls, CGRect frame) {
    // Goes through alloc and initWithFrame:, so the named class's own initialiser runs and the
    // view comes back owned by the caller.
    id view = send<id>(reinterpret_cast<id>(objc_getClass(cls)), sel_named("alloc"));
    return send<id>(view, sel_named("initWithFrame:"), frame);
}

void layout_titlebar(id self) {
    auto& r = window_record(self);
    if (!r.theme_frame)
        return;
    // The container sits along the top of the window; AppKit spaces its 14-point buttons 6 apart.
    send(r.theme_frame, sel_named("setFrame:"),
         CGRect{{0, r.frame.size.height - TITLEBAR_HEIGHT}, {r.frame.size.width, TITLEBAR_HEIGHT}});
}

// A shown window's last presented frame (the first layer under its content view that presented
// one), for `screencapture` in another process.
std::optional<testing::PresentedFrame> presented_in(id view) {
    // A view's own layer is tried before its subviews, and the first layer that has presented at
    // least one frame wins, depth first.
    if (id layer = send<id>(view, sel_named("layer"))) {
        auto frame = testing::last_presented_frame(layer);
        if (frame.count > 0)
            return frame;
    }
    for (id subview : view_record(view).subviews)
        if (auto frame = presented_in(subview))
            return frame;
    return std::nullopt;
}

// True when the layer is the view's own or that of any descendant.
bool holds_layer(id view, id layer) {
    if (send<id>(view, sel_named("layer")) == layer)
        return true;
    return std::ranges::any_of(view_record(view).subviews, [&](id subview) { return holds_layer(subview, layer); });
}

WindowPixels window_pixels(std::uint64_t number) {
    id found = nil;
    id view = nil;
    bool visible = false;
    {
        std::lock_guard lock(app().mutex);
        // The search does not stop at the first match, so if two windows shared a number the one
        // last in the list would be used.
        for (id window : app().windows)
            if (window_record(window).number == number) {
                found = window;
                view = window_record(window).content_view;
                visible = window_record(window).visible;
            }
    }
    // Unknown numbers and windows without a content view give empty pixels.
    if (!view)
        return {};
    if (auto frame = presented_in(view))
        return WindowPixels{frame->width, frame->height, std::move(frame->bgra)};
    // A window on screen whose first frame is not presented yet (its display link has not
    // ticked) comes out blank at its size in pixels, as a window server shows it, rather than
    // as no window at all.
    id screen = send<id>(found, sel_named("screen"));
    // Without a screen the scale is 1, so the blank image matches the content size in points.
    const double scale = screen ? send<double>(screen, sel_named("backingScaleFactor")) : 1.0;
    const CGSize size = view_record(view).frame.size;
    const double width_pixels = size.width * scale, height_pixels = size.height * scale;
    // Hidden windows, and sizes below one pixel or above 16384 a side, give no pixels. An 800x600
    // content view at scale 2 gives a 1600x1200 black, fully transparent buffer of 7,680,000
    // bytes.
    if (!visible || !(width_pixels >= 1 && height_pixels >= 1 && width_pixels <= 16384 && height_pixels <= 16384))
        return {};
    const auto width = static_cast<std::uint32_t>(width_pixels);
    const auto height = static_cast<std::uint32_t>(height_pixels);
    return WindowPixels{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
}

}  // namespace

// Called with each frame a layer presents; sends that frame to the X11 window of every window
// whose content tree holds the layer.
void window_layer_presented(id layer, const x11::FramePixels& frame) {
    // Kept from frame to frame (on the presenting thread), so that a frame allocates nothing.
    thread_local std::vector<std::pair<std::uint32_t, id>> shown;
    shown.clear();
    {
        std::lock_guard lock(app().mutex);
        // The X11 windows and content views are copied under the lock, and the view trees are
        // searched after it is released, so a slow search does not hold other threads off the
        // window list.
        for (id window : app().windows)
            if (window_record(window).x11_window)
                shown.emplace_back(window_record(window).x11_window, window_record(window).content_view);
    }
    for (auto [number, view] : shown)
        if (view && holds_layer(view, layer))
            x11::present(number, frame);
}

// Returns the window with the given number among the open windows, or nil; a window that was
// ordered out is no longer in that list.
id window_with_number(long number) {
    // Window numbers are never zero or negative: X11 window ids are nonzero, and the fallback
    // range starts at one or above.
    if (number <= 0)
        return nil;
    std::lock_guard lock(app().mutex);
    for (id window : app().windows)
        if (window_record(window).number == number)
            return window;
    return nil;
}

void window_show_cursor(id window, const std::string& name, std::uint16_t x11_glyph) {
    auto& r = window_record(window);
    r.shown_cursor = name;
    // The X11 call is skipped when the glyph already shown is the same, and the glyph is recorded
    // only when the call succeeds, so a failed change is tried again with the next cursor.
    if (r.x11_window && r.x11_cursor_glyph != x11_glyph && x11::set_cursor(r.x11_window, x11_glyph))
        r.x11_cursor_glyph = x11_glyph;
}

namespace {

id window_init(id self, SEL, CGRect content, NSUInteger mask, NSUInteger, BOOL, id) noexcept {
    // The record is owned by the window and deleted in dealloc; the frame is computed from the
    // content rectangle, so the titlebar's height is added on top of it.
    auto* r = new WindowRecord;
    r->style_mask = mask;
    r->frame = frame_for_content(content, mask);
    set_pointer_ivar(self, "_window", r);
    r->content_view = make_view("NSView", {{0, 0}, content.size});
    // The content view is owned by the window with the reference made here, and gets its window
    // pointer without going through setContentView:.
    view_record(r->content_view).window = self;
    if (mask & NSWindowStyleMaskTitled) {
        // The close button's superview is the titlebar view, whose superview is the container.
        r->theme_frame = make_view("NSView", {});
        id titlebar = make_view("NSView", {{0, 0}, {content.size.width, TITLEBAR_HEIGHT}});
        send(r->theme_frame, sel_named("addSubview:"), titlebar);
        send(titlebar, sel_named("release"));
        // Three 14-point buttons at x 7, 27 and 47 and y 7, in the order NSWindowCloseButton,
        // NSWindowMiniaturizeButton and NSWindowZoomButton, which standardWindowButton: indexes
        // by.
        for (int i = 0; i < 3; ++i) {
            r->buttons[i] = make_view("NSView", {{7.0 + 20.0 * i, 7}, {14, 14}});
            send(titlebar, sel_named("addSubview:"), r->buttons[i]);
            // The titlebar view holds the only reference to each button; the record keeps plain
            // pointers.
            send(r->buttons[i], sel_named("release"));
        }
        layout_titlebar(self);
    }
    // On an X display the window's number is its X11 window's id.
    r->x11_window = x11::create_window(self, x11_placement(*r));
    r->number = r->x11_window;
    if (!r->number) {
        std::lock_guard lock(app().mutex);
        r->number = app().next_number++;
    }
    // Registers the pixel source for window captures; it is given again with every window made.
    serve_window_pixels(window_pixels);
    return self;
}

void leave_tab_group(id self);
void forget_sheets(id self);

void window_dealloc(id self, SEL) noexcept {
    // Tab group and sheet links are undone first, so no other window's record is left pointing at
    // this one.
    leave_tab_group(self);
    forget_sheets(self);
    auto* r = &window_record(self);
    {
        auto& a = app();
        std::lock_guard lock(a.mutex);
        a.windows.erase(std::remove(a.windows.begin(), a.windows.end(), self), a.windows.end());
        if (a.key_window == self)
            a.key_window = nil;
        if (a.main_window == self)
            a.main_window = nil;
    }
    // The X11 window is forgotten before the record goes, using the id kept in it.
    x11::forget(r->x11_window);
    // A view kept alive past its window (a pending cursor rebuild holds one) no longer names it.
    if (r->content_view)
        set_window_of_tree(r->content_view, nil);
    send(r->content_view, sel_named("release"));
    send(r->theme_frame, sel_named("release"));
    send(r->background_color, sel_named("release"));
    send(r->appearance, sel_named("release"));
    delete r;
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

CGRect window_frame(id self, SEL) noexcept { return window_record(self).frame; }
void window_set_frame_display(id self, SEL, CGRect frame, BOOL) noexcept {
    auto& r = window_record(self);
    // Exact comparisons: any change in origin or size counts, and setting the same frame again
    // does nothing beyond laying out the titlebar.
    bool resized = frame.size.width != r.frame.size.width || frame.size.height != r.frame.size.height;
    bool moved = frame.origin.x != r.frame.origin.x || frame.origin.y != r.frame.origin.y;
    r.frame = frame;
    layout_titlebar(self);
    if (resized || moved)
        x11::place(r.x11_window, x11_placement(r));
    if (resized && r.content_view) {
        CGSize content = content_size_for_frame(frame.size, r.style_mask);
        // The content view is resized through messaging, so its sizable subviews follow it.
        send(r.content_view, sel_named("setFrameSize:"), content);
        x11::resize(r.x11_window, static_cast<std::uint32_t>(content.width),
                    static_cast<std::uint32_t>(content.height));
    }
    if (resized)
        notify(self, "windowDidResize:");
    if (moved)
        notify(self, "windowDidMove:");
}
void window_set_frame_top_left(id self, SEL, CGPoint point) noexcept {
    CGRect f = window_record(self).frame;
    // The point is the top-left corner, so the origin is the point's y minus the frame's height.
    window_set_frame_display(self, nullptr, {{point.x, point.y - f.size.height}, f.size}, YES);
}
void window_set_content_size(id self, SEL, CGSize size) noexcept {
    auto& r = window_record(self);
    CGRect f = frame_for_content({r.frame.origin, size}, r.style_mask);
    // AppKit keeps the top-left corner where it was.
    f.origin.y = r.frame.origin.y + r.frame.size.height - f.size.height;
    window_set_frame_display(self, nullptr, f, YES);
}
id window_content_view(id self, SEL) noexcept { return window_record(self).content_view; }
void window_set_content_view(id self, SEL, id view) noexcept {
    auto& r = window_record(self);
    // The new view is retained before the old one is released, so setting the same view again does
    // not free it.
    send(view, sel_named("retain"));
    if (r.content_view)
        set_window_of_tree(r.content_view, nil);
    send(r.content_view, sel_named("release"));
    r.content_view = view;
    set_window_of_tree(view, self);
}
NSUInteger window_style_mask(id self, SEL) noexcept { return window_record(self).style_mask; }
void window_set_style_mask(id self, SEL, NSUInteger mask) noexcept {
    window_record(self).style_mask = mask;
    // The X11 window is placed again because the style mask decides whether the titlebar is added
    // and whether the window is resizable.
    x11::place(window_record(self).x11_window, x11_placement(window_record(self)));
}
id window_title(id self, SEL) noexcept { return autorelease(make_string(window_record(self).title.c_str())); }
void window_set_title(id self, SEL, id title) noexcept {
    auto& r = window_record(self);
    // A nil title is stored as an empty string, and the X11 window's title follows it.
    r.title = title ? send<const char*>(title, sel_named("UTF8String")) : "";
    x11::set_title(r.x11_window, r.title);
}
id window_represented_filename(id self, SEL) noexcept {
    return autorelease(make_string(window_record(self).represented_filename.c_str()));
}
void window_set_represented_filename(id self, SEL, id name) noexcept {
    window_record(self).represented_filename = name ? send<const char*>(name, sel_named("UTF8String")) : "";
}
void window_set_document_edited(id self, SEL, BOOL edited) noexcept { window_record(self).document_edited = edited; }
BOOL window_is_document_edited(id self, SEL) noexcept { return window_record(self).document_edited; }
void window_set_delegate(id self, SEL, id delegate) noexcept { window_record(self).delegate = delegate; }
id window_delegate(id self, SEL) noexcept { return window_record(self).delegate; }
BOOL window_is_visible(id self, SEL) noexcept {
    auto& r = window_record(self);
    // A window counts as visible only while ordered in, not minimised and not hidden with its
    // application.
    return r.visible && !r.miniaturized && !r.hidden_by_application;
}
BOOL window_is_miniaturized(id self, SEL) noexcept { return window_record(self).miniaturized; }
BOOL window_is_key(id self, SEL) noexcept {
    std::lock_guard lock(app().mutex);
    return app().key_window == self;
}
// Visible as AppKit reports it: ordered in, neither minimised nor hidden with its application,
// and some of it on screen; on an X display, its X11 window viewable and not fully covered.
NSUInteger window_occlusion_state(id self, SEL) noexcept {
    auto& r = window_record(self);
    // Without an X11 window, being on screen is taken as given; the server state counts only for X
    // windows.
    const bool on_screen = !r.x11_window || (r.server.viewable && !r.server.fully_obscured);
    return r.visible && !r.occluded && !r.miniaturized && !r.hidden_by_application && on_screen
               ? NSWindowOcclusionState{NSWindowOcclusionStateVisible}
               : 0;
}

// Changes the window's record, then posts the occlusion notification when what shows changed.
template <class Change>
void changing_occlusion(id self, Change change) {
    // The state is read before and after the change, so a notification is posted only when the
    // visible bit actually flips.
    const NSUInteger before = window_occlusion_state(self, nullptr);
    change(window_record(self));
    if (window_occlusion_state(self, nullptr) != before)
        notify(self, "windowDidChangeOcclusionState:");
}

void set_miniaturized(id self, bool miniaturized) {
    // Setting the current state again posts nothing.
    if (window_record(self).miniaturized == miniaturized)
        return;
    changing_occlusion(self, [&](WindowRecord& r) { r.miniaturized = miniaturized; });
    // The occlusion notification, if any, goes out before the minimise or restore one.
    notify(self, miniaturized ? "windowDidMiniaturize:" : "windowDidDeminiaturize:");
}

void bring_to_front(id self) {
    auto& a = app();
    std::lock_guard lock(a.mutex);
    // The window is removed before being inserted at the front, so it appears once in the list
    // however often it is ordered front.
    a.windows.erase(std::remove(a.windows.begin(), a.windows.end(), self), a.windows.end());
    a.windows.insert(a.windows.begin(), self);
}

id window_screen(id self, SEL) noexcept;

// AppKit's rule for a titled window coming onto a screen: its top edge, the title bar, on the
// screen's visible frame (a resizable window taller than that made as tall); the horizontal
// position is left as it is.
CGRect window_constrain_frame(id self, SEL, CGRect frame, id screen) noexcept {
    // Without a screen the frame is returned as given.
    if (!screen)
        return frame;
    const CGRect visible = send<CGRect>(screen, sel_named("visibleFrame"));
    const double visible_top = visible.origin.y + visible.size.height;
    if ((window_record(self).style_mask & NSWindowStyleMaskResizable) && frame.size.height > visible.size.height) {
        // The bottom edge moves up by the excess, which keeps the top where it was before the top
        // is checked below.
        frame.origin.y += frame.size.height - visible.size.height;
        frame.size.height = visible.size.height;
    }
    const double top = frame.origin.y + frame.size.height;
    // With a visible frame from y 0 to 1000, a top at 1100 brings the frame down so its top sits
    // at 1000, and a top below 28 raises it until the top is at 28, leaving the titlebar's height
    // on screen.
    if (top > visible_top)
        frame.origin.y = visible_top - frame.size.height;
    else if (top < visible.origin.y + TITLEBAR_HEIGHT)
        frame.origin.y = visible.origin.y + TITLEBAR_HEIGHT - frame.size.height;
    return frame;
}

// Ordered onto the screen; on an X display the window shows once the server reports it mapped,
// taking the keyboard only when it becomes key.
void show(id self, bool key) {
    auto& r = window_record(self);
    // The window moves to the front of the list even when it is already visible, so ordering front
    // again only reorders it.
    bring_to_front(self);
    if (r.visible)
        return;
    // A frame is constrained only when a hidden titled window first comes on screen; a window
    // already shown returned above.
    if (r.style_mask & NSWindowStyleMaskTitled) {
        const CGRect frame = window_constrain_frame(self, nullptr, r.frame, window_screen(self, nullptr));
        if (frame.origin.y != r.frame.origin.y || frame.size.height != r.frame.size.height)
            window_set_frame_display(self, nullptr, frame, YES);
    }
    changing_occlusion(self, [](WindowRecord& record) { record.visible = true; });
    // The X11 window is mapped only if the application is not hidden; it takes the keyboard only
    // when the key argument asks for it.
    x11::set_mapped(r.x11_window, !r.hidden_by_application, key);
}

void window_order_front(id self, SEL, id) noexcept { show(self, false); }
void window_make_key_and_order_front(id self, SEL, id) noexcept {
    show(self, true);
    id previous;
    {
        auto& a = app();
        std::lock_guard lock(a.mutex);
        // The previous key window is read under the lock, and notifications are posted after the
        // lock is released, so delegate code runs without holding it.
        previous = a.key_window;
        a.key_window = self;
        // A sheet takes the keyboard; its parent stays the main window.
        if (!window_record(self).sheet_parent)
            a.main_window = self;
    }
    if (previous == self)
        return;
    if (previous)
        notify(previous, "windowDidResignKey:");
    notify(self, "windowDidBecomeKey:");
}
void window_resign_key(id self, SEL) noexcept {
    {
        auto& a = app();
        std::lock_guard lock(a.mutex);
        // A window that is not key changes nothing and posts nothing.
        if (a.key_window != self)
            return;
        a.key_window = nil;
    }
    notify(self, "windowDidResignKey:");
}
void window_order_out(id self, SEL, id) noexcept {
    auto& r = window_record(self);
    // The window resigns key before it leaves the list, so windowDidResignKey: is posted for a key
    // window even when it was not visible.
    window_resign_key(self, nullptr);
    {
        auto& a = app();
        std::lock_guard lock(a.mutex);
        // The window leaves the ordered list and the main window slot even when it was not
        // visible; only the occlusion and X11 changes below depend on visibility.
        a.windows.erase(std::remove(a.windows.begin(), a.windows.end(), self), a.windows.end());
        if (a.main_window == self)
            a.main_window = nil;
    }
    if (!r.visible)
        return;
    changing_occlusion(self, [](WindowRecord& record) {
        record.visible = false;
        record.hidden_by_application = false;  // ordered out, it no longer comes back with it
    });
    // The window is unmapped after the record changed, so a state report from the X display
    // arrives with visible already false.
    x11::set_mapped(r.x11_window, false);
}
void window_close(id self, SEL) noexcept {
    // Closing leaves the tab group and orders the window out; the window is not released here,
    // whatever isReleasedWhenClosed says.
    window_record(self).calls.push_back("close");
    leave_tab_group(self);
    window_order_out(self, nullptr, nil);
}
void window_perform_close(id self, SEL, id) noexcept {
    id delegate = window_record(self).delegate;
    SEL should = sel_named("windowShouldClose:");
    // A delegate that answers windowShouldClose: with NO stops the close; one that does not answer
    // the selector cannot stop it.
    if (delegate && class_respondsToSelector(object_getClass(delegate), should) && !send<BOOL>(delegate, should, self))
        return;
    // close is sent as a message, so a subclass override runs.
    send(self, sel_named("close"));
}
// On an X display the window manager minimises the window (ICCCM's WM_CHANGE_STATE), and the
// window is miniaturized once the display says so; without one, at once.
void window_miniaturize(id self, SEL, id) noexcept {
    auto& r = window_record(self);
    r.calls.push_back("miniaturize:");
    // A second request while the first is still waiting for the window manager does nothing.
    if (r.miniaturized || r.miniaturize_asked)
        return;
    notify(self, "windowWillMiniaturize:");
    if (r.x11_window) {
        // The flag marks that windowWillMiniaturize: was already posted, so the state report that
        // follows does not post it again.
        r.miniaturize_asked = true;
        x11::iconify(r.x11_window);
        return;
    }
    set_miniaturized(self, true);
}
// A minimised X11 window comes back when mapped again (its window manager marks it normal).
void window_deminiaturize(id self, SEL, id) noexcept {
    auto& r = window_record(self);
    r.calls.push_back("deminiaturize:");
    if (!r.miniaturized)
        return;
    if (r.x11_window) {
        // Mapping the X11 window asks the window manager to restore it; the record changes only
        // when the display reports the window as no longer iconic.
        x11::set_mapped(r.x11_window, true);
        return;
    }
    set_miniaturized(self, false);
}
void window_zoom(id self, SEL, id) noexcept { window_record(self).calls.push_back("zoom:"); }
void window_toggle_full_screen(id self, SEL, id) noexcept {
    auto& r = window_record(self);
    if (r.style_mask & NSWindowStyleMaskFullScreen) {
        notify(self, "windowWillExitFullScreen:");
        r.style_mask &= ~NSWindowStyleMaskFullScreen;
        notify(self, "windowDidExitFullScreen:");
    } else {
        notify(self, "windowWillEnterFullScreen:");
        // Entering full screen posts only the will notification; leaving posts both.
        r.style_mask |= NSWindowStyleMaskFullScreen;
    }
}
void window_set_opaque(id self, SEL, BOOL opaque) noexcept { window_record(self).opaque = opaque; }
BOOL window_is_opaque(id self, SEL) noexcept { return window_record(self).opaque; }
void window_set_background_color(id self, SEL, id color) noexcept {
    auto& r = window_record(self);
    // The new color is retained before the old one is released, so setting the same color again
    // keeps it alive.
    send(color, sel_named("retain"));
    send(r.background_color, sel_named("release"));
    r.background_color = color;
}
id window_background_color(id self, SEL) noexcept { return window_record(self).background_color; }
void window_set_movable(id self, SEL, BOOL movable) noexcept { window_record(self).movable = movable; }
BOOL window_is_movable(id self, SEL) noexcept { return window_record(self).movable; }
void window_set_content_min_size(id self, SEL, CGSize size) noexcept {
    window_record(self).min_size = size;
    // The X11 window is placed again so its window manager learns the new minimum size.
    x11::place(window_record(self).x11_window, x11_placement(window_record(self)));
}
CGSize window_content_min_size(id self, SEL) noexcept { return window_record(self).min_size; }
void window_set_level(id self, SEL, NSInteger level) noexcept { window_record(self).level = level; }
NSInteger window_level(id self, SEL) noexcept { return window_record(self).level; }
void window_set_titlebar_transparent(id self, SEL, BOOL v) noexcept { window_record(self).titlebar_transparent = v; }
BOOL window_titlebar_transparent(id self, SEL) noexcept { return window_record(self).titlebar_transparent; }
void window_set_title_visibility(id self, SEL, NSInteger v) noexcept { window_record(self).title_visibility = v; }
NSInteger window_title_visibility(id self, SEL) noexcept { return window_record(self).title_visibility; }
id window_standard_button(id self, SEL, NSWindowButton which) noexcept {
    // NSWindowCloseButton, NSWindowMiniaturizeButton and NSWindowZoomButton are 0 to 2 and index
    // the three buttons; any other button, and every button of an untitled window, gives nil.
    return which <= NSWindowZoomButton ? window_record(self).buttons[which] : nil;
}
NSInteger window_number(id self, SEL) noexcept { return window_record(self).number; }
void window_set_released_when_closed(id self, SEL, BOOL v) noexcept { window_record(self).released_when_closed = v; }
BOOL window_is_released_when_closed(id self, SEL) noexcept { return window_record(self).released_when_closed; }
void window_set_accepts_mouse_moved(id self, SEL, BOOL v) noexcept {
    window_record(self).accepts_mouse_moved_events = v;
}
BOOL window_accepts_mouse_moved(id self, SEL) noexcept { return window_record(self).accepts_mouse_moved_events; }
void window_set_animation_behavior(id self, SEL, NSInteger v) noexcept { window_record(self).animation_behavior = v; }
NSInteger window_animation_behavior(id self, SEL) noexcept { return window_record(self).animation_behavior; }
void window_set_collection_behavior(id self, SEL, NSUInteger v) noexcept {
    window_record(self).collection_behavior = v;
}
NSUInteger window_collection_behavior(id self, SEL) noexcept { return window_record(self).collection_behavior; }
// Every view is accepted as first responder, and no responder state is kept.
BOOL window_make_first_responder(id, SEL, id) noexcept { return YES; }
void window_ignore_id(id, SEL, id) noexcept {}

// The screen whose frame holds the window's top-left corner, else the main screen.
id window_screen(id self, SEL) noexcept {
    CGRect f = window_record(self).frame;
    id list = send<id>(reinterpret_cast<id>(objc_getClass("NSScreen")), sel_named("screens"));
    NSUInteger n = send<NSUInteger>(list, sel_named("count"));
    for (NSUInteger i = 0; i < n; ++i) {
        id screen = send<id>(list, sel_named("objectAtIndex:"), i);
        CGRect s = send<CGRect>(screen, sel_named("frame"));
        double top = f.origin.y + f.size.height;
        // The top-left corner must lie within the screen horizontally, with the top edge above the
        // screen's bottom and at or below its top: a frame at x 100 whose top is at 900 falls on a
        // screen at 0,0 that is 1440x900.
        if (f.origin.x >= s.origin.x && f.origin.x < s.origin.x + s.size.width && top > s.origin.y &&
            top <= s.origin.y + s.size.height)
            return screen;
    }
    // With no screens at all the window has no screen.
    return n ? send<id>(list, sel_named("objectAtIndex:"), NSUInteger{0}) : nil;
}

}  // namespace

// Applies a state report from the X display for a window: its server state and whether the window
// manager has it minimised, with the notifications AppKit would post.
void window_server_state_changed(id window, const x11::ServerState& state) {
    auto& r = window_record(window);
    // Minimised by the window manager itself (its own button): AppKit tells of it as of its own.
    if (state.iconic && !r.miniaturized && !r.miniaturize_asked)
        notify(window, "windowWillMiniaturize:");
    if (state.iconic)
        r.miniaturize_asked = false;
    const bool was_miniaturized = r.miniaturized;
    changing_occlusion(window, [&](WindowRecord& record) {
        record.server = state;
        // Minimised is exactly what the server reports, so a restore done by the window manager
        // itself is picked up too.
        record.miniaturized = state.iconic;
    });
    if (state.iconic != was_miniaturized)
        notify(window, state.iconic ? "windowDidMiniaturize:" : "windowDidDeminiaturize:");
}

// Hides or shows every window ordered in with the application, noting which are hidden by it so
// that isVisible and occlusion leave them out.
void set_application_hidden(bool hidden) {
    std::vector<id> windows;
    {
        std::lock_guard lock(app().mutex);
        // The window list is copied under the lock, so occlusion notifications run without holding
        // it.
        windows = app().windows;
    }
    for (id window : windows) {
        auto& r = window_record(window);
        // Windows not ordered in, and those already in the requested state, are skipped, so hiding
        // twice posts nothing.
        if (!r.visible || r.hidden_by_application == hidden)
            continue;
        changing_occlusion(window, [&](WindowRecord& record) { record.hidden_by_application = hidden; });
        x11::set_mapped(r.x11_window, !hidden);
    }
}

namespace {

// ---- Sheets ----
// A sheet is a child window shown over its parent: centred below the parent's titlebar, in
// front, and key while the parent stays main. A second sheet begun on the same parent waits
// until the first one ends.

void run_sheet_handler(void* handler, NSModalResponse response) {
    // A sheet begun without a completion handler has nothing to run.
    if (!handler)
        return;
    auto* layout = static_cast<Block_layout*>(handler);
    // The copied block is invoked through its layout's function pointer with the block itself as
    // the first argument, then the copy taken in beginSheet: is released, so each handler runs at
    // most once.
    reinterpret_cast<void (*)(void*, NSModalResponse)>(reinterpret_cast<void (*)()>(layout->invoke))(handler, response);
    _Block_release(handler);
}

void attach_sheet(id parent, id sheet, void* handler) {
    auto& p = window_record(parent);
    auto& r = window_record(sheet);
    p.attached_sheet = sheet;
    r.sheet_parent = parent;
    r.sheet_handler = handler;
    // The sheet hangs from below the titlebar only when the parent's titlebar lies outside its
    // content.
    bool titlebar = (p.style_mask & NSWindowStyleMaskTitled) && !(p.style_mask & NSWindowStyleMaskFullSizeContentView);
    double top = p.frame.origin.y + p.frame.size.height - (titlebar ? TITLEBAR_HEIGHT : 0);
    CGSize size = r.frame.size;
    // A parent at x 100, 800 wide, at y 100 and 628 high with a titlebar has a top of 700; a
    // 400x200 sheet goes to x 300 and y 500.
    window_set_frame_display(
        sheet, nullptr, {{p.frame.origin.x + (p.frame.size.width - size.width) / 2, top - size.height}, size}, YES);
    // The sheet becomes key, but the parent stays the main window because the sheet's parent was
    // set above.
    window_make_key_and_order_front(sheet, nullptr, nil);
}

void window_begin_sheet(id self, SEL, id sheet, id handler) noexcept {
    auto& r = window_record(self);
    r.calls.push_back("beginSheet:completionHandler:");
    // The handler is copied so it outlives the caller's stack; the copy is released after it runs
    // or when the sheet or parent goes away.
    void* copied = handler ? _Block_copy(handler) : nullptr;
    if (r.attached_sheet) {
        // A waiting sheet already names its parent, so endSheet: accepts it, while sheetParent
        // still reports nil until it is attached.
        window_record(sheet).sheet_parent = self;
        r.waiting_sheets.emplace_back(sheet, copied);
        return;
    }
    attach_sheet(self, sheet, copied);
}

// Dismisses the sheet and gives the keyboard back to its parent; then the next waiting sheet.
void window_end_sheet(id self, SEL, id sheet) noexcept {
    auto& r = window_record(self);
    r.calls.push_back("endSheet:");
    // Ending a sheet that belongs to another parent, or nil, only records the call.
    if (!sheet || window_record(sheet).sheet_parent != self)
        return;
    auto& s = window_record(sheet);
    s.sheet_parent = nil;
    void* handler = std::exchange(s.sheet_handler, nullptr);
    auto waiting = std::find_if(r.waiting_sheets.begin(), r.waiting_sheets.end(),
                                [&](const auto& entry) { return entry.first == sheet; });
    // A sheet ended while still waiting runs its handler and is never shown; the attached sheet
    // stays as it was.
    if (waiting != r.waiting_sheets.end()) {
        handler = waiting->second;
        r.waiting_sheets.erase(waiting);
        run_sheet_handler(handler, NSModalResponseStop);
        return;
    }
    r.attached_sheet = nil;
    // Ordering the sheet out also makes it resign key, which leaves the keyboard free for the
    // parent below.
    window_order_out(sheet, nullptr, nil);
    bool keyboard_free;
    {
        std::lock_guard lock(app().mutex);
        keyboard_free = !app().key_window;
    }
    // The parent takes the keyboard back only if no other window took it meanwhile and the parent
    // is still ordered in.
    if (keyboard_free && r.visible)
        window_make_key_and_order_front(self, nullptr, nil);
    run_sheet_handler(handler, NSModalResponseStop);
    auto& parent = window_record(self);
    // This is checked after the handler ran, so a sheet the handler itself began is attached at
    // once and the older waiting sheets keep waiting.
    if (!parent.attached_sheet && !parent.waiting_sheets.empty()) {
        auto [next, next_handler] = parent.waiting_sheets.front();
        parent.waiting_sheets.erase(parent.waiting_sheets.begin());
        attach_sheet(self, next, next_handler);
    }
}

id window_attached_sheet(id self, SEL) noexcept { return window_record(self).attached_sheet; }
id window_sheet_parent(id self, SEL) noexcept {
    auto& r = window_record(self);
    // A waiting sheet names its parent internally, but sheetParent reports one only once the sheet
    // is attached.
    return r.sheet_parent && window_record(r.sheet_parent).attached_sheet == self ? r.sheet_parent : nil;
}

// A window that goes leaves no sheet or parent pointing at it; handlers never called are let go.
void forget_sheets(id self) {
    auto& r = window_record(self);
    // As a sheet, the window is unlinked from its parent, whether attached or waiting, and a
    // waiting entry's handler copy is released.
    if (id parent = std::exchange(r.sheet_parent, nil)) {
        auto& p = window_record(parent);
        if (p.attached_sheet == self)
            p.attached_sheet = nil;
        std::erase_if(p.waiting_sheets, [&](const auto& entry) {
            if (entry.first != self)
                return false;
            if (entry.second)
                _Block_release(entry.second);
            return true;
        });
    }
    // The window's own handler, never run, is let go.
    if (r.sheet_handler)
        _Block_release(std::exchange(r.sheet_handler, nullptr));
    if (id sheet = std::exchange(r.attached_sheet, nil))
        window_record(sheet).sheet_parent = nil;
    // As a parent, its attached and waiting sheets lose their parent; waiting handlers are
    // released without being run.
    for (auto [sheet, handler] : std::exchange(r.waiting_sheets, {})) {
        window_record(sheet).sheet_parent = nil;
        if (handler)
            _Block_release(handler);
    }
}

// ---- NSWindow tabs ----
void window_set_tabbing_identifier(id self, SEL, id identifier) noexcept {
    // The identifier is stored as text, and nil is stored as an empty string; nothing else reads
    // it here.
    window_record(self).tabbing_identifier = identifier ? send<const char*>(identifier, sel_named("UTF8String")) : "";
}
// A group of one is no group: the window goes back to having none.
void leave_tab_group(id self) {
    // The window's link to the group is taken first, so only other members still share it.
    auto group = std::exchange(window_record(self).group, nullptr);
    if (!group)
        return;
    std::erase(group->windows, self);
    if (group->windows.size() == 1)
        window_record(group->windows.front()).group = nullptr;
}
std::shared_ptr<TabGroup> group_of(id self) {
    auto& r = window_record(self);
    // A window with no group gets one with itself as its only member, which the window then owns.
    if (!r.group)
        r.group = std::make_shared<TabGroup>(TabGroup{{self}});
    return r.group;
}
void window_add_tabbed_window(id self, SEL, id window, NSInteger ordered) noexcept {
    // Adding a window to itself is ignored.
    if (window == self)
        return;
    // The added window first leaves any group it is in, so no window is ever a member of two
    // groups.
    leave_tab_group(window);
    auto group = group_of(self);
    auto at = std::find(group->windows.begin(), group->windows.end(), self);
    // A positive order puts the new tab right after this window; zero or negative puts it right
    // before.
    group->windows.insert(ordered > 0 ? at + 1 : at, window);
    window_record(window).group = group;
    // The new tab is shown without becoming key.
    show(window, false);
}
id window_tabbed_windows(id self, SEL) noexcept {
    auto& r = window_record(self);
    // An untabbed window returns nil rather than an empty array.
    return r.group ? autorelease(make_array(r.group->windows)) : nil;
}
// Every other titled window that is no panel joins this window's group.
void window_merge_all_windows(id self, SEL, id) noexcept {
    window_record(self).calls.push_back("mergeAllWindows:");
    std::vector<id> windows;
    {
        std::lock_guard lock(app().mutex);
        windows = app().windows;
    }
    // Every other window in the ordered list joins, panels excepted, each inserted right after
    // this window: merging A and then B into a lone window gives the order window, B, A.
    Class panel = objc_getClass("NSPanel");
    for (id window : windows)
        if (window != self && !object_is_kind_of_class(window, nullptr, panel))
            window_add_tabbed_window(self, nullptr, window, 1);
}
void window_move_tab_to_new_window(id self, SEL, id) noexcept {
    window_record(self).calls.push_back("moveTabToNewWindow:");
    // The window leaves its group, but it is not shown, moved or made key.
    leave_tab_group(self);
}
void window_toggle_tab_bar(id self, SEL, id) noexcept {
    window_record(self).calls.push_back("toggleTabBar:");
    auto& r = window_record(self);
    bool created = !r.group;
    auto group = group_of(self);
    // A group made by this call starts with its bar visible; an existing group has the flag
    // flipped.
    group->bar_visible = created ? true : !group->bar_visible;
}
void window_toggle_tab_overview(id self, SEL, id) noexcept {
    window_record(self).calls.push_back("toggleTabOverview:");
    // A window that has no group is left as it is.
    if (auto& group = window_record(self).group)
        group->overview = !group->overview;
}
// AppKit's own tab switching: the next or previous tab becomes key.
void select_neighbour_tab(id self, const char* call, int step) {
    window_record(self).calls.push_back(call);
    auto& group = window_record(self).group;
    if (!group)
        return;
    auto& w = group->windows;
    // The index wraps both ways: with three tabs, stepping back from the first makes the third
    // key.
    auto at = std::find(w.begin(), w.end(), self) - w.begin();
    auto n = static_cast<std::ptrdiff_t>(w.size());
    // makeKeyAndOrderFront: is sent as a message, so a subclass override runs.
    send(w[static_cast<std::size_t>((at + step + n) % n)], sel_named("makeKeyAndOrderFront:"), id{nil});
}
void window_select_next_tab(id self, SEL, id) noexcept { select_neighbour_tab(self, "selectNextTab:", 1); }
void window_select_previous_tab(id self, SEL, id) noexcept { select_neighbour_tab(self, "selectPreviousTab:", -1); }
// ---- Restorable state ----
// Restorable state: the frame and title, with the content view and the window offered as
// objects (the archiver's delegate decides whether they go in).
id ns_string(const char* text) { return autorelease(make_string(text)); }
void window_encode_restorable_state(id self, SEL, id coder) noexcept {
    auto& r = window_record(self);
    const std::pair<const char*, double> frame[] = {{"NSWindowFrameX", r.frame.origin.x},
                                                    {"NSWindowFrameY", r.frame.origin.y},
                                                    {"NSWindowFrameWidth", r.frame.size.width},
                                                    {"NSWindowFrameHeight", r.frame.size.height}};
    for (auto [key, value] : frame)
        send(coder, sel_named("encodeDouble:forKey:"), value, ns_string(key));
    send(coder, sel_named("encodeObject:forKey:"), ns_string(r.title.c_str()), ns_string("NSWindowTitle"));
    send(coder, sel_named("encodeObject:forKey:"), r.content_view, ns_string("NSWindowContentView"));
    send(coder, sel_named("encodeObject:forKey:"), self, ns_string("NSWindow"));
}
void window_restore_state(id self, SEL, id coder) noexcept {
    auto& r = window_record(self);
    SEL options = sel_named("_windowRestorationOptions");
    // Only coders that answer the options selector have the call recorded, with a mark of whether
    // options came back.
    if (class_respondsToSelector(object_getClass(coder), options))
        r.calls.push_back(send<id>(coder, options) ? "restoreStateWithCoder: with options" : "restoreStateWithCoder:");
    // An archive without the frame's x key is refused with an error on the coder, and the frame is
    // left as it was.
    if (!send<BOOL>(coder, sel_named("containsValueForKey:"), ns_string("NSWindowFrameX"))) {
        set_archive_error(coder, "The window's frame is missing from the archive.");
        return;
    }
    auto read = [&](const char* key) { return send<double>(coder, sel_named("decodeDoubleForKey:"), ns_string(key)); };
    CGRect frame{{read("NSWindowFrameX"), read("NSWindowFrameY")},
                 {read("NSWindowFrameWidth"), read("NSWindowFrameHeight")}};
    // The frame is set through messaging, so resize and move notifications are posted as for any
    // other change.
    send(self, sel_named("setFrame:display:"), frame, BOOL{YES});
}

// ---- Tab group objects, accessories, drags and tabbing ----
// The tab group as AppKit gives it: an object over the window's group, nil without one.
id window_tab_group(id self, SEL) noexcept {
    if (!window_record(self).group)
        return nil;
    // A new group object is made on each call; it reaches the group through the window, so the
    // window must outlive it.
    id group = new_object("NSWindowTabGroup");
    set_pointer_ivar(group, "_window", self);
    return autorelease(group);
}
BOOL tab_group_is_tab_bar_visible(id self, SEL) noexcept {
    // The group is read from the window each time, so the answer follows later changes and is NO
    // once the window is no longer tabbed.
    auto& group = window_record(pointer_ivar<id>(self, "_window")).group;
    return group && group->bar_visible;
}
void window_add_titlebar_accessory(id self, SEL, id) noexcept {
    window_record(self).calls.push_back("addTitlebarAccessoryViewController:");
}
// The drag's loop runs inside the call: the window follows the pointer, its delegate told of
// the move before the call returns.
void window_perform_drag(id self, SEL, id) noexcept {
    window_record(self).calls.push_back("performWindowDrag");
    CGPoint offset;
    {
        std::lock_guard lock(app().mutex);
        // The offset is consumed by the drag that uses it, so it applies to one drag only.
        offset = std::exchange(app().drag_offset, CGPoint{});
    }
    // A drag with no offset set moves nothing and posts nothing.
    if (offset.x == 0 && offset.y == 0)
        return;
    CGRect frame = window_record(self).frame;
    frame.origin.x += offset.x;
    frame.origin.y += offset.y;
    // The window moves by the offset with its size kept, so only windowDidMove: is posted.
    window_set_frame_display(self, nullptr, frame, YES);
}
void window_class_set_allows_tabbing(id, SEL, BOOL allows) noexcept {
    std::lock_guard lock(app().mutex);
    app().allows_tabbing = allows;
}
BOOL window_class_allows_tabbing(id, SEL) noexcept {
    std::lock_guard lock(app().mutex);
    return app().allows_tabbing;
}

// ---- NSAppearance ----
id make_appearance(id name) {
    // Returns an appearance owned by the caller; the name is retained and released in dealloc.
    id appearance = new_object("NSAppearance");
    set_pointer_ivar(appearance, "_name", send<id>(name, sel_named("retain")));
    return appearance;
}
id appearance_name(id self, SEL) noexcept { return pointer_ivar<id>(self, "_name"); }
void appearance_dealloc(id self, SEL) noexcept {
    send(pointer_ivar<id>(self, "_name"), sel_named("release"));
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}
id appearance_named(id, SEL, id name) noexcept { return autorelease(make_appearance(name)); }
id window_effective_appearance(id self, SEL) noexcept {
    auto& r = window_record(self);
    // A window without an appearance gets the Aqua one the first time it is asked, and keeps it
    // until dealloc.
    if (!r.appearance)
        r.appearance = make_appearance(NSAppearanceNameAqua);
    return r.appearance;
}

// ---- NSApplication ----

// An instance of the class it is first asked of, so a subclass's sharedApplication is the subclass.
id shared_application(id self, SEL) noexcept {
    // The static is set once, thread-safely, by the first call; later calls return the same object
    // even when asked of another class.
    static id application = send<id>(self, sel_named("new"));
    return application;
}
NSUInteger app_presentation_options(id, SEL) noexcept {
    std::lock_guard lock(app().mutex);
    return app().presentation_options;
}
void app_set_presentation_options(id, SEL, NSUInteger options) noexcept {
    std::lock_guard lock(app().mutex);
    app().presentation_options = options;
}
id app_main_window(id, SEL) noexcept {
    std::lock_guard lock(app().mutex);
    return app().main_window;
}
id app_key_window(id, SEL) noexcept {
    std::lock_guard lock(app().mutex);
    return app().key_window;
}
id app_ordered_windows(id, SEL) noexcept {
    std::lock_guard lock(app().mutex);
    // The array lists the windows front to back as they are ordered in now; windows ordered out
    // are not in it.
    return autorelease(make_array(app().windows));
}
id app_current_event(id, SEL) noexcept {
    std::lock_guard lock(app().mutex);
    return app().current_event;
}
NSInteger app_request_attention(id, SEL, NSInteger kind) noexcept {
    std::lock_guard lock(app().mutex);
    // Each request is only recorded, with its kind as a number, for tests to read, and 0 is
    // returned as the request's identifier.
    app().requests.push_back("requestUserAttention:" + std::to_string(kind));
    return 0;
}
void app_change_windows_item(id, SEL, id, id, BOOL) noexcept {}

// ---- Class registration ----
constexpr const char* RECT = "{CGRect={CGPoint=dd}{CGSize=dd}}";

void register_appkit_windows() {
    // Foundation classes are registered first, because the methods below use its strings, arrays
    // and notifications.
    register_foundation_classes();
    Class object = objc_getClass("NSObject");
    // isKindOfClass:, respondsToSelector: and className are added to the root class, so every
    // object here, window delegates included, answers them.
    add_method(object, "isKindOfClass:", object_is_kind_of_class, "B@:#");
    add_method(object, "respondsToSelector:", object_responds_to_selector, "B@::");
    add_method(object, "className", object_class_name, "@@:");

    // Type encodings for methods that take or return a CGRect by value; the runtime needs the
    // struct's layout to pass it.
    const std::string rect_getter = std::string(RECT) + "@:";
    const std::string rect_setter = std::string("v@:") + RECT;

    Class view = declare_class("NSView");
    add_pointer_ivar(view, "_view", "^v");
    add_method(view, "init", view_init, "@@:");
    add_method(view, "initWithFrame:", view_init_with_frame, (std::string("@@:") + RECT).c_str());
    add_method(view, "dealloc", view_dealloc, "v@:");
    add_method(view, "frame", view_frame, rect_getter.c_str());
    add_method(view, "bounds", view_bounds, rect_getter.c_str());
    add_method(view, "setFrame:", view_set_frame, rect_setter.c_str());
    add_method(view, "setFrameOrigin:", view_set_frame_origin, "v@:{CGPoint=dd}");
    add_method(view, "setFrameSize:", view_set_frame_size, "v@:{CGSize=dd}");
    add_method(view, "superview", view_superview, "@@:");
    add_method(view, "subviews", view_subviews, "@@:");
    add_method(view, "window", view_window, "@@:");
    add_method(view, "addSubview:", view_add_subview, "v@:@");
    // "q" is the signed NSInteger position, so NSWindowBelow, -1, arrives as negative.
    add_method(view, "addSubview:positioned:relativeTo:", view_add_subview_positioned, "v@:@q@");
    add_method(view, "removeFromSuperview", view_remove_from_superview, "v@:");
    add_method(view, "setHidden:", view_set_hidden, "v@:B");
    add_method(view, "isHidden", view_is_hidden, "B@:");
    add_method(view, "setAutoresizingMask:", view_set_autoresizing_mask, "v@:Q");
    add_method(view, "autoresizingMask", view_autoresizing_mask, "Q@:");
    add_method(view, "setWantsLayer:", view_set_wants_layer, "v@:B");
    add_method(view, "wantsLayer", view_wants_layer, "B@:");
    add_method(view, "layer", view_layer, "@@:");
    add_method(view, "updateTrackingAreas", view_update_tracking_areas, "v@:");
    add_method(view, "addTrackingArea:", view_add_tracking_area, "v@:@");
    add_method(view, "removeTrackingArea:", view_remove_tracking_area, "v@:@");
    add_method(view, "trackingAreas", view_tracking_areas, "@@:");
    add_method(view, "setWantsBestResolutionOpenGLSurface:", view_ignore_bool, "v@:B");
    add_method(view, "setLayerContentsRedrawPolicy:", view_ignore_integer, "v@:q");
    objc_registerClassPair(view);

    Class tracking = declare_class("NSTrackingArea");
    add_pointer_ivar(tracking, "_area", "^v");
    add_method(tracking, "initWithRect:options:owner:userInfo:", tracking_init,
               (std::string("@@:") + RECT + "Q@@").c_str());
    add_method(tracking, "rect", tracking_rect, rect_getter.c_str());
    add_method(tracking, "options", tracking_options, "Q@:");
    add_method(tracking, "owner", tracking_owner, "@@:");
    add_method(tracking, "userInfo", tracking_user_info, "@@:");
    add_method(tracking, "dealloc", tracking_dealloc, "v@:");
    objc_registerClassPair(tracking);

    Class effect = declare_class("NSVisualEffectView", "NSView");
    add_method(effect, "setMaterial:", effect_set_material, "v@:q");
    add_method(effect, "material", effect_material, "q@:");
    add_method(effect, "setState:", effect_set_state, "v@:q");
    add_method(effect, "state", effect_state, "q@:");
    add_method(effect, "updateLayer", effect_update_layer, "v@:");
    objc_registerClassPair(effect);

    Class color = declare_class("NSColor");
    add_pointer_ivar(color, "_components", "^d");
    add_class_method(color, "colorWithSRGBRed:green:blue:alpha:", color_with_srgb, "@@:dddd");
    add_method(color, "alphaComponent", color_alpha, "d@:");
    add_method(color, "dealloc", color_dealloc, "v@:");
    objc_registerClassPair(color);

    Class window = declare_class("NSWindow");
    add_pointer_ivar(window, "_window", "^v");
    add_method(window, "initWithContentRect:styleMask:backing:defer:screen:", window_init,
               (std::string("@@:") + RECT + "QQB@").c_str());
    add_method(window, "dealloc", window_dealloc, "v@:");
    add_method(window, "frame", window_frame, rect_getter.c_str());
    add_method(window, "setFrame:display:", window_set_frame_display, (rect_setter + "B").c_str());
    add_method(window, "setFrameTopLeftPoint:", window_set_frame_top_left, "v@:{CGPoint=dd}");
    add_method(window, "constrainFrameRect:toScreen:", window_constrain_frame,
               (std::string(RECT) + "@:" + RECT + "@").c_str());
    add_method(window, "setContentSize:", window_set_content_size, "v@:{CGSize=dd}");
    add_method(window, "contentView", window_content_view, "@@:");
    add_method(window, "setContentView:", window_set_content_view, "v@:@");
    add_method(window, "styleMask", window_style_mask, "Q@:");
    add_method(window, "setStyleMask:", window_set_style_mask, "v@:Q");
    add_method(window, "title", window_title, "@@:");
    add_method(window, "setTitle:", window_set_title, "v@:@");
    add_method(window, "representedFilename", window_represented_filename, "@@:");
    add_method(window, "setRepresentedFilename:", window_set_represented_filename, "v@:@");
    add_method(window, "setDocumentEdited:", window_set_document_edited, "v@:B");
    add_method(window, "isDocumentEdited", window_is_document_edited, "B@:");
    add_method(window, "setDelegate:", window_set_delegate, "v@:@");
    add_method(window, "delegate", window_delegate, "@@:");
    add_method(window, "isVisible", window_is_visible, "B@:");
    add_method(window, "isKeyWindow", window_is_key, "B@:");
    add_method(window, "occlusionState", window_occlusion_state, "Q@:");
    add_method(window, "orderFront:", window_order_front, "v@:@");
    add_method(window, "makeKeyAndOrderFront:", window_make_key_and_order_front, "v@:@");
    add_method(window, "resignKeyWindow", window_resign_key, "v@:");
    add_method(window, "orderOut:", window_order_out, "v@:@");
    add_method(window, "close", window_close, "v@:");
    add_method(window, "performClose:", window_perform_close, "v@:@");
    add_method(window, "miniaturize:", window_miniaturize, "v@:@");
    add_method(window, "deminiaturize:", window_deminiaturize, "v@:@");
    add_method(window, "isMiniaturized", window_is_miniaturized, "B@:");
    add_method(window, "zoom:", window_zoom, "v@:@");
    add_method(window, "toggleFullScreen:", window_toggle_full_screen, "v@:@");
    add_method(window, "setOpaque:", window_set_opaque, "v@:B");
    add_method(window, "isOpaque", window_is_opaque, "B@:");
    add_method(window, "setBackgroundColor:", window_set_background_color, "v@:@");
    add_method(window, "backgroundColor", window_background_color, "@@:");
    add_method(window, "setMovable:", window_set_movable, "v@:B");
    add_method(window, "isMovable", window_is_movable, "B@:");
    add_method(window, "setContentMinSize:", window_set_content_min_size, "v@:{CGSize=dd}");
    add_method(window, "contentMinSize", window_content_min_size, "{CGSize=dd}@:");
    add_method(window, "setLevel:", window_set_level, "v@:q");
    add_method(window, "level", window_level, "q@:");
    add_method(window, "setTitlebarAppearsTransparent:", window_set_titlebar_transparent, "v@:B");
    add_method(window, "titlebarAppearsTransparent", window_titlebar_transparent, "B@:");
    add_method(window, "setTitleVisibility:", window_set_title_visibility, "v@:q");
    add_method(window, "titleVisibility", window_title_visibility, "q@:");
    add_method(window, "standardWindowButton:", window_standard_button, "@@:Q");
    add_method(window, "windowNumber", window_number, "q@:");
    add_method(window, "screen", window_screen, "@@:");
    add_method(window, "makeFirstResponder:", window_make_first_responder, "B@:@");
    add_method(window, "setReleasedWhenClosed:", window_set_released_when_closed, "v@:B");
    add_method(window, "isReleasedWhenClosed", window_is_released_when_closed, "B@:");
    add_method(window, "setAcceptsMouseMovedEvents:", window_set_accepts_mouse_moved, "v@:B");
    add_method(window, "acceptsMouseMovedEvents", window_accepts_mouse_moved, "B@:");
    add_method(window, "registerForDraggedTypes:", window_ignore_id, "v@:@");
    add_method(window, "setAnimationBehavior:", window_set_animation_behavior, "v@:q");
    add_method(window, "animationBehavior", window_animation_behavior, "q@:");
    add_method(window, "setCollectionBehavior:", window_set_collection_behavior, "v@:Q");
    add_method(window, "collectionBehavior", window_collection_behavior, "Q@:");
    // "@?" is the block type encoding for the completion handler.
    add_method(window, "beginSheet:completionHandler:", window_begin_sheet, "v@:@@?");
    add_method(window, "endSheet:", window_end_sheet, "v@:@");
    add_method(window, "attachedSheet", window_attached_sheet, "@@:");
    add_method(window, "sheetParent", window_sheet_parent, "@@:");
    add_method(window, "setTabbingIdentifier:", window_set_tabbing_identifier, "v@:@");
    add_method(window, "addTabbedWindow:ordered:", window_add_tabbed_window, "v@:@q");
    add_method(window, "tabbedWindows", window_tabbed_windows, "@@:");
    add_method(window, "tabGroup", window_tab_group, "@@:");
    add_method(window, "encodeRestorableStateWithCoder:", window_encode_restorable_state, "v@:@");
    add_method(window, "restoreStateWithCoder:", window_restore_state, "v@:@");
    add_method(window, "mergeAllWindows:", window_merge_all_windows, "v@:@");
    add_method(window, "moveTabToNewWindow:", window_move_tab_to_new_window, "v@:@");
    add_method(window, "toggleTabBar:", window_toggle_tab_bar, "v@:@");
    add_method(window, "toggleTabOverview:", window_toggle_tab_overview, "v@:@");
    add_method(window, "selectNextTab:", window_select_next_tab, "v@:@");
    add_method(window, "selectPreviousTab:", window_select_previous_tab, "v@:@");
    add_method(window, "addTitlebarAccessoryViewController:", window_add_titlebar_accessory, "v@:@");
    add_method(window, "performWindowDragWithEvent:", window_perform_drag, "v@:@");
    add_class_method(window, "setAllowsAutomaticWindowTabbing:", window_class_set_allows_tabbing, "v@:B");
    add_class_method(window, "allowsAutomaticWindowTabbing", window_class_allows_tabbing, "B@:");
    objc_registerClassPair(window);

    // Added after the class pair is registered; the runtime allows adding methods to a registered
    // class.
    add_method(window, "effectiveAppearance", window_effective_appearance, "@@:");
    // NSPanel adds nothing of its own, so it keeps every NSWindow behaviour; mergeAllWindows:
    // tells panels apart by their class.
    objc_registerClassPair(declare_class("NSPanel", "NSWindow"));
    Class tab_group = declare_class("NSWindowTabGroup");
    // The ivar holds the window the group object looks through.
    add_pointer_ivar(tab_group, "_window", "@");
    add_method(tab_group, "isTabBarVisible", tab_group_is_tab_bar_visible, "B@:");
    objc_registerClassPair(tab_group);
    Class appearance = declare_class("NSAppearance");
    add_pointer_ivar(appearance, "_name", "@");
    add_method(appearance, "name", appearance_name, "@@:");
    add_method(appearance, "dealloc", appearance_dealloc, "v@:");
    add_class_method(appearance, "appearanceNamed:", appearance_named, "@@:@");
    objc_registerClassPair(appearance);

    Class application = declare_class("NSApplication");
    add_class_method(application, "sharedApplication", shared_application, "@@:");
    add_method(application, "presentationOptions", app_presentation_options, "Q@:");
    add_method(application, "setPresentationOptions:", app_set_presentation_options, "v@:Q");
    add_method(application, "mainWindow", app_main_window, "@@:");
    add_method(application, "keyWindow", app_key_window, "@@:");
    add_method(application, "orderedWindows", app_ordered_windows, "@@:");
    add_method(application, "currentEvent", app_current_event, "@@:");
    add_method(application, "requestUserAttention:", app_request_attention, "q@:Q");
    add_method(application, "changeWindowsItem:title:filename:", app_change_windows_item, "v@:@@B");
    // The application-level methods declared in the application header are added before the class
    // is registered.
    add_application_methods(application);
    objc_registerClassPair(application);
    register_text_input_classes();
    register_event_routing();
    register_application_classes();
    register_dragging_classes();
}

// Registered when the library loads, like a framework's classes.
[[maybe_unused]] const bool appkit_windows_registered = (register_appkit_windows(), true);

}  // namespace

// ---- Test hooks ----
namespace testing {

// Sets a window's appearance by name for tests; a known name reuses the constant string object, so
// comparing names by identity still works.
void set_window_appearance(id window, const char* name) {
    id named = nil;
    for (id known :
         {NSAppearanceNameAqua, NSAppearanceNameDarkAqua, NSAppearanceNameVibrantLight, NSAppearanceNameVibrantDark})
        if (std::strcmp(send<const char*>(known, sel_named("UTF8String")), name) == 0)
            named = send<id>(known, sel_named("retain"));
    if (!named)
        named = make_string(name);
    auto& r = window_record(window);
    send(r.appearance, sel_named("release"));
    // make_appearance retains the name itself, so the local reference is dropped right after.
    r.appearance = make_appearance(named);
    send(named, sel_named("release"));
}

void set_window_occluded(id window, bool occluded) {
    // The occlusion notification is posted only if the flag changes what isVisible-style occlusion
    // reports.
    changing_occlusion(window, [&](WindowRecord& r) { r.occluded = occluded; });
}

void set_current_event(id event) {
    std::lock_guard lock(app().mutex);
    app().current_event = event;
}

// Returns a copy of the operations recorded for the window, in the order they were called.
std::vector<std::string> window_calls(id window) { return window_record(window).calls; }

std::string shown_cursor(id window) { return window_record(window).shown_cursor; }
int x11_cursor_glyph(id window) { return window_record(window).x11_cursor_glyph; }

std::vector<std::string> application_requests() {
    std::lock_guard lock(app().mutex);
    return app().requests;
}

void set_next_window_drag(CGPoint offset) {
    std::lock_guard lock(app().mutex);
    app().drag_offset = offset;
}

bool write_window_png(id window, const std::string& path) {
    // Only a frame a layer actually presented is written; a window with none, or a failed write,
    // gives false.
    auto frame = presented_in(window_record(window).content_view);
    return frame && write_bgra_png(path, frame->width, frame->height, frame->bgra.data());
}

void reset_windows() {
    auto& a = app();
    std::lock_guard lock(a.mutex);
    // Windows are cleared from the list without being released, since the list never retained
    // them; their records are left as they are.
    a.windows.clear();
    a.key_window = nil;
    a.main_window = nil;
    a.presentation_options = 0;
    a.current_event = nil;
    a.requests.clear();
    a.drag_offset = {};
}

}  // namespace testing

}  // namespace macos_services

// ---- Appearance names ----
namespace {
// Strings made while the library loads, whatever order its parts load in.
id appearance_constant(const char* name) {
    // Foundation's classes are registered first, since these constants may be built before the
    // registration above runs.
    macos_services::register_foundation_classes();
    return macos_services::make_string(name);
}
}  // namespace

// The names live for the whole process, as the system's constants do.
NSAppearanceName const NSAppearanceNameAqua = appearance_constant("NSAppearanceNameAqua");
NSAppearanceName const NSAppearanceNameDarkAqua = appearance_constant("NSAppearanceNameDarkAqua");
NSAppearanceName const NSAppearanceNameVibrantLight = appearance_constant("NSAppearanceNameVibrantLight");
NSAppearanceName const NSAppearanceNameVibrantDark = appearance_constant("NSAppearanceNameVibrantDark");
