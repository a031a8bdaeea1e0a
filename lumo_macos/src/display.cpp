/*
 * Describes the machine's displays by their CoreGraphics display ids: the active list, the primary
 * one, and each display's id, size, usable area and a centred default window rectangle. NSScreen
 * objects are matched to display ids through the screen number in their device description.
 * Rectangles are returned with a top-left origin measured within the display, converted from
 * AppKit's bottom-left frames where needed. The free functions at the end wrap each display in a
 * shared pointer for the platform interface.
 */
#include "lumo_macos/display.hpp"

#include <ColorSync/ColorSync.h>
#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>
#include <fmt/format.h>

#include <cmath>

#include "lumo/support/fatal.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "system_classes.hpp"

namespace lumo_macos {

namespace {

CGDirectDisplayID screen_number(id screen) {
    id description = msg_send<::id>(screen, "deviceDescription");
    id key = class_send<::id>(ns_string_class.get(), "stringWithUTF8String:", "NSScreenNumber");
    id number = msg_send<::id>(description, "objectForKey:", key);
    // The screen number comes back as an unsigned integer and is narrowed to the display id type.
    return static_cast<CGDirectDisplayID>(msg_send<NSUInteger>(number, "unsignedIntegerValue"));
}

lumo::Size<lumo::Pixels> display_size(CGDirectDisplayID id) {
    CGRect bounds = CGDisplayBounds(id);
    // Only the size is kept; CGDisplayBounds' origin in global space is dropped.
    return {lumo::Pixels(static_cast<float>(bounds.size.width)), lumo::Pixels(static_cast<float>(bounds.size.height))};
}

}  // namespace

std::vector<MacDisplay> MacDisplay::all() {
    CGDirectDisplayID ids[MAX_DISPLAYS];
    std::uint32_t count = 0;
    if (CGError result = CGGetActiveDisplayList(MAX_DISPLAYS, ids, &count); result != kCGErrorSuccess)
        // CGError is an enumeration, which {fmt} 10 and later format only through its value.
        lumo::fatal(fmt::format("Failed to get active display list. Result: {}", fmt::underlying(result)));
    std::vector<MacDisplay> out;
    // The count is also capped at the array size before indexing.
    for (std::uint32_t i = 0; i < count && i < MAX_DISPLAYS; ++i)
        out.emplace_back(ids[i]);
    return out;
}

MacDisplay MacDisplay::primary() {
    {
        AutoreleasePool pool;
        ::id screens = class_send<::id>(ns_screen_class.get(), "screens");
        // A machine with no screen (none attached, or AppKit not yet up) has no first one.
        if (screens && msg_send<NSUInteger>(screens, "count") > 0)
            return MacDisplay(screen_number(msg_send<::id>(screens, "objectAtIndex:", NSUInteger{0})));
    }
    std::vector<MacDisplay> active = all();
    // The order of fallbacks is the first NSScreen, then the first active CoreGraphics display,
    // then the null display id when neither exists.
    return active.empty() ? MacDisplay(kCGNullDirectDisplay) : active.front();
}

std::string MacDisplay::debug_text() const { return fmt::format("MacDisplay({})", id_); }

lumo::Result<lumo::DisplayUuid> MacDisplay::uuid() const {
    CFUUIDRef uuid = CGDisplayCreateUUIDFromDisplayID(id_);
    if (!uuid)
        return lumo::fail("AppKit returned a null from CGDisplayCreateUUIDFromDisplayID");
    // The bytes are copied out before the UUID object is released.
    CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid);
    CFRelease(uuid);
    return lumo::DisplayUuid{{b.byte0, b.byte1, b.byte2, b.byte3, b.byte4, b.byte5, b.byte6, b.byte7, b.byte8, b.byte9,
                              b.byte10, b.byte11, b.byte12, b.byte13, b.byte14, b.byte15}};
}

// The origin is always (0, 0), because bounds are relative to the display itself.
lumo::Bounds<lumo::Pixels> MacDisplay::bounds() const { return {{}, display_size(id_)}; }

lumo::Bounds<lumo::Pixels> MacDisplay::visible_bounds() const {
    AutoreleasePool pool;
    ::id screens = class_send<::id>(ns_screen_class.get(), "screens");
    NSUInteger count = screens ? msg_send<NSUInteger>(screens, "count") : 0;
    for (NSUInteger i = 0; i < count; ++i) {
        ::id screen = msg_send<::id>(screens, "objectAtIndex:", i);
        // Screens are matched by display id; when none matches, the full display bounds are
        // returned.
        if (screen_number(screen) != id_)
            continue;
        NSRect frame = msg_send<NSRect>(screen, "frame");
        NSRect visible = msg_send<NSRect>(screen, "visibleFrame");
        // AppKit's frames are bottom-left based: measure from the display's top-left corner.
        double x = visible.origin.x - frame.origin.x;
        // For a frame of height 900 at y 0 and a visible area of height 875 at y 0, the top offset
        // is 900 − 875 = 25.
        double y = (frame.origin.y + frame.size.height) - (visible.origin.y + visible.size.height);
        return {{lumo::Pixels(static_cast<float>(x)), lumo::Pixels(static_cast<float>(y))},
                {lumo::Pixels(static_cast<float>(visible.size.width)),
                 lumo::Pixels(static_cast<float>(visible.size.height))}};
    }
    return bounds();
}

lumo::Bounds<lumo::Pixels> MacDisplay::default_bounds() const {
    lumo::Size<lumo::Pixels> display = display_size(id_);
    lumo::Size<lumo::Pixels> size{
        lumo::Pixels(std::fmin(display.width.value, DEFAULT_WINDOW_SIZE.width.value)),
        lumo::Pixels(std::fmin(display.height.value, DEFAULT_WINDOW_SIZE.height.value)),
    };
    // Each side is the smaller of the display and the default size, and the window is centred in
    // what remains. When a display is narrower than the default width, the width becomes the
    // display's and x is 0.
    return {{(display.width - size.width) / 2.0f, (display.height - size.height) / 2.0f}, size};
}

std::vector<std::shared_ptr<lumo::PlatformDisplay>> displays() {
    std::vector<std::shared_ptr<lumo::PlatformDisplay>> out;
    for (const MacDisplay& display : MacDisplay::all())
        out.push_back(std::make_shared<MacDisplay>(display));
    return out;
}

std::shared_ptr<lumo::PlatformDisplay> primary_display() { return std::make_shared<MacDisplay>(MacDisplay::primary()); }

}  // namespace lumo_macos
