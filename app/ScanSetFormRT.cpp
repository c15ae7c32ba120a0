#include "app/ScanSetFormRT.h"

#include <QCheckBox>
#include <QComboBox>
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
constexpr int PreviewSize = 256;
// The spacings are kept in 1/4.096 of what the sliders show.
constexpr double DensityScale = 4.096;
constexpr double DensityShow = 0.244140625;

int PercentOf(int32_t maximum) {
    return core::SaturatingRound<int>(maximum / 255.0 * 100.0);
}

int32_t MaximumOf(double percent) {
    return core::SaturatingRound<int32_t>(percent / 100.0 * 255.0);
}

widgets::TGHSlider* MakeSlider(QWidget* parent, const QString& caption, int y, double min, double max,
                               double defaultValue) {
    auto* slider = new widgets::TGHSlider(parent);
    slider->setGeometry(8, y, 392, 16);
    slider->SetCaption(caption);
    slider->SetCaptionWidth(170);
    slider->SetMin(min);
    slider->SetMax(max);
    slider->SetEnableDefault(true);
    slider->SetDefaultValue(defaultValue);
    slider->SetValue(defaultValue);
    return slider;
}

widgets::TAdobeSlider* MakeChannel(QWidget* parent, const QString& caption, int y, ui::TColor colour) {
    auto* slider = new widgets::TAdobeSlider(parent);
    slider->setGeometry(8, y, 392, 30);
    slider->SetCaption(caption);
    slider->SetMax(100);
    slider->SetGradient(true);
    slider->SetGradientTo(colour);
    slider->SetEnableDefault(true);
    slider->SetDefaultValue(100);
    return slider;
}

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
    rbDisplayCue->setEnabled(m_context.Cue != nullptr);
    sbCueIndex->setEnabled(false);
    sbCueIndex->setMaximum(m_context.Cue != nullptr ? std::max(m_context.Cue->Count() - 1, 0) : 0);
    core::BuildPatternFrames(m_patterns);
    sbPatIndex->setMaximum(std::max(static_cast<int>(m_patterns.size()) - 1, 0));
    sbUseOutput->setEnabled(BoardOnline(m_context.Board));

    const show::TScannerConfig& scanner = m_context.Scanner;
    m_colorShift = scanner.ColorShift;
    m_defaultKPPS = scanner.DefaultKPPS;
    m_maxR = scanner.MaxR;
    m_maxG = scanner.MaxG;
    m_maxB = scanner.MaxB;
    m_colorMode = scanner.ColorMode;
    m_header = core::DefaultFrameParams();

    FillControls();
    UpdateOutput();
}

