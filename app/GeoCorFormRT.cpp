/*
 * Runs the modal geometric correction dialog: the tab picks one scanner zone, the radio buttons
 * pick a correction type, and TypeMaps ties each type to up to four int32 fields of that zone's
 * TGeoCorrection behind seAX, seAY, seBX and seBY. A slider move or a drag in the preview writes
 * its field straight into m_context.Scanner. ZoneChanged then sets the zone's use flag, rebuilds
 * its grid, redraws the preview and, with live output down, queues the shown frame. m_loading
 * mutes the handlers while values are pushed into controls, and m_batch folds several slider moves
 * into one ZoneChanged. Every zone is copied at construction and copied back by the destructor
 * unless OK was pressed.
 */
#include "app/GeoCorFormRT.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "app/MainRT.h"
#include "app/StoreModuleRT.h"
#include "core/Bitmap24.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/ColorTablesRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "platform/os/FileSystem.h"
#include "platform/os/MessageService.h"
#include "platform/os/ProgramDir.h"
#include "platform/ui/CursorRT.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ScreenRT.h"
#include "show/QuoravelRT.h"
#include "widgets/FSliderRT.h"
#include "widgets/LightTb.h"

namespace app {

namespace {

using Field = int32_t core::TGeoCorrection::*;
using core::TGeoCorrection;

constexpr int ClientWidth = 548;
constexpr int ClientHeight = 482;
constexpr int SliderCount = 4;
// 100 on a scaled slider is 1.0 of the parameter (32768).
constexpr double Unit = 32768.0;
constexpr int DrawOffset = 129;
// The widest zoom: 268.8 units to a pixel puts the whole frame range (+-32767) inside the 260-pixel preview
// with a few pixels to spare, at the scale of the projector settings preview, so a cue frame shows whole.
constexpr int DrawZoom = 0;
// The smallest font the zone tabs step down to so that their captions fit.
constexpr int MinTabFontPixels = 9;

// The parameters behind seAX, seAY, seBX, seBY for each type (nullptr: the slider is hidden).
struct TTypeMap {
    // Indexed by slider number: 0 seAX, 1 seAY, 2 seBX, 3 seBY, the same order Slider(i) uses.
    std::array<Field, SliderCount> Fields;
    // True when the slider shows the field in hundredths of Unit: a field of 16384 shows as 50.0,
    // and a slider at 25.0 stores 8192. False (Rotation) shows and stores the raw field value.
    bool Scaled;
};
// Indexed by TGeoType, so its nine entries must follow the enum order and the radio buttons.
const std::array<TTypeMap, GeoTypeCount> TypeMaps = {{
    {{&TGeoCorrection::XSize, &TGeoCorrection::YSize, nullptr, nullptr}, true},
    {{&TGeoCorrection::XPosition, &TGeoCorrection::YPosition, nullptr, nullptr}, true},
    {{&TGeoCorrection::ZRotation, nullptr, nullptr, nullptr}, false},
    {{&TGeoCorrection::XLinearity, &TGeoCorrection::YLinearity, nullptr, nullptr}, true},
    {{&TGeoCorrection::XSymmetry, &TGeoCorrection::YSymmetry, &TGeoCorrection::XSymmetryOffset,
      &TGeoCorrection::YSymmetryOffset},
     true},
    {{&TGeoCorrection::XKeystone, &TGeoCorrection::YKeystone, nullptr, nullptr}, true},
    {{&TGeoCorrection::XPincussion, &TGeoCorrection::YPincussion, &TGeoCorrection::XPincussionOffset,
      &TGeoCorrection::YPincussionOffset},
     true},
    {{&TGeoCorrection::XBow, &TGeoCorrection::YBow, &TGeoCorrection::XBowOffset, &TGeoCorrection::YBowOffset}, true},
    {{&TGeoCorrection::XShear, &TGeoCorrection::YShear, nullptr, nullptr}, true},
}};

// Every parameter that shapes the correction.
constexpr Field ShapeFields[] = {
    &TGeoCorrection::XSize,           &TGeoCorrection::YSize,           &TGeoCorrection::XPosition,
    &TGeoCorrection::YPosition,       &TGeoCorrection::ZRotation,       &TGeoCorrection::XLinearity,
    &TGeoCorrection::YLinearity,      &TGeoCorrection::XKeystone,       &TGeoCorrection::YKeystone,
    &TGeoCorrection::XPincussion,     &TGeoCorrection::YPincussion,     &TGeoCorrection::XPincussionOffset,
    &TGeoCorrection::YPincussionOffset, &TGeoCorrection::XBow,          &TGeoCorrection::YBow,
    &TGeoCorrection::XBowOffset,      &TGeoCorrection::YBowOffset,      &TGeoCorrection::XShear,
    &TGeoCorrection::YShear,          &TGeoCorrection::XSymmetry,       &TGeoCorrection::YSymmetry,
    &TGeoCorrection::XSymmetryOffset, &TGeoCorrection::YSymmetryOffset,
};

// Button captions in TGeoType order; the index of each button is its type.
const char* const TypeCaptions[GeoTypeCount] = {"Size",     "Position",   "Rotation", "Linearity", "Symmetry",
                                                "Keystone", "Pincushion", "Bow",      "Shear"};

// Every slider runs from -100 to 100 in steps of 0.1, shown with one decimal, so for a scaled
// field the slider offers -32768 to 32768 in steps of about 32.8.
void SetupSlider(widgets::TFHSlider* slider) {
    slider->SetMin(-100);
    slider->SetMax(100);
    slider->SetDigits(1);
    slider->SetIncrement(0.1);
    slider->SetMarksType(widgets::TMarksType::mtByStep);
    slider->SetMarksStep(10);
    slider->SetKnobType(widgets::TKnobType::ktRect);
}

} // namespace

// m_frame and m_output are scratch frames owned by the form: the first is filled and corrected for
// the preview, the second carries the shown frame to the board without this form's correction.
TGeoCorForm::TGeoCorForm(const TLiveOutputContext& context, QWidget* parent)
    : QDialog(parent), m_context(context), m_frame(std::make_unique<core::TCadr>()),
      m_output(std::make_unique<core::TCadr>()) {
    setObjectName(QStringLiteral("TGeoCorForm"));
    setWindowTitle(QStringLiteral("Geometric Correction"));
    setModal(true);
    setFixedSize(ClientWidth, ClientHeight);
    core::WriteLog("TGeoCorForm.CreateParams: TGeoCorForm", core::LogInfo);
    CreateControls();

    // Hidden so the user cannot toggle it; ShowValues still sets its check state from the zone.
    cbNotAllowManipulationsFlag->hide();
    m_loading = true;
    // Checking Size fires its toggled handler, which runs SetType(gtSize) and so ShowValues before
    // the backup is taken; ShowValues only reads the zone, so the backup still matches the opening
    // state.
    rbType[gtSize]->setChecked(true);
    bbCuePrev->setEnabled(false);
    bbCueNext->setEnabled(false);
    // Cue display needs a cue with at least one frame; the step buttons stay off until Current Cue
    // is chosen.
    rbDisplayCue->setEnabled(m_context.Cue != nullptr && m_context.Cue->Count() > 0);
    // Fills m_patterns; ShownFrame takes the odd entries as the zones' test patterns.
    core::BuildTestPatterns(m_patterns);
    // Taken before any user change; the destructor copies these back on Cancel or close.
    for (int z = 0; z < show::TScannerConfig::ZoneCount; ++z)
        m_backup[static_cast<size_t>(z)] = m_context.Scanner.Zones[static_cast<size_t>(z)];
    ui::SetControlCursor(PBGeo, CR_HANDO);
    m_loading = false;
    // Shows zone 0's Size values, draws the preview and sends the frame if the output button is
    // down with the feed running.
    ShowValues();
    UpdatePreview();
    // The live output button is usable only while a board is present and online.
    sbUseOutput->setEnabled(BoardOnline(m_context.Board));
    SendOutput();
}

// m_ok is set only by OK, so Cancel, the close box or any other end restores every zone, tabs
// never visited included.
TGeoCorForm::~TGeoCorForm() {
    if (!m_ok) {
        for (int z = 0; z < show::TScannerConfig::ZoneCount; ++z)
            m_context.Scanner.Zones[static_cast<size_t>(z)] = m_backup[static_cast<size_t>(z)];
    }
    // If the dialog ends while the closed-hand cursor of a drag is still set, the default cursor
    // is restored.
    if (ui::ScreenCursor() == CR_HANDC)
        ui::SetScreenCursor(ui::crDefault);
}

void TGeoCorForm::CreateControls() {
    Tabs = new QTabBar(this);
    Tabs->setGeometry(8, 8, ClientWidth - 16, 26);
    for (const char* caption : {"Zone 1: Graphics", "Zone 2: Atmospheric Effects", "Zone 3: Target Beams",
                                "Zone 4: User defined"})
        Tabs->addTab(QString::fromLatin1(caption));
    // All four zones stay in sight with their whole captions: where the style's font makes them wider than
    // the dialog, the tabs write in the regular weight and then in smaller sizes until they fit.
    Tabs->setUsesScrollButtons(false);
    Tabs->setElideMode(Qt::ElideNone);
    Tabs->setExpanding(true);
    // The lambda returns the width the tab bar asks for at its current font; FitFont compares it
    // with the bar's fixed width of 532 pixels (548 - 16).
    ui::FitFont(*Tabs, Tabs->width(), MinTabFontPixels, [](const QWidget& tabs) { return tabs.sizeHint().width(); });

    PBGeo = new TPaintBox(this);
    PBGeo->setGeometry(16, 44, PreviewSize, PreviewSize);
    // Painting only copies the cached m_preview; UpdatePreview recomputes it, so repaints from the
    // window system do no correction work.
    PBGeo->OnPaint = [this](QPainter& painter) { painter.drawImage(0, 0, m_preview); };
    PBGeo->OnMouseDown = [this](QMouseEvent* e) { PreviewMouseDown(e); };
    PBGeo->OnMouseMove = [this](QMouseEvent* e) { PreviewMouseMove(e); };
    PBGeo->OnMouseUp = [this](QMouseEvent* e) { PreviewMouseUp(e); };

    seAY = new widgets::TFVSlider(this);
    seAY->setGeometry(284, 44, 34, 240);
    seBY = new widgets::TFVSlider(this);
    seBY->setGeometry(326, 44, 34, 240);
    seAX = new widgets::TFHSlider(this);
    seAX->setGeometry(16, 314, PreviewSize, 34);
    seBX = new widgets::TFHSlider(this);
    seBX->setGeometry(16, 354, PreviewSize, 34);
    lbAY = new QLabel(this);
    lbAY->setGeometry(280, 288, 42, 18);
    lbBY = new QLabel(this);
    lbBY->setGeometry(322, 288, 42, 18);
    lbAX = new QLabel(this);
    lbAX->setGeometry(284, 322, 50, 18);
    lbBX = new QLabel(this);
    lbBX->setGeometry(284, 362, 50, 18);
    for (QLabel* label : {lbAX, lbAY, lbBX, lbBY})
        label->setAlignment(Qt::AlignCenter);
    // Slider i is tied to TypeMaps field i; the index is captured so each OnChange knows which
    // field to store.
    for (int i = 0; i < SliderCount; ++i) {
        widgets::TFHSlider* slider = Slider(i);
        SetupSlider(slider);
        slider->OnChange = [this, i](QWidget*) { SliderChanged(i); };
    }

    auto* gbType = new QGroupBox(QStringLiteral("Correction"), this);
    gbType->setGeometry(376, 40, 164, 222);
    for (int t = 0; t < GeoTypeCount; ++t) {
        auto* button = new QRadioButton(QString::fromLatin1(TypeCaptions[t]), gbType);
        button->setGeometry(12, 22 + 22 * t, 140, 20);
        button->setProperty("Tag", t);
        // toggled also fires for the button leaving the checked state; only the newly checked one
        // selects its type.
        connect(button, &QRadioButton::toggled, this, [this, t](bool on) {
            if (on)
                SetType(t);
        });
        rbType[static_cast<size_t>(t)] = button;
    }
    bbResetItem = new QPushButton(QStringLiteral("Reset item"), this);
    bbResetItem->setGeometry(376, 270, 164, 26);
    bbResetAll = new QPushButton(QStringLiteral("Reset all items"), this);
    bbResetAll->setGeometry(376, 300, 164, 26);

    auto* gbDisplay = new QGroupBox(QStringLiteral("Display"), this);
    gbDisplay->setGeometry(376, 332, 164, 100);
    rbDisplayGeo = new QRadioButton(QStringLiteral("Test pattern"), gbDisplay);
    rbDisplayGeo->setGeometry(12, 20, 140, 20);
    rbDisplayGeo->setChecked(true);
    rbDisplayCue = new QRadioButton(QStringLiteral("Current Cue"), gbDisplay);
    rbDisplayCue->setGeometry(12, 42, 100, 20);
    bbCuePrev = new QPushButton(QString(QChar(0x25C0)), gbDisplay);
    bbCuePrev->setGeometry(12, 66, 30, 24);
    bbCueNext = new QPushButton(QString(QChar(0x25B6)), gbDisplay);
    bbCueNext->setGeometry(46, 66, 30, 24);

    sbUseOutput = MakeLiveOutputButton(this);
    sbUseOutput->setGeometry(16, 396, PreviewSize, 25);

    cbNotAllowManipulationsFlag = new QCheckBox(
        QStringLiteral("Prevent real-time Zoom, Scale, Position and Rotation controls from affecting this zone"), this);
    cbNotAllowManipulationsFlag->setGeometry(16, 426, ClientWidth - 32, 18);
    auto* lbTip =
        new QLabel(QStringLiteral("Tip: Click and drag the mouse in the window to quickly make adjustments"), this);
    lbTip->setGeometry(16, 452, 340, 22);
    lbTip->setWordWrap(true);
    QFont small = lbTip->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    lbTip->setFont(small);

    bbOk = new QPushButton(QStringLiteral("OK"), this);
    bbOk->setGeometry(376, 446, 78, 26);
    bbOk->setDefault(true);
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setGeometry(462, 446, 78, 26);

    // A new tab means another zone: the sliders take its values first, so output and preview both
    // use the newly selected zone.
    connect(Tabs, &QTabBar::currentChanged, this, [this] {
        ShowValues();
        SendOutput();
        UpdatePreview();
    });
    connect(bbResetItem, &QPushButton::clicked, this, [this] { ResetItem(); });
    connect(bbResetAll, &QPushButton::clicked, this, [this] { ResetAll(); });
    // The two display buttons share a group box and are exclusive, so this one signal covers
    // switching either way; the step buttons follow Current Cue.
    connect(rbDisplayGeo, &QRadioButton::toggled, this, [this] {
        const bool cue = rbDisplayCue->isChecked();
        bbCuePrev->setEnabled(cue);
        bbCueNext->setEnabled(cue);
        UpdatePreview();
        SendOutput();
    });
    connect(bbCuePrev, &QPushButton::clicked, this, [this] { StepCue(-1); });
    connect(bbCueNext, &QPushButton::clicked, this, [this] { StepCue(1); });
    connect(cbNotAllowManipulationsFlag, &QCheckBox::toggled, this, [this](bool checked) {
        // Inverted: a checked box means manipulations are not allowed, flag 0. The m_loading guard
        // keeps ShowValues from writing the flag back while it only displays it.
        if (!m_loading)
            m_context.Scanner.Zone(Zone()).AllowManipulationsFlag = checked ? 0 : 1;
    });
    sbUseOutput->OnClick = [this] { sbUseOutputClick(); };
    pmDebugThings = new QMenu(this);
    pmDebugThings->setObjectName(QStringLiteral("pmDebugThings"));
    mnCreateGeoFrames = pmDebugThings->addAction(QStringLiteral("Create GeoFrames unit"));
    mnCreateTestPat = pmDebugThings->addAction(QStringLiteral("Create TestPat unit"));
    mnLoadGeoFrames = pmDebugThings->addAction(QStringLiteral("Load GeoFrames from Unit"));
    mnLoadPatFrames = pmDebugThings->addAction(QStringLiteral("Load PatFrames"));
    connect(mnCreateGeoFrames, &QAction::triggered, this, [this] { CreateGeoFramesUnit(); });
    connect(mnCreateTestPat, &QAction::triggered, this, [this] { CreateTestPatUnit(); });
    connect(mnLoadGeoFrames, &QAction::triggered, this, [this] { LoadGeoFrames(); });
    connect(mnLoadPatFrames, &QAction::triggered, this, [this] { LoadPatFrames(); });
    // A right click on the live output button opens the developer command menu at the cursor.
    sbUseOutput->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sbUseOutput, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmDebugThings->popup(sbUseOutput->mapToGlobal(at)); });
    // m_ok must be set before accept so the destructor keeps the edited zones.
    connect(bbOk, &QPushButton::clicked, this, [this] {
        m_ok = true;
        accept();
    });
    // Cancel leaves m_ok false, so the destructor restores the backup.
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Maps slider numbers to controls in TypeMaps order; any index above 2 falls to seBY. The vertical
// sliders are returned through the horizontal slider type.
widgets::TFHSlider* TGeoCorForm::Slider(int i) const {
    switch (i) {
    case 0:
        return seAX;
    case 1:
        return seAY;
    case 2:
        return seBX;
    default:
        return seBY;
    }
}

