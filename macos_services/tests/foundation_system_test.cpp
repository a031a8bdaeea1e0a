// The process info's thermal state and OS version, the notification centre, the main bundle and
// the user defaults, as the macOS layer reads them.
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macos_services/testing/system_state.hpp"
#include "objc_test/messages.hpp"

namespace {

using namespace macos_services::testing;

using objc_test::cls;
using objc_test::send;
using objc_test::str;
using objc_test::text;

// An observer class whose instances record the names they are sent.
std::vector<std::string> received;
// Method implementation for changed:. It appends the notification's name to received, which
// TearDown empties after each test.
void observe(id, SEL, id notification) { received.push_back(text(send<id>(notification, "name"))); }

// Builds the observer class once, through a static initialiser, because a second
// objc_allocateClassPair with the same name returns Nil. The "v@:@" encoding means a void return,
// then self, _cmd and one object argument. The instance comes from new, so the caller releases it.
id make_observer() {
    static Class observer_class = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSObject"), "SystemTestObserver", 0);
        class_addMethod(c, sel_registerName("changed:"), reinterpret_cast<IMP>(observe), "v@:@");
        objc_registerClassPair(c);
        return c;
    }();
    return send<id>(reinterpret_cast<id>(observer_class), "new");
}

// Each test runs inside an autorelease pool. TearDown also restores the defaults, the main bundle,
// the thermal state and the observer log, so no test sees another's settings.
class FoundationSystem : public ::testing::Test {
protected:
    void SetUp() override { pool = send<id>(cls("NSAutoreleasePool"), "new"); }
    void TearDown() override {
        send(pool, "drain");
        clear_user_defaults();
        // The baseline main bundle has no identifier, an empty executable path and no info
        // entries.
        set_main_bundle({"/Applications/Test.app", std::nullopt, "", {}});
        set_thermal_state(NSProcessInfoThermalStateNominal);
        received.clear();
    }
    id pool = nil;
};

TEST_F(FoundationSystem, ThermalChangesAreReportedAndNotified) {
    id info = send<id>(cls("NSProcessInfo"), "processInfo");
    id center = send<id>(cls("NSNotificationCenter"), "defaultCenter");
    id observer = make_observer();
    // The observer is registered for this one notification name, and only when it comes from the
    // process info object.
    send(center, "addObserver:selector:name:object:", observer, sel_registerName("changed:"),
         str("NSProcessInfoThermalStateDidChangeNotification"), info);
    EXPECT_EQ(send<NSInteger>(info, "thermalState"), NSProcessInfoThermalStateNominal);
    set_thermal_state(NSProcessInfoThermalStateSerious);
    set_thermal_state(NSProcessInfoThermalStateSerious);  // no change, no notice
    EXPECT_EQ(send<NSInteger>(info, "thermalState"), NSProcessInfoThermalStateSerious);
    // Two sets to Serious produced exactly one notice, because the repeated value was not a
    // change.
    EXPECT_EQ(received, std::vector<std::string>{"NSProcessInfoThermalStateDidChangeNotification"});

    send(center, "postNotificationName:object:", str("SomethingElse"), info);
    send(center, "postNotificationName:object:", str("NSProcessInfoThermalStateDidChangeNotification"), center);
    EXPECT_EQ(received.size(), 1u);  // another name, another sender
    // Once removed, the observer sees nothing from the change to Critical.
    send(center, "removeObserver:", observer);
    set_thermal_state(NSProcessInfoThermalStateCritical);
    EXPECT_EQ(received.size(), 1u);
    send(observer, "release");
}

