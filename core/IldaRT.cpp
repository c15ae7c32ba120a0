#include "core/IldaRT.h"

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/MyListRT.h"
#include "core/Stream.h"
#include "core/SystemRT.h"
#include "platform/os/FileSystem.h"
#include "platform/os/MessageService.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <vector>

namespace core {

std::atomic<int> IldaFrameLimit{0};

namespace {

constexpr std::array<uint8_t, 4> IldaMagic{'I', 'L', 'D', 'A'};
constexpr size_t IldaHeaderSize = 32;
constexpr size_t IldaFormatByte = 7;
constexpr size_t IldaRecordCountOffset = 24;
enum class IldaFormat : uint8_t { Indexed3D = 0, Indexed2D = 1, Palette = 2, True3D = 4, True2D = 5 };
constexpr uint8_t StatusBlanked = 0x40;
constexpr uint8_t StatusLastPoint = 0x80;
constexpr size_t PaletteRecordSize = 3;
// A palette section ends the file when fewer bytes than this follow one of its records.
constexpr int64_t PaletteTailBytes = 4;
constexpr double IldaFrameTime = 0.05;
constexpr int16_t IldaScanRate = 100; // percent
constexpr size_t WindowChunk = 64 * 1024;

constexpr int StandardColors = 64;
constexpr uint32_t White = 0xFFFFFF;
constexpr int PaletteColors32 = 32;

constexpr uint32_t Rgb(uint32_t rrggbb) {
    return (rrggbb >> 16 & 0xFF) | (rrggbb & 0xFF00) | (rrggbb & 0xFF) << 16;
}

constexpr uint32_t ColorOf(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint32_t>(red) | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue) << 16;
}

// The ILDA standard's default palette of 64 colours, as RRGGBB. Indexed files written without a palette
// section by other programs expect exactly these colours.
constexpr std::array<uint32_t, StandardColors> StandardRrggbb{
    0xFF0000, 0xFF1000, 0xFF2000, 0xFF3000, 0xFF4000, 0xFF5000, 0xFF6000, 0xFF7000, // red to orange
    0xFF8000, 0xFF9000, 0xFFA000, 0xFFB000, 0xFFC000, 0xFFD000, 0xFFE000, 0xFFF000, // orange to yellow
    0xFFFF00, 0xE0FF00, 0xC0FF00, 0xA0FF00, 0x80FF00, 0x60FF00, 0x40FF00, 0x20FF00, // yellow to green
    0x00FF00, 0x00FF24, 0x00FF49, 0x00FF6D, 0x00FF92, 0x00FFB6, 0x00FFDB, 0x00FFFF, // green to cyan
    0x00E3FF, 0x00C6FF, 0x00AAFF, 0x008EFF, 0x0071FF, 0x0055FF, 0x0038FF, 0x001CFF, // cyan to blue
    0x0000FF, 0x2000FF, 0x4000FF, 0x6000FF, 0x8000FF, 0xA000FF, 0xC000FF, 0xE000FF, // blue to magenta
    0xFF00FF, 0xFF20FF, 0xFF40FF, 0xFF60FF, 0xFF80FF, 0xFFA0FF, 0xFFC0FF, 0xFFE0FF, // magenta to white
    0xFFFFFF, 0xFFE0E0, 0xFFC0C0, 0xFFA0A0, 0xFF8080, 0xFF6060, 0xFF4040, 0xFF2020, // white to red
};

// The 256-colour palette, as RRGGBB.
constexpr std::array<uint32_t, TILDAPal::Size> Palette256Rrggbb{
    0x000000, 0xFFFFFF, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF, 0xFF8080, 0xFF8C80, 0xFF9780,
    0xFFA380, 0xFFAE80, 0xFFBA80, 0xFFC580, 0xFFD180, 0xFFDC80, 0xFFE880, 0xFFF380, 0xFFFF80, 0xF3FF80, 0xE8FF80,
    0xDCFF80, 0xD1FF80, 0xC5FF80, 0xBAFF80, 0xAEFF80, 0xA3FF80, 0x97FF80, 0x8CFF80, 0x80FF80, 0x80FF8C, 0x80FF97,
    0x80FFA3, 0x80FFAE, 0x80FFBA, 0x80FFC5, 0x80FFD1, 0x80FFDC, 0x80FFE8, 0x80FFF3, 0x80FFFF, 0x80F3FF, 0x80E8FF,
    0x80DCFF, 0x80D1FF, 0x80C5FF, 0x80BAFF, 0x80AEFF, 0x80A3FF, 0x8097FF, 0x808CFF, 0x8080FF, 0x8C80FF, 0x9780FF,
    0xA380FF, 0xAE80FF, 0xBA80FF, 0xC580FF, 0xD180FF, 0xDC80FF, 0xE880FF, 0xF380FF, 0xFF80FF, 0xFF80F3, 0xFF80E8,
    0xFF80DC, 0xFF80D1, 0xFF80C5, 0xFF80BA, 0xFF80AE, 0xFF80A3, 0xFF8097, 0xFF808C, 0xFF0000, 0xFF1700, 0xFF2E00,
    0xFF4600, 0xFF5D00, 0xFF7400, 0xFF8B00, 0xFFA200, 0xFFB900, 0xFFD100, 0xFFE800, 0xFFFF00, 0xE8FF00, 0xD1FF00,
    0xB9FF00, 0xA2FF00, 0x8BFF00, 0x74FF00, 0x5DFF00, 0x46FF00, 0x2EFF00, 0x17FF00, 0x00FF00, 0x00FF17, 0x00FF2E,
    0x00FF46, 0x00FF5D, 0x00FF74, 0x00FF8B, 0x00FFA2, 0x00FFB9, 0x00FFD1, 0x00FFE8, 0x00FFFF, 0x00E8FF, 0x00D1FF,
    0x00B9FF, 0x00A2FF, 0x008BFF, 0x0074FF, 0x005DFF, 0x0046FF, 0x002EFF, 0x0017FF, 0x0000FF, 0x1700FF, 0x2E00FF,
    0x4600FF, 0x5D00FF, 0x7400FF, 0x8B00FF, 0xA200FF, 0xB900FF, 0xD100FF, 0xE800FF, 0xFF00FF, 0xFF00E8, 0xFF00D1,
    0xFF00B9, 0xFF00A2, 0xFF008B, 0xFF0074, 0xFF005D, 0xFF0046, 0xFF002E, 0xFF0017, 0x800000, 0x800C00, 0x801700,
    0x802300, 0x802F00, 0x803A00, 0x804600, 0x805100, 0x805D00, 0x806900, 0x807400, 0x808000, 0x748000, 0x698000,
    0x5D8000, 0x518000, 0x468000, 0x3A8000, 0x2F8000, 0x238000, 0x178000, 0x0C8000, 0x008000, 0x00800C, 0x008017,
    0x008023, 0x00802F, 0x00803A, 0x008046, 0x008051, 0x00805D, 0x008069, 0x008074, 0x008080, 0x007480, 0x006980,
    0x005D80, 0x005180, 0x004680, 0x003A80, 0x002F80, 0x002380, 0x001780, 0x000C80, 0x000080, 0x0C0080, 0x170080,
    0x230080, 0x2F0080, 0x3A0080, 0x460080, 0x510080, 0x5D0080, 0x690080, 0x740080, 0x800080, 0x800074, 0x800069,
    0x80005D, 0x800051, 0x800046, 0x80003A, 0x80002F, 0x800023, 0x800017, 0x80000C, 0xFFC0C0, 0xFF4040, 0xC00000,
    0x400000, 0xFFFFC0, 0xFFFF40, 0xC0C000, 0x404000, 0xC0FFC0, 0x40FF40, 0x00C000, 0x004000, 0xC0FFFF, 0x40FFFF,
    0x00C0C0, 0x004040, 0xC0C0FF, 0x4040FF, 0x0000C0, 0x000040, 0xFFC0FF, 0xFF40FF, 0xC000C0, 0x400040, 0xFF6060,
    0xFFFFFF, 0xF5F5F5, 0xEBEBEB, 0xE0E0E0, 0xD5D5D5, 0xCBCBCB, 0xC0C0C0, 0xB5B5B5, 0xABABAB, 0xA0A0A0, 0x959595,
    0x8B8B8B, 0x808080, 0x757575, 0x6B6B6B, 0x606060, 0x555555, 0x4B4B4B, 0x404040, 0x353535, 0x2B2B2B, 0x202020,
    0x151515, 0x0B0B0B, 0x000000,
};

// The 32-colour table, as RRGGBB.
constexpr std::array<uint32_t, PaletteColors32> Palette32Rrggbb{
    0x000000, 0x464646, 0x4D4D4D, 0xFF0000, 0xFF8000, 0xFFFF00, 0x80FF00, 0x00FF00, 0x00FF80, 0x00FFFF, 0x0080FF,
    0x0000FF, 0x8000FF, 0xFF00FF, 0xFF0080, 0xFFFFFF, 0x804000, 0x008000, 0x008000, 0x00FF00, 0xFF8000, 0x333333,
    0x4D4D4D, 0x666666, 0x666666, 0x808080, 0x9A9A9A, 0x9A9A9A, 0xB3B3B3, 0xCDCDCD, 0x9A9A9A, 0xFFFF00,
};

std::unique_ptr<TILDAPal> g_standardPalette;
std::unique_ptr<TILDAPal> g_palette256;
std::unique_ptr<TILDAPal> g_palette32;

int16_t BE16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
}

