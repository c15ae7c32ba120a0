// The main window's live controls (zoom, position and rotation, fade, colour, visible points, animation
// speed, scan rate), their ± buttons, resets and knob captions; the system timer's tick; the activity lights;
// the sound trigger; and the hosting of the BT effects panel and the BT sequencer box.

#include "app/MainRT.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/BtPanelRT.h"
#include "app/BtSeqRT.h"
#include "app/StoreModuleRT.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/ui/CanvasRT.h"
#include "show/BtSequencerRT.h"
#include "show/CueNumbers.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/WorkRT.h"
#include "widgets/FSliderRT.h"
#include "widgets/KnobRT.h"
#include "widgets/LightTb.h"
#include "widgets/MaxBox.h"
#include "widgets/PaintedControl.h"

namespace app {

namespace {

// SendBTState takes a step as a nine-byte array, so this assert stops the build if the sequence's
// step size differs from that.
static_assert(show::TBtSequence::StepSize == 9, "a BT step is nine bytes");

// Log levels for WriteLog: a reset from the button logs as a user command, one from code as an
// entry that bbResetLiveControlsClick closes with LogLeave at its end.
constexpr int32_t LogFromControl = core::LogUserCommand;
constexpr int32_t LogFromCode = core::LogEnter;
constexpr int32_t LogTriggerMode = core::LogStep;
constexpr int32_t LogBtState = core::LogStep;

// The ranges and start values of the live controls.
constexpr double PercentMin = 0;
// Fade, Points and Zoom run from 0 to 100 and start at 100, which is also the value they reset to.
constexpr double PercentMax = 100;
// Animation speed and scan rate share this range and start at 100.
constexpr double RateMin = 25;
constexpr double RateMax = 200;
constexpr double RateDefault = 100;
// The colour slider runs 0..255, and its value is sent to the board unchanged.
constexpr double ColorMax = 255;
// At the top of the range the knob shows 250 / 64 ≈ 3.9 s, while the beat filter holds 250 / 100 =
// 2.5 s.
constexpr double DeadTimeMax = 250;
// The rotation knobs run from -180 to 180 degrees and start at 0.
constexpr int RotationLimit = 180;
// The pad's centre on its coarse scale (used by sbResetPositionClick); PadCentreFine is the centre
// on its fine scale (used by SetFine).
constexpr int PadCentre = 128;
constexpr int PadCentreFine = 0x8000;
// The ± buttons' steps.
constexpr int SliderStep = 5;
// Each system tick moves a slider whose ± button is active by its step: 5 per tick for most, 2 for
// the scan rate.
constexpr int ScanRateStep = 2;
// Sent values.
constexpr double RateFactor = 1.28;
constexpr int RateSentMin = 32;
constexpr int ByteMax = 255;
// Rotation scale is cos(angle) × 127 + 128: 0° gives 255, ±90° gives 128, and ±180° gives 1.
constexpr double ScaleAmplitude = 127;
constexpr double ScaleCentre = 128;
// The knob captions of the colour slider.
constexpr int ColorNormalBelow = 32;
constexpr int ColorWhiteAbove = 224;
// The dead-time knob shows value / 64 seconds, the beat filter uses value / 100 seconds.
constexpr double DeadTimeShownPerSecond = 64;
constexpr double DeadTimeFilterPerSecond = 100;
// "Sound Beat Simulation" sends this byte to the board, which answers with a beat.
constexpr uint8_t ByteSimulateBeat = 101;
// Each activity light is a 16-pixel square, both in the light strip and in the status bar.
constexpr int LightSize = 16;
// The radio group of the trigger-mode buttons.
constexpr int TriggerGroup = 1;

// Layout of the boxes, in the form's pixels.
constexpr int BoxTop = 22;
constexpr int RowHeight = 28;
constexpr int LabelLeft = 6;
constexpr int LabelWidth = 60;
constexpr int StepButtonWidth = 18;
// Sliders start at 6 + 60 + 18 + 2 = 86 pixels, which leaves room for the caption and the "-"
// button.
constexpr int SliderLeft = LabelLeft + LabelWidth + StepButtonWidth + 2;
constexpr int SliderWidth = 138;
constexpr int SliderHeight = 26;
// The boxes are 250 pixels wide; their contents keep the label's margin on the right too.
constexpr int BoxInnerWidth = 250 - 2 * LabelLeft;
constexpr int BoxInnerRight = LabelLeft + BoxInnerWidth;
constexpr int HalfButtonWidth = (BoxInnerWidth - 4) / 2;
constexpr int BtPanelLeft = 4;
constexpr int BtPanelTop = 20;

// Maps 0..100 onto 0..255: for example 40 gives 102 and 100 gives 255; the clamp catches values
// outside the range.
int PercentToByte(double v) {
    return std::clamp(core::SaturatingRound<int>(v / 100.0 * ByteMax), 0, ByteMax);
}

// Scales a rate by 1.28 and clamps the result to 32..255, so the lowest rate sent is never below
// 32.
int RateToByte(double v) {
    return std::clamp(core::SaturatingRound<int>(v * RateFactor), RateSentMin, ByteMax);
}

// The cosine makes the scale the same for +θ and -θ, so for example -60° and 60° send the same
// value.
int RotationToScale(int degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    return std::clamp(core::SaturatingRound<int>(std::cos(radians) * ScaleAmplitude + ScaleCentre), 0, ByteMax);
}

// The slider's value rounded to an int, which is how every control value is compared, captioned
// and stored.
int Rounded(const widgets::TFHSlider* slider) {
    return core::SaturatingRound<int>(slider->Value());
}

// Which bar picture a slider paints its bar with.
enum class TBarPicture { Zoom, Fade, Color, Points, Speed, Scan, DeadTime, Count };

// Passes right-button presses on the watched controls and labels to the main window's reset. The control
// still gets the press afterwards (the pad pops out or docks back on it).
class TRightButtonReset final : public QObject {
public:
    // The filter is parented to the given object, which therefore owns it; a single instance
    // serves every control it is installed on.
    TRightButtonReset(QObject* parent, std::function<void(QWidget*)> reset)
        : QObject(parent), m_reset(std::move(reset)) {}

    // The base filter is returned, which does not consume the event, so the control still gets its
    // right press after the reset.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            if (auto* widget = qobject_cast<QWidget*>(watched))
                m_reset(widget);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QWidget*)> m_reset;
};

// The activity lights: the owner paints them.
class TLightsBox final : public widgets::TPaintedControl {
public:
    using TPaintedControl::TPaintedControl;
    // May be left empty, in which case Paint draws nothing.
    std::function<void(QPainter&)> OnPaint;

protected:
    void Paint(ui::TCanvas& canvas) override {
        if (OnPaint)
            OnPaint(canvas.Painter());
    }
};

// Builds a 128×8 horizontal ramp: column x gets colourAt(x / 127), so the first column is at t = 0
// and the last exactly at t = 1.
QImage GradientBar(const std::function<QColor(double)>& colourAt) {
    constexpr int Width = 128;
    constexpr int Height = 8;
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int x = 0; x < Width; ++x) {
        const QColor c = colourAt(static_cast<double>(x) / (Width - 1));
        for (int y = 0; y < Height; ++y)
            image.setPixelColor(x, y, c);
    }
    return image;
}

