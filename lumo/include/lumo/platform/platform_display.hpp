#pragma once
// PlatformDisplay: one screen. Shared by counted pointer; the platform creates new display
// objects on every `displays` or `primary_display` call.

#include <array>
#include <cstdint>
#include <string>

#include "lumo/foundation/geometry.hpp"
#include "lumo/support/error.hpp"

namespace lumo {

// The platform's 32-bit display identifier.
struct DisplayId {
    std::uint32_t value = 0;
    friend constexpr bool operator==(const DisplayId&, const DisplayId&) noexcept = default;
};

struct DisplayUuid {
    std::array<std::uint8_t, 16> bytes{};
    friend constexpr bool operator==(const DisplayUuid&, const DisplayUuid&) noexcept = default;
};

class PlatformDisplay {
public:
    // The size default_bounds proposes, each side limited to the display's.
    static constexpr Size<Pixels> DEFAULT_WINDOW_SIZE{Pixels(1536.0f), Pixels(1095.0f)};

    virtual ~PlatformDisplay() = default;

    // Written by the display's own formatter.
    virtual std::string debug_text() const = 0;
    virtual DisplayId id() const = 0;
    virtual Result<DisplayUuid> uuid() const = 0;
    // The display's frame in screen coordinates.
    virtual Bounds<Pixels> bounds() const = 0;
    // Without the menu bar and the dock.
    virtual Bounds<Pixels> visible_bounds() const = 0;
    // Default: DEFAULT_WINDOW_SIZE limited to the display's size (smaller in the total order),
    // centred on the centre of `bounds`.
    virtual Bounds<Pixels> default_bounds() const;
};

}  // namespace lumo
