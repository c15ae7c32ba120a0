#include "core/SystemRT.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/LogRT.h"
#include "core/Numeric.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/Version.h"

namespace core {

namespace {

constexpr uint64_t MsPerSecond = 1000;
// Reads of an unchanged performance counter after which calibration gives up; a working counter changes
// between any two reads.
constexpr uint32_t MaxStalledCounterReads = 1000000;

// Clock state, shared by every thread. The mode may change under a racing reader; every racer writes the
// same value, so the worst case is one more read through the slower path.
std::atomic<int> g_clockMode{static_cast<int>(ClockMode::TimeStamp)};
std::atomic<CalibrationState> g_calibration{CalibrationState::NotCalibrated};
std::atomic<uint64_t> g_ticksPerSecond{0};
std::atomic<int64_t> g_performanceFrequency{0};
// Calibration busy-waits a second; one thread does it while the others wait for its result.
std::mutex g_calibrationMutex;

std::atomic<uint32_t> g_timerPeriod{0};
std::atomic<SysColorSource> g_sysColorSource{nullptr};

// count x 1000 / frequency without the 64-bit overflow of multiplying first; the low 32 bits are the clock.
uint32_t CountToMs(uint64_t count, uint64_t frequency) {
    return static_cast<uint32_t>((count / frequency) * MsPerSecond + (count % frequency) * MsPerSecond / frequency);
}

uint32_t PerformanceCounterMs() {
    os::IClockSource& clock = os::Clock();
    try {
        int64_t frequency = g_performanceFrequency.load();
        if (frequency <= 0 && clock.PerformanceFrequency(frequency) && frequency > 0)
            g_performanceFrequency.store(frequency);
        int64_t count = 0;
        if (frequency > 0 && clock.PerformanceCounter(count) && count >= 0)
            return CountToMs(static_cast<uint64_t>(count), static_cast<uint64_t>(frequency));
    } catch (...) {
    }
    g_clockMode.store(static_cast<int>(ClockMode::Multimedia));
    return clock.MultimediaTime();
}

uint32_t TimeStampMs() {
    if (g_calibration.load() == CalibrationState::NotCalibrated)
        CalibrateCpuClock();
    if (g_calibration.load() == CalibrationState::Calibrated)
        return CountToMs(ReadTimeStamp(), g_ticksPerSecond.load());
    g_clockMode.store(static_cast<int>(ClockMode::PerformanceCounter));
    return PerformanceCounterMs();
}

// The classic desktop scheme, by system colour index.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << 8) | (b << 16);
}

constexpr uint32_t ClassicSysColors[] = {
    Rgb(212, 208, 200), // scroll bar
    Rgb(58, 110, 165),  // desktop
    Rgb(10, 36, 106),   // active caption
    Rgb(128, 128, 128), // inactive caption
    Rgb(212, 208, 200), // menu
    Rgb(255, 255, 255), // window
    Rgb(0, 0, 0),       // window frame
    Rgb(0, 0, 0),       // menu text
    Rgb(0, 0, 0),       // window text
    Rgb(255, 255, 255), // caption text
    Rgb(212, 208, 200), // active border
    Rgb(212, 208, 200), // inactive border
    Rgb(128, 128, 128), // application workspace
    Rgb(10, 36, 106),   // highlight
    Rgb(255, 255, 255), // highlight text
    Rgb(212, 208, 200), // button face
    Rgb(128, 128, 128), // button shadow
    Rgb(128, 128, 128), // grey text
    Rgb(0, 0, 0),       // button text
    Rgb(212, 208, 200), // inactive caption text
    Rgb(255, 255, 255), // button highlight
    Rgb(64, 64, 64),    // 3D dark shadow
    Rgb(212, 208, 200), // 3D light
    Rgb(0, 0, 0),       // info text
    Rgb(255, 255, 225), // info background
    Rgb(181, 181, 181), // (unused slot)
    Rgb(0, 0, 128),     // hot light
    Rgb(166, 202, 240), // gradient active caption
    Rgb(192, 192, 192), // gradient inactive caption
    Rgb(10, 36, 106),   // menu highlight
    Rgb(212, 208, 200), // menu bar
};

uint8_t ScaledChannel(uint32_t colour, int shift, double factor) {
    const double scaled = static_cast<double>((colour >> shift) & 0xFF) * factor;
    return static_cast<uint8_t>(std::clamp(SaturatingRound<int>(scaled), 0, 255));
}

uint8_t UnitToByte(double unit) {
    return static_cast<uint8_t>(std::clamp(SaturatingRound<int>(unit * 255.0), 0, 255));
}

// The header of frame lists is stored XORed with this running key; files depend on these two values.
constexpr uint8_t ScrambleHeaderStartKey = 0x6B;
constexpr uint8_t ScrambleHeaderKeyStep = 0x35;
constexpr size_t ScrambledHeaderSize = 128;

// NewTimeId counts from 1 January 1980 (day 29221 of the date-time); 1372867296 is -29221 x 100000 modulo 2^32.
constexpr int64_t TimeIdUnitsPerDay = 100000;
constexpr uint32_t TimeIdEpochOffset = 1372867296u;

} // namespace