// The low byte gives red, the next byte green and the third byte blue; the top byte is ignored.
QColor FromColorRef(int32_t rgb) {
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

} // namespace

// The live controls' own state: each slider with its caption, ± buttons, direction and reset value, the
// bar pictures and the light strip.
struct TMainForm::TLiveState {
    // One row per slider: the widgets it owns, its ± state and the handler that pushes its value
    // out.
    struct Slider {
        widgets::TFHSlider* slider = nullptr;
        QLabel* label = nullptr;
        widgets::TLightBtn* down = nullptr;
        widgets::TLightBtn* up = nullptr;
        // 0 when idle; otherwise the signed amount NudgeLiveControls adds on each system tick (for
        // example ±5, or ±2 for the scan rate).
        int32_t direction = 0;
        double resetValue = 0;
        // The slider's start value; resets go back to it.
        TBarPicture picture = TBarPicture::Zoom;
        // The user-change handler (fromControl).
        std::function<void(bool)> userChange;
    };
    // Rows in build order: Fade, Color, Points, Speed, Scan rate, Zoom, Dead time.
    std::vector<Slider> sliders;
    // Indexed by TBarPicture and empty until BuildLiveBitmaps fills it; OnPaintBar skips a null
    // image.
    std::array<QImage, static_cast<size_t>(TBarPicture::Count)> bars;
    // One 16-pixel column per colour, with the off state in the top row and the on state in the
    // bottom row.
    QImage lightStrip;
    // A QPointer becomes null if the box is destroyed through its Qt parent first, so the delete
    // in the destructor then does nothing.
    QPointer<TBtSeqBox> seqBox;
    // Not owned here; it points at the form's m_btSequencer and is kept only so the destructor can
    // clear its step callback.
    show::TBtSequencer* sequencer = nullptr;
    // The rotation-knob captions, kept so ResetLiveControl can match a right-click on a caption to
    // its knob.
    QLabel* lbRX = nullptr;
    QLabel* lbRY = nullptr;
    QLabel* lbRZ = nullptr;

    // A linear search; it returns null for any control that is not a slider row, such as the knobs
    // or the pad.
    Slider* Find(const widgets::TFHSlider* slider) {
        for (Slider& s : sliders) {
            if (s.slider == slider)
                return &s;
        }
        return nullptr;
    }

    ~TLiveState() {
        // The sequencer box unhooks itself from the sequencer when it goes, so it must go while the
        // sequencer is still there; and no beat may reach a window being taken down.
        if (sequencer)
            sequencer->OnSendStep = nullptr;
        // data() is null if the box has already been destroyed, and deleting null is a no-op.
        delete seqBox.data();
    }
};

// Deletes the state in this file, where TLiveState is a complete type.
void TMainForm::DeleteLiveState(TLiveState* state) {
    delete state;
}

// Points into a list that m_btSequencer owns, so it is valid only after BuildLiveControls has
// created the sequencer.
show::TBtSequenceList* TMainForm::BtList() const {
    return &m_btSequencer->BtList();
}

show::TBtSequenceList* TMainForm::BtxList() const {
    return &m_btSequencer->BtxList();
}

// ---------------------------------------------------------------------------------------------------------
// Building

