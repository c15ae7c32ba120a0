/*
 * Tests the simulated board's command protocol through DirectHost, which puts bytes on the board's
 * out endpoint and collects what the board queues on its reply and status endpoints, with no
 * driver in between. Most tests build a board from BoardSettings, send raw command bytes and
 * compare the exact bytes returned, or look at the board's state through accessors such as
 * RawPage, LiveControls and Traffic. PageWrite and Pattern build page-write commands and
 * repeatable 528-byte page contents. The fault and hook tests arm the board's test hooks and check
 * what reaches the wire.
 */
#include <gtest/gtest.h>

#include "tests/platform/board/BoardTestKit.h"

using namespace board;
using namespace boardtest;

namespace {

// Builds a page-write command: 0xE1, the block number high byte first, the page, the data and a
// last byte the board expects to be 0xCF; tests pass another trailer to see the write refused. For
// block 0x0102, page 5 and 528 data bytes the command is E1 01 02 05, the data, CF: 533 bytes.
Bytes PageWrite(uint16_t block, uint8_t page, const Bytes& data, uint8_t trailer = 0xCF) {
    return Concat({{0xE1, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block), page}, data, {trailer}});
}

// Fills a page with a repeatable pattern that changes with the seed and wraps at 256: with seed 3,
// byte 1 is 10 and byte 37 is 3 + 259, which wraps to 6.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

} // namespace

TEST(BoardCommands, PingAnswersWithTheBoardsState) {
    BoardSettings noCard;
    noCard.cardPresent = false;
    BoardSettings broken;
    broken.firmwareValid = false;
    // Each row pairs a board setting with the single byte the ping must return; a default
    // BoardSettings is the ready board.
    const struct {
        const char* what;
        BoardSettings settings;
        uint8_t answer;
    } rows[] = {{"ready", {}, 0xF4}, {"no card", noCard, 0xF7}, {"no firmware", broken, 0xF8}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh host per row, so no state carries from one row to the next.
        DirectHost host(row.settings);
        EXPECT_EQ(host.Command({0xF4}), Bytes{row.answer});
        EXPECT_EQ(host.Statuses(), Bytes{}) << "nothing is reported at power-up";
    }
}

TEST(BoardCommands, InformationRepliesDescribeTheBoardAndItsCard) {
    BoardSettings settings;
    settings.firmware = {6, 49, 3};
    settings.cardSizeMb = 128;
    settings.factoryBadBlocks = {40, 41};
    settings.id2Flag = 0x05;
    settings.serial = 0x01020304;
    settings.uiModule = ModuleVersion{2, 7};
    settings.btModule = ModuleVersion{1, 3};
    DirectHost host(settings);

    // The 0xF3 reply is 14 bytes, opening with the command byte and the three firmware numbers
    // from the settings.
    EXPECT_EQ(host.Command({0xF3}), (Bytes{0xF3, 6, 49, 3, 0xEC, 0x79, 0, 0, 0x05, 32, 32, 2, 1, 0}));

    const Bytes info2 = host.Command({0x80});
    ASSERT_EQ(info2.size(), 24u);
    EXPECT_EQ(info2[0], 0x80);
    // Byte 15 of the 0x80 reply carries the same value as byte 5 of the 0xF3 reply.
    EXPECT_EQ(info2[15], 0x79);

    const Bytes info = host.Command({0xEE});
    ASSERT_EQ(info.size(), 258u);
    EXPECT_EQ(info[0], 0xEE);
    // Bytes 5 to 8 are the serial 0x01020304 low byte first, bytes 9 and 10 the UI module version
    // and 11 and 12 the BT module version.
    EXPECT_EQ((Bytes{info.begin() + 1, info.begin() + 13}), (Bytes{1, 0, 1, 0, 4, 3, 2, 1, 2, 7, 1, 3}));
    // The last byte is the sum of the 256 bytes that follow the command byte.
    EXPECT_EQ(info[257], Sum(info, 1, 256));
}

