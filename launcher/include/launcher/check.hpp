// Whether the installed game is the published one, asked before play. The check itself is
// `Launcher::check` (check.cpp); it never keeps the player from playing unless the launcher is
// too old for the published game.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "distrib/platform.hpp"
#include "distrib/records.hpp"
#include "launcher/error.hpp"

namespace launcher {

struct Freshness {
    bool stale = false;   // nothing installed, or another version than the published one
    std::string version;  // the version published for the platform
    bool operator==(const Freshness&) const = default;
};

// The decision before play.
struct PlayChoice {
    enum class Kind : std::uint8_t {
        Play,            // start the installed game now
        Offer,           // the player chooses between updating to `version` and playing
        UpdateLauncher,  // the launcher is older than the published game allows
    };
    Kind kind = Kind::Play;
    std::string version;  // Offer: the published version; empty otherwise
    bool operator==(const PlayChoice&) const = default;
};

// The published version against the installed one (none: nothing installed). NoVersion when
// nothing is published for the platform, LauncherTooOld when `own_version` is older than the
// platform's minimum.
base::Expected<Freshness, Error> freshness(const distrib::Live& live, distrib::Platform platform,
                                           std::string_view own_version, const std::optional<std::string>& installed);

// A failed check lets the player play, except for a launcher too old.
PlayChoice on_play(const base::Expected<Freshness, Error>& checked);

}  // namespace launcher
