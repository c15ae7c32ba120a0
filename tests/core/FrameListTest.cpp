/*
 * Tests TBoxList frame lists: which frame is due at a time in each play mode, how frames are
 * rendered under effects and a matrix, how frames are inserted and reordered, and how lists travel
 * through streams, files, the memory form, clones and the clipboard, including older, unknown,
 * damaged and cut-short inputs. Helpers build frames whose points tell them apart (BoxOf, ListOf)
 * and write list streams part by part (StreamWriter, CurrentHead), so a test can state the exact
 * bytes a loader meets. The FrameList fixture routes log output into g_log through a hook for
 * Logged to search, and on teardown removes the hook and restores the default frame-file readers,
 * which one test replaces.
 */
#include "core/FrameListRT.h"

#include "core/AbsRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FileTypes.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/Clipboard.h"
#include "platform/os/FileSystem.h"
#include "tests/core/FrameFixtures.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

using namespace core;

namespace {

// Copies the stream's whole content from its memory block, whatever its current position is.
std::vector<uint8_t> Bytes(TMemoryStream& stream) {
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Reads the file in binary mode, byte for byte, so a test can compare it with bytes built by hand.
std::vector<uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates the file first, so that no bytes from an earlier file of the same name remain after
// the new content.
void WriteFileBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file a test writes goes under the support temp directory, so tests leave nothing beside
// the sources.
std::string TempFile(const std::string& name) {
    return support::TempDir() + "/" + name;
}

// A stored frame of n lit points, each frame of a test telling itself apart by its base.
std::unique_ptr<TBoxEx> BoxOf(int n, float base, int32_t colour = 0x00FF00) {
    // Point i lies at (base + i, -base - 2i, 0). With base 100, point 1 is at (101, -102), which
    // the rendering test reads back as its X.
    auto frame = std::make_unique<TCadr>();
    for (int i = 0; i < n; ++i)
        frame->AddXYZC(base + static_cast<float>(i), -base - 2.0f * static_cast<float>(i), 0.0f, colour);
    return frame->CreateBox();
}

// Unpacks the stored frame into a TCadr and copies its points, so two frames can be compared by
// content rather than by pointer.
std::vector<TPointRec> PointsOf(const TBoxEx& box) {
    std::unique_ptr<TCadr> frame = box.CreateCadr();
    return {frame->Points(), frame->Points() + frame->Count()};
}

// With From at 0 and To at the distance, any time past one period gives the full move, which lets
// tests check positions exactly.
std::unique_ptr<TEffect> Move(uint8_t kind, float by) {
    auto e = std::make_unique<TEffect>(kind);
    e->Waveform = 2; // held at its end after one period
    e->From = 0.0f;
    e->To = by;
    return e;
}

// Frame i gets base 100 * i, so frame i's first point sits at X = 100 * i and a rendered point
// tells which frame was chosen.
std::unique_ptr<TBoxList> ListOf(int frames, int points = 5) {
    auto list = std::make_unique<TBoxList>();
    for (int i = 0; i < frames; ++i)
        list->AddFrame(BoxOf(points, 100.0f * static_cast<float>(i)));
    return list;
}

// The memory form of a list: its whole content in a byte-stable layout.
std::vector<uint8_t> MemForm(TBoxList& list) {
    // Two lists whose memory forms are equal hold the same frames, timing, blocks and effects,
    // which is how the clone and memory tests compare them.
    TMemoryStream stream;
    list.WriteToMemStream(stream);
    return Bytes(stream);
}

// Writes the parts of frame-list streams by hand.
class StreamWriter {
public:
    // The bytes accumulate here; a test calls Rewind before handing the stream to a loader, since
    // loaders read from the current position.
    TMemoryStream Stream;

    // A list part is a version word, the 8-byte signature and the name. The clipboard test relies
    // on this layout: 2 + 8 bytes, then "Noname" in 2 + 6 bytes, then the next version word.
    void ListPart(const std::string& name, uint16_t version = 2) {
        WriteWord(Stream, version);
        if (version != 1) // the first version had no signature
            Stream.WriteBuffer(TBoxList::Signature.data(), 8);
        WriteAnsiStr(Stream, name);
    }
    void Word(uint16_t v) { WriteWord(Stream, v); }
    void Fill(size_t n, uint8_t value) {
        std::vector<uint8_t> bytes(n, value);
        Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(n));
    }
    void Raw(const void* data, size_t n) { Stream.WriteBuffer(data, static_cast<int64_t>(n)); }
    // Each effect list is preceded by a flag word, 0 for absent and 1 for a saved list after it,
    // as the version-1 test writes. Two zero words therefore mean neither list is present.
    void EffectsAbsent() {
        Word(0);
        Word(0);
    }
    // The frame-list part: version, count, frame time, play mode (and the cue blocks for version 2).
    void BoxPart(uint16_t version, int32_t count, double frameTime, uint16_t playMode, uint8_t cueFill = 0) {
        Word(version);
        WriteLE<int32_t>(Stream, count);
        WriteLE<double>(Stream, frameTime);
        Word(playMode);
        if (version == 2) {
            Fill(TBoxList::CueHeaderSize, cueFill);
            Fill(TBoxList::CueSettingsSize, cueFill);
        }
    }
    // Returns where the record starts.
    int64_t Frame(const TBoxEx& box) {
        const int64_t at = Stream.Position();
        box.SaveToStream(Stream);
        return at;
    }
    // Loaders read from the current position, so the writer's stream has to be rewound after it is
    // filled.
    void Rewind() { Stream.SetPosition(0); }
};

// The head of a current list stream with no effects and a default header.
void CurrentHead(StreamWriter& w, const std::string& name) {
    // The header is scrambled before it is written, because the current stream version stores it
    // that way; the version-3 test shows an older layout storing it plainly. The settings block is
    // all zeros.
    w.ListPart(name);
    w.Word(TImList::ImStreamVersion);
    w.EffectsAbsent();
    w.Fill(TImList::SettingsSize, 0);
    TFrameParams stored = DefaultFrameParams();
    ScrambleHeader(stored.Bytes.data());
    w.Raw(stored.Bytes.data(), TFrameParams::Size);
}

// Guards g_log between the hook's calls in RecordLog and the searches made by Logged.
std::mutex g_logMutex;
std::vector<std::pair<std::string, int32_t>> g_log;

// Installed as the log hook in FrameList::SetUp; each log line is kept with its level.
void RecordLog(std::string_view text, int32_t level) {
    std::scoped_lock lock(g_logMutex);
    g_log.emplace_back(std::string(text), level);
}

// Flushes pending log output first, so entries written just before the check are in g_log. A match
// needs the text as a substring and the exact level.
bool Logged(const std::string& text, int32_t level) {
    FlushLogForTests();
    std::scoped_lock lock(g_logMutex);
    for (const auto& [t, l] : g_log)
        if (t.find(text) != std::string::npos && l == level)
            return true;
    return false;
}

class FrameList : public frametest::FrameUnitTest {
protected:
    // Clears the entries left by earlier tests, so Logged cannot be satisfied by another test's
    // output.
    void SetUp() override {
        FrameUnitTest::SetUp();
        {
            std::scoped_lock lock(g_logMutex);
            g_log.clear();
        }
        SetLogHook(&RecordLog);
    }
    // Restoring the default readers matters because LoadFromFileDispatchesByContentThenExtension
    // installs its own readers, and later tests must read real list files.
    void TearDown() override {
        SetLogHook(nullptr);
        SetFrameFileReaders(DefaultFrameFileReaders());
    }
};

} // namespace

