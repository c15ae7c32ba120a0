/*
 * Tests the system unit. It covers the program-wide millisecond clock with its one-time
 * calibration and its fallbacks, the read-only question before a save, settings-file save reports,
 * per-user file-type registration and the registry helpers, colour conversion and scaling, easing,
 * time ids, header scrambling, the bit tables, the version string, and unit start-up and shutdown.
 * Clock and log state are global, so the SystemClock fixture resets both around each test on a
 * fake clock. ReadOnlyFlag adds a hook that records log lines and a fresh temp file. Message-box
 * answers come from a queue in the test support code.
 */
#include "core/SystemRT.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/LogRT.h"
#include "core/Stream.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/Registry.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/TestEnv.h"

namespace {

// Packs red into the low byte, green into the next and blue into the third: the colour layout used
// throughout.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << 8) | (b << 16);
}

// The clock state is program-wide: every test starts from mode 3, not calibrated, on a fake clock whose
// counters move on by themselves so that a calibration ends after a thousand reads instead of a real second.
class SystemClock : public ::testing::Test {
protected:
    void SetUp() override {
        m_clock->SetAutoAdvanceNs(1000000);
        // A log session left by another test stops here, on this clock.
        core::ResetLogSystemForTests();
        core::ResetClockState();
    }
    // Tests set auto-advance to 0, so TearDown restores it before resetting, as SetUp does.
    void TearDown() override {
        m_clock->SetAutoAdvanceNs(1000000);
        core::ResetLogSystemForTests();
        core::ResetClockState();
    }
    support::ScopedFakeClock m_clock;
};

TEST_F(SystemClock, ModesReadTheirOwnSource) {
    // With no auto-advance every read returns exactly 123456, so modes 0, 1, 2 and 5 must agree.
    // Reading with an explicit mode leaves the program mode at 3.
    m_clock->SetAutoAdvanceNs(0);
    m_clock->SetNowMs(123456);
    EXPECT_EQ(core::GetClockMs(0), 123456u);
    EXPECT_EQ(core::GetClockMs(1), 123456u);
    EXPECT_EQ(core::GetClockMs(2), 123456u);
    EXPECT_EQ(core::GetClockMs(5), 123456u); // other modes read the multimedia time
    EXPECT_EQ(core::ProgramClockMode(), 3);
}

TEST_F(SystemClock, CalibratesOnceAgainstOneSecondOfThePerformanceCounter) {
    // The first GetClockMs calibrates and finds the configured 10^9 ticks per second.
    m_clock->SetTimeStampTicksPerSecond(1000000000);
    core::GetClockMs();
    EXPECT_EQ(core::ClockCalibration(), core::CalibrationState::Calibrated);
    EXPECT_EQ(core::TimeStampTicksPerSecond(), 1000000000u);

    // A clock far beyond what counter x 1000 holds in 64 bits still gives its low 32 bits of milliseconds.
    m_clock->SetAutoAdvanceNs(0);
    constexpr uint64_t FarMs = 5000000000000ull; // 5e18 time-stamp ticks
    // 5 × 10^12 ms × 10^6 ticks per ms = 5 × 10^18 ticks. That times 1000 is 5 × 10^21, beyond
    // 2^64 ≈ 1.8 × 10^19, yet the result is still the low 32 bits of the milliseconds.
    m_clock->SetNowMs(FarMs);
    EXPECT_EQ(core::GetClockMs(), static_cast<uint32_t>(FarMs));
    EXPECT_EQ(core::GetClockMs(2), static_cast<uint32_t>(FarMs));
    EXPECT_EQ(core::ProgramClockMode(), 3);
}

TEST_F(SystemClock, MachineWithoutTimeStampCounterFallsBackToThePerformanceCounter) {
    // Without a time-stamp counter, calibration is Impossible and mode 2 is chosen. Later reads
    // follow the clock, so Advance(5) shows as +5.
    m_clock->SetHasTimeStampCounter(false);
    m_clock->SetAutoAdvanceNs(0);
    m_clock->SetNowMs(7000);
    EXPECT_EQ(core::GetClockMs(), 7000u);
    EXPECT_EQ(core::ClockCalibration(), core::CalibrationState::Impossible);
    EXPECT_EQ(core::ProgramClockMode(), 2);
    m_clock->Advance(5);
    EXPECT_EQ(core::GetClockMs(), 7005u);
}

