// The native classes behind MacWindow: LUMOWindow, LUMOPanel, LUMOView and BlurredView built
// once with the runtime, the count of the window's state each native object holds, and what
// the window's sources share of the system (strings, settings, geometry).
//
// Sections: classes, strings and system settings; the count; accessors for the input handlers;
// native geometry; class building; the application's windows.
#include "window_native.hpp"

#include <AppKit/AppKit.h>
#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "lumo/support/fatal.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "lumo_macos/window_rules.hpp"
#include "system_classes.hpp"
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

// Null until register_all has run; every accessor below calls build_classes first, so these are
// read only after they are set.
Class WINDOW_CLASS = nullptr;
Class PANEL_CLASS = nullptr;
Class VIEW_CLASS = nullptr;
Class BLURRED_VIEW_CLASS = nullptr;
Class ARCHIVER_DELEGATE_CLASS = nullptr;
Class UNARCHIVER_CLASS = nullptr;

// Looked up by name; dealloc_window hands a panel's dealloc on to it rather than to NSWindow.
CachedClass NS_PANEL("NSPanel");

}  // namespace

id application() { return class_send<id>(ns_application_class.get(), "sharedApplication"); }

// The copy adds the terminating NUL that stringWithUTF8String: needs, since a string_view need not
// end in one; the NSString returned is autoreleased, so it lives only as long as the enclosing
// pool.
id ns_string(std::string_view text) {
    std::string copy(text);
    return class_send<id>(ns_string_class.get(), "stringWithUTF8String:", copy.c_str());
}

// Nil in, or a string whose UTF8String is null, gives nullopt; otherwise the bytes are copied into
// a std::string so the result outlives the autoreleased buffer.
std::optional<std::string> text_of(id string) {
    if (!string)
        return std::nullopt;
    const char* utf8 = msg_send<const char*>(string, "UTF8String");
    return utf8 ? std::optional<std::string>(utf8) : std::nullopt;
}

// An entry of the user's global domain, as text.
std::optional<std::string> global_setting(const char* key) {
    id defaults = class_send<id>(ns_user_defaults_class.get(), "standardUserDefaults");
    // Reads only the persistent NSGlobalDomain dictionary, not the merged search list, so values
    // registered in code or set in other domains are not seen.
    id domain = msg_send<id>(defaults, "persistentDomainForName:", ns_string("NSGlobalDomain"));
    if (!domain)
        return std::nullopt;
    id value = msg_send<id>(domain, "objectForKey:", ns_string(key));
    // Only values that answer UTF8String become text; a number or array under the key gives
    // nullopt instead of being sent a message it does not implement.
    if (!value || !msg_send<BOOL>(value, "respondsToSelector:", sel_registerName("UTF8String")))
        return std::nullopt;
    return text_of(value);
}

// ---- The count ----

namespace {

using Shared = WindowSharedPtr;

// Finds the "windowState" ivar by name on the object's own class and reads the pointer at its
// offset; it is null until store_count runs, because the runtime zero-fills a new instance.
Shared* held_count(id object) {
    Ivar ivar = class_getInstanceVariable(object_getClass(object), WINDOW_STATE);
    auto* slot = reinterpret_cast<Shared**>(reinterpret_cast<char*>(object) + ivar_getOffset(ivar));
    return *slot;
}

}  // namespace

// Heap-allocates a copy of the shared pointer so the native object holds one strong count on the
// state; dealloc_window or dealloc_view deletes that copy.
void store_count(id object, Shared shared) {
    Ivar ivar = class_getInstanceVariable(object_getClass(object), WINDOW_STATE);
    auto* slot = reinterpret_cast<Shared**>(reinterpret_cast<char*>(object) + ivar_getOffset(ivar));
    *slot = new Shared(std::move(shared));
}
// Returns a copy, so the caller owns a count for as long as it keeps the result; an object whose
// slot is still null yields an empty pointer.
Shared state_of(id object) {
    Shared* held = held_count(object);
    return held ? *held : Shared{};
}