// ---- Frame due at a time --------------------------------------------------------------------------------

TEST_F(FrameList, FrameIndexAtTimeFollowsThePlayMode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        uint16_t mode;
        int frames;
        double frameTime;
        double t;
        int expected;
    };
    // Worked cases with 4 frames of 0.1 s. Loop: t 0.35 gives step 3, and 0.95 gives step 9, 9 mod
    // 4 = 1. Bounce: 0.45 gives step 4, pass 1 (odd) at position 0, so it runs backward from 3;
    // 0.75 gives step 7, pass 1 position 3, so 3 - 3 = 0; 0.85 gives step 8, pass 2, so frame 0.
    // Once: 0.39 gives 3, and 10.0 holds at 3.
    const Row rows[] = {
        // A one-frame list shows frame 0 in every mode.
        {PlayLoop, 1, 0.1, 5.3, 0},
        {PlayBounce, 1, 0.1, 5.3, 0},
        {PlayOnce, 1, 0.1, 5.3, 0},
        {PlayManual, 1, 0.1, 5.3, 0},
        // Loop.
        {PlayLoop, 4, 0.1, 0.0, 0},
        {PlayLoop, 4, 0.1, 0.35, 3},
        {PlayLoop, 4, 0.1, 0.45, 0},
        {PlayLoop, 4, 0.1, 0.95, 1},
        // Bounce: forward on even passes, backward on odd ones.
        {PlayBounce, 4, 0.1, 0.15, 1},
        {PlayBounce, 4, 0.1, 0.45, 3},
        {PlayBounce, 4, 0.1, 0.75, 0},
        {PlayBounce, 4, 0.1, 0.85, 0},
        // Once: holds the last frame.
        {PlayOnce, 4, 0.1, 0.25, 2},
        {PlayOnce, 4, 0.1, 0.39, 3},
        {PlayOnce, 4, 0.1, 10.0, 3},
        // Any other mode runs as a loop.
        {PlayManual, 4, 0.1, 0.35, 3},
        {9, 4, 0.1, 0.45, 0},
        // A frame time that cannot divide gives frame 0, as does a time that is not a number.
        {PlayLoop, 4, 0.0, 0.35, 0},
        {PlayBounce, 4, -0.1, 0.35, 0},
        {PlayOnce, 4, nan, 0.35, 0},
        {PlayLoop, 4, 0.1, nan, 0},
    };
    // Each row builds a fresh list of one-point frames, so the play mode and frame time set on one
    // row never carry over to the next.
    for (const Row& r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " frames " + std::to_string(r.frames) + " d " +
                     std::to_string(r.frameTime) + " t " + std::to_string(r.t));
        auto list = ListOf(r.frames, 1);
        list->PlayMode = r.mode;
        list->FrameTime = r.frameTime;
        EXPECT_EQ(list->FrameIndexAtTime(r.t), r.expected);
    }
}

// The default frame time is 0.1, as the total time of 0.4 for four frames shows.
TEST_F(FrameList, FrameAtTimeClampsAndStepsManually) {
    TBoxList empty;
    EXPECT_EQ(empty.FrameAtTime(1.0), nullptr);

    auto list = ListOf(4, 1);
    EXPECT_EQ(list->FrameAtTime(-0.15), list->GetFrame(0)); // a time before the start
    EXPECT_DOUBLE_EQ(list->TotalTime(), 0.4);

    list->PlayMode = PlayManual;
    // A step beyond the count is pulled back to the last frame, and FrameAtTime writes the clamped
    // value back into ManualStep.
    list->ManualStep = 10;
    EXPECT_EQ(list->FrameAtTime(0.0), list->GetFrame(3)); // pulled back to the last frame
    EXPECT_EQ(list->ManualStep, 3);
    list->StepNext();
    EXPECT_EQ(list->ManualStep, 0); // wraps at the count
    // In manual mode the time is ignored: after stepping to 1, a time of 7.0 still gives frame 1.
    list->StepNext();
    EXPECT_EQ(list->FrameAtTime(7.0), list->GetFrame(1));
    list->Rewind();
    EXPECT_EQ(list->ManualStep, 0);
}

TEST_F(FrameList, RenderedFramesStartDarkAndMoveWithTheEffects) {
    auto list = ListOf(2, 3);
    auto frame = std::make_unique<TCadr>();
    ASSERT_NE(list->GetFrame(0)->Count(), 0);

    // At time 0 with the default 0.1 frame time, frame 0 (base 0) is rendered into the target
    // frame.
    list->RenderFrameAt(frame.get(), nullptr, 0.0);
    ASSERT_EQ(frame->Count(), 3);
    EXPECT_EQ(frame->Point(1).Color, 0); // lit in the stored frame
    EXPECT_EQ(frame->Point(2).Color, 0x00FF00);
    EXPECT_FLOAT_EQ(frame->Point(2).X, 1.0f);

    const Matrix twice = ScaleMatrix(2.0f, 2.0f, 2.0f);
    // Time 0.15 selects frame 1, whose base is 100. The checked point has X 101, and the matrix
    // doubles it to 202.
    list->RenderFrameAt(frame.get(), &twice, 0.15);
    EXPECT_FLOAT_EQ(frame->Point(2).X, 2 * 101.0f);

    // The effects move the frame first, then the given matrix acts.
    TEffList effects;
    effects.Add(Move(EffectMoveY, 5.0f));
    list->SetEffectsB(&effects);
    // Time 2.0 with two frames of 0.1 is step 20, and 20 mod 2 gives frame 0. Its point's Y of -2
    // is first moved by 5 to 3, then doubled to 6; X is doubled only.
    list->RenderFrameAt(frame.get(), &twice, 2.0);
    EXPECT_FLOAT_EQ(frame->Point(2).X, 2 * 1.0f);
    EXPECT_FLOAT_EQ(frame->Point(2).Y, 2 * (-2.0f + 5.0f));
    // Without a matrix only the effect acts, so Y is -2 + 5.
    list->RenderFrameAt(frame.get(), nullptr, 2.0);
    EXPECT_FLOAT_EQ(frame->Point(2).Y, -2.0f + 5.0f);

    // A frame with an abstract is generated, not unpacked.
    auto box = std::make_unique<TBoxEx>();
    box->SetAbstract(std::make_unique<TKRAbs>());
    list->ReplaceFrame(0, std::move(box));
    list->SetEffectsB(nullptr);
    list->RenderFrameAt(frame.get(), nullptr, 0.0);
    EXPECT_EQ(frame->Count(), 368);
    EXPECT_EQ(frame->Header().FrameType(), TFrameParams::FrameFinal);

    // An empty list clears the target, and a null target is accepted without effect.
    TBoxList empty;
    empty.RenderFrameAt(frame.get(), nullptr, 0.0);
    EXPECT_EQ(frame->Count(), 0);
    empty.RenderFrameAt(nullptr, nullptr, 0.0);
}