// ---- Message routines

int WideMsgDlg(const std::u16string& text, int kind, unsigned buttons, int helpContext) {
    return os::Messages().MessageDialog(text, kind, buttons, helpContext);
}

int WideMessageBox(void* owner, const std::u16string& text, const std::u16string& caption, unsigned flags) {
    return os::Messages().MessageBox(owner, text, caption, flags);
}

// ---- Version

std::string GetVersionString() {
    return std::to_string(os::VersionMajor) + "." + std::to_string(os::VersionMinor) + "." +
           std::to_string(os::VersionRelease) + "." + std::to_string(os::VersionBuild);
}

void GetVersionNumbers(uint16_t& major, uint16_t& minor, uint16_t& release, uint16_t& build) {
    major = static_cast<uint16_t>(os::VersionMajor);
    minor = static_cast<uint16_t>(os::VersionMinor);
    release = static_cast<uint16_t>(os::VersionRelease);
    build = static_cast<uint16_t>(os::VersionBuild);
}

// ---- Clock

uint32_t GetClockMs(int mode) {
    if (mode == -1)
        mode = g_clockMode.load();
    switch (mode) {
    case static_cast<int>(ClockMode::TickCount):
        return os::Clock().TickCount();
    case static_cast<int>(ClockMode::PerformanceCounter):
        return PerformanceCounterMs();
    case static_cast<int>(ClockMode::TimeStamp):
        return TimeStampMs();
    default:
        return os::Clock().MultimediaTime();
    }
}

void CalibrateCpuClock() {
    std::scoped_lock lock(g_calibrationMutex);
    if (g_calibration.load() != CalibrationState::NotCalibrated)
        return;
    os::IClockSource& clock = os::Clock();
    int64_t frequency = 0;
    int64_t start = 0;
    if (!CpuHasTimeStamp() || !clock.PerformanceFrequency(frequency) || frequency <= 0 ||
        !clock.PerformanceCounter(start)) {
        g_calibration.store(CalibrationState::Impossible);
        return;
    }
    const uint64_t stampStart = clock.TimeStampCounter();
    int64_t now = start;
    int64_t last = start;
    uint32_t stalledReads = 0;
    do {
        // A counter that stands still or runs backwards would keep this loop going for ever.
        if (!clock.PerformanceCounter(now) || now < last || (now == last && ++stalledReads > MaxStalledCounterReads)) {
            g_calibration.store(CalibrationState::Impossible);
            return;
        }
        if (now != last)
            stalledReads = 0;
        last = now;
    } while (now - start < frequency);
    const uint64_t stampEnd = clock.TimeStampCounter();
    // A counter that did not move cannot time anything; calibrating again would only cost another second.
    if (stampEnd <= stampStart) {
        g_calibration.store(CalibrationState::Impossible);
        return;
    }
    g_ticksPerSecond.store(stampEnd - stampStart);
    g_calibration.store(CalibrationState::Calibrated);
}

