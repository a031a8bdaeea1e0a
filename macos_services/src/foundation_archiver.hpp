#pragma once
// What AppKit's restoration may tell a keyed unarchiver: an error met while decoding.
#include <objc/runtime.h>

namespace macos_services {

void set_archive_error(id unarchiver, const char* description);

}  // namespace macos_services
