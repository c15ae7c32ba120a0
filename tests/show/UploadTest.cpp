// The upload of cues to the card: the packing of frames into blocks, and uploads through the real driver to
// the simulated board, checked by reading the board's own card.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "platform/os/FileSystem.h"
#include "show/CuePropsRT.h"
#include "show/DirectFeedRT.h"
#include "show/OutputPrepRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/UploadRT.h"
#include "show/WorkRT.h"
#include "tests/show/CardBoardFixture.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/TestEnv.h"

using namespace show;

namespace {

// Pages are 528 bytes long, but only the first 512 bytes of each page count in a card address.
constexpr int PagesPerBlock = 32;

// ---- Card layout and packing ----------------------------------------------------------------------------------

TEST(CardLayout, FrameLimitsAndPositionsFollowThePageLayout) {
    // Page 0 is kept out of a block's frame space, so one block holds 31 pages of 528 bytes.
    EXPECT_EQ(MaxCardFramePoints(PagesPerBlock), 2725);
    EXPECT_EQ(CardBlockCapacity(PagesPerBlock), 31 * 528);
    // A frame that ends in the spare bytes moves the next one to the next page; one that ends before does not.
    EXPECT_EQ(NextFramePosition(528, 78), 606);
    EXPECT_EQ(NextFramePosition(528, 511), 1039);
    EXPECT_EQ(NextFramePosition(528, 512), 1056);
    EXPECT_EQ(NextFramePosition(528, 527), 1056);
    EXPECT_EQ(NextFramePosition(528, 528), 1056);
    // Only data bytes count in an address.
    EXPECT_EQ(CardAddress(PagesPerBlock, 3, 528), (32u * 3 + 1) * 512);
    EXPECT_EQ(CardAddress(PagesPerBlock, 3, 2 * 528 + 100), (32u * 3 + 2) * 512 + 100);

    uint8_t point[6];
    // Coordinates are divided by 16 and centred at 2048, and y is inverted. So 1600 becomes 2048 +
    // 100 and −3200 becomes 2048 + 200.
    PutCardPoint(point, 16.0f * 100, -16.0f * 200, 0x00332211);
    const uint16_t x12 = 2048 + 100, y12 = 2048 + 200;
    EXPECT_EQ(point[0], x12 & 0xFF);
    EXPECT_EQ(point[1], y12 & 0xFF);
    // The low bytes of x and y come first. The third byte holds x's high nibble above y's high
    // nibble. The colour follows with its lowest byte first.
    EXPECT_EQ(point[2], (x12 >> 8) << 4 | (y12 >> 8));
    EXPECT_EQ(point[3], 0x11);
    EXPECT_EQ(point[4], 0x22);
    EXPECT_EQ(point[5], 0x33);
    // x clamps to 0xFFF, and the inverted y clamps to 0. That makes the third byte 0xF0.
    PutCardPoint(point, 40000.0f, 40000.0f, 0); // beyond the range: clamped to the edges
    EXPECT_EQ(point[0], 0xFF);
    EXPECT_EQ(point[1], 0x00);
    EXPECT_EQ(point[2], 0xF0);
}

// Builds a frame map from point counts, with sizes taken from CardFrameSize. The placement fields
// are left for PackFramesFirstFit to fill.
std::vector<TMapEntry> MapOfSizes(const std::vector<int>& points) {
    std::vector<TMapEntry> map;
    for (size_t i = 0; i < points.size(); ++i) {
        TMapEntry entry;
        entry.FrameIndex = static_cast<uint16_t>(i);
        entry.Points = static_cast<uint16_t>(points[i]);
        entry.Size = static_cast<uint32_t>(CardFrameSize(points[i]));
        map.push_back(entry);
    }
    return map;
}

TEST(CardLayout, PacksFramesFirstFitInFrameOrder) {
    const int capacity = CardBlockCapacity(PagesPerBlock);
    const struct {
        const char* name;
        std::vector<int> points;
        std::vector<std::vector<uint16_t>> blocks;
    } rows[] = {
        {"one small frame", {10}, {{0}}},
        // Two frames of 1700 points do not share a block; the small frame after them fills the first block.
        {"later small frame fills an earlier block", {1700, 1700, 10}, {{0, 2}, {1}}},
        {"full frames take a block each", {2725, 2725}, {{0}, {1}}},
        // The capacity is never reached exactly: used + size must stay below it.
        {"exact fit is refused", {1360, 1362}, {{0}, {1}}},
        {"many small frames share", std::vector<int>(100, 20), {std::vector<uint16_t>{}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<TMapEntry> map = MapOfSizes(row.points);
        const std::vector<TBlockList> blocks = PackFramesFirstFit(map, capacity);
        // Packing must place every frame.
        for (const TMapEntry& entry : map)
            EXPECT_TRUE(entry.Placed);
        std::vector<uint16_t> all;
        for (const TBlockList& block : blocks) {
            EXPECT_LE(block.Used, static_cast<uint32_t>(capacity));
            all.insert(all.end(), block.Frames.begin(), block.Frames.end());
        }
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), row.points.size()) << "every frame in exactly one block";
        // A row that holds one empty list means only that all frames share one block; the frame
        // order is not compared.
        if (row.blocks.size() == 1 && row.blocks[0].empty()) {
            EXPECT_EQ(blocks.size(), 1u);
            continue;
        }
        ASSERT_EQ(blocks.size(), row.blocks.size());
        for (size_t b = 0; b < blocks.size(); ++b)
            EXPECT_EQ(blocks[b].Frames, row.blocks[b]);
    }
}

TEST(CardLayout, ABlockClosesAtTheFrameIndexLimit) {
    std::vector<TMapEntry> map = MapOfSizes(std::vector<int>(800, 1));
    // The capacity here is far beyond 800 one-point frames. The split into two blocks therefore
    // comes from the per-block limit on the number of frames, not from size.
    const std::vector<TBlockList> blocks = PackFramesFirstFit(map, 1 << 20);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].Frames.size(), static_cast<size_t>(MaxBlockListFrames));
}

