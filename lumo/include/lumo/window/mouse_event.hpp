#pragma once
// Mouse events as mouse listeners receive them: erased by an enum of their kinds, so a
// listener registered for one record type sees only events of that type.

#include <cstdint>

#include "lumo/platform/platform_input.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

class App;
class Window;
enum class DispatchPhase : std::uint8_t;

enum class MouseEventKind : std::uint8_t {
    MouseDown,
    MouseUp,
    MouseMove,
    MouseExit,
    MousePressure,
    ScrollWheel,
    Pinch,
    LongPress,
    TouchDrag,
    FileDrop,
};

// The kind of each mouse event record; records without one are no mouse events.
template <class E>
struct MouseEventKindOf;
#define LUMO_MOUSE_EVENT(Record, Kind)                                \
    template <>                                                       \
    struct MouseEventKindOf<Record> {                                 \
        static constexpr MouseEventKind value = MouseEventKind::Kind; \
    };
LUMO_MOUSE_EVENT(MouseDownEvent, MouseDown)
LUMO_MOUSE_EVENT(MouseUpEvent, MouseUp)
LUMO_MOUSE_EVENT(MouseMoveEvent, MouseMove)
LUMO_MOUSE_EVENT(MouseExitEvent, MouseExit)
LUMO_MOUSE_EVENT(MousePressureEvent, MousePressure)
LUMO_MOUSE_EVENT(ScrollWheelEvent, ScrollWheel)
LUMO_MOUSE_EVENT(PinchEvent, Pinch)
LUMO_MOUSE_EVENT(LongPressEvent, LongPress)
LUMO_MOUSE_EVENT(TouchDragEvent, TouchDrag)
LUMO_MOUSE_EVENT(FileDropEvent, FileDrop)
#undef LUMO_MOUSE_EVENT

template <class E>
concept MouseEvent = requires {
    MouseEventKindOf<E>::value;
};

// A borrowed mouse event and its kind.
class AnyMouseEvent {
public:
    template <MouseEvent E>
    explicit AnyMouseEvent(const E& event) noexcept : kind_(MouseEventKindOf<E>::value), event_(&event) {}

    MouseEventKind kind() const noexcept { return kind_; }
    // The event when it is an E, else null.
    template <MouseEvent E>
    const E* get() const noexcept {
        return kind_ == MouseEventKindOf<E>::value ? static_cast<const E*>(event_) : nullptr;
    }

private:
    MouseEventKind kind_;
    const void* event_;
};

using MouseListener = UniqueFunction<void(const AnyMouseEvent&, DispatchPhase, Window&, App&)>;

}  // namespace lumo