// currentIndex is -1 when the bar has no current tab; the clamp turns that into zone 0 and never
// exceeds ZoneCount - 1, so the result always indexes a real zone.
int TGeoCorForm::Zone() const {
    return std::clamp(Tabs->currentIndex(), 0, show::TScannerConfig::ZoneCount - 1);
}

void TGeoCorForm::ShowValues() {
    // Held while values are pushed so SliderChanged does not store the displayed, tenth-rounded
    // values back into the zone.
    m_loading = true;
    const TGeoCorrection& zone = m_context.Scanner.Zone(Zone());
    const TTypeMap& map = TypeMaps[static_cast<size_t>(m_type)];
    for (int i = 0; i < SliderCount; ++i) {
        const Field field = map.Fields[static_cast<size_t>(i)];
        widgets::TFHSlider* slider = Slider(i);
        if (field != nullptr)
            slider->SetValue(map.Scaled ? zone.*field * 100.0 / Unit : static_cast<double>(zone.*field));
        // A slider without a field is hidden but keeps its last value; its label is hidden with it
        // below.
        slider->setVisible(field != nullptr);
    }
    // isVisibleTo answers relative to the dialog even before it is shown, where isVisible would be
    // false for every slider.
    lbAX->setVisible(seAX->isVisibleTo(this));
    lbAY->setVisible(seAY->isVisibleTo(this));
    lbBX->setVisible(seBX->isVisibleTo(this));
    lbBY->setVisible(seBY->isVisibleTo(this));
    WriteLabels();
    // Flag 0 or below shows as checked, matching the inverted handler in CreateControls.
    cbNotAllowManipulationsFlag->setChecked(zone.AllowManipulationsFlag < 1);
    m_loading = false;
}