// ---- Uploads to the simulated board ------------------------------------------------------------------------------

// Frame f of a test cue: points on a horizontal line at its own height, lit but for the last.
float FrameY(int f) {
    // f % 20 gives 20 heights, from −16000 to 14400 in steps of 1600. Frames 20 apart share a
    // line.
    return -16000.0f + 1600.0f * static_cast<float>(f % 20);
}

// Each frame is a final frame at 30000 points per second with repeat count repeats[f], or 1 when
// none is given. Every colour but the last point's is non-zero.
std::unique_ptr<core::TBoxList> TestCue(const std::vector<int>& points, uint8_t endMode,
                                        const std::vector<int>& repeats = {}) {
    auto list = std::make_unique<core::TBoxList>();
    for (size_t f = 0; f < points.size(); ++f) {
        core::TCadr frame;
        core::InitFrameParams(frame.Header());
        frame.Header().SetFrameType(core::TFrameParams::FrameFinal);
        frame.Header().SetScanMode(core::TFrameParams::ScanByPPS);
        frame.Header().SetScanPPS(30000);
        frame.Header().SetRepeatCount(static_cast<uint16_t>(f < repeats.size() ? repeats[f] : 1));
        const int n = points[f];
        for (int p = 0; p < n; ++p)
            frame.AddXYZC(-30000.0f + 60000.0f * static_cast<float>(p) / static_cast<float>(std::max(n, 2)),
                          FrameY(static_cast<int>(f)), 0.0f, p + 1 == n ? 0 : 0x0000FF00 + p % 200 + 1);
        list->AddFrame(frame.CreateBox());
    }
    TCueProps props(*list);
    props.SetUID(4242);
    props.SetDate(45500.25);
    props.SetSizeX(100);
    props.SetSizeY(100);
    // CompressNever keeps the card frames uncompressed, which the walk checks.
    props.SetCompressionMode(CompressNever);
    props.SetEndMode(endMode);
    return list;
}

// The view of a job without a window: it records what the window would show.
class RecordingView final : public IUploadView {
public:
    // onStep lets a test act at a chosen step, for example to abort while blocks are being
    // written.
    void SetStep(int step) override {
        steps.push_back(step);
        if (onStep)
            onStep(step);
    }
    void SetProgress(int, int) override {}
    void SetCaption(const std::u16string& caption) override { captions.push_back(os::Utf16ToUtf8(caption)); }
    void SetCancelEnabled(bool) override {}
    void ShowLongFrames(const std::vector<std::u16string>& lines) override { longFrames = lines; }

    std::vector<int> steps;
    std::vector<std::string> captions;
    std::vector<std::u16string> longFrames;
    std::function<void(int)> onStep;
};

