/*
 * Edits the projector settings in place and keeps a copy taken at opening. Every slider, the
 * laser-type box and the vector sliders write straight into m_context.Scanner or the default frame
 * parameters, then redraw the preview. m_loading keeps these handlers from writing while
 * FillControls sets the controls from the stored values. OK compares the live values with the copy
 * to build ScanSetResult bits. Any other ending restores the copy from the destructor.
 * ShowProjectorSettings runs the form through the dialog service while holding a TFeedStop for the
 * board.
 */
#include "app/ScanSetFormRT.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>

#include <algorithm>

#include "core/Bitmap24.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/ColorTablesRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "platform/ui/DialogService.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "widgets/ActPanel.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/LightTb.h"

namespace app {

namespace {

constexpr int ClientWidth = 687;
constexpr int ClientHeight = 425;
// The preview bitmap is 256 pixels square and is drawn centred in the 258-pixel output panel.
constexpr int PreviewSize = 256;
constexpr int SliderWidth = 392;

} // namespace

TScanSetForm::TScanSetForm(const TLiveOutputContext& context, QWidget* parent)
    : QDialog(parent), m_context(context), m_frame(std::make_unique<core::TCadr>()) {
    setObjectName(QStringLiteral("TScanSetForm"));
    setWindowTitle(QStringLiteral("Projector Settings"));
    setModal(true);
    setFixedSize(ClientWidth, ClientHeight);
    CreateControls();

    // Creation: the pattern list, the scroll bars, the output button, the backup.
    cbEnableResampling->hide();
    PageControl->setCurrentIndex(0);
    // The cue choice is usable only when a cue was passed in. The cue scroll bar starts disabled
    // because the pattern radio starts checked.
    rbDisplayCue->setEnabled(m_context.Cue != nullptr);
    sbCueIndex->setEnabled(false);
    // Taking the larger of Count-1 and 0 gives an empty cue the valid range 0..0 rather than a
    // negative maximum.
    sbCueIndex->setMaximum(m_context.Cue != nullptr ? std::max(m_context.Cue->Count() - 1, 0) : 0);
    core::BuildPatternFrames(m_patterns);
    sbPatIndex->setMaximum(std::max(static_cast<int>(m_patterns.size()) - 1, 0));
    sbUseOutput->setEnabled(BoardOnline(m_context.Board));

    const show::TScannerConfig& scanner = m_context.Scanner;
    // The backup is taken before FillControls or the user can change anything, so Restore and
    // bbOKClick compare against the opening state.
    m_colorShift = scanner.ColorShift;
    m_defaultKPPS = scanner.DefaultKPPS;
    m_maxR = scanner.MaxR;
    m_maxG = scanner.MaxG;
    m_maxB = scanner.MaxB;
    m_colorMode = scanner.ColorMode;
    // m_header is a TFrameParams member, so this assignment keeps a copy of the whole default
    // header for Restore and the vector-changed test.
    m_header = core::DefaultFrameParams();

    FillControls();
    UpdateOutput();
}

TScanSetForm::~TScanSetForm() {
    // Only bbOKClick sets m_ok, so Cancel, Escape and closing the window all end here with every
    // value put back.
    if (!m_ok)
        Restore();
}

void TScanSetForm::CreateControls() {
    PageControl = new QTabWidget(this);
    PageControl->setGeometry(8, 8, 412, ClientHeight - 16);
    auto* tsMaster = new QWidget;
    auto* tsVector = new QWidget;
    PageControl->addTab(tsMaster, QStringLiteral("Master Scan rate and Color settings"));
    PageControl->addTab(tsVector, QStringLiteral("Vector display settings"));

    seScanRate = MakeSettingSlider(tsMaster, QStringLiteral("Sample rate (KPPS)"), 16, SliderWidth, 5, 30, 20);
    seColorShift = MakeSettingSlider(tsMaster, QStringLiteral("Color shift"), 40, SliderWidth, 0, 10, 4);
    auto* lbColorMode = new QLabel(QStringLiteral("Laser type"), tsMaster);
    lbColorMode->setGeometry(8, 80, 120, 20);
    cbColorMode = new QComboBox(tsMaster);
    cbColorMode->setGeometry(180, 78, 220, 24);
    cbColorMode->addItems({QStringLiteral("Three color laser (RGB)"), QStringLiteral("Two color laser (Red-Green)"),
                           QStringLiteral("Single color laser")});
    seMaxR = MakeChannelSlider(tsMaster, QStringLiteral("Red channel intensity"), 118, SliderWidth, ui::RGB(255, 0, 0));
    seMaxG = MakeChannelSlider(tsMaster, QStringLiteral("Green channel intensity"), 156, SliderWidth, ui::RGB(0, 255, 0));
    seMaxB = MakeChannelSlider(tsMaster, QStringLiteral("Blue channel intensity"), 194, SliderWidth, ui::RGB(0, 0, 255));
    cbEnableResampling = new QCheckBox(QStringLiteral("Enable Resampling"), tsMaster);
    cbEnableResampling->setGeometry(8, 240, 200, 20);

    seViDens = MakeSettingSlider(tsVector, QStringLiteral("Visible lines spacing"), 16, SliderWidth, 100, 4000, 300);
    seBlDens = MakeSettingSlider(tsVector, QStringLiteral("Blanked lines spacing"), 40, SliderWidth, 100, 4000, 800);
    seMinPoints = MakeSettingSlider(tsVector, QStringLiteral("Minimum points at output"), 64, SliderWidth, 8, 2000, 200);
    seViStart = MakeSettingSlider(tsVector, QStringLiteral("Visible Line begin"), 104, SliderWidth, 0, 10, 1);
    seViEnd = MakeSettingSlider(tsVector, QStringLiteral("Visible Line end"), 128, SliderWidth, 0, 10, 1);
    seCorner = MakeSettingSlider(tsVector, QStringLiteral("Visible Corner"), 152, SliderWidth, 0, 10, 3);
    seBlStart = MakeSettingSlider(tsVector, QStringLiteral("Blanked Line begin"), 176, SliderWidth, 0, 10, 3);
    seBlEnd = MakeSettingSlider(tsVector, QStringLiteral("Blanked Line end"), 200, SliderWidth, 0, 10, 3);
    seAng = MakeSettingSlider(tsVector, QStringLiteral("Linear angle to anchor relation"), 240, SliderWidth, 0, 18, 7);
    for (widgets::TGHSlider* spacing : {seViDens, seBlDens})
        spacing->SetShowCheckBox(false);
    {
        // The page's captions share one column, wide enough for the longest of them to show whole.
        constexpr int CaptionGap = 8;
        const std::initializer_list<widgets::TGHSlider*> vector = {seViDens, seBlDens,  seMinPoints, seViStart, seViEnd,
                                                                   seCorner, seBlStart, seBlEnd,     seAng};
        const QFontMetrics metrics(seAng->font());
        int column = seAng->CaptionWidth();
        for (widgets::TGHSlider* slider : vector)
            column = std::max(column, metrics.horizontalAdvance(slider->Caption()) + CaptionGap);
        for (widgets::TGHSlider* slider : vector)
            slider->SetCaptionWidth(column);
    }

    auto* gbOutput = new QGroupBox(QStringLiteral("Output frame"), this);
    gbOutput->setGeometry(426, 8, ClientWidth - 432, 370);
    pnOutput = new widgets::TActivePanel(gbOutput);
    pnOutput->setGeometry((gbOutput->width() - 258) / 2, 22, 258, 258);
    pnOutput->SetColor(ui::clBlack);
    // The preview is centred in the panel: (258 - 256) / 2 = 1 pixel on each side.
    pnOutput->OnPaint = [this](ui::TCanvas& canvas) {
        canvas.Draw((pnOutput->width() - m_preview.width()) / 2, (pnOutput->height() - m_preview.height()) / 2,
                    m_preview);
    };
    rbDisplayPat = new QRadioButton(QStringLiteral("Test pattern"), gbOutput);
    rbDisplayPat->setGeometry(10, 292, 110, 20);
    rbDisplayPat->setChecked(true);
    sbPatIndex = new QScrollBar(Qt::Horizontal, gbOutput);
    sbPatIndex->setGeometry(124, 293, gbOutput->width() - 134, 18);
    rbDisplayCue = new QRadioButton(QStringLiteral("Current Cue"), gbOutput);
    rbDisplayCue->setGeometry(10, 316, 110, 20);
    sbCueIndex = new QScrollBar(Qt::Horizontal, gbOutput);
    sbCueIndex->setGeometry(124, 317, gbOutput->width() - 134, 18);
    sbUseOutput = MakeLiveOutputButton(gbOutput);
    sbUseOutput->setGeometry(10, 340, gbOutput->width() - 20, 25);

    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setGeometry(ClientWidth - 176, ClientHeight - 36, 80, 26);
    bbOK->setDefault(true);
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setGeometry(ClientWidth - 88, ClientHeight - 36, 80, 26);

    // Each control writes its own field only, so that touching one never puts another back through its
    // rounded display value.
    show::TScannerConfig& scanner = m_context.Scanner;
    // Each handler returns early while FillControls runs, so the values it sets are not written
    // back. Otherwise it stores one field and redraws.
    seScanRate->OnChange = [this, &scanner](QWidget*) {
        if (m_loading)
            return;
        scanner.DefaultKPPS = seScanRate->IntValue();
        UpdateOutput();
    };
    seColorShift->OnChange = [this, &scanner](QWidget*) {
        if (m_loading)
            return;
        scanner.ColorShift = seColorShift->IntValue();
        UpdateOutput();
    };
    // A pointer-to-member lets one handler serve the red, green and blue sliders. Each stores its
    // slider's percent converted back by MaximumOfPercent.
    const auto channel = [this](widgets::TAdobeSlider* slider, int32_t show::TScannerConfig::*field) {
        slider->OnChange = [this, slider, field](QWidget*) {
            if (m_loading)
                return;
            m_context.Scanner.*field = MaximumOfPercent(slider->Value());
            UpdateOutput();
        };
    };
    channel(seMaxR, &show::TScannerConfig::MaxR);
    channel(seMaxG, &show::TScannerConfig::MaxG);
    channel(seMaxB, &show::TScannerConfig::MaxB);
    connect(cbColorMode, &QComboBox::currentIndexChanged, this, [this, &scanner](int index) {
        // Index -1 (an emptied box) is never stored. UpdateColorEnabling runs even while loading,
        // so the enabled channels follow the index FillControls sets.
        if (!m_loading && index >= 0) {
            scanner.ColorMode = static_cast<uint8_t>(index);
            UpdateOutput();
        }
        UpdateColorEnabling();
    });

    // The vector sliders report a write function that edits only their own option. StoreOptions
    // applies it unless the form is loading.
    ConnectVectorSliders({seViDens, seBlDens, seMinPoints, seViStart, seViEnd, seCorner, seAng, seBlStart, seBlEnd},
                         [this](const TOptionsWrite& write) {
                             if (!m_loading)
                                 StoreOptions(write);
                         });

    // Only the pattern radio is connected; checking the cue radio unchecks this one, so this
    // handler covers both directions.
    connect(rbDisplayPat, &QRadioButton::toggled, this, [this](bool checked) {
        sbPatIndex->setEnabled(checked);
        sbCueIndex->setEnabled(!checked);
        UpdateOutput();
    });
    connect(sbPatIndex, &QScrollBar::valueChanged, this, [this] { UpdateOutput(); });
    connect(sbCueIndex, &QScrollBar::valueChanged, this, [this] { UpdateOutput(); });
    sbUseOutput->OnClick = [this] { sbUseOutputClick(); };
    connect(bbOK, &QPushButton::clicked, this, [this] { bbOKClick(); });
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TScanSetForm::StoreOptions(const std::function<void(core::TScanOptions&)>& write) {
    // This is a read-modify-write on the default header by reference: the options are read, one
    // field is changed, and the whole set is stored back.
    core::TFrameParams& header = core::DefaultFrameParams();
    core::TScanOptions options = header.ScanOptions();
    write(options);
    // Every store re-applies both density checkbox states and fixes sine blanking on and sine
    // visible off, whichever field the write changed.
    options.SetUseViDens(seViDens->Checked());
    options.SetUseBlDens(seBlDens->Checked());
    options.SetUseSineBlank(true);
    options.SetUseSineVis(false);
    header.SetScanOptions(options);
}

void TScanSetForm::FillControls() {
    // m_loading stays true until the last SetValue below, so the rounded values the controls show
    // never replace the stored ones.
    m_loading = true;
    const core::TScanOptions options = core::DefaultFrameParams().ScanOptions();
    ShowVectorOptions({seViDens, seBlDens, seMinPoints, seViStart, seViEnd, seCorner, seAng, seBlStart, seBlEnd},
                      options);

    const show::TScannerConfig& scanner = m_context.Scanner;
    // A stored mode above ColorModeSingle is shown as that entry. The scanner value itself stays
    // unchanged until the user picks a mode.
    cbColorMode->setCurrentIndex(std::min<int>(scanner.ColorMode, show::ColorModeSingle));
    // This is called directly because setCurrentIndex emits a change only when the index actually
    // changes.
    UpdateColorEnabling();
    seColorShift->SetValue(scanner.ColorShift);
    seScanRate->SetValue(scanner.DefaultKPPS);
    // Channel maxima are shown as percentages; the stored values change only when the user moves a
    // slider.
    seMaxR->SetValue(PercentOfMaximum(scanner.MaxR));
    seMaxG->SetValue(PercentOfMaximum(scanner.MaxG));
    seMaxB->SetValue(PercentOfMaximum(scanner.MaxB));
    m_loading = false;
}

void TScanSetForm::UpdateColorEnabling() {
    const int mode = cbColorMode->currentIndex();
    // RGB enables all three channels and Red-Green enables red and green. Any other index,
    // including single colour, disables all three.
    seMaxR->setEnabled(mode == show::ColorModeRGB || mode == show::ColorModeRedGreen);
    seMaxG->setEnabled(mode == show::ColorModeRGB || mode == show::ColorModeRedGreen);
    seMaxB->setEnabled(mode == show::ColorModeRGB);
}

void TScanSetForm::UpdateOutput() {
    // The cue is drawn only if its radio is checked and the cue exists and has frames; otherwise
    // the current pattern is drawn.
    const bool cue = rbDisplayCue->isChecked() && m_context.Cue != nullptr && m_context.Cue->Count() > 0;
    // The frame is cleared first, so with neither a usable cue nor any pattern the preview is
    // blank.
    m_frame->Clear();
    if (cue) {
        m_frame->LoadFromBox(*m_context.Cue->GetFrame(std::clamp(sbCueIndex->value(), 0, m_context.Cue->Count() - 1)));
    } else if (!m_patterns.empty()) {
        const int index = std::clamp(sbPatIndex->value(), 0, static_cast<int>(m_patterns.size()) - 1);
        m_frame->LoadFromBox(*m_patterns[static_cast<size_t>(index)]);
    }
    core::TBitmap24 bitmap;
    core::PrepareSquareBitmap(bitmap, PreviewSize);
    core::ClearBitmap(bitmap);
    m_frame->DrawToBitmap(bitmap, false);
    m_preview = ui::BitmapToImage(bitmap);
    pnOutput->update();

    // The frame goes to the laser only while the output button is down. The preview is redrawn
    // either way.
    if (sbUseOutput->Down())
        QueueLiveFrame(m_context, *m_frame, cue ? TLiveSource::Cue : TLiveSource::Pattern, 0);
}

void TScanSetForm::sbUseOutputClick() {
    LiveOutputClick(m_context, *sbUseOutput, [this] { UpdateOutput(); });
}

void TScanSetForm::OutputEnabled() {
    EnableLiveOutput(*sbUseOutput, true);
}

void TScanSetForm::OutputDisabled() {
    EnableLiveOutput(*sbUseOutput, false);
}

void TScanSetForm::bbOKClick() {
    // m_ok is set before accept(), so the destructor keeps the edited values.
    m_ok = true;
    const show::TScannerConfig& scanner = m_context.Scanner;
    m_result = 0;
    // Each group adds its own bit. For example, changing only MaxR and ColorShift gives 1 | 2 = 3.
    if (scanner.ColorShift != m_colorShift || scanner.DefaultKPPS != m_defaultKPPS)
        m_result |= ScanSetRateChanged;
    if (scanner.MaxR != m_maxR || scanner.MaxG != m_maxG || scanner.MaxB != m_maxB || scanner.ColorMode != m_colorMode)
        m_result |= ScanSetColorsChanged;
    // The vector bit compares the whole default header with the copy, so any changed scan option
    // or other header field sets it.
    if (!(core::DefaultFrameParams() == m_header))
        m_result |= ScanSetVectorChanged;
    accept();
}

void TScanSetForm::Restore() {
    show::TScannerConfig& scanner = m_context.Scanner;
    scanner.ColorShift = m_colorShift;
    scanner.DefaultKPPS = m_defaultKPPS;
    scanner.MaxR = m_maxR;
    scanner.MaxG = m_maxG;
    scanner.MaxB = m_maxB;
    scanner.ColorMode = m_colorMode;
    // The whole header copy is assigned back, which undoes every vector setting stored through
    // StoreOptions.
    core::DefaultFrameParams() = m_header;
}

bool ShowProjectorSettings(const TLiveOutputContext& context, int& flags, QWidget* parent) {
    flags = 0;
    const TFeedStop feedStop(context.Board);
    // The form lives on the stack. Its destructor runs when this function returns, after the flags
    // and acceptance are read, and restores the values unless OK was pressed.
    TScanSetForm form(context, parent);
    ui::Dialogs().ExecForm(form);
    flags = form.ResultFlags();
    return form.Accepted();
}

} // namespace app
