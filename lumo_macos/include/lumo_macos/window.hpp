#pragma once
// The native window: a LUMOWindow or LUMOPanel holding a LUMOView, one MacWindowState behind a
// mutex shared by the MacWindow handle and the two native objects, the window's frame source
// on its display's link, the delegate notifications turned into the framework's callbacks, and
// the window features (traffic lights, full screen, simple full screen, titles, background).
//
// Every operation runs on the main thread. No callback is called with the state locked: a
// handler takes the callback out of its slot, calls it unlocked and puts it back.

#include <objc/runtime.h>

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/foundation/cursor_style.hpp"
#include "lumo/platform/executor.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo_apple/metal_renderer.hpp"
#include "lumo_macos/a11y_adapter.hpp"
#include "lumo_macos/display.hpp"

namespace lumo_macos {

// Registers LUMOWindow, LUMOPanel, LUMOView, BlurredView and the two window-state archiver
// classes with the runtime; the first call does it, later calls do nothing.
void build_classes();
Class window_class();
Class panel_class();
Class view_class();
Class blurred_view_class();

struct MacWindowShared;

// The appearance an NSAppearance name stands for (a window's or the application's). A name this
// does not know reads as Light, with a line on the log (under `log_target`) and standard error.
lumo::WindowAppearance appearance_named(id name, std::string_view log_target);

class MacWindow {
public:
    static MacWindow open(lumo::AnyWindowHandle handle, lumo::WindowParams params,
                          std::shared_ptr<std::atomic<bool>> cursor_visible, lumo::ForegroundExecutor foreground,
                          std::shared_ptr<lumo_apple::InstanceBufferPool> instance_buffer_pool);
    MacWindow(MacWindow&&) noexcept;
    MacWindow& operator=(MacWindow&&) = delete;
    // Ends the frame source and closes the window from a main-thread task.
    ~MacWindow();

    id native_window() const;
    id native_view() const;

    // ---- Queries ----
    lumo::Bounds<lumo::Pixels> bounds();
    bool is_maximized();
    lumo::WindowBounds window_bounds();
    lumo::Size<lumo::Pixels> content_size();
    float scale_factor();
    // An appearance the system names and this does not know reads as Light, with a line on the
    // log and standard error.
    lumo::WindowAppearance appearance();
    bool is_active();
    // The display of the window's screen; null without one.
    std::shared_ptr<MacDisplay> display();
    lumo::WindowVisibility visibility();
    bool is_fullscreen();
    bool is_simple_fullscreen();
    std::string get_title();

    // Renders the scene into the window's layer and presents it.
    void draw(const lumo::Scene& scene);
    std::shared_ptr<lumo_apple::MetalAtlas> sprite_atlas();
    id layer() const;

    // ---- Callbacks ----
    void on_request_frame(lumo::UniqueFunction<void(lumo::RequestFrameOptions)> callback);
    void on_active_status_change(lumo::UniqueFunction<void(bool)> callback);
    void on_visibility_change(lumo::UniqueFunction<void(lumo::WindowVisibility)> callback);
    void on_resize(lumo::UniqueFunction<void(lumo::Size<lumo::Pixels>, float)> callback);
    void on_moved(lumo::UniqueFunction<void()> callback);
    void on_should_close(lumo::UniqueFunction<bool()> callback);
    void on_close(lumo::UniqueFunction<void()> callback);
    void on_appearance_changed(lumo::UniqueFunction<void()> callback);

    // ---- Features ----
    void set_traffic_light_position(lumo::Point<lumo::Pixels> position);
    void toggle_fullscreen();
    void toggle_simple_fullscreen();
    void zoom();
    void minimize();
    void activate();
    void resize(lumo::Size<lumo::Pixels> size);
    void titlebar_double_click(bool zoom_allowed, bool minimize_allowed);
    void start_window_move();
    void set_title(std::string_view title);
    void set_edited(bool edited);
    void set_document_path(const std::optional<std::string>& path);
    void request_attention();
    void play_system_bell();

    // ---- Background ----
    void set_background_appearance(lumo::WindowBackgroundAppearance appearance);
    lumo::WindowBackgroundAppearance background_appearance();
    id blur_view();  // the BlurredView behind the content while Blurred

    // ---- Accessibility ----
    // A new adapter for the window, replacing any earlier one; the deactivation callback is
    // dropped (this system never deactivates).
    void a11y_init(lumo::A11yCallbacks callbacks);
    // Dropped before a11y_init and while no assistive client is active.
    void a11y_tree_update(lumo::A11yTreeUpdate&& update);
    // What the assistive clients talk to; null before a11y_init.
    std::shared_ptr<MacA11yAdapter> a11y_adapter();

    // ---- Input (keys and the input method; mouse, cursor and drags) ----
    void on_input(lumo::UniqueFunction<lumo::DispatchEventResult(lumo::PlatformInput)> callback);
    void set_input_handler(std::unique_ptr<lumo::PlatformInputHandler> handler);
    std::unique_ptr<lumo::PlatformInputHandler> take_input_handler();
    // Asks the input method, from a main-thread task, to read the caret's rectangle again.
    void update_ime_position(lumo::Bounds<lumo::Pixels> caret_bounds);
    void show_character_palette();
    lumo::Point<lumo::Pixels> mouse_position();
    lumo::Modifiers modifiers();
    bool capslock();
    bool can_start_external_drag() { return true; }
    // Files dragged out to other applications; only between a left mouse-down and its mouse-up.
    bool start_external_drag(lumo::FileDragPaths paths);

    // ---- Prompts ----
    // An alert sheet on the window, shown one main-loop turn later; the receiver gets the
    // pressed answer's index, or is cancelled when the window closed first or the sheet ended
    // without one of the answers.
    std::optional<lumo::Receiver<std::size_t>> prompt(lumo::PromptLevel level, std::string_view message,
                                                      std::optional<std::string_view> detail,
                                                      std::span<const lumo::PromptButton> answers);

    // ---- Native tabs ----
    // This window's tab group (panels and foreign windows left out), none when not tabbed.
    std::optional<std::vector<lumo::SystemWindowTab>> tabbed_windows();
    bool tab_bar_visible();
    void on_move_tab_to_new_window(lumo::UniqueFunction<void()> callback);
    void on_merge_all_windows(lumo::UniqueFunction<void()> callback);
    void on_select_previous_tab(lumo::UniqueFunction<void()> callback);
    void on_select_next_tab(lumo::UniqueFunction<void()> callback);
    void on_toggle_tab_bar(lumo::UniqueFunction<void()> callback);
    // Queued on the main queue: they return at once.
    void merge_all_windows();
    void move_tab_to_new_window();
    void toggle_window_tab_overview();
    // Automatic tabbing on, for every window, with the identifier; off without one.
    void set_tabbing_identifier(std::optional<std::string_view> identifier);

    // ---- Saved native state ----
    // AppKit's restorable state as keyed-archive bytes; none in full screen or on failure.
    std::optional<std::vector<std::uint8_t>> native_window_state();
    // Failures are logged only; empty bytes do nothing.
    void restore_native_window_state(std::span<const std::uint8_t> state);

private:
    explicit MacWindow(std::shared_ptr<MacWindowShared> shared);
    std::shared_ptr<MacWindowShared> shared_;
};

// The application's main window when it is a LUMOWindow (panels are never reported).
std::optional<lumo::AnyWindowHandle> active_window();
// Every LUMOWindow of the application, front to back.
std::vector<lumo::AnyWindowHandle> ordered_windows();

// The platform's cursor style goes to the key window (else the main window) when it is one of
// ours; its cursor rectangles are rebuilt only when the style changes.
void set_active_window_cursor_style(lumo::CursorStyle style);

// Strips a visual-effect view's layer tree of its backgrounds, its chameleon layers and its
// saturation filter, so the blur shows the window's own colours.
void remove_layer_background(id layer);

}  // namespace lumo_macos
