/*
 * Tests show::TWorkspace, which owns one core::TBoxList per cue slot numbered 1 to show::CueCount
 * and logs and ignores indices outside that range. The fixture gives the workspace a scanner
 * configuration and counts its modified and file-name events. Each test drives the workspace
 * through one area: bounds, filling and clearing, copy/move/assign, cue links, the GetCueState bit
 * mask, upload state compared with a system area on a fake card, loading frame and ILDA files into
 * a slot, and thumbnail drawing. The last test checks that the data folders are created.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/AbsRT.h"
#include "core/Bitmap24.h"
#include "core/LogRT.h"
#include "platform/os/FileSystem.h"
#include "show/CuePropsRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/show/FakeCard.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/TestEnv.h"

namespace {

using show::TCueProps;
using show::TWorkspace;

// Shared fixture: every test gets a fresh workspace wired to a scanner configuration, with
// counters for the two change events.
class Workspace : public showtest::ShowTest {
protected:
    Workspace() {
        // GetCueState needs this configuration to report the manipulation bit; with it removed, a
        // full-featured cue drops from 7 to 3.
        m_workspace.SetScannerConfig(&m_scanner);
        // Counts each OnModifiedChange and checks that the event reports this workspace as its
        // sender.
        m_workspace.OnModifiedChange = [this](TWorkspace* sender) {
            EXPECT_EQ(sender, &m_workspace);
            ++m_modifiedEvents;
        };
        m_workspace.OnFileNameChange = [this](TWorkspace*) { ++m_nameEvents; };
    }

    // Declared before m_workspace, so it is destroyed after it and the pointer the workspace holds
    // stays valid for the workspace's whole life.
    show::TScannerConfig m_scanner;
    TWorkspace m_workspace;
    int m_modifiedEvents = 0;
    int m_nameEvents = 0;
};

// Slot 0 and slot 433 lie outside 1..432, so every call must log and do nothing.
TEST_F(Workspace, SlotsOutsideTheShowAreLoggedAndEmpty) {
    // The hook lambda captures nothing, so the lines go into static storage; clearing it first
    // keeps lines from earlier tests out.
    static std::vector<std::string> lines;
    lines.clear();
    core::SetLogHook([](std::string_view text, int32_t) { lines.emplace_back(text); });
    EXPECT_EQ(m_workspace.GetItem(0), nullptr);
    m_workspace.SetItem(433, showtest::MakeCue(1, 3, 1));
    EXPECT_FALSE(m_workspace.NeedToDelete(0));
    EXPECT_FALSE(m_workspace.NeedToUpload(433));
    // The log is flushed before the hook is removed, so the checks below see every line.
    core::FlushLogForTests();
    core::SetLogHook(nullptr);
    for (const char* line : {"Incorrect index in TWorkspace.GetItem(0)", "Incorrect index in TWorkspace.SetItem(433)",
                             "Incorrect cue index: NeedToDelete(0)", "Incorrect cue index: NeedToUpload(433)"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // Out-of-range slots read as empty with state 0, and the rejected SetItem leaves the workspace
    // unmodified.
    EXPECT_TRUE(m_workspace.IsEmpty(0));
    EXPECT_TRUE(m_workspace.IsEmpty(433));
    EXPECT_EQ(m_workspace.GetCueState(433), 0);
    EXPECT_FALSE(m_workspace.Modified());
}

TEST_F(Workspace, FillsClearsAndFindsFreeSlots) {
    EXPECT_EQ(m_workspace.FirstFreeCue(), 1);
    for (int n = 1; n <= show::CueCount; ++n)
        m_workspace.SetItem(n, std::make_unique<core::TBoxList>());
    EXPECT_TRUE(m_workspace.IsFull());
    // With every slot filled, FirstFreeCue returns the last slot, 432, not a sentinel value.
    EXPECT_EQ(m_workspace.FirstFreeCue(), 432);
    EXPECT_TRUE(m_workspace.Modified());

    m_workspace.ClearCue(200);
    EXPECT_FALSE(m_workspace.IsFull());
    // After slot 200 is cleared, it is the lowest free slot.
    EXPECT_EQ(m_workspace.FirstFreeCue(), 200);

    m_workspace.SetFileName("show.olw");
    m_modifiedEvents = 0;
    m_nameEvents = 0;
    // Clear empties every slot, drops the file name and resets Modified, raising each event
    // exactly once.
    m_workspace.Clear();
    EXPECT_FALSE(m_workspace.Modified());
    EXPECT_EQ(m_workspace.FileName(), "");
    EXPECT_EQ(m_modifiedEvents, 1);
    EXPECT_EQ(m_nameEvents, 1);
    for (int n = 1; n <= show::CueCount; ++n)
        ASSERT_TRUE(m_workspace.IsEmpty(n));
    // Cues are numbered 48 to a page: cue 49 is page 2, cue 1; cue 432 = 9 × 48 is page 9, cue 48.
    EXPECT_EQ(show::CueNumberToText(49), u"Page 2, Cue 1");
    EXPECT_EQ(show::CueNumberToText(432), u"Page 9, Cue 48");
}

TEST_F(Workspace, CopyMoveAndAssignKeepTheCueProperties) {
    auto source = showtest::MakeCue(3, 5, 11);
    source->CueHeader[58] = 9; // a byte the frame-list copy would move elsewhere
    const auto header = source->CueHeader;

    m_workspace.AssignCue(1, source.get());
    // AssignCue stores a new list rather than the caller's pointer, but it carries the same header
    // bytes.
    ASSERT_NE(m_workspace.GetItem(1), source.get());
    EXPECT_EQ(m_workspace.GetItem(1)->CueHeader, header);
    EXPECT_TRUE(m_workspace.Modified());

    m_workspace.SetItem(2, showtest::MakeCue(1, 1, 2));
    m_workspace.CopyCue(1, 2);
    EXPECT_EQ(m_workspace.GetItem(2)->CueHeader, header);
    // CopyCue replaces slot 2's own list, which then has the source's frame count and header.
    EXPECT_EQ(m_workspace.GetItem(2)->Count(), 3);

    core::TBoxList* moved = m_workspace.GetItem(2);
    moved->ManualStep = 2;
    // MoveCue hands over the same object, resets its ManualStep to 0 and leaves the source slot
    // empty.
    m_workspace.MoveCue(2, 3);
    EXPECT_EQ(m_workspace.GetItem(3), moved);
    EXPECT_EQ(moved->ManualStep, 0);
    EXPECT_TRUE(m_workspace.IsEmpty(2));

    // Onto itself nothing happens; from an empty slot the target is emptied.
    m_workspace.MoveCue(3, 3);
    m_workspace.CopyCue(3, 3);
    EXPECT_EQ(m_workspace.GetItem(3), moved);
    // Copying from the empty slot 2 empties the target.
    m_workspace.CopyCue(2, 3);
    EXPECT_TRUE(m_workspace.IsEmpty(3));

    // Assigning null empties the slot.
    m_workspace.AssignCue(4, nullptr);
    EXPECT_TRUE(m_workspace.IsEmpty(4));
}

TEST_F(Workspace, ClearingLinksMarksTheCuesChanged) {
    for (int n : {1, 2, 3}) {
        m_workspace.SetItem(n, showtest::MakeCue(1, 2, n));
        // The changed flag is cleared first so the test can see which cues ClearLink marks.
        TCueProps(*m_workspace.GetItem(n)).SetChanged(false);
    }
    TCueProps(*m_workspace.GetItem(1)).SetLink(3);
    TCueProps(*m_workspace.GetItem(2)).SetLink(1);
    m_workspace.SetModified(false);

    // ClearLink acts on the link held by the given cue, not on links pointing to it; cue 3 holds
    // none, so nothing changes.
    m_workspace.ClearLink(3); // no link: nothing changes
    EXPECT_FALSE(m_workspace.Modified());
    m_workspace.ClearLink(1);
    EXPECT_EQ(TCueProps(*m_workspace.GetItem(1)).Link(), 0);
    EXPECT_TRUE(TCueProps(*m_workspace.GetItem(1)).Changed());
    EXPECT_TRUE(m_workspace.Modified());
    // ClearAllLinks clears cue 2's link and marks it changed; cue 3, without a link, stays
    // unchanged.
    m_workspace.ClearAllLinks();
    EXPECT_EQ(TCueProps(*m_workspace.GetItem(2)).Link(), 0);
    EXPECT_TRUE(TCueProps(*m_workspace.GetItem(2)).Changed());
    EXPECT_FALSE(TCueProps(*m_workspace.GetItem(3)).Changed());
}

TEST_F(Workspace, CueStateTellsPresenceRandomTriggeringAndZone) {
    // Builds cue n with the given random-trigger and projection-zone settings and stores it in
    // slot n.
    auto cue = [this](int n, bool noRandom, int zone) {
        auto list = showtest::MakeCue(1, 2, n);
        TCueProps(*list).SetNoRandomTrigger(noRandom);
        list->SetProjZone(zone);
        m_workspace.SetItem(n, std::move(list));
    };
    cue(1, false, 0);
    cue(2, true, 0);
    cue(3, false, 2); // beam zone: no manipulations by default
    cue(4, true, 3);
    // A zone stored past the last one is the last zone, which allows manipulations.
    cue(6, false, 0);
    m_workspace.GetItem(6)->ListHeader().SetProjZone(6);
    // The values decode as bit 1 = cue present, bit 2 = random triggering allowed, bit 4 =
    // manipulations allowed. Cue 1 has all three (7), cue 2 lacks random triggering (5), beam-zone
    // cue 3 lacks manipulations (3), and empty slot 5 gives 0.
    EXPECT_EQ(m_workspace.GetCueState(6), 7);
    EXPECT_EQ(m_workspace.GetCueState(1), 7);
    EXPECT_EQ(m_workspace.GetCueState(2), 5);
    EXPECT_EQ(m_workspace.GetCueState(3), 3);
    EXPECT_EQ(m_workspace.GetCueState(4), 5);
    EXPECT_EQ(m_workspace.GetCueState(5), 0);
    m_workspace.SetScannerConfig(nullptr);
    EXPECT_EQ(m_workspace.GetCueState(1), 3);
}

// The upload state of a cue against what the card holds.
TEST_F(Workspace, UploadStateFollowsTheCardsUseMarks) {
    // One row per slot, which is the row's position plus one: where the cue exists and whether the
    // workspace copy matches the card's entry.
    struct Case {
        const char* what;
        bool inWorkspace;
        bool onCard;
        bool sameUid;
        bool sameDate;
        bool needToDelete;
        bool needToUpload;
    };
    const Case cases[] = {
        {"nowhere", false, false, true, true, false, false},
        {"only on the card", false, true, true, true, true, false},
        {"only in the workspace", true, false, true, true, false, true},
        {"the same on both", true, true, true, true, false, false},
        {"another UID", true, true, false, true, true, true},
        {"another date", true, true, true, false, true, true},
    };
    showtest::FakeCard card(64, 1, 2);
    show::TSystemArea area;
    area.SetCard(&card);
    // Formatting gives a blank system area, so only the entries written below exist on the card.
    area.Format();
    m_workspace.SetSystemArea(&area);
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        auto cue = showtest::MakeCue(1, 2, n);
        if (c.onCard)
            area.SetCueEntry(n, 0x12345, 1, *cue);
        TCueProps props(*cue);
        if (!c.sameUid)
            props.SetUID(static_cast<uint16_t>(props.UID() + 1));
        if (!c.sameDate)
            props.SetDate(props.Date() + 1e-9);
        if (c.inWorkspace)
            m_workspace.SetItem(n, std::move(cue));
    }
    n = 0;
    for (const Case& c : cases) {
        ++n;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m_workspace.NeedToDelete(n), c.needToDelete);
        EXPECT_EQ(m_workspace.NeedToUpload(n), c.needToUpload);
        // A UID or date mismatch alone does not make a cue dirty.
        EXPECT_FALSE(m_workspace.IsCueDirty(n));
    }

    // A cue is dirty when changed, or when the cue it links to is empty or not on the card as it is here.
    struct Link {
        int link;
        bool changed;
        bool dirty;
    };
    // Slots 1 to 6 hold the rows above. Linking to 4 (same on both) is clean. Links to 1
    // (nowhere), 2 (card only), 3 (workspace only), 5 and 6 (mismatched) and 40 (empty) are dirty,
    // and so is a changed cue.
    const Link links[] = {{0, true, true},  {4, false, false}, {1, false, true},  {2, false, true},
                          {3, false, true}, {5, false, true},  {40, false, true}, {0, false, false}};
    for (const Link& l : links) {
        SCOPED_TRACE(l.link);
        auto cue = showtest::MakeCue(1, 2, 100);
        TCueProps(*cue).SetLink(static_cast<uint16_t>(l.link));
        TCueProps(*cue).SetChanged(l.changed);
        // Slot 100 is reused, so each SetItem replaces the previous round's cue.
        m_workspace.SetItem(100, std::move(cue));
        EXPECT_EQ(m_workspace.IsCueDirty(100), l.dirty);
    }
}

TEST_F(Workspace, LoadingAFrameFileIntoACueDropsAbstracts) {
    const std::string dir = support::TempDir() + "/";
    core::TBoxList withAbstract;
    auto frame = std::make_unique<core::TBoxEx>();
    // Only the first frame carries an abstract; the second is plain.
    frame->SetAbstract(std::make_unique<core::TKRAbs>());
    withAbstract.AddFrame(std::move(frame));
    withAbstract.AddFrame(std::make_unique<core::TBoxEx>());
    ASSERT_TRUE(withAbstract.SaveAs(dir + "abstract.lpc"));
    core::TBoxList empty;
    empty.AddFrame(std::make_unique<core::TBoxEx>());
    ASSERT_TRUE(empty.SaveAs(dir + "empty.lpc"));

    m_workspace.SetItem(7, showtest::MakeCue(2, 3, 7));
    m_workspace.SetModified(false);
    support::Messages().Clear();
    // The load succeeds, strips the abstract from frame 0, marks the workspace modified and shows
    // exactly one message about it.
    EXPECT_TRUE(m_workspace.LoadCueFromFile(7, dir + "abstract.lpc"));
    core::TBoxList* loaded = m_workspace.GetItem(7);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->Count(), 2);
    EXPECT_EQ(loaded->GetFrame(0)->Abstract(), nullptr);
    EXPECT_TRUE(m_workspace.Modified());
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Abstract Frame Detected");
    EXPECT_TRUE(support::Messages().Saw("into Prismet"));

    // A file of one frame without points is refused and leaves the cue, or the empty slot, as it was.
    m_workspace.SetItem(8, showtest::MakeCue(2, 3, 8));
    const std::string before = showtest::CueBytes(*m_workspace.GetItem(8));
    // The same refused file is tried on an occupied slot (8) and an empty one (9); neither may
    // change or be marked modified.
    for (const int n : {8, 9}) {
        SCOPED_TRACE(n);
        support::Messages().Clear();
        m_workspace.SetModified(false);
        EXPECT_FALSE(m_workspace.LoadCueFromFile(n, dir + "empty.lpc"));
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_TRUE(support::Messages().Saw("File \"" + dir + "empty.lpc\"can not be loaded."));
        EXPECT_FALSE(m_workspace.Modified());
    }
    EXPECT_EQ(showtest::CueBytes(*m_workspace.GetItem(8)), before);
    EXPECT_TRUE(m_workspace.IsEmpty(9));
}

TEST_F(Workspace, LoadingACutIldaFileIntoACueKeepsWhatWasReadAndSaysSo) {
    // Two whole 2D true-colour sections of one point each, then a section cut after its header.
    std::vector<uint8_t> bytes;
    // Appends a 32-byte ILDA section header: the four-letter tag, three zero bytes, the format
    // byte, 16 name bytes, a big-endian record count and six zero bytes.
    auto section = [&bytes](uint8_t format, uint16_t records) {
        const uint8_t head[8] = {'I', 'L', 'D', 'A', 0, 0, 0, format};
        bytes.insert(bytes.end(), head, head + 8);
        bytes.insert(bytes.end(), 16, ' '); // names
        bytes.push_back(static_cast<uint8_t>(records >> 8));
        bytes.push_back(static_cast<uint8_t>(records));
        bytes.insert(bytes.end(), 6, 0); // frame numbers, projector, reserved
    };
    const uint8_t point[8] = {0x01, 0x00, 0x02, 0x00, 0x00, 0, 0, 255}; // X 256, Y 512, red
    for (int i = 0; i < 2; ++i) {
        section(5, 1);
        bytes.insert(bytes.end(), point, point + 8);
    }
    // This section declares 3 records, but only one follows before the file ends.
    section(5, 3);
    bytes.insert(bytes.end(), point, point + 8);
    const std::string path = support::WriteTemp("cut.ild", bytes);

    support::Messages().Clear();
    // The load keeps the two whole sections as frames, returns true and reports the path and frame
    // count in one message.
    EXPECT_TRUE(m_workspace.LoadCueFromFile(9, path));
    ASSERT_NE(m_workspace.GetItem(9), nullptr);
    EXPECT_EQ(m_workspace.GetItem(9)->Count(), 2);
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_TRUE(support::Messages().Saw("\"" + path + "\""));
    EXPECT_TRUE(support::Messages().Saw("2 frames were read"));
}

TEST_F(Workspace, ThumbnailsShowEmptyCuesRedAndFramesThroughTheCorrection) {
    core::TBitmap24 bitmap(40, 40);
    // An empty slot fills the whole bitmap with 255, as both corners show.
    m_workspace.DrawThumbnail(bitmap, 3, nullptr, 0);
    EXPECT_EQ(bitmap.PixelColor(0, 0), 255u);
    EXPECT_EQ(bitmap.PixelColor(39, 39), 255u);

    // A lit line across the middle; the correction moves it.
    auto cue = std::make_unique<core::TBoxList>();
    core::TCadr frame;
    // The first point is blank (colour 0), and the second draws a lit segment along y = 0 from x =
    // -20000 to 20000.
    frame.AddXYZC(-20000, 0, 0, 0);
    frame.AddXYZC(20000, 0, 0, 0x0000FF00);
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&frame);
    cue->AddFrame(std::move(box));
    m_workspace.SetItem(3, std::move(cue));

    auto lit = [](const core::TBitmap24& b) {
        std::vector<std::pair<int, int>> pixels;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                if (b.PixelColor(x, y) != 0)
                    pixels.emplace_back(x, y);
        return pixels;
    };
    bitmap.Fill(0);
    m_workspace.DrawThumbnail(bitmap, 3, nullptr, 0);
    const auto plain = lit(bitmap);
    ASSERT_FALSE(plain.empty());
    // On a 40×40 bitmap, y = 0 lands on row 20, so the middle pixel carries the line's colour.
    EXPECT_EQ(bitmap.PixelColor(20, 20), 0x0000FF00u);

    core::TGeoCorrection shifted;
    // The correction starts from its reset state, and the grid is built only after YPosition is
    // set to 16000, so the drawn line moves.
    core::ResetGeoCorrection(shifted);
    shifted.YPosition = 16000;
    core::BuildGeoCorrectionGrid(shifted);
    bitmap.Fill(0);
    m_workspace.DrawThumbnail(bitmap, 3, &shifted, 0);
    const auto corrected = lit(bitmap);
    ASSERT_FALSE(corrected.empty());
    EXPECT_NE(corrected, plain);

    bitmap.Fill(0);
    // The cue has only frame 0, so index 1 draws nothing and the bitmap stays 0, unlike the fill
    // shown for an empty slot.
    m_workspace.DrawThumbnail(bitmap, 3, nullptr, 1); // no such frame
    EXPECT_TRUE(lit(bitmap).empty());
}

TEST(DataFolders, AreMadeBesideTheProgram) {
    // Each entry of show::DataFolders must exist under the test's temporary directory, and a
    // second call must still succeed when the folders already exist.
    EXPECT_TRUE(show::EnsureDataFolders());
    for (const char* folder : show::DataFolders)
        EXPECT_TRUE(os::DirectoryExists(support::TempDir() + "/" + folder)) << folder;
    EXPECT_TRUE(show::EnsureDataFolders());
}

} // namespace
