#pragma once
// The dynamic loader as a Mac application bundle uses it: dlopen with the macOS mode bits and
// the "@executable_path/" prefix, which names the folder of the running executable (in a
// bundle, Contents/MacOS, so "@executable_path/../Frameworks" is the bundle's Frameworks
// folder).

#include <string_view>

namespace macos_services::dl {

// dlopen mode bits, with their macOS values.
constexpr int LAZY = 0x1;
constexpr int NOW = 0x2;
constexpr int LOCAL = 0x4;
constexpr int GLOBAL = 0x8;

// Loads a library or a framework's executable file and runs its initialisers (which register
// its Objective-C classes). Gives its handle, or nullptr when the file is not there or does
// not load.
void* open(std::string_view path, int mode);

}  // namespace macos_services::dl
