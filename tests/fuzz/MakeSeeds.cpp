// Writes the seed corpora of the fuzz targets, each made by the program's own writers where it has one
// (frame lists, frame records, workspace files, settings files, BT sequences, fonts, effects, the built-in
// firmware images, the clipboard, the card's system area, log files) and from readable code for the formats
// it only reads (ILDA, KRA, PLT, KR fonts, the status stream, the board's command replies). Seeds of targets that pick a reader by their
// first byte start with that byte.
//   fuzz_seeds OUTPUT_FOLDER     (tests/fuzz/seeds is the checked-in corpus)
#include "core/AbsRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/EffectRT.h"
#include "core/FrameListRT.h"
#include "core/FrameParams.h"
#include "core/LogFileFormat.h"
#include "core/MyListRT.h"
#include "core/Stream.h"
#include "core/VFontRT.h"
#include "platform/os/Clipboard.h"
#include "platform/os/IniFile.h"
#include "show/BtSequenceRT.h"
#include "show/CardAccess.h"
#include "show/CuePropsRT.h"
#include "show/QuoravelRT.h"
#include "show/FirmwareDM.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Root folder from argv[1]; each target gets its own subfolder below it, made by Write on first
// use.
fs::path g_out;

// Overwrites g_out/target/name with the bytes. A failed flush prints the error and exits with
// status 1, so main does not reach its return 0 after a failed write.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(g_out / target);
    std::ofstream out(g_out / target / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::perror(name.c_str());
        std::exit(1);
    }
}

