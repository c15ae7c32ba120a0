/*
 * Runs one edit of a box list on a clone while the original stays untouched until OK. The
 * constructor clones the list and writes the original to a backup file in the Temp folder.
 * Finish(true) copies the edited contents back through AssignListContents and then copies the
 * name, file name, date and flag. Finish(false) leaves the original alone. Either way the backup
 * file is deleted and the end is logged. Finish acts only once, and the destructor calls
 * Finish(false) when it was never called, so dropping a session counts as Cancel.
 */
#include "editors/EditSession.h"

#include <filesystem>
#include <system_error>

#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/Stream.h"
#include "platform/os/ProgramDir.h"

namespace editors {

namespace {
constexpr int32_t LogEditorCall = 0x5001;
constexpr int32_t LogEditorFile = 0x80000;
constexpr int32_t LogEditorRestore = 0x8040;
constexpr int32_t LogEditorEnd = 0x818181;

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}
} // namespace

void AssignListContents(core::TBoxList& target, const core::TBoxList& source) {
    // Assigning a list to itself returns at once; otherwise Clear would empty the source before
    // its frames were copied.
    if (&target == &source)
        return;
    // These four values are read before Clear and written back last, so the target keeps them
    // whatever Clear and the copy do.
    const std::string name = target.Name;
    const std::string fileName = target.FileName;
    const double fileDate = target.FileDate;
    const bool modified = target.Modified;
    target.Clear();
    target.SetEffectsA(source.EffectsA());
    target.SetEffectsB(source.EffectsB());
    target.Settings = source.Settings;
    target.ListHeader() = source.ListHeader();
    target.FrameTime = source.FrameTime;
    target.PlayMode = source.PlayMode;
    target.WorkValue = source.WorkValue;
    target.ManualStep = source.ManualStep;
    target.CueHeader = source.CueHeader;
    target.CueSettings = source.CueSettings;
    // The target gets a Clone of each source frame, not the source's own frame objects.
    for (int i = 0; i < source.Count(); ++i)
        target.AddFrame(source.GetFrame(i)->Clone());
    target.Name = name;
    target.FileName = fileName;
    target.FileDate = fileDate;
    target.Modified = modified;
}

std::string TempFolder() {
    return os::ProgramDir() + "Temp/";
}

// The name is fixed, so every session writes and deletes the same file.
std::string TEditSession::BackupFileName() {
    return TempFolder() + "backup.lpc";
}

TEditSession::TEditSession(core::TBoxList& original, int cueNumber)
    : m_original(original), m_edited(original.CloneList()), m_cueNumber(cueNumber) {
    core::WriteLog("DoEditBoxes()", LogEditorCall);
    // These are set from the original so the edited copy reports the same file, date and Modified
    // state.
    m_edited->FileName = original.FileName;
    m_edited->FileDate = original.FileDate;
    m_edited->Modified = original.Modified;
    const std::string backup = BackupFileName();
    core::WriteLog("Saving backup file for editor: " + Quoted(backup), LogEditorFile);
    std::error_code ec;
    // The error code stops a failure to make the folder from throwing; the save below then fails
    // and is logged.
    std::filesystem::create_directories(TempFolder(), ec);
    try {
        core::TSaveStream file(backup);
        file.WriteBuffer(core::ListFileHeaderText, core::ListFileHeaderSize);
        original.SaveToStream(file);
        // BackupSaved turns true only once Commit returns. Any std::exception from opening,
        // writing or committing leaves it false.
        file.Commit();
        m_backupSaved = true;
        core::WriteLog("Backup saved", LogEditorFile);
    } catch (const std::exception& e) {
        core::WriteLog(std::string("Backup not saved: ") + e.what(), core::LogWarning);
    }
}

TEditSession::~TEditSession() {
    if (!m_finished)
        Finish(false);
}

void TEditSession::Finish(bool confirmed) {
    if (m_finished)
        return;
    m_finished = true;
    if (confirmed) {
        // AssignListContents keeps the target's name, file name, date and flag, so these are
        // copied after it to take the edited values.
        AssignListContents(m_original, *m_edited);
        m_original.Name = m_edited->Name;
        m_original.FileName = m_edited->FileName;
        m_original.FileDate = m_edited->FileDate;
        m_original.Modified = m_edited->Modified;
    } else {
        // The caller's list was never touched; the backup is not read back, so a damaged or missing
        // backup cannot cost the cue its frames.
        core::WriteLog("Restoring frames from backup file: " + Quoted(BackupFileName()), LogEditorRestore);
    }
    const std::string backup = BackupFileName();
    std::error_code ec;
    // Errors from exists or remove are held in ec and ignored, and the end is logged whether or
    // not the file went.
    if (std::filesystem::exists(backup, ec)) {
        core::WriteLog("Deleting backup file of editor: " + Quoted(backup), LogEditorRestore);
        std::filesystem::remove(backup, ec);
    }
    core::WriteLog("DoEditBoxes", LogEditorEnd);
}

} // namespace editors
