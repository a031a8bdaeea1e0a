// System notifications through UserNotifications. Sections: the delegate class (runs on the
// center's threads: it only sends on the channel), the forwarding task (main thread), and the
// state's operations (main thread, under the platform-state lock).
#include "lumo_macos/system_notifications.hpp"
#include "lumo_apple/block_ptr.hpp"

#include <Block.h>
#include <Foundation/Foundation.h>
#include <UserNotifications/UserNotifications.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "system_classes.hpp"
#include "task_runtime/channel.hpp"

namespace lumo_macos {

using lumo_apple::BlockPtr;
using lumo_apple::call_block;

namespace {

using Response = lumo::SystemNotificationResponse;
using ResponseSender = task_runtime::channel::Sender<Response>;

// Classes that only this file sends to, kept beside the shared ones declared in
// system_classes.hpp.
CachedClass ns_array{"NSArray"};
CachedClass ns_set{"NSSet"};
CachedClass un_center{"UNUserNotificationCenter"};
CachedClass un_content{"UNMutableNotificationContent"};
CachedClass un_action{"UNNotificationAction"};
CachedClass un_category{"UNNotificationCategory"};
CachedClass un_request{"UNNotificationRequest"};

// --- Foundation values.

id autoreleased_string(std::string_view text) {
    // The view need not end in a NUL, and initWithUTF8String: reads up to one, so the text is
    // copied into an owned string first.
    std::string owned(text);
    id string = msg_send<id>(class_send<id>(ns_string_class.get(), "alloc"), "initWithUTF8String:", owned.c_str());
    // alloc plus init gives an object the caller owns; autorelease hands it to the innermost pool.
    // Every caller must therefore have an AutoreleasePool open, as show and dismiss do.
    return msg_send<id>(string, "autorelease");
}

// Used for both NSArray and NSSet. The vector's buffer is passed with its count, so an empty
// vector gives an empty collection.
id autoreleased_collection(Class cls, const std::vector<id>& objects) {
    id collection = msg_send<id>(class_send<id>(cls, "alloc"), "initWithObjects:count:", objects.data(),
                                 static_cast<NSUInteger>(objects.size()));
    return msg_send<id>(collection, "autorelease");
}

// --- The delegate class.

std::byte* ivar_address(id self, const char* name) {
    // The instance variable is looked up by name on the object's own class. A missing one stops
    // the program, because writing at a guessed offset would corrupt the object.
    Ivar ivar = class_getInstanceVariable(object_getClass(self), name);
    if (!ivar)
        lumo::fatal(fmt::format("{} has no instance variable {}", NOTIFICATION_RESPONSE_DELEGATE_CLASS, name));
    return reinterpret_cast<std::byte*>(self) + ivar_getOffset(ivar);
}

ResponseSender* sender_of(id self) {
    ResponseSender* sender = nullptr;
    // The pointer is copied byte for byte out of the "ivars" slot, which was declared as a plain
    // void pointer.
    std::memcpy(&sender, ivar_address(self, "ivars"), sizeof sender);
    return sender;
}

void set_sender(id self, ResponseSender* sender) {
    std::memcpy(ivar_address(self, "ivars"), &sender, sizeof sender);
    *reinterpret_cast<std::uint8_t*>(ivar_address(self, "drop_flag")) = sender ? 1 : 0;
}

void delegate_dealloc(id self, SEL) noexcept {
    // The sender is deleted only when drop_flag says it is owned. It is then cleared, so a late
    // read through sender_of finds null.
    if (*reinterpret_cast<std::uint8_t*>(ivar_address(self, "drop_flag")))
        delete sender_of(self);
    set_sender(self, nullptr);
    objc_super super{self, objc_getClass("NSObject")};
    // Forwarding dealloc to NSObject must come last, because it frees the object whose instance
    // variables were just read.
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&super, sel_registerName("dealloc"));
}

// The notification center calls this on its own threads. It only builds a Response from the
// request's identifier and the chosen action, then sends it on the channel.
void did_receive_response(id self, SEL, id, id response, void* completion_handler) noexcept {
    id request = msg_send<id>(msg_send<id>(response, "notification"), "request");
    id action = msg_send<id>(response, "actionIdentifier");
    Response forwarded{lumo::SharedText(text_or_empty(msg_send<id>(request, "identifier"))), std::nullopt};
    // A click on the notification itself carries the default identifier: no action.
    if (action && !msg_send<BOOL>(action, "isEqual:", UNNotificationDefaultActionIdentifier))
        forwarded.action_identifier = lumo::SharedText(text_or_empty(action));
    // The sender is null once dealloc has cleared it. try_send fails only when the receiving side
    // is gone, and that failure is ignored.
    if (ResponseSender* sender = sender_of(self))
        (void)sender->try_send(std::move(forwarded));  // a closed channel: nobody listens any more
    // The center's completion handler must be called once the response is handled; a nil handler
    // is skipped.
    if (completion_handler)
        call_block(completion_handler);
}

void will_present(id, SEL, id, id, void* completion_handler) noexcept {
    if (completion_handler)
        call_block(completion_handler, static_cast<NSUInteger>(NOTIFICATION_PRESENTATION_OPTIONS));
}

Class delegate_class() {
    // Built on first use; the static initialiser runs once even when several threads call this at
    // the same time.
    static Class cls = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSObject"), NOTIFICATION_RESPONSE_DELEGATE_CLASS, 0);
        if (!c) {
            // Registered already, by another copy of this code in the process.
            c = objc_getClass(NOTIFICATION_RESPONSE_DELEGATE_CLASS);
            if (!c)
                lumo::fatal(fmt::format("could not register the class {}", NOTIFICATION_RESPONSE_DELEGATE_CLASS));
            return c;
        }
        // Instance variables can only be added before objc_registerClassPair. "ivars" is
        // pointer-sized with 8-byte alignment (log2 of 3); drop_flag is one byte with alignment 1.
        class_addIvar(c, "ivars", sizeof(void*), 3, "^v");
        class_addIvar(c, "drop_flag", 1, 0, "C");
        class_addProtocol(c, objc_getProtocol("NSObject"));
        class_addProtocol(c, objc_getProtocol("UNUserNotificationCenterDelegate"));
        class_addMethod(c, sel_registerName("dealloc"), reinterpret_cast<IMP>(delegate_dealloc), "v@:");
        // In the type encodings, v@: is a void return, self and the selector, followed here by two
        // objects and a block (@?).
        class_addMethod(
            c, sel_registerName("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:"),
            reinterpret_cast<IMP>(did_receive_response), "v@:@@@?");
        class_addMethod(c, sel_registerName("userNotificationCenter:willPresentNotification:withCompletionHandler:"),
                        reinterpret_cast<IMP>(will_present), "v@:@@@?");
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

// --- The forwarding task.

task_runtime::Future<void> forward_responses(task_runtime::channel::Receiver<Response> receiver,
                                             std::shared_ptr<SystemNotificationState::CallbackCell> cell) {
    for (;;) {
        // recv yields nullopt once every sender is gone, which ends the task.
        std::optional<Response> response = co_await receiver.recv();
        if (!response)
            co_return;
        // The callback is taken out of the cell while it runs, so that on_response called from
        // inside it can install a different one.
        std::optional<SystemNotificationCallback> callback = std::exchange(cell->callback, std::nullopt);
        if (!callback)
            continue;  // nobody to tell
        (*callback)(std::move(*response));
        // A callback installed during the call replaces this one.
        if (!cell->callback)
            cell->callback = std::move(callback);
    }
}

}  // namespace

// Action lists are compared element by element, by identifier and then by title. For example,
// [{a,X}] < [{a,Y}] < [{b,X}], and a list comes before any longer list it is a prefix of. Lists
// with equal identifiers and titles therefore share one category.
bool SystemNotificationState::ActionListLess::operator()(const std::vector<lumo::SystemNotificationAction>& a,
                                                         const std::vector<lumo::SystemNotificationAction>& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        std::string_view xi = x.identifier, yi = y.identifier;
        if (xi != yi)
            return xi < yi;
        return std::string_view(x.title) < std::string_view(y.title);
    });
}

