/*
 * Implements the working laser frame: an inline array of up to 8192 points, a parameter header,
 * and an optional owned abstract and extra block. Points arrive through AddPoint, the point-list
 * and box conversions, or the line generators. The line generators add through AddPoint, so they
 * stop silently once the frame is full. Editing passes such as transform, clipping, subdivision
 * and colour mapping rewrite the points in place. The table-based colour passes send each of the
 * three low colour bytes through a 256-entry table and keep byte 3. Public point indices are
 * 1-based over the 0-based array, and the thumbnail painters scale frame coordinates around a
 * centre or draw them at a given scale.
 */
#include "core/CadrRT.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/AbsRT.h"
#include "core/BoxExRT.h"
#include "core/Numeric.h"
#include "core/PointsRT.h"
#include "core/SystemRT.h"

namespace core {

namespace {

// Frames refuse line generators in advance when their points would pass this count.
constexpr int64_t LineLimit = 8190;
// A blanked jump longer than this (in X and Y) ends a long move.
constexpr double LongMoveDistance = 8000.0;
constexpr uint32_t White = 0xFFFFFF;

// Sine easing follows half a sine wave, so points bunch at both ends: t = 0 gives 0, t = 0.5 gives
// 0.5 and t = 1 gives 1. Linear returns t unchanged.
double Ease(Easing easing, double t) {
    return easing == Easing::Sine ? (std::sin((t - 0.5) * std::numbers::pi) + 1.0) / 2.0 : t;
}

// Works in double so that differences of large float coordinates lose no precision before
// squaring.
double Distance3D(const TPointRec& a, const TPointRec& b) {
    const double dx = static_cast<double>(b.X) - a.X, dy = static_cast<double>(b.Y) - a.Y,
                 dz = static_cast<double>(b.Z) - a.Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Only the coordinates are interpolated; colour and all four flag bytes come from a default record
// and so are zero, and callers set colour where they need it.
TPointRec Lerp(const TPointRec& a, const TPointRec& b, double u) {
    TPointRec p;
    p.X = static_cast<float>(a.X + u * (static_cast<double>(b.X) - a.X));
    p.Y = static_cast<float>(a.Y + u * (static_cast<double>(b.Y) - a.Y));
    p.Z = static_cast<float>(a.Z + u * (static_cast<double>(b.Z) - a.Z));
    return p;
}

TPointRec Blanked(TPointRec p) {
    p.Color = 0;
    return p;
}

// Rounds first and then clamps to 0..255, so negative or oversized products saturate instead of
// wrapping.
uint8_t ClampByteOf(double v) {
    return static_cast<uint8_t>(std::clamp(SaturatingRound<int32_t>(v), 0, 255));
}

using ByteTable = std::array<uint8_t, 256>;

// The three colour bytes of c through the tables; byte 3 stays.
int32_t MapColor(int32_t c, const ByteTable& r, const ByteTable& g, const ByteTable& b) {
    // The signed word is handled as unsigned so that the shifts never meet a sign bit.
    const auto u = static_cast<uint32_t>(c);
    return static_cast<int32_t>((u & 0xFF000000u) | r[u & 0xFF] | static_cast<uint32_t>(g[(u >> 8) & 0xFF]) << 8 |
                                static_cast<uint32_t>(b[(u >> 16) & 0xFF]) << 16);
}

// Entry i is i x f, rounded and clamped: for f = 0.5 entry 100 is 50, and for f = 2 every entry
// from 128 up saturates at 255.
ByteTable ScaleTable(double f) {
    ByteTable t;
    for (int i = 0; i < 256; ++i)
        t[static_cast<size_t>(i)] = ClampByteOf(i * f);
    return t;
}

// Pixel positions stay far inside the int range, so offsets can be added without overflow.
int Pixel(double v) {
    return std::clamp(SaturatingRound<int32_t>(v), -(1 << 28), 1 << 28);
}

uint32_t PenOf(int32_t colour) {
    return static_cast<uint32_t>(colour) & 0xFFFFFF;
}

// Leaves out the one-pixel border, so the painters set an endpoint pixel only inside it.
bool StrictlyInside(const TBitmap24& bitmap, int x, int y) {
    return x > 0 && y > 0 && x < bitmap.Width() - 1 && y < bitmap.Height() - 1;
}

// The frame point of an editor point, coordinates as they are.
TPointRec FramePointOf(const T3Point& q) {
    TPointRec p;
    p.X = q.X;
    p.Y = q.Y;
    p.Z = q.Z;
    p.Color = q.Colour;
    p.SetFlagsWord(q.Flags);
    return p;
}

} // namespace

// Clear zeroes all 8192 slots, so slots that SetCount later exposes read as zero points until they
// are written.
TCadr::TCadr() {
    Clear();
}

TCadr::~TCadr() = default;

// Out-of-range counts are clamped: -5 gives 0 and 9000 gives 8192.
void TCadr::SetCount(int count) {
    m_count = std::clamp(count, 0, MaxCadrPoints);
}

void TCadr::SetAbstract(std::unique_ptr<TKRAbs> abstract) {
    m_abstract = std::move(abstract);
}

std::unique_ptr<TKRAbs> TCadr::TakeAbstract() {
    return std::move(m_abstract);
}

void TCadr::SetExtraBlock(std::unique_ptr<TExtraBlock> block) {
    m_extra = std::move(block);
}

void TCadr::Clear() {
    m_count = 0;
    m_header = DefaultFrameParams();
    m_points.fill(TPointRec{});
    m_abstract.reset();
    m_extra.reset();
}

// Only the first m_count slots are copied, and destination slots past them keep their contents.
// The abstract is deep-copied through Clone and the extra block by value, so the frames share
// neither. A source without them clears them in the destination.
void TCadr::CopyTo(TCadr& dest) const {
    if (&dest == this)
        return;
    dest.m_count = m_count;
    dest.m_header = m_header;
    std::copy_n(m_points.begin(), m_count, dest.m_points.begin());
    dest.m_abstract = m_abstract ? m_abstract->Clone() : nullptr;
    dest.m_extra = m_extra ? std::make_unique<TExtraBlock>(*m_extra) : nullptr;
}

void TCadr::CopyParamFrom(const TPointList& source) {
    m_header = source.Header;
}

TPointRec TCadr::GetLastPoint() const {
    return m_count > 0 ? m_points[static_cast<size_t>(m_count - 1)] : TPointRec{};
}

void TCadr::AddXYZC(float x, float y, float z, int32_t colour) {
    TPointRec p;
    p.X = x;
    p.Y = y;
    p.Z = z;
    p.Color = colour;
    AddPoint(p);
}

// n is cut to leave one slot for the blanked lead point. With 8000 points here and 500 in other, n
// becomes 191, and 8000 + 1 + 191 is exactly 8192. The slot is reserved even when other's first
// point is already dark.
void TCadr::AppendCadr(const TCadr& other) {
    int n = other.m_count;
    if (m_count + n + 1 > MaxCadrPoints)
        n = MaxCadrPoints - 1 - m_count;
    if (n <= 0)
        return;
    // The jump to the appended figure must not be drawn.
    if (other.m_points[0].Color != 0)
        AddPoint(Blanked(other.m_points[0]));
    const std::vector<TPointRec> copy(other.m_points.begin(), other.m_points.begin() + n); // other may be *this
    for (const TPointRec& p : copy)
        AddPoint(p);
}

// Slots past the new count keep their old contents, and the abstract and extra block stay as they
// are.
void TCadr::LoadFromPointList(const TPointList& list) {
    m_count = std::min(list.Count(), MaxCadrPoints);
    m_header = list.Header;
    for (int i = 0; i < m_count; ++i)
        m_points[static_cast<size_t>(i)] = FramePointOf(*list.GetPoint(i));
}

// Stops once 8191 points are in use, so this append never fills the last slot.
void TCadr::AppendPointList(const TPointList& list) {
    for (int i = 0; i < list.Count() && m_count < MaxCadrPoints - 1; ++i)
        AddPoint(FramePointOf(*list.GetPoint(i)));
}

// Capacity is reserved first, and each point's four flag bytes pass through as one word.
void TCadr::ToPointList(TPointList& list) const {
    list.Clear();
    list.SetCapacity(m_count);
    list.Header = m_header;
    for (int i = 0; i < m_count; ++i) {
        const TPointRec& p = m_points[static_cast<size_t>(i)];
        list.AddXYZ(p.X, p.Y, p.Z, p.Color, p.FlagsWord());
    }
}

void TCadr::SaveToBox(TBoxEx& box) const {
    box.StoreCadr(this);
}

std::unique_ptr<TBoxEx> TCadr::CreateBox() const {
    auto box = std::make_unique<TBoxEx>();
    box->StoreCadr(this);
    return box;
}

void TCadr::LoadFromBox(const TBoxEx& box) {
    box.ExtractCadr(this);
}

// Traced cases: a maximum X of 32767.5 rounds half-even to 32768 and gives 10. A Z spread over
// 0.01 gives 11. A flat Z of 0.4, or of 0.5 (which rounds half-even to 0), still allows 12. A flat
// Z of 0.6 rounds to 1 and gives 11.
int TCadr::ChooseEncoding() const {
    if (m_count == 0)
        return EncodingFlat16;
    // NaN packs as 0, so it counts as 0 here.
    auto value = [](float v) { return v == v ? v : 0.0f; };
    float minX = value(m_points[0].X), maxX = minX;
    float minY = value(m_points[0].Y), maxY = minY;
    float minZ = value(m_points[0].Z), maxZ = minZ;
    for (int i = 1; i < m_count; ++i) {
        const TPointRec& p = m_points[static_cast<size_t>(i)];
        const float x = value(p.X), y = value(p.Y), z = value(p.Z);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        minZ = std::min(minZ, z);
        maxZ = std::max(maxZ, z);
    }
    for (float v : {minX, maxX, minY, maxY, minZ, maxZ}) {
        const double r = RoundHalfEven(v);
        if (r < -32768.0 || r > 32767.0)
            return EncodingFull32;
    }
    if (static_cast<double>(maxZ) - minZ > 0.01)
        return EncodingFull16;
    // Encoding 12 drops Z, so only a frame whose flat Z reads back as 0 may use it.
    if (RoundHalfEven(minZ) != 0.0 || RoundHalfEven(maxZ) != 0.0)
        return EncodingFull16;
    return EncodingFlat16;
}

// first below 1 becomes 1 and last above the count becomes the count, so an inverted range changes
// nothing. Each point is the column vector (x, y, z, 1) multiplied by the rows of m.
void TCadr::TransformPoints(const Matrix& m, int first, int last) {
    first = std::max(first, 1);
    last = std::min(last, m_count);
    for (int i = first; i <= last; ++i) {
        TPointRec& p = Point(i);
        const double x = p.X, y = p.Y, z = p.Z;
        const double nx = m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3);
        const double ny = m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3);
        const double nz = m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3);
        const double d = m(3, 0) * x + m(3, 1) * y + m(3, 2) * z + m(3, 3);
        // A point on the viewer's plane (d = 0) cannot be divided; it keeps the undivided position.
        const bool divide = d != 1.0 && d != 0.0;
        p.X = static_cast<float>(divide ? nx / d : nx);
        p.Y = static_cast<float>(divide ? ny / d : ny);
        p.Z = static_cast<float>(divide ? nz / d : nz);
    }
}