// A forward reader that keeps a window of the stream in memory, so that searching damaged data byte by
// byte costs no system call per byte and a section is taken in one block.
class TWindowReader {
public:
    explicit TWindowReader(TStream& stream) : m_stream(stream), m_buffer(WindowChunk) {
        m_windowStart = stream.Position();
        m_size = stream.Size();
    }

    int64_t Position() const { return m_windowStart + static_cast<int64_t>(m_begin); }
    int64_t Size() const { return m_size; }
    const uint8_t* Data() const { return m_buffer.data() + m_begin; }
    size_t Available() const { return m_end - m_begin; }
    void Advance(size_t n) {
        assert(n <= Available() && "advancing past the bytes read");
        m_begin += n;
    }

    // Makes n bytes available at the cursor; false when the stream ends first.
    bool Ensure(size_t n) {
        if (Available() >= n)
            return true;
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, Available());
            m_windowStart += static_cast<int64_t>(m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_buffer.size() < n)
            m_buffer.resize(n);
        while (m_end < n) {
            const int64_t got = m_stream.Read(m_buffer.data() + m_end, static_cast<int64_t>(m_buffer.size() - m_end));
            if (got <= 0)
                return false;
            m_end += static_cast<size_t>(got);
        }
        return true;
    }

    // Moves forward to the next "ILDA" tag; false when the stream ends before one.
    bool FindTag() {
        while (Ensure(IldaMagic.size())) {
            const uint8_t* begin = Data();
            const uint8_t* end = begin + Available();
            const uint8_t* hit = std::search(begin, end, IldaMagic.begin(), IldaMagic.end());
            if (hit != end) {
                Advance(static_cast<size_t>(hit - begin));
                return true;
            }
            // Keep the last bytes, which may start a tag that the next read completes.
            Advance(Available() - (IldaMagic.size() - 1));
        }
        return false;
    }

