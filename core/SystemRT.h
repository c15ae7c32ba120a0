#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/MessageService.h"
#include "platform/os/Registry.h"

namespace os {
class TIniFile;
}

namespace core {

// ---- Message routines: every user message of the program goes through these.
int WideMsgDlg(const std::u16string& text, int kind, unsigned buttons, int helpContext = 0);
int WideMessageBox(void* owner, const std::u16string& text, const std::u16string& caption, unsigned flags);

// ---- Version of the program file.
std::string GetVersionString(); // "%d.%d.%d.%d"
void GetVersionNumbers(uint16_t& major, uint16_t& minor, uint16_t& release, uint16_t& build);

// ---- The program-wide millisecond clock.
enum class ClockMode : int16_t { TickCount = 0, Multimedia = 1, PerformanceCounter = 2, TimeStamp = 3 };
enum class CalibrationState : int16_t { NotCalibrated = 0, Calibrated = 1, Impossible = 2 };
// mode -1 is the program-wide mode (every caller passes -1).
uint32_t GetClockMs(int mode = -1);
void CalibrateCpuClock();
uint64_t ReadTimeStamp();
uint32_t ReadTimeStampHigh();
bool CpuHasTimeStamp();
int ProgramClockMode();
void SetProgramClockMode(int mode);
CalibrationState ClockCalibration();
uint64_t TimeStampTicksPerSecond();
// Back to the start state (mode 3, not calibrated); tests only.
void ResetClockState();

// ---- Folders and files.
std::string GetProgramDir(); // with trailing '/'
std::string GetSystemDir();  // program folder + "System/"
bool ConfirmRemoveReadOnlyFlag(const std::string& fileName);
// A save dialog asks before the chosen name replaces a file. A save that writes under another name than the
// dialog returned (the extension its files need) asks the same for that name, worded as the dialog words it,
// with the dialog's caption: true when the names are the same, the file does not exist or the answer is Yes.
// No (the default button), or the question closed without an answer, saves nothing.
bool ConfirmReplaceChangedName(const std::string& chosenName, const std::string& savedName,
                               const std::u16string& caption);

// Where a failed settings-file save is told: always in the log, and in a message box as well when the user
// asked for the save (an automatic save, such as a window storing its layout on closing, only logs).
enum class SettingsSaveReport { LogOnly, ShowUser };
// Writes the settings file's pending changes the way every save of the program goes: the read-only question
// first, then the safe write. True when the file holds the changes (or nothing was pending).
bool UpdateSettingsFile(os::TIniFile& ini, SettingsSaveReport report);

// ---- Registry helpers.
bool HasAdminRights();
bool RegWriteString(os::RegRoot root, const std::string& key, const std::string& valueName, const std::string& text);
int RegCreateKey(os::RegRoot root, const std::string& key); // 1 created, 2 existed, -1 failed
void RegisterFileType(const std::string& extension, const std::string& className, const std::string& description,
                      const std::string& icon);

// ---- Colour arithmetic. Colours are 32-bit with red in the lowest byte.
// A negative colour names a system colour by its low byte; ColorToRGB resolves it (other colours pass as they
// are). The GUI installs the desktop's colours; until then a classic fixed scheme answers.
uint32_t ColorToRGB(int32_t colour);
using SysColorSource = uint32_t (*)(int index);
void SetSysColorSource(SysColorSource source); // nullptr restores the fixed scheme
uint32_t ScaleColor(int32_t colour, double factor);
uint32_t ScaleColorRGB(int32_t colour, double red, double green, double blue);
void RGBToHSV(uint32_t colour, double& hue, double& saturation, double& value);
uint32_t HSVToRGB(double hue, double saturation, double value);
uint32_t PackRGB(uint8_t b1, uint8_t b0, uint8_t b2);

// Cubic easing record: 32 bytes, P0..P3 at offsets 2, 4, 6, 8.
struct EaseRecord {
    uint8_t flags0 = 0;
    uint8_t flags1 = 0;
    int16_t p0 = 0;
    int16_t p1 = 85;
    int16_t p2 = 170;
    int16_t p3 = 255;
    uint8_t rest[22] = {};
};
static_assert(sizeof(EaseRecord) == 32);
double EaseValue(const EaseRecord& record, double x);

double Min3(double a, double b, double c);
double Max3(double a, double b, double c);

// ---- Bit tables: entry i is 1 shl i. The 16-bit table has one entry past its width, which is 0.
inline constexpr std::array<uint32_t, 32> BitMask32 = [] {
    std::array<uint32_t, 32> masks{};
    for (size_t i = 0; i < masks.size(); ++i)
        masks[i] = uint32_t{1} << i;
    return masks;
}();
inline constexpr std::array<uint16_t, 17> BitMask16 = [] {
    std::array<uint16_t, 17> masks{};
    for (size_t i = 0; i < masks.size(); ++i)
        masks[i] = static_cast<uint16_t>(uint32_t{1} << i);
    return masks;
}();

// ---- Misc.
uint32_t NewTimeId();
bool SameBytes(const void* a, const void* b, size_t n);
// XORs 128 bytes with a running key; applying it twice restores the block.
void ScrambleHeader(uint8_t* block128);

// ---- Unit start and end: the multimedia-timer period and the System folder.
void InitSystemUnit();
void FinalizeSystemUnit();

} // namespace core
