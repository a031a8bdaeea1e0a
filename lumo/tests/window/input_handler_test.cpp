// The platform's input method reaching a focused element through WindowInputHandler: calls run
// inside an update of the window (whose end flushes the effects), answers pass through, and
// once the window or the App is gone the calls answer as if there were no text input.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/window/input_handler.hpp"
#include "runtime/app_fixture.hpp"
#include "window/window_parts.hpp"

namespace lumo {
namespace {

// A text field that records what it was asked, with which window, and answers fixed values.
struct Field {
    // Call names in the order the handler received them.
    std::vector<std::string> calls;
    // Window id of each recorded call that carries a window. apple_press_and_hold_enabled carries
    // none, so this list can be shorter than calls.
    std::vector<WindowId> windows;
    std::string text;
    // Fixed answers to query_prefers_ime_for_printable_keys and apple_press_and_hold_enabled.
    bool prefers_ime = true;
    bool press_and_hold = false;
    // Run during replace_text_in_range, inside the window update.
    std::function<void(App&)> on_replace;
};

class FieldHandler final : public InputHandler {
public:
    // The Field is shared, so the test can still read it after the handler has been moved into the
    // adapter.
    explicit FieldHandler(std::shared_ptr<Field> field) : field_(std::move(field)) {}

    // The ignore flag is recorded as a distinct call name, so the log shows which form the adapter
    // passed on.
    std::optional<UTF16Selection> selected_text_range(bool ignore_disabled_input, Window& window, App&) override {
        record(ignore_disabled_input ? "selected_text_range(ignore)" : "selected_text_range", window);
        return UTF16Selection{{1, 3}, true};
    }
    std::optional<Utf16Range> marked_text_range(Window& window, App&) override {
        record("marked_text_range", window);
        return Utf16Range{2, 4};
    }
    std::optional<std::string> text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted, Window& window,
                                              App&) override {
        record("text_for_range", window);
        // Always answers the two units from the start and reports that span as adjusted: for {1,
        // 5} on "hello" it gives "el" and {1, 3}.
        adjusted = Utf16Range{range.start, range.start + 2};
        return field_->text.substr(range.start, 2);
    }
    void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, Window& window,
                               App& app) override {
        record(range ? "replace_text_in_range(range)" : "replace_text_in_range", window);
        field_->text = std::string(text);
        // Lets a test act on the App from inside the window update the adapter opened.
        if (field_->on_replace)
            field_->on_replace(app);
    }
    void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view text,
                                        std::optional<Utf16Range> selected, Window& window, App&) override {
        record(selected ? "replace_and_mark(selected)" : "replace_and_mark", window);
        field_->text = std::string(text);
    }
    void unmark_text(Window& window, App&) override { record("unmark_text", window); }
    std::optional<Bounds<Pixels>> bounds_for_range(Utf16Range, Window& window, App&) override {
        record("bounds_for_range", window);
        return Bounds<Pixels>{{px(10.0f), px(20.0f)}, {px(30.0f), px(40.0f)}};
    }
    std::optional<std::size_t> character_index_for_point(Point<Pixels> point, Window& window, App&) override {
        record("character_index_for_point", window);
        // One character per 10 px: x = 35 gives index 3.
        return static_cast<std::size_t>(point.x.value / 10.0f);
    }
    // Takes no Window or App, so no window id is logged; the closing and dropping tests show it
    // still answers after those are gone.
    bool apple_press_and_hold_enabled() override {
        field_->calls.push_back("apple_press_and_hold_enabled");
        return field_->press_and_hold;
    }
    bool query_prefers_ime_for_printable_keys(Window& window, App&) override {
        record("query_prefers_ime_for_printable_keys", window);
        return field_->prefers_ime;
    }

private:
    void record(std::string call, Window& window) {
        field_->calls.push_back(std::move(call));
        field_->windows.push_back(window.window_id());
    }
    std::shared_ptr<Field> field_;
};

class WindowInputHandlerTest : public app_test::AppTest {
protected:
    WindowInputHandlerTest() {
        window_ = open_window();
        // The adapter gets an async context for the window, not the window itself, so each call
        // must find the window again through the App. The closing, dropping and borrowing tests
        // rely on that.
        adapter_.emplace(AsyncWindowContext(app().to_async(), window_), std::make_unique<FieldHandler>(field_));
        // The platform calls in outside any App update.
        release();
    }

