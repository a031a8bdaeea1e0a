#pragma once
// The records that describe the application menu bar and the dock menu to the platform,
// and the owned copies the platform keeps to give the menus back.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumo/action.hpp"
#include "lumo/shared_text.hpp"

namespace lumo {

// Standard commands the platform may map a menu item to (cut, copy, paste, select all).
enum class OsAction : std::uint8_t { Cut = 0, Copy = 1, Paste = 2, SelectAll = 3 };

// A menu that the operating system fills.
struct OsMenu {
    enum class Kind : std::uint8_t { Services = 0 };
    SharedText name;
    Kind kind = Kind::Services;
};

struct MenuItem;

struct Menu {
    SharedText name;
    std::vector<MenuItem> items;
    bool disabled = false;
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
};

struct OwnedMenuItem;

struct OwnedMenu {
    std::string name;
    std::vector<OwnedMenuItem> items;
    bool disabled = false;
};

struct OwnedMenuItem {
    struct Separator {};
    struct Submenu {
        OwnedMenu menu;
    };
    struct SystemMenu {
        std::string name;
        OsMenu::Kind kind = OsMenu::Kind::Services;
    };
    struct ActionItem {
        std::string name;
        BoxedAction action;
        std::optional<OsAction> os_action;
        bool checked = false;
        bool disabled = false;
    };
    std::variant<Separator, Submenu, SystemMenu, ActionItem> item;
};

}  // namespace lumo