SystemNotificationState::SystemNotificationState() : callback_cell_(std::make_shared<CallbackCell>()) {}

SystemNotificationState::~SystemNotificationState() {
    // The forwarding task is dropped first. After that, the categories retained in category_for
    // and the delegate created in initialize are released.
    response_task_.reset();
    if (center_) {
        for (auto& [actions, category] : center_->categories)
            msg_send(category.category, "release");
        msg_send(center_->delegate, "release");
    }
}

void SystemNotificationState::initialize(lumo::ForegroundExecutor executor) {
    if (initialized_)
        return;
    // The flag is set before the bundle check, so a process outside an app bundle logs once and
    // never retries; center_ stays empty, and show and dismiss then do nothing.
    initialized_ = true;
    AutoreleasePool pool;
    auto [sender, receiver] = task_runtime::channel::unbounded<Response>();
    id bundle_identifier = msg_send<id>(class_send<id>(ns_bundle_class.get(), "mainBundle"), "bundleIdentifier");
    if (!bundle_identifier) {
        lumo::log::info(SYSTEM_NOTIFICATIONS_LOG_TARGET,
                        "system notifications disabled: not running from an app bundle");
        return;
    }
    NotificationCenter center;
    center.center = class_send<id>(un_center.get(), "currentNotificationCenter");
    center.delegate = class_send<id>(delegate_class(), "new");
    // The sender lives on the heap, owned by the delegate through drop_flag, and is deleted in
    // delegate_dealloc.
    set_sender(center.delegate, new ResponseSender(std::move(sender)));
    msg_send(center.center, "setDelegate:", center.delegate);
    center_ = std::move(center);
    // The task shares callback_cell_ with this state, so callbacks that on_response installs later
    // reach it.
    response_task_.emplace(executor.spawn(forward_responses(std::move(receiver), callback_cell_)));
}