private:
    TStream& m_stream;
    std::vector<uint8_t> m_buffer;
    int64_t m_windowStart = 0;
    int64_t m_size = 0;
    size_t m_begin = 0;
    size_t m_end = 0;
};

struct RecordLayout {
    size_t size = 0;
    bool hasZ = false;
    bool trueColor = false;
};

// The point formats; false for the palette and unknown formats.
bool PointLayout(uint8_t format, RecordLayout& layout) {
    switch (static_cast<IldaFormat>(format)) {
    case IldaFormat::Indexed3D:
        layout = {8, true, false};
        return true;
    case IldaFormat::Indexed2D:
        layout = {6, false, false};
        return true;
    case IldaFormat::True3D:
        layout = {10, true, true};
        return true;
    case IldaFormat::True2D:
        layout = {8, false, true};
        return true;
    default:
        return false;
    }
}

bool IsKnownFormat(uint8_t format) {
    RecordLayout ignored;
    return PointLayout(format, ignored) || format == static_cast<uint8_t>(IldaFormat::Palette);
}

// Fills the frame with the records of one point section and gives the encoding the frame is stored with.
// Every record the section header counts is read: many programs set the last-point bit on a record before
// the end of the section, and stopping there would lose most of such a drawing. A section beyond what a
// frame holds keeps its first 8192 points. The encoding is the one TCadr::ChooseEncoding would pick, found
// on the way so that storing the frame needs no second pass over its points.
int ReadPointRecords(const uint8_t* data, int count, const RecordLayout& layout, const TILDAPal& palette,
                     TCadr& frame) {
    const size_t statusAt = layout.hasZ ? 6 : 4;
    const int kept = std::min(count, MaxCadrPoints);
    TPointRec* points = frame.Points();
    int16_t minY = 0;
    int16_t minZ = 0, maxZ = 0;
    for (int i = 0; i < kept; ++i, data += layout.size) {
        const int16_t y = BE16(data + 2);
        const int16_t z = layout.hasZ ? BE16(data + 4) : int16_t{0};
        TPointRec& p = points[i];
        p = TPointRec{};
        p.X = BE16(data);
        // Negated in 32 bits, so that -32768 turns into +32768 instead of overflowing.
        p.Y = static_cast<float>(-static_cast<int32_t>(y));
        p.Z = z;
        const uint8_t status = data[statusAt];
        if (status & StatusBlanked)
            p.Color = 0;
        else if (layout.trueColor) // blue, green, red
            p.Color = static_cast<int32_t>(ColorOf(data[statusAt + 3], data[statusAt + 2], data[statusAt + 1]));
        else
            p.Color = static_cast<int32_t>(palette.GetColor(data[statusAt + 1]));
        if (i == 0) {
            minY = y;
            minZ = maxZ = z;
        } else {
            minY = std::min(minY, y);
            minZ = std::min(minZ, z);
            maxZ = std::max(maxZ, z);
        }
    }
    frame.SetCount(kept);
    // X and Z come from 16-bit fields; only Y = -32768 turned into +32768 leaves the 16-bit range.
    if (minY == std::numeric_limits<int16_t>::min())
        return EncodingFull32;
    if (minZ != maxZ || minZ != 0)
        return EncodingFull16;
    return EncodingFlat16;
}

