/*
 * Wraps one MacWindow, held by value and moved in at construction, in the framework's window
 * interface. Almost every override forwards its arguments to the same-named method of that window,
 * moving callbacks and owned objects into it. A few overrides answer without the window: the
 * display handle is a default value, the app id and accessibility-bounds calls do nothing, and
 * restoring native state reports success whatever happened. native() reaches the window itself for
 * work the interface has no method for.
 */
#pragma once
// MacWindow as the framework's PlatformWindow: what MacPlatform::open_window hands the
// framework. Each operation goes to the native window; those this system does not have keep
// the interface's constant answers (not hovered, no GPU specs, no subpixel text, callbacks it
// never calls dropped).

#include <memory>

#include "lumo/platform/platform_window.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo_macos/window.hpp"

namespace lumo_macos {

// Final, with the window as its only state, so destroying this wrapper destroys the MacWindow
// member with it.
class MacPlatformWindow final : public lumo::PlatformWindow {
public:
    // Takes the window by value and moves it in, so the caller gives up its MacWindow and this
    // object owns the one in use.
    explicit MacPlatformWindow(MacWindow window) : window_(std::move(window)) {}

    // A reference into this object: valid only while this wrapper lives, and not to be kept past
    // it.
    MacWindow& native() noexcept { return window_; }

    lumo::Result<lumo::RawWindowHandle> window_handle() override;
    // No lookup happens: every call succeeds with a default-constructed RawDisplayHandle.
    lumo::Result<lumo::RawDisplayHandle> display_handle() override { return lumo::RawDisplayHandle{}; }

    lumo::Bounds<lumo::Pixels> bounds() override { return window_.bounds(); }
    bool is_maximized() override { return window_.is_maximized(); }
    lumo::WindowBounds window_bounds() override { return window_.window_bounds(); }
    lumo::Size<lumo::Pixels> content_size() override { return window_.content_size(); }
    void resize(lumo::Size<lumo::Pixels> size) override { window_.resize(size); }
    float scale_factor() override { return window_.scale_factor(); }
    lumo::WindowAppearance appearance() override { return window_.appearance(); }
    std::shared_ptr<lumo::PlatformDisplay> display() override { return window_.display(); }
    lumo::Point<lumo::Pixels> mouse_position() override { return window_.mouse_position(); }
    lumo::Modifiers modifiers() override { return window_.modifiers(); }
    bool capslock() override { return window_.capslock(); }

    // Ownership of the handler moves into the window; take_input_handler moves it back out to the
    // caller as a unique_ptr.
    void set_input_handler(std::unique_ptr<lumo::PlatformInputHandler> input_handler) override {
        window_.set_input_handler(std::move(input_handler));
    }
    std::unique_ptr<lumo::PlatformInputHandler> take_input_handler() override { return window_.take_input_handler(); }
    // message, detail and answers are non-owning views into the caller's memory, so the window
    // must copy anything it keeps past this call; its optional receiver comes back unchanged.
    std::optional<lumo::Receiver<std::size_t>> prompt(lumo::PromptLevel level, std::string_view message,
                                                      std::optional<std::string_view> detail,
                                                      std::span<const lumo::PromptButton> answers) override {
        return window_.prompt(level, message, detail, answers);
    }

    void activate() override { window_.activate(); }
    void request_attention() override { window_.request_attention(); }
    bool is_active() override { return window_.is_active(); }
    lumo::WindowVisibility visibility() override { return window_.visibility(); }
    lumo::WindowBackgroundAppearance background_appearance() override { return window_.background_appearance(); }
    void set_title(std::string_view title) override { window_.set_title(title); }
    void set_background_appearance(lumo::WindowBackgroundAppearance appearance) override {
        window_.set_background_appearance(appearance);
    }
    void minimize() override { window_.minimize(); }
    void zoom() override { window_.zoom(); }
    void toggle_fullscreen() override { window_.toggle_fullscreen(); }
    bool is_fullscreen() override { return window_.is_fullscreen(); }

    // Each callback is moved into the window; this wrapper keeps no copy, so the moved-from
    // argument is empty afterwards.
    void on_request_frame(lumo::UniqueFunction<void(lumo::RequestFrameOptions)> callback) override {
        window_.on_request_frame(std::move(callback));
    }
    void on_input(lumo::UniqueFunction<lumo::DispatchEventResult(lumo::PlatformInput)> callback) override {
        window_.on_input(std::move(callback));
    }
    void on_active_status_change(lumo::UniqueFunction<void(bool)> callback) override {
        window_.on_active_status_change(std::move(callback));
    }
    void on_visibility_change(lumo::UniqueFunction<void(lumo::WindowVisibility)> callback) override {
        window_.on_visibility_change(std::move(callback));
    }
    void on_resize(lumo::UniqueFunction<void(lumo::Size<lumo::Pixels>, float)> callback) override {
        window_.on_resize(std::move(callback));
    }
    void on_moved(lumo::UniqueFunction<void()> callback) override { window_.on_moved(std::move(callback)); }
    void on_should_close(lumo::UniqueFunction<bool()> callback) override {
        window_.on_should_close(std::move(callback));
    }
    void on_close(lumo::UniqueFunction<void()> callback) override { window_.on_close(std::move(callback)); }
    void on_appearance_changed(lumo::UniqueFunction<void()> callback) override {
        window_.on_appearance_changed(std::move(callback));
    }
    // The scene is passed by const reference; the window draws it during this call and gets no
    // ownership.
    void draw(const lumo::Scene& scene) override { window_.draw(scene); }
    std::shared_ptr<lumo::PlatformAtlas> sprite_atlas() override { return window_.sprite_atlas(); }
    bool allows_subpixel_text() override { return false; }

