#pragma once
// The platform's input events, as the platform window's input callback delivers them. Positions
// are in window coordinates (origin top left, y downward).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/keystroke.hpp"
#include "lumo/support/small_vector.hpp"

namespace lumo {

// The phase of a touch or of a precise scroll gesture.
enum class TouchPhase : std::uint8_t { Started = 0, Moved = 1, Ended = 2, Cancelled = 3 };

enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, NavigateBack = 3, NavigateForward = 4 };

enum class PressureStage : std::uint8_t { Zero = 0, Normal = 1, Force = 2 };

struct KeyDownEvent {
    Keystroke keystroke;
    bool is_held = false;                 // a key repeat
    bool prefer_character_input = false;  // text input comes before bindings
    friend bool operator==(const KeyDownEvent&, const KeyDownEvent&) = default;
};

struct KeyUpEvent {
    Keystroke keystroke;
    friend bool operator==(const KeyUpEvent&, const KeyUpEvent&) = default;
};

struct ModifiersChangedEvent {
    Modifiers modifiers;
    bool capslock = false;
    friend bool operator==(const ModifiersChangedEvent&, const ModifiersChangedEvent&) = default;
};

struct MouseDownEvent {
    MouseButton button = MouseButton::Left;
    Point<Pixels> position;
    Modifiers modifiers;
    std::uint64_t click_count = 0;
    bool first_mouse = false;  // the click that activated the window
    friend bool operator==(const MouseDownEvent&, const MouseDownEvent&) = default;
};

struct MouseUpEvent {
    MouseButton button = MouseButton::Left;
    Point<Pixels> position;
    Modifiers modifiers;
    std::uint64_t click_count = 0;
    friend bool operator==(const MouseUpEvent&, const MouseUpEvent&) = default;
};

struct MousePressureEvent {
    Point<Pixels> position;
    float pressure = 0.0f;
    PressureStage stage = PressureStage::Zero;
    Modifiers modifiers;
    friend bool operator==(const MousePressureEvent&, const MousePressureEvent&) = default;
};

struct MouseMoveEvent {
    Point<Pixels> position;
    std::optional<MouseButton> pressed_button;
    Modifiers modifiers;
    friend bool operator==(const MouseMoveEvent&, const MouseMoveEvent&) = default;
};

struct MouseExitEvent {
    Point<Pixels> position;
    std::optional<MouseButton> pressed_button;
    Modifiers modifiers;
    friend bool operator==(const MouseExitEvent&, const MouseExitEvent&) = default;
};

// A scroll amount: precise (in pixels, from a trackpad) or in lines (from a wheel).
struct ScrollDelta {
    enum class Kind : std::uint8_t { Pixels = 0, Lines = 1 };
    Kind kind = Kind::Pixels;
    Point<float> amount;
    friend bool operator==(const ScrollDelta&, const ScrollDelta&) = default;
};

struct ScrollWheelEvent {
    Point<Pixels> position;
    ScrollDelta delta;
    Modifiers modifiers;
    TouchPhase touch_phase = TouchPhase::Moved;
    friend bool operator==(const ScrollWheelEvent&, const ScrollWheelEvent&) = default;
};

struct PinchEvent {
    Point<Pixels> position;
    float delta = 0.0f;  // the magnification
    Modifiers modifiers;
    TouchPhase phase = TouchPhase::Moved;
    friend bool operator==(const PinchEvent&, const PinchEvent&) = default;
};

struct LongPressEvent {
    Point<Pixels> start_position;  // where the finger went down
    Point<Pixels> position;
    TouchPhase phase = TouchPhase::Started;
    friend bool operator==(const LongPressEvent&, const LongPressEvent&) = default;
};

struct TouchDragEvent {
    Point<Pixels> start_position;
    Point<Pixels> position;
    TouchPhase phase = TouchPhase::Started;
    friend bool operator==(const TouchDragEvent&, const TouchDragEvent&) = default;
};

// One touch of a touch screen.
struct TouchEvent {
    std::uint32_t word = 0;  // the first two fields are not read by the framework
    float value = 0.0f;
    std::uint64_t touch_id = 0;
    Point<Pixels> position;
    std::optional<Point<Pixels>> alternate_position;
    TouchPhase phase = TouchPhase::Started;
    friend bool operator==(const TouchEvent&, const TouchEvent&) = default;
};

// Dragged file paths; two are held without allocating.
struct ExternalPaths {
    SmallVec<std::filesystem::path, 2> paths;
    friend bool operator==(const ExternalPaths& a, const ExternalPaths& b) { return a.paths == b.paths; }
};

// Files dragged over the window from another application.
struct FileDropEvent {
    struct Entered {
        Point<Pixels> position;
        ExternalPaths paths;
        friend bool operator==(const Entered&, const Entered&) = default;
    };
    struct Updated {
        Point<Pixels> position;
        friend bool operator==(const Updated&, const Updated&) = default;
    };
    struct Dropped {
        Point<Pixels> position;
        friend bool operator==(const Dropped&, const Dropped&) = default;
    };
    struct Exited {
        friend bool operator==(const Exited&, const Exited&) = default;
    };
    // A drag that the window handed to the operating system has ended.
    struct SessionEnded {
        friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
    };
    std::variant<Entered, Updated, Dropped, Exited, SessionEnded> kind;
    friend bool operator==(const FileDropEvent&, const FileDropEvent&) = default;
};

// One input event; the variants in this order.
struct PlatformInput {
    std::variant<KeyDownEvent, KeyUpEvent, ModifiersChangedEvent, MouseDownEvent, MouseUpEvent, MousePressureEvent,
                 MouseMoveEvent, MouseExitEvent, ScrollWheelEvent, PinchEvent, LongPressEvent, TouchDragEvent,
                 FileDropEvent, TouchEvent>
        event;
    friend bool operator==(const PlatformInput&, const PlatformInput&) = default;
};

}  // namespace lumo