class Upload : public showtest::CardBoardLink {
protected:
    void SetUp() override {
        core::InitFrameUnit();
        support::Messages().Clear();
    }
    void TearDown() override { core::ResetLogSystemForTests(); }

    // The card's record of a walked frame starts where the program said.
    board::CueWalk Walk(int cue) const { return board->WalkCue(cue); }

    // Counts the write-page commands the board received. Tests call ClearTraffic first, so only
    // the upload's own writes are counted.
    size_t PageWrites() const {
        size_t writes = 0;
        for (const board::TrafficRecord& record : board->Traffic())
            if (record.endpoint == board::SimulatedBoard::CommandEndpoint && !record.bytes.empty() &&
                record.bytes[0] == CmdWritePage)
                ++writes;
        return writes;
    }

    RecordingView view;
};

// The number of points a frame of the cue has on the card.
int PreparedPoints(core::TBoxList& cue, int frame, const TScannerConfig& scanner, const TQuoravelComm* board) {
    core::TCadr cadr;
    cue.GetFrame(frame)->ExtractCadr(&cadr);
    const TOutputSetup setup{scanner, board};
    // Runs the same preparation the upload applies: geometry, colours and dwell. The card frame
    // therefore has this many points, not the cue's raw count.
    PrepareFrameForOutput(cadr, CueOutputRecords(cue), 0, PrepGeoCorrection | PrepColors | PrepDwell, setup);
    return cadr.Count();
}

TEST_F(Upload, OneFrameTakesOneBlockFromPageOneAndTheCueIsRecorded) {
    Ready();
    workspace.SetItem(5, TestCue({10}, EndStop));
    ASSERT_TRUE(workspace.NeedToUpload(5));
    const int points = PreparedPoints(*workspace.GetItem(5), 0, scanner, connection);

    TCardUpload upload(Context(), view);
    ASSERT_TRUE(upload.UploadFile(5)) << support::Messages().Last().TextUtf8();
    EXPECT_EQ(support::Messages().Count(), 0u);
    // The view passes through steps 1 to 5 and ends at 0.
    EXPECT_EQ(view.steps, (std::vector<int>{1, 2, 3, 4, 5, 0}));
    ASSERT_EQ(upload.Blocks().size(), 1u);

    const board::SystemAreaView card = board->SystemArea();
    // Cue 5 is at index 4 of the directory.
    const board::DirectoryEntry& entry = card.directory[4];
    ASSERT_TRUE(entry.present);
    const board::CardLocation at = board::LocateCardAddress(entry.firstFrameAddress);
    // The first frame starts at page 1, offset 0, because page 0 stays erased.
    EXPECT_EQ(at.page, 1u);
    EXPECT_EQ(at.offset, 0u);
    EXPECT_EQ(card.bat[at.block], 5);
    EXPECT_EQ(card.useMarkUids[4], 4242);
    EXPECT_FALSE(workspace.NeedToUpload(5));

    const board::CueWalk walk = Walk(5);
    ASSERT_EQ(walk.frames.size(), 1u);
    const board::CardFrame& frame = walk.frames[0];
    EXPECT_EQ(walk.end, board::CueWalk::End::LastFrame);
    EXPECT_EQ(frame.rateKpps, 30);
    EXPECT_FALSE(frame.compressed);
    // This is the first frame, so its first tag is 1. Later frames use 2.
    EXPECT_EQ(frame.tags, (std::array<uint8_t, 4>{1, 200, 0, 5}));
    EXPECT_TRUE(frame.last);
    EXPECT_EQ(frame.index, 0);
    EXPECT_EQ(frame.repeatCount, 1);
    EXPECT_EQ(frame.next, board::NoNextFrame);
    ASSERT_EQ(frame.points.size(), static_cast<size_t>(points));
    // The ten points of the frame follow the four dwell points at its start, on its line; the last point is dark.
    for (int p = 0; p < 10; ++p) {
        // Four dwell points come before the frame's own points. Ten points over 60000 units put
        // them 6000 apart.
        const board::CardPoint& point = frame.points[static_cast<size_t>(4 + p)];
        EXPECT_EQ(point.y, DFY12(FrameY(0)));
        EXPECT_EQ(point.x, DFX12(-30000.0f + 6000.0f * static_cast<float>(p)));
    }
    EXPECT_EQ(frame.points.back().red | frame.points.back().green | frame.points.back().blue, 0);

    // The record ends at 528 + 18 + 6 x points; the rest of the block is erased.
    const size_t end = 528 + 18 + 6 * static_cast<size_t>(points);
    const board::CardPage page1 = board->RawPage(at.block, 1);
    EXPECT_EQ(page1[0], 251);
    // Checks the rest of page 1, up to 1056, spare bytes included.
    for (size_t i = end; i < 528 * 2; ++i) {
        const uint8_t byte = i < 1056 && i >= 528 ? page1[i - 528] : board->RawPage(at.block, 2)[i - 1056];
        ASSERT_EQ(byte, 0xFF) << "byte " << i;
    }
    // Page 0 of the cue's block is left fully erased.
    for (uint8_t b : board->RawPage(at.block, 0))
        ASSERT_EQ(b, 0xFF);

    // What the upload keeps for linking the cue later.
    const TUploadedCue& cue = kept.Get(5);
    EXPECT_TRUE(cue.Known);
    EXPECT_EQ(cue.FirstFrame, entry.firstFrameAddress);
    EXPECT_EQ(cue.LastFrame, entry.firstFrameAddress);
    EXPECT_EQ(cue.LastBlock, static_cast<int>(at.block));
    // For a one-frame cue, the last frame is the first frame, at position 528.
    EXPECT_EQ(cue.LastFramePosition, 528);
}

