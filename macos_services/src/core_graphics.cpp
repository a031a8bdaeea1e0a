// The machine's displays: Core Graphics' display list and bounds, ColorSync's display UUIDs, Core Foundation's
// counted UUID values, AppKit's NSScreen over the same displays, and NSThread's main-thread
// question.
#include <ColorSync/ColorSync.h>
#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "cf_object.hpp"
#include "class_building.hpp"
#include "displays_internal.hpp"
#include "x11_presenter.hpp"

namespace macos_services {

namespace {

// Starts with one 1920x1080 display whose visible frame is 25 points shorter; follow_x_display may
// resize it, and set_displays replaces the list.
struct Machine {
    std::mutex mutex;
    std::vector<testing::TestDisplay> displays{
        testing::TestDisplay{1, CGRect{{0, 0}, {1920, 1080}}, std::array<std::uint8_t, 16>{0x1d, 0x15, 0x1a, 0x01},
                             testing::TestScreen{CGRect{{0, 0}, {1920, 1080}}, CGRect{{0, 0}, {1920, 1055}}}, 60.0}};
    // Returned by CGGetActiveDisplayList in place of the list while it is not kCGErrorSuccess.
    CGError list_error = kCGErrorSuccess;
    bool set_by_test = false;  // the machine's own display until a test sets its displays
};

Machine& machine() {
    // Never deleted, so no static destructor tears it down at exit while other threads may still
    // read it.
    static Machine* m = new Machine;  // read by display-link threads until the process ends
    return *m;
}

bool set_by_test() {
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    return m.set_by_test;
}

// --- CFUUID: an object whose 16 bytes follow it.

id make_uuid(const std::array<std::uint8_t, 16>& bytes) {
    // The 16 extra bytes allocated after the object hold the UUID; CFUUIDGetUUIDBytes copies them
    // back out.
    id uuid = class_createInstance(objc_getClass("__NSCFUUID"), 16);
    std::memcpy(object_getIndexedIvars(uuid), bytes.data(), 16);
    return uuid;
}

// --- NSScreen ("_displayID"): one display's frames, read when asked.

std::optional<testing::TestScreen> screen_of(id self) {
    // The display is looked up again on every call, so frames follow later X resizes or test
    // changes, and a removed display yields nullopt.
    auto display = find_display(static_cast<CGDirectDisplayID>(pointer_ivar<std::uintptr_t>(self, "_displayID")));
    return display ? display->screen : std::nullopt;
}

id screens(id, SEL) noexcept {
    // Each call builds fresh NSScreen objects, so two calls never return the same instances.
    std::vector<id> list;
    for (auto& display : current_displays()) {
        if (!display.screen)
            continue;
        id screen = new_object("NSScreen");
        set_pointer_ivar(screen, "_displayID", reinterpret_cast<void*>(std::uintptr_t{display.id}));
        list.push_back(screen);
    }
    // The array retains each screen, so releasing the references from new_object leaves the array
    // as sole owner.
    id array = make_array(list);
    for (id screen : list)
        send(screen, sel_named("release"));
    return autorelease(array);
}

id main_screen(id self, SEL) noexcept {
    id list = screens(self, nullptr);
    // nil when no display has a screen; otherwise the first screen, kept alive by the autoreleased
    // array.
    return send<NSUInteger>(list, sel_named("count")) == 0 ? nil
                                                           : send<id>(list, sel_named("objectAtIndex:"), NSUInteger{0});
}

id device_description(id self, SEL) noexcept {
    id key = make_string("NSScreenNumber");
    id number = make_number(pointer_ivar<std::uintptr_t>(self, "_displayID"));
    id dictionary = make_dictionary({{key, number}});
    // The dictionary retains both, so these creation references are dropped here.
    send(key, sel_named("release"));
    send(number, sel_named("release"));
    return autorelease(dictionary);
}

CGRect screen_frame(id self, SEL) noexcept {
    auto screen = screen_of(self);
    // A zero rect when the display is gone or has no screen.
    return screen ? screen->frame : CGRect{};
}

CGRect screen_visible_frame(id self, SEL) noexcept {
    auto screen = screen_of(self);
    return screen ? screen->visible_frame : CGRect{};
}

double screen_backing_scale(id self, SEL) noexcept {
    auto screen = screen_of(self);
    if (!screen)
        return 0.0;
    // On an X display the machine's own screen is that display, which has no HiDPI: a window's
    // frames then match its X11 window pixel for pixel.
    if (!set_by_test() && x11::display_connected())
        return 1.0;
    return screen->backing_scale_factor;
}

// On Linux the main thread's thread ID equals the process ID.
BOOL is_main_thread(id, SEL) noexcept { return ::syscall(SYS_gettid) == ::getpid(); }

// Ivars and methods are added before objc_registerClassPair, as the runtime requires;
// declare_class aborts if any of these classes already exists.
void register_core_graphics() {
    Class uuid = declare_class("__NSCFUUID");
    objc_registerClassPair(uuid);

    Class screen = declare_class("NSScreen");
    add_pointer_ivar(screen, "_displayID", "I");
    add_class_method(screen, "screens", screens, "@@:");
    add_class_method(screen, "mainScreen", main_screen, "@@:");
    add_method(screen, "deviceDescription", device_description, "@@:");
    // The type string says the method returns a CGRect of four doubles and takes only self and
    // _cmd.
    add_method(screen, "frame", screen_frame, "{CGRect={CGPoint=dd}{CGSize=dd}}@:");
    add_method(screen, "visibleFrame", screen_visible_frame, "{CGRect={CGPoint=dd}{CGSize=dd}}@:");
    add_method(screen, "backingScaleFactor", screen_backing_scale, "d@:");
    objc_registerClassPair(screen);

    Class thread = declare_class("NSThread");
    add_class_method(thread, "isMainThread", is_main_thread, "B@:");
    objc_registerClassPair(thread);
}

// Running this initialiser at load time registers the classes before anything can message them.
[[maybe_unused]] const bool core_graphics_registered = (register_core_graphics(), true);

}  // namespace

namespace {

// On an X display the machine's own display is that display's screen, of its size, so that a
// window placed on it (centred, say) is where the X server shows it.
void follow_x_display() {
    // Checked once without the lock so the X query runs unlocked, then checked again under the
    // lock in case a test set displays meanwhile.
    if (set_by_test())
        return;
    auto size = x11::display_size();
    if (!size)
        return;
    const CGRect frame{{0, 0}, {static_cast<CGFloat>(size->first), static_cast<CGFloat>(size->second)}};
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    if (m.set_by_test || m.displays.empty())
        return;
    // Only the first display follows X; for a 2560x1440 X screen its bounds, frame and visible
    // frame all become {0,0,2560,1440}.
    m.displays.front().bounds = frame;
    if (m.displays.front().screen)
        m.displays.front().screen->frame = m.displays.front().screen->visible_frame = frame;
}

}  // namespace

std::vector<testing::TestDisplay> current_displays() {
    follow_x_display();
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    // A copy is returned so callers can iterate without holding the mutex.
    return m.displays;
}

std::optional<testing::TestDisplay> find_display(CGDirectDisplayID id) {
    follow_x_display();
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    for (auto& display : m.displays)
        if (display.id == id)
            return display;
    return std::nullopt;
}

namespace testing {

void set_displays(std::vector<TestDisplay> displays) {
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    m.displays = std::move(displays);
    // From here on follow_x_display leaves the list as the test set it.
    m.set_by_test = true;
}

void set_display_list_error(CGError error) {
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    // Stays in force until a test sets kCGErrorSuccess again.
    m.list_error = error;
}

}  // namespace testing

}  // namespace macos_services

