#pragma once
// Platform: the application shell, the one way the framework reaches the operating system
// besides the window, dispatcher, display, text system, atlas and keyboard interfaces
// included here. Every Platform operation is called on the main thread. Operations a platform
// does not support have default bodies giving the documented answer of a platform without
// the feature.
//
// Callbacks registered with an on_ operation replace the one stored before; they run on the
// main thread outside any App update, taken out of the platform's state while they run (see
// CallbackSlot), so they may call back into the platform.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "task_runtime/oneshot.hpp"
#include "task_runtime/task.hpp"

#include "lumo/foundation/cursor_style.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/image.hpp"
#include "lumo/platform/action.hpp"
#include "lumo/platform/executor.hpp"
#include "lumo/platform/gesture_settings.hpp"
#include "lumo/platform/menu.hpp"
#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/platform/platform_display.hpp"
#include "lumo/platform/platform_input.hpp"
#include "lumo/platform/platform_keyboard.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/platform/window_handle.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/guard.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

class Keymap;
class PlatformTextSystem;

template <class T>
using Task = task_runtime::Task<T>;

// ---- Clipboard ----

// A text on the clipboard, with optional metadata that the writer attaches.
struct ClipboardString {
    std::string text;
    std::optional<std::string> metadata;

    // SeaHash (default seeds) over the text's UTF-8 bytes followed by one 0xFF byte. The
    // clipboard stores it beside the text and gives the metadata back only while the text
    // still hashes to it.
    static std::uint64_t text_hash(std::string_view text) noexcept;
    friend bool operator==(const ClipboardString&, const ClipboardString&) = default;
};

struct ClipboardEntry {
    std::variant<ClipboardString, Image, ExternalPaths> entry;
    friend bool operator==(const ClipboardEntry&, const ClipboardEntry&) = default;
};

struct ClipboardItem {
    std::vector<ClipboardEntry> entries;

    static ClipboardItem from_text(std::string text);
    // The first entry's text when it is a string.
    std::optional<std::string_view> text() const;
    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

// ---- Other records ----

// The system's thermal pressure.
enum class ThermalState : std::uint8_t { Nominal = 0, Fair = 1, Serious = 2, Critical = 3 };

// A source of screen capture. No platform of this system produces one.
class ScreenCaptureSource {
public:
    virtual ~ScreenCaptureSource() = default;
};

// The error text of a platform built without screen capture.
inline constexpr std::string_view NO_SCREEN_CAPTURE_MESSAGE = "lumo was compiled without the screen-capture feature";

// The error of a platform that cannot open pop-up windows.
inline constexpr ErrorKind POPUP_NOT_SUPPORTED{"PopupNotSupportedError"};
Error popup_not_supported_error();

struct SystemNotificationAction {
    SharedText identifier;
    SharedText title;
    friend bool operator==(const SystemNotificationAction&, const SystemNotificationAction&) = default;
};

struct SystemNotification {
    SharedText identifier;
    SharedText title;
    SharedText body;
    std::vector<SystemNotificationAction> actions;
    friend bool operator==(const SystemNotification&, const SystemNotification&) = default;
};

// Delivered when the user answers a notification.
struct SystemNotificationResponse {
    SharedText notification_identifier;
    std::optional<SharedText> action_identifier;
    friend bool operator==(const SystemNotificationResponse&, const SystemNotificationResponse&) = default;
};

struct PathPromptOptions {
    bool files = true;
    bool directories = false;
    bool multiple = false;
    std::optional<SharedText> prompt;
};

// Where window buttons go; none lets the platform decide.
struct WindowButtonLayout {
    bool buttons_on_left = true;
};

// The source of the touch-gesture settings of windows (platforms with touch input only).
class PlatformGestures {
public:
    virtual ~PlatformGestures() = default;
    virtual TouchGestureSettings touch_gesture_settings() const = 0;
};

struct Credentials {
    std::string user_name;
    std::vector<std::uint8_t> password;
    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// What the keychain holds for a URL, if anything. A record around the optional: libc++'s
// optional leaves its padding to a neighbour, where Result's flag would lie (base/expected.hpp).
struct SavedCredentials {
    std::optional<Credentials> found;
    friend bool operator==(const SavedCredentials&, const SavedCredentials&) = default;
};
// Named in app.hpp before it is complete: the check stands here.
static_assert(base::FlagOutsideValues<SavedCredentials, Error>);

using JumpListEntry = std::vector<SharedText>;

using ScreenCaptureSources = Result<std::vector<std::shared_ptr<ScreenCaptureSource>>>;

class Platform {
public:
    virtual ~Platform() = default;

