// What the assistive clients hear of the application: the notifications posted for its
// elements, kept in order for the tests, and the system beep.
#include <AppKit/AppKit.h>
#include <objc/message.h>

#include <mutex>
#include <string>
#include <vector>

#include "macos_services/testing/accessibility.hpp"

namespace macos_services {
namespace {

struct AccessibilityState {
    std::mutex mutex;
    std::vector<testing::AccessibilityNotification> notifications;
    int beeps = 0;
};

AccessibilityState& accessibility_state() {
    static AccessibilityState* state = new AccessibilityState;  // lives as long as the process
    return *state;
}

}  // namespace

namespace testing {

std::vector<AccessibilityNotification> accessibility_notifications() {
    auto& s = accessibility_state();
    std::lock_guard lock(s.mutex);
    return s.notifications;
}

int system_beeps() {
    auto& s = accessibility_state();
    std::lock_guard lock(s.mutex);
    return s.beeps;
}

void reset_accessibility() {
    auto& s = accessibility_state();
    std::lock_guard lock(s.mutex);
    s.notifications.clear();
    s.beeps = 0;
}

}  // namespace testing
}  // namespace macos_services

extern "C" void NSBeep(void) {
    auto& s = macos_services::accessibility_state();
    std::lock_guard lock(s.mutex);
    ++s.beeps;
}

extern "C" void NSAccessibilityPostNotification(id element, id notification) {
    using Utf8 = const char* (*)(id, SEL);
    const char* name =
        notification ? reinterpret_cast<Utf8>(objc_msgSend)(notification, sel_registerName("UTF8String")) : nullptr;
    auto& s = macos_services::accessibility_state();
    std::lock_guard lock(s.mutex);
    s.notifications.push_back({element, name ? name : ""});
}
