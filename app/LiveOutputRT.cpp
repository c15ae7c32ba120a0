#include "app/LiveOutputRT.h"

#include <QMouseEvent>
#include <QPainter>

#include "core/Bitmap24.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/FrameParams.h"
#include "show/CuePropsRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"

namespace app {

bool BoardOnline(const show::TQuoravelComm* board) {
    return board != nullptr && !board->Offline();
}

bool DirectFeedRunning(const show::TQuoravelComm* board) {
    return BoardOnline(board) && board->IsDirectFeedActive();
}

show::TCueOutputRecords PatternRecords() {
    show::TCueOutputRecords records;
    records.Params = core::DefaultFrameParams();
    show::TCueProps props(records.Props);
    props.SetSizeX(100);
    props.SetSizeY(100);
    props.SetCompressionMode(show::CompressNever);
    return records;
}

bool QueueLiveFrame(const TLiveOutputContext& context, core::TCadr& frame, TLiveSource source, int zone) {
    if (!DirectFeedRunning(context.Board))
        return false;
    const show::TOutputSetup setup{context.Scanner, context.Board};
    constexpr unsigned Flags = show::PrepGeoCorrection | show::PrepColors;
    if (source == TLiveSource::Pattern || context.Cue == nullptr) {
        const show::TCueOutputRecords records = PatternRecords();
        show::PrepareFrameForOutput(frame, records, zone, Flags, setup);
        context.Board->QueueFrame(&frame, context.Scanner.ColorShift, context.Scanner.DefaultKPPS);
    } else {
        const show::TCueOutputRecords records = show::CueOutputRecords(*context.Cue);
        show::PrepareFrameForOutput(frame, records, zone, Flags, setup);
        context.Board->QueueFrame(&frame, show::GetCueBlankingShift(records, 1.0, setup),
                                  show::GetCueSampleRate(records, 1.0, setup));
    }
    return true;
}

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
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
