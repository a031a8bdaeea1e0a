#pragma once
// The workspace's URL, reveal and scheme-handler methods, added while NSWorkspace is declared,
// and file URLs for the bundle's lookups.
#include <objc/runtime.h>

#include <string>

namespace macos_services {

void add_workspace_methods(Class workspace);
// A new NSURL (one reference) for a path.
id make_file_url(const std::string& path, bool directory = false);
// The paths of a file-names array as file URLs (autoreleased), when the classes asked for hold
// NSURL; nil otherwise, or when there are no names.
id file_urls_for(id classes, id file_names);

}  // namespace macos_services
