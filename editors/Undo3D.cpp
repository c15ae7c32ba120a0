/*
 * Keeps the editor's last ten undo steps over the shared editor state and puts the newest back on
 * request. A points step is a clone of the edited frame's points. An animation step is a clone of
 * the whole list or a swap file in the swap folder; for very long animations there is no step at
 * all, only an emptied history. Each step owns its swap file, so dropping a step deletes the file,
 * whether by the ten-step limit, by ClearUndo or after Undo has used it. Every change to the
 * history ends in OnChange.
 */
#include "editors/Undo3D.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/PointsRT.h"
#include "core/Stream.h"
#include "editors/EditSession.h"
#include "editors/EditorState.h"

namespace editors {

namespace {
// Keeps swap file names of one run apart even when two steps fall into the same millisecond.
int g_swapCounter = 0;
} // namespace

// The error code keeps a failed removal from throwing out of a destructor; the file is then left
// where it is.
TUndo3DItem::~TUndo3DItem() {
    if (SwapFileName.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(SwapFileName, ec);
}

TUndo3D::TUndo3D(TEditorState& state, std::string swapFolder)
    : m_state(state), m_swapFolder(swapFolder.empty() ? TempFolder() : std::move(swapFolder)) {}

TUndo3D::~TUndo3D() = default;

void TUndo3D::Changed() {
    if (OnChange)
        OnChange();
}

void TUndo3D::Append(std::unique_ptr<TUndo3DItem> item) {
    m_items.push_back(std::move(item));
    // An eleventh step pushes out the oldest, whose destructor also removes its swap file.
    if (Count() > MaxSteps)
        m_items.erase(m_items.begin());
}

void TUndo3D::PushPointsUndo(const std::string& description) {
    auto item = std::make_unique<TUndo3DItem>();
    item->PointsSnapshot = m_state.Edited->Clone();
    item->Description = description;
    item->FrameIndex = m_state.CurrentFrame;
    Append(std::move(item));
    if (m_state.Animation)
        m_state.Animation->Modified = true;
    m_state.ChangedSinceOpen = true;
    Changed();
}

std::string TUndo3D::NewSwapFileName() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // For example, 1:23:45 and 12:3:45 both give "12345" before the millisecond.
    const std::string stamp = m_swapFolder + "Swap" + std::to_string(local.tm_hour) + std::to_string(local.tm_min) +
                              std::to_string(local.tm_sec) + std::to_string(ms);
    // The hour, minute, second and millisecond run together, so different times can give one name; the
    // counter is checked against the folder until the name is free.
    std::error_code ec;
    for (;;) {
        std::string name = stamp + std::to_string(g_swapCounter++) + ".lpc";
        if (!std::filesystem::exists(name, ec))
            return name;
    }
}

bool TUndo3D::WriteSwapFile(const std::string& fileName, std::string& error) {
    // Written through the list's stream rather than its SaveAs, which would rename the list.
    std::error_code ec;
    // Any error in creating the folder is ignored here, and the write below then decides the
    // outcome.
    std::filesystem::create_directories(m_swapFolder, ec);
    try {
        core::TSaveStream file(fileName);
        file.WriteBuffer(core::ListFileHeaderText, core::ListFileHeaderSize);
        m_state.Animation->SaveToStream(file);
        file.Commit();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        core::WriteLog("Undo step not saved, undo history cleared: " + error, core::LogWarning);
        return false;
    }
}

void TUndo3D::PushFramesUndo(const std::string& description) {
    core::TBoxList* animation = m_state.Animation;
    if (!animation)
        return;
    m_state.ChangedSinceOpen = true;
    const int n = animation->Count();
    auto item = std::make_unique<TUndo3DItem>();
    item->Description = description;
    item->FrameIndex = m_state.CurrentFrame;
    // The frame count picks the kind of step: 100 frames are cloned in memory, 101 to 1000 go to a
    // swap file, and 1001 or more clear the history.
    if (n <= MemoryFrameLimit) {
        item->AnimationSnapshot = animation->CloneList();
        item->AnimationSnapshot->FileName = animation->FileName;
    } else if (n <= SwapFrameLimit) {
        const std::string fileName = NewSwapFileName();
        std::string error;
        if (!WriteSwapFile(fileName, error)) {
            ClearUndo();
            // ClearUndo has just cleared Modified, so it is set again: the animation is about to
            // change with no step left to undo it.
            animation->Modified = true;
            // The user hears of it once: the steps of the run that follow have nothing more to lose.
            if (!m_swapFailing) {
                m_swapFailing = true;
                if (OnHistoryLost)
                    OnHistoryLost(description, error);
            }
            return;
        }
        item->SwapFileName = fileName;
    } else {
        ClearUndo();
        animation->Modified = true;
        return;
    }
    Append(std::move(item));
    // A recorded step ends a run of swap failures, so the next failure is reported again.
    m_swapFailing = false;
    animation->Modified = true;
    Changed();
}

void TUndo3D::ClearUndo() {
    m_items.clear();
    Changed();
    if (m_state.Animation)
        m_state.Animation->Modified = false;
}

UndoResult TUndo3D::Undo() {
    core::TBoxList* animation = m_state.Animation;
    if (!animation)
        return UndoResult::NoAnimation;
    if (m_items.empty())
        return UndoResult::Empty;
    // The step leaves the history before it is restored and is destroyed at the end of this call,
    // taking its swap file with it.
    std::unique_ptr<TUndo3DItem> item = std::move(m_items.back());
    m_items.pop_back();
    UndoResult result = UndoResult::Frames;
    if (item->PointsSnapshot) {
        // The step may be older than a change of the frame set that has no step of its own.
        m_state.CurrentFrame = item->FrameIndex;
        ClampCurrentFrame(m_state);
        core::TPointList& edited = *m_state.Edited;
        // The edited list is emptied and given the snapshot's header and current index before its
        // points move over, then written back into the frame.
        edited.Clear();
        edited.Header = item->PointsSnapshot->Header;
        edited.CurrentIndex = item->PointsSnapshot->CurrentIndex;
        item->PointsSnapshot->MoveTo(edited);
        StoreEditedFrame(m_state);
        result = UndoResult::Points;
    } else if (!item->SwapFileName.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(item->SwapFileName, ec)) {
            // Read into a list of its own first, so that a damaged file leaves the animation as it is.
            core::TBoxList restored;
            std::vector<std::string> messages;
            try {
                core::TFileStream file(item->SwapFileName, core::TFileStream::Mode::OpenRead);
                // The file header is read only to step past it.
                char header[core::ListFileHeaderSize];
                file.ReadBuffer(header, core::ListFileHeaderSize);
                restored.LoadFromStream(file, &messages);
                if (messages.empty())
                    AssignListContents(*animation, restored);
                else
                    core::WriteLog("Undo step not restored: its swap file is damaged", core::LogWarning);
            } catch (const std::exception& e) {
                core::WriteLog(std::string("Undo step not restored: ") + e.what(), core::LogWarning);
            }
        }
        // A missing swap file restores nothing, yet the current frame is still reloaded and the
        // result stays Frames.
        m_state.CurrentFrame = item->FrameIndex;
        ClampCurrentFrame(m_state);
        LoadCurrentFrame(m_state);
    } else if (item->AnimationSnapshot) {
        AssignListContents(*animation, *item->AnimationSnapshot);
        // The index is clamped because the restored animation may have fewer frames than the one
        // it replaced.
        m_state.CurrentFrame = item->FrameIndex;
        ClampCurrentFrame(m_state);
        LoadCurrentFrame(m_state);
    }
    m_state.RepaintRequest = true;
    Changed();
    return result;
}

std::string TUndo3D::MenuCaption() const {
    if (m_items.empty())
        return "Undo";
    return "Undo \"" + m_items.back()->Description + "\"";
}

std::string TUndo3D::ButtonHint() const {
    std::string hint = "Undo";
    const int n = Count();
    if (n > 0)
        hint += "\r\n";
    for (int i = 0; i < n; ++i) {
        // Steps are stored oldest first, so the index counts down: with steps Move then Add frame,
        // the hint reads 1. Add frame, 2. Move, with CRLF between lines and none at the end.
        hint += std::to_string(i + 1) + ". " + m_items[static_cast<size_t>(n - 1 - i)]->Description;
        if (i + 1 < n)
            hint += "\r\n";
    }
    return hint;
}

} // namespace editors