uint64_t ReadTimeStamp() {
    return os::Clock().TimeStampCounter();
}

uint32_t ReadTimeStampHigh() {
    return static_cast<uint32_t>(ReadTimeStamp() >> 32);
}

bool CpuHasTimeStamp() {
    return os::Clock().HasTimeStampCounter();
}

int ProgramClockMode() {
    return g_clockMode.load();
}

void SetProgramClockMode(int mode) {
    g_clockMode.store(mode);
}

CalibrationState ClockCalibration() {
    return g_calibration.load();
}

uint64_t TimeStampTicksPerSecond() {
    return g_ticksPerSecond.load();
}

void ResetClockState() {
    std::scoped_lock lock(g_calibrationMutex);
    g_clockMode.store(static_cast<int>(ClockMode::TimeStamp));
    g_calibration.store(CalibrationState::NotCalibrated);
    g_ticksPerSecond.store(0);
    g_performanceFrequency.store(0);
}

// ---- Folders and files

std::string GetProgramDir() {
    return os::ProgramDir();
}

std::string GetSystemDir() {
    return GetProgramDir() + "System/";
}

bool ConfirmRemoveReadOnlyFlag(const std::string& fileName) {
    WriteLog("ConfirmRemoveReadOnlyFlag()", LogEnter);
    bool result = true;
    try {
        if (os::FileExists(fileName) && os::FileIsReadOnly(fileName)) {
            WriteLog("File \"" + fileName + "\" has ReadOnly flag", LogWarning);
            const std::u16string name = os::Utf8ToUtf16(fileName);
            const int answer = WideMessageBox(
                nullptr,
                u"File \"" + name + u"\" has Read-Only attribute.\r\n\r\n" +
                    u"Would you like to remove this flag and continue saving?\r\n(otherwise file can not be saved)",
                u"Confirm removing Read Only flag", os::MB_OKCANCEL | os::MB_ICONQUESTION);
            if (answer == os::IDOK) {
                if (os::SetFileReadOnly(fileName, false)) {
                    WriteLog("ReadOnly flag removed", LogSelf);
                } else {
                    result = false;
                    WideMessageBox(
                        nullptr, u"Read-Only flag can not be removed.\r\n\r\nFile \"" + name + u"\" can not be saved.",
                        u"Information", os::MB_OK | os::MB_ICONINFORMATION);
                    WriteLog("ReadOnly flag can not be removed", LogWarning);
                }
            } else {
                result = false;
            }
        }
    } catch (const std::exception& e) {
        result = false;
        WriteLog(std::string("EXCEPTION: ConfirmRemoveReadOnlyFlag() failed, ") + e.what(), LogException);
    }
    WriteLog("ConfirmRemoveReadOnlyFlag", LogLeave);
    return result;
}

bool ConfirmReplaceChangedName(const std::string& chosenName, const std::string& savedName,
                               const std::u16string& caption) {
    if (savedName == chosenName || !os::FileExists(savedName))
        return true;
    const std::u16string text =
        os::Utf8ToUtf16(os::ExtractFileName(savedName)) + u" already exists.\r\nDo you want to replace it?";
    // No is the default, as in the dialog's own question: Enter pressed out of habit replaces nothing.
    const int answer = WideMessageBox(nullptr, text, caption, os::MB_YESNO | os::MB_ICONWARNING | os::MB_DEFBUTTON2);
    if (answer == os::IDYES)
        return true;
    WriteLog("Not saved: \"" + savedName + "\" is not replaced", LogInfo);
    return false;
}

