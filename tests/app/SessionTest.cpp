// One user's whole session, through the real windows, the real driver and the simulated board, from an empty
// program folder: import an ILDA and a KRA file, edit a point in the frame editor, set the cue properties,
// upload, play from the card and from the PC with the zoom control, lose and regain the board, close with
// the workspace saved and start again on it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "app/CuePropFormRT.h"
#include "app/PreviewFormRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/SubDrFR.h"
#include "editors/ToolsRT.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/PlaybackRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/app/FrameFiles.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/TestEnv.h"
#include "widgets/ActPanel.h"
#include "widgets/FSliderRT.h"
#include "widgets/LightTb.h"

using app::TMainForm;
using board::LiveControl;
using board::OutputPoint;
using board::PointSource;
using board::SimulatedBoard;
using editors::TD3Form;
namespace Tool = editors::Tool;

namespace {

// These are the workspace cue numbers the two imports go to; the ILDA file holds IldaFrameCount
// frames.
constexpr int IldaCue = 1;
constexpr int KraCue = 2;
constexpr int IldaFrameCount = 3;
// The point the user moves: the third corner of the first frame's square.
constexpr int MovedFrame = 0;
// Each side starts at a corner, so index 6 is the first point of the third side, at (centre +
// 3000, 3000). In frame 0 that is (-9000, 3000).
constexpr int MovedPoint = 6;

// An ILDA file of squares 6000 wide outlined by three points a side (2000 apart, so that a click picks one),
// frame f centred at x = -12000 + f x 8000 in colour 1 + f. Output delays each point's colour by the blanking
// shift (4 points): with points along the sides the lit points still outline the squares.
apptest::FileBytes OutlinedSquares() {
    std::vector<std::vector<apptest::IldaPoint>> frames;
    for (int f = 0; f < IldaFrameCount; ++f) {
        // Frames 0, 1 and 2 are centred at -12000, -4000 and 4000.
        const int centre = -12000 + 8000 * f;
        const auto colour = static_cast<uint8_t>(1 + f);
        std::vector<apptest::IldaPoint> points;
        // The sides are walked in order along y = -3000, x = centre + 3000, y = 3000 and x =
        // centre - 3000, giving 12 points per frame.
        for (int i = 0; i < 3; ++i)
            points.push_back({centre - 3000 + 2000 * i, -3000, colour});
        for (int i = 0; i < 3; ++i)
            points.push_back({centre + 3000, -3000 + 2000 * i, colour});
        for (int i = 0; i < 3; ++i)
            points.push_back({centre + 3000 - 2000 * i, 3000, colour});
        for (int i = 0; i < 3; ++i)
            points.push_back({centre - 3000, 3000 - 2000 * i, colour});
        frames.push_back(points);
    }
    return apptest::IldaFile(frames);
}

// A frame coordinate as the board draws it (12 bits, centre 2048).
uint16_t X12(float x) {
    // There are 16 frame units per board step around 2048, rounded in the current rounding mode
    // and clamped to 0..4095. x = -9000 gives -562.5 + 2048 = 1485.5, which rounds to even as
    // 1486.
    return static_cast<uint16_t>(std::clamp(std::nearbyint(x / 16.0f + 2048.0f), 0.0f, 4095.0f));
}

// The points of a cue's frame, counted from 0 as the editor's point list counts them.
std::vector<core::TPointRec> FramePoints(const core::TBoxList& cue, int frame) {
    core::TCadr cadr;
    // The frame is extracted into a local TCadr and its points are copied out, so the result
    // outlives cadr.
    cue.GetFrame(frame)->ExtractCadr(&cadr);
    return {cadr.Points(), cadr.Points() + cadr.Count()};
}

bool Lit(const OutputPoint& p) {
    // A point is lit when its intensity is above zero and at least one colour channel is non-zero;
    // a blanked move is unlit.
    return p.intensity > 0 && (p.red != 0 || p.green != 0 || p.blue != 0);
}

// Whether a point of that source (lit, or any) lies within a unit of where a frame's point is drawn.
enum class Beam { Lit, Any };
bool DrawsAt(const std::vector<OutputPoint>& capture, PointSource source, float x, float y, Beam beam = Beam::Lit) {
    // The board's Y runs opposite to the frame's, so y is negated. A match allows one step either
    // way for rounding.
    const int x12 = X12(x), y12 = X12(-y);
    return std::any_of(capture.begin(), capture.end(), [&](const OutputPoint& p) {
        return p.source == source && (beam == Beam::Any || Lit(p)) && std::abs(p.x - x12) <= 1 &&
               std::abs(p.y - y12) <= 1;
    });
}

// Extent holds the lit stream points' bounding box in board steps, their count and their number of
// distinct colours.
struct Extent {
    int width = 0;
    int height = 0;
    size_t points = 0;
    size_t colours = 0;
};

// The box around the lit stream points, and how many colours (one per frame of the ILDA cue) they show.
Extent StreamExtent(const std::vector<OutputPoint>& capture) {
    // The bounds start outside 0..4095 so the first lit point sets them. With no lit point, width
    // and height stay 0.
    int left = 4096, right = -1, top = 4096, bottom = -1;
    Extent e;
    std::set<std::tuple<int, int, int>> colours;
    for (const OutputPoint& p : capture) {
        if (p.source != PointSource::Stream || !Lit(p))
            continue;
        left = std::min<int>(left, p.x);
        right = std::max<int>(right, p.x);
        top = std::min<int>(top, p.y);
        bottom = std::max<int>(bottom, p.y);
        // Colours are counted as distinct RGB triples.
        colours.insert({p.red, p.green, p.blue});
        ++e.points;
    }
    if (e.points > 0) {
        e.width = right - left;
        e.height = bottom - top;
    }
    e.colours = colours.size();
    return e;
}

// The steps below run in order and share the board, the main form and the moved point.
class Session : public apptest::MainWindow {
protected:
    Session() {
        core::InitFrameUnit();
        support::Messages().Clear();
    }
    ~Session() override { show::StopPlayback(); }