void TMainForm::BuildLiveControls() {
    // The state must exist before any row is built, because the rows' lambdas reach their own
    // entry through m_live->Find.
    m_live.reset(new TLiveState);
    TLiveState& live = *m_live;
    // A single filter is shared by every reset target; exceptions are reported through
    // AppEventsException instead of leaving through Qt's event dispatch.
    auto* resetFilter = new TRightButtonReset(this, [this](QWidget* widget) {
        try {
            ResetLiveControl(widget);
        } catch (const std::exception& error) {
            AppEventsException(error.what());
        }
    });
    const auto label = [](QWidget* parent, const QString& text, int x, int y, int w) {
        auto* l = new QLabel(text, parent);
        l->setGeometry(x, y, w, SliderHeight);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return l;
    };
    // The ± buttons point the way their slider moves.
    const auto stepButton = [this](QWidget* parent, const char* name, int glyph, const QString& hint, int x, int y) {
        widgets::TLightBtn* b =
            MakeCaptionButton(parent, name, QString(), QRect(x, y + 3, StepButtonWidth, SliderHeight - 6));
        UseToolGlyph(b, glyph);
        b->SetHint(hint);
        return b;
    };
    // One row: caption, "-" button, slider, "+" button (a slider without a step has no buttons).
    const auto sliderRow = [&](QWidget* box, widgets::TFHSlider*& slider, const char* name, const QString& caption,
                               int y, double min, double max, double start, int step, const char* downName,
                               const char* upName, widgets::TLightBtn*& down, widgets::TLightBtn*& up,
                               TBarPicture picture, std::function<void(bool)> userChange) {
        TLiveState::Slider row;
        row.label = label(box, caption, LabelLeft, y, LabelWidth);
        // name + 2 drops the two-letter prefix, so "seFade" gives the label the name "lbFade".
        row.label->setObjectName(QStringLiteral("lb") + QString::fromLatin1(name + 2));
        slider = new widgets::TFHSlider(box);
        slider->setObjectName(QString::fromLatin1(name));
        slider->setAccessibleName(caption);
        slider->setGeometry(SliderLeft, y, SliderWidth, SliderHeight);
        slider->SetMin(min);
        slider->SetMax(max);
        slider->SetValue(start);
        slider->SetKnobType(widgets::TKnobType::ktRect);
        slider->SetKnobLSize(34);
        slider->SetKnobPSize(16);
        slider->SetBarSize(8);
        // The bar picture says enough: no tick marks.
        slider->SetMarksColor(slider->Color());
        row.slider = slider;
        // The start value doubles as the reset value for both ResetLiveControl and
        // bbResetLiveControlsClick.
        row.resetValue = start;
        row.picture = picture;
        row.userChange = std::move(userChange);
        // The dead-time row passes a step of 0 and null names, so it gets no ± buttons.
        if (step != 0) {
            down = stepButton(box, downName, gs::PointLeft, QStringLiteral("Move down"), LabelLeft + LabelWidth, y);
            up = stepButton(box, upName, gs::PointRight, QStringLiteral("Move up"), SliderLeft + SliderWidth + 2, y);
            // A click only sets the row's direction; the slider moves on later system ticks in
            // NudgeLiveControls until it reaches an end or the user drags it.
            down->OnClick = Guarded([this, slider, step] { LiveStepClick(slider, -step); });
            up->OnClick = Guarded([this, slider, step] { LiveStepClick(slider, step); });
            row.down = down;
            row.up = up;
        }
        // The row is looked up at click time; passing true makes LiveSliderChanged clear any
        // running ± movement.
        slider->OnUserClick = [userClick = Guarded([this, slider] {
                                   if (TLiveState::Slider* s = m_live->Find(slider))
                                       s->userChange(true);
                               })](QWidget*) { userClick(); };
        // Draws the row's bar picture stretched over the bar; nothing is drawn before
        // BuildLiveBitmaps has run.
        slider->OnPaintBar = [this, slider](QWidget*, ui::TCanvas& canvas, const ui::TRect& rect) {
            const TLiveState::Slider* s = m_live->Find(slider);
            const QImage& bar = s ? m_live->bars[static_cast<size_t>(s->picture)] : QImage();
            if (bar.isNull())
                return;
            // Inset by 1 pixel on every side: for a bar from 10 to 110, the picture covers 11 to
            // 109, which is 98 pixels wide.
            const QRect r(rect.Left + 1, rect.Top + 1, rect.Right - rect.Left - 2, rect.Bottom - rect.Top - 2);
            if (r.width() > 0 && r.height() > 0)
                canvas.Painter().drawImage(r, bar);
        };
        slider->OnPaintKnob = [this, slider](QWidget*, ui::TCanvas& canvas, const ui::TRect& rect) {
            QPainter& p = canvas.Painter();
            const QRect r(rect.Left + 2, rect.Top + 2, rect.Right - rect.Left - 4, rect.Bottom - rect.Top - 4);
            const int value = Rounded(slider);
            // For colours between 32 and 224 the knob is a swatch of that palette colour;
            // LiveKnobCaption gives no text for that range.
            if (slider == seColor && value >= ColorNormalBelow && value <= ColorWhiteAbove) {
                p.fillRect(r, FromColorRef(show::PaletteColorToRgb(value)));
                return;
            }
            QFont font = slider->font();
            font.setPixelSize(9);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(r, Qt::AlignCenter, LiveKnobCaption(slider));
        };
        // Right-clicking either the slider or its caption resets the row.
        for (QWidget* w : {static_cast<QWidget*>(slider), static_cast<QWidget*>(row.label)})
            w->installEventFilter(resetFilter);
        live.sliders.push_back(std::move(row));
    };

    // "Color": fade, colour and visible points.
    int y = BoxTop;
    // Fade starts at 100.
    sliderRow(gbColor, seFade, "seFade", QStringLiteral("Fade"), y, PercentMin, PercentMax, PercentMax, SliderStep,
              "sbFadeDown", "sbFadeUp", sbFadeDown, sbFadeUp, TBarPicture::Fade,
              [this](bool fromControl) { seFadeUserClick(fromControl); });
    y += RowHeight;
    // Colour starts at 0, whose caption is "Norm.".
    sliderRow(gbColor, seColor, "seColor", QStringLiteral("Color"), y, 0, ColorMax, 0, SliderStep, "sbColorDown",
              "sbColorUp", sbColorDown, sbColorUp, TBarPicture::Color,
              [this](bool fromControl) { seColorUserClick(fromControl); });
    y += RowHeight;
    sliderRow(gbColor, seVisPoints, "seVisPoints", QStringLiteral("Points"), y, PercentMin, PercentMax, PercentMax,
              SliderStep, "sbVisPointsDown", "sbVisPointsUp", sbVisPointsDown, sbVisPointsUp, TBarPicture::Points,
              [this](bool fromControl) { seVisPointsUserClick(fromControl); });
    // Fits three rows: the last row's top is 22 + 56 = 78, so the box becomes 78 + 28 + 6 = 112
    // pixels high.
    gbColor->resize(gbColor->width(), y + RowHeight + 6);

    // "Playback": animation speed and scan rate, and the reset of all the live controls below them.
    y = BoxTop;
    // Speed and scan rate both start at 100; the scan rate steps by 2 instead of 5.
    sliderRow(gbPlayback, seAniSpeed, "seAniSpeed", QStringLiteral("Speed"), y, RateMin, RateMax, RateDefault,
              SliderStep, "sbAniSpeedDown", "sbAniSpeedUp", sbAniSpeedDown, sbAniSpeedUp, TBarPicture::Speed,
              [this](bool fromControl) { seAniSpeedUserClick(fromControl); });
    y += RowHeight;
    sliderRow(gbPlayback, seScanRate, "seScanRate", QStringLiteral("Scan rate"), y, RateMin, RateMax, RateDefault,
              ScanRateStep, "sbScanRateDown", "sbScanRateUp", sbScanRateDown, sbScanRateUp, TBarPicture::Scan,
              [this](bool fromControl) { seScanRateUserClick(fromControl); });
    // A 4-pixel gap separates the last slider from the reset-all button.
    y += RowHeight + 4;
    bbResetLiveControls = new QPushButton(QStringLiteral("Reset All Live Control Parameters"), gbPlayback);
    bbResetLiveControls->setObjectName(QStringLiteral("bbResetLiveControls"));
    bbResetLiveControls->setGeometry(LabelLeft, y, BoxInnerWidth, 24);
    // Passes true, so the reset logs as a user command and no LogLeave follows.
    connect(bbResetLiveControls, &QPushButton::clicked, this, Guarded([this] { bbResetLiveControlsClick(true); }));
    gbPlayback->resize(gbPlayback->width(), y + 30);

    // "Zoom".
    widgets::TLightBtn* noButton = nullptr;
    // Zoom is a single row and starts at 100.
    sliderRow(gbZoom, seZoom, "seZoom", QStringLiteral("Zoom"), BoxTop, PercentMin, PercentMax, PercentMax,
              SliderStep, "sbZoomDown", "sbZoomUp", sbZoomDown, sbZoomUp, TBarPicture::Zoom,
              [this](bool fromControl) { seZoomUserClick(fromControl); });
    gbZoom->resize(gbZoom->width(), BoxTop + RowHeight + 6);

    // "Position and Rotation": the half-size pad, the three rotation knobs and their resets.
    ffPos = new widgets::TFieldXY(gbPosition);
    ffPos->setObjectName(QStringLiteral("ffPos"));
    ffPos->setAccessibleName(QStringLiteral("Position"));
    ffPos->SetTwoSize(true);
    ffPos->move(LabelLeft, BoxTop);
    ffPos->SetFine(PadCentreFine, PadCentreFine);
    // Guarded wraps the handler; the QWidget argument of OnChange is dropped.
    ffPos->OnChange = [change = Guarded([this] { ffPosChange(); })](QWidget*) { change(); };
    ffPos->installEventFilter(resetFilter);
    // The knob column sits 6 pixels to the right of the pad.
    const int knobLeft = LabelLeft + ffPos->width() + 6;
    // Each knob runs from -180 to 180 and starts at 0, with its caption to the right of it.
    const auto knob = [&](widgets::TKnobL*& k, const char* name, QLabel*& caption, const QString& text, int top,
                          std::function<void()> change) {
        k = new widgets::TKnobL(gbPosition);
        k->setObjectName(QString::fromLatin1(name));
        k->setAccessibleName(text);
        k->SetMin(-RotationLimit);
        k->SetMax(RotationLimit);
        k->SetPosition(0);
        k->move(knobLeft, top);
        k->OnChange = [change = Guarded(std::move(change))](QWidget*) { change(); };
        caption = new QLabel(text, gbPosition);
        // name + 2 turns "seRX" into "lbRX".
        caption->setObjectName(QStringLiteral("lb") + QString::fromLatin1(name + 2));
        const int captionLeft = knobLeft + k->width() + 2;
        // The caption stretches from just right of the knob to the inner right edge of the box.
        caption->setGeometry(captionLeft, top + 12, BoxInnerRight - captionLeft, 18);
        k->installEventFilter(resetFilter);
        caption->installEventFilter(resetFilter);
    };
    // The knobs stand 48 pixels apart, so the three of them take up 144 pixels.
    knob(seRX, "seRX", live.lbRX, QStringLiteral("X rotation"), BoxTop, [this] { seRXChange(); });
    knob(seRY, "seRY", live.lbRY, QStringLiteral("Y rotation"), BoxTop + 48, [this] { seRYChange(); });
    knob(seRZ, "seRZ", live.lbRZ, QStringLiteral("Z rotation"), BoxTop + 96, [this] { seRZChange(); });
    // The reset buttons go under whichever is taller, the pad or the 144-pixel knob column.
    const int resetTop = BoxTop + std::max(ffPos->height(), 144) + 4;
    sbResetPosition = MakeCaptionButton(gbPosition, "sbResetPosition", QStringLiteral("Reset position"),
                                        QRect(LabelLeft, resetTop, HalfButtonWidth, 22));
    sbResetPosition->OnClick = Guarded([this] { sbResetPositionClick(); });
    // Right-aligned, so the two half-width buttons together fill the box's inner width.
    sbResetROTO = MakeCaptionButton(gbPosition, "sbResetROTO", QStringLiteral("Reset rotation"),
                                    QRect(BoxInnerRight - HalfButtonWidth, resetTop, HalfButtonWidth, 22));
    sbResetROTO->OnClick = Guarded([this] { sbResetROTOClick(); });
    gbPosition->resize(gbPosition->width(), resetTop + 28);

    // "Sound Triggering": the trigger mode, the simulated beat and the dead time.
    const auto triggerButton = [&](widgets::TLightBtn*& b, const char* name, const QString& text, int top) {
        b = MakeCaptionButton(gbSoundTrig, name, text, QRect(LabelLeft, top, 164, 20));
        b->SetKind(widgets::TLightBtnKind::tbsCheck);
        b->SetGroupIndex(TriggerGroup);
        b->OnClick = Guarded([this] { sbTrigDisabledClick(); });
    };
    triggerButton(sbTrigDisabled, "sbTrigDisabled", QStringLiteral("Disable"), BoxTop);
    triggerButton(sbTrigPage, "sbTrigPage", QStringLiteral("Enabled within current page"), BoxTop + 22);
    triggerButton(sbTrigAll, "sbTrigAll", QStringLiteral("Enabled within all pages"), BoxTop + 44);
    // Triggering starts disabled.
    sbTrigDisabled->SetDown(true);
    sbSoundTrig =
        MakeCaptionButton(gbSoundTrig, "sbSoundTrig", QStringLiteral("Beat"), QRect(LabelLeft + 168, BoxTop, 70, 42));
    sbSoundTrig->SetHint(QStringLiteral("Sound Beat Simulation"));
    // The beat goes out at the press already, and once more with the click.
    sbSoundTrig->OnMouseDown = [press = Guarded([this] { sbSoundTrigClick(); })](Qt::MouseButton button,
                                                                                 Qt::KeyboardModifiers, int, int) {
        if (button == Qt::LeftButton)
            press();
    };
    sbSoundTrig->OnClick = Guarded([this] { sbSoundTrigClick(); });
    // x = 6 + 168 + 27 = 201, so the 16-pixel light's centre (209) lines up under the 70-pixel
    // Beat button's centre (174 + 35).
    pbBeat->setGeometry(LabelLeft + 168 + 27, BoxTop + 46, LightSize, LightSize);
    // The dead time has no ± buttons and starts at DefaultDeadTime; its handler takes no
    // fromControl flag.
    sliderRow(gbSoundTrig, seDeadTime, "seDeadTime", QStringLiteral("Dead time"), BoxTop + 68, 0, DeadTimeMax,
              DefaultDeadTime, 0, nullptr, nullptr, noButton, noButton, TBarPicture::DeadTime,
              [this](bool) { seDeadTimeUserClick(); });
    gbSoundTrig->resize(gbSoundTrig->width(), BoxTop + 68 + RowHeight + 6);

    // "BT Effects" and "BT Sequencer".
    m_btSequencer = std::make_unique<show::TBtSequencer>();
    live.sequencer = m_btSequencer.get();
    m_btSequencer->OnSendStep = [this](const show::TBtSequence::TStep& step) { SendBTState(step); };
    BtPanel = new TBtPanelForm(gbBtEffects);
    BtPanel->setObjectName(QStringLiteral("BtPanelForm"));
    BtPanel->move(BtPanelLeft, BtPanelTop);
    BtPanel->show();
    // An overlay placed over the effects panel while a sequence plays; it starts hidden and is
    // shown by OnPlayChanged.
    auto* info = new QFrame(gbBtEffects);
    info->setObjectName(QStringLiteral("pnBtPlayInfo"));
    info->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    info->setAutoFillBackground(true);
    auto* infoLayout = new QVBoxLayout(info);
    auto* infoText = new QLabel(QStringLiteral("The BT sequencer is playing.\nIts steps set the effects."), info);
    infoText->setAlignment(Qt::AlignCenter);
    infoLayout->addWidget(infoText);
    auto* stopPlaying = new QPushButton(QStringLiteral("Stop sequence playing"), info);
    stopPlaying->setObjectName(QStringLiteral("TntBitBtn1"));
    infoLayout->addWidget(stopPlaying);
    info->hide();
    pnBtPlayInfo = info;
    // The box holds a reference to the sequencer, so it must go before the sequencer does, which
    // ~TLiveState ensures.
    BtSeqBox = new TBtSeqBox(*m_btSequencer, gbBtSequencer);
    BtSeqBox->setObjectName(QStringLiteral("BtSeqBox"));
    BtSeqBox->move(BtPanelLeft, BtPanelTop);
    // Handing the box to the state makes the state delete it.
    live.seqBox = BtSeqBox;
    connect(stopPlaying, &QPushButton::clicked, this, Guarded([this] { BtSeqBox->StopSequencePlaying(); }));
    UseToolGlyph(BtSeqBox->sbSeqPrev, gs::PointLeft);
    UseToolGlyph(BtSeqBox->sbSeqNext, gs::PointRight);
    // The overlay takes the panel's current geometry each time, because SetBtPanelLayout can
    // change the panel's height.
    BtSeqBox->OnPlayChanged = [this](bool playing) {
        pnBtPlayInfo->setGeometry(BtPanel->geometry());
        pnBtPlayInfo->setVisible(playing);
        if (playing)
            pnBtPlayInfo->raise();
    };
    gbBtSequencer->resize(gbBtSequencer->width(), BtPanelTop + TBtSeqBox::BoxHeight + 6);
    // The sequencer comes with the tall effects panel and is wanted only when a sequence is to be played.
    gbBtSequencer->SetCollapsed(true);

    // The activity lights, at the right of the status strip.
    auto* lights = new TLightsBox(pbStatusMsg->parentWidget());
    lights->setObjectName(QStringLiteral("pbStat"));
    lights->setToolTip(QStringLiteral("Read, Write, Status, DirectFeed, Playback activity"));
    // One 16-pixel square per activity light, side by side in a single row.
    lights->setFixedSize(ActivityLightCount * LightSize, LightSize);
    lights->OnPaint = [this](QPainter& canvas) { pbStatPaint(canvas); };
    // The lights are added to the layout only if the strip uses a horizontal box layout.
    if (auto* strip = qobject_cast<QHBoxLayout*>(pbStatusMsg->parentWidget()->layout()))
        strip->addWidget(lights, 0, Qt::AlignVCenter);
    pbStat = lights;

    // "Live Controls to QV" runs the user-change handlers in this order.
    LiveControlUserHandlers = {
        [this] { seZoomUserClick(false); },     [this] { ffPosChange(); },
        [this] { seRXChange(); },               [this] { seRYChange(); },
        [this] { seRZChange(); },               [this] { seFadeUserClick(false); },
        [this] { seVisPointsUserClick(false); }, [this] { seColorUserClick(false); },
        [this] { seAniSpeedUserClick(false); }, [this] { seScanRateUserClick(false); },
    };
    // Beats coming from outside go through the dead-time filter.
    OnBeat = [this] { TriggerBeat(true); };
    // PC playback reads the controls' values from the start.
    PlaybackTakesSliders();
    // Re-lays out the live box now that every group box has its final height.
    mbLive->Arrange();
}

