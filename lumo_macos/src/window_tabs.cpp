// Native window tabs: the group as the framework's tab records, the tab bar, merging, moving a
// tab out, the overview and automatic tabbing; and LUMOWindow's tab commands, which run the
// framework's callbacks (selecting the next or previous tab is the framework's decision alone).
#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>

#include <utility>

#include "base/utf8.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "system_classes.hpp"
#include "window_private.hpp"

namespace lumo_macos {

namespace {

using TabSlot = lumo::UniqueFunction<void()> WindowTabCallbacks::*;

// Reads the native window under the window mutex and releases the lock on return, so callers
// message the window unlocked. tabbed_windows depends on this, because it then takes each member's
// lock, and one member is this window.
id native_window_of(MacWindowShared& shared) {
    std::lock_guard lock(window_mutex(shared));
    return window_native_window(shared);
}

// Sends a selector (nil sender) to the window from the main queue, the window kept until then.
void send_later(id window, const char* first, const char* then = nullptr) {
    // Heap context for the queued call. The block below deletes it after use, and the window it
    // names has been retained for it.
    struct Request {
        id window;
        const char* first;
        const char* then;
    };
    // Keeps the window alive until the queued messages have run. The block balances this with the
    // release after its last send.
    msg_send(window, "retain");
    // The lambda captures nothing, so it converts to the plain function pointer dispatch_async_f
    // expects. The work runs on a later main-queue turn even when the caller is already on the
    // main thread.
    dispatch_async_f(dispatch_get_main_queue(), new Request{window, first, then}, [](void* context) {
        auto* request = static_cast<Request*>(context);
        msg_send(request->window, request->first, id(nil));
        // The optional second selector goes to the same window right after the first, in the same
        // main-queue turn. move_tab_to_new_window uses this to send makeKeyAndOrderFront: after
        // the move.
        if (request->then)
            msg_send(request->window, request->then, id(nil));
        msg_send(request->window, "release");
        delete request;
    });
}

// The member pointer picks which of the five slots is written, so every on_* setter shares this
// path. install_callback does the store under the window mutex.
void install(MacWindowShared& shared, TabSlot slot, lumo::UniqueFunction<void()> callback) {
    install_callback(window_mutex(shared), window_tab_callbacks(shared).*slot, std::move(callback));
}

// The callback taken out runs unlocked and is put back; one stored meanwhile is dropped.
void run_tab_callback(id self, TabSlot slot) {
    // Tab commands only reach windows of the added class, so a missing shared state is fatal
    // instead of being skipped.
    auto shared = window_shared_of(self);
    if (!shared)
        lumo::fatal("windowState is null");
    // call_restoring takes the mutex itself, so no caller may hold the window mutex here. An empty
    // slot simply runs nothing.
    call_restoring(window_mutex(*shared), window_tab_callbacks(*shared).*slot);
}

// NSWindow's own implementation of the selector.
void call_super(id self, SEL selector, id sender) {
    // Lookup starts at NSWindow, not at the object's own class. This reaches the framework's
    // implementation instead of the method added below, which would otherwise call itself.
    objc_super super{self, ns_window_class.get()};
    // The send function is cast to the exact signature of these methods (void return, self,
    // selector, one id), matching the "v@:@" type they are added with.
    reinterpret_cast<void (*)(objc_super*, SEL, id)>(objc_msgSendSuper)(&super, selector, sender);
}

// Super runs first, so the bar has already changed when the traffic lights are repositioned and
// when the callback runs.
void toggle_tab_bar(id self, SEL selector, id sender) noexcept {
    call_super(self, selector, sender);
    // The lock is scoped to the reposition and released before run_tab_callback, which locks the
    // same mutex. Without shared state the reposition is skipped, and run_tab_callback then stops
    // with a fatal error.
    if (auto shared = window_shared_of(self)) {
        std::lock_guard lock(window_mutex(*shared));
        reposition_traffic_lights(*shared);
    }
    run_tab_callback(self, &WindowTabCallbacks::toggle_tab_bar);
}
// The framework merges first, and the callback runs afterwards, seeing the merged group.
void merge_all_windows(id self, SEL selector, id sender) noexcept {
    call_super(self, selector, sender);
    run_tab_callback(self, &WindowTabCallbacks::merge_all_windows);
}
void move_tab_to_new_window(id self, SEL selector, id sender) noexcept {
    call_super(self, selector, sender);
    run_tab_callback(self, &WindowTabCallbacks::move_tab_to_new_window);
}
// No super call here. Selecting the neighbouring tab is left entirely to the installed callback;
// with none installed, nothing happens.
void select_next_tab(id self, SEL, id) noexcept { run_tab_callback(self, &WindowTabCallbacks::select_next_tab); }
void select_previous_tab(id self, SEL, id) noexcept {
    run_tab_callback(self, &WindowTabCallbacks::select_previous_tab);
}

}  // namespace

// class_addMethod refuses a selector the class already implements itself. Any such refusal is
// fatal and names the selector and the class, so this must run only once per class.
void add_tab_methods(Class window) {
    const std::pair<const char*, IMP> methods[] = {
        {"toggleTabBar:", reinterpret_cast<IMP>(toggle_tab_bar)},
        {"mergeAllWindows:", reinterpret_cast<IMP>(merge_all_windows)},
        {"moveTabToNewWindow:", reinterpret_cast<IMP>(move_tab_to_new_window)},
        {"selectNextTab:", reinterpret_cast<IMP>(select_next_tab)},
        {"selectPreviousTab:", reinterpret_cast<IMP>(select_previous_tab)},
    };
    for (auto [selector, imp] : methods)
        if (!class_addMethod(window, sel_registerName(selector), imp, "v@:@"))
            lumo::fatal(fmt::format("could not add {} to {}", selector, class_getName(window)));
}

// The own lock is released before any member's is taken: the window is a member of its own group.
std::optional<std::vector<lumo::SystemWindowTab>> MacWindow::tabbed_windows() {
    // Drains the autoreleased array and titles on return. Each title's UTF8String buffer is copied
    // into SharedText inside the loop, while the pool still keeps it alive.
    AutoreleasePool pool;
    id tabs = msg_send<id>(native_window_of(*shared_), "tabbedWindows");
    // A nil answer becomes nullopt, which callers can tell apart from an empty list.
    if (!tabs)
        return std::nullopt;
    std::vector<lumo::SystemWindowTab> result;
    // Group members of other window classes, or without shared state, are skipped. The result can
    // therefore hold fewer entries than count.
    Class ours = window_class();
    NSUInteger count = msg_send<NSUInteger>(tabs, "count");
    for (NSUInteger i = 0; i < count; ++i) {
        id member = msg_send<id>(tabs, "objectAtIndex:", i);
        if (!msg_send<BOOL>(member, "isKindOfClass:", ours))
            continue;
        auto shared = window_shared_of(member);
        if (!shared)
            continue;
        // The handle is copied under the member's own lock, and the block ends before the next
        // member's lock is taken.
        lumo::AnyWindowHandle handle;
        {
            std::lock_guard lock(window_mutex(*shared));
            handle = window_handle(*shared);
        }
        id title = msg_send<id>(member, "title");
        // A nil title becomes an empty name.
        const char* utf8 = title ? msg_send<const char*>(title, "UTF8String") : nullptr;
        // A title that is no UTF-8 still names its tab.
        result.emplace_back(lumo::SharedText(base::utf8::lossy(utf8 ? utf8 : "")), handle);
    }
    return result;
}

// A window with no tab group reports the bar as hidden.
bool MacWindow::tab_bar_visible() {
    id group = msg_send<id>(native_window_of(*shared_), "tabGroup");
    return group && msg_send<BOOL>(group, "isTabBarVisible");
}

// Each setter replaces whatever callback its slot held.
void MacWindow::on_move_tab_to_new_window(lumo::UniqueFunction<void()> callback) {
    install(*shared_, &WindowTabCallbacks::move_tab_to_new_window, std::move(callback));
}
void MacWindow::on_merge_all_windows(lumo::UniqueFunction<void()> callback) {
    install(*shared_, &WindowTabCallbacks::merge_all_windows, std::move(callback));
}
void MacWindow::on_select_previous_tab(lumo::UniqueFunction<void()> callback) {
    install(*shared_, &WindowTabCallbacks::select_previous_tab, std::move(callback));
}
void MacWindow::on_select_next_tab(lumo::UniqueFunction<void()> callback) {
    install(*shared_, &WindowTabCallbacks::select_next_tab, std::move(callback));
}
void MacWindow::on_toggle_tab_bar(lumo::UniqueFunction<void()> callback) {
    install(*shared_, &WindowTabCallbacks::toggle_tab_bar, std::move(callback));
}

// Queued, not sent: the merge has not happened yet when this returns.
void MacWindow::merge_all_windows() { send_later(native_window_of(*shared_), "mergeAllWindows:"); }
void MacWindow::move_tab_to_new_window() {
    // The moved tab's window is then made key and brought to the front.
    send_later(native_window_of(*shared_), "moveTabToNewWindow:", "makeKeyAndOrderFront:");
}
// Unlike merging and moving, this is sent at once on the calling thread.
void MacWindow::toggle_window_tab_overview() { msg_send(native_window_of(*shared_), "toggleTabOverview:", id(nil)); }

// Automatic tabbing is a class-wide NSWindow setting. Each call therefore switches it for every
// window, and the most recent call wins.
void MacWindow::set_tabbing_identifier(std::optional<std::string_view> identifier) {
    AutoreleasePool pool;
    id window = native_window_of(*shared_);
    class_send(ns_window_class.get(), "setAllowsAutomaticWindowTabbing:", BOOL(identifier.has_value()));
    id text = nil;
    if (identifier) {
        // A string_view need not end in a NUL, so it is copied to get a C string.
        std::string copy(*identifier);
        text = class_send<id>(ns_string_class.get(), "stringWithUTF8String:", copy.c_str());
    }
    // With nullopt, the identifier is cleared to nil.
    msg_send(window, "setTabbingIdentifier:", text);
}

}  // namespace lumo_macos