TScanSetForm::~TScanSetForm() {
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

    seScanRate = MakeSlider(tsMaster, QStringLiteral("Sample rate (KPPS)"), 16, 5, 30, 20);
    seColorShift = MakeSlider(tsMaster, QStringLiteral("Color shift"), 40, 0, 10, 4);
    auto* lbColorMode = new QLabel(QStringLiteral("Laser type"), tsMaster);
    lbColorMode->setGeometry(8, 80, 120, 20);
    cbColorMode = new QComboBox(tsMaster);
    cbColorMode->setGeometry(180, 78, 220, 24);
    cbColorMode->addItems({QStringLiteral("Three color laser (RGB)"), QStringLiteral("Two color laser (Red-Green)"),
                           QStringLiteral("Single color laser")});
    seMaxR = MakeChannel(tsMaster, QStringLiteral("Red channel intensity"), 118, ui::RGB(255, 0, 0));
    seMaxG = MakeChannel(tsMaster, QStringLiteral("Green channel intensity"), 156, ui::RGB(0, 255, 0));
    seMaxB = MakeChannel(tsMaster, QStringLiteral("Blue channel intensity"), 194, ui::RGB(0, 0, 255));
    cbEnableResampling = new QCheckBox(QStringLiteral("Enable Resampling"), tsMaster);
    cbEnableResampling->setGeometry(8, 240, 200, 20);

    seViDens = MakeSlider(tsVector, QStringLiteral("Visible lines spacing"), 16, 100, 4000, 300);
    seBlDens = MakeSlider(tsVector, QStringLiteral("Blanked lines spacing"), 40, 100, 4000, 800);
    seMinPoints = MakeSlider(tsVector, QStringLiteral("Minimum points at output"), 64, 8, 2000, 200);
    seViStart = MakeSlider(tsVector, QStringLiteral("Visible Line begin"), 104, 0, 10, 1);
    seViEnd = MakeSlider(tsVector, QStringLiteral("Visible Line end"), 128, 0, 10, 1);
    seCorner = MakeSlider(tsVector, QStringLiteral("Visible Corner"), 152, 0, 10, 3);
    seBlStart = MakeSlider(tsVector, QStringLiteral("Blanked Line begin"), 176, 0, 10, 3);
    seBlEnd = MakeSlider(tsVector, QStringLiteral("Blanked Line end"), 200, 0, 10, 3);
    seAng = MakeSlider(tsVector, QStringLiteral("Linear angle to anchor relation"), 240, 0, 18, 7);
    for (widgets::TGHSlider* spacing : {seViDens, seBlDens})
        spacing->SetShowCheckBox(false);

    auto* gbOutput = new QGroupBox(QStringLiteral("Output frame"), this);
    gbOutput->setGeometry(426, 8, ClientWidth - 432, 370);
    pnOutput = new widgets::TActivePanel(gbOutput);
    pnOutput->setGeometry((gbOutput->width() - 258) / 2, 22, 258, 258);
    pnOutput->SetColor(ui::clBlack);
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
    sbUseOutput = new widgets::TLightBtn(gbOutput);
    sbUseOutput->SetKind(widgets::TLightBtnKind::tbsCheck);
    sbUseOutput->SetAllowAllUp(true);
    sbUseOutput->SetGroupIndex(1);
    sbUseOutput->SetCaption(QStringLiteral("Enable laser output"));
    sbUseOutput->setGeometry(10, 340, gbOutput->width() - 20, 25);

    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setGeometry(ClientWidth - 176, ClientHeight - 36, 80, 26);
    bbOK->setDefault(true);
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setGeometry(ClientWidth - 88, ClientHeight - 36, 80, 26);

    // Each control writes its own field only, so that touching one never puts another back through its
    // rounded display value.
    show::TScannerConfig& scanner = m_context.Scanner;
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
    const auto channel = [this](widgets::TAdobeSlider* slider, int32_t show::TScannerConfig::*field) {
        slider->OnChange = [this, slider, field](QWidget*) {
            if (m_loading)
                return;
            m_context.Scanner.*field = MaximumOf(slider->Value());
            UpdateOutput();
        };
    };
    channel(seMaxR, &show::TScannerConfig::MaxR);
    channel(seMaxG, &show::TScannerConfig::MaxG);
    channel(seMaxB, &show::TScannerConfig::MaxB);
    connect(cbColorMode, &QComboBox::currentIndexChanged, this, [this, &scanner](int index) {
        if (!m_loading && index >= 0) {
            scanner.ColorMode = static_cast<uint8_t>(index);
            UpdateOutput();
        }
        UpdateColorEnabling();
    });

    const auto option = [this](widgets::TGHSlider* slider, std::function<void(core::TScanOptions&, int)> write) {
        slider->OnChange = [this, slider, write](QWidget*) {
            if (m_loading)
                return;
            StoreOptions([&](core::TScanOptions& o) { write(o, slider->IntValue()); });
        };
    };
    option(seAng, [](core::TScanOptions& o, int v) { o.SetAngleRep(static_cast<uint8_t>(v)); });
    option(seCorner, [](core::TScanOptions& o, int v) { o.SetCornerRep(static_cast<uint8_t>(v)); });
    option(seViStart, [](core::TScanOptions& o, int v) { o.SetVisStart(static_cast<uint8_t>(v)); });
    option(seViEnd, [](core::TScanOptions& o, int v) { o.SetVisEnd(static_cast<uint8_t>(v)); });
    option(seBlStart, [](core::TScanOptions& o, int v) { o.SetBlStart(static_cast<uint8_t>(v)); });
    option(seBlEnd, [](core::TScanOptions& o, int v) { o.SetBlEnd(static_cast<uint8_t>(v)); });
    option(seMinPoints, [](core::TScanOptions& o, int v) { o.SetMinPoints(static_cast<int16_t>(v)); });
    seViDens->OnChange = [this](QWidget*) {
        if (!m_loading)
            StoreOptions([this](core::TScanOptions& o) {
                o.SetVisDens(core::SaturatingRound<int16_t>(seViDens->Value() * DensityScale));
            });
    };
    seBlDens->OnChange = [this](QWidget*) {
        if (!m_loading)
            StoreOptions([this](core::TScanOptions& o) {
                o.SetBlDens(core::SaturatingRound<int16_t>(seBlDens->Value() * DensityScale));
            });
    };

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
    core::TFrameParams& header = core::DefaultFrameParams();
    core::TScanOptions options = header.ScanOptions();
    write(options);
    options.SetUseViDens(seViDens->Checked());
    options.SetUseBlDens(seBlDens->Checked());
    options.SetUseSineBlank(true);
    options.SetUseSineVis(false);
    header.SetScanOptions(options);
}

