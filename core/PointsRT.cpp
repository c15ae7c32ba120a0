/*
 * Implements the editable point list of the frame editors and the view that maps it to and from
 * the screen. A TPointList owns its T3Point objects and keeps the frame as runs: a blank point
 * (colour 0) moves to a run's start, and the lit points that follow draw it. The editing
 * operations (line drawing, smoothing, simplifying, overlap closing) read and rewrite these runs.
 * They use the Selected byte both as the user's selection and as a working mark. TConv::Update
 * must run after any of its view fields change, because Project, WorldToScreen and ScreenToWorld
 * use only the matrices it stored last. The global LockX/LockY/LockZ flags are honoured by the
 * T3Point setters and by Transform.
 */
#include "core/PointsRT.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/Numeric.h"

namespace core {

namespace {

// LineTo refuses to grow the list beyond this many points.
constexpr int MaxListPoints = 8190;
// OverlapClose clamps X and Y into plus or minus this value as its last step.
constexpr float FrameLimit = 32767.0f;
// Lengths below this count as zero in LineDistance, in the transit direction and in the lead-out
// perimeter.
constexpr double Tiny = 0.0001;

// Half to even, so 2.5 gives 2 and 3.5 gives 4. NaN gives 0.
float WholeNumber(float v) {
    return std::isnan(v) ? 0.0f : static_cast<float>(RoundHalfEven(v));
}

// The sine curve maps 0 to 0, 0.5 to 0.5 and 1 to 1, but runs slowly near both ends: 0.25 gives
// (sin(-pi/4) + 1) / 2 = 0.146. Any other easing is linear.
double Ease(Easing easing, double t) {
    return easing == Easing::Sine ? (std::sin((t - 0.5) * std::numbers::pi) + 1.0) / 2.0 : t;
}

// Differences are taken in double, so the subtraction of two large floats loses nothing before
// squaring.
double Dist3(const T3Point& a, const T3Point& b) {
    const double dx = static_cast<double>(b.X) - a.X, dy = static_cast<double>(b.Y) - a.Y,
                 dz = static_cast<double>(b.Z) - a.Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Ignores Z; AddTransitSpline sizes its curve with it.
double DistXY(const T3Point& a, const T3Point& b) {
    return std::hypot(static_cast<double>(b.X) - a.X, static_cast<double>(b.Y) - a.Y);
}

// A blank copy of p at a position between a and b.
std::unique_ptr<T3Point> BlankBetween(const T3Point& a, const T3Point& b, double t) {
    // The clone keeps every other field of a (flags, W, mark, run role). t = 0 gives a's position
    // and t = 1 gives b's.
    auto p = a.Clone();
    p->X = static_cast<float>(a.X + t * (static_cast<double>(b.X) - a.X));
    p->Y = static_cast<float>(a.Y + t * (static_cast<double>(b.Y) - a.Y));
    p->Z = static_cast<float>(a.Z + t * (static_cast<double>(b.Z) - a.Z));
    p->Colour = 0;
    p->Selected = 0;
    return p;
}

// Same position as a; only the colour and the selection are cleared.
std::unique_ptr<T3Point> BlankCopy(const T3Point& a) {
    auto p = a.Clone();
    p->Colour = 0;
    p->Selected = 0;
    return p;
}

// Distance in the XY plane from p to the line through a and b; to a's X when a and b coincide.
double LineDistance(const T3Point& p, const T3Point& a, const T3Point& b) {
    // The cross product over the length gives the distance. For a = (0,0), b = (10,0), p = (5,3):
    // |10*3 - 0 + 0| / 10 = 3.
    const double dx = static_cast<double>(b.X) - a.X, dy = static_cast<double>(b.Y) - a.Y;
    const double length = std::hypot(dx, dy);
    if (length < Tiny)
        return std::fabs(static_cast<double>(p.X) - a.X);
    return std::fabs(dx * p.Y - dy * p.X + (dy * a.X - dx * a.Y)) / length;
}

// The cast to unsigned makes the shift logical even for a negative colour. Shift 0 gives the
// lowest byte.
uint8_t ChannelOf(int32_t colour, int shift) {
    return static_cast<uint8_t>((static_cast<uint32_t>(colour) >> shift) & 0xFF);
}

} // namespace

// ---- T3Point

TPointRec T3Point::ToPointRecord() const {
    // Colour and the flag word pass through unchanged; only the coordinates are rounded.
    TPointRec r;
    r.X = WholeNumber(X);
    r.Y = WholeNumber(Y);
    r.Z = WholeNumber(Z);
    r.Color = Colour;
    r.SetFlagsWord(Flags);
    return r;
}

// Each setter silently keeps the old value while its global lock is on.
void T3Point::SetX(float x) {
    if (!LockX)
        X = x;
}

void T3Point::SetY(float y) {
    if (!LockY)
        Y = y;
}

void T3Point::SetZ(float z) {
    if (!LockZ)
        Z = z;
}

void T3Point::SetXYZ(float x, float y, float z) {
    SetX(x);
    SetY(y);
    SetZ(z);
    // W is reset even when every axis is locked and no coordinate changed.
    W = 1.0f;
}

// ---- TPointList: list handling

TPointList::TPointList() : Header(DefaultFrameParams()) {}

void TPointList::Clear() {
    // CurrentIndex and Header are left as they were.
    m_points.clear();
}

void TPointList::SetCapacity(int capacity) {
    // Zero or negative capacities are ignored. reserve never shrinks the storage.
    if (capacity > 0)
        m_points.reserve(static_cast<size_t>(capacity));
}

void TPointList::DeletePoint(int i) {
    // An out-of-range index is ignored. Points after i move down one index.
    if (i >= 0 && i < Count())
        m_points.erase(m_points.begin() + i);
}

T3Point* TPointList::GetPoint(int i) const {
    // The pointer stays owned by the list and dangles once that point is deleted or replaced.
    return i >= 0 && i < Count() ? m_points[static_cast<size_t>(i)].get() : nullptr;
}

void TPointList::ReplacePoint(int i, std::unique_ptr<T3Point> point) {
    // A null point or a bad index leaves the list as it is, and the passed point is destroyed with
    // the parameter.
    if (i >= 0 && i < Count() && point)
        m_points[static_cast<size_t>(i)] = std::move(point);
}

std::unique_ptr<TPointList> TPointList::Clone() const {
    // The points are cloned one by one, so the new list shares no point objects with this one.
    auto list = std::make_unique<TPointList>();
    list->AppendCopy(*this);
    list->CurrentIndex = CurrentIndex;
    list->Header = Header;
    return list;
}

void TPointList::AppendCopy(const TPointList& other) {
    const int n = other.Count(); // other may be this list
    // n is read before appending, so appending a list to itself copies each original point once
    // instead of chasing the new ones.
    m_points.reserve(m_points.size() + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        m_points.push_back(other.m_points[static_cast<size_t>(i)]->Clone());
}

void TPointList::MoveTo(TPointList& other) {
    // Moving into itself would push into the vector being walked and then clear it, losing every
    // point.
    if (&other == this)
        return;
    for (auto& p : m_points)
        other.m_points.push_back(std::move(p));
    // What remains are the moved-from null pointers.
    m_points.clear();
}

int TPointList::Add(std::unique_ptr<T3Point> point) {
    m_points.push_back(std::move(point));
    return Count() - 1;
}

int TPointList::AddPoint(const Vector& position, int32_t colour, uint8_t firstFlag) {
    auto p = std::make_unique<T3Point>(colour, position.X, position.Y, position.Z);
    // Assigning the byte leaves the three higher flag bytes at 0.
    p->Flags = firstFlag;
    return Add(std::move(p));
}

int TPointList::AddXY(float x, float y, int32_t colour, int32_t mark, uint8_t firstFlag) {
    auto p = std::make_unique<T3Point>(colour, x, y, 0.0f);
    p->Mark = mark;
    p->Flags = firstFlag;
    return Add(std::move(p));
}

int TPointList::AddXYZ(float x, float y, float z, int32_t colour, uint32_t flags) {
    auto p = std::make_unique<T3Point>(colour, x, y, z);
    p->Flags = flags;
    return Add(std::move(p));
}

int TPointList::AddPointRecord(const TPointRec& record) {
    // The record's coordinates become floats, and its flag bytes are packed into one word.
    return AddXYZ(record.X, record.Y, record.Z, record.Color, record.FlagsWord());
}

// ---- TPointList: screen

void TPointList::Project(const TConv& conv, std::vector<TPoint>* screen) {
    // The optional output is resized to match the list, so its indices line up with the points.
    if (screen)
        screen->resize(m_points.size());
    for (size_t i = 0; i < m_points.size(); ++i) {
        T3Point& p = *m_points[i];
        const Vector v = TransformXYZ(conv.WorldToView, p.X, p.Y, p.Z);
        // The view coordinate is rounded half to even before the origin is added, and the sum is
        // saturated to int32. With v.X = 10.5 and OriginX = 100, this gives 10 + 100 = 110.
        p.ScreenX = SaturatingRound<int32_t>(static_cast<double>(conv.OriginX) + RoundHalfEven(v.X));
        p.ScreenY = SaturatingRound<int32_t>(static_cast<double>(conv.OriginY) + RoundHalfEven(v.Y));
        if (screen)
            (*screen)[i] = TPoint{p.ScreenX, p.ScreenY};
    }
}

int TPointList::FindAt(int x, int y, const std::vector<TPoint>* screen, int tolerance) const {
    // A skip of -1 matches no index, so every point is a candidate.
    return FindNear(x, y, -1, screen, tolerance);
}

int TPointList::FindNear(int x, int y, int skip, const std::vector<TPoint>* screen, int tolerance) const {
    // With a screen vector, only indices covered by both it and the list are tested. Without one,
    // the positions stored by the last Project are used.
    const int n = screen ? std::min(Count(), static_cast<int>(screen->size())) : Count();
    for (int i = 0; i < n; ++i) {
        if (i == skip)
            continue;
        // Taken as 64-bit so that subtracting x cannot overflow int.
        const int64_t sx = screen ? (*screen)[static_cast<size_t>(i)].X : m_points[static_cast<size_t>(i)]->ScreenX;
        const int64_t sy = screen ? (*screen)[static_cast<size_t>(i)].Y : m_points[static_cast<size_t>(i)]->ScreenY;
        // The test is a square box, and the lowest index wins, not the nearest point. With
        // tolerance 3, a point at (10,10) matches a click at (12,13).
        if (std::llabs(sx - x) <= tolerance && std::llabs(sy - y) <= tolerance)
            return i;
    }
    return -1;
}

// The matrix is applied to the column (x, y, z, 1). A locked axis takes its old value instead of
// its matrix row.
void TPointList::Transform(const Matrix& m, bool selectedOnly) {
    for (auto& q : m_points) {
        T3Point& p = *q;
        if (selectedOnly && !p.Selected)
            continue;
        // The old coordinates are saved so that all three rows read the values from before this
        // point changed.
        const double x = p.X, y = p.Y, z = p.Z;
        double nx = LockX ? x : m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3);
        double ny = LockY ? y : m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3);
        double nz = LockZ ? z : m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3);
        const double w = m(3, 0) * x + m(3, 1) * y + m(3, 2) * z + m(3, 3);
        // A point on the viewer's plane cannot be divided and keeps its undivided position.
        if (w != 1.0 && w != 0.0) {
            nx /= w;
            ny /= w;
            nz /= w;
        }
        p.X = static_cast<float>(nx);
        p.Y = static_cast<float>(ny);
        p.Z = static_cast<float>(nz);
    }
}

