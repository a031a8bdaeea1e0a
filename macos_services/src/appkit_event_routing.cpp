// NSApplication's sendEvent: routing of key and mouse events to the view of the window they
// happened in (an event made without a window goes to the key window): key equivalents before
// keyDown:, a click into an inactive window only as first mouse, and a pointer move only to a
// window that accepts mouse moves or to the owner of a tracking area asking for them.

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

// The view's frame in its window's coordinates (every view here has its origin at the bottom
// left, as an unflipped NSView does).
CGRect frame_in_window(id view) {
    CGRect frame = send<CGRect>(view, sel_named("frame"));
    for (id up = send<id>(view, sel_named("superview")); up; up = send<id>(up, sel_named("superview"))) {
        CGPoint origin = send<CGRect>(up, sel_named("frame")).origin;
        frame.origin.x += origin.x;
        frame.origin.y += origin.y;
    }
    return frame;
}

bool holds(CGRect rect, CGPoint point) {
    return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width && point.y >= rect.origin.y &&
           point.y < rect.origin.y + rect.size.height;
}

// The owner of the first tracking area, depth first, that asks for mouse moves where the
// pointer is (the whole visible view for NSTrackingInVisibleRect).
id mouse_move_tracker(id view, CGPoint location) {
    if (!view)
        return nil;
    CGRect frame = frame_in_window(view);
    id areas = send<id>(view, sel_named("trackingAreas"));
    for (NSUInteger i = 0, n = areas ? send<NSUInteger>(areas, sel_named("count")) : 0; i < n; ++i) {
        id area = send<id>(areas, sel_named("objectAtIndex:"), i);
        NSUInteger options = send<NSUInteger>(area, sel_named("options"));
        if (!(options & NSTrackingMouseMoved))
            continue;
        CGRect rect = frame;
        if (!(options & NSTrackingInVisibleRect)) {
            rect = send<CGRect>(area, sel_named("rect"));
            rect.origin.x += frame.origin.x;
            rect.origin.y += frame.origin.y;
        }
        if (holds(rect, location))
            return send<id>(area, sel_named("owner"));
    }
    id subviews = send<id>(view, sel_named("subviews"));
    for (NSUInteger i = 0, n = send<NSUInteger>(subviews, sel_named("count")); i < n; ++i)
        if (id owner = mouse_move_tracker(send<id>(subviews, sel_named("objectAtIndex:"), i), location))
            return owner;
    return nil;
}

// Key equivalents (command or control) go to the view's performKeyEquivalent:, then to the main
// menu's, and only then, unhandled, to keyDown:.
void app_send_event(id self, SEL, id event) noexcept {
    id window = send<id>(event, sel_named("window"));
    if (!window)
        window = event_target_window();
    id view = key_view_of(window);
    if (!view)
        return;
    NSEventType type = send<NSEventType>(event, sel_named("type"));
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
    if (type == NSEventTypeMouseMoved) {
        if (send<BOOL>(window, sel_named("acceptsMouseMovedEvents")))
            try_send(view, "mouseMoved:", event);
        else
            try_send(mouse_move_tracker(send<id>(window, sel_named("contentView")),
                                        send<CGPoint>(event, sel_named("locationInWindow"))),
                     "mouseMoved:", event);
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