// ---- Frames ---------------------------------------------------------------------------------------------

TEST_F(FrameList, FrameOperationsKeepTheOrder) {
    // Each frame is tagged by its scan PPS value so the order can be read back after every
    // operation.
    auto list = ListOf(3, 1);
    auto other = ListOf(2, 1);
    other->GetFrame(0)->Header().SetScanPPS(11);
    other->GetFrame(1)->Header().SetScanPPS(22);
    auto ppsAt = [&](int i) { return list->GetFrame(i)->Header().ScanPPS(); };
    for (int i = 0; i < 3; ++i)
        list->GetFrame(i)->Header().SetScanPPS(i + 1);

    // Inserting at 1 puts copies of the other list's frames between the first and second frames,
    // giving 1, 11, 22, 2, 3.
    list->InsertCopies(*other, 1);
    ASSERT_EQ(list->Count(), 5);
    EXPECT_EQ(std::vector<int>({ppsAt(0), ppsAt(1), ppsAt(2), ppsAt(3), ppsAt(4)}),
              std::vector<int>({1, 11, 22, 2, 3}));
    // The inserted frames are copies, not the other list's own objects.
    EXPECT_NE(list->GetFrame(1), other->GetFrame(0));
    list->InsertCopies(*other, -1); // outside the list: appended
    EXPECT_EQ(ppsAt(6), 22);
    // Inserting a list into itself takes its 7 frames as they were before the insertion, so the
    // count doubles to 14.
    list->InsertCopies(*list, 7);
    EXPECT_EQ(list->Count(), 14);

    // Before reversing, the last frame is the 22 from the self-copy and the first is 1, so
    // reversing puts 22 first and 1 last.
    list->Reverse();
    EXPECT_EQ(ppsAt(0), 22);
    EXPECT_EQ(ppsAt(13), 1);
    list->ReplaceFrame(13, BoxOf(2, 0));
    EXPECT_EQ(list->GetFrame(13)->Count(), 2);

    // The header of a list is its first frame's; an empty list has its own.
    EXPECT_EQ(&list->Header(), &list->GetFrame(0)->Header());
    TBoxList empty;
    EXPECT_EQ(&empty.Header(), &empty.ListHeader());
    EXPECT_FALSE(empty.HasFrames());

    // The projection zone is clamped to 0..3: 7 reads back as 3 and -2 as 0.
    for (auto [set, expected] : {std::pair{2, 2}, {7, 3}, {-2, 0}}) {
        empty.SetProjZone(set);
        EXPECT_EQ(empty.GetProjZone(), expected);
    }
    // Setting the header directly past the range still reads back as 3, so the getter clamps as
    // well.
    empty.ListHeader().SetProjZone(9);
    EXPECT_EQ(empty.GetProjZone(), 3);
    empty.SetClipArtClass(77);
    EXPECT_EQ(empty.GetClipArtClass(), 77);
    EXPECT_EQ(empty.ListHeader().ClipArtClass(), 77);
}

// ---- Streams and files ----------------------------------------------------------------------------------

TEST_F(FrameList, LpcFileRoundTripsWithAndWithoutEffects) {
    // The same list is saved and loaded once without effect lists and once with both lists set.
    for (bool withEffects : {false, true}) {
        SCOPED_TRACE(withEffects ? "effects" : "no effects");
        TBoxList list;
        list.AddFrame(BoxOf(7, 0));
        list.AddFrame(std::make_unique<TBoxEx>()); // an empty frame
        // A frame with a large coordinate, negative coordinates and a dark point, to check the
        // points survive the file form unchanged.
        auto deep = std::make_unique<TCadr>();
        deep->AddXYZC(40000, 1, 2, 0x123456);
        deep->AddXYZC(-5, 6, -300, 0);
        list.AddFrame(deep->CreateBox());
        list.FrameTime = 0.04;
        list.PlayMode = PlayBounce;
        list.CueHeader[5] = 7;
        list.CueSettings[TBoxList::CueSettingsSize - 1] = 9;
        list.Settings[63] = 3;
        list.ListHeader().SetScanPPS(12345);
        TEffList effects;
        effects.Add(Move(EffectMoveX, 100));
        effects.Add(Move(EffectRotateZ, 90));
        if (withEffects) {
            list.SetEffectsA(&effects);
            list.SetEffectsB(&effects);
        }

        // SaveAs takes the list's Name from the file name without its extension and clears
        // Modified.
        const std::string name = TempFile("show.lpc");
        ASSERT_TRUE(list.SaveAs(name));
        EXPECT_FALSE(list.Modified);
        EXPECT_EQ(list.Name, "show");
        EXPECT_EQ(list.FileName, name);

        TBoxList back;
        std::vector<std::string> messages;
        ASSERT_TRUE(back.LoadFromFile(name, &messages));
        EXPECT_TRUE(messages.empty());
        // A clean load shows the user nothing and returns no messages.
        EXPECT_EQ(support::Messages().Count(), 0u);
        EXPECT_EQ(back.Name, "show");
        EXPECT_FALSE(back.Modified);
        ASSERT_EQ(back.Count(), 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(PointsOf(*back.GetFrame(i)), PointsOf(*list.GetFrame(i)));
            EXPECT_EQ(back.GetFrame(i)->Header(), list.GetFrame(i)->Header());
        }
        // The frame time comes back exactly equal, so it is stored as a full double.
        EXPECT_EQ(back.FrameTime, 0.04);
        EXPECT_EQ(back.PlayMode, PlayBounce);
        EXPECT_EQ(back.CueHeader, list.CueHeader);
        EXPECT_EQ(back.CueSettings, list.CueSettings);
        EXPECT_EQ(back.Settings, list.Settings);
        EXPECT_EQ(back.ListHeader(), list.ListHeader());
        ASSERT_EQ(back.EffectsA() != nullptr, withEffects);
        ASSERT_EQ(back.EffectsB() != nullptr, withEffects);
        if (withEffects) {
            EXPECT_EQ(back.EffectsA()->Count(), 2);
            // Effect lists are compared by the matrix they give at 3.0, a time past one period,
            // where each move is held at its end.
            EXPECT_EQ(back.EffectsB()->GetMatrix(3.0), effects.GetMatrix(3.0));
        }
    }
}

