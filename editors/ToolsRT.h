#pragma once

// The frame editor's tools, keyboard editing and point commands over the shared editor state. No
// toolkit in here: the canvas turns its mouse and key events into these calls, and tests drive them
// directly.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Canvas.h"
#include "core/MatrixRT.h"

namespace core {
class TPointList;
class T3Point;
} // namespace core

namespace editors {

struct TEditorState;
class TUndo3D;
class TDrawView;

// Tool modes.
namespace Tool {
inline constexpr int32_t SelectPoint = 0, Rectangle = 2, Line = 7, Freehand = 8, Ellipse = 9, Text = 10,
                         SelectObject = 11, Move = 12, Recolour = 15, Scale = 16, Rotate = 17, DeletePoint = 18,
                         InsertPoints = 19, Geo = 25, ZoneRecolour = 26, Polygon = 27;
}

enum class MouseButton { Left, Right, Middle };
// The shift state as a set.
enum ShiftKey : unsigned { ssShift = 1u, ssCtrl = 2u, ssAlt = 4u };

// Virtual-key codes the canvas handles.
namespace VK {
inline constexpr int Back = 8, Shift = 16, Control = 17, Space = 32, Prior = 33, Next = 34, End = 35, Home = 36,
                     Left = 37, Up = 38, Right = 39, Down = 40, Insert = 45, Delete = 46, Zero = 48;
}

// What the canvas's pointer should look like; the canvas maps these onto its cursors. HandClosed is the
// screen's cursor while a move drags.
enum class ToolCursor {
    Default,
    Mode,
    GotPoint,
    GotLine,
    SizeNWSE,
    SizeNESW,
    SizeNS,
    SizeWE,
    HandOpen,
    Circle,
    Cross,
    HandClosed
};

struct TToolOptions {
    bool SnapToPoints = true;
    bool SoftCorner = false; // the "Soft corner" button down
    int Density = 100;       // "Density (%)"
};

// Scale rectangle in whole frame units.
struct TIntRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TEditTools {
public:
    static constexpr int HitRadius = 3;
    static constexpr int SegmentHitDistance = 3;
    static constexpr float PositionGrid = 256.0f;
    static constexpr int LineAngleStep = 5;
    static constexpr int MinEllipsePoints = 20;
    static constexpr int LassoCapacity = 8193;
    static constexpr int HandleInside = 10;
    static constexpr uint32_t RubberColour = 0x00FFFF;

    TEditTools(TEditorState& state, TUndo3D& undo, TDrawView& view);

    TToolOptions Options;
    // The frames the frame commands work on (first = last: the current frame alone).
    int FirstSelectedFrame = 0;
    int LastSelectedFrame = 0;

    // The editor's status-line message (lbCOM).
    std::function<void(const std::string&)> OnMessage;
    // The frame was written back into the animation.
    std::function<void()> OnFrameStored;
    // Several frames changed (the frame grid and the current frame need reloading).
    std::function<void()> OnFramesChanged;
    // The text tool wants its window.
    std::function<void()> OnTextTool;
    // A default beep.
    std::function<void()> OnBeep;
    // The status line needs updating (the current point changed).
    std::function<void()> OnStatus;
    // True while the editor runs a dialog or has just closed one: the mouse is then ignored.
    std::function<bool()> InputBlocked;

    // The "Soft corner" button and "Density (%)" are enabled for the drawing tools that use them.
    static bool SoftCornerEnabled(int32_t mode);
    static bool DensityEnabled(int32_t mode);
    // The position line: " X:Y:Z" of the cursor's grid position, then " #<index> V:<run>" over a point.
    std::string PositionText();
    // The point under the cursor at the last move, or -1.
    int HoveredPoint() const { return m_hovered; }
    // True when the last input handed to the tools was a key rather than the mouse: the position line then
    // shows the current point, not the pointer.
    bool LastInputWasKey() const { return m_keyInput; }

    // ---- tools
    void SetToolMode(int32_t mode);
    // The scale rectangle, the corners, the rotation centre and the geo snapshot as choosing the current
    // tool takes them, from the points as they are now; the insertion index and the status line stay.
    // Every command that moves, adds or removes points runs it, so that the next drag starts from what
    // the command left and not from the points before it.
    void RetakeToolBounds();
    void ResetToolMode();
    int32_t ToolMode() const;
    static std::string ToolModeHint(int32_t mode);
    // The tool mode of a canvas key letter, or -1.
    static int32_t ToolForKey(int key);
    // Step length of the freehand and polygon tools: round(1024 x 100 / density).
    float StepLength() const;
    uint32_t NewPointFlags() const { return Options.SoftCorner ? 4u : 12u; }

    void MouseDown(MouseButton button, unsigned shift, int x, int y);
    void MouseMove(unsigned buttons, unsigned shift, int x, int y); // buttons: bit 0 left, bit 1 right
    void MouseUp(MouseButton button, unsigned shift, int x, int y);