using namespace macos_services;

extern "C" {

const CFStringRef kCGSessionOnConsoleKey = cf_string("kCGSSessionOnConsoleKey");

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    if (!uuid)
        fatal("CFUUIDGetUUIDBytes: NULL argument");
    CFUUIDBytes bytes;
    std::memcpy(&bytes, object_getIndexedIvars(reinterpret_cast<id>(const_cast<__CFUUID*>(uuid))), sizeof bytes);
    return bytes;
}

CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* activeDisplays, uint32_t* displayCount) {
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    // An injected error takes precedence over checking the arguments.
    if (m.list_error != kCGErrorSuccess)
        return m.list_error;
    if (!displayCount)
        return kCGErrorIllegalArgument;
    auto count = static_cast<uint32_t>(m.displays.size());
    if (activeDisplays) {
        // With a buffer the count is capped at maxDisplays: 3 displays and maxDisplays 2 writes
        // two IDs and reports 2; with no buffer it reports all 3.
        count = std::min(count, maxDisplays);
        for (uint32_t i = 0; i < count; ++i)
            activeDisplays[i] = m.displays[i].id;
    }
    *displayCount = count;
    return kCGErrorSuccess;
}

CGDirectDisplayID CGMainDisplayID(void) {
    auto& m = machine();
    std::lock_guard lock(m.mutex);
    // kCGNullDirectDisplay when the list is empty.
    return m.displays.empty() ? kCGNullDirectDisplay : m.displays.front().id;
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
    auto found = find_display(display);
    // An unknown ID gives a zero rect.
    return found ? found->bounds : CGRect{};
}

CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display) {
    auto found = find_display(display);
    if (!found || !found->uuid)
        return nullptr;
    // Returns NULL for an unknown display or one without a UUID; otherwise a new object that the
    // caller owns.
    return reinterpret_cast<CFUUIDRef>(make_uuid(*found->uuid));
}

CFDictionaryRef CGSessionCopyCurrentDictionary(void) {
    // Without an X display there is no session, so NULL is returned; with one, the dictionary
    // marks the session as being on the console.
    if (!x11::display_connected())
        return nullptr;
    const void* keys[] = {kCGSessionOnConsoleKey};
    const void* values[] = {kCFBooleanTrue};
    return CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

}  // extern "C"
