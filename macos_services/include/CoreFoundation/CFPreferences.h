#pragma once
// Application preferences.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

extern "C" {

extern const CFStringRef kCFPreferencesCurrentApplication;
// A copy of the value stored for the key in the application's domain, or NULL.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
}
