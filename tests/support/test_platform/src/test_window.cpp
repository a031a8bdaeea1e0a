/*
 * A fake window whose whole state lives in a shared TestWindowState, which the platform also
 * keeps. Tests can read what the app did to the window and simulate what the system would do to
 * it. The simulate_* methods update the state first, then invoke the registered callback and
 * return what its call returns. TestWindow's methods only write state, count calls and record
 * requests. Each recorded TestPrompt is paired with a oneshot sender, which answer_prompt
 * completes in order.
 */
#include "lumo_test/test_window.hpp"

#include "lumo_test/test_atlas.hpp"

namespace lumo_test {

using namespace lumo;

bool TestWindowState::simulate_active_status_change(bool is_active) {
    active = is_active;
    // The state is stored before the callback runs, so the callback sees the new status.
    return active_status_change.call(is_active);
}

bool TestWindowState::simulate_visibility_change(WindowVisibility now) {
    visibility = now;
    return visibility_change.call(now);
}

bool TestWindowState::simulate_resize(Size<Pixels> size, float scale) {
    content_size = size;
    scale_factor = scale;
    return resize.call(size, scale);
}

bool TestWindowState::simulate_appearance_change(WindowAppearance now) {
    appearance = now;
    return appearance_changed.call();
}

bool TestWindowState::simulate_close() {
    // Taking the callback means a second close returns false.
    auto callback = close.take();
    if (!callback)
        return false;
    callback();
    return true;
}

bool TestWindowState::simulate_close_in_place() {
    auto callback = close.take();
    if (!callback)
        return false;
    // Unlike simulate_close, the callback is owned by the state during and after its call, rather
    // than by this stack frame.
    running_close = std::make_unique<lumo::UniqueFunction<void()>>(std::move(callback));
    (*running_close)();
    return true;
}

bool TestWindowState::answer_prompt(std::size_t index) {
    if (prompt_senders_.empty())
        return false;
    // Answers the oldest waiting prompt. Returns false when no prompt is waiting or when the send
    // gives no value.
    auto sender = std::move(prompt_senders_.front());
    prompt_senders_.erase(prompt_senders_.begin());
    return sender.send(index).has_value();
}

TestWindow::TestWindow(std::shared_ptr<TestWindowState> state) : state_(std::move(state)) {}

Result<RawWindowHandle> TestWindow::window_handle() {
    // The state stands in for the native view: one identity per window.
    return RawWindowHandle{state_.get()};
}

WindowBounds TestWindow::window_bounds() {
    // A value set by a test wins. Otherwise fullscreen reports the bounds to restore, not the
    // display's bounds.
    if (state_->reported_window_bounds)
        return *state_->reported_window_bounds;
    if (state_->fullscreen)
        return WindowBounds::Fullscreen(state_->restore_bounds);
    return WindowBounds::Windowed(state_->bounds);
}

std::optional<Receiver<std::size_t>> TestWindow::prompt(PromptLevel level, std::string_view message,
                                                        std::optional<std::string_view> detail,
                                                        std::span<const PromptButton> answers) {
    TestPrompt prompt{level, std::string(message), std::nullopt, {answers.begin(), answers.end()}};
    if (detail)
        prompt.detail = std::string(*detail);
    state_->prompts.push_back(std::move(prompt));
    auto [sender, receiver] = task_runtime::oneshot::channel<std::size_t>();
    state_->prompt_senders_.push_back(std::move(sender));
    return std::move(receiver);
}

void TestWindow::activate() {
    state_->active = true;
    ++state_->activations;
}

void TestWindow::toggle_fullscreen() {
    // Entering fullscreen saves the windowed bounds and takes the display's bounds when there is a
    // display. Leaving puts the saved bounds back.
    if (!state_->fullscreen) {
        state_->restore_bounds = state_->bounds;
        state_->fullscreen = true;
        if (state_->display)
            state_->bounds = state_->display->bounds();
    } else {
        state_->bounds = state_->restore_bounds;
        state_->fullscreen = false;
    }
}

void TestWindow::draw(const Scene& scene) {
    ++state_->draws;
    // Grown as a vector grows, not to each new count: a steady frame copies into kept storage.
    state_->drawn_quads.clear();
    state_->drawn_quads.insert(state_->drawn_quads.end(), scene.quads().begin(), scene.quads().end());
}

std::shared_ptr<PlatformAtlas> TestWindow::sprite_atlas() {
    // Made on first use and then shared, so every call returns the same atlas.
    if (!state_->atlas)
        state_->atlas = std::make_shared<TestAtlas>();
    return state_->atlas;
}

void TestWindow::set_tabbing_identifier(std::optional<std::string_view> identifier) {
    if (identifier)
        state_->tabbing_identifier = std::string(*identifier);
    else
        state_->tabbing_identifier.reset();
}

Result<void> TestWindow::restore_native_window_state(std::span<const std::uint8_t> bytes) {
    state_->native_state = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return {};
}

bool TestWindow::start_external_drag(FileDragPaths paths) {
    state_->external_drags.push_back(std::move(paths));
    // Every drag is recorded. The result is whatever the test set in external_drag_starts.
    return state_->external_drag_starts;
}

}  // namespace lumo_test
