/*
 * Maps each accessibility action to a fixed name string.
 */
#include "lumo/platform/accessibility.hpp"

namespace lumo {

std::string_view a11y_action_name(A11yAction action) noexcept {
    switch (action) {
        case A11yAction::Click:
            return "Click";
        case A11yAction::Focus:
            return "Focus";
        case A11yAction::Blur:
            return "Blur";
        case A11yAction::Collapse:
            return "Collapse";
        case A11yAction::Expand:
            return "Expand";
        case A11yAction::Increment:
            return "Increment";
        case A11yAction::Decrement:
            return "Decrement";
        case A11yAction::ScrollIntoView:
            return "ScrollIntoView";
        case A11yAction::ShowContextMenu:
            return "ShowContextMenu";
        case A11yAction::SetValue:
            return "SetValue";
    }
    // Reached only for a value outside the named cases, such as one cast from an integer. With no
    // `default` in the switch, compilers can warn when a new enumerator is left out.
    return "Unknown";
}

}  // namespace lumo
