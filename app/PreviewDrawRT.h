#pragma once

// The drawing of the on-screen laser preview, without any window: one frame of a frame list, shaped by the
// main window's live controls, drawn into a 24-bit bitmap as the laser would draw it. The preview window
// calls it on each tick; a benchmark measures it.

#include <memory>

#include "core/Bitmap24.h"
#include "core/MatrixRT.h"

namespace core {
class TBoxList;
class TCadr;
} // namespace core

namespace app {

// The main window's live controls as the preview reads them.
struct TPreviewLiveValues {
    int RotX = 0; // degrees (seRX, seRY, seRZ)
    int RotY = 0;
    int RotZ = 0;
    int Zoom = 100; // percent (seZoom)
    // The position pad (ffPos), 0..0xFFFF with the centre at 0x8000.
    int PosX = 0x8000;
    int PosY = 0x8000;
    int Fade = 100;          // percent (seFade)
    int VisiblePoints = 100; // percent (seVisPoints)
};

// The live-control matrix: rotation about X, Y and Z, scaling by zoom / 100, then the move by the pad.
core::Matrix PreviewMatrix(const TPreviewLiveValues& live);

class TPreviewDrawer {
public:
    TPreviewDrawer();
    ~TPreviewDrawer();
    TPreviewDrawer(const TPreviewDrawer&) = delete;
    TPreviewDrawer& operator=(const TPreviewDrawer&) = delete;

    // Draws frame index of list into bitmap, which is brought to width x height first; black without a list
    // or with an empty one. An index at or past the frame count starts again at 0 (index is updated). Throws
    // what decoding the frame throws.
    void Draw(core::TBitmap24& bitmap, int width, int height, const core::TBoxList* list, int& index,
              const TPreviewLiveValues& live);

private:
    // The working frame, made once: a frame holds room for every point it can have.
    std::unique_ptr<core::TCadr> m_work;
};

} // namespace app