// True when the bytes left at the end of the file, too few for a section, are the start of one: the file
// was cut inside a section header or right after it. An end header, padding or other bytes are not.
bool CutHeaderAt(const uint8_t* rest, size_t available) {
    if (available < IldaMagic.size() || !std::equal(IldaMagic.begin(), IldaMagic.end(), rest))
        return false;
    if (available < IldaHeaderSize)
        return true;
    return BE16(rest + IldaRecordCountOffset) != 0;
}

// Calls the load-finished hook however the load ends.
class TLoadProgress {
public:
    TLoadProgress(TStream& stream, int64_t size) : m_stream(stream) {
        LoadCancelled = false;
        if (size > LoadProgressThreshold)
            NotifyLoad(LoadStartedHook, nullptr);
    }
    ~TLoadProgress() { NotifyLoad(LoadFinishedHook, nullptr); }
    TLoadProgress(const TLoadProgress&) = delete;
    TLoadProgress& operator=(const TLoadProgress&) = delete;

    void Step(int frames) {
        if (frames % LoadStepInterval == 0 && frames != m_lastReported) {
            m_lastReported = frames;
            NotifyLoad(LoadStepHook, &m_stream);
        }
    }

private:
    TStream& m_stream;
    int m_lastReported = -1;
};

} // namespace

// ---- TILDAPal -------------------------------------------------------------------------------------------

void TILDAPal::LoadDefault() {
    for (int i = 0; i < Size; ++i)
        m_colors[static_cast<size_t>(i)] = i < StandardColors ? Rgb(StandardRrggbb[static_cast<size_t>(i)]) : White;
}

void TILDAPal::Load256() {
    for (size_t i = 0; i < m_colors.size(); ++i)
        m_colors[i] = Rgb(Palette256Rrggbb[i]);
}

void TILDAPal::Load32() {
    for (size_t i = 0; i < m_colors.size(); ++i)
        m_colors[i] = Rgb(Palette32Rrggbb[i % PaletteColors32]);
}

