#pragma once
// TestWindow: the platform window of the test platform. Its state lives in a shared
// TestWindowState that the test platform also keeps, so a test can look at (and change) a
// window the framework owns, and see that it was dropped.
//
// Operations only read and change the state; they never call back into the framework. The
// test fires the callbacks through the state's simulate_ operations, the way the system would:
// each callback is taken out of its slot while it runs. Operations the macOS window leaves
// unsupported keep the interface's default answers; the viewport, insets, button-layout, hover
// and window-control callbacks, which the macOS window drops, are kept so that a test can fire
// them, and map_window, set_app_id and
// set_decoration_mode are recorded.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "task_runtime/oneshot.hpp"

#include "lumo/foundation/scene.hpp"
#include "lumo/platform/accessibility.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/platform/window_handle.hpp"
#include "lumo/support/callback_slot.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo_test {

class TestAtlas;

struct TestPrompt {
    lumo::PromptLevel level = lumo::PromptLevel::Info;
    std::string message;
    std::optional<std::string> detail;
    std::vector<lumo::PromptButton> answers;
};

struct TestWindowState {
    lumo::AnyWindowHandle handle;
    lumo::WindowParams params;

    // ---- Geometry and state, as the window reports them ----
    lumo::Bounds<lumo::Pixels> bounds;  // the frame in screen coordinates
    lumo::Size<lumo::Pixels> content_size;
    float scale_factor = 1.0f;
    lumo::WindowAppearance appearance = lumo::WindowAppearance::Light;
    lumo::WindowBackgroundAppearance background_appearance = lumo::WindowBackgroundAppearance::Opaque;
    std::shared_ptr<lumo::PlatformDisplay> display;
    lumo::Point<lumo::Pixels> mouse_position;
    lumo::Modifiers modifiers;
    bool capslock = false;
    bool active = false;
    lumo::WindowVisibility visibility = lumo::WindowVisibility::Visible;
    bool maximized = false;  // zoomed
    // What window_bounds answers instead of the placement read from the state (say, Maximized).
    std::optional<lumo::WindowBounds> reported_window_bounds;
    bool fullscreen = false;
    lumo::Bounds<lumo::Pixels> restore_bounds;  // the frame before full screen
    bool simple_fullscreen = false;
    bool minimized = false;
    std::string title;
    bool edited = false;
    std::string document_path;
    std::optional<lumo::Point<lumo::Pixels>> traffic_light_position;
    std::optional<std::string> tabbing_identifier;
    bool tab_bar_visible = false;
    std::optional<std::vector<lumo::SystemWindowTab>> tabbed_windows;
    std::optional<std::vector<std::uint8_t>> native_state;
    bool allows_subpixel_text = false;
    bool can_start_external_drag = true;
    bool external_drag_starts = true;  // what start_external_drag answers
    std::shared_ptr<TestAtlas> atlas;

    // ---- What the framework asked for ----
    std::unique_ptr<lumo::PlatformInputHandler> input_handler;
    std::optional<lumo::TextInputConfiguration> text_input_configuration;
    std::optional<bool> accepts_text_input;  // the last text_input_state_changed
    std::optional<lumo::Bounds<lumo::Pixels>> ime_position;
    std::vector<TestPrompt> prompts;
    int activations = 0;
    int attention_requests = 0;
    int draws = 0;
    std::vector<lumo::Quad> drawn_quads;  // the quads of the last scene handed over
    int scheduled_frames = 0;
    int character_palettes = 0;
    int titlebar_double_clicks = 0;
    int window_moves = 0;
    int system_bells = 0;
    int tab_merges = 0;
    int tab_moves = 0;
    int tab_overviews = 0;
    std::vector<lumo::FileDragPaths> external_drags;
    std::optional<lumo::A11yCallbacks> a11y_callbacks;
    int a11y_tree_updates = 0;
    std::optional<lumo::A11yTreeUpdate> last_a11y_tree_update;
    std::optional<lumo::WindowDecorations> decoration_mode;  // the last set_decoration_mode
    std::optional<std::string> app_id;                       // the last set_app_id
    int maps = 0;
    bool dropped = false;           // the framework has released the window
    std::function<void()> on_drop;  // called when the framework releases the window

