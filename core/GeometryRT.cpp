#include "core/GeometryRT.h"

#include "core/CadrRT.h"
#include "core/Numeric.h"
#include "core/PointsRT.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace core {

namespace {

bool Blank(const T3Point* p) {
    return p->Colour == 0;
}

struct SegmentEnd {
    double x = 0.0, y = 0.0, z = 0.0; // rounded to whole units
    int index = 0;                    // the point's place in the list
    bool used = false;
};

SegmentEnd EndOf(const T3Point* p, int index) {
    return {static_cast<double>(SaturatingRound<int32_t>(p->X)), static_cast<double>(SaturatingRound<int32_t>(p->Y)),
            static_cast<double>(SaturatingRound<int32_t>(p->Z)), index, false};
}

double SquaredDistance(const SegmentEnd& a, const SegmentEnd& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Half to even, as RoundHalfEven, without a library call on the clipping path: adding and taking away
// 1.5 x 2^52 leaves the nearest whole number under the default rounding mode for |v| < 2^51.
inline double RoundCrossing(double v) {
    constexpr double Limit = 0x1p51, Shift = 0x1.8p52;
    return std::fabs(v) < Limit ? (v + Shift) - Shift : RoundHalfEven(v);
}

// The lowest face bit: the first face in the order Xmin, Xmax, Ymin, Ymax, Zmin, Zmax.
inline unsigned FirstFace(unsigned faces) {
    return faces & (~faces + 1);
}

// A position while it is clipped. Positions travel apart from the rest of a point record, so that no
// record is patched field by field and then copied whole.
using TPosition = std::array<float, 3>;

inline TPosition PositionOf(const TPointRec& p) {
    return {p.X, p.Y, p.Z};
}

// The clip box and the crossing of its faces.
class TClipBox {
public:
    TClipBox(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax)
        : m_lo{xmin, ymin, zmin}, m_hi{xmax, ymax, zmax} {}

    // One bit for each face the position lies beyond, in the order Xmin, Xmax, Ymin, Ymax, Zmin, Zmax.
    unsigned Faces(const TPosition& c) const {
        return static_cast<unsigned>(c[0] < m_lo[0]) | static_cast<unsigned>(c[0] > m_hi[0]) << 1 |
               static_cast<unsigned>(c[1] < m_lo[1]) << 2 | static_cast<unsigned>(c[1] > m_hi[1]) << 3 |
               static_cast<unsigned>(c[2] < m_lo[2]) << 4 | static_cast<unsigned>(c[2] > m_hi[2]) << 5;
    }

    // Moves r towards p across each face r lies beyond, in the order Xmin, Xmax, Ymin, Ymax, Zmin, Zmax:
    // onto the face when the face lies strictly between them, else onto p. rFaces and pFaces are the
    // faces the two lie beyond.
    void MoveTowards(TPosition& r, unsigned rFaces, const TPosition& p, unsigned pFaces) const {
        if (rFaces == 0)
            return;
        // When p lies beyond the first face r lies beyond, r goes onto p there and no later face can
        // separate them: the usual case of a frame running outside the box.
        if (FirstFace(rFaces) & pFaces) {
            r = p;
            return;
        }
        // Once r stands on p every later face leaves it there.
        (void)(Cross<0, true>(r, p) && Cross<0, false>(r, p) && Cross<1, true>(r, p) && Cross<1, false>(r, p) &&
               Cross<2, true>(r, p) && Cross<2, false>(r, p));
    }

private:
    // One face of MoveTowards. False when r has gone onto p.
    template <int Axis, bool Low>
    inline bool Cross(TPosition& r, const TPosition& p) const {
        const float face = Low ? m_lo[Axis] : m_hi[Axis];
        const float from = r[Axis], to = p[Axis];
        if (Low ? !(from < face) : !(from > face))
            return true; // r is not beyond this face
        // r lies beyond the face, so the face lies between r and p exactly when p is on its inner side.
        if (!(Low ? face < to : to < face)) {
            r = p;
            return false;
        }
        const double t = (static_cast<double>(face) - from) / (static_cast<double>(to) - from);
        constexpr int A = (Axis + 1) % 3, B = (Axis + 2) % 3;
        r[A] = static_cast<float>(RoundCrossing(r[A] + t * (static_cast<double>(p[A]) - r[A])));
        r[B] = static_cast<float>(RoundCrossing(r[B] + t * (static_cast<double>(p[B]) - r[B])));
        r[Axis] = face;
        return true;
    }

    float m_lo[3];
    float m_hi[3];
};

// Writes the clipped frame straight into the destination's slots; Finish sets its count. A point that
// repeats the last one, or a blanked move after a blanked move, replaces the last point once the frame
// holds more than one. The last point is held here and written when the next one arrives.
class TClipWriter {
public:
    explicit TClipWriter(TCadr& dest) : m_dest(dest), m_slots(dest.Points()) {}
    TClipWriter(const TClipWriter&) = delete;
    TClipWriter& operator=(const TClipWriter&) = delete;

    int Held() const { return m_held; }

    inline void Add(const TPosition& c, int32_t colour, uint32_t flags) {
        if (m_held > 1) {
            const bool same = c == m_position && colour == m_colour;
            if (same || (colour == 0 && m_colour == 0)) {
                Hold(c, colour, flags);
                return;
            }
        }
        if (m_held >= MaxCadrPoints)
            return; // a full frame takes no more points
        if (m_held > 0)
            Write();
        Hold(c, colour, flags);
        ++m_held;
    }
    // Writes the held point and sets the destination's count.
    void Finish() {
        if (m_held > m_written)
            Write();
        m_dest.SetCount(m_written);
    }

private:
    inline void Hold(const TPosition& c, int32_t colour, uint32_t flags) {
        m_position = c;
        m_colour = colour;
        m_flags = flags;
    }
    inline void Write() {
        TPointRec& p = m_slots[m_written++];
        p.X = m_position[0];
        p.Y = m_position[1];
        p.Z = m_position[2];
        p.Color = m_colour;
        p.SetFlagsWord(m_flags);
    }

    TCadr& m_dest;
    TPointRec* m_slots;
    TPosition m_position{};
    int32_t m_colour = 0;
    uint32_t m_flags = 0;
    int m_held = 0;    // points written and the one held
    int m_written = 0; // points written
};

} // namespace

bool OptimizeSegmentOrder(TPointList& list) {
    const int original = list.Count();
    std::vector<const T3Point*> pts;
    pts.reserve(static_cast<size_t>(original));
    // Of two blank points in a row the first goes, so that one blank point leads into each run; the walk
    // stops two points before the end.
    int k = 0;
    for (; k < original - 2; ++k) {
        const T3Point* p = list.GetPoint(k);
        if (!(Blank(p) && Blank(list.GetPoint(k + 1))))
            pts.push_back(p);
    }
    for (; k < original; ++k)
        pts.push_back(list.GetPoint(k));
    const int count = static_cast<int>(pts.size());

    std::vector<SegmentEnd> ends;
    if (count > 2) {
        int interiorBlanks = 0;
        for (int c = 1; c <= count - 2; ++c)
            interiorBlanks += Blank(pts[static_cast<size_t>(c)]) ? 1 : 0;
        if (2 + 2 * static_cast<int64_t>(interiorBlanks) > MaxSegmentEnds)
            return false;
        ends.reserve(static_cast<size_t>(2 + 2 * interiorBlanks));
        ends.push_back(EndOf(pts[0], 0));
        for (int c = 1; c <= count - 2; ++c) {
            if (Blank(pts[static_cast<size_t>(c)])) {
                ends.push_back(EndOf(pts[static_cast<size_t>(c - 1)], c - 1));
                ends.push_back(EndOf(pts[static_cast<size_t>(c)], c));
            }
        }
        ends.push_back(EndOf(pts[static_cast<size_t>(count - 1)], count - 1));
    }

    std::vector<std::unique_ptr<T3Point>> rebuilt;
    rebuilt.reserve(static_cast<size_t>(count) + ends.size() / 2);
    if (count <= 2) {
        for (const T3Point* p : pts)
            rebuilt.push_back(p->Clone());
    } else {
        // Greedy tour: run 0 first, in its own direction, then always the nearest free end; ties go to the
        // lowest entry.
        std::vector<int> order{0, 1};
        ends[0].used = ends[1].used = true;
        int current = 1;
        for (;;) {
            int found = -1;
            double best = std::numeric_limits<double>::infinity();
            for (int e = 0; e < static_cast<int>(ends.size()); ++e) {
                if (ends[static_cast<size_t>(e)].used)
                    continue;
                const double d = SquaredDistance(ends[static_cast<size_t>(current)], ends[static_cast<size_t>(e)]);
                if (d < best) {
                    best = d;
                    found = e;
                }
            }
            if (found < 0)
                break;
            const int partner = found ^ 1;
            ends[static_cast<size_t>(found)].used = ends[static_cast<size_t>(partner)].used = true;
            order.push_back(found);
            order.push_back(partner);
            current = partner;
        }
        for (size_t o = 0; o + 1 < order.size(); o += 2) {
            const int first = ends[static_cast<size_t>(order[o])].index;
            const int second = ends[static_cast<size_t>(order[o + 1])].index;
            if (first < second) {
                for (int i = first; i <= second; ++i)
                    rebuilt.push_back(pts[static_cast<size_t>(i)]->Clone());
            } else {
                // Walked backwards: a blank lead point at the old end, then every point takes the colour of
                // its old successor, so each segment keeps its colour.
                auto lead = pts[static_cast<size_t>(first)]->Clone();
                lead->Colour = 0;
                rebuilt.push_back(std::move(lead));
                for (int i = first - 1; i >= second; --i) {
                    auto q = pts[static_cast<size_t>(i)]->Clone();
                    q->Colour = pts[static_cast<size_t>(i + 1)]->Colour;
                    rebuilt.push_back(std::move(q));
                }
            }
        }
    }

    list.Clear();
    for (auto& p : rebuilt)
        list.Add(std::move(p));
    return true;
}

void ClipCadrToBox(const TCadr& source, TCadr& dest, float xmin, float xmax, float ymin, float ymax, float zmin,
                   float zmax) {
    if (&source == &dest) {
        auto copy = std::make_unique<TCadr>();
        source.CopyTo(*copy);
        ClipCadrToBox(*copy, dest, xmin, xmax, ymin, ymax, zmin, zmax);
        return;
    }
    const TClipBox box(xmin, xmax, ymin, ymax, zmin, zmax);
    dest.Clear();
    dest.CopyParamFrom(source);
    if (source.Count() == 0)
        return;
    TClipWriter out(dest);
    const TPointRec* points = source.Points();
    const int count = source.Count();
    const TPointRec& first = points[0];
    TPosition r = PositionOf(first);
    uint32_t rFlags = first.FlagsWord();
    unsigned rFaces = box.Faces(r);
    if (rFaces == 0)
        out.Add(r, first.Color, rFlags);
    for (int i = 1; i < count; ++i) {
        const TPointRec& point = points[i];
        const TPosition p = PositionOf(point);
        const uint32_t pFlags = point.FlagsWord();
        const unsigned pFaces = box.Faces(p);
        if ((FirstFace(rFaces) & pFaces) && out.Held() > 1) {
            // p lies beyond the first face the previous point lies beyond: the entry and the exit point
            // both fall on p, and the three blanked points collapse into one.
            out.Add(p, 0, pFlags);
        } else {
            if (rFaces != 0) {
                // The entry point, reached by a blanked move.
                box.MoveTowards(r, rFaces, p, pFaces);
                rFaces = box.Faces(r);
                out.Add(r, 0, rFlags);
            }
            int32_t colour = point.Color;
            if (pFaces != 0) {
                // The exit point keeps the segment's colour when it lies on the box.
                TPosition q = p;
                box.MoveTowards(q, pFaces, r, rFaces);
                out.Add(q, box.Faces(q) == 0 ? point.Color : 0, pFlags);
                colour = 0;
            }
            out.Add(p, colour, pFlags);
        }
        r = p;
        rFlags = pFlags;
        rFaces = pFaces;
    }
    out.Finish();
}

} // namespace core