void TCadr::ScalePoints(float sx, float sy, float sz) {
    for (int i = 0; i < m_count; ++i) {
        TPointRec& p = m_points[static_cast<size_t>(i)];
        p.X *= sx;
        p.Y *= sy;
        p.Z *= sz;
    }
}

// The colour is zeroed as well, but the flag bytes stay.
void TCadr::ZeroPoints() {
    for (int i = 0; i < m_count; ++i) {
        TPointRec& p = m_points[static_cast<size_t>(i)];
        p.X = p.Y = p.Z = 0.0f;
        p.Color = 0;
    }
}

// An empty frame gives all-zero extents rather than an inverted range.
TExtents TCadr::GetExtents() const {
    TExtents e;
    if (m_count == 0)
        return e;
    e.MinX = e.MaxX = m_points[0].X;
    e.MinY = e.MaxY = m_points[0].Y;
    e.MinZ = e.MaxZ = m_points[0].Z;
    for (int i = 1; i < m_count; ++i) {
        const TPointRec& p = m_points[static_cast<size_t>(i)];
        e.MinX = std::min(e.MinX, p.X);
        e.MaxX = std::max(e.MaxX, p.X);
        e.MinY = std::min(e.MinY, p.Y);
        e.MaxY = std::max(e.MaxY, p.Y);
        e.MinZ = std::min(e.MinZ, p.Z);
        e.MaxZ = std::max(e.MaxZ, p.Z);
    }
    return e;
}

