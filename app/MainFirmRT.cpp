// The main window's firmware commands (the built-in update of the board, the update centre, the debug
// updates from files and their progress), the information page, the settings commands with the cues they
// mark for upload, the loopback test and the about box.

#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QFontMetrics>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTime>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <string_view>

#include "app/ConnectFormRT.h"
#include "app/GeoCorFormRT.h"
#include "app/LiveOutputRT.h"
#include "app/MainRT.h"
#include "app/MainSharedRT.h"
#include "app/Repower2FormRT.h"
#include "app/ScanSetFormRT.h"
#include "app/UpCenterFormRT.h"
#include "app/Update2FormRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "core/ZoneRT.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/MessageService.h"
#include "platform/os/UiServices.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/CoolTrayIcon.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ScreenRT.h"
#include "show/CuePropsRT.h"
#include "show/CueNumbers.h"
#include "show/FirmwareDM.h"
#include "show/FirmwareUpdateRT.h"
#include "show/OutputPrepRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/UsbRT.h"
#include "show/WorkRT.h"

namespace app {

namespace {

constexpr uint16_t FormatWordNone = 0;
constexpr int BytesPerPage = 528;
constexpr int FrameHeaderBytes = 546;
constexpr int BytesPerPoint = 6;
constexpr double BytesPerMb = 1048576.0;
// The bus reports its bandwidth in bits per second.
constexpr uint32_t BitsPerMbit = 1000000;
constexpr double Lighten = 1.1;
constexpr int InfoTop = 4;
constexpr int InfoLeft = 3;
constexpr int InfoRow = 15;
constexpr int InfoBand = 14;
constexpr int SeparatorStep = 4;
// The smallest text a line of the page is fitted down to.
constexpr int InfoMinPixels = 9;
constexpr uint32_t StopBeforeUpdateMs = 3000;
constexpr uint32_t UsbSettleMs = 500;
constexpr int UploadAgainIcon = 44;
constexpr int UploadAgainSeconds = 60;

// The module bits of id2Flag.
constexpr int BitDmx = 0;
constexpr int BitUsb = 1;
constexpr int BitLan = 2;
constexpr int BitUi = 3;
constexpr int BitBt = 4;
constexpr int BitNimbet = 5;
constexpr int BitBtx = 6;
constexpr int BitUiSlave = 7;
// The board information block's module versions (major, minor).
constexpr size_t UiVersionByte = 8;
constexpr size_t BtVersionByte = 10;

// The loopback runs: packet length and how the report names it, in the order they run.
struct LoopbackRun {
    int length;
    const char* shownSize;
};
constexpr std::array<LoopbackRun, 4> LoopbackRuns{{{8, "8"}, {64, "64"}, {128, "128"}, {255, "256"}}};
constexpr int LoopbackPackets = 100;

bool Bit(uint8_t flags, int bit) {
    return ((flags >> bit) & 1) != 0;
}

QString DateText(double value) {
    int year = 0, month = 0, day = 0;
    os::DecodeDate(value, year, month, day);
    return QLocale().toString(QDate(year, month, day), QLocale::ShortFormat);
}

QString TimeText(double value) {
    int hour = 0, minute = 0, second = 0, ms = 0;
    os::DecodeTime(value, hour, minute, second, ms);
    const QLocale locale;
    // The long time format without the time zone, which the card does not keep.
    const QString format = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
    return locale.toString(QTime(hour, minute, second), format);
}

bool SameCorrection(const core::TGeoCorrection& a, const core::TGeoCorrection& b) {
    auto fields = [](const core::TGeoCorrection& r) {
        return std::array<int64_t, 25>{r.XSize,
                                       r.YSize,
                                       r.XPosition,
                                       r.YPosition,
                                       r.ZRotation,
                                       r.XLinearity,
                                       r.YLinearity,
                                       r.XKeystone,
                                       r.YKeystone,
                                       r.XPincussion,
                                       r.YPincussion,
                                       r.XPincussionOffset,
                                       r.YPincussionOffset,
                                       r.XBow,
                                       r.YBow,
                                       r.XBowOffset,
                                       r.YBowOffset,
                                       r.XShear,
                                       r.YShear,
                                       r.XSymmetry,
                                       r.YSymmetry,
                                       r.XSymmetryOffset,
                                       r.YSymmetryOffset,
                                       r.AllowManipulationsFlag,
                                       r.UseGeometricCorrectionData};
    };
    return fields(a) == fields(b);
}

// The wait box and the hourglass of an update, closed on every way out.
class TUpdateWaitBox {
public:
    TUpdateWaitBox(const std::u16string& caption, bool busyCursor) : m_busy(busyCursor) {
        os::IUiServices& ui = os::UiServices();
        if (m_busy)
            ui.SetBusyCursor(true);
        ui.ShowMsgForm(caption, u"Updating firmware. Please wait...", false);
        ui.SetMsgProgress(u"", 0);
    }
    ~TUpdateWaitBox() {
        os::UiServices().CloseMsgForm();
        if (m_busy)
            os::UiServices().SetBusyCursor(false);
    }
    TUpdateWaitBox(const TUpdateWaitBox&) = delete;
    TUpdateWaitBox& operator=(const TUpdateWaitBox&) = delete;

private:
    bool m_busy;
};

// The board's update-state flag for the length of an update, also when it fails.
class TUpdateStateScope {
public:
    explicit TUpdateStateScope(show::TQuoravelComm& board) : m_board(board) { m_board.UpdateState = true; }
    ~TUpdateStateScope() { m_board.UpdateState = false; }
    TUpdateStateScope(const TUpdateStateScope&) = delete;
    TUpdateStateScope& operator=(const TUpdateStateScope&) = delete;

private:
    show::TQuoravelComm& m_board;
};

} // namespace

QString FormatInfoNumber(const char* pattern, double value) {
    const std::string_view text(pattern);
    char digits[64];
    if (text == "%f") {
        std::snprintf(digits, sizeof(digits), "%.2f", value);
        return QString::fromLatin1(digits);
    }
    const size_t first = text.find_first_of("0#");
    if (first == std::string_view::npos)
        return QString::fromLatin1(pattern);
    size_t last = first;
    while (last < text.size() && (text[last] == '0' || text[last] == '#' || text[last] == '.'))
        ++last;
    const std::string_view number = text.substr(first, last - first);
    const size_t point = number.find('.');
    const int decimals = point == std::string_view::npos ? 0 : static_cast<int>(number.size() - point - 1);
    std::snprintf(digits, sizeof(digits), "%.*f", decimals, value);
    return QString::fromLatin1(text.substr(0, first).data(), static_cast<qsizetype>(first)) +
           QString::fromLatin1(digits) +
           QString::fromLatin1(text.substr(last).data(), static_cast<qsizetype>(text.size() - last));
}

QString DaughterboardNames(uint8_t id2Flag) {
    // The order the names are listed in is not the order of the bits.
    struct Module {
        int bit;
        const char* name;
    };
    static constexpr Module Modules[] = {{BitDmx, "DMX"}, {BitUsb, "USB"},   {BitLan, "LAN"},
                                         {BitBt, "BT"},   {BitUi, "UI"},     {BitNimbet, "Nimbet"},
                                         {BitBtx, "BTX"}, {BitUiSlave, "UI(slave)"}};
    QStringList names;
    for (const Module& module : Modules) {
        if (!Bit(id2Flag, module.bit))
            continue;
        // A BTX module reports the BT bit too.
        if (module.bit == BitBt && Bit(id2Flag, BitBtx))
            continue;
        names << QString::fromLatin1(module.name);
    }
    return names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char(','));
}