    // ---- Callbacks, one per kind ----
    lumo::CallbackSlot<void(lumo::RequestFrameOptions)> request_frame;
    lumo::CallbackSlot<lumo::DispatchEventResult(lumo::PlatformInput)> input;
    lumo::CallbackSlot<void(bool)> active_status_change;
    lumo::CallbackSlot<void(lumo::WindowVisibility)> visibility_change;
    lumo::CallbackSlot<void(lumo::Size<lumo::Pixels>, float)> resize;
    lumo::CallbackSlot<void()> moved;
    lumo::CallbackSlot<bool()> should_close;
    lumo::CallbackSlot<void()> close;
    lumo::CallbackSlot<void()> appearance_changed;
    lumo::CallbackSlot<void()> move_tab_to_new_window;
    lumo::CallbackSlot<void()> merge_all_windows;
    lumo::CallbackSlot<void()> select_previous_tab;
    lumo::CallbackSlot<void()> select_next_tab;
    lumo::CallbackSlot<void()> toggle_tab_bar;
    lumo::CallbackSlot<void()> visual_viewport_changed;
    lumo::CallbackSlot<void(lumo::WindowInsets)> insets_changed;
    lumo::CallbackSlot<void()> button_layout_changed;
    lumo::CallbackSlot<void(bool)> hover_status_change;
    lumo::CallbackSlot<std::optional<lumo::WindowControlArea>()> hit_test_window_control;
    // The close callback while simulate_close_in_place runs it: owned by the window, so that
    // dropping the window destroys it mid-call.
    std::unique_ptr<lumo::UniqueFunction<void()>> running_close;

    // ---- The system's side: each fires its callback, if one is registered ----
    // A display-link tick (both options false unless given).
    bool simulate_request_frame(lumo::RequestFrameOptions options = {}) { return request_frame.call(options); }
    std::optional<lumo::DispatchEventResult> simulate_input(lumo::PlatformInput event) {
        return input.call(std::move(event));
    }
    // Sets the state, then fires.
    bool simulate_active_status_change(bool is_active);
    bool simulate_visibility_change(lumo::WindowVisibility now);
    bool simulate_resize(lumo::Size<lumo::Pixels> size, float scale);
    bool simulate_appearance_change(lumo::WindowAppearance now);
    bool simulate_moved() { return moved.call(); }
    // The callback's answer; none without one.
    std::optional<bool> simulate_should_close() { return should_close.call(); }
    // Runs the close callback once; later calls find it gone.
    bool simulate_close();
    // The same, with the callback left to the window while it runs, as a platform may: the
    // window's drop destroys it.
    bool simulate_close_in_place();
    // Answers the oldest open prompt with an answer's index; false when none is open.
    bool answer_prompt(std::size_t index);

private:
    friend class TestWindow;
    std::vector<task_runtime::oneshot::Sender<std::size_t>> prompt_senders_;
};

class TestWindow final : public lumo::PlatformWindow {
public:
    explicit TestWindow(std::shared_ptr<TestWindowState> state);
    ~TestWindow() override {
        state_->dropped = true;
        state_->running_close.reset();
        if (state_->on_drop)
            state_->on_drop();
    }

    const std::shared_ptr<TestWindowState>& state() const noexcept { return state_; }

