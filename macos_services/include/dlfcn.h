#pragma once
// The dynamic loader as on a Mac: dlopen also takes a path that begins "@executable_path/",
// the folder of the running executable (in a bundle, Contents/MacOS). Linux's own dlopen does
// not know the prefix, so this header puts the system's header in place and sends dlopen
// through the stand-in, which resolves the prefix and calls it. On a Mac this header is not
// on the include path and <dlfcn.h> is the system's.

#include_next <dlfcn.h>

#ifdef __cplusplus
extern "C" {
#endif

void* macos_services_dlopen(const char* path, int mode);

#ifdef __cplusplus
}
#endif

#define dlopen(path, mode) macos_services_dlopen((path), (mode))