// ---------------------------------------------------------------------------------------------------------
// Commands

void TMainForm::BuildFirmwareCommands() {
    mnLaser->addSeparator();
    nmScannerSettings = AddCommand(mnLaser, QStringLiteral("Projector Settings..."), "nmScannerSettings",
                               [this] { nmScannerSettingsClick(); });
    mnGeometricCorrection = AddCommand(mnLaser, QStringLiteral("Geometric Correction..."), "mnGeometricCorrection",
                                   [this] { mnGeometricCorrectionClick(); });
    mnLaser->addSeparator();
    mnUpdateCenter = AddCommand(mnLaser, QStringLiteral("Firmware Update Center..."), "mnUpdateCenter",
                            [this] { mnUpdateCenterClick(); });
    ___mnUpdateFirmware = AddCommand(mnLaser, QStringLiteral("Update firmware..."), "___mnUpdateFirmware",
                                 [this] { ___mnUpdateFirmwareClick(); });
    ___mnUpdateFirmware->setVisible(false);
    __mnUpdateBtModuleFirmware = AddCommand(mnLaser, QStringLiteral("Update BT module firmware..."),
                                        "__mnUpdateBtModuleFirmware", [this] { __mnUpdateBtModuleFirmwareClick(); });
    __mnUpdateBtModuleFirmware->setVisible(false);
    __mnUpdateUiModuleFirmware = AddCommand(mnLaser, QStringLiteral("Update UI module firmware..."),
                                        "__mnUpdateUiModuleFirmware", [this] { __mnUpdateUiModuleFirmwareClick(); });
    __mnUpdateUiModuleFirmware->setVisible(false);

    mnDebugMenu->addSeparator();
    mnDebugUpdateUI = AddCommand(mnDebugMenu, QStringLiteral("Update UI firmware from file..."), "mnDebugUpdateUI",
                             [this] { mnDebugUpdateUIClick(); });
    mnDebugUpdateBT = AddCommand(mnDebugMenu, QStringLiteral("Update BT firmware from file.."), "mnDebugUpdateBT",
                             [this] { mnDebugUpdateBTClick(); });
    UpdateMainDMX1 = AddCommand(mnDebugMenu, QStringLiteral("Update Main+DMX firmware from file..."), "UpdateMainDMX1",
                            [this] { UpdateMainDMX1Click(); });
    debugLoopbackTest = AddCommand(mnDebugMenu, QStringLiteral("Loopback test"), "debugLoopbackTest",
                               [this] { debugLoopbackTestClick(); });
    debugLoopbackTest->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));

    mnHelp->addSeparator();
    mnAbout = AddCommand(mnHelp, QStringLiteral("&About..."), "mnAbout", [this] { mnAboutClick(); });

    UpdateFirmwareCommand = [this] { UpdateFirmware(); };
    // The repower notice goes away by itself once the board is back in edit mode.
    SetRepowerModeSource([] {
        TMainForm* form = MainForm();
        return form ? form->Mode() : ModeOffline;
    });
}

