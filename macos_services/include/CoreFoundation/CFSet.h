#pragma once
// Sets, as far as a signature names them.

#include <CoreFoundation/CFBase.h>

typedef const struct __CFSet* CFSetRef;
typedef struct __CFSet* CFMutableSetRef;