TEST_F(Upload, ManyFramesArePackedFirstFitWithErasedGapsAndLinkedInOrder) {
    Ready();
    // Sizes that leave frames ending in the spare bytes of a page and a block that a later small frame fills.
    const std::vector<int> points = {1700, 1700, 85, 900, 1500, 7, 2000, 60, 60, 60};
    // Frame 2 is given repeat count 0, which the card stores as 1.
    workspace.SetItem(17, TestCue(points, EndStop, {1, 3, 0, 1, 2, 1, 1, 9, 1, 1}));
    TCardUpload upload(Context(), view);
    ASSERT_TRUE(upload.UploadFile(17)) << support::Messages().Last().TextUtf8();
    ASSERT_GT(upload.Blocks().size(), 1u);

    const board::CueWalk walk = Walk(17);
    ASSERT_EQ(walk.end, board::CueWalk::End::LastFrame) << walk.error;
    ASSERT_EQ(walk.frames.size(), points.size());
    const std::vector<int> repeats = {1, 3, 1, 1, 2, 1, 1, 9, 1, 1}; // 0 is written as 1
    const board::SystemAreaView card = board->SystemArea();
    for (size_t f = 0; f < walk.frames.size(); ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const board::CardFrame& frame = walk.frames[f];
        EXPECT_EQ(frame.index, f);
        EXPECT_EQ(frame.last, f + 1 == points.size());
        EXPECT_EQ(frame.repeatCount, repeats[f]);
        // The first frame carries first tag 1, and every later frame carries 2.
        EXPECT_EQ(frame.tags[0], f == 0 ? 1 : 2);
        EXPECT_EQ(frame.address, upload.Map()[f].Address);
        const board::CardLocation at = board::LocateCardAddress(frame.address);
        EXPECT_GE(at.page, 1u);
        // NextFramePosition never leaves a frame starting in a page's spare bytes.
        EXPECT_LT(at.offset, 512u) << "no frame starts in the spare bytes";
        EXPECT_EQ(card.bat[at.block], 17);
        EXPECT_EQ(frame.points.size(), static_cast<size_t>(PreparedPoints(*workspace.GetItem(17), static_cast<int>(f),
                                                                          scanner, connection)));
    }
    // First fit: the small frame 2 shares the block of frame 0, which frame 1 no longer fits.
    EXPECT_EQ(upload.Map()[2].Block, upload.Map()[0].Block);
    EXPECT_NE(upload.Map()[1].Block, upload.Map()[0].Block);

    // Inside each block the bytes between the records are erased: a record that ends in the spare bytes is
    // followed by 0xFF up to the page end.
    for (const TBlockList& list : upload.Blocks()) {
        const int block = upload.Map()[list.Frames.front()].Block;
        std::vector<uint8_t> bytes;
        for (uint32_t page = 0; page < 32; ++page) {
            const board::CardPage raw = board->RawPage(static_cast<uint32_t>(block), page);
            bytes.insert(bytes.end(), raw.begin(), raw.end());
        }
        std::vector<bool> used(bytes.size(), false);
        // Rebuilds each block's layout from position 528, in the order of its list. Every byte no
        // record covers, spare bytes included, must be 0xFF.
        int position = 528;
        for (uint16_t index : list.Frames) {
            const int size = static_cast<int>(upload.Map()[index].Size);
            // The upload places each frame where NextFramePosition puts it after the frame before.
            ASSERT_EQ(CardAddress(32, block, position), upload.Map()[index].Address);
            std::fill(used.begin() + position, used.begin() + position + size, true);
            position = NextFramePosition(position, size);
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (!used[i]) {
                ASSERT_EQ(bytes[i], 0xFF) << "block " << block << " byte " << i;
            }
        }
    }
}

