// Files dragged onto a window (the window is its own dragging destination) and files dragged
// out of it (the window is the dragging source of a session begun on its view).

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>

#include <cstring>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo_apple/block_ptr.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/pasteboard.hpp"
#include "lumo_macos/window.hpp"
#include "system_classes.hpp"
#include "window_input.hpp"

namespace lumo_macos {

using lumo_apple::BlockPtr;

namespace {

using lumo::FileDropEvent;
using lumo::PlatformInput;
using Shared = std::shared_ptr<MacWindowShared>;

constexpr const char* TARGET = "lumo_macos::window";

CachedClass NS_DRAGGING_ITEM("NSDraggingItem");
CachedClass NS_DRAGGING_IMAGE_COMPONENT("NSDraggingImageComponent");

// Decodes each sequence and writes its code point back out, so the text holds only what the
// encoder produces. The index moves on by each decoded length. icon_type tests whether a text is
// already valid by comparing the result with its input.
std::string valid_utf8(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        auto decoded = base::utf8::decode(bytes, i);
        base::utf8::encode(decoded.code_point, text);
        i += decoded.length;
    }
    return text;
}

// AppKit gives the drag location with its origin at the bottom left of the window, so y is flipped
// against the content view's height. That height is read under the window mutex. With a height of
// 600 and a location y of 100, the position's y is 500.
lumo::Point<lumo::Pixels> drag_event_position(MacWindowShared& shared, id info) {
    CGPoint location = msg_send<CGPoint>(info, "draggingLocation");
    std::lock_guard lock(window_mutex(shared));
    double height = msg_send<CGRect>(msg_send<id>(window_native_window(shared), "contentView"), "frame").size.height;
    return {lumo::Pixels(static_cast<float>(location.x)), lumo::Pixels(static_cast<float>(height - location.y))};
}

// Whether a callback received it; entering marks files as dragged in until they leave.
bool send_file_drop_event(MacWindowShared& shared, FileDropEvent event) {
    // The kind is read here because the event is moved into the callback below.
    bool entered = std::holds_alternative<FileDropEvent::Entered>(event.kind);
    bool left = std::holds_alternative<FileDropEvent::Exited>(event.kind) ||
                std::holds_alternative<FileDropEvent::SessionEnded>(event.kind);
    WindowInputState& state = window_input(shared);
    std::unique_lock lock(window_mutex(shared));
    // received is false when no callback took the event, and the dragged-in state then stays as it
    // was.
    bool received = use_restoring(lock, state.input_callback,
                                  [&](auto& input_callback) { input_callback(PlatformInput{std::move(event)}); });
    if (!received)
        return false;
    // Only a received Entered sets the mark, and only a received Exited or SessionEnded clears it,
    // so a drag that no callback saw leaves it unchanged.
    if (entered)
        state.external_files_dragged = true;
    if (left)
        state.external_files_dragged = false;
    return true;
}

// Returning NSDragOperationNone refuses the drag, which happens when the pasteboard gives no file
// paths or no callback takes the event. A drag begun by this window is offered as a move, because
// start_external_drag passes the window as the source. Any other drag is offered as a copy.
NSUInteger dragging_entered(id self, SEL, id info) noexcept {
    Shared shared = shared_of(self);
    id source = msg_send<id>(info, "draggingSource");
    auto position = drag_event_position(*shared, info);
    auto names = file_paths(msg_send<id>(info, "draggingPasteboard"));
    if (!names)
        return NSDragOperationNone;
    lumo::ExternalPaths paths;
    for (const std::string& name : *names)
        paths.paths.push_back(std::filesystem::path(valid_utf8(name)));
    if (!send_file_drop_event(*shared, FileDropEvent{FileDropEvent::Entered{position, std::move(paths)}}))
        return NSDragOperationNone;
    return source == self ? NSDragOperationMove : NSDragOperationCopy;
}

// Sends only the new position, since the paths went with Entered. The operation is chosen as in
// dragging_entered.
NSUInteger dragging_updated(id self, SEL, id info) noexcept {
    Shared shared = shared_of(self);
    id source = msg_send<id>(info, "draggingSource");
    auto position = drag_event_position(*shared, info);
    if (!send_file_drop_event(*shared, FileDropEvent{FileDropEvent::Updated{position}}))
        return NSDragOperationNone;
    return source == self ? NSDragOperationMove : NSDragOperationCopy;
}

// The drop succeeds only when a callback received it.
BOOL perform_drag_operation(id self, SEL, id info) noexcept {
    Shared shared = shared_of(self);
    auto position = drag_event_position(*shared, info);
    return send_file_drop_event(*shared, FileDropEvent{FileDropEvent::Dropped{position}}) ? YES : NO;
}

// Also registered for concludeDragOperation:, so the same Exited event follows a completed drop.
void dragging_exited(id self, SEL, id) noexcept {
    send_file_drop_event(*shared_of(self), FileDropEvent{FileDropEvent::Exited{}});
}

// Copy is always allowed, and move only inside the application, so a drag out to another
// application is offered copy alone.
NSUInteger dragging_session_source_operation_mask(id, SEL, id, NSInteger context) noexcept {
    NSDragOperation operation = NSDragOperationCopy;
    if (context != NSDraggingContextOutsideApplication)
        operation |= NSDragOperationMove;
    lumo::log::debug(TARGET, "dragging_session_source_operation_mask: context={}, operation={}", context, operation);
    return operation;
}

// The counter and the stored mouse down change under the window mutex. SessionEnded is sent after
// that block, since send_file_drop_event takes the same mutex itself.
void dragging_session_ended(id self, SEL, id, CGPoint, NSUInteger operation) noexcept {
    lumo::log::debug(TARGET, "dragging_session_ended operation={}", operation);
    Shared shared = shared_of(self);
    {
        std::lock_guard lock(window_mutex(*shared));
        WindowInputState& state = window_input(*shared);
        ++state.synthetic_drag_counter;
        // The exchange leaves nil behind, so the stored retain is balanced exactly once. The
        // destructor and start_external_drag then find no event.
        if (id event = std::exchange(state.last_left_mouse_down, nil))
            msg_send(event, "release");
    }
    send_file_drop_event(*shared, FileDropEvent{FileDropEvent::SessionEnded{}});
}

// The icon's type word: folders, the extension when it reads as text, else plain data.
std::string icon_type(const lumo::FileDragPaths::Entry& entry) {
    if (entry.is_directory)
        return "public.folder";
    // path::extension includes the dot, hence the size check above one and the erase. ".txt" gives
    // "txt", while a lone "." falls through to plain data.
    std::string extension = entry.path.extension().string();
    if (extension.size() > 1) {
        extension.erase(0, 1);
        // The extension is used only when re-encoding leaves it unchanged, that is, when it is
        // already valid UTF-8.
        if (valid_utf8(extension) == extension)
            return extension;
    }
    return "public.data";
}

id dragging_item(const lumo::FileDragPaths::Entry& entry, CGPoint mouse) {
    const std::string& path = entry.path.native();
    // Built from the native path bytes through c_str, which is why start_external_drag skips paths
    // with an interior nul.
    id url = class_send<id>(ns_url_class.get(),
                            "fileURLWithFileSystemRepresentation:isDirectory:relativeToURL:", path.c_str(),
                            BOOL{entry.is_directory}, id{nil});
    id item = msg_send<id>(class_send<id>(NS_DRAGGING_ITEM.get(), "alloc"), "initWithPasteboardWriter:", url);
    // A 32 by 32 frame centred on the mouse: a mouse at (100, 50) gives an origin of (84, 34).
    msg_send(item, "setDraggingFrame:", CGRect{{mouse.x - 16, mouse.y - 16}, {32, 32}});
    std::string type = icon_type(entry);
    // The type is captured by value because the provider may be called after this function has
    // returned.
    BlockPtr<id()> provider = BlockPtr<id()>::make([type]() -> id {
        id component = class_send<id>(NS_DRAGGING_IMAGE_COMPONENT.get(),
                                      "draggingImageComponentWithKey:", NSDraggingImageComponentIconKey);
        id workspace = class_send<id>(ns_workspace_class.get(), "sharedWorkspace");
        id word = class_send<id>(ns_string_class.get(), "stringWithUTF8String:", type.c_str());
        msg_send(component, "setContents:", msg_send<id>(workspace, "iconForFileType:", word));
        msg_send(component, "setFrame:", CGRect{{0, 0}, {32, 32}});
        id components = class_send<id>(ns_mutable_array_class.get(), "array");
        msg_send(components, "addObject:", component);
        return components;
    });
    msg_send(item, "setImageComponentsProvider:", provider.get());
    // The alloc/init reference is handed to the caller's autorelease pool, and the items array
    // keeps its own.
    return msg_send<id>(item, "autorelease");
}

}  // namespace

