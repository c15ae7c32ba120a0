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
    if (!show::DirectFeedRunning(context.Board))
        return false;
    if (source == TLiveSource::Cue && context.Cue != nullptr)
        return show::QueueCueFrame(context.Board, context.Scanner, frame, show::CueOutputRecords(*context.Cue), zone);
    const show::TOutputSetup setup{context.Scanner, context.Board};
    show::PrepareFrameForOutput(frame, PatternRecords(), zone, show::PrepGeoCorrection | show::PrepColors, setup);
    context.Board->QueueFrame(&frame, context.Scanner.ColorShift, context.Scanner.DefaultKPPS);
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
