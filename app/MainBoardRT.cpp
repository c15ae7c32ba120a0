// The main window's side of the board: modes, binding a board, the hand-shake, status bytes, arrival and
// removal, connect and disconnect, the private messages and the debug commands.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/ConnectFormRT.h"
#include "app/LogDataRT.h"
#include "app/MainRT.h"
#include "app/MainSharedRT.h"
#include "app/Repower2FormRT.h"
#include "platform/ui/CoolTrayIcon.h"
#include "widgets/MaxBox.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"
#include "platform/os/UiServices.h"
#include "platform/ui/DialogService.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/SysAreaRT.h"
#include "show/UsbDevRT.h"
#include "show/WorkRT.h"

namespace app {

namespace {

constexpr int32_t LogStatus = core::LogBoardStatus;
constexpr int32_t LogStep = core::LogStep;
// Answer to a data request when no live control has changed.
constexpr uint8_t ByteNothingChanged = 61;
// Sent by the debug Start Ping command.
constexpr uint8_t ByteStartPing = 244;
// Accepted card sizes in megabytes, checked after the board's info is read during the hand-shake.
constexpr int MinCardMb = 16;
constexpr int MaxCardMb = 128;
// A card whose pages per block are at or below this gets the small-card warning during the
// system-area read.
constexpr int PagesPerBlockMinimum = 30;
// Wait after opening a newly arrived board before the hand-shake starts, passed through
// os::ScaledWait.
constexpr uint32_t SettleAfterOpenMs = 1200;
// While a board command waits for its reply, a removal waits this long and looks again.
constexpr int OfflineRetryMs = 10;
constexpr int BalloonSeconds = 10;
// Firmware version quoted in the update messages.
constexpr char RequiredVersionText[] = "6.50";

// Formats the current time as HH:MM:SS for log lines, dropping milliseconds: 9:05:03.250 becomes
// 09:05:03.
std::string TimeText() {
    int hour = 0, minute = 0, second = 0, ms = 0;
    os::DecodeTime(os::Now(), hour, minute, second, ms);
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", hour, minute, second);
    return text;
}

} // namespace

bool TMainForm::Online() const {
    // False both when there is no board object and when the bound object reports itself offline.
    return m_qv && !m_qv->Offline();
}

// Lets a command bail out in one line: when offline, it shows the function name followed by
// "disabled in OFFLINE mode." and returns true.
bool TMainForm::RefusedOffline(const char* function) {
    if (Online())
        return false;
    core::WideMsgDlg(W(std::string(function) + " disabled in OFFLINE mode."), os::mtInformation, os::mbOK);
    return true;
}

bool TMainForm::DeviceGone() const {
    // Polls the device-gone event with a zero timeout, so it never blocks; true only when the
    // event is already set.
    return m_qv && win32::WaitForSingleObject(m_qv->Event(show::evDeviceGone), 0) == win32::WAIT_OBJECT_0;
}

int TMainForm::CurrentPage() const {
    // Pages are numbered from 1 while the tab bar counts from 0.
    return tabPages->currentIndex() + 1;
}

// ---------------------------------------------------------------------------------------------------------
// SetMode

void TMainForm::SetMode(int mode) {
    // The mode is stored even when out of range; only the panel update is skipped, and the log,
    // menus and caption below still follow it.
    m_mode = mode;
    if (mode < ModeOffline || mode > ModePreview) {
        core::WriteLog("Unknown mode in SetMode()", core::LogException);
    } else {
        pnMode->setText(QString::fromLatin1(ModeCaption(mode)));
        QPalette palette = pnMode->palette();
        palette.setColor(QPalette::Window, ui::ColorToQColor(ModeColor(mode)));
        // White text only on the update mode's panel colour, black on every other.
        palette.setColor(QPalette::WindowText, mode == ModeUpdate ? Qt::white : Qt::black);
        pnMode->setPalette(palette);
        // The board's name in the status strip comes and goes with the mode.
        pbStatusMsg->update();
        if (mode == ModeOffline || mode == ModeUpdate)
            ClearInformationPage();
    }
    core::WriteLog(TimeText() + ", SetMode: " + ModeCaption(mode), LogStep);
    // Leaving play and preview drops the playing cue, so the grid no longer marks one.
    if (mode != ModePlay && mode != ModePreview && m_playingCue != -1) {
        core::WriteLog("Reset PlayingCue index", core::LogPlain);
        m_playingCue = -1;
        DG->update();
    }
    LiveModeChanged(mode);
    const bool active = mode == ModeEdit || mode == ModePlay || mode == ModePreview;
    // Active modes recount uploads, which enables Upload only when at least one cue needs it;
    // other modes grey it out at once.
    if (active)
        RefreshUploadCaptions(true);
    else
        mnUpload->setEnabled(false);
    mnUploadCurrentCue->setEnabled(active);
    mnFormatCard->setEnabled(active);
    mnFormatSystemArea->setEnabled(active);
    mnMarkAllAsNotUploaded->setEnabled(active);
    // The card browser reads the card: greyed with the other card commands while there is no card to read.
    mnBrowseCard->setEnabled(active);
    // In LASER OFFLINE only the preview window plays: the transport follows it while it is open.
    const bool transport = mode == ModePlay || mode == ModePreview || (mode == ModeOffline && PreviewPlaying());
    for (QAction* item : {mnStop, mnPause, mnStep})
        item->setEnabled(transport);
    mnPreviewLaserOutput1->setEnabled(mode == ModeOffline);
    // The preview window belongs to the offline mode and closes as soon as any other mode begins.
    if (mode != ModeOffline && PreviewForm)
        PreviewForm->close();
    UpdateCaption();
}

// For example, 3 pending cues give "Upload 3 cues...". The item is enabled only when something is
// pending and the caller allows it.
void TMainForm::RefreshUploadCaptions(bool enable) {
    const int count = CountUploads();
    if (count == 0)
        mnUpload->setText(QStringLiteral("Upload..."));
    else if (count == 1)
        mnUpload->setText(QStringLiteral("Upload one cue..."));
    else
        mnUpload->setText(QStringLiteral("Upload %1 cues...").arg(count));
    mnUpload->setEnabled(count > 0 && enable);
}

int TMainForm::CountUploads() const {
    if (!m_workspace)
        return 0;
    int count = 0;
    // Cue numbers run from 1 to CueCount, and each cue counts once however many of the three
    // reasons apply.
    for (int n = 1; n <= show::CueCount; ++n) {
        // A cue whose only change is its link is counted too: the upload writes links as its last step.
        if (m_workspace->NeedToUpload(n) || m_workspace->NeedToDelete(n) || m_workspace->IsCueDirty(n))
            ++count;
    }
    return count;
}

void TMainForm::TrayBalloon(const std::u16string& text, int icon) {
    constexpr int BalloonInformation = 1;
    constexpr int BalloonWarning = 2;
    constexpr int BalloonError = 3;
    LastBalloon = text;
    core::WriteLog("Tray: " + os::Utf16ToUtf8(text), core::LogInfo);
    // Only the error and warning icons have balloon kinds of their own; any other icon index shows
    // as information.
    const int kind = icon == IconError ? BalloonError : icon == IconWarning ? BalloonWarning : BalloonInformation;
    CoolTrayIcon->ShowBalloonHint(QString::fromLatin1(DisplayName), QString::fromStdU16String(text), BalloonSeconds,
                                  kind);
}

// ---------------------------------------------------------------------------------------------------------
// Binding a board

void TMainForm::ConnectBoard(bool atStart) {
    // The first call makes an unbound board object with the callbacks wired, so later code has an
    // object to ask even when no board is taken.
    if (!m_qv) {
        m_boardIndex = 0;
        m_qv = std::make_unique<show::TQuoravelComm>();
        m_qv->OnStatus = [this](show::TUsbDevice& sender, uint8_t status) { OnBoardStatusCallback(sender, status); };
        m_qv->OnCueHeaderEcho = [this](show::TUsbDevice& sender, uint16_t cue) { OnCueHeaderEcho(sender, cue); };
        m_qv->OnDeviceGone = [this] { PostDeviceGone(); };
    }
    os::IUiServices& ui = os::UiServices();
    ui.ShowMsgForm(u"Connecting to the Laser Hardware", u"Checking connection. Please wait...", false);
    ui.SetMsgProgress(u"", 0);
    std::unique_ptr<show::TQuoravelCommCollection> collection;
    // The wait box is closed on both paths, and the exception goes on to the caller.
    try {
        show::CollectAndCheckQV3(collection);
    } catch (...) {
        ui.CloseMsgForm();
        throw;
    }
    ui.CloseMsgForm();
    const int count = collection ? collection->Count() : 0;
    // With no boards found, the current board object is kept as it is.
    if (count == 0)
        return;
    int chosen = -1;
    if (count == 1) {
        chosen = 0;
    } else {
        // At start, the first board that is OK or only firmware-mismatched and whose serial
        // matches the board used last is taken without asking.
        if (atStart) {
            for (int i = 0; i < count && chosen < 0; ++i) {
                show::TQuoravelComm* board = collection->GetBoard(i);
                if (board && (board->Status() == show::csOK || board->Status() == show::csFirmwareMismatched) &&
                    os::Utf16ToUtf8(board->GetSerialText()) == m_recentBoard)
                    chosen = i;
            }
        }
        // Otherwise the user picks. A cancelled dialog leaves chosen at -1, which keeps the
        // current board object.
        if (chosen < 0) {
            TConnectForm form(this);
            std::vector<show::TBoardListLine> lines;
            collection->FillBoardList(lines);
            form.SetLines(lines);
            ui::Dialogs().ExecForm(form);
            if (form.Chosen())
                chosen = form.SelectedIndex();
        }
    }
    TakeBoardFromCollection(*collection, chosen);
}

void TMainForm::TakeBoardFromCollection(show::TQuoravelCommCollection& collection, int n) {
    // The system area lets go of the old board before that board is destroyed, and is pointed at
    // the new one at the end.
    if (n >= 0 && n < collection.Count() && collection.GetBoard(n)) {
        if (m_systemArea)
            m_systemArea->SetCard(nullptr);
        m_qv.reset();
        m_qv = collection.TakeBoard(n);
    }
    collection.ReleaseNoNils();
    collection.Clear();
    // Clamped into the 16-bit index: -1, from a cancelled choice, stores 0.
    m_boardIndex = static_cast<uint16_t>(std::clamp(n, 0, 65535));
    // Without a taken board, a fresh unbound object takes its place, so m_qv is never null after
    // this call.
    if (!m_qv)
        m_qv = std::make_unique<show::TQuoravelComm>();
    // The callbacks are set again each time, so a board taken from the collection reports to this
    // window.
    m_qv->OnStatus = [this](show::TUsbDevice& sender, uint8_t status) { OnBoardStatusCallback(sender, status); };
    m_qv->OnCueHeaderEcho = [this](show::TUsbDevice& sender, uint16_t cue) { OnCueHeaderEcho(sender, cue); };
    m_qv->OnDeviceGone = [this] { PostDeviceGone(); };
    if (m_systemArea)
        m_systemArea->SetCard(m_qv.get());
}

void TMainForm::DestroyBoardObjects() {
    // The output threads write through the device, so they end first.
    show::StopPlayback();
    if (m_qv)
        m_qv->DestroyObjects(false);
}

// ---------------------------------------------------------------------------------------------------------
// The hand-shake

void TMainForm::NotRespondingMessage() {
    core::WideMsgDlg(u"The Laser Hardware is not responding.\r\n\r\nPlease check the connection or turn the projector "
                     u"off, then on, and try again.",
                     os::mtInformation, os::mbOK);
}

void TMainForm::mnInitialStartClick() {
    if (!Online()) {
        core::WriteLog("InitialStartClick, \"QV OFFLINE\", exit", LogStep);
        return;
    }
    // Re-entry while a hand-shake is running returns at once.
    if (m_inInitialStart)
        return;
    m_inInitialStart = true;
    // Clears the re-entry flag and counts the attempt on every exit path, early returns and
    // exceptions included.
    struct Reset {
        bool& flag;
        int& count;
        ~Reset() {
            flag = false;
            ++count;
        }
    } reset{m_inInitialStart, m_initialStartCount};
    core::WriteLog("mnInitialStartClick()", core::LogEnter);
    os::IUiServices& ui = os::UiServices();
    ui.ShowMsgForm(u"Connecting to the Laser Hardware", u"Checking connection. Please wait...", false);
    ui.SetMsgProgress(u"", 0);
    int reply = 0;
    int result = show::qvError;
    try {
        result = m_qv->Ping(reply);
    } catch (...) {
        ui.CloseMsgForm();
        throw;
    }
    ui.CloseMsgForm();
    // A failed ping or a zero reply counts as no answer: the user is told and the window goes
    // offline.
    if (result != show::qvDone || reply == 0) {
        core::WriteLog("Ping response: " + std::to_string(reply) + ", exiting", core::LogWarning);
        TrayBalloon(u"Laser Hardware is not responding", IconError);
        NotRespondingMessage();
        SetMode(ModeOffline);
        return;
    }
    // A board that answers without firmware enters update mode. The update is offered once per
    // arrival, since m_updateDone is reset only on arrival.
    if (reply == show::PingNoFirmware && !m_ignoreFirmwareVersion) {
        core::WriteLog("InitialClick - QV in update mode, 248", core::LogInfo);
        SetMode(ModeUpdate);
        if (m_updateDone)
            return;
        const std::string text = Fill(
            "This version of %s requires the Quoravel 3 to have firmware version %s .\r\n\r\nIn order for this version "
            "of %s to operate, you must update the firmware on the Quoravel board.\r\n\r\nWould you like to update the "
            "firmware now?\r\n\r\n(Press OK to continue and update the firmware, or CANCEL to exit this program.)",
            {DisplayName, RequiredVersionText, DisplayName});
        const int answer =
            core::WideMessageBox(this, W(text), u"Firmware must be updated", os::MB_OKCANCEL | os::MB_ICONQUESTION);
        if (answer == os::IDOK) {
            if (UpdateFirmwareCommand)
                UpdateFirmwareCommand();
            else
                core::WriteLog("UpdateFirmware: no update procedure is installed", core::LogWarning);
            ShowRepowerForm(u"", this);
            TrayBalloon(u"Please repower QV3 SE Board", IconWarning);
            m_updateDone = true;
        } else {
            // Cancel ends the program through the normal close path.
            TerminateApplication();
        }
        return;
    }
    if (reply == show::PingNoCard) {
        core::WriteLog("InitialClick, no card response", core::LogWarning);
        // Handled as the board's own no-card status, so mode, balloon and information page follow
        // that same path.
        OnBoardStatus(show::StatusNoCard);
        core::WideMessageBox(this, u"Please insert Flash Card", u"Flash card disconnected",
                             os::MB_OK | os::MB_ICONINFORMATION);
        return;
    }
    SetMode(ModeEdit);
    // The mode is Edit before the info request, so a failed request below puts it back offline.
    const int info = m_qv->RequestInfo();
    if (info == show::qvTimeout || info == show::qvError) {
        NotRespondingMessage();
        SetMode(ModeOffline);
        return;
    }
    // A board that vanished during the request is left to the removal path.
    if (info == show::qvDeviceGone)
        return;
    if (!m_ignoreFirmwareVersion) {
        const int compared = m_qv->CompareFirmwareVersion();
        // Asked once per arrival for any version difference, or again whenever m_forceOffer is
        // set. Afterwards both flags block another question until the next arrival or a new forced
        // offer.
        if ((compared != 0 && !m_updateOffered) || m_forceOffer) {
            core::WriteLog("InitialClick Update - different firmware version, in board: " + m_qv->GetVersionText() +
                               ", Serial: " + os::Utf16ToUtf8(m_qv->GetSerialText()),
                           core::LogInfo);
            m_updateOffered = true;
            m_forceOffer = false;
            std::string text;
            if (m_qv->FirmwareVersionUnknown())
                text =
                    "The Firmware on the main QV3SE board and the firmware on DMX daughterboard do not match.\r\n\r\n"
                    "Press OK to continue and update the firmware, or CANCEL to exit this program.";
            else
                text = Fill("This version of %s requires the Quoravel 3 to have firmware version %s .\r\n\r\nYour "
                            "Quoravel 3 currently has %s version of firmware -- version %s .\r\n\r\nIn order for this "
                            "version of %s to operate, you must update the firmware on the Quoravel board.\r\n\r\n%s "
                            "can automatically update the firmware for you. Would you like to automatically update "
                            "the firmware now?\r\n\r\n(Press OK to continue and update the firmware, or CANCEL to exit "
                            "this program.)",
                            {DisplayName, RequiredVersionText, compared < 0 ? "an older" : "a newer",
                             m_qv->GetVersionText(), DisplayName, DisplayName});
            const int answer =
                core::WideMessageBox(this, W(text), u"Confirm update firmware", os::MB_OKCANCEL | os::MB_ICONWARNING);
            if (answer == os::IDOK) {
                if (UpdateFirmwareCommand)
                    UpdateFirmwareCommand();
                else
                    core::WriteLog("UpdateFirmware: no update procedure is installed", core::LogWarning);
            } else {
                TerminateApplication();
            }
            // The hand-shake stops here whichever answer is given.
            return;
        }
    }
    m_qv->GetBoardInfo();
    m_qv->ASRequestInfo2();
    const int cardMb = m_qv->GetCardSizeMB();
    // Sizes outside 16..128 MB send the window offline after the message.
    if (cardMb < MinCardMb || cardMb > MaxCardMb) {
        core::WideMsgDlg(
            W(Fill("Unsupported Flash Card size detected.\r\n\r\n%s application supports Flash Card size in "
                   "range of 32Mb up to 128Mb.\r\n\r\nPlease insert another Flash Card.",
                   {DisplayName})),
            os::mtInformation, os::mbOK);
        SetMode(ModeOffline);
        return;
    }
    // A failed or refused system-area read ends the hand-shake before the board's details are
    // shown.
    if (!ReadSystemArea())
        return;
    RefreshBoardInfo(true);
    RefreshUploadCaptions(true);
    SetCurrentCue(-1);
    ShowLiveControlBoxes(false);
    m_qv->QVUpdateLiveControls();
    // The serial is remembered so that the next start picks this board again without asking.
    m_recentBoard = os::Utf16ToUtf8(m_qv->GetSerialText());
    ShowStatusMessage(m_qv->GetSerialText(), -1, SerialStatusSeconds, ui::clWindow, ui::clWindowText);
    DG->update();
    core::WriteLog("mnInitialStartClick()", core::LogLeave);
}

bool TMainForm::ReadSystemArea() {
    // The menu item doubles as a busy flag: it is disabled while a read runs. A nested call, or a
    // call without a system area, returns the online state without reading.
    if (!mnReadSystemArea->isEnabled() || !m_systemArea)
        return Online();
    core::WriteLog("Read System Area", core::LogCardSystem);
    os::IUiServices& ui = os::UiServices();
    ui.SetBusyCursor(true);
    mnReadSystemArea->setEnabled(false);
    ui.ShowMsgForm(u"Reading System Area", u"Reading system information. Please wait...", false);
    ui.SetMsgProgress(u"", 0);
    int result = show::CardError;
    // Cursor, wait box and menu item are restored on both paths.
    try {
        result = m_systemArea->ReadSysInfo();
    } catch (...) {
        ui.SetBusyCursor(false);
        ui.CloseMsgForm();
        mnReadSystemArea->setEnabled(true);
        throw;
    }
    ui.SetBusyCursor(false);
    ui.CloseMsgForm();
    RefreshInformationPage();
    mnReadSystemArea->setEnabled(true);
    if (!Online())
        return false;
    // Small cards get a warning, but the caller's hand-shake goes on.
    if (m_qv->QVInfo().PagePerBlock <= PagesPerBlockMinimum) {
        core::WideMsgDlg(u"WARNING: This version of software can not be used\r\nwith memory cards that have a size of "
                         u"16MB or less.\r\n\r\nPlease use 32 MB memory cards or larger.",
                         os::mtWarning, os::mbOK);
        DG->update();
        return Online();
    }
    if (result != show::CardDone) {
        // Only a card that was read whole and carries no format is offered the format: a read that failed
        // says nothing about a card that may hold a good show.
        core::WriteLog("Read System Area failed (" + std::to_string(result) + "), no format offered",
                       core::LogWarning);
        DG->update();
        return Online();
    }
    // A card read whole whose format mark does not match is offered a format; refusing it
    // disconnects the board and ends the hand-shake.
    if (m_systemArea->InfoMark() != show::TSystemArea::FormatMark) {
        DG->update();
        const std::string text =
            Fill("%s requires a memory card with correct format in order to operate.\r\n\r\nWould you like to format "
                 "the memory card now?\r\n\r\n(Press NO will cause %s to ignore this memory card, and you will have "
                 "to\r\ninsert a different memory card OR restart %s in order to work with this card.)",
                 {DisplayName, DisplayName, DisplayName});
        const int answer =
            core::WideMessageBox(this, W(text), u"Memory card requires formatting", os::MB_YESNO | os::MB_ICONQUESTION);
        if (answer != os::IDYES) {
            Disconnect();
            return false;
        }
        if (FormatCardCommand)
            FormatCardCommand();
        else
            core::WriteLog("Format card: no format procedure is installed", core::LogWarning);
    }
    DG->update();
    return Online();
}

void TMainForm::TerminateApplication() {
    // The program ends as when the user closes it, so the close query and the termination run; after the
    // running command has returned.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TMainForm::ShowLiveControlBoxes(bool all) {
    // Bit 0 of the board's second id flag shows the zoom and position boxes. Passing all shows
    // every box except the sound trigger, which always stays hidden.
    const bool dmx = Online() && (m_qv->QVInfo().id2Flag & 0x01) != 0;
    gbZoom->setVisible(all || dmx);
    gbPosition->setVisible(all || dmx);
    gbBtEffects->setVisible(all);
    gbBtSequencer->setVisible(all);
    gbSoundTrig->hide();
    LiveBoardIdentified();
}

// ---------------------------------------------------------------------------------------------------------
// Arrival and removal

void TMainForm::OnUsbDeviceArrival(bool manual) {
    core::WriteLog(manual ? "Manual - HotPlug" : "PnP - HotPlug", core::LogUsbTransfer);
    // The program ends: the board it let go is not taken again, whatever news of a board still comes.
    if (m_terminating || m_withoutQuestions)
        return;
    // Automatic arrivals are ignored while a board is online. A manual one still shows the balloon
    // and closes the preview before returning.
    if (!manual && Online())
        return;
    TrayBalloon(u"Laser Hardware connected to PC", IconInformation);
    if (PreviewForm)
        PreviewForm->close();
    if (Online())
        return;
    const uint32_t count = show::EnumirateQV3SE();
    if (count == 0)
        return;
    // With no board object yet, a fresh one is made from an empty collection.
    if (!m_qv)
        TakeBoardFromCollection(*std::make_unique<show::TQuoravelCommCollection>(), -1);
    // The remembered index is clamped to the boards present: index 3 with 2 boards opens index 1.
    m_boardIndex = static_cast<uint16_t>(std::clamp<int>(m_boardIndex, 0, static_cast<int>(count) - 1));
    m_qv->CreateObjects(m_boardIndex);
    m_qv->ResetLiveControls();
    os::Sleep(os::ScaledWait(SettleAfterOpenMs));
    // A new arrival may be offered the firmware update again.
    m_updateOffered = false;
    m_updateDone = false;
    mnInitialStartClick();
    // Live controls are reset and the editors told that output is available only after a
    // hand-shake that left the board online.
    if (Online()) {
        bbResetLiveControlsClick(false);
        EnableEditorsOutput();
    }
}

void TMainForm::PostDeviceGone() {
    // The device's own reader thread waits for this call to end: the device is taken down afterwards, from
    // the event loop, never from inside the call.
    QTimer::singleShot(0, this, [this] { OnUsbDeviceRemoval(); });
}

void TMainForm::OnUsbDeviceRemoval() {
    core::WriteLog("PnP - HotUnPlug", core::LogUsbTransfer);
    // Only a removal while online is handled.
    if (!Online())
        return;
    CloseRepowerForm();
    // A removal that comes while a board command waits for its reply is handled once that command has
    // returned (it returns at once: the device-gone flag ends its wait).
    if (m_qv->InMessagePump()) {
        QTimer::singleShot(OfflineRetryMs, this, [this] { OnUsbDeviceRemoval(); });
        return;
    }
    // Nothing is torn down unless the device-gone event is set.
    if (!DeviceGone())
        return;
    // Board objects go first, then the mode changes, then the editors are told output is gone.
    DestroyBoardObjects();
    SetMode(ModeOffline);
    DisableEditorsOutput();
    core::WriteLog("Laser Disconnected, QV was online", core::LogUsb);
    TrayBalloon(u"Laser Hardware is disconnected from PC", IconWarning);
}

// ---------------------------------------------------------------------------------------------------------
// Status bytes

void TMainForm::OnBoardStatusCallback(show::TUsbDevice&, uint8_t status) {
    // The board's status thread waits for this call; nothing may escape into it.
    try {
        OnBoardStatus(status);
    } catch (const std::exception& error) {
        AppEventsException(error.what());
    } catch (...) {
        AppEventsException("unknown exception in OnBoardStatus");
    }
}

void TMainForm::OnBoardStatus(uint8_t status) {
    switch (status) {
    case show::StatusCueHeaderEcho:
    case show::StatusDataRequest:
        // A data request is answered with the changed live controls, or with the single
        // nothing-changed byte; nothing is sent while play is ending or offline.
        if (m_playEnding || !Online())
            return;
        if (m_qv->AnyLiveChanged())
            m_qv->QVUpdateLiveControls();
        else
            m_qv->SendByte(ByteNothingChanged);
        return;
    case show::StatusIdle:
        core::WriteLog("STATUS: Idle (245)", LogStatus);
        SetMode(ModeEdit);
        return;
    case show::StatusScanning:
        core::WriteLog("STATUS: Scanning (246)", LogStatus);
        SetMode(ModePlay);
        if (Online())
            m_qv->QVUpdateLiveControls();
        return;
    case show::StatusNoCard:
        core::WriteLog("STATUS: NO card (247)", LogStatus);
        SetMode(ModeBusy);
        TrayBalloon(u"Card ejected", IconInformation);
        ClearInformationPage();
        return;
    case show::StatusCardIn:
        core::WriteLog("STATUS: Card IN (248)", LogStatus);
        SetMode(ModeEdit);
        TrayBalloon(u"Card inserted", IconInformation);
        // The hand-shake waits for board replies; it runs from the next system-timer tick, not inside the
        // status thread's call.
        m_handshakeRequested = true;
        return;
    case show::StatusDirectFeed:
        core::WriteLog("STATUS: Direct Feed Active (249)", LogStatus);
        return;
    case show::StatusUnderrun:
        // Underruns are only counted. Beats are counted too, and OnBeat, if set, runs in the
        // caller's thread.
        ++m_outOfDataCount;
        return;
    case show::StatusOutputDisabled:
        ShowStatusMessage(u"Output disabled because of safety reasons (PC suspended)", 0, 5, ui::clInfoBk,
                          ui::RGB(0, 0, 0));
        return;
    case show::StatusBeat:
        ++m_beatCount;
        if (OnBeat)
            OnBeat();
        return;
    case show::StatusError:
        core::WriteLog("STATUS: ERROR (255)", core::LogException);
        return;
    default:
        core::WriteLog("STATUS: UNKNOWN STATUS VALUE: " + std::to_string(status), core::LogException);
        return;
    }
}

void TMainForm::OnCueHeaderEcho(show::TUsbDevice&, uint16_t cue) {
    // A repeated echo for the same cue does nothing.
    if (static_cast<int>(cue) == m_playingCue)
        return;
    m_playingCue = cue;
    // Cues are grouped CuesPerPage to a tab: cue 1 is on page 0, and cue CuesPerPage+1 on page 1.
    const int page = (static_cast<int>(cue) - 1) / show::CuesPerPage;
    if (page >= 0 && page < tabPages->count() && page != tabPages->currentIndex()) {
        // The guard is set around the page switch so that selection handlers can tell a switch
        // made for the echo from a user's.
        m_gridSelectionGuard = true;
        tabPages->setCurrentIndex(page);
        m_gridSelectionGuard = false;
    }
    core::WriteLog("Cue Header Echo, new cue #" + std::to_string(cue), core::LogInfo);
    DG->update();
}

// ---------------------------------------------------------------------------------------------------------
// Connect and disconnect

void TMainForm::mnConnectClick() {
    core::WriteLog("TMainForm.mnConnectClick", LogStep);
    if (PreviewForm)
        PreviewForm->close();
    const uint32_t count = show::EnumirateQV3SE();
    if (count == 0) {
        core::WideMessageBox(this,
                             u"QV3SE hardware is not recognized.\r\n\r\nPlease check connection of the board and try "
                             u"one more time.",
                             u"No board detected", os::MB_OK | os::MB_ICONINFORMATION);
    } else if (count == 1 && !Online()) {
        // The only board is opened as a manual arrival, which runs the hand-shake.
        m_boardIndex = 0;
        OnUsbDeviceArrival(true);
    } else if (count == 1) {
        core::WideMessageBox(this,
                             u"Laser hardware is currently connected and active.\r\n\r\nNo other boards "
                             u"detected.\r\n\r\nConnecting operation terminated.",
                             u"Laser hardware already connected", os::MB_OK);
    } else {
        // With several boards, the current one is let go and the user chooses; the hand-shake then
        // runs from the system timer.
        Disconnect();
        ConnectBoard(false);
        m_handshakeRequested = true;
    }
    DG->update();
}

void TMainForm::mnDisconnectClick() {
    core::WriteLog("TMainForm.mnDisconnectClick", LogStep);
    Disconnect();
    DG->update();
}

void TMainForm::Disconnect() {
    if (!Online())
        return;
    try {
        // Playback threads stop, the output is blacked out and the board is told it is released
        // while the device is still open, and only then do the objects go.
        show::StopPlayback();
        m_qv->Blackout();
        m_qv->SendByte(show::CmdReleaseBoard);
        DestroyBoardObjects();
        SetMode(ModeOffline);
    } catch (const std::exception&) {
        // Standard exceptions are logged and not passed on.
        core::WriteLog("Error during disconnection", core::LogException);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Private messages, power, editors

void TMainForm::WMHotPlug() {
    // Enabled is set before the arrival is handled.
    if (m_usb)
        m_usb->Enabled = true;
    OnUsbDeviceArrival(true);
}

void TMainForm::WMReleaseBoard() {
    if (Online())
        Disconnect();
    // Enabled stays off until WMHotPlug or WMEnableUsb sets it again.
    if (m_usb)
        m_usb->Enabled = false;
    TrayBalloon(u"Board disconnected", IconInformation);
}

void TMainForm::WMEnableUsb() {
    if (m_usb)
        m_usb->Enabled = true;
}

void TMainForm::AppEventsSuspend() {
    core::WideMsgDlg(u"OPS", os::mtWarning, os::mbOK);
}

void TMainForm::AddOutputListener(QObject* owner, std::function<void(bool available)> listener) {
    // One entry per owner: adding again replaces the earlier listener.
    RemoveOutputListener(owner);
    m_outputListeners.emplace_back(owner, std::move(listener));
}

void TMainForm::RemoveOutputListener(QObject* owner) {
    // Entries of windows that went away without a word go too.
    std::erase_if(m_outputListeners, [owner](const auto& entry) { return !entry.first || entry.first == owner; });
}

bool TMainForm::HasOutputListener(const QObject* owner) const {
    return std::any_of(m_outputListeners.begin(), m_outputListeners.end(),
                       [owner](const auto& entry) { return entry.first == owner; });
}

void TMainForm::TellOutputListeners(bool available) {
    // A listener may open or close a window, and so change the list: the windows told are those open now.
    const auto listeners = m_outputListeners;
    for (const auto& [owner, listener] : listeners) {
        // Each owner is looked up again in the live list before its call, so a window removed by
        // an earlier listener is not told.
        if (owner && listener && HasOutputListener(owner))
            listener(available);
    }
}

void TMainForm::EnableEditorsOutput() {
    TellOutputListeners(true);
}

void TMainForm::DisableEditorsOutput() {
    TellOutputListeners(false);
}

// Registers with the main window for as long as this object lives; without a main window it does
// nothing, and the destructor removes the same owner.
TOutputListening::TOutputListening(QObject* owner, std::function<void(bool available)> listener)
    : m_form(MainForm()), m_owner(owner) {
    if (m_form)
        m_form->AddOutputListener(owner, std::move(listener));
}

TOutputListening::~TOutputListening() {
    if (m_form)
        m_form->RemoveOutputListener(m_owner);
}

// ---------------------------------------------------------------------------------------------------------
// Debug commands

void TMainForm::mnIgnoreConnectErrorsClick() {
    // Toggles the library setting and mirrors it on the menu check.
    const bool on = !show::IgnoreConnectErrors();
    show::SetIgnoreConnectErrors(on);
    mnIgnoreConnectErrors->setChecked(on);
}

void TMainForm::mnStartPingClick() {
    if (RefusedOffline("Start Ping"))
        return;
    m_qv->SendByte(ByteStartPing);
}

void TMainForm::mnShowAllLiveControlTabsClick() {
    ShowLiveControlBoxes(true);
}

void TMainForm::mnLiveControlsToQVClick() {
    if (RefusedOffline("Live Controls to QV"))
        return;
    // Each installed handler runs in order; empty ones are skipped.
    for (const auto& handler : LiveControlUserHandlers) {
        if (handler)
            handler();
    }
}

void TMainForm::mnShowEbtPanelClick() {
    m_btPanelDouble = true;
    SetBtPanelLayout(true);
}

void TMainForm::mnStopSystemTimerClick() {
    // Toggles the system timer; the window title shows which state it is now in.
    if (tmSys->isActive()) {
        tmSys->stop();
        setWindowTitle(QStringLiteral("System timer terminated"));
    } else {
        tmSys->start();
        setWindowTitle(QStringLiteral("System timer is active now"));
    }
}

void TMainForm::mnSimulEraseErrorClick() {
    const bool on = !show::SimulEraseError();
    show::SetSimulEraseError(on);
    mnSimulEraseError->setChecked(on);
}

void TMainForm::mnUploadColorClick() {
    QColor colour = ui::ColorToQColor(UploadColor);
    // Cancel keeps the old colour; the grid is repainted either way.
    if (ui::Dialogs().PickColor(colour, this))
        UploadColor = ui::QColorToColor(colour);
    DG->update();
}

void TMainForm::mnDownloadColorClick() {
    QColor colour = ui::ColorToQColor(DownloadColor);
    // Cancel keeps the old colour; the grid is repainted either way.
    if (ui::Dialogs().PickColor(colour, this))
        DownloadColor = ui::QColorToColor(colour);
    DG->update();
}

} // namespace app
