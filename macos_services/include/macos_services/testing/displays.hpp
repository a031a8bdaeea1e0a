#pragma once
// For tests: the displays the machine has, their screens as AppKit reports them, and the
// display links' threads ticked by hand. Product code never includes this.

#include <CoreGraphics/CoreGraphics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace macos_services::testing {

struct TestScreen {
    CGRect frame;          // AppKit coordinates: bottom-left of the main screen at the origin, y upward
    CGRect visible_frame;  // without the menu bar and the Dock
    double backing_scale_factor = 2.0;
};

struct TestDisplay {
    CGDirectDisplayID id = 1;
    CGRect bounds{{0, 0}, {1920, 1080}};  // global display space, points
    std::optional<std::array<std::uint8_t, 16>> uuid = std::array<std::uint8_t, 16>{};
    std::optional<TestScreen> screen;  // none: no NSScreen reports this display
    double refresh_rate = 60.0;        // Hz
};

// Replaces the machine's displays: the first is the main display; NSScreen's screens follow
// the same order (those that have a screen). Until called, one 1920x1080 display with id 1,
// whose screen has scale 2, or 1 while an X display is there (DISPLAY set and connectable).
void set_displays(std::vector<TestDisplay> displays);
// A non-zero CGError makes CGGetActiveDisplayList fail until it is set back to 0.
void set_display_list_error(CGError error);

// While one lives, a started link's thread calls the output callback only when tick_display
// asks it to.
class ManualDisplayLinks {
public:
    ManualDisplayLinks();
    ~ManualDisplayLinks();
    ManualDisplayLinks(const ManualDisplayLinks&) = delete;
    ManualDisplayLinks& operator=(const ManualDisplayLinks&) = delete;
};

// One output callback of every running link of the display, each on its link's own thread;
// returns once they have all returned. The number of callbacks run.
std::size_t tick_display(CGDirectDisplayID display);

struct DisplayLinkRecord {
    CGDirectDisplayID display;
    bool running;
    unsigned starts;
    unsigned stops;
};
// The links alive now, oldest first.
std::vector<DisplayLinkRecord> display_links();
// Every link ever created.
std::size_t display_links_created();

enum class DisplayLinkStep { Create, SetOutputCallback, SetCurrentDisplay, Start, Stop };
// The next call of that step fails with the code (once).
void fail_next_display_link_call(DisplayLinkStep step, std::int32_t code);

}  // namespace macos_services::testing