TEST_F(SystemClock, StalledPerformanceCounterEndsCalibrationInsteadOfHanging) {
    // Auto-advance 0 means the counter never moves. Calibration gives up as Impossible instead of
    // waiting, and mode 2 follows.
    m_clock->SetAutoAdvanceNs(0);
    m_clock->SetNowMs(500);
    EXPECT_EQ(core::GetClockMs(), 500u);
    EXPECT_EQ(core::ClockCalibration(), core::CalibrationState::Impossible);
    EXPECT_EQ(core::ProgramClockMode(), 2);
}

TEST_F(SystemClock, UnreadablePerformanceCounterFallsBackToMultimediaTime) {
    // With no usable performance counter either, the clock drops to mode 1 and still returns the
    // fake time.
    m_clock->SetPerformanceCounterWorks(false);
    m_clock->SetNowMs(9000);
    EXPECT_EQ(core::GetClockMs(), 9000u); // calibration impossible, then no counter either
    EXPECT_EQ(core::ProgramClockMode(), 1);
    EXPECT_EQ(core::ClockCalibration(), core::CalibrationState::Impossible);
}

TEST_F(SystemClock, ConcurrentFirstReadsShareOneCalibration) {
    m_clock->SetTimeStampTicksPerSecond(1000000000);
    // Four threads make their first read at once. Each read moves the fake counter, so one
    // calibration must be shared for the tick rate to come out exact.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { core::GetClockMs(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(core::ClockCalibration(), core::CalibrationState::Calibrated);
    // Calibrations running side by side would each see the other's reads as time passing.
    EXPECT_EQ(core::TimeStampTicksPerSecond(), 1000000000u);
}

// The hook sees the warnings that ConfirmRemoveReadOnlyFlag logs (not its entry, exit and trace lines).
std::mutex g_logMutex;
// Filled by the hook under g_logMutex and read by the tests after each call.
std::vector<std::string> g_logLines;
// Records the text and ignores the integer argument.
void RecordLog(std::string_view text, int32_t) {
    std::scoped_lock lock(g_logMutex);
    g_logLines.emplace_back(text);
}

class ReadOnlyFlag : public SystemClock {
protected:
    void SetUp() override {
        // The base fixture runs first, so the log system is reset before the hook goes in. The
        // file is deleted so each test starts without it.
        SystemClock::SetUp();
        g_logLines.clear();
        core::SetLogHook(RecordLog);
        m_file = support::TempDir() + "/readonly.lpc";
        os::DeleteFile(m_file);
    }
    void TearDown() override {
        // The flag is cleared first so that the delete can succeed.
        os::SetFileReadOnly(m_file, false);
        os::DeleteFile(m_file);
        SystemClock::TearDown();
    }
    std::string m_file;
};

TEST_F(ReadOnlyFlag, MissingOrWritableFileSavesWithoutAsking) {
    // A missing file and then a writable one both return true without showing a message box.
    EXPECT_TRUE(core::ConfirmRemoveReadOnlyFlag(m_file));
    core::TMemoryStream().SaveToFile(m_file);
    EXPECT_TRUE(core::ConfirmRemoveReadOnlyFlag(m_file));
    EXPECT_EQ(support::Messages().Count(), 0u);
}

TEST_F(ReadOnlyFlag, AsksAndClearsTheFlagOnlyOnOk) {
    struct Row {
        int answer;
        bool result;
        bool readOnlyAfter;
    };
    // OK returns true and clears the flag. Cancel returns false and leaves the file read-only.
    // Each round queues its answer before the call and ends with no file.
    for (const Row& row : {Row{os::IDOK, true, false}, Row{os::IDCANCEL, false, true}}) {
        SCOPED_TRACE(row.answer);
        support::Messages().Clear();
        g_logLines.clear();
        core::TMemoryStream().SaveToFile(m_file);
        ASSERT_TRUE(os::SetFileReadOnly(m_file, true));
        support::Messages().QueueAnswer(row.answer);

        EXPECT_EQ(core::ConfirmRemoveReadOnlyFlag(m_file), row.result);
        EXPECT_EQ(os::FileIsReadOnly(m_file), row.readOnlyAfter);
        ASSERT_EQ(support::Messages().Count(), 1u);
        const auto box = support::Messages().Last();
        EXPECT_EQ(box.CaptionUtf8(), "Confirm removing Read Only flag");
        EXPECT_EQ(box.flags, 33u);
        EXPECT_EQ(box.TextUtf8(), "File \"" + m_file + "\" has Read-Only attribute.\r\n\r\n" +
                                      "Would you like to remove this flag and continue saving?\r\n" +
                                      "(otherwise file can not be saved)");
        // Exactly one warning per question; entry, exit and trace lines do not reach the hook.
        EXPECT_EQ(g_logLines, std::vector<std::string>{"File \"" + m_file + "\" has ReadOnly flag"});
        os::SetFileReadOnly(m_file, false);
        os::DeleteFile(m_file);
    }
}