// ---- TPointList: selection and runs

int TPointList::SelectedCount() const {
    // Counts points whose Selected byte is non-zero.
    return static_cast<int>(std::count_if(m_points.begin(), m_points.end(), [](auto& p) { return p->Selected; }));
}

void TPointList::ClearSelection() {
    for (auto& p : m_points)
        p->Selected = 0;
}

// For blank, lit, lit, blank, lit: i = 2 or 0 gives lead 0 and last 2, and i = 3 or 4 gives lead 3
// and last 4. An index outside the list leaves both at -1.
void TPointList::GetSegmentRange(int i, int& lead, int& last) const {
    lead = -1;
    last = -1;
    if (i < 0 || i >= Count())
        return;
    int firstLit = i;
    if (m_points[static_cast<size_t>(i)]->IsBlank()) {
        lead = i;
        firstLit = i + 1;
        if (firstLit >= Count() || m_points[static_cast<size_t>(firstLit)]->IsBlank()) {
            last = i; // a blank point that leads nowhere stands alone
            return;
        }
    } else {
        // Walks back to the run's first lit point.
        while (firstLit > 0 && !m_points[static_cast<size_t>(firstLit - 1)]->IsBlank())
            --firstLit;
        // A run that reaches back to a lit point 0 has no lead point.
        lead = firstLit > 0 ? firstLit - 1 : -1;
    }
    last = firstLit;
    // Walks forward to the run's last lit point.
    while (last + 1 < Count() && !m_points[static_cast<size_t>(last + 1)]->IsBlank())
        ++last;
}

