// The main window's card jobs: upload of the changed cues or of the current cue, the cue links on the card,
// marking cues for upload, full and quick format, the block verification, reading, writing and erasing the
// card's system area, the card browser, and the upload caption.

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "app/BlockFormRT.h"
#include "app/FileFormRT.h"
#include "app/MainRT.h"
#include "app/MainSharedRT.h"
#include "app/ProgramRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"
#include "platform/os/UiServices.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/SysAreaRT.h"
#include "show/UploadRT.h"
#include "show/WorkRT.h"

namespace app {

namespace {

constexpr int32_t LogCommand = core::LogUserCommand;
constexpr int32_t LogBlock = core::LogWarning;
// How long the board may keep playing after a blackout before an upload gives up.
constexpr uint32_t StopBeforeUploadMs = 3000;
// The format's wait box tells the progress every this many blocks.
constexpr int FormatProgressEvery = 64;
// Where a frame record keeps the card address of the frame that follows it.
constexpr int NextFrameWordOffset = 14;
constexpr int NextFrameWordSize = 4;
constexpr uint16_t BlockUnusable = 0;

void Inform(const std::string& text) {
    core::WideMsgDlg(W(text), os::mtInformation, os::mbOK);
}

// The hourglass and the wait box of one job, put back on every way out of it.
class TJobScope {
public:
    TJobScope() = default;
    ~TJobScope() { End(); }
    TJobScope(const TJobScope&) = delete;
    TJobScope& operator=(const TJobScope&) = delete;

