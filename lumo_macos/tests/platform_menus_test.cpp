// The menu bar and the Dock menu over the stand-in's NSMenu: tags that index the growing action
// list, key equivalents chosen from the keymap against the default context, masks, states, the
// Windows and Services menus, and commands and validation through the application's delegate.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumo/runtime/keymap.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform.hpp"
#include "lumo_macos/platform_menus.hpp"
#include "macos_services/testing/application.hpp"
#include "macos_services/testing/menus.hpp"
#include "macos_services/testing/system_state.hpp"

namespace {

namespace services = macos_services::testing;
using lumo::KeyBinding;
using lumo::Keymap;
using lumo::MenuItem;
using lumo_macos::class_send;
using lumo_macos::MacPlatform;
using lumo_macos::msg_send;

// Save, Find and Quit differ only in NAME, which is how every callback in these tests tells the
// chosen action apart. Equality always holds within a type, so the Save() in a KeyBinding and the
// Save in a menu item compare equal.
struct Save final : lumo::ActionBase<Save> {
    static constexpr std::string_view NAME = "menus_test::Save";
    friend bool operator==(const Save&, const Save&) noexcept { return true; }
};
struct Find final : lumo::ActionBase<Find> {
    static constexpr std::string_view NAME = "menus_test::Find";
    friend bool operator==(const Find&, const Find&) noexcept { return true; }
};
struct Quit final : lumo::ActionBase<Quit> {
    static constexpr std::string_view NAME = "menus_test::Quit";
    friend bool operator==(const Quit&, const Quit&) noexcept { return true; }
};

// Builds an action item. A set `os_action` sends the item to a system selector instead of the
// delegate's handler (see the Copy item below). `checked` becomes state 1, and `disabled` clears
// isEnabled.
MenuItem action_item(std::string name, lumo::BoxedAction action, std::optional<lumo::OsAction> os_action = {},
                     bool checked = false, bool disabled = false) {
    return MenuItem{
        MenuItem::ActionItem{lumo::SharedText(std::move(name)), std::move(action), os_action, checked, disabled}};
}

// The trailing false is the menu's disabled flag; the nested-submenu case sets it to true after
// construction.
lumo::Menu menu(std::string name, std::vector<MenuItem> items) {
    return lumo::Menu{lumo::SharedText(std::move(name)), std::move(items), false};
}

// Gives "" for a nil string or a nil UTF8String, so an item without a key equivalent compares
// equal to "".
std::string text(id string) {
    const char* utf8 = string ? msg_send<const char*>(string, "UTF8String") : nullptr;
    return utf8 ? utf8 : "";
}

id application() { return class_send<id>(objc_getClass("NSApplication"), "sharedApplication"); }
// Read afresh on every call, so after a second set_menus the helpers see the replacement bar
// rather than the old one.
id main_menu() { return msg_send<id>(application(), "mainMenu"); }
// The item at `index` of the main menu's submenu at `top`.
id item_at(NSInteger top, NSInteger index) {
    // `top` counts the main menu's top-level items in the order the menus were passed: index 1
    // below is the second lumo::Menu.
    id submenu = msg_send<id>(msg_send<id>(main_menu(), "itemAtIndex:", top), "submenu");
    return msg_send<id>(submenu, "itemAtIndex:", index);
}

class MenusTest : public ::testing::Test {
protected:
    // Each test starts with a fresh shared application and menu state. terminate: is made to
    // succeed so that platform.quit() actually ends run().
    void SetUp() override {
        services::reset_application();
        services::reset_menus();
        services::set_terminate_returns(true);
    }
    // The OS version goes back to 14 because OlderSystemsKeepAutomaticLocalization lowers it to
    // 11, and the other tests expect the newer behaviour.
    void TearDown() override {
        services::set_os_version({14, 0, 0});
        services::reset_menus();
        services::reset_application();
    }

    // The body runs inside the application's loop, with the delegate installed.
    void launched(std::function<void()> body) {
        // quit is requested at the end of the finish-launching body, so run returns after the
        // body. Every assertion in the body runs while the delegate is installed and the loop is
        // live.
        platform.run([&] {
            body();
            platform.quit();
        });
    }