void TCadr::GetBounds(Vector& min, Vector& max) const {
    const TExtents e = GetExtents();
    min = Vector{e.MinX, e.MinY, e.MinZ, 1.0f};
    max = Vector{e.MaxX, e.MaxY, e.MaxZ, 1.0f};
}

FloatRect TCadr::GetBoundsRect() const {
    const TExtents e = GetExtents();
    return FloatRect{e.MinX, e.MinY, e.MaxX, e.MaxY};
}

// Only X and Y are tested, and the exact values -32768 and 32768 still count as in range.
bool TCadr::IsOutOfRange() const {
    for (int i = 0; i < m_count; ++i) {
        const TPointRec& p = m_points[static_cast<size_t>(i)];
        if (p.X < -32768.0f || p.X > 32768.0f || p.Y < -32768.0f || p.Y > 32768.0f)
            return true;
    }
    return false;
}

// Each axis must lie within 0.1; colour and flags are ignored.
bool TCadr::SamePoint(const TPointRec& a, const TPointRec& b) {
    return std::fabs(a.X - b.X) < 0.1f && std::fabs(a.Y - b.Y) < 0.1f && std::fabs(a.Z - b.Z) < 0.1f;
}

// Example with xmax = 100 and X values 10, 120, 130, 50: point 2 moves to 100 and stays lit, point
// 3 moves to 100 and is blanked, and point 4 lies inside and resets the run. X and Y keep separate
// runs.
void TCadr::ClipToRect(float xmin, float xmax, float ymin, float ymax, DarkFrame dark) {
    // The first point pushed onto a border keeps its colour, so the line is drawn up to the border; every
    // further point running along the border is blanked.
    int runX = 0, runY = 0;
    bool anyLit = false;
    for (int i = 0; i < m_count; ++i) {
        TPointRec& p = m_points[static_cast<size_t>(i)];
        if (p.X < xmin || p.X > xmax) {
            p.X = p.X < xmin ? xmin : xmax;
            if (runX > 0)
                p.Color = 0;
            ++runX;
        } else {
            runX = 0;
        }
        if (p.Y < ymin || p.Y > ymax) {
            p.Y = p.Y < ymin ? ymin : ymax;
            if (runY > 0)
                p.Color = 0;
            ++runY;
        } else {
            runY = 0;
        }
        // Tested after clipping, so a frame whose lit points were all blanked along the borders
        // counts as dark.
        anyLit = anyLit || p.Color != 0;
    }
    if (dark == DarkFrame::Empty && !anyLit)
        m_count = 0;
}

