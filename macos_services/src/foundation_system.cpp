// Foundation's view of the system and the application: NSProcessInfo's thermal state and OS
// version, NSNotificationCenter (synchronous delivery on the posting thread, observers not
// retained), NSBundle's main bundle and NSUserDefaults over the application and global domains.
#include <Foundation/Foundation.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <tuple>
#include <vector>

#include "appkit_files.hpp"
#include "class_building.hpp"
#include "macos_services/testing/system_state.hpp"

namespace macos_services {

namespace {

using testing::DefaultValue;

// A nil string maps to nullptr without sending UTF8String.
const char* utf8(id string) { return string ? send<const char*>(string, sel_named("UTF8String")) : nullptr; }

// make_string's owned reference is autoreleased so callers can return it directly.
id autoreleased_string(const std::string& text) { return autorelease(make_string(text.c_str())); }

// --- Process state.

struct SystemState {
    // Guards every field below, including across the testing setters.
    std::mutex mutex;
    NSProcessInfoThermalState thermal = NSProcessInfoThermalStateNominal;
    // Reported as 14.0.0 until set_os_version changes it.
    NSOperatingSystemVersion os{14, 0, 0};
    // When unset, the main bundle is derived from the running executable on every call.
    std::optional<testing::TestBundle> bundle;
    std::map<std::string, std::map<std::string, DefaultValue>> defaults;  // domain -> key -> value
};

SystemState& state() {
    // Heap-allocated and never deleted, so calls made during static destruction still find a live
    // state.
    static SystemState* s = new SystemState;
    return *s;
}

NSProcessInfoThermalState thermal_state(id, SEL) noexcept {
    std::lock_guard lock(state().mutex);
    return state().thermal;
}

NSOperatingSystemVersion os_version(id, SEL) noexcept {
    std::lock_guard lock(state().mutex);
    return state().os;
}

// Compares major, then minor, then patch. For 14.0.0, a wanted 13.5.0 gives YES (14 > 13), and a
// wanted 14.1.0 gives NO.
BOOL os_at_least(id, SEL, NSOperatingSystemVersion wanted) noexcept {
    NSOperatingSystemVersion v = os_version(nullptr, nullptr);
    return std::tie(v.majorVersion, v.minorVersion, v.patchVersion) >=
           std::tie(wanted.majorVersion, wanted.minorVersion, wanted.patchVersion);
}

// --- NSNotification ("_name", "_object", "_userInfo": name and user info retained).

id notification_name(id self, SEL) noexcept { return pointer_ivar<id>(self, "_name"); }
id notification_object(id self, SEL) noexcept { return pointer_ivar<id>(self, "_object"); }
id notification_user_info(id self, SEL) noexcept { return pointer_ivar<id>(self, "_userInfo"); }

// The name and user info retained, the object not, as Foundation keeps them.
id notification_init(id self, SEL, id name, id object, id user_info) noexcept {
    // A nil name is refused through fatal, so name always returns an object.
    if (!name)
        fatal("-[NSNotification initWithName:object:userInfo:]: name must not be nil");
    set_pointer_ivar(self, "_name", send<id>(name, sel_named("retain")));
    set_pointer_ivar(self, "_object", object);
    set_pointer_ivar(self, "_userInfo", user_info ? send<id>(user_info, sel_named("retain")) : nil);
    return self;
}

// Only name and userInfo are released, because the object was never retained.
void notification_dealloc(id self, SEL) noexcept {
    send(pointer_ivar<id>(self, "_name"), sel_named("release"));
    send(pointer_ivar<id>(self, "_userInfo"), sel_named("release"));
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- NSNotificationCenter: one default centre, its observers in the order they were added.

struct Observer {
    // Not retained: an observer must be removed before it is deallocated, or a later post still
    // messages it.
    id observer;
    SEL selector;
    std::optional<std::string> name;  // none: every name
    id object;                        // nil: any sender
};

struct Center {
    std::mutex mutex;
    std::vector<Observer> observers;
};

// Assumes center_init has set _center.
Center& center_of(id self) { return *pointer_ivar<Center*>(self, "_center"); }

// Every centre has its own observers (the workspace has one apart from the default centre).
id center_init(id self, SEL) noexcept {
    // Each centre gets its own Center, so observers added to one never see posts made to another.
    set_pointer_ivar(self, "_center", new Center);
    return self;
}

id default_center(id self, SEL) noexcept {
    // The first call creates the single default centre with new; every later call returns that
    // same object.
    static id shared = send<id>(self, sel_named("new"));
    return shared;
}

void add_observer(id self, SEL, id observer, SEL selector, id name, id object) noexcept {
    if (!observer || !selector)
        fatal("-[NSNotificationCenter addObserver:selector:name:object:]: observer and selector must not be nil");
    auto& c = center_of(self);
    std::lock_guard lock(c.mutex);
    // The name is copied to text at registration, so later matches compare characters, not string
    // identity. A nil name is kept as nullopt, meaning every name.
    c.observers.push_back({observer, selector, name ? std::optional<std::string>(utf8(name)) : std::nullopt, object});
}

void remove_observer_named(id self, SEL, id observer, id name, id object) noexcept {
    auto& c = center_of(self);
    std::lock_guard lock(c.mutex);
    // A nil name or nil object in the request acts as a wildcard. A registration made with a nil
    // name is not removed by a named request: removing name "X" leaves it in place.
    std::erase_if(c.observers, [&](const Observer& o) {
        return o.observer == observer && (!name || (o.name && *o.name == utf8(name))) &&
               (!object || o.object == object);
    });
}

// Passes nil name and nil object, so every registration of this observer is removed.
void remove_observer(id self, SEL, id observer) noexcept { remove_observer_named(self, nullptr, observer, nil, nil); }

void post_notification(id self, SEL, id notification) noexcept {
    // The name is copied to text and the object kept by pointer, matching how registrations are
    // compared.
    std::string name = utf8(send<id>(notification, sel_named("name")));
    id object = send<id>(notification, sel_named("object"));
    // Matches are copied out under the lock so that delivery can run after it is released.
    std::vector<Observer> matching;
    {
        auto& c = center_of(self);
        std::lock_guard lock(c.mutex);
        for (auto& o : c.observers)
            if ((!o.name || *o.name == name) && (!o.object || o.object == object))
                matching.push_back(o);
    }
    // Delivered outside the lock: an observer may add or remove observers.
    for (auto& o : matching)
        send(o.observer, o.selector, notification);
}

void post_named_with_info(id self, SEL, id name, id object, id user_info) noexcept {
    if (!name)
        fatal("-[NSNotificationCenter postNotificationName:object:]: name must not be nil");
    // The notification is built owned, delivered, and released once every observer has returned,
    // so an observer that wants to keep it must retain it.
    id notification = notification_init(new_object("NSNotification"), nullptr, name, object, user_info);
    post_notification(self, nullptr, notification);
    send(notification, sel_named("release"));
}

void post_named(id self, SEL, id name, id object) noexcept { post_named_with_info(self, nullptr, name, object, nil); }

// --- NSBundle: the main bundle, read when asked.

testing::TestBundle main_bundle_record() {
    {
        std::lock_guard lock(state().mutex);
        if (state().bundle)
            return *state().bundle;
    }
    std::error_code error;
    // The error is ignored: if the link cannot be read, the path is empty and every derived path
    // string is empty too.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // The bundle path is the executable's directory, with no identifier and an empty info map. For
    // /opt/app/bin/tool the path is /opt/app/bin.
    return {executable.parent_path().string(), std::nullopt, executable.string(), {}};
}

id main_bundle(id self, SEL) noexcept {
    // NSBundle keeps no ivars; each method rereads the record, so set_main_bundle takes effect on
    // the very next call.
    static id shared = send<id>(self, sel_named("new"));
    return shared;
}

id bundle_path(id, SEL) noexcept { return autoreleased_string(main_bundle_record().path); }
id bundle_executable_path(id, SEL) noexcept { return autoreleased_string(main_bundle_record().executable_path); }
id bundle_resource_path(id, SEL) noexcept {
    // The resource path is formed by appending to the bundle path; nothing checks that it exists.
    return autoreleased_string(main_bundle_record().path + "/Contents/Resources");
}

id bundle_identifier(id, SEL) noexcept {
    // nil when the record has no identifier, which is always the case for a record derived from
    // the executable.
    auto record = main_bundle_record();
    return record.identifier ? autoreleased_string(*record.identifier) : nil;
}

id bundle_info_value(id, SEL, id key) noexcept {
    auto record = main_bundle_record();
    if (!key)
        return nil;
    // Info keys are looked up by their UTF-8 text; the value comes back as a string.
    auto it = record.info.find(utf8(key));
    return it == record.info.end() ? nil : autoreleased_string(it->second);
}

// --- NSUserDefaults: the application's domain first, then the global one, then the
// registration domain.

std::string app_domain() { return main_bundle_record().identifier.value_or(""); }

// A nil key finds nothing. Otherwise the first domain holding the key wins: a key set in both the
// application and global domains yields the application's value.
std::optional<DefaultValue> lookup(const char* key) {
    if (!key)
        return std::nullopt;
    // The domain is computed before the lock is taken, because main_bundle_record locks the same
    // non-recursive std::mutex and would otherwise block on it.
    std::string domain = app_domain();
    std::lock_guard lock(state().mutex);
    for (const std::string& d :
         {domain, std::string(testing::GLOBAL_DOMAIN), std::string(testing::REGISTRATION_DOMAIN)}) {
        auto in = state().defaults.find(d);
        if (in == state().defaults.end())
            continue;
        if (auto it = in->second.find(key); it != in->second.end())
            return it->second;
    }
    return std::nullopt;
}

// Writes go only to the application domain, keyed "" when the bundle has no identifier. A nullopt
// value removes the key, and a missing domain is left alone.
void store(const char* key, std::optional<DefaultValue> value) {
    if (!key)
        fatal("-[NSUserDefaults setObject:forKey:]: attempt to insert nil key");
    std::string domain = app_domain();
    std::lock_guard lock(state().mutex);
    if (value)
        state().defaults[domain][key] = *value;
    else if (auto in = state().defaults.find(domain); in != state().defaults.end())
        in->second.erase(key);
}

// Text becomes an autoreleased string. A bool becomes the number 0 or 1, and a negative integer
// keeps its two's-complement bits.
id value_object(const DefaultValue& value) {
    if (auto* text = std::get_if<std::string>(&value))
        return autoreleased_string(*text);
    std::int64_t n = std::holds_alternative<bool>(value) ? std::get<bool>(value) : std::get<std::int64_t>(value);
    return autorelease(make_number(static_cast<unsigned long long>(n)));
}

// A missing value is 0. Text is parsed as a base-10 integer, so "42abc" gives 42 and "YES" gives
// 0.
std::int64_t integer_of(const std::optional<DefaultValue>& value) {
    if (!value)
        return 0;
    if (auto* b = std::get_if<bool>(&*value))
        return *b;
    if (auto* n = std::get_if<std::int64_t>(&*value))
        return *n;
    return std::strtoll(std::get<std::string>(*value).c_str(), nullptr, 10);
}

id standard_defaults(id self, SEL) noexcept {
    // Same once-only singleton as the default centre.
    static id shared = send<id>(self, sel_named("new"));
    return shared;
}

// One domain's entries as a dictionary; nil for a domain without any.
id persistent_domain(id, SEL, id name) noexcept {
    std::vector<std::pair<id, id>> entries;
    {
        std::lock_guard lock(state().mutex);
        // A nil name is looked up as "", the key the application domain uses when the bundle has
        // no identifier.
        auto domain = state().defaults.find(utf8(name) ? utf8(name) : "");
        if (domain == state().defaults.end() || domain->second.empty())
            return nil;
        // Keys come out in the std::map's sorted order, not in the order they were set.
        for (auto& [key, value] : domain->second)
            entries.emplace_back(make_string(key.c_str()), value_object(value));
    }
    id dictionary = make_dictionary(entries);
    // make_dictionary retained each key, so the owned references from make_string are dropped
    // here. The values came autoreleased from value_object and need no release.
    for (auto& entry : entries)
        send(entry.first, sel_named("release"));
    return autorelease(dictionary);
}

id default_object(id, SEL, id key) noexcept {
    auto value = lookup(utf8(key));
    return value ? value_object(*value) : nil;
}

id default_string(id, SEL, id key) noexcept {
    auto value = lookup(utf8(key));
    // Only stored text is returned; a stored number or bool gives nil.
    return value && std::holds_alternative<std::string>(*value) ? value_object(*value) : nil;
}

BOOL default_bool(id, SEL, id key) noexcept {
    auto value = lookup(utf8(key));
    // Text counts as YES when it is "YES", "yes" or "true", or when it parses to a nonzero
    // integer. So "2" is YES, and "NO" parses to 0, which is NO.
    if (value && std::holds_alternative<std::string>(*value)) {
        const std::string& text = std::get<std::string>(*value);
        return text == "YES" || text == "yes" || text == "true" || integer_of(value) != 0;
    }
    return integer_of(value) != 0;
}

NSInteger default_integer(id, SEL, id key) noexcept { return integer_of(lookup(utf8(key))); }

void set_default_bool(id, SEL, BOOL value, id key) noexcept {
    store(utf8(key), DefaultValue(static_cast<bool>(value)));
}

void set_default_integer(id, SEL, NSInteger value, id key) noexcept {
    store(utf8(key), DefaultValue(static_cast<std::int64_t>(value)));
}

// A nil value removes the key. Objects answering UTF8String are stored as text. Anything else is
// read with unsignedIntegerValue and stored as int64, so numberWithInteger:-1 comes back as -1.
void set_default_object(id, SEL, id value, id key) noexcept {
    if (!value) {
        store(utf8(key), std::nullopt);
        return;
    }
    if (class_respondsToSelector(object_getClass(value), sel_named("UTF8String")))
        store(utf8(key), DefaultValue(std::string(utf8(value))));
    else
        store(utf8(key),
              DefaultValue(static_cast<std::int64_t>(send<NSUInteger>(value, sel_named("unsignedIntegerValue")))));
}

void remove_default(id, SEL, id key) noexcept { store(utf8(key), std::nullopt); }

// Booleans, integers and texts of the dictionary, into the registration domain.
void register_defaults(id, SEL, id dictionary) noexcept {
    id keys = send<id>(dictionary, sel_named("allKeys"));
    NSUInteger count = send<NSUInteger>(keys, sel_named("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        id key = send<id>(keys, sel_named("objectAtIndex:"), i);
        id value = send<id>(dictionary, sel_named("objectForKey:"), key);
        DefaultValue stored =
            class_respondsToSelector(object_getClass(value), sel_named("UTF8String"))
                ? DefaultValue(std::string(utf8(value)))
                : DefaultValue(static_cast<std::int64_t>(send<NSInteger>(value, sel_named("integerValue"))));
        // The lock is taken per entry, after the messages to the dictionary and its values have
        // been sent outside it.
        std::lock_guard lock(state().mutex);
        state().defaults[testing::REGISTRATION_DOMAIN][utf8(key)] = stored;
    }
}

// The bundle's Contents/MacOS/<name> when that file exists.
id bundle_auxiliary_executable(id, SEL, id name) noexcept {
    std::string path = main_bundle_record().path + "/Contents/MacOS/" + (utf8(name) ? utf8(name) : "");
    // F_OK tests only that the file exists, not that it is executable.
    if (access(path.c_str(), F_OK) != 0)
        return nil;
    return autorelease(make_file_url(path));
}

void register_foundation_system() {
    // NSProcessInfo is not declared here; the methods below are added to the class that
    // register_foundation_classes provides, looked up by name.
    register_foundation_classes();

    Class info = objc_getClass("NSProcessInfo");
    add_method(info, "thermalState", thermal_state, "q@:");
    // The struct encoding lists three signed 64-bit fields: major, minor, patch.
    add_method(info, "operatingSystemVersion", os_version, "{?=qqq}@:");
    add_method(info, "isOperatingSystemAtLeastVersion:", os_at_least, "B@:{?=qqq}");

    Class notification = declare_class("NSNotification");
    add_pointer_ivar(notification, "_name", "@");
    add_pointer_ivar(notification, "_object", "@");
    add_pointer_ivar(notification, "_userInfo", "@");
    add_method(notification, "name", notification_name, "@@:");
    add_method(notification, "object", notification_object, "@@:");
    add_method(notification, "userInfo", notification_user_info, "@@:");
    add_method(notification, "initWithName:object:userInfo:", notification_init, "@@:@@@");
    add_method(notification, "dealloc", notification_dealloc, "v@:");
    objc_registerClassPair(notification);

    Class center = declare_class("NSNotificationCenter");
    add_pointer_ivar(center, "_center", "^v");
    add_class_method(center, "defaultCenter", default_center, "@@:");
    add_method(center, "init", center_init, "@@:");
    add_method(center, "addObserver:selector:name:object:", add_observer, "v@:@:@@");
    add_method(center, "removeObserver:", remove_observer, "v@:@");
    add_method(center, "removeObserver:name:object:", remove_observer_named, "v@:@@@");
    add_method(center, "postNotification:", post_notification, "v@:@");
    add_method(center, "postNotificationName:object:", post_named, "v@:@@");
    add_method(center, "postNotificationName:object:userInfo:", post_named_with_info, "v@:@@@");
    objc_registerClassPair(center);

    Class bundle = declare_class("NSBundle");
    add_class_method(bundle, "mainBundle", main_bundle, "@@:");
    add_method(bundle, "bundlePath", bundle_path, "@@:");
    add_method(bundle, "executablePath", bundle_executable_path, "@@:");
    add_method(bundle, "resourcePath", bundle_resource_path, "@@:");
    add_method(bundle, "bundleIdentifier", bundle_identifier, "@@:");
    add_method(bundle, "objectForInfoDictionaryKey:", bundle_info_value, "@@:@");
    add_method(bundle, "URLForAuxiliaryExecutable:", bundle_auxiliary_executable, "@@:@");
    objc_registerClassPair(bundle);

    Class defaults = declare_class("NSUserDefaults");
    add_class_method(defaults, "standardUserDefaults", standard_defaults, "@@:");
    add_method(defaults, "objectForKey:", default_object, "@@:@");
    add_method(defaults, "persistentDomainForName:", persistent_domain, "@@:@");
    add_method(defaults, "stringForKey:", default_string, "@@:@");
    add_method(defaults, "boolForKey:", default_bool, "B@:@");
    add_method(defaults, "integerForKey:", default_integer, "q@:@");
    add_method(defaults, "setBool:forKey:", set_default_bool, "v@:B@");
    add_method(defaults, "setInteger:forKey:", set_default_integer, "v@:q@");
    add_method(defaults, "setObject:forKey:", set_default_object, "v@:@@");
    add_method(defaults, "removeObjectForKey:", remove_default, "v@:@");
    add_method(defaults, "registerDefaults:", register_defaults, "v@:@");
    objc_registerClassPair(defaults);
}

[[maybe_unused]] const bool foundation_system_registered = (register_foundation_system(), true);

}  // namespace

namespace testing {

void set_thermal_state(NSProcessInfoThermalState thermal) {
    bool changed;
    {
        std::lock_guard lock(state().mutex);
        // The comparison and the store happen under one lock, so two setters racing cannot both
        // see a change.
        changed = state().thermal != thermal;
        state().thermal = thermal;
    }
    // Setting the same state again posts nothing.
    if (!changed)
        return;
    // Posting happens after the lock is released, because an observer that calls thermalState
    // takes the same mutex.
    id center = send<id>(reinterpret_cast<id>(objc_getClass("NSNotificationCenter")), sel_named("defaultCenter"));
    id info = send<id>(reinterpret_cast<id>(objc_getClass("NSProcessInfo")), sel_named("processInfo"));
    // The owned name is released once the synchronous post has returned.
    id name = make_string("NSProcessInfoThermalStateDidChangeNotification");
    send(center, sel_named("postNotificationName:object:"), name, info);
    send(name, sel_named("release"));
}

void set_os_version(NSOperatingSystemVersion version) {
    std::lock_guard lock(state().mutex);
    state().os = version;
}

void set_main_bundle(TestBundle bundle) {
    std::lock_guard lock(state().mutex);
    // Replaces the derived record for every bundle method. It also changes the application domain
    // that the defaults read and write.
    state().bundle = std::move(bundle);
}

void set_user_default(const std::string& domain, const std::string& key, DefaultValue value) {
    std::lock_guard lock(state().mutex);
    // Writes straight into any named domain, including the global and registration ones.
    state().defaults[domain][key] = std::move(value);
}

std::optional<DefaultValue> user_default(const std::string& domain, const std::string& key) {
    std::lock_guard lock(state().mutex);
    auto in = state().defaults.find(domain);
    if (in == state().defaults.end())
        return std::nullopt;
    auto it = in->second.find(key);
    return it == in->second.end() ? std::nullopt : std::optional<DefaultValue>(it->second);
}

void clear_user_defaults() {
    std::lock_guard lock(state().mutex);
    // Empties every domain, the registration domain included.
    state().defaults.clear();
}

}  // namespace testing

}  // namespace macos_services