// Puts the selector byte in front, for targets that pick their reader by the first byte; e.g.
// Prefixed(1, {9, 8}) gives {1, 9, 8}.
Bytes Prefixed(uint8_t first, const Bytes& bytes) {
    Bytes out{first};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Copies Size() bytes from Memory(), whatever the stream's current position is.
Bytes StreamBytes(core::TMemoryStream& stream) {
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Reads the file whole as raw bytes; a file that cannot be opened gives an empty vector.
Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Files that the program's writers need on disk go to the temporary program folder, not to the
// output folder.
std::string Scratch(const std::string& name) {
    return fuzz::ProgramFolder() + "/" + name;
}

// Big-endian: 0x1234 appends 0x12 and then 0x34.
void Be16(Bytes& bytes, uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
}

// ---- Frames and lists.

std::unique_ptr<core::TBoxEx> MakeFrame(int points, int seed, bool threeD) {
    core::TCadr frame;
    for (int p = 0; p < points; ++p) {
        // Gives repeatable coordinates in -30000..29999; e.g. seed 1, point 0 gives 7919 % 60000 -
        // 30000 = -22081.
        const int v = (seed * 7919 + p * 1031) % 60000 - 30000;
        // y is (v * 3) % 30000, which keeps the sign of v. z is set only for 3D frames, at 40 per
        // point. Points 0, 5, 10 and so on get colour 0; the others get v times a constant, masked
        // to its low 24 bits.
        frame.AddXYZC(static_cast<float>(v), static_cast<float>((v * 3) % 30000), threeD ? static_cast<float>(p * 40) : 0.0f,
                      p % 5 == 0 ? 0 : 0x00FFFFFF & (static_cast<uint32_t>(v) * 2654435761u));
    }
    auto box = std::make_unique<core::TBoxEx>();
    // The points go into the TBoxEx through StoreCadr; the TCadr itself is a local that ends with
    // the function.
    box->StoreCadr(&frame);
    return box;
}

// Builds three frames: 12 flat points, 7 points with depth, and an empty frame that carries a
// TKRAbs abstract. Each seed therefore holds plain, deep and abstract frames.
std::unique_ptr<core::TBoxList> MakeCue(int seed) {
    auto cue = std::make_unique<core::TBoxList>();
    cue->AddFrame(MakeFrame(12, seed, false));
    cue->AddFrame(MakeFrame(7, seed + 1, true));
    auto abstract = MakeFrame(0, seed, false);
    abstract->SetAbstract(std::make_unique<core::TKRAbs>());
    cue->AddFrame(std::move(abstract));
    cue->FrameTime = 0.04;
    // PlayMode cycles through 0, 1, 2 as the seed grows.
    cue->PlayMode = static_cast<uint16_t>(seed % 3);
    // UID and date are set through TCueProps on the cue; e.g. seed 1 gives UID 1001 and date
    // 45001.0.
    show::TCueProps props(*cue);
    props.SetUID(static_cast<uint16_t>(1000 + seed));
    props.SetDate(45000.0 + seed);
    return cue;
}

// The selectors match FuzzLpc's data[0] & 1: 0 for LoadFromStream, fed by SaveToStream output, and
// 1 for ReadFromStreamFast, fed by WriteToMemStream output.
void FrameLists() {
    auto cue = MakeCue(1);
    core::TMemoryStream file;
    cue->SaveToStream(file);
    Write("lpc", "stream", Prefixed(0, StreamBytes(file)));
    core::TMemoryStream memory;
    cue->WriteToMemStream(memory);
    Write("lpc", "memory", Prefixed(1, StreamBytes(memory)));

    // Each frame is written twice in frame_record: selector 0 holds its SaveDirect bytes and
    // selector 1 its SaveToStream bytes.
    for (int i = 0; i < cue->Count(); ++i) {
        core::TMemoryStream direct;
        cue->GetFrame(i)->SaveDirect(direct);
        Write("frame_record", "direct" + std::to_string(i), Prefixed(0, StreamBytes(direct)));
        core::TMemoryStream record;
        cue->GetFrame(i)->SaveToStream(record);
        Write("frame_record", "record" + std::to_string(i), Prefixed(1, StreamBytes(record)));
    }

    auto& clipboard = os::Clipboard();
    // A seed is written only when both the copy and Open succeed, and only if a CF_ZQSBoxList
    // block is present. Close is called only after a successful Open.
    if (cue->CopyToClipboard() && clipboard.Open()) {
        if (auto block = clipboard.GetData(core::CF_ZQSBoxList))
            Write("clipboard", "frames", Prefixed(0, *block));
        clipboard.Close();
    }
}

// Saves an empty workspace, then one with cues in slots 1 and 432. Each is saved to a scratch file
// and read back as the seed.
void Workspaces() {
    show::TWorkspace workspace;
    workspace.SaveWorkSpace(Scratch("empty.olw"));
    Write("workspace", "empty", FileBytes(Scratch("empty.olw")));
    workspace.SetItem(1, MakeCue(1));
    workspace.SetItem(432, MakeCue(2));
    workspace.SaveWorkSpace(Scratch("two.olw"));
    Write("workspace", "two", FileBytes(Scratch("two.olw")));
}

// ---- Files the program only reads, from readable code.

void Ilda() {
    // Builds a 32-byte section header: "ILDA", three zero bytes, the format, 16 name bytes, the
    // point count, the words 0 and 1, and two zero bytes (8 + 16 + 6 + 2).
    auto header = [](Bytes& b, uint8_t format, uint16_t count) {
        const uint8_t head[8] = {'I', 'L', 'D', 'A', 0, 0, 0, format};
        b.insert(b.end(), head, head + 8);
        b.insert(b.end(), 16, 'n');
        Be16(b, count);
        Be16(b, 0);
        Be16(b, 1);
        b.push_back(0);
        b.push_back(0);
    };
    // Formats 0 and 4 carry a z word. Formats 0 and 1 take one palette index byte per point;
    // formats 4 and 5 take three colour bytes. The format 1 seed starts with a format 2 section of
    // two 3-byte entries.
    for (uint8_t format : {0, 1, 4, 5}) {
        Bytes b;
        if (format == 1) {
            header(b, 2, 2); // a palette section first
            b.insert(b.end(), {255, 0, 0, 0, 255, 0});
        }
        header(b, format, 3);
        for (int p = 0; p < 3; ++p) {
            // The values -1000, 0 and 1000 are cast to uint16_t, so -1000 is stored in two's
            // complement as 0xFC18.
            Be16(b, static_cast<uint16_t>(p * 1000 - 1000));
            Be16(b, static_cast<uint16_t>(p * 700));
            if (format == 0 || format == 4)
                Be16(b, static_cast<uint16_t>(p * 30));
            // The first point gets 0x40, the last 0x80, and the middle one 0.
            b.push_back(p == 0 ? 0x40 : p == 2 ? 0x80 : 0x00);
            if (format == 0 || format == 1)
                b.push_back(static_cast<uint8_t>(p + 1));
            else
                b.insert(b.end(), {static_cast<uint8_t>(p * 80), 200, 30});
        }
        // A header with a count of zero closes the file.
        header(b, 0, 0);
        Write("ilda", "format" + std::to_string(format), b);
    }
}

// After "LAZR" and a frame count of 2 come two 36-byte frame headers (4 zero bytes, 3 points, the
// 2D flag, 100, 26 zero bytes), and then the points of both frames.
void Kra() {
    for (bool twoD : {false, true}) {
        Bytes b{'L', 'A', 'Z', 'R'};
        Be16(b, 2);
        for (int f = 0; f < 2; ++f) {
            b.insert(b.end(), 4, 0);
            Be16(b, 3);
            Be16(b, twoD ? 1 : 0);
            Be16(b, 100);
            b.insert(b.end(), 26, 0);
        }
        for (int f = 0; f < 2; ++f) {
            for (int p = 0; p < 3; ++p) {
                // Adding f makes the x values of the two frames differ by one.
                Be16(b, static_cast<uint16_t>(p * 900 - 900 + f));
                Be16(b, static_cast<uint16_t>(p * 500));
                if (!twoD)
                    Be16(b, static_cast<uint16_t>(p * 20));
                b.push_back(p == 0 ? 0x40 : 0);
                b.push_back(static_cast<uint8_t>(p + 4));
            }
        }
        Write("kra", twoD ? "flat" : "deep", b);
    }
}

void Plt() {
    const std::string text = "IN;\nSP1;\nPU100,200;\nPD300,-400;\nPD-500,600;\nPU0,0;\nSP2;\nPD700,800;\n";
    Write("plt", "pens", Bytes(text.begin(), text.end()));
}

// The header is a 2-byte limit, 256 offset words and a 64-byte name: 2 + 512 + 64 = 578 bytes.
// Each character takes 5 + 9 = 14 words, so 'A' sits at word 289 and 'B' at word 303.
Bytes KrFont() {
    constexpr int Codes = 256;
    constexpr int NameSize = 64;
    Bytes b;
    const size_t header = 2 + 2 * Codes + NameSize;
    // Two characters, 'A' and 'B', each one stroke of three points; offsets are in words.
    Bytes chars;
    std::map<int, uint16_t> offsets;
    for (int code : {'A', 'B'}) {
        offsets[code] = static_cast<uint16_t>((header + chars.size()) / 2);
        Be16(chars, static_cast<uint16_t>(code));
        Be16(chars, 160); // width
        Be16(chars, 0);
        Be16(chars, 1); // strokes
        Be16(chars, 3); // points
        for (int p = 0; p < 3; ++p) {
            Be16(chars, 0);
            Be16(chars, static_cast<uint16_t>(p * 64 + code));
            Be16(chars, static_cast<uint16_t>(p * 128));
        }
    }
    Be16(b, 0xFFFF); // the size limit
    for (int code = 0; code < Codes; ++code)
        Be16(b, offsets.count(code) ? offsets[code] : 0);
    const std::string name = "Seed font";
    b.insert(b.end(), name.begin(), name.end());
    // The 9-character name is padded with 55 zero bytes to fill 64.
    b.insert(b.end(), NameSize - name.size(), 0);
    b.insert(b.end(), chars.begin(), chars.end());
    return b;
}

// Selector 1 holds the raw KR font file. Selector 0 holds the TVFont stream, written only if
// importing the same file succeeds.
void Fonts() {
    const Bytes file = KrFont();
    Write("krf", "file", Prefixed(1, file));
    const std::string path = Scratch("seed.krf");
    // The temporary ofstream is flushed and closed at the end of this statement, before
    // ImportKrFontFile opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    core::TVFont font;
    if (font.ImportKrFontFile(path)) {
        core::TMemoryStream stream;
        font.SaveToStream(stream);
        Write("krf", "stream", Prefixed(0, StreamBytes(stream)));
    }
}

// A key path of three keys: RotZ 0, 0.5 and 1.0, MoveX 0, 100 and 200, unit size and length 1.
void Effects() {
    core::TEffect path(core::EffectKeyPath);
    for (int k = 0; k < 3; ++k) {
        core::TEffectKey key;
        key.RotZ = 0.5f * static_cast<float>(k);
        key.SizeX = key.SizeY = key.SizeZ = 1.0f;
        key.MoveX = 100.0f * static_cast<float>(k);
        key.Length = 1.0f;
        path.Keys.push_back(key);
    }
    core::TMemoryStream les;
    path.SaveToStream(les);
    // Selector 1 holds the single effect stream and selector 0 the effect-list file. In the
    // clipboard target, effects go under 1 and frames under 0.
    Write("les", "keypath", Prefixed(1, StreamBytes(les)));

    core::TEffList list;
    list.Add(std::make_unique<core::TEffect>(core::EffectRotateX));
    list.Add(std::make_unique<core::TEffect>(core::EffectKeyPath));
    // Items(1) is the key-path effect added second; it gets the same three keys.
    list.Items(1)->Keys = path.Keys;
    if (list.SaveToFile(Scratch("seed.efl")))
        Write("les", "list", Prefixed(0, FileBytes(Scratch("seed.efl"))));

    if (core::CopyListToClipboard(core::CF_ZQSEffList, list) && os::Clipboard().Open()) {
        if (auto block = os::Clipboard().GetData(core::CF_ZQSEffList))
            Write("clipboard", "effects", Prefixed(1, *block));
        os::Clipboard().Close();
    }
}

// Builds "Chase" with 3 steps and "Pulse" with 4. Each step is filled with k * 40 + s; e.g. step 2
// of Pulse is 81 throughout.
void BtSequences() {
    show::TBtSequenceList list;
    for (int s = 0; s < 2; ++s) {
        auto sequence = std::make_unique<show::TBtSequence>();
        sequence->Name = s == 0 ? u"Chase" : u"Pulse";
        for (int k = 0; k < 3 + s; ++k) {
            sequence->AddStep(-1);
            sequence->Steps[static_cast<size_t>(k)].fill(static_cast<uint8_t>(k * 40 + s));
        }
        list.Add(std::move(sequence));
    }
    if (list.SaveToFile(Scratch("seed.bts")))
        Write("bt_sequence", "two", FileBytes(Scratch("seed.bts")));
}

void Settings() {
    const std::string path = Scratch("seed.ini");
    {
        os::TIniFile ini(path);
        show::TScannerConfig config;
        config.SaveToIni(ini);
        core::TFrameParams header;
        core::WriteFrameParams(ini, "Frame", header);
        ini.UpdateFile();
    }
    Write("ini", "settings", FileBytes(path));
}

void Firmware() {
    show::TFirmwareModule& module = show::FirmwareModule();
    // Keeps the first maxLines lines, each ended with '\n'. The end record is appended only when
    // lines were cut.
    auto joined = [](const show::TTextData& text, size_t maxLines) {
        Bytes b;
        for (size_t i = 0; i < text.Lines().size() && i < maxLines; ++i) {
            b.insert(b.end(), text.Lines()[i].begin(), text.Lines()[i].end());
            b.push_back('\n');
        }
        // The end-of-file record, so a cut image still ends as a file does.
        const std::string end = ":00000001FF\n";
        if (maxLines < text.Lines().size())
            b.insert(b.end(), end.begin(), end.end());
        return b;
    };
    constexpr size_t SeedLines = 48;
    // Both selector 0 and selector 1 are built from the UI_VAM image; selector 2 is built from BT.
    Write("hex", "controller", Prefixed(0, joined(module.UI_VAM, SeedLines)));
    Write("hex", "ui", Prefixed(1, joined(module.UI_VAM, SeedLines)));
    Write("hex", "bt", Prefixed(2, joined(module.BT, SeedLines)));

    // The first records of the main image, and the same held as the stored property.
    constexpr int64_t SeedRecords = 6;
    core::TMemoryStream& main = module.Main.GetStream();
    // Six records of 1 + 256 + 1 = 258 bytes give at most 1548 bytes, or fewer if the image is
    // shorter.
    const int64_t bytes = std::min<int64_t>(main.Size(), SeedRecords * (1 + 256 + 1));
    Bytes image(main.Memory(), main.Memory() + bytes);
    Write("firmware_image", "records", Prefixed(0, image));
    // The same bytes are loaded into TBinaryData and written with WriteTheData for selector 1.
    show::TBinaryData stored;
    core::TMemoryStream part;
    part.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
    part.SetPosition(0);
    stored.LoadFromStream(&part);
    core::TMemoryStream property;
    stored.WriteTheData(property);
    Write("firmware_image", "property", Prefixed(1, StreamBytes(property)));
}

void StatusStream() {
    const Bytes stream{0xF5, 0xF6, 0xC8, 0x01, 0x2C, 0xFE, 0xFA, 1, 2, 3, 4, 5, 6, 7, 0xF7, 0xF8, 0xF9, 0xFC, 0xFF, 0x00, 0xC9};
    // In FuzzStatusStream the first byte sets the transfer size: 7 % 64 + 1 = 8 bytes here, and 0
    // gives one byte per call.
    Write("status_stream", "all", Prefixed(7, stream)); // transfers of 8 bytes
    Write("status_stream", "single", Prefixed(0, stream));
}

// Replies as a board with a 64 MB card gives them, each after the selector of its command in the fuzz target
// (0 info, 1 second info, 2 board information, 3 ping, 4 page read, 5 block check).
void CommandReplies() {
    // Returns the low 8 bits of the byte sum from index from; passing 1 leaves the reply code out.
    auto sum = [](const Bytes& bytes, size_t from) {
        unsigned total = 0;
        for (size_t i = from; i < bytes.size(); ++i)
            total += bytes[i];
        return static_cast<uint8_t>(total);
    };
    Bytes seed;
    // Version 3.0 build 0xBC, maker and device codes, 32 x 256 blocks of 32 pages, no bad block, first good 2.
    const Bytes info{0xF3, 3, 0, 0xBC, 0xEC, 0x76, 0, 0, 0x05, 32, 32, 0, 2, 0};
    seed.push_back(0);
    seed.insert(seed.end(), info.begin(), info.end());
    Bytes info2{0x80};
    for (size_t i = 0; i < show::InfoBytesCount; ++i)
        info2.push_back(i == show::FlashCodeInfoByte ? 0x76 : static_cast<uint8_t>(i * 3));
    seed.push_back(1);
    seed.insert(seed.end(), info2.begin(), info2.end());
    Bytes boardInfo{0xEE};
    for (size_t i = 0; i < show::BoardInfoBlockSize; ++i)
        boardInfo.push_back(static_cast<uint8_t>(i < 16 ? 0x30 + i : 0));
    boardInfo.push_back(sum(boardInfo, 1));
    seed.push_back(2);
    seed.insert(seed.end(), boardInfo.begin(), boardInfo.end());
    seed.insert(seed.end(), {3, 0xF5});
    Bytes page{0xE0};
    for (size_t i = 0; i < show::CardPageSize; ++i)
        page.push_back(static_cast<uint8_t>(i < 64 ? i : 0xFF));
    page.push_back(sum(page, 1));
    seed.push_back(4);
    seed.insert(seed.end(), page.begin(), page.end());
    seed.insert(seed.end(), {5, 0xDC, 1});
    Write("command_replies", "a_session", seed);
}

// A card in memory: what the system area writes is what it reads back.
class MemoryCard final : public show::ICardAccess {
public:
    // Every byte returned is also appended to served, in reading order; served becomes the
    // sys_area seed.
    int ReadPage(int block, int page, uint8_t* buffer) override {
        show::TSystemArea::TPage& stored = Page(block, page);
        std::memcpy(buffer, stored.data(), stored.size());
        served.insert(served.end(), stored.begin(), stored.end());
        return 0;
    }
    int ASWritePage(int block, int page, const uint8_t* data) override {
        std::memcpy(Page(block, page).data(), data, show::CardPageSize);
        return 0;
    }
    int EraseBlock(int block, const show::CardProgress&) override {
        // Only pages already stored are refilled; pages never touched read as erased through Page
        // anyway.
        for (auto& [key, page] : m_pages)
            if (key.first == block)
                page.fill(0xFF);
        return 0;
    }
    // These three values become the first three words of the seed, which ReplayCard reads back
    // with Take16.
    int FirstGoodBlock() const override { return 2; }
    int FirstUsableBlock() const override { return 4; }
    int GetUsableBlockCount() const override { return 120; }

    Bytes served;

private:
    // try_emplace adds a page the first time it is asked for and fills it with 0xFF, so a page
    // never written reads as erased.
    show::TSystemArea::TPage& Page(int block, int page) {
        auto [at, added] = m_pages.try_emplace({block, page});
        if (added)
            at->second.fill(0xFF);
        return at->second;
    }
    std::map<std::pair<int, int>, show::TSystemArea::TPage> m_pages;
};

// Formats the card, sets two cue entries (1 and 100) and two block states, and writes. served is
// cleared, so the seed holds only the replies to a fresh TSystemArea's ReadSysInfo, in the order
// ReplayCard serves them.
void SystemArea() {
    MemoryCard card;
    show::TSystemArea area;
    area.SetCard(&card);
    area.Format();
    auto cue = MakeCue(3);
    area.SetCueEntry(1, 0x00010203, 1, *cue);
    area.SetCueEntry(100, 0x00040000, 3, *cue);
    area.SetBlockState(10, 1);
    area.SetBlockState(11, 100);
    area.WriteSysInfo();
    card.served.clear();
    show::TSystemArea reread;
    reread.SetCard(&card);
    reread.ReadSysInfo();
    Bytes seed;
    // 120 is below 0x8000, so the top bit of the third word is clear, and past its input the
    // replayed card reads as erased rather than failing.
    Be16(seed, static_cast<uint16_t>(card.FirstGoodBlock()));
    Be16(seed, static_cast<uint16_t>(card.FirstUsableBlock()));
    Be16(seed, static_cast<uint16_t>(card.GetUsableBlockCount()));
    seed.insert(seed.end(), card.served.begin(), card.served.end());
    // The fuzz target reads erased pages past its input.
    while (!seed.empty() && seed.back() == 0xFF)
        seed.pop_back();
    Write("sys_area", "two_cues", seed);
}

// Writes a header, then three records: a plain one, one with an 8-byte extra block, and one with
// empty text. The scratch stream is reused for each record.
void Logs() {
    core::TMemoryStream file;
    core::LogFileHeader header;
    header.clockMs = 1234;
    header.started = 46000.5;
    core::WriteLogFileHeader(file, header);
    core::TMemoryStream scratch;
    core::WriteLogRecord(file, scratch, 17, 1300, 2, ' ', "Program started");
    const std::vector<uint8_t> extra{1, 2, 3, 4, 5, 6, 7, 8};
    core::WriteLogRecord(file, scratch, 200, 1450, 8, '>', "A record with an extra block", &extra);
    core::WriteLogRecord(file, scratch, 3, 1500, 4, '<', "");
    Write("log", "three_records", StreamBytes(file));
}

} // namespace

// Takes exactly one argument; otherwise it prints usage and returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    // The program folder comes first, because Scratch and the file writers use it. Clipboard
    // formats are registered before FrameLists and Effects copy to the clipboard.
    fuzz::StartProgramUnits();
    core::RegisterClipboardFormats();
    FrameLists();
    Workspaces();
    Ilda();
    Kra();
    Plt();
    Fonts();
    Effects();
    BtSequences();
    Settings();
    Firmware();
    StatusStream();
    CommandReplies();
    SystemArea();
    Logs();
    return 0;
}
