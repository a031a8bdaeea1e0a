#pragma once
// The user's languages.

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBase.h>

extern "C" {

// The user's preferred languages, most preferred first (from LANGUAGE, then LANG; "en" when
// neither names one).
CFArrayRef CFLocaleCopyPreferredLanguages(void);
}