void TGeoCorForm::WriteLabels() {
    lbAX->setText(QString::number(seAX->Value(), 'f', 1));
    lbAY->setText(QString::number(seAY->Value(), 'f', 1));
    lbBX->setText(QString::number(seBX->Value(), 'f', 1));
    lbBY->setText(QString::number(seBY->Value(), 'f', 1));
}

void TGeoCorForm::SliderChanged(int slider) {
    if (m_loading)
        return;
    WriteLabels();
    // Only the moved slider is stored: the others show their parameters rounded to a tenth, and writing
    // them back would change what the user did not touch.
    const TTypeMap& map = TypeMaps[static_cast<size_t>(m_type)];
    const Field field = map.Fields[static_cast<size_t>(slider)];
    if (field != nullptr) {
        const double value = Slider(slider)->Value();
        // Back to the int32 field: 50.0 gives 50 / 100 × 32768 = 16384; an unscaled rotation value
        // is stored rounded as it is.
        m_context.Scanner.Zone(Zone()).*field =
            core::SaturatingRound<int32_t>(map.Scaled ? value / 100.0 * Unit : value);
    }
    // During a reset or a drag the caller runs ZoneChanged once after all sliders are set.
    if (!m_batch)
        ZoneChanged();
}

void TGeoCorForm::ZoneChanged() {
    TGeoCorrection& zone = m_context.Scanner.Zone(Zone());
    const TGeoCorrection defaults;
    // Compares each shape field with a default-built TGeoCorrection: any difference turns
    // UseGeometricCorrectionData on, and a zone back at all defaults turns it off.
    const bool shaped =
        std::any_of(std::begin(ShapeFields), std::end(ShapeFields), [&](Field f) { return zone.*f != defaults.*f; });
    zone.UseGeometricCorrectionData = shaped ? 1 : 0;
    // The grid is rebuilt before the preview and output are refreshed; m_gridBuilds counts each
    // rebuild.
    core::BuildGeoCorrectionGrid(zone);
    ++m_gridBuilds;
    UpdatePreview();
    SendOutput();
}

