#pragma once
// For tests: the notification center's answers (authorization) and what it shows, and the
// user's clicks, delivered to the center's delegate from a thread of the center's own.
// Product code never includes this.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace macos_services::testing {

// What the next authorization requests answer: granted, denied, or failed with a message.
struct NotificationAuthorization {
    bool granted = true;
    std::optional<std::string> error;
};
void set_notification_authorization(NotificationAuthorization answer);
// The options of every authorization request so far.
std::vector<std::uint64_t> notification_authorization_requests();

// When set, every delivery's completion reports an error with this description.
void set_notification_delivery_error(std::optional<std::string> description);

struct ShownNotification {
    std::string identifier;
    std::string title;
    std::string body;
    std::string category_identifier;
};
// Delivered and not removed, oldest first.
std::vector<ShownNotification> shown_notifications();
// Every identifier passed to a removal, pending and delivered alike, in order.
std::vector<std::string> removed_notification_identifiers();

struct RegisteredAction {
    std::string identifier;
    std::string title;
    bool operator==(const RegisteredAction&) const = default;
};
struct RegisteredCategory {
    std::string identifier;
    std::vector<RegisteredAction> actions;
    bool operator==(const RegisteredCategory&) const = default;
};
// The set last given to setNotificationCategories:, by identifier.
std::vector<RegisteredCategory> notification_categories();

// The user clicks the notification (no action: its body) on a thread of the center, which
// calls the delegate and waits for it. False when there is no delegate or it did not call its
// completion handler.
bool click_notification(const std::string& identifier, std::optional<std::string> action_identifier);
// The options the delegate answers for a notification arriving while the application is in
// front, or none without a delegate.
std::optional<std::uint64_t> present_notification(const std::string& identifier);

// Forgets everything above and the center's delegate and categories.
void reset_user_notifications();

}  // namespace macos_services::testing
