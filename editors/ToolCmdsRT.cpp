// The keyboard editing and the point and transform commands of the editor tools.

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "core/PointsRT.h"
#include "editors/DrawView.h"
#include "editors/EditorState.h"
#include "editors/ToolsRT.h"
#include "editors/TransformListRT.h"
#include "editors/Undo3D.h"
#include "platform/os/MessageService.h"

namespace editors {

using core::T3Point;
using core::TPointList;
using core::Vector;

namespace {

// Turns the view's rotation angles and QuickRotate's angles, both given in degrees, into the
// radians the rotation matrices take.
constexpr float DegToRad = std::numbers::pi_v<float> / 180.0f;
// The span QuickResize's fit modes (tags 1 and 2) stretch a box to on each axis. A box 1000 units
// wide gets the factor 65535 / 1000 = 65.535.
constexpr float FullRange = 65535.0f;

// A refusal the user has to acknowledge, in an information box like the editor's other notices.
void Inform(const std::u16string& text) {
    os::Messages().MessageDialog(text, os::mtInformation, os::mbOK, 0);
}

// A plain scan that stops at the first selected point. An empty list gives false, so the commands
// below treat it as "no selection" and then act on every point, or refuse.
bool AnySelected(const TPointList& list) {
    for (int i = 0; i < list.Count(); ++i)
        if (list.GetPoint(i)->Selected)
            return true;
    return false;
}

// Points are cloned off the end into tail, the new point is added, and the tail is added back in
// its old order. The index is clamped, so a negative index inserts at the front and one past the
// end appends. With [A, B, C], index 1 and P, tail takes C then B, leaving [A]. P is added, then B
// and C, giving [A, P, B, C]. The cost grows with the number of points behind the index.
void InsertCopy(TPointList& list, int index, std::unique_ptr<T3Point> point) {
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

// Exact float equality on the three coordinates only. Colour and flags are not compared, so a
// blank point and a lit point at one place count as the same position.
bool SamePosition(const T3Point& a, const T3Point& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

// Every point (the selected ones only when asked) through m, through the axis-locking setters; the
// homogeneous divide happens unless the fourth row gives exactly 1.
void TransformPointList(TPointList& list, const core::Matrix& m, bool selectedOnly) {
    // Each row reads the untouched x, y and z copies, so a locked axis never feeds its new value
    // into the other rows. The fourth row is evaluated even when an axis is locked. If it gives d
    // = 2, every unlocked result is halved, and so is every locked one.
    for (int i = 0; i < list.Count(); ++i) {
        T3Point& p = *list.GetPoint(i);
        if (selectedOnly && !p.Selected)
            continue;
        const double x = p.X, y = p.Y, z = p.Z;
        const double nx = core::LockX ? x : m(0, 3) + m(0, 0) * x + m(0, 1) * y + m(0, 2) * z;
        const double ny = core::LockY ? y : m(1, 3) + m(1, 0) * x + m(1, 1) * y + m(1, 2) * z;
        const double nz = core::LockZ ? z : m(2, 3) + m(2, 0) * x + m(2, 1) * y + m(2, 2) * z;
        const double d = m(3, 3) + m(3, 0) * x + m(3, 1) * y + m(3, 2) * z;
        // A point on the viewer's plane cannot be divided; it keeps its undivided position.
        if (d == 1.0 || d == 0.0)
            p.SetXYZ(static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz));
        else
            p.SetXYZ(static_cast<float>(nx / d), static_cast<float>(ny / d), static_cast<float>(nz / d));
    }
}

} // namespace

// ---- keyboard

bool TEditTools::KeyDown(int key, unsigned shift) {
    // The mouse handlers set this back to false, so it tells which input came last.
    m_keyInput = true;
    // Only the three modifier bits take part in the comparisons below; any other bits in shift are
    // dropped.
    shift &= (ssShift | ssCtrl | ssAlt);
    // Shift with a page or arrow key nudges by 2 screen pixels. Prior moves right and up (2, -2),
    // Home moves left and up, and the others follow the arrows.
    if (shift == ssShift) {
        switch (key) {
        case VK::Prior:
            NudgePoints(2, -2);
            return true;
        case VK::Next:
            NudgePoints(2, 2);
            return true;
        case VK::End:
            NudgePoints(-2, 2);
            return true;
        case VK::Home:
            NudgePoints(-2, -2);
            return true;
        case VK::Left:
            NudgePoints(-2, 0);
            return true;
        case VK::Up:
            NudgePoints(0, -2);
            return true;
        case VK::Right:
            NudgePoints(2, 0);
            return true;
        case VK::Down:
            NudgePoints(0, 2);
            return true;
        default:
            return false;
        }
    }
    // Any other modifier combination is unhandled, except Ctrl+Backspace. Returning false lets the
    // caller use the key.
    if (shift != 0) {
        if (shift == ssCtrl && key == VK::Back) {
            RecolorSelectedPoints();
            return true;
        }
        return false;
    }
    TPointList& edited = *m_state.Edited;
    switch (key) {
    case VK::Back:
        SplitAtCurrentPoint();
        return true;
    case VK::Space:
        // Space brings the view's depth to the current point. MoveZ holds the point's Z divided by
        // the view scale, and Clamp keeps it in the view's range. With no current point the editor
        // beeps.
        if (const T3Point* p = edited.CurrentPoint()) {
            m_view.MoveZ = static_cast<float>(p->Z / m_view.Scale);
            m_view.Clamp();
            m_state.RepaintRequest = true;
        } else if (OnBeep) {
            OnBeep();
        }
        return true;
    case VK::Left:
        // SetCurrentPoint clamps the index, so Left at the first point and Right at the last point
        // stay put.
        SetCurrentPoint(edited.CurrentIndex - 1);
        return true;
    case VK::Right:
        SetCurrentPoint(edited.CurrentIndex + 1);
        return true;
    case VK::Insert:
        DuplicateActivePoint();
        return true;
    case VK::Delete:
        DeleteCurrentPoint();
        return true;
    case VK::Zero:
        m_view.MoveZ = 0.0f;
        m_view.Clamp();
        m_state.RepaintRequest = true;
        return true;
    default: {
        // Letter keys switch tools through ToolForKey. Unmapped keys return false.
        const int32_t mode = ToolForKey(key);
        if (mode < 0)
            return false;
        SetToolMode(mode);
        return true;
    }
    }
}

void TEditTools::SetCurrentPoint(int index) {
    TPointList& edited = *m_state.Edited;
    // An empty list gets -1. Otherwise the index is clamped: with 5 points, 7 becomes 4 and -1
    // becomes 0.
    edited.CurrentIndex = edited.Count() == 0 ? -1 : std::clamp(index, 0, edited.Count() - 1);
    if (OnStatus)
        OnStatus();
    m_state.RepaintRequest = true;
}

void TEditTools::NudgePoints(int dx, int dy) {
    TPointList& edited = *m_state.Edited;
    // Subtracting the frame position of the screen origin from that of (dx, dy) gives the frame
    // offset of a few pixels. The offset therefore follows the view's scale and rotation instead
    // of being a fixed frame distance.
    const Vector a = m_view.ScreenToFrame(dx, dy), b = m_view.ScreenToFrame(0, 0);
    const float ox = a.X - b.X, oy = a.Y - b.Y, oz = a.Z - b.Z;
    const bool any = AnySelected(edited);
    for (int i = 0; i < edited.Count(); ++i) {
        T3Point& p = *edited.GetPoint(i);
        // With a selection, every selected point moves. Without one, only the current point moves,
        // and with CurrentIndex -1 nothing moves, though the frame is still written back.
        if (any ? p.Selected != 0 : i == edited.CurrentIndex)
            p.SetXYZ(p.X + ox, p.Y + oy, p.Z + oz);
    }
    CommandWriteBack();
}

void TEditTools::RecolorSelectedPoints() {
    TPointList& edited = *m_state.Edited;
    if (!AnySelected(edited)) {
        Message("There are no points selected");
        return;
    }
    // Unlike SetCurrentColor, blank points among the selection get the colour too.
    m_undo.PushPointsUndo("Recolor selected points");
    for (int i = 0; i < edited.Count(); ++i)
        if (edited.GetPoint(i)->Selected)
            edited.GetPoint(i)->Colour = m_state.CurrentColour;
    WriteBack();
}

void TEditTools::DeleteCurrentPoint() {
    TPointList& edited = *m_state.Edited;
    if (edited.Count() == 0)
        return;
    // With a selection, Delete removes the whole selection instead of the current point.
    if (AnySelected(edited)) {
        DeleteSelectedPoints();
        return;
    }
    if (!edited.CurrentPoint())
        return;
    m_undo.PushPointsUndo("Delete current point");
    edited.DeletePoint(edited.CurrentIndex);
    // After the last point is deleted, the index falls back to the new last point; an emptied list
    // gets -1.
    edited.CurrentIndex = std::min(edited.CurrentIndex, edited.Count() - 1);
    CommandWriteBack();
}

void TEditTools::DuplicateActivePoint() {
    TPointList& edited = *m_state.Edited;
    const T3Point* current = edited.CurrentPoint();
    // Refuse8192(1) refuses when the frame has no room for one more point.
    if (!current || Refuse8192(1))
        return;
    m_undo.PushPointsUndo("Duplicate active point");
    const int c = edited.CurrentIndex;
    // The copy is inserted at c, so the original moves to c + 1, and the current index is set to
    // follow it there.
    InsertCopy(edited, c, current->Clone());
    edited.CurrentIndex = c + 1;
    CommandWriteBack();
}

void TEditTools::SplitAtCurrentPoint() {
    TPointList& edited = *m_state.Edited;
    const int c = edited.CurrentIndex;
    // There has to be a point after the current one, so the last point and an empty list are
    // refused.
    if (edited.Count() == 0 || c < 0 || c >= edited.Count() - 1) {
        Message("There is no place to insert a point");
        return;
    }
    if (Refuse8192(3))
        return;
    m_undo.PushPointsUndo("Duplicate active point");
    // Three points are inserted. With P at c and Q at c + 1, the list becomes lit, blank, blank,
    // P, Q. Here lit is P's position with Q's colour and both blanks are P's position with colour
    // 0. The current index c + 3 lands on P again.
    const int32_t next = edited.GetPoint(c + 1)->Colour;
    auto blank = edited.GetPoint(c)->Clone();
    blank->Colour = 0;
    auto lit = edited.GetPoint(c)->Clone();
    lit->Colour = next;
    InsertCopy(edited, c, blank->Clone());
    InsertCopy(edited, c + 1, std::move(blank));
    InsertCopy(edited, c, std::move(lit));
    edited.CurrentIndex = c + 3;
    CommandWriteBack();
}

// One undo entry is pushed even if no anchor is added.
void TEditTools::CheckStartAnchors() {
    TPointList& edited = *m_state.Edited;
    m_undo.PushPointsUndo("Check start anchors");
    const bool onlySelected = AnySelected(edited);
    int n = 0;
    bool full = false;
    int i = 0;
    // The bound is read again on each pass, because each insertion lengthens the list.
    while (i <= edited.Count() - 2) {
        const T3Point& a = *edited.GetPoint(i);
        const T3Point& b = *edited.GetPoint(i + 1);
        // A start is a blank point followed by a lit one. A start whose two points already share a
        // position is anchored and is skipped.
        if (a.Colour == 0 && b.Colour != 0) {
            if (SamePosition(a, b)) {
                ++i;
                continue;
            }
            // With a selection, only starts whose blank point is selected get an anchor.
            if (!onlySelected || a.Selected) {
                if (Room() < 1) {
                    full = true;
                    break;
                }
                const int32_t lit = b.Colour;
                // The blank copy goes in at i and the original, now at i + 1, takes the lit
                // colour. The frame then moves to the start and draws a zero-length lit stretch
                // there before going on to b. Stepping by 2 continues from b.
                InsertCopy(edited, i, a.Clone());
                edited.GetPoint(i + 1)->Colour = lit;
                ++n;
                i += 2;
                continue;
            }
        }
        ++i;
    }
    Message(std::to_string(n) + " anchor(s) added");
    if (full)
        Message("A frame holds at most 8192 points: " + std::to_string(n) +
                " anchor(s) added, the remaining starts were left as they were");
    CommandWriteBack();
}

// ---- clipboard and selection

bool TEditTools::PutPointsOnClipboard() {
    const TPointList& edited = *m_state.Edited;
    // The selected points are copied, or every point when none is selected. They are packed as one
    // frame in a frame list, the form the clipboard call takes.
    const bool any = AnySelected(edited);
    core::TCadr work;
    for (int i = 0; i < edited.Count(); ++i)
        if (!any || edited.GetPoint(i)->Selected)
            work.AddPoint(edited.GetPoint(i)->ToPointRecord());
    // An empty frame puts nothing on the clipboard and reports nothing.
    if (work.Count() == 0)
        return false;
    core::TBoxList list;
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&work);
    list.AddFrame(std::move(box));
    std::string problem;
    // An exception's text is added to the message. A false return gives the message without it.
    // Either way the failure is logged as a warning and shown.
    try {
        if (list.CopyToClipboard())
            return true;
    } catch (const std::exception& e) {
        problem = std::string(": ") + e.what();
    }
    const std::string text = "The points could not be put on the clipboard" + problem;
    core::WriteLog(text, core::LogWarning);
    Message(text);
    return false;
}

void TEditTools::CopyPoints() {
    PutPointsOnClipboard();
}

void TEditTools::CutPoints() {
    // Points that did not reach the clipboard stay where they are.
    if (PutPointsOnClipboard())
        DeleteSelectedPoints();
}

void TEditTools::PastePoints() {
    core::TBoxList list;
    // Only the first frame on the clipboard is used.
    if (!list.PasteFromClipboard() || list.Count() == 0)
        return;
    const core::TBoxEx& frame = *list.GetFrame(0);
    if (frame.Count() == 0)
        return;
    m_undo.PushPointsUndo("Paste points");
    TPointList pasted;
    core::TPointRec p;
    // GetDot counts from 1, so the loop runs from 1 to Count inclusive.
    for (int i = 1; i <= frame.Count(); ++i) {
        frame.GetDot(i, p);
        pasted.AddPointRecord(p);
    }
    // The pasted points go to the end of the frame, and only as many as the 8192-point limit
    // leaves room for.
    TruncatedAppend(pasted, pasted.Count());
    CommandWriteBack();
}

void TEditTools::DeleteSelectedPoints() {
    TPointList& edited = *m_state.Edited;
    if (!AnySelected(edited))
        return;
    m_undo.PushPointsUndo("Delete points");
    // Walking backwards keeps the indices of the points not yet visited valid while points are
    // removed.
    for (int i = edited.Count() - 1; i >= 0; --i)
        if (edited.GetPoint(i)->Selected)
            edited.DeletePoint(i);
    edited.CurrentIndex = std::min(edited.CurrentIndex, edited.Count() - 1);
    CommandWriteBack();
}

void TEditTools::SelectAll() {
    TPointList& edited = *m_state.Edited;
    // This toggles: a fully selected list is cleared, anything else becomes fully selected. An
    // empty list falls into the else branch and stays unchanged.
    if (edited.Count() > 0 && edited.SelectedCount() == edited.Count()) {
        edited.ClearSelection();
    } else {
        for (int i = 0; i < edited.Count(); ++i)
            edited.GetPoint(i)->Selected = 1;
    }
    WriteBack();
}

void TEditTools::CompleteSelection() {
    TPointList& edited = *m_state.Edited;
    int i = 0;
    // GetSegmentRange gives the index range of the segment around i. A range that ends at or
    // before i is stepped over one point at a time. Otherwise the loop jumps past the range's end.
    while (i < edited.Count() - 1) {
        int first = -1, last = -1;
        edited.GetSegmentRange(i, first, last);
        if (i >= last) {
            ++i;
            continue;
        }
        // The range's first index may be -1, so the scan starts at 0 at the earliest.
        const int from = std::max(first, 0);
        bool any = false;
        for (int k = from; k <= last; ++k)
            any = any || edited.GetPoint(k)->Selected;
        if (any)
            for (int k = from; k <= last; ++k)
                edited.GetPoint(k)->Selected = 1;
        i = last + 1;
    }
    WriteBack();
}

void TEditTools::InvertSelection() {
    TPointList& edited = *m_state.Edited;
    for (int i = 0; i < edited.Count(); ++i)
        edited.GetPoint(i)->Selected = static_cast<uint8_t>(!edited.GetPoint(i)->Selected);
    WriteBack();
}

void TEditTools::SelectAnchorPoints() {
    TPointList& edited = *m_state.Edited;
    int count = 0;
    // Each point's selection is overwritten with whether it coincides with the next point and has
    // the same colour. The last point keeps whatever selection it had.
    for (int i = 0; i + 1 < edited.Count(); ++i) {
        T3Point& a = *edited.GetPoint(i);
        const T3Point& b = *edited.GetPoint(i + 1);
        a.Selected = static_cast<uint8_t>(SamePosition(a, b) && a.Colour == b.Colour);
        count += a.Selected;
    }
    // Blank points lying exactly on the lit point that follows them are added. They were not
    // selected by the first pass, since their colours differ, so count takes no point twice.
    for (int i = 0; i + 1 < edited.Count(); ++i) {
        T3Point& a = *edited.GetPoint(i);
        const T3Point& b = *edited.GetPoint(i + 1);
        if (SamePosition(a, b) && a.Colour == 0 && b.Colour != 0) {
            a.Selected = 1;
            ++count;
        }
    }
    Message(count == 0   ? "no points selected"
            : count == 1 ? "one points selected"
                         : std::to_string(count) + " points selected");
    // The selection is only repainted and not written back, unlike the other selection commands.
    m_state.RepaintRequest = true;
}

// ---- frames

void TEditTools::ExtractToNewFrame() {
    TPointList& edited = *m_state.Edited;
    core::TBoxList* animation = m_state.Animation;
    if (!animation)
        return;
    if (!AnySelected(edited)) {
        Inform(u"There is no one selected points, operation canceled");
        return;
    }
    // The whole frame list goes on the undo stack, because two frames change: the current frame
    // loses the points and a new frame is inserted.
    m_undo.PushFramesUndo("Extract selected points");
    TPointList moved;
    // The new frame gets the edited frame's header along with the selected points, in their order.
    moved.Header = edited.Header;
    for (int i = 0; i < edited.Count(); ++i)
        if (edited.GetPoint(i)->Selected)
            moved.Add(edited.GetPoint(i)->Clone());
    for (int i = edited.Count() - 1; i >= 0; --i)
        if (edited.GetPoint(i)->Selected)
            edited.DeletePoint(i);
    edited.CurrentIndex = std::min(edited.CurrentIndex, edited.Count() - 1);
    core::TCadr work;
    work.LoadFromPointList(moved);
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&work);
    ClampCurrentFrame(m_state);
    // The new frame goes directly after the current one, or at the end if the current index is
    // past the list.
    animation->InsertFrame(std::min(m_state.CurrentFrame + 1, animation->Count()), std::move(box));
    CommandWriteBack();
    if (OnFramesChanged)
        OnFramesChanged();
}

