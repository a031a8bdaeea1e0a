#include "launcher/window.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/os.hpp"
#include "launcher/error.hpp"

namespace launcher::window {

namespace {

// The running executable's folder, never a search path: no library folder and no
// LD_LIBRARY_PATH can put another file in the window's place.
constexpr std::string_view MODULE_PATH = "@executable_path/" LAUNCHER_WINDOW_MODULE;

}  // namespace

base::Expected<const Module*, std::string> load_module() {
    // The loader opens a FIFO there and waits for a writer for ever: anything but a regular file
    // is refused first. What cannot be looked at is left to the loader, which says why.
    if (auto executable = base::os::running_executable()) {
        const std::filesystem::path module = executable->parent_path() / LAUNCHER_WINDOW_MODULE;
        struct stat status {};
        if (::stat(module.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return std::unexpected(fmt::format("fenêtre illisible : {}: pas un fichier ordinaire", module.string()));
    }
    // Never closed: the application's threads and static registrations live in it until exit.
    void* handle = dlopen(std::string(MODULE_PATH).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's text names the file and the reason.
        const char* why = dlerror();
        return std::unexpected(fmt::format("fenêtre illisible : {}", why != nullptr ? why : MODULE_PATH));
    }
    const auto* module = static_cast<const Module*>(dlsym(handle, MODULE_SYMBOL));
    if (module == nullptr)
        return std::unexpected(fmt::format("fenêtre : {} sans {}", LAUNCHER_WINDOW_MODULE, MODULE_SYMBOL));
    if (module->version != LAUNCHER_VERSION)
        return std::unexpected(fmt::format("fenêtre : {} de la version {}, {} attendue", LAUNCHER_WINDOW_MODULE,
                                           module->version, LAUNCHER_VERSION));
    return module;
}

}  // namespace launcher::window
