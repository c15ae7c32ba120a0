/*
 * Turns the main window's live controls into a matrix and draws one frame of a list into a bitmap.
 * Draw reuses one working frame. It loads the chosen frame into it, moves its points by
 * PreviewMatrix, scales brightness by the fade, may blank part of the run, and then draws the
 * frame over the whole bitmap.
 */
#include "app/PreviewDrawRT.h"

#include <algorithm>
#include <numbers>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"

namespace app {

namespace {

// The pad's middle value: PosX 0x9000 moves points by 0x1000 (4096) along X.
constexpr int PadCentre = 0x8000;
constexpr int FullPercent = 100;

float Radians(int degrees) {
    return static_cast<float>(degrees * std::numbers::pi / 180.0);
}

} // namespace

core::Matrix PreviewMatrix(const TPreviewLiveValues& live) {
    // Zoom 150 gives 1.5 on all three axes.
    const float zoom = static_cast<float>(live.Zoom) / 100.0f;
    return core::ChainMatrices({core::RotateXMatrix(Radians(live.RotX)), core::RotateYMatrix(Radians(live.RotY)),
                                core::RotateZMatrix(Radians(live.RotZ)), core::ScaleMatrix(zoom, zoom, zoom),
                                core::TranslateMatrix(static_cast<float>(live.PosX - PadCentre),
                                                      static_cast<float>(live.PosY - PadCentre), 0.0f)});
}

TPreviewDrawer::TPreviewDrawer() : m_work(std::make_unique<core::TCadr>()) {}

TPreviewDrawer::~TPreviewDrawer() = default;

void TPreviewDrawer::Draw(core::TBitmap24& bitmap, int width, int height, const core::TBoxList* list, int& index,
                          const TPreviewLiveValues& live) {
    // Only a size change calls SetSize.
    if (bitmap.Width() != width || bitmap.Height() != height)
        bitmap.SetSize(width, height);
    if (list == nullptr || list->Count() == 0) {
        bitmap.Fill(0);
        return;
    }
    // A negative index also restarts at 0.
    if (index < 0 || index >= list->Count())
        index = 0;
    core::TCadr& frame = *m_work;
    frame.LoadFromBox(*list->GetFrame(index));
    frame.TransformPoints(PreviewMatrix(live), 1, core::MaxCadrPoints);
    // Fade 50 passes 0.5.
    frame.ScaleBrightness(static_cast<float>(live.Fade) / 100.0f);
    // As the laser output does: the visible-points control blanks the run only when it is turned down, so
    // that the preview shows what the board would show.
    if (live.VisiblePoints != FullPercent)
        frame.BlankEnds(static_cast<float>(std::clamp(live.VisiblePoints, 0, FullPercent)) / 100.0f, 0.0f);
    frame.DrawInRect(bitmap, core::TRect{0, 0, width, height}, 0, true);
}

} // namespace app