void TPointList::SelectSegment(int i, bool clearOthers) {
    if (clearOthers)
        ClearSelection();
    int lead = -1, last = -1;
    GetSegmentRange(i, lead, last);
    if (last < 0)
        return;
    // The loop starts at 0 when lead is -1. The blank lead point is selected along with the lit
    // points, so a copy keeps its move.
    for (int k = std::max(lead, 0); k <= last; ++k)
        if (k == lead || !m_points[static_cast<size_t>(k)]->IsBlank())
            m_points[static_cast<size_t>(k)]->Selected = 1;
}

void TPointList::GetBounds(Vector& min, Vector& max, bool selectedOnly) const {
    // An empty list gives an all-zero box.
    min = Vector{0.0f, 0.0f, 0.0f, 0.0f};
    max = min;
    if (m_points.empty())
        return;
    bool started = false;
    for (const auto& q : m_points) {
        const T3Point& p = *q;
        if (selectedOnly && !p.Selected)
            continue;
        if (!started) {
            // W comes from the first counted point only; later points widen X, Y and Z.
            min = Vector{p.X, p.Y, p.Z, p.W};
            max = min;
            started = true;
            continue;
        }
        min.X = std::min(min.X, p.X);
        min.Y = std::min(min.Y, p.Y);
        min.Z = std::min(min.Z, p.Z);
        max.X = std::max(max.X, p.X);
        max.Y = std::max(max.Y, p.Y);
        max.Z = std::max(max.Z, p.Z);
    }
    // When selectedOnly finds nothing selected, the box shrinks to the first point.
    if (!started) {
        const T3Point& p = *m_points.front();
        min = Vector{p.X, p.Y, p.Z, p.W};
        max = min;
    }
}