// Needs the state that BuildLiveControls creates, so it must run after that; it only fills images
// and repaints.
void TMainForm::BuildLiveBitmaps() {
    TLiveState& live = *m_live;
    const auto at = [&](TBarPicture picture) -> QImage& { return live.bars[static_cast<size_t>(picture)]; };
    // Zoom: a wedge growing from nothing to the full height.
    QImage zoom(128, 8, QImage::Format_RGB32);
    zoom.fill(QColor(40, 40, 40));
    {
        QPainter p(&zoom);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 160, 64));
        // A triangle that starts as a point at the middle of the left edge and widens to the full
        // 8 pixels at the right.
        const QPointF wedge[] = {{0, 4}, {128, 0}, {128, 8}};
        p.drawPolygon(wedge, 3);
    }
    at(TBarPicture::Zoom) = zoom;
    // Fade runs from black to white.
    at(TBarPicture::Fade) = GradientBar([](double t) { return QColor::fromRgbF(t, t, t); });
    // Each column shows palette colour t × 255, so the bar matches the colours the slider selects.
    at(TBarPicture::Color) = GradientBar([](double t) {
        return FromColorRef(show::PaletteColorToRgb(std::clamp(static_cast<int>(t * 255), 0, 255)));
    });
    QImage points(128, 8, QImage::Format_RGB32);
    points.fill(Qt::black);
    // Dots that grow denser towards the right, as more of the frame's points are shown.
    for (int x = 0; x < 128; ++x) {
        // The gap between dots shrinks from 8 (x 0..15) to 1 (x 112..127); at x = 64 the gap is 4,
        // so every fourth column is lit.
        const int gap = std::max(1, 8 - x / 16);
        if (x % gap == 0) {
            for (int y = 2; y < 6; ++y)
                points.setPixelColor(x, y, QColor(64, 255, 64));
        }
    }
    at(TBarPicture::Points) = points;
    at(TBarPicture::Speed) = GradientBar([](double t) { return QColor::fromRgbF(0.1, 0.2 + 0.5 * t, 0.4 + 0.6 * t); });
    at(TBarPicture::Scan) = GradientBar([](double t) { return QColor::fromRgbF(0.1 + 0.3 * t, 0.3 + 0.7 * t, 0.1); });
    at(TBarPicture::DeadTime) =
        GradientBar([](double t) { return QColor::fromRgbF(0.3 + 0.7 * t, 0.2 + 0.3 * t, 0.6 + 0.4 * t); });

    // The light strip: one column per light, off in the top row, on in the bottom row.
    static constexpr QRgb LightColours[8] = {qRgb(255, 0, 255), qRgb(255, 48, 48),  qRgb(48, 255, 48),
                                             qRgb(255, 255, 0), qRgb(0, 224, 255),  qRgb(255, 160, 0),
                                             qRgb(255, 255, 255), qRgb(64, 96, 255)};
    // A 128×32 strip: eight columns of 16 pixels and two rows.
    QImage strip(8 * LightSize, 2 * LightSize, QImage::Format_RGB32);
    // Filled with the window colour so the corners around each circle match the widget's
    // background.
    strip.fill(palette().color(QPalette::Window));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 8; ++i) {
        const QColor on = QColor::fromRgb(LightColours[i]);
        // darker(400) divides the brightness by four, which gives the light's off state.
        const QColor off = on.darker(400);
        for (int row = 0; row < 2; ++row) {
            p.setPen(QColor(0, 0, 0));
            p.setBrush(row == 0 ? off : on);
            // An 11-pixel circle set 2.5 pixels into its 16-pixel cell, which centres it with room
            // for the pen.
            p.drawEllipse(QRectF(i * LightSize + 2.5, row * LightSize + 2.5, 11, 11));
        }
    }
    // The painter must finish before the image is copied into the state.
    p.end();
    live.lightStrip = strip;
    // Repaints the sliders so their bars appear now that the pictures exist.
    for (const TLiveState::Slider& s : live.sliders)
        s.slider->update();
}