    void Hourglass() {
        if (!m_busy)
            os::UiServices().SetBusyCursor(true);
        m_busy = true;
    }
    void NormalCursor() {
        if (m_busy)
            os::UiServices().SetBusyCursor(false);
        m_busy = false;
    }
    void Wait(const std::u16string& caption, const std::u16string& message, bool progress) {
        os::UiServices().ShowMsgForm(caption, message, false);
        if (progress)
            os::UiServices().SetMsgProgress(u"", 0);
        m_box = true;
    }
    void CloseWait() {
        if (m_box)
            os::UiServices().CloseMsgForm();
        m_box = false;
    }
    void End() {
        CloseWait();
        NormalCursor();
    }

private:
    bool m_busy = false;
    bool m_box = false;
};

// The upload phase in the log, and the upload caption, for as long as an upload runs.
class TUploadPhase {
public:
    explicit TUploadPhase(TMainForm& form) : m_form(form) { core::SetLogActivityMark('U'); }
    ~TUploadPhase() {
        core::SetLogActivityMark(' ');
        if (m_captionOnExit)
            m_form.UpdateUploadCaption(true);
    }
    TUploadPhase(const TUploadPhase&) = delete;
    TUploadPhase& operator=(const TUploadPhase&) = delete;
    void RefreshCaptionOnExit() { m_captionOnExit = true; }

private:
    TMainForm& m_form;
    bool m_captionOnExit = false;
};

// A format that scanned the card but could not write its system area. The card then holds no system area
// the board or this program could use, so the image stops calling it formatted; a board that went away
// meanwhile needs no message.
void FormatFailed(TMainForm& form, show::TSystemArea& area, int eraseFailures) {
    area.ForgetFormat();
    if (!form.Online())
        return;
    std::string text = "The memory card could not be formatted: its system area could not be written.";
    if (eraseFailures > 0)
        text +=
            Fill("\r\n\r\n%s block(s) could not be erased and are marked unusable.", {std::to_string(eraseFailures)});
    core::WideMessageBox(&form, W(text + "\r\n\r\nOperation terminated."), u"Operation failed",
                         os::MB_OK | os::MB_ICONWARNING);
}

// A card job whose system area the card did not take, with what that means for the job; a board that went
// away meanwhile needs no message.
void SystemAreaNotWritten(TMainForm& form, const std::u16string& consequence) {
    if (form.Online())
        TellSystemAreaNotWritten(&form, consequence);
}

// Why the board's card refuses writes, when the program knows it apart from the board's answers (the file
// behind a simulated board's card failed); asking tells it.
std::function<std::string()> CardFaultOf(show::TQuoravelComm* board) {
    return [board] { return board ? TellCardFileFault(board->GetSerialNumber()) : std::string(); };
}

// Cues left out of the card's directory that the card could not record: the image holds them again, so the
// next upload deletes them.
constexpr char16_t DeletionsKept[] = u"the cues to be deleted stay marked and are deleted by the next upload.";

} // namespace

struct TMainForm::TCardScan {
    // Each block's answer; false ends the scan silently (the board went away while the block was worked on).
    std::function<bool(int block, bool good)> OnBlock;
    // Before each block.
    std::function<void(int block)> OnProgress;
};

void TMainForm::DeleteUploadedCues(show::TUploadedCues* cues) {
    delete cues;
}

// ---------------------------------------------------------------------------------------------------------
// Menus

void TMainForm::BuildCardCommands() {
    m_uploadedCues.reset(new show::TUploadedCues());
    // The upload runs the linking itself; only the menu item is refused offline.
    mnUploadLinking = AddCommand(nullptr, QStringLiteral("Upload Linking"), "mnUploadLinking", [this] {
        if (!RefusedOffline("Upload Linking"))
            mnUploadLinkingClick();
    });
    mnMarkUpload = AddCommand(nullptr, QStringLiteral("Designate to be uploaded"), "mnMarkUpload",
                              [this] { mnMarkUploadClick(); });
    mnWriteSystemArea = AddCommand(nullptr, QStringLiteral("Write system area"), "mnWriteSystemArea",
                                   [this] { mnWriteSystemAreaClick(); });
    mnEraseSystemArea = AddCommand(nullptr, QStringLiteral("Erase system area"), "mnEraseSystemArea",
                                   [this] { mnEraseSystemAreaClick(); });
    mnBrowseCard =
        AddCommand(nullptr, QStringLiteral("&Browse card..."), "mnBrowseCard", [this] { mnBrowseCardClick(); });
    mnViewBlockAllocationTable =
        AddCommand(nullptr, QStringLiteral("View block allocation table"), "mnViewBlockAllocationTable",
                   [this] { mnViewBlockAllocationTableClick(); });

    BindCommand(mnUpload, [this] { mnUploadClick(); });
    BindCommand(mnUploadCurrentCue, [this] { mnUploadCurrentCueClick(); });
    BindCommand(mnMarkAllAsNotUploaded, [this] { mnMarkAllAsNotUploadedClick(); });
    BindCommand(mnFormatCard, [this] { mnFormatCardClick(); });
    BindCommand(mnFormatSystemArea, [this] { mnFormatSystemAreaClick(); });
    BindCommand(mnReadSystemArea, [this] { mnReadSystemAreaClick(); });

    mnCard->addAction(mnUpload);
    mnCard->addAction(mnUploadCurrentCue);
    mnCard->addSeparator();
    mnCard->addAction(mnMarkAllAsNotUploaded);
    mnCard->addSeparator();
    mnCard->addAction(mnFormatCard);
    mnCard->addAction(mnFormatSystemArea);
    // The quick format stays out of the standard menu.
    mnFormatSystemArea->setVisible(false);
    mnCard->addSeparator();
    mnCard->addAction(mnBrowseCard);
    menuBar()->insertMenu(mnPlayMenu->menuAction(), mnCard);

    // The service commands of the card sit with the other service commands.
    mnDebugMenu->addSeparator();
    for (QAction* item :
         {mnUploadLinking, mnReadSystemArea, mnWriteSystemArea, mnEraseSystemArea, mnViewBlockAllocationTable})
        mnDebugMenu->addAction(item);

    if (pmGridPopup) {
        pmGridPopup->addSeparator();
        pmGridPopup->addAction(mnMarkUpload);
    }
    FormatCardCommand = [this] { FormatCard(false); };
}

// ---------------------------------------------------------------------------------------------------------
// The upload caption and the marks

void TMainForm::UpdateUploadCaption(bool enable) {
    RefreshUploadCaptions(enable);
}

void TMainForm::MarkCueForUpload(int n) {
    core::TBoxList* list = CueList(n);
    if (!list || list->Count() == 0)
        return;
    {
        std::lock_guard guard(show::CueRecordsLock());
        show::TCueProps(*list).MarkChanged(os::Now());
    }
    m_workspace->SetModified(true);
    InvalidateCueCell(n);
}

void TMainForm::mnMarkUploadClick() {
    const int n = GetCurrentCue();
    if (!Online() || !CueList(n) || CueList(n)->Count() == 0)
        return;
    core::WriteLog("Designate to be uploaded: cue " + std::to_string(n), LogCommand);
    MarkCueForUpload(n);
    SetCurrentCue(-1);
    DG->update();
    UpdateUploadCaption(m_mode == ModeEdit || m_mode == ModePlay || m_mode == ModePreview);
}

void TMainForm::mnMarkAllAsNotUploadedClick() {
    if (!m_workspace)
        return;
    core::WriteLog("Designate all cues to be uploaded", LogCommand);
    for (int n = 1; n <= show::CueCount; ++n)
        MarkCueForUpload(n);
    SetCurrentCue(-1);
    DG->update();
    UpdateUploadCaption(m_mode == ModeEdit || m_mode == ModePlay || m_mode == ModePreview);
}

// ---------------------------------------------------------------------------------------------------------
// Upload

bool TMainForm::StopCardPlayback() {
    m_qv->Blackout();
    const auto limit = std::chrono::milliseconds(os::ScaledTimeout(StopBeforeUploadMs));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_mode == ModePlay && std::chrono::steady_clock::now() < deadline) {
        os::UiServices().ProcessMessages();
        os::Sleep(1);
    }
    return m_mode != ModePlay;
}