    // The main form is set to its design size, so that cell centres fall where ClickCue aims.
    void FixLayout() {
        form->resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
        QApplication::processEvents();
        ASSERT_GT(form->CellSize(), 20);
    }

    void Select(int n) {
        SelectCue(n);
        ASSERT_EQ(form->GetCurrentCue(), n);
    }

    void ClickCue(int n) {
        // Each tab holds one page of cues. Cue n is on page (n - 1) / CuesPerPage, which is chosen
        // before its cell is clicked.
        form->tabPages->setCurrentIndex((n - 1) / show::CuesPerPage);
        int column = 0, row = 0;
        TMainForm::CueToCell(n, column, row);
        QTest::mouseClick(form->DG, Qt::LeftButton, {}, form->CellRect(column, row).center());
    }

    // The user moves a slider as a click or drag on it does.
    static void Slide(widgets::TFHSlider* slider, double value) {
        slider->SetValue(value);
        slider->OnUserClick(slider);
    }

    // BoardZoom returns the zoom byte among the live controls the board last received.
    uint8_t BoardZoom() const { return qv3->LiveControls()[static_cast<size_t>(LiveControl::Zoom)]; }

    // The mode counts only when the form's mode and the mode panel's caption agree.
    bool ModeIs(int mode) const { return form->Mode() == mode && form->pnMode->text() == app::ModeCaption(mode); }

    // The file is imported through the Open frame file menu with the file dialog answering path.
    // The cue must then hold frames frames and need upload.
    void ImportInto(int n, const std::string& path, int frames) {
        Select(n);
        dialogs->QueueFiles({QString::fromStdString(path)});
        form->mnOpenFrameFile->trigger();
        ASSERT_NE(form->Workspace()->GetItem(n), nullptr) << path;
        EXPECT_EQ(form->Workspace()->GetItem(n)->Count(), frames) << path;
        EXPECT_TRUE(form->Workspace()->NeedToUpload(n));
    }

