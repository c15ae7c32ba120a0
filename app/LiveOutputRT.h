#pragma once

// What the dialogs that show laser output while they edit share: the projector settings and board they work
// on, the frame they send through direct feed, their "Enable laser output" toggle, the sliders of the
// settings they edit, and the paint box their preview draws in.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "core/FrameParams.h"
#include "platform/ui/BitmapImageRT.h"
#include "show/OutputPrepRT.h"

namespace core {
class TBitmap24;
class TBoxList;
class TCadr;
} // namespace core

namespace show {
class TQuoravelComm;
class TScannerConfig;
} // namespace show

namespace widgets {
class TAdobeSlider;
class TGHSlider;
class TLightBtn;
} // namespace widgets

namespace app {

// The projector settings being edited, the board (nullptr: none) and the cue whose frames a dialog may show
// (nullptr: none). The caller keeps all three alive while the dialog is open.
struct TLiveOutputContext {
    show::TScannerConfig& Scanner;
    show::TQuoravelComm* Board = nullptr;
    core::TBoxList* Cue = nullptr;
};

// A board is there and answers.
bool BoardOnline(const show::TQuoravelComm* board);

// The records a test pattern is prepared with: the default vector settings, full size, never compressed.
show::TCueOutputRecords PatternRecords();

// What a frame of a dialog's preview is: a built-in pattern, or a frame of the cue.
enum class TLiveSource { Pattern, Cue };

// Prepares the frame, in place, for zone with the zone's correction and the colour scaling, and queues it
// on the board's direct feed: a pattern at the projector's colour shift and default rate, a cue frame at the
// cue's own. Nothing (false) unless direct feed runs.
bool QueueLiveFrame(const TLiveOutputContext& context, core::TCadr& frame, TLiveSource source, int zone);



// The "Enable laser output" toggle of a dialog that can send its frame to the laser.
widgets::TLightBtn* MakeLiveOutputButton(QWidget* parent);
// The toggle pressed or released: direct feed starts (and send queues the first frame) or stops. Nothing
// while the board is offline.
void LiveOutputClick(const TLiveOutputContext& context, widgets::TLightBtn& button, const std::function<void()>& send);
// The main window's word that the board came online (enabled) or went away (the toggle is released).
void EnableLiveOutput(widgets::TLightBtn& button, bool enabled);

// Stops the board's direct feed when the dialog that started it ends, however it ends.
class TFeedStop {
public:
    explicit TFeedStop(show::TQuoravelComm* board) : m_board(board) {}
    ~TFeedStop();
    TFeedStop(const TFeedStop&) = delete;
    TFeedStop& operator=(const TFeedStop&) = delete;

private:
    show::TQuoravelComm* m_board;
};

// The sliders of the settings dialogs: a captioned value slider with its default, and a colour channel in
// percent. Channel maxima are stored 0..255 and shown in percent; spacings are stored in 1/4.096 of what
// their sliders show.
widgets::TGHSlider* MakeSettingSlider(QWidget* parent, const QString& caption, int y, int width, double min,
                                      double max, double defaultValue);
widgets::TAdobeSlider* MakeChannelSlider(QWidget* parent, const QString& caption, int y, int width,
                                         uint32_t colour);
int PercentOfMaximum(int32_t maximum);
uint8_t MaximumOfPercent(double percent);
constexpr double DensityScale = 4.096;
constexpr double DensityShow = 0.244140625;

// The nine sliders of the vector settings, which both settings dialogs show.
struct TVectorSliders {
    widgets::TGHSlider* ViDens;
    widgets::TGHSlider* BlDens;
    widgets::TGHSlider* MinPoints;
    widgets::TGHSlider* ViStart;
    widgets::TGHSlider* ViEnd;
    widgets::TGHSlider* Corner;
    widgets::TGHSlider* Ang;
    widgets::TGHSlider* BlStart;
    widgets::TGHSlider* BlEnd;
};
using TOptionsWrite = std::function<void(core::TScanOptions& options)>;
// Each slider writes its own field only, through store (which makes the writes every store makes), so that
// touching one never puts another back through its rounded display value.
void ConnectVectorSliders(const TVectorSliders& sliders, const std::function<void(const TOptionsWrite&)>& store);
// The sliders (and the spacings' check boxes) show options.
void ShowVectorOptions(const TVectorSliders& sliders, const core::TScanOptions& options);
// Every field the sliders edit, as they show it.
void WriteVectorOptions(const TVectorSliders& sliders, core::TScanOptions& options);

// A plain paint box: the owner draws it and takes its mouse.
class TPaintBox final : public QWidget {
public:
    explicit TPaintBox(QWidget* parent = nullptr);

    std::function<void(QPainter& painter)> OnPaint;
    std::function<void(QMouseEvent* event)> OnMouseDown;
    std::function<void(QMouseEvent* event)> OnMouseMove;
    std::function<void(QMouseEvent* event)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace app