// ---- Accessors for the input handlers ----

std::shared_ptr<MacWindowShared> window_shared_of(id native_window_or_view) { return state_of(native_window_or_view); }
// Like window_shared_of, but an empty state is fatal, for handlers that can only run on an object
// that already holds its count.
std::shared_ptr<MacWindowShared> shared_of(id native_window_or_view) {
    Shared shared = window_shared_of(native_window_or_view);
    if (!shared)
        lumo::fatal("windowState is null");
    return shared;
}
// These accessors take no lock; callers take this mutex first and hold it while using the
// references, as window_prompt.cpp and window_native_state.cpp do.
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
// Hands out the shared flag itself, so a task can check it after the lock is released, as the
// prompt's sheet task does.
std::shared_ptr<std::atomic<bool>> window_closed_flag(MacWindowShared& shared) { return shared.state.closed; }
// Simple full screen counts as on exactly while a SimpleFullscreenRecord is held.
bool window_in_simple_fullscreen(MacWindowShared& shared) { return shared.state.chrome.simple_fullscreen.has_value(); }
WindowTabCallbacks& window_tab_callbacks(MacWindowShared& shared) { return shared.state.tabs; }

// ---- Native geometry ----

namespace {

// The screen's frame, when the window has one.
std::optional<CGRect> screen_frame(id window) {
    id screen = msg_send<id>(window, "screen");
    if (!screen)
        return std::nullopt;
    return msg_send<CGRect>(screen, "frame");
}

}  // namespace

// Every fallback goes through window_scale_factor: a window with no screen, a screen that does not
// answer backingScaleFactor, and a reported 0 all become 2.
float scale_of(id window) {
    id screen = msg_send<id>(window, "screen");
    if (!screen || !msg_send<BOOL>(screen, "respondsToSelector:", sel_registerName("backingScaleFactor")))
        return window_scale_factor(std::nullopt);
    return window_scale_factor(msg_send<double>(screen, "backingScaleFactor"));
}
// Converts AppKit's bottom-left frame into bounds measured from the top-left of the window's
// screen; with no screen, window_bounds_on_screen gives its fixed fallback.
Bounds<Pixels> bounds_of(id window) {
    return window_bounds_on_screen(msg_send<CGRect>(window, "frame"), screen_frame(window));
}
// The content view's own frame size in AppKit points, not the window frame.
Size<Pixels> content_size_of(id window) {
    CGRect frame = msg_send<CGRect>(msg_send<id>(window, "contentView"), "frame");
    return {Pixels(static_cast<float>(frame.size.width)), Pixels(static_cast<float>(frame.size.height))};
}
// True only while the visible bit of occlusionState is set, whatever other bits are on.
bool occlusion_visible(id window) {
    return msg_send<NSUInteger>(window, "occlusionState") & NSWindowOcclusionStateVisible;
}

// ---- Class building ----

namespace {

// One IMP answering YES, installed for canBecomeMainWindow and canBecomeKeyWindow so LUMOWindow
// and LUMOPanel can become key and main whatever their style mask.
BOOL yes(id, SEL) noexcept { return YES; }

// Drops this object's count on the state first; if it was the last count, the state is freed here,
// before AppKit tears the window down.
void dealloc_window(id self, SEL) noexcept {
    delete held_count(self);
    // A panel goes on to NSPanel's own dealloc, so whatever NSPanel adds is released too.
    Class super = msg_send<BOOL>(self, "isKindOfClass:", PANEL_CLASS) ? NS_PANEL.get() : ns_window_class.get();
    objc_super s{self, super};
    // objc_msgSendSuper is cast to the exact signature of dealloc, the runtime form of calling the
    // superclass's dealloc from a class built at runtime.
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&s, sel_registerName("dealloc"));
}