    // Sends a press, four moves and a release (or only the press and release when a == b) to the canvas.
    static void MouseOnCanvas(TD3Form& editor, QPoint a, QPoint b) {
        // Events go straight to the canvas's paint box in its own coordinates, so no window needs
        // focus.
        QWidget* pb = editor.Canvas->PB;
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(at), QPointF(pb->mapToGlobal(at)), button, held, Qt::NoModifier);
            QCoreApplication::sendEvent(pb, &e);
        };
        send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        if (a != b) {
            // The cursor moves a quarter, half, three quarters and all of the way with the left
            // button held.
            for (int k = 1; k <= 4; ++k)
                send(QEvent::MouseMove, a + (b - a) * k / 4, Qt::NoButton, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    }

    static QPoint OnScreen(TD3Form& editor, const core::T3Point& point) {
        // Frame coordinates are mapped to canvas pixels through the editor's current view.
        const core::TPoint s = editor.Canvas->View().FrameToScreen(point.X, point.Y, point.Z);
        return QPoint(s.X, s.Y);
    }

    // --- The session's steps.

    void StartsOnline() {
        // A ready simulated board is added before the start, so the form comes up online.
        qv3 = AddReadyBoard();
        Start();
        FixLayout();
        ASSERT_TRUE(form->Online());
        ASSERT_TRUE(PumpUntil([&] { return ModeIs(app::ModeEdit); })) << form->pnMode->text().toStdString();
    }

    void ImportsBothFiles() {
        ImportInto(IldaCue, support::WriteTemp("session.ild", OutlinedSquares()), IldaFrameCount);
        ImportInto(KraCue, support::WriteTemp("session.kra", apptest::KraTwoFrames()), 2);
        EXPECT_TRUE(form->Workspace()->Modified());
        EXPECT_EQ(support::Messages().Count(), 0u);
    }

    // Selects the point with a click of the select tool, then drags it 60 pixels down with the move tool.
    void MovesAPointInTheEditor() {
        Select(IldaCue);
        // The points of frame 0 before the edit are kept to compare with those after it.
        const std::vector<core::TPointRec> before = FramePoints(*form->Workspace()->GetItem(IldaCue), MovedFrame);
        ASSERT_GT(before.size(), static_cast<size_t>(MovedPoint));
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
            editor.SelectFrame(MovedFrame);
            core::TPointList& edited = *editor.State().Edited;
            ASSERT_GT(edited.Count(), MovedPoint);
            // (5, 5) lies inside the tool button, and the editor's tool state must follow the
            // click.
            QTest::mouseClick(editor.ToolButton(Tool::SelectPoint), Qt::LeftButton, {}, QPoint(5, 5));
            ASSERT_EQ(editor.State().ToolMode, Tool::SelectPoint);
            const QPoint at = OnScreen(editor, *edited.GetPoint(MovedPoint));
            // A press and release in place selects the point under it; afterwards only MovedPoint
            // may be selected.
            MouseOnCanvas(editor, at, at);
            for (int i = 0; i < edited.Count(); ++i)
                EXPECT_EQ(edited.GetPoint(i)->Selected != 0, i == MovedPoint) << "selected point " << i;
            QTest::mouseClick(editor.ToolButton(Tool::Move), Qt::LeftButton, {}, QPoint(5, 5));
            ASSERT_EQ(editor.State().ToolMode, Tool::Move);
            // Dragging the selected point 60 pixels down moves it, and OK commits the edit to the
            // cue.
            MouseOnCanvas(editor, at, at + QPoint(0, 60));
            editor.bbOK->click();
        });
        form->mnEditCell->trigger();
        EXPECT_EQ(dialogs->Pending(), 0u);
        const core::TBoxList& cue = *form->Workspace()->GetItem(IldaCue);
        ASSERT_EQ(cue.Count(), IldaFrameCount);
        const std::vector<core::TPointRec> after = FramePoints(cue, MovedFrame);
        ASSERT_EQ(after.size(), before.size());
        // original and moved are kept in the fixture for the card and restart checks.
        original = before[MovedPoint];
        moved = after[MovedPoint];
        EXPECT_EQ(moved.X, original.X);
        EXPECT_GT(moved.Y, original.Y + 2000.0f) << "60 pixels down on the canvas: frame Y grows downwards";
        for (size_t i = 0; i < after.size(); ++i) {
            if (i == MovedPoint)
                continue;
            EXPECT_TRUE(after[i].X == before[i].X && after[i].Y == before[i].Y) << "point " << i << " stays";
        }
        // The cue's properties view must report the cue as changed by the edit.
        EXPECT_TRUE(show::TCuePropsView(cue).Changed());
    }

    // Both cues loop (so that the board keeps playing and asking for data) and are stored uncompressed (so
    // that every point the user drew reaches the card).
    void SetsTheCueProperties(int n) {
        Select(n);
        dialogs->ExpectForm([](QDialog& dialog) {
            auto& props = dynamic_cast<app::TCuePropForm&>(dialog);
            props.cbAni->setCurrentIndex(show::EndLoop);
            props.cbResample->setCurrentIndex(show::CompressNever);
            props.bbOK->click();
        });
        form->mnCueProperties->trigger();
        const show::TCuePropsView props(*form->Workspace()->GetItem(n));
        EXPECT_EQ(props.EndMode(), show::EndLoop);
        EXPECT_EQ(props.CompressionMode(), show::CompressNever);
    }

    void UploadsAndPlaysTheEditFromTheCard() {
        // Both imported cues need upload, so the menu counts two.
        ASSERT_EQ(form->mnUpload->text(), QStringLiteral("Upload 2 cues..."));
        ASSERT_TRUE(form->mnUpload->isEnabled());
        form->mnUpload->trigger();
        for (int n : {IldaCue, KraCue}) {
            EXPECT_FALSE(form->Workspace()->NeedToUpload(n)) << n;
            EXPECT_TRUE(form->SystemArea()->HoldsCue(n)) << n;
        }
        // The card's copy of the ILDA cue holds all three frames.
        EXPECT_EQ(qv3->WalkCue(IldaCue).frames.size(), static_cast<size_t>(IldaFrameCount));
        EXPECT_EQ(support::Messages().Count(), 0u);

        // The capture is cleared so that only points drawn after the click count.
        qv3->ClearCapture();
        ClickCue(IldaCue);
        ASSERT_TRUE(PumpUntil([&] { return ModeIs(app::ModePlay); }));
        EXPECT_TRUE(PumpUntil([&] { return DrawsAt(qv3->Capture(), PointSource::Card, moved.X, moved.Y); }))
            << "the moved point at (" << X12(moved.X) << ", " << X12(-moved.Y) << ")";
        // Any point at the old place, lit or not, would mean the card plays the unedited frame.
        EXPECT_FALSE(DrawsAt(qv3->Capture(), PointSource::Card, original.X, original.Y, Beam::Any))
            << "nothing where it was";
    }

    void ZoomsWhilePlayingFromTheCard() {
        // Zoom starts at full, which is 255.
        ASSERT_EQ(BoardZoom(), 255);
        // Received bytes are taken away so the count below sees only what the slide caused.
        TakeReceived(qv3);
        Slide(form->seZoom, 50);
        // 50 % is 127.5 of 255, to even.
        EXPECT_TRUE(PumpUntil([&] { return BoardZoom() == 128; })) << "the next data request takes the zoom";
        EXPECT_GE(showtest::Occurrences(TakeReceived(qv3), {show::CmdLiveControls}), 1)
            << "as the answer to a data request: all controls at once";
        EXPECT_TRUE(ModeIs(app::ModePlay));
        form->mnStop->trigger();
        ASSERT_TRUE(PumpUntil([&] { return ModeIs(app::ModeEdit); }));
    }

    // Lit stream points until every frame of the ILDA cue has been drawn many times over.
    Extent MeasureStream() {
        // Points are collected until there are 2000 lit ones in all three colours, so the box
        // covers every frame rather than one square.
        qv3->ClearCapture();
        Extent e;
        EXPECT_TRUE(PumpUntil([&] {
            e = StreamExtent(qv3->Capture());
            return e.points >= 2000 && e.colours >= IldaFrameCount;
        })) << e.points
            << " points in " << e.colours << " colours";
        return e;
    }

    void ZoomsWhilePlayingFromThePc() {
        Select(IldaCue);
        ASSERT_TRUE(form->mnMarkUpload->isEnabled());
        // Marked for upload, the cue plays from the PC on the next click: preview mode, with the
        // board in direct feed.
        form->mnMarkUpload->trigger();
        EXPECT_TRUE(form->Workspace()->NeedToUpload(IldaCue)) << "no longer the card's copy";
        ClickCue(IldaCue);
        ASSERT_TRUE(PumpUntil([&] { return ModeIs(app::ModePreview) && qv3->Mode() == board::BoardMode::DirectFeed; }));

        Slide(form->seZoom, 100);
        // Full zoom is restored before the first measurement.
        ASSERT_TRUE(PumpUntil([&] { return BoardZoom() == 255; })) << "the stream's live-control record";
        const Extent full = MeasureStream();
        Slide(form->seZoom, 50);
        ASSERT_TRUE(PumpUntil([&] { return BoardZoom() == 128; }));
        const Extent half = MeasureStream();
        ASSERT_GT(full.width, 1000);
        ASSERT_GT(full.height, 400);
        // Zoom 50 % goes out as 128 of 255; each edge of the box is a 12-bit position rounded once, so the
        // ratio may be off by 2 / 400 on top of that.
        const double expected = 128.0 / 255.0;
        EXPECT_NEAR(static_cast<double>(half.width) / full.width, expected, 0.01) << half.width << " of " << full.width;
        EXPECT_NEAR(static_cast<double>(half.height) / full.height, expected, 0.01)
            << half.height << " of " << full.height;

        // Stopping must return to EDIT with playback stopped. Blackout must then reach the board's
        // command endpoint.
        form->mnStop->trigger();
        ASSERT_TRUE(PumpUntil([&] { return ModeIs(app::ModeEdit); }));
        EXPECT_FALSE(show::IsPlaybackRunning());
        TakeReceived(qv3);
        form->mnBlackout->trigger();
        EXPECT_TRUE(PumpUntil([&] {
            return showtest::Occurrences(qv3->BytesOn(SimulatedBoard::CommandEndpoint), {show::CmdBlackout}) >= 1;
        }));
    }

    void PlaysInThePreviewWhileUnplugged() {
        qv3->Unplug();
        ASSERT_TRUE(PumpUntil([&] { return !form->Online() && ModeIs(app::ModeOffline); }));
        ClickCue(IldaCue);
        // Offline, a click on a cue opens the preview window on that cue's frame list.
        auto* preview = dynamic_cast<app::TPreviewForm*>(form->PreviewForm.data());
        ASSERT_NE(preview, nullptr) << "the click opened the preview window";
        EXPECT_TRUE(preview->isVisible());
        EXPECT_EQ(preview->List(), form->Workspace()->GetItem(IldaCue));
        const auto drawn = [&] {
            // Any pixel with a non-zero RGB part, ignoring alpha, shows the panel drew the cue.
            const QImage panel = preview->pnView->grab().toImage();
            for (int y = 0; y < panel.height(); ++y)
                for (int x = 0; x < panel.width(); ++x)
                    if ((panel.pixel(x, y) & 0xFFFFFF) != 0)
                        return true;
            return false;
        };
        EXPECT_TRUE(PumpUntil(drawn)) << "the panel shows the cue";
    }

    void ComesBackOnlineWithTheCardsCues() {
        // Comparing the initial start count tells a new start after the replug from the earlier
        // one.
        const int runs = form->InitialStartCount();
        // The replug waits at most HangLimit.
        ASSERT_TRUE(qv3->Replug(support::HangLimit));
        ASSERT_TRUE(PumpUntil([&] { return form->InitialStartCount() > runs && !form->InInitialStart(); }));
        EXPECT_TRUE(PumpUntil([&] { return ModeIs(app::ModeEdit); })) << form->pnMode->text().toStdString();
        // The card kept both cues across the unplug.
        for (int n : {IldaCue, KraCue})
            EXPECT_TRUE(form->SystemArea()->HoldsCue(n)) << n;
    }

    void ClosesSavingAndStartsAgain() {
        const std::string saved = home + "/session.OLW";
        // The close is answered Yes to the save question. The file dialog gets a name with no
        // extension, which is saved as session.OLW.
        support::Messages().QueueAnswer(os::mrYes);
        dialogs->QueueFiles({QString::fromStdString(home + "/session")});
        ASSERT_TRUE(form->close());
        EXPECT_TRUE(support::Messages().Saw("Would you like to save current workspace?"));
        ASSERT_TRUE(std::filesystem::exists(saved));
        // The form is destroyed before a new one starts on the same home folder.
        form.reset();

        Start();
        FixLayout();
        for (int n : {IldaCue, KraCue})
            ASSERT_NE(form->Workspace()->GetItem(n), nullptr) << "cue " << n << " came back with the workspace";
        EXPECT_EQ(form->Workspace()->GetItem(IldaCue)->Count(), IldaFrameCount);
        // The edit survived the save and reload.
        EXPECT_EQ(FramePoints(*form->Workspace()->GetItem(IldaCue), MovedFrame)[MovedPoint].Y, moved.Y);
        ASSERT_TRUE(form->Online());
        ASSERT_TRUE(PumpUntil([&] { return ModeIs(app::ModeEdit); }));
        // Cue 2 still matches the card's copy, so it plays from the card without an upload.
        EXPECT_FALSE(form->Workspace()->NeedToUpload(KraCue));

        qv3->ClearCapture();
        ClickCue(KraCue);
        ASSERT_TRUE(PumpUntil([&] { return ModeIs(app::ModePlay); }));
        // The search uses the last point of the KRA cue's first frame, in any beam state.
        const core::TPointRec far = FramePoints(*form->Workspace()->GetItem(KraCue), 0).back();
        EXPECT_TRUE(PumpUntil([&] { return DrawsAt(qv3->Capture(), PointSource::Card, far.X, far.Y, Beam::Any); }))
            << "the KRA cue's point at (" << X12(far.X) << ", " << X12(-far.Y) << ")";
        const std::vector<OutputPoint> drawn = qv3->Capture();
        EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(),
                                [](const OutputPoint& p) { return p.source == PointSource::Card && Lit(p); }));
        // Every captured point comes from the card, so nothing is streamed after the restart.
        EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(),
                                [](const OutputPoint& p) { return p.source == PointSource::Card; }));
        form->mnStop->trigger();
        EXPECT_TRUE(PumpUntil([&] { return ModeIs(app::ModeEdit); }));
    }

    // qv3 is the simulated board used by every step.
    std::shared_ptr<SimulatedBoard> qv3;
    // These hold the moved point before and after the edit; step 3 sets them and steps 4 and 8
    // read them.
    core::TPointRec original{};
    core::TPointRec moved{};
};

