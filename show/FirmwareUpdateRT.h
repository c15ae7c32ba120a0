#pragma once

// Loading the firmware images into the page tables and updating the board's main firmware (with its DMX
// part) and its UI and BT modules over the byte commands. Every step returns true or false and logs; the
// update drivers turn the first failure into a result code with a text for the user.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "show/QuoravelRT.h"

namespace show {

inline constexpr int MainPageCount = 256;
inline constexpr size_t MainPageSize = 256;
inline constexpr size_t MainRecordSize = 1 + MainPageSize + 1;
inline constexpr int ModulePageCount = 112;
inline constexpr size_t ModulePageSize = 128;

// Result codes of the main-firmware update.
enum FirmwareUpdateResult : int {
    fuDone = 0,
    fuImageNotLoaded = 1,
    fuStartFailed = 2,
    fuClearFailed = 3,
    fuWriteFailed = 4,
    fuDmxFailed = 5,
    fuFinishFailed = 6,
    fuException = 7,
};

// Result codes of the UI and BT module updates.
enum ModuleUpdateResult : int {
    muDone = 0,
    muImageNotLoaded = 1,
    muLoaderNotEntered = 2,
    muUpdateFailed = 3,
    muExitFailed = 4,
    muException = 5,
};

std::string FirmwareUpdateResultText(int code);
std::string UiUpdateResultText(int code);
std::string BtUpdateResultText(int code);

// Progress of the main and DMX steps: position, maximum and a text.
using TFirmwareProgress = std::function<void(int position, int maximum, const std::string& text)>;
// Progress of the module steps: page, last used page; the handler may set cancel.
using TModuleProgress = std::function<void(int page, int lastPage, bool& cancel)>;

template <size_t PageSize, int PageCount> struct TPageTable {
    std::array<bool, PageCount> used{};
    std::array<std::array<uint8_t, PageSize>, PageCount> data{};
    void Reset() {
        used.fill(false);
        for (auto& page : data)
            page.fill(0xFF);
    }
    TPageTable() { Reset(); }
};
struct TMainPageTable : TPageTable<MainPageSize, MainPageCount> {
    bool loaded = false;
};
using TModulePageTable = TPageTable<ModulePageSize, ModulePageCount>;

// The process-wide page tables the updates send from (main thread only).
TMainPageTable& MainPageTable();
TModulePageTable& ModulePageTable();

// The key the board's bootloader demands, from the settings file (section "Hardware"). Never logged.
std::string FirmwareAccessString();

// Fills the main page table from whole page records; false (and the table not loaded) at a bad check byte
// or when the stream holds no whole record.
bool LoadFirmwareImage(core::TStream& stream);
// Fills the module page table from the data records of Intel HEX lines; false at a bad record sum or a
// record that reaches beyond the table.
bool LoadUiModuleImage(const std::vector<std::string>& lines);
bool LoadBtModuleImage(const std::vector<std::string>& lines);
// Whether the module page table holds data for at least one page.
bool ModuleImageHasData();
// Whether the HEX lines end with the end-of-file record (the last line that is a record): an image without
// it was cut short.
bool ModuleImageComplete(const std::vector<std::string>& lines);

// The steps of the main-firmware update.
bool StartFirmwareUpdate(TQuoravelComm& comm);
bool ClearFirmwareMemory(TQuoravelComm& comm);
bool WriteMainFirmware(TQuoravelComm& comm, const TFirmwareProgress& progress);
bool UpdateDmxFirmware(TQuoravelComm& comm, const TFirmwareProgress& progress);
bool FinishFirmwareUpdate(TQuoravelComm& comm);
// The whole update; the device objects are destroyed on success and the call always ends with the
// 3-second re-initialisation wait. The caller reconnects the board afterwards.
int UpdateFirmware(TQuoravelComm& comm, core::TStream& image, const TFirmwareProgress& progress);
// The update's steps without the wait: the code of the first failing step, or fuDone with the device
// objects destroyed.
int RunFirmwareUpdateSteps(TQuoravelComm& comm, core::TStream& image, const TFirmwareProgress& progress);
// The 3 seconds the board takes to start its new firmware, with "Re-initialization" progress.
void WaitForReinitialisation(const TFirmwareProgress& progress);

// The steps of the module updates. An image without a data record is refused (muImageNotLoaded) before
// anything is sent: there is nothing to write, and the loader would report success.
bool StartUiLoader(TQuoravelComm& comm);
bool UpdateUiFirmware(TQuoravelComm& comm, const TModuleProgress& progress);
bool FinishUiUpdate(TQuoravelComm& comm);
int UpdateUiModule(TQuoravelComm& comm, const std::vector<std::string>& lines, const TModuleProgress& progress);

bool StartBtLoader(TQuoravelComm& comm);
bool UpdateBtFirmware(TQuoravelComm& comm, const TModuleProgress& progress);
bool FinishBtUpdate(TQuoravelComm& comm);
int UpdateBtModule(TQuoravelComm& comm, const std::vector<std::string>& lines, const TModuleProgress& progress);

} // namespace show