// Rebuilds by hand the bytes a saved list file holds up to its first frame record and compares
// them with the file SaveAs wrote.
TEST_F(FrameList, LpcFileLayoutUpToTheFirstFrame) {
    auto list = ListOf(2, 3);
    list->FrameTime = 0.25;
    list->PlayMode = PlayOnce;
    list->CueHeader[0] = 0xC1;
    list->Settings[1] = 0x5E;
    const std::string name = TempFile("layout.lpc");
    ASSERT_TRUE(list->SaveAs(name));

    StreamWriter w;
    w.Raw(ListFileHeaderText, ListFileHeaderSize);
    w.ListPart("layout");
    // The literal 4 pins the frame-list stream version that SaveAs writes.
    w.Word(4);
    w.EffectsAbsent();
    w.Raw(list->Settings.data(), TImList::SettingsSize);
    TFrameParams stored = list->ListHeader();
    ScrambleHeader(stored.Bytes.data());
    w.Raw(stored.Bytes.data(), TFrameParams::Size);
    w.Word(2);
    WriteLE<int32_t>(w.Stream, 2);
    WriteLE<double>(w.Stream, 0.25);
    w.Word(PlayOnce);
    w.Raw(list->CueHeader.data(), TBoxList::CueHeaderSize);
    w.Raw(list->CueSettings.data(), TBoxList::CueSettingsSize);
    const std::vector<uint8_t> expected = Bytes(w.Stream);

    const std::vector<uint8_t> file = FileBytes(name);
    ASSERT_GT(file.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(expected.size())), expected);
    // The first frame record starts with its version word, 3, in little-endian order.
    EXPECT_EQ(file[expected.size()], 3); // the first frame record, version 3
    EXPECT_EQ(file[expected.size() + 1], 0);
    // The stored header is scrambled: its plain bytes do not appear in the file.
    EXPECT_NE(std::memcmp(file.data() + expected.size() - 16914 - 128 - 16 - 128, list->ListHeader().Bytes.data(), 128),
              0);
}

TEST_F(FrameList, ReadsOlderStreamVersions) {
    auto frameA = BoxOf(3, 0);
    auto frameB = BoxOf(4, 50);
    TEffList effects;
    effects.Add(Move(EffectMoveZ, 3));

    // Version 1 lists: effect lists, 32 bytes that are skipped, and frames without cue blocks.
    {
        // Version-1 layout: list part without signature, frame-list version 1, flag 0 for list A,
        // flag 1 and the list for B, 32 skipped bytes, then a frame part without cue blocks.
        StreamWriter w;
        w.ListPart("first", 1);
        w.Word(1);
        w.Word(0);
        w.Word(1);
        effects.SaveToStream(w.Stream);
        w.Fill(32, 0xAA);
        w.BoxPart(1, 2, 0.25, PlayOnce);
        w.Frame(*frameA);
        w.Frame(*frameB);
        w.Rewind();

        TBoxList list;
        // These values are set before the load to show that a version-1 load leaves the blocks it
        // does not read untouched.
        list.CueHeader[0] = 0x11;
        list.CueSettings[100] = 0x22;
        list.Settings[3] = 0x33;
        list.LoadFromStream(w.Stream, nullptr);
        // The reader consumes the stream exactly, including the 32 skipped bytes.
        EXPECT_EQ(w.Stream.Position(), w.Stream.Size());
        EXPECT_EQ(list.Name, "first");
        EXPECT_EQ(list.EffectsA(), nullptr);
        ASSERT_NE(list.EffectsB(), nullptr);
        EXPECT_EQ(list.EffectsB()->Count(), 1);
        EXPECT_EQ(list.FrameTime, 0.25);
        EXPECT_EQ(list.PlayMode, PlayOnce);
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(PointsOf(*list.GetFrame(1)), PointsOf(*frameB));
        // Nothing of the cue blocks or the settings block was in the stream.
        EXPECT_EQ(list.CueHeader[0], 0x11);
        EXPECT_EQ(list.CueSettings[100], 0x22);
        EXPECT_EQ(list.Settings[3], 0x33);
    }

    // Version 2 lists keep the scan settings in the settings block.
    {
        // The version-2 settings block carries scan fields at fixed offsets; the load copies them
        // into the list header.
        TImList::TSettingsBlock s{};
        s[0] = 2;  // FrameType
        s[1] = 2;  // ScanMode
        s[2] = 80; // ScanRate
        const float hz = 42.5f;
        std::memcpy(&s[4], &hz, 4); // ScanHz
        const int32_t pps = 24000;
        std::memcpy(&s[8], &pps, 4); // ScanPPS
        s[17] = 0;                   // UseViDens
        s[18] = 0;                   // UseBlDens
        s[20] = 9;                   // AngleRep
        s[24] = 4;                   // VisStart
        s[26] = 5;                   // VisEnd
        s[28] = 0x34;                // VisDens 0x1234
        s[29] = 0x12;
        s[32] = 6;    // BlStart
        s[34] = 8;    // BlEnd
        s[36] = 0x21; // BlDens 0x0321
        s[37] = 0x03;
        StreamWriter w;
        w.ListPart("second");
        // Frame-list version 2, which still kept the scan settings in the settings block.
        w.Word(2);
        w.EffectsAbsent();
        w.Raw(s.data(), s.size());
        w.BoxPart(2, 1, 0.1, PlayLoop);
        w.Frame(*frameA);
        w.Rewind();

        TBoxList list;
        list.LoadFromStream(w.Stream, nullptr);
        EXPECT_EQ(w.Stream.Position(), w.Stream.Size());
        const TFrameParams& h = list.ListHeader();
        EXPECT_EQ(h.FrameType(), 2);
        EXPECT_EQ(h.ScanMode(), 2);
        EXPECT_EQ(h.ScanRate(), 80);
        EXPECT_EQ(h.ScanHz(), 42.5f);
        EXPECT_EQ(h.ScanPPS(), 24000);
        const TScanOptions o = h.ScanOptions();
        EXPECT_FALSE(o.UseViDens());
        EXPECT_FALSE(o.UseBlDens());
        EXPECT_EQ(o.AngleRep(), 9);
        EXPECT_EQ(o.VisStart(), 4);
        EXPECT_EQ(o.VisEnd(), 5);
        EXPECT_EQ(o.BlStart(), 6);
        EXPECT_EQ(o.BlEnd(), 8);
        EXPECT_EQ(o.VisDens(), 0x1234);
        EXPECT_EQ(o.BlDens(), 0x0321);
        // Fields the old block did not hold keep their defaults.
        EXPECT_EQ(o.CornerRep(), DefaultFrameParams().ScanOptions().CornerRep());
        EXPECT_EQ(o.UseSineBlank(), DefaultFrameParams().ScanOptions().UseSineBlank());
        // The settings block itself is also kept as it was read.
        EXPECT_EQ(list.Settings, s);
        ASSERT_EQ(list.Count(), 1);
    }

    // Version 3 lists store the header plainly.
    {
        // The header is written unscrambled, as version 3 stores it, and must come back byte for
        // byte.
        TFrameParams header = DefaultFrameParams();
        header.SetClipArtClass(4321);
        StreamWriter w;
        w.ListPart("third");
        w.Word(3);
        w.EffectsAbsent();
        w.Fill(TImList::SettingsSize, 0);
        w.Raw(header.Bytes.data(), TFrameParams::Size);
        // A frame part with zero frames, so the load ends right after the header.
        w.BoxPart(2, 0, 0.1, PlayLoop);
        w.Rewind();
        TBoxList list;
        list.LoadFromStream(w.Stream, nullptr);
        EXPECT_EQ(list.ListHeader(), header);
    }
}