// Marks the target of each blanked jump whose X-Y distance passes 8000; Z is ignored. The flag is
// only ever set here, never cleared.
void TCadr::MarkLongMoves() {
    for (int i = 0; i + 1 < m_count; ++i) {
        const TPointRec& a = m_points[static_cast<size_t>(i)];
        TPointRec& b = m_points[static_cast<size_t>(i + 1)];
        if (b.Color == 0 &&
            std::hypot(static_cast<double>(b.X) - a.X, static_cast<double>(b.Y) - a.Y) > LongMoveDistance)
            b.Flags |= PointFlagLongMove;
    }
}

// Keeps slots 0, 2, 4 and so on, so 7 points become 4. Slot j never runs ahead of slot i, so
// compacting in place overwrites only points already read. Frames of three points or fewer are
// left alone. Scan rate and points per second are halved with the point count.
void TCadr::HalvePoints() {
    if (m_count <= 3)
        return;
    int j = 0;
    for (int i = 0; i < m_count; i += 2)
        m_points[static_cast<size_t>(j++)] = m_points[static_cast<size_t>(i)];
    m_count = j;
    m_header.SetScanRate(static_cast<int16_t>(m_header.ScanRate() / 2));
    m_header.SetScanPPS(m_header.ScanPPS() >> 1);
}

