/*
 * Defaults and helpers shared by every platform: hashing and building clipboard text, the popup
 * and screen-capture errors, placing windows on a display, and a keyboard mapper that passes
 * keystrokes through unchanged.
 */
#include "lumo/platform/platform.hpp"

#include <algorithm>

#include "lumo/support/seahash.hpp"

namespace lumo {

// The hash covers the text bytes followed by one 0xff byte, so changing that byte changes every
// hash made here.
std::uint64_t ClipboardString::text_hash(std::string_view text) noexcept {
    seahash::Hasher hasher;
    hasher.write(text);
    hasher.write_u8(0xff);
    return hasher.finish();
}

ClipboardItem ClipboardItem::from_text(std::string text) {
    // The entry made in place: moving a whole variant in makes GCC 12 warn, wrongly, that the
    // image it does not hold may be uninitialised.
    ClipboardItem item;
    item.entries.emplace_back().entry = ClipboardString{std::move(text), std::nullopt};
    return item;
}

// Only the first entry is examined, so a text entry later in the list gives nullopt.
std::optional<std::string_view> ClipboardItem::text() const {
    if (entries.empty())
        return std::nullopt;
    if (auto* string = std::get_if<ClipboardString>(&entries.front().entry))
        return std::string_view(string->text);
    return std::nullopt;
}

Error popup_not_supported_error() { return Error("popups are not supported on this platform", POPUP_NOT_SUPPORTED); }

// The channel already holds the error when it is returned, so awaiting the receiver yields
// NO_SCREEN_CAPTURE_MESSAGE. The send result is ignored.
Receiver<ScreenCaptureSources> Platform::screen_capture_sources() {
    auto [sender, receiver] = task_runtime::oneshot::channel<ScreenCaptureSources>();
    (void)sender.send(std::unexpected(Error(std::string(NO_SCREEN_CAPTURE_MESSAGE))));
    return std::move(receiver);
}

// Each dimension is clamped to the display, then the window is centred. For example, a 1024x700
// size on a 1920x1080 display at the origin gives the origin (448, 190).
Bounds<Pixels> PlatformDisplay::default_bounds() const {
    Bounds<Pixels> display = bounds();
    Size<Pixels> size = DEFAULT_WINDOW_SIZE.min(display.size);
    Point<Pixels> origin{display.origin.x + (display.size.width - size.width) / 2.0f,
                         display.origin.y + (display.size.height - size.height) / 2.0f};
    return {origin, size};
}

KeybindingKeystroke DummyKeyboardMapper::map_key_equivalent(Keystroke keystroke, bool) const {
    return KeybindingKeystroke{std::move(keystroke)};
}

// Returns the first display with a matching id, or null if none matches.
std::shared_ptr<PlatformDisplay> find_display(Platform& platform, DisplayId id) {
    for (auto& display : platform.displays())
        if (display->id() == id)
            return display;
    return nullptr;
}

// The requested display is tried first, then the primary display. With neither, the size is placed
// at the default origin. For example, a 1920x1080 display at the origin and a size of 800x600 give
// the origin (560, 240).
Bounds<Pixels> centered_bounds(Platform& platform, std::optional<DisplayId> id, Size<Pixels> size) {
    std::shared_ptr<PlatformDisplay> display;
    if (id)
        display = find_display(platform, *id);
    if (!display)
        display = platform.primary_display();
    if (!display)
        return {{}, size};
    Bounds<Pixels> frame = display->bounds();
    // The display handle is released before returning.
    display.reset();
    Point<Pixels> center{frame.origin.x + frame.size.width / 2.0f, frame.origin.y + frame.size.height / 2.0f};
    return {{center.x - size.width / 2.0f, center.y - size.height / 2.0f}, size};
}

}  // namespace lumo
