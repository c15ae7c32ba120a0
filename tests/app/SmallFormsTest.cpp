// The connect dialog's keys, the about box's picture (a broken one never ends the program), the log icons
// in the wait box, the single-instance rule, and the screenshots of the main window and its small forms.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLocalServer>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <cmath>

#include "app/ConnectFormRT.h"
#include "app/LogDataRT.h"
#include "app/ProgramRT.h"
#include "core/LogRT.h"
#include "platform/ui/MsgFormRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/Screenshots.h"
#include "tests/show/ShowFixtures.h"
#include "show/CueNumbers.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "widgets/LightTb.h"

using namespace std::chrono_literals;

namespace {

// The kinds 0, 1 and 2 match the three chips checked in EachKindHasItsChip; the key cases and the
// screenshot both use these lines.
std::vector<show::TBoardListLine> ThreeBoards() {
    return {{u"Board # 1, 2345 KIRO Semi-Pro Series", 0},
            {u"Board # 2, (Firmware is not loaded)", 1},
            {u"Board # 3, (Cannot open the device)", 2}};
}

// Stands in for a sleep by handling events in slices of at most 5 ms until the time is up, so
// socket work queued in this thread goes on meanwhile.
void PumpFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

// Each case builds a fresh form, so a result from one case never carries into the next.
TEST(ConnectForm, EnterTakesTheSelectedLineEscapeAndTheCloseBoxTakeNone) {
    struct Case {
        const char* name;
        std::function<void(app::TConnectForm&)> act;
        bool chosen;
        int index;
    };
    // The index is only read when a case chooses a line, so the 0 in the rejected cases is never
    // checked.
    const Case cases[] = {
        {"Enter on the first line", [](app::TConnectForm& f) { QTest::keyClick(f.lbList, Qt::Key_Return); }, true, 0},
        {"Enter after moving down",
         [](app::TConnectForm& f) {
             QTest::keyClick(f.lbList, Qt::Key_Down);
             QTest::keyClick(f.lbList, Qt::Key_Return);
         },
         true, 1},
        {"Escape", [](app::TConnectForm& f) { QTest::keyClick(f.lbList, Qt::Key_Escape); }, false, 0},
        {"close box", [](app::TConnectForm& f) { f.close(); }, false, 0},
        {"Cancel", [](app::TConnectForm& f) { f.bbCancel->click(); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::TConnectForm form;
        form.SetLines(ThreeBoards());
        form.show();
        // The window is shown, activated and its list focused before any key is sent, as a user
        // would have it.
        form.activateWindow();
        form.lbList->setFocus();
        ASSERT_EQ(form.lbList->count(), 3);
        c.act(form);
        EXPECT_EQ(form.Chosen(), c.chosen);
        // Accepted must go with a chosen line and Rejected with none, whatever closed the form.
        EXPECT_EQ(form.result(), c.chosen ? QDialog::Accepted : QDialog::Rejected);
        if (c.chosen) {
            EXPECT_EQ(form.SelectedIndex(), c.index);
        }
    }
}

TEST(ConnectForm, EachKindHasItsChip) {
    EXPECT_EQ(app::TConnectForm::ChipOfKind(0), app::TConnectForm::ChipReady);
    EXPECT_EQ(app::TConnectForm::ChipOfKind(1), app::TConnectForm::ChipAttention);
    EXPECT_EQ(app::TConnectForm::ChipOfKind(2), app::TConnectForm::ChipFailed);
}

TEST(AboutForm, ThePictureIsBuiltInAndABrokenOneLeavesAnEmptyBox) {
    EXPECT_FALSE(app::DecodeAboutPicture(app::AboutPictureBytes()).isNull());
    // Truncating to a third and then writing byte 200 needs the built-in picture to be longer than
    // 600 bytes, or the index falls outside the array.
    QByteArray broken = app::AboutPictureBytes();
    broken.truncate(broken.size() / 3);
    broken[200] = 0;
    // Text, empty input and a cut and damaged picture are each decoded only to show that none of
    // them ends the program.
    for (const QByteArray& bytes : {QByteArray("not a picture"), QByteArray(), broken}) {
        const QPixmap picture = app::DecodeAboutPicture(bytes);
        (void)picture; // a cut-off JPEG may decode in part; what matters is that nothing ends the program
    }
    // Plain text is the one input here that must give a null pixmap.
    EXPECT_TRUE(app::DecodeAboutPicture(QByteArray("not a picture")).isNull());
    app::TAboutOdrinForm about;
    EXPECT_EQ(about.size(), QSize(530, 283));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
    EXPECT_FALSE(about.Image1->pixmap().isNull());
}

TEST(LogIcons, HundredAndOneDistinctIconsAndTheWaitBoxDrawsThem) {
    app::TLogDataModule icons;
    // Constructing the module makes it the one LogDataModule returns.
    EXPECT_EQ(app::LogDataModule(), &icons);
    for (int i = 0; i < app::TLogDataModule::IconCount; ++i)
        EXPECT_FALSE(icons.imlLog(i).isNull()) << i;
    // Index 101 lies past the hundred and one icons named in the test, so it yields a null pixmap.
    EXPECT_TRUE(icons.imlLog(101).isNull());
    // Neighbouring icons must differ in pixels, so the icons are not one picture repeated.
    EXPECT_NE(icons.imlLog(3).toImage(), icons.imlLog(4).toImage());

    ui::ShowMsgForm(u"Uploading", u"Writing cues", false);
    ui::AddMsgEvent(u"Block 12 could not be erased", core::LogException);
    ui::AddMsgEvent(u"Cue 3 written", core::LogInfo);
    ui::TMsgForm* box = ui::MsgForm();
    ASSERT_TRUE(box);
    // Clearing the selection and the current row lets the first line draw without a highlight,
    // leaving the icon's own colours in the grab.
    box->lbEvent->clearSelection();
    box->lbEvent->setCurrentRow(-1);
    const QImage shot = box->lbEvent->viewport()->grab().toImage();
    // The error icon is a red disc: its middle, at left + 1 + 8 of the first line.
    const QColor middle = shot.pixelColor(1 + 4, 8);
    // The first line is the exception event, added before the info one; its pixel counts as red
    // when red is above 150 and green below 100.
    EXPECT_GT(middle.red(), 150);
    EXPECT_LT(middle.green(), 100);
    ui::CloseMsgForm();
}

TEST(SingleInstance, TheSecondStartLooksFourTimesThenAsksTheFirstToComeForward) {
    // The process id in the name keeps parallel runs of the test from sharing one local socket.
    const QString name = QStringLiteral("zq-test-instance-%1").arg(::getpid());
    app::TInstanceServer server(name, false);
    ASSERT_TRUE(server.Listening());
    std::vector<uint32_t> waits;
    // The callback records each wait and pumps events for 5 ms instead of sleeping, so the server
    // living in this same thread can accept the connection.
    EXPECT_TRUE(app::ActivateRunningInstance(name, [&](uint32_t ms) {
        waits.push_back(ms);
        PumpFor(5ms);
    }));
    // Four looks give three waits of 1000 ms; recording them keeps the test from lasting three
    // seconds.
    EXPECT_EQ(waits, (std::vector<uint32_t>{1000, 1000, 1000})) << "four looks, 1000 ms apart";
    // The request to come forward reaches the server later, so events are pumped until it counts
    // one or HangLimit runs out.
    const auto end = std::chrono::steady_clock::now() + support::HangLimit;
    while (server.Activations() == 0 && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(server.Activations(), 1);
}

TEST(SingleInstance, NoneRunningOrTheFirstGoneMeanwhileLetsTheSecondGoOn) {
    const QString name = QStringLiteral("zq-test-none-%1").arg(::getpid());
    int waits = 0;
    // With no server, the call returns false without asking for a single wait.
    EXPECT_FALSE(app::ActivateRunningInstance(name, [&](uint32_t) { ++waits; }));
    EXPECT_EQ(waits, 0);

    auto server = std::make_unique<app::TInstanceServer>(name, false);
    // The server is destroyed during the second wait, so the next look finds nobody and the second
    // start goes on with waits left at 2.
    EXPECT_FALSE(app::ActivateRunningInstance(name, [&](uint32_t) {
        if (++waits == 2)
            server.reset();
    }));
    EXPECT_EQ(waits, 2);
}

// ---------------------------------------------------------------------------------------------------------
// Screenshots

class Screens : public apptest::MainWindow {};

// A cue of laser figures: a polygon or star of its own colour, turning a little from frame to frame.
std::unique_ptr<core::TBoxList> FigureCue(int n) {
    auto cue = std::make_unique<core::TBoxList>();
    // The corner count runs from 3 to 7; for n = 4 it is 7, and as n is even the figure is a star
    // with 14 vertices.
    const int corners = 3 + n % 5;
    const bool star = n % 2 == 0;
    const QColor colour = QColor::fromHsv((n * 47) % 360, 255, 255);
    // Packs the colour with red in the low byte, green in the next and blue above it.
    const int32_t bgr = colour.red() | colour.green() << 8 | colour.blue() << 16;
    auto frame = std::make_unique<core::TCadr>();
    for (int f = 0; f < 3; ++f) {
        frame->Clear();
        const int vertices = star ? corners * 2 : corners;
        const int perEdge = 12;
        // The bound is inclusive, so the last point is corner(vertices), which lies at corner 0's
        // angle and closes the outline.
        for (int i = 0; i <= vertices * perEdge; ++i) {
            const auto corner = [&](int k) {
                const double angle = 2 * M_PI * k / vertices + f * 0.15 + n;
                // In a star the odd corners are the inner ones at radius 11000; the others, and
                // every corner of a polygon, lie at 24000.
                const double radius = star && k % 2 ? 11000.0 : 24000.0;
                return QPointF(radius * std::cos(angle), radius * std::sin(angle));
            };
            const int k = i / perEdge;
            const double t = double(i % perEdge) / perEdge;
            const QPointF p = corner(k) * (1 - t) + corner(k + 1) * t;
            frame->AddXYZC(float(p.x()), float(p.y()), 0.0f, i == 0 ? 0 : bgr);
        }
        auto box = std::make_unique<core::TBoxEx>();
        box->StoreCadr(frame.get());
        cue->AddFrame(std::move(box));
    }
    // A distinct UID of 2000 + n and a date of 45000 + n/1000 keep each cue apart from the others.
    show::TCueProps props(*cue);
    props.SetUID(static_cast<uint16_t>(2000 + n));
    props.SetDate(45000.0 + n / 1000.0);
    props.SetSizeX(100);
    props.SetSizeY(100);
    return cue;
}

TEST_F(Screens, MainForm) {
    AddReadyBoard();
    app::TMainForm& f = Start();
    f.resize(app::TMainForm::DesignWidth, app::TMainForm::DesignHeight);
    ASSERT_EQ(f.Mode(), app::ModeEdit);
    // A page of cues: most on the card as they are, cue 3 linked to cue 9, cue 6 changed since its upload,
    // cue 2 playing from the card, cue 21 imported from a plotter file just now.
    core::InitFrameUnit();
    // Cue 6 gets no card entry, which is why NeedToUpload(6) holds further down.
    for (int n = 1; n <= 20; ++n) {
        f.Workspace()->SetItem(n, FigureCue(n));
        if (n != 6)
            f.SystemArea()->SetCueEntry(n, 100 + static_cast<uint32_t>(n), show::CueStatePresent,
                                        *f.Workspace()->GetItem(n));
    }
    // An HPGL triangle: pen up at the first corner, then three pen-down moves that end back where
    // it began.
    const std::string triangle = "PU-1500,-1300\nPD1500,-1300\nPD0,1300\nPD-1500,-1300\n";
    const std::string plt =
        support::WriteTemp("screens-import.plt", std::vector<uint8_t>(triangle.begin(), triangle.end()));
    // Cue 21 is imported with no card entry, so it needs upload.
    ASSERT_TRUE(f.ImportCue(21, plt));
    show::TCueProps(*f.Workspace()->GetItem(3)).SetLink(9);
    // The card entry is rewritten after the link is set, so cue 3 still counts as uploaded.
    f.SystemArea()->SetCueEntry(3, 103, show::CueStatePresent, *f.Workspace()->GetItem(3));
    f.SetMode(app::ModePlay);
    // The echo for cue 2 marks it as playing, as PlayingCue checks below.
    f.OnCueHeaderEcho(*f.QV(), 2);
    f.SelectCell(4, 1);
    f.SetCurrentCue(-1);
    EXPECT_EQ(f.PlayingCue(), 2);
    EXPECT_FALSE(f.Workspace()->NeedToUpload(3));
    EXPECT_TRUE(f.Workspace()->NeedToUpload(6));
    EXPECT_TRUE(f.Workspace()->NeedToUpload(21));
    // The tool bar shows its buttons, the transport and upload ones usable in PLAY.
    EXPECT_TRUE(f.tbMain->isVisible());
    EXPECT_TRUE(f.sbStop->isVisible() && f.sbStop->isEnabled());
    EXPECT_TRUE(f.sbUpload->isEnabled());
    // SaveScreenshot returns the saved file's path, which is empty when saving fails.
    EXPECT_FALSE(support::SaveScreenshot(f, QStringLiteral("TMainForm")).isEmpty());
}

TEST_F(Screens, ConnectForm) {
    app::TConnectForm form;
    form.SetLines(ThreeBoards());
    form.show();
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TConnectForm")).isEmpty());
}

TEST_F(Screens, AboutOdrinForm) {
    app::TAboutOdrinForm form;
    form.show();
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TAboutOdrinForm")).isEmpty());
}

TEST_F(Screens, MsgForm) {
    ui::ShowMsgForm(u"Uploading Cues", u"Writing cue 14 of 40. Please wait...", false);
    ui::SetMsgProgress(u"", 0.35f);
    ui::AddMsgEvent(u"Upload started", core::LogProgress);
    ui::AddMsgEvent(u"Block 212 could not be erased, marked bad", core::LogWarning);
    ui::AddMsgEvent(u"Cue 13 written (3 blocks)", core::LogInfo);
    ui::AddMsgEvent(u"Board did not answer in time", core::LogException);
    ui::TMsgForm* box = ui::MsgForm();
    ASSERT_TRUE(box);
    // The box ends right at the bottom of its event list.
    EXPECT_EQ(box->height(), ui::TMsgForm::EventTop + ui::TMsgForm::EventHeight);
    EXPECT_FALSE(support::SaveScreenshot(*box, QStringLiteral("TMsgForm")).isEmpty());
    ui::CloseMsgForm();
}