TEST(BoardCommands, AWrittenPageReadsBackWithItsSum) {
    DirectHost host;
    const Bytes data = Pattern(528, 3);
    // The write reply is 0xE1, the sum of the data and a status of 0 for success.
    EXPECT_EQ(host.Command(PageWrite(0x0102, 5, data)), (Bytes{0xE1, Sum(data), 0}));

    // The read reply is 530 bytes: the command byte, the 528 page bytes and their sum.
    const Bytes read = host.Command({0xE0, 0x01, 0x02, 5});
    ASSERT_EQ(read.size(), 530u);
    EXPECT_EQ(read[0], 0xE0);
    EXPECT_EQ((Bytes{read.begin() + 1, read.end() - 1}), data);
    EXPECT_EQ(read.back(), Sum(data));
    // RawPage looks at the stored page itself, so this shows the last of the 528 bytes was stored
    // and not only echoed.
    EXPECT_EQ(host.board->RawPage(0x0102, 5)[527], data[527]);

    // A second write into the same page clears bits only.
    const Bytes zeros(528, 0x0F);
    host.Command(PageWrite(0x0102, 5, zeros));
    // With seed 3, byte 1 held 0x0A, and 0x0A AND 0x0F stays 0x0A.
    EXPECT_EQ(host.board->RawPage(0x0102, 5)[1], static_cast<uint8_t>(data[1] & 0x0F));

    // Block 0x7F00 lies beyond the card, yet the read still answers with the full 530 bytes.
    const Bytes outside = host.Command({0xE0, 0x7F, 0x00, 0});
    EXPECT_EQ(outside.size(), 530u);
    EXPECT_EQ(outside[1], 0xFF) << "a page outside the card reads as erased";
}

TEST(BoardCommands, PageWritesFailOnBadBlocksAndWithoutTheirConfirmation) {
    BoardSettings settings;
    settings.factoryBadBlocks = {20};
    DirectHost host(settings);
    const Bytes data = Pattern(528, 9);
    // Each row is a write that must be refused and the block it targets; every refusal still
    // returns the data sum, with status 1.
    const struct {
        const char* what;
        Bytes command;
        uint32_t block;
    } rows[] = {{"factory-bad block", PageWrite(20, 1, data), 20},
                {"outside the card", PageWrite(0x2000, 1, data), 0x2000},
                {"page outside the block", PageWrite(21, 32, data), 21},
                {"wrong last byte", PageWrite(22, 1, data, 0xCE), 22}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // One host serves all rows, so a refusal must leave nothing pending for the next row.
        EXPECT_EQ(host.Command(row.command), (Bytes{0xE1, Sum(data), 1}));
    }
    // Block 22 is a good block, so only the 0xCE trailer kept its page 1 erased.
    EXPECT_EQ(host.board->RawPage(22, 1)[0], 0xFF) << "an unconfirmed write changes nothing";
}

TEST(BoardCommands, EraseAndCheckBlockKnowGoodAndBadBlocks) {
    BoardSettings settings;
    settings.factoryBadBlocks = {30};
    DirectHost host(settings);
    // An all-zero page 0 makes block 31 check as bad until it is erased.
    host.Command(PageWrite(31, 0, Bytes(528, 0))); // marked bad, as the program does

    // Each row: the block, the erase status (0 success, 1 failure) and the 0xDC check result (1
    // good, 0 bad) before and after the erase. The erase fails on factory-bad 30, which stays bad;
    // 31 turns good once erased; 4096 answers like a block that cannot be used.
    const struct {
        uint16_t block;
        uint8_t eraseStatus;
        uint8_t goodBeforeErase;
        uint8_t goodAfterErase;
    } rows[] = {{29, 0, 1, 1}, {30, 1, 0, 0}, {31, 0, 0, 1}, {4096, 1, 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.block);
        // Block numbers go out high byte first, as in PageWrite.
        const uint8_t hi = static_cast<uint8_t>(row.block >> 8), lo = static_cast<uint8_t>(row.block);
        EXPECT_EQ(host.Command({0xDC, hi, lo}), (Bytes{0xDC, row.goodBeforeErase}));
        // Erase needs the same 0xCF trailer as a page write.
        EXPECT_EQ(host.Command({0xDD, hi, lo, 0xCF}), (Bytes{0xDD, row.eraseStatus}));
        EXPECT_EQ(host.Command({0xDC, hi, lo}), (Bytes{0xDC, row.goodAfterErase}));
    }
}

