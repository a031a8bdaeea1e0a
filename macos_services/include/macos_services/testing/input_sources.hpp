#pragma once
// For tests: the user's choice of input source, as the input menu would make it. The stand-in
// knows the keyboard layouts com.apple.keylayout.US, .German, .French and .Russian and the
// input mode com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese (which types with the US
// layout). Product code never includes this.

#include <string_view>

namespace macos_services::testing {

// Selects the input source of that identifier and posts
// "NSTextInputContextKeyboardSelectionDidChangeNotification" through the default notification
// centre, when there is one; false (nothing changes) for an unknown identifier.
bool select_input_source(std::string_view id);

// Takes every input source away (TISCopyCurrentKeyboardLayoutInputSource answers NULL) until
// the next select_input_source.
void remove_input_sources();

// Input sources copied and not yet released.
long input_source_references();

}  // namespace macos_services::testing
