#include "tests/fuzz/FuzzSupport.h"

#include "core/BoxExRT.h"
#include "core/IldaRT.h"
#include "core/SystemRT.h"
#include "platform/os/MessageService.h"
#include "platform/os/ProgramDir.h"

#include <cstdio>
#include <cstdlib>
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

} // namespace

void StartProgramUnits() {
    char pattern[] = "/tmp/zq-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) {
        std::perror("mkdtemp");
        std::abort();
    }
    ::setenv("ZUDORAQV3_HOME", dir, 1);
    os::ResetProgramDirCache();
    // Damaged input logs a line per damage; millions of runs must not fill the disk.
    std::ofstream(os::SettingsFileName()) << "[LOG]\nActivity=0\n";
    os::SetMessageService(&g_messages);
    core::SetProgramClockMode(static_cast<int>(core::ClockMode::TickCount));
    core::InitFrameUnit();
    core::CreateIldaPalettes();
}

} // namespace fuzz
