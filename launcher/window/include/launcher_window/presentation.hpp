// What the Home view shows, derived fresh every frame from its state: the status text, the main
// button, the pill beside the news button, the transfer line and the version label; plus the
// colours of the widgets that need no element to be stated.
//
// Every function here is pure. The parts that read the engine (its byte counter, its reconnect
// wait) or the clock take them as arguments; the Home members in presentation.cpp pass them in.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ring.hpp"
#include "launcher/lang.hpp"
#include "lumo/foundation/color.hpp"
#include "lumo/foundation/style.hpp"
#include "lumo/platform/platform_dispatcher.hpp"

namespace launcher::window {

struct Board;
struct SharedBoard;

// The status text: a title, then an optional detail, an optional technical line (the engine
// error's own words) and an optional transfer fraction.
struct Shown {
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> technical;
    std::optional<float> progress;
    bool alarming = false;

    static Shown plain(std::string_view title, std::optional<std::string> detail);
    static Shown alarm(std::string_view title, std::optional<std::string> detail);

    bool operator==(const Shown&) const = default;
};

// The main button: its label, the Home::act code it runs (none when disabled).
struct MainButton {
    std::string_view label;  // a text of the table
    std::optional<std::uint8_t> action;
    bool enabled = false;

    bool operator==(const MainButton&) const = default;
};

inline constexpr std::uint8_t ACT_PLAY = 0;
inline constexpr std::uint8_t ACT_UPDATE = 1;
inline constexpr std::uint8_t ACT_UPDATE_LAUNCHER = 2;

// The pill to the left of the news button: "play-installed" or "check-updates".
struct Pill {
    std::string_view id;
    std::string label;
    bool enabled = false;

    bool operator==(const Pill&) const = default;
};

// What the pill shows before its label is made: its id, the label's text of the table (for
// "play-installed", filled with the installed version), whether it can be clicked.
struct PillShape {
    std::string_view id;
    std::string_view text;
    bool enabled = false;
};

inline constexpr std::string_view PILL_PLAY_INSTALLED = "play-installed";
inline constexpr std::string_view PILL_CHECK_UPDATES = "check-updates";

// The installed version without one leading "v".
std::string_view stripped(std::string_view version);

// "Version {}" of the installed version (one leading v dropped), or none when nothing is installed.
std::optional<std::string> version_line(Lang lang, const std::optional<std::string>& installed);

// Transfer-speed samples: (instant, bytes received so far), oldest first. A ring whose storage
// is kept: the tick adds a sample and drops the old ones, so once the ring has grown to the
// window's length a download's ticks allocate nothing.
using SpeedSamples = base::Ring<std::pair<lumo::Instant, std::uint64_t>>;

// The progress line of a transfer, with its rate, the network wait or the reconnect notice.
std::string transfer_line(Lang lang, std::uint64_t done, std::uint64_t total,
                          std::optional<std::chrono::nanoseconds> reconnecting, const SpeedSamples& speed);
// The same, appended to `out`.
void append_transfer_line(std::string& out, Lang lang, std::uint64_t done, std::uint64_t total,
                          std::optional<std::chrono::nanoseconds> reconnecting, const SpeedSamples& speed);

// ---- Widget colours ----

inline constexpr std::uint32_t GOLD = 0xCBB488;
inline constexpr std::uint32_t INK = 0x120E0A;
inline constexpr std::uint32_t PAPER = 0xF1E8D7;

// 0xRRGGBB at the given alpha.
lumo::Hsla tinted(std::uint32_t rgb, float alpha);

// Styles while the pointer is over a widget: each replaces only the background, with a solid fill.
lumo::StyleRefinement menu_row_hover(lumo::StyleRefinement style);        // menu rows, unselected language
lumo::StyleRefinement gear_hover(lumo::StyleRefinement style);            // gear button, clickable pills
lumo::StyleRefinement version_header_hover(lumo::StyleRefinement style);  // changelog version header
lumo::StyleRefinement main_button_hover(lumo::StyleRefinement style);
lumo::StyleRefinement confirm_button_hover(lumo::StyleRefinement style);

// The dark gradient behind panels, top to bottom; `opacity` replaces both stops' alpha.
lumo::Background glass(float opacity);

// The gear button's background: darker while its menu is open.
lumo::Hsla gear_background(bool menu_open);

// A changelog section title as shown: upper-cased by the full Unicode rules (which may lengthen
// it, "straße" becoming "STRASSE").
std::string section_title(std::string_view title);

// A changelog version header's title: "Version {}" with the number as given, its leading v kept.
std::string version_title(Lang lang, std::string_view number);

}  // namespace launcher::window