    lumo::Result<lumo::RawWindowHandle> window_handle() override;
    lumo::Result<lumo::RawDisplayHandle> display_handle() override { return lumo::RawDisplayHandle{}; }
    lumo::Bounds<lumo::Pixels> bounds() override { return state_->bounds; }
    bool is_maximized() override { return state_->maximized; }
    lumo::WindowBounds window_bounds() override;
    lumo::Size<lumo::Pixels> content_size() override { return state_->content_size; }
    void resize(lumo::Size<lumo::Pixels> size) override { state_->content_size = size; }
    float scale_factor() override { return state_->scale_factor; }
    lumo::WindowAppearance appearance() override { return state_->appearance; }
    std::shared_ptr<lumo::PlatformDisplay> display() override { return state_->display; }
    lumo::Point<lumo::Pixels> mouse_position() override { return state_->mouse_position; }
    lumo::Modifiers modifiers() override { return state_->modifiers; }
    bool capslock() override { return state_->capslock; }

    void set_input_handler(std::unique_ptr<lumo::PlatformInputHandler> input_handler) override {
        state_->input_handler = std::move(input_handler);
    }
    std::unique_ptr<lumo::PlatformInputHandler> take_input_handler() override {
        return std::move(state_->input_handler);
    }
    void set_text_input_configuration(lumo::TextInputConfiguration configuration) override {
        state_->text_input_configuration = configuration;
    }
    std::optional<lumo::Receiver<std::size_t>> prompt(lumo::PromptLevel level, std::string_view message,
                                                      std::optional<std::string_view> detail,
                                                      std::span<const lumo::PromptButton> answers) override;

    void activate() override;
    void request_attention() override { ++state_->attention_requests; }
    bool is_active() override { return state_->active; }
    lumo::WindowVisibility visibility() override { return state_->visibility; }
    lumo::WindowBackgroundAppearance background_appearance() override { return state_->background_appearance; }
    void set_title(std::string_view title) override { state_->title = std::string(title); }
    void set_background_appearance(lumo::WindowBackgroundAppearance appearance) override {
        state_->background_appearance = appearance;
    }
    void minimize() override { state_->minimized = true; }
    void zoom() override { state_->maximized = !state_->maximized; }
    void toggle_fullscreen() override;
    bool is_fullscreen() override { return state_->fullscreen; }

    void on_request_frame(lumo::UniqueFunction<void(lumo::RequestFrameOptions)> callback) override {
        state_->request_frame.set(std::move(callback));
    }
    void on_input(lumo::UniqueFunction<lumo::DispatchEventResult(lumo::PlatformInput)> callback) override {
        state_->input.set(std::move(callback));
    }
    void on_active_status_change(lumo::UniqueFunction<void(bool)> callback) override {
        state_->active_status_change.set(std::move(callback));
    }
    void on_visibility_change(lumo::UniqueFunction<void(lumo::WindowVisibility)> callback) override {
        state_->visibility_change.set(std::move(callback));
    }
    void on_resize(lumo::UniqueFunction<void(lumo::Size<lumo::Pixels>, float)> callback) override {
        state_->resize.set(std::move(callback));
    }
    void on_moved(lumo::UniqueFunction<void()> callback) override { state_->moved.set(std::move(callback)); }
    void on_should_close(lumo::UniqueFunction<bool()> callback) override {
        state_->should_close.set(std::move(callback));
    }
    void on_close(lumo::UniqueFunction<void()> callback) override { state_->close.set(std::move(callback)); }
    void on_appearance_changed(lumo::UniqueFunction<void()> callback) override {
        state_->appearance_changed.set(std::move(callback));
    }
    void draw(const lumo::Scene& scene) override;
    void schedule_frame() override { ++state_->scheduled_frames; }
    std::shared_ptr<lumo::PlatformAtlas> sprite_atlas() override;
    bool allows_subpixel_text() override { return state_->allows_subpixel_text; }