void TGeoCorForm::SetType(int type) {
    // Only changes which fields the sliders show; the zone itself is not touched.
    m_type = type;
    ShowValues();
}

const core::TBoxEx* TGeoCorForm::ShownFrame() const {
    // The Count() > 0 test keeps the clamp's upper bound from falling below 0; a stale m_cueFrame
    // beyond a shrunken cue picks the last frame.
    if (rbDisplayCue->isChecked() && m_context.Cue != nullptr && m_context.Cue->Count() > 0)
        return m_context.Cue->GetFrame(std::clamp(m_cueFrame, 0, m_context.Cue->Count() - 1));
    // Zone z shows pattern 2z + 1: zone 0 entry 1, zone 3 entry 7. With too few patterns the
    // result is nullptr and the preview stays black.
    const size_t index = static_cast<size_t>(2 * Zone() + 1);
    return index < m_patterns.size() ? m_patterns[index].get() : nullptr;
}

void TGeoCorForm::UpdatePreview() {
    // Cleared first, so when there is no frame to show the preview is drawn empty rather than with
    // the previous frame.
    m_frame->Clear();
    if (const core::TBoxEx* shown = ShownFrame())
        m_frame->LoadFromBox(*shown);
    if (m_frame->Count() > 0)
        core::ApplyGeoCorrection(*m_frame, m_context.Scanner.Zone(Zone()), 1, m_frame->Count());
    core::TBitmap24 bitmap(PreviewSize, PreviewSize);
    bitmap.Fill(0);
    m_frame->DrawZoomed(bitmap, DrawOffset, true, DrawZoom, DrawOffset);
    m_preview = ui::BitmapToImage(bitmap);
    // Only schedules a repaint; the paint handler copies m_preview.
    PBGeo->update();
}

