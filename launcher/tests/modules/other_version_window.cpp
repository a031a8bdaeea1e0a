// A window module of another launcher version, for the program's tests: the program must refuse
// it before calling anything in it.
#include <cstdlib>

#include "launcher/window.hpp"

namespace {

int never_run(launcher::Launcher, distrib::Platform, std::filesystem::path, std::vector<std::string>) { std::abort(); }

}  // namespace

extern "C" const launcher::window::Module launcher_window_module{"v0.0.1", &never_run};