std::unique_ptr<TPointList> TPointList::CopySelected() const {
    auto list = std::make_unique<TPointList>();
    int previous = -1;
    for (int i = 0; i < Count(); ++i) {
        const T3Point& p = *m_points[static_cast<size_t>(i)];
        if (!p.Selected)
            continue;
        auto c = p.Clone();
        // With points 2, 3 and 6 selected, the clone of 6 is made blank, so the copy moves across
        // the gap instead of drawing it. The first clone keeps its colour.
        if (previous >= 0 && i != previous + 1)
            c->Colour = 0;
        list->Add(std::move(c));
        previous = i;
    }
    return list;
}

float TPointList::Distance(int i, int j) const {
    const T3Point* a = GetPoint(i);
    const T3Point* b = GetPoint(j);
    // Returns 0 for a bad index, the same as for two coinciding points.
    return a && b ? static_cast<float>(Dist3(*a, *b)) : 0.0f;
}

int TPointList::NumberSegments() {
    if (m_points.empty())
        return -1;
    // Each blank point followed by a lit one raises the number and carries the new one. Blank,
    // lit, lit, blank, lit gives 0, 0, 0, 1, 1 and returns 1. Lit, lit, blank, lit gives 0, 0, 1,
    // 1. An empty list returns -1.
    int number = m_points.front()->IsBlank() ? -1 : 0;
    for (size_t i = 0; i < m_points.size(); ++i) {
        if (m_points[i]->IsBlank() && i + 1 < m_points.size() && !m_points[i + 1]->IsBlank())
            ++number;
        m_points[i]->SegmentNo = static_cast<int16_t>(number);
    }
    return number;
}

// m = round(distance / step); points are added at k / m for k = 1 to m - 1, then the target. From
// (0,0,0) to (10,0,0) with step 2.5, m = 4, so x = 2.5, 5, 7.5 and 10 are added. Sine easing moves
// the inner three to 1.46, 5 and 8.54.
int TPointList::LineTo(const Vector& target, int32_t colour, uint8_t firstFlag, Easing easing, float step) {
    const T3Point* last = LastPoint();
    // A step of 0 or less gives no interior points.
    if (last && step > 0.0f && RoundHalfEven(step) != 0.0) {
        const T3Point end(colour, target.X, target.Y, target.Z);
        const int m = SaturatingRound<int32_t>(Dist3(*last, end) / step);
        // Nothing is added in that case. The result is the count the line would reach, which is
        // above MaxListPoints, so it cannot be mistaken for an index.
        if (static_cast<int64_t>(Count()) + m > MaxListPoints)
            return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(Count()) + m, INT32_MAX));
        const T3Point from = *last;
        for (int k = 1; k < m; ++k) {
            const double t = Ease(easing, static_cast<double>(k) / m);
            auto p = std::make_unique<T3Point>(colour, static_cast<float>(from.X + t * (target.X - from.X)),
                                               static_cast<float>(from.Y + t * (target.Y - from.Y)),
                                               static_cast<float>(from.Z + t * (target.Z - from.Z)));
            p->Flags = firstFlag;
            Add(std::move(p));
        }
    }
    // Without a last point, only the target is added.
    return AddPoint(target, colour, firstFlag);
}

