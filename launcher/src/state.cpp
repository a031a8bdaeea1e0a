// state.json: read leniently (anything unreadable is the empty state), written so that a crash
// leaves either the old or the new file, never a mix.
#include "launcher/state.hpp"

#include <cstdio>

#include "base/expected.hpp"
#include "distrib/records.hpp"
#include "launcher/engine.hpp"
#include "launcher/seam.hpp"

namespace launcher {

namespace {

constexpr std::string_view STATE_FILE = "state.json";
constexpr std::string_view STATE_TEMP = "state.json.tmp";

}  // namespace

std::string state_json(const State& state) { return distrib::record::write(state); }

State parse_state(std::string_view bytes) {
    auto state = distrib::record::read<State>(bytes);
    if (!state)
        return {};
    return std::move(*state);
}

State Launcher::state() const {
    auto bytes = read_record(game_dir_ / STATE_FILE);
    if (!bytes)
        return {};
    return parse_state(*bytes);
}

base::Expected<void, Error> Launcher::write_state(const State& state) const {
    const std::string json = state_json(state);
    const auto temp = game_dir_ / STATE_TEMP;
    if (auto removed = remove_any(temp); !removed)
        return std::unexpected(Error::disk(removed.error()));
    seam::reached(seam::Point::StateTmpRemoved);
    if (auto written = write_new(temp, json, false); !written)
        return std::unexpected(Error::disk(written.error()));
    seam::reached(seam::Point::StateTmpWritten);
    if (::rename(temp.c_str(), (game_dir_ / STATE_FILE).c_str()) != 0)  // a folder planted there, say
        return std::unexpected(Error::disk(last_error(), game_dir_ / STATE_FILE));
    seam::reached(seam::Point::StateRenamed);
    if (auto synced = sync_dir(game_dir_); !synced)
        return std::unexpected(Error::disk(synced.error()));
    seam::reached(seam::Point::StateFlushed);
    return {};
}

}  // namespace launcher
