#pragma once

// The readers of two older frame-file kinds: KRA files of the earlier show software (several frames of
// 2D or 3D points with indexed colours) and plotter (PLT) files, whose pen moves become one frame.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Exceptions.h"

namespace core {

class TBoxList;
class TStream;

// The string-to-integer routine's error for text that is not a whole number in the 32-bit range.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The colour of entry index mod 64 of the KRA colour table (red in the low byte). The table is also the
// first 64 entries of the standard ILDA palette.
uint32_t KraColor(int index);

// True when the file exists and begins with the KRA magic letters.
bool IsKraFile(const std::string& fileName);
// How a KRA read ended: whether the file was read to its end, how many frames it says it holds and how
// many of them were read whole.
struct TKraLoadResult {
    bool Complete = true;
    int FramesDeclared = 0;
    int FramesRead = 0;
};

// Reads a KRA file into the list (cleared first). Nothing for a missing file or a null list. Throws
// EInvalidFormat ("Invalid KRA file format") for a file without the magic letters. A file cut short ends
// the reading with the frames read so far (the frames after stay empty) and says so once, naming the file
// and the number of frames read, unless it gave only one empty frame, which the caller refuses with its
// own message. True when the file was read to its end.
bool LoadKraFile(const std::string& fileName, TBoxList* list);
// The same from a stream positioned at the file's first byte, without any message.
TKraLoadResult LoadKraStream(TStream& stream, TBoxList& list);

// Reads a plotter file as one frame, appended to the list (cleared first when asked). Nothing for a
// missing file. Throws EConvertError for a pen line whose coordinates are not numbers. True when read.
// Each line gives one command with one coordinate pair: "PD1,2,3,4;" draws to (1, 2) only.
bool LoadPltFile(const std::string& fileName, TBoxList& list, bool clearFirst);
// The same from the file's text.
void LoadPltText(std::string_view text, TBoxList& list, bool clearFirst);
// The two numbers of a "PD" or "PU" line: from its third character, a run of digits and '-', one
// separating character, then a second such run. Throws EConvertError for a run that is no number.
void ParsePltCoords(std::string_view line, int32_t& x, int32_t& y);

} // namespace core
