/*
 * Keeps one table of cursors by slot number for the whole process, and gives Qt's standard shapes
 * for slots that were never filled. Widgets and the application's override cursor both take their
 * cursor from it. The pointer's position, warping it and the screen-cursor setting all go through
 * os::UiServices(). ApplyScreenCursor turns a slot into Qt's application override cursor and keeps
 * at most one override pushed from here.
 */
#include "platform/ui/CursorRT.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <map>

#include "platform/os/UiServices.h"

namespace ui {

namespace {

// A function-local static, so the table is built on first use whatever order the statics start in.
std::map<int32_t, QCursor>& CursorTable() {
    static std::map<int32_t, QCursor> table;
    return table;
}

// True while this file has an override cursor pushed, so the next call pops exactly that one
// before pushing another.
bool g_overrideActive = false;

// Any slot not listed falls to the arrow: crArrow, the program's slots and unknown numbers. For
// example, CR_HANDO (25) with nothing put into it gives the arrow.
Qt::CursorShape StandardShape(int32_t slot) {
    switch (slot) {
    case crNone:
        return Qt::BlankCursor;
    case crCross:
        return Qt::CrossCursor;
    case crIBeam:
        return Qt::IBeamCursor;
    case crSize:
    case crSizeAll:
        return Qt::SizeAllCursor;
    case crSizeNESW:
        return Qt::SizeBDiagCursor;
    case crSizeNS:
        return Qt::SizeVerCursor;
    case crSizeNWSE:
        return Qt::SizeFDiagCursor;
    case crSizeWE:
        return Qt::SizeHorCursor;
    case crUpArrow:
        return Qt::UpArrowCursor;
    case crHourGlass:
    case crSQLWait:
        return Qt::WaitCursor;
    case crDrag:
    case crMultiDrag:
        return Qt::DragCopyCursor;
    case crNoDrop:
    case crNo:
        return Qt::ForbiddenCursor;
    case crHSplit:
        return Qt::SplitHCursor;
    case crVSplit:
        return Qt::SplitVCursor;
    case crAppStart:
        return Qt::BusyCursor;
    case crHelp:
        return Qt::WhatsThisCursor;
    case crHandPoint:
        return Qt::PointingHandCursor;
    default:
        return Qt::ArrowCursor;
    }
}

} // namespace

// A cursor put into the table wins even for a negative standard slot, so a standard shape can be
// replaced.
QCursor CursorForSlot(int32_t slot) {
    const auto found = CursorTable().find(slot);
    if (found != CursorTable().end())
        return found->second;
    return QCursor(StandardShape(slot));
}

void SetCursorSlot(int32_t slot, const QCursor& cursor) {
    CursorTable()[slot] = cursor;
}

bool HasCursorSlot(int32_t slot) {
    return CursorTable().count(slot) != 0;
}

void SetControlCursor(QWidget* widget, int32_t slot) {
    if (!widget)
        return;
    if (slot == crDefault)
        widget->unsetCursor();
    else
        widget->setCursor(CursorForSlot(slot));
}

void SetScreenCursor(int32_t slot) {
    os::UiServices().SetScreenCursor(slot);
}

int32_t ScreenCursor() {
    return os::UiServices().ScreenCursor();
}

// If the service leaves x and y untouched, the result is (0,0).
QPoint CursorPos() {
    int32_t x = 0;
    int32_t y = 0;
    os::UiServices().GetCursorPos(x, y);
    return QPoint(x, y);
}

bool SetCursorPos(const QPoint& pos) {
    return os::UiServices().SetCursorPos(pos.x(), pos.y());
}

void ApplyScreenCursor(int32_t slot) {
    // Without a QApplication, the cast gives null and there is no override cursor to set.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (g_overrideActive) {
        QApplication::restoreOverrideCursor();
        g_overrideActive = false;
    }
    // crDefault leaves nothing pushed, so each widget's own cursor shows again.
    if (slot != crDefault) {
        QApplication::setOverrideCursor(CursorForSlot(slot));
        g_overrideActive = true;
    }
}

// Goes by the platform name's prefix, so "wayland" and "wayland-egl" both count as unable to warp.
bool PlatformCanWarpCursor() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace ui
