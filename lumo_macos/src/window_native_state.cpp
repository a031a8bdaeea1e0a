// AppKit's restorable window state kept as keyed-archive bytes: saved through a secure archiver
// whose delegate leaves views and windows out, restored through LUMOWindowStateKeyedUnarchiver.
// The window-state lock is held only to read the window and its full-screen state: AppKit may
// call back into the window while it encodes or decodes.
#include <AppKit/AppKit.h>

#include <mutex>

#include "lumo/support/log.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform.hpp"
#include "lumo_macos/window.hpp"
#include "system_classes.hpp"
#include "window_private.hpp"

namespace lumo_macos {

namespace {

constexpr std::string_view WINDOW_LOG = "lumo_macos::window";

CachedClass ns_keyed_archiver("NSKeyedArchiver");

// A nil error or a description without UTF-8 bytes gives "unknown error", so every log line has
// text.
std::string description_of(id error) {
    id text = error ? msg_send<id>(error, "localizedDescription") : nil;
    const char* utf8 = text ? msg_send<const char*>(text, "UTF8String") : nullptr;
    return utf8 ? utf8 : "unknown error";
}

// Archiver delegate hook: returning nil stores nil in place of any NSView or NSWindow, subclasses
// included, so the archive carries no views or windows; every other object passes unchanged.
id will_encode_object(id, SEL, id, id object) noexcept {
    if (!object)
        return nil;
    if (msg_send<BOOL>(object, "isKindOfClass:", ns_view_class.get()) ||
        msg_send<BOOL>(object, "isKindOfClass:", ns_window_class.get()))
        return nil;
    return object;
}

// Installed as the unarchiver's _windowRestorationOptions: nil before macOS 15 or where
// NSWindowRestorationOptions does not exist, otherwise a fresh autoreleased instance.
id restoration_options(id, SEL) noexcept {
    if (os_version() < OsVersion{15, 0, 0})
        return nil;
    Class options = objc_getClass("NSWindowRestorationOptions");
    if (!options)
        return nil;
    return msg_send<id>(msg_send<id>(class_send<id>(options, "alloc"), "init"), "autorelease");
}

// Before macOS 15 restoring a window's space needs this default; a value the user set wins.
void register_workspace_restoration_default() {
    // Registered defaults sit below values set anywhere else, so this only fills a missing entry,
    // once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        AutoreleasePool pool;
        id defaults = class_send<id>(ns_user_defaults_class.get(), "standardUserDefaults");
        id entry = class_send<id>(
            ns_dictionary_class.get(),
            "dictionaryWithObject:forKey:", class_send<id>(ns_number_class.get(), "numberWithBool:", BOOL(YES)),
            class_send<id>(ns_string_class.get(), "stringWithUTF8String:", "NSWindowRestoresWorkspaceAtLaunch"));
        msg_send(defaults, "registerDefaults:", entry);
    });
}

}  // namespace

void add_archiver_methods(Class archiver_delegate, Class unarchiver) {
    class_addMethod(archiver_delegate, sel_registerName("archiver:willEncodeObject:"),
                    reinterpret_cast<IMP>(will_encode_object), "@@:@@");
    class_addMethod(unarchiver, sel_registerName("_windowRestorationOptions"),
                    reinterpret_cast<IMP>(restoration_options), "@@:");
}

// Nullopt for a window in either full screen, when the archiver cannot be made, or when it
// produces no bytes; otherwise a copy of the archive's bytes.
std::optional<std::vector<std::uint8_t>> MacWindow::native_window_state() {
    id window;
    {
        std::lock_guard lock(window_mutex(*shared_));
        window = window_native_window(*shared_);
        if ((msg_send<NSUInteger>(window, "styleMask") & NSWindowStyleMaskFullScreen) ||
            window_in_simple_fullscreen(*shared_))
            return std::nullopt;  // a full-screen frame is never saved
    }
    AutoreleasePool pool;
    id archiver =
        msg_send<id>(class_send<id>(ns_keyed_archiver.get(), "alloc"), "initRequiringSecureCoding:", BOOL(YES));
    if (!archiver) {
        lumo::log::warn(WINDOW_LOG, "failed to create an archiver for the native window state");
        return std::nullopt;
    }
    // The classes must be registered before objc_getClass can find the delegate class by name.
    build_classes();
    id delegate = class_send<id>(objc_getClass("LUMOWindowStateArchiverDelegate"), "new");
    msg_send(archiver, "setDelegate:", delegate);
    msg_send(window, "encodeRestorableStateWithCoder:", archiver);
    msg_send(archiver, "finishEncoding");
    // The delegate is detached before both are released below, so the archiver keeps no pointer to
    // a released delegate.
    msg_send(archiver, "setDelegate:", id(nil));
    std::optional<std::vector<std::uint8_t>> state;
    id data = msg_send<id>(archiver, "encodedData");
    const void* bytes = data ? msg_send<const void*>(data, "bytes") : nullptr;
    if (!bytes) {
        lumo::log::warn(WINDOW_LOG, "the archiver produced no data for the native window state");
    } else {
        auto* first = static_cast<const std::uint8_t*>(bytes);
        // The bytes are copied out because the NSData goes with the archiver and the pool when
        // this method returns.
        state.emplace(first, first + msg_send<NSUInteger>(data, "length"));
    }
    msg_send(delegate, "release");
    msg_send(archiver, "release");
    return state;
}

void MacWindow::restore_native_window_state(std::span<const std::uint8_t> state) {
    // Empty input returns at once, without taking the lock.
    if (state.empty())
        return;
    id window = nil;
    {
        std::lock_guard lock(window_mutex(*shared_));
        window = window_native_window(*shared_);
    }
    AutoreleasePool pool;
    id data = class_send<id>(ns_data_class.get(), "dataWithBytes:length:", static_cast<const void*>(state.data()),
                             static_cast<NSUInteger>(state.size()));
    if (!data) {
        lumo::log::warn(WINDOW_LOG, "failed to wrap {} bytes of native window state", state.size());
        return;
    }
    // Registered before restoreStateWithCoder: runs, so AppKit finds the default when it restores
    // the window's space.
    if (os_version() < OsVersion{15, 0, 0})
        register_workspace_restoration_default();
    build_classes();
    id error = nil;
    // A malformed archive gives nil with error filled in; this unarchiver class also answers
    // _windowRestorationOptions through restoration_options.
    id unarchiver = msg_send<id>(class_send<id>(objc_getClass("LUMOWindowStateKeyedUnarchiver"), "alloc"),
                                 "initForReadingFromData:error:", data, &error);
    if (!unarchiver) {
        lumo::log::warn(WINDOW_LOG, "failed to unarchive the native window state: {}", description_of(error));
        return;
    }
    msg_send(window, "restoreStateWithCoder:", unarchiver);
    // Failures while restoring surface on the unarchiver's error property, not as a return value,
    // and are only logged.
    if (id failure = msg_send<id>(unarchiver, "error"))
        lumo::log::warn(WINDOW_LOG, "failed to restore the native window state: {}", description_of(failure));
    msg_send(unarchiver, "release");
}

}  // namespace lumo_macos
