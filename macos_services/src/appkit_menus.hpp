#pragma once
// NSMenu and NSMenuItem, and the application's menu setters, added while NSApplication is
// declared.
#include <objc/runtime.h>

namespace macos_services {

void add_menu_methods(Class application);
void register_menu_classes();

}  // namespace macos_services
