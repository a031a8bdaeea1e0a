#include "macos_services/foundation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "macos_services/objc_runtime.hpp"

namespace {

using namespace macos_services;
using namespace macos_services::objc;

Id make_string(const char* text) { return send(get_class("NSString"), "stringWithUTF8String:", text).as_id(); }

TEST(Foundation, StringsHoldTheirUtf8Text) {
    AutoreleasePool pool;
    Id s = make_string("Tessal — téléchargement");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(send(s, "UTF8String").as_c_string(), "Tessal — téléchargement");

    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "ok\xe2\x82"})
        EXPECT_EQ(make_string(bad), nullptr) << "invalid UTF-8 makes no string";
}

TEST(Foundation, ActivitiesAreHeldUntilEnded) {
    AutoreleasePool pool;
    Id info = send(get_class("NSProcessInfo"), "processInfo").as_id();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(send(get_class("NSProcessInfo"), "processInfo").as_id(), info) << "one shared object";
    ASSERT_TRUE(foundation::held_activities().empty());

    Id a = send(info, "beginActivityWithOptions:reason:", foundation::ACTIVITY_USER_INITIATED, make_string("a"))
               .as_id();
    Retained b = Retained::retain(
        send(info, "beginActivityWithOptions:reason:", std::uint64_t{1}, make_string("b")).as_id());
    auto held = foundation::held_activities();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].options, 0xFFFFFFu);
    EXPECT_EQ(held[0].reason, "a");
    EXPECT_EQ(held[1].options, 1u);

    send(info, "endActivity:", a);
    ASSERT_EQ(foundation::held_activities().size(), 1u);
    EXPECT_EQ(foundation::held_activities()[0].reason, "b");

    // Ended from another thread; the caller's reference keeps the token alive afterwards.
    std::thread([&] { send(send(get_class("NSProcessInfo"), "processInfo").as_id(), "endActivity:", b.get()); })
        .join();
    EXPECT_TRUE(foundation::held_activities().empty());
    EXPECT_EQ(send(b.get(), "retainCount").as_uint(), 1u);
    send(info, "endActivity:", b.get());  // ending twice changes nothing
    EXPECT_EQ(send(b.get(), "retainCount").as_uint(), 1u);
}

}  // namespace
