// MacPlatform. Sections: the state; the two Objective-C classes and their handlers; running
// and the launch; observers; quit and restart; the simple operations; the operations of the
// menus, URLs, prompts, clipboard, keychain and notifications.
#include "lumo_macos/platform.hpp"

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/os.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/dispatcher.hpp"
#include "lumo_macos/display.hpp"
#include "lumo_macos/keychain.hpp"
#include "lumo_macos/mac_platform_window.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform_files.hpp"
#include "lumo_macos/text_system.hpp"
#include "lumo_macos/window.hpp"
#include "platform_state.hpp"
#include "system_classes.hpp"

namespace lumo_macos {

// This names the pointer-sized instance variable that declare() adds to both custom classes. run
// stores the MacPlatform in it.
constexpr const char* PLATFORM_IVAR = "platform";

// The script runs under bash -c with the pid as $0, the app path as $1, and the relaunch arguments
// after that. It polls every 0.1 s until that process is gone, then opens the path, passing any
// extra arguments after --args.
const std::string_view RESTART_SCRIPT = R"(
            while kill -0 $0 2> /dev/null; do
                sleep 0.1
            done
            app_path="$1"
            shift
            if (($# > 0)); then
                open "$app_path" --args "$@"
            else
                open "$app_path"
            fi
        )";

namespace {

CachedClass application_class_cache("LUMOApplication");
CachedClass delegate_class_cache("LUMOApplicationDelegate");
CachedClass notification_center_class("NSNotificationCenter");
CachedClass scroller_class("NSScroller");
CachedClass appearance_class("NSAppearance");

}  // namespace

// The message goes to the custom subclass so that, if no shared application exists yet, the one
// created is a LUMOApplication.
id shared_application() { return class_send<id>(application_class_cache.get(), "sharedApplication"); }

namespace {

void set_platform_ivar(id object, void* platform) {
    // Nil objects are skipped, so run can clear the pointer on whatever delegate the application
    // has, even none.
    if (object)
        object_setInstanceVariable(object, PLATFORM_IVAR, platform);
}

}  // namespace

// This reads the pointer set by run. A null pointer, as for an event before run or after it
// returns, ends the program.
MacPlatform& platform_of(id self) {
    void* pointer = nullptr;
    object_getInstanceVariable(self, PLATFORM_IVAR, &pointer);
    if (!pointer)
        lumo::fatal("assertion failed: !platform_ptr.is_null()");
    return *static_cast<MacPlatform*>(pointer);
}

namespace {

// ---- Delegate handlers ----

void will_finish_launching(id, SEL, id) noexcept {
    // The NSAutoFillHeuristicControllerEnabled default is set to NO only when it has no value, so
    // an existing user or app setting is kept.
    id defaults = class_send<id>(ns_user_defaults_class.get(), "standardUserDefaults");
    id key = ns_string("NSAutoFillHeuristicControllerEnabled");
    if (!msg_send<id>(defaults, "objectForKey:", key))
        msg_send(defaults, "setObject:forKey:", class_send<id>(ns_number_class.get(), "numberWithBool:", BOOL(NO)),
                 key);
}

// Sleep and wake notifications are posted on the workspace's own notification center, not the
// default one, so the observers are added there.
void register_system_power_observers(id delegate) {
    id workspace = class_send<id>(ns_workspace_class.get(), "sharedWorkspace");
    id center = msg_send<id>(workspace, "notificationCenter");
    msg_send(center, "addObserver:selector:name:object:", delegate, sel_registerName("onSystemSleep:"),
             ns_string("NSWorkspaceWillSleepNotification"), id(nil));
    msg_send(center, "addObserver:selector:name:object:", delegate, sel_registerName("onSystemWake:"),
             ns_string("NSWorkspaceDidWakeNotification"), id(nil));
}

void did_finish_launching(id self, SEL, id) noexcept {
    MacPlatform& platform = platform_of(self);
    AutoreleasePool pool;
    // Policy 0 is AppKit's regular activation policy, which gives the app a Dock icon and a menu
    // bar.
    msg_send<BOOL>(shared_application(), "setActivationPolicy:", NSInteger(0));
    id center = class_send<id>(notification_center_class.get(), "defaultCenter");
    msg_send(center, "addObserver:selector:name:object:", self, sel_registerName("onKeyboardLayoutChange:"),
             ns_string("NSTextInputContextKeyboardSelectionDidChangeNotification"), id(nil));
    msg_send(center, "addObserver:selector:name:object:", self, sel_registerName("onThermalStateChange:"),
             ns_string("NSProcessInfoThermalStateDidChangeNotification"),
             class_send<id>(ns_process_info_class.get(), "processInfo"));
    auto& state = platform.state();
    {
        std::lock_guard lock(state.mutex);
        // Sleep or wake callbacks installed before launch are the reason to register here. The
        // flag stops a second registration in case ensure_system_power_observers already did it.
        if ((state.system_sleep || state.system_wake) && !state.power_observers_registered) {
            register_system_power_observers(self);
            state.power_observers_registered = true;
        }
    }
    // The launch callback runs last, after all observers are in place.
    call_once(state.mutex, state.finish_launching);
}

// The answer tells AppKit whether to do its own reopen (bring back a minimised window). A reopen
// callback reopens the app's window itself, so when one ran the answer is NO and AppKit adds
// nothing to it. Otherwise YES: an app with no callback (the launcher quits with its last window,
// so only a minimised one can be left) has its window brought back by AppKit.
BOOL should_handle_reopen(id self, SEL, id, BOOL has_visible_windows) noexcept {
    MacPlatform& platform = platform_of(self);
    // When windows are visible, no callback runs and AppKit handles the reopen.
    if (has_visible_windows)
        return YES;
    return call_keeping_replacement(platform.state().mutex, platform.state().reopen) ? NO : YES;
}

void will_terminate(id self, SEL, id) noexcept {
    MacPlatform& platform = platform_of(self);
    call_keeping_replacement(platform.state().mutex, platform.state().quit);
}

void on_keyboard_layout_change_handler(id self, SEL, id) noexcept {
    MacPlatform& platform = platform_of(self);
    keyboard_layout_changed(platform.state().mutex, platform.state().keyboard);
}

// Sleep, wake and thermal notifications hop to the main queue before any callback runs.
template <auto Slot>
void post_hand_over(id self) {
    // The platform pointer is taken now, on the posting thread, and used later on the main queue.
    // The platform must therefore still exist when the block runs.
    MacPlatform* platform = &platform_of(self);
    dispatch_async_f(dispatch_get_main_queue(), platform, [](void* context) {
        auto& state = static_cast<MacPlatform*>(context)->state();
        // Slot is a pointer to a MacPlatformState member, so this one template serves all three
        // callback fields.
        call_keeping_replacement(state.mutex, state.*Slot);
    });
}

void on_thermal_state_change_handler(id self, SEL, id) noexcept {
    post_hand_over<&MacPlatformState::thermal_state_change>(self);
}
void on_system_sleep_handler(id self, SEL, id) noexcept { post_hand_over<&MacPlatformState::system_sleep>(self); }
void on_system_wake_handler(id self, SEL, id) noexcept { post_hand_over<&MacPlatformState::system_wake>(self); }

// The class pair is created but not registered, so callers can add methods before registering it.
// A nil pair means the name already exists. The ivar alignment is given as a log2 value, so 3 asks
// for 8-byte alignment.
Class declare(const char* name, const char* superclass) {
    Class cls = objc_allocateClassPair(require_class(superclass), name, 0);
    if (!cls)
        lumo::fatal(fmt::format("Class with name {} already exists", name));
    if (!class_addIvar(cls, PLATFORM_IVAR, sizeof(void*), 3, "^v"))
        lumo::fatal(fmt::format("could not add {} to {}", PLATFORM_IVAR, name));
    return cls;
}

void post_terminate() {
    // terminate: is sent on a later turn of the main queue, so quit and restart return to their
    // caller before AppKit begins terminating.
    dispatch_async_f(dispatch_get_main_queue(), nullptr,
                     [](void*) { msg_send(shared_application(), "terminate:", id(nil)); });
}

}  // namespace

void build_application_classes() {
    // The lambda runs once per process, so constructing a second platform does not redeclare the
    // classes, which would be fatal in declare. LUMOApplication gets only the ivar, and the
    // delegate gets every handler.
    static const bool built = [] {
        objc_registerClassPair(declare("LUMOApplication", "NSApplication"));
        Class delegate = declare("LUMOApplicationDelegate", "NSResponder");
        add(delegate, "applicationWillFinishLaunching:", will_finish_launching, "v@:@");
        add(delegate, "applicationDidFinishLaunching:", did_finish_launching, "v@:@");
        // The type string reads as: BOOL return, self, _cmd, the application, and the
        // visible-windows flag.
        add(delegate, "applicationShouldHandleReopen:hasVisibleWindows:", should_handle_reopen, "B@:@B");
        add(delegate, "applicationWillTerminate:", will_terminate, "v@:@");
        add_menu_handlers(delegate);
        add_url_handlers(delegate);
        add(delegate, "onKeyboardLayoutChange:", on_keyboard_layout_change_handler, "v@:@");
        add(delegate, "onThermalStateChange:", on_thermal_state_change_handler, "v@:@");
        add(delegate, "onSystemSleep:", on_system_sleep_handler, "v@:@");
        add(delegate, "onSystemWake:", on_system_wake_handler, "v@:@");
        objc_registerClassPair(delegate);
        return true;
    }();
    (void)built;
}

lumo::ThermalState thermal_state_from_system(long value) {
    // Values 0 to 3 map one to one onto ThermalState. Anything else, such as -1 or 7, is reported
    // as Nominal.
    if (value < 0 || value > 3)
        return lumo::ThermalState::Nominal;
    return static_cast<lumo::ThermalState>(value);
}

OsVersion os_version() {
    auto version = msg_send<NSOperatingSystemVersion>(class_send<id>(ns_process_info_class.get(), "processInfo"),
                                                      "operatingSystemVersion");
    return {static_cast<long>(version.majorVersion), static_cast<long>(version.minorVersion),
            static_cast<long>(version.patchVersion)};
}

lumo::Result<void> spawn_detached(const std::vector<std::string>& argv) {
    // Only whether the program started is reported. The child's pid is dropped and never waited
    // on.
    lumo::Result<pid_t> child = start_program(argv, ProgramLookup::SearchPath);
    if (!child)
        return std::unexpected(std::move(child.error()));
    return {};
}

// ---- Construction ----

MacPlatform::MacPlatform(bool headless, std::shared_ptr<lumo::PlatformTextSystem> text_system, Spawner spawner) {
    // The thread check comes before any class is built or any state is allocated.
    if (!MacDispatcher().is_main_thread())
        lumo::fatal("Mac platform not created on main thread");
    // The classes must exist before run sends new to the delegate class.
    build_application_classes();
    state_ = std::make_unique<MacPlatformState>(std::make_shared<MacDispatcher>());
    // A MacTextSystem is created only when the caller supplied none.
    if (!text_system)
        text_system = std::make_shared<MacTextSystem>();
    state_->text_system = std::move(text_system);
    state_->general_pasteboard = std::make_unique<Pasteboard>(Pasteboard::general());
    state_->find_pasteboard = std::make_unique<Pasteboard>(Pasteboard::find());
    state_->instance_buffer_pool = std::make_shared<lumo_apple::InstanceBufferPool>(PLATFORM_INSTANCE_BUFFER_SIZE);
    // The flag starts visible and is shared with every window that open_window creates.
    state_->cursor_visible = std::make_shared<std::atomic<bool>>(true);
    state_->spawner = std::move(spawner);
    state_->headless = headless;
}

MacPlatformState::~MacPlatformState() {
    // The dock menu is an owned reference, released only if one was set.
    if (dock_menu)
        msg_send(dock_menu, "release");
}

// The delegate outlives the loop (late events find its null platform); it goes with the platform,
// its observers first.
MacPlatform::~MacPlatform() {
    id delegate = state_->delegate;
    // Without a delegate, run never ran, so there are no observers or references to undo.
    if (!delegate)
        return;
    msg_send(class_send<id>(notification_center_class.get(), "defaultCenter"), "removeObserver:", delegate);
    msg_send(msg_send<id>(class_send<id>(ns_workspace_class.get(), "sharedWorkspace"), "notificationCenter"),
             "removeObserver:", delegate);
    id application = shared_application();
    // The application's delegate is cleared only if it is still this one, so a delegate set
    // elsewhere stays.
    if (msg_send<id>(application, "delegate") == delegate)
        msg_send(application, "setDelegate:", id(nil));
    state_->delegate = nil;
    msg_send(delegate, "release");
}

lumo::BackgroundExecutor MacPlatform::background_executor() {
    std::lock_guard lock(state_->mutex);
    // The executor is copied out under the lock, and the copy is returned.
    return state_->background_executor;
}

lumo::ForegroundExecutor MacPlatform::foreground_executor() {
    std::lock_guard lock(state_->mutex);
    return state_->foreground_executor;
}

std::shared_ptr<lumo::PlatformTextSystem> MacPlatform::text_system() {
    std::lock_guard lock(state_->mutex);
    return state_->text_system;
}

// ---- Running ----

// The headless branch (call at once, run the Core Foundation loop) is not provided: this program
// always runs AppKit's loop.
void MacPlatform::run(lumo::UniqueFunction<void()> on_finish_launching) {
    // The launch callback is installed before run so that did_finish_launching finds it.
    install_callback(state_->mutex, state_->finish_launching, std::move(on_finish_launching));
    id application = shared_application();
    // Each run creates a new delegate at +1, owned by the state. A delegate left from an earlier
    // run is released under the lock.
    id delegate = class_send<id>(delegate_class_cache.get(), "new");
    {
        std::lock_guard lock(state_->mutex);
        if (state_->delegate)
            msg_send(state_->delegate, "release");
        state_->delegate = delegate;
    }
    msg_send(application, "setDelegate:", delegate);
    // Both objects get the pointer before run, because every handler resolves the platform through
    // platform_of.
    set_platform_ivar(application, this);
    set_platform_ivar(delegate, this);
    {
        AutoreleasePool pool;
        // run returns only when AppKit's event loop stops. The pool collects objects autoreleased
        // outside the loop's own pools.
        msg_send(application, "run");
    }
    // Clearing the pointers afterwards turns a late handler call into the fatal check in
    // platform_of.
    set_platform_ivar(application, nullptr);
    set_platform_ivar(msg_send<id>(application, "delegate"), nullptr);
}

void MacPlatform::quit() { post_terminate(); }

namespace {
lumo::Result<std::filesystem::path> running_executable() {
    auto path = base::os::running_executable();
    if (!path)
        return std::unexpected(lumo::Error::from_errno(path.error().value(), "running executable"));
    return *path;
}
}  // namespace

// The order is: an explicit path, then the bundle if its extension is .app, then the executable
// result, including its error. For example, with no given path, Foo.app is chosen over the
// executable, while a bundle path without .app falls through to the executable.
lumo::Result<std::filesystem::path> restart_path(const std::optional<std::filesystem::path>& given,
                                                 const lumo::Result<std::filesystem::path>& bundle,
                                                 const lumo::Result<std::filesystem::path>& executable) {
    if (given)
        return *given;
    if (bundle && bundle->extension() == ".app")
        return *bundle;
    return executable;
}

void MacPlatform::restart(std::optional<std::filesystem::path> binary_path, std::vector<std::string> arguments) {
    // The pid becomes the script's $0, so the script waits for this process to exit.
    std::string pid = std::to_string(getpid());
    auto chosen = restart_path(binary_path, app_path(), running_executable());
    // Not knowing what to relaunch is no reason to stop the running program.
    if (!chosen) {
        lumo::log::error(PLATFORM_LOG, "failed to find the executable to restart: {}", chosen.error().message());
        return;
    }
    std::filesystem::path path = *chosen;
    std::vector<std::string> argv{"/bin/bash", "-c", std::string(RESTART_SCRIPT), pid, path.string()};
    for (auto& a : arguments)
        argv.push_back(std::move(a));
    Spawner spawner;
    {
        std::lock_guard lock(state_->mutex);
        // The spawner is copied out so it runs without the mutex held.
        spawner = state_->spawner;
    }
    // A spawn failure is only logged and the app keeps running. Termination is posted only after
    // the script has started.
    if (auto spawned = spawner(argv); !spawned) {
        lumo::log::error(PLATFORM_LOG, "failed to spawn restart script: {:?}", spawned.error().message());
        return;
    }
    post_terminate();
}

void MacPlatform::activate(bool ignoring_other_apps) {
    msg_send(shared_application(), "activateIgnoringOtherApps:", BOOL(ignoring_other_apps));
}
void MacPlatform::hide() { msg_send(shared_application(), "hide:", id(nil)); }
void MacPlatform::hide_other_apps() { msg_send(shared_application(), "hideOtherApplications:", id(nil)); }
void MacPlatform::unhide_other_apps() { msg_send(shared_application(), "unhideAllApplications:", id(nil)); }

std::vector<std::shared_ptr<lumo::PlatformDisplay>> MacPlatform::displays() { return lumo_macos::displays(); }
std::shared_ptr<lumo::PlatformDisplay> MacPlatform::primary_display() { return lumo_macos::primary_display(); }

// ---- Observers ----

void MacPlatform::on_system_sleep(lumo::UniqueFunction<void()> callback) {
    install_callback(state_->mutex, state_->system_sleep, std::move(callback));
    ensure_system_power_observers();
}

void MacPlatform::on_system_wake(lumo::UniqueFunction<void()> callback) {
    install_callback(state_->mutex, state_->system_wake, std::move(callback));
    ensure_system_power_observers();
}

void MacPlatform::ensure_system_power_observers() {
    {
        std::lock_guard lock(state_->mutex);
        // Once the observers are registered, later callback installations return here.
        if (state_->power_observers_registered)
            return;
    }
    // Before run there is no delegate: did_finish_launching registers them then.
    id delegate = msg_send<id>(shared_application(), "delegate");
    if (!delegate)
        return;
    // The delegate is retained across registration and released once the flag is set.
    msg_send(delegate, "retain");
    register_system_power_observers(delegate);
    {
        std::lock_guard lock(state_->mutex);
        state_->power_observers_registered = true;
    }
    msg_send(delegate, "release");
}

void MacPlatform::on_quit(lumo::UniqueFunction<bool()> callback) {
    install_callback(state_->mutex, state_->quit, std::move(callback));
}
void MacPlatform::on_reopen(lumo::UniqueFunction<void()> callback) {
    install_callback(state_->mutex, state_->reopen, std::move(callback));
}
void MacPlatform::on_thermal_state_change(lumo::UniqueFunction<void()> callback) {
    install_callback(state_->mutex, state_->thermal_state_change, std::move(callback));
}
void MacPlatform::on_app_menu_action(lumo::UniqueFunction<void(const lumo::Action&)> callback) {
    install_callback(state_->mutex, state_->app_menu_action, std::move(callback));
}
void MacPlatform::on_will_open_app_menu(lumo::UniqueFunction<void()> callback) {
    install_callback(state_->mutex, state_->will_open_app_menu, std::move(callback));
}
void MacPlatform::on_validate_app_menu_command(lumo::UniqueFunction<bool(const lumo::Action&)> callback) {
    install_callback(state_->mutex, state_->validate_app_menu_command, std::move(callback));
}
void MacPlatform::on_open_urls(lumo::UniqueFunction<void(std::vector<std::string>)> callback) {
    install_callback(state_->mutex, state_->open_urls, std::move(callback));
}

// ---- Simple operations ----

std::optional<lumo::AnyWindowHandle> MacPlatform::active_window() { return lumo_macos::active_window(); }
std::optional<std::vector<lumo::AnyWindowHandle>> MacPlatform::window_stack() { return ordered_windows(); }

lumo::Result<std::unique_ptr<lumo::PlatformWindow>> MacPlatform::open_window(lumo::AnyWindowHandle handle,
                                                                             lumo::WindowParams params) {
    // Pop-ups with options fail with an error instead of opening a window.
    if (params.kind == lumo::WindowKind::PopUpWithOptions)
        return std::unexpected(lumo::popup_not_supported_error());
    std::shared_ptr<std::atomic<bool>> cursor_visible;
    std::optional<lumo::ForegroundExecutor> foreground;
    std::shared_ptr<lumo_apple::InstanceBufferPool> pool;
    {
        // Shared values are copied under the lock, and the window is opened after the lock is
        // released.
        std::lock_guard lock(state_->mutex);
        cursor_visible = state_->cursor_visible;
        foreground.emplace(state_->foreground_executor);
        pool = state_->instance_buffer_pool;
    }
    return std::make_unique<MacPlatformWindow>(
        MacWindow::open(handle, std::move(params), std::move(cursor_visible), std::move(*foreground), std::move(pool)));
}

lumo::WindowAppearance MacPlatform::window_appearance() {
    return appearance_named(msg_send<id>(msg_send<id>(shared_application(), "effectiveAppearance"), "name"),
                            PLATFORM_LOG);
}

void MacPlatform::set_window_appearance(lumo::WindowAppearance appearance) {
    set_window_appearance(std::optional(appearance));
}

void MacPlatform::set_window_appearance(std::optional<lumo::WindowAppearance> appearance) {
    // With no appearance, setAppearance: gets nil, and the application follows the system
    // appearance again.
    id named = nil;
    if (appearance) {
        // This default applies if the switch matches no case.
        id name = NSAppearanceNameAqua;
        switch (*appearance) {
            case lumo::WindowAppearance::Light:
                name = NSAppearanceNameAqua;
                break;
            case lumo::WindowAppearance::VibrantLight:
                name = NSAppearanceNameVibrantLight;
                break;
            case lumo::WindowAppearance::Dark:
                name = NSAppearanceNameDarkAqua;
                break;
            case lumo::WindowAppearance::VibrantDark:
                name = NSAppearanceNameVibrantDark;
                break;
        }
        named = class_send<id>(appearance_class.get(), "appearanceNamed:", name);
    }
    msg_send(shared_application(), "setAppearance:", named);
}

lumo::ThermalState MacPlatform::thermal_state() {
    return thermal_state_from_system(
        msg_send<NSInteger>(class_send<id>(ns_process_info_class.get(), "processInfo"), "thermalState"));
}

lumo::Result<lumo::Guard> MacPlatform::prevent_idle_sleep(std::string_view reason) {
    return MacActivity::begin(reason, NSActivityUserInitiated);
}

lumo::Result<std::filesystem::path> MacPlatform::app_path() {
    id bundle = class_send<id>(ns_bundle_class.get(), "mainBundle");
    // A missing main bundle is an error. A bundle path that cannot be read as UTF-8 gives an empty
    // path instead.
    if (!bundle)
        return lumo::fail("app is not running inside a bundle");
    id path = msg_send<id>(bundle, "bundlePath");
    const char* text = path ? msg_send<const char*>(path, "UTF8String") : nullptr;
    return std::filesystem::path(std::string(text ? text : ""));
}

void MacPlatform::set_cursor_style(lumo::CursorStyle style) { set_active_window_cursor_style(style); }

void MacPlatform::hide_cursor_until_mouse_moves() {
    std::shared_ptr<std::atomic<bool>> visible;
    {
        std::lock_guard lock(state_->mutex);
        visible = state_->cursor_visible;
    }
    // exchange returns the old value, so AppKit is told only on a change from visible to hidden. A
    // second call while hidden does nothing.
    if (visible->exchange(false))
        class_send(ns_cursor_class.get(), "setHiddenUntilMouseMoves:", BOOL(YES));
}

bool MacPlatform::is_cursor_visible() {
    std::lock_guard lock(state_->mutex);
    return state_->cursor_visible->load();
}

bool MacPlatform::should_auto_hide_scrollbars() {
    // The overlay style means the system shows scrollbars only while scrolling.
    return class_send<NSInteger>(scroller_class.get(), "preferredScrollerStyle") == NSScrollerStyleOverlay;
}

std::unique_ptr<lumo::PlatformKeyboardLayout> MacPlatform::keyboard_layout() {
    return std::make_unique<MacKeyboardLayout>(MacKeyboardLayout::current());
}
std::shared_ptr<lumo::PlatformKeyboardMapper> MacPlatform::keyboard_mapper() {
    return lumo_macos::keyboard_mapper(state_->mutex, state_->keyboard);
}
void MacPlatform::on_keyboard_layout_change(lumo::UniqueFunction<void()> callback) {
    lumo_macos::on_keyboard_layout_change(state_->mutex, state_->keyboard, std::move(callback));
}

// ---- Clipboard, keychain, notifications ----

std::optional<lumo::ClipboardItem> MacPlatform::read_from_clipboard() {
    // Every pasteboard read and write holds the platform mutex, so calls from different threads do
    // not interleave on one Pasteboard.
    std::lock_guard lock(state_->mutex);
    return state_->general_pasteboard->read();
}
void MacPlatform::write_to_clipboard(lumo::ClipboardItem item) {
    std::lock_guard lock(state_->mutex);
    state_->general_pasteboard->write(std::move(item));
}
std::optional<lumo::ClipboardItem> MacPlatform::read_from_find_pasteboard() {
    std::lock_guard lock(state_->mutex);
    return state_->find_pasteboard->read();
}
void MacPlatform::write_to_find_pasteboard(lumo::ClipboardItem item) {
    std::lock_guard lock(state_->mutex);
    state_->find_pasteboard->write(std::move(item));
}

lumo::Task<lumo::Result<void>> MacPlatform::write_credentials(std::string_view url, std::string_view user_name,
                                                              std::span<const std::uint8_t> password) {
    // Keychain work runs on the background executor, which is copied under the lock by
    // background_executor().
    return lumo_macos::write_credentials(background_executor(), url, user_name, password);
}
lumo::Task<lumo::Result<lumo::SavedCredentials>> MacPlatform::read_credentials(std::string_view url) {
    return lumo_macos::read_credentials(background_executor(), url);
}
lumo::Task<lumo::Result<void>> MacPlatform::delete_credentials(std::string_view url) {
    return lumo_macos::delete_credentials(background_executor(), url);
}

void MacPlatform::show_system_notification(lumo::SystemNotification notification) {
    std::lock_guard lock(state_->mutex);
    // Notification calls pass the foreground executor while the mutex is held.
    state_->system_notifications.show(state_->foreground_executor, std::move(notification));
}
void MacPlatform::dismiss_system_notification(std::string_view identifier) {
    std::lock_guard lock(state_->mutex);
    state_->system_notifications.dismiss(state_->foreground_executor, identifier);
}
void MacPlatform::on_system_notification_response(
    lumo::UniqueFunction<void(lumo::SystemNotificationResponse)> callback) {
    // The lock is held while the response callback is registered, as in the other notification
    // calls.
    std::unique_lock lock(state_->mutex);
    state_->system_notifications.on_response(state_->foreground_executor, std::move(callback));
}

}  // namespace lumo_macos
