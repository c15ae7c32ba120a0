#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <functional>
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

// The default font of the program's windows and of the fonts made at run time: Tahoma, bold, at the
// desktop's size (where Tahoma is not installed, fontconfig gives the nearest font).
QFont RunTimeDefaultFont();
// Makes RunTimeDefaultFont the application's font (the program body does it before any window exists).
// Windows are laid out in fixed pixels: as a label or button is first polished, a text that the bold font
// makes wider than the control is fitted (FitText).
void UseRunTimeDefaultFont();
// A label or button placed by pixels whose text is wider than the control takes the regular weight, then
// smaller sizes, until the text fits.
void FitText(QWidget& control);

// Calls onResize after every resize of the widget, for as long as the widget lives.
void OnResize(QWidget& widget, std::function<void()> onResize);
// Makes the widget's font fit: nothing when needed(widget) is at most width; else the regular weight, then
// one pixel smaller at a time down to minPixels.
void FitFont(QWidget& widget, int width, int minPixels, const std::function<int(const QWidget&)>& needed);
// The same rule for text drawn in a font of its own: font itself when needed(font) is at most width; else
// the font in the regular weight, one pixel smaller at a time down to minPixels, until the text fits.
QFont FittedFont(QFont font, int width, int minPixels, const std::function<int(const QFont&)>& needed);

// The splash picture that DrawCentredBitmap shows (set by the main window; none by default).
void SetSplashBitmap(const QPixmap& bitmap);
// Fills the rectangle with orange (255, 128, 0) and draws the splash picture centred in it when one is set.
void DrawCentredBitmap(QPainter& canvas, const QRect& rect);

} // namespace ui
