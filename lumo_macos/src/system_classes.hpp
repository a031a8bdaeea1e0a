#pragma once
// The system classes several files of the layer send to, each looked up once for the process,
// and NSStrings to and from text.

#include <objc/runtime.h>

#include <string>
#include <string_view>

#include "lumo_macos/objc_classes.hpp"

namespace lumo_macos {

inline CachedClass ns_application_class{"NSApplication"};
inline CachedClass ns_bundle_class{"NSBundle"};
inline CachedClass ns_cursor_class{"NSCursor"};
inline CachedClass ns_data_class{"NSData"};
inline CachedClass ns_dictionary_class{"NSDictionary"};
inline CachedClass ns_mutable_array_class{"NSMutableArray"};
inline CachedClass ns_number_class{"NSNumber"};
inline CachedClass ns_process_info_class{"NSProcessInfo"};
inline CachedClass ns_screen_class{"NSScreen"};
inline CachedClass ns_string_class{"NSString"};
inline CachedClass ns_url_class{"NSURL"};
inline CachedClass ns_user_defaults_class{"NSUserDefaults"};
inline CachedClass ns_view_class{"NSView"};
inline CachedClass ns_window_class{"NSWindow"};
inline CachedClass ns_workspace_class{"NSWorkspace"};

// An autoreleased NSString of UTF-8 text (window_native.cpp).
id ns_string(std::string_view text);

// An NSString's UTF-8 text, empty for nil.
inline std::string text_or_empty(id string) {
    const char* text = string ? msg_send<const char*>(string, "UTF8String") : nullptr;
    return text ? text : "";
}

}  // namespace lumo_macos
