#include "launcher/window.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include "launcher/error.hpp"

namespace launcher::window {

namespace {

// The running executable's folder, never a search path: no library folder and no
// LD_LIBRARY_PATH can put another file in the window's place.
constexpr std::string_view MODULE_PATH = "@executable_path/" LAUNCHER_WINDOW_MODULE;

}  // namespace

std::expected<const Module*, std::string> load_module() {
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