// ---------------------------------------------------------------------------------------------------------
// The built-in update of the main firmware

void TMainForm::UpdateFirmware() {
    core::WriteLog("TMainForm.UpdateFirmware()", core::LogStep);
    if (!Online())
        return;
    switch (m_mode) {
    case ModeOffline:
        core::WideMsgDlg(u"Program is in OFFLINE mode.\r\n\r\nFirmware Update command terminated.", os::mtInformation,
                         os::mbOK);
        return;
    case ModePlay: {
        core::WriteLog("-- START Stop-Before-Update", core::LogStep);
        mnBlackoutClick(false);
        const uint32_t limit = os::ScaledTimeout(StopBeforeUpdateMs);
        const uint32_t start = os::GetTickCount();
        while (m_mode == ModePlay && os::GetTickCount() - start < limit) {
            os::UiServices().ProcessMessages();
            os::Sleep(1);
        }
        if (m_mode == ModePlay) {
            core::WideMsgDlg(u"Timeout", os::mtWarning, os::mbOK);
            return;
        }
        os::UiServices().ProcessMessages();
        if (!Online())
            return;
        m_qv->FlushReadFifo();
        core::WriteLog("-- FINISH Stop-Before-Update", core::LogStep);
        break;
    }
    case ModeBusy:
        core::WideMsgDlg(u"Unable to start the firmware update process.\r\n\r\nFlash card is not inserted, or system "
                         u"error.",
                         os::mtInformation, os::mbOK);
        return;
    case ModePreview:
        show::StopPlayback();
        break;
    default:
        break;
    }
    // The update ends with the board bound again and a fresh hand-shake; one asked for earlier must not
    // run from inside the update's waits.
    m_handshakeRequested = false;
    const uint8_t result =
        ShowFirmwareUpdate(*m_qv, show::FirmwareModule().Main.GetStream(),
                           [this] {
                               // The board is about to leave the bus: that is no loss to report.
                               SetMode(ModeOffline);
                               if (m_usb)
                                   m_usb->Enabled = false;
                           },
                           this);
    if (result == TUpdate2Form::Failed)
        RecoverAfterFailedUpdate();
    repaint();
    QCoreApplication::postEvent(this, new TPrivateMessageEvent(TPrivateMessage::HotPlug));
}

void TMainForm::RecoverAfterFailedUpdate() {
    // A refused update leaves the board on the bus, bound to this window, while the mode says LASER
    // OFFLINE; the hand-shake finds out what the board runs now.
    if (Online())
        m_handshakeRequested = true;
}

void TMainForm::___mnUpdateFirmwareClick() {
    UpdateFirmware();
}

void TMainForm::__mnUpdateBtModuleFirmwareClick() {}

void TMainForm::__mnUpdateUiModuleFirmwareClick() {}

