#pragma once
// The application object's own methods (delegate, run loop, termination, activation,
// appearance) and NSWorkspace, NSCursor and NSScroller, added while NSApplication is declared.
#include <objc/runtime.h>

namespace macos_services {

void add_application_methods(Class application);
void register_application_classes();

}  // namespace macos_services