TEST_F(FrameList, MovesTheOldCueFlagOnLoad) {
    struct Row {
        uint8_t old58, old68, new58, new68;
    };
    // When byte 58 is set and byte 68 is zero, the value moves to 68 and 58 is cleared; when 68 is
    // already set, or 58 is zero, both bytes are kept.
    for (const Row& r : {Row{5, 0, 0, 5}, Row{5, 7, 5, 7}, Row{0, 7, 0, 7}}) {
        SCOPED_TRACE(int(r.old58) * 100 + r.old68);
        auto list = ListOf(1);
        list->CueHeader[58] = r.old58;
        list->CueHeader[68] = r.old68;
        TMemoryStream stream;
        list->SaveToStream(stream);
        stream.SetPosition(0);
        TBoxList back;
        back.LoadFromStream(stream, nullptr);
        EXPECT_EQ(back.CueHeader[58], r.new58);
        EXPECT_EQ(back.CueHeader[68], r.new68);
        // A copy of the list does the same.
        auto copy = list->CloneList();
        EXPECT_EQ(copy->CueHeader[58], r.new58);
        EXPECT_EQ(copy->CueHeader[68], r.new68);
    }
}

TEST_F(FrameList, UnknownVersionsStopTheLoad) {
    struct Row {
        const char* name;
        uint16_t listVersion;
        uint16_t imVersion;
    };
    // The rows give an unknown list version (3), then frame-list versions 5 and 0; each stops the
    // load.
    for (const Row& r : {Row{"list version 3", 3, 4}, Row{"frame list version 5", 2, 5}, Row{"version 0", 2, 0}}) {
        SCOPED_TRACE(r.name);
        StreamWriter w;
        w.ListPart("odd", r.listVersion);
        w.Word(r.imVersion);
        w.EffectsAbsent();
        // Zeros fill the settings block and the header, since the load must stop at the version
        // before either is used.
        w.Fill(TImList::SettingsSize + TFrameParams::Size, 0);
        w.BoxPart(2, 1, 0.1, PlayLoop);
        w.Frame(*BoxOf(2, 0));
        w.Rewind();
        TBoxList list;
        // Loading the stream directly lets the format error propagate to the caller.
        EXPECT_THROW(list.LoadFromStream(w.Stream, nullptr), EInvalidFormat);

        // The same bytes behind the file header make a file whose load returns false, leaves the
        // list empty and shows the user the file name.
        std::vector<uint8_t> file(ListFileHeaderText, ListFileHeaderText + ListFileHeaderSize);
        const std::vector<uint8_t> stream = Bytes(w.Stream);
        file.insert(file.end(), stream.begin(), stream.end());
        const std::string name = TempFile("odd.lpc");
        WriteFileBytes(name, file);
        support::Messages().Clear();
        EXPECT_FALSE(list.LoadFromFile(name));
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(support::Messages().Last().TextUtf8(), "Invalid File format: \"" + name + "\"");
    }

    // Frame-list parts of an unknown version leave an empty list, without a message.
    for (uint16_t version : {0, 3}) {
        StreamWriter w;
        CurrentHead(w, "later");
        w.BoxPart(version, 1, 0.5, PlayOnce);
        w.Rewind();
        TBoxList list;
        list.AddFrame(BoxOf(1, 0));
        list.FrameTime = 0.7;
        support::Messages().Clear();
        list.LoadFromStream(w.Stream, nullptr);
        // The frames and frame time held before the load are dropped even though no frame part
        // could be read.
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.FrameTime, TBoxList::DefaultFrameTime);
        EXPECT_EQ(support::Messages().Count(), 0u);
    }
}

TEST_F(FrameList, DamagedFrameBecomesBlankAndIsReported) {
    StreamWriter w;
    CurrentHead(w, "damaged");
    w.BoxPart(2, 3, 0.1, PlayLoop);
    w.Frame(*BoxOf(3, 0));
    const int64_t second = w.Frame(*BoxOf(4, 100));
    w.Frame(*BoxOf(5, 200));
    // One byte of the second record's scrambled body changed: its checksum no longer holds.
    const int64_t bodyStart = second + 2 + 4 + 10;
    w.Stream.Memory()[bodyStart + 20] ^= 0x5A;
    w.Rewind();

    TBoxList list;
    std::vector<std::string> messages;
    // Damage is reported through the messages vector with a 1-based frame number, so record index
    // 1 is called frame 2.
    list.LoadFromStream(w.Stream, &messages);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetFrame(1)->Count(), 0);
    EXPECT_EQ(list.GetFrame(2)->Count(), 5); // the frame after it is still read
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Invalid frame (2) internal checksum: ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1], "Frame number 2 corrupted and replaced to blank frame");
    EXPECT_TRUE(Logged("Frame number 2 corrupted and replaced to blank frame", LogWarning));

    // From a file: the same frames, logged as well; the result tells the load was not whole, and the user
    // is told once, with the file's name.
    std::vector<uint8_t> file(ListFileHeaderText, ListFileHeaderText + ListFileHeaderSize);
    const std::vector<uint8_t> stream = Bytes(w.Stream);
    file.insert(file.end(), stream.begin(), stream.end());
    const std::string name = TempFile("damaged.lpc");
    WriteFileBytes(name, file);
    TBoxList fromFile;
    support::Messages().Clear();
    // Loading from a file returns false for a damaged frame even though all three frames are
    // present.
    EXPECT_FALSE(fromFile.LoadFromFile(name));
    EXPECT_EQ(fromFile.Count(), 3);
    EXPECT_EQ(fromFile.GetFrame(1)->Count(), 0);
    EXPECT_EQ(fromFile.GetFrame(2)->Count(), 5);
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().TextUtf8(),
              "File \"" + name + "\" is damaged.\r\n1 damaged frame was read as an empty frame.");
}