    // Constructed on the test's thread, which has to be the main thread: construction on any other
    // thread is fatal (see platform_test).
    MacPlatform platform{false, nullptr};
};

// Tags index one action list that only grows. Save takes tag 0 in the first bar. Find takes tag 1
// in the second bar, even though it is that bar's only item.
TEST_F(MenusTest, EachSetMenusAppendsItsActionsAndTheLastMenusAreKept) {
    EXPECT_FALSE(platform.get_menus());
    Keymap keymap;
    launched([&] {
        std::vector<lumo::Menu> first;
        first.push_back(menu("File", {}));
        first.back().items.push_back(action_item("Save", std::make_unique<Save>()));
        platform.set_menus(std::move(first), keymap);
        EXPECT_EQ(msg_send<NSInteger>(item_at(0, 0), "tag"), 0);
        std::vector<lumo::Menu> second;
        second.push_back(menu("Edit", {}));
        second.back().items.push_back(action_item("Find", std::make_unique<Find>()));
        platform.set_menus(std::move(second), keymap);
        EXPECT_EQ(msg_send<NSInteger>(item_at(0, 0), "tag"), 1);

        // The first menu bar's action stays reachable by its tag.
        std::vector<std::string> chosen;
        platform.on_app_menu_action([&](const lumo::Action& action) { chosen.emplace_back(action.name()); });
        // A fresh item with tag 0 acts as an item left over from the replaced bar. Sending it
        // straight to handleLUMOMenuItem: still reaches Save, so replacing the menus does not drop
        // earlier actions.
        id stale = msg_send<id>(class_send<id>(objc_getClass("NSMenuItem"), "new"), "autorelease");
        msg_send(stale, "setTag:", NSInteger(0));
        // Find (tag 1) is chosen before the stale Save item, which is why Find comes first in the
        // expected order.
        services::choose_menu_item(item_at(0, 0));
        lumo_macos::msg_send(msg_send<id>(application(), "delegate"), "handleLUMOMenuItem:", stale);
        EXPECT_EQ(chosen, (std::vector<std::string>{"menus_test::Find", "menus_test::Save"}));
    });
    // Before any set_menus this is empty (see the check at the start). After two calls it holds
    // only the last bar, so Edit is present and File is not.
    auto menus = platform.get_menus();
    ASSERT_TRUE(menus);
    ASSERT_EQ(menus->size(), 1u);
    EXPECT_EQ((*menus)[0].name, "Edit");
}

// Only single-keystroke bindings valid in the default context become key equivalents. Save gets
// cmd-shift-s. Find gets none because its binding needs two keystrokes. Quit gets cmd-q rather
// than the Terminal-only ctrl-q.
TEST_F(MenusTest, KeyEquivalentsComeFromOneKeystrokeBindingsInTheDefaultContext) {
    Keymap keymap;
    keymap.add_bindings({
        KeyBinding("cmd-shift-s", Save()),
        KeyBinding("cmd-k cmd-f", Find()),  // two keystrokes: never shown
        KeyBinding("ctrl-q", Quit(), "Terminal"),
        KeyBinding("cmd-q", Quit()),
    });
    launched([&] {
        std::vector<lumo::Menu> menus;
        menus.push_back(menu("File", {}));
        menus.back().items.push_back(action_item("Save", std::make_unique<Save>()));
        menus.back().items.push_back(action_item("Find", std::make_unique<Find>()));
        menus.back().items.push_back(action_item("Quit", std::make_unique<Quit>()));
        platform.set_menus(std::move(menus), keymap);
    });
    id save = item_at(0, 0);
    // The key equivalent is the lowercase "s": shift travels in the mask, not in the character.
    // 0x120000 is what menu_modifier_mask returns for shift plus platform (see
    // BindingRulesAndMasks).
    EXPECT_EQ(text(msg_send<id>(save, "keyEquivalent")), "s");
    EXPECT_EQ(msg_send<NSUInteger>(save, "keyEquivalentModifierMask"), 0x120000u);
    // At OS 14, the default these tests run at, the platform explicitly turns
    // allowsAutomaticKeyEquivalentLocalization off. At 11 it never touches the property.
    EXPECT_TRUE(services::localization_was_set(save));
    EXPECT_FALSE(msg_send<BOOL>(save, "allowsAutomaticKeyEquivalentLocalization"));
    EXPECT_EQ(text(msg_send<id>(item_at(0, 1), "keyEquivalent")), "");
    // The global binding wins over one whose context the default context does not satisfy.
    EXPECT_EQ(text(msg_send<id>(item_at(0, 2), "keyEquivalent")), "q");
    EXPECT_EQ(msg_send<NSUInteger>(item_at(0, 2), "keyEquivalentModifierMask"), NSUInteger(NSEventModifierFlagCommand));
}

TEST_F(MenusTest, BindingRulesAndMasks) {
    Keymap keymap;
    keymap.add_bindings({
        KeyBinding("ctrl-s", Save(), "Terminal"),
        KeyBinding("alt-s", Save(), "Terminal"),
        KeyBinding("ctrl-f", Find(), "Editor && Pane"),
    });
    // Every predicate fails: the first binding anyway.
    const KeyBinding* save = lumo_macos::menu_key_binding(keymap, Save());
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->keystrokes()[0].inner.modifiers.control);
    const KeyBinding* find = lumo_macos::menu_key_binding(keymap, Find());
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(lumo_macos::menu_key_binding(keymap, Quit()), nullptr);

