// The main window's tool bar on a simulated bus behind the real driver: its buttons run their commands and
// follow their enabled states by mode and by cue; the transport commands in PLAY empty the board's reply
// buffer before they reach the board; the tint colour dialogs of the debug menu; a new workspace with the
// board online clears the card's directory; files dropped on the window outside the grid.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "core/FifoRT.h"
#include "show/CueNumbers.h"
#include "show/PlaybackRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/RecordingMessages.h"
#include "widgets/LightTb.h"

using namespace std::chrono_literals;
using app::TMainForm;
using board::SimulatedBoard;
using showtest::Bytes;

namespace {

class Toolbar : public apptest::MainWindow {
protected:
    Toolbar() { core::InitFrameUnit(); }
    ~Toolbar() override { show::StopPlayback(); }

    core::TBoxList& PutCue(int n, bool onCard = false) {
        form->Workspace()->SetItem(n, showtest::MakeCue(2, 40, n));
        core::TBoxList& cue = *form->Workspace()->GetItem(n);
        if (onCard)
            form->SystemArea()->SetCueEntry(n, 100 + static_cast<uint32_t>(n), show::CueStatePresent, cue);
        return cue;
    }

    struct Binding {
        const char* name;
        widgets::TLightBtn* TMainForm::*button;
        QAction* TMainForm::*item;
    };
    static std::vector<Binding> Bindings() {
        return {{"new", &TMainForm::sbNewWorkspace, &TMainForm::mnNewWorkSpace},
                {"open", &TMainForm::sbOpenWorkspace, &TMainForm::mnOpenWorkSpace},
                {"save", &TMainForm::sbSave, &TMainForm::mnSaveWorkSpace},
                {"import", &TMainForm::sbImportFile, &TMainForm::mnOpenFrameFile},
                {"edit", &TMainForm::sbEditCue, &TMainForm::mnEditCell},
                {"properties", &TMainForm::sbCueProperties, &TMainForm::mnCueProperties},
                {"delete", &TMainForm::sbDeleteCue, &TMainForm::mnDeleteCue},
                {"set link", &TMainForm::sbSetLink, &TMainForm::mnSetLink},
                {"play", &TMainForm::sbPlay, &TMainForm::mnPlay},
                {"stop", &TMainForm::sbStop, &TMainForm::mnStop},
                {"pause", &TMainForm::sbPause, &TMainForm::mnPause},
                {"step", &TMainForm::sbStep, &TMainForm::mnStep},
                {"blackout", &TMainForm::sbBlackout, &TMainForm::mnBlackout},
                {"upload", &TMainForm::sbUpload, &TMainForm::mnUpload}};
    }