    std::string get_title() override { return state_->title; }
    std::optional<std::vector<lumo::SystemWindowTab>> tabbed_windows() override { return state_->tabbed_windows; }
    bool tab_bar_visible() override { return state_->tab_bar_visible; }
    void set_edited(bool edited) override { state_->edited = edited; }
    void set_document_path(std::string_view path) override { state_->document_path = std::string(path); }
    void toggle_simple_fullscreen() override { state_->simple_fullscreen = !state_->simple_fullscreen; }
    bool is_simple_fullscreen() override { return state_->simple_fullscreen; }
    void set_traffic_light_position(lumo::Point<lumo::Pixels> position) override {
        state_->traffic_light_position = position;
    }
    void show_character_palette() override { ++state_->character_palettes; }
    void titlebar_double_click() override { ++state_->titlebar_double_clicks; }

    void on_move_tab_to_new_window(lumo::UniqueFunction<void()> callback) override {
        state_->move_tab_to_new_window.set(std::move(callback));
    }
    void on_merge_all_windows(lumo::UniqueFunction<void()> callback) override {
        state_->merge_all_windows.set(std::move(callback));
    }
    void on_select_previous_tab(lumo::UniqueFunction<void()> callback) override {
        state_->select_previous_tab.set(std::move(callback));
    }
    void on_select_next_tab(lumo::UniqueFunction<void()> callback) override {
        state_->select_next_tab.set(std::move(callback));
    }
    void on_toggle_tab_bar(lumo::UniqueFunction<void()> callback) override {
        state_->toggle_tab_bar.set(std::move(callback));
    }
    void merge_all_windows() override { ++state_->tab_merges; }
    void move_tab_to_new_window() override { ++state_->tab_moves; }
    void toggle_window_tab_overview() override { ++state_->tab_overviews; }
    void set_tabbing_identifier(std::optional<std::string_view> identifier) override;

    std::optional<std::vector<std::uint8_t>> native_window_state() override { return state_->native_state; }
    lumo::Result<void> restore_native_window_state(std::span<const std::uint8_t> state) override;

    void start_window_move() override { ++state_->window_moves; }
    bool can_start_external_drag() override { return state_->can_start_external_drag; }
    bool start_external_drag(lumo::FileDragPaths paths) override;
    void update_ime_position(lumo::Bounds<lumo::Pixels> caret_bounds) override { state_->ime_position = caret_bounds; }
    void text_input_state_changed(bool accepts_text_input) override { state_->accepts_text_input = accepts_text_input; }
    void play_system_bell() override { ++state_->system_bells; }

    void set_decoration_mode(lumo::WindowDecorations mode) override { state_->decoration_mode = mode; }
    void set_app_id(std::string_view app_id) override { state_->app_id = std::string(app_id); }
    lumo::Result<void> map_window() override {
        ++state_->maps;
        return {};
    }
    // Kept so that a test can fire them, though the macOS window drops them.
    void on_visual_viewport_changed(lumo::UniqueFunction<void()> callback) override {
        state_->visual_viewport_changed.set(std::move(callback));
    }
    void on_insets_changed(lumo::UniqueFunction<void(lumo::WindowInsets)> callback) override {
        state_->insets_changed.set(std::move(callback));
    }
    void on_button_layout_changed(lumo::UniqueFunction<void()> callback) override {
        state_->button_layout_changed.set(std::move(callback));
    }
    void on_hover_status_change(lumo::UniqueFunction<void(bool)> callback) override {
        state_->hover_status_change.set(std::move(callback));
    }
    void on_hit_test_window_control(lumo::UniqueFunction<std::optional<lumo::WindowControlArea>()> callback) override {
        state_->hit_test_window_control.set(std::move(callback));
    }
    void a11y_init(lumo::A11yCallbacks callbacks) override { state_->a11y_callbacks = std::move(callbacks); }
    void a11y_tree_update(lumo::A11yTreeUpdate&& update) override {
        ++state_->a11y_tree_updates;
        state_->last_a11y_tree_update = std::move(update);
    }

private:
    std::shared_ptr<TestWindowState> state_;
};

}  // namespace lumo_test
