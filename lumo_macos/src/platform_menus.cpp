// The menu bar and the Dock menu from the framework's menus, and the delegate's menu commands,
// validation, menu opening and Dock-menu answer. An action item's tag is the index of its action
// in the platform's list of menu actions, which only grows.
#include <AppKit/AppKit.h>

#include <utility>
#include <variant>

#include "lumo/runtime/key_context.hpp"
#include "lumo/runtime/keymap.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/events.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform_menus.hpp"
#include "platform_state.hpp"
#include "system_classes.hpp"

namespace lumo_macos {

namespace {

// Classes resolved by name once and shared by every menu built below.
CachedClass ns_menu("NSMenu");
CachedClass ns_menu_item("NSMenuItem");

// Returns a menu owned by the caller, from "new"; the builders autorelease it, while set_dock_menu
// hands its ownership to the state.
id new_menu(id delegate) {
    id menu = class_send<id>(ns_menu.get(), "new");
    msg_send(menu, "setDelegate:", delegate);
    return menu;
}

// The four edit actions get AppKit's standard selectors; every other action item, and any item
// without an OS action, uses handleLUMOMenuItem:.
const char* selector_for(std::optional<lumo::OsAction> action) {
    if (action) {
        switch (*action) {
            case lumo::OsAction::Cut:
                return "cut:";
            case lumo::OsAction::Copy:
                return "copy:";
            case lumo::OsAction::Paste:
                return "paste:";
            case lumo::OsAction::SelectAll:
                return "selectAll:";
        }
    }
    return "handleLUMOMenuItem:";
}

}  // namespace

// Menu key equivalents are chosen against one fixed context, not the focused element's.
const std::vector<lumo::KeyContext>& default_menu_key_context() {
    // Built once, thread-safely under C++ static initialization, as one context: Workspace
    // extended by Pane, which is extended by Editor.
    static const std::vector<lumo::KeyContext> stack = [] {
        lumo::KeyContext workspace = lumo::KeyContext::new_with_defaults();
        workspace.add("Workspace");
        lumo::KeyContext pane = lumo::KeyContext::new_with_defaults();
        pane.add("Pane");
        lumo::KeyContext editor = lumo::KeyContext::new_with_defaults();
        editor.add("Editor");
        pane.extend(editor);
        workspace.extend(pane);
        return std::vector<lumo::KeyContext>{std::move(workspace)};
    }();
    return stack;
}

// Picks the first binding whose predicate is absent or holds in the fixed menu context, else the
// first binding at all, else null. With bindings [B1 predicate false, B2 no predicate] it returns
// B2; with only [B1 predicate false] it returns B1.
const lumo::KeyBinding* menu_key_binding(const lumo::Keymap& keymap, const lumo::Action& action) {
    const lumo::KeyBinding* first = nullptr;
    for (const lumo::KeyBinding& binding : keymap.bindings_for_action(action)) {
        if (!first)
            first = &binding;
        if (!binding.predicate() || binding.predicate()->eval(default_menu_key_context()))
            return &binding;
    }
    return first;
}

// Maps the framework's modifiers onto AppKit flags, with platform as Command; control with shift
// gives Control|Shift.
unsigned long menu_modifier_mask(const lumo::Modifiers& modifiers) {
    NSUInteger mask = 0;
    if (modifiers.platform)
        mask |= NSEventModifierFlagCommand;
    if (modifiers.control)
        mask |= NSEventModifierFlagControl;
    if (modifiers.alt)
        mask |= NSEventModifierFlagOption;
    if (modifiers.shift)
        mask |= NSEventModifierFlagShift;
    return mask;
}

// Builds an autoreleased item, recursing into submenus. Each action item's tag is the current size
// of actions, and its cloned action is then appended, so if the list holds 5 actions the new item
// gets tag 5 and its action lands at index 5.
id create_menu_item(lumo::MenuItem item, id delegate, std::vector<lumo::BoxedAction>& actions,
                    const lumo::Keymap& keymap) {
    return std::visit(
        [&](auto& kind) -> id {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, lumo::MenuItem::Separator>) {
                return class_send<id>(ns_menu_item.get(), "separatorItem");
            } else if constexpr (std::is_same_v<Kind, lumo::MenuItem::Submenu>) {
                id menu_item = msg_send<id>(class_send<id>(ns_menu_item.get(), "new"), "autorelease");
                id submenu = msg_send<id>(new_menu(delegate), "autorelease");
                for (lumo::MenuItem& child : kind.menu.items)
                    msg_send(submenu, "addItem:", create_menu_item(std::move(child), delegate, actions, keymap));
                msg_send(menu_item, "setSubmenu:", submenu);
                msg_send(menu_item, "setEnabled:", BOOL(!kind.menu.disabled));
                msg_send(menu_item, "setTitle:", ns_string(kind.menu.name.view()));
                return menu_item;
            } else if constexpr (std::is_same_v<Kind, lumo::MenuItem::SystemMenu>) {
                id menu_item = msg_send<id>(class_send<id>(ns_menu_item.get(), "new"), "autorelease");
                id submenu = msg_send<id>(new_menu(delegate), "autorelease");
                msg_send(menu_item, "setSubmenu:", submenu);
                msg_send(menu_item, "setTitle:", ns_string(kind.menu.name.view()));
                // A Services menu is handed to the application, which fills it.
                if (kind.menu.kind == lumo::OsMenu::Kind::Services)
                    msg_send(shared_application(), "setServicesMenu:", submenu);
                return menu_item;
            } else {
                const lumo::KeyBinding* binding = menu_key_binding(keymap, *kind.action);
                SEL selector = sel_registerName(selector_for(kind.os_action));
                // A sequence of several keystrokes cannot be shown: such an item has no shortcut.
                const lumo::Keystroke* keystroke =
                    binding && binding->keystrokes().size() == 1 ? &binding->keystrokes()[0].inner : nullptr;
                // With no single-keystroke binding the key equivalent is "", so the item shows no
                // shortcut.
                id menu_item = msg_send<id>(class_send<id>(ns_menu_item.get(), "alloc"),
                                            "initWithTitle:action:keyEquivalent:", ns_string(kind.name.view()),
                                            selector, ns_string(keystroke ? key_to_native(keystroke->key) : ""));
                if (keystroke) {
                    // This setter exists only from 12.0; turning it off keeps AppKit from
                    // remapping the shortcut for the keyboard layout.
                    if (os_version() >= OsVersion{12, 0, 0})
                        msg_send(menu_item, "setAllowsAutomaticKeyEquivalentLocalization:", BOOL(NO));
                    msg_send(menu_item, "setKeyEquivalentModifierMask:", menu_modifier_mask(keystroke->modifiers));
                }
                // Balances the alloc above, so the item is autoreleased like the other kinds.
                msg_send(menu_item, "autorelease");
                if (kind.checked)
                    msg_send(menu_item, "setState:", NSInteger(1));
                msg_send(menu_item, "setEnabled:", BOOL(!kind.disabled));
                msg_send(menu_item, "setTag:", static_cast<NSInteger>(actions.size()));
                actions.push_back(kind.action->boxed_clone());
                return menu_item;
            }
        },
        item.item);
}

