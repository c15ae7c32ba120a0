/*
 * Collects the helpers the live-output dialogs share. BoardOnline and QueueLiveFrame decide
 * whether and how a frame reaches the board's direct feed, with a cue's own records or with fixed
 * test-pattern records. MakeLiveOutputButton, LiveOutputClick and EnableLiveOutput manage the
 * toggle button that starts and stops that feed, and TFeedStop stops it when its scope ends. The
 * slider factories, percent conversions and vector-option functions build and bind setting
 * sliders, and TPaintBox hands painting and mouse events to callbacks.
 */
#include "app/LiveOutputRT.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "core/Bitmap24.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/FrameParams.h"
#include "core/Numeric.h"
#include "show/CuePropsRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/LightTb.h"

namespace app {

// A missing board counts as offline.
bool BoardOnline(const show::TQuoravelComm* board) {
    return board != nullptr && !board->Offline();
}

// Records for frames that belong to no cue: default frame parameters, size 100 on both axes and
// compression set to never, set through a TCueProps over records.Props.
show::TCueOutputRecords PatternRecords() {
    show::TCueOutputRecords records;
    records.Params = core::DefaultFrameParams();
    show::TCueProps props(records.Props);
    props.SetSizeX(100);
    props.SetSizeY(100);
    props.SetCompressionMode(show::CompressNever);
    return records;
}

// Returns false, queueing nothing, when the feed is not running. A Cue source with a cue goes
// through the cue's own output records; anything else, Cue asked for without a cue included, is
// prepared as a test pattern for the zone with geometric correction and colours, then queued with
// the scanner's colour shift and default KPPS. The frame is non-const for this preparation, so
// callers pass a scratch frame.
bool QueueLiveFrame(const TLiveOutputContext& context, core::TCadr& frame, TLiveSource source, int zone) {
    if (!show::DirectFeedRunning(context.Board))
        return false;
    if (source == TLiveSource::Cue && context.Cue != nullptr)
        return show::QueueCueFrame(context.Board, context.Scanner, frame, show::CueOutputRecords(*context.Cue), zone);
    const show::TOutputSetup setup{context.Scanner, context.Board};
    show::PrepareFrameForOutput(frame, PatternRecords(), zone, show::PrepGeoCorrection | show::PrepColors, setup);
    context.Board->QueueFrame(&frame, context.Scanner.ColorShift, context.Scanner.DefaultKPPS);
    return true;
}

// A check-kind button in group 1 that may be all up, so each click toggles it between down and up.
widgets::TLightBtn* MakeLiveOutputButton(QWidget* parent) {
    auto* button = new widgets::TLightBtn(parent);
    button->SetKind(widgets::TLightBtnKind::tbsCheck);
    button->SetAllowAllUp(true);
    button->SetGroupIndex(1);
    button->SetCaption(QStringLiteral("Enable laser output"));
    return button;
}

// With no online board a click changes no feed state. Going down starts the feed and calls send at
// once, so the board gets a frame without waiting for the next edit; going up stops it.
void LiveOutputClick(const TLiveOutputContext& context, widgets::TLightBtn& button, const std::function<void()>& send) {
    if (!BoardOnline(context.Board))
        return;
    if (button.Down()) {
        context.Board->StartDirectFeed();
        send();
    } else {
        context.Board->StopDirectFeed();
    }
}

// Disabling also pops the button up so it is never left down while disabled; the feed itself is
// not touched here.
void EnableLiveOutput(widgets::TLightBtn& button, bool enabled) {
    if (!enabled)
        button.SetDown(false);
    button.setEnabled(enabled);
}

// Stops the feed only if one is active, so a dialog that never started output leaves the board
// alone; a null board is ignored.
TFeedStop::~TFeedStop() {
    if (m_board != nullptr && m_board->IsDirectFeedActive())
        m_board->StopDirectFeed();
}

// The default value is also the starting value, so a new slider shows its default; every such
// slider sits at x = 8 with a 170-pixel caption.
widgets::TGHSlider* MakeSettingSlider(QWidget* parent, const QString& caption, int y, int width, double min,
                                      double max, double defaultValue) {
    constexpr int SliderHeight = 16;
    constexpr int CaptionWidth = 170;
    auto* slider = new widgets::TGHSlider(parent);
    slider->setGeometry(8, y, width, SliderHeight);
    slider->SetCaption(caption);
    slider->SetCaptionWidth(CaptionWidth);
    slider->SetMin(min);
    slider->SetMax(max);
    slider->SetEnableDefault(true);
    slider->SetDefaultValue(defaultValue);
    slider->SetValue(defaultValue);
    return slider;
}

// Goes up to 100 percent with 100 as its default, shading toward colour.
widgets::TAdobeSlider* MakeChannelSlider(QWidget* parent, const QString& caption, int y, int width,
                                         uint32_t colour) {
    constexpr int ChannelHeight = 30;
    constexpr int FullPercent = 100;
    auto* slider = new widgets::TAdobeSlider(parent);
    slider->setGeometry(8, y, width, ChannelHeight);
    slider->SetCaption(caption);
    slider->SetMax(FullPercent);
    slider->SetGradient(true);
    slider->SetGradientTo(colour);
    slider->SetEnableDefault(true);
    slider->SetDefaultValue(FullPercent);
    return slider;
}

// Maps a 0–255 maximum to percent: 255 gives 100, 51 gives 20.
int PercentOfMaximum(int32_t maximum) {
    return core::SaturatingRound<int>(maximum / 255.0 * 100.0);
}

// The inverse, clamped to a byte: 40 gives 102, while 120 gives 306 and then 255.
uint8_t MaximumOfPercent(double percent) {
    return static_cast<uint8_t>(std::clamp(core::SaturatingRound<int>(percent / 100.0 * 255.0), 0, 255));
}

void ConnectVectorSliders(const TVectorSliders& sliders, const std::function<void(const TOptionsWrite&)>& store) {
    // Captures store by reference only while wiring; each OnChange keeps its own copies of store
    // and write, so store may be a temporary. Each change calls store with a writer that reads the
    // slider's value at that moment.
    const auto connect = [&store](widgets::TGHSlider* slider, std::function<void(core::TScanOptions&, double)> write) {
        slider->OnChange = [store, slider, write](QWidget*) {
            store([&](core::TScanOptions& o) { write(o, slider->Value()); });
        };
    };
    // Whole-number settings are rounded before the byte or int16 cast; densities are scaled by
    // DensityScale instead.
    const auto whole = [](double v) { return core::SaturatingRound<int>(v); };
    connect(sliders.Ang, [whole](core::TScanOptions& o, double v) { o.SetAngleRep(static_cast<uint8_t>(whole(v))); });
    connect(sliders.Corner,
            [whole](core::TScanOptions& o, double v) { o.SetCornerRep(static_cast<uint8_t>(whole(v))); });
    connect(sliders.ViStart,
            [whole](core::TScanOptions& o, double v) { o.SetVisStart(static_cast<uint8_t>(whole(v))); });
    connect(sliders.ViEnd, [whole](core::TScanOptions& o, double v) { o.SetVisEnd(static_cast<uint8_t>(whole(v))); });
    connect(sliders.BlStart,
            [whole](core::TScanOptions& o, double v) { o.SetBlStart(static_cast<uint8_t>(whole(v))); });
    connect(sliders.BlEnd, [whole](core::TScanOptions& o, double v) { o.SetBlEnd(static_cast<uint8_t>(whole(v))); });
    connect(sliders.MinPoints,
            [whole](core::TScanOptions& o, double v) { o.SetMinPoints(static_cast<int16_t>(whole(v))); });
    connect(sliders.ViDens,
            [](core::TScanOptions& o, double v) { o.SetVisDens(core::SaturatingRound<int16_t>(v * DensityScale)); });
    connect(sliders.BlDens,
            [](core::TScanOptions& o, double v) { o.SetBlDens(core::SaturatingRound<int16_t>(v * DensityScale)); });
}

void ShowVectorOptions(const TVectorSliders& sliders, const core::TScanOptions& options) {
    sliders.Ang->SetValue(options.AngleRep());
    sliders.Corner->SetValue(options.CornerRep());
    sliders.ViStart->SetValue(options.VisStart());
    sliders.ViEnd->SetValue(options.VisEnd());
    // Densities are shown multiplied by DensityShow, the counterpart of DensityScale on writing;
    // the density sliders' check boxes carry the Use flags.
    sliders.ViDens->SetValue(options.VisDens() * DensityShow);
    sliders.BlStart->SetValue(options.BlStart());
    sliders.BlEnd->SetValue(options.BlEnd());
    sliders.BlDens->SetValue(options.BlDens() * DensityShow);
    sliders.MinPoints->SetValue(options.MinPoints());
    sliders.ViDens->SetChecked(options.UseViDens());
    sliders.BlDens->SetChecked(options.UseBlDens());
}

void WriteVectorOptions(const TVectorSliders& sliders, core::TScanOptions& options) {
    // Whole settings come from IntValue here, while the connected sliders round Value(); densities
    // use the same DensityScale rounding in both.
    options.SetAngleRep(static_cast<uint8_t>(sliders.Ang->IntValue()));
    options.SetCornerRep(static_cast<uint8_t>(sliders.Corner->IntValue()));
    options.SetVisStart(static_cast<uint8_t>(sliders.ViStart->IntValue()));
    options.SetVisEnd(static_cast<uint8_t>(sliders.ViEnd->IntValue()));
    options.SetVisDens(core::SaturatingRound<int16_t>(sliders.ViDens->Value() * DensityScale));
    options.SetBlStart(static_cast<uint8_t>(sliders.BlStart->IntValue()));
    options.SetBlEnd(static_cast<uint8_t>(sliders.BlEnd->IntValue()));
    options.SetBlDens(core::SaturatingRound<int16_t>(sliders.BlDens->Value() * DensityScale));
    options.SetUseViDens(sliders.ViDens->Checked());
    options.SetUseBlDens(sliders.BlDens->Checked());
    options.SetMinPoints(static_cast<int16_t>(sliders.MinPoints->IntValue()));
}

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
    // Opaque painting tells Qt not to clear the background first, so OnPaint is relied on to cover
    // the whole box, as the geometric preview's full-size image does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Each event handler runs only when its callback is set; otherwise the event is ignored.
    if (OnPaint)
        OnPaint(painter);
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown(event);
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove)
        OnMouseMove(event);
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp)
        OnMouseUp(event);
}

} // namespace app
