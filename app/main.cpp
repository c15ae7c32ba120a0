#include <cstdio>

#include "core/BoxExRT.h"
#include "core/IldaRT.h"
#include "core/LogRT.h"
#include "core/MyListRT.h"
#include "core/SystemRT.h"
#include "core/TTFImportRT.h"
#include "platform/fonts/FreeTypeGlyphSource.h"
#include "platform/os/Thread.h"

// The program body. The units start in the program's fixed order: the system services (the timer period,
// the System folder; their first log line starts the log system), the lists' clipboard formats, the frame
// unit's colour tables and default frame header, the three global palettes, then the font unit (the glyph
// source and the default font-dialog state).
int main()
{
    os::SetMainThread();
    core::InitSystemUnit();
    core::RegisterClipboardFormats();
    core::InitFrameUnit();
    core::InitIldaUnit();
    fonts::InitFontUnit();
    core::InitTtfImportUnit();
    core::WriteLog("Program start, version " + core::GetVersionString(), core::LogInfo);

    std::printf("zudoraqv3 %s: the start-up that exists ran (system services, log, clipboard formats, "
                "frame unit, palettes, fonts); the main window is not built yet, so the program ends here.\n",
                core::GetVersionString().c_str());

    core::FinalizeTtfImportUnit();
    core::FreeIldaPalettes();
    fonts::FinalizeFontUnit();
    core::FinalizeSystemUnit();
    core::TerminateLogSystem();
    return 0;
}