bool UpdateSettingsFile(os::TIniFile& ini, SettingsSaveReport report) {
    if (!ini.HasPendingChanges())
        return true;
    if (!ConfirmRemoveReadOnlyFlag(ini.FileName())) {
        // The user has just been asked about the read-only file and said no (or was told it stays); the log
        // keeps that the settings were not stored.
        WriteLog("Settings not saved: \"" + ini.FileName() + "\" is read-only", LogWarning);
        return false;
    }
    if (ini.UpdateFile())
        return true;
    WriteLog("Settings not saved: " + ini.LastError(), LogWarning);
    if (report == SettingsSaveReport::ShowUser)
        WideMsgDlg(os::Utf8ToUtf16(ini.LastError()), os::mtError, os::mbOK);
    return false;
}

// ---- Registry

bool HasAdminRights() {
    return os::RegCanOpenAllAccess(os::RegRoot::LocalMachine, "Software");
}

bool RegWriteString(os::RegRoot root, const std::string& key, const std::string& valueName, const std::string& text) {
    return os::RegKeyExists(root, key) && os::RegSetString(root, key, valueName, text);
}

int RegCreateKey(os::RegRoot root, const std::string& key) {
    return static_cast<int>(os::RegCreateKeyEx(root, key));
}

void RegisterFileType(const std::string& extension, const std::string& className, const std::string& description,
                      const std::string& icon) {
    // The types are registered for this user only: registering for the whole machine needs rights the program
    // should not ask for.
    const std::string base = "Software\\Classes\\";
    const std::string program = os::ProgramPath();
    auto key = [&](const std::string& name, const std::string* value) {
        RegCreateKey(os::RegRoot::CurrentUser, base + name);
        if (value)
            RegWriteString(os::RegRoot::CurrentUser, base + name, "", *value);
    };
    // The program path is quoted so that a folder with blanks in its name still opens the program.
    const std::string command = "\"" + program + "\" \"%1\"";
    const std::string ddeCommand = program + " \"%1\"";
    const std::string application = "CorvantaV4";
    const std::string topic = "ddsCON";
    key(extension, &className);
    key(className, &description);
    key(className + "\\DefaultIcon", &icon);
    key(className + "\\shell", nullptr);
    key(className + "\\shell\\open", nullptr);
    key(className + "\\shell\\open\\command", &command);
    key(className + "\\shell\\open\\DDEExec", &ddeCommand);
    key(className + "\\shell\\open\\DDEExec\\Aplication", &application);
    key(className + "\\shell\\open\\DDEExec\\Topic", &topic);
}

// ---- Colour arithmetic

uint32_t ColorToRGB(int32_t colour) {
    if (colour >= 0)
        return static_cast<uint32_t>(colour);
    const int index = colour & 0xFF;
    if (SysColorSource source = g_sysColorSource.load())
        return source(index);
    constexpr int ClassicCount = static_cast<int>(std::size(ClassicSysColors));
    return index < ClassicCount ? ClassicSysColors[index] : 0;
}

void SetSysColorSource(SysColorSource source) {
    g_sysColorSource.store(source);
}

uint32_t ScaleColor(int32_t colour, double factor) {
    return ScaleColorRGB(colour, factor, factor, factor);
}

uint32_t ScaleColorRGB(int32_t colour, double red, double green, double blue) {
    const uint32_t rgb = ColorToRGB(colour);
    return static_cast<uint32_t>(ScaledChannel(rgb, 0, red)) |
           (static_cast<uint32_t>(ScaledChannel(rgb, 8, green)) << 8) |
           (static_cast<uint32_t>(ScaledChannel(rgb, 16, blue)) << 16);
}

