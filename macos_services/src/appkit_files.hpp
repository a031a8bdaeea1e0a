#pragma once
// The workspace's URL, reveal and scheme-handler methods, added while NSWorkspace is declared,
// and file URLs for the bundle's lookups.
#include <objc/runtime.h>

#include <string>

namespace macos_services {

void add_workspace_methods(Class workspace);
// A new NSURL (one reference) for a path.
id make_file_url(const std::string& path, bool directory = false);

}  // namespace macos_services
