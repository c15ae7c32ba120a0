#pragma once

// What the dialogs that show laser output while they edit share: the projector settings and board they work
// on, the frame they send through direct feed, and the paint box their preview draws in.

#include <QImage>
#include <QWidget>

#include <functional>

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
