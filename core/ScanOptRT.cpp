/*
 * Rebuilds a frame in place. OptimizeScan copies the frame's points into a per-thread block,
 * empties the frame, then walks each consecutive pair and appends it again. Unmarked pairs go back
 * unchanged; marked pairs go through AddSegment, which adds dwell repetitions and interpolated
 * points. CornerRepeats picks the repetitions for a lit-to-lit pair from the turn at its start.
 * After the walk, the last point gets its end holds, and with Close a blanked line back to the
 * frame's second point is added; appending stops once the frame is full.
 */
#include "core/ScanOptRT.h"

#include "core/CadrRT.h"
#include "core/FrameParams.h"
#include "core/MatrixRT.h"
#include "core/Numeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace core {

namespace {

// With c running from 1 to k - 1, a segment gets at most 199 intermediate points.
constexpr int MaxSegmentSteps = 200;
// Shorter legs than this give no corner repetitions: their direction means little.
constexpr double MinCornerLeg = 512.0;
constexpr double Pi = std::numbers::pi;
// The final point of a lit end is held this many times more than VisEnd asks, of a blanked end than BlEnd.
constexpr int EndHoldExtra = 2;

using TPointBlock = std::array<TPointRec, MaxCadrPoints>;

// The copy of the points the frame is rebuilt from: one block per thread, made once, because the
// optimiser runs for every frame of an output stream.
TPointBlock& SourceBlock() {
    // Created on the first call in each thread and reused afterwards; OptimizeScan overwrites its
    // contents for every frame.
    thread_local std::unique_ptr<TPointBlock> block = std::make_unique<TPointBlock>();
    return *block;
}

bool Marked(const TPointRec& p) {
    return (p.Flags & PointFlagLongMove) != 0;
}

bool Lit(const TPointRec& p) {
    return p.Color != 0;
}

bool Full(const TCadr& frame) {
    return frame.Count() >= MaxCadrPoints;
}

// The sine curve maps 0, 0.5 and 1 to themselves but bunches points near both ends: t = 0.25 gives
// (sin(-0.25π) + 1) / 2 ≈ 0.146.
double Ease(double t, bool sine) {
    return sine ? (std::sin((t - 0.5) * Pi) + 1.0) / 2.0 : t;
}

// How often a lit corner point is repeated, from the turn between the incoming and the outgoing leg.
int CornerRepeats(const TScanOptions& o, const TPointRec* p, int j) {
    const TPointRec& a = p[j];
    const TPointRec& b = p[j + 1];
    // An explicit corner flag on the outgoing end wins over any angle measure.
    if (b.Flags & ScanFlagCorner)
        return o.CornerRep();
    // The first point has no incoming leg, so there is no turn to measure.
    if (j < 1 || (o.AngleRep() == 0 && !o.UseAngTab()))
        return 0;
    const TPointRec& before = p[j - 1];
    const float inX = a.X - before.X, inY = a.Y - before.Y;
    const float outX = b.X - a.X, outY = b.Y - a.Y;
    double q = 0.0;
    // If either leg is shorter than MinCornerLeg, q stays 0, which is the same as no turn.
    if (std::hypot(inX, inY) >= MinCornerLeg && std::hypot(outX, outY) >= MinCornerLeg) {
        // The difference of the two directions is folded into [0, π], so q runs from 0 (straight
        // on) to 1 (full reversal). A right-angle turn gives q = 0.5, and with AngleRep 6 that
        // means 3 repetitions.
        double w = std::fabs(static_cast<double>(VectorAngle(inX, inY)) - VectorAngle(outX, outY));
        if (w > Pi)
            w = 2.0 * Pi - w;
        q = w / Pi;
    }
    if (o.UseAngTab()) {
        // q = 1 would round to AngleTabSize itself, so clamp pulls it down to the last slot.
        const int slot =
            std::clamp(SaturatingRound<int>(q * TScanOptions::AngleTabSize), 0, TScanOptions::AngleTabSize - 1);
        return o.AngleTab(slot);
    }
    return SaturatingRound<int>(o.AngleRep() * q);
}

void AppendRepeated(TCadr& frame, const TPointRec& p, int times) {
    // Stops early when AddPoint refuses a point because the frame is full.
    for (int i = 0; i < times && frame.AddPoint(p); ++i) {
    }
}

} // namespace

void AddSegment(TCadr& frame, const TPointRec& a, const TPointRec& b, int count, int n, float step, bool suppress,
                bool sine, ScanSpace space) {
    // Suppress only drops repetitions on a lit end; a itself is still appended once.
    if (suppress) {
        if (a.Color > 0)
            count = 0;
        if (b.Color > 0)
            n = 0;
    }
    AppendRepeated(frame, a, count + 1);
    // a's position is repeated in b's colour, so the colour changes before the move starts.
    TPointRec shifted = a;
    shifted.Color = b.Color;
    AppendRepeated(frame, shifted, n);
    // Written as !(step > 0) so that a zero, negative or NaN density all mean no interpolation.
    if (!(step > 0.0f) || Full(frame))
        return;
    const double dx = static_cast<double>(b.X) - a.X, dy = static_cast<double>(b.Y) - a.Y;
    const double dz = space == ScanSpace::TwoD ? 0.0 : static_cast<double>(b.Z) - a.Z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Example: d = 1000 and step = 300 give k = 3, so points at u = 1/3 and 2/3; neither a nor b
    // is appended here.
    const int k = std::min(SaturatingRound<int>(d / step), MaxSegmentSteps);
    for (int c = 1; c < k; ++c) {
        const double u = Ease(static_cast<double>(c) / k, sine);
        TPointRec p;
        p.X = static_cast<float>(a.X + u * dx);
        p.Y = static_cast<float>(a.Y + u * dy);
        p.Z = space == ScanSpace::TwoD ? 0.0f : static_cast<float>(a.Z + u * (static_cast<double>(b.Z) - a.Z));
        p.Color = b.Color;
        if (!frame.AddPoint(p))
            return;
    }
}