// ---- Platform operations ----

void MacPlatform::set_menus(std::vector<lumo::Menu> menus, const lumo::Keymap& keymap) {
    // Items are built under the lock because create_menu_item appends to menu_actions.
    // setMainMenu: is then sent after that lock is released.
    AutoreleasePool pool;
    id application = shared_application();
    id main_menu;
    {
        std::lock_guard lock(state_->mutex);
        id delegate = msg_send<id>(application, "delegate");
        main_menu = msg_send<id>(new_menu(delegate), "autorelease");
        for (lumo::Menu& menu : menus) {
            id submenu = msg_send<id>(new_menu(delegate), "autorelease");
            msg_send(submenu, "setTitle:", ns_string(menu.name.view()));
            for (lumo::MenuItem& item : menu.items)
                msg_send(submenu,
                         "addItem:", create_menu_item(std::move(item), delegate, state_->menu_actions, keymap));
            id top = msg_send<id>(class_send<id>(ns_menu_item.get(), "new"), "autorelease");
            msg_send(top, "setTitle:", ns_string(menu.name.view()));
            msg_send(top, "setSubmenu:", submenu);
            msg_send(main_menu, "addItem:", top);
            // The top menu titled exactly "Window" becomes the application's windows menu.
            if (menu.name.view() == "Window")
                msg_send(application, "setWindowsMenu:", submenu);
        }
    }
    msg_send(application, "setMainMenu:", main_menu);
    std::vector<lumo::OwnedMenu> owned;
    owned.reserve(menus.size());
    for (lumo::Menu& menu : menus)
        owned.push_back(std::move(menu).owned());
    // Declared before the lock, so the previous menus are destroyed only after the lock has been
    // released.
    std::optional<std::vector<lumo::OwnedMenu>> old;
    std::lock_guard lock(state_->mutex);
    old = std::exchange(state_->menus, std::move(owned));
}

// Returns a copy taken under the lock; this is none until set_menus has run.
std::optional<std::vector<lumo::OwnedMenu>> MacPlatform::get_menus() {
    std::lock_guard lock(state_->mutex);
    return state_->menus;
}

