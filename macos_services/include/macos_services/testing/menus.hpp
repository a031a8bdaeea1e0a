#pragma once
// What tests drive or read of the menus: a user choosing an item (its action to the
// application's delegate, with the item as sender), AppKit validating it, a menu opening, the
// Dock asking for its menu. The menus themselves are read through their own messages
// (`mainMenu`, `itemAtIndex:`, `keyEquivalent`, ...). Product code never includes this.

#include <objc/runtime.h>

namespace macos_services::testing {

// Whether `setAllowsAutomaticKeyEquivalentLocalization:` was ever sent to the item.
bool localization_was_set(id item);
void choose_menu_item(id item);
// `validateMenuItem:` of the delegate; YES when the delegate has none.
bool validate_menu_item(id item);
// `menuWillOpen:` to the menu's delegate.
void open_menu(id menu);
// `applicationDockMenu:` of the delegate, or nil.
id dock_menu();
// Forgets the main, Windows and Services menus.
void reset_menus();

}  // namespace macos_services::testing