void TEditTools::MergeWithNextFrame() {
    core::TBoxList* animation = m_state.Animation;
    if (!animation)
        return;
    ClampCurrentFrame(m_state);
    const int current = m_state.CurrentFrame;
    if (current >= animation->Count() - 1) {
        Inform(u"There is no next frame. Operation canceled.");
        return;
    }
    // The two frames together must fit within MaxCadrPoints; otherwise nothing changes.
    if (animation->GetFrame(current)->Count() + animation->GetFrame(current + 1)->Count() > core::MaxCadrPoints) {
        Inform(u"Point number will over the limit, operation canceled");
        return;
    }
    m_undo.PushFramesUndo("Merge with previous frame");
    core::TCadr work;
    // The next frame's points are appended behind the current frame's points, the result is saved
    // into the current frame, and the next frame is deleted. LoadCurrentFrame then refreshes the
    // edited list from the merged frame.
    work.LoadFromBox(*animation->GetFrame(current));
    animation->GetFrame(current + 1)->AppendToCadr(work);
    work.SaveToBox(*animation->GetFrame(current));
    animation->Delete(current + 1);
    LoadCurrentFrame(m_state);
    RetakeToolBounds();
    m_state.ChangedSinceOpen = true;
    if (OnFramesChanged)
        OnFramesChanged();
}

