/*
 * Keeps the program-wide default frame header, fills headers and scan-option records with fixed
 * starting values, and writes and reads both to and from an INI section. Scan options go through
 * one table of keys with byte offsets and field kinds, so writing and reading walk the same fields
 * in the same order, followed by one key per angle-table entry. A header's scan options are kept
 * in their own section, named by appending "Opti" to the header's section. Every read and write
 * swallows exceptions, so a bad or missing INI file never reaches the caller.
 */
#include "core/FrameParams.h"

#include <cmath>

#include "core/Numeric.h"
#include "core/SystemRT.h"
#include "platform/os/IniFile.h"

namespace core {

namespace {

// Returned by reference from DefaultFrameParams, so a change made through it is seen by every
// later read with useDefaults.
TFrameParams g_defaultParams;

// Copied entry by entry into each record by InitScanOptions.
constexpr uint8_t DefaultAngleTab[TScanOptions::AngleTabSize] = {0, 0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5};

enum class FieldKind { Bool, Byte, Int16 };
// One stored field: its INI key, its byte offset in the record, and how it is stored (a byte
// tested against zero, an unsigned byte, or a signed 16-bit value).
struct ScanKey {
    const char* key;
    size_t offset;
    FieldKind kind;
};
// The keys in the order they are written and read.
constexpr ScanKey ScanKeys[] = {
    {"UseViDens", TScanOptions::OffUseViDens, FieldKind::Bool},
    {"UseBlDens", TScanOptions::OffUseBlDens, FieldKind::Bool},
    {"UseSineBlank", TScanOptions::OffUseSineBlank, FieldKind::Bool},
    {"UseSineVis", TScanOptions::OffUseSineVis, FieldKind::Bool},
    {"UseAngTab", TScanOptions::OffUseAngTab, FieldKind::Bool},
    {"AngleRep", TScanOptions::OffAngleRep, FieldKind::Byte},
    {"CornerRep", TScanOptions::OffCornerRep, FieldKind::Byte},
    {"VisStart", TScanOptions::OffVisStart, FieldKind::Byte},
    {"VisEnd", TScanOptions::OffVisEnd, FieldKind::Byte},
    {"BlStart", TScanOptions::OffBlStart, FieldKind::Byte},
    {"BlEnd", TScanOptions::OffBlEnd, FieldKind::Byte},
    {"VisDens", TScanOptions::OffVisDens, FieldKind::Int16},
    {"BlDens", TScanOptions::OffBlDens, FieldKind::Int16},
    {"MinPoints", TScanOptions::OffMinPoints, FieldKind::Int16},
};

// One key per angle-table entry, e.g. i = 3 gives "AngleTab3".
std::string AngleTabKey(int i) {
    return "AngleTab" + std::to_string(i);
}

} // namespace

TFrameParams& DefaultFrameParams() {
    return g_defaultParams;
}

void InitScanOptions(TScanOptions& record) {
    // Zeroing first leaves every byte not set below at 0.
    record.Zero();
    record.SetUseViDens(true);
    record.SetUseBlDens(true);
    record.SetUseSineBlank(true);
    record.SetUseSineVis(false);
    record.SetUseAngTab(false);
    record.SetAngleRep(7);
    record.SetCornerRep(3);
    record.SetVisStart(2);
    record.SetVisEnd(2);
    record.SetBlStart(3);
    record.SetBlEnd(3);
    record.SetVisDens(1000);
    record.SetBlDens(2500);
    record.SetMinPoints(200);
    for (int i = 0; i < TScanOptions::AngleTabSize; ++i)
        record.SetAngleTab(i, DefaultAngleTab[i]);
}

// The scan options are built fresh rather than copied from the default header, and the identifier
// comes from NewTimeId on each call, so two initialised headers can differ there.
void InitFrameParams(TFrameParams& header) {
    header.Zero();
    TScanOptions options;
    InitScanOptions(options);
    header.SetScanOptions(options);
    header.SetFrameType(TFrameParams::FrameRaw);
    header.SetScanMode(TFrameParams::ScanByRate);
    header.SetScanRate(100);
    header.SetScanHz(30.0f);
    header.SetScanPPS(30000);
    header.SetProjZone(0);
    header.SetClipArtClass(0);
    header.SetColorPalette(0);
    header.SetIdentifier(NewTimeId());
    header.Set<uint16_t>(TFrameParams::OffWord116, 0);
    header.SetRepeatCount(1);
}

void WriteScanOptions(os::TIniFile& ini, const std::string& section, const TScanOptions& record) {
    try {
        for (const ScanKey& k : ScanKeys) {
            switch (k.kind) {
            case FieldKind::Bool:
                // Any nonzero byte is written as true.
                ini.WriteBool(section, k.key, record.Bytes[k.offset] != 0);
                break;
            case FieldKind::Byte:
                ini.WriteInteger(section, k.key, record.Bytes[k.offset]);
                break;
            case FieldKind::Int16:
                ini.WriteInteger(section, k.key, record.Get<int16_t>(k.offset));
                break;
            }
        }
        for (int i = 0; i < TScanOptions::AngleTabSize; ++i)
            ini.WriteInteger(section, AngleTabKey(i), record.AngleTab(i));
    } catch (...) {
    }
}

void ReadScanOptions(os::TIniFile& ini, const std::string& section, TScanOptions& record, bool useDefaults) {
    try {
        // With useDefaults each missing key falls back to the default header's value instead of
        // the record's current one.
        if (useDefaults)
            record = DefaultFrameParams().ScanOptions();
        for (const ScanKey& k : ScanKeys) {
            switch (k.kind) {
            case FieldKind::Bool:
                record.Bytes[k.offset] = ini.ReadBool(section, k.key, record.Bytes[k.offset] != 0);
                break;
            case FieldKind::Byte:
                // The cast keeps only the low byte, e.g. a stored 300 becomes 44.
                record.Bytes[k.offset] = static_cast<uint8_t>(ini.ReadInteger(section, k.key, record.Bytes[k.offset]));
                break;
            case FieldKind::Int16:
                record.Set(k.offset,
                           static_cast<int16_t>(ini.ReadInteger(section, k.key, record.Get<int16_t>(k.offset))));
                break;
            }
        }
        for (int i = 0; i < TScanOptions::AngleTabSize; ++i)
            record.SetAngleTab(i, static_cast<uint8_t>(ini.ReadInteger(section, AngleTabKey(i), record.AngleTab(i))));
    } catch (...) {
        // Any exception drops whatever was read so far and leaves the default options, even when
        // useDefaults was false.
        record = DefaultFrameParams().ScanOptions();
    }
}

void WriteFrameParams(os::TIniFile& ini, const std::string& section, const TFrameParams& header) {
    try {
        ini.WriteInteger(section, "FrameType", header.FrameType());
        ini.WriteInteger(section, "ScanMode", header.ScanMode());
        ini.WriteInteger(section, "ScanRate", header.ScanRate());
        // Stored in thousandths, e.g. 30.0 Hz is written as 30000.
        ini.WriteInteger(section, "ScanHz", SaturatingRound<int32_t>(static_cast<double>(header.ScanHz()) * 1000.0));
        ini.WriteInteger(section, "ScanPPS", header.ScanPPS());
        ini.WriteInteger(section, "ProjZone", header.ProjZone());
        ini.WriteInteger(section, "ClipArtClass", header.ClipArtClass());
        ini.WriteInteger(section, "ColorPalette", header.ColorPalette());
    } catch (...) {
    }
    // Outside the try, so the scan options are still written after a header key fails.
    WriteScanOptions(ini, section + "Opti", header.ScanOptions());
}

// An exception part way keeps the fields already read and leaves the rest as they were.
void ReadFrameParams(os::TIniFile& ini, const std::string& section, TFrameParams& header, bool useDefaults) {
    try {
        if (useDefaults)
            header = DefaultFrameParams();
        TScanOptions options = header.ScanOptions();
        // Read first; a failure inside ReadScanOptions is handled there and does not stop the
        // header keys.
        ReadScanOptions(ini, section + "Opti", options, useDefaults);
        header.SetScanOptions(options);
        header.SetFrameType(static_cast<uint16_t>(ini.ReadInteger(section, "FrameType", header.FrameType())));
        header.SetScanMode(static_cast<uint16_t>(ini.ReadInteger(section, "ScanMode", header.ScanMode())));
        header.SetScanRate(static_cast<int16_t>(ini.ReadInteger(section, "ScanRate", header.ScanRate())));
        // Stored in thousandths; the default keeps the fraction of the current rate so that a missing key
        // does not change it.
        const int hzDefault = SaturatingRound<int32_t>(static_cast<double>(header.ScanHz()) * 1000.0);
        // E.g. a stored 29970 gives 29.97 Hz.
        header.SetScanHz(static_cast<float>(ini.ReadInteger(section, "ScanHz", hzDefault) / 1000.0));
        header.SetScanPPS(ini.ReadInteger(section, "ScanPPS", header.ScanPPS()));
        // Values outside the 16-bit range are cut by the cast, as with the other narrowed fields.
        header.SetProjZone(static_cast<uint16_t>(ini.ReadInteger(section, "ProjZone", header.ProjZone())));
        header.SetClipArtClass(ini.ReadInteger(section, "ClipArtClass", header.ClipArtClass()));
        header.SetColorPalette(static_cast<uint16_t>(ini.ReadInteger(section, "ColorPalette", header.ColorPalette())));
    } catch (...) {
    }
}

} // namespace core