void OptimizeScan(TCadr& frame, const TScanOptions& options, ScanClose close, ScanSpace space) {
    const int count = frame.Count();
    // A frame with no marked point keeps even its frame type.
    if (std::none_of(frame.Points(), frame.Points() + count, Marked))
        return;
    TScanOptions o = options;
    switch (frame.Header().FrameType()) {
    case TFrameParams::FrameOwnOptions:
        o = frame.Header().ScanOptions();
        break;
    case TFrameParams::FrameRaw:
    case TFrameParams::FrameRawToo:
        break;
    default:
        return; // final frames are never rebuilt
    }
    // Set before the single-point return, so a one-point frame is still marked final.
    frame.Header().SetFrameType(TFrameParams::FrameFinal);
    if (count == 1)
        return;

    TPointBlock& block = SourceBlock();
    const TPointRec* p = block.data();
    // p reads from the copy, so the frame can be refilled from count 0 while it is read.
    std::copy(frame.Points(), frame.Points() + count, block.begin());
    frame.SetCount(0);

    // A disabled density becomes 0, which AddSegment treats as no interpolation.
    const float vd = o.UseViDens() ? o.VisDens() : 0.0f;
    const float bd = o.UseBlDens() ? o.BlDens() : 0.0f;
    const bool sineBlank = o.UseSineBlank(), sineVis = o.UseSineVis();
    // With count and n both 0, this appends a once plus the interpolated points.
    auto plain = [&](const TPointRec& a, const TPointRec& b, float step, bool sine) {
        AddSegment(frame, a, b, 0, 0, step, true, sine, space);
    };

    // Each iteration appends only its pair's start; the end comes from the next iteration or from
    // the handling after the loop.
    for (int j = 0; j + 1 < count && !Full(frame); ++j) {
        const TPointRec& a = p[j];
        const TPointRec& b = p[j + 1];
        if (!Marked(a) && !Marked(b)) {
            frame.AddPoint(a);
            if (j + 2 == count)
                frame.AddPoint(b);
            continue;
        }
        const bool suppress = (a.Flags & ScanFlagNoDwell) != 0;
        // A pair with both ends dark is a blank move, so it uses the blank density and easing.
        if (!Lit(a) && !Lit(b)) {
            plain(a, b, bd, sineBlank);
        } else if (Lit(a) && !Lit(b)) { // the beam switches off
            if (b.Flags & ScanFlagPlain)
                plain(a, b, bd, sineBlank);
            else
                AddSegment(frame, a, b, o.VisEnd(), o.BlStart(), bd, suppress, sineBlank, space);
        } else if (!Lit(a) && Lit(b)) { // the beam switches on
            if (a.Flags & ScanFlagPlain)
                plain(a, b, vd, sineVis);
            else
                AddSegment(frame, a, b, o.BlEnd(), o.VisStart(), vd, suppress, sineVis, space);
        } else {
            // Lit to lit: a is repeated according to the turn at a, with no colour change.
            AddSegment(frame, a, b, CornerRepeats(o, p, j), 0, vd, suppress, sineVis, space);
        }
    }

    // If last is marked, the loop appended only the start of its segment, so the end holds go
    // here.
    const TPointRec& last = p[count - 1];
    if (Marked(last)) {
        if (Lit(last)) {
            // A lit end is held VisEnd + 2 times, then the same spot is repeated dark BlStart + 1
            // times so the beam is off before the next frame.
            AppendRepeated(frame, last, o.VisEnd() + EndHoldExtra);
            TPointRec dark = last;
            dark.Color = 0;
            AppendRepeated(frame, dark, o.BlStart() + 1);
        } else {
            AppendRepeated(frame, last, o.BlEnd() + EndHoldExtra);
        }
    } else if (Marked(p[count - 2])) {
        // The last segment was built from its start, which never appends the end point itself.
        frame.AddPoint(last);
    }

    // The return goes to Point(1), not Point(0), and only when the blank density is enabled.
    if (close == ScanClose::Close && frame.Count() > 1 && (Marked(last) || Marked(frame.Point(1))) && o.UseBlDens()) {
        const TPointRec from = frame.Point(frame.Count() - 1);
        const TPointRec to = frame.Point(1);
        // Skipped only when the frame already ends on its start and already has at least MinPoints
        // points.
        if (!(TCadr::SamePoint(from, to) && frame.Count() >= o.MinPoints()))
            frame.AddLineFill(from, to, sineBlank ? Easing::Sine : Easing::Linear, o.MinPoints(), bd, o.BlEnd(),
                              o.BlStart());
    }
}

} // namespace core
