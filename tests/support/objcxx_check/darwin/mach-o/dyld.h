#pragma once
// What base/src/os_macos.cpp calls of the SDK's <mach-o/dyld.h>, spelled as the SDK spells it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The path the program was started by, into buf; -1, with *bufsize the size it needs, when it
// does not fit.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif
