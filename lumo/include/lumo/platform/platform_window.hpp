#pragma once
// What the platform needs to open a native window, and the native window itself as the
// framework sees it.
//
// A PlatformWindow is created by Platform::open_window and owned by the framework's Window,
// which registers its callbacks once, before the first frame. Every operation and callback
// runs on the main thread. Callbacks are stored one per kind (registering again replaces the
// previous one) and are taken out of the window's state while they run, so a callback may call
// into the window. Operations with a body are those a platform may leave unsupported; the body
// is the answer of a platform without the feature.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "task_runtime/oneshot.hpp"

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/image.hpp"
#include "lumo/platform/keystroke.hpp"
#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/platform/platform_display.hpp"
#include "lumo/platform/platform_input.hpp"
#include "lumo/platform/platform_input_handler.hpp"
#include "lumo/platform/window_handle.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

class PlatformAtlas;
class Scene;
// The accessibility tree's records, defined with the accessibility tree.
struct A11yTreeUpdate;
struct A11yActionRequest;

enum class WindowKind : std::uint8_t { Normal = 0, PopUp = 1, PopUpWithOptions = 2, Floating = 3, Dialog = 4 };

// The application's or a window's appearance; unknown system appearances read as Light.
enum class WindowAppearance : std::uint8_t { Light = 0, VibrantLight = 1, Dark = 2, VibrantDark = 3 };

enum class WindowBackgroundAppearance : std::uint8_t { Opaque = 0, Transparent = 1, Blurred = 2 };

struct TitlebarOptions {
    std::optional<SharedText> title;
    bool appears_transparent = false;
    std::optional<Point<Pixels>> traffic_light_position;
};

// The record the framework hands to Platform::open_window; the platform owns it afterwards.
struct WindowParams {
    Bounds<Pixels> bounds;  // the chosen placement's bounds, without its kind
    std::optional<TitlebarOptions> titlebar;
    WindowKind kind = WindowKind::Normal;
    bool is_movable = true;
    bool content_blocks_titlebar_drag = false;
    bool is_resizable = true;
    bool is_minimizable = true;
    bool focus = true;
    bool show = true;
    std::optional<DisplayId> display_id;
    std::optional<Size<Pixels>> window_min_size;
    std::optional<SharedText> tabbing_identifier;
    std::optional<SharedText> app_id;
    std::shared_ptr<Image> icon;
};

// ---- Records of the window interface ----

// Given to the request-frame callback. The display link's tick gives both false.
struct RequestFrameOptions {
    bool require_presentation = false;  // a frame must be presented now
    bool force_render = false;          // draw even if nothing changed
    friend constexpr bool operator==(const RequestFrameOptions&, const RequestFrameOptions&) noexcept = default;
};

// What the window's input callback answers for an event.
struct DispatchEventResult {
    bool propagate = false;
    bool default_prevented = false;
    friend constexpr bool operator==(const DispatchEventResult&, const DispatchEventResult&) noexcept = default;
};

enum class WindowVisibility : std::uint8_t { Visible = 0, NotVisible = 1 };

// The insets of the window's content.
struct WindowInsets {
    Pixels top{};
    Pixels right{};
    Pixels bottom{};
    Pixels left{};
    friend constexpr bool operator==(const WindowInsets&, const WindowInsets&) noexcept = default;
};

// Which window controls the system provides.
struct WindowControls {
    bool fullscreen = true;
    bool maximize = true;
    bool minimize = true;
    bool window_menu = true;
    friend constexpr bool operator==(const WindowControls&, const WindowControls&) noexcept = default;
};

// Which edges of a client-decorated window touch a tiled neighbour.
struct Tiling {
    bool top = false;
    bool left = false;
    bool right = false;
    bool bottom = false;
    friend constexpr bool operator==(const Tiling&, const Tiling&) noexcept = default;
};

// Who draws the window frame: the system (server-side) or the application (client-side).
enum class WindowDecorations : std::uint8_t { Server = 0, Client = 1 };

// The decorations a window has, with the tiling state of a client-decorated one.
struct Decorations {
    WindowDecorations kind = WindowDecorations::Server;
    Tiling tiling{};  // client-side only
    friend constexpr bool operator==(const Decorations&, const Decorations&) noexcept = default;
};

// The part of a client-decorated window under the pointer.
enum class WindowControlArea : std::uint8_t { Drag = 0, Close = 1, Max = 2, Min = 3 };

enum class ResizeEdge : std::uint8_t {
    Top = 0,
    TopRight = 1,
    Right = 2,
    BottomRight = 3,
    Bottom = 4,
    BottomLeft = 5,
    Left = 6,
    TopLeft = 7,
};

enum class PromptLevel : std::uint8_t { Info = 0, Warning = 1, Critical = 2 };

// One answer of a prompt.
struct PromptButton {
    enum class Kind : std::uint64_t { Ok = 0, Cancel = 1, Other = 2 };
    Kind kind = Kind::Ok;
    SharedText label;
    friend bool operator==(const PromptButton&, const PromptButton&) = default;
};

// The files of a drag out of the application.
struct FileDragPaths {
    struct Entry {
        std::filesystem::path path;
        bool is_directory = false;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::vector<Entry> entries;
    friend bool operator==(const FileDragPaths&, const FileDragPaths&) = default;
};

struct GpuSpecs {
    bool is_software_emulated = false;
    std::string device_name;
    std::string driver_name;
    std::string driver_info;
    friend bool operator==(const GpuSpecs&, const GpuSpecs&) = default;
};

// One window of a system tab group, as the platform lists them.
struct SystemWindowTab {
    WindowId id;
    SharedText title;
    AnyWindowHandle handle;
    Instant last_active;  // set to now when the record is made

    SystemWindowTab(SharedText tab_title, AnyWindowHandle tab_handle)
        : id(tab_handle.window_id), title(std::move(tab_title)), handle(tab_handle),
          last_active(std::chrono::steady_clock::now()) {}
    friend bool operator==(const SystemWindowTab&, const SystemWindowTab&) = default;
};

// The accessibility adapter's three callbacks; the adapter may call them on any thread.
// (std::function, unlike move_only_function, accepts the tree's records while they are
// only declared.)
struct A11yCallbacks {
    std::function<std::optional<A11yTreeUpdate>()> activation;  // the initial tree, if any
    std::function<void(A11yActionRequest)> action;
    std::function<void()> deactivation;
};

// Native handles for other libraries: the window's view and the display connection (an
// AppKit display handle has no fields).
struct RawWindowHandle {
    void* native_view = nullptr;
};
// Named in window.hpp before it is complete: the check stands here (base/expected.hpp).
static_assert(base::FlagOutsideValues<RawWindowHandle, Error>);
struct RawDisplayHandle {};

class HasWindowHandle {
public:
    virtual ~HasWindowHandle() = default;
    virtual Result<RawWindowHandle> window_handle() = 0;
};

class HasDisplayHandle {
public:
    virtual ~HasDisplayHandle() = default;
    virtual Result<RawDisplayHandle> display_handle() = 0;
};

using FrameWaker = std::function<void()>;

// The answer a platform gives later (a prompt's choice, a file dialog's paths).
template <class T>
using Receiver = task_runtime::oneshot::Receiver<T>;

// One native window. Owned exclusively by the framework's Window.
class PlatformWindow : public HasWindowHandle, public HasDisplayHandle {
public:
    ~PlatformWindow() override = default;

    // ---- Geometry and state ----
    // The frame in screen coordinates.
    virtual Bounds<Pixels> bounds() = 0;
    virtual bool is_maximized() = 0;
    // The placement to save and restore: Fullscreen with the bounds from before full screen,
    // else Windowed with the frame.
    virtual WindowBounds window_bounds() = 0;
    // The drawable content area.
    virtual Size<Pixels> content_size() = 0;
    // Default: origin (0, 0) and the content size.
    virtual Bounds<Pixels> visual_viewport_bounds() { return Bounds<Pixels>{Point<Pixels>{}, content_size()}; }
    // Default: the callback is dropped.
    virtual void on_visual_viewport_changed(UniqueFunction<void()> callback) { (void)callback; }
    // Asked at the start of each draw; true refreshes everything. Default: false.
    virtual bool needs_refresh() { return false; }
    // Sets the content size.
    virtual void resize(Size<Pixels> size) = 0;
    // Device pixels per logical pixel.
    virtual float scale_factor() = 0;
    virtual WindowAppearance appearance() = 0;
    // The display showing the window; null when there is none.
    virtual std::shared_ptr<PlatformDisplay> display() = 0;
    // The pointer in window coordinates.
    virtual Point<Pixels> mouse_position() = 0;
    // The modifier keys held now.
    virtual Modifiers modifiers() = 0;
    virtual bool capslock() = 0;

    // ---- Text input ----
    // Lends the focused element's text input to the platform's input method.
    virtual void set_input_handler(std::unique_ptr<PlatformInputHandler> input_handler) = 0;
    // Takes it back, leaving none.
    virtual std::unique_ptr<PlatformInputHandler> take_input_handler() = 0;
    // Default: nothing.
    virtual void set_text_input_configuration(TextInputConfiguration configuration) { (void)configuration; }

    // A modal alert; none when the platform cannot show one. The receiver gets the index of
    // the chosen answer.
    virtual std::optional<Receiver<std::size_t>> prompt(PromptLevel level, std::string_view message,
                                                        std::optional<std::string_view> detail,
                                                        std::span<const PromptButton> answers) = 0;

    // ---- Window state ----
    // Makes the window key and brings it to the front.
    virtual void activate() = 0;
    // The dock bounces.
    virtual void request_attention() = 0;
    // Whether the window is key.
    virtual bool is_active() = 0;
    virtual WindowVisibility visibility() = 0;
    // Default: false.
    virtual bool is_hovered() { return false; }
    // As last set.
    virtual WindowBackgroundAppearance background_appearance() = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void set_background_appearance(WindowBackgroundAppearance appearance) = 0;
    virtual void minimize() = 0;
    virtual void zoom() = 0;
    virtual void toggle_fullscreen() = 0;
    virtual bool is_fullscreen() = 0;

    // ---- Frames and callbacks ----
    // Called by the window's invalidator when the window first becomes dirty. Default: none
    // (an empty function; the display link's next tick draws).
    virtual FrameWaker frame_waker() { return {}; }
    // The framework draws the window from this callback.
    virtual void on_request_frame(UniqueFunction<void(RequestFrameOptions)> callback) = 0;
    // Every input event.
    virtual void on_input(UniqueFunction<DispatchEventResult(PlatformInput)> callback) = 0;
    // The window became key (true) or stopped being key.
    virtual void on_active_status_change(UniqueFunction<void(bool)> callback) = 0;
    virtual void on_visibility_change(UniqueFunction<void(WindowVisibility)> callback) = 0;
    // Default: the callback is dropped.
    virtual void on_hover_status_change(UniqueFunction<void(bool)> callback) { (void)callback; }
    // The content size or the scale factor changed.
    virtual void on_resize(UniqueFunction<void(Size<Pixels>, float)> callback) = 0;
    virtual void on_moved(UniqueFunction<void()> callback) = 0;
    // Asked before closing; false keeps the window open.
    virtual void on_should_close(UniqueFunction<bool()> callback) = 0;
    // Default: the callback is dropped.
    virtual void on_hit_test_window_control(UniqueFunction<std::optional<WindowControlArea>()> callback) {
        (void)callback;
    }
    // Called once, when the window closes.
    virtual void on_close(UniqueFunction<void()> callback) = 0;
    virtual void on_appearance_changed(UniqueFunction<void()> callback) = 0;
    // Default: the callback is dropped.
    virtual void on_button_layout_changed(UniqueFunction<void()> callback) { (void)callback; }
    // Renders the finished scene and presents it.
    virtual void draw(const Scene& scene) = 0;
    // Asks for another request-frame callback. Default: nothing (the display link ticks anyway).
    virtual void schedule_frame() {}
    // The window's glyph and image atlas.
    virtual std::shared_ptr<PlatformAtlas> sprite_atlas() = 0;
    // Whether subpixel glyphs may be drawn. Default: false.
    virtual bool allows_subpixel_text() { return false; }

    // ---- Title, document, full screen ----
    virtual std::string get_title() = 0;
    // The windows of the window's system tab group.
    virtual std::optional<std::vector<SystemWindowTab>> tabbed_windows() = 0;
    virtual bool tab_bar_visible() = 0;
    // The unsaved-changes mark.
    virtual void set_edited(bool edited) = 0;
    // The represented file.
    virtual void set_document_path(std::string_view path) = 0;
    // Full screen without a new space.
    virtual void toggle_simple_fullscreen() = 0;
    virtual bool is_simple_fullscreen() = 0;
    // Where the close, minimise and zoom buttons sit.
    virtual void set_traffic_light_position(Point<Pixels> position) = 0;
    // The emoji and symbols panel.
    virtual void show_character_palette() = 0;
    // Performs the system's title-bar double-click action.
    virtual void titlebar_double_click() = 0;

    // ---- System tabs ----
    virtual void on_move_tab_to_new_window(UniqueFunction<void()> callback) = 0;
    virtual void on_merge_all_windows(UniqueFunction<void()> callback) = 0;
    virtual void on_select_previous_tab(UniqueFunction<void()> callback) = 0;
    virtual void on_select_next_tab(UniqueFunction<void()> callback) = 0;
    virtual void on_toggle_tab_bar(UniqueFunction<void()> callback) = 0;
    virtual void merge_all_windows() = 0;
    virtual void move_tab_to_new_window() = 0;
    virtual void toggle_window_tab_overview() = 0;
    virtual void set_tabbing_identifier(std::optional<std::string_view> identifier) = 0;

    // ---- Saved native state ----
    // The system's archived window state (size, position, space).
    virtual std::optional<std::vector<std::uint8_t>> native_window_state() = 0;
    virtual Result<void> restore_native_window_state(std::span<const std::uint8_t> state) = 0;
    // Default: window_bounds.
    virtual WindowBounds inner_window_bounds() { return window_bounds(); }
    // Whether the system or the application draws the frame. Default: nothing.
    virtual void set_decoration_mode(WindowDecorations mode) { (void)mode; }

    // ---- Client-side decorations and dragging ----
    // Default: nothing.
    virtual void show_window_menu(Point<Pixels> position) { (void)position; }
    // Begins a drag of the window by its content.
    virtual void start_window_move() = 0;
    virtual bool can_start_external_drag() = 0;
    // Starts a drag of files out of the application; whether a drag session started.
    virtual bool start_external_drag(FileDragPaths paths) = 0;
    // Default: nothing.
    virtual void start_window_resize(ResizeEdge edge) { (void)edge; }
    virtual void set_client_inset(Pixels inset) { (void)inset; }
    virtual void set_input_region(std::optional<Bounds<Pixels>> region) { (void)region; }
    // Default: server-side.
    virtual Decorations window_decorations() { return Decorations{}; }
    // Default: nothing.
    virtual void set_app_id(std::string_view app_id) { (void)app_id; }
    // Default: success without doing anything.
    virtual Result<void> map_window() { return {}; }
    // Default: all four.
    virtual WindowControls window_controls() { return WindowControls{}; }
    // No caller; does nothing.
    virtual void reserved_after_window_controls(std::uint64_t value) { (void)value; }
    // Default: none.
    virtual std::optional<GpuSpecs> gpu_specs() { return std::nullopt; }
    // Tells the input method where the caret is.
    virtual void update_ime_position(Bounds<Pixels> caret_bounds) = 0;
    // Default: all zero.
    virtual WindowInsets insets() { return WindowInsets{}; }
    // Default: the callback is dropped.
    virtual void on_insets_changed(UniqueFunction<void(WindowInsets)> callback) { (void)callback; }
    virtual void set_back_handler(UniqueFunction<void()> callback) { (void)callback; }
    // Default: nothing.
    virtual void set_back_enabled(bool enabled) { (void)enabled; }
    // No callers; do nothing.
    virtual void reserved_after_back_enabled() {}
    virtual void reserved_after_back_enabled_2() {}
    // Whether the focused element takes text input. Default: nothing.
    virtual void text_input_state_changed(bool accepts_text_input) { (void)accepts_text_input; }
    // The system beep.
    virtual void play_system_bell() = 0;

    // ---- Accessibility ----
    // Sets up the window's accessibility adapter.
    virtual void a11y_init(A11yCallbacks callbacks) = 0;
    // Publishes a new accessibility tree (the window takes it over).
    virtual void a11y_tree_update(A11yTreeUpdate&& update) = 0;
    // Default: nothing.
    virtual void a11y_update_window_bounds() {}
};

}  // namespace lumo
