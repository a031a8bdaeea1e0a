#pragma once
// Small helpers for the stand-in's own classes: declaring them under NSObject, adding methods
// and pointer-sized instance variables, and reading those back.

#include <string>
#include <utility>
#include <vector>

#include "fatal.hpp"
#include "runtime_internal.hpp"

namespace macos_services {

inline SEL sel_named(const char* name) { return sel_registerName(name); }

inline Class declare_class(const char* name, const char* superclass = "NSObject") {
    Class cls = objc_allocateClassPair(objc_getClass(superclass), name, 0);
    if (!cls)
        fatal(std::string("class ") + name + " defined twice");
    return cls;
}

inline void add_pointer_ivar(Class cls, const char* name, const char* types) {
    class_addIvar(cls, name, sizeof(void*), 3, types);
}

template <class F>
void add_method(Class cls, const char* selector, F* imp, const char* types) {
    class_addMethod(cls, sel_registerName(selector), reinterpret_cast<IMP>(imp), types);
}

template <class F>
void add_class_method(Class cls, const char* selector, F* imp, const char* types) {
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), sel_registerName(selector), reinterpret_cast<IMP>(imp),
                    types);
}

template <class T>
T pointer_ivar(id self, const char* name) {
    void* value = nullptr;
    if (!object_getInstanceVariable(self, name, &value))
        fatal(std::string("-[") + object_getClassName(self) + "]: no instance variable " + name);
    return reinterpret_cast<T>(value);
}

inline void set_pointer_ivar(id self, const char* name, void* value) {
    if (!object_setInstanceVariable(self, name, value))
        fatal(std::string("-[") + object_getClassName(self) + "]: no instance variable " + name);
}

inline id new_object(const char* class_name) {
    Class cls = objc_getClass(class_name);
    if (!cls)
        fatal(std::string("class ") + class_name + " is not registered");
    return send<id>(reinterpret_cast<id>(cls), sel_registerName("new"));
}

// NSString, NSProcessInfo and NSAutoreleasePool, registered once; code that extends them calls
// this first, whatever the order the library's parts load in.
void register_foundation_classes();

// Foundation values made from C++ (one reference each, for the caller).
id make_string(const char* utf8);
id make_number(unsigned long long value);
id make_array(const std::vector<id>& items);                        // retains each item
id make_dictionary(const std::vector<std::pair<id, id>>& entries);  // retains keys and values
id make_data(const void* bytes, std::size_t length);                // copies the bytes

// An NSString's text as UTF-8; empty for nil.
inline std::string text_of(id string) {
    const char* text = string ? send<const char*>(string, sel_named("UTF8String")) : nullptr;
    return text ? text : "";
}

}  // namespace macos_services
