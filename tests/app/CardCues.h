#pragma once

// Cues as the card takes them, for the tests that upload to a simulated board.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "show/CuePropsRT.h"

namespace apptest {

// Where point `point` of frame `frame` lies (x, y).
using PointAt = std::function<std::pair<float, float>(int frame, int point)>;

// A cue of `frames` final frames at 30 kpps, each of `points` points of one colour placed by at: full size and
// not compressed, so that its frames reach the card as drawn.
inline std::unique_ptr<core::TBoxList> MakeCardCue(int frames, int points, uint32_t colour, const PointAt& at,
                                                   uint16_t uid, double date) {
    auto list = std::make_unique<core::TBoxList>();
    for (int f = 0; f < frames; ++f) {
        core::TCadr frame;
        core::InitFrameParams(frame.Header());
        frame.Header().SetFrameType(core::TFrameParams::FrameFinal);
        frame.Header().SetScanMode(core::TFrameParams::ScanByPPS);
        frame.Header().SetScanPPS(30000);
        for (int p = 0; p < points; ++p) {
            const auto [x, y] = at(f, p);
            frame.AddXYZC(x, y, 0.0f, colour);
        }
        list->AddFrame(frame.CreateBox());
    }
    show::TCueProps props(*list);
    props.SetUID(uid);
    props.SetDate(date);
    props.SetSizeX(100);
    props.SetSizeY(100);
    props.SetCompressionMode(show::CompressNever);
    return list;
}

} // namespace apptest