void TEditTools::FrameCommand(const std::string& description, const std::function<void(TPointList&)>& perFrame) {
    core::TBoxList* animation = m_state.Animation;
    if (!animation || animation->Count() == 0)
        return;
    m_undo.PushFramesUndo(description);
    // The selected range is clamped into the list. With 5 frames, a first of 7 and a last of 2,
    // both become 4, so exactly one frame is changed.
    const int first = std::clamp(FirstSelectedFrame, 0, animation->Count() - 1);
    const int last = std::clamp(LastSelectedFrame, first, animation->Count() - 1);
    // Each frame goes from box to frame to point list, through perFrame, and back.
    // LoadCurrentFrame afterwards makes the edited list show the changed current frame.
    for (int b = first; b <= last; ++b) {
        core::TCadr work;
        work.LoadFromBox(*animation->GetFrame(b));
        TPointList list;
        work.ToPointList(list);
        perFrame(list);
        work.LoadFromPointList(list);
        work.SaveToBox(*animation->GetFrame(b));
    }
    LoadCurrentFrame(m_state);
    RetakeToolBounds();
    m_state.ChangedSinceOpen = true;
    m_state.RepaintRequest = true;
    if (OnFramesChanged)
        OnFramesChanged();
}

// ---- transforms

void TEditTools::TransformPoints(const core::Matrix& m, bool selectedOnly) {
    // This goes through TransformPointList, so the axis locks and the homogeneous divide apply.
    // The list's own Transform is not used here.
    TransformPointList(*m_state.Edited, m, selectedOnly);
}

