// The windowed launcher's start-up: its own command-line flags and environment, the window's
// options and title, and the callback that opens the one window once the application has
// finished launching. `window::run` (the program's entry into all this) is in run_exe.cpp, the
// only piece that names the platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "distrib/platform.hpp"
#include "launcher/engine.hpp"
#include "launcher/lang.hpp"
#include "launcher_window/home.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app_context.hpp"

namespace launcher::window {

inline constexpr float DEFAULT_CAPTURE_DELAY = 2.0f;
inline constexpr float WINDOW_WIDTH = 1120;
inline constexpr float WINDOW_HEIGHT = 630;

// What the command line asks of the window. Arguments are byte strings, not necessarily UTF-8.
struct WindowFlags {
    std::vector<std::string> all;   // every argument as given, for a launcher that starts itself again
    std::vector<std::string> kept;  // every argument but the window's flags, in order, for the game
    std::optional<Capture> capture;
    std::optional<Lang> lang;
};

// "--capture-after", "--capture" and "--lang" each take the next argument whatever it is; the
// first occurrence followed by one decides, and every occurrence goes with its value.
WindowFlags parse_window_flags(const std::vector<std::string>& arguments);

// The delay "--capture-after" gives, in seconds: the value as a 32-bit float (NaN and negative
// values give 0), or 2 when it is not UTF-8 or not a number.
float capture_delay_seconds(std::string_view value);

// Drawing without focus: UZO_NO_FOCUS is exactly "1" (`value` null when unset).
bool no_focus_asked(const char* value);

// "Tessal Launcher", with " — " and UZO_TASK when that is set, UTF-8 and not empty.
std::string title();

// The window of the launcher: 1120 by 630 at `bounds`, a transparent titlebar with the traffic
// lights at (16, 16), fixed size, frames at least 33.3 ms apart while inactive.
lumo::WindowOptions window_options(lumo::Bounds<lumo::Pixels> bounds, std::string title_text, bool focus);

// Sets UZO_DRAW_OCCLUDED to "1" for this process and what it starts, and begins a process
// activity that is never ended, so the window keeps drawing while covered or in the background.
void draw_while_covered();

// What window::run hands to the start-up callback, which consumes it.
struct StartUp {
    Launcher launcher;
    std::filesystem::path data_folder;
    WindowFlags flags;
    bool no_focus = false;
    distrib::Platform platform{};
    HomeTuning tuning;  // the system's ways unless a test gives its own
};

// Once launching has finished: the embedded fonts, the window with the Home view as its root
// (its first frame drawn), then the application brought to the front unless without focus.
// A font or window failure is fatal.
void open_launcher_window(lumo::App& app, StartUp start);

}  // namespace launcher::window