std::unique_ptr<TILDAPal> TILDAPal::Clone() const {
    return std::make_unique<TILDAPal>(*this);
}

uint32_t TILDAPal::GetColor(int index) const {
    return index >= 0 && index < Size ? m_colors[static_cast<size_t>(index)] : 0;
}

void TILDAPal::SetColor(int index, uint32_t colour) {
    if (index >= 0 && index < Size)
        m_colors[static_cast<size_t>(index)] = colour;
}

// ---- Program-wide palettes ------------------------------------------------------------------------------

void CreateIldaPalettes() {
    g_standardPalette = std::make_unique<TILDAPal>();
    g_standardPalette->LoadDefault();
    g_palette256 = std::make_unique<TILDAPal>();
    g_palette256->Load256();
    g_palette32 = std::make_unique<TILDAPal>();
    g_palette32->Load32();
}

void FreeIldaPalettes() {
    g_standardPalette.reset();
    g_palette256.reset();
    g_palette32.reset();
}

void InitIldaUnit() {
    WriteLog("Create palettes for ILDA files", LogUnitStart);
    CreateIldaPalettes();
}

const TILDAPal* IldaStandardPalette() {
    return g_standardPalette.get();
}

const TILDAPal* Ilda256Palette() {
    return g_palette256.get();
}

const TILDAPal* Ilda32Palette() {
    return g_palette32.get();
}

// ---- The reader -----------------------------------------------------------------------------------------

bool IsIldaFile(const std::string& fileName) {
    try {
        if (!os::FileExists(fileName))
            return false;
        TFileStream file(fileName, TFileStream::Mode::OpenRead);
        std::array<uint8_t, IldaHeaderSize> header{};
        if (file.Read(header.data(), header.size()) != static_cast<int64_t>(header.size()))
            return false;
        return std::equal(IldaMagic.begin(), IldaMagic.end(), header.begin()) && header[4] == 0 && header[5] == 0 &&
               header[6] == 0 && IsKnownFormat(header[IldaFormatByte]);
    } catch (const std::exception&) {
        return false;
    }
}

bool LoadIldaFile(const std::string& fileName, TBoxList& list, const TILDAPal* palette) {
    TFileStream file(fileName, TFileStream::Mode::OpenRead);
    const TIldaLoadResult result = LoadIldaStream(file, list, palette);
    // A file that gave no frame gives one empty frame, which the caller refuses with its own message; only
    // a file that gave frames is told about here. A file cut short, with damaged sections and with frames
    // beyond a frame's points is told about all of them in one message, so that a caller loading many files
    // shows one message for each file at most.
    if (result.FramesRead == 0)
        return result.End == IldaLoadEnd::Complete;
    const auto frames = [](int n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); };
    TPartialRead part;
    if (result.End == IldaLoadEnd::Truncated) {
        WriteLog("ILDA Loader, \"" + fileName + "\" ends early after " + frames(result.FramesRead), LogWarning);
        part.EndsEarly = true;
        part.FramesRead = result.FramesRead;
    }
    if (result.SectionsDamaged > 0) {
        WriteLog("ILDA Loader, \"" + fileName + "\": " + std::to_string(result.SectionsDamaged) +
                     " damaged section(s) skipped",
                 LogWarning);
        part.SectionsSkipped = result.SectionsDamaged;
    }
    if (result.FramesCut > 0) {
        WriteLog("ILDA Loader, \"" + fileName + "\": " + frames(result.FramesCut) + " cut to " +
                     std::to_string(MaxCadrPoints) + " points",
                 LogWarning);
        part.FramesCut = result.FramesCut;
    }
    TellFileReadInPart(fileName, part);
    return result.End == IldaLoadEnd::Complete;
}