// ---- TPointList: smoothing and simplification

void TPointList::Smooth(int passes, bool selectedOnly, unsigned channels, float depth) {
    // mix gives b*(1 - depth) + depth*mean(a, b, c). A depth of 0 changes nothing, and 1 gives the
    // plain mean. For a = 0, b = 3, c = 9 and depth 0.5: 1.5 + 0.5*4 = 3.5. The first and last
    // points never move.
    if (Count() < 4)
        return;
    const double r = depth;
    auto mix = [r](double a, double b, double c) { return b * (1.0 - r) + r * (a + b + c) / 3.0; };
    for (int pass = 0; pass < passes; ++pass) {
        // Each pass reads a snapshot, so a point is mixed from its neighbours' old values, not
        // from ones already moved in the same pass.
        std::vector<T3Point> before;
        before.reserve(m_points.size());
        for (auto& p : m_points)
            before.push_back(*p);
        for (size_t i = 1; i + 1 < before.size(); ++i) {
            const T3Point &a = before[i - 1], &b = before[i], &c = before[i + 1];
            // A blank anywhere in the triple keeps the point, so run ends and blank moves stay
            // where they are.
            if (a.IsBlank() || b.IsBlank() || c.IsBlank() || (selectedOnly && !b.Selected))
                continue;
            T3Point& p = *m_points[i];
            if (channels & SmoothX)
                p.SetX(static_cast<float>(mix(a.X, b.X, c.X)));
            if (channels & SmoothY)
                p.SetY(static_cast<float>(mix(a.Y, b.Y, c.Y)));
            if (channels & SmoothZ)
                p.SetZ(static_cast<float>(mix(a.Z, b.Z, c.Z)));
            uint32_t colour = static_cast<uint32_t>(p.Colour);
            const unsigned channelBits[3] = {SmoothRed, SmoothGreen, SmoothBlue};
            for (int k = 0; k < 3; ++k) {
                if (!(channels & channelBits[k]))
                    continue;
                // Red is the lowest byte, green the next and blue the third. The top byte is never
                // touched.
                const int shift = 8 * k;
                const double v =
                    mix(ChannelOf(a.Colour, shift), ChannelOf(b.Colour, shift), ChannelOf(c.Colour, shift));
                // The rounded mean is clamped into a byte before it is written back into its lane.
                const auto byte = static_cast<uint32_t>(std::clamp(SaturatingRound<int32_t>(v), 0, 255));
                colour = (colour & ~(0xFFu << shift)) | byte << shift;
            }
            p.Colour = static_cast<int32_t>(colour);
        }
    }
}

void TPointList::SmoothCorners(int passes, float thresholdDegrees, float depth) {
    // Same mix as Smooth, but only where the path bends less than the threshold, so sharp corners
    // keep their shape. The turn is the difference of the two direction angles, folded into 0 to
    // pi: headings of 350 and 10 degrees differ by 340, which folds to 20.
    if (Count() < 4)
        return;
    const double threshold = thresholdDegrees * std::numbers::pi / 180.0;
    const double r = depth;
    auto mix = [r](double a, double b, double c) { return b * (1.0 - r) + r * (a + b + c) / 3.0; };
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<T3Point> before;
        before.reserve(m_points.size());
        for (auto& p : m_points)
            before.push_back(*p);
        for (size_t i = 1; i + 1 < before.size(); ++i) {
            const T3Point &a = before[i - 1], &b = before[i], &c = before[i + 1];
            if (a.IsBlank() || b.IsBlank() || c.IsBlank())
                continue;
            double turn =
                std::fabs(static_cast<double>(VectorAngle(c.X - b.X, c.Y - b.Y)) - VectorAngle(b.X - a.X, b.Y - a.Y));
            if (turn > std::numbers::pi)
                turn = 2.0 * std::numbers::pi - turn;
            if (turn >= threshold)
                continue;
            T3Point& p = *m_points[i];
            p.SetX(static_cast<float>(mix(a.X, b.X, c.X)));
            p.SetY(static_cast<float>(mix(a.Y, b.Y, c.Y)));
            p.SetZ(static_cast<float>(mix(a.Z, b.Z, c.Z)));
        }
    }
}

