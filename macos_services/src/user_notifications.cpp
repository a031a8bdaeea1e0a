// UserNotifications: the process's notification center, which keeps what it shows in memory and
// answers authorization as the test scripted; its values (content, actions, categories,
// requests, responses) hold their properties as retained objects. Also NSError and NSSet, which
// only this framework hands out here.
#include <Block.h>
#include <UserNotifications/UserNotifications.h>
#include <macos_services/block_layout.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "class_building.hpp"
#include "macos_services/testing/user_notifications.hpp"

namespace macos_services {

namespace {

// --- Properties kept in pointer instance variables.

template <const char* Name>
id get_object(id self, SEL) noexcept {
    return pointer_ivar<id>(self, Name);
}

// Retains the new value before releasing the old one, so storing the object an ivar already holds
// cannot free it in between; a nil value just releases and clears the slot.
void store_object(id self, const char* name, id value) {
    if (value)
        send(value, sel_named("retain"));
    if (id old = pointer_ivar<id>(self, name))
        send(old, sel_named("release"));
    set_pointer_ivar(self, name, value);
}

// Setter bound at compile time to one ivar name, so each property setter is one instantiation of
// this template sharing store_object's retain and release order.
template <const char* Name>
void set_object(id self, SEL, id value) noexcept {
    store_object(self, Name, value);
}

// The fold expression stores nil into each named ivar in the listed order, releasing every held
// object, and only then runs NSObject's dealloc.
template <const char*... Names>
void release_and_dealloc(id self, SEL) noexcept {
    (store_object(self, Names, nil), ...);
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// Each value is retained by the new object through store_object, so callers still hold their own
// references and release them afterwards, as make_error does with its text. The object is handed
// back autoreleased, so an autorelease pool must be active on the calling thread.
id autoreleased_with(const char* class_name, std::initializer_list<std::pair<const char*, id>> values) {
    id object = new_object(class_name);
    for (auto& [name, value] : values)
        store_object(object, name, value);
    return autorelease(object);
}

// Ivar names are constexpr arrays rather than literals because get_object and set_object take them
// as const char* template arguments, which must point to objects with linkage.
constexpr char IDENTIFIER[] = "_identifier";
constexpr char TITLE[] = "_title";
constexpr char BODY[] = "_body";
constexpr char CATEGORY_IDENTIFIER[] = "_categoryIdentifier";
constexpr char ACTIONS[] = "_actions";
constexpr char INTENTS[] = "_intentIdentifiers";
constexpr char CONTENT[] = "_content";
constexpr char TRIGGER[] = "_trigger";
constexpr char REQUEST[] = "_request";
constexpr char NOTIFICATION[] = "_notification";
constexpr char ACTION_IDENTIFIER[] = "_actionIdentifier";
constexpr char DESCRIPTION[] = "_description";

// --- Blocks the center calls.

template <class... A>
void call_block(void* block, A... args) {
    // Calls the block's invoke pointer with the block itself as the first argument, as the block
    // ABI requires. A must match the block's real parameter types exactly, which is why callers
    // cast, e.g. to BOOL.
    auto* layout = static_cast<Block_layout*>(block);
    reinterpret_cast<void (*)(void*, A...)>(reinterpret_cast<void (*)()>(layout->invoke))(block, args...);
}

// A completion handler the center hands the delegate: records its call and, for the
// presentation handler, its argument.
template <bool TakesOptions>
struct CompletionBlock {
    // The block ABI's invoke signature: the block comes as void*, as its callers pass it.
    using Invoke = std::conditional_t<TakesOptions, void (*)(void*, NSUInteger), void (*)(void*)>;

    // Field order must mirror the block layout (isa, flags, reserved, invoke, descriptor) so
    // delegate code can treat this struct as a block. Marked global, so the block runtime's copy
    // and release leave it in place and the test reads called where the delegate set it.
    void* isa = _NSConcreteGlobalBlock;
    int32_t flags = BLOCK_IS_GLOBAL;
    int32_t reserved = 0;
    Invoke invoke = &CompletionBlock::call;
    const Block_descriptor_1* descriptor = &DESCRIPTOR;
    // Written by call on whichever thread the delegate invokes the handler from, and read by the
    // test thread afterwards.
    std::atomic<bool> called{false};
    std::atomic<NSUInteger> argument{0};

    static void call(void* block, NSUInteger value) requires TakesOptions {
        auto* self = static_cast<CompletionBlock*>(block);
        self->argument = value;
        self->called = true;
    }
    static void call(void* block) requires(!TakesOptions) { static_cast<CompletionBlock*>(block)->called = true; }
    // The size covers only the block header. On a 64-bit build that is 8 + 4 + 4 + 8 + 8 = 32 = 4
    // * 8 bytes, which leaves out called and argument.
    static constexpr Block_descriptor_1 DESCRIPTOR{0, sizeof(void*) * 4};
};

// --- The center's state.

struct Center {
    // Guards every field below; the test accessors and the center's methods all take it.
    std::mutex mutex;
    id object = nil;
    id delegate = nil;  // not retained, as the system's delegate is weak
    id categories = nil;
    std::vector<id> shown;  // requests, retained
    // Identifiers in the order removal was asked for, with duplicates kept, whether or not any
    // request matched.
    std::vector<std::string> removed;
    // The options value of each authorization request, in call order.
    std::vector<std::uint64_t> authorization_requests;
    testing::NotificationAuthorization authorization;
    std::optional<std::string> delivery_error;
};

Center& center() {
    static auto* c = new Center;  // the center outlives its callers
    return *c;
}

id make_error(const std::string& description) {
    id text = make_string(description.c_str());
    id error = autoreleased_with("NSError", {{DESCRIPTION, text}});
    send(text, sel_named("release"));
    return error;
}

// The single center object is created under the lock on the first call, so concurrent first calls
// still make one. It is never released and is returned without retain or autorelease.
id current_center(id, SEL) noexcept {
    Center& c = center();
    std::lock_guard lock(c.mutex);
    if (!c.object)
        c.object = new_object("UNUserNotificationCenter");
    return c.object;
}

// Setting nil makes click_notification and present_notification return early.
void set_delegate(id, SEL, id delegate) noexcept {
    std::lock_guard lock(center().mutex);
    center().delegate = delegate;
}

id get_delegate(id, SEL) noexcept {
    std::lock_guard lock(center().mutex);
    return center().delegate;
}

// The options are recorded even when no handler is given. The scripted answer is copied under the
// lock so the handler runs without the mutex held.
void request_authorization(id, SEL, NSUInteger options, void* handler) noexcept {
    testing::NotificationAuthorization answer;
    {
        std::lock_guard lock(center().mutex);
        center().authorization_requests.push_back(options);
        answer = center().authorization;
    }
    if (!handler)
        return;
    // The system answers on a queue of its own.
    void* copy = _Block_copy(handler);
    // Joining makes the call return only after the handler has run. The handler gets YES only when
    // the answer is granted and has no error. The error is an autoreleased NSError drained by this
    // thread's own pool before the block copy is released.
    std::thread([copy, answer] {
        id pool = send<id>(new_object("NSAutoreleasePool"), sel_named("init"));
        call_block(copy, static_cast<BOOL>(answer.granted && !answer.error),
                   answer.error ? make_error(*answer.error) : nil);
        send(pool, sel_named("drain"));
        _Block_release(copy);
    }).join();
}

// Retaining before releasing the old set keeps a repeated call with the same set from freeing it.
void set_categories(id, SEL, id categories) noexcept {
    if (categories)
        send(categories, sel_named("retain"));
    std::lock_guard lock(center().mutex);
    if (center().categories)
        send(center().categories, sel_named("release"));
    center().categories = categories;
}

// The request is retained and kept even when a delivery error is scripted, so a failed delivery
// still shows in shown_notifications. A second request with an existing identifier is appended and
// does not replace the first. The handler runs synchronously on the caller's thread, outside the
// lock.
void add_request(id, SEL, id request, void* handler) noexcept {
    std::optional<std::string> error;
    {
        std::lock_guard lock(center().mutex);
        send(request, sel_named("retain"));
        center().shown.push_back(request);
        error = center().delivery_error;
    }
    if (handler)
        call_block(handler, error ? make_error(*error) : nil);
}

// For each identifier in order, it records the identifier and drops and releases every shown
// request carrying it. Example: shown a, b, a and identifiers a, c leave shown as b and removed as
// a, c. identifiers must answer count and objectAtIndex:.
void remove_with_identifiers(id identifiers) {
    std::lock_guard lock(center().mutex);
    NSUInteger count = send<NSUInteger>(identifiers, sel_named("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        std::string identifier = text_of(send<id>(identifiers, sel_named("objectAtIndex:"), i));
        center().removed.push_back(identifier);
        std::erase_if(center().shown, [&](id request) {
            if (text_of(pointer_ivar<id>(request, IDENTIFIER)) != identifier)
                return false;
            send(request, sel_named("release"));
            return true;
        });
    }
}

// Pending and delivered removal share one list; the center keeps no distinction between them.
void remove_pending(id, SEL, id identifiers) noexcept { remove_with_identifiers(identifiers); }
void remove_delivered(id, SEL, id identifiers) noexcept { remove_with_identifiers(identifiers); }

// --- Class methods of the values.

id action_with(id, SEL, id identifier, id title, NSUInteger) noexcept {
    return autoreleased_with("UNNotificationAction", {{IDENTIFIER, identifier}, {TITLE, title}});
}

id category_with(id, SEL, id identifier, id actions, id intents, NSUInteger) noexcept {
    return autoreleased_with("UNNotificationCategory",
                             {{IDENTIFIER, identifier}, {ACTIONS, actions}, {INTENTS, intents}});
}

// The trigger is stored and released with the request but never read in this file.
id request_with(id, SEL, id identifier, id content, id trigger) noexcept {
    return autoreleased_with("UNNotificationRequest",
                             {{IDENTIFIER, identifier}, {CONTENT, content}, {TRIGGER, trigger}});
}

// NSSet keeps its distinct members in an NSArray.
id set_init_with_objects(id self, SEL, const id* objects, NSUInteger count) noexcept {
    // Keeps the first of each run of isEqual: members, in input order, at a quadratic number of
    // comparisons. Example: a, b, a2 where a2 isEqual: a gives a, b.
    std::vector<id> distinct;
    for (NSUInteger i = 0; i < count; ++i) {
        bool seen = std::any_of(distinct.begin(), distinct.end(),
                                [&](id d) { return send<BOOL>(d, sel_named("isEqual:"), objects[i]); });
        if (!seen)
            distinct.push_back(objects[i]);
    }
    // store_object takes its own retain, so the local reference to the array is released right
    // after.
    id array = make_array(distinct);
    store_object(self, "_members", array);
    send(array, sel_named("release"));
    return self;
}

id set_all_objects(id self, SEL) noexcept { return pointer_ivar<id>(self, "_members"); }
// Answers 0 when no member array was stored, as before initWithObjects:count: has run.
NSUInteger set_count(id self, SEL) noexcept {
    id members = pointer_ivar<id>(self, "_members");
    return members ? send<NSUInteger>(members, sel_named("count")) : 0;
}

// Same text as the "_members" literal used above; get_object<MEMBERS> and notification_categories
// read the ivar that set_init_with_objects writes.
constexpr char MEMBERS[] = "_members";

// Ivars are object-typed ("@"). The caller adds methods and then registers the class, since ivars
// cannot be added after registration.
Class define(const char* name, std::initializer_list<const char*> ivars, const char* superclass = "NSObject") {
    Class c = declare_class(name, superclass);
    for (const char* ivar : ivars)
        add_pointer_ivar(c, ivar, "@");
    return c;
}

// Foundation classes come first. Type encodings follow the runtime: "@" object, "Q" NSUInteger,
// "@?" block, ":" selector.
void register_user_notifications() {
    register_foundation_classes();

    Class error = define("NSError", {DESCRIPTION});
    add_method(error, "localizedDescription", get_object<DESCRIPTION>, "@@:");
    add_method(error, "dealloc", release_and_dealloc<DESCRIPTION>, "v@:");
    objc_registerClassPair(error);

    Class set = define("NSSet", {MEMBERS});
    add_method(set, "initWithObjects:count:", set_init_with_objects, "@@:r^@Q");
    add_method(set, "allObjects", get_object<MEMBERS>, "@@:");
    add_method(set, "count", set_count, "Q@:");
    add_method(set, "dealloc", release_and_dealloc<MEMBERS>, "v@:");
    objc_registerClassPair(set);
    (void)set_all_objects;

    Class content = define("UNNotificationContent", {TITLE, BODY, CATEGORY_IDENTIFIER});
    add_method(content, "title", get_object<TITLE>, "@@:");
    add_method(content, "body", get_object<BODY>, "@@:");
    add_method(content, "categoryIdentifier", get_object<CATEGORY_IDENTIFIER>, "@@:");
    add_method(content, "dealloc", release_and_dealloc<TITLE, BODY, CATEGORY_IDENTIFIER>, "v@:");
    objc_registerClassPair(content);

    // Declared only after UNNotificationContent is registered. It adds just the setters and
    // inherits the getters, ivars and dealloc.
    Class mutable_content = declare_class("UNMutableNotificationContent", "UNNotificationContent");
    add_method(mutable_content, "setTitle:", set_object<TITLE>, "v@:@");
    add_method(mutable_content, "setBody:", set_object<BODY>, "v@:@");
    add_method(mutable_content, "setCategoryIdentifier:", set_object<CATEGORY_IDENTIFIER>, "v@:@");
    objc_registerClassPair(mutable_content);

    Class action = define("UNNotificationAction", {IDENTIFIER, TITLE});
    add_class_method(action, "actionWithIdentifier:title:options:", action_with, "@@:@@Q");
    add_method(action, "identifier", get_object<IDENTIFIER>, "@@:");
    add_method(action, "title", get_object<TITLE>, "@@:");
    add_method(action, "dealloc", release_and_dealloc<IDENTIFIER, TITLE>, "v@:");
    objc_registerClassPair(action);

    Class category = define("UNNotificationCategory", {IDENTIFIER, ACTIONS, INTENTS});
    add_class_method(category, "categoryWithIdentifier:actions:intentIdentifiers:options:", category_with, "@@:@@@Q");
    add_method(category, "identifier", get_object<IDENTIFIER>, "@@:");
    add_method(category, "actions", get_object<ACTIONS>, "@@:");
    add_method(category, "dealloc", release_and_dealloc<IDENTIFIER, ACTIONS, INTENTS>, "v@:");
    objc_registerClassPair(category);

    Class request = define("UNNotificationRequest", {IDENTIFIER, CONTENT, TRIGGER});
    add_class_method(request, "requestWithIdentifier:content:trigger:", request_with, "@@:@@@");
    add_method(request, "identifier", get_object<IDENTIFIER>, "@@:");
    add_method(request, "content", get_object<CONTENT>, "@@:");
    add_method(request, "dealloc", release_and_dealloc<IDENTIFIER, CONTENT, TRIGGER>, "v@:");
    objc_registerClassPair(request);

    Class notification = define("UNNotification", {REQUEST});
    add_method(notification, "request", get_object<REQUEST>, "@@:");
    add_method(notification, "dealloc", release_and_dealloc<REQUEST>, "v@:");
    objc_registerClassPair(notification);

    Class response = define("UNNotificationResponse", {NOTIFICATION, ACTION_IDENTIFIER});
    add_method(response, "notification", get_object<NOTIFICATION>, "@@:");
    add_method(response, "actionIdentifier", get_object<ACTION_IDENTIFIER>, "@@:");
    add_method(response, "dealloc", release_and_dealloc<NOTIFICATION, ACTION_IDENTIFIER>, "v@:");
    objc_registerClassPair(response);

    // Has no ivars; all of the center's state lives in the Center struct.
    Class center_class = declare_class("UNUserNotificationCenter");
    add_class_method(center_class, "currentNotificationCenter", current_center, "@@:");
    add_method(center_class, "setDelegate:", set_delegate, "v@:@");
    add_method(center_class, "delegate", get_delegate, "@@:");
    add_method(center_class, "requestAuthorizationWithOptions:completionHandler:", request_authorization, "v@:Q@?");
    add_method(center_class, "setNotificationCategories:", set_categories, "v@:@");
    add_method(center_class, "addNotificationRequest:withCompletionHandler:", add_request, "v@:@@?");
    add_method(center_class, "removePendingNotificationRequestsWithIdentifiers:", remove_pending, "v@:@");
    add_method(center_class, "removeDeliveredNotificationsWithIdentifiers:", remove_delivered, "v@:@");
    objc_registerClassPair(center_class);
}

// The static initialization runs class registration exactly once, even with concurrent callers.
// The returned string is kept for the process.
id default_action_identifier() {
    static const bool registered = (register_user_notifications(), true);
    (void)registered;
    return make_string("com.apple.UNNotificationDefaultActionIdentifier");
}

// Runs on a thread of the center, as the system calls the delegate.
template <class F>
void on_center_thread(F work) {
    // Capturing by reference is sound because join waits for the thread. The pool drains whatever
    // work autoreleased before the thread ends.
    std::thread([&] {
        id pool = send<id>(new_object("NSAutoreleasePool"), sel_named("init"));
        work();
        send(pool, sel_named("drain"));
    }).join();
}

// Returns the first shown request with this identifier, retained and autoreleased so it survives a
// later removal. Otherwise it returns a fresh request with empty mutable content and no trigger,
// which is not added to shown.
id request_named(const std::string& identifier) {
    {
        std::lock_guard lock(center().mutex);
        for (id request : center().shown)
            if (text_of(pointer_ivar<id>(request, IDENTIFIER)) == identifier)
                return autorelease(send<id>(request, sel_named("retain")));
    }
    id text = make_string(identifier.c_str());
    id content = new_object("UNMutableNotificationContent");
    id request = request_with(nil, nullptr, text, content, nil);
    // request_with retained content and text, so the local references are released.
    send(content, sel_named("release"));
    send(text, sel_named("release"));
    return request;
}

}  // namespace

namespace testing {

void set_notification_authorization(NotificationAuthorization answer) {
    std::lock_guard lock(center().mutex);
    center().authorization = std::move(answer);
}

// Returns a copy, so later requests do not change what the test holds.
std::vector<std::uint64_t> notification_authorization_requests() {
    std::lock_guard lock(center().mutex);
    return center().authorization_requests;
}

void set_notification_delivery_error(std::optional<std::string> description) {
    std::lock_guard lock(center().mutex);
    center().delivery_error = std::move(description);
}

// A snapshot taken under the lock, in the order the requests were added.
std::vector<ShownNotification> shown_notifications() {
    std::lock_guard lock(center().mutex);
    std::vector<ShownNotification> result;
    for (id request : center().shown) {
        id content = pointer_ivar<id>(request, CONTENT);
        result.push_back({text_of(pointer_ivar<id>(request, IDENTIFIER)), text_of(pointer_ivar<id>(content, TITLE)),
                          text_of(pointer_ivar<id>(content, BODY)),
                          text_of(pointer_ivar<id>(content, CATEGORY_IDENTIFIER))});
    }
    return result;
}

std::vector<std::string> removed_notification_identifiers() {
    std::lock_guard lock(center().mutex);
    return center().removed;
}

// Reads the set's member array directly instead of sending it messages. Categories are sorted by
// identifier, while actions keep their given order. The result is empty if categories were never
// set or were set to nil.
std::vector<RegisteredCategory> notification_categories() {
    std::lock_guard lock(center().mutex);
    std::vector<RegisteredCategory> result;
    if (!center().categories)
        return result;
    id members = pointer_ivar<id>(center().categories, MEMBERS);
    NSUInteger count = members ? send<NSUInteger>(members, sel_named("count")) : 0;
    for (NSUInteger i = 0; i < count; ++i) {
        id category = send<id>(members, sel_named("objectAtIndex:"), i);
        RegisteredCategory registered{text_of(pointer_ivar<id>(category, IDENTIFIER)), {}};
        id actions = pointer_ivar<id>(category, ACTIONS);
        NSUInteger action_count = actions ? send<NSUInteger>(actions, sel_named("count")) : 0;
        for (NSUInteger k = 0; k < action_count; ++k) {
            id action = send<id>(actions, sel_named("objectAtIndex:"), k);
            registered.actions.push_back(
                {text_of(pointer_ivar<id>(action, IDENTIFIER)), text_of(pointer_ivar<id>(action, TITLE))});
        }
        result.push_back(std::move(registered));
    }
    std::sort(result.begin(), result.end(),
              [](const RegisteredCategory& a, const RegisteredCategory& b) { return a.identifier < b.identifier; });
    return result;
}

// Returns false without a delegate. Otherwise it reports whether the delegate called its
// completion handler before the center thread finished.
bool click_notification(const std::string& identifier, std::optional<std::string> action_identifier) {
    id delegate = get_delegate(nil, nullptr);
    if (!delegate)
        return false;
    CompletionBlock<false> completion;
    on_center_thread([&] {
        id notification = autoreleased_with("UNNotification", {{REQUEST, request_named(identifier)}});
        // Both branches leave one owned reference in action, which the release below balances once
        // the response has retained it.
        id action = action_identifier ? make_string(action_identifier->c_str())
                                      : send<id>(UNNotificationDefaultActionIdentifier, sel_named("retain"));
        id response =
            autoreleased_with("UNNotificationResponse", {{NOTIFICATION, notification}, {ACTION_IDENTIFIER, action}});
        send(action, sel_named("release"));
        send(delegate, sel_named("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:"),
             current_center(nil, nullptr), response, static_cast<void*>(&completion));
    });
    return completion.called;
}

// Returns the options the delegate handed to its completion handler, so 0 stays distinct from the
// nullopt that means no delegate or no call.
std::optional<std::uint64_t> present_notification(const std::string& identifier) {
    id delegate = get_delegate(nil, nullptr);
    if (!delegate)
        return std::nullopt;
    CompletionBlock<true> completion;
    on_center_thread([&] {
        id notification = autoreleased_with("UNNotification", {{REQUEST, request_named(identifier)}});
        send(delegate, sel_named("userNotificationCenter:willPresentNotification:withCompletionHandler:"),
             current_center(nil, nullptr), notification, static_cast<void*>(&completion));
    });
    if (!completion.called)
        return std::nullopt;
    return completion.argument.load();
}

// Clears everything except the center object itself. The delegate is dropped without a release,
// matching set_delegate, which never retains it.
void reset_user_notifications() {
    std::lock_guard lock(center().mutex);
    Center& c = center();
    c.delegate = nil;
    if (c.categories)
        send(c.categories, sel_named("release"));
    c.categories = nil;
    for (id request : c.shown)
        send(request, sel_named("release"));
    c.shown.clear();
    c.removed.clear();
    c.authorization_requests.clear();
    c.authorization = {};
    c.delivery_error.reset();
}

}  // namespace testing

}  // namespace macos_services

extern "C" {
// Built during static initialization, which registers all of this file's classes as the library
// loads.
const id UNNotificationDefaultActionIdentifier = macos_services::default_action_identifier();
}
