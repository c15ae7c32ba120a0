#pragma once

// What the editor's tool windows (the point tools and the numeric transformation) reach in the frame
// editor: its shared state, its undo history, the selected frame range and the editor's refresh calls.
// Unset calls fall back to the model's own (the state's LoadCurrentFrame and StoreEditedFrame) or do
// nothing, so the windows also run without the editor window around them.

#include <functional>
#include <string>

#include "core/MatrixRT.h"

namespace editors {

struct TEditorState;
class TUndo3D;

struct TToolHost {
    TToolHost(TEditorState& state, TUndo3D& undo) : State(state), Undo(undo) {}

    TEditorState& State;
    TUndo3D& Undo;
    // The editor's selected frames (first = last: the current frame alone).
    int FirstSelectedFrame = 0;
    int LastSelectedFrame = 0;

    std::function<void()> RefreshCanvas;
    std::function<void()> UpdatePreview;
    std::function<void()> RepaintCanvas;
    std::function<void()> RepaintFrameGrid;
    std::function<void()> UpdateStatus;
    std::function<void()> LoadCurrentFrame;
    std::function<void()> StoreEditedFrame;
    // The canvas's point transformation (axis locks honoured); unset: the edited list's own Transform.
    std::function<void(const core::Matrix& m, bool selectedOnly)> TransformPoints;
    // The editor's "Show points" and "Show blanked lines" switches.
    std::function<bool()> ShowPoints;
    std::function<void(bool)> SetShowPoints;
    std::function<bool()> ShowBlanking;
    std::function<void(bool)> SetShowBlanking;
    // A message for the editor's status line (a frame that could not take all its points, for one).
    std::function<void(const std::string&)> Message;

    void Call(const std::function<void()>& f) const {
        if (f)
            f();
    }
    void DoLoadCurrentFrame() const;
    void DoStoreEditedFrame() const;
    void DoTransformPoints(const core::Matrix& m, bool selectedOnly) const;
};

} // namespace editors
