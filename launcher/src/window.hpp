// The launcher window: it takes the engine over and returns when the application quits.
#pragma once

#include <filesystem>

#include "distrib/platform.hpp"
#include "launcher/engine.hpp"

namespace launcher::window {

void run(Launcher launcher, distrib::Platform platform, std::filesystem::path data_folder);

}  // namespace launcher::window
