#pragma once
// What tests read of the assistive side: the notifications posted for elements and the system
// beeps. Product code never includes this.

#include <objc/objc.h>

#include <string>
#include <vector>

namespace macos_services::testing {

struct AccessibilityNotification {
    id element = nil;
    std::string name;
    friend bool operator==(const AccessibilityNotification&, const AccessibilityNotification&) = default;
};
// Every NSAccessibilityPostNotification so far, oldest first.
std::vector<AccessibilityNotification> accessibility_notifications();
// How many times NSBeep was called.
int system_beeps();
// Forgets both.
void reset_accessibility();

}  // namespace macos_services::testing