    struct Case {
        lumo::Modifiers modifiers;
        NSUInteger mask;
    };
    // Each modifier set is paired with its expected mask: shift plus platform gives 0x120000,
    // control alone 0x40000, alt alone 0x80000. The function modifier contributes nothing, so a
    // function-only binding yields mask 0.
    for (auto [modifiers, mask] : {Case{{.shift = true, .platform = true}, 0x120000}, Case{{.control = true}, 0x40000},
                                   Case{{.alt = true}, 0x80000}, Case{{.function = true}, 0}})
        EXPECT_EQ(lumo_macos::menu_modifier_mask(modifiers), mask);
}

// On OS 11 the item still gets its key equivalent, but the localization property is never set:
// that step is guarded by the OS version alone.
TEST_F(MenusTest, OlderSystemsKeepAutomaticLocalization) {
    services::set_os_version({11, 0, 0});
    Keymap keymap;
    keymap.add_bindings({KeyBinding("cmd-s", Save())});
    launched([&] {
        std::vector<lumo::Menu> menus;
        menus.push_back(menu("File", {}));
        menus.back().items.push_back(action_item("Save", std::make_unique<Save>()));
        platform.set_menus(std::move(menus), keymap);
    });
    EXPECT_FALSE(services::localization_was_set(item_at(0, 0)));
}

// Covers each item kind in one menu. An OsAction item gets the system selector copy:, while a
// plain action gets handleLUMOMenuItem:. Checked maps to state 1 and disabled to not enabled. A
// Services system menu becomes the application's servicesMenu. A disabled submenu keeps its title
// but reads disabled.
TEST_F(MenusTest, ItemsCarryTheirSelectorStateAndEnabledFlagAndTheSystemMenus) {
    Keymap keymap;
    launched([&] {
        std::vector<lumo::Menu> menus;
        menus.push_back(menu("Edit", {}));
        menus.back().items.push_back(action_item("Copy", std::make_unique<Find>(), lumo::OsAction::Copy));
        menus.back().items.push_back(action_item("Save", std::make_unique<Save>(), std::nullopt, true, true));
        menus.back().items.push_back(MenuItem{MenuItem::Separator{}});
        menus.back().items.push_back(MenuItem{MenuItem::SystemMenu{lumo::OsMenu{lumo::SharedText("Services")}}});
        lumo::Menu nested = menu("More", {});
        nested.disabled = true;
        menus.back().items.push_back(MenuItem{MenuItem::Submenu{std::move(nested)}});
        menus.push_back(menu("Window", {}));
        // Two menus differ only in case. The check below shows that the "Window" at index 1, not
        // the lowercase one after it, becomes the application's windowsMenu.
        menus.push_back(menu("window", {}));
        platform.set_menus(std::move(menus), keymap);
    });
    EXPECT_EQ(msg_send<SEL>(item_at(0, 0), "action"), sel_registerName("copy:"));
    EXPECT_EQ(msg_send<SEL>(item_at(0, 1), "action"), sel_registerName("handleLUMOMenuItem:"));
    EXPECT_EQ(msg_send<NSInteger>(item_at(0, 1), "state"), 1);
    EXPECT_FALSE(msg_send<BOOL>(item_at(0, 1), "isEnabled"));
    EXPECT_TRUE(msg_send<BOOL>(item_at(0, 2), "isSeparatorItem"));
    EXPECT_EQ(msg_send<id>(application(), "servicesMenu"), msg_send<id>(item_at(0, 3), "submenu"));
    EXPECT_FALSE(msg_send<BOOL>(item_at(0, 4), "isEnabled"));
    EXPECT_EQ(text(msg_send<id>(item_at(0, 4), "title")), "More");
    id window_menu = msg_send<id>(msg_send<id>(main_menu(), "itemAtIndex:", NSInteger(1)), "submenu");
    EXPECT_EQ(msg_send<id>(application(), "windowsMenu"), window_menu);
}