void RGBToHSV(uint32_t colour, double& hue, double& saturation, double& value) {
    const double r = static_cast<double>(colour & 0xFF) / 255.0;
    const double g = static_cast<double>((colour >> 8) & 0xFF) / 255.0;
    const double b = static_cast<double>((colour >> 16) & 0xFF) / 255.0;
    const double max = Max3(r, g, b);
    const double min = Min3(r, g, b);
    value = max;
    saturation = max > 0 ? (max - min) / max : 0;
    if (saturation == 0) {
        hue = 0;
        return;
    }
    const double delta = max - min;
    if (r == max)
        hue = 60.0 * (g - b) / delta;
    else if (g == max)
        hue = 120.0 + 60.0 * (b - r) / delta;
    else
        hue = 240.0 + 60.0 * (r - g) / delta;
    if (hue < 0)
        hue += 360.0;
}

uint32_t HSVToRGB(double hue, double saturation, double value) {
    if (saturation == 0)
        hue = 0;
    const double sector = std::trunc(hue / 60.0);
    const double f = hue / 60.0 - sector;
    const uint8_t v = UnitToByte(value);
    const uint8_t p = UnitToByte(value * (1 - saturation));
    const uint8_t q = UnitToByte(value * (1 - saturation * f));
    const uint8_t t = UnitToByte(value * (1 - saturation * (1 - f)));
    uint8_t r = v, g = p, b = q;
    const int i = std::isfinite(sector) ? static_cast<int>(std::clamp(sector, -1.0, 6.0)) : -1;
    switch (i) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    default:
        break;
    }
    return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16);
}

uint32_t PackRGB(uint8_t b1, uint8_t b0, uint8_t b2) {
    return static_cast<uint32_t>(b0) | (static_cast<uint32_t>(b1) << 8) | (static_cast<uint32_t>(b2) << 16);
}

double EaseValue(const EaseRecord& record, double x) {
    // With no end value the curve has no scale; the value passes unchanged, as with the default record.
    if (record.p3 == 0)
        return x;
    const double whole = std::trunc(x);
    const double a = x - whole;
    const double b = 1 - a;
    const double e =
        (b * b * b * record.p0 + 3 * a * b * b * record.p1 + 3 * a * a * b * record.p2 + a * a * a * record.p3) /
        record.p3;
    return whole + std::clamp(e, 0.0, 1.0);
}

double Min3(double a, double b, double c) {
    return std::min({a, b, c});
}

double Max3(double a, double b, double c) {
    return std::max({a, b, c});
}

// ---- Misc

uint32_t NewTimeId() {
    const os::TDateTime now = os::Now();
    const double days = std::trunc(now);
    const auto units = static_cast<int64_t>(days) * TimeIdUnitsPerDay +
                       static_cast<int64_t>(std::trunc((now - days) * static_cast<double>(TimeIdUnitsPerDay)));
    return static_cast<uint32_t>(static_cast<uint64_t>(units) + TimeIdEpochOffset);
}

bool SameBytes(const void* a, const void* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

void ScrambleHeader(uint8_t* block128) {
    uint8_t key = ScrambleHeaderStartKey;
    for (size_t i = 0; i < ScrambledHeaderSize; ++i) {
        block128[i] ^= key;
        key = static_cast<uint8_t>(key + ScrambleHeaderKeyStep);
    }
}

// ---- Unit start and end

void InitSystemUnit() {
    WriteLog("System - timeGetDevCaps", LogUnitStart);
    const os::TimerCaps caps = os::TimeGetDevCaps();
    g_timerPeriod.store(caps.periodMin);
    os::TimeBeginPeriod(caps.periodMin);
    const std::string systemDir = GetSystemDir();
    if (!os::SetCurrentDir(systemDir)) {
        WriteLog("Creating Sys directory: " + systemDir, LogUnitStart);
        os::ForceDirectories(systemDir);
    }
}

void FinalizeSystemUnit() {
    SendToLogReader("System, Finalization...", LogSelf);
    os::TimeEndPeriod(g_timerPeriod.exchange(0));
}

} // namespace core