// ---------------------------------------------------------------------------------------------------------
// The update centre

void TMainForm::mnUpdateCenterClick() {
    core::WriteLog("TMainForm.mnUpdateCenterClick", core::LogUserCommand);
    // The centre opens every board itself: this window lets go of its board and of its device news first,
    // and takes them back once the centre has closed, however it closes.
    Disconnect();
    if (m_usb)
        m_usb->Enabled = false;
    m_usb.reset();
    CoolTrayIcon->SetIconVisible(false);
    std::exception_ptr failure;
    try {
        ShowUpdateCenter(this);
    } catch (...) {
        failure = std::current_exception();
    }
    repaint();
    os::Sleep(os::ScaledWait(UsbSettleMs));
    m_usb = std::make_unique<show::TComponentUSB>();
    m_usb->OnUSBArrival = [this](show::TComponentUSB&, uint32_t) { OnUsbDeviceArrival(false); };
    m_usb->OnUSBRemove = [this](show::TComponentUSB&, uint32_t) { OnUsbDeviceRemoval(); };
    CoolTrayIcon->SetIconVisible(true);
    if (failure)
        std::rethrow_exception(failure);
    // A close that came while the centre was open ends the program: no board is taken back for it, unless that
    // close stops and the program runs on.
    if (CloseUnderWay()) {
        core::WriteLog("The update centre closed for the program's end: the board is not connected again",
                       core::LogInfo);
        m_connectWhenCloseStops = !Terminating() && !m_withoutQuestions;
        return;
    }
    mnConnectClick();
}

// ---------------------------------------------------------------------------------------------------------
// Updates from files

bool TMainForm::OnUiUpdateProgress(int done, int total) {
    try {
        os::UiServices().SetMsgProgress(u"", total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f);
    } catch (...) {
        os::Messages().MessageDialog(u"Exception in OnUiUpdateProgress()", os::mtWarning, os::mbOK, 0);
    }
    return true;
}

bool TMainForm::OnBtUpdateProgress(int done, int total) {
    try {
        os::UiServices().SetMsgProgress(u"", total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f);
    } catch (...) {
        os::Messages().MessageDialog(u"Exception in OnBtUpdateProgress()", os::mtWarning, os::mbOK, 0);
    }
    return true;
}

void TMainForm::OnUpdateStatusCallback(int done, int total, const std::string& text) {
    try {
        os::UiServices().SetMsgProgress(W(text),
                                        total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f);
    } catch (...) {
        os::Messages().MessageDialog(u"Exception in OnUpdateStatusCallback()", os::mtWarning, os::mbOK, 0);
    }
}

namespace {

// Asks for a firmware file; empty when the user cancelled or the file is not there.
std::string ChooseFirmwareFile(QWidget* parent, const QString& filter) {
    ui::TFileDialogRequest request;
    request.filter = filter;
    const ui::TFileDialogResult chosen = ui::Dialogs().OpenFile(request, parent);
    if (!chosen.accepted || chosen.files.isEmpty())
        return {};
    const std::string name = chosen.files.front().toStdString();
    return os::FileExists(name) ? name : std::string();
}

void FileNotLoaded(QWidget* parent, const std::string& name) {
    core::WriteLog("Firmware file can not be read: " + name, core::LogWarning);
    os::Messages().MessageBox(parent, W("The file " + name + " can not be read."), u"Firmware Update Failed.",
                              os::MB_OK | os::MB_ICONWARNING);
}

// What a firmware file read from disk holds, checked before anything goes to the board.
enum class TFirmwareFileCheck { Usable, NoData, Damaged };

// A file that holds no firmware, or a damaged one, is refused with the update's own load failure text and
// the file's name; the board is left as it is.
void FirmwareFileRefused(QWidget* parent, const std::string& name, TFirmwareFileCheck check,
                         const std::string& loadFailure) {
    const std::string what =
        check == TFirmwareFileCheck::NoData ? " holds no firmware data." : " is damaged or cut short.";
    core::WriteLog("Firmware file refused: " + name + what, core::LogWarning);
    os::Messages().MessageBox(parent,
                              W(loadFailure + "\r\n\r\nThe file " + name + what + "\r\nNothing was sent to the board."),
                              u"Firmware Update Failed.", os::MB_OK | os::MB_ICONWARNING);
}

// A main image from a file: whole page records with good check bytes, at least one. A file that ends
// inside a record was cut short; the update would write only the pages before the cut.
TFirmwareFileCheck CheckMainFirmwareFile(core::TStream& image) {
    const int64_t size = image.Size();
    if (size < static_cast<int64_t>(show::MainRecordSize))
        return TFirmwareFileCheck::NoData;
    if (size % static_cast<int64_t>(show::MainRecordSize) != 0 || !show::LoadFirmwareImage(image))
        return TFirmwareFileCheck::Damaged;
    return TFirmwareFileCheck::Usable;
}

// A module image from a file: good HEX records, at least one with data for the module, and the end-of-file
// record last. A file cut at a line boundary holds only good records: its missing end is all that shows
// the cut.
TFirmwareFileCheck CheckModuleFirmwareFile(const std::vector<std::string>& lines,
                                           const std::function<bool(const std::vector<std::string>&)>& load) {
    if (!load(lines))
        return TFirmwareFileCheck::Damaged;
    if (!show::ModuleImageHasData())
        return TFirmwareFileCheck::NoData;
    return show::ModuleImageComplete(lines) ? TFirmwareFileCheck::Usable : TFirmwareFileCheck::Damaged;
}

} // namespace

