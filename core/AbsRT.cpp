/*
 * Keeps the parameters of an abstract, a frame generated from three oscillator blocks, and renders
 * points from them. TKRAbs holds a fixed-size byte record whose block and colour fields are read
 * and written at fixed offsets, a phase array, up to five custom wave tables and an optional
 * custom colour table. SaveToStream writes a tag, the record, a presence word before each optional
 * table and a closing tag; LoadFromStream reads in the same order and leaves the abstract empty on
 * any failure. RenderAbstract samples each block's wave tables at the stored phases, scales and
 * sums them per axis, and advances the phases in the abstract so that the next call continues the
 * figure.
 */
#include "core/AbsRT.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "core/CadrRT.h"
#include "core/MyListRT.h"
#include "core/Numeric.h"
#include "core/Stream.h"
#include "core/SystemRT.h"

namespace core {

namespace {

// Byte offset of blocks A, B and C in the record; the Off* constants below are added to these.
constexpr size_t BlockOffsets[TKRAbs::BlockCount] = {40, 120, 200};
// Offsets inside one block.
constexpr size_t OffIncX = 0, OffIncY = 4, OffIncZ = 8, OffAmpX = 12, OffAmpY = 14, OffAmpZ = 16, OffWaveform = 18,
                 OffModInc = 24, OffModDepth = 28, OffModWaveform = 30;
constexpr size_t OffColorInc = 356, OffColorTable = 362;
constexpr double Unit = 1.0 / 16384.0; // amplitudes and depths are in units of 2^-14
constexpr uint16_t AbsTag = 0;
constexpr uint16_t Present = 1, Absent = 0;
// A wave entry is four int16 values (8 bytes) and a colour entry is one uint32 (4 bytes), as
// written by the table writers below.
constexpr size_t WaveTableBytes = size_t{WaveTableEntries} * 8;
constexpr size_t ColorTableBytes = size_t{ColorTableEntries} * 4;

// Phase slots: four per block (X, Y, Z, modulation) from slot 4 x block; the colour phase last.
constexpr size_t PhColor = 12;

// A triangle with period WavePeriod and peaks of +/-16384 at a quarter and three quarters of the
// period (Quarter = 1800). For example, i = 900 gives 8192, i = 2700 gives 8192 and i = 6300 gives
// -8192. Indices past the period wrap through the modulo.
int16_t TriangleWave(int i) {
    constexpr int Quarter = WavePeriod / 4;
    const int p = i % WavePeriod;
    int v;
    if (p <= Quarter)
        v = p;
    else if (p <= 3 * Quarter)
        v = 2 * Quarter - p;
    else
        v = p - WavePeriod;
    return static_cast<int16_t>(v * 16384 / Quarter);
}

// Rounds half to even before narrowing. Amplitudes up to 16384 keep the result inside int16.
int16_t Sine(double amplitude, double turns) {
    return static_cast<int16_t>(RoundHalfEven(amplitude * std::sin(2.0 * std::numbers::pi * turns)));
}

std::unique_ptr<std::array<TWaveTable, BuiltInWaveformCount>> MakeWaveforms() {
    auto tables = std::make_unique<std::array<TWaveTable, BuiltInWaveformCount>>();
    constexpr double Full = 16384.0, Half = 8991.0;
    // Visible in dashes: drawn for 600 entries, dark for the next 600.
    constexpr int Dash = 600;
    for (int i = 0; i < WaveTableEntries; ++i) {
        // turns uses i modulo WavePeriod, so entries 7200..7219 repeat entries 0..19.
        const double turns = static_cast<double>(i % WavePeriod) / WavePeriod;
        TWaveEntry e;
        e.Visible = WaveVisible;
        // 0: circle.
        e.X = Sine(Full, turns);
        e.Y = Sine(Full, turns + 0.25);
        e.Z = static_cast<int16_t>(-e.X);
        (*tables)[0][static_cast<size_t>(i)] = e;
        // 1: diamond of triangle waves.
        e.X = TriangleWave(i);
        // Shifting the argument by a quarter period puts Y a quarter turn ahead of X.
        e.Y = TriangleWave(i + WavePeriod / 4);
        e.Z = static_cast<int16_t>(-e.X);
        (*tables)[1][static_cast<size_t>(i)] = e;
        // 2: figure of eight.
        e.X = Sine(Half, turns);
        e.Y = Sine(Half, 2.0 * turns);
        e.Z = static_cast<int16_t>(-e.X);
        (*tables)[2][static_cast<size_t>(i)] = e;
        // 3: dashed circle.
        e.X = Sine(Half, turns);
        e.Y = Sine(Half, turns + 0.25);
        e.Z = static_cast<int16_t>(-e.X);
        // (i % 7200) / 600 alternates per 600 entries: entries 0..599 are visible, 600..1199 are
        // dark, and so on, which gives six dashes per period.
        e.Visible = (i % WavePeriod) / Dash % 2 == 0 ? WaveVisible : 0;
        (*tables)[3][static_cast<size_t>(i)] = e;
        // `e` is reused for the next table, so the dash pattern of table 3 must not carry over.
        e.Visible = WaveVisible;
        // 4: three-lobed Lissajous figure.
        e.X = Sine(Full, turns);
        e.Y = Sine(Full, 3.0 * turns);
        e.Z = static_cast<int16_t>(-e.X);
        (*tables)[4][static_cast<size_t>(i)] = e;
    }
    return tables;
}

// One engine per thread, seeded once from random_device on first use in that thread.
uint32_t RandomIdentifier() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<uint32_t>(engine());
}

// C++ % keeps the sign of the dividend, so a negative remainder is moved up by one range: -1
// becomes WavePhaseRange - 1.
int64_t WrapPhase(int64_t phase) {
    const int64_t r = phase % WavePhaseRange;
    return r < 0 ? r + WavePhaseRange : r;
}

// The upper 16 bits of the 16.16 phase are the table index, in 0..7199. For example, 0x00038000
// gives 3.
size_t EntryOf(uint32_t phase) {
    return static_cast<size_t>(WrapPhase(phase) >> 16);
}

// The sum is taken in int64 and then wrapped, so a negative increment or an overflow wraps at
// WavePhaseRange rather than at 2^32. Phase 0 with increment -65536 becomes WavePhaseRange -
// 65536, which is entry 7199.
void Advance(uint32_t& phase, int32_t increment) {
    phase = static_cast<uint32_t>(WrapPhase(static_cast<int64_t>(phase) + increment));
}

// Writes each entry as X, Y, Z and Visible, low byte first, whatever the host byte order.
void WriteWaveTable(TStream& stream, const TWaveTable& table) {
    std::vector<uint8_t> bytes(WaveTableBytes);
    uint8_t* p = bytes.data();
    for (const TWaveEntry& e : table) {
        for (int16_t v : {e.X, e.Y, e.Z, e.Visible}) {
            const auto u = static_cast<uint16_t>(v);
            *p++ = static_cast<uint8_t>(u);
            *p++ = static_cast<uint8_t>(u >> 8);
        }
    }
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::unique_ptr<TWaveTable> ReadWaveTable(TStream& stream) {
    std::vector<uint8_t> bytes(WaveTableBytes);
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    auto table = std::make_unique<TWaveTable>();
    const uint8_t* p = bytes.data();
    auto next = [&p] {
        // Reassembles a little-endian word. The narrowing cast makes words of 0x8000 and above
        // negative, so 0xFFFF becomes -1.
        const auto v = static_cast<int16_t>(p[0] | p[1] << 8);
        p += 2;
        return v;
    };
    for (TWaveEntry& e : *table) {
        e.X = next();
        e.Y = next();
        e.Z = next();
        e.Visible = next();
    }
    return table;
}

// Writes each colour as four bytes, low byte first; ReadColorTable puts them back in the same
// order.
void WriteColorTable(TStream& stream, const TColorTable& table) {
    std::vector<uint8_t> bytes(ColorTableBytes);
    for (size_t i = 0; i < table.size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(table[i] >> (8 * b));
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::unique_ptr<TColorTable> ReadColorTable(TStream& stream) {
    std::vector<uint8_t> bytes(ColorTableBytes);
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    auto table = std::make_unique<TColorTable>();
    for (size_t i = 0; i < table->size(); ++i)
        (*table)[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                      static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    return table;
}

// True for a table that follows, false for none; a malformed presence word fails the load.
bool ReadPresence(TStream& stream) {
    const uint16_t word = ReadWord(stream);
    if (word != Present && word != Absent)
        throw EInvalidFormat("bad presence word");
    return word == Present;
}

} // namespace

// The tables are built once, on the first call. Any index outside 0..4, negatives included, gets
// waveform 0.
const TWaveTable& BuiltInWaveform(int i) {
    static const auto tables = MakeWaveforms();
    return (*tables)[static_cast<size_t>(i >= 0 && i < BuiltInWaveformCount ? i : 0)];
}

// The creation tick and identifier are set only here. Clear and LoadFromStream leave them alone,
// and a clone gets new ones from its own constructor.
TKRAbs::TKRAbs() : m_creationTick(GetClockMs()), m_identifier(RandomIdentifier()) {
    Clear();
}

TKRAbs::~TKRAbs() = default;

void TKRAbs::Clear() {
    m_record.Zero();
    m_phases.fill(0);
    for (auto& t : m_waveTables)
        t.reset();
    m_colorTable.reset();
}

// Reads each field at BlockOffsets[b] plus its offset; b must be 0..2. For block C the modulation
// fields are not read and keep the zero defaults of TAbsBlock.
TAbsBlock TKRAbs::Block(int b) const {
    const size_t o = BlockOffsets[b];
    TAbsBlock block;
    block.IncX = m_record.Get<int32_t>(o + OffIncX);
    block.IncY = m_record.Get<int32_t>(o + OffIncY);
    block.IncZ = m_record.Get<int32_t>(o + OffIncZ);
    block.AmpX = m_record.Get<int16_t>(o + OffAmpX);
    block.AmpY = m_record.Get<int16_t>(o + OffAmpY);
    block.AmpZ = m_record.Get<int16_t>(o + OffAmpZ);
    block.Waveform = m_record.Get<int16_t>(o + OffWaveform);
    if (b < 2) {
        block.ModInc = m_record.Get<int32_t>(o + OffModInc);
        block.ModDepth = m_record.Get<int16_t>(o + OffModDepth);
        block.ModWaveform = m_record.Get<int16_t>(o + OffModWaveform);
    }
    return block;
}

// For block C (b = 2) the modulation fields of `block` are ignored.
void TKRAbs::SetBlock(int b, const TAbsBlock& block) {
    const size_t o = BlockOffsets[b];
    m_record.Set(o + OffIncX, block.IncX);
    m_record.Set(o + OffIncY, block.IncY);
    m_record.Set(o + OffIncZ, block.IncZ);
    m_record.Set(o + OffAmpX, block.AmpX);
    m_record.Set(o + OffAmpY, block.AmpY);
    m_record.Set(o + OffAmpZ, block.AmpZ);
    m_record.Set(o + OffWaveform, block.Waveform);
    if (b < 2) {
        m_record.Set(o + OffModInc, block.ModInc);
        m_record.Set(o + OffModDepth, block.ModDepth);
        m_record.Set(o + OffModWaveform, block.ModWaveform);
    }
}

int32_t TKRAbs::ColorIncrement() const {
    return m_record.Get<int32_t>(OffColorInc);
}

void TKRAbs::SetColorIncrement(int32_t increment) {
    m_record.Set(OffColorInc, increment);
}

int16_t TKRAbs::ColorTableIndex() const {
    return m_record.Get<int16_t>(OffColorTable);
}

void TKRAbs::SetColorTableIndex(int16_t index) {
    m_record.Set(OffColorTable, index);
}

// Custom tables are numbered 1..5 and stored at index i - 1; any other number gives nullptr.
const TWaveTable* TKRAbs::WaveTable(int i) const {
    return i >= 1 && i <= CustomWaveTables ? m_waveTables[static_cast<size_t>(i - 1)].get() : nullptr;
}

// With an index outside 1..5 nothing is stored, and the table passed in is freed when the
// parameter goes out of scope.
void TKRAbs::SetWaveTable(int i, std::unique_ptr<TWaveTable> table) {
    if (i >= 1 && i <= CustomWaveTables)
        m_waveTables[static_cast<size_t>(i - 1)] = std::move(table);
}

void TKRAbs::SetCustomColorTable(std::unique_ptr<TColorTable> table) {
    m_colorTable = std::move(table);
}

// Layout: tag, the 424-byte record, then for each of the five wave tables a presence word followed
// by the table if present, then the same for the colour table, then the tag again. Phases are not
// written, so a loaded abstract starts at phase 0.
void TKRAbs::SaveToStream(TStream& stream) const {
    WriteWord(stream, AbsTag);
    stream.WriteBuffer(m_record.Bytes.data(), RecordSize);
    for (const auto& t : m_waveTables) {
        WriteWord(stream, t ? Present : Absent);
        if (t)
            WriteWaveTable(stream, *t);
    }
    WriteWord(stream, m_colorTable ? Present : Absent);
    if (m_colorTable)
        WriteColorTable(stream, *m_colorTable);
    WriteWord(stream, AbsTag);
}

bool TKRAbs::LoadFromStream(TStream& stream) {
    // Cleared first so that tables this stream lacks do not survive from before.
    Clear();
    try {
        if (CheckTag(stream, AbsTag) != AbsTag) {
            Clear();
            return false;
        }
        stream.ReadBuffer(m_record.Bytes.data(), RecordSize);
        for (auto& t : m_waveTables)
            if (ReadPresence(stream))
                t = ReadWaveTable(stream);
        if (ReadPresence(stream))
            m_colorTable = ReadColorTable(stream);
        if (CheckTag(stream, AbsTag) != AbsTag) {
            Clear();
            return false;
        }
        return true;
    } catch (const std::exception&) {
        Clear();
        return false;
    }
}

// Copies the record and deep-copies each table that is present. The copy's phases stay at the
// zeros set by its constructor.
std::unique_ptr<TKRAbs> TKRAbs::Clone() const {
    auto copy = std::make_unique<TKRAbs>();
    copy->m_record = m_record;
    for (size_t i = 0; i < m_waveTables.size(); ++i)
        if (m_waveTables[i])
            copy->m_waveTables[i] = std::make_unique<TWaveTable>(*m_waveTables[i]);
    if (m_colorTable)
        copy->m_colorTable = std::make_unique<TColorTable>(*m_colorTable);
    return copy;
}

// Every call starts a fresh frame; only an abstract the frame already carried is kept.
void RenderAbstract(TKRAbs& abstract, TCadr& frame, int firstBlank, int lastBlank, int count) {
    // The frame may carry this very abstract; clearing the frame must not free it.
    std::unique_ptr<TKRAbs> own = frame.Abstract() == &abstract ? frame.TakeAbstract() : nullptr;
    frame.Clear();
    if (own)
        frame.SetAbstract(std::move(own));
    frame.Header().SetFrameType(TFrameParams::FrameFinal);

    TAbsBlock blocks[TKRAbs::BlockCount];
    for (int b = 0; b < TKRAbs::BlockCount; ++b)
        blocks[b] = abstract.Block(b);
    double amp[TKRAbs::BlockCount][3];
    for (int b = 0; b < TKRAbs::BlockCount; ++b) {
        amp[b][0] = blocks[b].AmpX * Unit;
        amp[b][1] = blocks[b].AmpY * Unit;
        amp[b][2] = blocks[b].AmpZ * Unit;
    }
    // No axis may exceed the table range.
    for (int axis = 0; axis < 3; ++axis) {
        // When the absolute amplitudes on an axis add up to more than 1, all three are divided by
        // that sum. For example, X amplitudes of 16384, 8192 and 8192 units are 1, 0.5 and 0.5,
        // with sum 2, and become 0.5, 0.25 and 0.25.
        const double sum = std::fabs(amp[0][axis]) + std::fabs(amp[1][axis]) + std::fabs(amp[2][axis]);
        if (sum > 1.0)
            for (auto& a : amp)
                a[axis] /= sum;
    }

    // Selectors of 5 and up use the given custom table, or built-in waveform 0 when that table is
    // absent. Lower selectors go through BuiltInWaveform, which also maps negative ones to 0.
    auto waveform = [&abstract](int16_t selector, int customTable) -> const TWaveTable& {
        if (selector >= TKRAbs::FirstCustomWaveform) {
            const TWaveTable* custom = abstract.WaveTable(customTable);
            return custom ? *custom : BuiltInWaveform(0);
        }
        return BuiltInWaveform(selector);
    };
    // Custom tables 1..3 feed the main waves of blocks A..C, and 4 and 5 feed the modulation of A
    // and B.
    const TWaveTable* wave[TKRAbs::BlockCount] = {&waveform(blocks[0].Waveform, 1), &waveform(blocks[1].Waveform, 2),
                                                  &waveform(blocks[2].Waveform, 3)};
    const TWaveTable* mod[2] = {&waveform(blocks[0].ModWaveform, 4), &waveform(blocks[1].ModWaveform, 5)};
    // A selector of FirstCustomColorTable or more uses the custom table when there is one; 1 up to
    // that value picks a built-in table; 0 and negative selectors keep built-in table 0.
    const int16_t colorSelector = abstract.ColorTableIndex();
    const TColorTable* colors = &BuiltInColorTable(0);
    if (colorSelector >= TKRAbs::FirstCustomColorTable) {
        if (abstract.CustomColorTable())
            colors = abstract.CustomColorTable();
    } else if (colorSelector > 0) {
        colors = &BuiltInColorTable(colorSelector);
    }

    auto& ph = abstract.Phases();
    // count is clamped to 0..MaxCadrPoints; with 0 the frame gets no points.
    const int n = std::clamp(count, 0, MaxCadrPoints);
    for (int i = 0; i < n; ++i) {
        double sum[3] = {0.0, 0.0, 0.0};
        bool visible = true;
        for (int b = 0; b < TKRAbs::BlockCount; ++b) {
            const int base = 4 * b;
            const TWaveTable& t = *wave[b];
            const TWaveEntry& ex = t[EntryOf(ph[static_cast<size_t>(base + 0)])];
            const TWaveEntry& ey = t[EntryOf(ph[static_cast<size_t>(base + 1)])];
            const TWaveEntry& ez = t[EntryOf(ph[static_cast<size_t>(base + 2)])];
            double m = 1.0;
            if (b < 2) {
                const double depth = blocks[b].ModDepth * Unit;
                const TWaveEntry& em = (*mod[b])[EntryOf(ph[static_cast<size_t>(base + 3)])];
                // m = 1 - |d| + X·d, with X and d in table units. At depth 8192 (d = 0.5), X from
                // -16384 to 16384 moves m from 0 to 1; at -8192 the same X moves m from 1 to 0.
                m = 1.0 - std::fabs(depth) + em.X * depth * Unit;
                // A point goes dark when any sample it uses has Visible below 1, the modulation
                // samples of A and B included.
                visible = visible && em.Visible >= 1;
                Advance(ph[static_cast<size_t>(base + 3)], blocks[b].ModInc);
            }
            visible = visible && ex.Visible >= 1 && ey.Visible >= 1 && ez.Visible >= 1;
            // Each block's contribution is rounded on its own before it is added to the sum.
            sum[0] += RoundHalfEven(ex.X * m * amp[b][0]);
            sum[1] += RoundHalfEven(ey.Y * m * amp[b][1]);
            sum[2] += RoundHalfEven(ez.Z * m * amp[b][2]);
            // Phases advance after sampling, so the first point of a call uses the phases left by
            // the previous call.
            Advance(ph[static_cast<size_t>(base + 0)], blocks[b].IncX);
            Advance(ph[static_cast<size_t>(base + 1)], blocks[b].IncY);
            Advance(ph[static_cast<size_t>(base + 2)], blocks[b].IncZ);
        }
        // The colour phase advances once per point, by the record's colour increment.
        const uint32_t c = (*colors)[EntryOf(ph[PhColor])];
        Advance(ph[PhColor], abstract.ColorIncrement());
        // Points i with firstBlank <= i <= n - lastBlank are lit. For n = 100, firstBlank = 3 and
        // lastBlank = 5, points 3..95 are lit and points 0..2 and 96..99 get colour 0, but they
        // are still added.
        const bool lit = visible && i >= firstBlank && i <= n - lastBlank;
        // The summed values are doubled, and Y is also negated, before the point is stored.
        frame.AddXYZC(static_cast<float>(2.0 * sum[0]), static_cast<float>(-2.0 * sum[1]),
                      static_cast<float>(2.0 * sum[2]), lit ? static_cast<int32_t>(c) : 0);
    }
}

} // namespace core
