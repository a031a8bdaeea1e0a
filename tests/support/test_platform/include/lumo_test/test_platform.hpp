#pragma once
// TestPlatform: the platform framework tests run on. Everything that would reach the
// operating system is kept in memory where a test can set it or read it back:
//
// - displays (settable; the first is the primary display), appearance, thermal state,
//   active window and window stack, cursor, scroll-bar preference;
// - the clipboard and the find pasteboard; credentials, one item per URL (never written to
//   disk); opened URLs, registered URL schemes, revealed and opened paths, recent documents,
//   notifications, menus and the dock menu, idle-sleep and quit/restart requests;
// - every on_ callback, stored one per kind; the simulate_ operations fire them the way the
//   system would (taken out of the slot while they run);
// - windows: open_window makes a TestWindow whose state the platform keeps (windows()).
//
// The dispatcher is a TestDispatcher by default (deterministic, virtual clock); a test can
// give another one (a ThreadedDispatcher for sanitizer runs). The text system is a
// FakeTextSystem unless another is given. Path prompts answer with the answers queued by the
// test, and none (cancelled) when the queue is empty.

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/platform/platform.hpp"
#include "lumo/support/callback_slot.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo/text/platform_text_system.hpp"

#include "lumo_test/test_dispatcher.hpp"
#include "lumo_test/test_display.hpp"
#include "lumo_test/test_window.hpp"

namespace lumo_test {

class TestKeyboardLayout final : public lumo::PlatformKeyboardLayout {
public:
    TestKeyboardLayout(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
    std::string id() const override { return id_; }
    std::string name() const override { return name_; }

private:
    std::string id_;
    std::string name_;
};

class TestPlatform final : public lumo::Platform {
public:
    // A TestDispatcher and a FakeTextSystem; one 1920 by 1080 display (id 1) at (0, 0).
    TestPlatform();
    TestPlatform(std::shared_ptr<lumo::PlatformDispatcher> dispatcher,
                 std::shared_ptr<lumo::PlatformTextSystem> text_system);

