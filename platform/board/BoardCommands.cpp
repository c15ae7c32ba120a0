// The board's command parser and the commands themselves: card pages, information, live controls, and the
// update protocols of the main firmware and the modules.

#include <algorithm>
#include <cassert>

#include "platform/board/BoardBytes.h"
#include "platform/board/BoardProtocol.h"
#include "platform/board/SimulatedBoard.h"

namespace board {

namespace {

// Replies that the host has not read hold back further commands beyond this.
constexpr size_t ReplyBacklogLimit = 64 * 1024;
// The block number travels as two big-endian bytes, read by BlockOf.
constexpr size_t BlockArgumentBytes = 2;
// Two block bytes and then the page number, which the handlers read as args[2].
constexpr size_t PageCommandBytes = 3;
// A zero byte, the page number, the page and a check byte; ModulePageCommand checks each of them.
constexpr size_t ModulePacketBytes = 2 + protocol::ModulePageSize + 1;
// One byte before the page and a check byte after it that makes opcode plus all arguments a
// multiple of 256.
constexpr size_t MainPacketBytes = 1 + protocol::MainPageSize + 1;

// Takes the first two argument bytes as a big-endian block number; args must hold at least two.
uint32_t BlockOf(const std::vector<uint8_t>& args) {
    return ReadBigEndian<uint16_t>(args, 0);
}

} // namespace

// Returns false when the chunk is refused as a whole; true means every byte was taken. In direct
// feed the bytes are stream records, not commands.
bool SimulatedBoard::TakeChunk(std::span<const uint8_t> chunk, bool& discardRest) {
    if (m_mode == BoardMode::DirectFeed)
        return TakeStreamChunk(chunk, discardRest);
    if (m_replies.size() > ReplyBacklogLimit) {
        // With m_outNeededPoints at 0, the room test in StreamStep is always met.
        m_outNeededPoints = 0;
        return false;
    }
    // No command opens the stream ({0x00, 0xFA} does so only at the head of a transfer), so the rest of the
    // chunk is command bytes too. A chunk arrives at one moment; a command's arguments are taken in one go.
    const BoardTime now = m_clock->Now();
    for (size_t i = 0; i < chunk.size();) {
        // A command whose arguments took too long is dropped, and the current byte begins a new
        // command. Since now is the same for the whole chunk, this only happens between chunks.
        if (m_command && now - m_command->started > m_settings.timings.argumentTimeout)
            m_command.reset();
        if (!m_command) {
            BeginCommand(chunk[i++]);
            continue;
        }
        // Take only what the command still needs. Needing 3 with 1 held and 5 bytes left, it takes
        // 2, and the other 3 start the next command.
        const size_t take = std::min(chunk.size() - i, m_command->needed - m_command->args.size());
        m_command->args.insert(m_command->args.end(), chunk.begin() + static_cast<ptrdiff_t>(i),
                               chunk.begin() + static_cast<ptrdiff_t>(i + take));
        i += take;
        // ArgumentsComplete may put a further stage back into m_command, which then goes on taking
        // this chunk's bytes.
        if (m_command->args.size() == m_command->needed)
            ArgumentsComplete();
    }
    return true;
}

void SimulatedBoard::Expect(uint8_t opcode, size_t arguments) {
    // Stage 0, and the start time that the argument timeout in TakeChunk is measured from.
    m_command = Pending{opcode, arguments, {}, m_clock->Now(), 0};
    m_command->args.reserve(arguments);
}

void SimulatedBoard::BeginCommand(uint8_t opcode) {
    // TakeChunk hands direct-feed chunks to the stream before any command is begun.
    switch (m_mode) {
    case BoardMode::Bootloader:
        BeginBootloader(opcode);
        break;
    case BoardMode::UiLoader:
    case BoardMode::BtLoader:
        BeginModuleLoader(opcode);
        break;
    default:
        BeginNormal(opcode);
        break;
    }
}

uint8_t SimulatedBoard::PingAnswer() const {
    // The bootloader answers that there is no firmware; otherwise the answer tells whether a card
    // is present.
    if (m_mode == BoardMode::Bootloader)
        return protocol::PingNoFirmware;
    return m_card ? protocol::PingOk : protocol::PingNoCard;
}

void SimulatedBoard::UnknownCommand() {
    // Unknown opcodes are ignored unless the settings ask for the UnknownCommand reply.
    if (m_settings.replyToUnknownCommands)
        QueueReply(std::array<uint8_t, 1>{protocol::UnknownCommand});
}

void SimulatedBoard::BeginNormal(uint8_t opcode) {
    namespace p = protocol;
    if (opcode >= p::FirstCell && opcode <= p::LastCell) {
        // Cells count on from the page's start, so on page 1 the cue number is the opcode itself.
        StartCue((m_page - 1) * CuesPerPage + opcode);
        return;
    }
    if (opcode >= p::FirstPageKey && opcode <= p::LastPageKey) {
        // Page keys are digit characters, so '3' selects page 3.
        m_page = static_cast<uint8_t>(opcode - '0');
        return;
    }
    if (opcode >= p::FirstLiveControl && opcode <= p::LastLiveControl) {
        // The echo goes out before the value arrives: the host waits for it before sending the value.
        Reply({opcode}, TakeFaults(opcode));
        Expect(opcode, 1);
        return;
    }
    switch (opcode) {
    case p::Blackout: {
        // Blackout sends the idle status only when a cue was playing; Stop always sends it.
        const bool wasPlaying = m_play.has_value();
        StopOutput();
        if (m_mode == BoardMode::PlayingCard)
            m_mode = BoardMode::Idle;
        if (wasPlaying)
            Status({p::StatusIdle});
        break;
    }
    case p::Stop:
        StopOutput();
        if (m_mode == BoardMode::PlayingCard)
            m_mode = BoardMode::Idle;
        Status({p::StatusIdle});
        break;
    case p::PauseToggle:
        // Without a playing cue this does nothing.
        if (m_play)
            m_play->paused = !m_play->paused;
        break;
    case p::Step:
        if (m_play) {
            // Step leaves the cue paused and moves at once to the next frame, which can end the
            // cue.
            m_play->paused = true;
            NextFrame();
        }
        break;
    case p::NothingChanged:
        break;
    case p::PrepareCue:
        // The argument byte is taken and then ignored.
        Expect(opcode, 1);
        break;
    case p::Beat:
        Status({p::StatusBeat});
        break;
    case p::AllLiveControls:
        // The echo goes out first, then one byte arrives for each live control.
        Reply({opcode}, TakeFaults(opcode));
        Expect(opcode, LiveControlCount);
        break;
    case p::BtState:
        Reply({opcode}, TakeFaults(opcode));
        Expect(opcode, BtStateSize);
        break;
    case p::RequestInfo2:
        Reply(Info2Reply(), TakeFaults(opcode));
        break;
    case p::Loopback:
        Expect(opcode, 1);
        break;
    case p::CheckBlock:
        Expect(opcode, BlockArgumentBytes);
        break;
    case p::EraseBlock:
        Expect(opcode, BlockArgumentBytes + 1);
        break;
    case p::ReadPage:
        Expect(opcode, PageCommandBytes);
        break;
    case p::WritePage:
        Expect(opcode, PageCommandBytes + CardPageSize + 1);
        break;
    case p::BoardInfo: {
        std::vector<uint8_t> reply{opcode};
        const std::vector<uint8_t> block = InformationBlock();
        reply.insert(reply.end(), block.begin(), block.end());
        // The sum covers only the block, and sumIndex points at it so that a CorruptSum fault
        // changes that byte.
        reply.push_back(ByteSum(block));
        const size_t sumIndex = reply.size() - 1;
        Reply(std::move(reply), TakeFaults(opcode), sumIndex);
        break;
    }
    case p::RequestInfo:
        Reply(InfoReply(), TakeFaults(opcode));
        break;
    case p::Ping:
        Reply({PingAnswer()}, TakeFaults(opcode));
        break;
    case p::EnterBootloader:
        // The board answers at once, then waits for as many bytes as the access string has;
        // ArgumentsComplete compares them.
        Reply({p::BootloaderOpen}, TakeFaults(opcode));
        Expect(opcode, m_settings.accessString.size());
        break;
    case p::UiLoaderStart:
    case p::BtLoaderStart:
        // Takes one byte, which must be Confirm for the loader to start.
        Expect(opcode, 1);
        break;
    case p::Release:
        // Release stops output like Stop but sends no status.
        StopOutput();
        if (m_mode == BoardMode::PlayingCard)
            m_mode = BoardMode::Idle;
        break;
    default:
        UnknownCommand();
        break;
    }
}

void SimulatedBoard::BeginBootloader(uint8_t opcode) {
    namespace p = protocol;
    // The bootloader knows only the main firmware and DMX update commands and Ping; anything else
    // is unknown.
    switch (opcode) {
    case p::MainClear:
    case p::DmxUpdate:
    case p::MainFinish:
        Expect(opcode, 1);
        break;
    case p::MainWritePage:
        Expect(opcode, MainPacketBytes);
        break;
    case p::Ping:
        Reply({PingAnswer()}, TakeFaults(opcode));
        break;
    case p::EnterBootloader:
        // A board already in the bootloader refuses a further request.
        Reply({p::Nak}, TakeFaults(opcode));
        break;
    default:
        UnknownCommand();
        break;
    }
}

void SimulatedBoard::BeginModuleLoader(uint8_t opcode) {
    namespace p = protocol;
    const bool ui = m_mode == BoardMode::UiLoader;
    // Only the active module's request and end opcodes are taken here; the other module's fall to
    // the normal set.
    if (opcode == (ui ? p::UiPageRequest : p::BtPageRequest) || opcode == (ui ? p::UiLoaderEnd : p::BtLoaderEnd)) {
        Expect(opcode, 1);
        return;
    }
    // Everything else reaches the board itself, so a host that gave up on an update still gets answers.
    BeginNormal(opcode);
}

void SimulatedBoard::ArgumentsComplete() {
    namespace p = protocol;
    // The pending command is moved out first, so a handler can put a next stage into m_command
    // without it being reset afterwards.
    Pending command = std::move(*m_command);
    m_command.reset();
    const uint8_t opcode = command.opcode;
    const auto& args = command.args;

    if (opcode >= p::FirstLiveControl && opcode <= p::LastLiveControl) {
        // Live control opcodes are consecutive, so the opcode's distance from the first gives the
        // index into m_live.
        m_live[opcode - p::FirstLiveControl] = args[0];
        return;
    }
    switch (opcode) {
    case p::PrepareCue:
        break;
    case p::AllLiveControls:
        std::copy_n(args.begin(), LiveControlCount, m_live.begin());
        break;
    case p::BtState:
        std::copy_n(args.begin(), BtStateSize, m_bt.begin());
        break;
    case p::Loopback:
        // Loopback runs in two stages. The first byte is a count n, then n more bytes follow, and
        // because args keeps the count, needed is 1 + n. With n = 3, four bytes are held and the
        // reply is five. A count of 0 answers {opcode, 0} at once.
        if (command.stage == 0 && args[0] > 0) {
            command.stage = 1;
            command.needed = 1 + args[0];
            // The second stage gets its own timeout start.
            command.started = m_clock->Now();
            m_command = std::move(command);
        } else {
            std::vector<uint8_t> reply{opcode};
            reply.insert(reply.end(), args.begin(), args.end());
            Reply(std::move(reply), TakeFaults(opcode));
        }
        break;
    case p::CheckBlock:
        CheckBlockCommand(args, TakeFaults(opcode));
        break;
    case p::EraseBlock:
        EraseCommand(args, TakeFaults(opcode));
        break;
    case p::ReadPage:
        ReadPageCommand(args, TakeFaults(opcode));
        break;
    case p::WritePage:
        ProgramPageCommand(args, TakeFaults(opcode));
        break;
    case p::EnterBootloader: {
        // Faults were taken and used when the echo went out, so this answer has none. Args has the
        // access string's length, since Expect was given that length.
        const bool right = std::equal(args.begin(), args.end(), m_settings.accessString.begin());
        Reply({right ? p::Ack : p::Nak}, {});
        if (right) {
            StopOutput();
            m_mode = BoardMode::Bootloader;
        }
        break;
    }
    case p::UiLoaderStart:
    case p::BtLoaderStart: {
        // Any byte but Confirm drops the command without an answer.
        if (args[0] != p::Confirm)
            break;
        const bool ui = opcode == p::UiLoaderStart;
        const bool present = ui ? m_settings.uiModule.has_value() : m_settings.btModule.has_value();
        const Faults faults = TakeFaults(opcode);
        // Without the module only the echo comes; the host's wait for the module's answer runs out.
        std::vector<uint8_t> reply{opcode};
        // Only with the module present and no Fail fault does the Ack follow and the board enter
        // the loader.
        if (present && !faults.fail)
            reply.push_back(p::Ack);
        Reply(std::move(reply), faults);
        if (present && !faults.fail) {
            StopOutput();
            m_mode = ui ? BoardMode::UiLoader : BoardMode::BtLoader;
        }
        break;
    }
    case p::UiPageRequest:
    case p::BtPageRequest:
        ModulePageCommand(std::move(command));
        break;
    case p::UiLoaderEnd:
    case p::BtLoaderEnd:
        // Confirm ends the loader with echo and Ack and returns the board to Idle.
        if (args[0] != p::Confirm)
            break;
        Reply({opcode, p::Ack}, TakeFaults(opcode));
        m_mode = BoardMode::Idle;
        break;
    case p::MainClear: {
        const Faults faults = TakeFaults(opcode);
        // A clear is needed before any page is accepted; it resets the page count and marks the
        // firmware invalid.
        const bool ok = args[0] == p::MainClearConfirm && !faults.fail;
        if (ok) {
            m_mainCleared = true;
            m_mainPages = 0;
            m_firmwareValid = false;
        }
        Reply({ok ? p::Ack : p::Nak}, faults);
        break;
    }
    case p::MainWritePage: {
        const Faults faults = TakeFaults(opcode);
        // The check starts at the opcode and adds every argument byte, and the total must be a
        // multiple of 256. If the other bytes add to 499, the check byte must be 13, giving 512.
        unsigned check = opcode;
        for (uint8_t b : args)
            check += b;
        // Pages are counted only after MainClear.
        const bool ok = m_mainCleared && check % 256 == 0 && !faults.fail;
        if (ok)
            ++m_mainPages;
        Reply({ok ? p::Ack : p::Nak}, faults);
        break;
    }
    case p::DmxUpdate: {
        const Faults faults = TakeFaults(opcode);
        // A wrong confirm byte or a Fail fault gives DmxError; a board whose id2Flag lacks
        // ModuleDmx answers DmxAbsent.
        if (args[0] != p::DmxUpdateConfirm || faults.fail) {
            Reply({p::DmxError}, faults);
        } else if (!(m_settings.id2Flag & ModuleDmx)) {
            Reply({p::DmxAbsent}, faults);
        } else {
            const BoardTime now = m_clock->Now();
            const auto interval = std::chrono::duration_cast<BoardTime>(m_settings.timings.dmxProgressInterval);
            // Progress bytes count 1..34 and start again, so none of them reads as done, absent or failed.
            const uint32_t steps = m_settings.dmxProgressBytes;
            // One timer for each progress byte and one more for DmxDone, each an interval apart.
            // With 3 progress bytes and interval i, bytes 1, 2 and 3 go out at i, 2i and 3i, and
            // DmxDone goes out at 4i.
            for (uint32_t step = 1; step <= steps + 1; ++step) {
                const uint8_t byte =
                    step <= steps ? static_cast<uint8_t>(1 + (step - 1) % p::DmxProgressSteps) : p::DmxDone;
                m_timers.emplace(now + interval * step, Timer{Timer::Kind::Reply, {byte}});
            }
        }
        break;
    }
    case p::MainFinish: {
        const Faults faults = TakeFaults(opcode);
        // At least one page must have been written since the clear.
        const bool ok = args[0] == p::MainFinishConfirm && m_mainPages > 0 && !faults.fail;
        Reply({ok ? p::Ack : p::Nak}, faults);
        if (ok) {
            m_updateDone = true;
            if (!m_settings.waitForPowerCycleAfterUpdate) {
                const auto delay = std::chrono::duration_cast<BoardTime>(m_settings.timings.reenumerationDelay);
                const BoardTime due = m_clock->Now() + delay;
                // The timer keeps its due time so RunUntil can tell how long it has waited for the
                // host to read this answer.
                m_timers.emplace(due, Timer{Timer::Kind::ComeBack, {}, due});
            }
        }
        break;
    }
    default:
        break;
    }
}

void SimulatedBoard::ModulePageCommand(Pending command) {
    namespace p = protocol;
    const uint8_t opcode = command.opcode;
    const bool ui = opcode == p::UiPageRequest;
    // Stage 0 takes the Confirm byte; stage 1 takes the packet.
    if (command.stage == 0) {
        if (command.args[0] != p::Confirm)
            return;
        // The UI module says it is ready for the page; the BT module takes the page straight after the echo.
        std::vector<uint8_t> reply{opcode};
        if (ui) {
            // A UI page's faults are taken here, at the readiness answer, and a Nak ends the
            // command.
            const Faults faults = TakeFaults(opcode);
            const bool ready = !faults.fail;
            reply.push_back(ready ? p::Ack : p::Nak);
            Reply(std::move(reply), faults);
            if (!ready)
                return;
        } else {
            // The BT echo carries no faults; its faults are taken when the packet is checked.
            Reply(std::move(reply), {});
        }
        command.stage = 1;
        // Args keeps the Confirm byte at index 0, so the packet starts at args[1].
        command.needed = 1 + ModulePacketBytes;
        command.started = m_clock->Now();
        m_command = std::move(command);
        return;
    }
    const std::span<const uint8_t> packet(command.args.data() + 1, ModulePacketBytes);
    unsigned check = 0;
    // The check sums everything after the leading zero: page number, page data and check byte.
    for (size_t i = 1; i < packet.size(); ++i)
        check += packet[i];
    const Faults faults = ui ? Faults{} : TakeFaults(opcode);
    // The page number must be below ModulePageCount; a good page adds to that module's count.
    const bool ok = packet[0] == 0 && packet[1] < p::ModulePageCount && check % 256 == 0 && !faults.fail;
    if (ok)
        ++(ui ? m_uiPages : m_btPages);
    Reply({ok ? p::Ack : p::Nak}, faults);
}

// ---------------------------------------------------------------------------------------------------------
// Card pages

void SimulatedBoard::CheckBlockCommand(const std::vector<uint8_t>& args, const Faults& faults) {
    const bool good = m_card && !faults.fail && m_card->CheckBlock(BlockOf(args));
    // Answers 1 for a good block, and 0 for a bad block, no card or a Fail fault.
    Reply({protocol::CheckBlock, static_cast<uint8_t>(good ? 1 : 0)}, faults);
}

void SimulatedBoard::EraseCommand(const std::vector<uint8_t>& args, const Faults& faults) {
    const bool ok = args[2] == protocol::Confirm && m_card && !faults.fail && m_card->Erase(BlockOf(args));
    // Unlike CheckBlock, 0 here means success and 1 failure; args[2] must be Confirm.
    Reply({protocol::EraseBlock, static_cast<uint8_t>(ok ? 0 : 1)}, faults);
}

void SimulatedBoard::ReadPageCommand(const std::vector<uint8_t>& args, const Faults& faults) {
    CardPage page;
    // Without a card the page reads as all 0xFF.
    page.fill(0xFF);
    if (m_card)
        page = m_card->ReadPage(BlockOf(args), args[2]);
    std::vector<uint8_t> reply{protocol::ReadPage};
    reply.insert(reply.end(), page.begin(), page.end());
    reply.push_back(ByteSum(page));
    // The sum sits after the opcode and the page, at index 1 + CardPageSize.
    Reply(std::move(reply), faults, 1 + CardPageSize);
}

void SimulatedBoard::ProgramPageCommand(const std::vector<uint8_t>& args, const Faults& faults) {
    // The page data follows the block and page bytes, and the Confirm byte follows the data.
    const std::span<const uint8_t, CardPageSize> data(args.data() + PageCommandBytes, CardPageSize);
    const bool confirmed = args[PageCommandBytes + CardPageSize] == protocol::Confirm;
    const bool ok = confirmed && m_card && !faults.fail && m_card->Program(BlockOf(args), args[2], data);
    // The sum of the received data is echoed even when the write is refused; a CorruptSum fault
    // alters it at index 1.
    Reply({protocol::WritePage, ByteSum(data), static_cast<uint8_t>(ok ? 0 : 1)}, faults, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Information

std::vector<uint8_t> SimulatedBoard::InfoReply() const {
    const uint8_t deviceCode = m_card ? m_card->DeviceCode() : 0;
    // The card size in MB divided by 4, capped at 255: 1024 MB would give 256 and is sent as 255.
    const auto blocksPer256 = static_cast<uint8_t>(m_card ? std::min<uint32_t>(m_card->SizeMb() / 4, 255) : 0);
    const auto badBlocks = static_cast<uint8_t>(m_card ? std::min<uint32_t>(m_card->FactoryBadCount(), 255) : 0);
    return {protocol::RequestInfo,
            m_firmware.version,
            m_firmware.revision,
            m_firmware.build,
            protocol::FlashManufacturer,
            deviceCode,
            0,
            0,
            m_settings.id2Flag,
            blocksPer256,
            static_cast<uint8_t>(CardPagesPerBlock),
            badBlocks,
            static_cast<uint8_t>(std::min<uint32_t>(m_settings.firstGoodBlock, 255)),
            0};
}

std::vector<uint8_t> SimulatedBoard::Info2Reply() const {
    std::vector<uint8_t> reply(protocol::Info2Size, 0);
    reply[0] = protocol::RequestInfo2;
    // All other bytes stay zero.
    reply[protocol::Info2DeviceCodeIndex] = m_card ? m_card->DeviceCode() : 0;
    return reply;
}

std::vector<uint8_t> SimulatedBoard::InformationBlock() const {
    constexpr size_t SerialPresentOffset = 0;
    constexpr size_t SerialFlagOffset = 2;
    constexpr size_t SerialOffset = 4;
    constexpr size_t UiVersionOffset = 8;
    constexpr size_t BtVersionOffset = 10;
    // Fields are little-endian at fixed offsets; a module's version stays zero when the module is
    // absent.
    std::vector<uint8_t> block(protocol::InformationBlockSize, 0);
    WriteLittleEndian<uint16_t>(block, SerialPresentOffset, 1);
    block[SerialFlagOffset] = 1;
    WriteLittleEndian<uint32_t>(block, SerialOffset, m_settings.serial);
    if (m_settings.uiModule) {
        block[UiVersionOffset] = m_settings.uiModule->major;
        block[UiVersionOffset + 1] = m_settings.uiModule->minor;
    }
    if (m_settings.btModule) {
        block[BtVersionOffset] = m_settings.btModule->major;
        block[BtVersionOffset + 1] = m_settings.btModule->minor;
    }
    return block;
}

// ---------------------------------------------------------------------------------------------------------
// Replies, status and faults

SimulatedBoard::Faults SimulatedBoard::TakeFaults(uint8_t opcode) {
    Faults faults;
    // Each call uses up one queued replacement for the opcode, and the opcode's entry goes once
    // its queue is empty.
    if (auto replaced = m_replacements.find(opcode); replaced != m_replacements.end()) {
        faults.replacement = std::move(replaced->second.front());
        replaced->second.pop_front();
        if (replaced->second.empty())
            m_replacements.erase(replaced);
    }
    auto found = m_faults.find(opcode);
    if (found == m_faults.end())
        return faults;
    // Every entry with uses left counts down and adds its fault, so several kinds can hit one
    // reply; Delay keeps the longest.
    for (FaultEntry& entry : found->second) {
        if (entry.remaining == 0)
            continue;
        --entry.remaining;
        switch (entry.kind) {
        case FaultKind::DropReply:
            faults.drop = true;
            break;
        case FaultKind::CorruptSum:
            faults.corruptSum = true;
            break;
        case FaultKind::WrongFirstByte:
            faults.wrongFirstByte = true;
            break;
        case FaultKind::Fail:
            faults.fail = true;
            break;
        case FaultKind::Delay:
            faults.delay = std::max(faults.delay, entry.delay);
            break;
        }
    }
    // Spent entries are removed, and so is the opcode's entry once none remain.
    std::erase_if(found->second, [](const FaultEntry& entry) { return entry.remaining == 0; });
    if (found->second.empty())
        m_faults.erase(found);
    return faults;
}

void SimulatedBoard::Reply(std::vector<uint8_t> bytes, const Faults& faults, std::optional<size_t> sumIndex) {
    // A replacement is applied first, so the other faults still act on it.
    if (faults.replacement)
        bytes = *faults.replacement;
    // DropReply sends nothing, and neither does an empty reply.
    if (faults.drop || bytes.empty())
        return;
    if (faults.wrongFirstByte)
        bytes[0] = static_cast<uint8_t>(~bytes[0]);
    if (faults.corruptSum && sumIndex && *sumIndex < bytes.size())
        bytes[*sumIndex] = static_cast<uint8_t>(bytes[*sumIndex] + 1);
    if (faults.delay.count() > 0) {
        // A delayed reply waits on a Reply timer until RunUntil queues it, so replies sent in the
        // meantime go out before it.
        m_timers.emplace(m_clock->Now() + std::chrono::duration_cast<BoardTime>(faults.delay),
                         Timer{Timer::Kind::Reply, std::move(bytes)});
        return;
    }
    QueueReply(bytes);
}

void SimulatedBoard::QueueReply(std::span<const uint8_t> bytes) {
    m_replies.insert(m_replies.end(), bytes.begin(), bytes.end());
    Kick(ReplyEndpoint);
}

void SimulatedBoard::Status(std::vector<uint8_t> message) {
    // Status messages are bounded by their total bytes. The oldest are dropped until 4096 or fewer
    // remain, which drops even a single larger message.
    constexpr size_t StatusQueueLimit = 4096;
    m_statusBytes += message.size();
    m_status.push_back(std::move(message));
    while (m_statusBytes > StatusQueueLimit) {
        m_statusBytes -= m_status.front().size();
        m_status.pop_front();
    }
    Kick(StatusEndpoint);
}

void SimulatedBoard::Record(uint8_t endpoint, std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return;
    // Each record carries the board time at which it was made.
    m_traffic.push_back({m_clock->Now(), endpoint, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    m_trafficBytes += bytes.size();
    // The oldest records are dropped until the total is within trafficLimitBytes.
    while (m_trafficBytes > m_settings.trafficLimitBytes && !m_traffic.empty()) {
        m_trafficBytes -= m_traffic.front().bytes.size();
        m_traffic.pop_front();
    }
}

} // namespace board
