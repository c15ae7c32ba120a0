/*
 * Turns mouse and key input into edits of the frame editor's edited point list. TEditTools keeps
 * references to the shared editor state, the undo history and the view. A press hit-tests points
 * and segments against screen positions from ProjectEdited, pushes an undo entry and takes a
 * snapshot. Drags then work from the snapshot, or build previews in the temporary list, and the
 * release commits them. Every change ends in WriteBack, which caps the frame at MaxCadrPoints,
 * stores it and raises the change and repaint flags. Scale, Rotate and Geo work from a box and
 * corners taken by TakeBounds.
 */
#include "editors/ToolsRT.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/MyListRT.h"
#include "core/Numeric.h"
#include "core/PointsRT.h"
#include "editors/DrawView.h"
#include "editors/EditorState.h"
#include "editors/TransformListRT.h"
#include "editors/Undo3D.h"
#include "platform/os/Clipboard.h"

namespace editors {

using core::T3Point;
using core::TPoint;
using core::TPointList;
using core::Vector;

namespace {

// Converts the whole-degree angle of a Ctrl-drawn line into radians, and back.
constexpr float DegToRad = std::numbers::pi_v<float> / 180.0f;
// BuildEllipse starts 2 × EllipseLead steps before angle 0 and ends 2 × EllipseOverlap steps past
// a full turn, so the figure closes on itself.
constexpr int EllipseLead = 3;
constexpr int EllipseOverlap = 3;
// A flag bit ORed into the extra points of an ellipse, the ones before the turn and past it.
constexpr uint32_t FlagOverlap = 2;

unsigned ShiftOnly(unsigned shift) {
    return shift & (ssShift | ssCtrl | ssAlt);
}

bool AnySelected(const TPointList& list) {
    for (int i = 0; i < list.Count(); ++i)
        if (list.GetPoint(i)->Selected)
            return true;
    return false;
}

std::unique_ptr<T3Point> MakePoint(const Vector& v, int32_t colour, uint32_t flags) {
    auto p = std::make_unique<T3Point>(colour, v.X, v.Y, v.Z);
    p->Flags = flags;
    return p;
}

// With 3 points, an index of 9 appends and an index of -2 puts the point first.
void InsertAt(TPointList& list, int index, std::unique_ptr<T3Point> point) {
    // The list has no insert of its own: rebuild the tail behind the new point.
    index = std::clamp(index, 0, list.Count());
    std::vector<std::unique_ptr<T3Point>> tail;
    while (list.Count() > index) {
        tail.push_back(list.GetPoint(list.Count() - 1)->Clone());
        list.DeletePoint(list.Count() - 1);
    }
    list.Add(std::move(point));
    for (auto it = tail.rbegin(); it != tail.rend(); ++it)
        list.Add(std::move(*it));
}

} // namespace

// The state, undo history and view are kept by reference and have to outlive the tools.
TEditTools::TEditTools(TEditorState& state, TUndo3D& undo, TDrawView& view)
    : m_state(state), m_undo(undo), m_view(view) {}

void TEditTools::Message(const std::string& text) {
    if (OnMessage)
        OnMessage(text);
}

// Never negative: a list of 8200 points gives 0.
int TEditTools::Room() const {
    return std::max(core::MaxCadrPoints - m_state.Edited->Count(), 0);
}

// A request of 0 points is never refused. Refusals are reported through OnMessage, and the caller
// skips the edit.
bool TEditTools::Refuse8192(int wanted) {
    if (wanted <= Room())
        return false;
    Message("A frame holds at most 8192 points, operation canceled");
    return true;
}

void TEditTools::WriteBack() {
    TPointList& edited = *m_state.Edited;
    // Points beyond the limit are cut from the end, and the current index is pulled back if it
    // pointed into them.
    if (edited.Count() > core::MaxCadrPoints) {
        const int dropped = edited.Count() - core::MaxCadrPoints;
        while (edited.Count() > core::MaxCadrPoints)
            edited.DeletePoint(edited.Count() - 1);
        edited.CurrentIndex = std::min(edited.CurrentIndex, edited.Count() - 1);
        Message("A frame holds at most 8192 points: " + std::to_string(dropped) + " points were dropped");
    }
    StoreEditedFrame(m_state);
    m_state.ChangedSinceOpen = true;
    m_state.RepaintRequest = true;
    if (OnFrameStored)
        OnFrameStored();
}

void TEditTools::CommandWriteBack() {
    // After commands the handle box is taken again, so Scale, Rotate and Geo handles sit on the
    // edited points. Plain WriteBack leaves them where they are during drags.
    WriteBack();
    RetakeToolBounds();
}

// ---- modes

int32_t TEditTools::ToolMode() const {
    return m_state.ToolMode;
}

std::string TEditTools::ToolModeHint(int32_t mode) {
    switch (mode) {
    case Tool::SelectPoint:
        return "Points select, [Ctrl] - add to selected";
    case Tool::Rectangle:
        return "Draw rectangle, [Ctrl] - square";
    case Tool::Line:
        return "Line draw mode, [Ctrl] - align angle of line to 5 degrees";
    case Tool::Freehand:
        return "Freehand";
    case Tool::Ellipse:
        return "Ellipse, [Ctrl] - around down point, [Shift] - Circle";
    case Tool::Text:
        return "Text mode, click for set text position";
    case Tool::SelectObject:
        return "Click - select object, else lasso tool, [Ctrl]  - add to selected";
    case Tool::Move:
        return "Move selected points (if no selected points - a whole frame), [Ctrl] - Move point. [Alt] - Move by "
               "X. [Shift] - Move by Y.";
    case Tool::Recolour:
        return "Recolor, [Ctrl] - recolor object";
    case Tool::Scale:
        return "Resize. Click inside selected rectangle - Move. [Ctrl] - Resize around center";
    case Tool::Rotate:
        return "Rotate";
    case Tool::DeletePoint:
        return "Delete point, with [Ctrl] - delete object";
    case Tool::InsertPoints:
        return "Insert point, click on point and insert so much points as you need, right click - terminate";
    case Tool::Geo:
        return "Geo";
    case Tool::ZoneRecolour:
        return "Select a zone to recolor";
    default:
        return {};
    }
}

int32_t TEditTools::ToolForKey(int key) {
    // Only upper-case letters map to tools. Anything else gives -1, and KeyDown then reports the
    // key as unhandled.
    switch (key) {
    case 'A':
        return Tool::InsertPoints;
    case 'B':
        return Tool::ZoneRecolour;
    case 'C':
        return Tool::Rectangle;
    case 'D':
        return Tool::DeletePoint;
    case 'E':
        return Tool::Ellipse;
    case 'F':
        return Tool::Freehand;
    case 'G':
        return Tool::Geo;
    case 'M':
        return Tool::Move;
    case 'N':
        return Tool::Line;
    case 'O':
        return Tool::SelectObject;
    case 'P':
        return Tool::SelectPoint;
    case 'R':
        return Tool::Rotate;
    case 'S':
        return Tool::Scale;
    case 'T':
        return Tool::Text;
    case 'Y':
        return Tool::Polygon;
    default:
        return -1;
    }
}

float TEditTools::StepLength() const {
    // Density is clamped to 1..1000 and the step is 102400 / density, rounded half to even.
    // Density 100 gives 1024, density 1 gives 102400, and density 1000 gives 102.4, which rounds
    // to 102.
    const int d = std::clamp(Options.Density, 1, 1000);
    return static_cast<float>(core::RoundHalfEven(1024.0 * 100.0 / d));
}

void TEditTools::TakeBounds() {
    Vector mn, mx;
    const TPointList& edited = *m_state.Edited;
    // The box is taken round the selection, or round all points when none are selected.
    edited.GetBounds(mn, mx, AnySelected(edited));
    m_scaleRect = TIntRect{core::SaturatingRound<int32_t>(core::RoundHalfEven(mn.X)),
                           core::SaturatingRound<int32_t>(core::RoundHalfEven(mn.Y)),
                           core::SaturatingRound<int32_t>(core::RoundHalfEven(mx.X)),
                           core::SaturatingRound<int32_t>(core::RoundHalfEven(mx.Y))};
    // The corners are min-min, max-min, min-max and max-max in X and Y, which the rotate and geo
    // handles number 1 to 4. Only the first and last carry Z; the two in between get 0.
    m_corners = {core::MakeVector(mn.X, mn.Y, mn.Z), core::MakeVector(mx.X, mn.Y, 0.0f),
                 core::MakeVector(mn.X, mx.Y, 0.0f), core::MakeVector(mx.X, mx.Y, mx.Z)};
    m_cornersCopy = m_corners;
    // The rotation centre is the box middle, with a fourth component of 1.
    m_state.RotationCentre = {(mn.X + mx.X) / 2, (mn.Y + mx.Y) / 2, (mn.Z + mx.Z) / 2, 1.0f};
}

void TEditTools::RetakeToolBounds() {
    const int32_t mode = m_state.ToolMode;
    // Only the tools that draw handles need the box.
    if (mode != Tool::Scale && mode != Tool::Rotate && mode != Tool::Geo)
        return;
    TakeBounds();
    if (mode == Tool::Geo)
        m_state.Snapshot = m_state.Edited->Clone();
    m_state.RepaintRequest = true;
}

void TEditTools::SetToolMode(int32_t mode) {
    // Leaving SelectObject does not overwrite the remembered mode, so ResetToolMode can toggle
    // between SelectObject and the last drawing tool.
    if (m_state.ToolMode != Tool::SelectObject)
        m_state.PreviousToolMode = m_state.ToolMode;
    // A new mode ends any pending insertion or polygon, and the next freehand press starts a new
    // stroke.
    m_state.InsertionIndex = -1;
    m_newStroke = true;
    m_state.ToolMode = mode;
    RetakeToolBounds();
    m_cursor = ToolCursor::Mode;
    m_zoneDrag = false;
    m_state.RepaintRequest = true;
    Message(ToolModeHint(mode));
}

void TEditTools::ResetToolMode() {
    // A right click toggles: from SelectObject back to the remembered mode, from any other mode to
    // SelectObject. Any preview is thrown away.
    SetToolMode(m_state.ToolMode == Tool::SelectObject ? m_state.PreviousToolMode : Tool::SelectObject);
    if (m_state.Temporary->Count() > 0) {
        m_state.Temporary->Clear();
        m_state.RepaintRequest = true;
    }
}

// ---- geometry helpers

void TEditTools::ProjectEdited() {
    // Fills m_screen with the screen positions of the edited points. The hit tests read m_screen,
    // so it has to be refilled after points move and before it is used.
    m_state.Edited->Project(m_view.Conv, &m_screen);
}

Vector TEditTools::ToWorld(int x, int y) const {
    return m_view.ScreenToFrame(x, y);
}

Vector TEditTools::Grid(Vector v) const {
    const auto g = [](float f) {
        // Each coordinate is rounded half to even to a multiple of PositionGrid. With a grid of 4,
        // 10 goes to 8 (2.5 rounds to 2) and 14 to 16 (3.5 rounds to 4).
        return static_cast<float>(core::RoundHalfEven(static_cast<double>(f) / PositionGrid) * PositionGrid);
    };
    return core::MakeVector(g(v.X), g(v.Y), g(v.Z));
}

int TEditTools::FindSegment(int x, int y, bool litOnly) const {
    const TPointList& list = *m_state.Edited;
    // Limited to the projected positions at hand, so a stale projection is never read past its
    // end.
    const int n = std::min(list.Count(), static_cast<int>(m_screen.size()));
    for (int i = 0; i + 1 < n; ++i) {
        // Segment i runs from point i to point i + 1 and takes the end point's colour, so litOnly
        // skips segments that end on a blank point.
        if (litOnly && list.GetPoint(i + 1)->Colour == 0)
            continue;
        const TPoint a = m_screen[static_cast<size_t>(i)], b = m_screen[static_cast<size_t>(i + 1)];
        // A quick reject on the segment's box, widened by 1 pixel, comes before the distance test.
        if (x < std::min(a.X, b.X) - 1 || x > std::max(a.X, b.X) + 1 || y < std::min(a.Y, b.Y) - 1 ||
            y > std::max(a.Y, b.Y) + 1)
            continue;
        const double dx = b.X - a.X, dy = b.Y - a.Y, len = std::hypot(dx, dy);
        // The distance is the perpendicular distance to the line through a and b. Coincident ends,
        // shorter than 0.1, use the horizontal distance only. The first segment within
        // SegmentHitDistance wins.
        const double d =
            len < 0.1 ? std::abs(static_cast<double>(x - a.X)) : std::abs(dy * (x - a.X) - dx * (y - a.Y)) / len;
        if (d <= SegmentHitDistance)
            return i;
    }
    return -1;
}

int TEditTools::ScaleHandleAt(int x, int y) const {
    const TPoint p1 =
        m_view.FrameToScreen(static_cast<float>(m_scaleRect.Left), static_cast<float>(m_scaleRect.Top), 0);
    const TPoint p2 =
        m_view.FrameToScreen(static_cast<float>(m_scaleRect.Right), static_cast<float>(m_scaleRect.Bottom), 0);
    const int mx = (p1.X + p2.X) / 2, my = (p1.Y + p2.Y) / 2;
    // Handles 1 to 4 are the corners: (Left, Top), (Right, Top), (Left, Bottom), (Right, Bottom).
    // Handles 5 to 8 are the edge middles: top, left, right, bottom. ApplyScale moves those edges.
    // Handles are tested before the inside, so a corner wins over HandleInside.
    const TPoint handles[8] = {p1, {p2.X, p1.Y}, {p1.X, p2.Y}, p2, {mx, p1.Y}, {p1.X, my}, {p2.X, my}, {mx, p2.Y}};
    for (int h = 0; h < 8; ++h)
        if (std::abs(x - handles[h].X) <= HitRadius && std::abs(y - handles[h].Y) < HitRadius + 1)
            return h + 1;
    if (x >= std::min(p1.X, p2.X) && x <= std::max(p1.X, p2.X) && y >= std::min(p1.Y, p2.Y) &&
        y <= std::max(p1.Y, p2.Y))
        return HandleInside;
    return -1;
}

int TEditTools::RotateHandleAt(int x, int y) const {
    const auto& c = m_state.RotationCentre;
    const TPoint centre = m_view.FrameToScreen(c[0], c[1], c[2]);
    // The rotation centre is tested before the four corners, so it wins where they overlap.
    if (std::abs(x - centre.X) <= HitRadius && std::abs(y - centre.Y) <= HitRadius)
        return HandleInside;
    for (int h = 0; h < 4; ++h) {
        const Vector& v = m_corners[static_cast<size_t>(h)];
        const TPoint s = m_view.FrameToScreen(v.X, v.Y, v.Z);
        if (std::abs(x - s.X) <= HitRadius && std::abs(y - s.Y) <= HitRadius)
            return h + 1;
    }
    return -1;
}

// ---- shape builders

void TEditTools::BuildRectangle(int x1, int y1, int x2, int y2) {
    TPointList& temp = *m_state.Temporary;
    temp.Clear();
    // Five screen corners close the loop by returning to the first. The first point is blank, so
    // the beam moves to the start before drawing. Each corner is converted to the frame and put on
    // the grid.
    const TPoint corners[5] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
    for (int i = 0; i < 5; ++i) {
        const Vector v =
            Grid(m_view.Conv.ScreenToWorldF(static_cast<float>(corners[i].X), static_cast<float>(corners[i].Y)));
        temp.Add(MakePoint(v, i == 0 ? 0 : m_state.CurrentColour, NewPointFlags()));
    }
}

void TEditTools::BuildEllipse(int x1, int y1, int x2, int y2, int32_t colour, bool circle, bool aroundPress) {
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    // With aroundPress, the press point is the centre and the drag extents are the radii.
    // Otherwise the drag box is the bounding box. Integer halving drops odd pixels.
    int cx, cy, rx, ry;
    if (aroundPress) {
        cx = x1;
        cy = y1;
        rx = x2 - x1;
        ry = y2 - y1;
    } else {
        cx = (x1 + x2) / 2;
        cy = (y1 + y2) / 2;
        rx = (x2 - x1) / 2;
        ry = (y2 - y1) / 2;
    }
    if (circle)
        rx = ry = std::min(rx, ry);
    const int r = std::max(rx, ry);
    // The perimeter of the larger radius in screen pixels, times the view scale, gives a frame
    // length. Dividing it by the step length gives o, the points per full turn, with
    // MinEllipsePoints as the floor.
    const double perimeter = core::RoundHalfEven(m_view.Scale * 2.0 * std::numbers::pi * r);
    const int o = std::max(core::SaturatingRound<int>(perimeter / StepLength()), MinEllipsePoints);
    TPointList& temp = *m_state.Temporary;
    temp.Clear();
    const int lead = 2 * EllipseLead, tail = 2 * EllipseOverlap;
    for (int i = -lead; i <= o + tail; ++i) {
        const double a = 2.0 * std::numbers::pi * i / o;
        const Vector v = m_view.Conv.ScreenToWorldF(static_cast<float>(cx + rx * std::cos(a)),
                                                    static_cast<float>(cy + ry * std::sin(a)));
        int32_t c = colour;
        uint32_t flags = NewPointFlags();
        // From index -6 to o + 6: -6 and o + 6 are blank, -5..-3 and o + 4..o + 5 get colour 1,
        // and -2..o + 3 get the chosen colour, so the lit part runs more than one turn. For o =
        // 100, 113 points are built, of which 8 carry FlagOverlap.
        if (i == -lead || i == o + tail) {
            c = 0;
            flags |= FlagOverlap;
        } else if ((i >= -lead + 1 && i <= -lead + 3) || (i >= o + EllipseOverlap + 1 && i <= o + tail - 1)) {
            c = 1;
            flags |= FlagOverlap;
        }
        temp.Add(MakePoint(v, c, flags));
    }
}

void TEditTools::CommitTemporaryPoints() {
    TPointList& temp = *m_state.Temporary;
    TPointList& edited = *m_state.Edited;
    // Points beyond the frame limit are dropped from the end of the preview. The caller pushes the
    // undo entry before this.
    TruncatedAppend(temp, temp.Count());
    temp.Clear();
    // The current point becomes the last appended one, or -1 when the frame is empty.
    edited.CurrentIndex = edited.Count() - 1;
    WriteBack();
}

void TEditTools::CommitText() {
    // An empty preview returns before any undo entry is pushed.
    if (m_state.Temporary->Count() == 0)
        return;
    m_undo.PushPointsUndo("Add text");
    CommitTemporaryPoints();
}

void TEditTools::DropTempPoints() {
    m_state.Temporary->Clear();
    m_state.RepaintRequest = true;
}

int TEditTools::TruncatedAppend(TPointList& from, int wanted) {
    // With Room() at 10 and 25 points wanted, the first 10 are copied, "15 points were not added"
    // is reported, and 10 is returned.
    const int take = std::min(wanted, Room());
    for (int i = 0; i < take; ++i)
        m_state.Edited->Add(from.GetPoint(i)->Clone());
    if (take < wanted)
        Message("A frame holds at most 8192 points: " + std::to_string(wanted - take) + " points were not added");
    return take;
}

// Estimates how many points a stroke to target adds, so Refuse8192 can check before StrokeTo runs.
// A distance of 5000 with a step of 1024 gives 4.88, which rounds to 5. An empty list gives 0, and
// any stroke counts at least 1.
int TEditTools::StrokePoints(const Vector& target) const {
    const T3Point* last = m_state.Edited->LastPoint();
    if (!last)
        return 0;
    const double d = std::hypot(static_cast<double>(target.X) - last->X, static_cast<double>(target.Y) - last->Y,
                                static_cast<double>(target.Z) - last->Z);
    return std::max(core::SaturatingRound<int>(d / StepLength()), 1);
}

void TEditTools::StrokeTo(const Vector& target) {
    TPointList& edited = *m_state.Edited;
    const T3Point* last = edited.LastPoint();
    if (!last)
        return;
    const auto flags = static_cast<uint8_t>(NewPointFlags());
    const int before = edited.Count();
    // When the list's own LineTo added points, or its result is below the count, the stroke is
    // done. Only otherwise is the stretch drawn separately below.
    if (edited.LineTo(target, m_state.CurrentColour, flags, core::Easing::Linear, StepLength()) < edited.Count() ||
        edited.Count() > before)
        return;
    // The point list's line generator stops two points short of a frame, as all the line generators do; a
    // stroke may still fill the frame to its last point, so the stretch is drawn on its own and what fits is
    // appended.
    TPointList stretch;
    stretch.Add(last->Clone());
    stretch.LineTo(target, m_state.CurrentColour, flags, core::Easing::Linear, StepLength());
    // Index 0 of the stretch is the copy of the last point and is skipped. Points are appended
    // until the frame holds MaxCadrPoints.
    for (int i = 1; i < stretch.Count() && edited.Count() < core::MaxCadrPoints; ++i)
        edited.Add(stretch.GetPoint(i)->Clone());
}

// ---- mouse

bool TEditTools::SoftCornerEnabled(int32_t mode) {
    return mode == Tool::Rectangle || mode == Tool::Line || mode == Tool::Freehand || mode == Tool::Ellipse ||
           mode == Tool::Text || mode == Tool::InsertPoints || mode == Tool::Polygon;
}

bool TEditTools::DensityEnabled(int32_t mode) {
    return mode == Tool::Freehand || mode == Tool::Ellipse;
}

std::string TEditTools::PositionText() {
    const auto r = [](float f) { return std::to_string(core::SaturatingRound<int>(core::RoundHalfEven(f))); };
    std::string text = " " + r(m_world.X) + ":" + r(m_world.Y) + ":" + r(m_world.Z);
    TPointList& edited = *m_state.Edited;
    if (m_hovered >= 0 && m_hovered < edited.Count()) {
        // Segment numbers are refreshed first, since SegmentNo is not kept up to date by edits.
        edited.NumberSegments();
        text += " #" + std::to_string(m_hovered) + " V:" + std::to_string(edited.GetPoint(m_hovered)->SegmentNo);
    }
    return text;
}

void TEditTools::MouseDown(MouseButton button, unsigned shift, int x, int y) {
    m_keyInput = false;
    if (InputBlocked && InputBlocked())
        return;
    TPointList& edited = *m_state.Edited;
    const int32_t mode = m_state.ToolMode;
    if (button == MouseButton::Left)
        m_leftDown = true;
    if (button == MouseButton::Right) {
        const int ins = m_state.InsertionIndex;
        // In InsertPoints the point at the insertion index is the one following the cursor. A
        // right click removes it and ends the insertion.
        if (mode == Tool::InsertPoints && ins >= 0) {
            if (ins < edited.Count())
                edited.DeletePoint(ins);
            edited.CurrentIndex = std::min(ins, edited.Count() - 1);
            WriteBack();
        } else if (mode == Tool::Polygon && ins >= 0) {
            // In Polygon the last point is the rubber point following the cursor. A right click
            // removes it and ends the polygon.
            if (edited.Count() > 0)
                edited.DeletePoint(edited.Count() - 1);
            edited.CurrentIndex = edited.Count() - 1;
            WriteBack();
        } else {
            ResetToolMode();
            return;
        }
        m_state.InsertionIndex = -1;
        m_state.RepaintRequest = true;
        return;
    }
    if (button != MouseButton::Left)
        return;
    const bool ctrl = (shift & ssCtrl) != 0;
    m_press = m_dragEnd = TPoint{x, y};
    ProjectEdited();
    m_pressed = edited.FindAt(x, y, &m_screen, HitRadius);
    Vector w = ToWorld(x, y);
    // With point snapping, a press on a point takes that point's exact position instead of the
    // cursor's; either way it is put on the grid.
    if (m_pressed >= 0 && Options.SnapToPoints) {
        const T3Point& p = *edited.GetPoint(m_pressed);
        w = core::MakeVector(p.X, p.Y, p.Z);
    }
    m_pressWorld = Grid(w);
    m_world = m_pressWorld;
    // SelectObject hits lit segments only; the other modes hit any segment.
    m_pressedSegment = FindSegment(x, y, mode == Tool::SelectObject);
    m_state.PressedIndex = m_pressed;

    switch (mode) {
    case Tool::SelectPoint:
        m_segmentPress = false;
        m_pressSelected = -1;
        // m_pressSelected remembers a point that this press newly selected, so MouseUp does not
        // toggle it off again.
        if (m_pressed >= 0) {
            if (!edited.GetPoint(m_pressed)->Selected)
                m_pressSelected = m_pressed;
            edited.GetPoint(m_pressed)->Selected = 1;
            WriteBack();
        } else if (m_pressedSegment >= 0) {
            edited.GetPoint(m_pressedSegment)->Selected = 1;
            edited.GetPoint(m_pressedSegment + 1)->Selected = 1;
            m_segmentPress = true;
            WriteBack();
        } else {
            m_rubber = true;
        }
        break;
    case Tool::Rectangle:
    case Tool::Line:
    case Tool::Ellipse:
        edited.ClearSelection();
        break;
    case Tool::Freehand:
        m_undo.PushPointsUndo("Freehand");
        edited.ClearSelection();
        // A new stroke, or an empty frame, starts with a blank point at the press position, so the
        // beam moves there unlit.
        if (m_newStroke || edited.Count() == 0) {
            if (!Refuse8192(1))
                edited.Add(MakePoint(m_pressWorld, 0, NewPointFlags()));
        }
        m_newStroke = false;
        WriteBack();
        break;
    case Tool::Text:
        edited.ClearSelection();
        if (OnTextTool)
            OnTextTool();
        break;
    case Tool::SelectObject: {
        m_state.LassoActive = false;
        // A point hit is used first, then the hit segment's start point. Ctrl passes false to
        // SelectSegment. Empty space starts a lasso.
        const int hit = m_pressed >= 0 ? m_pressed : m_pressedSegment;
        if (hit >= 0) {
            edited.SelectSegment(hit, !ctrl);
        } else {
            m_state.LassoActive = true;
            m_state.Lasso.clear();
        }
        break;
    }
    case Tool::Move:
        m_undo.PushPointsUndo("Move");
        // The snapshot lets drags set each point from its press position plus the total offset,
        // instead of adding up small offsets. Whether to move only selected points is fixed at the
        // press.
        m_state.Snapshot = edited.Clone();
        m_selectionAtPress = AnySelected(edited);
        m_screenCursor = ToolCursor::HandClosed;
        break;
    case Tool::Recolour: {
        m_undo.PushPointsUndo("Recolor");
        // A segment hit recolours the segment's end point, whose colour is the segment's colour.
        const int hit = m_pressed >= 0 ? m_pressed : (m_pressedSegment >= 0 ? m_pressedSegment + 1 : -1);
        if (hit < 0) {
            m_state.LassoActive = true;
            m_state.Lasso.clear();
        } else {
            RecolourAt(hit, ctrl);
            WriteBack();
        }
        break;
    }
    case Tool::Scale:
        m_undo.PushPointsUndo("Scale");
        // ApplyScale works from this copy of the box and the snapshot, never from the partly
        // scaled state.
        m_scaleRectCopy = m_scaleRect;
        m_state.Snapshot = edited.Clone();
        m_handle = ScaleHandleAt(x, y);
        m_selectionAtPress = AnySelected(edited);
        if (m_handle == HandleInside)
            m_screenCursor = ToolCursor::HandClosed;
        break;
    case Tool::Rotate:
        m_cornersCopy = m_corners;
        m_undo.PushPointsUndo("Rotate");
        m_state.Snapshot = edited.Clone();
        m_handle = RotateHandleAt(x, y);
        m_selectionAtPress = AnySelected(edited);
        break;
    case Tool::DeletePoint: {
        const int hit = m_pressed >= 0 ? m_pressed : m_pressedSegment;
        if (hit >= 0) {
            DeletePointAt(hit, ctrl);
            m_pressed = -1;
        }
        break;
    }
    case Tool::InsertPoints:
        // The first click picks an existing point and its index. A new point is inserted at that
        // index, and the picked point moves to the index after it and follows the cursor. Each
        // later click inserts another point in front of the follower. A first click on empty space
        // beeps.
        if (m_state.InsertionIndex == -1) {
            if (m_pressed < 0) {
                if (OnBeep)
                    OnBeep();
                break;
            }
            m_state.InsertionIndex = m_pressed;
        }
        if (Refuse8192(1))
            break;
        m_undo.PushPointsUndo("Insert point");
        m_state.InsertionIndex = std::clamp(m_state.InsertionIndex, 0, edited.Count());
        InsertAt(edited, m_state.InsertionIndex, MakePoint(m_pressWorld, m_state.CurrentColour, NewPointFlags()));
        ++m_state.InsertionIndex;
        edited.CurrentIndex = std::min(m_state.InsertionIndex, edited.Count() - 1);
        WriteBack();
        break;
    case Tool::Geo: {
        m_undo.PushPointsUndo("Geo");
        const int h = RotateHandleAt(x, y);
        m_handle = (h >= 1 && h <= 4) ? h : -1;
        // The box was taken round the selection: the warp keeps to the points it was taken round.
        m_selectionAtPress = AnySelected(edited);
        break;
    }
    case Tool::ZoneRecolour:
        m_undo.PushPointsUndo("Brush");
        m_state.Snapshot = edited.Clone();
        m_zoneDrag = true;
        break;
    case Tool::Polygon:
        // The first click needs room for two points: a blank start and the first lit point. Later
        // clicks need room for one. The last point added becomes the rubber point that MouseMove
        // drags.
        if (Refuse8192(m_state.InsertionIndex == -1 ? 2 : 1))
            break;
        if (m_state.InsertionIndex == -1) {
            m_undo.PushPointsUndo("Polygon");
            edited.Add(MakePoint(m_pressWorld, 0, NewPointFlags()));
        }
        m_undo.PushPointsUndo("Polygon");
        edited.Add(MakePoint(m_pressWorld, m_state.CurrentColour, NewPointFlags()));
        m_state.InsertionIndex = edited.CurrentIndex = edited.Count() - 1;
        WriteBack();
        break;
    default:
        break;
    }
}

void TEditTools::MouseMove(unsigned buttons, unsigned shift, int x, int y) {
    m_keyInput = false;
    if (InputBlocked && InputBlocked())
        return;
    TPointList& edited = *m_state.Edited;
    const int32_t mode = m_state.ToolMode;
    m_cursorPoint = TPoint{x, y};
    m_world = Grid(ToWorld(x, y));
    // Move drags skip the projection and hit tests, which are not needed until the release.
    if (mode == Tool::Move && m_leftDown) {
        // The drag moves points; nothing needs their screen positions until the release.
    } else {
        ProjectEdited();
    }
    const int hovered = (mode == Tool::Move && m_leftDown) ? -1
                        : mode == Tool::InsertPoints
                            ? edited.FindNear(x, y, m_state.InsertionIndex, &m_screen, HitRadius)
                            : edited.FindAt(x, y, &m_screen, HitRadius);
    const int hoveredSegment = (mode == Tool::Move && m_leftDown) ? -1 : FindSegment(x, y, false);
    m_hovered = hovered;
    switch (mode) {
    case Tool::SelectPoint:
    case Tool::SelectObject:
    case Tool::DeletePoint:
    case Tool::InsertPoints:
    case Tool::Polygon:
        m_cursor = hovered >= 0 ? ToolCursor::GotPoint : hoveredSegment >= 0 ? ToolCursor::GotLine : ToolCursor::Mode;
        break;
    case Tool::Move:
        m_cursor = (ShiftOnly(shift) == ssCtrl && hovered >= 0) ? ToolCursor::GotPoint : ToolCursor::Mode;
        break;
    case Tool::Scale: {
        const int h = ScaleHandleAt(x, y);
        m_cursor = (h == 1 || h == 4)   ? ToolCursor::SizeNWSE
                   : (h == 2 || h == 3) ? ToolCursor::SizeNESW
                   : (h == 5 || h == 8) ? ToolCursor::SizeNS
                   : (h == 6 || h == 7) ? ToolCursor::SizeWE
                   : h == HandleInside  ? (m_leftDown ? ToolCursor::Default : ToolCursor::HandOpen)
                                        : ToolCursor::Default;
        break;
    }
    case Tool::Geo: {
        const int h = RotateHandleAt(x, y);
        m_cursor = (h >= 1 && h <= 4) ? ToolCursor::SizeNWSE : ToolCursor::Default;
        break;
    }
    case Tool::Rotate: {
        const int h = RotateHandleAt(x, y);
        m_cursor = (h >= 1 && h <= 4)  ? ToolCursor::Circle
                   : h == HandleInside ? ToolCursor::Cross
                                       : ToolCursor::Default;
        break;
    }
    default:
        m_cursor = ToolCursor::Mode;
        break;
    }

    // A drag needs bit 0 set and bit 1 clear, as well as a left press seen by this object.
    // InsertPoints and Polygon follow the cursor even without a button.
    const bool dragging = (buttons & 1u) && !(buttons & 2u) && m_leftDown;
    if (!dragging && mode != Tool::InsertPoints && mode != Tool::Polygon)
        return;
    const bool ctrl = (shift & ssCtrl) != 0;
    switch (mode) {
    case Tool::SelectPoint:
        if (m_rubber)
            m_dragEnd = TPoint{x, y};
        break;
    case Tool::Rectangle: {
        int dx = x - m_press.X, dy = y - m_press.Y;
        // Shift makes a square on the shorter side, Ctrl alone on the longer side, and both keep
        // the drag's signs. With dx = 30 and dy = -10, Shift gives (10, -10) and Ctrl gives (30,
        // -30).
        if ((shift & ssShift) || ShiftOnly(shift) == ssCtrl) {
            const int side =
                (shift & ssShift) ? std::min(std::abs(dx), std::abs(dy)) : std::max(std::abs(dx), std::abs(dy));
            dx = dx < 0 ? -side : side;
            dy = dy < 0 ? -side : side;
        }
        BuildRectangle(m_press.X, m_press.Y, m_press.X + dx, m_press.Y + dy);
        m_state.RepaintRequest = true;
        break;
    }
    case Tool::Line: {
        TPointList& temp = *m_state.Temporary;
        temp.Clear();
        temp.Add(MakePoint(m_pressWorld, 0, NewPointFlags()));
        Vector end = m_world;
        if (ctrl) {
            // The angle is rounded to whole degrees, then to a multiple of LineAngleStep, and the
            // length is rounded to whole pixels. With a step of 5, 47° becomes 9.4 steps, rounds
            // to 9, and gives 45°. A point near the computed end is snapped to when snapping is
            // on.
            const double deg = core::RoundHalfEven(
                core::VectorAngle(static_cast<float>(x - m_press.X), static_cast<float>(y - m_press.Y)) / DegToRad);
            const double angle = core::RoundHalfEven(deg / LineAngleStep) * LineAngleStep * DegToRad;
            const double length = core::RoundHalfEven(std::hypot(x - m_press.X, y - m_press.Y));
            const int ex = core::SaturatingRound<int>(m_press.X + length * std::cos(angle));
            const int ey = core::SaturatingRound<int>(m_press.Y + length * std::sin(angle));
            const int near = edited.FindAt(ex, ey, &m_screen, HitRadius);
            if (near >= 0 && Options.SnapToPoints) {
                const T3Point& p = *edited.GetPoint(near);
                end = core::MakeVector(p.X, p.Y, p.Z);
            } else {
                end = Grid(ToWorld(ex, ey));
            }
        } else if (hovered >= 0 && Options.SnapToPoints) {
            const T3Point& p = *edited.GetPoint(hovered);
            end = core::MakeVector(p.X, p.Y, p.Z);
        }
        temp.Add(MakePoint(end, m_state.CurrentColour, NewPointFlags()));
        m_state.RepaintRequest = true;
        break;
    }
    case Tool::Freehand: {
        const T3Point* last = edited.LastPoint();
        if (!last)
            break;
        const T3Point target(0, m_world.X, m_world.Y, m_world.Z);
        const double d = std::sqrt(std::pow(target.X - last->X, 2.0) + std::pow(target.Y - last->Y, 2.0) +
                                   std::pow(target.Z - last->Z, 2.0));
        // The stroke only grows once the cursor is more than a step from the last point.
        // Refuse8192 stops it when the points it would add do not fit.
        if (d > StepLength()) {
            if (Refuse8192(StrokePoints(m_world)))
                break;
            StrokeTo(m_world);
            m_state.RepaintRequest = true;
        }
        break;
    }
    case Tool::Ellipse:
        BuildEllipse(m_press.X, m_press.Y, x, y, m_state.CurrentColour, (shift & ssShift) != 0, ctrl);
        m_state.RepaintRequest = true;
        break;
    case Tool::SelectObject:
        // The lasso stops growing at LassoCapacity vertices, but the drag goes on.
        if (m_state.LassoActive && static_cast<int>(m_state.Lasso.size()) < LassoCapacity)
            m_state.Lasso.push_back(TPoint{x, y});
        break;
    case Tool::Move: {
        const TPointList& snap = *m_state.Snapshot;
        // Ctrl on a pressed point drags that point alone to the cursor. Ctrl with no pressed point
        // zeroes the offset, which puts the points back at their press positions.
        if (ctrl && m_pressed >= 0 && m_pressed < edited.Count()) {
            edited.GetPoint(m_pressed)->SetXYZ(m_world.X, m_world.Y, m_world.Z);
        } else {
            float dx = m_world.X - m_pressWorld.X, dy = m_world.Y - m_pressWorld.Y, dz = m_world.Z - m_pressWorld.Z;
            // Alt keeps only the X offset and Shift only the Y offset. Z is dropped by either.
            if (shift & ssAlt)
                dy = dz = 0.0f;
            if (shift & ssShift)
                dx = dz = 0.0f;
            if (ctrl)
                dx = dy = dz = 0.0f;
            // The frame may have changed under the drag: only the points both lists have move.
            const int n = std::min(edited.Count(), snap.Count());
            for (int i = 0; i < n; ++i) {
                T3Point& p = *edited.GetPoint(i);
                if (m_selectionAtPress && !p.Selected)
                    continue;
                const T3Point& s = *snap.GetPoint(i);
                p.SetXYZ(s.X + dx, s.Y + dy, s.Z + dz);
            }
        }
        m_state.RepaintRequest = true;
        break;
    }
    case Tool::Recolour:
        if (m_state.LassoActive) {
            if (static_cast<int>(m_state.Lasso.size()) < LassoCapacity)
                m_state.Lasso.push_back(TPoint{x, y});
        } else {
            // Without a lasso, every point or segment the drag passes over is recoloured.
            const int hit = hovered >= 0 ? hovered : (hoveredSegment >= 0 ? hoveredSegment + 1 : -1);
            if (hit >= 0) {
                RecolourAt(hit, ctrl);
                WriteBack();
            }
        }
        break;
    case Tool::Scale:
        ApplyScale(shift);
        m_state.RepaintRequest = true;
        break;
    case Tool::Rotate:
        if (m_handle == HandleInside) {
            // Dragging the centre moves the rotation centre. It is not put on the grid.
            const Vector c = ToWorld(x, y);
            m_state.RotationCentre = {c.X, c.Y, c.Z, 1.0f};
        } else if (m_handle >= 1 && m_handle <= 4) {
            ApplyRotate();
        }
        m_state.RepaintRequest = true;
        break;
    case Tool::InsertPoints: {
        const int ins = m_state.InsertionIndex;
        if (ins >= 0 && ins < edited.Count()) {
            // The point at the insertion index follows the cursor; a click leaves a copy of it behind.
            T3Point& p = *edited.GetPoint(ins);
            if (Options.SnapToPoints && hovered >= 0) {
                const T3Point& h = *edited.GetPoint(hovered);
                p.SetXYZ(h.X, h.Y, h.Z);
            } else {
                p.SetXYZ(m_world.X, m_world.Y, m_world.Z);
            }
            WriteBack();
        }
        break;
    }
    case Tool::Geo:
        if (m_handle >= 1 && m_handle <= 4) {
            // The dragged corner goes to the cursor on the grid, and the warp is worked out again
            // from the snapshot.
            m_corners[static_cast<size_t>(m_handle - 1)] = m_world;
            ApplyGeo();
        }
        m_state.RepaintRequest = true;
        break;
    case Tool::ZoneRecolour: {
        m_dragEnd = TPoint{x, y};
        const TPointList& snap = *m_state.Snapshot;
        // The box is rebuilt from the press on each move. Lit points inside take the current
        // colour, and points outside get their snapshot colour back, so shrinking the box undoes
        // the recolouring.
        const int left = std::min(m_press.X, x), right = std::max(m_press.X, x);
        const int top = std::min(m_press.Y, y), bottom = std::max(m_press.Y, y);
        const int n = std::min({edited.Count(), snap.Count(), static_cast<int>(m_screen.size())});
        for (int i = 0; i < n; ++i) {
            const TPoint s = m_screen[static_cast<size_t>(i)];
            T3Point& p = *edited.GetPoint(i);
            if (s.X >= left && s.X <= right && s.Y >= top && s.Y <= bottom) {
                if (p.Colour != 0)
                    p.Colour = m_state.CurrentColour;
            } else {
                p.Colour = snap.GetPoint(i)->Colour;
            }
        }
        WriteBack();
        break;
    }
    case Tool::Polygon: {
        if (m_state.InsertionIndex < 0 || edited.Count() == 0)
            break;
        // The rubber point follows the cursor.
        edited.LastPoint()->SetXYZ(m_world.X, m_world.Y, m_world.Z);
        // While the button is held and the rubber point is more than a step from the point before
        // it, it is replaced by a stroke to the cursor, so a held drag draws freehand. Without
        // room, a single point is added instead.
        if (dragging && edited.Count() > 1 && edited.Distance(edited.Count() - 2, edited.Count() - 1) > StepLength()) {
            edited.DeletePoint(edited.Count() - 1);
            if (!Refuse8192(StrokePoints(m_world)))
                StrokeTo(m_world);
            else
                edited.Add(MakePoint(m_world, m_state.CurrentColour, NewPointFlags()));
            edited.LastPoint()->Flags = NewPointFlags();
            m_state.InsertionIndex = edited.CurrentIndex = edited.Count() - 1;
        }
        WriteBack();
        break;
    }
    default:
        break;
    }
}

void TEditTools::MouseUp(MouseButton button, unsigned shift, int x, int y) {
    m_keyInput = false;
    if (InputBlocked && InputBlocked())
        return;
    TPointList& edited = *m_state.Edited;
    const int32_t mode = m_state.ToolMode;
    m_cursor = ToolCursor::Mode;
    m_screenCursor = ToolCursor::Default;
    if (button == MouseButton::Left)
        m_leftDown = false;
    if (button != MouseButton::Left)
        return;
    m_world = Grid(ToWorld(x, y));
    const bool ctrl = (shift & ssCtrl) != 0;
    switch (mode) {
    case Tool::SelectPoint: {
        m_rubber = false;
        if (m_segmentPress)
            break;
        int left = m_press.X, top = m_press.Y, right = x, bottom = y;
        // A release within HitRadius of the press counts as a click and uses a square of
        // ±HitRadius round the press point.
        if (std::abs(x - m_press.X) < HitRadius && std::abs(y - m_press.Y) < HitRadius) {
            left = m_press.X - HitRadius;
            right = m_press.X + HitRadius;
            top = m_press.Y - HitRadius;
            bottom = m_press.Y + HitRadius;
        }
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
        ProjectEdited();
        if (!ctrl)
            edited.ClearSelection();
        for (int i = 0; i < edited.Count(); ++i) {
            const TPoint s = m_screen[static_cast<size_t>(i)];
            if (s.X < left || s.X > right || s.Y < top || s.Y > bottom)
                continue;
            T3Point& p = *edited.GetPoint(i);
            // The point this press selected stays selected: toggling it again would undo the click, and a
            // click with Ctrl adds the point to the selection.
            p.Selected = ((shift & ssShift) || i == m_pressSelected) ? 1 : static_cast<uint8_t>(!p.Selected);
        }
        if (m_pressSelected >= 0 && m_pressSelected < edited.Count())
            edited.GetPoint(m_pressSelected)->Selected = 1;
        m_pressSelected = -1;
        WriteBack();
        break;
    }
    case Tool::Rectangle:
        m_undo.PushPointsUndo("Add rectangle");
        CommitTemporaryPoints();
        break;
    case Tool::Line:
        // A line needs both preview points, which only a drag makes; a plain click adds nothing.
        if (m_state.Temporary->Count() < 2)
            return;
        m_undo.PushPointsUndo("Add line");
        CommitTemporaryPoints();
        break;
    case Tool::Freehand: {
        m_newStroke = true;
        if (!edited.LastPoint())
            break;
        // The stroke ends at the release point. m_newStroke makes the next press start with a
        // blank point.
        if (!Refuse8192(StrokePoints(m_world)))
            StrokeTo(m_world);
        edited.CurrentIndex = edited.Count() - 1;
        WriteBack();
        break;
    }
    case Tool::Ellipse:
        m_undo.PushPointsUndo("Add ellipse");
        m_state.Temporary->Clear();
        // The ellipse is built again from the release position, so the committed figure matches
        // where the mouse ended.
        BuildEllipse(m_press.X, m_press.Y, x, y, m_state.CurrentColour, (shift & ssShift) != 0, ctrl);
        CommitTemporaryPoints();
        break;
    case Tool::SelectObject:
        if (m_state.LassoActive) {
            SelectByLasso(shift);
            m_state.LassoActive = false;
        }
        break;
    case Tool::Move:
    case Tool::Scale:
    case Tool::Rotate:
    case Tool::Geo:
        // The drag tools changed the points in place, and the frame is stored once at the end.
        WriteBack();
        break;
    case Tool::Recolour:
        if (m_state.LassoActive) {
            m_undo.PushPointsUndo("Lasso recolor");
            SelectByLasso(shift);
            // A current colour of 0 is raised to 1 first. Only lit points are recoloured, so the
            // lasso never blanks points.
            if (m_state.CurrentColour == 0)
                m_state.CurrentColour = 1;
            for (int i = 0; i < edited.Count(); ++i) {
                T3Point& p = *edited.GetPoint(i);
                if (p.Selected && p.Colour != 0)
                    p.Colour = m_state.CurrentColour;
            }
            WriteBack();
            m_state.LassoActive = false;
        }
        break;
    case Tool::ZoneRecolour:
        m_zoneDrag = false;
        break;
    default:
        break;
    }
    m_state.RepaintRequest = true;
}

void TEditTools::RecolourAt(int index, bool run) {
    TPointList& edited = *m_state.Edited;
    if (index < 0 || index >= edited.Count())
        return;
    if (run) {
        int lead = -1, last = -1;
        edited.GetSegmentRange(index, lead, last);
        // With run, the whole segment range takes the colour except its lead point, so the move
        // into the segment stays as it was. Otherwise only a lit point is recoloured.
        for (int k = std::max(lead + 1, 0); k <= last; ++k)
            edited.GetPoint(k)->Colour = m_state.CurrentColour;
    } else if (edited.GetPoint(index)->Colour > 0) {
        edited.GetPoint(index)->Colour = m_state.CurrentColour;
    }
}

void TEditTools::DeletePointAt(int index, bool object) {
    TPointList& edited = *m_state.Edited;
    if (index < 0 || index >= edited.Count())
        return;
    if (object) {
        m_undo.PushPointsUndo("Delete object");
        edited.SelectSegment(index, false);
        for (int i = edited.Count() - 1; i >= 0; --i)
            if (edited.GetPoint(i)->Selected)
                edited.DeletePoint(i);
    } else {
        m_undo.PushPointsUndo("Delete point");
        edited.DeletePoint(index);
    }
    if (edited.Count() > 0)
        edited.GetPoint(0)->Colour = 0;
    edited.CurrentIndex = std::min(edited.CurrentIndex, edited.Count() - 1);
    WriteBack();
}

void TEditTools::ApplyScale(unsigned shift) {
    const TIntRect r = m_scaleRectCopy;
    TIntRect n = m_scaleRect;
    // The cursor's frame position is truncated to whole units.
    const int cx = static_cast<int>(m_world.X), cy = static_cast<int>(m_world.Y);
    const int ccx = (r.Left + r.Right) / 2, ccy = (r.Top + r.Bottom) / 2;
    // Inside the box, the press box is moved by the cursor's offset since the press.
    if (m_handle == HandleInside) {
        const int dx = core::SaturatingRound<int>(m_world.X - m_pressWorld.X);
        const int dy = core::SaturatingRound<int>(m_world.Y - m_pressWorld.Y);
        n = TIntRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
    } else if (shift & ssCtrl) {
        switch (m_handle) {
        case 1:
            n = {cx, cy, 2 * ccx - cx, 2 * ccy - cy};
            break;
        case 2:
            n = {2 * ccx - cx, cy, cx, 2 * ccy - cy};
            break;
        case 3:
            n = {cx, 2 * ccy - cy, 2 * ccx - cx, cy};
            break;
        case 4:
            n = {2 * ccx - cx, 2 * ccy - cy, cx, cy};
            break;
        case 5:
            n.Top = cy;
            n.Bottom = 2 * ccy - cy;
            break;
        case 6:
            n.Left = cx;
            n.Right = 2 * ccx - cx;
            break;
        case 7:
            n.Right = cx;
            n.Left = 2 * ccx - cx;
            break;
        case 8:
            n.Bottom = cy;
            n.Top = 2 * ccy - cy;
            break;
        default:
            return;
        }
    } else {
        // Without Shift, each move starts again from the press box, so only the dragged corner or
        // edge differs from it. With Shift, earlier changes carry over.
        if (!(shift & ssShift))
            n = r;
        switch (m_handle) {
        case 1:
            n.Left = cx;
            n.Top = cy;
            break;
        case 2:
            n.Right = cx;
            n.Top = cy;
            break;
        case 3:
            n.Left = cx;
            n.Bottom = cy;
            break;
        case 4:
            n.Right = cx;
            n.Bottom = cy;
            break;
        case 5:
            n.Top = cy;
            break;
        case 6:
            n.Left = cx;
            break;
        case 7:
            n.Right = cx;
            break;
        case 8:
            n.Bottom = cy;
            break;
        default:
            return;
        }
    }
    m_scaleRect = n;
    const int rw = r.Right - r.Left, rh = r.Bottom - r.Top;
    // A box with no width or height still gets its new rectangle, but the points are left alone,
    // since the factor would divide by zero.
    if (rw == 0 || rh == 0)
        return;
    // Points are mapped from the press box's centre to the new box's centre by the size ratios.
    // Old 0..100 and new 20..80 give fx = 0.6, and a point at 0 becomes 50 + 0.6 × -50 = 20.
    // Dragging past the opposite edge gives a negative factor, which mirrors. Z stays as it was.
    const float fx = static_cast<float>(n.Right - n.Left) / static_cast<float>(rw);
    const float fy = static_cast<float>(n.Bottom - n.Top) / static_cast<float>(rh);
    const int ncx = (n.Left + n.Right) / 2, ncy = (n.Top + n.Bottom) / 2;
    TPointList& edited = *m_state.Edited;
    const TPointList& snap = *m_state.Snapshot;
    const int count = std::min(edited.Count(), snap.Count());
    for (int i = 0; i < count; ++i) {
        T3Point& p = *edited.GetPoint(i);
        if (m_selectionAtPress && !p.Selected)
            continue;
        const T3Point& s = *snap.GetPoint(i);
        p.SetXYZ(static_cast<float>(ncx) + fx * (s.X - static_cast<float>(ccx)),
                 static_cast<float>(ncy) + fy * (s.Y - static_cast<float>(ccy)), s.Z);
    }
}

void TEditTools::ApplyRotate() {
    const auto& c = m_state.RotationCentre;
    const Vector& corner = m_cornersCopy[static_cast<size_t>(m_handle - 1)];
    // The angle is the turn from the handle's press position to the cursor, both seen from the
    // centre. The turn is about Z through the centre, so only X and Y change.
    const float angle =
        core::VectorAngle(m_world.X - c[0], m_world.Y - c[1]) - core::VectorAngle(corner.X - c[0], corner.Y - c[1]);
    const core::Matrix m = core::ChainMatrices({core::TranslateMatrix(-c[0], -c[1], 0.0f), core::RotateZMatrix(angle),
                                                core::TranslateMatrix(c[0], c[1], 0.0f)});
    TPointList& edited = *m_state.Edited;
    const TPointList& snap = *m_state.Snapshot;
    const int count = std::min(edited.Count(), snap.Count());
    for (int i = 0; i < count; ++i) {
        T3Point& p = *edited.GetPoint(i);
        if (m_selectionAtPress && !p.Selected)
            continue;
        const T3Point& s = *snap.GetPoint(i);
        const Vector v = core::TransformXYZ(m, s.X, s.Y, s.Z);
        p.SetXYZ(v.X, v.Y, v.Z);
    }
    // The corners are turned from their press copies too, so the handles stay on the box as it
    // rotates.
    for (size_t k = 0; k < 4; ++k)
        m_corners[k] = core::TransformXYZ(m, m_cornersCopy[k]);
}

void TEditTools::ApplyGeo() {
    const Vector &c1 = m_cornersCopy[0], &c2 = m_cornersCopy[1], &c3 = m_cornersCopy[2];
    // A press box with no width or height gives no interpolation parameters, and the points are
    // left alone.
    if (c1.X == c2.X || c1.Y == c3.Y)
        return;
    const auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    const Vector &n1 = m_corners[0], &n2 = m_corners[1], &n3 = m_corners[2], &n4 = m_corners[3];
    TPointList& edited = *m_state.Edited;
    const TPointList& snap = *m_state.Snapshot;
    const int count = std::min(edited.Count(), snap.Count());
    for (int i = 0; i < count; ++i) {
        T3Point& p = *edited.GetPoint(i);
        if (m_selectionAtPress && !p.Selected)
            continue;
        const T3Point& s = *snap.GetPoint(i);
        // u and v place each snapshot point in the press box, from 0 at c1 to 1 at c2 (for u) or
        // c3 (for v). The new X blends the four dragged corners' X, and the new Y blends their Y.
        // A point at the box middle (u = v = 0.5) goes to the average of the four corners. Z is
        // kept from the current point.
        const float u = (s.X - c1.X) / (c2.X - c1.X), v = (s.Y - c1.Y) / (c3.Y - c1.Y);
        p.SetXYZ(lerp(lerp(n1.X, n2.X, u), lerp(n3.X, n4.X, u), v), lerp(lerp(n1.Y, n3.Y, v), lerp(n2.Y, n4.Y, v), u),
                 p.Z);
    }
}

const std::vector<TPoint>& TEditTools::LassoVertices() const {
    return m_state.Lasso;
}

bool TEditTools::LassoActive() const {
    return m_state.LassoActive;
}

void TEditTools::SelectByLasso(unsigned shift) {
    TPointList& edited = *m_state.Edited;
    const int w = std::max(m_view.SurfaceWidth(), 1), h = std::max(m_view.SurfaceHeight(), 1);
    // The mask covers the drawing surface, at least 1 × 1. A lasso with fewer than 3 vertices
    // leaves it empty, so no point counts as inside.
    m_mask.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    // Even-odd fill at pixel centres without sorting: every edge toggles the first pixel right of its crossing
    // on each row it spans, and a running exclusive-or along each row fills between crossings. The work grows
    // with the lasso's length plus the surface, never with their product.
    const std::vector<TPoint>& poly = m_state.Lasso;
    const size_t nv = poly.size();
    if (nv >= 3) {
        for (size_t i = 0; i < nv; ++i) {
            const TPoint a = poly[i], b = poly[(i + 1) % nv];
            if (a.Y == b.Y)
                continue;
            const TPoint lo = a.Y < b.Y ? a : b, hi = a.Y < b.Y ? b : a;
            const int y0 = std::max(lo.Y, 0), y1 = std::min(hi.Y, h); // rows lo.Y <= y < hi.Y
            const double slope = static_cast<double>(hi.X - lo.X) / static_cast<double>(hi.Y - lo.Y);
            for (int y = y0; y < y1; ++y) {
                const double xc = lo.X + slope * (y - lo.Y);
                // ceil picks the first pixel whose centre is right of the crossing. Crossings left
                // of the canvas toggle column 0, and those past the right edge are dropped.
                // Crossings at 10.3 and 20.7 on a row toggle pixels 11 and 21, and the running
                // exclusive-or then fills 11 to 20.
                const int x = std::max(static_cast<int>(std::ceil(xc)), 0);
                if (x < w)
                    m_mask[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] ^= 1;
            }
        }
        for (int y = 0; y < h; ++y) {
            uint8_t* line = m_mask.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
            uint8_t acc = 0;
            for (int x = 0; x < w; ++x) {
                acc ^= line[x];
                line[x] = acc;
            }
        }
    }
    // Ctrl keeps the previous selection. Shift selects points outside the lasso instead, including
    // points projected off the canvas.
    const bool ctrl = (shift & ssCtrl) != 0, outside = (shift & ssShift) != 0;
    if (!ctrl)
        edited.ClearSelection();
    ProjectEdited();
    for (int i = 0; i < edited.Count(); ++i) {
        const TPoint s = m_screen[static_cast<size_t>(i)];
        const bool onCanvas = s.X >= 0 && s.Y >= 0 && s.X < w && s.Y < h;
        const bool inside =
            onCanvas && m_mask[static_cast<size_t>(s.Y) * static_cast<size_t>(w) + static_cast<size_t>(s.X)];
        T3Point& p = *edited.GetPoint(i);
        if (outside ? (!onCanvas || !inside) : inside)
            p.Selected = 1;
    }
    WriteBack();
}

} // namespace editors
