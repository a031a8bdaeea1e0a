// Core Foundation's strings, data, booleans and dictionaries over Foundation's classes (toll-free
// bridging): each CF call is the matching message.
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

#include <cstring>
#include <string>

#include "class_building.hpp"

namespace macos_services {

namespace {

// Type IDs handed out by CFGetTypeID and the four *GetTypeID functions below, so a caller
// comparing CFGetTypeID(x) with CFStringGetTypeID() sees equal values exactly when the class walk
// found NSString.
enum : CFTypeID {
    TYPE_OTHER = 1,
    TYPE_STRING = 7,
    TYPE_DICTIONARY = 18,
    TYPE_ARRAY = 19,
    TYPE_DATA = 20,
    TYPE_BOOLEAN = 21,
    TYPE_NUMBER = 22,
};

// CF references are const pointers to the same Objective-C objects, so the const is cast away to
// send messages to them.
id as_id(const void* cf) { return const_cast<id>(static_cast<const objc_object*>(cf)); }

// The booleans are objects of their own class that live for the process.
id make_boolean(bool value) {
    // The class is declared and registered on the first call only, which happens while
    // kCFBooleanTrue is being initialised at load time.
    static Class cls = [] {
        Class c = declare_class("__NSCFBoolean");
        add_pointer_ivar(c, "_value", "Q");
        objc_registerClassPair(c);
        return c;
    }();
    id b = send<id>(reinterpret_cast<id>(cls), sel_named("new"));
    // The flag is stored as a pointer-sized integer: true becomes 1 and false becomes 0, which
    // CFBooleanGetValue reads back as null or non-null.
    set_pointer_ivar(b, "_value", reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
    return b;
}

}  // namespace

}  // namespace macos_services

using namespace macos_services;

extern "C" {

// Allocator arguments are ignored by every function here, so null stands for the default.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(make_boolean(true));
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(make_boolean(false));
// Both callback tables are all zero; CFDictionaryCreateMutable ignores whatever is passed for
// them.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

CFTypeID CFGetTypeID(CFTypeRef cf) {
    if (!cf)
        fatal("CFGetTypeID: NULL object");
    // Walks up from the object's own class, so a subclass takes the ID of the nearest listed
    // ancestor; a class with none of these names in its chain gets TYPE_OTHER.
    for (Class c = object_getClass(as_id(cf)); c; c = class_getSuperclass(c)) {
        std::string_view name = class_getName(c);
        if (name == "NSString")
            return TYPE_STRING;
        if (name == "NSDictionary")
            return TYPE_DICTIONARY;
        if (name == "NSArray")
            return TYPE_ARRAY;
        if (name == "NSData")
            return TYPE_DATA;
        if (name == "__NSCFBoolean")
            return TYPE_BOOLEAN;
        if (name == "NSNumber")
            return TYPE_NUMBER;
    }
    return TYPE_OTHER;
}

CFTypeID CFStringGetTypeID(void) { return TYPE_STRING; }
CFTypeID CFDataGetTypeID(void) { return TYPE_DATA; }
CFTypeID CFBooleanGetTypeID(void) { return TYPE_BOOLEAN; }
CFTypeID CFDictionaryGetTypeID(void) { return TYPE_DICTIONARY; }

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
    // Only UTF-8 with a non-negative length is accepted; anything else yields NULL rather than a
    // string.
    if (encoding != kCFStringEncodingUTF8 || numBytes < 0)
        return nullptr;
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes));
    // make_string takes a C string, so bytes "a\0b" with numBytes 3 would silently become "a";
    // such input is refused instead.
    if (text.find('\0') != std::string::npos)
        return nullptr;  // NSString keeps NUL-terminated UTF-8 here
    // NSString must exist before make_string runs, whichever part of the library loaded first.
    register_foundation_classes();
    return reinterpret_cast<CFStringRef>(make_string(text.c_str()));
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
    if (encoding != kCFStringEncodingUTF8)
        return nullptr;
    return send<const char*>(as_id(string), sel_named("UTF8String"));
}

// A negative length returns NULL; otherwise the bytes are copied into the new object.
CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
    if (length < 0)
        return nullptr;
    return reinterpret_cast<CFDataRef>(make_data(bytes, static_cast<std::size_t>(length)));
}

// CFDataGetBytePtr is with the input sources, which used it first.

CFIndex CFDataGetLength(CFDataRef data) {
    return static_cast<CFIndex>(send<NSUInteger>(as_id(data), sel_named("length")));
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    void* value = nullptr;
    // The result is not checked, so an object without _value leaves value null and reads as false.
    object_getInstanceVariable(as_id(boolean), "_value", &value);
    return value != nullptr;
}

// Capacity and callbacks are ignored; keys and values are retained by the NSMutableDictionary
// itself.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
    return reinterpret_cast<CFMutableDictionaryRef>(new_object("NSMutableDictionary"));
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    // CF takes key then value, while setObject:forKey: takes the value first, hence the swapped
    // arguments.
    send(as_id(dictionary), sel_named("setObject:forKey:"), as_id(value), as_id(key));
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    return send<id>(as_id(dictionary), sel_named("objectForKey:"), as_id(key));
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key, const void** value) {
    const void* found = CFDictionaryGetValue(dictionary, key);
    // The out pointer is written only on a hit and may itself be NULL when only presence is
    // wanted.
    if (found && value)
        *value = found;
    return found != nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    return static_cast<CFIndex>(send<NSUInteger>(as_id(dictionary), sel_named("count")));
}

}  // extern "C"