    // ---- The platform interface ----
    lumo::BackgroundExecutor background_executor() override;
    lumo::ForegroundExecutor foreground_executor() override;
    std::shared_ptr<lumo::PlatformTextSystem> text_system() override { return text_system_; }
    // Calls the callback, then (with a TestDispatcher) runs the dispatcher until parked.
    void run(lumo::UniqueFunction<void()> on_finish_launching) override;
    void quit() override { ++quit_requests_; }
    void restart(std::optional<std::filesystem::path> binary_path, std::vector<std::string> arguments) override;
    void activate(bool ignoring_other_apps) override;
    void hide() override { hidden_ = true; }
    void hide_other_apps() override { other_apps_hidden_ = true; }
    void unhide_other_apps() override { other_apps_hidden_ = false; }
    std::vector<std::shared_ptr<lumo::PlatformDisplay>> displays() override;
    std::shared_ptr<lumo::PlatformDisplay> primary_display() override;
    std::optional<lumo::AnyWindowHandle> active_window() override { return active_window_; }
    std::optional<std::vector<lumo::AnyWindowHandle>> window_stack() override { return window_stack_; }
    lumo::Result<std::unique_ptr<lumo::PlatformWindow>> open_window(lumo::AnyWindowHandle handle,
                                                                    lumo::WindowParams params) override;
    lumo::WindowAppearance window_appearance() override { return appearance_; }
    void set_window_appearance(lumo::WindowAppearance appearance) override { appearance_ = appearance; }
    void open_url(std::string_view url) override { opened_urls_.emplace_back(url); }
    void on_open_urls(lumo::UniqueFunction<void(std::vector<std::string>)> callback) override;
    lumo::Task<lumo::Result<void>> register_url_scheme(std::string_view scheme) override;
    lumo::Receiver<lumo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
        lumo::PathPromptOptions options) override;
    lumo::Receiver<lumo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
        std::filesystem::path directory, std::optional<std::string> suggested_name) override;
    bool can_select_mixed_files_and_dirs() override { return true; }
    void reveal_path(const std::filesystem::path& path) override { revealed_paths_.push_back(path); }
    void open_with_system(const std::filesystem::path& path) override { opened_paths_.push_back(path); }
    void on_quit(lumo::UniqueFunction<bool()> callback) override { quit_callback_.set(std::move(callback)); }
    void on_reopen(lumo::UniqueFunction<void()> callback) override { reopen_callback_.set(std::move(callback)); }
    void on_system_sleep(lumo::UniqueFunction<void()> callback) override { sleep_callback_.set(std::move(callback)); }
    void on_system_wake(lumo::UniqueFunction<void()> callback) override { wake_callback_.set(std::move(callback)); }
    void set_menus(std::vector<lumo::Menu> menus, const lumo::Keymap& keymap) override;
    std::optional<std::vector<lumo::OwnedMenu>> get_menus() override;
    void set_dock_menu(std::vector<lumo::MenuItem> menu, const lumo::Keymap& keymap) override;
    void add_recent_document(const std::filesystem::path& path) override { recent_documents_.push_back(path); }
    void on_app_menu_action(lumo::UniqueFunction<void(const lumo::Action&)> callback) override;
    void on_will_open_app_menu(lumo::UniqueFunction<void()> callback) override;
    void on_validate_app_menu_command(lumo::UniqueFunction<bool(const lumo::Action&)> callback) override;
    lumo::ThermalState thermal_state() override { return thermal_state_; }
    void on_thermal_state_change(lumo::UniqueFunction<void()> callback) override;
    lumo::Result<lumo::Guard> prevent_idle_sleep(std::string_view reason) override;
    void show_system_notification(lumo::SystemNotification notification) override;
    void dismiss_system_notification(std::string_view identifier) override;
    void on_system_notification_response(
        lumo::UniqueFunction<void(lumo::SystemNotificationResponse)> callback) override;
    lumo::Result<std::filesystem::path> app_path() override;
    lumo::Result<std::filesystem::path> path_for_auxiliary_executable(std::string_view name) override;
    void set_cursor_style(lumo::CursorStyle style) override {
        cursor_style_ = style;
        ++cursor_style_sets_;
    }
    void hide_cursor_until_mouse_moves() override { cursor_visible_ = false; }
    bool is_cursor_visible() override { return cursor_visible_; }
    bool should_auto_hide_scrollbars() override { return auto_hide_scrollbars_; }
    std::optional<lumo::ClipboardItem> read_from_clipboard() override { return clipboard_; }
    void write_to_clipboard(lumo::ClipboardItem item) override { clipboard_ = std::move(item); }
    std::optional<lumo::ClipboardItem> read_from_find_pasteboard() override { return find_pasteboard_; }
    void write_to_find_pasteboard(lumo::ClipboardItem item) override { find_pasteboard_ = std::move(item); }
    lumo::Task<lumo::Result<void>> write_credentials(std::string_view url, std::string_view user_name,
                                                     std::span<const std::uint8_t> password) override;
    lumo::Task<lumo::Result<lumo::SavedCredentials>> read_credentials(std::string_view url) override;
    lumo::Task<lumo::Result<void>> delete_credentials(std::string_view url) override;
    std::unique_ptr<lumo::PlatformKeyboardLayout> keyboard_layout() override;
    std::shared_ptr<lumo::PlatformKeyboardMapper> keyboard_mapper() override { return keyboard_mapper_; }
    void on_keyboard_layout_change(lumo::UniqueFunction<void()> callback) override;
    // None unless a test gives settings (set_gesture_settings).
    std::shared_ptr<lumo::PlatformGestures> gestures() override { return gestures_; }

