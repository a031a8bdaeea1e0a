// NSAlert as window sheets: the style, texts and buttons (title, tag, key equivalent) the alert
// was given, its window's initial first responder, and the sheet's completion handler, which the
// testing hooks call as a user pressing a button would.
#include <AppKit/AppKit.h>
#include <Block.h>
#include <macos_services/block_layout.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "class_building.hpp"
#include "macos_services/testing/alerts.hpp"

namespace macos_services {

namespace {

// What each NSButton made by addButtonWithTitle: holds: its title, the tag reported by
// shown_alerts and sent by press_alert_button, and the key equivalent that press_escape compares
// with "\x1b".
struct ButtonRecord {
    std::string title;
    NSInteger tag = 0;
    std::string key_equivalent;
};
// Reads the record that button_init stored in the "_button" ivar; it exists only between init and
// dealloc, which deletes it.
ButtonRecord& button_record(id self) { return *pointer_ivar<ButtonRecord*>(self, "_button"); }

// The state behind an alert's "_alert" ivar; buttons stay in the order they were added, so an
// index taken from shown_alerts is the index press_alert_button expects.
struct AlertRecord {
    NSInteger style = 0;
    std::string message;
    std::string informative;
    std::vector<id> buttons;  // retained
    id window = nil;          // retained: the alert's own panel
};
AlertRecord& alert_record(id self) { return *pointer_ivar<AlertRecord*>(self, "_alert"); }

// One entry for each beginSheetModalForWindow:completionHandler: call; the testing hooks always
// end the front entry, so sheets end in the order they began.
struct Sheet {
    id alert = nil;  // retained while the sheet shows
    id window = nil;
    void* block = nullptr;  // copied
};
struct Sheets {
    std::mutex mutex;
    std::vector<Sheet> shown;
};
// Made on the heap and never freed, so it lives as long as the process.
Sheets& sheets() {
    static auto* s = new Sheets;
    return *s;
}

id button_init(id self, SEL) noexcept {
    set_pointer_ivar(self, "_button", new ButtonRecord);
    return self;
}
void button_dealloc(id self, SEL) noexcept {
    delete &button_record(self);
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}
void button_set_tag(id self, SEL, NSInteger tag) noexcept { button_record(self).tag = tag; }
NSInteger button_tag(id self, SEL) noexcept { return button_record(self).tag; }
void button_set_key_equivalent(id self, SEL, id key) noexcept { button_record(self).key_equivalent = text_of(key); }
id button_title(id self, SEL) noexcept { return autorelease(make_string(button_record(self).title.c_str())); }

// The panel starts with a nil first responder; shown_alerts matches that ivar against each button,
// and leaves initial_first_responder at -1 when none is identical.
id alert_init(id self, SEL) noexcept {
    auto* r = new AlertRecord;
    r->window = new_object("_NSAlertPanel");
    set_pointer_ivar(r->window, "_responder", nullptr);
    set_pointer_ivar(self, "_alert", r);
    return self;
}
// Releases the buttons and the panel this alert owns before deleting its record and passing
// dealloc on to NSObject.
void alert_dealloc(id self, SEL) noexcept {
    auto* r = &alert_record(self);
    for (id button : r->buttons)
        send(button, sel_named("release"));
    send(r->window, sel_named("release"));
    delete r;
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}
void alert_set_style(id self, SEL, NSAlertStyle style) noexcept {
    alert_record(self).style = static_cast<NSInteger>(style);
}
NSAlertStyle alert_style(id self, SEL) noexcept { return static_cast<NSAlertStyle>(alert_record(self).style); }
void alert_set_message(id self, SEL, id text) noexcept { alert_record(self).message = text_of(text); }
void alert_set_informative(id self, SEL, id text) noexcept { alert_record(self).informative = text_of(text); }
// The alert's list keeps the button's only reference, which dealloc releases; the caller gets the
// button without an extra retain.
id alert_add_button(id self, SEL, id title) noexcept {
    id button = new_object("NSButton");
    button_record(button).title = text_of(title);
    // AppKit's own tags, for the first three buttons, until the caller sets others.
    button_record(button).tag = NSAlertFirstButtonReturn + static_cast<NSInteger>(alert_record(self).buttons.size());
    // Pushed after the tag is worked out, so the first button gets size() 0 and the third gets
    // NSAlertFirstButtonReturn + 2.
    alert_record(self).buttons.push_back(button);
    return button;
}
id alert_window(id self, SEL) noexcept { return alert_record(self).window; }
// The alert is retained and the completion block copied, so both outlive the caller's own
// references until end_alert or reset_alerts releases them; the parent window is stored as given.
void alert_begin_sheet(id self, SEL, id window, void* completion) noexcept {
    send(self, sel_named("retain"));
    std::lock_guard lock(sheets().mutex);
    sheets().shown.push_back(Sheet{self, window, _Block_copy(completion)});
}

// Only a responder identical to one of the alert's buttons shows up in shown_alerts.
void panel_set_initial_first_responder(id self, SEL, id responder) noexcept {
    set_pointer_ivar(self, "_responder", responder);
}
id panel_initial_first_responder(id self, SEL) noexcept { return pointer_ivar<id>(self, "_responder"); }

// Each class gets its ivars and methods before objc_registerClassPair, because the runtime takes
// no new ivars once a class is registered.
void register_appkit_alerts() {
    register_foundation_classes();
    Class button = declare_class("NSButton");
    add_pointer_ivar(button, "_button", "^v");
    add_method(button, "init", button_init, "@@:");
    add_method(button, "dealloc", button_dealloc, "v@:");
    add_method(button, "setTag:", button_set_tag, "v@:q");
    add_method(button, "tag", button_tag, "q@:");
    add_method(button, "setKeyEquivalent:", button_set_key_equivalent, "v@:@");
    add_method(button, "title", button_title, "@@:");
    objc_registerClassPair(button);

    Class panel = declare_class("_NSAlertPanel");
    add_pointer_ivar(panel, "_responder", "@");
    add_method(panel, "setInitialFirstResponder:", panel_set_initial_first_responder, "v@:@");
    add_method(panel, "initialFirstResponder", panel_initial_first_responder, "@@:");
    objc_registerClassPair(panel);

    Class alert = declare_class("NSAlert");
    add_pointer_ivar(alert, "_alert", "^v");
    add_method(alert, "init", alert_init, "@@:");
    add_method(alert, "dealloc", alert_dealloc, "v@:");
    add_method(alert, "setAlertStyle:", alert_set_style, "v@:Q");
    add_method(alert, "alertStyle", alert_style, "Q@:");
    add_method(alert, "setMessageText:", alert_set_message, "v@:@");
    add_method(alert, "setInformativeText:", alert_set_informative, "v@:@");
    add_method(alert, "addButtonWithTitle:", alert_add_button, "@@:@");
    add_method(alert, "window", alert_window, "@@:");
    add_method(alert, "beginSheetModalForWindow:completionHandler:", alert_begin_sheet, "v@:@@?");
    objc_registerClassPair(alert);
}

// Runs the registration during this file's static initialisation, before main.
[[maybe_unused]] const bool appkit_alerts_registered = (register_appkit_alerts(), true);

}  // namespace

namespace testing {

// Returns a copy made under the lock, one entry per sheet still showing, in the order the sheets
// began.
std::vector<ShownAlert> shown_alerts() {
    std::lock_guard lock(sheets().mutex);
    std::vector<ShownAlert> out;
    for (const Sheet& sheet : sheets().shown) {
        auto& r = alert_record(sheet.alert);
        ShownAlert alert{sheet.window, r.style, r.message, r.informative, {}, -1};
        id responder = pointer_ivar<id>(r.window, "_responder");
        for (std::size_t i = 0; i < r.buttons.size(); ++i) {
            auto& b = button_record(r.buttons[i]);
            alert.buttons.push_back({b.title, b.tag, b.key_equivalent});
            if (r.buttons[i] == responder)
                alert.initial_first_responder = static_cast<long>(i);
        }
        out.push_back(std::move(alert));
    }
    return out;
}

// Takes the front sheet off the list under the lock and calls the block outside it, so a handler
// that shows another alert or calls these hooks does not block on the mutex; with no sheet, it
// returns false.
bool end_alert(NSInteger response) {
    Sheet sheet;
    {
        std::lock_guard lock(sheets().mutex);
        if (sheets().shown.empty())
            return false;
        sheet = sheets().shown.front();
        sheets().shown.erase(sheets().shown.begin());
    }
    auto* layout = static_cast<Block_layout*>(sheet.block);
    // A block's invoke function takes the block itself first, followed by the handler's argument,
    // here the response.
    reinterpret_cast<void (*)(void*, NSInteger)>(reinterpret_cast<void (*)()>(layout->invoke))(sheet.block, response);
    _Block_release(sheet.block);
    send(sheet.alert, sel_named("release"));
    return true;
}

// With no sheet or an index past the last button, the sheet stays up and the result is false;
// otherwise the button's tag becomes the response, so a tag changed with setTag: is the value
// sent.
bool press_alert_button(std::size_t button) {
    NSInteger tag;
    {
        std::lock_guard lock(sheets().mutex);
        if (sheets().shown.empty())
            return false;
        auto& buttons = alert_record(sheets().shown.front().alert).buttons;
        if (button >= buttons.size())
            return false;
        tag = button_record(buttons[button]).tag;
    }
    return end_alert(tag);
}

// Presses the first button whose key equivalent is Escape; when no button has it, the sheet stays
// up and the result is false.
bool press_escape() {
    std::size_t index = 0;
    {
        std::lock_guard lock(sheets().mutex);
        if (sheets().shown.empty())
            return false;
        auto& buttons = alert_record(sheets().shown.front().alert).buttons;
        auto found = std::find_if(buttons.begin(), buttons.end(),
                                  [](id b) { return button_record(b).key_equivalent == "\x1b"; });
        if (found == buttons.end())
            return false;
        index = static_cast<std::size_t>(found - buttons.begin());
    }
    return press_alert_button(index);
}

// Swaps the list out so the releases, which may run dealloc, happen without holding the lock;
// completion handlers are released without being called.
void reset_alerts() {
    std::vector<Sheet> shown;
    {
        std::lock_guard lock(sheets().mutex);
        shown.swap(sheets().shown);
    }
    for (Sheet& sheet : shown) {
        _Block_release(sheet.block);
        send(sheet.alert, sel_named("release"));
    }
}

}  // namespace testing

}  // namespace macos_services
