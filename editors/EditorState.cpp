/*
 * Holds the process's one editor state and the frame clipboard in file-level pointers. Destroying
 * the state frees only the state, while the clipboard lives on. The frame helpers move points
 * between the current frame of the animation and the Edited list, keeping the frame index valid
 * first.
 */
#include "editors/EditorState.h"

#include <algorithm>
#include <cassert>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"

namespace editors {

namespace {
std::unique_ptr<TEditorState> g_state;
std::unique_ptr<core::TBoxList> g_frameClipboard;
} // namespace

TEditorState::TEditorState()
    : Edited(std::make_unique<core::TPointList>()), Temporary(std::make_unique<core::TPointList>()),
      Snapshot(std::make_unique<core::TPointList>()) {}

TEditorState::~TEditorState() = default;

void CreateEditorState() {
    // The assert works only in checked builds; elsewhere a second call replaces and destroys the
    // first state.
    assert(!g_state && "one editor state at a time");
    g_state = std::make_unique<TEditorState>();
    if (!g_frameClipboard)
        g_frameClipboard = std::make_unique<core::TBoxList>();
}

void DestroyEditorState() {
    g_state.reset();
}

bool EditorStateExists() {
    return g_state != nullptr;
}

TEditorState& EditorState() {
    assert(g_state && "the editor state exists while the editor is open");
    return *g_state;
}

// The clipboard is also made on first use, so it exists even before any editor has opened.
core::TBoxList& FrameClipboard() {
    if (!g_frameClipboard)
        g_frameClipboard = std::make_unique<core::TBoxList>();
    return *g_frameClipboard;
}

void ClampCurrentFrame(TEditorState& state) {
    const int count = state.Animation ? state.Animation->Count() : 0;
    // The max keeps the range valid for std::clamp. With 0 frames the range is 0..0, and with 5
    // frames an index of 7 becomes 4 and -2 becomes 0.
    state.CurrentFrame = std::clamp(state.CurrentFrame, 0, std::max(count - 1, 0));
}

void LoadCurrentFrame(TEditorState& state) {
    ClampCurrentFrame(state);
    if (!state.Animation || state.Animation->Count() == 0) {
        state.Edited->Clear();
        return;
    }
    state.Edited->Clear();
    state.Animation->GetFrame(state.CurrentFrame)->ToPointList(*state.Edited);
    // Only a loaded frame asks for a repaint; an empty animation just leaves Edited empty.
    state.RepaintRequest = true;
}

void StoreEditedFrame(TEditorState& state) {
    if (!state.Animation || state.Animation->Count() == 0)
        return;
    ClampCurrentFrame(state);
    // The points reach the frame through a TCadr that is loaded from Edited and saved into the
    // current frame's box.
    core::TCadr work;
    work.LoadFromPointList(*state.Edited);
    work.SaveToBox(*state.Animation->GetFrame(state.CurrentFrame));
}

} // namespace editors