TEST_F(Upload, TheLastFrameLinksByTheEndMode) {
    Ready();
    const struct {
        uint8_t endMode;
        board::CueWalk::End end;
        // −1 means the chain ends. EndSuspend loops on the last of the three frames.
        int loopTarget; // the frame the chain returns to
    } rows[] = {
        {EndStop, board::CueWalk::End::LastFrame, -1},
        {EndLoop, board::CueWalk::End::Loop, 0},
        {EndSuspend, board::CueWalk::End::Loop, 2},
    };
    int cue = 30;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "end mode " << int(row.endMode));
        workspace.SetItem(++cue, TestCue({40, 50, 60}, row.endMode));
        TCardUpload upload(Context(), view);
        ASSERT_TRUE(upload.UploadFile(cue));
        const board::CueWalk walk = Walk(cue);
        ASSERT_EQ(walk.frames.size(), 3u);
        EXPECT_EQ(walk.end, row.end);
        if (row.loopTarget >= 0) {
            EXPECT_EQ(walk.loopTarget, walk.frames[static_cast<size_t>(row.loopTarget)].address);
        } else {
            EXPECT_EQ(walk.frames.back().next, board::NoNextFrame);
        }
    }
}

TEST_F(Upload, ALongLastFrameDurationIsSplitIntoRepeatCopies) {
    Ready();
    // 30 K-PPS; the prepared frame has p points, so d seconds need d x 30000 / p repeats: 70000 here.
    std::unique_ptr<core::TBoxList> cue;
    int points = 0;
    // The duration is set in hundredths of a second as 70000 × p / 300. That is a whole number
    // only when p is a multiple of 3. It gives 70000 × p / 30000 seconds, and at 30000 points per
    // second that is 70000 repeats.
    for (int raw = 10; points == 0 || points % 3 != 0; ++raw) { // whole hundredths of a second
        cue = TestCue({raw}, EndRepeatLast);
        points = PreparedPoints(*cue, 0, scanner, connection);
    }
    TCueProps(*cue).SetLastFrameDuration(static_cast<uint16_t>(70000 * points / 300));
    workspace.SetItem(40, std::move(cue));
    TCardUpload upload(Context(), view);
    ASSERT_TRUE(upload.UploadFile(40));

    const board::CueWalk walk = Walk(40);
    ASSERT_EQ(walk.frames.size(), 3u);
    EXPECT_EQ(walk.frames[0].repeatCount, 1);
    // One copy holds at most 65520 repeats, so 70000 becomes 65520 + 4480 after the original
    // frame's single repeat.
    EXPECT_EQ(walk.frames[1].repeatCount, 65520);
    EXPECT_EQ(walk.frames[2].repeatCount, 4480);
    EXPECT_EQ(walk.frames[1].points, walk.frames[0].points);
    EXPECT_TRUE(walk.frames[2].last);
    EXPECT_EQ(walk.end, board::CueWalk::End::LastFrame);
    // The copies were the upload's own: the cue keeps its one frame.
    EXPECT_EQ(workspace.GetItem(40)->Count(), 1);
}

