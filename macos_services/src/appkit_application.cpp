// The application object's life: its delegate, the launch notifications, the run loop over the
// main queue (display links and timers reach it through Dispatch), termination, activation and
// hiding (the windows go from the screen), the application's appearance; NSWorkspace with its own notification centre,
// NSCursor's hiding until the mouse moves and NSScroller's preferred style.
#include "appkit_application.hpp"

#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appkit_files.hpp"
#include "appkit_menus.hpp"
#include "appkit_window_server.hpp"
#include "class_building.hpp"
#include "macos_services/testing/application.hpp"
#include "macos_services/testing/dispatch.hpp"

namespace macos_services {

namespace {

struct ApplicationState {
    std::mutex mutex;
    id delegate = nil;    // not retained, as AppKit's
    id appearance = nil;  // retained; nil follows the system
    std::vector<std::string> calls;
    int cursor_hides = 0;
    long scroller_style = 0;
    bool terminate_returns = false;
    bool hidden = false;
    id workspace_center = nil;  // made on first use
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};            // in `run`
    std::atomic<std::thread::id> loop_thread{};  // the thread in `run`
};

ApplicationState& application_state() {
    static ApplicationState* state = new ApplicationState;  // lives as long as the process
    return *state;
}

void record(std::string call) {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back(std::move(call));
}

id current_delegate() {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    return s.delegate;
}

// Sends a one-argument notification selector to the delegate when it answers it.
void tell_delegate(const char* selector, id argument) {
    id delegate = current_delegate();
    if (delegate && class_respondsToSelector(object_getClass(delegate), sel_named(selector)))
        send(delegate, sel_named(selector), argument);
}

void set_delegate(id, SEL, id delegate) noexcept {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    s.delegate = delegate;
}

id delegate_of(id, SEL) noexcept { return current_delegate(); }

void run(id self, SEL) noexcept {
    auto& s = application_state();
    s.stop = false;
    tell_delegate("applicationWillFinishLaunching:", self);
    tell_delegate("applicationDidFinishLaunching:", self);
    // The main queue drains an autorelease pool around each item, as the system's loop does
    // every turn: a queue that never runs dry (a frame each display refresh, timers) still frees
    // what each item autoreleased. It sleeps until work comes, as the system's loop does: an
    // idle application wakes for nothing (a stop wakes it with an empty item).
    s.loop_thread = std::this_thread::get_id();
    s.running = true;
    while (!s.stop.load())
        testing::run_main_queue(std::chrono::hours(1), 1);
    s.running = false;
}

// Ends `run` once the item running now returns; from another thread, at once. Only another
// thread's stop wakes the loop: one asked by an item of the loop is seen when the item returns,
// and an empty item would be left on the queue after `run`.
void request_stop() {
    auto& s = application_state();
    s.stop = true;
    if (s.running && s.loop_thread.load() != std::this_thread::get_id())
        dispatch_async_f(dispatch_get_main_queue(), nullptr, [](void*) noexcept {});
}

void stop(id, SEL, id) noexcept { request_stop(); }

void terminate(id self, SEL, id) noexcept {
    tell_delegate("applicationWillTerminate:", self);
    bool returns;
    {
        auto& s = application_state();
        std::lock_guard lock(s.mutex);
        returns = s.terminate_returns;
    }
    if (!returns)
        std::exit(0);
    request_stop();
}

void set_activation_policy(id, SEL, NSInteger policy) noexcept {
    record("setActivationPolicy:" + std::to_string(policy));
}
void activate_ignoring(id, SEL, BOOL flag) noexcept {
    record(std::string("activateIgnoringOtherApps:") + (flag ? "1" : "0"));
}
// Hiding takes the application's shown windows off the screen (each reports itself occluded)
// until it is unhidden; unhiding every application unhides this one too.
void set_hidden(bool hidden) {
    {
        auto& s = application_state();
        std::lock_guard lock(s.mutex);
        s.hidden = hidden;
    }
    set_application_hidden(hidden);
}
void hide(id, SEL, id) noexcept {
    record("hide:");
    set_hidden(true);
}
void unhide(id, SEL, id) noexcept {
    record("unhide:");
    set_hidden(false);
}
BOOL is_hidden(id, SEL) noexcept {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    return s.hidden;
}
void hide_others(id, SEL, id) noexcept { record("hideOtherApplications:"); }
void unhide_all(id, SEL, id) noexcept {
    record("unhideAllApplications:");
    set_hidden(false);
}

id application_appearance(id, SEL) noexcept {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    return s.appearance;
}

void set_application_appearance(id, SEL, id appearance) noexcept {
    auto& s = application_state();
    if (appearance)
        send(appearance, sel_named("retain"));
    id old;
    {
        std::lock_guard lock(s.mutex);
        old = s.appearance;
        s.appearance = appearance;
    }
    if (old)
        send(old, sel_named("release"));
}

// The override when there is one, otherwise the system's (Aqua here).
id effective_appearance(id self, SEL) noexcept {
    if (id set = application_appearance(self, nullptr))
        return set;
    static id aqua = send<id>(send<id>(reinterpret_cast<id>(objc_getClass("NSAppearance")),
                                       sel_named("appearanceNamed:"), NSAppearanceNameAqua),
                              sel_named("retain"));
    return aqua;
}

// --- NSWorkspace: one shared object with a notification centre apart from the default one.

id shared_workspace(id self, SEL) noexcept {
    static id workspace = send<id>(self, sel_named("new"));
    return workspace;
}

id workspace_center(id, SEL) noexcept {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    if (!s.workspace_center)
        s.workspace_center = send<id>(reinterpret_cast<id>(objc_getClass("NSNotificationCenter")), sel_named("new"));
    return s.workspace_center;
}

void set_hidden_until_mouse_moves(id, SEL, BOOL hidden) noexcept {
    if (!hidden)
        return;
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    ++s.cursor_hides;
}

NSInteger preferred_scroller_style(id, SEL) noexcept {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    return s.scroller_style;
}

}  // namespace

