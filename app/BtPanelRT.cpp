/*
 * Builds a control panel with two pages in a stacked widget: SINGLE at index 0 and DOUBLE at index
 * 1. Each page is laid out at fixed pixel positions: an exclusive group of effect buttons in rows,
 * an FX1 wheel with four speed buttons, two vertical sliders, and on SINGLE a colour mixer. The
 * shown page sets the form's fixed height and the layout by which SendStep splits a sequence step
 * before sending it to the board. On the DOUBLE page, FX 1 to FX 4 are enabled only while output
 * is active or one of FX 5 to FX 8 is down; UpdateDoubleEnabling keeps that after every effect
 * toggle and every SetOutputActive call.
 */
#include "app/BtPanelRT.h"

#include <QButtonGroup>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>

#include "platform/ui/ScreenRT.h"
#include "show/BtSequencerRT.h"
#include "show/QuoravelRT.h"
#include "widgets/FSliderRT.h"
#include "widgets/KnobRT.h"
#include "widgets/LightTb.h"
#include "widgets/RotatorRT.h"

namespace app {

namespace {

constexpr int Margin = 4;
// The effects stand in rows of five left of the sliders.
constexpr int EffectColumns = 5;
constexpr int EffectWidth = 33;
constexpr int EffectHeight = 18;
constexpr int EffectStepX = 35;
constexpr int EffectStepY = 20;
// The wheel is always this size.
constexpr int WheelSize = 100;
constexpr int SliderWidth = 22;
// The two sliders fill the right edge inside the margin; everything else is placed left of them.
constexpr int SliderLeft = TBtPanelForm::PanelWidth - Margin - 2 * SliderWidth;
// Speed buttons start 4 pixels right of the 100-pixel wheel, at x = 108, and stretch to 4 pixels
// short of the sliders.
constexpr int SpeedLeft = Margin + WheelSize + 4;
constexpr int SpeedWidth = SliderLeft - 4 - SpeedLeft;
constexpr int SpeedHeight = 23;
// Buttons are 23 pixels high with 2 pixels between them, so button i sits 25 * i pixels below the
// first.
constexpr int SpeedStep = SpeedHeight + 2;
constexpr int SpeedGroup = 1;
constexpr int SpeedSpacing = 2;
// The smallest font a speed button's caption is fitted down to.
constexpr int MinCaptionPixels = 9;
// The colour mixer's disc fills its height; the brightness bar and its pointer take 27 pixels beside it.
constexpr int MixerHeight = 96;
constexpr int MixerWidth = MixerHeight + 27;

// Indexed by speed 0 to 3, the same index as the glyph each speed button is given.
const char* const SpeedNames[4] = {"Slow", "Med-Slow", "Med-Fast", "Fast"};

constexpr int GlyphSize = 16;
constexpr QRgb GlyphTransparent = qRgb(255, 0, 255);

// One glyph per speed: as many rising bars as the speed's rank, the others left hollow.
QImage SpeedGlyphs() {
    QImage strip(GlyphSize * 4, GlyphSize, QImage::Format_RGB32);
    // The strip holds four 16-pixel glyphs side by side on a GlyphTransparent background.
    strip.fill(GlyphTransparent);
    QPainter p(&strip);
    for (int speed = 0; speed < 4; ++speed) {
        for (int bar = 0; bar < 4; ++bar) {
            // Bar heights are 4, 7, 10 and 13 pixels, all ending on row 13, at x 1, 5, 9 and 13
            // within the glyph; speed 0 fills one bar and speed 3 fills all four.
            const int h = 4 + 3 * bar;
            const QRect r(speed * GlyphSize + 1 + 4 * bar, 14 - h, 3, h);
            p.setPen(QColor(64, 64, 64));
            p.setBrush(bar <= speed ? QBrush(QColor(0, 128, 0)) : Qt::NoBrush);
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
    return strip;
}

} // namespace

TBtPanelForm::TBtPanelForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BtPanelForm"));
    // A button that is down must read as chosen at a glance, which the plain raised look does not give.
    setStyleSheet(QStringLiteral("QToolButton:checked { background-color: palette(highlight); "
                                 "color: palette(highlighted-text); border: 1px solid palette(shadow); "
                                 "border-radius: 2px; }"));
    glyphs = new widgets::TGlyphStorage(this);
    glyphs->SetGlyphWidth(GlyphSize);
    glyphs->SetGlyphHeight(GlyphSize);
    glyphs->SetBitmap(SpeedGlyphs());
    // IsSingleLayout and SetLayout rely on this page order in the stack: index 0 is SINGLE and
    // index 1 is DOUBLE.
    nbLayout = new QStackedWidget(this);
    nbLayout->setObjectName(QStringLiteral("nbLayout"));
    // SINGLE gets five effects and the mixer; DOUBLE gets nine effects and no mixer. mixer is one
    // member, so only one page may build it.
    BuildPage(single, QStringLiteral("SINGLE"), 5, SingleHeight, true);
    BuildPage(twin, QStringLiteral("DOUBLE"), 9, DoubleHeight, false);
    nbLayout->addWidget(single.page);
    nbLayout->addWidget(twin.page);
    // The form takes the notebook's size at creation: the SINGLE page, which the main window starts with.
    nbLayout->setGeometry(0, 0, PanelWidth, SingleHeight);
    setFixedSize(PanelWidth, SingleHeight);
    // Before anything is shown, None is checked and the DOUBLE page's FX 1 to FX 4 enabling is
    // set.
    ResetEffects(true);
    UpdateDoubleEnabling();
}

TBtPanelForm::~TBtPanelForm() = default;

void TBtPanelForm::BuildPage(TPage& page, const QString& name, int effectCount, int height, bool withMixer) {
    page.page = new QWidget(nbLayout);
    page.page->setObjectName(name);
    page.page->setAccessibleName(name);
    page.page->resize(PanelWidth, height);

    // The effects: "None" and "FX 1" ... in rows of five.
    page.effects = new QButtonGroup(page.page);
    page.effects->setExclusive(true);
    for (int i = 0; i < effectCount; ++i) {
        const QString caption = i == 0 ? QStringLiteral("None") : QStringLiteral("FX %1").arg(i);
        auto* button = new QToolButton(page.page);
        button->setText(caption);
        button->setCheckable(true);
        // Button i sits in column i % 5 and row i / 5: FX 7 is at x = 4 + 2 * 35 = 74, y = 4 + 20
        // = 24.
        button->setGeometry(Margin + (i % EffectColumns) * EffectStepX, Margin + (i / EffectColumns) * EffectStepY,
                            EffectWidth, EffectHeight);
        button->setAccessibleName(name + QLatin1Char(' ') + caption);
        page.effects->addButton(button, i);
        page.effectButtons.push_back(button);
    }
    // Rows are rounded up: five effects take one row, so top is 24; nine take two, so top is 44.
    int top = Margin + ((effectCount + EffectColumns - 1) / EffectColumns) * EffectStepY;

    if (withMixer) {
        mixer = new widgets::TCMY(page.page);
        mixer->setGeometry(Margin, top, MixerWidth, MixerHeight);
        mixer->setAccessibleName(QStringLiteral("Colour mixer"));
        // The wheel then starts 4 pixels under the mixer.
        top += MixerHeight + 4;
    }

    // The FX1 wheel with its speed buttons beside it.
    page.wheel = new widgets::TWheel20(page.page);
    page.wheel->move(Margin, top);
    page.wheel->SetCaption(name + QStringLiteral(" FX1 wheel"));
    page.wheel->setToolTip(QStringLiteral("FX1"));
    for (int i = 0; i < 4; ++i) {
        auto* button = new widgets::TLightBtn(page.page);
        button->setGeometry(SpeedLeft, top + 1 + i * SpeedStep, SpeedWidth, SpeedHeight);
        button->SetKind(widgets::TLightBtnKind::tbsCheck);
        button->SetGroupIndex(SpeedGroup);
        button->SetGlyphStorage(glyphs);
        button->SetIndNormal(i);
        button->SetSpacing(SpeedSpacing);
        button->SetCaption(QString::fromLatin1(SpeedNames[i]));
        // The four captions share one font: the one the widest fits in, glyph and spacing beside it, within the
        // flat frame's one pixel each side.
        ui::FitFont(*button, SpeedWidth - 2, MinCaptionPixels, [](const QWidget& b) {
            int widest = 0;
            for (const char* speed : SpeedNames)
                widest = std::max(widest, b.fontMetrics().horizontalAdvance(QString::fromLatin1(speed)));
            return GlyphSize + SpeedSpacing + widest;
        });
        button->setAccessibleName(name + QLatin1Char(' ') + QString::fromLatin1(SpeedNames[i]));
        page.speedButtons[static_cast<size_t>(i)] = button;
    }
    // Slow starts down on each page.
    page.speedButtons[0]->SetDown(true);

    // The two sliders at the right, over the page's whole height.
    for (int i = 0; i < 2; ++i) {
        auto* slider = new widgets::TFVSlider(page.page);
        // Sliders run the page's height less the margin at top and bottom, side by side 22 pixels
        // apart.
        slider->setGeometry(SliderLeft + i * SliderWidth, Margin, SliderWidth, height - 2 * Margin);
        slider->SetKnobPSize(SliderWidth - 8);
        slider->SetMin(SliderMin);
        slider->SetMax(SliderMax);
        slider->SetValue(SliderDefault);
        slider->setAccessibleName(name + QStringLiteral(" slider %1").arg(i + 1));
        // The form filters each slider's events for the right-click reset.
        slider->installEventFilter(this);
        page.sliders[static_cast<size_t>(i)] = slider;
    }

    // Every effect toggle on either page reruns the DOUBLE page's enabling rule.
    connect(page.effects, &QButtonGroup::idToggled, this, [this](int, bool) { UpdateDoubleEnabling(); });
}

bool TBtPanelForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // A right press on any of the four sliders resets it; the press is not consumed and still
        // reaches the slider.
        for (const TPage* page : {&single, &twin}) {
            for (widgets::TFVSlider* slider : page->sliders) {
                if (watched == slider)
                    slider->SetValue(SliderDefault);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TBtPanelForm::ResetEffects(bool boardHasBtModule) {
    // SINGLE's None is always checked. DOUBLE's None is checked only while DOUBLE is shown,
    // whatever boardHasBtModule says. With SINGLE shown and a module present, SINGLE's None is
    // just checked again.
    single.effectButtons[0]->setChecked(true);
    if (!IsSingleLayout() || boardHasBtModule) {
        TPage& shown = IsSingleLayout() ? single : twin;
        shown.effectButtons[0]->setChecked(true);
    }
}

void TBtPanelForm::SetLayout(bool doubleLayout) {
    nbLayout->setCurrentIndex(doubleLayout ? 1 : 0);
    const int height = doubleLayout ? DoubleHeight : SingleHeight;
    // The stack and the form both take the shown page's height.
    nbLayout->setGeometry(0, 0, PanelWidth, height);
    setFixedSize(PanelWidth, height);
}

bool TBtPanelForm::IsSingleLayout() const { return nbLayout->currentIndex() == 0; }

int TBtPanelForm::BoxHeight() const { return (IsSingleLayout() ? SingleHeight : DoubleHeight) + BoxExtra; }

void TBtPanelForm::SetOutputActive(bool active) {
    m_outputActive = active;
    UpdateDoubleEnabling();
}

void TBtPanelForm::UpdateDoubleEnabling() {
    // Returns while the DOUBLE page has fewer than its nine buttons.
    if (twin.effectButtons.size() < 9)
        return;
    bool upperDown = false;
    for (size_t i = 5; i <= 8; ++i)
        upperDown = upperDown || twin.effectButtons[i]->isChecked();
    // For example, with output inactive and FX 5 to FX 8 all up, FX 1 to FX 4 are disabled;
    // pressing FX 6 enables them again.
    const bool enabled = m_outputActive || upperDown;
    for (size_t i = 1; i <= 4; ++i)
        twin.effectButtons[i]->setEnabled(enabled);
}

int TBtPanelForm::SendStep(show::TQuoravelComm& board, const show::TBtSequence::TStep& step) const {
    // The step is split by the layout shown now, and the board's result is returned unchanged.
    const show::TBtState s = show::SplitBtStep(step, IsSingleLayout());
    return board.SendBtState(s.Intensity, s.Red, s.Green, s.Blue, s.FX[0], s.FX[1], s.FX[2], s.FX[3], s.FX[4]);
}

} // namespace app
