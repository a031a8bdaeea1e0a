// Until the launcher window exists, the program without "--update-only" says so and ends.
#include <cstdio>

#include "window.hpp"

namespace launcher::window {

void run(Launcher, distrib::Platform, std::filesystem::path) {
    std::fputs("launcher : cette version n'a pas encore de fenêtre (--update-only installe le jeu)\n", stderr);
}

}  // namespace launcher::window