    std::string get_title() override { return window_.get_title(); }
    std::optional<std::vector<lumo::SystemWindowTab>> tabbed_windows() override { return window_.tabbed_windows(); }
    bool tab_bar_visible() override { return window_.tab_bar_visible(); }
    void set_edited(bool edited) override { window_.set_edited(edited); }
    // An empty path is none: the represented filename becomes empty either way.
    void set_document_path(std::string_view path) override {
        // The view is copied into an owned std::string before the call, so the window never holds
        // the caller's buffer; for example "notes.md" becomes an engaged optional holding a copy,
        // while "" becomes nullopt.
        window_.set_document_path(path.empty() ? std::nullopt : std::optional<std::string>(path));
    }
    void toggle_simple_fullscreen() override { window_.toggle_simple_fullscreen(); }
    bool is_simple_fullscreen() override { return window_.is_simple_fullscreen(); }
    void set_traffic_light_position(lumo::Point<lumo::Pixels> position) override {
        window_.set_traffic_light_position(position);
    }
    void show_character_palette() override { window_.show_character_palette(); }
    // Zoom and minimise are allowed as the window's style allows them.
    void titlebar_double_click() override;

    void on_move_tab_to_new_window(lumo::UniqueFunction<void()> callback) override {
        window_.on_move_tab_to_new_window(std::move(callback));
    }
    void on_merge_all_windows(lumo::UniqueFunction<void()> callback) override {
        window_.on_merge_all_windows(std::move(callback));
    }
    void on_select_previous_tab(lumo::UniqueFunction<void()> callback) override {
        window_.on_select_previous_tab(std::move(callback));
    }
    void on_select_next_tab(lumo::UniqueFunction<void()> callback) override {
        window_.on_select_next_tab(std::move(callback));
    }
    void on_toggle_tab_bar(lumo::UniqueFunction<void()> callback) override {
        window_.on_toggle_tab_bar(std::move(callback));
    }
    void merge_all_windows() override { window_.merge_all_windows(); }
    void move_tab_to_new_window() override { window_.move_tab_to_new_window(); }
    void toggle_window_tab_overview() override { window_.toggle_window_tab_overview(); }
    // A present identifier is still a view into the caller's memory, so the window must copy it to
    // keep it.
    void set_tabbing_identifier(std::optional<std::string_view> identifier) override {
        window_.set_tabbing_identifier(identifier);
    }

    std::optional<std::vector<std::uint8_t>> native_window_state() override { return window_.native_window_state(); }
    // Failures are logged by the window, never reported.
    lumo::Result<void> restore_native_window_state(std::span<const std::uint8_t> state) override {
        window_.restore_native_window_state(state);
        // Success comes back even when the window could not apply the bytes, so a caller cannot
        // tell a restored window from an unchanged one by this result.
        return {};
    }

    void start_window_move() override { window_.start_window_move(); }
    bool can_start_external_drag() override { return window_.can_start_external_drag(); }
    // The paths are moved into the window, and the answer to whether a drag started is the
    // window's own.
    bool start_external_drag(lumo::FileDragPaths paths) override {
        return window_.start_external_drag(std::move(paths));
    }
    // The app id is ignored here and stored nowhere; no GPU specs are reported either.
    void set_app_id(std::string_view) override {}
    std::optional<lumo::GpuSpecs> gpu_specs() override { return std::nullopt; }
    void update_ime_position(lumo::Bounds<lumo::Pixels> caret_bounds) override {
        window_.update_ime_position(caret_bounds);
    }
    void play_system_bell() override { window_.play_system_bell(); }

    // The callbacks are moved into the window, which owns them from here on.
    void a11y_init(lumo::A11yCallbacks callbacks) override { window_.a11y_init(std::move(callbacks)); }
    // Taken as an rvalue and moved on, so the caller's update is left moved-from.
    void a11y_tree_update(lumo::A11yTreeUpdate&& update) override { window_.a11y_tree_update(std::move(update)); }
    // Does nothing here: window moves and resizes are not passed to accessibility through this
    // call.
    void a11y_update_window_bounds() override {}

private:
    // Held directly rather than through a pointer, so every forwarding method reaches it with no
    // null case to handle.
    MacWindow window_;
};

}  // namespace lumo_macos
