#pragma once
// Drags as the App holds them: the drag in progress, and the hand-off of a drag that leaves a
// window to the platform.

#include <memory>
#include <optional>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/window_handle.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

// A drag in progress: the view drawn under the pointer, the dragged value and where the
// pointer holds the view.
struct AnyDrag {
    AnyView view;
    std::shared_ptr<void> value;
    Point<Pixels> cursor_offset{};
};

// A drag that left the application through a window: the window, and the drag while it is
// outside (none once it came back or when it had none).
struct PlatformDragHandOff {
    WindowId window;
    std::optional<AnyDrag> drag;
};

}  // namespace lumo
