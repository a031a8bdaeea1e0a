#pragma once
// The cursor shapes a style or a drag can ask the platform for. The values index the
// platform's cursor table, so their order is fixed; the first, the arrow, is what a window
// shows when nothing asks for another.

#include <cstdint>

namespace lumo {

enum class CursorStyle : std::uint8_t {
    Arrow = 0,
    IBeam = 1,
    Crosshair = 2,
    ClosedHand = 3,
    OpenHand = 4,
    PointingHand = 5,
    ResizeLeft = 6,
    ResizeRight = 7,
    ResizeLeftRight = 8,
    ResizeUp = 9,
    ResizeDown = 10,
    ResizeUpDown = 11,
    ResizeUpLeftDownRight = 12,
    ResizeUpRightDownLeft = 13,
    ResizeColumn = 14,
    ResizeRow = 15,
    IBeamCursorForVerticalLayout = 16,
    OperationNotAllowed = 17,
    DragLink = 18,
    DragCopy = 19,
    ContextualMenu = 20,
};

}  // namespace lumo
