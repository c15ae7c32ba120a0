#pragma once

#include <memory>
#include <string>

namespace core {
class TBoxList;
}

namespace editors {

// Copies everything a list holds (frames, settings, cue records, effects, timing) from source into
// target, keeping the target's name, file name, file date and Modified flag. The target stays the same
// object, so nothing that refers to it (a workspace cue, the editor state) is left pointing at a freed list.
void AssignListContents(core::TBoxList& target, const core::TBoxList& source);

// The program's temporary folder ("Temp/" in the program folder), with a trailing '/'.
std::string TempFolder();

// One run of the frame editor on an animation: the editor works on a deep copy, and only OK puts the
// result into the caller's list. Cancel leaves the caller's list as it was, whatever became of the backup
// file, so a backup that cannot be read back can never empty a cue.
class TEditSession {
public:
    // The backup wait box shows for animations longer than this.
    static constexpr int BackupWaitBoxFrames = 500;

    // Logs the start, writes the backup file and makes the copy. A failed backup write is logged and the
    // editing goes on: the caller's list is safe in any case.
    TEditSession(core::TBoxList& original, int cueNumber);
    // Deletes the backup file (logged) when it is still there.
    ~TEditSession();
    TEditSession(const TEditSession&) = delete;
    TEditSession& operator=(const TEditSession&) = delete;

    static std::string BackupFileName();
    static bool NeedsBackupWaitBox(int frameCount) { return frameCount > BackupWaitBoxFrames; }

    // The list the editor works on.
    core::TBoxList& Animation() { return *m_edited; }
    core::TBoxList& Original() { return m_original; }
    int CueNumber() const { return m_cueNumber; }
    bool BackupSaved() const { return m_backupSaved; }

    // OK: the edited animation's content, name, file name and flags go into the caller's list.
    // Cancel: the caller's list keeps what it had. Either way the session is over afterwards.
    void Finish(bool confirmed);

private:
    core::TBoxList& m_original;
    std::unique_ptr<core::TBoxList> m_edited;
    int m_cueNumber;
    bool m_backupSaved = false;
    bool m_finished = false;
};

} // namespace editors
