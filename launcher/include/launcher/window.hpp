// The launcher window: it takes the engine over and returns when the application quits.
// Declared here for the program's main; defined by the launcher window (launcher/window,
// run_exe.cpp), which only the launcher program links, so the headless library never reaches
// the framework.
#pragma once

#include <filesystem>

#include "distrib/platform.hpp"
#include "launcher/engine.hpp"

namespace launcher::window {

// Reads the window's flags from the process's arguments, runs the application with the one
// window and returns when its run loop ends.
void run(Launcher launcher, distrib::Platform platform, std::filesystem::path data_folder);

}  // namespace launcher::window
