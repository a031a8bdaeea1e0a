/*
 * Forwards the platform's text-input queries and edits to the window's input handler, each run
 * inside an update of the window and App through cx_. Queries flatten the update's optional and
 * the handler's own optional into one, so a failed update reads as no answer. For
 * query_prefers_ime_for_printable_keys it reads as false.
 */
#include "lumo/window/input_handler.hpp"

#include "lumo/runtime/app.hpp"
#include "window/input_routing.hpp"

namespace lumo {

// A failed update (App released or quitting, window gone) is dropped on purpose: the platform
// is told nothing and sees no text input.

std::optional<UTF16Selection> WindowInputHandler::selected_text_range(bool ignore_disabled_input) {
    auto result = cx_.update(
        [&](Window& window, App& app) { return handler_->selected_text_range(ignore_disabled_input, window, app); });
    return result ? *result : std::nullopt;
}

std::optional<Utf16Range> WindowInputHandler::marked_text_range() {
    auto result = cx_.update([&](Window& window, App& app) { return handler_->marked_text_range(window, app); });
    return result ? *result : std::nullopt;
}

std::optional<std::string> WindowInputHandler::text_for_range(Utf16Range range,
                                                              std::optional<Utf16Range>& adjusted_range) {
    // The handler may set adjusted_range; when the update fails, it keeps whatever the caller
    // passed in.
    auto result = cx_.update(
        [&](Window& window, App& app) { return handler_->text_for_range(range, adjusted_range, window, app); });
    return result ? std::move(*result) : std::nullopt;
}

void WindowInputHandler::replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) {
    static_cast<void>(
        cx_.update([&](Window& window, App& app) { handler_->replace_text_in_range(range, text, window, app); }));
}

void WindowInputHandler::replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                        std::optional<Utf16Range> new_selected_range) {
    static_cast<void>(cx_.update([&](Window& window, App& app) {
        handler_->replace_and_mark_text_in_range(range, text, new_selected_range, window, app);
    }));
}

void WindowInputHandler::unmark_text() {
    static_cast<void>(cx_.update([&](Window& window, App& app) { handler_->unmark_text(window, app); }));
}

std::optional<Bounds<Pixels>> WindowInputHandler::bounds_for_range(Utf16Range range) {
    auto result = cx_.update([&](Window& window, App& app) { return handler_->bounds_for_range(range, window, app); });
    return result ? *result : std::nullopt;
}

std::optional<std::size_t> WindowInputHandler::character_index_for_point(Point<Pixels> point) {
    auto result =
        cx_.update([&](Window& window, App& app) { return handler_->character_index_for_point(point, window, app); });
    return result ? *result : std::nullopt;
}

// Unlike the other methods, this asks handler_ directly with no update, so its answer does not
// depend on an update succeeding.
bool WindowInputHandler::apple_press_and_hold_enabled() { return handler_->apple_press_and_hold_enabled(); }

bool WindowInputHandler::query_prefers_ime_for_printable_keys() {
    auto result = cx_.update([&](Window& window, App& app) {
        // No focus on either side counts as the same focus.
        const std::optional<PendingInput>& pending = window.pending_input();
        // While keystrokes wait in the keymap under the current focus, printable keys are not
        // routed to the IME, so the next key can reach key dispatch and continue the sequence.
        if (pending && pending->focus == window.focused())
            return false;
        return handler_->query_prefers_ime_for_printable_keys(window, app);
    });
    // False both when the update failed and when the handler said no.
    return result && *result;
}

}  // namespace lumo
