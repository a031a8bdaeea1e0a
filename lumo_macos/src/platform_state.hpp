#pragma once
// The state behind MacPlatform's mutex, shared by the platform's sources (the shell, menus,
// URLs and panels), and the delegate handlers each of them adds to LUMOApplicationDelegate.

#include <objc/runtime.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/platform/platform.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo_apple/metal_renderer.hpp"
#include "lumo_macos/dispatcher.hpp"
#include "lumo_macos/keyboard.hpp"
#include "lumo_macos/pasteboard.hpp"
#include "lumo_macos/platform.hpp"
#include "lumo_macos/system_notifications.hpp"

namespace lumo_macos {

// What the platform's files log under.
inline constexpr std::string_view PLATFORM_LOG = "lumo_macos::platform";

struct MacPlatformState {
    std::mutex mutex;
    std::shared_ptr<MacDispatcher> dispatcher;
    lumo::BackgroundExecutor background_executor;
    lumo::ForegroundExecutor foreground_executor;
    std::shared_ptr<lumo::PlatformTextSystem> text_system;
    std::shared_ptr<lumo_apple::InstanceBufferPool> instance_buffer_pool;
    KeyboardState keyboard;
    std::shared_ptr<std::atomic<bool>> cursor_visible;
    std::unique_ptr<Pasteboard> general_pasteboard;
    std::unique_ptr<Pasteboard> find_pasteboard;
    SystemNotificationState system_notifications;
    Spawner spawner;
    id delegate = nil;  // retained: the application's delegate reference is weak

    // Menus: a menu item's tag is the index of its action here; the list only grows.
    std::vector<lumo::BoxedAction> menu_actions;
    std::optional<std::vector<lumo::OwnedMenu>> menus;
    id dock_menu = nil;  // retained

    lumo::UniqueFunction<void()> reopen;
    lumo::UniqueFunction<void()> thermal_state_change;
    lumo::UniqueFunction<void()> system_sleep;
    lumo::UniqueFunction<void()> system_wake;
    lumo::UniqueFunction<bool()> quit;
    lumo::UniqueFunction<void(const lumo::Action&)> app_menu_action;
    lumo::UniqueFunction<bool(const lumo::Action&)> validate_app_menu_command;
    lumo::UniqueFunction<void()> will_open_app_menu;
    lumo::UniqueFunction<void(std::vector<std::string>)> open_urls;
    lumo::UniqueFunction<void()> finish_launching;

    bool headless = false;
    bool power_observers_registered = false;

    explicit MacPlatformState(std::shared_ptr<MacDispatcher> d)
        : dispatcher(d), background_executor(d), foreground_executor(d) {}
    ~MacPlatformState();
};

// The platform behind a delegate's "platform" variable; a null one is fatal.
MacPlatform& platform_of(id self);
// The shared application (an instance of LUMOApplication).
id shared_application();

// The delegate's menu selectors, and its `application:openURLs:`.
void add_menu_handlers(Class delegate);
void add_url_handlers(Class delegate);

}  // namespace lumo_macos