TEST_F(Session, FromAnEmptyFolderToTheNextStart) {
    // Each step names itself in a failure; a fatal one ends the session there.
    const auto step = [this](const char* what, const std::function<void()>& run) {
        if (HasFatalFailure())
            return;
        SCOPED_TRACE(what);
        run();
    };
    step("1. the board comes online in EDIT", [&] { StartsOnline(); });
    step("2. an ILDA file into cue 1, a KRA file into cue 2", [&] { ImportsBothFiles(); });
    step("3. a point of cue 1 moved in the frame editor", [&] { MovesAPointInTheEditor(); });
    step("3. both cues loop, uncompressed", [&] {
        SetsTheCueProperties(IldaCue);
        SetsTheCueProperties(KraCue);
    });
    step("4. upload, and cue 1 plays the edit from the card", [&] { UploadsAndPlaysTheEditFromTheCard(); });
    step("5. zoom while the card plays", [&] { ZoomsWhilePlayingFromTheCard(); });
    step("5. zoom while the PC plays", [&] { ZoomsWhilePlayingFromThePc(); });
    step("6. unplugged: the preview plays", [&] { PlaysInThePreviewWhileUnplugged(); });
    step("7. plugged back: online with both cues on the card", [&] { ComesBackOnlineWithTheCardsCues(); });
    step("8. closed with the workspace saved, started again", [&] { ClosesSavingAndStartsAgain(); });
}

} // namespace