TIldaLoadResult LoadIldaStream(TStream& stream, TBoxList& list, const TILDAPal* palette) {
    TWindowReader reader(stream);
    IldaLoadEnd end = IldaLoadEnd::Complete;
    int framesCut = 0;
    int sectionsDamaged = 0;
    {
        TLoadProgress progress(stream, reader.Size());
        list.Clear();
        // Palette sections of the file change this copy only.
        std::unique_ptr<TILDAPal> colours;
        if (palette)
            colours = palette->Clone();
        else if (IldaStandardPalette())
            colours = IldaStandardPalette()->Clone();
        else {
            colours = std::make_unique<TILDAPal>();
            colours->LoadDefault();
        }
        auto frame = std::make_unique<TCadr>();
        bool toldUnsupported = false;

        for (;;) {
            progress.Step(list.Count());
            if (LoadCancelled) {
                end = IldaLoadEnd::Cancelled;
                break;
            }
            if (reader.Position() + static_cast<int64_t>(IldaHeaderSize) >= reader.Size()) {
                const auto rest = static_cast<size_t>(reader.Size() - reader.Position());
                if (reader.Ensure(rest) && CutHeaderAt(reader.Data(), rest))
                    end = IldaLoadEnd::Truncated;
                break;
            }
            if (!reader.Ensure(IldaHeaderSize)) {
                end = IldaLoadEnd::Truncated;
                break;
            }
            const uint8_t* header = reader.Data();
            if (!std::equal(IldaMagic.begin(), IldaMagic.end(), header)) {
                WriteLog("ILDA Loader, damaged segment detected", LogWarning);
                ++sectionsDamaged;
                // The search starts one byte on, so a tag inside the damaged bytes is still found.
                reader.Advance(1);
                if (!reader.FindTag())
                    break;
                continue;
            }
            const uint8_t format = header[IldaFormatByte];
            const int count = static_cast<uint16_t>(BE16(header + IldaRecordCountOffset));
            if (count == 0)
                break;

            RecordLayout layout;
            if (PointLayout(format, layout)) {
                reader.Advance(IldaHeaderSize);
                const size_t bytes = static_cast<size_t>(count) * layout.size;
                if (!reader.Ensure(bytes)) {
                    end = IldaLoadEnd::Truncated;
                    break;
                }
                frame->CopyParamFrom(DefaultFrameParams());
                frame->Header().SetFrameType(TFrameParams::FrameFinal);
                frame->Header().SetScanMode(TFrameParams::ScanByRate);
                frame->Header().SetScanRate(IldaScanRate);
                const int encoding = ReadPointRecords(reader.Data(), count, layout, *colours, *frame);
                if (count > MaxCadrPoints)
                    ++framesCut;
                reader.Advance(bytes);
                auto box = std::make_unique<TBoxEx>();
                box->StoreCadr(frame.get(), encoding);
                list.AddFrame(std::move(box));
            } else if (format == static_cast<uint8_t>(IldaFormat::Palette)) {
                reader.Advance(IldaHeaderSize);
                bool ended = false;
                for (int j = 0; j < count && !ended; ++j) {
                    if (!reader.Ensure(PaletteRecordSize)) {
                        end = IldaLoadEnd::Truncated;
                        ended = true;
                        break;
                    }
                    const uint8_t* rgb = reader.Data();
                    // Entries beyond the palette's 256 are read past.
                    colours->SetColor(j, ColorOf(rgb[0], rgb[1], rgb[2]));
                    reader.Advance(PaletteRecordSize);
                    if (reader.Size() - reader.Position() < PaletteTailBytes) {
                        if (j != count - 1)
                            end = IldaLoadEnd::Truncated;
                        ended = true;
                    }
                }
                if (ended)
                    break;
            } else {
                // One message per load: a file of many such sections would otherwise ask once for each.
                if (!toldUnsupported) {
                    toldUnsupported = true;
                    WideMsgDlg(u"File contains unsupported frame format. Program will try to search\r\nthe next frame "
                               u"data, but this file maybe loaded as empty frame list",
                               os::mtWarning, os::mbOK);
                }
                reader.Advance(1);
                if (!reader.FindTag())
                    break;
                continue;
            }
            const int limit = IldaFrameLimit.load();
            if (limit > 0 && list.Count() >= limit)
                break;
        }
    }

    while (list.Count() > 0 && list.GetFrame(list.Count() - 1)->Count() == 0)
        list.Delete(list.Count() - 1);
    list.FrameTime = IldaFrameTime;
    list.PlayMode = PlayLoop;
    const int framesRead = list.Count();
    if (list.Count() == 0)
        list.AddFrame(std::make_unique<TBoxEx>());
    return {end, framesRead, framesCut, sectionsDamaged};
}

} // namespace core
