/*
 * Tests the canvas form: how the paint box and scroll bars are laid out, how zoom and the scroll
 * bars change the view, and what it draws (the coordinate plane, a background picture, the path
 * with its markers, the previous and temporary frames and the overlay). The fixture builds one
 * form over the shared editor state, sized 400 x 300 and shown. A test changes State() or Options
 * and then calls Render(), which draws the frame into a QImage. It checks single pixels at places
 * that Screen() maps from frame coordinates through the current view, so the checks still hold
 * when the view is zoomed or panned. The screenshot test at the end sets up and tears down its own
 * editor state.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollBar>

#include <cmath>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "editors/EditorState.h"
#include "editors/SubDrFR.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnv.h"
#include "widgets/ActPanel.h"

using editors::TSubDrawForm;
using editortest::MakeAnimation;

namespace {

// Opaque black, the canvas background, which every pixel with nothing drawn on it must equal.
constexpr QRgb Black = 0xFF000000u;

// Canvas colours keep red in the low byte and blue in the high byte, so 0x0000FF gives qRgb(255,
// 0, 0), the red of the tests, and 0x00FF00 stays green.
QRgb Rgb(uint32_t canvasColour) {
    return qRgb(canvasColour & 0xFF, (canvasColour >> 8) & 0xFF, (canvasColour >> 16) & 0xFF);
}

// A star of five points with its outline filled in, the blank move to its first corner first.
std::unique_ptr<core::TBoxEx> StarFrame(float radius, float turn, int32_t colour, float cx = 0, float cy = 0) {
    core::TCadr cadr;
    // Corner k is at the outer radius for even k and at 0.45 of it for odd k, π/5 further round
    // each time. Sine for X and minus cosine for Y put corner 0 at (cx, cy - radius) when turn is
    // 0, the tip that PreviousFrameAndTemporaryFrame checks.
    auto corner = [&](int k) {
        const float r = (k % 2) ? radius * 0.45f : radius;
        const float a = turn + 3.14159265f * static_cast<float>(k) / 5.0f;
        return std::pair{cx + r * std::sin(a), cy - r * std::cos(a)};
    };
    // One point in colour 0 jumps to corner 0 without drawing; it is the frame's first point.
    core::TPointRec p;
    auto [x0, y0] = corner(0);
    p.X = x0;
    p.Y = y0;
    p.Color = 0;
    cadr.AddPoint(p);
    // Ten edges, the last one ending on corner 10, which is corner 0 one full turn on, so the
    // outline closes. With the blank point that makes 1 + 10 × 8 = 81 points, the count that the
    // point-count checks below expect.
    for (int k = 0; k < 10; ++k) {
        auto [ax, ay] = corner(k);
        auto [bx, by] = corner(k + 1);
        // The steps start at s = 1 so no corner is added twice, and s = 8 lands exactly on the
        // next corner.
        for (int s = 1; s <= 8; ++s) {
            p.X = ax + (bx - ax) * static_cast<float>(s) / 8.0f;
            p.Y = ay + (by - ay) * static_cast<float>(s) / 8.0f;
            p.Color = colour;
            cadr.AddPoint(p);
        }
    }
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&cadr);
    return box;
}

// Each test gets a fresh form over the fixture's editor state and destroys it before the state is
// torn down.
class SubDrawFormTest : public editortest::EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        m_form = std::make_unique<TSubDrawForm>(State());
        m_form->BuildGrid();
        // The layout and scale checks below depend on this size: a 380 x 281 surface with its
        // origin at (190, 140).
        m_form->resize(400, 300);
        m_form->show();
    }
    void TearDown() override {
        m_form.reset();
        EditorTest::TearDown();
    }
    // Draws the current state straight into an image without painting the widget, so pixel checks
    // need no event loop.
    QImage Render() {
        QImage image;
        m_form->RenderFrame(image);
        return image;
    }
    // Maps a frame point at Z = 0 to a canvas pixel through the current zoom, pan and rotation.
    core::TPoint Screen(float x, float y) { return m_form->View().FrameToScreen(x, y, 0.0f); }

    std::unique_ptr<TSubDrawForm> m_form;
};

TEST_F(SubDrawFormTest, LaysOutTheSurfaceAndFitsTheFrameArea) {
    EXPECT_EQ(m_form->PB->geometry(), QRect(1, 0, 380, 281));
    EXPECT_EQ(m_form->sbMoveY->geometry().left(), 382);
    EXPECT_EQ(m_form->sbMoveX->geometry().top(), 281);
    EXPECT_EQ(m_form->View().Conv.OriginX, 190);
    EXPECT_EQ(m_form->View().Conv.OriginY, 140);
    // The full frame span of 65535 units fits into 277 pixels, so 32767 units from the centre come
    // out as about 138 pixels, which is what the corner check allows within one pixel.
    EXPECT_NEAR(m_form->View().Scale, 65535.0 / 277, 1e-9);
    // The frame's corners land just inside the surface.
    const core::TPoint corner = Screen(32767.0f, 32767.0f);
    EXPECT_LE(std::abs(corner.X - (190 + 138)), 1);
    EXPECT_LE(std::abs(corner.Y - (140 + 138)), 1);
}

TEST_F(SubDrawFormTest, ZoomAndScrollBarsDriveTheView) {
    int reports = 0;
    m_form->OnViewReport = [&](float, float, float) { ++reports; };
    // One zoom step multiplies ZoomFactor by 1.25 and divides the scale, the frame units per
    // pixel, by the same factor.
    m_form->StepZoom(+1);
    EXPECT_EQ(State().ZoomFactor, 1.25f);
    EXPECT_NEAR(m_form->View().Scale, 65535.0 / 277 / 1.25, 1e-6);
    State().ZoomFactor = 8.0f;
    // At ZoomFactor 8 a further step leaves the scale as it was.
    m_form->FitView();
    const double scale = m_form->View().Scale;
    m_form->StepZoom(+1);
    EXPECT_EQ(m_form->View().Scale, scale);

    // Both scroll bars run from -PanLimit to +PanLimit.
    const int limit = m_form->View().PanLimit();
    EXPECT_EQ(m_form->sbMoveX->maximum(), limit);
    EXPECT_EQ(m_form->sbMoveY->minimum(), -limit);
    const core::TPoint before = Screen(0, 0);
    // Setting the bar's value pans the view by that many pixels, changes the tooltip and sends one
    // report through OnViewReport.
    m_form->sbMoveX->setValue(30);
    EXPECT_EQ(m_form->View().MoveX, 30.0f);
    EXPECT_EQ(m_form->sbMoveX->toolTip(), QStringLiteral("Value=30"));
    EXPECT_EQ(reports, 1);
    const core::TPoint after = Screen(0, 0);
    // A pan of 30 to the right moves the frame's origin 30 pixels to the left on the screen.
    EXPECT_EQ(before.X - after.X, 30);
    // The mapping back from the screen follows the pan.
    const core::Vector f = m_form->View().ScreenToFrame(after.X, after.Y);
    // Mapping back is exact only to the nearest pixel, so the allowed error is one pixel's worth
    // of frame units.
    EXPECT_NEAR(f.X, 0.0f, m_form->View().Scale);
    m_form->HomeView();
    EXPECT_EQ(m_form->View().MoveX, 0.0f);
    EXPECT_EQ(m_form->sbMoveX->value(), 0);
}

TEST_F(SubDrawFormTest, DrawsTheCoordinatePlane) {
    // Points are hidden so that only the plane's lines are in the image.
    m_form->Options.ShowPoints = false;
    const QImage image = Render();
    const core::TPoint centre = Screen(0, 0);
    const core::TPoint quarter = Screen(32767.0f / 4, 0);
    // Twenty pixels below the centre is clear of the X axis, so only the Y axis can colour that
    // pixel; five pixels to the right, nothing is drawn.
    EXPECT_EQ(image.pixel(centre.X, centre.Y + 20), Rgb(0xC0C0C0)); // the Y axis
    EXPECT_EQ(image.pixel(quarter.X, centre.Y + 20), Rgb(0x806060)); // a dim line
    EXPECT_EQ(image.pixel(centre.X + 5, centre.Y + 20), Black);
    m_form->Options.ShowCoordinatePlane = false;
    EXPECT_EQ(Render().pixel(centre.X, centre.Y + 20), Black);
}

TEST_F(SubDrawFormTest, BackgroundPictureIsCentredAndScaled) {
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(qRgb(0, 200, 0));
    const std::string file = support::TempDir() + "/background.bmp";
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
    ASSERT_TRUE(m_form->LoadBackgroundImage(file));
    // A 64-pixel-wide picture gets 1024 frame units per picture pixel, so it spans 65536 units,
    // the whole frame width.
    EXPECT_EQ(m_form->BackgroundScale(), 1024);
    m_form->Options.ShowCoordinatePlane = false;
    QImage image = Render();
    // 64 x 32 picture pixels of 1024 frame units: 276 x 138 canvas pixels, centred.
    EXPECT_EQ(image.pixel(190, 140), qRgb(0, 200, 0));
    // The picture is about 138 pixels on each side of the centre across and 69 above and below, so
    // 137 pixels left is inside it, while 140 to the left and 72 above are outside.
    EXPECT_EQ(image.pixel(190 - 137, 140), qRgb(0, 200, 0));
    EXPECT_EQ(image.pixel(190 - 140, 140), Black);
    EXPECT_EQ(image.pixel(190, 140 - 72), Black);
    // Moving the view moves the picture; rotating does not turn it.
    m_form->View().RotationZ = 90.0f;
    // A turn of 90° would make the picture 138 wide and 276 tall. The checks below still find it
    // 276 wide and 138 tall, only shifted 100 pixels to the left by the pan.
    m_form->View().MoveX = 100.0f;
    m_form->ClampView();
    image = Render();
    EXPECT_EQ(image.pixel(190 - 100, 140), qRgb(0, 200, 0));
    EXPECT_EQ(image.pixel(190 - 100 + 137, 140), qRgb(0, 200, 0));
    EXPECT_EQ(image.pixel(190 - 100 + 140, 140), Black);
    EXPECT_EQ(image.pixel(190 - 100, 140 - 72), Black);
    m_form->Options.ShowBackground = false;
    EXPECT_EQ(Render().pixel(90, 140), Black);

    // A file that cannot be read leaves the picture shown.
    EXPECT_FALSE(m_form->LoadBackgroundImage(support::TempDir() + "/missing.bmp"));
    // The failed load keeps both the old picture and its scale.
    EXPECT_TRUE(m_form->HasBackground());
    EXPECT_EQ(m_form->BackgroundScale(), 1024);
}

TEST_F(SubDrawFormTest, DrawsPathPointsSelectionAndCurrentPoint) {
    core::TPointList& edited = *State().Edited;
    // Coordinates are frame units, and colours are in the canvas's low-byte-red order.
    edited.AddXYZ(-10000, -5000, 0, 0, 0);       // blank move
    edited.AddXYZ(10000, -5000, 0, 0x00FF00, 0); // green line
    edited.AddXYZ(10000, -5000, 0, 0x00FF00, 0); // the same place again: one pixel
    edited.AddXYZ(10000, 8000, 0, 0x0000FF, 0);  // red line
    // GetPoint counts from 0, so this selects the fourth point, the end of the red line at c.
    edited.GetPoint(3)->Selected = 1;
    edited.CurrentIndex = 0;
    m_form->ClampView();
    EXPECT_EQ(m_form->PointCountText(), QStringLiteral("4 points"));
    m_form->Options.ShowCoordinatePlane = false;
    QImage image = Render();
    const core::TPoint a = Screen(-10000, -5000), b = Screen(10000, -5000), c = Screen(10000, 8000);
    // Halfway between a and b lies on the green line; halfway from b to c lies on the red one.
    EXPECT_EQ(image.pixel((a.X + b.X) / 2, a.Y), Rgb(0x00FF00));
    EXPECT_EQ(image.pixel(b.X, (b.Y + c.Y) / 2), Rgb(0x0000FF));
    // The selected point's square is filled in the point's own colour, with a white border two
    // pixels out from its centre.
    EXPECT_EQ(image.pixel(c.X, c.Y), Rgb(0x0000FF));         // selected: red square
    EXPECT_EQ(image.pixel(c.X + 2, c.Y), Rgb(0xFFFFFF));     // with a white border
    EXPECT_EQ(image.pixel(a.X, a.Y - 4), Rgb(0xFFFFFF));     // the current point's circle
    EXPECT_EQ(image.pixel(a.X + 1, a.Y - 1), Rgb(0x808080)); // a blank point's square is grey
    // With blanking shown, the blank move is a grey line from the first point.
    m_form->Options.ShowBlanking = true;
    m_form->Options.ShowPoints = false;
    edited.CurrentIndex = -1;
    // Adds a fifth, blank point level with c; the grey pixel checked below lies halfway along the
    // blank move from c to it. Points and the current-point circle are off, so nothing covers that
    // pixel.
    edited.AddXYZ(-10000, 8000, 0, 0, 0);
    m_form->ClampView();
    image = Render();
    EXPECT_EQ(image.pixel((a.X + c.X) / 2, c.Y), Rgb(0x808080));
}

TEST_F(SubDrawFormTest, ProjectsNoFurtherThanItsCache) {
    core::TPointList& edited = *State().Edited;
    // CacheSize + 100 white points, with X running through -30000..29999, so more points are
    // projected than fit in the cache.
    for (int i = 0; i < TSubDrawForm::CacheSize + 100; ++i)
        edited.AddXYZ(static_cast<float>(i % 60000 - 30000), 0, 0, 0xFFFFFF, 0);
    m_form->ClampView();
    // The cache stops at CacheSize entries, and rendering still has to work with the points beyond
    // it.
    EXPECT_EQ(m_form->EditedCache().size(), static_cast<size_t>(TSubDrawForm::CacheSize));
    Render();
}

TEST_F(SubDrawFormTest, PreviousFrameAndTemporaryFrame) {
    auto animation = MakeAnimation(0, 0);
    // Star 0 reaches Y = -20000; star 1, with radius 5000, stays far from that tip.
    animation->AddFrame(StarFrame(20000, 0, 0x0000FF));
    animation->AddFrame(StarFrame(5000, 0, 0x00FF00));
    State().Animation = animation.get();
    // The second star is the frame being edited, so the first one is the previous frame.
    State().CurrentFrame = 1;
    editors::LoadCurrentFrame(State());
    m_form->Options.ShowCoordinatePlane = false;
    m_form->Options.PaintPreviousFrame = true;
    m_form->ClampView();
    const core::TPoint tip = Screen(0, -20000);
    // The previous frame is drawn in 0xC0C0C0 and not in its own colour.
    EXPECT_EQ(Render().pixel(tip.X, tip.Y), Rgb(0xC0C0C0));
    m_form->Options.PaintPreviousFrame = false;
    EXPECT_EQ(Render().pixel(tip.X, tip.Y), Black);

    // The temporary frame is a copy of frame 0, whose tip is at the same place as the previous
    // frame's.
    m_form->SetTemporaryFrame(*animation->GetFrame(0));
    ASSERT_EQ(State().Temporary->Count(), animation->GetFrame(0)->Count());
    // Each copied point gets bit 4 set in Flags.
    EXPECT_TRUE(State().Temporary->GetPoint(0)->Flags & 4);
    EXPECT_EQ(Render().pixel(tip.X, tip.Y), Rgb(0x0000FF));
    // The count takes in the 81 points being edited and the 81 temporary ones.
    EXPECT_EQ(m_form->PointCountText(), QStringLiteral("%1 points").arg(2 * 81));
}

TEST_F(SubDrawFormTest, OverlayIsPaintedOverThePicture) {
    // The overlay is painted on the widget itself, so this check grabs the paint box rather than
    // calling Render().
    m_form->Overlay().AddRect(ui::Rect(20, 20, 80, 60), ui::TPen{0xFFFFFF, 1, ui::TPenStyle::Solid, ui::TPenMode::Xor});
    const QImage shot = m_form->PB->grab().toImage();
    // (40, 20) lies on the top edge of the rectangle, and the XOR pen changes it from black.
    EXPECT_NE(shot.pixel(40, 20), Black);
    m_form->Overlay().Clear();
    EXPECT_EQ(m_form->PB->grab().toImage().pixel(40, 20), Black);
}

// The canvas on a cue of several frames: the current frame selected in part, the previous frame behind
// it, the plane, and a rubber band being dragged.
TEST(Screens, TSubDrawForm) {
    // The test runs without the fixture, so it starts the frame unit and the editor state itself.
    core::InitFrameUnit();
    editors::CreateEditorState();
    editors::TEditorState& state = editors::EditorState();
    auto animation = MakeAnimation(0, 0);
    const int32_t colours[] = {0x0000FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF};
    // Six stars, each larger, turned further and shifted down and to the right of the one before,
    // so the previous frame shows behind the current one.
    for (int f = 0; f < 6; ++f) {
        auto frame = StarFrame(9000.0f + 2500.0f * f, 0.12f * f, colours[f], 2000.0f * f - 5000.0f, 1000.0f * f - 3000.0f);
        animation->AddFrame(std::move(frame));
    }
    state.Animation = animation.get();
    state.CurrentFrame = 3;
    editors::LoadCurrentFrame(state);
    // Selects 16 points of the current frame, so only part of the star is drawn as selected.
    for (int i = 20; i < 36; ++i)
        state.Edited->GetPoint(i)->Selected = 1;
    state.Edited->CurrentIndex = 1;
    {
        // The form is kept in a scope that closes before DestroyEditorState, because it works on
        // that state.
        TSubDrawForm form(state);
        form.Options.PaintPreviousFrame = true;
        form.BuildGrid();
        form.resize(520, 440);
        form.show();
        form.ClampView();
        // A dotted XOR rectangle drawn on the overlay, in the way a rubber band being dragged is
        // drawn.
        form.Overlay().AddRect(ui::Rect(60, 50, 200, 150), ui::TPen{0xFFFFFF, 1, ui::TPenStyle::Dot, ui::TPenMode::Xor});
        EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TSubDrawForm")).isEmpty());
        // Only the current frame's 81 points are counted; the previous frame is not.
        EXPECT_EQ(form.PointCountText(), QStringLiteral("81 points"));
    }
    editors::DestroyEditorState();
    core::ResetLogSystemForTests();
}

} // namespace