// Settings files are saved as every file is: the read-only question first, and a failure always logged,
// shown as well when the user asked for the save.
TEST_F(ReadOnlyFlag, SettingsSaveAsksAboutAReadOnlyFileAndReportsFailures) {
    const std::string name = support::TempDir() + "/settings-save.ini";
    os::WriteFileReplacing(name, "[A]\nK=1\n");
    ASSERT_TRUE(os::SetFileReadOnly(name, true));
    {
        os::TIniFile ini(name);
        // Nothing has changed, so the save succeeds without asking, although the file is
        // read-only.
        EXPECT_TRUE(core::UpdateSettingsFile(ini, core::SettingsSaveReport::ShowUser)) << "nothing to save";
        EXPECT_EQ(support::Messages().Count(), 0u);

        ini.WriteInteger("A", "K", 2);
        // Cancel leaves the file at K=1, returns false and logs why.
        support::Messages().QueueAnswer(os::IDCANCEL);
        EXPECT_FALSE(core::UpdateSettingsFile(ini, core::SettingsSaveReport::ShowUser));
        EXPECT_EQ(support::Messages().Count(), 1u);
        EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Confirm removing Read Only flag");
        EXPECT_EQ(os::ReadWholeFile(name), "[A]\nK=1\n");
        EXPECT_EQ(g_logLines.back(), "Settings not saved: \"" + name + "\" is read-only");

        // OK clears the flag, and the pending K=2 is written.
        support::Messages().QueueAnswer(os::IDOK);
        EXPECT_TRUE(core::UpdateSettingsFile(ini, core::SettingsSaveReport::ShowUser));
        EXPECT_EQ(os::ReadWholeFile(name), "[A]\nK=2\n");
    }

    struct Row {
        const char* what;
        std::string file;
        const char* reason;
    };
    // A folder named like the settings file makes that row's save hit a folder.
    ASSERT_TRUE(os::ForceDirectories(support::TempDir() + "/settings-folder.ini"));
    const Row rows[] = {
        {"missing folder", support::TempDir() + "/no-settings-folder/a.ini", "the folder does not exist"},
        {"folder in the file's place", support::TempDir() + "/settings-folder.ini", "a folder has that name"},
        {"file-size limit", name, "the file is larger than this process may write"},
    };
    // Every failure is tried in both report modes. One log line always appears, and a message box
    // with the same error text appears only for ShowUser.
    for (const core::SettingsSaveReport report :
         {core::SettingsSaveReport::LogOnly, core::SettingsSaveReport::ShowUser}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (report == core::SettingsSaveReport::ShowUser ? ", shown" : ""));
            support::Messages().Clear();
            g_logLines.clear();
            {
                std::optional<support::FileSizeLimit> full;
                // Only the size-limit row caps the file at 16 bytes; the 100-character value is
                // longer than that.
                if (std::string(row.what) == "file-size limit")
                    full.emplace(16);
                // Gone before the limit, so that its last try at saving meets the same fault.
                os::TIniFile ini(row.file);
                ini.WriteString("A", "Long", std::string(100, 'x'));
                EXPECT_FALSE(core::UpdateSettingsFile(ini, report));
            }
            const std::string error = "Cannot save file \"" + row.file + "\": " + row.reason;
            EXPECT_EQ(g_logLines, std::vector<std::string>{"Settings not saved: " + error});
            if (report == core::SettingsSaveReport::ShowUser) {
                ASSERT_EQ(support::Messages().Count(), 1u);
                EXPECT_EQ(support::Messages().Last().TextUtf8(), error);
            } else {
                EXPECT_EQ(support::Messages().Count(), 0u);
            }
        }
    }
    // None of the failed saves touched the first file, which still holds K=2.
    EXPECT_EQ(os::ReadWholeFile(name), "[A]\nK=2\n");
    os::SetFileReadOnly(name, false);
    os::DeleteFile(name);
}

