// NSMenu and NSMenuItem as records (titles, items, key equivalents, masks, tags, states,
// submenus, delegates), and the application's main, Windows and Services menus. Items carry no
// target: the testing hooks send an item's action to the application's delegate, as the
// responder chain would end there.
#include <AppKit/AppKit.h>

#include <mutex>
#include <string>
#include <vector>

#include "appkit_menus.hpp"
#include "class_building.hpp"
#include "macos_services/testing/menus.hpp"

namespace macos_services {

namespace {

// Backs each NSMenu through the "_menu" ivar; made in init and freed in dealloc.
struct MenuRecord {
    std::string title;
    id delegate = nil;      // not retained, as AppKit's
    std::vector<id> items;  // retained
};

// Backs each NSMenuItem through the "_item" ivar.
struct ItemRecord {
    std::string title;
    SEL action = nullptr;
    std::string key_equivalent;
    NSUInteger modifier_mask = NSEventModifierFlagCommand;  // AppKit's default
    NSInteger tag = 0;
    NSInteger state = 0;
    bool enabled = true;
    bool separator = false;
    // Answered by allowsAutomaticKeyEquivalentLocalization; true until the setter changes it.
    bool automatic_localization = true;
    // Whether the setter was ever called, whatever the value; read only by localization_was_set.
    bool localization_set = false;
    id submenu = nil;  // retained
};

MenuRecord& menu_record(id self) { return *pointer_ivar<MenuRecord*>(self, "_menu"); }
ItemRecord& item_record(id self) { return *pointer_ivar<ItemRecord*>(self, "_item"); }

// The application's three menus, shared by the whole process; only main_menu holds a reference,
// the Windows and Services menus are stored as given.
struct MenuBar {
    std::mutex mutex;
    id main_menu = nil;  // retained
    id windows_menu = nil;
    id services_menu = nil;
};
MenuBar& menu_bar() {
    // Created once and never deleted.
    static auto* bar = new MenuBar;
    return *bar;
}

// --- NSMenu

id menu_init(id self, SEL) noexcept {
    // Only init makes the record and every other method reads it unchecked, so a menu must be
    // initialised before use.
    set_pointer_ivar(self, "_menu", new MenuRecord);
    return self;
}
// Releases each item once per addItem: call before freeing the record.
void menu_dealloc(id self, SEL) noexcept {
    auto* r = &menu_record(self);
    for (id item : r->items)
        send(item, sel_named("release"));
    delete r;
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}
void menu_set_title(id self, SEL, id title) noexcept { menu_record(self).title = text_of(title); }
id menu_title(id self, SEL) noexcept { return autorelease(make_string(menu_record(self).title.c_str())); }
void menu_set_delegate(id self, SEL, id delegate) noexcept { menu_record(self).delegate = delegate; }
id menu_delegate(id self, SEL) noexcept { return menu_record(self).delegate; }
// Retains and appends without a duplicate check: adding one item twice lists it twice and holds
// two references, both released in dealloc.
void menu_add_item(id self, SEL, id item) noexcept {
    send(item, sel_named("retain"));
    menu_record(self).items.push_back(item);
}
NSInteger menu_number_of_items(id self, SEL) noexcept { return static_cast<NSInteger>(menu_record(self).items.size()); }
// Out-of-range indexes, negative ones included, answer nil.
id menu_item_at_index(id self, SEL, NSInteger index) noexcept {
    auto& items = menu_record(self).items;
    return index >= 0 && static_cast<std::size_t>(index) < items.size() ? items[index] : nil;
}

// --- NSMenuItem

id item_init(id self, SEL) noexcept {
    set_pointer_ivar(self, "_item", new ItemRecord);
    return self;
}
// Reuses item_init for the record, then fills it; mask, tag, state and enabled keep their
// defaults. The action is only stored, never sent by the item.
id item_init_with_title(id self, SEL, id title, SEL action, id key) noexcept {
    item_init(self, nullptr);
    auto& r = item_record(self);
    r.title = text_of(title);
    r.action = action;
    r.key_equivalent = text_of(key);
    return self;
}
// Releases the submenu, if any, before the record goes.
void menu_item_dealloc(id self, SEL) noexcept {
    auto* r = &item_record(self);
    send(r->submenu, sel_named("release"));
    delete r;
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}
// new on the receiving class runs init, so the record exists before separator is set; the item is
// autoreleased.
id item_separator(id cls, SEL) noexcept {
    id item = send<id>(cls, sel_named("new"));
    item_record(item).separator = true;
    return autorelease(item);
}
BOOL item_is_separator(id self, SEL) noexcept { return item_record(self).separator; }
void item_set_title(id self, SEL, id title) noexcept { item_record(self).title = text_of(title); }
id item_title(id self, SEL) noexcept { return autorelease(make_string(item_record(self).title.c_str())); }
SEL item_action(id self, SEL) noexcept { return item_record(self).action; }
id item_key_equivalent(id self, SEL) noexcept {
    return autorelease(make_string(item_record(self).key_equivalent.c_str()));
}
void item_set_mask(id self, SEL, NSUInteger mask) noexcept { item_record(self).modifier_mask = mask; }
NSUInteger item_mask(id self, SEL) noexcept { return item_record(self).modifier_mask; }
void item_set_tag(id self, SEL, NSInteger tag) noexcept { item_record(self).tag = tag; }
NSInteger item_tag(id self, SEL) noexcept { return item_record(self).tag; }
void item_set_state(id self, SEL, NSInteger state) noexcept { item_record(self).state = state; }
NSInteger item_state(id self, SEL) noexcept { return item_record(self).state; }
void item_set_enabled(id self, SEL, BOOL enabled) noexcept { item_record(self).enabled = enabled; }
BOOL item_is_enabled(id self, SEL) noexcept { return item_record(self).enabled; }
// Marks that the setter was used, apart from the value, so the hooks can tell an explicit YES from
// the default.
void item_set_localization(id self, SEL, BOOL allows) noexcept {
    item_record(self).automatic_localization = allows;
    item_record(self).localization_set = true;
}
BOOL item_localization(id self, SEL) noexcept { return item_record(self).automatic_localization; }
// The new submenu is retained before the old one is released, so setting the current submenu again
// cannot free it in between.
void item_set_submenu(id self, SEL, id submenu) noexcept {
    auto& r = item_record(self);
    send(submenu, sel_named("retain"));
    send(r.submenu, sel_named("release"));
    r.submenu = submenu;
}
// Not autoreleased: it stays alive while the item holds it.
id item_submenu(id self, SEL) noexcept { return item_record(self).submenu; }

// --- NSApplication's menus

void app_set_main_menu(id, SEL, id menu) noexcept {
    auto& bar = menu_bar();
    send(menu, sel_named("retain"));
    id old;
    {
        std::lock_guard lock(bar.mutex);
        old = bar.main_menu;
        bar.main_menu = menu;
    }
    send(old, sel_named("release"));
}
// Returned without a retain; valid while it stays the main menu.
id app_main_menu(id, SEL) noexcept {
    std::lock_guard lock(menu_bar().mutex);
    return menu_bar().main_menu;
}
// Stored without a retain, so the caller must keep the menu alive.
void app_set_windows_menu(id, SEL, id menu) noexcept {
    std::lock_guard lock(menu_bar().mutex);
    menu_bar().windows_menu = menu;
}
id app_windows_menu(id, SEL) noexcept {
    std::lock_guard lock(menu_bar().mutex);
    return menu_bar().windows_menu;
}
void app_set_services_menu(id, SEL, id menu) noexcept {
    std::lock_guard lock(menu_bar().mutex);
    menu_bar().services_menu = menu;
}
id app_services_menu(id, SEL) noexcept {
    std::lock_guard lock(menu_bar().mutex);
    return menu_bar().services_menu;
}

// Asked afresh at each call, so a delegate set later is seen by the hooks.
id application_delegate() {
    id application = send<id>(reinterpret_cast<id>(objc_getClass("NSApplication")), sel_named("sharedApplication"));
    return send<id>(application, sel_named("delegate"));
}

}  // namespace

// Installs the menu accessors on the given application class; they share the process-wide MenuBar,
// not per-instance state.
void add_menu_methods(Class application) {
    add_method(application, "setMainMenu:", app_set_main_menu, "v@:@");
    add_method(application, "mainMenu", app_main_menu, "@@:");
    add_method(application, "setWindowsMenu:", app_set_windows_menu, "v@:@");
    add_method(application, "windowsMenu", app_windows_menu, "@@:");
    add_method(application, "setServicesMenu:", app_set_services_menu, "v@:@");
    add_method(application, "servicesMenu", app_services_menu, "@@:");
}

// Each class gets its one pointer ivar before registration, as ivars cannot be added to a
// registered class.
void register_menu_classes() {
    Class menu = declare_class("NSMenu");
    add_pointer_ivar(menu, "_menu", "^v");
    add_method(menu, "init", menu_init, "@@:");
    add_method(menu, "dealloc", menu_dealloc, "v@:");
    add_method(menu, "setTitle:", menu_set_title, "v@:@");
    add_method(menu, "title", menu_title, "@@:");
    add_method(menu, "setDelegate:", menu_set_delegate, "v@:@");
    add_method(menu, "delegate", menu_delegate, "@@:");
    add_method(menu, "addItem:", menu_add_item, "v@:@");
    add_method(menu, "numberOfItems", menu_number_of_items, "q@:");
    add_method(menu, "itemAtIndex:", menu_item_at_index, "@@:q");
    objc_registerClassPair(menu);

    Class item = declare_class("NSMenuItem");
    add_pointer_ivar(item, "_item", "^v");
    add_method(item, "init", item_init, "@@:");
    add_method(item, "initWithTitle:action:keyEquivalent:", item_init_with_title, "@@:@:@");
    add_method(item, "dealloc", menu_item_dealloc, "v@:");
    add_class_method(item, "separatorItem", item_separator, "@@:");
    add_method(item, "isSeparatorItem", item_is_separator, "B@:");
    add_method(item, "setTitle:", item_set_title, "v@:@");
    add_method(item, "title", item_title, "@@:");
    // The ":@:" encoding marks a selector return value.
    add_method(item, "action", item_action, ":@:");
    add_method(item, "keyEquivalent", item_key_equivalent, "@@:");
    add_method(item, "setKeyEquivalentModifierMask:", item_set_mask, "v@:Q");
    add_method(item, "keyEquivalentModifierMask", item_mask, "Q@:");
    add_method(item, "setTag:", item_set_tag, "v@:q");
    add_method(item, "tag", item_tag, "q@:");
    add_method(item, "setState:", item_set_state, "v@:q");
    add_method(item, "state", item_state, "q@:");
    add_method(item, "setEnabled:", item_set_enabled, "v@:B");
    add_method(item, "isEnabled", item_is_enabled, "B@:");
    add_method(item, "setAllowsAutomaticKeyEquivalentLocalization:", item_set_localization, "v@:B");
    add_method(item, "allowsAutomaticKeyEquivalentLocalization", item_localization, "B@:");
    add_method(item, "setSubmenu:", item_set_submenu, "v@:@");
    add_method(item, "submenu", item_submenu, "@@:");
    objc_registerClassPair(item);
}

namespace testing {

bool localization_was_set(id item) { return item_record(item).localization_set; }

// Stands in for the user picking an item: the action goes straight to the application delegate
// with the item as sender, whether or not the item is enabled. With no delegate, no action, or a
// delegate that does not implement it, nothing happens.
void choose_menu_item(id item) {
    id delegate = application_delegate();
    SEL action = item_record(item).action;
    if (delegate && action && class_respondsToSelector(object_getClass(delegate), action))
        send(delegate, action, item);
}

// Without a delegate or a validateMenuItem: implementation every item counts as valid; otherwise
// the delegate's answer is returned.
bool validate_menu_item(id item) {
    id delegate = application_delegate();
    SEL validate = sel_named("validateMenuItem:");
    if (!delegate || !class_respondsToSelector(object_getClass(delegate), validate))
        return true;
    return send<BOOL>(delegate, validate, item);
}

// Calls menuWillOpen: on the menu's own delegate only, not the application's.
void open_menu(id menu) {
    id delegate = menu_record(menu).delegate;
    if (delegate && class_respondsToSelector(object_getClass(delegate), sel_named("menuWillOpen:")))
        send(delegate, sel_named("menuWillOpen:"), menu);
}

// nil when the delegate offers no Dock menu; the shared application is passed as the request's
// argument.
id dock_menu() {
    id delegate = application_delegate();
    SEL request = sel_named("applicationDockMenu:");
    if (!delegate || !class_respondsToSelector(object_getClass(delegate), request))
        return nil;
    return send<id>(delegate, request,
                    send<id>(reinterpret_cast<id>(objc_getClass("NSApplication")), sel_named("sharedApplication")));
}

// Clears all three menus but releases only the main menu, the one reference the bar holds, and
// does so after the lock is dropped.
void reset_menus() {
    auto& bar = menu_bar();
    id old;
    {
        std::lock_guard lock(bar.mutex);
        old = bar.main_menu;
        bar.main_menu = nil;
        bar.windows_menu = nil;
        bar.services_menu = nil;
    }
    send(old, sel_named("release"));
}

}  // namespace testing

}  // namespace macos_services