// Switches the panel's layout, then makes the box fit the panel's new height and keeps the play
// overlay over it.
void TMainForm::SetBtPanelLayout(bool doubleLayout) {
    BtPanel->SetLayout(doubleLayout);
    gbBtEffects->resize(gbBtEffects->width(), BtPanel->BoxHeight());
    pnBtPlayInfo->setGeometry(BtPanel->geometry());
    mbLive->Arrange();
}

// ---------------------------------------------------------------------------------------------------------
// Sending

bool TMainForm::SendLiveNow() const {
    // Outside EDIT, or while the PC plays, the board takes the values on its next data request and PC
    // playback with its next frame.
    return m_mode == ModeEdit && !show::IsPlaybackRunning();
}

// First repaints, then stores the rounded value for PC playback (if the slider has one), then
// passes the precomputed board value to the given comm setter along with whether to send it now.
void TMainForm::LiveSliderChanged(widgets::TFHSlider* slider, bool fromControl, std::atomic<int>* playbackValue,
                                  void (show::TQuoravelComm::*change)(int, bool), int boardValue) {
    slider->update();
    // Null for zoom, which has no playback value.
    if (playbackValue)
        *playbackValue = Rounded(slider);
    // With no comm object, the change only affects the screen and PC playback.
    if (m_qv)
        (m_qv.get()->*change)(boardValue, SendLiveNow());
    // The user took the slider over from its step buttons.
    if (fromControl)
        m_live->Find(slider)->direction = 0;
}