// For each segment that ends at a lit point, k = round(length / step), capped at 100, and k - 1
// interior points are inserted. A length of 50 and a step of 10 give k = 5 and points at 0.2, 0.4,
// 0.6 and 0.8 before easing. A step that is not positive, NaN included, inserts nothing, and
// points past a full frame are dropped.
void TCadr::SubdivideLitSegments(float step, Easing easing) {
    if (m_count < 2)
        return;
    // Built from a copy of the points in place, so the frame keeps its abstract and extra block.
    const std::vector<TPointRec> old(m_points.begin(), m_points.begin() + m_count);
    constexpr int MaxSteps = 100;
    m_count = 0;
    for (size_t i = 0; i + 1 < old.size(); ++i) {
        const TPointRec& a = old[i];
        const TPointRec& b = old[i + 1];
        AddPoint(a);
        // A colour word with the top bit of byte 3 set is negative here and counts as unlit.
        if (!(step > 0.0f) || b.Color <= 0)
            continue;
        int k = SaturatingRound<int32_t>(Distance3D(a, b) / step);
        if (k < 2)
            continue;
        k = std::min(k, MaxSteps);
        for (int e = 1; e < k; ++e) {
            TPointRec p = Lerp(a, b, Ease(easing, static_cast<double>(e) / k));
            // Interior points take the end point's colour, but their flags stay zero.
            p.Color = b.Color;
            AddPoint(p);
        }
    }
    AddPoint(old.back());
}

// Rebuilds the frame from n blanked copies of the first point, the original points, m blanked
// copies of the last point, and a blanked sine-eased line back toward the first. Each dwell loop
// stops as soon as the frame is full.
void TCadr::AddDwellAndReturn(int n, int m, int k) {
    constexpr int EmptyFramePoints = 126;
    // An empty frame gets 126 blanked points at the origin and no line instead.
    if (m_count == 0) {
        for (int i = 0; i < EmptyFramePoints; ++i)
            AddXYZC(0.0f, 0.0f, 0.0f, 0);
        return;
    }
    const std::vector<TPointRec> old(m_points.begin(), m_points.begin() + m_count);
    const TPointRec first = Blanked(old.front());
    const TPointRec last = Blanked(old.back());
    m_count = 0;
    for (int i = 0; i < n && AddPoint(first); ++i) {
    }
    for (const TPointRec& p : old)
        AddPoint(p);
    for (int i = 0; i < m && AddPoint(last); ++i) {
    }
    // With n = c = 0 this adds k - 1 interior points and no end copies. It adds nothing when the
    // frame already holds more than 8190 points.
    AddLineByCount(last, first, Easing::Sine, k, 0, 0);
}

// Bytes 0 and 1 map to themselves in every channel. With r = 128, a red byte of 200 becomes
// round(200 x 128 / 255) = 100.
void TCadr::ScaleColors(int r, int g, int b) {
    if (r == 255 && g == 255 && b == 255)
        return;
    auto table = [](int factor) {
        ByteTable t = ScaleTable(factor / 255.0);
        t[0] = 0;
        t[1] = 1;
        return t;
    };
    const ByteTable tr = table(r), tg = table(g), tb = table(b);
    for (int i = 0; i < m_count; ++i) {
        TPointRec& p = m_points[static_cast<size_t>(i)];
        p.Color = MapColor(p.Color, tr, tg, tb);
    }
}

// Negative factors become 0, and a factor of 1 or more changes nothing. Only colour words above 1,
// read as signed values, are mapped.
void TCadr::ScaleBrightness(float f) {
    if (f < 0.0f)
        f = 0.0f;
    if (f >= 1.0f)
        return;
    ByteTable t = ScaleTable(f);
    t[0] = 0;
    for (int i = 0; i < m_count; ++i) {
        TPointRec& p = m_points[static_cast<size_t>(i)];
        if (p.Color > 1)
            p.Color = MapColor(p.Color, t, t, t);
    }
}

