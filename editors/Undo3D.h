#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace core {
class TBoxList;
class TPointList;
} // namespace core

namespace editors {

struct TEditorState;

// One undo step: the current frame's points, or the whole animation in memory or in a swap file.
class TUndo3DItem {
public:
    TUndo3DItem() = default;
    // Deletes the swap file when there is one.
    ~TUndo3DItem();
    TUndo3DItem(const TUndo3DItem&) = delete;
    TUndo3DItem& operator=(const TUndo3DItem&) = delete;

    std::unique_ptr<core::TBoxList> AnimationSnapshot;
    std::unique_ptr<core::TPointList> PointsSnapshot;
    std::string SwapFileName;
    std::string Description;
    int32_t FrameIndex = 0;
};

// What Undo did, so that the window refreshes what changed.
enum class UndoResult {
    NoAnimation, // nothing to work on
    Empty,       // no step: the caller beeps
    Points,      // the edited points came back into the current frame
    Frames,      // the animation came back (or, its swap file gone, stayed as it was)
};

// The editor's bounded undo history over the shared editor state.
class TUndo3D {
public:
    static constexpr int MaxSteps = 10;
    static constexpr int MemoryFrameLimit = 100;
    static constexpr int SwapFrameLimit = 1000;
    // The Undo button's glyph: one for animations that can still be undone, one for those too long.
    static constexpr int GlyphUndo = 16;
    static constexpr int GlyphUndoLarge = 208;

    // Swap files go into swapFolder (with a trailing '/'), the program's "Temp" folder unless given.
    explicit TUndo3D(TEditorState& state, std::string swapFolder = {});
    ~TUndo3D();
    TUndo3D(const TUndo3D&) = delete;
    TUndo3D& operator=(const TUndo3D&) = delete;

    // Records the current frame's edited points.
    void PushPointsUndo(const std::string& description);
    // Records the whole animation: in memory up to 100 frames, in a swap file up to 1000, not at all
    // above (the history is then emptied, so no older step can bring back an animation from before the
    // change). A swap file that cannot be written empties the history too; the edit goes on, the log says
    // why, and OnHistoryLost tells it once for a run of such failures.
    void PushFramesUndo(const std::string& description);
    // Empties the history (swap files go with their steps) and clears the animation's Modified flag.
    void ClearUndo();
    // Restores and drops the newest step. Never touches the animation's name, file name, date or Modified
    // flag; the animation stays the same object.
    UndoResult Undo();

    int Count() const { return static_cast<int>(m_items.size()); }
    const TUndo3DItem& Item(int index) const { return *m_items[static_cast<size_t>(index)]; }
    bool CanUndo() const { return !m_items.empty(); }
    // "Undo", or Undo "<newest description>".
    std::string MenuCaption() const;
    // "Undo" and then, newest first, "1. Move", "2. Add frame", ... one a line.
    std::string ButtonHint() const;
    static int UndoGlyph(int frameCount) { return frameCount < SwapFrameLimit ? GlyphUndo : GlyphUndoLarge; }

    // Called whenever the history changes (the window brings its Undo and Save commands in line).
    std::function<void()> OnChange;
    // Called when a swap file cannot be written and the history is emptied, with the step's description and
    // the reason (the save's error text); once for a run of such failures, which ends with the next animation
    // step recorded.
    std::function<void(const std::string& description, const std::string& reason)> OnHistoryLost;

    // Exposed for tests: the name the next swap file would get.
    std::string NewSwapFileName();

private:
    void Append(std::unique_ptr<TUndo3DItem> item);
    void Changed();
    // False, with the reason in error, when the file cannot be written.
    bool WriteSwapFile(const std::string& fileName, std::string& error);

    TEditorState& m_state;
    std::string m_swapFolder;
    std::vector<std::unique_ptr<TUndo3DItem>> m_items;
    // A swap file could not be written, and no animation step has been recorded since.
    bool m_swapFailing = false;
};

} // namespace editors