    void close_window() {
        auto closed =
            app().update_window(window_, [](const AnyView&, Window& window, App&) { window.remove_window(); });
        // The window is removed inside an update, and that update must have run, or the later
        // checks would see an open window.
        ASSERT_TRUE(closed);
        release();
    }

    // Starts with text "hello", preferring the IME and with press-and-hold off.
    std::shared_ptr<Field> field_ = std::make_shared<Field>(Field{{}, {}, "hello", true, false, {}});
    AnyWindowHandle window_;
    // Optional so it can be built in the constructor body, once the window is open.
    std::optional<WindowInputHandler> adapter_;
};

TEST_F(WindowInputHandlerTest, EveryCallReachesTheElementInsideItsWindow) {
    WindowInputHandler& input = *adapter_;
    EXPECT_EQ(input.selected_text_range(true), (UTF16Selection{{1, 3}, true}));
    EXPECT_EQ(input.marked_text_range(), (Utf16Range{2, 4}));
    std::optional<Utf16Range> adjusted;
    EXPECT_EQ(input.text_for_range({1, 5}, adjusted), "el");
    EXPECT_EQ(adjusted, (Utf16Range{1, 3}));
    // Non-ASCII text is stored exactly as given.
    input.replace_text_in_range(std::nullopt, "héllo");
    EXPECT_EQ(field_->text, "héllo");
    input.replace_and_mark_text_in_range(Utf16Range{0, 1}, "ё", Utf16Range{1, 1});
    EXPECT_EQ(field_->text, "ё");
    input.unmark_text();
    EXPECT_EQ(input.bounds_for_range({0, 1}), (Bounds<Pixels>{{px(10.0f), px(20.0f)}, {px(30.0f), px(40.0f)}}));
    EXPECT_EQ(input.character_index_for_point({px(35.0f), px(0.0f)}), 3u);
    EXPECT_TRUE(input.query_prefers_ime_for_printable_keys());
    EXPECT_FALSE(input.apple_press_and_hold_enabled());

    EXPECT_EQ(field_->calls,
              (std::vector<std::string>{"selected_text_range(ignore)", "marked_text_range", "text_for_range",
                                        "replace_text_in_range", "replace_and_mark(selected)", "unmark_text",
                                        "bounds_for_range", "character_index_for_point",
                                        "query_prefers_ime_for_printable_keys", "apple_press_and_hold_enabled"}));
    // Nine window ids for ten calls, since apple_press_and_hold_enabled carries no window; each id
    // is the fixture's window.
    EXPECT_EQ(field_->windows, std::vector<WindowId>(9, window_.window_id));
}

TEST_F(WindowInputHandlerTest, TheEffectsOfACallAreAppliedBeforeItReturns) {
    bool deferred_ran = false;
    // The deferred closure is queued during the update the adapter opens, and it must already have
    // run when replace_text_in_range returns.
    field_->on_replace = [&](App& app) { app.defer([&](App&) { deferred_ran = true; }); };
    adapter_->replace_text_in_range(Utf16Range{0, 5}, "bye");
    EXPECT_TRUE(deferred_ran);
}

