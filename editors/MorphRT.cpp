#include "editors/MorphRT.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/CadrRT.h"
#include "core/Numeric.h"

namespace editors {

namespace {

uint8_t MixByte(int32_t a, int32_t b, int shift, float t) {
    const float x = static_cast<float>((a >> shift) & 0xFF);
    const float y = static_cast<float>((b >> shift) & 0xFF);
    return core::SaturatingRound<uint8_t>(x + t * (y - x));
}

core::TPointRec Mix(const core::TPointRec& a, const core::TPointRec& b, float t) {
    core::TPointRec r;
    r.X = a.X + t * (b.X - a.X);
    r.Y = a.Y + t * (b.Y - a.Y);
    r.Z = a.Z + t * (b.Z - a.Z);
    r.Color = MixByte(a.Color, b.Color, 0, t) | (MixByte(a.Color, b.Color, 8, t) << 8) |
              (MixByte(a.Color, b.Color, 16, t) << 16);
    r.Flags = ((a.Flags | b.Flags) & core::PointFlagLongMove) ? core::PointFlagLongMove : 0;
    return r;
}

} // namespace

void MorphCadrs(const core::TCadr& start, const core::TCadr& finish, core::TCadr& result, float t) {
    result.Clear();
    const int nS = start.Count(), nF = finish.Count();
    result.CopyParamFrom(start);
    if (start.ExtraBlock())
        result.SetExtraBlock(std::make_unique<core::TExtraBlock>(*start.ExtraBlock()));
    if (nS == 0 && nF == 0)
        return;
    // An empty frame stands for one blanked point at the origin, as the editor's commands give it.
    const core::TPointRec origin{};
    const auto pointS = [&](int i) -> const core::TPointRec& { return nS ? start.Point(i) : origin; };
    const auto pointF = [&](int i) -> const core::TPointRec& { return nF ? finish.Point(i) : origin; };
    if (nS < nF) {
        result.SetCount(nF);
        for (int i = 1; i <= nF; ++i) {
            const double q = static_cast<double>(static_cast<int64_t>(i) * nS) / nF;
            const int c = std::clamp(static_cast<int>(core::RoundHalfEven(q)), 1, std::max(nS, 1));
            result.Point(i) = Mix(pointS(c), pointF(i), t);
        }
    } else {
        result.SetCount(nS);
        for (int i = 1; i <= nS; ++i) {
            const double q = static_cast<double>(i) / nS * nF;
            const int c = std::clamp(static_cast<int>(core::RoundHalfEven(q)), 1, std::max(nF, 1));
            result.Point(i) = Mix(pointS(i), pointF(c), t);
        }
    }
}

} // namespace editors
