/*
 * Drives the sub-draw canvas with synthetic mouse and key events, then checks what each editing
 * tool does to the loaded frame's points, to the undo record and to the rendered picture. The
 * fixture shows a TSubDrawForm over the shared editor state and gives a TEditTools that form's own
 * view, so hit tests and the At/GridAt conversions use one mapping. A gesture is a list of Steps
 * that Send turns into Qt mouse events, keeping track of the held buttons between calls. The table
 * test reloads the frame for each row, performs its gesture, checks the result and then undoes
 * back to the starting points.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <functional>

#include "editors/SubDrFR.h"
#include "editors/ToolsRT.h"
#include "tests/editors/ToolsFixture.h"
#include "widgets/ActPanel.h"

using editors::TEditTools;
using editors::TSubDrawForm;
using editortest::ExpectPoints;
using editortest::Pt;
namespace Tool = editors::Tool;

namespace {

// Positions on the 256-unit grid, so that a click on a point and the grid agree.
const std::vector<Pt> Frame = {{0, 0, 0}, {5120, 0, 255}, {5120, 5120, 255}, {-10240, 0, 0}, {-10240, 5120, 0xFF00}};

enum class Ev { Press, Move, Release };
// Send ignores button for Move steps; a move reports only the buttons still held from earlier
// presses.
struct Step {
    Ev ev;
    QPoint at;
    Qt::MouseButton button = Qt::LeftButton;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};

class ToolsCanvasTest : public editortest::ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        m_form = std::make_unique<TSubDrawForm>(State());
        m_form->resize(400, 300);
        m_form->show();
        // The tools are built on the form's view, and OnMessage is set before they are attached,
        // so no message is lost.
        Tools = std::make_unique<TEditTools>(State(), *Undo, m_form->View());
        Tools->OnMessage = [this](const std::string& m) { Messages.push_back(m); };
        m_form->AttachTools(Tools.get());
    }
    void TearDown() override {
        // The form is destroyed before the base fixture tears down the state it was built on.
        m_form.reset();
        ToolsTest::TearDown();
    }
    QPoint At(float x, float y) {
        const core::TPoint s = m_form->View().FrameToScreen(x, y, 0.0f);
        return QPoint(s.X, s.Y);
    }
    core::Vector GridAt(QPoint p) {
        const core::Vector v = m_form->View().ScreenToFrame(p.x(), p.y());
        // Each coordinate is rounded to the nearest multiple of 256. For example, 5200/256 ≈ 20.3
        // gives 5120, while 5300 gives 5376. A tie such as 128 rounds to even with nearbyint,
        // giving 0.
        const auto g = [](float f) { return static_cast<float>(std::nearbyint(f / 256.0f) * 256.0f); };
        return core::MakeVector(g(v.X), g(v.Y), g(v.Z));
    }
    void Send(const Step& s) {
        // Held is static, so it carries from one call to the next. Every gesture that presses a
        // button must also release it, or later events will still report it as held.
        static Qt::MouseButtons held;
        QEvent::Type type = QEvent::MouseMove;
        Qt::MouseButton button = Qt::NoButton;
        if (s.ev == Ev::Press) {
            type = QEvent::MouseButtonPress;
            button = s.button;
            // In Qt, a press event's buttons include the pressed button, and a release event's
            // buttons exclude it, hence this order.
            held |= s.button;
        } else if (s.ev == Ev::Release) {
            type = QEvent::MouseButtonRelease;
            button = s.button;
            held &= ~Qt::MouseButtons(s.button);
        }
        QWidget* pb = m_form->PB;
        QMouseEvent e(type, QPointF(s.at), QPointF(pb->mapToGlobal(s.at)), button, held, s.mods);
        QCoreApplication::sendEvent(pb, &e);
    }
    // Press at a, moves in a few steps to b, release at b.
    std::vector<Step> Drag(QPoint a, QPoint b, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Drag makes four moves at quarter steps; the last one lands on b. For example, from (50,
        // 50) to (90, 80), QPoint division rounds 7.5 up to 8, giving moves at (60, 58), (70, 65),
        // (80, 73) and (90, 80).
        std::vector<Step> steps{{Ev::Press, a, Qt::LeftButton, mods}};
        for (int k = 1; k <= 4; ++k)
            steps.push_back({Ev::Move, a + (b - a) * k / 4, Qt::LeftButton, mods});
        steps.push_back({Ev::Release, b, Qt::LeftButton, mods});
        return steps;
    }
    std::vector<Step> Click(QPoint a, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // A click has no move between press and release, so it is never treated as a drag.
        return {{Ev::Press, a, Qt::LeftButton, mods}, {Ev::Release, a, Qt::LeftButton, mods}};
    }
    std::unique_ptr<TSubDrawForm> m_form;
};

TEST_F(ToolsCanvasTest, EachToolDrivenByTheMouse) {
    struct Row {
        const char* name;
        int32_t mode;
        std::vector<int> preselected;
        std::function<std::vector<Step>()> gesture;
        std::function<void()> check;
        bool recordsUndo;
    };
    // Screen position of Frame point i, taken at z 0 from the current view.
    const auto P = [&](int i) { return At(Frame[static_cast<size_t>(i)].X, Frame[static_cast<size_t>(i)].Y); };
    // Collects the indices of the selected points in ascending order.
    const auto selected = [&](std::vector<int> expected) {
        std::vector<int> got;
        for (int i = 0; i < Edited().Count(); ++i)
            if (Edited().GetPoint(i)->Selected)
                got.push_back(i);
        EXPECT_EQ(got, expected);
    };
    // Each row gives a tool, the points selected beforehand, the gesture, the check, and whether
    // the gesture must leave an undo step.
    const Row rows[] = {
        {"select point: click", Tool::SelectPoint, {}, [&] { return Click(P(1)); }, [&] { selected({1}); }, false},
        {"select point: rubber band",
         Tool::SelectPoint,
         {},
         [&] {
             // Screen Y grows downwards: P1 is above P2.
             return Drag(P(1) + QPoint(-8, -8), P(2) + QPoint(8, 8));
         },
         [&] {
             selected({1, 2});
             // After the release, the rubber band has been removed from the overlay.
             EXPECT_TRUE(m_form->Overlay().Empty());
         },
         false},
        {"select point: Ctrl click adds",
         Tool::SelectPoint,
         {4},
         [&] { return Click(P(1), Qt::ControlModifier); },
         [&] {
             // With Ctrl held, the preselected point 4 stays selected beside the clicked point.
             selected({1, 4});
         },
         false},
        {"select object: click selects the run",
         Tool::SelectObject,
         {4},
         [&] { return Click(P(2)); },
         [&] {
             // Clicking point 2 selects points 0 to 2 and drops the preselected point 4.
             selected({0, 1, 2});
         },
         false},
        {"select object: lasso",
         Tool::SelectObject,
         {},
         [&] {
             const QPoint c = P(4);
             // The path is a square 12 pixels wide around point 4. It ends one pixel below where
             // it started, so the lasso nearly closes on itself.
             std::vector<Step> s{{Ev::Press, c + QPoint(-6, -6)}};
             for (QPoint q : {QPoint(6, -6), QPoint(6, 6), QPoint(-6, 6), QPoint(-6, -5)})
                 s.push_back({Ev::Move, c + q});
             s.push_back({Ev::Release, c + QPoint(-6, -5)});
             return s;
         },
         [&] { selected({4}); },
         false},
        {"move: the selection moves by the grid delta",
         Tool::Move,
         {1},
         [&] { return Drag(P(1), P(1) + QPoint(20, 0)); },
         [&] {
             // The moved point lands on the grid value under the release pixel; its Y is unchanged
             // and the unselected point 2 stays put.
             EXPECT_EQ(Edited().GetPoint(1)->X, GridAt(P(1) + QPoint(20, 0)).X);
             EXPECT_EQ(Edited().GetPoint(1)->Y, 0.0f);
             EXPECT_EQ(Edited().GetPoint(2)->X, 5120.0f);
         },
         true},
        {"move with Alt changes only X",
         Tool::Move,
         {},
         [&] { return Drag(P(1), P(1) + QPoint(20, 20), Qt::AltModifier); },
         [&] {
             // With nothing selected, all five points move: each X changes while each Y keeps its
             // frame value.
             for (int i = 0; i < 5; ++i) {
                 EXPECT_EQ(Edited().GetPoint(i)->Y, Frame[static_cast<size_t>(i)].Y);
                 EXPECT_NE(Edited().GetPoint(i)->X, Frame[static_cast<size_t>(i)].X);
             }
         },
         true},
        {"rectangle",
         Tool::Rectangle,
         {},
         [&] { return Drag(QPoint(50, 50), QPoint(90, 80)); },
         [&] {
             // The rectangle appends five points, 5 to 9. The first has colour 0, the last has the
             // current colour and shares the first point's X, and point 7 lies on the release row.
             ASSERT_EQ(Edited().Count(), 10);
             const auto& first = *Edited().GetPoint(5);
             const auto& last = *Edited().GetPoint(9);
             EXPECT_EQ(first.Colour, 0);
             EXPECT_EQ(last.Colour, 77);
             EXPECT_EQ(first.X, last.X);
             EXPECT_EQ(first.X, GridAt(QPoint(50, 50)).X);
             EXPECT_EQ(Edited().GetPoint(7)->Y, GridAt(QPoint(90, 80)).Y);
             // Once the drag ends, no points are left in the temporary list.
             EXPECT_EQ(State().Temporary->Count(), 0);
         },
         true},
        {"line",
         Tool::Line,
         {},
         [&] { return Drag(QPoint(50, 50), QPoint(120, 50)); },
         [&] {
             // The line appends its start with colour 0 and its end with the current colour, both
             // snapped to the grid.
             ExpectPoints(*State().Edited, {Frame[0],
                                            Frame[1],
                                            Frame[2],
                                            Frame[3],
                                            Frame[4],
                                            {GridAt(QPoint(50, 50)).X, GridAt(QPoint(50, 50)).Y, 0},
                                            {GridAt(QPoint(120, 50)).X, GridAt(QPoint(120, 50)).Y, 77}});
         },
         true},
        {"ellipse: a tiny one has 20 steps",
         Tool::Ellipse,
         {},
         [&] { return Drag(QPoint(50, 50), QPoint(54, 54)); },
         [&] {
             // The tiny ellipse appends 33 points after the five: point 5 has colour 0, point 6
             // has colour 1, and point 12 already carries the current colour.
             ASSERT_EQ(Edited().Count(), 5 + 20 + 13);
             EXPECT_EQ(Edited().GetPoint(5)->Colour, 0);
             EXPECT_EQ(Edited().GetPoint(6)->Colour, 1);
             EXPECT_EQ(Edited().GetPoint(12)->Colour, 77);
         },
         true},
        {"freehand",
         Tool::Freehand,
         {},
         [&] { return Drag(QPoint(40, 40), QPoint(200, 40)); },
         [&] {
             EXPECT_GT(Edited().Count(), 5 + 20);
             EXPECT_EQ(Edited().GetPoint(5)->Colour, 0);
             EXPECT_EQ(Edited().LastPoint()->Colour, 77);
             // The last appended point sits on the grid under the release pixel.
             EXPECT_EQ(Edited().LastPoint()->X, GridAt(QPoint(200, 40)).X);
         },
         true},
        {"delete point",
         Tool::DeletePoint,
         {},
         [&] { return Click(P(2)); },
         [&] {
             ExpectPoints(Edited(), {Frame[0], Frame[1], Frame[3], Frame[4]});
         },
         true},
        {"delete object with Ctrl",
         Tool::DeletePoint,
         {},
         [&] { return Click(P(2), Qt::ControlModifier); },
         [&] {
             // Ctrl removes the whole run containing point 2, which is points 0 to 2, leaving the
             // last two.
             ExpectPoints(Edited(), {{-10240, 0, 0}, Frame[4]});
         },
         true},
        {"recolour a point",
         Tool::Recolour,
         {},
         [&] { return Click(P(2)); },
         [&] {
             // Only the clicked point takes the current colour.
             ExpectPoints(Edited(), {Frame[0], Frame[1], {5120, 5120, 77}, Frame[3], Frame[4]});
         },
         true},
        {"zone recolour",
         Tool::ZoneRecolour,
         {},
         [&] { return Drag(P(4) + QPoint(-5, -5), P(4) + QPoint(5, 5)); },
         [&] {
             // Only point 4 lies inside the 10-pixel box, so it alone is recoloured.
             ExpectPoints(Edited(), {Frame[0], Frame[1], Frame[2], Frame[3], {-10240, 5120, 77}});
         },
         true},
        {"insert points, then the right button ends",
         Tool::InsertPoints,
         {},
         [&] {
             // Two left clicks, at P1 and 30 pixels to its right, place points, and the right
             // click ends the insertion.
             return std::vector<Step>{{Ev::Press, P(1)},
                                      {Ev::Release, P(1)},
                                      {Ev::Move, P(1) + QPoint(30, 0), Qt::NoButton},
                                      {Ev::Press, P(1) + QPoint(30, 0)},
                                      {Ev::Release, P(1) + QPoint(30, 0)},
                                      {Ev::Move, P(1) + QPoint(60, 0), Qt::NoButton},
                                      {Ev::Press, P(1) + QPoint(60, 0), Qt::RightButton},
                                      {Ev::Release, P(1) + QPoint(60, 0), Qt::RightButton}};
         },
         [&] {
             const float x = GridAt(P(1) + QPoint(30, 0)).X;
             // Both placed points have the current colour and sit between point 0 and the old
             // point 2; ending the insertion resets InsertionIndex to -1.
             ExpectPoints(Edited(), {Frame[0], {5120, 0, 77}, {x, 0, 77}, Frame[2], Frame[3], Frame[4]});
             EXPECT_EQ(State().InsertionIndex, -1);
         },
         true},
        {"polygon",
         Tool::Polygon,
         {},
         [&] {
             // Two left clicks give the polygon's vertices, and the right click at the second one
             // finishes it.
             return std::vector<Step>{{Ev::Press, QPoint(40, 40)},
                                      {Ev::Release, QPoint(40, 40)},
                                      {Ev::Move, QPoint(60, 40), Qt::NoButton},
                                      {Ev::Press, QPoint(60, 40)},
                                      {Ev::Release, QPoint(60, 40)},
                                      {Ev::Press, QPoint(60, 40), Qt::RightButton},
                                      {Ev::Release, QPoint(60, 40), Qt::RightButton}};
         },
         [&] {
             // The two new points are appended: the first has colour 0, the second has the current
             // colour.
             ASSERT_EQ(Edited().Count(), 7);
             EXPECT_EQ(Edited().GetPoint(5)->Colour, 0);
             EXPECT_EQ(Edited().GetPoint(5)->X, GridAt(QPoint(40, 40)).X);
             EXPECT_EQ(Edited().GetPoint(6)->Colour, 77);
             EXPECT_EQ(Edited().GetPoint(6)->X, GridAt(QPoint(60, 40)).X);
         },
         true},
        {"scale by the right edge",
         Tool::Scale,
         {},
         [&] {
             const QPoint h = At(5120, 2560); // handle 7, the middle of the right edge
             return Drag(h, h + QPoint(35, 0));
         },
         [&] {
             // The left edge at -10240 stays put while the right-edge points 1 and 2 move outwards
             // together; their Y is unchanged.
             EXPECT_EQ(Edited().GetPoint(3)->X, -10240.0f);
             EXPECT_GT(Edited().GetPoint(1)->X, 5120.0f);
             EXPECT_EQ(Edited().GetPoint(1)->X, Edited().GetPoint(2)->X);
             EXPECT_EQ(Edited().GetPoint(2)->Y, 5120.0f);
         },
         true},
        {"rotate by a corner",
         Tool::Rotate,
         {},
         [&] { return Drag(At(5120, 5120), At(-2560, 12800)); },
         [&] {
             // About the centre (-2560, 2560): every point keeps its distance from it.
             for (int i = 0; i < 5; ++i) {
                 const auto& p = *Edited().GetPoint(i);
                 const float before =
                     std::hypot(Frame[static_cast<size_t>(i)].X + 2560, Frame[static_cast<size_t>(i)].Y - 2560);
                 EXPECT_NEAR(std::hypot(p.X + 2560, p.Y - 2560), before, 2.0f);
             }
             // Point 1 started on the X axis, so moving more than 100 units off it shows that a
             // real rotation took place.
             EXPECT_GT(std::abs(Edited().GetPoint(1)->Y), 100.0f);
         },
         true},
        {"geo warp by a corner",
         Tool::Geo,
         {},
         [&] { return Drag(At(5120, 5120), At(7680, 7680)); },
         [&] {
             // Only the dragged corner point 2 moves, to the grid position under the release,
             // within a tolerance of 1.
             ExpectPoints(Edited(), {{0, 0, 0}, {5120, 0, 255}, {7680, 7680, 255}, Frame[3], {-10240, 5120, 0xFF00}},
                          1.0f);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoadFrames({Frame});
        // Clearing the undo record makes CanUndo reflect only this row's gesture.
        Undo->ClearUndo();
        for (int i : row.preselected)
            Edited().GetPoint(i)->Selected = 1;
        State().CurrentColour = 77;
        Tools->SetToolMode(row.mode);
        // Gestures are built lazily at the next line, so their pixel positions use the view as it
        // stands after clamping and after the tool change.
        m_form->ClampView();
        for (const Step& s : row.gesture())
            Send(s);
        row.check();
        EXPECT_EQ(Undo->CanUndo(), row.recordsUndo);
        if (row.recordsUndo) {
            // Undoing every step must restore the original frame exactly; selection flags are
            // cleared before the comparison.
            while (Undo->CanUndo())
                Undo->Undo();
            for (int i = 0; i < Edited().Count(); ++i)
                Edited().GetPoint(i)->Selected = 0;
            ExpectPoints(Edited(), Frame);
        }
    }
}

TEST_F(ToolsCanvasTest, KeysOnTheCanvasReachTheTools) {
    LoadFrames({Frame});
    m_form->PB->setFocus();
    // Key E picks the ellipse tool. Right advances the current point from 0 to 1. Insert adds one
    // point, giving 5 + 1. Shift+Right moves the selected point 2 to the right.
    QTest::keyClick(m_form->PB, Qt::Key_E);
    EXPECT_EQ(State().ToolMode, Tool::Ellipse);
    QTest::keyClick(m_form->PB, Qt::Key_Right);
    EXPECT_EQ(Edited().CurrentIndex, 1);
    QTest::keyClick(m_form->PB, Qt::Key_Insert);
    EXPECT_EQ(Edited().Count(), 6);
    Edited().GetPoint(2)->Selected = 1;
    const float before = Edited().GetPoint(2)->X;
    QTest::keyClick(m_form->PB, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_GT(Edited().GetPoint(2)->X, before);
    // PBKeyDown returns false for F5 and true for Shift pressed on its own.
    EXPECT_FALSE(m_form->PBKeyDown(Qt::Key_F5, Qt::NoModifier));
    EXPECT_TRUE(m_form->PBKeyDown(Qt::Key_Shift, Qt::ShiftModifier));
}

// While the zone recolour drag runs its zone shows: a dotted frame in the current colour round a fill of that
// colour at a third. The tools' areas lie under the background picture.
TEST_F(ToolsCanvasTest, ZoneDragShowsItsZoneAndToolAreasLieUnderTheBackground) {
    const auto pixel = [&](QPoint at) {
        QImage image;
        // Each call renders a fresh frame, so the pixel reflects the state at that moment.
        m_form->RenderFrame(image);
        return image.pixel(at);
    };
    LoadFrames({Frame});
    // With the coordinate plane hidden, the empty canvas renders black, which gives a known pixel
    // before the drag.
    m_form->Options.ShowCoordinatePlane = false;
    State().CurrentColour = 0x30C0F0; // red 240, green 192, blue 48
    Tools->SetToolMode(Tool::ZoneRecolour);
    m_form->ClampView();
    const QPoint a(10, 10), b(90, 60), inside(50, 35);
    EXPECT_EQ(pixel(inside), qRgb(0, 0, 0));
    Send({Ev::Press, a});
    Send({Ev::Move, b});
    QImage image;
    m_form->RenderFrame(image);
    EXPECT_EQ(image.pixel(inside), qRgb(79, 63, 16));
    int dots = 0;
    // Pixels along the zone's left edge, from y 10 to 59, are counted. More than 5 but fewer than
    // all 50 in the current colour means the line is dotted.
    for (int y = a.y(); y < b.y(); ++y)
        dots += image.pixel(a.x(), y) == qRgb(240, 192, 48) ? 1 : 0;
    EXPECT_GT(dots, 5) << "the frame in the current colour";
    EXPECT_LT(dots, b.y() - a.y()) << "dotted";
    Send({Ev::Release, b});
    EXPECT_EQ(pixel(inside), qRgb(0, 0, 0)) << "gone with the release";

    // The scale tool's area, then a picture loaded over it.
    Tools->SetToolMode(Tool::Scale);
    m_form->ClampView();
    // This point lies inside the scale box spanning the frame's points, which renders as (32, 32,
    // 48); once a picture is loaded, the same pixel shows the picture instead.
    const QPoint inArea = At(-5120, 2560);
    EXPECT_EQ(pixel(inArea), qRgb(32, 32, 48));
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(qRgb(0, 200, 0));
    const std::string file = support::TempDir() + "/zone-background.bmp";
    // The picture is written as a BMP to the test's temporary directory and loaded from there.
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
    ASSERT_TRUE(m_form->LoadBackgroundImage(file));
    EXPECT_EQ(pixel(inArea), qRgb(0, 200, 0));
}

TEST_F(ToolsCanvasTest, RubberBandAndLassoShowOnTheOverlayWhileDragging) {
    LoadFrames({Frame});
    Tools->SetToolMode(Tool::SelectPoint);
    Send({Ev::Press, QPoint(30, 30)});
    Send({Ev::Move, QPoint(60, 50)});
    // The rubber band is a single overlay item drawn with an Xor pen.
    ASSERT_EQ(m_form->Overlay().Items().size(), 1u);
    EXPECT_EQ(m_form->Overlay().Items()[0].pen.Mode, ui::TPenMode::Xor);
    Send({Ev::Release, QPoint(60, 50)});
    EXPECT_TRUE(m_form->Overlay().Empty());

    Tools->SetToolMode(Tool::SelectObject);
    Send({Ev::Press, QPoint(30, 30)});
    // The 9000 moves sweep a 50 by 50 block of pixels, repeating every 2500 moves, which is far
    // more than the lasso may hold.
    for (int i = 0; i < 9000; ++i)
        Send({Ev::Move, QPoint(30 + i % 50, 30 + (i / 50) % 50)});
    // The lasso stops growing at its capacity.
    EXPECT_EQ(static_cast<int>(Tools->LassoVertices().size()), TEditTools::LassoCapacity);
    Send({Ev::Release, QPoint(30, 30)});
    EXPECT_TRUE(m_form->Overlay().Empty());
}

} // namespace
