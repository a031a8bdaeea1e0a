#pragma once
// The records that describe the application menu bar and the dock menu to the platform,
// the owned copies the platform keeps to give the menus back, and the App's menu callbacks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumo/platform/action.hpp"
#include "lumo/support/shared_text.hpp"

namespace lumo {

// Standard commands the platform may map a menu item to (cut, copy, paste, select all).
enum class OsAction : std::uint8_t { Cut = 0, Copy = 1, Paste = 2, SelectAll = 3 };

struct OwnedOsMenu;
struct OwnedMenu;
struct OwnedMenuItem;

// A menu that the operating system fills.
struct OsMenu {
    enum class Kind : std::uint8_t { Services = 0 };
    SharedText name;
    Kind kind = Kind::Services;

    OwnedOsMenu owned() &&;
};

struct OwnedOsMenu {
    std::string name;
    OsMenu::Kind kind = OsMenu::Kind::Services;
};

struct MenuItem;

struct Menu {
    SharedText name;
    std::vector<MenuItem> items;
    bool disabled = false;

    // The copy the platform keeps: names copied, items turned into their owned forms in order.
    OwnedMenu owned() &&;
};

struct MenuItem {
    struct Separator {};
    struct Submenu {
        Menu menu;
    };
    struct SystemMenu {
        OsMenu menu;
    };
    struct ActionItem {
        SharedText name;
        BoxedAction action;
        std::optional<OsAction> os_action;
        bool checked = false;
        bool disabled = false;
    };
    std::variant<Separator, Submenu, SystemMenu, ActionItem> item;

    OwnedMenuItem owned() &&;
};

struct OwnedMenu {
    std::string name;
    std::vector<OwnedMenuItem> items;
    bool disabled = false;
};

// Copies are deep: names copied, submenus cloned, actions cloned through boxed_clone.
struct OwnedMenuItem {
    struct Separator {};
    struct Submenu {
        OwnedMenu menu;
    };
    using SystemMenu = OwnedOsMenu;
    struct ActionItem {
        std::string name;
        ActionBox action;
        std::optional<OsAction> os_action;
        bool checked = false;
        bool disabled = false;
    };
    std::variant<Separator, Submenu, SystemMenu, ActionItem> item;
};

class Platform;

// What the menu callbacks need of the App. The App implements it; each operation runs inside
// one App update (whose end flushes the effect queue when it is the outermost one), and a call
// while the App is already being updated on this thread is a fatal error.
class AppMenuHandler {
public:
    virtual ~AppMenuHandler() = default;
    // Every open window drops its pending multi-keystroke input; a window that cannot be
    // updated is skipped.
    virtual void clear_pending_keystrokes() = 0;
    // Whether the action is available: the active window has a listener for it on its focus
    // path, or a global action listener is registered for its type.
    virtual bool is_action_available(const Action& action) = 0;
    // Dispatches the action as App::dispatch_action does.
    virtual void dispatch_action(const Action& action) = 0;
};

// Registers the platform's three menu callbacks, in this order: will-open (pending keystrokes
// dropped), validate (availability), menu action (dispatch). They hold the handler weakly:
// once it is gone they do nothing and validation answers false.
void init_app_menus(Platform& platform, std::weak_ptr<AppMenuHandler> app);

}  // namespace lumo
