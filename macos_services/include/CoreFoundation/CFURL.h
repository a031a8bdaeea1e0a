#pragma once
// URLs, as far as a signature names them.

#include <CoreFoundation/CFBase.h>

typedef const struct __CFURL* CFURLRef;