TEST(BoardCommands, LiveControlsEchoTheirCodeBeforeTheValueArrives) {
    DirectHost host;
    // Codes 104 to 115 each set one of twelve live controls, at index code - 104; code 104 gets
    // 114 and code 115 gets 125.
    for (uint8_t code = 104; code <= 115; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(host.Command({code}), Bytes{code}) << "the host waits for the echo before it sends the value";
        // The value goes in a transfer of its own, sent only after the echo was collected.
        host.Send({static_cast<uint8_t>(code + 10)});
        EXPECT_EQ(host.board->LiveControls()[code - 104], code + 10);
    }

    // 0x7F sets all twelve controls from the next twelve bytes in control order, so Speed takes
    // the first byte and Colour the twelfth.
    EXPECT_EQ(host.Command({0x7F}), Bytes{0x7F});
    host.Send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const auto live = host.board->LiveControls();
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::Speed)], 1);
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::ScanRate)], 10);
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::Release)], 11);
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::Colour)], 12);

    // 0x7E takes the next nine bytes as BT state, stored in the order sent.
    EXPECT_EQ(host.Command({0x7E}), Bytes{0x7E});
    host.Send({9, 8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(host.board->BtState(), (std::array<uint8_t, 9>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(host.Replies(), Bytes{}) << "nothing but the echoes goes out";
}

TEST(BoardCommands, LoopbackEchoesTheWholePacketEvenAcrossTransfers) {
    DirectHost host;
    // A loopback packet is 0x81, a length and that many bytes; here all 2 + 200 = 202 bytes come
    // back unchanged.
    Bytes packet = Concat({{0x81, 200}, Pattern(200, 1)});
    EXPECT_EQ(host.Command(packet), packet);

    // After 70 of the 202 bytes nothing is echoed; the echo waits for the whole packet.
    host.Send(Bytes(packet.begin(), packet.begin() + 70));
    EXPECT_EQ(host.Replies(), Bytes{});
    host.Send(Bytes(packet.begin() + 70, packet.end()));
    EXPECT_EQ(host.Replies(), packet);
}

TEST(BoardCommands, ACommandWhoseArgumentsStopComingIsForgotten) {
    DirectHost host;
    const Bytes data = Pattern(528, 1);
    const Bytes command = PageWrite(3, 2, data);
    // 100 of the 533 command bytes, then a 400 ms gap that the parser still waits through.
    host.Send(Bytes(command.begin(), command.begin() + 100));
    host.Advance(400ms);
    host.Send(Bytes(command.begin() + 100, command.end()));
    EXPECT_EQ(host.Replies(), (Bytes{0xE1, Sum(data), 0})) << "a command may span transfers";

    // Only the block's high byte of a read command follows; the 501 ms gap then resets the parser,
    // so the timeout lies above 400 ms and at most 501 ms.
    host.Send({0xE0, 0x00});
    host.Advance(501ms);
    // The parser went back to idle: 0xF4 is a ping again, not the block number's low byte.
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF4});
}

TEST(BoardCommands, UnknownBytesAreIgnoredUnlessTheBoardAnswersThem) {
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        BoardSettings settings;
        settings.replyToUnknownCommands = answer;
        DirectHost host(settings);
        // 59 and 0x9F are not commands; a board set to answer them sends 255 for each, and the
        // ping after them is still parsed.
        EXPECT_EQ(host.Command({59, 0x9F, 0xF4}), answer ? (Bytes{255, 255, 0xF4}) : Bytes{0xF4});
    }
}