void TMainForm::UpdateModuleFromFile(const QString& filter, const std::u16string& waitCaption,
                                     const std::function<bool(const std::vector<std::string>&)>& load,
                                     const std::function<int(const std::vector<std::string>&)>& update,
                                     const std::function<std::string(int)>& resultText) {
    const std::string name = ChooseFirmwareFile(this, filter);
    if (name.empty() || !m_qv)
        return;
    repaint();
    // The image read from the file has a container of its own: the built-in image stays as it is.
    show::TTextData image;
    if (!image.LoadFromFile(name)) {
        FileNotLoaded(this, name);
        return;
    }
    // The update lets the board go whatever its result: a file it cannot use is refused while the board is
    // still bound and nothing has been sent.
    const TFirmwareFileCheck check = CheckModuleFirmwareFile(image.Lines(), load);
    if (check != TFirmwareFileCheck::Usable) {
        FirmwareFileRefused(this, name, check, resultText(show::muImageNotLoaded));
        return;
    }
    int code = show::muException;
    {
        TUpdateWaitBox wait(waitCaption, false);
        TUpdateStateScope updating(*m_qv);
        code = update(image.Lines());
    }
    Disconnect();
    ShowRepowerForm(W(resultText(code)), this, code != show::muDone);
}

void TMainForm::mnDebugUpdateUIClick() {
    UpdateModuleFromFile(
        ui::NameFilter(QStringLiteral("User Interface Firmware"), {QStringLiteral("UIF")}), u"Updating UI Firmware",
        show::LoadUiModuleImage,
        [this](const std::vector<std::string>& lines) {
            return show::UpdateUiModule(*m_qv, lines, [this](int page, int lastPage, bool& cancel) {
                if (!OnUiUpdateProgress(page, lastPage))
                    cancel = true;
            });
        },
        show::UiUpdateResultText);
}

void TMainForm::mnDebugUpdateBTClick() {
    UpdateModuleFromFile(
        ui::NameFilter(QStringLiteral("Beamtable Firmware"), {QStringLiteral("BTF")}), u"Updating BT Firmware",
        show::LoadBtModuleImage,
        [this](const std::vector<std::string>& lines) {
            return show::UpdateBtModule(*m_qv, lines, [this](int page, int lastPage, bool& cancel) {
                if (!OnBtUpdateProgress(page, lastPage))
                    cancel = true;
            });
        },
        show::BtUpdateResultText);
}