void TGeoCorForm::SendOutput() {
    // Nothing is sent unless the output button is down and the board's direct feed runs.
    if (!sbUseOutput->Down() || !show::DirectFeedRunning(m_context.Board))
        return;
    m_output->Clear();
    const core::TBoxEx* shown = ShownFrame();
    if (shown == nullptr)
        return;
    m_output->LoadFromBox(*shown);
    const bool cue = rbDisplayCue->isChecked() && m_context.Cue != nullptr;
    // The frame goes out as loaded; on the pattern path QueueLiveFrame asks for PrepGeoCorrection
    // with this zone.
    QueueLiveFrame(m_context, *m_output, cue ? TLiveSource::Cue : TLiveSource::Pattern, Zone());
}

void TGeoCorForm::ResetItem() {
    // m_batch keeps each slider move from calling ZoneChanged; the fields are then written
    // directly and ZoneChanged runs once.
    m_batch = true;
    for (int i = 0; i < SliderCount; ++i)
        Slider(i)->SetValue(m_type == gtSize && i < 2 ? 100 : 0);
    m_batch = false;
    // Every visible slider is stored, also one that already showed its reset value.
    const TTypeMap& map = TypeMaps[static_cast<size_t>(m_type)];
    TGeoCorrection& zone = m_context.Scanner.Zone(Zone());
    for (int i = 0; i < SliderCount; ++i)
        if (const Field field = map.Fields[static_cast<size_t>(i)])
            zone.*field = m_type == gtSize ? static_cast<int32_t>(Unit) : 0;
    ZoneChanged();
}

