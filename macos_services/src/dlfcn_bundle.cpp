/*
 * Opens a shared library by path, resolving a leading "@executable_path/" against the running
 * executable's folder and turning the mode bits into dlopen flags.
 */
#include "macos_services/dlfcn_bundle.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace macos_services::dl {

namespace {

constexpr std::string_view EXECUTABLE_PATH = "@executable_path/";

// The folder of the running executable, with its final "/"; empty when unknown.
std::string executable_folder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink writes no terminator, and a result that fills the whole buffer may be cut short, so
    // that case counts as unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return {};
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

void* open(std::string_view path, int mode) {
    std::string resolved;
    if (path.starts_with(EXECUTABLE_PATH)) {
        std::string folder = executable_folder();
        if (folder.empty())
            return nullptr;
        resolved = folder + std::string(path.substr(EXECUTABLE_PATH.size()));
    } else {
        resolved = std::string(path);
    }
    // Each mode bit picks one flag of a pair, so one binding flag and one visibility flag are
    // always passed.
    int flags = (mode & NOW) ? RTLD_NOW : RTLD_LAZY;
    flags |= (mode & GLOBAL) ? RTLD_GLOBAL : RTLD_LOCAL;
    return ::dlopen(resolved.c_str(), flags);
}

}  // namespace macos_services::dl
