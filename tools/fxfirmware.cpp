// Writes the board's USB controller firmware file: our own image for the simulated controller, in Intel HEX,
// which the driver loads into the controller when the board is plugged in.
//
//   zqfxfirmware <output file>
//
// The simulated controller does not run the code; it stores what it is given and comes back as the board.
// The image still has the shape of a real one: a reset vector and an identification block in internal
// memory, and a table in external memory, so that a download exercises both of the driver's passes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/FileSystem.h"

namespace {

constexpr uint16_t InternalBase = 0x0000;
constexpr uint16_t IdentificationAddress = 0x0080;
constexpr uint16_t ProgramAddress = 0x0100;
constexpr uint16_t ExternalBase = 0x2000;
constexpr size_t ExternalTableBytes = 512;
constexpr size_t RecordBytes = 16;
constexpr uint8_t RecordData = 0x00;
constexpr uint8_t RecordEndOfFile = 0x01;
constexpr uint8_t LongJump = 0x02;  // the reset vector's instruction
constexpr uint8_t SelfJump = 0x80;  // SJMP to itself: the placeholder program idles
constexpr uint8_t SelfOffset = 0xFE;
constexpr uint8_t FirmwareVersionMajor = 1;
constexpr uint8_t FirmwareVersionMinor = 0;

struct Segment {
    uint16_t address;
    std::vector<uint8_t> bytes;
};

std::vector<Segment> Image()
{
    std::vector<Segment> image;
    image.push_back({InternalBase, {LongJump, ProgramAddress >> 8, ProgramAddress & 0xFF}});

    const std::string identification = "zudoraqv3 QV3 SE USB controller firmware";
    std::vector<uint8_t> block(identification.begin(), identification.end());
    block.push_back(0);
    block.push_back(FirmwareVersionMajor);
    block.push_back(FirmwareVersionMinor);
    image.push_back({IdentificationAddress, block});

    image.push_back({ProgramAddress, {SelfJump, SelfOffset}});

    std::vector<uint8_t> table(ExternalTableBytes);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint8_t>(i * 7 + 3);
    image.push_back({ExternalBase, table});
    return image;
}

std::string Record(uint16_t address, uint8_t type, const uint8_t* data, size_t length)
{
    char text[16];
    std::string line = ":";
    unsigned sum = static_cast<unsigned>(length) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(text, sizeof(text), "%02X%04X%02X", static_cast<unsigned>(length), address, type);
    line += text;
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(text, sizeof(text), "%02X", data[i]);
        line += text;
        sum += data[i];
    }
    std::snprintf(text, sizeof(text), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zqfxfirmware <output file>\n");
        return 2;
    }
    std::string text;
    for (const Segment& segment : Image()) {
        for (size_t offset = 0; offset < segment.bytes.size(); offset += RecordBytes) {
            const size_t length = std::min(RecordBytes, segment.bytes.size() - offset);
            text += Record(static_cast<uint16_t>(segment.address + offset), RecordData, segment.bytes.data() + offset,
                           length);
        }
    }
    text += Record(0, RecordEndOfFile, nullptr, 0);

    // Written beside the target and renamed over it, so that a build never leaves half a file behind; the
    // save reports a failure of any step, the final flush included.
    std::string error;
    if (!os::WriteFileReplacing(argv[1], text, &error)) {
        std::fprintf(stderr, "zqfxfirmware: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
