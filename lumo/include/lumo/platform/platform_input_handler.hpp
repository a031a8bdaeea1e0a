#pragma once
// What the platform's input method may ask and order of the focused element's text input
// (composition, the press-and-hold accent menu, dictation), at moments of its own choosing.
// The window lends one to its platform window for the focused element and takes it back.
// The framework's adapter implements it by running each call inside an update of the window
// and giving the empty answer when the window or the App is gone.
//
// Ranges are half-open, in UTF-16 code units of the element's text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumo/foundation/geometry.hpp"

namespace lumo {

struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    friend constexpr bool operator==(const Utf16Range&, const Utf16Range&) noexcept = default;
};

struct UTF16Selection {
    Utf16Range range;
    bool reversed = false;  // the active end is the start
    friend constexpr bool operator==(const UTF16Selection&, const UTF16Selection&) noexcept = default;
};

// What the focused element's text input asks of the input method (four one-byte fields whose
// meaning belongs to the text input).
struct TextInputConfiguration {
    std::array<std::uint8_t, 4> fields{};
    friend constexpr bool operator==(const TextInputConfiguration&, const TextInputConfiguration&) noexcept = default;
};

class PlatformInputHandler {
public:
    virtual ~PlatformInputHandler() = default;

    virtual std::optional<UTF16Selection> selected_text_range(bool ignore_disabled_input) = 0;
    virtual std::optional<Utf16Range> marked_text_range() = 0;
    // The handler may narrow the range and reports the one it used.
    virtual std::optional<std::string> text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted_range) = 0;
    virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
    virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                std::optional<Utf16Range> new_selected_range) = 0;
    virtual void unmark_text() = 0;
    // In window coordinates.
    virtual std::optional<Bounds<Pixels>> bounds_for_range(Utf16Range range) = 0;
    virtual std::optional<std::size_t> character_index_for_point(Point<Pixels> point) = 0;
    virtual bool apple_press_and_hold_enabled() = 0;
    virtual bool query_prefers_ime_for_printable_keys() = 0;
    // Whether the focused input takes text, and how the platform should treat it; the draw
    // sends both to the platform window when they change.
    virtual bool takes_text_input() { return false; }
    virtual TextInputConfiguration text_input_configuration() { return {}; }
};

}  // namespace lumo
