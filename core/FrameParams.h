#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace os {
class TIniFile;
}

namespace core {

// Little-endian fields inside a fixed byte record. The frame records keep their bytes as they are, so the
// fields the program does not know travel unchanged from file to file.
template <size_t N> class TByteRecord {
public:
    std::array<uint8_t, N> Bytes{};

    template <typename T> T Get(size_t offset) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, Bytes.data() + offset, sizeof(T));
        return value;
    }
    template <typename T> void Set(size_t offset, T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(Bytes.data() + offset, &value, sizeof(T));
    }
    void Zero() { Bytes.fill(0); }

    friend bool operator==(const TByteRecord&, const TByteRecord&) = default;
};

// The 48-byte scan-optimisation record inside the frame parameter header.
class TScanOptions : public TByteRecord<48> {
public:
    static constexpr size_t Size = 48;
    static constexpr int AngleTabSize = 18;
    enum Offset : size_t {
        OffUseViDens = 0,
        OffUseBlDens = 1,
        OffUseSineBlank = 2,
        OffUseSineVis = 3,
        OffUseAngTab = 4,
        OffAngleRep = 5,
        OffCornerRep = 6,
        OffVisStart = 7,
        OffVisEnd = 8,
        OffBlStart = 9,
        OffBlEnd = 10,
        OffVisDens = 16,
        OffBlDens = 18,
        OffMinPoints = 20,
        OffAngleTab = 24,
    };

    bool UseViDens() const { return Bytes[OffUseViDens] != 0; }
    bool UseBlDens() const { return Bytes[OffUseBlDens] != 0; }
    bool UseSineBlank() const { return Bytes[OffUseSineBlank] != 0; }
    bool UseSineVis() const { return Bytes[OffUseSineVis] != 0; }
    bool UseAngTab() const { return Bytes[OffUseAngTab] != 0; }
    uint8_t AngleRep() const { return Bytes[OffAngleRep]; }
    uint8_t CornerRep() const { return Bytes[OffCornerRep]; }
    uint8_t VisStart() const { return Bytes[OffVisStart]; }
    uint8_t VisEnd() const { return Bytes[OffVisEnd]; }
    uint8_t BlStart() const { return Bytes[OffBlStart]; }
    uint8_t BlEnd() const { return Bytes[OffBlEnd]; }
    int16_t VisDens() const { return Get<int16_t>(OffVisDens); }
    int16_t BlDens() const { return Get<int16_t>(OffBlDens); }
    int16_t MinPoints() const { return Get<int16_t>(OffMinPoints); }
    uint8_t AngleTab(int i) const { return Bytes[OffAngleTab + static_cast<size_t>(i)]; }

    void SetUseViDens(bool v) { Bytes[OffUseViDens] = v; }
    void SetUseBlDens(bool v) { Bytes[OffUseBlDens] = v; }
    void SetUseSineBlank(bool v) { Bytes[OffUseSineBlank] = v; }
    void SetUseSineVis(bool v) { Bytes[OffUseSineVis] = v; }
    void SetUseAngTab(bool v) { Bytes[OffUseAngTab] = v; }
    void SetAngleRep(uint8_t v) { Bytes[OffAngleRep] = v; }
    void SetCornerRep(uint8_t v) { Bytes[OffCornerRep] = v; }
    void SetVisStart(uint8_t v) { Bytes[OffVisStart] = v; }
    void SetVisEnd(uint8_t v) { Bytes[OffVisEnd] = v; }
    void SetBlStart(uint8_t v) { Bytes[OffBlStart] = v; }
    void SetBlEnd(uint8_t v) { Bytes[OffBlEnd] = v; }
    void SetVisDens(int16_t v) { Set(OffVisDens, v); }
    void SetBlDens(int16_t v) { Set(OffBlDens, v); }
    void SetMinPoints(int16_t v) { Set(OffMinPoints, v); }
    void SetAngleTab(int i, uint8_t v) { Bytes[OffAngleTab + static_cast<size_t>(i)] = v; }
};