void TMainForm::UpdateMainDMX1Click() {
    const std::string name =
        ChooseFirmwareFile(this, ui::NameFilter(QStringLiteral("Firmware file"), {QStringLiteral("qvs")}));
    if (name.empty() || !m_qv)
        return;
    repaint();
    show::TBinaryData image;
    if (!image.LoadFromFile(name)) {
        FileNotLoaded(this, name);
        return;
    }
    const TFirmwareFileCheck check = CheckMainFirmwareFile(image.GetStream());
    if (check != TFirmwareFileCheck::Usable) {
        FirmwareFileRefused(this, name, check, show::FirmwareUpdateResultText(show::fuImageNotLoaded));
        return;
    }
    {
        TUpdateWaitBox wait(u"Updating QV3-SE Firmware", true);
        // The board leaves the bus and comes back while the update waits for it: the window binds it again
        // only once the update has ended (the private message below switches the device news back on).
        if (m_usb)
            m_usb->Enabled = false;
        m_handshakeRequested = false;
        int code = show::fuException;
        {
            TUpdateStateScope updating(*m_qv);
            code = show::UpdateFirmware(*m_qv, image.GetStream(),
                                        [this](int position, int maximum, const std::string& text) {
                                            OnUpdateStatusCallback(position, maximum, text);
                                        });
        }
        if (code != show::fuDone) {
            os::Messages().MessageBox(this, W(show::FirmwareUpdateResultText(code)), u"Firmware Update Failed.",
                                      os::MB_OK | os::MB_ICONWARNING);
            RecoverAfterFailedUpdate();
        } else {
            OnUsbDeviceRemoval();
            // The update took the board's device objects down itself, so the removal above found nothing
            // bound; the window stays offline until the board is back and bound again.
            if (m_mode != ModeOffline) {
                SetMode(ModeOffline);
                DisableEditorsOutput();
            }
        }
        repaint();
        QCoreApplication::postEvent(this, new TPrivateMessageEvent(TPrivateMessage::HotPlug));
    }
    repaint();
}

// ---------------------------------------------------------------------------------------------------------
// The information page

void TMainForm::RefreshBoardInfo(bool show) {
    PaintBoardInfo(show);
}

void TMainForm::ClearInformationPage() {
    RefreshBoardInfo(false);
}

void TMainForm::RefreshInformationPage() {
    RefreshBoardInfo(Online() && !m_infoGreyed);
}

void TMainForm::PaintBoardInfo(bool show) {
    m_boardInfoLines.clear();
    m_infoGreyed = !show;
    auto add = [this](const char* label, const QString& value) {
        const QString name = QString::fromLatin1(label);
        m_boardInfoLines << (value.isEmpty() ? name : name + QStringLiteral(": ") + value);
    };
    auto separator = [this] { m_boardInfoLines << QString(); };
    if (show && m_qv) {
        const show::TQVInfo& info = m_qv->QVInfo();
        const uint16_t format = m_systemArea ? m_systemArea->InfoMark() : FormatWordNone;
        const bool formatted = format == show::TSystemArea::FormatMark;
        if (format == FormatWordNone) {
            for (const char* label : {"Upload version", "Upload date", "Upload time"})
                add(label, QStringLiteral("Not initialized"));
        } else if (formatted) {
            add("Upload version", FormatInfoNumber("0.00", format / 100.0));
            add("Upload date", DateText(m_systemArea->InfoDate()));
            add("Upload time", TimeText(m_systemArea->InfoTime()));
        } else {
            add("Upload version", QStringLiteral("(Obsolete Data format)"));
            add("Upload date", QStringLiteral("(not known)"));
            add("Upload time", QStringLiteral("(not known)"));
        }
        separator();
        add("Total size", QStringLiteral("%1 MB").arg(m_qv->GetCardSizeMB()));
        if (formatted) {
            const int freeBlocks = m_systemArea->CountFreeBlocks();
            const double freeBytes =
                static_cast<double>(freeBlocks) * std::max(0, info.PagePerBlock - 1) * BytesPerPage;
            add("Free memory", FormatInfoNumber("0.000 MB", freeBytes / BytesPerMb));
            add("Total blocks", QString::number(m_qv->GetUsableBlockCount()));
            add("Free blocks", QString::number(freeBlocks));
        } else {
            add("Free memory", QStringLiteral("no idea"));
            add("Total blocks", QString::number(m_qv->GetUsableBlockCount()));
            add("Free blocks", QStringLiteral("no idea"));
        }
        separator();
        add("Serial Number", QString::fromStdU16String(m_qv->GetSerialText()));
        add("Firmware version", QString::fromStdString(m_qv->GetVersionText()));
        add("Pages per block", QString::number(info.PagePerBlock));
        // A board that reports no pages has no frame size to give.
        add("Maximum points per frame",
            info.PagePerBlock > 0
                ? QString::number((info.PagePerBlock * BytesPerPage - FrameHeaderBytes) / BytesPerPoint)
                : QStringLiteral("-"));
        const uint8_t modules = static_cast<uint8_t>(info.id2Flag);
        add("Daughterboards", DaughterboardNames(modules));
        const auto& block = m_qv->BoardInfoBlock();
        if (Bit(modules, BitUi) || Bit(modules, BitUiSlave))
            add("UI Firmware",
                FormatInfoNumber("0.00", block[UiVersionByte] + block[UiVersionByte + 1] / 100.0));
        if (Bit(modules, BitBt) || Bit(modules, BitBtx)) {
            const uint8_t major = block[BtVersionByte];
            const uint8_t minor = block[BtVersionByte + 1];
            add("BT Firmware", major == 0 && minor == 0 ? QStringLiteral("Standard")
                                                        : QStringLiteral("%1.%2").arg(major).arg(minor));
        }
        separator();
        show::TStrova* device = m_qv->Device();
        add("USB", device && device->IsOperatingAtHighSpeed() ? QStringLiteral("High Speed (480 Mbits/Sec.)")
                                                               : QStringLiteral("Full speed Speed (12 Mbits/Sec.)"));
        driver::STROVA_BANDWIDTH_INFO bandwidth{};
        if (device && device->GetBandwidthInfo(bandwidth) == 0 && bandwidth.TotalBandwidth != 0)
            add("Bandwidth", QStringLiteral("%1 Mbits/Sec. out of %2 Mbits/Sec.")
                                 .arg(bandwidth.ConsumedBandwidth / BitsPerMbit)
                                 .arg(bandwidth.TotalBandwidth / BitsPerMbit));
        else
            add("Bandwidth", QStringLiteral("-"));
        separator();
    }
    pbInfo->update();
}