void MacPlatform::set_dock_menu(std::vector<lumo::MenuItem> items, const lumo::Keymap& keymap) {
    AutoreleasePool pool;
    id application = shared_application();
    std::lock_guard lock(state_->mutex);
    id delegate = msg_send<id>(application, "delegate");
    // Actions for dock items go into the same menu_actions list, so their tags never clash with
    // the menu bar's.
    id menu = new_menu(delegate);  // kept by the state
    for (lumo::MenuItem& item : items)
        msg_send(menu, "addItem:", create_menu_item(std::move(item), delegate, state_->menu_actions, keymap));
    // The previous dock menu, retained by the state, is released once it is replaced.
    if (state_->dock_menu)
        msg_send(state_->dock_menu, "release");
    state_->dock_menu = menu;
}

// ---- Delegate handlers ----

namespace {

// The action of a tag, cloned so that the callback runs without the lock; none when the tag
// indexes no action.
lumo::BoxedAction action_of(MacPlatformState& state, id item) {
    // The tag is read back as an index. A negative tag such as -1 becomes a huge size_t, fails the
    // bound check and gives null.
    auto index = static_cast<std::size_t>(msg_send<NSInteger>(item, "tag"));
    return index < state.menu_actions.size() ? state.menu_actions[index]->boxed_clone() : nullptr;
}

// Runs the slot's callback with the tag's action, the state unlocked; a replacement installed
// meanwhile wins. Without a callback or an action nothing runs.
template <class Slot, class Answer>
Answer with_menu_callback(MacPlatformState& state, Slot MacPlatformState::*slot, id item, Answer nothing, auto call) {
    // Two early exits come before the callback: no callback installed, then a tag that indexes no
    // action.
    std::unique_lock lock(state.mutex);
    if (!(state.*slot))
        return nothing;
    lumo::BoxedAction action = action_of(state, item);
    if (!action)
        return nothing;
    auto answer = use_keeping_replacement(lock, state.*slot, [&](Slot& callback) {
        Answer answered = call(callback, *action);
        action.reset();
        return answered;
    });
    // An empty result from use_keeping_replacement gives the caller's default.
    return answer.value_or(nothing);
}

// Serves all seven selectors added below, and its return value is ignored.
void handle_menu_item(id self, SEL, id sender) noexcept {
    MacPlatform& platform = platform_of(self);
    with_menu_callback(platform.state(), &MacPlatformState::app_menu_action, sender, false,
                       [](auto& callback, const lumo::Action& action) {
                           callback(action);
                           return true;
                       });
}

// Answers NO when no validation callback is set or the item's tag indexes no action.
BOOL validate_menu_item(id self, SEL, id item) noexcept {
    MacPlatform& platform = platform_of(self);
    return with_menu_callback(platform.state(), &MacPlatformState::validate_app_menu_command, item, false,
                              [](auto& callback, const lumo::Action& action) { return callback(action); })
               ? YES
               : NO;
}

// Every menu built here has the delegate, through new_menu, so this fires for each menu that
// opens.
void menu_will_open(id self, SEL, id) noexcept {
    MacPlatform& platform = platform_of(self);
    call_keeping_replacement(platform.state().mutex, platform.state().will_open_app_menu);
}

// Hands back the state's menu without retaining it; it is nil until set_dock_menu has run.
id handle_dock_menu(id self, SEL, id) noexcept {
    MacPlatform& platform = platform_of(self);
    std::lock_guard lock(platform.state().mutex);
    return platform.state().dock_menu;
}

}  // namespace

void add_menu_handlers(Class delegate) {
    // "v@:@" means a void return with self, _cmd and the sender.
    for (const char* selector : {"handleLUMOMenuItem:", "cut:", "copy:", "paste:", "selectAll:", "undo:", "redo:"})
        class_addMethod(delegate, sel_registerName(selector), reinterpret_cast<IMP>(handle_menu_item), "v@:@");
    // "B@:@" means a BOOL return with self, _cmd and the item.
    class_addMethod(delegate, sel_registerName("validateMenuItem:"), reinterpret_cast<IMP>(validate_menu_item), "B@:@");
    class_addMethod(delegate, sel_registerName("menuWillOpen:"), reinterpret_cast<IMP>(menu_will_open), "v@:@");
    // "@@:@" means an object return with self, _cmd and the application.
    class_addMethod(delegate, sel_registerName("applicationDockMenu:"), reinterpret_cast<IMP>(handle_dock_menu),
                    "@@:@");
}

}  // namespace lumo_macos