// The 128-byte frame parameter header that travels with every frame, frame list and point list.
class TFrameParams : public TByteRecord<128> {
public:
    static constexpr size_t Size = 128;
    enum Offset : size_t {
        OffFrameType = 0,
        OffScanMode = 2,
        OffScanRate = 4,
        OffScanHz = 6,
        OffScanPPS = 10,
        OffScanOptions = 14,
        OffProjZone = 62,
        OffClipArtClass = 64,
        OffColorPalette = 68,
        OffIdentifier = 110,
        OffWord116 = 116,
        OffRepeatCount = 118,
    };
    // FrameType values: frames the scan optimiser may still rebuild, and frames ready for output.
    static constexpr uint16_t FrameRaw = 0;
    static constexpr uint16_t FrameFinal = 1;
    static constexpr uint16_t FrameOwnOptions = 2;
    static constexpr uint16_t FrameRawToo = 3;
    // ScanMode values: the rate is ScanRate (percent) or ScanPPS.
    static constexpr uint16_t ScanByRate = 1;
    static constexpr uint16_t ScanByPPS = 2;

    uint16_t FrameType() const { return Get<uint16_t>(OffFrameType); }
    uint16_t ScanMode() const { return Get<uint16_t>(OffScanMode); }
    int16_t ScanRate() const { return Get<int16_t>(OffScanRate); }
    float ScanHz() const { return Get<float>(OffScanHz); }
    int32_t ScanPPS() const { return Get<int32_t>(OffScanPPS); }
    uint16_t ProjZone() const { return Get<uint16_t>(OffProjZone); }
    int32_t ClipArtClass() const { return Get<int32_t>(OffClipArtClass); }
    uint16_t ColorPalette() const { return Get<uint16_t>(OffColorPalette); }
    uint32_t Identifier() const { return Get<uint32_t>(OffIdentifier); }
    // How many times a player shows the frame before the next one (1 in a new frame).
    uint16_t RepeatCount() const { return Get<uint16_t>(OffRepeatCount); }
    TScanOptions ScanOptions() const {
        TScanOptions options;
        std::memcpy(options.Bytes.data(), Bytes.data() + OffScanOptions, TScanOptions::Size);
        return options;
    }

    void SetFrameType(uint16_t v) { Set(OffFrameType, v); }
    void SetScanMode(uint16_t v) { Set(OffScanMode, v); }
    void SetScanRate(int16_t v) { Set(OffScanRate, v); }
    void SetScanHz(float v) { Set(OffScanHz, v); }
    void SetScanPPS(int32_t v) { Set(OffScanPPS, v); }
    void SetProjZone(uint16_t v) { Set(OffProjZone, v); }
    void SetClipArtClass(int32_t v) { Set(OffClipArtClass, v); }
    void SetColorPalette(uint16_t v) { Set(OffColorPalette, v); }
    void SetIdentifier(uint32_t v) { Set(OffIdentifier, v); }
    void SetRepeatCount(uint16_t v) { Set(OffRepeatCount, v); }
    void SetScanOptions(const TScanOptions& options) {
        std::memcpy(Bytes.data() + OffScanOptions, options.Bytes.data(), TScanOptions::Size);
    }
};

static_assert(sizeof(TScanOptions) == 48 && sizeof(TFrameParams) == 128);

// The process-wide default header, built at start-up by InitFrameUnit and copied into every new frame.
// The projector settings edit its scan-optimisation record.
TFrameParams& DefaultFrameParams();

// The record with its defaults.
void InitScanOptions(TScanOptions& record);
// The header with its defaults, a new identifier and a repeat count of 1.
void InitFrameParams(TFrameParams& header);

// Settings-file access. Errors never propagate: writing swallows them, reading the scan options falls back
// to the defaults. With useDefaults the value starts from the default header before the keys are read;
// otherwise the value's current fields are the defaults of the keys.
void WriteScanOptions(os::TIniFile& ini, const std::string& section, const TScanOptions& record);
void ReadScanOptions(os::TIniFile& ini, const std::string& section, TScanOptions& record, bool useDefaults);
void WriteFrameParams(os::TIniFile& ini, const std::string& section, const TFrameParams& header);
void ReadFrameParams(os::TIniFile& ini, const std::string& section, TFrameParams& header, bool useDefaults);

} // namespace core
