/*
 * Checks the screen helpers against the first or primary monitor. A form lying off every monitor
 * must be moved back and centred. A centred dialog rectangle must be placed correctly, the splash
 * bitmap painted centred on an orange fill, and text kept inside its rectangle. Expected positions
 * are computed from the current monitor geometry, so the tests hold for any screen size.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include "platform/ui/ScreenRT.h"

namespace {

TEST(EnsureFormOnScreen, CentresAFormBeyondEveryMonitorOnTheFirst)
{
    QWidget form;
    form.resize(200, 100);
    const QRect monitor = QGuiApplication::screens().first()->geometry();
    // Placing the form 5000 pixels past the first monitor's right edge puts it beyond every
    // monitor, the case the helper must correct.
    form.move(monitor.right() + 5000, 10);
    ui::EnsureFormOnScreen(&form);
    // Centring uses the frame size: for a 1920-pixel-wide monitor at 0 and a 200-pixel frame, left
    // is 0 + (1920 - 200) / 2 = 860.
    EXPECT_EQ(form.frameGeometry().left(), monitor.left() + (monitor.width() - form.frameGeometry().width()) / 2);
    EXPECT_EQ(form.frameGeometry().top(), monitor.top() + (monitor.height() - form.frameGeometry().height()) / 2);
}

TEST(EnsureFormOnScreen, LeavesAFormThatOverlapsAMonitor)
{
    QWidget form;
    form.resize(200, 100);
    const QRect area = QGuiApplication::screens().first()->availableGeometry();
    // Only about 50 pixels of the form lie inside the work area, which is enough overlap for the
    // helper to leave it where it is.
    form.move(area.right() - 50, area.top() + 10);
    const QPoint before = form.pos();
    ui::EnsureFormOnScreen(&form);
    EXPECT_EQ(form.pos(), before);
}

TEST(CenteredMessageDlg, CentresOnTheScreenWithoutAControlAndStaysOnTheMonitor)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // With no control to centre on, the rectangle is centred on the primary screen.
    const QRect placed = ui::CenteredDialogRect(QSize(300, 120), nullptr);
    EXPECT_EQ(placed.center(), screen.center());

    // A dialog far larger than its monitor's work area is kept at its top-left corner.
    const QRect huge = ui::CenteredDialogRect(QSize(screen.width() * 3, 120), nullptr);
    // The dialog is three screens wide, so centring it would push it off the work area on the
    // left.
    EXPECT_EQ(huge.left(), QGuiApplication::primaryScreen()->availableGeometry().left());
}

TEST(DrawCentredBitmap, FillsOrangeAndCentresTheSplash)
{
    QImage target(40, 30, QImage::Format_RGB32);
    target.fill(Qt::black);
    {
        QPainter painter(&target);
        // An empty pixmap means no splash, so only the orange fill is drawn.
        ui::SetSplashBitmap(QPixmap());
        ui::DrawCentredBitmap(painter, target.rect());
    }
    EXPECT_EQ(target.pixelColor(0, 0), QColor(255, 128, 0));

    QPixmap splash(10, 10);
    splash.fill(Qt::blue);
    ui::SetSplashBitmap(splash);
    {
        QPainter painter(&target);
        ui::DrawCentredBitmap(painter, target.rect());
    }
    // Clearing the splash again keeps the global bitmap from reaching other tests.
    ui::SetSplashBitmap(QPixmap());
    EXPECT_EQ(target.pixelColor(15, 10), QColor(Qt::blue));  // (40 - 10) / 2, (30 - 10) / 2
    // Column 14 is just left of the splash. A 10-pixel image starting at 15 ends at 24, and one
    // starting at 10 ends at 19, so (24, 19) is its last pixel.
    EXPECT_EQ(target.pixelColor(14, 10), QColor(255, 128, 0));
    EXPECT_EQ(target.pixelColor(24, 19), QColor(Qt::blue));
}

TEST(WideTextRect, FillsAndClipsToItsRectangle)
{
    QImage target(100, 40, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        painter.setBrush(QColor(Qt::green));
        painter.setPen(Qt::black);
        // Twelve wide letters are far wider than the box, which covers x 10 to 39, so any ink past
        // x = 40 would mean clipping failed.
        ui::WideTextRect(painter, QRect(10, 10, 30, 20), 10, 10, QStringLiteral("WWWWWWWWWWWW"));
    }
    EXPECT_EQ(target.pixelColor(5, 5), QColor(Qt::white));   // outside: untouched
    EXPECT_EQ(target.pixelColor(60, 15), QColor(Qt::white)); // the text is clipped at the right edge
    EXPECT_NE(target.pixelColor(38, 28), QColor(Qt::white)); // inside: filled or drawn
}

} // namespace