void TEditTools::QuickCenter() {
    TPointList& edited = *m_state.Edited;
    if (SingleFrame()) {
        if (edited.Count() == 0)
            return;
        m_undo.PushPointsUndo("Quick center");
        const bool any = AnySelected(edited);
        Vector mn, mx;
        // With a selection, the box is taken round the selected points only and only they are
        // moved, so their centre lands on the origin.
        edited.GetBounds(mn, mx, any);
        edited.Transform(core::TranslateMatrix(-(mn.X + mx.X) / 2, -(mn.Y + mx.Y) / 2, -(mn.Z + mx.Z) / 2), any);
        CommandWriteBack();
        return;
    }
    // Across several frames, each whole frame is centred on its own box, whatever is selected.
    FrameCommand("Quick center", [](TPointList& list) {
        Vector mn, mx;
        list.GetBounds(mn, mx, false);
        list.Transform(core::TranslateMatrix(-(mn.X + mx.X) / 2, -(mn.Y + mx.Y) / 2, -(mn.Z + mx.Z) / 2), false);
    });
}

void TEditTools::QuickRotate(float ax, float ay, float az) {
    const float vx = m_view.RotationX * DegToRad, vy = m_view.RotationY * DegToRad, vz = m_view.RotationZ * DegToRad;
    // The scale by 1 on every axis leaves op a pure rotation.
    const core::Matrix op = core::ChainMatrices({core::RotateXMatrix(ax * DegToRad), core::RotateYMatrix(ay * DegToRad),
                                                 core::RotateZMatrix(az * DegToRad), core::ScaleMatrix(1, 1, 1)});
    // op sits between the inverse of the view rotation (Z, Y, X) and the view rotation (X, Y, Z).
    // The turn therefore happens about the axes as the view shows them, not the frame's own axes.
    const core::Matrix m =
        core::ChainMatrices({core::RotateZMatrix(-vz), core::RotateYMatrix(-vy), core::RotateXMatrix(-vx), op,
                             core::RotateXMatrix(vx), core::RotateYMatrix(vy), core::RotateZMatrix(vz)});
    TPointList& edited = *m_state.Edited;
    if (SingleFrame()) {
        m_undo.PushPointsUndo("Quick Rotate");
        edited.Transform(m, AnySelected(edited));
        CommandWriteBack();
        return;
    }
    FrameCommand("Quick Rotate", [&m](TPointList& list) { list.Transform(m, false); });
}

