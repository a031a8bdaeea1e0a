#pragma once
// MacPlatform: the application shell. One per process, created on the main thread. It owns the
// services the framework borrows (dispatcher and executors, text system, keyboard mapper,
// instance-buffer pool, cursor flag), installs LUMOApplication and its LUMOApplicationDelegate,
// runs AppKit's loop and hands the application's events to the callbacks the framework set.
//
// Every callback is taken out of the state, called with the state unlocked and put back, so a
// callback may call into the platform, even replace its own slot.

#include <objc/runtime.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumo/platform/platform.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo_apple/metal_renderer.hpp"
#include "lumo_macos/keyboard.hpp"

namespace lumo_macos {

// The buffer size the platform's instance-buffer pool starts with (2 MiB).
inline constexpr std::size_t PLATFORM_INSTANCE_BUFFER_SIZE = 0x200000;

// Relaunches the application once this process has exited (`$0` the process id, `$1` the path,
// then the arguments for the relaunched application).
extern const std::string_view RESTART_SCRIPT;

// Starts a program from an argument vector (argv[0] is the program); the error says why not.
using Spawner = std::function<lumo::Result<void>(const std::vector<std::string>& argv)>;
// start_program with the environment, the program looked up on PATH, not waited for.
lumo::Result<void> spawn_detached(const std::vector<std::string>& argv);

// What restart relaunches: the given path, else the bundle when its extension is "app", else the
// running executable (whose error comes back when even that is unknown).
lumo::Result<std::filesystem::path> restart_path(const std::optional<std::filesystem::path>& given,
                                                 const lumo::Result<std::filesystem::path>& bundle,
                                                 const lumo::Result<std::filesystem::path>& executable);

// Registers LUMOApplication and LUMOApplicationDelegate; the first call (the platform's
// construction) does it, later calls do nothing.
void build_application_classes();

// The system's thermal state as the framework knows it: 0 to 3 pass, anything else is Nominal.
lumo::ThermalState thermal_state_from_system(long value);

// The running OS version (major, minor, patch).
struct OsVersion {
    long major = 0;
    long minor = 0;
    long patch = 0;
    friend auto operator<=>(const OsVersion&, const OsVersion&) = default;
};
OsVersion os_version();

struct MacPlatformState;

class MacPlatform final : public lumo::Platform {
public:
    // Fatal "Mac platform not created on main thread" elsewhere. The text system is the one
    // windows shape with.
    MacPlatform(bool headless, std::shared_ptr<lumo::PlatformTextSystem> text_system, Spawner spawner = spawn_detached);
    ~MacPlatform() override;
    MacPlatform(const MacPlatform&) = delete;
    MacPlatform& operator=(const MacPlatform&) = delete;

    lumo::BackgroundExecutor background_executor() override;
    lumo::ForegroundExecutor foreground_executor() override;
    std::shared_ptr<lumo::PlatformTextSystem> text_system() override;
    void run(lumo::UniqueFunction<void()> on_finish_launching) override;
    void quit() override;
    void restart(std::optional<std::filesystem::path> binary_path, std::vector<std::string> arguments) override;
    void activate(bool ignoring_other_apps) override;
    void hide() override;
    void hide_other_apps() override;
    void unhide_other_apps() override;
    std::vector<std::shared_ptr<lumo::PlatformDisplay>> displays() override;
    std::shared_ptr<lumo::PlatformDisplay> primary_display() override;
    std::optional<lumo::AnyWindowHandle> active_window() override;
    std::optional<std::vector<lumo::AnyWindowHandle>> window_stack() override;
    lumo::Result<std::unique_ptr<lumo::PlatformWindow>> open_window(lumo::AnyWindowHandle handle,
                                                                    lumo::WindowParams params) override;
    lumo::WindowAppearance window_appearance() override;
    void set_window_appearance(lumo::WindowAppearance appearance) override;
    // None clears the application's override, so the system's appearance applies.
    void set_window_appearance(std::optional<lumo::WindowAppearance> appearance);

    void open_url(std::string_view url) override;
    void on_open_urls(lumo::UniqueFunction<void(std::vector<std::string>)> callback) override;
    lumo::Task<lumo::Result<void>> register_url_scheme(std::string_view scheme) override;
    lumo::Receiver<lumo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
        lumo::PathPromptOptions options) override;
    lumo::Receiver<lumo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
        std::filesystem::path directory, std::optional<std::string> suggested_name) override;
    bool can_select_mixed_files_and_dirs() override { return true; }
    void reveal_path(const std::filesystem::path& path) override;
    void open_with_system(const std::filesystem::path& path) override;

    void on_quit(lumo::UniqueFunction<bool()> callback) override;
    void on_reopen(lumo::UniqueFunction<void()> callback) override;
    void on_system_sleep(lumo::UniqueFunction<void()> callback) override;
    void on_system_wake(lumo::UniqueFunction<void()> callback) override;

    void set_menus(std::vector<lumo::Menu> menus, const lumo::Keymap& keymap) override;
    std::optional<std::vector<lumo::OwnedMenu>> get_menus() override;
    void set_dock_menu(std::vector<lumo::MenuItem> menu, const lumo::Keymap& keymap) override;
    void add_recent_document(const std::filesystem::path& path) override;
    void on_app_menu_action(lumo::UniqueFunction<void(const lumo::Action&)> callback) override;
    void on_will_open_app_menu(lumo::UniqueFunction<void()> callback) override;
    void on_validate_app_menu_command(lumo::UniqueFunction<bool(const lumo::Action&)> callback) override;

    lumo::ThermalState thermal_state() override;
    void on_thermal_state_change(lumo::UniqueFunction<void()> callback) override;
    lumo::Result<lumo::Guard> prevent_idle_sleep(std::string_view reason) override;
    void show_system_notification(lumo::SystemNotification notification) override;
    void dismiss_system_notification(std::string_view identifier) override;
    void on_system_notification_response(
        lumo::UniqueFunction<void(lumo::SystemNotificationResponse)> callback) override;
    lumo::Result<std::filesystem::path> app_path() override;
    lumo::Result<std::filesystem::path> path_for_auxiliary_executable(std::string_view name) override;

    void set_cursor_style(lumo::CursorStyle style) override;
    void hide_cursor_until_mouse_moves() override;
    bool is_cursor_visible() override;
    bool should_auto_hide_scrollbars() override;

    std::optional<lumo::ClipboardItem> read_from_clipboard() override;
    void write_to_clipboard(lumo::ClipboardItem item) override;
    std::optional<lumo::ClipboardItem> read_from_find_pasteboard() override;
    void write_to_find_pasteboard(lumo::ClipboardItem item) override;
    lumo::Task<lumo::Result<void>> write_credentials(std::string_view url, std::string_view user_name,
                                                     std::span<const std::uint8_t> password) override;
    lumo::Task<lumo::Result<lumo::SavedCredentials>> read_credentials(std::string_view url) override;
    lumo::Task<lumo::Result<void>> delete_credentials(std::string_view url) override;

    std::unique_ptr<lumo::PlatformKeyboardLayout> keyboard_layout() override;
    std::shared_ptr<lumo::PlatformKeyboardMapper> keyboard_mapper() override;
    void on_keyboard_layout_change(lumo::UniqueFunction<void()> callback) override;

    // For the delegate's handlers: the state behind the "platform" pointer.
    MacPlatformState& state() { return *state_; }

private:
    void ensure_system_power_observers();

    std::unique_ptr<MacPlatformState> state_;
};

}  // namespace lumo_macos
