#pragma once

// The firmware update centre: it opens every connected board itself, lists them with their state, updates
// the main firmware of one board or of every board that needs it and the firmware of the UI and BT modules,
// and follows boards being plugged and unplugged. The main window gives up its own board and device
// notifications before the centre opens and takes them back afterwards.

#include <QDialog>
#include <QPixmap>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace show {
class TComponentUSB;
class TFirmwareModule;
class TQuoravelComm;
class TQuoravelCommCollection;
} // namespace show

namespace ui {
class TCoolTrayIcon;
}

namespace widgets {
class TActivePanel;
}

namespace app {

// The fast-DMX flag of the firmware updates, which the centre's debug menu toggles.
bool FastDmxUpdate();
void SetFastDmxUpdate(bool fast);

class TUpCenterForm final : public QDialog {
public:
    static constexpr int ClientWidth = 760;
    static constexpr int ClientHeight = 420;
    static constexpr int MinWidth = 400;
    static constexpr int MinHeight = 200;
    static constexpr int ItemHeight = 60;
    static constexpr int StartMs = 50;
    static constexpr int InfoRowHeight = 15;
    // The state icons of imlChip.
    static constexpr int ChipReady = 0;
    static constexpr int ChipAttention = 1;
    static constexpr int ChipOffline = 2;
    static constexpr int ChipUpdating = 3;
    static constexpr int ChipCount = 4;
    // The expected main firmware version shown in the caption.
    static constexpr double ExpectedVersion = 6.5;

    // The images come from firmware (the program's built-in ones when nullptr).
    explicit TUpCenterForm(show::TFirmwareModule* firmware = nullptr, QWidget* parent = nullptr);
    ~TUpCenterForm() override;

    // --- The board list.
    int BoardCount() const;
    show::TQuoravelComm* Board(int n) const;
    show::TQuoravelComm* CurrentBoard() const { return m_current; }
    // The icon and state text of a list item.
    std::pair<int, std::u16string> ItemState(int n) const;
    // The three text lines right of the bold names: board, state, firmware.
    std::array<QString, 3> ItemLines(int n) const;
    // The information lines: name and value; an empty name is a separator.
    const std::vector<std::pair<QString, QString>>& InfoLines() const { return m_infoLines; }
    bool NoBoard() const { return m_noBoard; }
    bool Updating() const { return m_updating; }
    const QPixmap& imlChip(int index) const { return m_chips[static_cast<size_t>(index)]; }

    QMenuBar* Menu = nullptr;
    QAction* mnExit = nullptr;
    QAction* mnUpdateAll = nullptr;
    QAction* Reconnect1 = nullptr;
    QMenu* mmDebug = nullptr;
    QAction* mnStartupConnect = nullptr;
    QAction* mnDisconnectAll = nullptr;
    QAction* mnUpdateUiFirmware = nullptr;
    QAction* mnUpdateBTFirmware = nullptr;
    QAction* mnUpdateCurrent = nullptr;
    QAction* mnFastDMXUpdate = nullptr;
    QAction* mnConnectNewBoard = nullptr;
    QAction* mnFSBtoPASfile = nullptr;
    QAction* mnUrgentUIUpdate = nullptr;
    QAction* mnUrgentBTUpdate = nullptr;
    QMenu* pmmList = nullptr;
    QAction* Updatefirmwareofcurrentboard1 = nullptr;
    QListWidget* lbAll = nullptr;
    QLabel* lblStatus = nullptr;
    widgets::TActivePanel* pnInfo = nullptr;
    QWidget* pbInfo = nullptr;
    QToolButton* bbUpdateAll = nullptr;
    QToolButton* sbUpdateMain = nullptr;
    QToolButton* sbUpdateUI = nullptr;
    QToolButton* sbUpdateBt = nullptr;
    QPushButton* bbClose = nullptr;
    QTimer* tmStart = nullptr;
    ui::TCoolTrayIcon* CTI = nullptr;

    // --- Handlers.
    void tmStartTimer();
    void mnStartupConnectClick();
    void mnDisconnectAllClick();
    void Reconnect1Click();
    void mnConnectNewBoardClick();
    void RefreshBoardList();
    void lbAllClick();
    void PaintBoardInfo();
    void sbUpdateMainClick();
    void bbUpdateAllClick();
    void UpdateBoardFirmware(int n);
    // The UI (bt false) or BT module update of the selected board; urgent skips the module detection.
    void UpdateModule(bool bt, bool urgent);
    void mnFastDMXUpdateClick();
    void OnUsbDeviceArrival(bool manual);
    void OnUsbDeviceRemoval();

public:
    // Escape and the close box are refused while an update runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildForm();
    void SelectIndex(int index);
    int SelectedIndex() const;
    // Runs the hot-plug news held back while an update ran.
    void RunDeferredPlugEvents();
    void RemoveGoneBoards();
    void ReselectBySerial();
    void NotConnectedMessage();

    show::TFirmwareModule& m_firmware;
    std::unique_ptr<show::TQuoravelCommCollection> m_boards;
    std::unique_ptr<show::TComponentUSB> m_usb;
    show::TQuoravelComm* m_current = nullptr;
    std::vector<std::pair<QString, QString>> m_infoLines;
    std::array<QPixmap, ChipCount> m_chips;
    bool m_startup = true;
    bool m_noBoard = true;
    bool m_updating = false;
    bool m_arrivalDeferred = false;
    bool m_removalDeferred = false;
    uint32_t m_reselectSerial = 0;
};

// Creates the update centre, shows it modally through the dialog service and destroys it.
void ShowUpdateCenter(QWidget* parent = nullptr, show::TFirmwareModule* firmware = nullptr);

} // namespace app
