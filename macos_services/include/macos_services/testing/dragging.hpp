#pragma once
// For tests: the dragging session a view began, read and ended as the user's drop would end
// it. Product code never includes this.

#include <AppKit/AppKit.h>
#include <CoreGraphics/CoreGraphics.h>

#include <optional>
#include <string>
#include <vector>

namespace macos_services::testing {

// One dragging item: its pasteboard writer's URL ("file:///tmp/a.txt"), its dragging frame
// in window coordinates, and the file types of the workspace icons its image components show.
struct DraggedItem {
    std::string url;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::vector<std::string> icon_types;
};

// The items of the session in progress; none when no session is.
std::optional<std::vector<DraggedItem>> dragging_session_items();
// What the session's source answered, when the session began, for dragging outside the
// application.
NSDragOperation dragging_source_operation_mask();
// Ends the session in progress: the session is gone at once, and the main queue tells its source
// draggingSession:endedAtPoint:operation: (screen coordinates) from the event loop, as AppKit
// does. False when no session was in progress.
bool end_dragging_session(CGPoint point, NSDragOperation operation);

}  // namespace macos_services::testing
