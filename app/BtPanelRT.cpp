#include "app/BtPanelRT.h"

#include <QButtonGroup>
#include <QDial>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>

#include "show/BtSequencerRT.h"
#include "show/QuoravelRT.h"

namespace app {

namespace {

constexpr int Margin = 4;
constexpr int EffectWidth = 44;
constexpr int EffectHeight = 22;
constexpr int EffectStep = 46;
constexpr int SliderWidth = 20;

const char* const SpeedNames[4] = {"Slow", "Med-Slow", "Med-Fast", "Fast"};

QToolButton* MakeButton(QWidget* parent, const QString& caption, const QRect& rect) {
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setGeometry(rect);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, const QRect& rect, Qt::Alignment align = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(rect);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

} // namespace

TBtPanelForm::TBtPanelForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BtPanelForm"));
    // A button that is down must read as chosen at a glance, which the plain raised look does not give.
    setStyleSheet(QStringLiteral("QToolButton:checked { background-color: palette(highlight); "
                                 "color: palette(highlighted-text); border: 1px solid palette(shadow); "
                                 "border-radius: 2px; }"));
    nbLayout = new QStackedWidget(this);
    nbLayout->setObjectName(QStringLiteral("nbLayout"));
    BuildPage(single, QStringLiteral("SINGLE"), 5, SingleHeight, true);
    BuildPage(twin, QStringLiteral("DOUBLE"), 9, DoubleHeight, false);
    nbLayout->addWidget(single.page);
    nbLayout->addWidget(twin.page);
    // The form takes the notebook's size at creation: the SINGLE page, which the main window starts with.
    nbLayout->setGeometry(0, 0, PanelWidth, SingleHeight);
    setFixedSize(PanelWidth, SingleHeight);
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
        const int row = i / 5;
        const int column = i % 5;
        const QString caption = i == 0 ? QStringLiteral("None") : QStringLiteral("FX %1").arg(i);
        QToolButton* button = MakeButton(page.page, caption,
                                         QRect(Margin + column * EffectStep, Margin + row * (EffectHeight + 2),
                                               EffectWidth, EffectHeight));
        button->setAccessibleName(name + QLatin1Char(' ') + caption);
        page.effects->addButton(button, i);
        page.effectButtons.push_back(button);
    }
    int top = Margin + ((effectCount + 4) / 5) * (EffectHeight + 2) + 4;

    if (withMixer) {
        // The colour mixer: red, green and blue, with the colour they make beside them.
        const char* const channels[3] = {"R", "G", "B"};
        for (int i = 0; i < 3; ++i) {
            MakeLabel(page.page, QString::fromLatin1(channels[i]), QRect(Margin, top + i * 20, 14, 18));
            auto* slider = new QSlider(Qt::Horizontal, page.page);
            slider->setRange(0, 255);
            slider->setGeometry(Margin + 16, top + i * 20, 150, 18);
            slider->setAccessibleName(QStringLiteral("Colour mixer %1").arg(QString::fromLatin1(channels[i])));
            connect(slider, &QSlider::valueChanged, this, [this] { UpdateSwatch(); });
            mixer[static_cast<size_t>(i)] = slider;
        }
        mixerSwatch = new QFrame(page.page);
        mixerSwatch->setFrameShape(QFrame::Box);
        mixerSwatch->setAutoFillBackground(true);
        mixerSwatch->setGeometry(Margin + 172, top, PanelWidth - 2 * Margin - 172, 58);
        UpdateSwatch();
        top += 64;
    }

    // The FX1 wheel with its speed buttons, and the two sliders at the right.
    const int bottom = height - Margin;
    const int wheelSize = std::min(bottom - top - 14, 96);
    MakeLabel(page.page, QStringLiteral("FX1"), QRect(Margin, top, wheelSize, 14), Qt::AlignHCenter);
    page.wheel = new QDial(page.page);
    page.wheel->setRange(0, 255);
    page.wheel->setWrapping(true);
    page.wheel->setNotchesVisible(true);
    page.wheel->setGeometry(Margin, top + 14, wheelSize, wheelSize);
    page.wheel->setAccessibleName(name + QStringLiteral(" FX1 wheel"));

    page.speeds = new QButtonGroup(page.page);
    page.speeds->setExclusive(true);
    const int speedHeight = std::min((bottom - top) / 4 - 2, 24);
    for (int i = 0; i < 4; ++i) {
        QToolButton* button =
            MakeButton(page.page, QString::fromLatin1(SpeedNames[i]),
                       QRect(Margin + wheelSize + 8, top + i * (speedHeight + 2), 72, speedHeight));
        page.speeds->addButton(button, i);
        page.speedButtons[static_cast<size_t>(i)] = button;
    }
    page.speedButtons[0]->setChecked(true);

    for (int i = 0; i < 2; ++i) {
        auto* slider = new QSlider(Qt::Vertical, page.page);
        slider->setRange(SliderMin, SliderMax);
        slider->setValue(SliderDefault);
        slider->setGeometry(PanelWidth - Margin - (2 - i) * (SliderWidth + 4) + 4, top, SliderWidth, bottom - top);
        slider->setAccessibleName(name + QStringLiteral(" slider %1").arg(i + 1));
        slider->installEventFilter(this);
        page.sliders[static_cast<size_t>(i)] = slider;
    }

    connect(page.effects, &QButtonGroup::idToggled, this, [this](int, bool) { UpdateDoubleEnabling(); });
}

bool TBtPanelForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        for (const TPage* page : {&single, &twin}) {
            for (QSlider* slider : page->sliders) {
                if (watched == slider) {
                    slider->setValue(SliderDefault);
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TBtPanelForm::UpdateSwatch() {
    if (!mixerSwatch || !mixer[2])
        return;
    QPalette palette = mixerSwatch->palette();
    palette.setColor(QPalette::Window, QColor(mixer[0]->value(), mixer[1]->value(), mixer[2]->value()));
    mixerSwatch->setPalette(palette);
}

void TBtPanelForm::ResetEffects(bool boardHasBtModule) {
    single.effectButtons[0]->setChecked(true);
    if (!IsSingleLayout() || boardHasBtModule) {
        TPage& shown = IsSingleLayout() ? single : twin;
        shown.effectButtons[0]->setChecked(true);
    }
}

void TBtPanelForm::SetLayout(bool doubleLayout) {
    nbLayout->setCurrentIndex(doubleLayout ? 1 : 0);
    const int height = doubleLayout ? DoubleHeight : SingleHeight;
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
    if (twin.effectButtons.size() < 9)
        return;
    bool upperDown = false;
    for (size_t i = 5; i <= 8; ++i)
        upperDown = upperDown || twin.effectButtons[i]->isChecked();
    const bool enabled = m_outputActive || upperDown;
    for (size_t i = 1; i <= 4; ++i)
        twin.effectButtons[i]->setEnabled(enabled);
}

int TBtPanelForm::SendStep(show::TQuoravelComm& board, const show::TBtSequence::TStep& step) const {
    const show::TBtState s = show::SplitBtStep(step, IsSingleLayout());
    return board.SendBtState(s.Intensity, s.Red, s.Green, s.Blue, s.FX[0], s.FX[1], s.FX[2], s.FX[3], s.FX[4]);
}

} // namespace app