// Copies the five sliders that PC playback reads; zoom is not among them.
void TMainForm::PlaybackTakesSliders() {
    show::TPlaybackLiveValues& playback = show::PlaybackLiveValues();
    playback.Color = Rounded(seColor);
    playback.VisiblePoints = Rounded(seVisPoints);
    playback.Fade = Rounded(seFade);
    playback.AnimationSpeed = Rounded(seAniSpeed);
    playback.ScanRate = Rounded(seScanRate);
}

void TMainForm::seZoomUserClick(bool fromControl) {
    // For example, zoom 40 is sent as 102.
    LiveSliderChanged(seZoom, fromControl, nullptr, &show::TQuoravelComm::QVChangeZoom, PercentToByte(seZoom->Value()));
}

void TMainForm::seFadeUserClick(bool fromControl) {
    LiveSliderChanged(seFade, fromControl, &show::PlaybackLiveValues().Fade, &show::TQuoravelComm::QVChangeFade,
                      PercentToByte(seFade->Value()));
}

void TMainForm::seColorUserClick(bool fromControl) {
    // Colour is sent as its raw 0..255 value.
    LiveSliderChanged(seColor, fromControl, &show::PlaybackLiveValues().Color, &show::TQuoravelComm::QVChangeColor,
                      Rounded(seColor));
}

void TMainForm::seVisPointsUserClick(bool fromControl) {
    LiveSliderChanged(seVisPoints, fromControl, &show::PlaybackLiveValues().VisiblePoints,
                      &show::TQuoravelComm::QVChangeVisiblePoints, PercentToByte(seVisPoints->Value()));
}

void TMainForm::seAniSpeedUserClick(bool fromControl) {
    // Speed 100 is sent as 128.
    LiveSliderChanged(seAniSpeed, fromControl, &show::PlaybackLiveValues().AnimationSpeed,
                      &show::TQuoravelComm::QVChangeSpeed, RateToByte(seAniSpeed->Value()));
}

void TMainForm::seScanRateUserClick(bool fromControl) {
    LiveSliderChanged(seScanRate, fromControl, &show::PlaybackLiveValues().ScanRate,
                      &show::TQuoravelComm::QVChangeScanRate, RateToByte(seScanRate->Value()));
}

// Sends both axes, each time the pad changes.
void TMainForm::ffPosChange() {
    if (!m_qv)
        return;
    // The pad's Y grows downwards, the board's upwards.
    m_qv->QVChangeXposition(ffPos->PositionX(), SendLiveNow());
    // 255 - y: a pad Y of 0 is sent as 255, and 255 as 0.
    m_qv->QVChangeYposition(ByteMax - ffPos->PositionY(), SendLiveNow());
}

// The X knob drives the board's Y scale: 0° sends 255, 90° sends 128.
void TMainForm::seRXChange() {
    if (m_qv)
        m_qv->QVChangeYscale(RotationToScale(seRX->Position()), SendLiveNow());
}

// The Y knob drives the board's X scale, with the same cosine mapping.
void TMainForm::seRYChange() {
    if (m_qv)
        m_qv->QVChangeXscale(RotationToScale(seRY->Position()), SendLiveNow());
}

void TMainForm::seRZChange() {
    if (!m_qv)
        return;
    // Wraps into 0..359: -90 becomes (-90 + 360) % 360 = 270, and 180 stays 180.
    const int turned = ((seRZ->Position() % 360) + 360) % 360;
    m_qv->QVChangeZrotation(turned, SendLiveNow());
}

// The knob always repaints, but the value goes to the board only while online and while the PC is
// not playing, and it is sent raw.
void TMainForm::seDeadTimeUserClick() {
    seDeadTime->update();
    if (!Online() || show::IsPlaybackRunning())
        return;
    m_qv->QVChangeRelease(Rounded(seDeadTime), SendLiveNow());
}

// A snapshot of the controls for the preview; pad position and rotation are read from the widgets,
// the rest rounded.
TPreviewLiveValues TMainForm::PreviewLiveValues() const {
    TPreviewLiveValues values;
    values.RotX = seRX->Position();
    values.RotY = seRY->Position();
    values.RotZ = seRZ->Position();
    values.Zoom = Rounded(seZoom);
    values.PosX = ffPos->X();
    values.PosY = ffPos->Y();
    values.Fade = Rounded(seFade);
    values.VisiblePoints = Rounded(seVisPoints);
    return values;
}

// ---------------------------------------------------------------------------------------------------------
// ± buttons, resets and captions

void TMainForm::LiveStepClick(widgets::TFHSlider* slider, int step) {
    // Sets or reverses the row's movement; the change itself happens in NudgeLiveControls.
    if (TLiveState::Slider* s = m_live->Find(slider))
        s->direction = step;
}

// Gives 0 for any widget that is not a slider row.
int32_t TMainForm::LiveDirection(const widgets::TFHSlider* slider) const {
    const TLiveState::Slider* s = m_live->Find(slider);
    return s ? s->direction : 0;
}

// Runs on each non-nested system tick: every active slider moves one step. For example, zoom at 97
// with direction +5 clamps to 100, and on the next tick it sits at Max, so its direction is
// cleared.
void TMainForm::NudgeLiveControls() {
    for (widgets::TFHSlider* slider : {seZoom, seFade, seVisPoints, seScanRate, seAniSpeed, seColor}) {
        TLiveState::Slider* s = m_live->Find(slider);
        if (!s || s->direction == 0)
            continue;
        const int value = Rounded(slider);
        // Once the slider has reached the end it is moving towards, the movement stops without
        // sending again.
        if ((s->direction > 0 && value == static_cast<int>(slider->Max())) ||
            (s->direction < 0 && value == static_cast<int>(slider->Min()))) {
            s->direction = 0;
            continue;
        }
        // Clamping keeps a step that would overshoot exactly at the end.
        slider->SetValue(std::clamp(slider->Value() + s->direction, slider->Min(), slider->Max()));
        // false keeps the direction set, so the movement goes on.
        s->userChange(false);
    }
}

