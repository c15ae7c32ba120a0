#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Canvas.h"
#include "core/PointsRT.h"

namespace core {
class TBoxList;
}

namespace editors {

inline constexpr int NoCue = -1;
inline constexpr int32_t InitialToolMode = 11;
inline constexpr int32_t InitialColour = 255;

// What the frame editor window, its drawing canvas and its tool windows share while the editor is open.
struct TEditorState {
    TEditorState();
    ~TEditorState();
    TEditorState(const TEditorState&) = delete;
    TEditorState& operator=(const TEditorState&) = delete;

    // The animation being edited (owned by the edit session); nullptr when none.
    core::TBoxList* Animation = nullptr;
    // 1..432 for a workspace cue, NoCue otherwise.
    int CueNumber = NoCue;
    // The frame whose points are being edited; kept inside the animation by ClampCurrentFrame.
    int CurrentFrame = 0;
    // The current frame's points, the shape a drawing tool is building, and the copy a drag starts from.
    std::unique_ptr<core::TPointList> Edited;
    std::unique_ptr<core::TPointList> Temporary;
    std::unique_ptr<core::TPointList> Snapshot;
    int32_t CurrentColour = InitialColour; // 0 is the blanked colour
    int32_t ToolMode = InitialToolMode;
    int32_t PreviousToolMode = InitialToolMode;
    int32_t InsertionIndex = -1;
    int32_t PressedIndex = -1;
    bool LassoActive = false;
    std::vector<core::TPoint> Lasso;
    std::array<float, 4> RotationCentre{};
    // Set by every command that changes what the canvas shows; the idle handler clears it and repaints.
    bool RepaintRequest = false;
    // The canvas's zoom factor, 0.25..8.
    float ZoomFactor = 1.0f;
    // Set by every change of the animation since the editor opened. The closing question asks from this
    // flag: the list's own Modified flag is cleared by saving, opening, New and merging inside the editor.
    bool ChangedSinceOpen = false;
};

// The one editor state of the process: created with the editor window and destroyed with it.
void CreateEditorState();
void DestroyEditorState();
bool EditorStateExists();
TEditorState& EditorState();

// The editor's own clipboard of frames, made with the first editor and kept for the life of the process.
core::TBoxList& FrameClipboard();

// Brings the current frame index inside the animation (0 for an empty one).
void ClampCurrentFrame(TEditorState& state);
// Fills the edited point list from the current frame.
void LoadCurrentFrame(TEditorState& state);
// Writes the edited points into the current frame.
void StoreEditedFrame(TEditorState& state);

} // namespace editors
