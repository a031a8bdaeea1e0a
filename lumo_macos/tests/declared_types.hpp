// Holding a class's methods to the types a system protocol declares for them (frame offsets
// aside): a Mac's runtime hands a method's types to whatever calls through it.
#pragma once

#include <gtest/gtest.h>
#include <objc/runtime.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace lumo_macos_tests {

inline std::string without_offsets(std::string_view types) {
    std::string out;
    for (char c : types)
        if (c < '0' || c > '9')
            out.push_back(c);
    return out;
}

// `required` picks the protocol's required methods, else its optional ones.
inline void expect_declared_types(Class cls, const char* protocol_name, bool required,
                                  std::initializer_list<const char*> selectors) {
    Protocol* protocol = objc_getProtocol(protocol_name);
    ASSERT_NE(protocol, nullptr) << protocol_name;
    for (const char* selector : selectors) {
        SCOPED_TRACE(selector);
        objc_method_description declared =
            protocol_getMethodDescription(protocol, sel_registerName(selector), required, YES);
        ASSERT_NE(declared.types, nullptr);
        Method method = class_getInstanceMethod(cls, sel_registerName(selector));
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(without_offsets(method_getTypeEncoding(method)), without_offsets(declared.types));
    }
}

}  // namespace lumo_macos_tests
