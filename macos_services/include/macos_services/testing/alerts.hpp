#pragma once
// What tests read or drive of the alerts shown as window sheets: what each alert holds, and the
// user ending the oldest sheet with a button (its tag as the response), with Escape (the button
// whose key equivalent is Escape), or from outside with any response. Product code never
// includes this.

#include <Foundation/Foundation.h>

#include <cstddef>
#include <string>
#include <vector>

namespace macos_services::testing {

struct ShownButton {
    std::string title;
    NSInteger tag = 0;
    std::string key_equivalent;
    friend bool operator==(const ShownButton&, const ShownButton&) = default;
};

struct ShownAlert {
    id window = nil;  // the window the sheet is attached to
    NSInteger style = 0;
    std::string message;
    std::string informative;
    std::vector<ShownButton> buttons;
    long initial_first_responder = -1;  // the button's index, -1 for none
};

// The sheets showing, oldest first.
std::vector<ShownAlert> shown_alerts();
// False when no sheet shows (or no such button, or no Escape button).
bool press_alert_button(std::size_t button);
bool press_escape();
bool end_alert(NSInteger response);
void reset_alerts();

}  // namespace macos_services::testing
