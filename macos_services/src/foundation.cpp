// Foundation's classes as far as they are used: NSString (UTF-8 text), NSProcessInfo (the
// shared object and its activities) and NSAutoreleasePool. They register themselves when the
// library loads, as a framework's classes do.
#include <Foundation/Foundation.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "class_building.hpp"
#include "fatal.hpp"
#include "macos_services/testing/process_info.hpp"
#include "runtime_internal.hpp"

namespace macos_services {

namespace {

// Reads a pointer-sized instance variable by name and reinterprets it as T. A missing variable is
// fatal rather than giving a null result.
template <class T>
T ivar_value(id self, const char* name) {
    void* value = nullptr;
    if (!object_getInstanceVariable(self, name, &value))
        fatal(std::string("-[") + object_getClassName(self) + "]: no instance variable " + name);
    return reinterpret_cast<T>(value);
}

void set_ivar_value(id self, const char* name, void* value) {
    if (!object_setInstanceVariable(self, name, value))
        fatal(std::string("-[") + object_getClassName(self) + "]: no instance variable " + name);
}

// Makes an unregistered NSObject subclass. objc_allocateClassPair gives nil when the name is
// already taken, and that is reported as a double definition.
Class declare(const char* name) {
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), name, 0);
    if (!cls)
        fatal(std::string("class ") + name + " defined twice");
    return cls;
}

void add_pointer_ivar(Class cls, const char* name, const char* types) {
    // Every variable added here is one pointer wide. The alignment argument is a power of two, so
    // 3 means 8 bytes.
    class_addIvar(cls, name, sizeof(void*), 3, types);
}

template <class F>
void add(Class cls, const char* selector, F* imp, const char* types) {
    class_addMethod(cls, sel_named(selector), reinterpret_cast<IMP>(imp), types);
}

// Accepts well-formed UTF-8 only. A lead byte announces 1 to 3 continuation bytes of the form
// 10xxxxxx. The decoded value must not be overlong, above U+10FFFF or a surrogate.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + n, so that index must be inside the text. For
        // example, "\xC3" alone gives i = 0, n = 1 and size 1, and fails.
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Holds the smallest code point for each sequence length. For example, C0 80 decodes to 0
        // with n = 1, which is below 0x80, so this overlong form is rejected.
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// --- NSString: its text in a malloc'd copy ("_utf8").

id string_with_utf8(id self, SEL, const char* text) noexcept {
    if (!text)
        fatal("+[NSString stringWithUTF8String:]: NULL cString");
    // alloc followed by initWithUTF8String: gives an owned object, or nil for bad UTF-8.
    // autorelease turns it into one the caller does not own.
    id s = send<id>(send<id>(self, sel_named("alloc")), sel_named("initWithUTF8String:"), text);
    return autorelease(s);
}

id string_init_with_utf8(id self, SEL, const char* text) noexcept {
    if (!text)
        fatal("-[NSString initWithUTF8String:]: NULL cString");
    // The text is measured up to its terminating NUL, so the check and the copy below cover the
    // same bytes.
    if (!valid_utf8(text)) {
        send(self, sel_named("release"));  // a failing initialiser frees what alloc made
        return nil;
    }
    // The object owns this strdup copy and string_dealloc frees it, so later changes to the
    // caller's buffer do not reach the string.
    set_ivar_value(self, "_utf8", strdup(text));
    return self;
}

const char* string_utf8(id self, SEL) noexcept { return ivar_value<const char*>(self, "_utf8"); }

BOOL string_is_equal(id self, SEL, id other) noexcept {
    // Any object that answers UTF8String is compared by its bytes, so objects of different classes
    // with the same text are equal. nil and other objects are unequal.
    if (!other || !class_respondsToSelector(object_getClass(other), sel_named("UTF8String")))
        return NO;
    return std::strcmp(string_utf8(self, nullptr), send<const char*>(other, sel_named("UTF8String"))) == 0;
}

// Hashes the same bytes that isEqual: compares, so equal strings hash alike.
unsigned long string_hash(id self, SEL) noexcept { return std::hash<std::string_view>{}(string_utf8(self, nullptr)); }