TEST(BoardCommands, ReadsGetWhatIsQueuedUpToTheirSizeAndStatusMessagesStayWhole) {
    DirectHost host;
    // The 0xEE reply is 258 bytes, more than one 64-byte read can take.
    host.Send({0xEE});
    Bytes buffer(64);
    kernel::ULONG length = 0;
    // BulkIn takes at most the buffer's size and leaves the rest queued: 258 - 64 = 194 bytes.
    ASSERT_EQ(host.Device().BulkIn(0x86, buffer, length), kernel::UsbResponse::Ack);
    EXPECT_EQ(length, 64u);
    // Replies drains the 194 bytes, so the next BulkIn finds an empty queue and answers NAK.
    EXPECT_EQ(host.Replies().size(), 258u - 64u);
    EXPECT_EQ(host.Device().BulkIn(0x86, buffer, length), kernel::UsbResponse::Nak) << "an empty queue waits";

    host.board->Beat();
    host.Send({0x00, 0xFA});
    // With the stream started by 0x00 0xFA, this packet gets a four-byte status message: its last
    // four bytes in reverse order.
    host.Send(Concat({{9, 4, 0, 0, 0xFF, 0x34, 0x12, 0xC8}}));
    // Beat (1), direct feed (1), echo (4): a 5-byte read takes the first two whole messages only.
    EXPECT_EQ(host.ReadAll(0x88, 5), (Bytes{254, 249, 0xC8, 0x12, 0x34, 0xFF}));
    host.board->Beat();
    // The status queue now holds a 1-byte beat and then a 4-byte echo, and the buffer has room for
    // 2.
    Bytes two(2);
    host.Send(Concat({{9, 4, 0, 0, 0xFF, 0x01, 0x00, 0xC8}}));
    ASSERT_EQ(host.Device().BulkIn(0x88, two, length), kernel::UsbResponse::Ack);
    EXPECT_EQ(length, 1u) << "the echo does not fit behind the beat";
}

TEST(BoardCommands, TheStatusQueueKeepsItsNewestFourKilobytes) {
    DirectHost host;
    // 5000 one-byte beats, more than the 4096 bytes the queue keeps, so the oldest ones are
    // dropped.
    for (int i = 0; i < 5000; ++i)
        host.board->Beat();
    // The error byte, 255, is the newest and so stays last after the trimming.
    host.board->RaiseError();
    const Bytes statuses = host.Statuses();
    ASSERT_EQ(statuses.size(), 4096u);
    EXPECT_EQ(statuses.back(), 255);
}

TEST(BoardCommands, SetConfigurationClearsBothInQueues) {
    DirectHost host;
    // Leaves one reply byte and one status byte queued before the configuration request.
    host.Send({0xF4});
    host.board->Beat();
    kernel::UsbSetupPacket setup;
    setup.bRequest = kernel::USB_REQUEST_SET_CONFIGURATION;
    setup.wValue = 1;
    kernel::ULONG length = 0;
    // SET_CONFIGURATION with value 1 and no data stage.
    ASSERT_EQ(host.Device().Control(setup, {}, length), kernel::UsbResponse::Ack);
    EXPECT_EQ(host.Replies(), Bytes{});
    EXPECT_EQ(host.Statuses(), Bytes{});
}

TEST(BoardCommands, EveryByteTakenAndSentIsRecordedWithItsTime) {
    DirectHost host;
    host.Send({0xF4});
    host.Advance(5ms);
    host.Replies();
    host.board->Beat();
    host.Statuses();
    // Three records: the out transfer at time 0, the reply read at 5 ms when Replies() took it,
    // and the status read, whose byte BytesOn(0x88) gives back as the beat.
    const auto traffic = host.board->Traffic();
    ASSERT_EQ(traffic.size(), 3u);
    EXPECT_EQ(traffic[0].endpoint, 0x02);
    EXPECT_EQ(traffic[0].time, BoardTime(0));
    EXPECT_EQ(traffic[1].endpoint, 0x86);
    EXPECT_EQ(traffic[1].time, BoardTime(5ms));
    EXPECT_EQ(traffic[1].bytes, Bytes{0xF4});
    EXPECT_EQ(host.board->BytesOn(0x88), Bytes{254});
}