    virtual BackgroundExecutor background_executor() = 0;
    virtual ForegroundExecutor foreground_executor() = 0;
    // The one text system, shared with the App's.
    virtual std::shared_ptr<PlatformTextSystem> text_system() = 0;

    // Runs the event loop on the main thread; calls `on_finish_launching` once, when the
    // application has finished launching. Returns when the application ends.
    virtual void run(UniqueFunction<void()> on_finish_launching) = 0;
    // Asks the event loop to end, after the current work (queued on the main queue).
    virtual void quit() = 0;
    // Reopens the application (the given path, else app_path) with the arguments once this
    // process has exited, then quits.
    virtual void restart(std::optional<std::filesystem::path> binary_path, std::vector<std::string> arguments) = 0;
    virtual void activate(bool ignoring_other_apps) = 0;
    virtual void hide() = 0;
    virtual void hide_other_apps() = 0;
    virtual void unhide_other_apps() = 0;

    virtual std::vector<std::shared_ptr<PlatformDisplay>> displays() = 0;
    // Null when there is none.
    virtual std::shared_ptr<PlatformDisplay> primary_display() = 0;
    virtual std::optional<AnyWindowHandle> active_window() = 0;
    // Front to back.
    virtual std::optional<std::vector<AnyWindowHandle>> window_stack() = 0;
    // Default: false.
    virtual bool is_screen_capture_supported() { return false; }
    // Default: a receiver already holding NO_SCREEN_CAPTURE_MESSAGE.
    virtual Receiver<ScreenCaptureSources> screen_capture_sources();

    // Creates the native window; the caller draws the first frame.
    virtual Result<std::unique_ptr<PlatformWindow>> open_window(AnyWindowHandle handle, WindowParams params) = 0;
    virtual WindowAppearance window_appearance() = 0;
    virtual void set_window_appearance(WindowAppearance appearance) = 0;
    // Default: none.
    virtual std::optional<WindowButtonLayout> button_layout() { return std::nullopt; }

    // A text that is no URL is logged and ignored.
    virtual void open_url(std::string_view url) = 0;
    virtual void on_open_urls(UniqueFunction<void(std::vector<std::string>)> callback) = 0;
    virtual Task<Result<void>> register_url_scheme(std::string_view scheme) = 0;
    // None when cancelled.
    virtual Receiver<Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
        PathPromptOptions options) = 0;
    virtual Receiver<Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
        std::filesystem::path directory, std::optional<std::string> suggested_name) = 0;
    virtual bool can_select_mixed_files_and_dirs() = 0;
    virtual void reveal_path(const std::filesystem::path& path) = 0;
    virtual void open_with_system(const std::filesystem::path& path) = 0;

    // The callback answers whether the App shut down.
    virtual void on_quit(UniqueFunction<bool()> callback) = 0;
    virtual void on_reopen(UniqueFunction<void()> callback) = 0;
    virtual void on_system_sleep(UniqueFunction<void()> callback) = 0;
    virtual void on_system_wake(UniqueFunction<void()> callback) = 0;
    // Default: the callback is dropped and never called.
    virtual void on_app_lifecycle(UniqueFunction<void()> callback) { (void)callback; }
    // Reserved: no caller; same shape and default as on_app_lifecycle.
    virtual void on_reserved_app_event(UniqueFunction<void()> callback) { (void)callback; }
    // Default: none.
    virtual std::shared_ptr<PlatformGestures> gestures() { return nullptr; }

