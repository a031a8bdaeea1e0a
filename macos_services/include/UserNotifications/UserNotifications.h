#pragma once
// The UserNotifications framework as the framework reaches it: UNUserNotificationCenter and
// its delegate protocol, notification content, actions, categories, requests and responses,
// all reached by name through the runtime. NSError (localizedDescription) comes with it here.

#include <Foundation/Foundation.h>

typedef NS_OPTIONS(NSUInteger, UNAuthorizationOptions) {
    UNAuthorizationOptionBadge = (1 << 0),
    UNAuthorizationOptionSound = (1 << 1),
    UNAuthorizationOptionAlert = (1 << 2),
};

typedef NS_OPTIONS(NSUInteger, UNNotificationPresentationOptions) {
    UNNotificationPresentationOptionBadge = (1 << 0),
    UNNotificationPresentationOptionSound = (1 << 1),
    UNNotificationPresentationOptionList = (1 << 3),
    UNNotificationPresentationOptionBanner = (1 << 4),
};

typedef NSUInteger UNNotificationActionOptions;
typedef NSUInteger UNNotificationCategoryOptions;

extern "C" {
// The action identifier of a response to a click on the notification itself.
extern const id UNNotificationDefaultActionIdentifier;
}
