#pragma once

// The cue properties dialog: size, end mode, projection zone, rates, colour override, compression and the
// cue's own vector settings. Every change goes straight into the cue's two records (under the cue-records
// lock, since PC playback copies them while it plays the cue), so that the laser shows it at once; Cancel
// puts both records back byte for byte as they were when the dialog opened.

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>

#include "app/LiveOutputRT.h"
#include "core/FrameParams.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace core {
class TBoxList;
} // namespace core

namespace show {
class TCueProps;
class TSystemArea;
} // namespace show

namespace widgets {
class TAdobeSlider;
class TGHSlider;
class TGSpinEdit;
class TLightBtn;
} // namespace widgets

namespace app {

// What the dialog works on. Live.Cue is the frame list edited (required); CueNumber its cue number 1..432,
// or a negative number for a frame list that is not a workspace cue; SystemArea the card image that gives
// the cue's and the card's blocks (nullptr: none read). The caller keeps them alive while the dialog is open.
struct TCuePropContext {
    TLiveOutputContext Live;
    int CueNumber = -1;
    const show::TSystemArea* SystemArea = nullptr;
};

// The block text of the information tab: "<KB> KB  (<n> blocks)".
QString CueBlockText(int blocks);

class TCuePropForm final : public QDialog {
public:
    explicit TCuePropForm(const TCuePropContext& context, QWidget* parent = nullptr);
    // Stops the playback the dialog started; without OK puts back both records as they were at opening.
    ~TCuePropForm() override;

    QTabWidget* PageControl = nullptr;
    QWidget* tsSettings = nullptr;
    QWidget* tsOutput = nullptr;
    QWidget* tsVector = nullptr;
    QWidget* tsInfo = nullptr;
    // Settings.
    widgets::TGHSlider* seSizeX = nullptr;
    widgets::TGHSlider* seSizeY = nullptr;
    QComboBox* cbAni = nullptr;
    widgets::TGSpinEdit* seLastFrameReps = nullptr;
    QLabel* lblLastFrameReps = nullptr;
    QComboBox* cbZone = nullptr;
    QCheckBox* cbDisableRandomTrig = nullptr;
    QCheckBox* cbAutoStart = nullptr;
    QComboBox* cbResample = nullptr;
    // Output.
    QRadioButton* rbUseScanRate = nullptr;
    QRadioButton* rbUseKPPS = nullptr;
    widgets::TGHSlider* seScanRate = nullptr;
    widgets::TGHSlider* seKPPS = nullptr;
    widgets::TGHSlider* seColorShift = nullptr;
    QCheckBox* cbEnableRGBScale = nullptr;
    widgets::TAdobeSlider* seR = nullptr;
    widgets::TAdobeSlider* seG = nullptr;
    widgets::TAdobeSlider* seB = nullptr;
    // Vector settings.
    QCheckBox* cbLocalVector = nullptr;
    QLabel* lblSpacing = nullptr;
    QLabel* lblAnchorAndAngle = nullptr;
    widgets::TGHSlider* seViDens = nullptr;
    widgets::TGHSlider* seBlDens = nullptr;
    widgets::TGHSlider* seMinPoints = nullptr;
    widgets::TGHSlider* seViStart = nullptr;
    widgets::TGHSlider* seViEnd = nullptr;
    widgets::TGHSlider* seCorner = nullptr;
    widgets::TGHSlider* seAng = nullptr;
    widgets::TGHSlider* seBlStart = nullptr;
    widgets::TGHSlider* seBlEnd = nullptr;
    QPushButton* bbResetToDefaults = nullptr;
    // Information.
    QLabel* lbID = nullptr;
    QLabel* lbDate = nullptr;
    QLabel* lbBlocksOfCue = nullptr;
    QLabel* lbTotalBlocks = nullptr;
    QLabel* lbFreeBlocks = nullptr;
    QLabel* lblAniDuration = nullptr;
    QPushButton* bbCalculateDuration = nullptr;
    // Playback of the cue and the dialog's buttons.
    widgets::TLightBtn* sbPlay = nullptr;
    widgets::TLightBtn* sbStop = nullptr;
    widgets::TLightBtn* sbPause = nullptr;
    widgets::TLightBtn* sbPrev = nullptr;
    widgets::TLightBtn* sbNext = nullptr;
    QPushButton* bbOK = nullptr;
    QPushButton* bbCancel = nullptr;

    // Fills the controls from the records (all-zero colour maxima become 255 in the record itself).
    void ShowCueInfo();
    // The main window's word that a board came online or went away: the playback buttons show or hide,
    // then playback stops.
    void OutputEnabled();
    void OutputDisabled();
    void CalculateDuration();

    bool Accepted() const { return m_accepted; }
    // Set by OK when either record differs from the opening state.
    bool Changed() const { return m_changed; }
    const TCuePropContext& Context() const { return m_context; }

private:
    // Both records and the list header (which keeps the projection zone), as bytes.
    struct TBackup {
        std::array<uint8_t, 128> Props{};
        core::TFrameParams Params;
        core::TFrameParams ListHeader;
        friend bool operator==(const TBackup&, const TBackup&) = default;
    };

    void CreateControls();
    void ConnectControls();
    TBackup TakeBackup() const;
    void RestoreBackup();
    // Writes under the cue-records lock, unless the controls are being filled.
    void Store(const std::function<void(show::TCueProps& props, core::TFrameParams& params)>& write);
    void StoreOptions(const std::function<void(core::TScanOptions& options)>& write);
    TVectorSliders VectorSliders() const;
    void UpdateRateEnabling();
    void UpdateVectorEnabling();
    void UpdateEndModeEnabling();
    void ShowCardInfo();
    void sbPlayClick();
    void sbStopClick();
    void sbPauseClick();
    void bbOKClick();

    TCuePropContext m_context;
    core::TBoxList& m_cue;
    TBackup m_backup;
    bool m_accepted = false;
    bool m_changed = false;
    bool m_loading = false;
};

// The dialog open at the moment (nullptr: none), for the main window's board notices.
TCuePropForm* CuePropForm();

// Shows the cue properties modally through the dialog service, playing the cue while it is open. True when
// closed with OK and a byte of the cue's records changed; otherwise the records are as they were.
bool EditCueProperties(const TCuePropContext& context, QWidget* parent = nullptr);

} // namespace app