void string_dealloc(id self, SEL) noexcept {
    std::free(ivar_value<char*>(self, "_utf8"));
    // Frees the copy first, then lets NSObject's dealloc free the object itself.
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- NSProcessInfo and its activity tokens (_NSActivityAssertion: "_options", "_reason").

// The process's activities; each holds its token (one reference) until endActivity:.
struct Activities {
    std::mutex mutex;
    std::vector<id> tokens;
};
Activities& activities() {
    static Activities* a = new Activities;  // outlives the threads' pools at exit
    return *a;
}

id process_info(id self, SEL) noexcept {
    // One shared object, never freed.
    static id shared = send<id>(self, sel_named("alloc"));
    return shared;
}

id begin_activity(id, SEL, NSActivityOptions options, id reason) noexcept {
    if (!reason)
        fatal("-[NSProcessInfo beginActivityWithOptions:reason:]: reason must not be nil");
    // The token starts with alloc's single reference, and the activity list keeps that reference.
    id token = send<id>(reinterpret_cast<id>(objc_getClass("_NSActivityAssertion")), sel_named("alloc"));
    set_ivar_value(token, "_options", reinterpret_cast<void*>(options));
    // The token keeps its own reference to the reason, and activity_dealloc releases it.
    set_ivar_value(token, "_reason", send<id>(reason, sel_named("retain")));
    auto& a = activities();
    std::lock_guard lock(a.mutex);
    a.tokens.push_back(token);
    return token;  // not owned by the caller: the process holds it until it ends
}

void end_activity(id, SEL, id token) noexcept {
    bool found = false;
    {
        auto& a = activities();
        std::lock_guard lock(a.mutex);
        // A token that is unknown or already ended is ignored. The release happens after the lock
        // is dropped, so a dealloc it triggers does not run under the mutex.
        if (auto it = std::find(a.tokens.begin(), a.tokens.end(), token); it != a.tokens.end()) {
            a.tokens.erase(it);
            found = true;
        }
    }
    if (found)
        send(token, sel_named("release"));
}

void activity_dealloc(id self, SEL) noexcept {
    send(ivar_value<id>(self, "_reason"), sel_named("release"));
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- NSAutoreleasePool: a pool of the calling thread ("_token"); drain (or release) ends it.
// Pools are drained in the reverse order of their making.

id pool_init(id self, SEL) noexcept {
    // The pushed marker belongs to the calling thread's pool stack. Popping it releases everything
    // autoreleased since the push.
    set_ivar_value(self, "_token", autorelease_pool_push());
    return self;
}

void pool_drain(id self, SEL) noexcept {
    autorelease_pool_pop(ivar_value<void*>(self, "_token"));
    // The pool object is disposed of directly instead of being released, so after one drain or
    // release it is gone and must not be sent either again.
    object_dispose(self);
}

void register_foundation() {
    Class string = declare("NSString");
    add_pointer_ivar(string, "_utf8", "*");
    // Class methods go on the metaclass, which object_getClass returns when given the class.
    add(object_getClass(reinterpret_cast<id>(string)), "stringWithUTF8String:", string_with_utf8, "@@:r*");
    add(string, "initWithUTF8String:", string_init_with_utf8, "@@:r*");
    add(string, "UTF8String", string_utf8, "r*@:");
    add(string, "dealloc", string_dealloc, "v@:");
    add(string, "isEqual:", string_is_equal, "B@:@");
    add(string, "hash", string_hash, "Q@:");
    // Instance variables can only be added before objc_registerClassPair, so each class is
    // completed first and registered last.
    objc_registerClassPair(string);

    Class token = declare("_NSActivityAssertion");
    add_pointer_ivar(token, "_options", "Q");
    add_pointer_ivar(token, "_reason", "@");
    add(token, "dealloc", activity_dealloc, "v@:");
    objc_registerClassPair(token);

    Class info = declare("NSProcessInfo");
    add(object_getClass(reinterpret_cast<id>(info)), "processInfo", process_info, "@@:");
    add(info, "beginActivityWithOptions:reason:", begin_activity, "@@:Q@");
    add(info, "endActivity:", end_activity, "v@:@");
    objc_registerClassPair(info);

    Class pool = declare("NSAutoreleasePool");
    add_pointer_ivar(pool, "_token", "^v");
    add(pool, "init", pool_init, "@@:");
    add(pool, "drain", pool_drain, "v@:");
    add(pool, "release", pool_drain, "v@:");
    objc_registerClassPair(pool);
}

}  // namespace

void register_foundation_classes() {
    // The static initialiser runs register_foundation once, even when both the archiver's
    // registration and the load-time flag below call this. A second declare would be fatal.
    static const bool registered = (register_foundation(), true);
    (void)registered;
}

namespace {
// Registered when the library loads, like a framework's classes.
[[maybe_unused]] const bool foundation_registered = (register_foundation_classes(), true);
}  // namespace

namespace testing {

std::vector<HeldActivity> held_activities() {
    auto& a = activities();
    std::lock_guard lock(a.mutex);
    std::vector<HeldActivity> out;
    // Takes a snapshot under the lock. Each text pointer belongs to a reason string that its token
    // keeps until the activity ends.
    for (id token : a.tokens)
        out.push_back({ivar_value<std::uint64_t>(token, "_options"),
                       send<const char*>(ivar_value<id>(token, "_reason"), sel_named("UTF8String"))});
    return out;
}

}  // namespace testing

}  // namespace macos_services
