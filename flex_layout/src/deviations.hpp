#pragma once
// Where the engine follows Chromium rather than the CSS standards, which say otherwise or
// nothing. Each deviation is one entry of a table (`deviations_flex.def`, `deviations_grid.def`,
// `deviations_block.def`): its name, the algorithm phase that keeps it, a one-paragraph reason
// and the recorded fixtures that show it. An algorithm step asks `follows(Deviation::Name)`;
// tests switch a deviation off to see that its fixtures then differ from the browser.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace flex_layout::detail {

enum class Deviation : std::uint16_t {
#define FLEX_LAYOUT_DEVIATION(name, phase, reason, ...) name,
#include "deviations_block.def"
#include "deviations_flex.def"
#include "deviations_grid.def"
#undef FLEX_LAYOUT_DEVIATION
    Count
};

constexpr std::size_t DEVIATION_COUNT = static_cast<std::size_t>(Deviation::Count);

struct DeviationInfo {
    Deviation id;
    std::string_view name;
    std::string_view phase;
    std::string_view reason;
    std::span<const std::string_view> fixtures;
};

// Every deviation, in the order of the tables.
std::span<const DeviationInfo> deviations();

// Set only by tests, one at a time, to lay the fixtures out as the standard has it.
extern std::array<bool, DEVIATION_COUNT> deviation_switched_off;

inline bool follows(Deviation deviation) { return !deviation_switched_off[static_cast<std::size_t>(deviation)]; }

}  // namespace flex_layout::detail