// Choosing and validating both look up the action by the item's tag. Until a validation callback
// is installed every item reads disabled. A tag past the end of the action list neither validates
// nor runs anything.
TEST_F(MenusTest, CommandsAndValidationGoThroughTheCallbacksByTag) {
    Keymap keymap;
    launched([&] {
        std::vector<lumo::Menu> menus;
        menus.push_back(menu("File", {}));
        menus.back().items.push_back(action_item("Save", std::make_unique<Save>()));
        menus.back().items.push_back(action_item("Quit", std::make_unique<Quit>()));
        platform.set_menus(std::move(menus), keymap);
        id save = item_at(0, 0);
        id quit = item_at(0, 1);

        // Nothing installed: commands do nothing, every item reads disabled.
        services::choose_menu_item(save);
        EXPECT_FALSE(services::validate_menu_item(save));

        platform.on_validate_app_menu_command([](const lumo::Action& action) { return action.name() == Save::NAME; });
        EXPECT_TRUE(services::validate_menu_item(save));
        EXPECT_FALSE(services::validate_menu_item(quit));
        // 99 lies past the two registered actions (tags 0 and 1).
        msg_send(quit, "setTag:", NSInteger(99));
        EXPECT_FALSE(services::validate_menu_item(quit));  // out of range, and the callback stays
        EXPECT_TRUE(services::validate_menu_item(save));

        std::vector<std::string> calls;
        // The handler installs a replacement from inside itself. The second Save choice reaches
        // the replacement, so a callback may swap itself out, and the new one takes effect from
        // the next command.
        platform.on_app_menu_action([&](const lumo::Action& action) {
            calls.emplace_back(action.name());
            platform.on_app_menu_action([&](const lumo::Action&) { calls.emplace_back("replacement"); });
        });
        services::choose_menu_item(quit);  // out of range: nothing runs
        services::choose_menu_item(save);
        services::choose_menu_item(save);
        EXPECT_EQ(calls, (std::vector<std::string>{"menus_test::Save", "replacement"}));

        int opened = 0;
        // Opening the main menu fires on_will_open_app_menu exactly once.
        platform.on_will_open_app_menu([&] { ++opened; });
        services::open_menu(main_menu());
        EXPECT_EQ(opened, 1);
    });
}

// The Dock menu reads nil until set_dock_menu. Its items draw tags from the same action list as
// the menu bar; Save gets 0 here because this test set no bar menus. Opening and choosing go
// through the same callbacks as the main menu.
TEST_F(MenusTest, TheDockMenuIsAnsweredAndItsItemsShareTheTags) {
    Keymap keymap;
    launched([&] {
        EXPECT_EQ(services::dock_menu(), nil);
        std::vector<MenuItem> items;
        items.push_back(action_item("Save", std::make_unique<Save>()));
        platform.set_dock_menu(std::move(items), keymap);
        id dock = services::dock_menu();
        ASSERT_NE(dock, nil);
        id item = msg_send<id>(dock, "itemAtIndex:", NSInteger(0));
        EXPECT_EQ(msg_send<NSInteger>(item, "tag"), 0);
        int opened = 0;
        platform.on_will_open_app_menu([&] { ++opened; });
        services::open_menu(dock);
        EXPECT_EQ(opened, 1);
        std::vector<std::string> chosen;
        platform.on_app_menu_action([&](const lumo::Action& action) { chosen.emplace_back(action.name()); });
        services::choose_menu_item(item);
        EXPECT_EQ(chosen, std::vector<std::string>{"menus_test::Save"});
    });
}

}  // namespace