TEST_F(Upload, TooFewFreeBlocksRefuseTheCueWithNothingWritten) {
    Ready();
    // Leave a single free block; the cue needs two.
    int keep = area.FindFreeBlock();
    // Marks every free block after keep as owned by cue 400, so exactly one free block is left.
    for (int block = keep + 1, blocks = connection->GetUsableBlockCount(); block < blocks; ++block)
        if (area.GetBlockState(block) == TSystemArea::BlockFree)
            area.SetBlockState(block, 400);
    ASSERT_EQ(area.CountFreeBlocks(), 1);
    area.SaveBackup();
    const auto batBefore = area.Bat();
    workspace.SetItem(3, TestCue({2000, 2000}, EndStop));
    // Clears the traffic log so PageWrites counts only what this upload sends.
    board->ClearTraffic();

    TCardUpload upload(Context(), view);
    EXPECT_FALSE(upload.UploadFile(3));
    EXPECT_TRUE(upload.Failed());
    EXPECT_TRUE(support::Messages().Saw("There are not enough free memory blocks"));
    EXPECT_TRUE(support::Messages().Saw("Free blocks: 1"));
    EXPECT_EQ(PageWrites(), 0u);
    // The refusal comes before any block is taken in the table.
    EXPECT_EQ(area.Bat(), batBefore);
    EXPECT_TRUE(workspace.NeedToUpload(3));
}

TEST_F(Upload, AFailedBlockWriteEndsTheCueAndRestoresTheSystemArea) {
    Ready();
    workspace.SetItem(9, TestCue({100, 100}, EndLoop));
    const auto batBefore = area.Bat();
    const auto directoryBefore = area.Directory();
    // Makes the board fail write-page commands, so the upload fails while it writes the cue's
    // blocks.
    board->InjectFault(CmdWritePage, board::FaultKind::Fail, 1000);

    TCardUpload upload(Context(), view);
    EXPECT_FALSE(upload.UploadFile(9));
    EXPECT_TRUE(upload.Failed());
    EXPECT_TRUE(support::Messages().Saw("because of Writing Error"));
    EXPECT_EQ(area.Bat(), batBefore);
    EXPECT_EQ(area.Directory(), directoryBefore);
    EXPECT_TRUE(workspace.NeedToUpload(9));
    EXPECT_FALSE(kept.Get(9).Known);
    // Clears the fault before reading the board's system area, so that read sees what is actually
    // stored.
    board->ClearFaults();
    EXPECT_FALSE(board->SystemArea().directory[8].present);
}

TEST_F(Upload, CancelOnceFinishesTheCueAndCancelTwiceAbortsIt) {
    Ready();
    for (int n : {1, 2, 3})
        workspace.SetItem(n, TestCue({300, 300}, EndLoop));

    // Once: the job stops after the cue that runs.
    {
        TCardUpload upload(Context(), view);
        // The upload stops after cue 1, which was running. Only cue 1's caption appears.
        upload.UploadChanged([] { return true; });
        EXPECT_FALSE(workspace.NeedToUpload(1));
        EXPECT_TRUE(workspace.NeedToUpload(2));
        EXPECT_EQ(view.captions, (std::vector<std::string>{"Uploading Page 1, Cue 1 (2 cues remaining)"}));
    }
    // Twice: the abort comes while the blocks are written; the cue is not recorded and its blocks are free.
    const auto batBefore = area.Bat();
    TCardUpload upload(Context(), view);
    // Aborts while blocks are written. Cue 1 is already done, so this happens during cue 2.
    view.onStep = [&upload](int step) {
        if (step == StepUploading)
            upload.SetAbort();
    };
    upload.UploadChanged({});
    EXPECT_TRUE(upload.Aborted());
    EXPECT_TRUE(workspace.NeedToUpload(2));
    EXPECT_TRUE(workspace.NeedToUpload(3));
    EXPECT_EQ(area.Bat(), batBefore);
    EXPECT_FALSE(board->SystemArea().directory[1].present);
    // An abort shows no message.
    EXPECT_EQ(support::Messages().Count(), 0u);
}

TEST_F(Upload, ChangedCuesGoInOrderAndOnlyLinkedCuesStayMarked) {
    Ready();
    for (int n : {4, 60, 432}) {
        workspace.SetItem(n, TestCue({50}, EndStop));
        TCueProps(*workspace.GetItem(n)).SetChanged(true);
    }
    // Cue 60 is linked to cue 4.
    TCueProps(*workspace.GetItem(60)).SetLink(4);
    TCardUpload upload(Context(), view);
    upload.UploadChanged({});
    EXPECT_EQ(view.captions,
              (std::vector<std::string>{"Uploading Page 1, Cue 4 (2 cues remaining)",
                                        "Uploading Page 2, Cue 12 (1 cues remaining)", "Uploading Page 9, Cue 48"}));
    for (int n : {4, 60, 432})
        EXPECT_FALSE(workspace.NeedToUpload(n)) << n;
    EXPECT_FALSE(TCuePropsView(*workspace.GetItem(4)).Changed());
    // The upload clears the changed flag of cue 4, but cue 60, which is linked to cue 4, keeps its
    // flag.
    EXPECT_TRUE(TCuePropsView(*workspace.GetItem(60)).Changed());
}