// Points outside first..last are scaled by f. With 10 points, first 3, last 5 and f 0.5, points 1,
// 2 and 6 to 10 are halved. Blanked points stay 0 because table entry 0 is 0. f is tested against
// 1 before it is clamped at 0.
void TCadr::DimOutsideRange(int first, int last, float f) {
    if (m_count == 0 || f >= 1.0f)
        return;
    if (f < 0.0f)
        f = 0.0f;
    first = std::clamp(first, 1, m_count);
    last = std::clamp(last, 1, m_count);
    const ByteTable t = ScaleTable(f);
    for (int i = 1; i <= m_count; ++i) {
        if (i < first || i > last)
            Point(i).Color = MapColor(Point(i).Color, t, t, t);
    }
}

void TCadr::SetColorRange(int first, int last, float f, int32_t colour) {
    if (m_count == 0)
        return;
    // A first of -1 selects the whole frame, whatever last holds.
    if (first == -1) {
        first = 1;
        last = m_count;
    }
    if (!(f > 0.0f))
        return;
    first = std::clamp(first, 1, m_count);
    last = std::clamp(last, 1, m_count);
    // Full strength replaces the whole colour word, byte 3 included, but only on points whose
    // colour is above 1.
    if (f >= 1.0f) {
        for (int i = first; i <= last; ++i)
            if (Point(i).Color > 1)
                Point(i).Color = colour;
        return;
    }
    if (colour == 0)
        colour = 1;
    // Per channel: round(f x new byte) + round(old byte x (1 - f)), saturating, so that blending white into
    // white stays white.
    const auto nc = static_cast<uint32_t>(colour);
    ByteTable channel[3];
    for (int k = 0; k < 3; ++k) {
        // Example with f = 0.25: a new byte of 200 adds 50 and an old byte of 100 keeps 75, giving
        // 125. Only points with nonzero colour are blended, and they keep byte 3.
        const int add = SaturatingRound<int32_t>(f * static_cast<double>((nc >> (8 * k)) & 0xFF));
        for (int i = 0; i < 256; ++i)
            channel[k][static_cast<size_t>(i)] =
                static_cast<uint8_t>(std::min(add + SaturatingRound<int32_t>(i * (1.0 - f)), 255));
    }
    for (int i = first; i <= last; ++i) {
        TPointRec& p = Point(i);
        if (p.Color != 0)
            p.Color = MapColor(p.Color, channel[0], channel[1], channel[2]);
    }
}

// head and tail are fractions of the count: with 100 points, head 0.1 and tail 0.9 blank points 1
// to 10 and 91 to 100. The tail bound is at least 1, so the tail pass never blanks point 1.
void TCadr::BlankEnds(float head, float tail) {
    const int c = m_count;
    if (c == 0)
        return;
    const int h = std::clamp(SaturatingRound<int32_t>(static_cast<double>(c) * head), 0, c);
    for (int i = 1; i <= h; ++i)
        Point(i).Color = 0;
    const int t = std::clamp(SaturatingRound<int32_t>(static_cast<double>(c) * tail), 1, c);
    for (int i = t + 1; i <= c; ++i)
        Point(i).Color = 0;
}

// Kind 1 turns each colour above 1 into a grey at its brightest channel, with byte 3 zeroed. Kind
// 2 mirrors hues above 180 degrees, so 300 becomes 60, and keeps saturation and value. Other kinds
// do nothing.
void TCadr::ConvertColors(int kind) {
    if (kind != 1 && kind != 2)
        return;
    for (int i = 0; i < m_count; ++i) {
        TPointRec& p = m_points[static_cast<size_t>(i)];
        if (p.Color <= 1)
            continue;
        const auto c = static_cast<uint32_t>(p.Color);
        if (kind == 1) {
            const uint32_t m = std::max({c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF});
            p.Color = static_cast<int32_t>(m | m << 8 | m << 16);
        } else {
            double h = 0, s = 0, v = 0;
            RGBToHSV(c, h, s, v);
            if (h > 180.0)
                h = 360.0 - h;
            p.Color = static_cast<int32_t>(HSVToRGB(h, s, v));
        }
    }
}