void TMainForm::mnUploadClick() {
    if (!Online()) {
        Inform("Upload function disabled in OFFLINE mode");
        return;
    }
    TUploadPhase phase(*this);
    core::WriteLog("", core::LogInfo);
    core::WriteLog("Upload", LogCommand);
    show::StopPlayback();
    if (PreviewForm)
        PreviewForm->close();
    switch (m_mode) {
    case ModeOffline:
        Inform("Program is in OFFLINE mode.\r\n\r\nUpload command terminated.");
        return;
    case ModeBusy:
        Inform("Program unable to start the upload process.\r\n\r\nFlash card is not inserted, or system error.");
        return;
    case ModeUpdate:
        Inform("Program unable to start the upload process.\r\n\r\nFirmware needs to be updated.");
        return;
    case ModePlay:
        core::WriteLog("-- START Stop-Before-Upload", core::LogInfo);
        if (!StopCardPlayback()) {
            core::WideMsgDlg(u"Delay too long", os::mtWarning, os::mbOK);
            return;
        }
        os::UiServices().ProcessMessages();
        m_qv->FlushReadFifo();
        core::WriteLog("-- FINISH Stop-Before-Upload", core::LogInfo);
        break;
    default:
        break;
    }
    if (!Online())
        return;

    const auto start = std::chrono::steady_clock::now();
    phase.RefreshCaptionOnExit();
    UpdateUploadCaption(false);
    TJobScope job;

    // Cues that left the workspace, or changed, leave the card's directory first; the uploads then find
    // their blocks free.
    m_systemArea->SaveBackup();
    int deletions = 0;
    int uploads = 0;
    for (int n = 1; n <= show::CueCount; ++n) {
        // A link is written into the block that holds the cue's last frame, as its upload left it; for a cue
        // uploaded before this session that image is not known, so the cue goes up again with its link.
        if (m_workspace->IsCueDirty(n) && m_systemArea->HoldsCue(n) && !m_workspace->NeedToUpload(n) &&
            !m_workspace->NeedToDelete(n) && !m_uploadedCues->Get(n).Known) {
            core::WriteLog("Upload: cue " + std::to_string(n) + " is uploaded again for its link", core::LogInfo);
            MarkCueForUpload(n);
        }
        if (m_workspace->NeedToDelete(n)) {
            m_systemArea->DeleteCue(n);
            ++deletions;
        }
        if (m_workspace->NeedToUpload(n))
            ++uploads;
    }
    if (deletions > 0) {
        job.Hourglass();
        job.Wait(u"Deleting cues", u"Updating system information. Please wait...", true);
        const int result = m_systemArea->WriteSysInfo();
        job.End();
        DG->update();
        if (result != show::CardDone) {
            // The card still holds the cues: so must the image, or they could never be deleted.
            core::WriteLog("Upload: the system area was not written (" + std::to_string(result) + ")",
                           core::LogWarning);
            m_systemArea->RestoreBackup();
            DG->update();
            SystemAreaNotWritten(*this, DeletionsKept);
            return;
        }
    }
    if (uploads > 0) {
        job.Hourglass();
        const show::TUploadContext context{*m_workspace,           *m_systemArea,        m_qv.get(),
                                           *m_scannerConfig,       m_uploadedCues.get(), [this] { DG->update(); },
                                           CardFaultOf(m_qv.get())};
        UploadChangedCues(context, uploads, this);
        job.NormalCursor();
        DG->update();
    }
    mnUploadLinkingClick();
    RefreshInformationPage();
    SetCurrentCue(-1);

    const double seconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 1000.0;
    char text[32];
    std::snprintf(text, sizeof(text), "%06.2f", seconds);
    SetStatusText(W(Fill("Uploading time: %s seconds", {text})), ui::clWindowText, -1);
}

