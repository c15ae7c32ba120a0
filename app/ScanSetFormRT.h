#pragma once

// The projector settings dialog: the projector's default sample rate, colour shift, colour mode and channel
// maxima, and the default vector settings that every cue without its own uses. It shows a built-in pattern
// or a frame of the current cue and, with "Enable laser output" down, sends it to the laser, so that the
// user sees each change. Cancel puts back every value as it was when the dialog opened.

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

#include "app/LiveOutputRT.h"
#include "core/FrameParams.h"

class QComboBox;
class QCheckBox;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTabWidget;

namespace core {
class TBoxEx;
class TCadr;
} // namespace core

namespace widgets {
class TActivePanel;
class TAdobeSlider;
class TGHSlider;
class TLightBtn;
} // namespace widgets

namespace app {

// Result flags of ShowProjectorSettings: which groups of settings the user changed.
enum ScanSetResult : int {
    ScanSetRateChanged = 1,   // default sample rate or colour shift
    ScanSetColorsChanged = 2, // a channel maximum or the colour mode
    ScanSetVectorChanged = 4, // the default frame parameter header
};

class TScanSetForm final : public QDialog {
public:
    explicit TScanSetForm(const TLiveOutputContext& context, QWidget* parent = nullptr);
    // Without OK, every value backed up at opening is put back.
    ~TScanSetForm() override;

    QTabWidget* PageControl = nullptr;
    widgets::TGHSlider* seScanRate = nullptr;
    widgets::TGHSlider* seColorShift = nullptr;
    QComboBox* cbColorMode = nullptr;
    widgets::TAdobeSlider* seMaxR = nullptr;
    widgets::TAdobeSlider* seMaxG = nullptr;
    widgets::TAdobeSlider* seMaxB = nullptr;
    widgets::TGHSlider* seMinPoints = nullptr;
    widgets::TGHSlider* seViDens = nullptr;
    widgets::TGHSlider* seBlDens = nullptr;
    widgets::TGHSlider* seViStart = nullptr;
    widgets::TGHSlider* seViEnd = nullptr;
    widgets::TGHSlider* seCorner = nullptr;
    widgets::TGHSlider* seBlStart = nullptr;
    widgets::TGHSlider* seBlEnd = nullptr;
    widgets::TGHSlider* seAng = nullptr;
    widgets::TActivePanel* pnOutput = nullptr;
    QRadioButton* rbDisplayPat = nullptr;
    QRadioButton* rbDisplayCue = nullptr;
    QScrollBar* sbPatIndex = nullptr;
    QScrollBar* sbCueIndex = nullptr;
    widgets::TLightBtn* sbUseOutput = nullptr;
    QCheckBox* cbEnableResampling = nullptr;
    QPushButton* bbOK = nullptr;
    QPushButton* bbCancel = nullptr;

    bool Accepted() const { return m_ok; }
    int ResultFlags() const { return m_result; }
    // The main window's word that the board came online or went away.
    void OutputEnabled();
    void OutputDisabled();
    // The frame the preview shows and output sends, as it was last drawn.
    const QImage& Preview() const { return m_preview; }

private:
    void CreateControls();
    void FillControls();
    void UpdateColorEnabling();
    void UpdateOutput();
    void sbUseOutputClick();
    void bbOKClick();
    void Restore();
    // Stores one field of the default vector settings with the writes every store makes.
    void StoreOptions(const std::function<void(core::TScanOptions&)>& write);

    TLiveOutputContext m_context;
    std::vector<std::unique_ptr<core::TBoxEx>> m_patterns;
    std::unique_ptr<core::TCadr> m_frame;
    QImage m_preview;

    // Backup taken at opening.
    int32_t m_colorShift = 0;
    int32_t m_defaultKPPS = 0;
    int32_t m_maxR = 0;
    int32_t m_maxG = 0;
    int32_t m_maxB = 0;
    uint8_t m_colorMode = 0;
    core::TFrameParams m_header;

    bool m_ok = false;
    int m_result = 0;
    bool m_loading = false;
};

// Shows the projector settings modally through the dialog service. True when closed with OK; flags gets
// the ScanSetResult bits. Direct feed is stopped when the dialog ends, however it ends.
bool ShowProjectorSettings(const TLiveOutputContext& context, int& flags, QWidget* parent = nullptr);

} // namespace app