void TPointList::RemoveRedundantBlanks() {
    // Trailing blanks are dropped. Then, of consecutive blanks, only the last is kept: blank,
    // blank, lit, blank, blank becomes blank, lit.
    while (!m_points.empty() && m_points.back()->IsBlank())
        m_points.pop_back();
    std::vector<std::unique_ptr<T3Point>> kept;
    kept.reserve(m_points.size());
    for (size_t i = 0; i < m_points.size(); ++i) {
        if (m_points[i]->IsBlank() && i + 1 < m_points.size() && m_points[i + 1]->IsBlank())
            continue;
        kept.push_back(std::move(m_points[i]));
    }
    m_points = std::move(kept);
}

void TPointList::Simplify(float tolerance) {
    // The selection is cleared first because Selected is reused as the mark for removal.
    ClearSelection();
    RemoveRedundantBlanks();
    if (Count() < 2)
        return;
    // The list is made to start with a blank move.
    m_points.front()->Colour = 0;
    // Selected marks the points to remove.
    const int n = Count();
    int a = 0;
    while (a < n) {
        // Each run spans a to e; a is the blank lead, or point 0.
        int e = a;
        while (e + 1 < n && !m_points[static_cast<size_t>(e + 1)]->IsBlank())
            ++e;
        // Only runs of three or more points have a middle point to drop.
        if (e - a > 1) {
            int anchor = a;
            // Greedy: while every point between the anchor and k lies within the tolerance of the
            // line from anchor to k, those points are marked. Otherwise the anchor moves to k - 1.
            // With (0,0), (1,0.1), (2,0), (3,5) and tolerance 0.5, point 1 is marked (0.1 away),
            // and then (1,0.1) lies 0.81 off the line to (3,5), so the anchor moves to 2.
            for (int k = a + 2; k <= e; ++k) {
                bool fits = true;
                for (int j = anchor + 1; j < k && fits; ++j)
                    fits = LineDistance(*m_points[static_cast<size_t>(j)], *m_points[static_cast<size_t>(anchor)],
                                        *m_points[static_cast<size_t>(k)]) <= tolerance;
                if (fits) {
                    for (int j = anchor + 1; j < k; ++j)
                        m_points[static_cast<size_t>(j)]->Selected = 1;
                } else {
                    anchor = k - 1;
                }
            }
        }
        a = e + 1;
    }
    // Removes every point marked above.
    std::erase_if(m_points, [](auto& p) { return p->Selected != 0; });
    m_points.shrink_to_fit();
}

// ---- TPointList: overlap and transit

void TPointList::AddTransitSpline(const T3Point& p0, const T3Point& p1, const T3Point& p2, const T3Point& p3,
                                  int minPoints, float guide, float step) {
    // The count is round(XY distance / step), raised to minPoints and capped at MaxCadrPoints. The
    // curve is a cubic Bezier from p1 to p2 whose t - 1 inner points are added blank with Z = 0.
    // p1 and p2 themselves are not added.
    const double d = DistXY(p1, p2);
    // A step of 0 or less gives the minimum count; the count never passes a frame's size.
    int64_t t = step > 0.0f ? SaturatingRound<int32_t>(d / step) : 0;
    t = std::min<int64_t>(std::max<int64_t>(t, minPoints), MaxCadrPoints);
    if (t < 3)
        return;
    auto direction = [](const T3Point& from, const T3Point& to, double& dx, double& dy) {
        dx = static_cast<double>(to.X) - from.X;
        dy = static_cast<double>(to.Y) - from.Y;
        const double length = std::hypot(dx, dy);
        if (length < Tiny) {
            dx = dy = 0.0; // no direction to follow
        } else {
            dx /= length;
            dy /= length;
        }
    };
    double ix = 0, iy = 0, ox = 0, oy = 0;
    // The unit direction of arrival at p1, and the unit direction from p3 to p2, opposite to the
    // way the path leaves p2.
    direction(p0, p1, ix, iy);
    direction(p3, p2, ox, oy);
    // The control points reach d*guide beyond p1 along the arrival, and beyond p2 against the
    // departure. With p0 = (-10,0), p1 = (0,0), p2 = (100,0) and guide 0.5, c1 = (50,0).
    const double c1x = p1.X + d * guide * ix, c1y = p1.Y + d * guide * iy;
    const double c2x = p2.X + d * guide * ox, c2y = p2.Y + d * guide * oy;
    // s = k / t for k = 1 to t - 1. With t = 10, points are added at s = 0.1 to 0.9.
    for (int64_t k = 1; k < t; ++k) {
        const double s = static_cast<double>(k) / static_cast<double>(t), r = 1.0 - s;
        const double x = r * r * r * p1.X + 3 * r * r * s * c1x + 3 * r * s * s * c2x + s * s * s * p2.X;
        const double y = r * r * r * p1.Y + 3 * r * r * s * c1y + 3 * r * s * s * c2y + s * s * s * p2.Y;
        Add(std::make_unique<T3Point>(0, static_cast<float>(x), static_cast<float>(y), 0.0f));
    }
}