// Adds blanked points (Lerp leaves colour 0) at eased fractions j / divisor for j from first to
// last, and ends early when the frame is full.
void TCadr::AppendInterior(const TPointRec& from, const TPointRec& to, Easing easing, int first, int last,
                           double divisor) {
    for (int j = first; j <= last; ++j)
        if (!AddPoint(Lerp(from, to, Ease(easing, j / divisor))))
            return;
}

// Refused outright when the n + c copies would take the frame past 8190. A length of 100 with step
// 30 gives k = round(3.33) = 3 and interior points at 1/3 and 2/3.
void TCadr::AddLineByStep(const TPointRec& from, const TPointRec& to, Easing easing, float step, int c, int n) {
    n = std::max(n, 0);
    c = std::max(c, 0);
    if (static_cast<int64_t>(n) + m_count + c > LineLimit)
        return;
    const TPointRec f = Blanked(from), t = Blanked(to);
    for (int i = 0; i < n; ++i)
        AddPoint(f);
    // A step of 0 or less gives no interior points.
    const int k = step > 0.0f ? SaturatingRound<int32_t>(Distance3D(f, t) / step) : 0;
    if (k > 0) {
        // When the interior would pass the limit, the method returns here after the leading copies
        // and adds neither interior points nor trailing copies.
        if (static_cast<int64_t>(k) + m_count > LineLimit)
            return;
        AppendInterior(f, t, easing, 1, k - 1, k);
    }
    for (int i = 0; i < c; ++i)
        AddPoint(t);
}

// The interior gets total - n - c slices. Total 10 with n = 2 and c = 2 gives 6 slices, hence 5
// interior points at sixths and 9 points in all. Fewer than 2 slices add no interior.
void TCadr::AddLineByCount(const TPointRec& from, const TPointRec& to, Easing easing, int total, int c, int n) {
    n = std::max(n, 0);
    c = std::max(c, 0);
    if (static_cast<int64_t>(n) + m_count + c > LineLimit)
        return;
    const TPointRec f = Blanked(from), t = Blanked(to);
    const int64_t m = std::max<int64_t>(static_cast<int64_t>(total) - n - c, 0);
    for (int i = 0; i < n; ++i)
        AddPoint(f);
    if (m > 1)
        AppendInterior(f, t, easing, 1, static_cast<int>(std::min<int64_t>(m - 1, MaxCadrPoints)),
                       static_cast<double>(m));
    for (int i = 0; i < c; ++i)
        AddPoint(t);
}

void TCadr::AddLineFill(const TPointRec& from, const TPointRec& to, Easing easing, int target, float step, int c,
                        int n) {
    n = std::max(n, 0);
    c = std::max(c, 0);
    if (static_cast<int64_t>(n) + m_count + c > LineLimit)
        return;
    const TPointRec f = Blanked(from), t = Blanked(to);
    for (int i = 0; i < n; ++i)
        AddPoint(f);
    const int k = step > 0.0f ? SaturatingRound<int32_t>(Distance3D(f, t) / step) : 0;
    // m_count here already includes the n leading copies. Example: with 100 points, c = 5 and
    // target 200, m = 95 interior points go at 1/96 to 95/96, and the 5 trailing copies reach
    // exactly 200. Otherwise the step interior is used if it fits under 8190, else none, and the
    // trailing copies still follow.
    if (static_cast<int64_t>(m_count) + c + k < target) {
        // The line is stretched so that the frame reaches the target count.
        const int m = target - m_count - c;
        AppendInterior(f, t, easing, 1, std::min(m, MaxCadrPoints), m + 1.0);
    } else if (k > 0 && static_cast<int64_t>(k) + m_count <= LineLimit) {
        AppendInterior(f, t, easing, 1, k - 1, k);
    }
    for (int i = 0; i < c; ++i)
        AddPoint(t);
}