    ToolCursor Cursor() const { return m_cursor; }
    // The cursor over the whole screen from a press until its release (Default: none of the tools' own).
    ToolCursor ScreenCursor() const { return m_screenCursor; }
    bool LeftDown() const { return m_leftDown; }
    // The rubber band (press point to drag end) while mode 0 drags over empty canvas.
    bool RubberBandActive() const { return m_rubber; }
    core::TPoint PressPoint() const { return m_press; }
    core::TPoint DragEnd() const { return m_dragEnd; }
    // The zone of mode 26 (press point to drag end) while its drag runs.
    bool ZoneDragActive() const { return m_zoneDrag; }
    const std::vector<core::TPoint>& LassoVertices() const;
    bool LassoActive() const;
    TIntRect ScaleRect() const { return m_scaleRect; }
    const std::array<core::Vector, 4>& Corners() const { return m_corners; }
    int ScaleHandleAt(int x, int y) const;
    int RotateHandleAt(int x, int y) const;
    int FindSegment(int x, int y, bool litOnly) const;
    // Selects by the lasso polygon rasterised at the surface size.
    void SelectByLasso(unsigned shift);
    // The lasso mask: 1 inside, 0 outside, row by row at the surface size.
    const std::vector<uint8_t>& LassoMask() const { return m_mask; }

    // The text tool's window places its text in the temporary list (the canvas's SetTemporaryFrame); these
    // take it into the frame ("Add text") or drop it.
    void CommitText();
    void DropTempPoints();

    // ---- keyboard
    // True when the key was handled (the caller then consumes it).
    bool KeyDown(int key, unsigned shift);
    void SetCurrentPoint(int index);
    void DeleteCurrentPoint();
    void DuplicateActivePoint();
    void SplitAtCurrentPoint();
    void RecolorSelectedPoints();
    void NudgePoints(int dx, int dy);
    void CheckStartAnchors();

    // ---- point and transform commands
    void CopyPoints();
    void CutPoints();
    void PastePoints();
    void DeleteSelectedPoints();
    void SelectAll();
    void CompleteSelection();
    void InvertSelection();
    void ExtractToNewFrame();
    void MergeWithNextFrame();
    void QuickCenter();
    void QuickRotate(float ax, float ay, float az);
    void QuickResize(int tag);
    void RepeatLastTransform();
    void RepeatTransformToCopy();
    void TransformPoints(const core::Matrix& m, bool selectedOnly);
    void SelectAnchorPoints();
    void SetCurrentColor(int32_t colour);
    void SetBlankColour();
    // The colour palette of the colour image: the colour of pixel (x, y) of a 58-pixel-wide image of eight bands.
    static uint32_t PaletteColour(int x, int y, int height);

    // Writes the edited points back into the current frame. A list longer than a frame is cut to 8192 points
    // first, and the status line says how many were dropped.
    void WriteBack();
    // Points the frame can still take.
    int Room() const;

private:
    void Message(const std::string& text);
    // Copies the selected points, or all when none is selected, to the clipboard as one frame. False when
    // there was nothing to copy, or when the clipboard did not take them, which the status line and the log
    // then say.
    bool PutPointsOnClipboard();
    // The end of a command that moved, added or removed points: written back, and the tool's bounds follow.
    void CommandWriteBack();
    bool Refuse8192(int wanted);
    int TruncatedAppend(core::TPointList& from, int wanted);
    // The points a stroke from the last edited point to the target adds: its steps, the target among them.
    int StrokePoints(const core::Vector& target) const;
    // Draws from the last edited point towards the target every step length in the current colour.
    void StrokeTo(const core::Vector& target);
    bool SingleFrame() const { return FirstSelectedFrame >= LastSelectedFrame; }
    void ProjectEdited();
    core::Vector ToWorld(int x, int y) const;
    core::Vector Grid(core::Vector v) const;
    void BuildRectangle(int x1, int y1, int x2, int y2);
    void BuildEllipse(int x1, int y1, int x2, int y2, int32_t colour, bool circle, bool aroundPress);
    void CommitTemporaryPoints();
    void DeletePointAt(int index, bool object);
    void RecolourAt(int index, bool run);
    void ApplyScale(unsigned shift);
    void ApplyRotate();
    void ApplyGeo();
    void TakeBounds();
    void FrameCommand(const std::string& description, const std::function<void(core::TPointList&)>& perFrame);

    TEditorState& m_state;
    TUndo3D& m_undo;
    TDrawView& m_view;
    std::vector<core::TPoint> m_screen;
    std::vector<uint8_t> m_mask;
    ToolCursor m_cursor = ToolCursor::Mode;
    ToolCursor m_screenCursor = ToolCursor::Default;
    core::TPoint m_press{}, m_dragEnd{}, m_cursorPoint{};
    core::Vector m_pressWorld{}, m_world{};
    bool m_leftDown = false, m_segmentPress = false, m_selectionAtPress = false, m_zoneDrag = false;
    bool m_newStroke = true, m_rubber = false, m_keyInput = false;
    int m_pressed = -1, m_pressedSegment = -1, m_handle = -1, m_pressSelected = -1, m_hovered = -1;
    TIntRect m_scaleRect{}, m_scaleRectCopy{};
    std::array<core::Vector, 4> m_corners{}, m_cornersCopy{};
};

} // namespace editors