// A list file whose frames end early, also before the first one, or stop at a record of an unknown layout
// before the end of the file, says so in one message naming the file: the list file's own size check adds
// none. A file that has bytes after a whole list still gets that check's message alone.
TEST_F(FrameList, ListFileReadInPartIsToldOnce) {
    // Turns a written stream into a list file by putting the file header text in front of it.
    const auto fileOf = [this](const std::string& fileName, StreamWriter& w) {
        std::vector<uint8_t> file(ListFileHeaderText, ListFileHeaderText + ListFileHeaderSize);
        const std::vector<uint8_t> stream = Bytes(w.Stream);
        file.insert(file.end(), stream.begin(), stream.end());
        const std::string name = TempFile(fileName);
        WriteFileBytes(name, file);
        return name;
    };
    StreamWriter unknown;
    CurrentHead(unknown, "odd frame");
    unknown.BoxPart(2, 3, 0.1, PlayLoop);
    unknown.Frame(*BoxOf(3, 0));
    unknown.Word(9); // not a frame record version
    unknown.Fill(5000, 0x01);
    StreamWriter ends;
    CurrentHead(ends, "ends");
    ends.BoxPart(2, 4, 0.1, PlayLoop);
    ends.Frame(*BoxOf(3, 0));
    ends.Frame(*BoxOf(4, 0));
    // A head whose count says one frame, with no frame after it, alone and with a stray byte.
    StreamWriter head;
    CurrentHead(head, "head");
    head.BoxPart(2, 1, 0.1, PlayLoop);
    StreamWriter stray;
    CurrentHead(stray, "stray");
    stray.BoxPart(2, 1, 0.1, PlayLoop);
    stray.Fill(1, 0x00);
    StreamWriter extra;
    CurrentHead(extra, "extra");
    extra.BoxPart(2, 1, 0.1, PlayLoop);
    extra.Frame(*BoxOf(3, 0));
    extra.Fill(7, 0x00);
    // Each row gives the point counts expected per loaded frame and the single message text after
    // the file name. A record of an unknown layout counts both as a damaged blank frame and as the
    // list ending early.
    const struct {
        const char* file;
        StreamWriter& w;
        std::vector<int> points;
        std::string told;
    } rows[] = {
        {"unknown.lpc",
         unknown,
         {3, 0},
         "ends before its last frame is complete.\r\n2 of 3 frames were read; the rest of the file is missing.\r\n"
         "1 damaged frame was read as an empty frame."},
        {"ends.lpc",
         ends,
         {3, 4},
         "ends before its last frame is complete.\r\n2 of 4 frames were read; the rest of the file is missing."},
        {"head.lpc",
         head,
         {},
         "ends before its last frame is complete.\r\n0 of 1 frame was read; the rest of the file is missing."},
        {"stray.lpc",
         stray,
         {},
         "ends before its last frame is complete.\r\n0 of 1 frame was read; the rest of the file is missing."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string name = fileOf(row.file, row.w);
        support::Messages().Clear();
        TBoxList list;
        EXPECT_FALSE(list.LoadFromFile(name));
        std::vector<int> points;
        for (int i = 0; i < list.Count(); ++i)
            points.push_back(list.GetFrame(i)->Count());
        EXPECT_EQ(points, row.points);
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_EQ(support::Messages().Last().TextUtf8(), "File \"" + name + "\" " + row.told);
    }

    // A whole list followed by 7 stray bytes: only the list file's size check complains, and its
    // message starts with "Load object error: ".
    const std::string name = fileOf("extra.lpc", extra);
    support::Messages().Clear();
    TBoxList list;
    EXPECT_FALSE(list.LoadFromFile(name));
    EXPECT_EQ(list.Count(), 1);
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().TextUtf8().rfind("Load object error: ", 0), 0u);
    // With the size check off, the bytes after the list are not looked at.
    support::Messages().Clear();
    // With the check skipped the load succeeds, and the flag is still set afterwards.
    list.SkipSizeCheck = true;
    EXPECT_TRUE(list.LoadFromFile(name));
    EXPECT_TRUE(list.SkipSizeCheck);
    EXPECT_EQ(support::Messages().Count(), 0u);
}

TEST_F(FrameList, RecordOfUnknownLayoutEndsTheList) {
    StreamWriter w;
    CurrentHead(w, "odd frame");
    w.BoxPart(2, 3, 0.1, PlayLoop);
    w.Frame(*BoxOf(3, 0));
    w.Word(9); // not a frame record version
    w.Fill(5000, 0x01);
    w.Rewind();

    TBoxList list;
    std::vector<std::string> messages;
    list.LoadFromStream(w.Stream, &messages);
    // The unknown record becomes a blank second frame, and reading stops there instead of trying a
    // third record.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetFrame(1)->Count(), 0);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Invalid frame (2)+ format: 9");
    EXPECT_EQ(messages[1], "Frame number 2 corrupted and replaced to blank frame");
    EXPECT_EQ(messages[2], "Frame list ends after 2 of 3 frames");
}

TEST_F(FrameList, TruncatedFileWithHugeCountStaysBounded) {
    StreamWriter w;
    w.Raw(ListFileHeaderText, ListFileHeaderSize);
    CurrentHead(w, "cut");
    // The count claims INT32_MAX frames but only one record follows; the load must stop at the end
    // of the file instead of going on for the whole count.
    w.BoxPart(2, std::numeric_limits<int32_t>::max(), 0.1, PlayLoop);
    w.Frame(*BoxOf(6, 0));
    const std::string name = TempFile("cut.lpc");
    WriteFileBytes(name, Bytes(w.Stream));

    TBoxList list;
    std::vector<std::string> messages;
    EXPECT_FALSE(list.LoadFromFile(name, &messages));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetFrame(0)->Count(), 6);
    ASSERT_EQ(messages.size(), 1u);
    // The message reports the claimed count as it was stored.
    EXPECT_EQ(messages[0], "Frame list ends after 1 of 2147483647 frames");
    EXPECT_TRUE(Logged("Frame list ends after 1 of 2147483647 frames", LogWarning));

    // A negative count reads no frames.
    StreamWriter n;
    CurrentHead(n, "negative");
    n.BoxPart(2, -5, 0.1, PlayLoop);
    n.Rewind();
    TBoxList none;
    none.LoadFromStream(n.Stream, nullptr);
    EXPECT_EQ(none.Count(), 0);
}

