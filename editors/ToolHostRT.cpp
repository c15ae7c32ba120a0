/*
 * Each Do call runs the editor's hook when one is set. Otherwise it falls back to the state's own
 * frame load or store, or to the edited list's Transform.
 */
#include "editors/ToolHostRT.h"

#include "core/PointsRT.h"
#include "editors/EditorState.h"

namespace editors {

void TToolHost::DoLoadCurrentFrame() const {
    if (LoadCurrentFrame)
        LoadCurrentFrame();
    else
        editors::LoadCurrentFrame(State);
}

void TToolHost::DoStoreEditedFrame() const {
    if (StoreEditedFrame)
        StoreEditedFrame();
    else
        editors::StoreEditedFrame(State);
}

void TToolHost::DoTransformPoints(const core::Matrix& m, bool selectedOnly) const {
    if (TransformPoints)
        TransformPoints(m, selectedOnly);
    else
        State.Edited->Transform(m, selectedOnly);
}

} // namespace editors