void TEditTools::QuickResize(int tag) {
    const auto matrixFor = [tag](const Vector& mn, const Vector& mx) {
        // An axis with no extent keeps the factor 1 instead of dividing by zero.
        const auto factor = [](float lo, float hi) { return hi == lo ? 1.0f : FullRange / (hi - lo); };
        const float fx = factor(mn.X, mx.X), fy = factor(mn.Y, mx.Y), fz = factor(mn.Z, mx.Z);
        const float cx = (mn.X + mx.X) / 2, cy = (mn.Y + mx.Y) / 2, cz = (mn.Z + mx.Z) / 2;
        const core::Matrix toOrigin = core::TranslateMatrix(-cx, -cy, -cz);
        switch (tag) {
        // Tag 1 scales uniformly by the smallest factor, leaving out axes whose factor is 1. A box
        // of 1000 × 4000 × 0 gives 65.535, 16.38 and 1, so f = 16.38. Tags 1 and 2 move the box
        // centre to the origin and do not move it back.
        case 1: {
            float f = fx;
            if (fy < f && fy != 1.0f)
                f = fy;
            if (fz < f && fz != 1.0f)
                f = fz;
            return core::ChainMatrices({toOrigin, core::ScaleMatrix(f, f, f)});
        }
        case 2:
            return core::ChainMatrices({toOrigin, core::ScaleMatrix(fx, fy, fz)});
        default: {
            // Tags 3 to 7 double, halve, or mirror X, Y or Z about the box centre, which stays in
            // place.
            static constexpr float Factors[5][3] = {{2, 2, 2}, {0.5f, 0.5f, 0.5f}, {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}};
            const int k = std::clamp(tag, 3, 7) - 3;
            return core::ChainMatrices({toOrigin, core::ScaleMatrix(Factors[k][0], Factors[k][1], Factors[k][2]),
                                        core::TranslateMatrix(cx, cy, cz)});
        }
        }
    };
    TPointList& edited = *m_state.Edited;
    // Any tag outside 1 to 7 does nothing.
    if (tag < 1 || tag > 7)
        return;
    if (SingleFrame()) {
        if (edited.Count() == 0)
            return;
        m_undo.PushPointsUndo("Quick Resize");
        const bool any = AnySelected(edited);
        Vector mn, mx;
        edited.GetBounds(mn, mx, any);
        edited.Transform(matrixFor(mn, mx), any);
        CommandWriteBack();
        return;
    }
    FrameCommand("Quick Resize", [&matrixFor](TPointList& list) {
        if (list.Count() == 0)
            return;
        Vector mn, mx;
        list.GetBounds(mn, mx, false);
        list.Transform(matrixFor(mn, mx), false);
    });
}

