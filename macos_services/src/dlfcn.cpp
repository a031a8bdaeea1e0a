// dlopen as on a Mac, with "@executable_path/" resolved to the running executable's folder.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <string_view>

#undef dlopen  // the system's own, called below

namespace {

constexpr std::string_view EXECUTABLE_PATH = "@executable_path/";

// The folder of the running executable, with its final "/"; empty when unknown.
std::string executable_folder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return {};
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

extern "C" void* macos_services_dlopen(const char* path, int mode) {
    if (!path || !std::string_view(path).starts_with(EXECUTABLE_PATH))
        return ::dlopen(path, mode);
    std::string folder = executable_folder();
    if (folder.empty())
        return nullptr;
    std::string resolved = folder + (path + EXECUTABLE_PATH.size());
    return ::dlopen(resolved.c_str(), mode);
}