// A stored zone past the last one is written through the last zone, as PC playback draws it.
TEST_F(Upload, AStoredZoneOutOfRangeIsWrittenThroughTheLastZone) {
    Ready();
    for (int zone = 0; zone < TScannerConfig::ZoneCount; ++zone) {
        scanner.Zones[static_cast<size_t>(zone)].XPosition = 3000 * (zone + 1);
        // Each zone gets its own position and a rebuilt grid, so the zones draw points
        // differently.
        core::BuildGeoCorrectionGrid(scanner.Zones[static_cast<size_t>(zone)]);
    }
    const struct {
        int cue;
        uint16_t stored;
    } cues[] = {{1, 2}, {2, 3}, {3, 6}, {4, 0xFFFF}};
    for (const auto& c : cues) {
        workspace.SetItem(c.cue, TestCue({20}, EndStop));
        workspace.GetItem(c.cue)->ListHeader().SetProjZone(c.stored);
        TCueProps(*workspace.GetItem(c.cue)).SetUID(4300 + c.cue);
        TCardUpload upload(Context(), view);
        ASSERT_TRUE(upload.UploadFile(c.cue)) << support::Messages().Last().TextUtf8();
    }
    auto points = [&](int cue) {
        const board::CueWalk walk = Walk(cue);
        // A cue with no frames gives an empty list instead of an out-of-range index, so the
        // comparisons simply fail.
        return walk.frames.empty() ? std::vector<board::CardPoint>{} : walk.frames[0].points;
    };
    ASSERT_FALSE(points(2).empty());
    EXPECT_NE(points(1), points(2));
    EXPECT_EQ(points(3), points(2));
    EXPECT_EQ(points(4), points(2));
}

TEST_F(Upload, TooLongFramesAreTruncatedWhenTheUserAgrees) {
    Ready();
    workspace.SetItem(7, TestCue({100, 3000}, EndStop));
    // OK answers the truncation question.
    support::Messages().QueueAnswer(os::mrOk);
    TCardUpload upload(Context(), view);
    ASSERT_TRUE(upload.UploadFile(7));
    ASSERT_TRUE(support::Messages().Saw("The system has identified 1 frames that have too many points."));
    EXPECT_TRUE(support::Messages().Saw("truncate these frames to 2725 points"));
    ASSERT_EQ(view.longFrames.size(), 1u);
    // Frames are numbered from 1 in the list, so the 3000-point frame is "Frame number: 2".
    EXPECT_EQ(os::Utf16ToUtf8(view.longFrames[0]).rfind("Frame number: 2, points in frame: ", 0), 0u);
    const board::CueWalk walk = Walk(7);
    ASSERT_EQ(walk.frames.size(), 2u);
    // The frame is cut to MaxCardFramePoints, 2725.
    EXPECT_EQ(walk.frames[1].points.size(), 2725u);

    std::ifstream list(core::GetLogDir() + LongFrameListFileName);
    std::stringstream text;
    text << list.rdbuf();
    EXPECT_EQ(text.str().rfind("Frame number: 2, points in frame: ", 0), 0u);
}

TEST_F(Upload, TooLongFramesStopTheUploadWhenTheUserCancels) {
    Ready();
    workspace.SetItem(7, TestCue({3000}, EndStop));
    // Cancel answers the truncation question, so no page is written.
    support::Messages().QueueAnswer(os::mrCancel);
    board->ClearTraffic();
    TCardUpload upload(Context(), view);
    EXPECT_FALSE(upload.UploadFile(7));
    EXPECT_TRUE(upload.Failed());
    EXPECT_TRUE(view.longFrames.empty());
    EXPECT_EQ(PageWrites(), 0u);
}