    // ---- For tests: state ----
    // The TestDispatcher, when the platform runs on one.
    std::shared_ptr<TestDispatcher> test_dispatcher() const { return test_dispatcher_; }
    const std::shared_ptr<lumo::PlatformDispatcher>& dispatcher() const { return dispatcher_; }
    void set_displays(std::vector<std::shared_ptr<TestDisplay>> displays) { displays_ = std::move(displays); }
    void set_active_window(std::optional<lumo::AnyWindowHandle> window) { active_window_ = window; }
    void set_window_stack(std::optional<std::vector<lumo::AnyWindowHandle>> stack) { window_stack_ = std::move(stack); }
    // Changes the thermal state and fires the thermal-state callback.
    void set_thermal_state(lumo::ThermalState state);
    // Changes the input source and fires the keyboard-layout callback.
    void set_keyboard_layout(std::string id, std::string name);
    void set_auto_hide_scrollbars(bool hide) { auto_hide_scrollbars_ = hide; }
    // While set, writing credentials fails with this message and leaves the items as they are.
    void refuse_credential_writes(std::optional<std::string> message) { refused_writes_ = std::move(message); }
    // The touch-gesture settings of windows opened from now on.
    void set_gesture_settings(lumo::TouchGestureSettings settings);
    void push_path_prompt_answer(std::optional<std::vector<std::filesystem::path>> answer);
    void push_new_path_answer(std::optional<std::filesystem::path> answer);

    // Windows opened so far, in order (including dropped ones).
    const std::vector<std::shared_ptr<TestWindowState>>& windows() const { return windows_; }
    const std::vector<std::string>& opened_urls() const { return opened_urls_; }
    const std::vector<std::string>& registered_url_schemes() const { return registered_url_schemes_; }
    const std::vector<std::filesystem::path>& revealed_paths() const { return revealed_paths_; }
    const std::vector<std::filesystem::path>& opened_paths() const { return opened_paths_; }
    const std::vector<std::filesystem::path>& recent_documents() const { return recent_documents_; }
    const std::vector<lumo::PathPromptOptions>& path_prompts() const { return path_prompts_; }
    const std::vector<lumo::Menu>& menus() const { return menus_; }
    const std::vector<lumo::MenuItem>& dock_menu() const { return dock_menu_; }
    const std::vector<lumo::SystemNotification>& notifications() const { return notifications_; }
    const std::vector<std::string>& dismissed_notifications() const { return dismissed_notifications_; }
    const std::map<std::string, lumo::Credentials>& credentials() const { return credentials_; }
    const std::vector<std::string>& idle_sleep_reasons() const { return idle_sleep_reasons_; }
    int idle_sleep_guards() const { return *idle_sleep_guards_; }
    int quit_requests() const { return quit_requests_; }
    const std::optional<std::pair<std::optional<std::filesystem::path>, std::vector<std::string>>>& restart_request()
        const {
        return restart_request_;
    }
    int activations() const { return activations_; }
    bool hidden() const { return hidden_; }
    bool other_apps_hidden() const { return other_apps_hidden_; }
    lumo::CursorStyle cursor_style() const { return cursor_style_; }
    int cursor_style_sets() const { return cursor_style_sets_; }

    // ---- For tests: what the system would do ----
    void simulate_open_urls(std::vector<std::string> urls) { open_urls_callback_.call(std::move(urls)); }
    // The quit callback's answer, or none without a callback.
    std::optional<bool> simulate_quit() { return quit_callback_.call(); }
    void simulate_reopen() { reopen_callback_.call(); }
    void simulate_system_sleep() { sleep_callback_.call(); }
    void simulate_system_wake() { wake_callback_.call(); }
    void simulate_app_menu_action(const lumo::Action& action) { menu_action_callback_.call(action); }
    void simulate_will_open_app_menu() { will_open_menu_callback_.call(); }
    std::optional<bool> simulate_validate_app_menu_command(const lumo::Action& action) {
        return validate_menu_callback_.call(action);
    }
    void simulate_notification_response(lumo::SystemNotificationResponse response) {
        notification_response_callback_.call(std::move(response));
    }
    void simulate_mouse_moved() { cursor_visible_ = true; }

private:
    std::shared_ptr<lumo::PlatformDispatcher> dispatcher_;
    std::shared_ptr<TestDispatcher> test_dispatcher_;
    std::shared_ptr<lumo::PlatformTextSystem> text_system_;
    std::shared_ptr<lumo::PlatformKeyboardMapper> keyboard_mapper_;
    // Built once, over the dispatcher, as a platform does at start-up.
    std::optional<lumo::BackgroundExecutor> background_executor_;
    std::optional<lumo::ForegroundExecutor> foreground_executor_;