int TMainForm::InfoLineWidth() const {
    return pbInfo->width() - 6;
}

QFont TMainForm::InfoLineFont(const QString& line) const {
    // A line wider than the page takes the regular weight, then smaller sizes.
    return ui::FittedFont(pbInfo->font(), InfoLineWidth(), InfoMinPixels,
                          [&line](const QFont& font) { return QFontMetrics(font).horizontalAdvance(line); });
}

void TMainForm::pbInfoPaint(QPainter& canvas) {
    const QRect r = pbInfo->rect();
    if (m_infoGreyed) {
        canvas.fillRect(r, ui::ColorToQColor(ui::clBtnShadow));
        canvas.setPen(ui::ColorToQColor(ui::clBtnFace));
    } else {
        const QColor face = ui::ColorToQColor(ui::clBtnFace);
        auto lighter = [](int channel) { return std::min(255, static_cast<int>(channel * Lighten)); };
        canvas.fillRect(r, QColor(lighter(face.red()), lighter(face.green()), lighter(face.blue())));
        canvas.setPen(ui::ColorToQColor(ui::clBtnText));
    }
    const int width = InfoLineWidth();
    int y = InfoTop;
    for (const QString& line : m_boardInfoLines) {
        if (line.isEmpty()) {
            const QPen text = canvas.pen();
            canvas.setPen(QColor(128, 128, 128));
            canvas.drawLine(InfoLeft, y + 1, InfoLeft + width - 1, y + 1);
            canvas.setPen(Qt::white);
            canvas.drawLine(InfoLeft, y + 2, InfoLeft + width - 1, y + 2);
            canvas.setPen(text);
            y += SeparatorStep;
            continue;
        }
        // Only what does not fit even at the smallest size is shortened.
        canvas.setFont(InfoLineFont(line));
        canvas.drawText(QRect(InfoLeft, y, width, InfoBand), Qt::AlignLeft | Qt::AlignVCenter,
                        canvas.fontMetrics().elidedText(line, Qt::ElideRight, width));
        y += InfoRow;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Settings commands

void TMainForm::PrepareSettingsDialog() {
    if (PreviewForm)
        PreviewForm->close();
    if (m_mode == ModePlay)
        mnBlackoutClick(false);
    else if (m_mode == ModePreview)
        show::StopPlayback();
    bbResetLiveControlsClick(false);
}

void TMainForm::nmScannerSettingsClick() {
    core::WriteLog("Scanner Settings", core::LogUserCommand);
    if (!m_scannerConfig || !m_workspace)
        return;
    PrepareSettingsDialog();
    TLiveOutputContext context{*m_scannerConfig, m_qv.get(), CueList(GetCurrentCue())};
    int flags = 0;
    if (!ShowProjectorSettings(context, flags, this))
        return;
    int marked = 0;
    for (int n = 1; n <= show::CueCount; ++n) {
        core::TBoxList* list = CueList(n);
        if (!list || list->Count() == 0)
            continue;
        bool mark = false;
        {
            std::lock_guard guard(show::CueRecordsLock());
            const core::TFrameParams& header = list->Header();
            if ((flags & ScanSetRateChanged) && header.ScanMode() == core::TFrameParams::ScanByRate)
                mark = true;
            if ((flags & ScanSetColorsChanged) && !show::TCuePropsView(*list).ColorOverride())
                mark = true;
            // Cues with their own vector settings do not use the projector's.
            if ((flags & ScanSetVectorChanged) && header.FrameType() != core::TFrameParams::FrameOwnOptions)
                mark = true;
        }
        if (mark) {
            MarkCueForUpload(n);
            ++marked;
        }
    }
    if (marked > 0)
        ShowStatusMessage(W(std::to_string(marked) +
                            " cues must be uploaded again because of changes made to Projector settings"),
                          UploadAgainIcon, UploadAgainSeconds, ui::clInfoBk, ui::clInfoText);
    RefreshUploadCaptions(m_mode == ModeEdit || m_mode == ModePlay || m_mode == ModePreview);
    DG->update();
}

void TMainForm::mnGeometricCorrectionClick() {
    core::WriteLog("Geometric Correction", core::LogUserCommand);
    if (!m_scannerConfig || !m_workspace)
        return;
    PrepareSettingsDialog();
    const std::array<core::TGeoCorrection, show::TScannerConfig::ZoneCount> before = m_scannerConfig->Zones;
    TLiveOutputContext context{*m_scannerConfig, m_qv.get(), CueList(GetCurrentCue())};
    ShowGeoCorrection(context, this);
    for (int z = 0; z < show::TScannerConfig::ZoneCount; ++z) {
        core::TGeoCorrection& zone = m_scannerConfig->Zones[static_cast<size_t>(z)];
        core::BuildGeoCorrectionGrid(zone);
        if (SameCorrection(zone, before[static_cast<size_t>(z)]))
            continue;
        for (int n = 1; n <= show::CueCount; ++n) {
            core::TBoxList* list = CueList(n);
            if (!list || list->Count() == 0)
                continue;
            int cueZone = 0;
            {
                std::lock_guard guard(show::CueRecordsLock());
                cueZone = list->GetProjZone();
            }
            if (cueZone == z)
                MarkCueForUpload(n);
        }
    }
    InvalidateThumbnail(0);
    DG->update();
    SetCurrentCue(-1);
    RefreshUploadCaptions(m_mode == ModeEdit || m_mode == ModePlay || m_mode == ModePreview);
}

// ---------------------------------------------------------------------------------------------------------
// Loopback test and about

void TMainForm::debugLoopbackTestClick() {
    core::WriteLog("TMainForm.debugLoopbackTestClick", core::LogUserCommand);
    if (!Online()) {
        core::WideMsgDlg(u"Loopback test disabled in OFFLINE mode.", os::mtInformation, os::mbOK);
        return;
    }
    std::array<uint32_t, LoopbackRuns.size()> times{};
    std::array<uint32_t, LoopbackRuns.size()> errors{};
    os::IUiServices& ui = os::UiServices();
    ui.ShowMsgForm(u"Connection test", u"USB Connection test, please wait...", false);
    ui.SetMsgProgress(u"", 0);
    bool ran = true;
    try {
        for (size_t i = 0; i < LoopbackRuns.size() && ran; ++i) {
            // The board may go while a run waits for its echoes; a run the connection refused measured nothing.
            ran = Online() && m_qv->LoopbackTest(LoopbackPackets, LoopbackRuns[i].length, times[i], errors[i]);
            if (ran) {
                ui.AddMsgEvent(W("Test " + std::to_string(i + 1) + " passed"), core::LogInfo);
                ui.SetMsgProgress(u"", static_cast<float>(i + 1) / static_cast<float>(LoopbackRuns.size()));
            }
        }
    } catch (...) {
        ui.CloseMsgForm();
        throw;
    }
    ui.CloseMsgForm();
    if (!ran) {
        core::WriteLog("Loopback test: a run could not be made", core::LogWarning);
        core::WideMsgDlg(u"The loopback test could not be run: the board is offline or busy.", os::mtWarning,
                         os::mbOK);
        return;
    }
    QString report;
    for (size_t i = LoopbackRuns.size(); i-- > 0;) {
        report += QStringLiteral("Packet size: %1, time: %2, errors: %3\r\n")
                      .arg(QString::fromLatin1(LoopbackRuns[i].shownSize),
                           FormatInfoNumber("%f", static_cast<double>(times[i])))
                      .arg(errors[i]);
    }
    os::Messages().MessageBox(this, report.toStdU16String(), u"Loopback test results", os::MB_OK);
}

void TMainForm::mnAboutClick() {
    TAboutOdrinForm about(this);
    ui::Dialogs().ExecForm(about);
}

} // namespace app