TEST_F(FoundationSystem, OperatingSystemVersionComparesFieldByField) {
    set_os_version({13, 4, 1});
    id info = send<id>(cls("NSProcessInfo"), "processInfo");
    auto version = send<NSOperatingSystemVersion>(info, "operatingSystemVersion");
    EXPECT_EQ(version.majorVersion, 13);
    EXPECT_EQ(version.patchVersion, 1);
    struct Case {
        NSOperatingSystemVersion wanted;
        bool at_least;
    } cases[] = {{{13, 0, 0}, true}, {{13, 4, 1}, true}, {{13, 4, 2}, false}, {{14, 0, 0}, false}, {{12, 9, 9}, true}};
    for (const auto& c : cases)
        EXPECT_EQ(send<BOOL>(info, "isOperatingSystemAtLeastVersion:", c.wanted), c.at_least) << c.wanted.minorVersion;
    // The version is restored here because TearDown does not reset it.
    set_os_version({14, 0, 0});
}

TEST_F(FoundationSystem, TheMainBundleReportsWhatWasSet) {
    set_main_bundle({"/Applications/Tessal.app",
                     "com.example.tessal",
                     "/Applications/Tessal.app/Contents/MacOS/tessal",
                     {{"CFBundleShortVersionString", "1.2"}}});
    id bundle = send<id>(cls("NSBundle"), "mainBundle");
    EXPECT_EQ(text(send<id>(bundle, "bundlePath")), "/Applications/Tessal.app");
    EXPECT_EQ(text(send<id>(bundle, "bundleIdentifier")), "com.example.tessal");
    // resourcePath is not set directly; it comes from the bundle path plus Contents/Resources.
    EXPECT_EQ(text(send<id>(bundle, "resourcePath")), "/Applications/Tessal.app/Contents/Resources");
    EXPECT_EQ(text(send<id>(bundle, "objectForInfoDictionaryKey:", str("CFBundleShortVersionString"))), "1.2");
    EXPECT_EQ(send<id>(bundle, "objectForInfoDictionaryKey:", str("Missing")), nil);
}

// The app domain is named by the bundle identifier. A key found there wins, so AppleFontSmoothing
// reads 0 rather than the global 2. AppleWindowTabbingMode exists only globally, so it falls
// through to that domain.
TEST_F(FoundationSystem, UserDefaultsReadTheAppDomainThenTheGlobalOne) {
    set_main_bundle({"/Applications/Tessal.app", "com.example.tessal", "", {}});
    set_user_default(GLOBAL_DOMAIN, "AppleWindowTabbingMode", std::string("always"));
    set_user_default(GLOBAL_DOMAIN, "AppleFontSmoothing", std::int64_t{2});
    set_user_default("com.example.tessal", "AppleFontSmoothing", std::int64_t{0});
    id defaults = send<id>(cls("NSUserDefaults"), "standardUserDefaults");
    EXPECT_EQ(text(send<id>(defaults, "stringForKey:", str("AppleWindowTabbingMode"))), "always");
    EXPECT_EQ(send<NSInteger>(defaults, "integerForKey:", str("AppleFontSmoothing")), 0);
    EXPECT_EQ(send<id>(defaults, "objectForKey:", str("NSAutoFillHeuristicControllerEnabled")), nil);
    EXPECT_EQ(send<id>(defaults, "stringForKey:", str("AppleFontSmoothing")), nil);  // not a text

    // Writes go to the app domain, as user_default then shows, and a stored NO still counts as an
    // object that is present.
    send(defaults, "setBool:forKey:", NO, str("NSAutoFillHeuristicControllerEnabled"));
    EXPECT_EQ(user_default("com.example.tessal", "NSAutoFillHeuristicControllerEnabled"), DefaultValue(false));
    EXPECT_NE(send<id>(defaults, "objectForKey:", str("NSAutoFillHeuristicControllerEnabled")), nil);
    EXPECT_FALSE(send<BOOL>(defaults, "boolForKey:", str("NSAutoFillHeuristicControllerEnabled")));
    // A stored string "YES" reads as true through boolForKey:.
    send(defaults, "setObject:forKey:", str("YES"), str("Flag"));
    EXPECT_TRUE(send<BOOL>(defaults, "boolForKey:", str("Flag")));
    // Removing the key deletes it from the app domain, so no value remains there.
    send(defaults, "removeObjectForKey:", str("Flag"));
    EXPECT_EQ(user_default("com.example.tessal", "Flag"), std::nullopt);
}

}  // namespace