void TPointList::OverlapClose(int minPoints, float guide, float overlap, float step) {
    if (Count() < 2)
        return;
    RemoveRedundantBlanks();
    const int n = Count();
    if (n < 2)
        return;
    for (int i = 0; i < n; ++i) {
        T3Point& p = *m_points[static_cast<size_t>(i)];
        // A blank followed by a lit point is a start, and any other blank is inside. A lit point
        // at the end of the list or before a blank is an end, and any other lit point is inside.
        const bool nextLit = i + 1 < n && !m_points[static_cast<size_t>(i + 1)]->IsBlank();
        if (p.IsBlank())
            p.RunRole = nextLit ? T3Point::RoleStart : T3Point::RoleInside;
        else
            p.RunRole = (i + 1 == n || !nextLit) ? T3Point::RoleEnd : T3Point::RoleInside;
    }
    // A negative overlap counts as 0.
    const double length = std::max<double>(overlap, 0.0);
    auto at = [this](int i) -> const T3Point& { return *m_points[static_cast<size_t>(i)]; };

    std::vector<std::unique_ptr<T3Point>> built;
    int runs = 0;
    int s = 0;
    while (s < n) {
        // The run from its lead point s to its end point e.
        int e = s;
        while (e + 1 < n && !at(e + 1).IsBlank())
            ++e;
        ++runs;
        // Closed means more than one point with exactly equal X and Y at both ends; Z is ignored.
        const bool closed = e > s && at(s).X == at(e).X && at(s).Y == at(e).Y;
        if (!closed) {
            // Open runs are copied as they are, with only the lead marked, so the joining pass
            // below links to it.
            for (int i = s; i <= e; ++i) {
                auto c = at(i).Clone();
                c->Selected = i == s;
                built.push_back(std::move(c));
            }
            s = e + 1;
            continue;
        }
        // Lead-in: back from e along the run for the overlap length; the shape is followed blank up to e.
        {
            // Example: a closed square of side 10 with overlap 15. From e, the last edge uses 10,
            // and the next edge reaches 15 at its midpoint, (15 - 10) / 10 = 0.5. A blank point is
            // placed there, followed by blank copies up to e.
            double used = 0.0;
            int cur = e;
            for (;;) {
                // An overlap longer than the way back starts the lead-in at s.
                if (cur == s) {
                    auto p = BlankCopy(at(s));
                    // The selected point marks where the transit from the previous run will
                    // arrive.
                    p->Selected = 1;
                    built.push_back(std::move(p));
                    for (int i = s; i <= e; ++i)
                        built.push_back(BlankCopy(at(i)));
                    break;
                }
                const double seg = Dist3(at(cur - 1), at(cur));
                if (used + seg >= length) {
                    auto p = BlankBetween(at(cur), at(cur - 1), seg > 0.0 ? (length - used) / seg : 0.0);
                    p->Selected = 1;
                    built.push_back(std::move(p));
                    for (int i = cur; i <= e; ++i)
                        built.push_back(BlankCopy(at(i)));
                    break;
                }
                used += seg;
                --cur;
            }
        }
        // The run itself, drawn once.
        for (int i = s; i <= e; ++i) {
            auto c = at(i).Clone();
            c->Selected = 0;
            built.push_back(std::move(c));
        }
        // Lead-out: on from the start along the run for the overlap length, wrapping from e back to s + 1.
        {
            double perimeter = 0.0;
            for (int i = s; i < e; ++i)
                perimeter += Dist3(at(i), at(i + 1));
            built.push_back(BlankCopy(at(s)));
            double used = 0.0;
            int cur = s;
            // A shape without length cannot be walked; a very long overlap stops at a frame's size.
            for (int emitted = 0; perimeter > Tiny && emitted < MaxCadrPoints; ++emitted) {
                // e lies on s in XY, so the walk steps from e to s + 1 and skips the duplicate.
                const int next = cur == e ? s + 1 : cur + 1;
                const double seg = Dist3(at(cur), at(next));
                if (used + seg >= length) {
                    // The last lead-out point lies exactly the overlap length along the shape from
                    // the start.
                    built.push_back(BlankBetween(at(cur), at(next), seg > 0.0 ? (length - used) / seg : 0.0));
                    break;
                }
                used += seg;
                cur = next;
                built.push_back(BlankCopy(at(cur)));
            }
        }
        s = e + 1;
    }

    // The list is rebuilt from built. When there is more than one run, a transit curve is inserted
    // before each marked point after the first, from the last point placed to the marked one.
    m_points.clear();
    for (size_t i = 0; i < built.size(); ++i) {
        if (runs > 1 && i > 0 && built[i]->Selected && !m_points.empty()) {
            const T3Point& p1 = *m_points.back();
            const T3Point& p0 = m_points.size() > 1 ? *m_points[m_points.size() - 2] : p1;
            const T3Point& p2 = *built[i];
            const T3Point& p3 = i + 1 < built.size() ? *built[i + 1] : p2;
            const T3Point a = p0, b = p1; // copies: adding points may move the list
            AddTransitSpline(a, b, p2, p3, minPoints, guide, step);
        }
        m_points.push_back(std::move(built[i]));
    }
    // A final curve runs from the last point back to the first and is appended at the end.
    if (m_points.size() >= 2) {
        const T3Point p0 = *m_points[m_points.size() - 2], p1 = *m_points.back();
        const T3Point p2 = *m_points[0], p3 = *m_points[1];
        AddTransitSpline(p0, p1, p2, p3, minPoints, guide, step);
    }
    // Z is not clamped.
    for (auto& p : m_points) {
        p->X = std::clamp(p->X, -FrameLimit, FrameLimit);
        p->Y = std::clamp(p->Y, -FrameLimit, FrameLimit);
    }
}