void add_application_methods(Class application) {
    add_method(application, "setDelegate:", set_delegate, "v@:@");
    add_method(application, "delegate", delegate_of, "@@:");
    add_method(application, "run", run, "v@:");
    add_method(application, "stop:", stop, "v@:@");
    add_method(application, "terminate:", terminate, "v@:@");
    add_method(application, "setActivationPolicy:", set_activation_policy, "B@:q");
    add_method(application, "activateIgnoringOtherApps:", activate_ignoring, "v@:B");
    add_method(application, "hide:", hide, "v@:@");
    add_method(application, "unhide:", unhide, "v@:@");
    add_method(application, "isHidden", is_hidden, "B@:");
    add_method(application, "hideOtherApplications:", hide_others, "v@:@");
    add_method(application, "unhideAllApplications:", unhide_all, "v@:@");
    add_method(application, "appearance", application_appearance, "@@:");
    add_method(application, "setAppearance:", set_application_appearance, "v@:@");
    add_method(application, "effectiveAppearance", effective_appearance, "@@:");
    add_menu_methods(application);
}

void register_application_classes() {
    objc_registerClassPair(declare_class("NSResponder"));

    Class workspace = declare_class("NSWorkspace");
    add_class_method(workspace, "sharedWorkspace", shared_workspace, "@@:");
    add_method(workspace, "notificationCenter", workspace_center, "@@:");
    add_workspace_methods(workspace);
    objc_registerClassPair(workspace);

    // NSCursor itself comes with the cursor classes; the application adds its hiding.
    add_class_method(objc_getClass("NSCursor"), "setHiddenUntilMouseMoves:", set_hidden_until_mouse_moves, "v@:B");

    Class scroller = declare_class("NSScroller");
    add_class_method(scroller, "preferredScrollerStyle", preferred_scroller_style, "q@:");
    objc_registerClassPair(scroller);

    register_menu_classes();
}

namespace testing {

void set_terminate_returns(bool returns) {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    s.terminate_returns = returns;
}

std::vector<std::string> application_calls() {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

int cursor_hide_requests() {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    return s.cursor_hides;
}

void set_scroller_style(long style) {
    auto& s = application_state();
    std::lock_guard lock(s.mutex);
    s.scroller_style = style;
}

bool reopen_application(bool has_visible_windows) {
    id delegate = current_delegate();
    SEL reopen = sel_named("applicationShouldHandleReopen:hasVisibleWindows:");
    if (!delegate || !class_respondsToSelector(object_getClass(delegate), reopen))
        return true;  // AppKit's own reopen, as when the delegate answers YES
    return send<BOOL>(delegate, reopen,
                      send<id>(reinterpret_cast<id>(objc_getClass("NSApplication")), sel_named("sharedApplication")),
                      static_cast<BOOL>(has_visible_windows));
}

void post_workspace_notification(const char* name) {
    id center = workspace_center(nil, nullptr);
    id text = make_string(name);
    send(center, sel_named("postNotificationName:object:"), text, nil);
    send(text, sel_named("release"));
}

void reset_application() {
    auto& s = application_state();
    id old;
    id delegate;
    {
        std::lock_guard lock(s.mutex);
        delegate = s.delegate;
        s.delegate = nil;
        old = s.appearance;
        s.appearance = nil;
        s.calls.clear();
        s.cursor_hides = 0;
        s.scroller_style = 0;
        s.terminate_returns = false;
        s.hidden = false;
    }
    if (old)
        send(old, sel_named("release"));
    if (delegate) {
        send(send<id>(reinterpret_cast<id>(objc_getClass("NSNotificationCenter")), sel_named("defaultCenter")),
             sel_named("removeObserver:"), delegate);
        send(workspace_center(nil, nullptr), sel_named("removeObserver:"), delegate);
    }
}

}  // namespace testing

}  // namespace macos_services