void TEditTools::RepeatLastTransform() {
    core::Matrix m;
    BuildTransformMatrix(m);
    if (SingleFrame()) {
        // In the single-frame case this pushes a frames undo, not a points undo. The transform
        // goes through the axis-locked TransformPointList in both cases.
        m_undo.PushFramesUndo("Repeat transformation (points)");
        TransformPoints(m, AnySelected(*m_state.Edited));
        CommandWriteBack();
        return;
    }
    FrameCommand("Repeat transformation (frames)", [&m](TPointList& list) { TransformPointList(list, m, false); });
}

void TEditTools::RepeatTransformToCopy() {
    TPointList& edited = *m_state.Edited;
    core::Matrix m;
    BuildTransformMatrix(m);
    // The copy holds the selected points, or the whole frame when none are selected. Its points
    // are all marked selected and the originals are cleared, so after the append the selection is
    // the new copy. The copy goes through the list's own Transform, not the axis-locked one.
    std::unique_ptr<TPointList> copy = AnySelected(edited) ? edited.CopySelected() : edited.Clone();
    // An empty copy returns before anything goes on the undo stack.
    if (copy->Count() == 0)
        return;
    m_undo.PushFramesUndo("Repeat transformation to copy");
    for (int i = 0; i < copy->Count(); ++i)
        copy->GetPoint(i)->Selected = 1;
    edited.ClearSelection();
    copy->Transform(m, false);
    TruncatedAppend(*copy, copy->Count());
    CommandWriteBack();
}

