// Filled by the tooltip work: no tooltip is handed to the window yet.

#include "lumo/elements/interactivity.hpp"

namespace lumo {

std::optional<TooltipId> set_tooltip_on_window(const SharedCell<std::optional<ActiveTooltip>>&, Window&) {
    return std::nullopt;
}

}  // namespace lumo