    static void Click(widgets::TLightBtn* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
};

TEST_F(Toolbar, ButtonsRunTheirCommands) {
    TMainForm& f = Start(false);
    for (const Binding& b : Bindings()) {
        SCOPED_TRACE(b.name);
        QAction* item = f.*b.item;
        widgets::TLightBtn* button = f.*b.button;
        ASSERT_TRUE(button);
        EXPECT_EQ(button->parentWidget(), f.tbMain);
        EXPECT_TRUE(button->isVisible());
        // Only the binding is under test here: the commands themselves have tests of their own.
        QObject::disconnect(item, &QAction::triggered, nullptr, nullptr);
        QSignalSpy triggered(item, &QAction::triggered);
        item->setEnabled(true);
        const QImage enabledLook = button->grab().toImage();
        Click(button);
        EXPECT_EQ(triggered.count(), 1);
        item->setEnabled(false);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_NE(button->grab().toImage(), enabledLook) << "a disabled button looks disabled";
        Click(button);
        EXPECT_EQ(triggered.count(), 1) << "a disabled button does nothing";
    }
}

TEST_F(Toolbar, ButtonsFollowTheModeAndTheCurrentCue) {
    AddReadyBoard();
    TMainForm& f = Start();
    ASSERT_TRUE(f.Online());
    PutCue(1); // not on the card: the upload has work to do
    f.SelectCell(0, 0);
    struct Case {
        int mode;
        bool transport;
        bool upload;
    };
    const Case cases[] = {{app::ModeOffline, false, false}, {app::ModeEdit, false, true},
                          {app::ModePlay, true, true},      {app::ModePreview, true, true},
                          {app::ModeBusy, false, false},    {app::ModeEdit, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(app::ModeLogName(c.mode));
        f.SetMode(c.mode);
        for (widgets::TLightBtn* button : {f.sbStop, f.sbPause, f.sbStep})
            EXPECT_EQ(button->isEnabled(), c.transport) << button->objectName().toStdString();
        EXPECT_EQ(f.sbUpload->isEnabled(), c.upload);
        for (const Binding& b : Bindings())
            EXPECT_EQ((f.*b.button)->isEnabled(), (f.*b.item)->isEnabled()) << b.name;
    }
    // The cue commands follow the current cue: a filled one, then an empty one.
    for (const bool filled : {true, false}) {
        f.SelectCell(filled ? 0 : 1, 0);
        f.SetCurrentCue(-1);
        for (widgets::TLightBtn* button : {f.sbPlay, f.sbSetLink, f.sbDeleteCue, f.sbCueProperties})
            EXPECT_EQ(button->isEnabled(), filled) << button->objectName().toStdString();
    }
}

TEST_F(Toolbar, OfflineTransportFollowsThePreviewWindow) {
    TMainForm& f = Start(false);
    ASSERT_EQ(f.Mode(), app::ModeOffline);
    f.resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
    QApplication::processEvents();
    PutCue(4);
    EXPECT_FALSE(f.sbStop->isEnabled()) << "nothing plays yet";
    int column = 0, row = 0;
    TMainForm::CueToCell(4, column, row);
    QTest::mouseClick(f.DG, Qt::LeftButton, {}, f.CellRect(column, row).center());
    ASSERT_TRUE(f.PreviewForm);
    for (widgets::TLightBtn* button : {f.sbStop, f.sbPause, f.sbStep})
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    Click(f.sbStop);
    for (widgets::TLightBtn* button : {f.sbStop, f.sbPause, f.sbStep})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(f.DG, Qt::LeftButton, {}, f.CellRect(column, row).center());
    EXPECT_TRUE(f.sbStop->isEnabled());
    f.PreviewForm->close();
    EXPECT_FALSE(f.sbStop->isEnabled()) << "the preview window closed";
}

// A reply the board left behind must not be taken for the answer to a later command: Stop, Pause and Step
// in PLAY empty the reply buffer, and their byte still reaches the board.
TEST_F(Toolbar, TransportInPlayEmptiesTheReplyBufferFirst) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    f.SetMode(app::ModePlay);
    struct Case {
        widgets::TLightBtn* TMainForm::*button;
        uint8_t command;
    };
    for (const Case& c : {Case{&TMainForm::sbStop, 58}, Case{&TMainForm::sbPause, 60}, Case{&TMainForm::sbStep, 63}}) {
        SCOPED_TRACE(int(c.command));
        ASSERT_EQ(f.Mode(), app::ModePlay);
        TakeReceived(b);
        const uint8_t stale[] = {0x33, 0x44, 0x55};
        f.QV()->ReadFifo().Put(stale, 3);
        ASSERT_TRUE((f.*c.button)->isEnabled());
        Click(f.*c.button);
        EXPECT_EQ(f.QV()->ReadFifo().Count(), 0);
        EXPECT_TRUE(PumpUntil([&] { return b->BytesOn(SimulatedBoard::CommandEndpoint) == Bytes{c.command}; }));
    }
}

TEST_F(Toolbar, TintDialogsSetTheLabelColours) {
    AddReadyBoard();
    TMainForm& f = Start();
    f.resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
    QApplication::processEvents();
    const ui::TColor upload = f.UploadColor;
    const ui::TColor download = f.DownloadColor;

    dialogs->QueueColor(std::nullopt);
    f.mnUploadColor->trigger();
    EXPECT_EQ(f.UploadColor, upload) << "cancelled";
    dialogs->QueueColor(QColor(10, 20, 30));
    f.mnUploadColor->trigger();
    EXPECT_EQ(f.UploadColor, ui::RGB(10, 20, 30));

    dialogs->QueueColor(std::nullopt);
    f.mnDownloadColor->trigger();
    EXPECT_EQ(f.DownloadColor, download) << "cancelled";
    dialogs->QueueColor(QColor(100, 50, 200));
    f.mnDownloadColor->trigger();
    EXPECT_EQ(f.DownloadColor, ui::RGB(100, 50, 200));
    EXPECT_EQ(dialogs->Pending(), 0u);
    // An empty cell's label band (over the dark ground 24, 24, 24) takes the download colour at one half.
    const QImage cell = f.DrawCueCell(7, 0, false).copy();
    EXPECT_EQ(QColor(cell.pixel(cell.width() - 2, cell.height() - 2)), QColor(62, 37, 112));
}

TEST_F(Toolbar, NewWorkspaceOnlineClearsTheCardsDirectory) {
    AddReadyBoard();
    TMainForm& f = Start();
    PutCue(5, true);
    ASSERT_EQ(f.SystemArea()->WriteSysInfo(), 0);
    f.SetMode(app::ModeEdit);
    support::Messages().QueueAnswer(os::mrNo); // do not save the old one
    f.sbNewWorkspace->OnClick();
    EXPECT_TRUE(f.Workspace()->IsEmpty(5));
    // What the card holds now, read back through a system area of its own.
    show::TSystemArea card;
    card.SetCard(f.QV());
    ASSERT_EQ(card.ReadSysInfo(), 0);
    EXPECT_FALSE(card.HoldsCue(5));
    EXPECT_FALSE(card.DirectoryPresent(5));
    EXPECT_FALSE(f.mnUpload->isEnabled()) << "nothing left to upload";
}

TEST_F(Toolbar, FilesDroppedOnTheWindowOutsideTheGridAreRefused) {
    TMainForm& f = Start(false);
    f.FormActivate(); // an active window takes drops
    const std::string file = support::WriteTemp("toolbar-drop.ild", std::vector<uint8_t>{1, 2, 3});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    const QPoint onToolbar = f.tbMain->mapTo(&f, QPoint(f.tbMain->width() - 5, 5));
    // A drop goes where the drag entered.
    QDragEnterEvent enter(onToolbar, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&f, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(onToolbar, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&f, &drop);
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Cue is not selected correctly");
}

} // namespace