void TMainForm::mnUploadCurrentCueClick() {
    if (!Online()) {
        Inform("Upload function disabled in OFFLINE mode");
        return;
    }
    core::WriteLog("Upload current cue", LogCommand);
    if (PreviewForm)
        PreviewForm->close();
    show::StopPlayback();
    const int n = GetCurrentCue();
    if (!m_workspace->NeedToUpload(n) && !m_workspace->NeedToDelete(n)) {
        Inform("Current cue is unchanged or empty.\r\n\r\nOperation terminated");
        return;
    }
    if (m_mode == ModePlay && !StopCardPlayback()) {
        core::WideMsgDlg(u"Excessive delay", os::mtWarning, os::mbOK);
        return;
    }
    bool written = true;
    {
        TUploadPhase phase(*this);
        phase.RefreshCaptionOnExit();
        TJobScope job;
        if (m_workspace->NeedToDelete(n)) {
            m_systemArea->SaveBackup();
            m_systemArea->DeleteCue(n);
        }
        if (m_workspace->NeedToUpload(n)) {
            const show::TUploadContext context{*m_workspace,           *m_systemArea,        m_qv.get(),
                                               *m_scannerConfig,       m_uploadedCues.get(), [this] { DG->update(); },
                                               CardFaultOf(m_qv.get())};
            UploadSingleCue(context, n, this);
        } else {
            job.Wait(u"Deleting cue", u"Updating system information. Please wait...", false);
            const int result = m_systemArea->WriteSysInfo();
            job.End();
            if (result != show::CardDone) {
                // The card still holds the cue: so must the image, or it could never be deleted.
                core::WriteLog("Upload current cue: the system area was not written (" + std::to_string(result) + ")",
                               core::LogWarning);
                m_systemArea->RestoreBackup();
                written = false;
                SystemAreaNotWritten(*this, DeletionsKept);
            }
            DG->update();
        }
    }
    SetCurrentCue(-1);
    // The hand-shake reads the system area again, so the image is what the card now holds; after a write the
    // card did not take, the image from before it is the better one.
    if (written && Online())
        mnInitialStartClick();
}

