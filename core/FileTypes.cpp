#include "core/FileTypes.h"

#include "platform/os/FileSystem.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace core {

namespace {

struct FileTypeEntry {
    int code;
    std::string_view ext;
};

constexpr std::array<FileTypeEntry, 37> FileTypeTable{{
    {FileTypeLPC, "LPC"}, {FileTypeILD, "ILD"}, {FileTypeZQB, "ZQB"}, {FileTypeLFE, "LFE"},
    {FileTypeLRT, "LRT"}, {FileTypePLT, "PLT"}, {FileTypeZQW, "ZQW"}, {FileTypeKRA, "KRA"},
    {FileTypeBMP, "BMP"}, {FileTypeLES, "LES"}, {FileTypeLCS, "LCS"}, {FileTypeLP, "LP"},
    {FileTypeWMF, "WMF"}, {FileTypeEMF, "EMF"}, {FileTypeKRS, "KRS"}, {FileTypeLWO, "LWO"},
    {FileTypeLEB, "LEB"}, {FileTypeLRA, "LRA"}, {FileTypeLXI, "LXI"}, {FileTypeLXE, "LXE"},
    {FileTypeLXC, "LXC"}, {FileTypeLSH, "LSH"}, {FileTypeLMS, "LMS"}, {FileTypeLWS, "LWS"},
    {FileTypeLFN, "LFN"}, {FileTypeLKE, "LKE"}, {FileTypeLXK, "LXK"}, {FileTypeLXB, "LXB"},
    {FileTypeLKW, "LKW"}, {FileTypeKRB, "KRB"}, {FileTypeLPW, "LPW"}, {FileTypeKRF, "KRF"},
    {FileTypeLBM, "LBM"}, {FileTypeLBC, "LBC"}, {FileTypeLPP, "LPP"}, {FileTypeZQY, "ZQY"},
    {FileTypeSEF, "SEF"},
}};

// Names are only ever matched against codes 1 to 52: SEF has an extension but is not recognised by name.
constexpr int LastSearchedCode = FileTypeZQY;

} // namespace

std::string FileTypeExt(int code)
{
    for (const FileTypeEntry& entry : FileTypeTable) {
        if (entry.code == code)
            return std::string(entry.ext);
    }
    return {};
}

int FileTypeOf(const std::string& fileName)
{
    std::string ext = os::ExtractFileExt(fileName);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    // The extension, point included, is compared with "." and each code's extension in ascending code
    // order. A name that ends in a point therefore gets the first code without an extension (5).
    if (ext.empty() || ext[0] != '.')
        return FileTypeUnknown;
    const std::string_view afterPoint = std::string_view(ext).substr(1);
    for (int code = FileTypeLPC; code <= LastSearchedCode; ++code) {
        if (afterPoint == FileTypeExt(code))
            return code;
    }
    return FileTypeUnknown;
}

} // namespace core
