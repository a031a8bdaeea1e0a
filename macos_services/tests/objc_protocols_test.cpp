// Protocols adopted by declared classes, and overrides held to the inherited signature.
#include <gtest/gtest.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <string>

#include "names_not_taken.hpp"

namespace {

// The body is never reached by a message here; what counts is that its C shape (receiver,
// selector, one object, an object back) matches the "@24@0:8@16" encoding it is registered under.
id first_arg(id self, SEL, id) { return self; }

// A system protocol is found by name and an unknown name gives null; a class adopts a protocol
// once, and conformance is checked on the class itself, so the subclass made from `view` does not
// conform.
TEST(ObjcProtocols, SystemProtocolsExistAndClassesAdoptThem) {
    Protocol* input = objc_getProtocol("NSTextInputClient");
    ASSERT_NE(input, nullptr);
    EXPECT_STREQ(protocol_getName(input), "NSTextInputClient");
    EXPECT_EQ(objc_getProtocol("NoSuchProtocol"), nullptr);

    // A fresh name lets the test run again in the same process, where the previous run's class
    // still holds its name.
    Class view = objc_allocateClassPair(objc_getClass("NSObject"), name_not_taken("ProtocolTestView").c_str(), 0);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(class_addProtocol(view, input));
    EXPECT_FALSE(class_addProtocol(view, input));  // adopted once
    objc_registerClassPair(view);
    EXPECT_TRUE(class_conformsToProtocol(view, input));
    EXPECT_FALSE(class_conformsToProtocol(view, objc_getProtocol("NSWindowDelegate")));

    Class subclass = objc_allocateClassPair(view, name_not_taken("ProtocolTestSubview").c_str(), 0);
    objc_registerClassPair(subclass);
    EXPECT_FALSE(class_conformsToProtocol(subclass, input));  // the class itself only
}

// An allocated protocol stays invisible to lookup until it is registered; after that its name is
// taken, so allocating it again gives null.
TEST(ObjcProtocols, DeclaredProtocolsAppearOnceRegistered) {
    const std::string name = name_not_taken("ProtocolTestOwn");
    Protocol* mine = objc_allocateProtocol(name.c_str());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(objc_getProtocol(name.c_str()), nullptr);
    objc_registerProtocol(mine);
    EXPECT_EQ(objc_getProtocol(name.c_str()), mine);
    EXPECT_EQ(objc_allocateProtocol(name.c_str()), nullptr);
}

// EXPECT_DEATH runs the statement in a child process, so the abort on the bad override does not
// end the test run.
TEST(ObjcMethodTypesDeathTest, AnOverrideWithAnotherSignatureIsFatal) {
    Class base = objc_allocateClassPair(objc_getClass("NSObject"), name_not_taken("TypesTestBase").c_str(), 0);
    class_addMethod(base, sel_registerName("take:"), reinterpret_cast<IMP>(first_arg), "@24@0:8@16");
    objc_registerClassPair(base);
    Class good = objc_allocateClassPair(base, name_not_taken("TypesTestGood").c_str(), 0);
    // Offsets and qualifiers aside, the same signature.
    EXPECT_TRUE(class_addMethod(good, sel_registerName("take:"), reinterpret_cast<IMP>(first_arg), "@@:r@"));
    // `bad` overrides `take:` with a void result and a long argument, which differ from the base's
    // object result and object argument.
    Class bad = objc_allocateClassPair(base, name_not_taken("TypesTestBad").c_str(), 0);
    // The pattern allows the digits name_not_taken adds to the class name, and quotes the
    // inherited encoding as it was registered, offsets included.
    EXPECT_DEATH(class_addMethod(bad, sel_registerName("take:"), reinterpret_cast<IMP>(first_arg), "v@:q"),
                 "-\\[TypesTestBad[0-9]+ take:\\]: types \"v@:q\" differ from the inherited \"@24@0:8@16\"");
}

}  // namespace
