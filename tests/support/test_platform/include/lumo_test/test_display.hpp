#pragma once
// TestDisplay: a display whose id and bounds the test chooses. Its visible bounds default to
// the full bounds less a 25-pixel menu bar at the top; its UUID is derived from its id.

#include <optional>
#include <string>

#include "lumo/platform/platform_display.hpp"

namespace lumo_test {

class TestDisplay final : public lumo::PlatformDisplay {
public:
    TestDisplay(lumo::DisplayId id, lumo::Bounds<lumo::Pixels> bounds,
                std::optional<lumo::Bounds<lumo::Pixels>> visible_bounds = std::nullopt);

    std::string debug_text() const override;
    lumo::DisplayId id() const override { return id_; }
    lumo::Result<lumo::DisplayUuid> uuid() const override;
    lumo::Bounds<lumo::Pixels> bounds() const override { return bounds_; }
    lumo::Bounds<lumo::Pixels> visible_bounds() const override { return visible_bounds_; }

private:
    lumo::DisplayId id_;
    lumo::Bounds<lumo::Pixels> bounds_;
    lumo::Bounds<lumo::Pixels> visible_bounds_;
};

}  // namespace lumo_test
