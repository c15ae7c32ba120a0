#pragma once

// The board commands the card's system area needs, as the board connection offers them. The connection
// implements this interface; tests put a memory card behind it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace show {

// Results of every card command.
enum CardResult : int {
    CardDone = 0,
    CardTimeOut = 1,
    CardDeviceGone = 2,
    CardError = 3,
};

// A card page as the board reads and writes it: 512 data bytes and 16 spare bytes.
inline constexpr size_t CardPageSize = 528;

// Receives the progress texts of a long card command.
using CardProgress = std::function<void(const std::u16string& text)>;

class ICardAccess {
public:
    virtual ~ICardAccess() = default;

    // Reads one whole page into buffer (CardPageSize bytes); the buffer holds nothing certain on failure.
    virtual int ReadPage(int block, int page, uint8_t* buffer) = 0;
    // Programs one whole page from data (CardPageSize bytes).
    virtual int ASWritePage(int block, int page, const uint8_t* data) = 0;
    // Erases a block to 0xFF; progress, when set, hears about repeated errors.
    virtual int EraseBlock(int block, const CardProgress& progress) = 0;

    // The card geometry the board reported.
    virtual int FirstGoodBlock() const = 0;
    // The first good block above FirstGoodBlock: it holds the block allocation table.
    virtual int FirstUsableBlock() const = 0;
    virtual int GetUsableBlockCount() const = 0;
};

} // namespace show
