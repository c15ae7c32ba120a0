#pragma once

// A board-link test whose board has a formatted card, with the program's workspace, projector settings and
// card system area wired to it as after the board's hand-shake: what the upload and card playback need.

#include <gtest/gtest.h>

#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/UploadRT.h"
#include "show/WorkRT.h"
#include "tests/show/BoardLinkFixture.h"

namespace showtest {

class CardBoardLink : public BoardLink {
protected:
    // Connects a board with a formatted card and reads its system area as the program reads it.
    show::TQuoravelComm& Ready(board::BoardSettings settings = {}) {
        settings.cardFormatted = true;
        show::TQuoravelComm& comm = Connect(settings);
        comm.InitializeBoard();
        EXPECT_EQ(comm.Status(), show::csOK);
        area.SetCard(&comm);
        area.SetWorkspace(&workspace);
        workspace.SetSystemArea(&area);
        workspace.SetScannerConfig(&scanner);
        EXPECT_EQ(area.ReadSysInfo(), show::CardDone);
        connection = &comm;
        return comm;
    }

    show::TUploadContext Context() { return show::TUploadContext{workspace, area, connection, scanner, &kept, {}, {}}; }

    show::TScannerConfig scanner;
    show::TWorkspace workspace;
    show::TSystemArea area;
    show::TUploadedCues kept;
    show::TQuoravelComm* connection = nullptr;
};

} // namespace showtest