// Releases a mouse down still stored when the state goes away. dragging_session_ended clears it
// earlier whenever a session ends.
WindowInputState::~WindowInputState() {
    if (last_left_mouse_down)
        msg_send(last_left_mouse_down, "release");
}

void add_drag_methods(Class cls) {
    // The type strings use Objective-C encodings: Q for an NSUInteger result, B for BOOL, v for
    // none, q for the NSInteger context, then the CGPoint struct.
    add(cls, "draggingEntered:", dragging_entered, "Q@:@");
    add(cls, "draggingUpdated:", dragging_updated, "Q@:@");
    add(cls, "performDragOperation:", perform_drag_operation, "B@:@");
    add(cls, "draggingExited:", dragging_exited, "v@:@");
    add(cls, "concludeDragOperation:", dragging_exited, "v@:@");
    add(cls, "draggingSession:sourceOperationMaskForDraggingContext:", dragging_session_source_operation_mask, "Q@:@q");
    add(cls, "draggingSession:endedAtPoint:operation:", dragging_session_ended, "v@:@{CGPoint=dd}Q");
}

// A drag session needs the left mouse down that began it. Without a stored one, nothing starts and
// false is returned.
bool MacWindow::start_external_drag(lumo::FileDragPaths paths) {
    if (paths.entries.empty()) {
        lumo::log::warn(TARGET, "start_external_drag declined: no paths");
        return false;
    }
    id view, window, mouse_down;
    {
        std::lock_guard lock(window_mutex(*shared_));
        view = window_native_view(*shared_);
        window = window_native_window(*shared_);
        mouse_down = window_input(*shared_).last_left_mouse_down;
        // Retained under the mutex so the event stays alive even if dragging_session_ended
        // releases the stored one meanwhile. Every return after this point releases it again.
        if (mouse_down)
            msg_send(mouse_down, "retain");
    }
    if (!mouse_down) {
        lumo::log::warn(TARGET, "start_external_drag declined: no retained left mouse down event");
        return false;
    }
    // Drains the autoreleased items and arrays when the function returns, after the session has
    // begun.
    AutoreleasePool pool;
    id items = class_send<id>(ns_mutable_array_class.get(), "array");
    CGPoint mouse = msg_send<CGPoint>(mouse_down, "locationInWindow");
    for (const auto& entry : paths.entries) {
        // An interior nul would cut short the c_str path handed to the file URL, so such a path is
        // left out rather than dragging a different file.
        if (entry.path.native().find('\0') != std::string::npos) {
            lumo::log::warn(TARGET, "start_external_drag skipped path containing an interior nul byte");
            continue;
        }
        msg_send(items, "addObject:", dragging_item(entry, mouse));
    }
    // When every path was skipped, the retain taken above is released here as well.
    if (msg_send<NSUInteger>(items, "count") == 0) {
        lumo::log::warn(TARGET, "start_external_drag declined: no dragging items");
        msg_send(mouse_down, "release");
        return false;
    }
    // The window is the dragging source, so a drop back onto this same window is offered as a move
    // by dragging_entered.
    id session = msg_send<id>(view, "beginDraggingSessionWithItems:event:source:", items, mouse_down, window);
    if (session) {
        std::lock_guard lock(window_mutex(*shared_));
        // The counter goes up when a session starts and again when it ends in
        // dragging_session_ended.
        ++window_input(*shared_).synthetic_drag_counter;
    }
    lumo::log::debug(TARGET, "start_external_drag completed: started={}, item_count={}", session != nil,
                     msg_send<NSUInteger>(items, "count"));
    msg_send(mouse_down, "release");
    return session != nil;
}

}  // namespace lumo_macos
