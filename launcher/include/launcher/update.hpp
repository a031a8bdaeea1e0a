// The records an update reports through, and the checks it makes on the live record before it
// touches anything. The update itself is `Launcher::update` (engine.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "distrib/platform.hpp"
#include "distrib/records.hpp"
#include "launcher/error.hpp"
#include "launcher/state.hpp"

namespace launcher {

// One report of an update's progress; `done` and `total` count bytes, or are both 0.
struct Progress {
    std::string message;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Progress&) const = default;
};

// Called on the updating thread only.
using ProgressFn = std::function<void(const Progress&)>;

struct UpdateReport {
    std::string version;           // the version now installed
    std::uint64_t downloaded = 0;  // files written from downloaded objects
    std::uint64_t bytes = 0;       // object bytes received
    std::uint64_t resumed = 0;     // download groups that continued a part file
    std::uint64_t kept = 0;        // files hard-linked or copied from the current tree
    bool switched = false;         // the trees were switched
    // Fills the padding after `switched`, so that an expected's flag lies past the record
    // (base/expected.hpp).
    std::array<char, 7> tail{};
    bool operator==(const UpdateReport&) const = default;
};

// LauncherTooOld when the live record asks `platform` for a launcher newer than `own_version`
// (an unparsable version counts as older).
base::Expected<void, Error> check_launcher(const distrib::Live& live, distrib::Platform platform,
                                           std::string_view own_version);

// The replay rule, with the live record's sequence and the state: the sequence only grows, and
// the version accepted with a sequence stays pinned to it. Replayed when refused.
base::Expected<void, Error> check_replay(std::uint64_t live_sequence, std::string_view published, const State& state);

}  // namespace launcher
