/*
 * Turns menu descriptions into owned copies and connects the platform's app-menu callbacks to an
 * application handler. Each owned() is rvalue-qualified and consumes its source, recursing through
 * submenus. init_app_menus holds the handler only weakly, so the callbacks never keep the
 * application alive.
 */
#include "lumo/platform/menu.hpp"

#include <fmt/format.h>

#include "lumo/platform/platform.hpp"

namespace lumo {

// Formatting with "{}" builds an owned std::string from whatever type name has.
OwnedOsMenu OsMenu::owned() && { return OwnedOsMenu{fmt::format("{}", name), kind}; }

OwnedMenu Menu::owned() && {
    OwnedMenu menu{fmt::format("{}", name), {}, disabled};
    menu.items.reserve(items.size());
    for (MenuItem& item : items)
        menu.items.push_back(std::move(item).owned());
    return menu;
}

// Separators and submenus are wrapped in their owned forms, a system menu becomes its owned OS
// menu, and an action item copies its name and moves its action.
OwnedMenuItem MenuItem::owned() && {
    return std::visit(
        [](auto&& kind) -> OwnedMenuItem {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Separator>)
                return {OwnedMenuItem::Separator{}};
            else if constexpr (std::is_same_v<K, Submenu>)
                return {OwnedMenuItem::Submenu{std::move(kind.menu).owned()}};
            else if constexpr (std::is_same_v<K, SystemMenu>)
                return {std::move(kind.menu).owned()};
            else
                return {OwnedMenuItem::ActionItem{kind.name.str(), std::move(kind.action), kind.os_action, kind.checked,
                                                  kind.disabled}};
        },
        std::move(item));
}

// Each callback locks the weak pointer on every call. Once the handler is gone, opening a menu and
// running an action do nothing, and validation reports the action as unavailable.
void init_app_menus(Platform& platform, std::weak_ptr<AppMenuHandler> app) {
    platform.on_will_open_app_menu([app] {
        if (auto handler = app.lock())
            handler->clear_pending_keystrokes();
    });
    platform.on_validate_app_menu_command([app](const Action& action) {
        auto handler = app.lock();
        return handler != nullptr && handler->is_action_available(action);
    });
    platform.on_app_menu_action([app](const Action& action) {
        if (auto handler = app.lock())
            handler->dispatch_action(action);
    });
}

}  // namespace lumo