// Finds which control was right-clicked, sets it back and sends the new value; the first match
// returns.
void TMainForm::ResetLiveControl(QWidget* control) {
    TLiveState& live = *m_live;
    for (TLiveState::Slider& s : live.sliders) {
        // The dead time is left out, so right-clicking it resets nothing here.
        if ((control == s.slider || control == s.label) && s.slider != seDeadTime) {
            s.slider->SetValue(s.resetValue);
            s.userChange(false);
            return;
        }
    }
    if (control == ffPos) {
        // SetFine moves the pad without its change event; the values go out here.
        ffPos->SetFine(PadCentreFine, PadCentreFine);
        ffPosChange();
        return;
    }
    // Each knob is paired with its caption, so a right-click on either resets that knob.
    const std::pair<widgets::TKnobL*, QLabel*> knobs[] = {{seRX, live.lbRX}, {seRY, live.lbRY}, {seRZ, live.lbRZ}};
    for (const auto& [knob, caption] : knobs) {
        if (control == knob || control == caption) {
            // The knob goes back to 0, and its change handler then sends the new value.
            knob->SetPosition(0);
            if (knob == seRX)
                seRXChange();
            else if (knob == seRY)
                seRYChange();
            else
                seRZChange();
            return;
        }
    }
}

// Puts the pad at 128, 128 on its coarse scale.
void TMainForm::sbResetPositionClick() {
    ffPos->SetPositionX(PadCentre);
    ffPos->SetPositionY(PadCentre);
}

// Sets all three knobs first, then sends each one.
void TMainForm::sbResetROTOClick() {
    seRX->SetPosition(0);
    seRY->SetPosition(0);
    seRZ->SetPosition(0);
    seRXChange();
    seRYChange();
    seRZChange();
}

// Resets the comm side first, and pushes all live values to the board at once only in EDIT or PLAY
// while online.
void TMainForm::bbResetLiveControlsClick(bool fromControl) {
    core::WriteLog("TMainForm.bbResetLiveControlsClick", fromControl ? LogFromControl : LogFromCode);
    if (m_qv) {
        m_qv->ResetLiveControls();
        if ((m_mode == ModeEdit || m_mode == ModePlay) && Online())
            m_qv->QVUpdateLiveControls();
    }
    // The controls go back without sending each: the board has just had them all.
    ffPos->SetFine(PadCentreFine, PadCentreFine);
    seRX->SetPosition(0);
    seRY->SetPosition(0);
    seRZ->SetPosition(0);
    // Clears every running ± movement along with the values; the dead time is handled separately
    // below.
    for (TLiveState::Slider& s : m_live->sliders) {
        if (s.slider == seDeadTime)
            continue;
        s.direction = 0;
        s.slider->SetValue(s.resetValue);
    }
    // PC playback picks up the reset values.
    PlaybackTakesSliders();
    BtPanel->ResetEffects(BoardHasBtModule());
    // Only when the dead time or the trigger mode differs from its default does the trigger
    // handler run again.
    if (Rounded(seDeadTime) != DefaultDeadTime || !sbTrigDisabled->Down()) {
        seDeadTime->SetValue(DefaultDeadTime);
        sbTrigDisabled->SetDown(true);
        sbTrigDisabledClick();
    }
    // Stops the sequence unless its stop button is already down.
    if (!BtSeqBox->sbStopBtSeq->Down())
        BtSeqBox->StopSequencePlaying();
    // Closes the LogEnter written at the start for calls from code.
    if (!fromControl)
        core::WriteLog("TMainForm.bbResetLiveControlsClick", core::LogLeave);
}

// The scan rate and the percent sliders show "n%"; the colour slider shows a word at its ends; the
// dead time shows value / 64 seconds, so 128 reads "2.0 s".
QString TMainForm::LiveKnobCaption(const widgets::TFHSlider* slider) const {
    const int value = Rounded(slider);
    if (slider == seScanRate)
        return QString::number(value) + QLatin1Char('%');
    if (slider == seColor) {
        if (value < ColorNormalBelow)
            return QStringLiteral("Norm.");
        if (value > ColorWhiteAbove)
            return QStringLiteral("White");
        return {};
    }
    if (slider == seDeadTime) {
        char text[32];
        // One decimal place; 32 bytes are plenty for the largest value, "3.9 s".
        std::snprintf(text, sizeof(text), "%.1f s", slider->Value() / DeadTimeShownPerSecond);
        return QString::fromLatin1(text);
    }
    return value > 0 ? QString::number(value) + QLatin1Char('%') : QStringLiteral("0%");
}

// ---------------------------------------------------------------------------------------------------------
// System timer and activity lights

void TMainForm::tmSysTimer() {
    // Counts every tick, nested ones included; m_fullSysTicks counts only the outer ones.
    ++m_sysTicks;
    // A board command that waits for its reply lets the event loop run, and this timer with it. Such a tick
    // must not start board commands of its own (their replies would mix), so it only does what sends nothing.
    const bool nested = m_inSysTimer || (m_qv && m_qv->InMessagePump());
    // The guard restores the flag even if a call below throws, so a nested tick leaves it set and
    // the outer tick then clears it.
    struct Guard {
        bool& flag;
        bool was;
        ~Guard() { flag = was; }
    } guard{m_inSysTimer, m_inSysTimer};
    m_inSysTimer = true;
    if (!nested) {
        ++m_fullSysTicks;
        NudgeLiveControls();
    }
    // The tick count in milliseconds divided by 86,400,000 gives days, the unit of m_statusExpiry:
    // for example 43,200,000 ms is 0.5.
    if (!m_statusText.empty() && static_cast<double>(os::GetTickCount()) / 86400000.0 >= m_statusExpiry) {
        m_statusText.clear();
        m_statusIcon = -1;
        m_statusBackground = ui::clBtnFace;
        pbStatusMsg->update();
    }
    // A requested handshake starts only from an outer tick, and never while one is already running
    // or the program is closing.
    if (!nested && m_handshakeRequested && !m_inInitialStart && !m_terminating) {
        m_handshakeRequested = false;
        core::WriteLog("Initialization started", core::LogSelf);
        mnInitialStartClick();
    }
    // The lights update even on nested ticks, since that sends nothing to the board.
    UpdateActivityLights();
    // While the window is inactive the trigger stays pending, because only PlayRandomCue clears
    // it, so the letter changes on each tick until the window is activated and the cue plays.
    if (!nested && m_triggerPending) {
        if (isActiveWindow()) {
            PlayRandomCue();
        } else {
            // The user sees that beats arrive while the window is in the background.
            const QChar letter(static_cast<char16_t>(u'A' + QRandomGenerator::global()->bounded(26)));
            pnMode->setText(QString(letter));
        }
    }
}

