// The window module's entry: the application on the platform of this build, with the start-up
// callback that opens the launcher's window. Linked into the window module only, which the
// launcher program loads from beside itself when it opens its window.
#include <CoreGraphics/CoreGraphics.h>

#include <cstdlib>
#include <utility>

#include "launcher/error.hpp"
#include "launcher/logbook.hpp"
#include "launcher/window.hpp"
#include "launcher_window/start_up.hpp"
#include "lumo_platform/application.hpp"

namespace launcher::window {

int run(Launcher launcher, distrib::Platform platform, std::filesystem::path data_folder,
        std::vector<std::string> arguments) {
    // Without a window-server session nobody could see the window, nor click it: the launcher
    // would install the game and wait for ever. It ends before anything starts, saying why.
    if (CFDictionaryRef session = CGSessionCopyCurrentDictionary()) {
        CFRelease(session);
    } else {
        logbook::write(
            "launcher : aucun écran où ouvrir la fenêtre (pas de session graphique) ; "
            "--update-only met le jeu à jour sans fenêtre");
        return 1;
    }
    WindowFlags flags = parse_window_flags(arguments);
    // A capture is taken without focus, whatever the environment says.
    const bool no_focus = flags.capture.has_value() || no_focus_asked(std::getenv("UZO_NO_FOCUS"));
    // Before the application and its window exist: the window reads UZO_DRAW_OCCLUDED.
    if (no_focus)
        draw_while_covered();
    StartUp start{std::move(launcher), std::move(data_folder), std::move(flags), no_focus, platform, {}};
    // Quit mode 1: the application ends when its one window closes.
    lumo_platform::application(nullptr)
        .with_quit_mode(static_cast<std::uint8_t>(lumo::QuitMode::OnLastWindowClose))
        .run([start = std::move(start)](lumo::App& app) mutable { open_launcher_window(app, std::move(start)); });
    return 0;
}

}  // namespace launcher::window

// What the program looks up once it has loaded the module.
extern "C" const launcher::window::Module launcher_window_module{launcher::LAUNCHER_VERSION, &launcher::window::run};
