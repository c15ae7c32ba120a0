// Windows that draw a frame of ordinary size, one that spans the frame range as an imported ILDA frame does,
// opened the way a user opens them from the main window: the morph window from the editor's "Animate..."
// draws it inside the quadrilateral of its corner handles and a dragged handle carries the frame's corner
// with it; the geometric correction preview shows a cue frame whole; the test patterns fill the previews.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <memory>
#include <utility>

#include "app/GeoCorFormRT.h"
#include "app/ScanSetFormRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "editors/MorphFR.h"
#include "show/CuePropsRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "widgets/ActPanel.h"
#include "widgets/LightTb.h"

namespace {

constexpr QRgb White = 0xFFFFFFFF;
constexpr int FrameEdge = 32767;

// A white square outline on the edges of the frame range, led in by a blanked move.
std::unique_ptr<core::TBoxEx> RangeSquare() {
    core::TCadr cadr;
    const float e = FrameEdge;
    cadr.AddXYZC(-e, -e, 0.0f, 0);
    for (const auto& [x, y] : {std::pair{e, -e}, {e, e}, {-e, e}, {-e, -e}})
        cadr.AddXYZC(x, y, 0.0f, 0x00FFFFFF);
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&cadr);
    return box;
}

// The bounds of the lit (non-black) pixels of a picture; empty when nothing is lit.
QRect LitBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

class FrameRangeViews : public apptest::MainWindow {
protected:
    FrameRangeViews() { core::InitFrameUnit(); }

    // Cue 1 of two range-size frames, selected in the grid.
    void PutRangeCue() {
        auto cue = std::make_unique<core::TBoxList>();
        cue->AddFrame(RangeSquare());
        cue->AddFrame(RangeSquare());
        form->Workspace()->SetItem(1, std::move(cue));
        show::TCueProps(*form->Workspace()->GetItem(1)).SetChanged(false);
        form->Workspace()->SetModified(false);
        int column = 0, row = 0;
        app::TMainForm::CueToCell(1, column, row);
        form->SelectCell(column, row);
        ASSERT_EQ(form->GetCurrentCue(), 1);
    }
};

TEST_F(FrameRangeViews, MorphViewsDrawTheFrameInsideTheHandlesAndADraggedHandleCarriesItsCorner) {
    Start(false);
    PutRangeCue();
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& editor = dynamic_cast<editors::TD3Form&>(dialog);
        dialogs->ExpectForm([](QDialog& window) {
            auto& morph = dynamic_cast<editors::TMorphForm&>(window);
            constexpr int Near = 4, Far = 4 + 255, Middle = (Near + Far) / 2;
            // Under the default corners the square's sides lie on the quadrilateral's sides.
            QImage view = morph.PBA->grab().toImage();
            for (const QPoint p : {QPoint(Near, Middle), QPoint(Far, Middle), QPoint(Middle, Near), QPoint(Middle, Far),
                                   QPoint(Near, Near), QPoint(Far, Far)})
                EXPECT_EQ(view.pixel(p), White) << p.x() << "," << p.y();
            EXPECT_EQ(view.pixel(Middle, Middle) & 0xFFFFFF, 0u) << "the square's inside";
            EXPECT_EQ(morph.PBB->grab().toImage().pixel(Far, Middle), White) << "the finish view";

            // Corner 2's handle dragged to (200, 40) of the square: the frame's corner follows it.
            QTest::mousePress(morph.PBA, Qt::LeftButton, {}, QPoint(Far, Far));
            const QPointF to(Near + 200, Near + 40);
            QMouseEvent move(QEvent::MouseMove, to, morph.PBA->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(morph.PBA, &move);
            QTest::mouseRelease(morph.PBA, Qt::LeftButton, {}, to.toPoint());
            ASSERT_EQ(morph.Engine().Side(editors::MorphEnd::Start).Corners[2], (editors::TCorner{200, 40}));
            view = morph.PBA->grab().toImage();
            EXPECT_EQ(view.pixel(to.toPoint()), White) << "the frame's corner at the handle";
            EXPECT_NE(view.pixel(Far, Far), White) << "nothing left at the corner's old place";
            EXPECT_EQ(view.pixel(Near, Middle), White) << "the side between the corners that stayed";
            QTest::mouseClick(morph.bbCancel, Qt::LeftButton);
        });
        QTest::mouseClick(editor.sbMorph, Qt::LeftButton, Qt::NoModifier, editor.sbMorph->rect().center());
        QApplication::setActiveWindow(&editor);
        EXPECT_EQ(dialogs->Pending(), 0u);
        editor.bbCancel->click();
    });
    form->mnEditCell->trigger();
    EXPECT_EQ(dialogs->Pending(), 0u);
}

TEST_F(FrameRangeViews, CorrectionPreviewShowsTheCurrentCueFrameWhole) {
    Start(false);
    PutRangeCue();
    QRect patternBounds, cueBounds;
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& geo = dynamic_cast<app::TGeoCorForm&>(dialog);
        patternBounds = LitBounds(geo.PBGeo->grab().toImage());
        QTest::mouseClick(geo.rbDisplayCue, Qt::LeftButton, Qt::NoModifier, QPoint(6, geo.rbDisplayCue->height() / 2));
        ASSERT_TRUE(geo.rbDisplayCue->isChecked());
        cueBounds = LitBounds(geo.PBGeo->grab().toImage());
        QTest::mouseClick(geo.bbCancel, Qt::LeftButton);
    });
    form->mnGeometricCorrection->trigger();
    EXPECT_EQ(dialogs->Pending(), 0u);
    // The frame range spans about 244 of the preview's 260 pixels, centred; the test pattern nearly as much.
    const QRect whole(7, 7, 245, 245);
    EXPECT_LE(std::abs(cueBounds.left() - whole.left()), 1);
    EXPECT_LE(std::abs(cueBounds.right() - whole.right()), 1);
    EXPECT_LE(std::abs(cueBounds.top() - whole.top()), 1);
    EXPECT_LE(std::abs(cueBounds.bottom() - whole.bottom()), 1);
    EXPECT_TRUE(whole.adjusted(-1, -1, 1, 1).contains(patternBounds));
    EXPECT_GT(patternBounds.width(), 200);
    EXPECT_GT(patternBounds.height(), 200);
}

TEST_F(FrameRangeViews, ProjectorSettingsPreviewIsFilledByTheTestPattern) {
    Start(false);
    QRect bounds;
    QSize panel;
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& settings = dynamic_cast<app::TScanSetForm&>(dialog);
        // Inside the panel's frame, where the preview picture lies.
        const QRect inside = settings.pnOutput->rect().adjusted(2, 2, -2, -2);
        panel = inside.size();
        bounds = LitBounds(settings.pnOutput->grab().toImage().copy(inside));
        QTest::mouseClick(settings.bbCancel, Qt::LeftButton);
    });
    form->nmScannerSettings->trigger();
    EXPECT_EQ(dialogs->Pending(), 0u);
    EXPECT_GT(bounds.width(), panel.width() * 85 / 100);
    EXPECT_GT(bounds.height(), panel.height() * 85 / 100);
}

} // namespace
