/*
 * A fake display with a fixed id and bounds, used by the test platform as a screen; its visible
 * area and UUID are derived from the constructor's arguments.
 */
#include "lumo_test/test_display.hpp"

#include <fmt/core.h>

namespace lumo_test {

using namespace lumo;

TestDisplay::TestDisplay(DisplayId id, Bounds<Pixels> bounds, std::optional<Bounds<Pixels>> visible_bounds)
    : id_(id), bounds_(bounds) {
    if (visible_bounds) {
        visible_bounds_ = *visible_bounds;
    } else {
        // Without explicit visible bounds, the top 25 px are taken off, but never more than the
        // full height. E.g. 1920x1080 at the origin gives visible bounds at y 25, sized 1920x1055.
        Pixels menu_bar = px(25.0f).min(bounds.size.height);
        visible_bounds_ = {{bounds.origin.x, bounds.origin.y + menu_bar},
                           {bounds.size.width, bounds.size.height - menu_bar}};
    }
}

std::string TestDisplay::debug_text() const { return fmt::format("TestDisplay({})", id_.value); }

Result<DisplayUuid> TestDisplay::uuid() const {
    DisplayUuid uuid;
    // Writes the id's four bytes, most significant first, into bytes 12 to 15; the other bytes are
    // as DisplayUuid's default leaves them. E.g. id 1 puts 0, 0, 0, 1 in bytes 12 to 15.
    for (int i = 0; i < 4; ++i)
        uuid.bytes[12 + i] = static_cast<std::uint8_t>(id_.value >> (8 * (3 - i)));
    return uuid;
}

}  // namespace lumo_test
