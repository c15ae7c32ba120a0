#include <cstdio>

#include "core/BoxExRT.h"
#include "core/LogRT.h"
#include "core/MyListRT.h"
#include "core/SystemRT.h"
#include "platform/os/Thread.h"

// The program body. The units start in the program's fixed order: the system services (the timer period,
// the System folder; their first log line starts the log system), the lists' clipboard formats, then the
// frame unit's colour tables and default frame header.
int main()
{
    os::SetMainThread();
    core::InitSystemUnit();
    core::RegisterClipboardFormats();
    core::InitFrameUnit();
    core::WriteLog("Program start, version " + core::GetVersionString(), core::LogInfo);

    std::printf("zudoraqv3 %s: the start-up that exists ran (system services, log, clipboard formats, "
                "frame unit); the main window is not built yet, so the program ends here.\n",
                core::GetVersionString().c_str());

    core::FinalizeSystemUnit();
    core::TerminateLogSystem();
    return 0;
}