TEST_F(FrameList, MemoryFormRoundTripsAndIsCutToSize) {
    auto list = ListOf(3, 40);
    TEffList effects;
    effects.Add(Move(EffectMoveX, 1));
    list->SetEffectsA(&effects);
    list->FrameTime = 0.02;
    list->CueSettings[77] = 1;

    // The memory form is written to a TxMemoryStream and read back from it.
    TxMemoryStream stream;
    list->WriteToMemStream(stream);
    // Writing leaves the position at the end of what was written.
    EXPECT_EQ(stream.Size(), stream.Position());
    stream.SetPosition(0);
    TBoxList back;
    back.ReadFromStreamFast(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    // Equal memory forms show that the round trip kept every part of the list.
    EXPECT_EQ(MemForm(back), MemForm(*list));
    EXPECT_EQ(back.Count(), 3);

    // A frame that cannot be read ends the copy; what came before it stays.
    std::vector<uint8_t> bytes = Bytes(stream);
    // Cutting 30 bytes from the end leaves the last frame unreadable while the earlier frames are
    // intact.
    bytes.resize(bytes.size() - 30);
    TMemoryStream cut;
    cut.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    cut.SetPosition(0);
    TBoxList partial;
    partial.ReadFromStreamFast(cut);
    EXPECT_EQ(partial.Count(), 3);
    EXPECT_EQ(PointsOf(*partial.GetFrame(1)), PointsOf(*list->GetFrame(1)));
}

TEST_F(FrameList, CloneGivesWhatAStreamCopyGives) {
    auto list = ListOf(4, 30);
    list->Name = "Cue 7";
    TEffList effects;
    effects.Add(Move(EffectMoveX, 10));
    list->SetEffectsA(&effects);
    list->SetEffectsB(&effects);
    list->Settings[9] = 9;
    list->ListHeader().SetScanRate(55);
    list->PlayMode = PlayBounce;
    list->FrameTime = 0.07;
    list->CueHeader[58] = 3;
    list->CueSettings[1000] = 4;
    // ManualStep and WorkValue are state outside the stream form; the clone resets both to 0.
    list->ManualStep = 2;
    list->WorkValue = 99;

    TMemoryStream stream;
    list->SaveToStream(stream);
    stream.SetPosition(0);
    TBoxList viaStream;
    viaStream.LoadFromStream(stream, nullptr);

    // Clone returns a TImList, so the result is cast back to TBoxList to reach its list members.
    std::unique_ptr<TImList> clone = list->Clone();
    auto* copy = dynamic_cast<TBoxList*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // Because CueHeader[58] is set while byte 68 is zero, the cue-flag move applies, and the clone
    // must match the stream copy in that as well.
    EXPECT_EQ(MemForm(*copy), MemForm(viaStream));
    EXPECT_EQ(copy->Name, "Cue 7");
    EXPECT_EQ(copy->Modified, viaStream.Modified);
    EXPECT_EQ(copy->ManualStep, 0);
    EXPECT_EQ(copy->WorkValue, 0u);
    EXPECT_EQ(copy->FileName, "");
    // The copy owns its own frames and effects.
    EXPECT_NE(copy->GetFrame(0), list->GetFrame(0));
    EXPECT_NE(copy->EffectsB(), list->EffectsB());
}

TEST_F(FrameList, ClipboardCarriesTheList) {
    // A memory clipboard is installed and the formats are registered before use; it is removed
    // again at the end of the test.
    auto clipboard = os::CreateMemoryClipboard();
    os::SetClipboard(clipboard.get());
    RegisterClipboardFormats();

    TBoxList target;
    EXPECT_FALSE(target.PasteFromClipboard()); // nothing there

    auto list = ListOf(2, 4);
    list->FrameTime = 0.3;
    ASSERT_TRUE(list->CopyToClipboard());
    ASSERT_TRUE(target.PasteFromClipboard());
    EXPECT_EQ(target.Count(), 2);
    EXPECT_EQ(target.FrameTime, 0.3);
    EXPECT_EQ(PointsOf(*target.GetFrame(1)), PointsOf(*list->GetFrame(1)));

    // A block that cannot be read is reported and changes nothing.
    TMemoryStream stream;
    list->SaveToStream(stream);
    std::vector<uint8_t> bytes = Bytes(stream);
    // Puts 7 in the frame-list version word, a version the loader rejects.
    bytes[2 + 8 + 2 + 6] = 7; // the version word after the list part ("Noname")
    ASSERT_TRUE(clipboard->Open());
    clipboard->Empty();
    clipboard->SetData(CF_ZQSBoxList, bytes);
    clipboard->Close();
    target.Name = "kept";
    target.Modified = false;
    // A snapshot taken before the failed paste shows that the failure leaves the list unchanged.
    const std::vector<uint8_t> before = MemForm(target);
    EXPECT_FALSE(target.PasteFromClipboard());
    EXPECT_EQ(MemForm(target), before);
    EXPECT_FALSE(target.Modified);
    EXPECT_TRUE(support::Messages().Saw("cannot be read"));

    os::SetClipboard(nullptr);
}

// ---- Saving and loading by file type --------------------------------------------------------------------

TEST(FileTypes, CodesFollowTheExtensionTable) {
    struct Row {
        const char* name;
        int code;
    };
    // Extensions are matched without regard to case and only after the last dot. "x." matches code
    // 5, the first code with no extension, and a name with no dot gives 0.
    const Row rows[] = {
        {"show.lpc", FileTypeLPC},
        {"dir/Frames.ILD", FileTypeILD},
        {"a.b.kra", FileTypeKRA},
        {"x.plt", FileTypePLT},
        {"path.les", FileTypeLES},
        {"old.LP", FileTypeLP},
        {"p.wmf", FileTypeWMF},
        {"p.EMF", FileTypeEMF},
        {"a.krs", FileTypeKRS},
        {"a.krb", FileTypeKRB},
        {"z.zqy", FileTypeZQY},
        {"f.krf", FileTypeKRF},
        // SEF has an extension but is never found by name.
        {"s.sef", 0},
        {"noext", 0},
        {"x.lpcx", 0},
        {"x.", 5}, // the first code without an extension
        {"lpc", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FileTypeOf(r.name), r.code);
    }
    EXPECT_EQ(FileTypeExt(FileTypeSEF), "SEF");
    EXPECT_EQ(FileTypeExt(FileTypeLP), "LP");
    EXPECT_EQ(FileTypeExt(5), "");
    EXPECT_EQ(FileTypeExt(0), "");
    // Every code with an extension, searched by name, gives itself back (SEF aside).
    for (int code = 1; code <= 52; ++code) {
        const std::string ext = FileTypeExt(code);
        if (!ext.empty()) {
            EXPECT_EQ(FileTypeOf("f." + ext), code) << ext;
        }
    }
}

TEST_F(FrameList, SaveAsRefusesOtherFileTypes) {
    struct Row {
        const char* file;
        bool box;
        const char* text; // empty: the unknown-extension text with the file name
    };
    const Row rows[] = {
        {"frames.krs", true, "This version of software can not save KRS/KRB files"},
        {"frames.KRB", true, "This version of software can not save KRS/KRB files"},
        {"frames.xyz", false, ""},
        {"frames.ild", false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        support::Messages().Clear();
        auto list = ListOf(1);
        list->FileName = "/shows/before.lpc";
        list->Name = "before";
        // A list built by ListOf starts out modified.
        ASSERT_TRUE(list->Modified);
        const std::string name = TempFile(r.file);
        // A refused save writes no file and leaves Modified, FileName and Name as they were.
        EXPECT_FALSE(list->SaveAs(name));
        EXPECT_FALSE(os::FileExists(name));
        EXPECT_TRUE(list->Modified);
        EXPECT_EQ(list->FileName, "/shows/before.lpc");
        EXPECT_EQ(list->Name, "before");
        ASSERT_EQ(support::Messages().Count(), 1u);
        const auto m = support::Messages().Last();
        // KRS and KRB get a message box with a fixed caption; other extensions, ILD included, get
        // a dialog naming the file.
        if (r.box) {
            EXPECT_EQ(m.source, support::RecordingMessages::Source::Box);
            EXPECT_EQ(m.TextUtf8(), r.text);
            EXPECT_EQ(m.CaptionUtf8(), "File can not be saved");
            EXPECT_EQ(m.flags, 48u);
        } else {
            EXPECT_EQ(m.source, support::RecordingMessages::Source::Dialog);
            EXPECT_EQ(m.TextUtf8(), "Unknown file extention: \"" + name + "\"");
            EXPECT_EQ(m.kind, 2);
            EXPECT_EQ(m.buttons, 4u);
        }
    }
}

namespace {

// Records which reader ran, so each row can tell the dispatch path taken.
std::string g_readerCall;

// Claims a file as KRA content when its name contains "kra-inside", so a test chooses the content
// branch by naming the file.
bool FakeIsKra(const std::string& name) {
    return name.find("kra-inside") != std::string::npos;
}

bool FakeIsIlda(const std::string& name) {
    return name.find("ilda-inside") != std::string::npos;
}

// A name containing "broken" throws the format error, to check that LoadFromFile reports it and
// leaves the list empty.
bool FakeLoadKra(const std::string& name, TBoxList* list) {
    g_readerCall = "kra";
    if (name.find("broken") != std::string::npos)
        throw EInvalidFormat("Invalid KRA file format");
    list->AddFrame(BoxOf(1, 0));
    list->AddFrame(BoxOf(1, 0));
    return true;
}

bool FakeLoadIlda(const std::string&, TBoxList& list, const TILDAPal*) {
    g_readerCall = "ilda";
    list.AddFrame(BoxOf(1, 0));
    return true;
}

// Records whether the caller asked for the list to be cleared first.
bool FakeLoadPlt(const std::string&, TBoxList& list, bool clearFirst) {
    g_readerCall = clearFirst ? "plt, cleared" : "plt";
    list.AddFrame(BoxOf(1, 0));
    return true;
}

} // namespace

TEST_F(FrameList, LoadFromFileDispatchesByContentThenExtension) {
    // The content checks come first: KRA is tested before ILDA, so
    // "kra-inside-and-ilda-inside.ild" is read as KRA despite its extension. Without such a claim,
    // the extension decides. None of these files exist; the readers only look at the names.
    SetFrameFileReaders({&FakeIsKra, &FakeIsIlda, &FakeLoadKra, &FakeLoadIlda, &FakeLoadPlt});
    enum class Msg { None, LP, Disabled, Kra };
    struct Row {
        const char* file;
        const char* call;
        int frames;
        bool read;
        Msg message;
    };
    const Row rows[] = {
        {"show-kra-inside.lpc", "kra", 2, true, Msg::None},
        {"kra-inside-and-ilda-inside.ild", "kra", 2, true, Msg::None},
        {"ilda-inside.lpc", "ilda", 1, true, Msg::None},
        {"frames.ILD", "ilda", 1, true, Msg::None},
        {"scan.kra", "kra", 2, true, Msg::None},
        {"plot.plt", "plt, cleared", 1, true, Msg::None},
        {"old.lp", "", 0, false, Msg::LP},
        {"pic.wmf", "", 0, false, Msg::Disabled},
        {"pic.emf", "", 0, false, Msg::Disabled},
        {"x.krs", "", 0, false, Msg::None},
        {"x.krb", "", 0, false, Msg::None},
        {"broken-kra-inside.lpc", "kra", 0, false, Msg::Kra},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        support::Messages().Clear();
        g_readerCall.clear();
        const std::string name = TempFile(r.file);
        TBoxList list;
        list.AddFrame(BoxOf(3, 0));
        list.FrameTime = 0.5;
        // LP, WMF and EMF are refused with their own messages, and KRS and KRB are refused
        // silently. In every failing row the frames loaded before are gone.
        EXPECT_EQ(list.LoadFromFile(name), r.read);
        EXPECT_EQ(g_readerCall, r.call);
        EXPECT_EQ(list.Count(), r.frames);
        // FileName and Name are set even when the load fails; Name drops the four characters of
        // the dot and extension.
        EXPECT_EQ(list.FileName, name);
        const std::string file = r.file;
        EXPECT_EQ(list.Name, file.substr(0, file.size() - 4));
        switch (r.message) {
        case Msg::None:
            EXPECT_EQ(support::Messages().Count(), 0u);
            break;
        case Msg::LP:
            EXPECT_EQ(support::Messages().Last().TextUtf8(), "Import from LP format under contruction");
            EXPECT_EQ(support::Messages().Last().kind, 2);
            EXPECT_EQ(support::Messages().Last().buttons, 4u);
            break;
        case Msg::Disabled:
            EXPECT_EQ(support::Messages().Last().TextUtf8(), "Input/Output opearation with \"" + name + "\" disabled.");
            break;
        case Msg::Kra:
            EXPECT_EQ(support::Messages().Last().TextUtf8(), "Invalid KRA file format");
            break;
        }
    }

    // Without a reader claiming it, an LPC file is read as a list file.
    auto saved = ListOf(2);
    const std::string lpc = TempFile("plain.lpc");
    ASSERT_TRUE(saved->SaveAs(lpc));
    g_readerCall.clear();
    TBoxList list;
    EXPECT_TRUE(list.LoadFromFile(lpc));
    EXPECT_EQ(list.Count(), 2);
    // The installed content checks do not claim "plain.lpc", so no reader runs and the list reader
    // loads it.
    EXPECT_EQ(g_readerCall, "");
}
