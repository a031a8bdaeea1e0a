#pragma once
// For tests: the current application's preferences as CFPreferencesCopyAppValue reads them.
// Product code never includes this.

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace macos_services::testing {

// Stores a value (retained) under the key; NULL removes it.
void set_app_preference(const std::string& key, CFPropertyListRef value);

}  // namespace macos_services::testing