// Each fault hook as the host sees it.
TEST(BoardFaults, EachFaultShowsOnTheWire) {
    // Block 2 page 1 is written first so read and erase faults have data to act on; goodRead is
    // the unfaulted reply to compare with.
    DirectHost host;
    const Bytes data = Pattern(528, 5);
    host.Command(PageWrite(2, 1, data));
    const Bytes goodRead = host.Command({0xE0, 0, 2, 1});

    // A fault is tied to one command byte and, without a count, fires once.
    host.board->InjectFault(0xF4, FaultKind::DropReply);
    EXPECT_EQ(host.Command({0xF4}), Bytes{});
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF4}) << "the fault was for one command";

    host.board->InjectFault(0xE0, FaultKind::CorruptSum);
    Bytes read = host.Command({0xE0, 0, 2, 1});
    // CorruptSum adds one to the sum byte and leaves every other byte as it was.
    EXPECT_EQ(read.back(), static_cast<uint8_t>(goodRead.back() + 1));
    EXPECT_EQ((Bytes{read.begin(), read.end() - 1}), (Bytes{goodRead.begin(), goodRead.end() - 1}));

    host.board->InjectFault(0xE1, FaultKind::CorruptSum);
    // In a write reply the sum is the middle byte; the status stays 0.
    EXPECT_EQ(host.Command(PageWrite(2, 2, data)), (Bytes{0xE1, static_cast<uint8_t>(Sum(data) + 1), 0}));

    host.board->InjectFault(0xEE, FaultKind::WrongFirstByte);
    EXPECT_NE(host.Command({0xEE})[0], 0xEE);

    // A count of 2 fails the next two erases and lets the third succeed.
    host.board->InjectFault(0xDD, FaultKind::Fail, 2);
    EXPECT_EQ(host.Command({0xDD, 0, 2, 0xCF}), (Bytes{0xDD, 1}));
    EXPECT_EQ(host.Command({0xDD, 0, 2, 0xCF}), (Bytes{0xDD, 1}));
    EXPECT_EQ(host.board->RawPage(2, 1)[0], data[0]) << "a failed erase keeps the data";
    EXPECT_EQ(host.Command({0xDD, 0, 2, 0xCF}), (Bytes{0xDD, 0}));

    host.board->InjectFault(0xE1, FaultKind::Fail);
    // A failed write reports status 1 and leaves the page erased.
    EXPECT_EQ(host.Command(PageWrite(2, 3, data)), (Bytes{0xE1, Sum(data), 1}));
    EXPECT_EQ(host.board->RawPage(2, 3)[0], 0xFF);

    host.board->InjectFault(0xDC, FaultKind::Fail);
    // A failed check reports block 2 as bad although it is good.
    EXPECT_EQ(host.Command({0xDC, 0, 2}), (Bytes{0xDC, 0}));

    // Delay holds the 14-byte 0xF3 reply for 250 ms of board time: nothing at 249 ms, all of it at
    // 250 ms.
    host.board->InjectFault(0xF3, FaultKind::Delay, 1, 250ms);
    EXPECT_EQ(host.Command({0xF3}), Bytes{});
    host.Advance(249ms);
    EXPECT_EQ(host.Replies(), Bytes{});
    host.Advance(1ms);
    EXPECT_EQ(host.Replies().size(), 14u);

    host.board->InjectFault(0x7F, FaultKind::DropReply);
    EXPECT_EQ(host.Command({0x7F}), Bytes{}) << "the echo of a live-control command can be dropped too";
    // The twelve control values are still sent so the 0x7F command is complete before the next
    // ping.
    host.Send(Bytes(12, 1));

    host.board->InjectFault(0xF4, FaultKind::DropReply, 5);
    // ClearFaults drops the armed fault with all five of its uses, so the ping is answered.
    host.board->ClearFaults();
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF4});
}

TEST(BoardFaults, OutDataWaitsWhileTheBoardRefusesIt) {
    DirectHost host;
    // While the board refuses out data the endpoint answers NAK; the 0xF4 sent after acceptance is
    // answered once.
    host.board->AcceptOutData(false);
    EXPECT_EQ(host.Write({0xF4}), kernel::UsbResponse::Nak);
    host.board->AcceptOutData(true);
    EXPECT_EQ(host.Write({0xF4}), kernel::UsbResponse::Ack);
    EXPECT_EQ(host.Replies(), Bytes{0xF4});
}

TEST(BoardHooks, EventsReachTheStatusEndpoint) {
    DirectHost host;
    // Each hook queues one status byte in call order: beat 254, error 255, suspend 252, card
    // removed 247, card inserted 248.
    host.board->Beat();
    host.board->RaiseError();
    host.board->Suspend();
    auto card = host.board->RemoveCard();
    ASSERT_TRUE(card);
    // With the card out the ping answers 0xF7, as for a board set up with no card.
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF7});
    host.board->InsertCard(std::move(card));
    EXPECT_EQ(host.Statuses(), (Bytes{254, 255, 252, 247, 248}));
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF4});
}