// ---- TConv

TConv::TConv() {
    // The constructor computes the matrices from the default fields, so a fresh view maps screen
    // to world at once.
    Update();
}

// Must be called after any angle, move, zoom, origin-independent or perspective field changes;
// nothing recomputes the matrices otherwise. Angles are in degrees.
void TConv::Update() {
    constexpr float Radians = static_cast<float>(std::numbers::pi / 180.0);
    const float ax = AngleX * Radians, ay = AngleY * Radians, az = AngleZ * Radians;
    const auto d = static_cast<float>(PerspectiveDistance);
    ViewToWorld = ChainMatrices({TranslateMatrix(MoveX, MoveY, MoveZ), ScaleMatrix(Zoom, Zoom, Zoom), RotateZMatrix(az),
                                 RotateYMatrix(ay), RotateXMatrix(ax)});
    if (Perspective)
        ViewToWorld = MatrixMultiply(ViewToWorld, PerspectiveMatrix(-d));
    InverseRotation = ChainMatrices({RotateXMatrix(-ax), RotateYMatrix(-ay), RotateZMatrix(-az)});
    // The inverse applies the undoing steps in reverse order: inverse rotation, 1/Zoom, then the
    // negative move.
    WorldToView = ChainMatrices(
        {InverseRotation, ScaleMatrix(1.0f / Zoom, 1.0f / Zoom, 1.0f / Zoom), TranslateMatrix(-MoveX, -MoveY, -MoveZ)});
    if (Perspective)
        WorldToView = MatrixMultiply(PerspectiveMatrix(d), WorldToView); // the inverse of PerspectiveMatrix(-d)
}

Vector TConv::ScreenToWorldF(float x, float y) const {
    // Screen positions are taken relative to the origin at view depth 0.
    Vector v = TransformXYZ(ViewToWorld, x - static_cast<float>(OriginX), y - static_cast<float>(OriginY), 0.0f);
    // With snapping on, each world coordinate goes through ClampToInt16.
    if (SnapToIntegers) {
        v.X = ClampToInt16(v.X);
        v.Y = ClampToInt16(v.Y);
        v.Z = ClampToInt16(v.Z);
    }
    return v;
}

Vector TConv::ScreenToWorld(TPoint screen) const {
    return ScreenToWorldF(static_cast<float>(screen.X), static_cast<float>(screen.Y));
}

TPoint TConv::WorldToScreen(const Vector& v) const {
    const Vector p = TransformXYZ(WorldToView, v.X, v.Y, v.Z);
    // Rounds exactly as Project does, so a point and its stored ScreenX/ScreenY agree.
    return TPoint{SaturatingRound<int32_t>(OriginX + RoundHalfEven(p.X)),
                  SaturatingRound<int32_t>(OriginY + RoundHalfEven(p.Y))};
}

TPoint TConv::WorldToScreenXY(float x, float y) const {
    // The point is taken at Z = 0.
    return WorldToScreen(MakeVector(x, y, 0.0f));
}

} // namespace core
