// The launcher window, as the program reaches it. The window and the framework under it are a
// module of their own beside the executable (launcher/window, run_exe.cpp), loaded only when a
// window opens, so that `--update-only` never maps the framework nor its libraries.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "distrib/platform.hpp"
#include "launcher/engine.hpp"

namespace launcher::window {

// Reads the window's flags from `arguments` (the program's, after its name, as its `main`
// received them; the rest go to the game), runs the application with the one window and
// returns the program's status when its run loop ends: 0, or 1 at once when there is no screen
// to show the window on (said on standard error and in the log). Defined in the window module.
int run(Launcher launcher, distrib::Platform platform, std::filesystem::path data_folder,
        std::vector<std::string> arguments);

// What the window module exports under MODULE_SYMBOL: the version it was built as, which must be
// the program's own (the two cross the boundary with the engine's C++ types), and its `run`.
struct Module {
    std::string_view version;
    int (*run)(Launcher launcher, distrib::Platform platform, std::filesystem::path data_folder,
               std::vector<std::string> arguments);
};

inline constexpr const char* MODULE_SYMBOL = "launcher_window_module";

// The window module beside the running executable: loaded once and never unloaded, its
// version checked. The error (French, for the log) says which file and what went wrong:
// missing, not loadable, without the entry, or of another version.
base::Expected<const Module*, std::string> load_module();

}  // namespace launcher::window
