/*
 * Checks a BoardSettings before a board is built from it, and looks up the flash device code for a
 * card size. CheckSettings stops at the first problem and returns it as text, so an empty string
 * is the only sign of success.
 */
#include "platform/board/BoardSettings.h"

#include <array>
#include <utility>

#include "platform/board/FlashCard.h"

namespace board {

namespace {

// Exactly the eight card sizes the settings allow, each with its device code.
constexpr std::array<std::pair<uint32_t, uint8_t>, 8> DeviceCodes = {{
    {4, 0xE3},
    {8, 0xE6},
    {16, 0x73},
    {32, 0x75},
    {64, 0x76},
    {128, 0x79},
    {256, 0x71},
    {512, 0xDC},
}};

// Every progress byte is a timer the board holds until its time comes.
constexpr uint32_t MaxDmxProgressBytes = 100000;

} // namespace

uint8_t FlashDeviceCode(uint32_t cardSizeMb) {
    for (const auto& [size, code] : DeviceCodes) {
        if (size == cardSizeMb)
            return code;
    }
    // 0 marks a size with no card; CheckSettings rejects such sizes by this value.
    return 0;
}

std::string CheckSettings(const BoardSettings& settings) {
    if (FlashDeviceCode(settings.cardSizeMb) == 0)
        return "no card has " + std::to_string(settings.cardSizeMb) + " MB";
    const uint32_t blocks = settings.cardSizeMb * CardBlocksPerMb;
    // At least one block must follow the first good block: with N blocks, N - 2 is the highest
    // value allowed.
    if (settings.firstGoodBlock + 1 >= blocks)
        return "the first good block lies outside the card";
    for (uint32_t block : settings.factoryBadBlocks) {
        if (block >= blocks)
            return "factory-bad block " + std::to_string(block) + " lies outside the card";
    }
    if (settings.accessString.empty())
        return "the bootloader's access string is empty";
    const auto& t = settings.timings;
    // Only the argument timeout must be above zero; the other intervals may be zero.
    if (t.argumentTimeout.count() <= 0 || t.dataRequestInterval.count() < 0 || t.dmxProgressInterval.count() < 0 ||
        t.reenumerationDelay.count() < 0)
        return "a timing is negative";
    if (settings.dmxProgressBytes > MaxDmxProgressBytes)
        return "the DMX part sends more than " + std::to_string(MaxDmxProgressBytes) + " progress bytes";
    if (settings.captureLimitPoints == 0)
        return "the capture holds no points";
    return {};
}

} // namespace board
