#pragma once

// The geometric correction dialog: the correction of the four projection zones, one correction type at a
// time on up to four sliders or by dragging in the preview, with the corrected test pattern or cue frame
// in the preview and, with "Enable laser output" down, on the laser. Cancel or closing puts all four zones
// back as they were when the dialog opened.

#include <QDialog>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/LiveOutputRT.h"
#include "core/ZoneRT.h"
#include "show/ScannerConfigRT.h"

class QCheckBox;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabBar;

namespace core {
class TBoxEx;
class TCadr;
} // namespace core

namespace widgets {
class TFHSlider;
class TFVSlider;
class TLightBtn;
} // namespace widgets

namespace app {

// The correction types, in the order of their buttons.
enum TGeoType : int {
    gtSize,
    gtPosition,
    gtRotation,
    gtLinearity,
    gtSymmetry,
    gtKeystone,
    gtPincushion,
    gtBow,
    gtShear,
    GeoTypeCount
};

class TGeoCorForm final : public QDialog {
public:
    static constexpr int PreviewSize = 260;

    explicit TGeoCorForm(const TLiveOutputContext& context, QWidget* parent = nullptr);
    // Without OK, the four zones are put back as they were at opening, grids included.
    ~TGeoCorForm() override;

    QTabBar* Tabs = nullptr;
    std::array<QRadioButton*, GeoTypeCount> rbType{}; // rbSize .. rbShear, Tag = index
    widgets::TFHSlider* seAX = nullptr;
    widgets::TFVSlider* seAY = nullptr;
    widgets::TFHSlider* seBX = nullptr;
    widgets::TFVSlider* seBY = nullptr;
    QLabel* lbAX = nullptr;
    QLabel* lbAY = nullptr;
    QLabel* lbBX = nullptr;
    QLabel* lbBY = nullptr;
    TPaintBox* PBGeo = nullptr;
    QPushButton* bbResetItem = nullptr;
    QPushButton* bbResetAll = nullptr;
    QRadioButton* rbDisplayGeo = nullptr;
    QRadioButton* rbDisplayCue = nullptr;
    QPushButton* bbCuePrev = nullptr;
    QPushButton* bbCueNext = nullptr;
    widgets::TLightBtn* sbUseOutput = nullptr;
    QCheckBox* cbNotAllowManipulationsFlag = nullptr;
    QPushButton* bbOk = nullptr;
    QPushButton* bbCancel = nullptr;

    int Zone() const;
    int GeoType() const { return m_type; }
    int CueFrame() const { return m_cueFrame; }
    bool Accepted() const { return m_ok; }
    // The main window's word that the board came online or went away.
    void OutputEnabled();
    void OutputDisabled();
    // The corrected frame as the preview last drew it.
    const QImage& Preview() const { return m_preview; }
    // How many times a zone's grid was rebuilt (one per handled change).
    int GridBuilds() const { return m_gridBuilds; }

    // One change of the current zone: flag, grid, preview and output. Public for the drag benchmark.
    void ZoneChanged();

    // --- Developer commands (the popup menu of sbUseOutput).
    QMenu* pmDebugThings = nullptr;
    QAction* mnCreateGeoFrames = nullptr;
    QAction* mnCreateTestPat = nullptr;
    QAction* mnLoadGeoFrames = nullptr;
    QAction* mnLoadPatFrames = nullptr;
    // Writes every frame of the cue as a constant point table into a source unit of the program folder
    // ("GeoFrameRT.h": x, y and colour flags; "PatFrameRT.h": x, y and colour). False when there is no cue
    // or the file cannot be written (the user is told).
    bool CreateGeoFramesUnit();
    bool CreateTestPatUnit();
    // Append the built-in geometry frames and pattern frames to the test-pattern list.
    void LoadGeoFrames();
    void LoadPatFrames();
    int PatternCount() const { return static_cast<int>(m_patterns.size()); }
    // Where the developer commands write their units.
    static std::string UnitFileName(const char* unit);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void ShowValues();
    void SliderChanged(int slider);
    void SetType(int type);
    void UpdatePreview();
    void SendOutput();
    void ResetItem();
    void ResetAll();
    void StepCue(int delta);
    void sbUseOutputClick();
    void PreviewMouseDown(QMouseEvent* event);
    void PreviewMouseMove(QMouseEvent* event);
    void PreviewMouseUp(QMouseEvent* event);
    void WriteLabels();
    widgets::TFHSlider* Slider(int i) const;
    // The frame shown: the zone's test pattern, or the cue's frame.
    const core::TBoxEx* ShownFrame() const;

    TLiveOutputContext m_context;
    std::vector<std::unique_ptr<core::TBoxEx>> m_patterns;
    std::array<core::TGeoCorrection, show::TScannerConfig::ZoneCount> m_backup;
    std::unique_ptr<core::TCadr> m_frame;
    std::unique_ptr<core::TCadr> m_output;
    QImage m_preview;
    bool m_loading = false;
    // Set while one input event moves two sliders, so that they make one change.
    bool m_batch = false;
    bool m_ok = false;
    int m_type = gtSize;
    int m_cueFrame = 0;
    QPoint m_last;
    int m_gridBuilds = 0;
};

// Shows the correction dialog modally through the dialog service. True when closed with OK. Direct feed is
// stopped when the dialog ends, however it ends.
bool ShowGeoCorrection(const TLiveOutputContext& context, QWidget* parent = nullptr);

} // namespace app