TEST(SystemRegistry, RegistersFileTypesForThisUserWithAQuotedCommand) {
    // Without admin rights, registration goes under the current user's Software\Classes. Nothing
    // is written under LocalMachine.
    EXPECT_FALSE(core::HasAdminRights());
    core::RegisterFileType(".olw", "ZudoraWorkspace", "Zudora workspace", "/icons/ws.ico");

    const std::string base = "Software\\Classes\\";
    const std::string program = os::ProgramPath();
    struct Row {
        std::string key;
        std::string value;
    };
    // The open command quotes both the program path and %1, while the DDEExec value leaves the
    // program path unquoted.
    const Row rows[] = {
        {".olw", "ZudoraWorkspace"},
        {"ZudoraWorkspace", "Zudora workspace"},
        {"ZudoraWorkspace\\DefaultIcon", "/icons/ws.ico"},
        {"ZudoraWorkspace\\shell\\open\\command", "\"" + program + "\" \"%1\""},
        {"ZudoraWorkspace\\shell\\open\\DDEExec", program + " \"%1\""},
        {"ZudoraWorkspace\\shell\\open\\DDEExec\\Aplication", "CorvantaV4"},
        {"ZudoraWorkspace\\shell\\open\\DDEExec\\Topic", "ddsCON"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(os::RegGetString(os::RegRoot::CurrentUser, base + row.key, ""), row.value);
    }
    EXPECT_TRUE(os::RegKeyExists(os::RegRoot::CurrentUser, base + "ZudoraWorkspace\\shell\\open"));
    // The shell key itself has no default value, although its open subkey exists.
    EXPECT_FALSE(os::RegGetString(os::RegRoot::CurrentUser, base + "ZudoraWorkspace\\shell", "").has_value());
    EXPECT_FALSE(os::RegKeyExists(os::RegRoot::LocalMachine, base + ".olw"));
}

TEST(SystemRegistry, WritesOnlyUnderKeysThatExist) {
    // A new key name on each repeat, because keys made by an earlier run are still there.
    static int run = 0; // the store keeps its keys between repeated runs of this test
    const std::string key = "Software\\ZudoraTest\\Helpers" + std::to_string(++run);
    // Writing under a key that does not exist fails. RegCreateKey returns 1 when it creates the
    // key and 2 when the key already exists.
    EXPECT_FALSE(core::RegWriteString(os::RegRoot::CurrentUser, key, "Name", "value"));
    EXPECT_EQ(core::RegCreateKey(os::RegRoot::CurrentUser, key), 1);
    EXPECT_EQ(core::RegCreateKey(os::RegRoot::CurrentUser, key), 2);
    EXPECT_TRUE(core::RegWriteString(os::RegRoot::CurrentUser, key, "Name", "value"));
    EXPECT_EQ(os::RegGetString(os::RegRoot::CurrentUser, key, "Name"), "value");
}

TEST(SystemColour, RGBToHSVFollowsTheMaximumChannel) {
    struct Row {
        const char* name;
        uint32_t colour;
        double hue, saturation, value;
    };
    // Hue is in degrees, saturation and value in 0..1. For (255, 0, 51), red is largest: 360 − 60
    // × 51 / 255 = 348. For (102, 0, 255), blue is largest: 240 + 60 × 102 / 255 = 264. Grey and
    // black have saturation 0 and hue 0. Each row must round-trip exactly through HSVToRGB.
    const Row rows[] = {
        {"black", Rgb(0, 0, 0), 0, 0, 0},
        {"red", Rgb(255, 0, 0), 0, 1, 1},
        {"grey", Rgb(128, 128, 128), 0, 0, 128 / 255.0},
        {"green", Rgb(0, 255, 0), 120, 1, 1},
        {"magenta side of red", Rgb(255, 0, 51), 348, 1, 1},
        {"blue above red above green", Rgb(102, 0, 255), 264, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double h = -1, s = -1, v = -1;
        core::RGBToHSV(row.colour, h, s, v);
        EXPECT_NEAR(h, row.hue, 1e-9);
        EXPECT_NEAR(s, row.saturation, 1e-9);
        EXPECT_NEAR(v, row.value, 1e-9);
        EXPECT_EQ(core::HSVToRGB(h, s, v), row.colour);
    }
    // Blue the largest and red above green: a hue between blue and magenta.
    double h = 0, s = 0, v = 0;
    core::RGBToHSV(Rgb(90, 40, 200), h, s, v);
    EXPECT_GT(h, 240);
    EXPECT_LT(h, 300);
    // A hue past the last sector takes the (V, p, q) branch.
    EXPECT_EQ(core::HSVToRGB(360, 1, 1), Rgb(255, 0, 255));
    EXPECT_EQ(core::HSVToRGB(std::nan(""), 1, 1), Rgb(255, 0, 0)); // no undefined sector
}

// Returns the same grey for any system-colour index.
uint32_t GreySystemColour(int) {
    return Rgb(100, 100, 100);
}

TEST(SystemColour, ScaleColorRoundsHalfToEvenAndCutsAt255) {
    // Each channel is multiplied and then rounded half to even: 200 × 1.5 = 300 is cut to 255, and
    // 2.5 → 2, 3.5 → 4, 0.5 → 0. A negative factor gives black. ScaleColorRGB uses a separate
    // factor for each channel.
    EXPECT_EQ(core::ScaleColor(static_cast<int32_t>(Rgb(100, 200, 50)), 1.5), Rgb(150, 255, 75));
    EXPECT_EQ(core::ScaleColor(static_cast<int32_t>(Rgb(5, 7, 1)), 0.5), Rgb(2, 4, 0));
    EXPECT_EQ(core::ScaleColor(static_cast<int32_t>(Rgb(5, 7, 1)), -1), Rgb(0, 0, 0));
    EXPECT_EQ(core::ScaleColorRGB(static_cast<int32_t>(Rgb(100, 100, 100)), 0.5, 1, 2), Rgb(50, 100, 200));
    // A system colour is resolved first (15 is the button face).
    constexpr int32_t ButtonFace = static_cast<int32_t>(0x8000000Fu);
    // Without a source set, scaling a system colour by 1 gives the same result as ColorToRGB. With
    // the grey source, 100 × 2 = 200 on every channel. The source is reset to null afterwards.
    EXPECT_EQ(core::ScaleColor(ButtonFace, 1), core::ColorToRGB(ButtonFace));
    core::SetSysColorSource(GreySystemColour);
    EXPECT_EQ(core::ScaleColor(ButtonFace, 2), Rgb(200, 200, 200));
    core::SetSysColorSource(nullptr);
    // PackRGB puts its first argument in the low byte.
    EXPECT_EQ(core::PackRGB(0x22, 0x11, 0x33), 0x00332211u);
}

TEST(SystemColour, EaseValueIsTheIdentityWithTheDefaultRecord) {
    core::EaseRecord identity;
    // The default record returns x both inside and outside 0..1.
    for (double x : {0.0, 0.25, 0.5, 0.999, 1.0, 1.75, 3.0})
        EXPECT_NEAR(core::EaseValue(identity, x), x, 1e-12) << x;

    core::EaseRecord steep;
    steep.p1 = 600;
    steep.p2 = 600;
    EXPECT_EQ(core::EaseValue(steep, 2.5), 3.0); // the curve is limited to the whole step

    core::EaseRecord noEnd;
    noEnd.p3 = 0;
    // With p3 at 0 the input comes back unchanged.
    EXPECT_EQ(core::EaseValue(noEnd, 1.25), 1.25);
}

os::TDateTime g_now = 0;
// The time source returns g_now, which each row sets before NewTimeId is called.
os::TDateTime PinnedNow() {
    return g_now;
}

TEST(SystemMisc, NewTimeIdCountsHundredThousandthsOfADaySince1980) {
    struct Row {
        os::TDateTime when;
        uint32_t id;
    };
    // Counts run from the first row's day. One and a half days × 100000 = 150000. 42950 × 100000 =
    // 4,295,000,000 exceeds 2^32 = 4,294,967,296 and wraps to 32704.
    const Row rows[] = {
        {os::EncodeDate(1980, 1, 1), 0},
        {os::EncodeDate(1980, 1, 2) + 0.5, 150000},
        // 42950 days after the start the count passes 2^32 and wraps.
        {os::EncodeDate(1980, 1, 1) + 42950, static_cast<uint32_t>(42950ull * 100000 % 4294967296ull)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        g_now = row.when;
        os::SetNowSource(PinnedNow);
        EXPECT_EQ(core::NewTimeId(), row.id);
    }
    os::SetNowSource(nullptr);
}

TEST(SystemMisc, ScrambleHeaderKeepsItsKeyAndUndoesItself) {
    std::array<uint8_t, 128> block{};
    core::ScrambleHeader(block.data());
    // Frame lists stored so far depend on the key's start and step.
    EXPECT_EQ(block[0], 0x6B);
    EXPECT_EQ(block[1], 0xA0);
    EXPECT_EQ(block[127], static_cast<uint8_t>(0x6B + 127 * 0x35));
    // XOR with the index makes the block uneven. Scrambling twice restores it, so the scramble
    // undoes itself. SameBytes must notice a single flipped bit.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(block[i] ^ i);
    std::array<uint8_t, 128> copy = block;
    core::ScrambleHeader(block.data());
    core::ScrambleHeader(block.data());
    EXPECT_EQ(block, copy);
    EXPECT_TRUE(core::SameBytes(block.data(), copy.data(), block.size()));
    copy[127] ^= 1;
    EXPECT_FALSE(core::SameBytes(block.data(), copy.data(), block.size()));
}

TEST(SystemMisc, BitTablesHoldOneBitEach) {
    // BitMask32[k] is 1 << k. BitMask16 has 17 entries, and the last is 0.
    EXPECT_EQ(core::BitMask32[0], 1u);
    EXPECT_EQ(core::BitMask32[17], 0x20000u);
    EXPECT_EQ(core::BitMask32[31], 0x80000000u);
    EXPECT_EQ(core::BitMask16.size(), 17u);
    EXPECT_EQ(core::BitMask16[0], 1u);
    EXPECT_EQ(core::BitMask16[15], 0x8000u);
    EXPECT_EQ(core::BitMask16[16], 0u) << "one past the width of 16 bits";
}

TEST(SystemMisc, VersionStringMatchesTheNumbers) {
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    core::GetVersionNumbers(major, minor, release, build);
    // The version string is the four numbers in order, joined by dots.
    EXPECT_EQ(core::GetVersionString(), std::to_string(major) + "." + std::to_string(minor) + "." +
                                            std::to_string(release) + "." + std::to_string(build));
}

TEST_F(SystemClock, UnitStartMakesTheSystemFolderAndHoldsTheTimerPeriod) {
    g_logLines.clear();
    core::SetLogHook(RecordLog);
    const std::string systemDir = core::GetSystemDir();
    EXPECT_EQ(systemDir, os::ProgramDir() + "System/");
    // The folder is removed first so that InitSystemUnit takes its first-start path: it creates
    // the folder and logs both lines without changing the working folder.
    std::filesystem::remove_all(systemDir);
    const std::filesystem::path before = std::filesystem::current_path();

    core::InitSystemUnit();
    EXPECT_TRUE(os::DirectoryExists(systemDir));
    EXPECT_EQ(std::filesystem::current_path(), before); // the first start only makes the folder
    EXPECT_EQ(g_logLines,
              (std::vector<std::string>{"System - timeGetDevCaps", "Creating Sys directory: " + systemDir}));
    // The minimum timer period is held from InitSystemUnit until FinalizeSystemUnit releases it to
    // 0.
    EXPECT_EQ(os::HeldTimerPeriod(), os::TimeGetDevCaps().periodMin);
    core::FinalizeSystemUnit();
    EXPECT_EQ(os::HeldTimerPeriod(), 0u);

    // With the folder now present, a second start makes it the working folder. The test then
    // restores the previous one.
    core::InitSystemUnit();
    EXPECT_EQ(std::filesystem::current_path().string() + "/", systemDir);
    core::FinalizeSystemUnit();
    std::filesystem::current_path(before);
}

} // namespace