TEST_F(WindowInputHandlerTest, PendingKeystrokesInTheFocusedElementKeepPrintableKeysFromTheInputMethod) {
    FocusHandle typed_into = app().focus_handle();
    FocusHandle other = app().focus_handle();
    struct Case {
        const char* name;
        std::optional<FocusId> focused;
        std::optional<FocusId> pending_in;  // none: no pending input
        bool answer;
        bool handler_asked;
    };
    // With keystrokes pending in the focused element, the answer is false and the element is never
    // asked. Pending input elsewhere, or with nothing focused, leaves the question to the element,
    // which answers true.
    const Case cases[] = {
        {"no pending input", typed_into.id(), std::nullopt, true, true},
        {"pending in the focused element", typed_into.id(), typed_into.id(), false, false},
        {"pending in another element", other.id(), typed_into.id(), true, true},
        {"pending while nothing is focused", std::nullopt, typed_into.id(), true, true},
    };
    for (const Case& c : cases) {
        // Focus or blur, then set or clear pending input, each in its own update. Then release, so
        // the adapter's call comes from outside any update.
        if (c.focused)
            window_parts::set_focus_quietly(app(), window_, *c.focused);
        else
            static_cast<void>(app().update_window(window_, [](const AnyView&, Window& w, App& a) { w.blur(a); }));
        if (c.pending_in)
            window_parts::set_pending_input(app(), window_, *c.pending_in,
                                            app().background_executor().timer(Duration::zero()));
        else
            static_cast<void>(
                app().update_window(window_, [](const AnyView&, Window& w, App& a) { w.clear_pending_keystrokes(a); }));
        release();
        // Cleared so the check below sees only the calls this one question caused.
        field_->calls.clear();
        EXPECT_EQ(adapter_->query_prefers_ime_for_printable_keys(), c.answer) << c.name;
        EXPECT_EQ(!field_->calls.empty(), c.handler_asked) << c.name;
    }
    // Clears the last pending input and runs the dispatcher until parked, so the zero-duration
    // timers handed over in the cases are settled before teardown.
    static_cast<void>(
        app().update_window(window_, [](const AnyView&, Window& w, App& a) { w.clear_pending_keystrokes(a); }));
    release();
    platform().test_dispatcher()->run_until_parked();
}

TEST_F(WindowInputHandlerTest, AfterTheWindowClosedCallsAnswerNothing) {
    close_window();
    // Turned on so that a true answer below can only have come from the element.
    field_->press_and_hold = true;
    std::optional<Utf16Range> adjusted;

    EXPECT_EQ(adapter_->selected_text_range(false), std::nullopt);
    EXPECT_EQ(adapter_->marked_text_range(), std::nullopt);
    EXPECT_EQ(adapter_->text_for_range({0, 2}, adjusted), std::nullopt);
    // The out parameter is left untouched when the window is gone.
    EXPECT_EQ(adjusted, std::nullopt);
    adapter_->replace_text_in_range(std::nullopt, "lost");
    adapter_->replace_and_mark_text_in_range(std::nullopt, "lost", std::nullopt);
    adapter_->unmark_text();
    EXPECT_EQ(adapter_->bounds_for_range({0, 1}), std::nullopt);
    EXPECT_EQ(adapter_->character_index_for_point({px(1.0f), px(1.0f)}), std::nullopt);
    EXPECT_FALSE(adapter_->query_prefers_ime_for_printable_keys());
    // Neither replace call reached the text.
    EXPECT_EQ(field_->text, "hello");
    // Asked of the element itself, so it still answers.
    EXPECT_TRUE(adapter_->apple_press_and_hold_enabled());
    EXPECT_EQ(field_->calls, std::vector<std::string>{"apple_press_and_hold_enabled"});
}

TEST_F(WindowInputHandlerTest, AfterTheAppWasReleasedCallsAnswerNothing) {
    drop_app();
    EXPECT_FALSE(adapter_->query_prefers_ime_for_printable_keys());
    EXPECT_EQ(adapter_->selected_text_range(false), std::nullopt);
    adapter_->replace_text_in_range(std::nullopt, "lost");
    EXPECT_EQ(field_->text, "hello");
    // The App is gone, yet the element is still asked about press-and-hold and gives its false
    // default.
    EXPECT_FALSE(adapter_->apple_press_and_hold_enabled());
    EXPECT_EQ(field_->calls, std::vector<std::string>{"apple_press_and_hold_enabled"});
}

TEST_F(WindowInputHandlerTest, ACallWhileTheAppIsBorrowedAnswersNothing) {
    // The borrow is tried and given up, never waited on or treated as fatal.
    App& borrowed = app();
    // The test holds the App from app() while the adapter calls in, so the adapter cannot borrow
    // it.
    EXPECT_EQ(adapter_->selected_text_range(false), std::nullopt);
    EXPECT_FALSE(adapter_->query_prefers_ime_for_printable_keys());
    // Neither call reached the element.
    EXPECT_TRUE(field_->calls.empty());
    // The window is untouched and still counted.
    EXPECT_EQ(borrowed.window_count(), 1u);
}

}  // namespace
}  // namespace lumo
