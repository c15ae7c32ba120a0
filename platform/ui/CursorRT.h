#pragma once

// The screen's cursor table and the pointer. Windows choose a cursor by slot number: the standard shapes
// keep their negative numbers, the program's own cursors fill positive slots at start-up. The pointer's
// position, warping it and the screen cursor go through the UI services, so tests see and steer them.

#include <QCursor>
#include <QPoint>

#include <cstdint>

class QWidget;

namespace ui {

// The standard cursor slots.
enum TCursorSlot : int32_t {
    crDefault = 0,
    crNone = -1,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crSize = -5,
    crSizeNESW = -6,
    crSizeNS = -7,
    crSizeNWSE = -8,
    crSizeWE = -9,
    crUpArrow = -10,
    crHourGlass = -11,
    crDrag = -12,
    crNoDrop = -13,
    crHSplit = -14,
    crVSplit = -15,
    crMultiDrag = -16,
    crSQLWait = -17,
    crNo = -18,
    crAppStart = -19,
    crHelp = -20,
    crHandPoint = -21,
    crSizeAll = -22,
};

// The cursor in a slot: a standard shape, or the one put there; an empty slot gives the arrow.
QCursor CursorForSlot(int32_t slot);
// Puts a cursor into a slot (replacing what was there).
void SetCursorSlot(int32_t slot, const QCursor& cursor);
// True when a cursor of our own was put into the slot.
bool HasCursorSlot(int32_t slot);
// Gives the widget the slot's cursor (crDefault: the widget's own again).
void SetControlCursor(QWidget* widget, int32_t slot);

// The screen cursor (over every window while it is not crDefault).
void SetScreenCursor(int32_t slot);
int32_t ScreenCursor();

// The pointer in screen coordinates.
QPoint CursorPos();
// Moves the pointer; false where the platform cannot, and the caller works from relative movement then.
bool SetCursorPos(const QPoint& pos);

// Applies a screen cursor slot to the running application (the Qt UI services call this).
void ApplyScreenCursor(int32_t slot);
// Where warping the pointer works: not under Wayland, which does not let a client move it.
bool PlatformCanWarpCursor();

} // namespace ui
