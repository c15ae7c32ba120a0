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

// The slots of the program's own cursors, named after their pictures; the program puts its cursors there at
// start-up, so that every window selects them by number.
enum TProgramCursor : int32_t {
    CR_ZM = 6,
    CR_CIRCLE = 7,
    CR_TEXT = 8,
    CR_NODEDEL = 9,
    CR_NODEADD = 10,
    CR_NODESEL = 11,
    CR_PNTDEL = 12,
    CR_PNDADD = 13,
    CR_OBJDEL = 14,
    CR_EYE = 15,
    CR_EYEL = 16,
    CR_FILL = 17,
    CR_LINE = 18,
    CR_RECT = 19,
    CR_BRUSH = 20,
    CR_PEN = 21,
    CR_OBJSEL = 22,
    CR_PNTSEL = 23,
    CR_HANDC = 24, // the closed hand while dragging
    CR_HANDO = 25, // the open hand ready to drag
    CR_GOTP = 26,
    CR_GOTL = 27,
    CR_BL0 = 28,
    CR_BL1 = 29,
    CR_DRAGC = 30,
    CR_DRAGM = 31,
    CR_SIZEH = 32,
    CR_SIZEV = 33,
    CR_SIZEA = 34,
    CR_SIZE1 = 35,
    CR_SIZE2 = 36,
    CR_MOVWIN = 37,
    CR_INVIS = 38,
    CR_WINNMV = 39,
    CR_EV_LF = 40,
    CR_EV_RT = 41,
};
constexpr int32_t FirstProgramCursor = CR_ZM;
constexpr int32_t LastProgramCursor = CR_EV_RT;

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
