#pragma once
// Foundation's classes as the Objective-C runtime serves them: NSString (made from UTF-8 text
// with stringWithUTF8String:, read back with UTF8String) and NSProcessInfo (processInfo,
// beginActivityWithOptions:reason:, endActivity:). They register themselves when the library
// loads; callers reach them by class and selector names only.
//
// This header gives what the header files of the real framework give beside the classes: the
// activity option values, and, for the tests, what the system would show in its activity
// monitor: the activities held by this process.

#include <cstdint>
#include <string>
#include <vector>

namespace macos_services::foundation {

// NSActivityOptions bits.
constexpr std::uint64_t ACTIVITY_IDLE_DISPLAY_SLEEP_DISABLED = 1ULL << 40;
constexpr std::uint64_t ACTIVITY_IDLE_SYSTEM_SLEEP_DISABLED = 1ULL << 20;
constexpr std::uint64_t ACTIVITY_SUDDEN_TERMINATION_DISABLED = 1ULL << 14;
constexpr std::uint64_t ACTIVITY_AUTOMATIC_TERMINATION_DISABLED = 1ULL << 15;
constexpr std::uint64_t ACTIVITY_USER_INITIATED = 0x00FFFFFFULL | ACTIVITY_IDLE_SYSTEM_SLEEP_DISABLED;

struct HeldActivity {
    std::uint64_t options;
    std::string reason;
};

// The activities begun and not yet ended, oldest first.
std::vector<HeldActivity> held_activities();

}  // namespace macos_services::foundation
