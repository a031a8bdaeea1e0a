#pragma once
// MacDisplay: one connected display, by its Core Graphics id. Its bounds are display-local (the
// top-left corner at (0, 0), y downward), and so are its visible and default bounds.

#include <CoreGraphics/CoreGraphics.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/platform/platform_display.hpp"

namespace lumo_macos {

// CGGetActiveDisplayList is asked for this many ids at most.
inline constexpr std::uint32_t MAX_DISPLAYS = 32;

class MacDisplay final : public lumo::PlatformDisplay {
public:
    explicit MacDisplay(CGDirectDisplayID id) noexcept : id_(id) {}

    // Every active display, in the order Core Graphics reports them. A failing list is fatal.
    static std::vector<MacDisplay> all();
    // The display of the first screen (the one with the menu bar); with no screen, the first
    // active display; with none at all, the null display.
    static MacDisplay primary();

    std::string debug_text() const override;
    lumo::DisplayId id() const override { return lumo::DisplayId{id_}; }
    lumo::Result<lumo::DisplayUuid> uuid() const override;
    lumo::Bounds<lumo::Pixels> bounds() const override;
    lumo::Bounds<lumo::Pixels> visible_bounds() const override;
    lumo::Bounds<lumo::Pixels> default_bounds() const override;

private:
    CGDirectDisplayID id_;
};

// The platform's display list and primary display as shared handles.
std::vector<std::shared_ptr<lumo::PlatformDisplay>> displays();
std::shared_ptr<lumo::PlatformDisplay> primary_display();

}  // namespace lumo_macos