    std::vector<std::shared_ptr<TestDisplay>> displays_;
    std::optional<lumo::AnyWindowHandle> active_window_;
    std::optional<std::vector<lumo::AnyWindowHandle>> window_stack_;
    std::vector<std::shared_ptr<TestWindowState>> windows_;
    lumo::WindowAppearance appearance_ = lumo::WindowAppearance::Light;
    lumo::ThermalState thermal_state_ = lumo::ThermalState::Nominal;
    std::string keyboard_layout_id_ = "com.apple.keylayout.ABC";
    std::string keyboard_layout_name_ = "ABC";
    lumo::CursorStyle cursor_style_ = lumo::CursorStyle::Arrow;
    int cursor_style_sets_ = 0;
    bool cursor_visible_ = true;
    bool auto_hide_scrollbars_ = false;
    std::shared_ptr<lumo::PlatformGestures> gestures_;
    bool hidden_ = false;
    bool other_apps_hidden_ = false;
    int activations_ = 0;
    int quit_requests_ = 0;
    std::optional<std::pair<std::optional<std::filesystem::path>, std::vector<std::string>>> restart_request_;

    std::optional<lumo::ClipboardItem> clipboard_;
    std::optional<lumo::ClipboardItem> find_pasteboard_;
    std::map<std::string, lumo::Credentials> credentials_;
    std::optional<std::string> refused_writes_;
    std::vector<std::string> opened_urls_;
    std::vector<std::string> registered_url_schemes_;
    std::vector<std::filesystem::path> revealed_paths_;
    std::vector<std::filesystem::path> opened_paths_;
    std::vector<std::filesystem::path> recent_documents_;
    std::vector<lumo::PathPromptOptions> path_prompts_;
    std::deque<std::optional<std::vector<std::filesystem::path>>> path_prompt_answers_;
    std::deque<std::optional<std::filesystem::path>> new_path_answers_;
    std::vector<lumo::Menu> menus_;
    std::vector<lumo::MenuItem> dock_menu_;
    std::vector<lumo::SystemNotification> notifications_;
    std::vector<std::string> dismissed_notifications_;
    std::vector<std::string> idle_sleep_reasons_;
    std::shared_ptr<int> idle_sleep_guards_ = std::make_shared<int>(0);

    lumo::CallbackSlot<void(std::vector<std::string>)> open_urls_callback_;
    lumo::CallbackSlot<bool()> quit_callback_;
    lumo::CallbackSlot<void()> reopen_callback_;
    lumo::CallbackSlot<void()> sleep_callback_;
    lumo::CallbackSlot<void()> wake_callback_;
    lumo::CallbackSlot<void(const lumo::Action&)> menu_action_callback_;
    lumo::CallbackSlot<void()> will_open_menu_callback_;
    lumo::CallbackSlot<bool(const lumo::Action&)> validate_menu_callback_;
    lumo::CallbackSlot<void()> thermal_callback_;
    lumo::CallbackSlot<void(lumo::SystemNotificationResponse)> notification_response_callback_;
    lumo::CallbackSlot<void()> keyboard_layout_callback_;
};

}  // namespace lumo_test