void TScanSetForm::FillControls() {
    m_loading = true;
    const core::TScanOptions options = core::DefaultFrameParams().ScanOptions();
    seAng->SetValue(options.AngleRep());
    seCorner->SetValue(options.CornerRep());
    seViStart->SetValue(options.VisStart());
    seViEnd->SetValue(options.VisEnd());
    seViDens->SetValue(options.VisDens() * DensityShow);
    seBlStart->SetValue(options.BlStart());
    seBlEnd->SetValue(options.BlEnd());
    seBlDens->SetValue(options.BlDens() * DensityShow);
    seMinPoints->SetValue(options.MinPoints());
    seViDens->SetChecked(options.UseViDens());
    seBlDens->SetChecked(options.UseBlDens());

    const show::TScannerConfig& scanner = m_context.Scanner;
    cbColorMode->setCurrentIndex(std::min<int>(scanner.ColorMode, show::ColorModeSingle));
    UpdateColorEnabling();
    seColorShift->SetValue(scanner.ColorShift);
    seScanRate->SetValue(scanner.DefaultKPPS);
    seMaxR->SetValue(PercentOf(scanner.MaxR));
    seMaxG->SetValue(PercentOf(scanner.MaxG));
    seMaxB->SetValue(PercentOf(scanner.MaxB));
    m_loading = false;
}

void TScanSetForm::UpdateColorEnabling() {
    const int mode = cbColorMode->currentIndex();
    seMaxR->setEnabled(mode == show::ColorModeRGB || mode == show::ColorModeRedGreen);
    seMaxG->setEnabled(mode == show::ColorModeRGB || mode == show::ColorModeRedGreen);
    seMaxB->setEnabled(mode == show::ColorModeRGB);
}

void TScanSetForm::UpdateOutput() {
    const bool cue = rbDisplayCue->isChecked() && m_context.Cue != nullptr && m_context.Cue->Count() > 0;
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

    if (sbUseOutput->Down())
        QueueLiveFrame(m_context, *m_frame, cue ? TLiveSource::Cue : TLiveSource::Pattern, 0);
}

void TScanSetForm::sbUseOutputClick() {
    if (!BoardOnline(m_context.Board))
        return;
    if (sbUseOutput->Down()) {
        m_context.Board->StartDirectFeed();
        UpdateOutput();
    } else {
        m_context.Board->StopDirectFeed();
    }
}

void TScanSetForm::OutputEnabled() {
    sbUseOutput->setEnabled(true);
}

void TScanSetForm::OutputDisabled() {
    sbUseOutput->SetDown(false);
    sbUseOutput->setEnabled(false);
}

void TScanSetForm::bbOKClick() {
    m_ok = true;
    const show::TScannerConfig& scanner = m_context.Scanner;
    m_result = 0;
    if (scanner.ColorShift != m_colorShift || scanner.DefaultKPPS != m_defaultKPPS)
        m_result |= ScanSetRateChanged;
    if (scanner.MaxR != m_maxR || scanner.MaxG != m_maxG || scanner.MaxB != m_maxB || scanner.ColorMode != m_colorMode)
        m_result |= ScanSetColorsChanged;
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
    core::DefaultFrameParams() = m_header;
}

bool ShowProjectorSettings(const TLiveOutputContext& context, int& flags, QWidget* parent) {
    flags = 0;
    struct FeedStop {
        show::TQuoravelComm* board;
        ~FeedStop() {
            if (board != nullptr && board->IsDirectFeedActive())
                board->StopDirectFeed();
        }
    } feedStop{context.Board};
    TScanSetForm form(context, parent);
    ui::Dialogs().ExecForm(form);
    flags = form.ResultFlags();
    return form.Accepted();
}

} // namespace app