void TGeoCorForm::ResetAll() {
    TGeoCorrection& zone = m_context.Scanner.Zone(Zone());
    // Resets the current zone only; the other zones keep their values.
    core::ResetGeoCorrection(zone);
    // The beam zone also gets its manipulations flag cleared, which shows as a checked box.
    if (Zone() == show::TScannerConfig::BeamZone)
        zone.AllowManipulationsFlag = 0;
    ++m_gridBuilds;
    // ShowValues runs before SendOutput and UpdatePreview so the controls show the reset values;
    // ZoneChanged is not called here.
    ShowValues();
    SendOutput();
    UpdatePreview();
}

void TGeoCorForm::StepCue(int delta) {
    if (m_context.Cue == nullptr)
        return;
    // The upper bound is at least 0, so with an empty cue the clamp's bounds stay ordered and the
    // index becomes 0.
    m_cueFrame = std::clamp(m_cueFrame + delta, 0, std::max(m_context.Cue->Count() - 1, 0));
    UpdatePreview();
    SendOutput();
}

void TGeoCorForm::sbUseOutputClick() {
    core::WriteLog("TGeoCorForm.sbUseOutputClick", core::LogInfo);
    // LiveOutputClick starts or stops the direct feed from the button state and, on start, sends
    // the current frame at once.
    LiveOutputClick(m_context, *sbUseOutput, [this] { SendOutput(); });
}

