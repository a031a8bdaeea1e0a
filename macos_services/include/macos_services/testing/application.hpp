#pragma once
// What tests drive or read of the running application: whether `terminate:` ends the process
// or returns from `run`, the application-level events AppKit would deliver (reopen, workspace
// sleep and wake), and the calls that leave no other trace. Product code never includes this.

#include <objc/runtime.h>

#include <string>
#include <vector>

namespace macos_services::testing {

// When set, `terminate:` tells the delegate and returns from `run` instead of exiting.
void set_terminate_returns(bool returns);
// "setActivationPolicy:0", "activateIgnoringOtherApps:1", "hide:", ... in the order sent.
std::vector<std::string> application_calls();
// How many times `setHiddenUntilMouseMoves:` was sent with YES.
int cursor_hide_requests();
// `preferredScrollerStyle` of NSScroller: 0 legacy (the default), 1 overlay.
void set_scroller_style(long style);
// The Dock icon was clicked: `applicationShouldHandleReopen:hasVisibleWindows:` to the delegate.
// Answers the delegate's BOOL, read as AppKit reads it (YES, AppKit's own reopen, without one).
bool reopen_application(bool has_visible_windows);
// Posts a notification ("NSWorkspaceWillSleepNotification", ...) on the workspace's centre.
void post_workspace_notification(const char* name);
// Forgets the delegate (and its observers on the default and workspace centres),
// the calls, the appearance, the cursor and scroller state.
void reset_application();

}  // namespace macos_services::testing