// exchange(false) reads each activity flag and clears it in one step, so each burst of activity
// lights the lamp for one tick.
void TMainForm::UpdateActivityLights() {
    std::array<bool, ActivityLightCount> lights{};
    if (m_qv) {
        lights[0] = m_qv->ActivityReadData.exchange(false);
        lights[1] = m_qv->InMessagePump();
        lights[2] = m_qv->ActivityCommandWrite.exchange(false);
        lights[3] = m_qv->ActivityStatusData.exchange(false);
        lights[4] = m_qv->ActivityDirectFeed.exchange(false);
    }
    lights[5] = show::IsPlaybackRunning();
    lights[6] = m_beatSeen;
    m_beatSeen = false;
    // The lights repaint only when a light has changed.
    if (lights != m_lights) {
        m_lights = lights;
        pbStat->update();
    }
}

// Copies each light's 16-pixel cell from the strip, from the on row or the off row; before
// BuildLiveBitmaps only the background is drawn.
void TMainForm::pbStatPaint(QPainter& canvas) {
    // The strip's column of each light, in the order they stand.
    static constexpr int StripIndex[ActivityLightCount] = {2, 7, 1, 3, 4, 0, 5};
    canvas.fillRect(pbStat->rect(), pbStat->palette().color(QPalette::Window));
    const QImage& strip = m_live->lightStrip;
    if (strip.isNull())
        return;
    for (int i = 0; i < ActivityLightCount; ++i) {
        // StripIndex picks the strip column for light i; a light that is on takes its cell from
        // the bottom row.
        const QRect source(StripIndex[i] * LightSize, m_lights[static_cast<size_t>(i)] ? LightSize : 0, LightSize,
                           LightSize);
        canvas.drawImage(QPoint(i * LightSize, 0), strip, source);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Sound trigger

TMainForm::TTriggerMode TMainForm::TriggerMode() const {
    // The null checks let this run before the buttons exist, in which case it reports Disabled.
    if (sbTrigPage && sbTrigPage->Down())
        return TTriggerMode::CurrentPage;
    if (sbTrigAll && sbTrigAll->Down())
        return TTriggerMode::AllPages;
    return TTriggerMode::Disabled;
}

// Shared by all three mode buttons; the new mode goes to playback only while online and playing.
void TMainForm::sbTrigDisabledClick() {
    if (!sbTrigDisabled)
        return;
    core::WriteLog("SoundTrigerMode changed", LogTriggerMode);
    if (Online() && show::IsPlaybackRunning())
        show::SetPlaybackSoundTrigger(TriggerMode() != TTriggerMode::Disabled ? 1 : 0);
}

// A beat without dead time (the simulated beat in preview) bypasses the filter. Otherwise, with a
// dead time of 50 (500 ms), a beat 300 ms after an accepted one is dropped and one 600 ms after is
// accepted.
void TMainForm::TriggerBeat(bool withDeadTime) {
    if (TriggerMode() == TTriggerMode::Disabled)
        return;
    // The beat light shows every beat that gets past the mode check, including ones the filter
    // then drops.
    m_beatSeen = true;
    if (!withDeadTime) {
        m_triggerPending = true;
        return;
    }
    const uint32_t now = os::GetTickCount();
    const auto dead =
        static_cast<uint32_t>(core::SaturatingRound<int>(seDeadTime->Value() / DeadTimeFilterPerSecond * 1000.0));
    // The elapsed time is taken modulo 2^32, so the filter holds across the wrap of the tick count.
    if (m_beatAccepted && now - m_lastBeatMs < dead)
        return;
    // m_beatAccepted is false until the first beat, so the first beat always passes the filter.
    m_beatAccepted = true;
    m_lastBeatMs = now;
    m_triggerPending = true;
}

// Clears the pending flag first, so even an early return consumes the trigger.
void TMainForm::PlayRandomCue() {
    m_triggerPending = false;
    const TTriggerMode mode = TriggerMode();
    if (mode == TTriggerMode::Disabled || !m_workspace)
        return;
    int first = 1;
    int last = show::CueCount;
    if (mode == TTriggerMode::CurrentPage) {
        // CurrentPage limits the choice to the cues from the page's first cell to its last cell.
        first = CellToCue(0, 0);
        last = CellToCue(GridColumns - 1, GridRows - 1);
    }
    std::vector<int> filled;
    // Only cues whose list has at least one entry are candidates.
    for (int n = first; n <= last; ++n) {
        const core::TBoxList* list = CueList(n);
        if (list && list->Count() > 0)
            filled.push_back(n);
    }
    if (filled.empty())
        return;
    // bounded gives a value in 0..size-1, for example 0..4 with five filled cues.
    const int r = static_cast<int>(QRandomGenerator::global()->bounded(static_cast<quint32>(filled.size())));
    PlayCue(filled[static_cast<size_t>(std::clamp(r, 0, static_cast<int>(filled.size()) - 1))], true);
}

// In EDIT or PLAY while online the board makes the beat; in preview the beat is made here without
// the dead-time filter; in other modes nothing happens.
void TMainForm::sbSoundTrigClick() {
    if ((m_mode == ModeEdit || m_mode == ModePlay) && Online())
        m_qv->SendByte(ByteSimulateBeat);
    else if (m_mode == ModePreview)
        TriggerBeat(false);
}

// ---------------------------------------------------------------------------------------------------------
// BT effects and sequencer

bool TMainForm::BoardHasBtModule() const {
    // Either of id2Bits 4 or 6 counts; the board's info is read only while online.
    constexpr int BtBit = 4;
    constexpr int BtxBit = 6;
    return Online() && (m_qv->QVInfo().id2Bits[BtBit] || m_qv->QVInfo().id2Bits[BtxBit]);
}

// In preview the step is queued for PC playback; in EDIT or PLAY the panel sends it to the board
// straight away.
void TMainForm::SendBTState(const std::array<uint8_t, 9>& step) {
    core::WriteLog("TMainForm.SendBTState()", LogBtState);
    if (!Online())
        return;
    if (m_mode == ModePreview) {
        // The record starts zeroed and the nine step bytes are copied into its start.
        show::TBtStateRecord record{};
        std::copy(step.begin(), step.end(), record.begin());
        // The single layout queues the step as a colour record, the double layout as a switch
        // record.
        if (BtPanel->IsSingleLayout())
            show::PlaybackQueueBtColor(record);
        else
            show::PlaybackQueueBtSwitches(record);
    } else if (m_mode == ModeEdit || m_mode == ModePlay) {
        BtPanel->SendStep(*m_qv, step);
    }
}

// The panel's output is active only in PLAY and PREVIEW.
void TMainForm::LiveModeChanged(int mode) {
    if (BtPanel)
        BtPanel->SetOutputActive(mode == ModePlay || mode == ModePreview);
}

// The sequencer offers the second list only when the identified board has id2Bit 6 set.
void TMainForm::LiveBoardIdentified() {
    constexpr int BtxBit = 6;
    m_btSequencer->SetHasBtx(Online() && m_qv->QVInfo().id2Bits[BtxBit]);
}

// Blackout returns the BT effects to their defaults for the board's module.
void TMainForm::LiveBlackout() {
    if (BtPanel)
        BtPanel->ResetEffects(BoardHasBtModule());
}

} // namespace app