void TGeoCorForm::OutputEnabled() {
    // Used when the main window reports a board; OutputDisabled also pops the button up, after
    // which SendOutput returns at once.
    EnableLiveOutput(*sbUseOutput, true);
}

void TGeoCorForm::OutputDisabled() {
    EnableLiveOutput(*sbUseOutput, false);
}

void TGeoCorForm::PreviewMouseDown(QMouseEvent* event) {
    ui::SetScreenCursor(CR_HANDC);
    // Where the drag starts; each move is measured from the previous point.
    m_last = event->position().toPoint();
}

void TGeoCorForm::PreviewMouseMove(QMouseEvent* event) {
    const Qt::MouseButtons buttons = event->buttons();
    // Moves without the left or right button down, hovering included, change nothing.
    if ((buttons & (Qt::LeftButton | Qt::RightButton)) == 0)
        return;
    const QPoint at = event->position().toPoint();
    const int dx = at.x() - m_last.x();
    // Reversed because screen y grows downward: moving the mouse up 3 pixels gives dy = 3 and
    // raises the vertical slider by 3.0.
    const int dy = m_last.y() - at.y();
    // Updated before the zero test, so each event measures from the one before it.
    m_last = at;
    if (dx == 0 && dy == 0)
        return;
    // Both axes (and both pairs) of one move make a single change: one grid, one frame.
    m_batch = true;
    // One pixel moves a slider by 1.0, which on a scaled field is 1/100 of Unit, about 328. Left
    // drags the A pair, right the B pair, both buttons all four.
    if (buttons & Qt::LeftButton) {
        seAX->SetValue(seAX->Value() + dx);
        seAY->SetValue(seAY->Value() + dy);
    }
    if (buttons & Qt::RightButton) {
        seBX->SetValue(seBX->Value() + dx);
        seBY->SetValue(seBY->Value() + dy);
    }
    m_batch = false;
    ZoneChanged();
}

void TGeoCorForm::PreviewMouseUp(QMouseEvent*) {
    ui::SetScreenCursor(ui::crDefault);
}

void TGeoCorForm::keyPressEvent(QKeyEvent* event) {
    // Escape neither cancels nor closes this dialog.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ShowGeoCorrection(const TLiveOutputContext& context, QWidget* parent) {
    // Declared first and so destroyed last, after the form has kept or restored the zones; the
    // TOutputListening object is destroyed before the form. Accepted is read while the form still
    // exists.
    const TFeedStop feedStop(context.Board);
    TGeoCorForm form(context, parent);
    const TOutputListening listening(form);
    ui::Dialogs().ExecForm(form);
    return form.Accepted();
}

// ---------------------------------------------------------------------------------------------------------
// Developer commands