// ---- colours

void TEditTools::SetCurrentColor(int32_t colour) {
    // Colour 0 is left to SetBlankColour and is ignored here.
    if (colour == 0)
        return;
    m_state.CurrentColour = colour;
    TPointList& edited = *m_state.Edited;
    if (!AnySelected(edited))
        return;
    m_undo.PushPointsUndo("Auto recolor");
    for (int i = 0; i < edited.Count(); ++i) {
        T3Point& p = *edited.GetPoint(i);
        // Only lit selected points are recoloured, so blank moves inside the selection stay blank.
        if (p.Selected && p.Colour > 0)
            p.Colour = colour;
    }
    WriteBack();
}

void TEditTools::SetBlankColour() {
    m_state.CurrentColour = 0;
    TPointList& edited = *m_state.Edited;
    if (AnySelected(edited)) {
        m_undo.PushPointsUndo("Recolor blank color");
        for (int i = 0; i < edited.Count(); ++i) {
            T3Point& p = *edited.GetPoint(i);
            if (p.Selected && p.Colour > 0)
                p.Colour = 0;
        }
        WriteBack();
    }
    // The warning is shown even when no points were selected.
    Message("WARNING: \"Blanked\" color selected");
}

uint32_t TEditTools::PaletteColour(int x, int y, int height) {
    // Eight bands top to bottom, red in the low byte; the right half of each band at half intensity.
    static constexpr uint32_t Bands[8] = {0xFFFFFF, 0xFF00FF, 0xFF0000, 0xFFFF00,
                                          0x00FF00, 0x00FFFF, 0x4080FF, 0x0000FF};
    constexpr int HalfWidth = 29;
    if (height <= 0)
        return 0;
    // The band is y * 8 / height, clamped to 0..7. With a height of 160, y = 45 gives band 2. A
    // height of 0 or less returns 0 before the division.
    const int band = std::clamp(y * 8 / height, 0, 7);
    uint32_t c = Bands[band];
    if (x >= HalfWidth)
        c = (c >> 1) & 0x7F7F7F;
    return c;
}

} // namespace editors
