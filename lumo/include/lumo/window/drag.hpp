#pragma once
// Drags as the App holds them: the drag in progress, and the hand-off of a drag that leaves a
// window to the platform.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "lumo/foundation/cursor_style.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/platform/window_handle.hpp"
#include "lumo/support/type_id.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

// Runs its callback once, when the drag that holds it is dropped (ended); moving the drag
// moves the callback along without running it.
class DragEndCallback {
public:
    DragEndCallback() noexcept = default;
    DragEndCallback(UniqueFunction<void()> callback) noexcept : callback_(std::move(callback)) {}
    DragEndCallback(DragEndCallback&& other) noexcept : callback_(std::exchange(other.callback_, nullptr)) {}
    // The drag being replaced ends.
    DragEndCallback& operator=(DragEndCallback&& other) noexcept {
        if (this != &other) {
            run();
            callback_ = std::exchange(other.callback_, nullptr);
        }
        return *this;
    }
    ~DragEndCallback() { run(); }

    explicit operator bool() const noexcept { return static_cast<bool>(callback_); }

private:
    void run() {
        if (UniqueFunction<void()> callback = std::exchange(callback_, nullptr))
            callback();
    }
    UniqueFunction<void()> callback_;
};

// Asked once when a drag leaves the window with the left button held: the files the
// operating system should carry on dragging, or none to keep the drag inside.
using ExternalDragPayload = UniqueFunction<std::optional<FileDragPaths>(Window&, App&)>;

// A drag in progress: the view drawn under the pointer, the dragged value and where the
// pointer holds the view.
struct AnyDrag {
    AnyDrag(AnyView dragged_view, std::shared_ptr<void> dragged_value, Point<Pixels> offset)
        : view(std::move(dragged_view)), value(std::move(dragged_value)), cursor_offset(offset) {}
    // Drop targets match the value by its type.
    template <class T>
    requires(!std::is_void_v<T>) AnyDrag(AnyView dragged_view, std::shared_ptr<T> dragged_value, Point<Pixels> offset)
        : view(std::move(dragged_view)), value(std::move(dragged_value)), value_type(TypeId::of<T>()),
          cursor_offset(offset) {}

    AnyView view;
    std::shared_ptr<void> value;
    // void for a value of no known type.
    TypeId value_type = TypeId::of<void>();
    Point<Pixels> cursor_offset{};
    std::optional<CursorStyle> cursor_style;
    DragEndCallback on_end;
    // Empty for none; taken out the first time the drag tries to leave the window.
    ExternalDragPayload external_payload;
};

// A drag that left the application through a window: the window, and the drag while it is
// outside (none once it came back or when it had none).
struct PlatformDragHandOff {
    WindowId window;
    std::optional<AnyDrag> drag;
};

}  // namespace lumo