// Coordinates of about ±32767 fill 95% of the bitmap around its centre: at a width of 400, X =
// 32767 lands about 190 pixels right of column 200. The first point and blanked points only move
// the pen. Lit points draw a line and, away from the border, set the endpoint pixel.
void TCadr::DrawToBitmap(TBitmap24& bitmap, bool blackBackground) const {
    if (blackBackground)
        bitmap.Fill(0);
    const double sx = bitmap.Width() / 65535.0 * 0.95, sy = bitmap.Height() / 65535.0 * 0.95;
    const int cx = bitmap.Width() / 2, cy = bitmap.Height() / 2;
    TBitmapCanvas canvas(bitmap);
    for (int i = 0; i < m_count; ++i) {
        const TPointRec& p = m_points[static_cast<size_t>(i)];
        const int x = Pixel(sx * p.X) + cx, y = Pixel(sy * p.Y) + cy;
        if (i > 0 && p.Color != 0) {
            canvas.SetPenColor(PenOf(p.Color));
            canvas.LineTo(x, y);
            if (StrictlyInside(bitmap, x, y))
                bitmap.SetPixel(x, y, PenOf(p.Color));
        } else {
            canvas.MoveTo(x, y);
        }
    }
}

void TCadr::DrawZoomed(TBitmap24& bitmap, float xOffset, bool useColours, int zoom, float yOffset) const {
    constexpr int FullZoom = 16;
    // Below zoom 16 the scale is (16 - zoom) squared times 1.05 frame units per pixel, so zoom 12
    // gives 16.8. Zoom 16 and above draws one unit per pixel.
    const double s = zoom < FullZoom ? (FullZoom - zoom) * static_cast<double>(FullZoom - zoom) * 1.05 : 1.0;
    DrawScaled(bitmap, s, xOffset, yOffset, useColours);
}

// A point draws only when its colour is above 1, so colour 1 moves the pen like a blanked point.
// Without useColours every line is white.
void TCadr::DrawScaled(TBitmap24& bitmap, double unitsPerPixel, double xOffset, double yOffset, bool useColours) const {
    TBitmapCanvas canvas(bitmap);
    canvas.SetPenColor(White);
    for (int i = 0; i < m_count; ++i) {
        const TPointRec& p = m_points[static_cast<size_t>(i)];
        const int x = Pixel(p.X / unitsPerPixel + xOffset), y = Pixel(p.Y / unitsPerPixel + yOffset);
        if (i > 0 && p.Color > 1) {
            const uint32_t pen = useColours ? PenOf(p.Color) : White;
            canvas.SetPenColor(pen);
            canvas.LineTo(x, y);
            if (StrictlyInside(bitmap, x, y))
                bitmap.SetPixel(x, y, pen);
        } else {
            canvas.MoveTo(x, y);
        }
    }
}

// Maps the full coordinate span onto the rectangle without a margin, centred on its midpoint.
// Every lit point, the first included, also gets its own pixel, with no border test. Returns the
// point count.
int TCadr::DrawInRect(TBitmap24& bitmap, const TRect& rect, uint32_t background, bool fill) const {
    TBitmapCanvas canvas(bitmap);
    if (fill)
        canvas.FillRect(rect, background);
    const int cx = (rect.Left + rect.Right) / 2, cy = (rect.Top + rect.Bottom) / 2;
    const double sx = rect.Width() / 65535.0, sy = rect.Height() / 65535.0;
    for (int i = 0; i < m_count; ++i) {
        const TPointRec& p = m_points[static_cast<size_t>(i)];
        const int x = Pixel(p.X * sx) + cx, y = Pixel(p.Y * sy) + cy;
        if (i > 0 && p.Color != 0) {
            canvas.SetPenColor(PenOf(p.Color));
            canvas.LineTo(x, y);
        } else {
            canvas.MoveTo(x, y);
        }
        if (p.Color != 0)
            bitmap.SetPixel(x, y, PenOf(p.Color));
    }
    return m_count;
}

void PrepareSquareBitmap(TBitmap24& bitmap, int n) {
    bitmap.SetSize(n, n);
}

void ClearBitmap(TBitmap24& bitmap) {
    bitmap.Fill(0);
}

} // namespace core
