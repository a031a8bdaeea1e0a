#pragma once
// SystemNotificationState: the framework's system notifications as user notifications of the
// process's UNUserNotificationCenter. Clicks reach the center's delegate on a thread of the
// center's choosing; the delegate only sends them on a channel, and a task on the foreground
// executor hands them to the callback on the main thread. Outside an application bundle the
// center is never touched and notifications are dropped.

#include <objc/runtime.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/platform/executor.hpp"
#include "lumo/platform/platform.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo_macos {

inline constexpr std::string_view SYSTEM_NOTIFICATIONS_LOG_TARGET = "lumo_macos::system_notifications";
inline constexpr const char* NOTIFICATION_RESPONSE_DELEGATE_CLASS =
    "lumo_macos::system_notifications::NotificationResponseDelegate0.3.5";
// Alert and sound, no badge.
inline constexpr unsigned long NOTIFICATION_AUTHORIZATION_OPTIONS = 6;
// Banner and list: no sound, no badge.
inline constexpr unsigned long NOTIFICATION_PRESENTATION_OPTIONS = 24;

using SystemNotificationCallback = lumo::UniqueFunction<void(lumo::SystemNotificationResponse)>;

class SystemNotificationState {
public:
    SystemNotificationState();
    ~SystemNotificationState();
    SystemNotificationState(const SystemNotificationState&) = delete;
    SystemNotificationState& operator=(const SystemNotificationState&) = delete;

    // Once: sets up the center, its delegate and the forwarding task, or disables notifications
    // (one info line) when the program has no bundle identifier.
    void initialize(lumo::ForegroundExecutor executor);
    void show(lumo::ForegroundExecutor executor, lumo::SystemNotification notification);
    void dismiss(lumo::ForegroundExecutor executor, std::string_view identifier);
    // Replaces (and drops) the callback installed before.
    void on_response(lumo::ForegroundExecutor executor, SystemNotificationCallback callback);

    // Whether notifications are posted (after initialize).
    bool enabled() const noexcept { return center_.has_value(); }

    struct CallbackCell {
        std::optional<SystemNotificationCallback> callback;
    };

private:
    // Action lists compare action by action, identifier then title.
    struct ActionListLess {
        bool operator()(const std::vector<lumo::SystemNotificationAction>& a,
                        const std::vector<lumo::SystemNotificationAction>& b) const;
    };
    struct Category {
        std::string identifier;
        id category;  // retained
    };
    struct NotificationCenter {
        id center = nil;
        id delegate = nil;  // retained
        std::map<std::vector<lumo::SystemNotificationAction>, Category, ActionListLess> categories;
        bool authorization_requested = false;
    };

    // The category identifier for the action list, registering a new category when needed.
    std::string category_for(NotificationCenter& center, const std::vector<lumo::SystemNotificationAction>& actions);

    std::optional<lumo::Task<void>> response_task_;
    std::shared_ptr<CallbackCell> callback_cell_;
    std::optional<NotificationCenter> center_;
    bool initialized_ = false;
};

}  // namespace lumo_macos
