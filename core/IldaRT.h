#pragma once

// ILDA frame files (the laser industry's exchange format) and the colour palettes their indexed formats
// refer to. There is no ILDA writer.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace core {

class TBoxList;
class TStream;

// A colour table of 256 colour words (red in the low byte) for the indexed ILDA formats.
class TILDAPal {
public:
    static constexpr int Size = 256;

    // Every entry black.
    TILDAPal() = default;

    // The standard 64-colour palette, padded with white.
    void LoadDefault();
    void Load256();
    // The 32-colour table, repeated.
    void Load32();
    std::unique_ptr<TILDAPal> Clone() const;
    // Black for an index outside 0..255; SetColor ignores such an index.
    uint32_t GetColor(int index) const;
    void SetColor(int index, uint32_t colour);

    // Travels with the palette; nothing reads it.
    uint16_t Count = 0;

private:
    std::array<uint32_t, Size> m_colors{};
};

// Builds the three program-wide palettes (unit start-up); FreeIldaPalettes releases them at exit.
void CreateIldaPalettes();
void FreeIldaPalettes();
// Unit start-up: logs it and builds the palettes.
void InitIldaUnit();
// The program-wide palettes; nullptr before CreateIldaPalettes.
const TILDAPal* IldaStandardPalette();
const TILDAPal* Ilda256Palette();
const TILDAPal* Ilda32Palette();

// When above 0, an ILDA load stops once the list holds this many frames. 0: no limit.
extern std::atomic<int> IldaFrameLimit;

// True when the file exists and begins with an ILDA section header of a known format.
bool IsIldaFile(const std::string& fileName);

// How an ILDA load ended, how many frames it put in the list, how many of those came from sections of
// more points than a frame holds (each keeps its first 8192 points), and how many damaged sections (bytes
// where a section header should begin) were stepped over.
enum class IldaLoadEnd { Complete, Truncated, Cancelled };
struct TIldaLoadResult {
    IldaLoadEnd End = IldaLoadEnd::Complete;
    int FramesRead = 0;
    int FramesCut = 0;
    int SectionsDamaged = 0;
};

// Reads an ILDA file into the list (cleared first); palette nullptr means the standard palette, which the
// file's own palette sections never change. Throws the file layer's error when the file cannot be opened.
// True when the file was read to its end. A file that ends inside a section keeps the frames read before
// and, when there are any, says so, naming the file and the number of frames read; a load the user cancels
// keeps its frames quietly. Both give false. Frames cut to a frame's 8192 points and damaged sections
// stepped over are told too, with their numbers; they do not make the load incomplete. What there is to
// tell about a file comes in one message, and only for a file that gave frames.
// The list always holds at least one frame afterwards. The sections of all projectors in a file join one
// sequence of frames.
bool LoadIldaFile(const std::string& fileName, TBoxList& list, const TILDAPal* palette);
// The same from a stream positioned at the file's first byte, without any message.
TIldaLoadResult LoadIldaStream(TStream& stream, TBoxList& list, const TILDAPal* palette);

} // namespace core
