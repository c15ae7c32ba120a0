#pragma once

// The file-type codes of the program: each code stands for one extension. Frame lists, effects and the
// file dialogs choose readers and writers by these codes.

#include <string>

namespace core {

enum FileTypeCode : int {
    FileTypeUnknown = 0,
    FileTypeLPC = 1,
    FileTypeILD = 2,
    FileTypeZQB = 3,
    FileTypeLFE = 4,
    FileTypeLRT = 8,
    FileTypePLT = 10,
    FileTypeZQW = 11,
    FileTypeKRA = 13,
    FileTypeBMP = 17,
    FileTypeLES = 18,
    FileTypeLCS = 19,
    FileTypeLP = 25,
    FileTypeWMF = 26,
    FileTypeEMF = 27,
    FileTypeKRS = 29,
    FileTypeLWO = 30,
    FileTypeLEB = 31,
    FileTypeLRA = 32,
    FileTypeLXI = 33,
    FileTypeLXE = 34,
    FileTypeLXC = 35,
    FileTypeLSH = 36,
    FileTypeLMS = 37,
    FileTypeLWS = 38,
    FileTypeLFN = 39,
    FileTypeLKE = 40,
    FileTypeLXK = 41,
    FileTypeLXB = 42,
    FileTypeLKW = 43,
    FileTypeKRB = 44,
    FileTypeLPW = 47,
    FileTypeKRF = 48,
    FileTypeLBM = 49,
    FileTypeLBC = 50,
    FileTypeLPP = 51,
    FileTypeZQY = 52,
    FileTypeSEF = 53,
};

// The extension of a code, upper case and without the point; empty for codes without one.
std::string FileTypeExt(int code);
// The code of a file name's extension (compared without regard to case); 0 when none matches. Only
// codes up to 52 are searched, so SEF names give 0.
int FileTypeOf(const std::string& fileName);

} // namespace core
