#pragma once

// The cue-properties record: 128 bytes that every cue keeps in its frame list (TBoxList::CueHeader) and
// that the workspace file stores beside the cue. Little-endian; bytes without a field here travel
// unchanged.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/FrameListRT.h"

namespace show {

enum CueEndMode : uint8_t {
    EndStop = 0,
    EndLoop = 1,
    EndSuspend = 2,
    EndRepeatLast = 3, // repeat the last frame for the last-frame duration, then stop
};

enum CueCompressionMode : uint8_t {
    CompressAuto = 0,
    CompressAlways = 1,
    CompressNever = 2,
};

// Read access to the record of a cue.
class TCuePropsView {
public:
    enum Offset : size_t {
        OffUID = 12,
        OffDate = 14,
        OffSizeX = 50,
        OffSizeY = 51,
        OffBlankingShift = 53,
        OffEndMode = 54,
        OffCompressionMode = 57,
        OffChanged = 59,
        OffColorOverride = 60,
        OffMaxRed = 61,
        OffMaxGreen = 62,
        OffMaxBlue = 63,
        OffAutoStart = 64,
        OffNoRandomTrigger = 65,
        OffLastFrameDuration = 66,
        OffLink = 68,
    };

    explicit TCuePropsView(const core::TBoxList::TCueHeader& bytes) : m_bytes(bytes.data()) {}
    explicit TCuePropsView(const core::TBoxList& cue) : TCuePropsView(cue.CueHeader) {}

    uint16_t UID() const { return Get<uint16_t>(OffUID); }
    // Modification date and time; compared bit for bit with the card's.
    double Date() const { return Get<double>(OffDate); }
    int8_t SizeX() const { return Get<int8_t>(OffSizeX); } // percent, negative mirrors
    int8_t SizeY() const { return Get<int8_t>(OffSizeY); }
    uint8_t BlankingShift() const { return m_bytes[OffBlankingShift]; }
    uint8_t EndMode() const { return m_bytes[OffEndMode]; }
    uint8_t CompressionMode() const { return m_bytes[OffCompressionMode]; }
    bool Changed() const { return m_bytes[OffChanged] != 0; }
    bool ColorOverride() const { return m_bytes[OffColorOverride] == 1; }
    uint8_t MaxRed() const { return m_bytes[OffMaxRed]; }
    uint8_t MaxGreen() const { return m_bytes[OffMaxGreen]; }
    uint8_t MaxBlue() const { return m_bytes[OffMaxBlue]; }
    bool AutoStart() const { return m_bytes[OffAutoStart] != 0; }
    bool NoRandomTrigger() const { return m_bytes[OffNoRandomTrigger] != 0; }
    uint16_t LastFrameDuration() const { return Get<uint16_t>(OffLastFrameDuration); } // 1/100 s
    uint16_t Link() const { return Get<uint16_t>(OffLink); }                           // cue number, 0 none

protected:
    template <typename T> T Get(size_t offset) const {
        T value;
        std::memcpy(&value, m_bytes + offset, sizeof(T));
        return value;
    }

private:
    const uint8_t* m_bytes;
};

// Read and write access to the record of a cue.
class TCueProps : public TCuePropsView {
public:
    explicit TCueProps(core::TBoxList::TCueHeader& bytes) : TCuePropsView(bytes), m_bytes(bytes.data()) {}
    explicit TCueProps(core::TBoxList& cue) : TCueProps(cue.CueHeader) {}

    void SetUID(uint16_t v) { Set(OffUID, v); }
    void SetDate(double v) { Set(OffDate, v); }
    void SetSizeX(int8_t v) { Set(OffSizeX, v); }
    void SetSizeY(int8_t v) { Set(OffSizeY, v); }
    void SetBlankingShift(uint8_t v) { m_bytes[OffBlankingShift] = v; }
    void SetEndMode(uint8_t v) { m_bytes[OffEndMode] = v; }
    void SetCompressionMode(uint8_t v) { m_bytes[OffCompressionMode] = v; }
    void SetChanged(bool v) { m_bytes[OffChanged] = v ? 1 : 0; }
    // The cue's content changed at `now` (a day number): the card holds a cue by its UID and date, so a new
    // date later than the old one makes the cue differ from the card, and the changed byte marks it for the
    // next upload.
    void MarkChanged(double now) {
        SetDate(now > Date() ? now : std::nextafter(Date(), HUGE_VAL));
        SetChanged(true);
    }
    void SetColorOverride(bool v) { m_bytes[OffColorOverride] = v ? 1 : 0; }
    void SetMaxRed(uint8_t v) { m_bytes[OffMaxRed] = v; }
    void SetMaxGreen(uint8_t v) { m_bytes[OffMaxGreen] = v; }
    void SetMaxBlue(uint8_t v) { m_bytes[OffMaxBlue] = v; }
    void SetAutoStart(bool v) { m_bytes[OffAutoStart] = v ? 1 : 0; }
    void SetNoRandomTrigger(bool v) { m_bytes[OffNoRandomTrigger] = v ? 1 : 0; }
    void SetLastFrameDuration(uint16_t v) { Set(OffLastFrameDuration, v); }
    void SetLink(uint16_t v) { Set(OffLink, v); }

private:
    template <typename T> void Set(size_t offset, T value) { std::memcpy(m_bytes + offset, &value, sizeof(T)); }

    uint8_t* m_bytes;
};

static_assert(std::endian::native == std::endian::little, "the cue-properties record is read in place");

} // namespace show
