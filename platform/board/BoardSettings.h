#pragma once

// Everything that makes one simulated board different from another. Tests build boards from it, and so does
// the program when its settings ask for simulated boards; every default is the board a fresh machine sees.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

struct FirmwareVersion {
    uint8_t version = 6;
    uint8_t revision = 50;
    uint8_t build = 0;
    bool operator==(const FirmwareVersion&) const = default;
};

// A module's version as the information block reports it.
struct ModuleVersion {
    uint8_t major = 1;
    uint8_t minor = 0;
    bool operator==(const ModuleVersion&) const = default;
};

// id2Flag bit 0: the DMX daughterboard is fitted.
inline constexpr uint8_t ModuleDmx = 0x01;

struct BoardTimings {
    // A command whose arguments have not all arrived this long after it is forgotten.
    std::chrono::milliseconds argumentTimeout{500};
    // Data requests from the card (the cue echo and 201) are at least this far apart.
    std::chrono::milliseconds dataRequestInterval{100};
    // Between the progress bytes of the DMX firmware update.
    std::chrono::milliseconds dmxProgressInterval{20};
    // From the end of a main-firmware update until the board drops off the bus.
    std::chrono::milliseconds reenumerationDelay{1000};
};

struct BoardSettings {
    FirmwareVersion firmware;
    // The version the board runs after a main-firmware update (the images carry no version the board reads).
    FirmwareVersion firmwareAfterUpdate;
    // false: the main firmware is broken, and the board powers up in its bootloader.
    bool firmwareValid = true;
    uint8_t id2Flag = ModuleDmx;
    std::optional<ModuleVersion> uiModule = ModuleVersion{1, 0};
    std::optional<ModuleVersion> btModule;
    uint32_t serial = 212345;

    bool cardPresent = true;
    // One of 4, 8, 16, 32, 64, 128, 256, 512.
    uint32_t cardSizeMb = 64;
    std::vector<uint32_t> factoryBadBlocks;
    uint32_t firstGoodBlock = 1;
    // The card starts with an empty system area, as the program's format writes it (else all 0xFF).
    bool cardFormatted = false;

    // Full speed, 64-byte packets; high speed has 512.
    bool highSpeed = false;
    // Unknown command bytes are answered with 255 (else ignored).
    bool replyToUnknownCommands = false;
    // After a main-firmware update the board stays in its bootloader until a power cycle (else it comes back
    // by itself).
    bool waitForPowerCycleAfterUpdate = false;
    // The progress bytes the DMX part of a main-firmware update sends before it reports done; a board whose
    // DMX part never finishes sends far more than the program waits for.
    uint32_t dmxProgressBytes = 34;
    // The 13 letters that open the bootloader.
    std::string accessString = "quillfernbake";

    BoardTimings timings;

    // How much the board keeps for inspection: bytes per endpoint and output points (the oldest go first).
    size_t trafficLimitBytes = 8u << 20;
    size_t captureLimitPoints = 1u << 20;
};

// The flash device code the board reports for a card size, 0 for a size no card has.
uint8_t FlashDeviceCode(uint32_t cardSizeMb);
// Empty when the settings make a board; otherwise what is wrong with them.
std::string CheckSettings(const BoardSettings& settings);

} // namespace board