    // Installs the menu bar; key equivalents come from the keymap.
    virtual void set_menus(std::vector<Menu> menus, const Keymap& keymap) = 0;
    // The menus last installed.
    virtual std::optional<std::vector<OwnedMenu>> get_menus() = 0;
    virtual void set_dock_menu(std::vector<MenuItem> menu, const Keymap& keymap) = 0;
    // Default: nothing.
    virtual void perform_dock_menu_action(std::size_t index) { (void)index; }
    virtual void add_recent_document(const std::filesystem::path& path) = 0;
    // Default: both inputs dropped, an empty list returned.
    virtual std::vector<JumpListEntry> update_jump_list(std::vector<MenuItem> menu,
                                                        std::vector<JumpListEntry> entries) {
        (void)menu;
        (void)entries;
        return {};
    }
    virtual void on_app_menu_action(UniqueFunction<void(const Action&)> callback) = 0;
    virtual void on_will_open_app_menu(UniqueFunction<void()> callback) = 0;
    // Asked whether a menu item is enabled.
    virtual void on_validate_app_menu_command(UniqueFunction<bool(const Action&)> callback) = 0;

    virtual ThermalState thermal_state() = 0;
    virtual void on_thermal_state_change(UniqueFunction<void()> callback) = 0;
    // Keeps the machine from idle sleep while the guard lives.
    virtual Result<Guard> prevent_idle_sleep(std::string_view reason) = 0;
    // Default: nothing.
    virtual void set_app_identity(std::string_view identity) { (void)identity; }
    virtual void show_system_notification(SystemNotification notification) = 0;
    virtual void dismiss_system_notification(std::string_view identifier) = 0;
    virtual void on_system_notification_response(UniqueFunction<void(SystemNotificationResponse)> callback) = 0;
    // Default: the empty text.
    virtual std::string compositor_name() { return {}; }
    // Error "app is not running inside a bundle" outside one.
    virtual Result<std::filesystem::path> app_path() = 0;
    virtual Result<std::filesystem::path> path_for_auxiliary_executable(std::string_view name) = 0;

    virtual void set_cursor_style(CursorStyle style) = 0;
    virtual void hide_cursor_until_mouse_moves() = 0;
    virtual bool is_cursor_visible() = 0;
    virtual bool should_auto_hide_scrollbars() = 0;

    virtual std::optional<ClipboardItem> read_from_clipboard() = 0;
    virtual void write_to_clipboard(ClipboardItem item) = 0;
    // Default: already resolved with read_from_clipboard's answer.
    virtual Task<std::optional<ClipboardItem>> read_from_clipboard_async() {
        return Task<std::optional<ClipboardItem>>::ready(read_from_clipboard());
    }
    virtual std::optional<ClipboardItem> read_from_find_pasteboard() = 0;
    virtual void write_to_find_pasteboard(ClipboardItem item) = 0;

    // One item per URL; writing replaces an existing one.
    virtual Task<Result<void>> write_credentials(std::string_view url, std::string_view user_name,
                                                 std::span<const std::uint8_t> password) = 0;
    // None when nothing is stored for the URL.
    virtual Task<Result<SavedCredentials>> read_credentials(std::string_view url) = 0;
    virtual Task<Result<void>> delete_credentials(std::string_view url) = 0;

    virtual std::unique_ptr<PlatformKeyboardLayout> keyboard_layout() = 0;
    virtual std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() = 0;
    // The App then asks for the layout and the mapper again.
    virtual void on_keyboard_layout_change(UniqueFunction<void()> callback) = 0;
};

// The display with that id among the platform's displays, or null.
std::shared_ptr<PlatformDisplay> find_display(Platform& platform, DisplayId id);

// Bounds of `size` centred on a display's full bounds: the display with the given id, else
// (no id, or no such display) the primary display; with no display at all, `size` at (0, 0).
Bounds<Pixels> centered_bounds(Platform& platform, std::optional<DisplayId> display, Size<Pixels> size);

}  // namespace lumo