// The truncation question sends the user to ERRORLOG.TXT only when the list is really stored there; a
// read-only ERRORLOG.TXT is replaced only after the read-only question.
TEST_F(Upload, TheLongFrameQuestionTellsWhetherTheListWasStored) {
    Ready();
    workspace.SetItem(7, TestCue({3000}, EndStop));
    const std::string list = core::GetLogDir() + LongFrameListFileName;
    const std::string stored = "The frame numbers are stored in the file ERRORLOG.TXT\r\n";
    struct Row {
        const char* what;
        std::function<void()> arrange;
        int readOnlyAnswer; // 0: no read-only question
        const char* reason; // nullptr: the list is stored
    };
    const Row rows[] = {
        {"a folder in its place",
         [&] {
             std::filesystem::remove(list);
             ASSERT_TRUE(os::ForceDirectories(list));
         },
         0, "a folder has that name"},
        {"a file-size limit", [] {}, 0, "the file is larger than this process may write"},
        {"a read-only list the user keeps", [&] { ASSERT_TRUE(os::SetFileReadOnly(list, true)); }, os::IDCANCEL,
         "the file is read-only"},
        {"a read-only list the user lets go", [&] { ASSERT_TRUE(os::SetFileReadOnly(list, true)); }, os::IDOK, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // remove_all, because an earlier row may have left a folder at this path.
        std::filesystem::remove_all(list);
        os::ForceDirectories(core::GetLogDir());
        // An older list is put in place so the rows can check whether it survives a failed save.
        os::WriteFileReplacing(list, "an older list\r\n");
        row.arrange();
        support::Messages().Clear();
        if (row.readOnlyAnswer != 0)
            support::Messages().QueueAnswer(row.readOnlyAnswer);
        // Cancel always answers the truncation question, so every row ends without uploading.
        support::Messages().QueueAnswer(os::mrCancel);
        {
            std::optional<support::FileSizeLimit> full;
            // Limits file size to 16 bytes only for this row. The limit lasts while the optional
            // lives, which is until the end of this block.
            if (std::string(row.what) == "a file-size limit")
                full.emplace(16);
            TCardUpload upload(Context(), view);
            EXPECT_FALSE(upload.UploadFile(7));
        }
        EXPECT_EQ(support::Messages().Count(), row.readOnlyAnswer != 0 ? 2u : 1u);
        if (row.readOnlyAnswer != 0) {
            // The read-only question comes before the truncation question.
            EXPECT_EQ(support::Messages().Messages()[0].CaptionUtf8(), "Confirm removing Read Only flag");
        }
        const std::string question = support::Messages().Last().TextUtf8();
        ASSERT_TRUE(support::Messages().Saw("The system has identified 1 frames that have too many points."));
        if (row.reason) {
            EXPECT_EQ(question.find(stored), std::string::npos) << question;
            EXPECT_NE(question.find("The frame numbers could not be stored in the file ERRORLOG.TXT:\r\nCannot save "
                                    "file \"" +
                                    list + "\": " + row.reason + "\r\nIf you click OK"),
                      std::string::npos)
                << question;
            if (os::FileExists(list)) {
                // A failed save leaves the older list untouched.
                EXPECT_EQ(os::ReadWholeFile(list), "an older list\r\n");
            }
        } else {
            EXPECT_NE(question.find(stored), std::string::npos) << question;
            EXPECT_EQ(os::ReadWholeFile(list).value_or("").rfind("Frame number: 1, points in frame: ", 0), 0u);
            // Once the user allows it, the list replaces the older one and the read-only flag is
            // cleared.
            EXPECT_FALSE(os::FileIsReadOnly(list));
        }
    }
    std::filesystem::remove_all(list);
}

TEST_F(Upload, RefusesWithoutABoardAndForAnEmptyCue) {
    Ready();
    TUploadContext offline = Context();
    offline.Board = nullptr;
    workspace.SetItem(1, TestCue({10}, EndStop));
    {
        TCardUpload upload(offline, view);
        EXPECT_FALSE(upload.UploadFile(1));
        EXPECT_TRUE(support::Messages().Saw("Saving operations are disabled because the Laser is OFFLINE."));
    }
    TCardUpload upload(Context(), view);
    // 0 and 433 are outside the cue numbers. Slot 2 holds no cue.
    for (int n : {0, 2, 433}) {
        support::Messages().Clear();
        EXPECT_FALSE(upload.UploadFile(n));
        EXPECT_TRUE(support::Messages().Saw("Invalid parameter in UploadFile()")) << n;
    }
}

} // namespace
