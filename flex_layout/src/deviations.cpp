/*
 * Expands the three deviation tables twice: first into one named fixture array per entry, then
 * into table rows that point at those arrays. The includes keep the header enum's order, so each
 * row sits at its id's index.
 */
#include "deviations.hpp"

namespace flex_layout::detail {

// Zero-initialised: every deviation is followed until a test switches one off.
std::array<bool, DEVIATION_COUNT> deviation_switched_off{};

namespace {

#define FLEX_LAYOUT_DEVIATION(name, phase, reason, ...) constexpr std::string_view name##_fixtures[] = {__VA_ARGS__};
#include "deviations_block.def"
#include "deviations_flex.def"
#include "deviations_grid.def"
#undef FLEX_LAYOUT_DEVIATION

constexpr DeviationInfo TABLE[] = {
#define FLEX_LAYOUT_DEVIATION(name, phase, reason, ...) {Deviation::name, #name, phase, reason, name##_fixtures},
#include "deviations_block.def"
#include "deviations_flex.def"
#include "deviations_grid.def"
#undef FLEX_LAYOUT_DEVIATION
};
// Catches an entry added to the enum but not to this table.
static_assert(std::size(TABLE) == DEVIATION_COUNT);

}  // namespace

std::span<const DeviationInfo> deviations() { return TABLE; }

}  // namespace flex_layout::detail
