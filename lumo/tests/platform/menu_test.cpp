// Menus: their owned copies and the App's three menu callbacks, reached through the platform.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/platform/menu.hpp"
#include "lumo_test/test_platform.hpp"

namespace {

using lumo::Menu;
using lumo::MenuItem;
using lumo::OwnedMenu;
using lumo::OwnedMenuItem;
using lumo::Unbind;

// Every action here is an Unbind that carries the given action name, with OsAction::Copy.
MenuItem action_item(std::string_view name, std::string_view action, bool checked = false) {
    return {MenuItem::ActionItem{lumo::SharedText(name), std::make_unique<Unbind>(lumo::SharedText(action)),
                                 lumo::OsAction::Copy, checked, false}};
}

// Built from the inside out and moved into place, because items own their actions through
// unique_ptr.
Menu sample_menu() {
    // The third field marks the menu disabled; show prints it as "!".
    Menu inner{"Inner", {}, true};
    inner.items.push_back(action_item("Deep", "a::Deep", true));
    Menu middle{"Middle", {}, false};
    middle.items.push_back({MenuItem::Submenu{std::move(inner)}});
    middle.items.push_back({MenuItem::Separator{}});
    Menu top{"Top", {}, false};
    top.items.push_back(action_item("First", "a::First"));
    top.items.push_back({MenuItem::Separator{}});
    top.items.push_back({MenuItem::Submenu{std::move(middle)}});
    top.items.push_back({MenuItem::SystemMenu{lumo::OsMenu{"Services", lumo::OsMenu::Kind::Services}}});
    return top;
}

// The tree as text: names, kinds and flags.
std::string show(const OwnedMenu& menu);
// Separators show as "-", submenus recursively, system menus as "os:" plus their name, and actions
// as name=action with "*" when checked.
std::string show(const OwnedMenuItem& item) {
    return std::visit(
        [](const auto& kind) -> std::string {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, OwnedMenuItem::Separator>)
                return "-";
            else if constexpr (std::is_same_v<K, OwnedMenuItem::Submenu>)
                return show(kind.menu);
            else if constexpr (std::is_same_v<K, OwnedMenuItem::SystemMenu>)
                return "os:" + kind.name;
            else
                return kind.name + "=" + std::string(static_cast<const Unbind&>(*kind.action).action_name) +
                       (kind.checked ? "*" : "");
        },
        item.item);
}
std::string show(const OwnedMenu& menu) {
    // Items are separated by single spaces inside the brackets.
    std::string text = menu.name + (menu.disabled ? "!" : "") + "[";
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += show(menu.items[i]);
    }
    return text + "]";
}

TEST(Menu, OwnedKeepsTheTreeWithOwnedNames) {
    OwnedMenu owned = sample_menu().owned();
    // Nesting, order, flags and the system menu all survive the conversion to owned form.
    EXPECT_EQ(show(owned), "Top[First=a::First - Middle[Inner![Deep=a::Deep*] -] os:Services]");
    const auto& first = std::get<OwnedMenuItem::ActionItem>(owned.items[0].item);
    EXPECT_EQ(first.os_action, lumo::OsAction::Copy);
    EXPECT_FALSE(first.disabled);
    EXPECT_TRUE(std::holds_alternative<OwnedMenuItem::Separator>((MenuItem{MenuItem::Separator{}}).owned().item));
}

TEST(Menu, CopiesOfOwnedItemsAreDeep) {
    OwnedMenu original = sample_menu().owned();
    OwnedMenu copy = original;
    EXPECT_EQ(show(copy), show(original));

    const auto& a = std::get<OwnedMenuItem::ActionItem>(original.items[0].item);
    const auto& b = std::get<OwnedMenuItem::ActionItem>(copy.items[0].item);
    // The copy holds its own action object and name buffer, yet the actions still compare equal.
    EXPECT_NE(a.action.get(), b.action.get());
    EXPECT_TRUE(b.action->partial_eq(*a.action));
    EXPECT_NE(a.name.data(), b.name.data());

    OwnedMenuItem separator{OwnedMenuItem::Separator{}};
    OwnedMenuItem separator_copy = separator;
    EXPECT_TRUE(std::holds_alternative<OwnedMenuItem::Separator>(separator_copy.item));
}

// Records what the menu callbacks asked of the App.
class RecordingApp final : public lumo::AppMenuHandler {
public:
    // Each callback adds one log line, so the log shows both the order and the number of calls.
    void clear_pending_keystrokes() override { log.push_back("clear"); }
    bool is_action_available(const lumo::Action& action) override {
        log.push_back("validate " + std::string(action.name()));
        return available;
    }
    void dispatch_action(const lumo::Action& action) override {
        log.push_back("dispatch " + std::string(action.name()));
    }

    bool available = true;
    std::vector<std::string> log;
};

TEST(AppMenus, CallbacksReachTheAppWhileItLives) {
    lumo_test::TestPlatform platform;
    auto app = std::make_shared<RecordingApp>();
    // The platform's menu callbacks are registered here, and they reach app.
    lumo::init_app_menus(platform, app);

    platform.simulate_will_open_app_menu();
    EXPECT_EQ(platform.simulate_validate_app_menu_command(lumo::NoAction()), true);
    app->available = false;
    EXPECT_EQ(platform.simulate_validate_app_menu_command(lumo::NoAction()), false);
    platform.simulate_app_menu_action(Unbind("x::Y"));
    // The open callback clears pending keystrokes, and each validation or dispatch logs the
    // action's name.
    EXPECT_EQ(app->log, (std::vector<std::string>{"clear", "validate ivk::NoAction", "validate ivk::NoAction",
                                                  "dispatch ivk::Unbind"}));

    // The callbacks hold the App weakly: once it is gone they do nothing and nothing is
    // available.
    std::weak_ptr<RecordingApp> weak = app;
    app->available = true;
    app.reset();
    EXPECT_TRUE(weak.expired());
    // With the App gone, these calls must do nothing, and validation answers false.
    platform.simulate_will_open_app_menu();
    EXPECT_EQ(platform.simulate_validate_app_menu_command(lumo::NoAction()), false);
    platform.simulate_app_menu_action(lumo::NoAction());
}

}  // namespace
