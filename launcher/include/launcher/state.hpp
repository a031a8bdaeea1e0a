// What the last update accepted: the live record's sequence and the version installed with it.
// Kept in <game>/state.json; a file that cannot be read counts as the empty state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "distrib/record.hpp"

namespace launcher {

struct State {
    std::uint64_t sequence = 0;  // sequence of the last live record accepted
    std::string version;         // installed version; empty when nothing is installed
    bool operator==(const State&) const = default;
};

constexpr auto record_fields(distrib::record::Tag<State>) {
    using namespace distrib::record;
    return fields("State", required("sequence", &State::sequence), required("version", &State::version));
}

// {"sequence":N,"version":"V"}, nothing else.
std::string state_json(const State& state);
// The state in `bytes`, or the empty state when they are not one.
State parse_state(std::string_view bytes);

}  // namespace launcher