void TMainForm::mnUploadLinkingClick() {
    if (!m_workspace || !m_systemArea)
        return;
    TJobScope job;
    job.Wait(u"Linking", u"Building cue links...", true);
    os::IUiServices& ui = os::UiServices();
    bool linked = false;
    for (int n = 1; n <= show::CueCount; ++n) {
        ui.SetMsgProgress(u"", static_cast<float>(n) / show::CueCount);
        core::TBoxList* list = CueList(n);
        if (!list || list->Count() == 0 || !m_workspace->IsCueDirty(n))
            continue;
        // A cue that is not on the card as it is now gets its link with its own upload.
        if (!m_systemArea->HoldsCue(n) || m_workspace->NeedToUpload(n))
            continue;
        if (!Online())
            break;
        show::TCueProps props(*list);
        int link = props.Link();
        if (link != 0 && m_workspace->IsEmpty(link)) {
            props.SetLink(0);
            link = 0;
        }
        // The cue it links to must be on the card first; until then the cue stays marked.
        if (link != 0 &&
            (!m_systemArea->HoldsCue(link) || m_workspace->NeedToUpload(link) || !m_systemArea->DirectoryPresent(link)))
            continue;

        show::TUploadedCue kept = m_uploadedCues->Get(n);
        const size_t wordEnd = static_cast<size_t>(kept.LastFramePosition + NextFrameWordOffset + NextFrameWordSize);
        const bool imageKnown =
            kept.Known && kept.LastBlock >= 0 && kept.LastFramePosition >= 0 && wordEnd <= kept.LastBlockImage.size() &&
            kept.LastBlockImage.size() % show::CardPageBytes == 0 && kept.FirstFrame == m_systemArea->DirectoryValue(n);
        if (!imageKnown) {
            core::WideMsgDlg(W(Fill("Error in blocks image data of Cue # %s", {std::to_string(n)})), os::mtError,
                             os::mbOK);
            continue;
        }
        if (kept.LastBlock == 0) {
            core::WriteLog("Linking error - mnUploadLinkingClick()", core::LogException);
            continue;
        }

        uint32_t value = show::NoCardAddress;
        if (link != 0)
            value = m_systemArea->DirectoryValue(link);
        else if (props.EndMode() == show::EndLoop)
            value = kept.FirstFrame;
        else if (props.EndMode() == show::EndSuspend)
            value = kept.LastFrame;
        for (int k = 0; k < NextFrameWordSize; ++k) {
            const int position = kept.LastFramePosition + NextFrameWordOffset + k;
            const int page = position / show::CardPageBytes;
            const int offset = position % show::CardPageBytes;
            kept.LastBlockImage[static_cast<size_t>(page * show::CardPageBytes + offset)] =
                static_cast<uint8_t>(value >> (8 * (NextFrameWordSize - 1 - k)));
        }
        const int pages = static_cast<int>(kept.LastBlockImage.size() / show::CardPageBytes);
        const int result = m_qv->ASWriteBlock(
            kept.LastBlock, 1,
            [](const std::u16string& text) { os::UiServices().ShowMsgForm(u"Linking", text, false); },
            std::span<const uint8_t>(kept.LastBlockImage), pages - 1);
        if (result != show::qvDone) {
            // The block was erased before its pages were written: what the card holds of the cue is broken,
            // so the cue goes up again with the next upload.
            core::WriteLog("Linking: block " + std::to_string(kept.LastBlock) + " of cue " + std::to_string(n) +
                               " was not written (" + std::to_string(result) + ")",
                           core::LogWarning);
            MarkCueForUpload(n);
            if (result == show::qvDeviceGone)
                break;
            core::WideMsgDlg(W(Fill("%s can not write the link of %s to the memory card.\r\n\r\nThe cue will be "
                                    "uploaded again with the next upload.",
                                    {DisplayName, os::Utf16ToUtf8(show::CueNumberToText(n))})),
                             os::mtError, os::mbOK);
            continue;
        }
        props.SetChanged(false);
        m_uploadedCues->Set(n, std::move(kept));
        linked = true;
    }
    job.End();
    if (linked)
        DG->update();
}

// ---------------------------------------------------------------------------------------------------------
// Block checks

