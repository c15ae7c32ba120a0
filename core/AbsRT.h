#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/ColorTablesRT.h"
#include "core/FrameParams.h"

namespace core {

class TCadr;
class TStream;

// Waveform tables: entries of x, y, z and a visible word, one period over entries 0..7199.
constexpr int WaveTableEntries = 7220;
constexpr int WavePeriod = 7200;
// Phases are table positions in 16.16 fixed point and always lie in 0 .. WavePhaseRange - 1.
constexpr int64_t WavePhaseRange = int64_t{WavePeriod} * 65536;
constexpr int16_t WaveVisible = 63;
constexpr int BuiltInWaveformCount = 5;

struct TWaveEntry {
    int16_t X = 0;
    int16_t Y = 0;
    int16_t Z = 0;
    int16_t Visible = 0;
};
using TWaveTable = std::array<TWaveEntry, WaveTableEntries>;

// The five built-in waveforms, built on first use.
const TWaveTable& BuiltInWaveform(int i);

// One oscillator block of the parameter record. Amplitudes and depths are in units of 2^-14, increments
// are table steps in 16.16 fixed point. Block C has no modulation.
struct TAbsBlock {
    int32_t IncX = 0, IncY = 0, IncZ = 0;
    int16_t AmpX = 0, AmpY = 0, AmpZ = 0;
    int16_t Waveform = 0;
    int32_t ModInc = 0;
    int16_t ModDepth = 0;
    int16_t ModWaveform = 0;
};

// An abstract: a frame generated from oscillators rather than stored as points. It holds the generator's
// 424-byte parameter record, its running phases and up to six custom tables.
class TKRAbs {
public:
    static constexpr size_t RecordSize = 424;
    static constexpr int BlockCount = 3;
    static constexpr int CustomWaveTables = 5;
    static constexpr int PhaseCount = 13;
    // Waveform selectors from this value up name a custom table; colour selectors from 22 up.
    static constexpr int16_t FirstCustomWaveform = 5;
    static constexpr int16_t FirstCustomColorTable = ColorTableCount;

    TKRAbs();
    ~TKRAbs();
    TKRAbs(const TKRAbs&) = delete;
    TKRAbs& operator=(const TKRAbs&) = delete;

    // Zero record and phases, no tables.
    void Clear();
    void SaveToStream(TStream& stream) const;
    // False (and an empty abstract) on a short stream or a wrong tag.
    bool LoadFromStream(TStream& stream);
    // A copy through the stream form; its phases start at 0.
    std::unique_ptr<TKRAbs> Clone() const;

    uint32_t CreationTick() const { return m_creationTick; }
    uint32_t Identifier() const { return m_identifier; }
    TByteRecord<RecordSize>& Record() { return m_record; }
    const TByteRecord<RecordSize>& Record() const { return m_record; }

    // Block 0 (A), 1 (B) or 2 (C).
    TAbsBlock Block(int b) const;
    void SetBlock(int b, const TAbsBlock& block);
    int32_t ColorIncrement() const;
    void SetColorIncrement(int32_t increment);
    int16_t ColorTableIndex() const;
    void SetColorTableIndex(int16_t index);

    // Custom waveform table 1..5 (nil when absent): 1..3 for the blocks' waveforms, 4 and 5 for the
    // modulation of blocks A and B.
    const TWaveTable* WaveTable(int i) const;
    void SetWaveTable(int i, std::unique_ptr<TWaveTable> table);
    const TColorTable* CustomColorTable() const { return m_colorTable.get(); }
    void SetCustomColorTable(std::unique_ptr<TColorTable> table);

    // Phases: block A X, Y, Z, modulation; block B the same; block C X, Y, Z; one unused; colour.
    std::array<uint32_t, PhaseCount>& Phases() { return m_phases; }

private:
    uint32_t m_creationTick = 0;
    uint32_t m_identifier = 0;
    TByteRecord<RecordSize> m_record;
    std::array<uint32_t, PhaseCount> m_phases{};
    std::array<std::unique_ptr<TWaveTable>, CustomWaveTables> m_waveTables;
    std::unique_ptr<TColorTable> m_colorTable;
};

// Generates count points of the abstract into the frame (FrameType 1); the points before firstBlank and
// after count - lastBlank are blanked. The phases advance and stay in the abstract for the next call.
void RenderAbstract(TKRAbs& abstract, TCadr& frame, int firstBlank, int lastBlank, int count);

} // namespace core
