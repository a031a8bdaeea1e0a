// NSCursor with its named cursors, cursor rectangles on views (rebuilt from the main queue once
// invalidated, and shown by their window), the current modifier flags and mouse location, and
// the dragging info a dragging destination is handed.

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "appkit_files.hpp"
#include "appkit_input.hpp"
#include "class_building.hpp"
#include "fatal.hpp"
#include "macos_services/testing/text_input.hpp"

namespace macos_services {

namespace {

constexpr const char* CURSOR_NAMES[] = {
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
    "IBeamCursorForVerticalLayout",
    "operationNotAllowedCursor",
    "dragLinkCursor",
    "dragCopyCursor",
    "contextualMenuCursor",
};

// The X cursor font's nearest shape for each cursor (glyph numbers of <X11/cursorfont.h>); the
// drag and menu cursors have none of their own and show the arrow.
constexpr std::uint16_t X_LEFT_PTR = 68;
// Names missing from this table, such as the drag and contextual menu cursors, fall through to
// x11_shape's default.
constexpr std::pair<const char*, std::uint16_t> X11_SHAPES[] = {
    {"arrowCursor", X_LEFT_PTR},
    {"IBeamCursor", 152},                           // xterm
    {"crosshairCursor", 34},                        // crosshair
    {"closedHandCursor", 52},                       // fleur
    {"openHandCursor", 58},                         // hand1
    {"pointingHandCursor", 60},                     // hand2
    {"resizeLeftCursor", 70},                       // left_side
    {"resizeRightCursor", 96},                      // right_side
    {"resizeLeftRightCursor", 108},                 // sb_h_double_arrow
    {"resizeUpCursor", 138},                        // top_side
    {"resizeDownCursor", 16},                       // bottom_side
    {"resizeUpDownCursor", 116},                    // sb_v_double_arrow
    {"_windowResizeNorthWestSouthEastCursor", 14},  // bottom_right_corner
    {"_windowResizeNorthEastSouthWestCursor", 12},  // bottom_left_corner
    {"IBeamCursorForVerticalLayout", 152},          // xterm
    {"operationNotAllowedCursor", 0},               // X_cursor
};
// Linear search by exact name. A name that matches no entry yields X_LEFT_PTR.
std::uint16_t x11_shape(const std::string& name) {
    for (auto [cursor, glyph] : X11_SHAPES)
        if (name == cursor)
            return glyph;
    return X_LEFT_PTR;
}

// Per-view record. rects holds cursor names in the order addCursorRect:cursor: was called since
// the last resetCursorRects. invalid stays set from an invalidation until its rebuild runs.
// invalidations counts every invalidateCursorRectsForView: call, including the ones that schedule
// nothing.
struct ViewCursors {
    std::vector<std::string> rects;
    bool invalid = false;
    int invalidations = 0;
};

// State shared by every method here, guarded by the one mutex. The id keys are plain pointers and
// are never retained. A view's entry stays until forget_view_cursors erases it.
struct PointerState {
    std::mutex mutex;
    std::map<std::string, id> cursors;
    std::map<id, ViewCursors> views;
    std::map<id, CGPoint> mouse_locations;
    unsigned long modifier_flags = 0;
};
// Allocated once and never deleted, so the state outlives static destruction.
PointerState& pointer() {
    static auto* s = new PointerState;
    return *s;
}

// One shared cursor per name, living for the process.
id cursor_named(const char* name) {
    // operator[] inserts a null entry on the first lookup of a name, and the check below fills it.
    // Because this happens under the lock, concurrent first calls for one name get the same
    // object.
    std::lock_guard lock(pointer().mutex);
    id& cursor = pointer().cursors[name];
    if (!cursor) {
        cursor = new_object("NSCursor");
        set_pointer_ivar(cursor, "_name", new std::string(name));
    }
    return cursor;
}

// Whether this system has AppKit's private cursors (those whose names start with '_').
std::atomic<bool> private_cursors{true};
// Names without a leading underscore always answer. An underscore name answers only while
// private_cursors is true. testing::set_private_cursors_available changes it.
bool answers(const char* name) { return name[0] != '_' || private_cursors.load(std::memory_order_relaxed); }

// Without the private cursors, sending one's selector stops the process as the runtime does.
template <int I>
id cursor_method(id, SEL op) noexcept {
    if (!answers(CURSOR_NAMES[I]))
        fatal(std::string("+[NSCursor ") + sel_getName(op) + "]: unrecognized selector sent to class");
    return cursor_named(CURSOR_NAMES[I]);
}
// Checks the selector's name, so probing "_windowResizeNorthWestSouthEastCursor" reports NO while
// private cursors are off, and a caller that probes first never reaches the fatal path. Other
// selectors defer to the class's own method list.
BOOL cursor_class_responds_to_selector(id self, SEL, SEL op) noexcept {
    return answers(sel_getName(op)) && class_respondsToSelector(object_getClass(self), op);
}
// The fold expression expands to one add_class_method call for each index from 0 to the size of
// CURSOR_NAMES minus one.
template <int... I>
void add_cursor_methods(Class cls, std::integer_sequence<int, I...>) {
    (add_class_method(cls, CURSOR_NAMES[I], cursor_method<I>, "@@:"), ...);
}

// Clears only the rectangle list. The invalid flag and the invalidation count are left as they
// are.
void view_reset_cursor_rects(id self, SEL) noexcept {
    std::lock_guard lock(pointer().mutex);
    pointer().views[self].rects.clear();
}
// The view's rectangle covers what it shows: its window shows the latest one's cursor.
void view_add_cursor_rect(id self, SEL, CGRect, id cursor) noexcept {
    // cursor_name yields a name only for an object whose class is exactly NSCursor.
    std::string name = testing::cursor_name(cursor);
    {
        std::lock_guard lock(pointer().mutex);
        pointer().views[self].rects.push_back(name);
    }
    // The window is told after the lock is released. Each added rectangle replaces the window's
    // cursor, so after two calls the second cursor shows.
    if (id window = send<id>(self, sel_named("window")))
        window_show_cursor(window, name, x11_shape(name));
}
// Runs on the main queue with the view retained by window_invalidate_cursor_rects, and the final
// release balances that retain. The flag is cleared before resetCursorRects, so an invalidation
// made during the rebuild schedules another one. The lock is dropped before the message, because
// resetCursorRects reaches view_reset_cursor_rects, which takes the same non-recursive mutex.
void rebuild_cursor_rects(void* context) {
    id view = static_cast<id>(context);
    bool invalid;
    {
        std::lock_guard lock(pointer().mutex);
        invalid = std::exchange(pointer().views[view].invalid, false);
    }
    if (invalid)
        send(view, sel_named("resetCursorRects"));
    send(view, sel_named("release"));
}
// AppKit rebuilds invalid rectangles later, from the event loop, never inside the caller.
void window_invalidate_cursor_rects(id, SEL, id view) noexcept {
    // Only the first invalidation since the last rebuild schedules work. For example, three calls
    // before the main queue runs raise invalidations to 3 but dispatch once.
    bool was_invalid;
    {
        std::lock_guard lock(pointer().mutex);
        auto& v = pointer().views[view];
        was_invalid = std::exchange(v.invalid, true);
        ++v.invalidations;
    }
    if (was_invalid)
        return;
    // The retain keeps the view alive until rebuild_cursor_rects runs and releases it.
    send(view, sel_named("retain"));
    dispatch_async_f(dispatch_get_main_queue(), view, rebuild_cursor_rects);
}
// A window with no location set through testing::set_mouse_location reports (0, 0).
CGPoint window_mouse_location(id self, SEL) noexcept {
    std::lock_guard lock(pointer().mutex);
    auto found = pointer().mouse_locations.find(self);
    return found == pointer().mouse_locations.end() ? CGPoint{} : found->second;
}
// Installed as an NSEvent class method. It returns the flags last stored by
// testing::set_current_modifier_flags, which start at 0.
NSUInteger event_class_modifier_flags(id, SEL) noexcept {
    std::lock_guard lock(pointer().mutex);
    return pointer().modifier_flags;
}

// The dragging info and its pasteboard.
CGPoint info_location(id self, SEL) noexcept { return *pointer_ivar<CGPoint*>(self, "_location"); }
// The source is stored as given and never released in info_dealloc, unlike _names.
id info_source(id self, SEL) noexcept { return pointer_ivar<id>(self, "_source"); }
// The info object serves as its own pasteboard, so propertyListForType: and
// readObjectsForClasses:options: are answered by the methods below.
id info_pasteboard(id self, SEL) noexcept { return self; }
// Only the filenames type answers. It also gives nil when the info was made without names.
id info_property_list(id self, SEL, id type) noexcept {
    if (text_of(type) != "NSFilenamesPboardType")
        return nil;
    return pointer_ivar<id>(self, "_names");
}
// Hands the stored names, possibly nil, to file_urls_for along with the requested classes.
id info_read_objects(id self, SEL, id classes, id) noexcept {
    return file_urls_for(classes, pointer_ivar<id>(self, "_names"));
}
// Frees the CGPoint allocated in make_dragging_info and releases the names array that info holds.
void info_dealloc(id self, SEL) noexcept {
    delete pointer_ivar<CGPoint*>(self, "_location");
    if (id names = pointer_ivar<id>(self, "_names"))
        send(names, sel_named("release"));
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

}  // namespace

// Ivars must be added before objc_registerClassPair, so each declared class gets its ivars and
// methods first. NSView and NSWindow already exist and only gain methods.
void register_cursor_classes() {
    Class cursor = declare_class("NSCursor");
    add_pointer_ivar(cursor, "_name", "^v");
    add_cursor_methods(cursor, std::make_integer_sequence<int, std::size(CURSOR_NAMES)>());
    // Replaces respondsToSelector: for the NSCursor class object, so the private-cursor check
    // covers probing as well as sending.
    add_class_method(cursor, "respondsToSelector:", cursor_class_responds_to_selector, "B@::");
    objc_registerClassPair(cursor);

    Class view = objc_getClass("NSView");
    add_method(view, "resetCursorRects", view_reset_cursor_rects, "v@:");
    add_method(view, "addCursorRect:cursor:", view_add_cursor_rect, "v@:{CGRect={CGPoint=dd}{CGSize=dd}}@");
    Class window = objc_getClass("NSWindow");
    add_method(window, "invalidateCursorRectsForView:", window_invalidate_cursor_rects, "v@:@");
    add_method(window, "mouseLocationOutsideOfEventStream", window_mouse_location, "{CGPoint=dd}@:");

    Class info = declare_class("_NSDraggingInfo");
    add_pointer_ivar(info, "_location", "^v");
    add_pointer_ivar(info, "_source", "@");
    add_pointer_ivar(info, "_names", "@");
    add_method(info, "draggingLocation", info_location, "{CGPoint=dd}@:");
    add_method(info, "draggingSource", info_source, "@@:");
    add_method(info, "draggingPasteboard", info_pasteboard, "@@:");
    add_method(info, "propertyListForType:", info_property_list, "@@:@");
    add_method(info, "readObjectsForClasses:options:", info_read_objects, "@@:@@");
    add_method(info, "dealloc", info_dealloc, "v@:");
    objc_registerClassPair(info);
}

// Drops the view's record. Otherwise an entry keyed by a freed pointer would stay, and a new
// object at the same address would inherit it.
void forget_view_cursors(id view) {
    std::lock_guard lock(pointer().mutex);
    pointer().views.erase(view);
}

void add_event_class_methods(Class event) {
    add_class_method(event, "modifierFlags", event_class_modifier_flags, "Q@:");
}

namespace testing {

// Relaxed ordering is enough because the flag is read on its own, with no other data tied to it.
void set_private_cursors_available(bool available) { private_cursors.store(available, std::memory_order_relaxed); }

// The class is compared exactly, so a subclass instance also gets an empty name.
std::string cursor_name(id cursor) {
    if (!cursor || object_getClass(cursor) != objc_getClass("NSCursor"))
        return "";
    return *pointer_ivar<std::string*>(cursor, "_name");
}

// Rebuilds synchronously when invalid, so the caller sees what the queued rebuild would produce.
// That queued rebuild_cursor_rects later finds the flag clear and only releases the view. The lock
// is dropped around resetCursorRects because that method takes the same mutex.
std::vector<std::string> cursor_rects(id view) {
    bool invalid;
    {
        std::lock_guard lock(pointer().mutex);
        invalid = std::exchange(pointer().views[view].invalid, false);
    }
    if (invalid)
        send(view, sel_named("resetCursorRects"));
    std::lock_guard lock(pointer().mutex);
    return pointer().views[view].rects;
}

// operator[] creates an entry for a view never seen, which reports 0.
int cursor_rect_invalidations(id view) {
    std::lock_guard lock(pointer().mutex);
    return pointer().views[view].invalidations;
}

void set_current_modifier_flags(unsigned long flags) {
    std::lock_guard lock(pointer().mutex);
    pointer().modifier_flags = flags;
}

void set_mouse_location(id window, double x, double y) {
    std::lock_guard lock(pointer().mutex);
    pointer().mouse_locations[window] = CGPoint{x, y};
}

// When has_names is false, _names stays nil and propertyListForType: answers nil. When it is true
// with no paths, the answer is an array with no elements.
id make_dragging_info(double x, double y, id source, const std::vector<std::string>& paths, bool has_names) {
    id info = new_object("_NSDraggingInfo");
    set_pointer_ivar(info, "_location", new CGPoint{x, y});
    set_pointer_ivar(info, "_source", source);
    if (has_names) {
        std::vector<id> names;
        for (const std::string& path : paths)
            names.push_back(make_string(path.c_str()));
        set_pointer_ivar(info, "_names", make_array(names));
        // Each string is released after make_array, leaving only the array's references to it.
        for (id name : names)
            send(name, sel_named("release"));
    }
    return info;
}

}  // namespace testing

}  // namespace macos_services

namespace {
// Registers the Foundation classes before making the string, because this runs during dynamic
// initialization of the global below, possibly before any other setup.
id pasteboard_constant(const char* name) {
    macos_services::register_foundation_classes();
    return macos_services::make_string(name);
}
}  // namespace

id const NSDraggingImageComponentIconKey = pasteboard_constant("NSDraggingImageComponentIconKey");