bool TMainForm::ScanCardBlocks(int first, int count, TCardScan& scan) {
    for (int block = first; block < count; ++block) {
        if (scan.OnProgress)
            scan.OnProgress(block);
        bool good = false;
        const int result = Online() ? m_qv->CheckBlock(block, good) : show::qvDeviceGone;
        if (result == show::qvDeviceGone || !Online())
            return false;
        if (result != show::qvDone) {
            os::UiServices().CloseMsgForm();
            os::UiServices().SetBusyCursor(false);
            core::WideMessageBox(this, u"Hardware did not respond properly.\r\n\r\nOperation terminated.",
                                 u"Operation failed", os::MB_OK | os::MB_ICONWARNING);
            os::UiServices().SetBusyCursor(true);
            return false;
        }
        if (scan.OnBlock && !scan.OnBlock(block, good))
            return false;
        os::UiServices().ProcessMessages();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Format

void TMainForm::mnFormatCardClick() {
    FormatCard(true);
}

void TMainForm::FormatCard(bool fromMenu) {
    core::WriteLog("", core::LogInfo);
    core::WriteLog("Format card", LogCommand);
    if (!Online()) {
        Inform("Format function disabled in OFFLINE mode.");
        return;
    }
    m_qv->Blackout();
    show::StopPlayback();
    if (PreviewForm)
        PreviewForm->close();
    if (fromMenu) {
        const int answer = core::WideMessageBox(
            this,
            u"Formatting the memory card will remove all existing cue data.\r\nAfterwards, you will need to upload "
            u"the workspace to the memory card.\r\n\r\nPress OK to start the formatting operation.",
            u"Confirm format memory card", os::MB_OKCANCEL | os::MB_ICONINFORMATION);
        if (answer != os::IDOK)
            return;
    }
    os::IUiServices& ui = os::UiServices();
    bool completed = false;
    bool scanned = false;
    int eraseFailures = 0;
    {
        // A failing card would otherwise stop the format with one box for each block: they are counted and
        // told once, and the log keeps each.
        const show::TEraseFailureNoticeScope quiet(show::EraseFailureNotice::LogOnly);
        TJobScope job;
        m_systemArea->DeleteAllCues();
        job.Hourglass();
        const int count = m_qv->GetUsableBlockCount();
        job.Wait(u"Formatting memory card", u"Please wait...", false);
        ui.AddMsgEvent(u"Formatting started", core::LogInfo);
        m_systemArea->Format();
        TCardScan scan;
        scan.OnBlock = [&](int block, bool good) {
            if (good) {
                const int erased = m_qv->EraseBlock(block, {});
                if (erased == show::qvDone)
                    return true;
                if (erased == show::qvDeviceGone)
                    return false;
                ++eraseFailures;
            }
            m_systemArea->SetBlockState(block, BlockUnusable);
            if (block != 0)
                ui.AddMsgEvent(W(Fill("Block # %s is unusable", {std::to_string(block)})), LogBlock);
            return true;
        };
        scan.OnProgress = [&](int block) {
            if (block % FormatProgressEvery == 0 && count > 0)
                ui.SetMsgText(W("Operation progress: " +
                                std::to_string(static_cast<int>(std::nearbyint(100.0 * block / count))) + "%"));
        };
        if (ScanCardBlocks(0, count, scan)) {
            scanned = true;
            job.Wait(u"Initializing memory card", u"Writing System Area...", false);
            const int result = m_systemArea->WriteSysInfo();
            completed = result == show::CardDone;
            if (completed)
                ui.AddMsgEvent(u"Formatting complete", core::LogInfo);
            else
                core::WriteLog("Format card: the system area could not be written (" + std::to_string(result) + ")",
                               core::LogWarning);
        }
        job.End();
    }
    if (scanned && !completed)
        FormatFailed(*this, *m_systemArea, eraseFailures);
    RefreshInformationPage();
    DG->update();
    if (completed)
        VerifyCardBlocks();
    SetCurrentCue(-1);
    DG->update();
    UpdateUploadCaption(true);
}

void TMainForm::mnFormatSystemAreaClick() {
    core::WriteLog("Quick Format", LogCommand);
    if (!Online()) {
        Inform("Format function disabled in OFFLINE mode");
        return;
    }
    show::StopPlayback();
    if (core::WideMsgDlg(u"Would you like to format this memory card?\r\n\r\nIMPORTANT: The format operation will "
                         u"remove all data that is currently on the card!",
                         os::mtWarning, os::mbYes | os::mbNo) != os::mrYes)
        return;
    m_qv->Blackout();
    os::IUiServices& ui = os::UiServices();
    const int count = m_qv->GetUsableBlockCount();
    int unusable = 0;
    bool completed = false;
    bool scanned = false;
    {
        const show::TEraseFailureNoticeScope quiet(show::EraseFailureNotice::LogOnly);
        TJobScope job;
        job.Hourglass();
        job.Wait(u"Format card", u"Please wait...", false);
        m_systemArea->Format();
        job.Wait(u"Format card", u"Scanning blocks. Please wait...", true);
        ui.AddMsgEvent(u"Quick format started", core::LogInfo);
        TCardScan scan;
        scan.OnProgress = [&](int block) {
            if (count > 0)
                ui.SetMsgProgress(u"", static_cast<float>(block) / static_cast<float>(count));
        };
        scan.OnBlock = [&](int block, bool good) {
            if (!good) {
                m_systemArea->SetBlockState(block, BlockUnusable);
                ++unusable;
                if (block != 0)
                    ui.AddMsgEvent(W(Fill("Block # %s is unusable", {std::to_string(block)})), LogBlock);
            }
            return true;
        };
        if (ScanCardBlocks(0, count, scan)) {
            scanned = true;
            job.Wait(u"Writing System Area", u"Writing system information. Please wait...", false);
            ui.AddMsgEvent(u"Writing System Area", core::LogInfo);
            completed = m_systemArea->WriteSysInfo() == show::CardDone;
            if (completed)
                ui.AddMsgEvent(u"Operation complete", core::LogInfo);
        }
        job.End();
    }
    if (scanned && !completed)
        FormatFailed(*this, *m_systemArea, 0);
    RefreshInformationPage();
    if (completed) {
        std::string text =
            Fill("Quick format complete.\r\n\r\nCard information:\r\n  Total blocks: %s", {std::to_string(count)});
        if (unusable > 1)
            text += "\r\n  Unusable blocks: " + std::to_string(unusable);
        Inform(text);
    }
    SetCurrentCue(-1);
    DG->update();
    UpdateUploadCaption(true);
}

void TMainForm::VerifyCardBlocks() {
    if (!Online())
        return;
    os::IUiServices& ui = os::UiServices();
    const int count = m_qv->GetUsableBlockCount();
    int unusable = 0;
    int added = 0;
    int restored = 0;
    // The image as it was: taken back when the card's system area cannot be written, so that the image and the
    // card agree.
    m_systemArea->SaveBackup();
    TJobScope job;
    job.Wait(u"Verifying", u"Scanning memory blocks. Please wait...", true);
    TCardScan scan;
    scan.OnProgress = [&](int block) {
        if (count > 0)
            ui.SetMsgProgress(u"", static_cast<float>(block) / static_cast<float>(count));
    };
    scan.OnBlock = [&](int block, bool good) {
        const uint16_t entry = m_systemArea->GetBlockState(block);
        // The system blocks hold the directory and the table whatever their check says: a bad one shows
        // when the system area is written, and a good one is never handed out as free.
        if (m_systemArea->IsSystemBlock(block)) {
            if (!good) {
                ++unusable;
                ui.AddMsgEvent(W(Fill("Block # %s is unusable", {std::to_string(block)})), LogBlock);
            }
            return true;
        }
        if (!good) {
            ++unusable;
            if (block != 0)
                ui.AddMsgEvent(W(Fill("Block # %s is unusable", {std::to_string(block)})), LogBlock);
            if (entry != BlockUnusable) {
                m_systemArea->SetBlockState(block, BlockUnusable);
                ++added;
            }
        } else if (entry == BlockUnusable) {
            m_systemArea->SetBlockState(block, show::TSystemArea::BlockFree);
            ++restored;
        }
        return true;
    };
    // The blocks below the first good block are unusable by design: they are not the scan's to restore.
    if (!ScanCardBlocks(m_qv->FirstGoodBlock(), count, scan))
        return;
    if (added > 0)
        Inform(Fill("%s new Unusable blocks found !\r\n%s will now update the System Area.",
                    {std::to_string(added), DisplayName}));
    if (restored > 0)
        Inform(Fill("%s has detected %s block(s) marked as \"unusable\" in the Block Allocation Table\r\nbut the "
                    "Laser Hardware reports that these blocks are valid. This is caused by an unknown problem.\r\n%s "
                    "will restore the block and make it available for future use.\r\n\r\n%s will now update the "
                    "System Area.",
                    {DisplayName, std::to_string(restored), DisplayName, DisplayName}));
    if (added > 0 || restored > 0) {
        job.Wait(u"Formatting System Area", u"Writing system information. Please wait...", false);
        int written = show::CardDone;
        {
            // A system block that takes no erase is told once, below, not by a box of its own.
            const show::TEraseFailureNoticeScope quiet(show::EraseFailureNotice::LogOnly);
            written = m_systemArea->WriteSysInfo();
        }
        if (written != show::CardDone) {
            job.End();
            core::WriteLog("Verify: the system area could not be written (" + std::to_string(written) + ")",
                           core::LogWarning);
            m_systemArea->RestoreBackup();
            SystemAreaNotWritten(*this, ScanNotRecorded);
            return;
        }
    }
    job.End();
    if (unusable < 2)
        Inform("Format and verify operation has completed.");
    else
        Inform(Fill("Format and verify operation has completed. Card contains %s Unusable block(s). (Unusable blocks "
                    "are normal for Smartmedia memory.)",
                    {std::to_string(unusable)}));
}

// ---------------------------------------------------------------------------------------------------------
// The system area

void TMainForm::mnReadSystemAreaClick() {
    ReadSystemArea();
}

void TMainForm::mnWriteSystemAreaClick() {
    if (!mnWriteSystemArea->isEnabled())
        return;
    if (RefusedOffline("Write system area"))
        return;
    core::WriteLog("Write System Area", core::LogCardSystem);
    mnWriteSystemArea->setEnabled(false);
    int written = show::CardDone;
    {
        // A system block that takes no erase is told once, below, not by a box of its own.
        const show::TEraseFailureNoticeScope quiet(show::EraseFailureNotice::LogOnly);
        TJobScope job;
        job.Wait(u"Writing System Area", u"Writing system information. Please wait...", false);
        written = m_systemArea->WriteSysInfo();
    }
    mnWriteSystemArea->setEnabled(true);
    RefreshInformationPage();
    if (written != show::CardDone) {
        core::WriteLog("Write System Area: not written (" + std::to_string(written) + ")", core::LogWarning);
        if (Online())
            core::WideMsgDlg(u"The system area could not be written to the memory card.", os::mtError, os::mbOK);
    }
}

void TMainForm::mnEraseSystemAreaClick() {
    if (core::WideMsgDlg(u"WARNING! This function is used for functional testing only!\r\nIt is highly recommended "
                         u"that you cancel this operation.\r\n\r\nWould you like to continue anyway?",
                         os::mtWarning, os::mbYes | os::mbNo) != os::mrYes)
        return;
    core::WriteLog("Erase System Area", core::LogCardSystem);
    if (!Online()) {
        Inform("Erase function disabled in OFFLINE mode.");
        return;
    }
    std::vector<int> failed;
    {
        const show::TEraseFailureNoticeScope quiet(show::EraseFailureNotice::LogOnly);
        for (const int block : {m_qv->FirstGoodBlock(), m_qv->FirstUsableBlock()}) {
            if (!Online() || m_qv->EraseBlock(block, {}) != show::qvDone)
                failed.push_back(block);
        }
    }
    RefreshInformationPage();
    if (failed.empty()) {
        Inform("System area erased");
        return;
    }
    std::string blocks;
    for (const int block : failed)
        blocks += (blocks.empty() ? "" : " and ") + std::to_string(block);
    core::WriteLog("Erase System Area: block " + blocks + " not erased", core::LogWarning);
    core::WideMsgDlg(W(Online() ? "The system area could not be erased: block " + blocks + " did not take the erase."
                                : "The system area could not be erased: the board went offline."),
                     os::mtError, os::mbOK);
}

// ---------------------------------------------------------------------------------------------------------
// The card browser

void TMainForm::mnBrowseCardClick() {
    if (!Online())
        return;
    m_qv->Blackout();
    ShowBlockForm(*m_qv, *m_systemArea, this);
    // The browser may have marked blocks or deleted cues.
    DG->update();
    UpdateUploadCaption(m_mode == ModeEdit || m_mode == ModePlay || m_mode == ModePreview);
}

void TMainForm::mnViewBlockAllocationTableClick() {}

} // namespace app
