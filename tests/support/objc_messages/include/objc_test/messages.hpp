// Objective-C messages from C++ tests: the typed objc_msgSend cast, classes by name, strings.
#pragma once

#include <objc/message.h>
#include <objc/runtime.h>

#include <string>

namespace objc_test {

template <class R = void, class... A>
R send(id receiver, const char* selector, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}

inline id cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

inline id str(const char* text) { return send<id>(cls("NSString"), "stringWithUTF8String:", text); }

inline std::string text(id string) { return string ? send<const char*>(string, "UTF8String") : "<nil>"; }

}  // namespace objc_test
