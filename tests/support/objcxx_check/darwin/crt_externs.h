#pragma once
// What base/src/os_macos.cpp calls of the SDK's <crt_externs.h>, spelled as the SDK spells it.

#ifdef __cplusplus
extern "C" {
#endif

// The process's environment, as a library reaches it.
char*** _NSGetEnviron(void);

#ifdef __cplusplus
}
#endif