std::string SystemNotificationState::category_for(NotificationCenter& center,
                                                  const std::vector<lumo::SystemNotificationAction>& actions) {
    if (auto found = center.categories.find(actions); found != center.categories.end())
        return found->second.identifier;
    // Identifiers are numbered by how many categories exist: the first action list gets
    // lumo-system-notification-0, the next a new one gets -1.
    std::string identifier = fmt::format("lumo-system-notification-{}", center.categories.size());
    std::vector<id> action_objects;
    for (const auto& action : actions)
        action_objects.push_back(class_send<id>(
            un_action.get(), "actionWithIdentifier:title:options:", autoreleased_string(action.identifier),
            autoreleased_string(action.title), NSUInteger{0}));
    id category = class_send<id>(
        un_category.get(), "categoryWithIdentifier:actions:intentIdentifiers:options:", autoreleased_string(identifier),
        autoreleased_collection(ns_array.get(), action_objects), autoreleased_collection(ns_array.get(), {}),
        NSUInteger{0});
    // The category comes back autoreleased and must outlive this call's pool, so the map keeps a
    // retained reference.
    center.categories.emplace(actions, Category{identifier, msg_send<id>(category, "retain")});
    std::vector<id> all;
    for (auto& [list, registered] : center.categories)
        all.push_back(registered.category);
    // setNotificationCategories: replaces the whole registered set, so every known category is
    // sent again, not just the new one.
    msg_send(center.center, "setNotificationCategories:", autoreleased_collection(ns_set.get(), all));
    return identifier;
}

void SystemNotificationState::show(lumo::ForegroundExecutor executor, lumo::SystemNotification notification) {
    initialize(executor);
    if (!center_)
        return;
    AutoreleasePool pool;
    NotificationCenter& center = *center_;
    // Authorization is asked for once per state, on the first show rather than in initialize. Its
    // result is only logged.
    if (!center.authorization_requested) {
        center.authorization_requested = true;
        auto completion = BlockPtr<void(BOOL, id)>::make([](BOOL granted, id error) {
            if (error)
                lumo::log::warn(SYSTEM_NOTIFICATIONS_LOG_TARGET, "system notification authorization failed: {}",
                                text_or_empty(msg_send<id>(error, "localizedDescription")));
            else if (!granted)
                lumo::log::info(SYSTEM_NOTIFICATIONS_LOG_TARGET, "system notification authorization denied");
        });
        msg_send(center.center, "requestAuthorizationWithOptions:completionHandler:",
                 static_cast<NSUInteger>(NOTIFICATION_AUTHORIZATION_OPTIONS), completion.get());
    }
    // new gives an owned object; the autorelease balances it within the pool above.
    id content = msg_send<id>(class_send<id>(un_content.get(), "new"), "autorelease");
    msg_send(content, "setTitle:", autoreleased_string(notification.title));
    msg_send(content, "setBody:", autoreleased_string(notification.body));
    // A notification without actions gets no category at all.
    if (!notification.actions.empty())
        msg_send(content, "setCategoryIdentifier:", autoreleased_string(category_for(center, notification.actions)));
    id request = class_send<id>(un_request.get(),
                                "requestWithIdentifier:content:trigger:", autoreleased_string(notification.identifier),
                                content, id{nil});
    auto delivered = BlockPtr<void(id)>::make([](id error) {
        if (error)
            lumo::log::warn(SYSTEM_NOTIFICATIONS_LOG_TARGET, "failed to deliver system notification: {}",
                            text_or_empty(msg_send<id>(error, "localizedDescription")));
    });
    msg_send(center.center, "addNotificationRequest:withCompletionHandler:", request, delivered.get());
}

void SystemNotificationState::dismiss(lumo::ForegroundExecutor executor, std::string_view identifier) {
    initialize(executor);
    if (!center_)
        return;
    AutoreleasePool pool;
    // The same identifier array withdraws a notification whether it is still pending or already
    // delivered.
    id identifiers = autoreleased_collection(ns_array.get(), {autoreleased_string(identifier)});
    msg_send(center_->center, "removePendingNotificationRequestsWithIdentifiers:", identifiers);
    msg_send(center_->center, "removeDeliveredNotificationsWithIdentifiers:", identifiers);
}

void SystemNotificationState::on_response(lumo::ForegroundExecutor executor, SystemNotificationCallback callback) {
    // initialize runs here too, so the delegate and forwarding task exist before a callback is
    // stored. A response that arrives while no callback is stored is dropped.
    initialize(executor);
    callback_cell_->callback = std::move(callback);
}

}  // namespace lumo_macos
