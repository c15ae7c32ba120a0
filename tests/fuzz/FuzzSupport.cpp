#include "tests/fuzz/FuzzSupport.h"

#include "core/BoxExRT.h"
#include "core/IldaRT.h"
#include "core/Stream.h"
#include "core/SystemRT.h"
#include "platform/os/MessageService.h"
#include "platform/os/ProgramDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzz {

namespace {

class SilentMessages final : public os::IMessageService {
public:
    int MessageDialog(const std::u16string&, int, unsigned buttons, int) override {
        return os::DefaultDialogResult(buttons);
    }
    int MessageBox(void*, const std::u16string&, const std::u16string&, unsigned flags) override {
        return os::DefaultMessageBoxResult(flags);
    }
    void Beep() override {}
};

SilentMessages g_messages;
std::string g_folder;

// A run that ends normally (the time is up, or the given runs are done) leaves no folder behind. A crash
// ends the process without this; scripts/fuzz.sh puts the folder inside one it removes itself.
void RemoveProgramFolder() {
    std::error_code ignored;
    if (!g_folder.empty())
        std::filesystem::remove_all(g_folder, ignored);
}

} // namespace

void StartProgramUnits() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zq-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(pattern.data());
    if (!dir) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_folder = dir;
    std::atexit(RemoveProgramFolder);
    ::setenv("ZUDORAQV3_HOME", dir, 1);
    os::ResetProgramDirCache();
    // Damaged input logs a line per damage; millions of runs must not fill the disk.
    std::ofstream(os::SettingsFileName()) << "[LOG]\nActivity=0\n";
    os::SetMessageService(&g_messages);
    core::SetProgramClockMode(static_cast<int>(core::ClockMode::TickCount));
    core::InitFrameUnit();
    core::CreateIldaPalettes();
}

const std::string& ProgramFolder() {
    return g_folder;
}

std::string WriteInputFile(const uint8_t* data, size_t size, const std::string& name) {
    const std::string path = g_folder + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

void FillStream(core::TMemoryStream& stream, const uint8_t* data, size_t size) {
    stream.WriteBuffer(data, static_cast<int64_t>(size));
    stream.SetPosition(0);
}

} // namespace fuzz
