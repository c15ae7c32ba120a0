#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>

#include <string>

class QPainter;
class QWidget;

namespace ui {

// A message dialog placed with its centre on the centre of a control (or the screen's for none), then moved
// fully onto the monitor nearest to it. With focusDefault the default button takes the focus. When the
// dialog cannot be built or shown, the plain message dialog answers instead.
int CenteredMessageDlg(const std::u16string& text, int kind, unsigned buttons, bool focusDefault,
                       QWidget* control);
// Where CenteredMessageDlg puts a dialog of the given size (tests check the placement without showing it).
QRect CenteredDialogRect(QSize dialogSize, QWidget* control);

// A form that overlaps the work area of no monitor is centred on the first monitor; otherwise it stays.
void EnsureFormOnScreen(QWidget* form);
// The same rule for a rectangle: where EnsureFormOnScreen would put a form with that frame.
QRect EnsureRectOnScreen(const QRect& frame);
// The rectangle moved, and shrunk where it is larger, into the work area of the monitor nearest to it.
QRect FullyVisibleOnNearestScreen(QRect rect);
// Where a window goes whose placement comes from the settings file: any values, however large or small,
// give a rectangle that EnsureRectOnScreen has put on a monitor and that is fully visible on the monitor
// nearest to it. A width or height below 1 is taken as 1.
QRect PlacedFormRect(int left, int top, int width, int height);

// Text output with the canvas semantics the controls were drawn with: (x, y) is the top-left corner of
// the text, the rectangle clips it, and it is filled with the brush unless the brush is clear.
// rightToLeft moves x right by the text width + 1, as right-to-left reading does on a mirrored canvas.
void WideTextRect(QPainter& canvas, const QRect& rect, int x, int y, const QString& text, bool rightToLeft = false);
int WideTextWidth(QPainter& canvas, const QString& text);
void CanvasTextOut(QPainter& canvas, int x, int y, const QString& text);

// The splash picture that DrawCentredBitmap shows (set by the main window; none by default).
void SetSplashBitmap(const QPixmap& bitmap);
// Fills the rectangle with orange (255, 128, 0) and draws the splash picture centred in it when one is set.
void DrawCentredBitmap(QPainter& canvas, const QRect& rect);

} // namespace ui
