#pragma once

// The card browser's and the update centre's tests: a board link with a formatted card and the program's
// system area, cue upload, and a count of the commands the board received.

#include <gtest/gtest.h>

#include "core/LogRT.h"
#include "show/UploadRT.h"
#include "tests/show/CardBoardFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/TestEnv.h"

namespace apptest {

// A small card keeps the scans short.
inline board::BoardSettings SmallCard() {
    board::BoardSettings settings;
    settings.cardSizeMb = 4;
    return settings;
}

class BoardWindows : public showtest::CardBoardLink {
protected:
    void SetUp() override {
        core::InitFrameUnit();
        support::Messages().Clear();
    }
    void TearDown() override { core::ResetLogSystemForTests(); }

    // Uploads cue n (a few frames) and gives the block that holds its first frame.
    int UploadCue(int n) {
        workspace.SetItem(n, showtest::MakeCue(3, 40, n));
        show::IUploadView view;
        show::TCardUpload upload(Context(), view);
        EXPECT_TRUE(upload.UploadFile(n)) << support::Messages().Last().TextUtf8();
        for (int block = 0; block < connection->GetUsableBlockCount(); ++block)
            if (area.GetBlockState(block) == n)
                return block;
        ADD_FAILURE() << "cue " << n << " holds no block";
        return -1;
    }

    size_t Commands(uint8_t opcode) const {
        size_t count = 0;
        for (const board::TrafficRecord& record : board->Traffic())
            if (record.endpoint == board::SimulatedBoard::CommandEndpoint && !record.bytes.empty() &&
                record.bytes[0] == opcode)
                ++count;
        return count;
    }
};

// Screenshot tests are named Screens.*, so that the screens label finds them.
class Screens : public BoardWindows {};

} // namespace apptest