void dealloc_view(id self, SEL) noexcept {
    delete held_count(self);
    objc_super s{self, ns_view_class.get()};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&s, sel_registerName("dealloc"));
}

// objc_allocateClassPair returns Nil when the name is taken, so building a class twice is fatal;
// build_classes keeps this to once per process.
Class declare(const char* name, const char* superclass) {
    Class cls = objc_allocateClassPair(require_class(superclass), name, 0);
    if (!cls)
        lumo::fatal(fmt::format("Class with name {} already exists", name));
    return cls;
}

// A pointer-sized slot, alignment given as log2 (3 means 8 bytes), encoded "^v"; ivars can only be
// added before objc_registerClassPair.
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

// LUMOWindow and LUMOPanel are built identically apart from their superclass; the ivar must
// precede objc_registerClassPair, so each call adds it before registering.
Class build_window_class(const char* name, const char* superclass) {
    Class cls = declare(name, superclass);
    add_state_ivar(cls);
    add(cls, "dealloc", dealloc_window, "v@:");
    add(cls, "canBecomeMainWindow", yes, "B@:");
    add(cls, "canBecomeKeyWindow", yes, "B@:");
    add_window_handlers(cls);
    adopt(cls, "NSDraggingSource");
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
    adopt(view, "CALayerDelegate");
    adopt(view, "NSTextInputClient");
    add_view_handlers(view);
    add_key_methods(view);
    add_mouse_methods(view);
    objc_registerClassPair(view);
    VIEW_CLASS = view;

    // BlurredView gets no state ivar and no dealloc override, so it never holds a count.
    Class blurred = declare("BlurredView", "NSVisualEffectView");
    add_blurred_view_methods(blurred);
    objc_registerClassPair(blurred);
    BLURRED_VIEW_CLASS = blurred;

    // Both archiver classes are declared before add_archiver_methods fills them, and each is
    // registered only afterwards.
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
    // Concurrent first callers block until register_all finishes, so no accessor sees a half-built
    // set of classes.
    std::call_once(once, register_all);
}
// The comma operator builds the classes, then yields the pointer.
Class window_class() { return build_classes(), WINDOW_CLASS; }
Class panel_class() { return build_classes(), PANEL_CLASS; }
Class view_class() { return build_classes(), VIEW_CLASS; }
Class blurred_view_class() { return build_classes(), BLURRED_VIEW_CLASS; }

// ---- The application's windows ----

std::optional<lumo::AnyWindowHandle> active_window() {
    id main_window = msg_send<id>(application(), "mainWindow");
    // LUMOPanel derives from NSPanel, not LUMOWindow, so a main panel gives nullopt, as does any
    // window of another class.
    if (!main_window || !msg_send<BOOL>(main_window, "isKindOfClass:", window_class()))
        return std::nullopt;
    // A LUMOWindow whose count is not yet stored also gives nullopt.
    Shared shared = state_of(main_window);
    if (!shared)
        return std::nullopt;
    std::lock_guard lock(shared->mutex);
    return shared->state.handle;
}

std::vector<lumo::AnyWindowHandle> ordered_windows() {
    std::vector<lumo::AnyWindowHandle> handles;
    // orderedWindows lists front to back, so handles come out in that order; a nil array makes n
    // zero and the result empty.
    id windows = msg_send<id>(application(), "orderedWindows");
    Class ours = window_class();
    for (NSUInteger i = 0, n = windows ? msg_send<NSUInteger>(windows, "count") : 0; i < n; ++i) {
        id window = msg_send<id>(windows, "objectAtIndex:", i);
        // Panels and windows of other classes are skipped, as in active_window.
        if (!msg_send<BOOL>(window, "isKindOfClass:", ours))
            continue;
        if (Shared shared = state_of(window)) {
            std::lock_guard lock(shared->mutex);
            handles.push_back(shared->state.handle);
        }
    }
    return handles;
}

}  // namespace lumo_macos
