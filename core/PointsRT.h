#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/CadrRT.h"
#include "core/Canvas.h"
#include "core/FrameParams.h"
#include "core/MatrixRT.h"

namespace core {

// Editor-wide axis locks: a locked axis ignores writes through the setters of T3Point.
inline bool LockX = false;
inline bool LockY = false;
inline bool LockZ = false;
// Makes the screen-to-world conversions round their results to 16-bit frame coordinates.
inline bool SnapToIntegers = false;

class TConv;

// One editable point of the frame editors.
class T3Point {
public:
    // Run roles set by TPointList::OverlapClose.
    static constexpr int16_t RoleInside = 0, RoleStart = 1, RoleEnd = 2;

    T3Point() = default;
    T3Point(int32_t colour, float x, float y, float z) : X(x), Y(y), Z(z), Colour(colour) {}

    std::unique_ptr<T3Point> Clone() const { return std::make_unique<T3Point>(*this); }
    // The frame point record, X, Y and Z rounded to whole numbers.
    TPointRec ToPointRecord() const;
    bool IsBlank() const { return Colour == 0; }

    void SetX(float x);
    void SetY(float y);
    void SetZ(float z);
    // Writes the unlocked axes and sets W to 1.
    void SetXYZ(float x, float y, float z);

    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float W = 1.0f;
    int32_t Colour = 0;
    uint8_t Selected = 0;
    int32_t ScreenX = 0;
    int32_t ScreenY = 0;
    int32_t Mark = 0;
    int16_t Spare = 0;
    int16_t RunRole = 0;
    int16_t SegmentNo = 0;
    // The four flag bytes of the frame point, the first one lowest.
    uint32_t Flags = 0;
};

// The channels Smooth works on.
enum SmoothChannel : unsigned {
    SmoothX = 1u << 0,
    SmoothY = 1u << 1,
    SmoothZ = 1u << 2,
    SmoothRed = 1u << 3,
    SmoothGreen = 1u << 4,
    SmoothBlue = 1u << 5,
};

// The editable form of a frame: a list that owns its points, with the frame parameter header.
class TPointList {
public:
    TPointList();
    TPointList(const TPointList&) = delete;
    TPointList& operator=(const TPointList&) = delete;

    int Count() const { return static_cast<int>(m_points.size()); }
    void Clear();
    void SetCapacity(int capacity);
    void DeletePoint(int i);
    // nil outside the list.
    T3Point* GetPoint(int i) const;
    void ReplacePoint(int i, std::unique_ptr<T3Point> point);
    T3Point* CurrentPoint() const { return GetPoint(CurrentIndex); }
    T3Point* LastPoint() const { return m_points.empty() ? nullptr : m_points.back().get(); }
    std::unique_ptr<TPointList> Clone() const;
    void AppendCopy(const TPointList& other);
    // Hands every point to the other list (appended); this list is left empty.
    void MoveTo(TPointList& other);

    // Each returns the new point's index.
    int Add(std::unique_ptr<T3Point> point);
    int AddPoint(const Vector& position, int32_t colour, uint8_t firstFlag);
    int AddXY(float x, float y, int32_t colour, int32_t mark, uint8_t firstFlag);
    int AddXYZ(float x, float y, float z, int32_t colour, uint32_t flags);
    int AddPointRecord(const TPointRec& record);

    // Screen positions of every point through the view; also written to screen when given.
    void Project(const TConv& conv, std::vector<TPoint>* screen = nullptr);
    // The first point within the tolerance of (x, y) on screen, or -1.
    int FindAt(int x, int y, const std::vector<TPoint>* screen, int tolerance) const;
    int FindNear(int x, int y, int skip, const std::vector<TPoint>* screen, int tolerance) const;
    void Transform(const Matrix& m, bool selectedOnly);

    int SelectedCount() const;
    void ClearSelection();
    // The blank point leading into the run around i (or -1) and the last lit point of that run.
    void GetSegmentRange(int i, int& lead, int& last) const;
    void SelectSegment(int i, bool clearOthers);
    void GetBounds(Vector& min, Vector& max, bool selectedOnly) const;
    // Clones of the selected points; a gap in the selection becomes a blank move.
    std::unique_ptr<TPointList> CopySelected() const;
    float Distance(int i, int j) const;
    // Numbers the lit runs; returns the highest number.
    int NumberSegments();
    // Adds the points of a line from the last point to the target and the target; returns the target's
    // index, or the count the line would have reached when it does not fit.
    int LineTo(const Vector& target, int32_t colour, uint8_t firstFlag, Easing easing, float step);

    void Smooth(int passes, bool selectedOnly, unsigned channels, float depth);
    void SmoothCorners(int passes, float thresholdDegrees, float depth);
    void Simplify(float tolerance);
    // Rebuilds closed shapes with blank lead-in and lead-out along the shape and joins the runs with
    // blank transit curves.
    void OverlapClose(int minPoints, float guide, float overlap, float step);
    // Appends the blank transit curve from p1 (arriving from p0) to p2 (leaving towards p3).
    void AddTransitSpline(const T3Point& p0, const T3Point& p1, const T3Point& p2, const T3Point& p3, int minPoints,
                          float guide, float step);

    int CurrentIndex = 0;
    TFrameParams Header;

private:
    void RemoveRedundantBlanks();

    std::vector<std::unique_ptr<T3Point>> m_points;
};

// The editor's 3D view: rotation, zoom, move and optional perspective, and the matrices between screen
// and frame coordinates.
class TConv {
public:
    TConv();
    void Update();
    Vector ScreenToWorld(TPoint screen) const;
    Vector ScreenToWorldF(float x, float y) const;
    TPoint WorldToScreen(const Vector& v) const;
    TPoint WorldToScreenXY(float x, float y) const;

    float AngleX = 0.0f;
    float AngleY = 0.0f;
    float AngleZ = 0.0f;
    float MoveX = 0.0f;
    float MoveY = 0.0f;
    float MoveZ = 0.0f;
    float Zoom = 1.0f;
    int32_t PerspectiveDistance = 1200;
    bool Perspective = false;
    int32_t OriginX = 0;
    int32_t OriginY = 0;
    Matrix ViewToWorld = Identity;
    Matrix WorldToView = Identity;
    Matrix InverseRotation = Identity;
};

} // namespace core
