// Dragging out of a view: NSDraggingItem with its image components, NSDraggingSession, the
// view's beginDraggingSessionWithItems:event:source:, and the workspace's file-type icons. One
// session at a time, as the pointer can carry only one; the testing hooks end it.

#include <AppKit/AppKit.h>
#include <Block.h>
#include <dispatch/dispatch.h>
#include <macos_services/block_layout.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "appkit_input.hpp"
#include "class_building.hpp"
#include "macos_services/testing/dragging.hpp"

namespace macos_services {

namespace {

// --- NSImage, as much as an icon needs: the file type it stands for.

id workspace_icon_for_file_type(id, SEL, id type) noexcept {
    // Records only the file type, retained. A nil type leaves _fileType nil. The image is returned
    // autoreleased.
    id image = new_object("NSImage");
    if (type)
        set_pointer_ivar(image, "_fileType", send<id>(type, sel_named("retain")));
    return autorelease(image);
}
// Releases the retain taken in iconForFileType:.
void image_dealloc(id self, SEL) noexcept {
    if (id type = pointer_ivar<id>(self, "_fileType"))
        send(type, sel_named("release"));
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- NSDraggingImageComponent

id component_init_with_key(id self, SEL, id key) noexcept {
    // Retains the key and heap-allocates a zero frame, which component_dealloc deletes.
    set_pointer_ivar(self, "_key", send<id>(key, sel_named("retain")));
    set_pointer_ivar(self, "_frame", new CGRect{});
    return self;
}
id component_with_key(id cls, SEL, id key) noexcept {
    // Calls the init function directly rather than sending initWithKey:, so a subclass override of
    // initWithKey: is not reached from here.
    return autorelease(component_init_with_key(send<id>(cls, sel_named("alloc")), nullptr, key));
}
id component_key(id self, SEL) noexcept { return pointer_ivar<id>(self, "_key"); }
id component_contents(id self, SEL) noexcept { return pointer_ivar<id>(self, "_contents"); }
// Retains the new object before releasing the old one, so setting the object already held cannot
// free it in between. Passing nil clears the contents.
void component_set_contents(id self, SEL, id contents) noexcept {
    if (contents)
        send(contents, sel_named("retain"));
    if (id previous = pointer_ivar<id>(self, "_contents"))
        send(previous, sel_named("release"));
    set_pointer_ivar(self, "_contents", contents);
}
CGRect component_frame(id self, SEL) noexcept { return *pointer_ivar<CGRect*>(self, "_frame"); }
// Writes through the frame pointer allocated at init, so setFrame: before initWithKey: has nothing
// to write to.
void component_set_frame(id self, SEL, CGRect frame) noexcept { *pointer_ivar<CGRect*>(self, "_frame") = frame; }
void component_dealloc(id self, SEL) noexcept {
    for (const char* name : {"_key", "_contents"})
        if (id object = pointer_ivar<id>(self, name))
            send(object, sel_named("release"));
    delete pointer_ivar<CGRect*>(self, "_frame");
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- NSDraggingItem

id item_init_with_writer(id self, SEL, id writer) noexcept {
    // A nil writer is allowed and leaves _writer nil.
    set_pointer_ivar(self, "_writer", writer ? send<id>(writer, sel_named("retain")) : nil);
    set_pointer_ivar(self, "_frame", new CGRect{});
    return self;
}
id item_writer(id self, SEL) noexcept { return pointer_ivar<id>(self, "_writer"); }
CGRect item_frame(id self, SEL) noexcept { return *pointer_ivar<CGRect*>(self, "_frame"); }
void item_set_frame(id self, SEL, CGRect frame) noexcept { *pointer_ivar<CGRect*>(self, "_frame") = frame; }
void* item_provider(id self, SEL) noexcept { return pointer_ivar<void*>(self, "_provider"); }
// Copies the new block before releasing the previous one, which moves a stack block to the heap.
// Passing nil clears the provider.
void item_set_provider(id self, SEL, void* provider) noexcept {
    void* copy = provider ? _Block_copy(provider) : nullptr;
    if (void* previous = pointer_ivar<void*>(self, "_provider"))
        _Block_release(previous);
    set_pointer_ivar(self, "_provider", copy);
}
// AppKit asks the provider each time it draws the item.
id item_image_components(id self, SEL) noexcept {
    // Calls the block's invoke function with the block itself as its first argument and returns
    // the block's result without retaining it. An item without a provider gives nil.
    auto* provider = static_cast<Block_layout*>(pointer_ivar<void*>(self, "_provider"));
    if (!provider)
        return nil;
    return reinterpret_cast<id (*)(void*)>(reinterpret_cast<void (*)()>(provider->invoke))(provider);
}
void item_dealloc(id self, SEL) noexcept {
    if (id writer = pointer_ivar<id>(self, "_writer"))
        send(writer, sel_named("release"));
    if (void* provider = pointer_ivar<void*>(self, "_provider"))
        _Block_release(provider);
    delete pointer_ivar<CGRect*>(self, "_frame");
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- NSDraggingSession: the items and the source, retained until the session ends.

struct DraggingState {
    std::mutex mutex;
    id session = nil;  // the one in progress, retained
    // Set from the source at each begin and never reset when the session ends.
    NSDragOperation source_mask = NSDragOperationNone;
};
// Allocated once and never deleted, like the cursor state.
DraggingState& dragging() {
    static auto* s = new DraggingState;
    return *s;
}

id session_items(id self, SEL) noexcept { return pointer_ivar<id>(self, "_items"); }
id session_source(id self, SEL) noexcept { return pointer_ivar<id>(self, "_source"); }
// Releases the items and source retained in view_begin_dragging_session.
void session_dealloc(id self, SEL) noexcept {
    for (const char* name : {"_items", "_source"})
        if (id object = pointer_ivar<id>(self, name))
            send(object, sel_named("release"));
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// The session starts at once; the source is asked what it allows outside the application, as
// the pointer leaves the window at the first move.
id view_begin_dragging_session(id, SEL, id items, id, id source) noexcept {
    // A nil or empty item array, or a nil source, starts nothing and leaves any session in
    // progress untouched.
    if (!items || send<NSUInteger>(items, sel_named("count")) == 0 || !source)
        return nil;
    // The new object's reference is the one DraggingState keeps. The caller receives that same
    // pointer.
    id session = new_object("NSDraggingSession");
    set_pointer_ivar(session, "_items", send<id>(items, sel_named("retain")));
    set_pointer_ivar(session, "_source", send<id>(source, sel_named("retain")));
    NSDragOperation mask = NSDragOperationNone;
    SEL ask = sel_named("draggingSession:sourceOperationMaskForDraggingContext:");
    // A source that does not answer the selector leaves the mask at NSDragOperationNone.
    if (class_respondsToSelector(object_getClass(source), ask))
        mask = send<NSDragOperation>(source, ask, session, NSDraggingContext{NSDraggingContextOutsideApplication});
    id previous;
    {
        std::lock_guard lock(dragging().mutex);
        // A session still in progress is replaced and released below without going through
        // end_session.
        previous = std::exchange(dragging().session, session);
        dragging().source_mask = mask;
    }
    if (previous)
        send(previous, sel_named("release"));
    return session;
}

// Heap-allocated context for dispatch_async_f. end_session deletes it.
struct SessionEnd {
    id session;
    CGPoint point;
    NSDragOperation operation;
};

// Runs on the main queue. The release here drops the reference that end_dragging_session took out
// of DraggingState. The source is told only if it answers draggingSession:endedAtPoint:operation:.
void end_session(void* context) noexcept {
    auto* end = static_cast<SessionEnd*>(context);
    id source = pointer_ivar<id>(end->session, "_source");
    SEL ended = sel_named("draggingSession:endedAtPoint:operation:");
    if (class_respondsToSelector(object_getClass(source), ended))
        send(source, ended, end->session, end->point, end->operation);
    send(end->session, sel_named("release"));
    delete end;
}

}  // namespace

// An NSImage that already exists is used as it is, and only its workspace method is added.
// Otherwise a minimal NSImage holding _fileType is declared.
void register_dragging_classes() {
    Class image = objc_getClass("NSImage");
    if (!image) {
        image = declare_class("NSImage");
        add_pointer_ivar(image, "_fileType", "@");
        add_method(image, "dealloc", image_dealloc, "v@:");
        objc_registerClassPair(image);
    }
    add_method(objc_getClass("NSWorkspace"), "iconForFileType:", workspace_icon_for_file_type, "@@:@");

    Class component = declare_class("NSDraggingImageComponent");
    for (const char* name : {"_key", "_contents"})
        add_pointer_ivar(component, name, "@");
    add_pointer_ivar(component, "_frame", "^v");
    add_method(component, "initWithKey:", component_init_with_key, "@@:@");
    add_class_method(component, "draggingImageComponentWithKey:", component_with_key, "@@:@");
    add_method(component, "key", component_key, "@@:");
    add_method(component, "contents", component_contents, "@@:");
    add_method(component, "setContents:", component_set_contents, "v@:@");
    add_method(component, "frame", component_frame, "{CGRect={CGPoint=dd}{CGSize=dd}}@:");
    add_method(component, "setFrame:", component_set_frame, "v@:{CGRect={CGPoint=dd}{CGSize=dd}}");
    add_method(component, "dealloc", component_dealloc, "v@:");
    objc_registerClassPair(component);

    Class item = declare_class("NSDraggingItem");
    add_pointer_ivar(item, "_writer", "@");
    add_pointer_ivar(item, "_frame", "^v");
    // "@?" is the runtime type encoding for a block.
    add_pointer_ivar(item, "_provider", "@?");
    add_method(item, "initWithPasteboardWriter:", item_init_with_writer, "@@:@");
    // The writer is exposed under the selector "item".
    add_method(item, "item", item_writer, "@@:");
    add_method(item, "draggingFrame", item_frame, "{CGRect={CGPoint=dd}{CGSize=dd}}@:");
    add_method(item, "setDraggingFrame:", item_set_frame, "v@:{CGRect={CGPoint=dd}{CGSize=dd}}");
    add_method(item, "imageComponentsProvider", item_provider, "@?@:");
    add_method(item, "setImageComponentsProvider:", item_set_provider, "v@:@?");
    add_method(item, "imageComponents", item_image_components, "@@:");
    add_method(item, "dealloc", item_dealloc, "v@:");
    objc_registerClassPair(item);

    Class session = declare_class("NSDraggingSession");
    add_pointer_ivar(session, "_items", "@");
    add_pointer_ivar(session, "_source", "@");
    add_method(session, "draggingItems", session_items, "@@:");
    add_method(session, "draggingSource", session_source, "@@:");
    add_method(session, "dealloc", session_dealloc, "v@:");
    objc_registerClassPair(session);

    add_method(objc_getClass("NSView"), "beginDraggingSessionWithItems:event:source:", view_begin_dragging_session,
               "@@:@@@");
}

namespace testing {

// Retains the session under the lock, so an end_dragging_session on another thread cannot free it
// while its items are read. The pool drains autoreleased results such as those from
// imageComponents. Each writer must answer absoluteString, and icon types are collected only from
// contents whose class is exactly NSImage.
std::optional<std::vector<DraggedItem>> dragging_session_items() {
    id session;
    {
        std::lock_guard lock(dragging().mutex);
        if (!dragging().session)
            return std::nullopt;
        session = send<id>(dragging().session, sel_named("retain"));
    }
    void* pool = autorelease_pool_push();
    std::vector<DraggedItem> found;
    id items = pointer_ivar<id>(session, "_items");
    for (NSUInteger i = 0, n = send<NSUInteger>(items, sel_named("count")); i < n; ++i) {
        id item = send<id>(items, sel_named("objectAtIndex:"), i);
        DraggedItem out;
        out.url = text_of(send<id>(send<id>(item, sel_named("item")), sel_named("absoluteString")));
        CGRect frame = send<CGRect>(item, sel_named("draggingFrame"));
        out.x = frame.origin.x;
        out.y = frame.origin.y;
        out.width = frame.size.width;
        out.height = frame.size.height;
        if (id components = send<id>(item, sel_named("imageComponents"))) {
            for (NSUInteger j = 0, m = send<NSUInteger>(components, sel_named("count")); j < m; ++j) {
                id contents = send<id>(send<id>(components, sel_named("objectAtIndex:"), j), sel_named("contents"));
                if (contents && object_getClass(contents) == objc_getClass("NSImage"))
                    out.icon_types.push_back(text_of(pointer_ivar<id>(contents, "_fileType")));
            }
        }
        found.push_back(std::move(out));
    }
    autorelease_pool_pop(pool);
    send(session, sel_named("release"));
    return found;
}

// Returns the mask of the most recently begun session, including after that session has ended.
NSDragOperation dragging_source_operation_mask() {
    std::lock_guard lock(dragging().mutex);
    return dragging().source_mask;
}

// Returns false when no session is in progress. Otherwise the session is cleared at once, so
// dragging_session_items gives nullopt right away, while the source hears of the end later on the
// main queue with this point and operation.
bool end_dragging_session(CGPoint point, NSDragOperation operation) {
    id session;
    {
        std::lock_guard lock(dragging().mutex);
        session = std::exchange(dragging().session, nil);
    }
    if (!session)
        return false;
    dispatch_async_f(dispatch_get_main_queue(), new SessionEnd{session, point, operation}, end_session);
    return true;
}

}  // namespace testing

}  // namespace macos_services
