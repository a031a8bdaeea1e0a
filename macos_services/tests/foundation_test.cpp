/*
 * Tests Foundation strings and process activities by sending messages directly through
 * objc_msgSend. Each helper casts it to the exact signature of the method it calls. Pool keeps
 * autoreleased objects alive for a test's scope. held_activities() reports the activities that
 * were begun and not yet ended, in the order they began.
 */
#include <Foundation/Foundation.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "macos_services/testing/process_info.hpp"

namespace {

namespace probes = macos_services::testing;

SEL sel(const char* name) { return sel_registerName(name); }

// objc_msgSend has to be called through a pointer cast to the callee's real signature, here a
// class receiver and a C string argument.
id make_string(const char* text) {
    return reinterpret_cast<id (*)(Class, SEL, const char*)>(objc_msgSend)(objc_getClass("NSString"),
                                                                           sel("stringWithUTF8String:"), text);
}
const char* utf8(id s) { return reinterpret_cast<const char* (*)(id, SEL)>(objc_msgSend)(s, sel("UTF8String")); }
unsigned long retain_count(id o) {
    return reinterpret_cast<unsigned long (*)(id, SEL)>(objc_msgSend)(o, sel("retainCount"));
}
id process_info() {
    return reinterpret_cast<id (*)(Class, SEL)>(objc_msgSend)(objc_getClass("NSProcessInfo"), sel("processInfo"));
}
id begin(id info, NSActivityOptions options, id reason) {
    return reinterpret_cast<id (*)(id, SEL, NSActivityOptions, id)>(objc_msgSend)(
        info, sel("beginActivityWithOptions:reason:"), options, reason);
}
void end(id info, id token) { reinterpret_cast<void (*)(id, SEL, id)>(objc_msgSend)(info, sel("endActivity:"), token); }
void message(id o, const char* selector) { reinterpret_cast<void (*)(id, SEL)>(objc_msgSend)(o, sel(selector)); }

// [[NSAutoreleasePool alloc] init], drained when the scope ends.
struct Pool {
    // The pool is allocated and initialised as the object is constructed, and drained when it is
    // destroyed.
    id pool = reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(
        reinterpret_cast<id (*)(Class, SEL)>(objc_msgSend)(objc_getClass("NSAutoreleasePool"), sel("alloc")),
        sel("init"));
    ~Pool() { message(pool, "drain"); }
};

TEST(Foundation, StringsHoldTheirUtf8Text) {
    Pool pool;
    id s = make_string("Tessal — téléchargement");
    ASSERT_NE(s, nil);
    EXPECT_STREQ(utf8(s), "Tessal — téléchargement");

    // Each of these byte strings is rejected, so stringWithUTF8String: returns nil instead of a
    // string.
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "ok\xe2\x82"})
        EXPECT_EQ(make_string(bad), nil) << "invalid UTF-8 makes no string";
}

TEST(Foundation, ActivitiesAreHeldUntilEnded) {
    Pool pool;
    id info = process_info();
    ASSERT_NE(info, nil);
    // processInfo returns the same shared object on every call.
    EXPECT_EQ(process_info(), info) << "one shared object";
    ASSERT_TRUE(probes::held_activities().empty());

    id a = begin(info, NSActivityUserInitiated, make_string("a"));
    // Options are stored as given: NSActivityUserInitiated shows up as 0xFFFFFF, and 1 stays 1.
    id b = begin(info, 1, make_string("b"));
    // The extra retain keeps b alive after the activity has been ended.
    message(b, "retain");
    auto held = probes::held_activities();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].options, 0xFFFFFFu);
    EXPECT_EQ(held[0].reason, "a");
    EXPECT_EQ(held[1].options, 1u);

    end(info, a);
    ASSERT_EQ(probes::held_activities().size(), 1u);
    EXPECT_EQ(probes::held_activities()[0].reason, "b");

    // Ended from another thread; the caller's reference keeps the token alive afterwards.
    std::thread([&] { end(process_info(), b); }).join();
    EXPECT_TRUE(probes::held_activities().empty());
    // Ending the activity dropped only the held reference. The test's own retain is what remains,
    // which is why the count is 1.
    EXPECT_EQ(retain_count(b), 1u);
    end(info, b);  // ending twice changes nothing
    EXPECT_EQ(retain_count(b), 1u);
    message(b, "release");
}

}  // namespace
