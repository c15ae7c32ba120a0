// The frame editor's canvas shows the program's cursor of the chosen tool, the cursors of what lies under the
// pointer (a point, a segment, a rotate corner, the scale rectangle) and, while a move drags, the closed hand
// over the whole screen.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QToolButton>

#include <functional>
#include <vector>

#include "core/PointsRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/SubDrFR.h"
#include "editors/ToolsRT.h"
#include "platform/ui/CursorRT.h"
#include "tests/editors/EditorWindowFixture.h"
#include "widgets/ActPanel.h"
#include "widgets/LightTb.h"

using editors::TD3Form;
using editortest::Editor;
namespace Tool = editors::Tool;

namespace {

// Every program cursor slot gets a picture of its own, so that the canvas's cursor tells which slot it came
// from: the red channel of its pixels is the slot number.
void FillCursorSlotsWithTheirNumbers() {
    // The slot number is stored as the red channel of the picture, so SlotOf can only read it back
    // for slots from 0 to 255.
    for (int32_t slot = ui::FirstProgramCursor; slot <= ui::LastProgramCursor; ++slot) {
        QPixmap picture(8, 8);
        picture.fill(QColor(slot, 0, 0));
        ui::SetCursorSlot(slot, QCursor(picture, 0, 0));
    }
}

// The slot of the cursor a widget shows (crDefault: its own).
int32_t SlotOf(const QWidget& widget) {
    // When no cursor has been set on the widget, it counts as crDefault, whatever it would show by
    // inheritance.
    if (!widget.testAttribute(Qt::WA_SetCursor))
        return ui::crDefault;
    const QCursor cursor = widget.cursor();
    switch (cursor.shape()) {
    // A bitmap cursor is one of the pictures made by FillCursorSlotsWithTheirNumbers, so the red
    // value of its first pixel is its slot.
    case Qt::BitmapCursor: return qRed(cursor.pixmap().toImage().pixel(0, 0));
    // Slots that the program shows as Qt's own shapes are mapped back to their slot constants
    // here.
    case Qt::CrossCursor: return ui::crCross;
    case Qt::SizeFDiagCursor: return ui::crSizeNWSE;
    case Qt::SizeBDiagCursor: return ui::crSizeNESW;
    case Qt::SizeVerCursor: return ui::crSizeNS;
    case Qt::SizeHorCursor: return ui::crSizeWE;
    // Any other shape gives -100 minus the Qt shape number; for example, Qt::ArrowCursor (0) gives
    // -100, so a failing expectation still names the shape.
    default: return -100 - cursor.shape();
    }
}

void SendMouse(TD3Form& form, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QWidget* pb = form.Canvas->PB;
    // The global position is taken from the canvas's own mapping, and sendEvent delivers the event
    // at once, so the cursor can be checked on the next line.
    QMouseEvent event(type, QPointF(at), QPointF(pb->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(pb, &event);
}

void Hover(TD3Form& form, QPoint at) {
    // A move with no button held is a hover.
    SendMouse(form, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
}

QPoint OnScreen(TD3Form& form, float x, float y, float z = 0.0f) {
    // Frame coordinates go through the canvas's current view, so the result is valid only until
    // the view changes.
    const core::TPoint s = form.Canvas->View().FrameToScreen(x, y, z);
    return QPoint(s.X, s.Y);
}

class ToolCursor : public editortest::EditorWindowTest {
protected:
    void SetUp() override {
        EditorWindowTest::SetUp();
        // The slots are filled after the base set-up, so every test starts with numbered pictures.
        FillCursorSlotsWithTheirNumbers();
    }
    void TearDown() override {
        // The screen cursor is reset even when a test stops mid-drag, so the closed hand does not
        // carry into the next test.
        ui::SetScreenCursor(ui::crDefault);
        EditorWindowTest::TearDown();
    }

    // Opens the editor on a circle of points around the origin and runs check against it.
    void WithEditor(const std::function<void(TD3Form&)>& check) {
        auto cue = editortest::MakeAnimation(1, 24);
        // The handler must be registered before DoEditBoxes opens the dialog. It runs the check
        // inside the open editor and then closes it with Cancel.
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            check(form);
            form.bbCancel->click();
        });
        editors::DoEditBoxes(*cue, 3, link);
    }
};

TEST_F(ToolCursor, EachToolShowsItsCursorOnTheCanvas) {
    struct Row {
        int32_t mode;
        int32_t slot;
    };
    // Scale and Geo choose crDefault. Move and Rotate share the open hand, and Polygon shares
    // InsertPoints' cursor.
    const Row rows[] = {
        {Tool::SelectPoint, ui::CR_NODESEL}, {Tool::Rectangle, ui::CR_RECT},    {Tool::Line, ui::CR_LINE},
        {Tool::Freehand, ui::CR_PEN},        {Tool::Ellipse, ui::CR_CIRCLE},    {Tool::Text, ui::CR_TEXT},
        {Tool::SelectObject, ui::CR_OBJSEL}, {Tool::Move, ui::CR_HANDO},        {Tool::Recolour, ui::CR_BRUSH},
        {Tool::Scale, ui::crDefault},        {Tool::Rotate, ui::CR_HANDO},      {Tool::DeletePoint, ui::CR_NODEDEL},
        {Tool::InsertPoints, ui::CR_NODEADD}, {Tool::Geo, ui::crDefault},       {Tool::ZoneRecolour, ui::CR_NODESEL},
        {Tool::Polygon, ui::CR_NODEADD},
    };
    WithEditor([&](TD3Form& form) {
        // This is checked before any tool button is clicked.
        EXPECT_EQ(SlotOf(*form.Canvas->PB), ui::CR_PEN) << "the editor opens with Freehand";
        EXPECT_EQ(SlotOf(*form.ImColor), ui::CR_EYE) << "the colour picker";
        for (const Row& row : rows) {
            SCOPED_TRACE(row.mode);
            // The static mapping must agree with what the canvas actually shows after the click.
            EXPECT_EQ(TD3Form::ToolModeCursor(row.mode), row.slot);
            widgets::TLightBtn* button = form.ToolButton(row.mode);
            ASSERT_NE(button, nullptr);
            button->OnClick();
            EXPECT_EQ(SlotOf(*form.Canvas->PB), row.slot) << "chosen";
            // Far from the points, the tools that need no handle keep their cursor under the pointer.
            Hover(form, OnScreen(form, 20000.0f, 20000.0f));
            // Scale, Rotate and Geo fall back to crDefault away from their handles. This includes
            // Rotate, whose chosen cursor is the open hand.
            const bool handles = row.mode == Tool::Scale || row.mode == Tool::Rotate || row.mode == Tool::Geo;
            EXPECT_EQ(SlotOf(*form.Canvas->PB), handles ? int32_t{ui::crDefault} : row.slot) << "hovered";
        }
    });
}

TEST_F(ToolCursor, WhatLiesUnderThePointerAndTheDragOfAMove) {
    WithEditor([&](TD3Form& form) {
        // Point 6 of the circle is used as the target for hovering over a point.
        const core::T3Point& point = *form.State().Edited->GetPoint(6);
        const QPoint onPoint = OnScreen(form, point.X, point.Y, point.Z);
        const QPoint centre = OnScreen(form, 0.0f, 0.0f);
        QWidget& pb = *form.Canvas->PB;

        form.SetToolMode(Tool::SelectObject);
        Hover(form, onPoint);
        EXPECT_EQ(SlotOf(pb), ui::CR_GOTP) << "over a point";

        form.SetToolMode(Tool::Rotate);
        // Corner 0 of the rotate frame is converted to pixels, so the pointer lands exactly on
        // that handle.
        const core::Vector& corner = form.Tools().Corners()[0];
        Hover(form, OnScreen(form, corner.X, corner.Y, corner.Z));
        EXPECT_EQ(SlotOf(pb), ui::CR_CIRCLE) << "over a rotate corner";
        Hover(form, centre);
        EXPECT_EQ(SlotOf(pb), ui::crCross) << "over the rotation centre";

        form.SetToolMode(Tool::Scale);
        Hover(form, centre);
        EXPECT_EQ(SlotOf(pb), ui::CR_HANDO) << "inside the scale rectangle";
        // While the rectangle is being dragged, the cursor is set for the whole screen, not on the
        // canvas. Releasing the button restores crDefault.
        SendMouse(form, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(ui::ScreenCursor(), ui::CR_HANDC) << "moving the rectangle";
        SendMouse(form, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(ui::ScreenCursor(), ui::crDefault);

        form.SetToolMode(Tool::Move);
        SendMouse(form, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(ui::ScreenCursor(), ui::CR_HANDC) << "pressed";
        // Qt reports a drag as a move with no changed button but with the left button held.
        SendMouse(form, QEvent::MouseMove, centre + QPoint(30, 10), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(ui::ScreenCursor(), ui::CR_HANDC) << "dragging";
        SendMouse(form, QEvent::MouseButtonRelease, centre + QPoint(30, 10), Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(ui::ScreenCursor(), ui::crDefault) << "released";
        // After the drag, the canvas shows the Move tool's open hand again.
        EXPECT_EQ(SlotOf(pb), ui::CR_HANDO);
    });
}

} // namespace
