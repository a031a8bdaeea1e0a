// NSApplication's sendEvent: routing of key and mouse events to the key window's view: key
// equivalents before keyDown:, and a click into an inactive window only as first mouse.

#include <AppKit/AppKit.h>

#include "appkit_input.hpp"
#include "class_building.hpp"

namespace macos_services {

namespace {

// The first view, depth first, that answers keyDown:.
id key_view_in(id view) {
    if (!view)
        return nil;
    if (class_respondsToSelector(object_getClass(view), sel_named("keyDown:")))
        return view;
    id subviews = send<id>(view, sel_named("subviews"));
    for (NSUInteger i = 0, n = send<NSUInteger>(subviews, sel_named("count")); i < n; ++i)
        if (id found = key_view_in(send<id>(subviews, sel_named("objectAtIndex:"), i)))
            return found;
    return nil;
}

}  // namespace

id key_view_of(id window) { return window ? key_view_in(send<id>(window, sel_named("contentView"))) : nil; }

id event_target_window() {
    id app = send<id>(reinterpret_cast<id>(objc_getClass("NSApplication")), sel_named("sharedApplication"));
    id window = send<id>(app, sel_named("keyWindow"));
    return window ? window : send<id>(app, sel_named("mainWindow"));
}

namespace {

const char* mouse_selector(NSEventType type) {
    switch (type) {
        case NSEventTypeLeftMouseDown:
            return "mouseDown:";
        case NSEventTypeLeftMouseUp:
            return "mouseUp:";
        case NSEventTypeRightMouseDown:
            return "rightMouseDown:";
        case NSEventTypeRightMouseUp:
            return "rightMouseUp:";
        case NSEventTypeMouseMoved:
            return "mouseMoved:";
        case NSEventTypeLeftMouseDragged:
            return "mouseDragged:";
        case NSEventTypeRightMouseDragged:
            return "rightMouseDragged:";
        case NSEventTypeMouseExited:
            return "mouseExited:";
        case NSEventTypeScrollWheel:
            return "scrollWheel:";
        case NSEventTypeOtherMouseDown:
            return "otherMouseDown:";
        case NSEventTypeOtherMouseUp:
            return "otherMouseUp:";
        case NSEventTypeOtherMouseDragged:
            return "otherMouseDragged:";
        case NSEventTypeMagnify:
            return "magnifyWithEvent:";
        case NSEventTypeSwipe:
            return "swipeWithEvent:";
        case NSEventTypePressure:
            return "pressureChangeWithEvent:";
        default:
            return nullptr;
    }
}

bool try_send(id receiver, const char* selector, id event) {
    if (!receiver || !class_respondsToSelector(object_getClass(receiver), sel_named(selector)))
        return false;
    send(receiver, sel_named(selector), event);
    return true;
}

// Key equivalents (command or control) go to the view's performKeyEquivalent:, then to the main
// menu's, and only then, unhandled, to keyDown:.
void app_send_event(id self, SEL, id event) noexcept {
    id window = event_target_window();
    id view = key_view_of(window);
    if (!view)
        return;
    NSEventType type = send<NSUInteger>(event, sel_named("type"));
    if (type == NSEventTypeKeyDown) {
        NSEventModifierFlags flags = send<NSUInteger>(event, sel_named("modifierFlags"));
        if (flags & (NSEventModifierFlagCommand | NSEventModifierFlagControl)) {
            SEL equivalent = sel_named("performKeyEquivalent:");
            if (class_respondsToSelector(object_getClass(view), equivalent) && send<BOOL>(view, equivalent, event))
                return;
            if (class_respondsToSelector(object_getClass(self), sel_named("mainMenu")))
                if (id menu = send<id>(self, sel_named("mainMenu")))
                    if (class_respondsToSelector(object_getClass(menu), equivalent) &&
                        send<BOOL>(menu, equivalent, event))
                        return;
        }
        try_send(view, "keyDown:", event);
        return;
    }
    if (type == NSEventTypeKeyUp) {
        try_send(view, "keyUp:", event);
        return;
    }
    if (type == NSEventTypeFlagsChanged) {
        try_send(view, "flagsChanged:", event);
        return;
    }
    const char* selector = mouse_selector(type);
    if (!selector)
        return;
    bool down =
        type == NSEventTypeLeftMouseDown || type == NSEventTypeRightMouseDown || type == NSEventTypeOtherMouseDown;
    if (down && !send<BOOL>(window, sel_named("isKeyWindow"))) {
        // A click into an inactive window reaches the view only when it accepts first mouse.
        SEL accepts = sel_named("acceptsFirstMouse:");
        bool accepted = class_respondsToSelector(object_getClass(view), accepts) && send<BOOL>(view, accepts, event);
        send(window, sel_named("makeKeyAndOrderFront:"), id{nil});
        if (!accepted)
            return;
    }
    try_send(view, selector, event);
}

}  // namespace

void register_event_routing() { add_method(objc_getClass("NSApplication"), "sendEvent:", app_send_event, "v@:@"); }

}  // namespace macos_services
