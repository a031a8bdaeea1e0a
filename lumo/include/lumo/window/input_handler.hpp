#pragma once
// The text input of a focused element, as the platform's input method reaches it.
//
// InputHandler is what a text-input element implements; every call gets the Window and the
// App. WindowInputHandler is the framework's PlatformInputHandler: the window lends one to its
// platform window for the focused element, and it runs each call from the platform inside an
// update of that window. When the update cannot run (the App was released or is quitting, or
// the window is gone) the call answers as if there were no text input: none, false, or
// nothing done. Nothing is reported to the platform and nothing is logged.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/platform_input_handler.hpp"
#include "lumo/runtime/app_context.hpp"

namespace lumo {

// Ranges are half-open, in UTF-16 code units of the element's text.
class InputHandler {
public:
    virtual ~InputHandler() = default;

    virtual std::optional<UTF16Selection> selected_text_range(bool ignore_disabled_input, Window& window, App& app) = 0;
    virtual std::optional<Utf16Range> marked_text_range(Window& window, App& app) = 0;
    // May narrow the range, reporting the one it used.
    virtual std::optional<std::string> text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted_range,
                                                      Window& window, App& app) = 0;
    virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Window& window,
                                       App& app) = 0;
    virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                std::optional<Utf16Range> new_selected_range, Window& window,
                                                App& app) = 0;
    virtual void unmark_text(Window& window, App& app) = 0;
    // In window coordinates.
    virtual std::optional<Bounds<Pixels>> bounds_for_range(Utf16Range range, Window& window, App& app) = 0;
    virtual std::optional<std::size_t> character_index_for_point(Point<Pixels> point, Window& window, App& app) = 0;
    virtual bool apple_press_and_hold_enabled() = 0;
    virtual bool query_prefers_ime_for_printable_keys(Window& window, App& app) = 0;
};

class WindowInputHandler final : public PlatformInputHandler {
public:
    WindowInputHandler(AsyncWindowContext cx, std::unique_ptr<InputHandler> handler)
        : cx_(std::move(cx)), handler_(std::move(handler)) {}

    std::optional<UTF16Selection> selected_text_range(bool ignore_disabled_input) override;
    std::optional<Utf16Range> marked_text_range() override;
    std::optional<std::string> text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted_range) override;
    void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override;
    void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                        std::optional<Utf16Range> new_selected_range) override;
    void unmark_text() override;
    std::optional<Bounds<Pixels>> bounds_for_range(Utf16Range range) override;
    std::optional<std::size_t> character_index_for_point(Point<Pixels> point) override;
    // Asked of the element directly, without an update: it holds even after the window is gone.
    bool apple_press_and_hold_enabled() override;
    // False while multi-keystroke input typed into the focused element is pending, so the
    // keystrokes reach the key bindings rather than the input method.
    bool query_prefers_ime_for_printable_keys() override;

    InputHandler& handler() noexcept { return *handler_; }

private:
    AsyncWindowContext cx_;
    std::unique_ptr<InputHandler> handler_;
};

}  // namespace lumo