namespace {

// Bits of the GeoFrame unit's colour flags.
constexpr uint8_t FlagRed = 1, FlagGreen = 2, FlagBlue = 4;

// Rounds to the nearest integer in the current rounding mode and clamps to the int16 range:
// 40000.4 gives 32767, -12.6 gives -13.
int16_t Coordinate(float value) {
    return static_cast<int16_t>(std::clamp(static_cast<long>(std::nearbyint(value)), -32768L, 32767L));
}

// The colour word's channels (red lowest).
uint8_t Channel(int32_t colour, int shift) {
    // Example: colour 0x00FF8040 gives red 0x40 at shift 0, green 0x80 at 8, blue 0xFF at 16; the
    // cast keeps only the low eight bits.
    return static_cast<uint8_t>(static_cast<uint32_t>(colour) >> shift);
}

// Writes one table per frame of the cue; point writes one point's initialiser.
bool WriteUnit(QWidget* parent, const core::TBoxList* cue, const char* unit, const char* pointType,
               const char* tableName, const std::function<std::string(const core::TPointRec&)>& point) {
    // No cue or an empty cue writes nothing and returns false without telling the user.
    if (!cue || cue->Count() == 0)
        return false;
    std::string text = std::string("// Generated by the geometric correction window from ") +
                       std::to_string(cue->Count()) + " frames.\n#pragma once\n\n#include <cstdint>\n\nnamespace " +
                       unit + " {\n\n";
    core::TCadr frame;
    // Tables are numbered from 1: a three-frame cue gives Frame1, Frame2 and Frame3 (PatFrame1 and
    // on for the pattern unit). Each frame is extracted into the same TCadr before its points are
    // written.
    for (int i = 0; i < cue->Count(); ++i) {
        cue->GetFrame(i)->ExtractCadr(&frame);
        text += "inline constexpr " + std::string(pointType) + " " + tableName + std::to_string(i + 1) + "[] = {\n";
        for (int p = 0; p < frame.Count(); ++p)
            text += "    " + point(frame.Points()[p]) + ",\n";
        text += "};\n\n";
    }
    text += std::string("} // namespace ") + unit + "\n";
    const std::string name = TGeoCorForm::UnitFileName(unit);
    std::string error;
    // The whole text is built first and written in one call; on failure the error goes to a
    // warning box and nothing is logged.
    if (!os::WriteFileReplacing(name, text, &error)) {
        os::Messages().MessageBox(parent, os::Utf8ToUtf16(error), u"Geometric Correction", os::MB_OK | os::MB_ICONWARNING);
        return false;
    }
    core::WriteLog("Unit written: " + name, core::LogInfo);
    return true;
}

} // namespace

std::string TGeoCorForm::UnitFileName(const char* unit) {
    // The unit name with .h, appended to ProgramDir as it returns it.
    return os::ProgramDir() + unit + ".h";
}

bool TGeoCorForm::CreateGeoFramesUnit() {
    // Any non-zero channel sets its flag, so only on or off survives: 0x000080FF gives red and
    // green, flags 3.
    return WriteUnit(this, m_context.Cue, "GeoFrameRT", "TGeoFramePoint", "Frame", [](const core::TPointRec& p) {
        const uint8_t flags = (Channel(p.Color, 0) ? FlagRed : 0) | (Channel(p.Color, 8) ? FlagGreen : 0) |
                              (Channel(p.Color, 16) ? FlagBlue : 0);
        return "{" + std::to_string(Coordinate(p.X)) + ", " + std::to_string(Coordinate(p.Y)) + ", " +
               std::to_string(flags) + "}";
    });
}

bool TGeoCorForm::CreateTestPatUnit() {
    return WriteUnit(this, m_context.Cue, "PatFrameRT", "TPatFramePoint", "PatFrame", [](const core::TPointRec& p) {
        char colour[16];
        // The full colour word as eight hex digits, such as 0x00FF8040; the 16-byte buffer holds
        // these 10 characters and the terminator.
        std::snprintf(colour, sizeof(colour), "0x%08X", static_cast<uint32_t>(p.Color));
        return "{" + std::to_string(Coordinate(p.X)) + ", " + std::to_string(Coordinate(p.Y)) + ", " + colour + "}";
    });
}

// Appends a fresh set from BuildTestPatterns after the existing entries; indices already in use,
// the zone patterns included, do not move.
void TGeoCorForm::LoadGeoFrames() {
    std::vector<std::unique_ptr<core::TBoxEx>> frames;
    core::BuildTestPatterns(frames);
    for (auto& frame : frames)
        m_patterns.push_back(std::move(frame));
}

// As LoadGeoFrames, with the frames of BuildPatternFrames.
void TGeoCorForm::LoadPatFrames() {
    std::vector<std::unique_ptr<core::TBoxEx>> frames;
    core::BuildPatternFrames(frames);
    for (auto& frame : frames)
        m_patterns.push_back(std::move(frame));
}

} // namespace app
