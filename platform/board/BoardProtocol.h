/*
 * Names the byte values that the simulated board and the program exchange, grouped by the endpoint
 * that carries them. The groups are command opcodes with their inclusive ranges, bootloader
 * opcodes each paired with its confirmation byte, reply bytes with the sizes of what the board
 * sends back, status bytes, and the opcodes and rate bounds of the direct-feed records. The values
 * carry no behaviour of their own. Several bytes appear in more than one group (0xF4, 0xFF), so a
 * byte means only what its endpoint's group says.
 */
#pragma once

// The byte values of the board's protocol: command opcodes on endpoint 0x02, the bytes of its replies on
// 0x86 and its status bytes on 0x88.

#include <cstddef>
#include <cstdint>

namespace board::protocol {

// Commands.
inline constexpr uint8_t Blackout = 0x00;
// An inclusive range: cells 1 through 48 are 48 single-byte commands.
inline constexpr uint8_t FirstCell = 1;
inline constexpr uint8_t LastCell = 48;
// The page keys are the ASCII digits '1' through '9', nine commands.
inline constexpr uint8_t FirstPageKey = '1';
inline constexpr uint8_t LastPageKey = '9';
inline constexpr uint8_t Stop = 58;
inline constexpr uint8_t PauseToggle = 60;
inline constexpr uint8_t NothingChanged = 61;
inline constexpr uint8_t Step = 63;
inline constexpr uint8_t PrepareCue = 64;
inline constexpr uint8_t Beat = 101;
// An inclusive range of twelve bytes, 104 through 115.
inline constexpr uint8_t FirstLiveControl = 104;
inline constexpr uint8_t LastLiveControl = 115;
inline constexpr uint8_t BtState = 0x7E;
inline constexpr uint8_t AllLiveControls = 0x7F;
inline constexpr uint8_t RequestInfo2 = 0x80;
inline constexpr uint8_t Loopback = 0x81;
inline constexpr uint8_t UiLoaderStart = 0xD2;
inline constexpr uint8_t UiPageRequest = 0xD3;
inline constexpr uint8_t UiLoaderEnd = 0xD5;
inline constexpr uint8_t BtLoaderStart = 0xD7;
inline constexpr uint8_t BtPageRequest = 0xD8;
inline constexpr uint8_t BtLoaderEnd = 0xDA;
inline constexpr uint8_t CheckBlock = 0xDC;
inline constexpr uint8_t EraseBlock = 0xDD;
inline constexpr uint8_t ReadPage = 0xE0;
inline constexpr uint8_t WritePage = 0xE1;
// Not the same as InformationBlockSize below: this is an opcode, that is a length.
inline constexpr uint8_t BoardInfo = 0xEE;
inline constexpr uint8_t RequestInfo = 0xF3;
inline constexpr uint8_t Ping = 0xF4;
inline constexpr uint8_t EnterBootloader = 0xFD;
inline constexpr uint8_t Release = 0xFF;
// The byte that confirms erase, write and the module-loader commands.
inline constexpr uint8_t Confirm = 0xCF;
// The second byte of {0x00, 0xFA}, which opens the direct-feed stream.
inline constexpr uint8_t StreamStart = 0xFA;

// Bootloader commands and their confirmation bytes.
inline constexpr uint8_t MainWritePage = 0x44;
// Each bootloader command with a confirmation has its own answer byte, so a reply can be matched
// to its command.
inline constexpr uint8_t MainClear = 0x45;
inline constexpr uint8_t MainClearConfirm = 0xBB;
inline constexpr uint8_t DmxUpdate = 0x4D;
inline constexpr uint8_t DmxUpdateConfirm = 0xB3;
inline constexpr uint8_t MainFinish = 0x58;
inline constexpr uint8_t MainFinishConfirm = 0xA8;

// Reply bytes.
inline constexpr uint8_t Ack = 6;
inline constexpr uint8_t Nak = 0x15;
inline constexpr uint8_t BootloaderOpen = 0xFE;
// Equal to the Ping command byte: a healthy board answers ping with the same byte it was sent.
inline constexpr uint8_t PingOk = 0xF4;
inline constexpr uint8_t PingNoCard = 0xF7;
inline constexpr uint8_t PingNoFirmware = 0xF8;
// The same value as the Release command and StatusError; which one is meant depends on the
// endpoint.
inline constexpr uint8_t UnknownCommand = 255;
inline constexpr uint8_t DmxDone = '#';
inline constexpr uint8_t DmxAbsent = 'd';
inline constexpr uint8_t DmxError = 0;
// Matches the default dmxProgressBytes of BoardSettings, the number of progress bytes a normal DMX
// update sends.
inline constexpr uint8_t DmxProgressSteps = 34;
inline constexpr uint8_t FlashManufacturer = 0xEC;
inline constexpr size_t Info2Size = 24;
// An index into the Info2Size-byte reply, so it must stay below 24.
inline constexpr size_t Info2DeviceCodeIndex = 15;
inline constexpr size_t InformationBlockSize = 256;
inline constexpr size_t MainPageSize = 256;
inline constexpr size_t ModulePageSize = 128;
// 112 module pages of 128 bytes make 14336 bytes per module image.
inline constexpr size_t ModulePageCount = 112;

// Status bytes.
inline constexpr uint8_t StatusCueEcho = 0xC8;
// The data request the timings call "201", spaced by dataRequestInterval.
inline constexpr uint8_t StatusDataRequest = 201;
inline constexpr uint8_t StatusIdle = 245;
inline constexpr uint8_t StatusScanning = 246;
inline constexpr uint8_t StatusCardRemoved = 247;
inline constexpr uint8_t StatusCardInserted = 248;
inline constexpr uint8_t StatusDirectFeed = 249;
inline constexpr uint8_t StatusUnderrun = 250;
inline constexpr uint8_t StatusOutputDisabled = 252;
inline constexpr uint8_t StatusBeat = 254;
inline constexpr uint8_t StatusError = 255;
// Ends a cue echo on the status endpoint, the same value as StatusError.
inline constexpr uint8_t CueEchoEnd = 0xFF;

// Direct-feed record opcodes.
inline constexpr size_t RecordSize = 8;
inline constexpr uint8_t RecordPoint = 1;
inline constexpr uint8_t RecordRate = 2;
inline constexpr uint8_t RecordLiveControls = 5;
inline constexpr uint8_t RecordCueEcho = 9;
inline constexpr uint8_t RecordBtColour = 10;
inline constexpr uint8_t RecordBtSwitches = 11;
inline constexpr uint8_t RecordSoundTrigger = 20;
// An inclusive range: stream rates from 6 to 30 thousand points per second.
inline constexpr uint8_t MinStreamKpps = 6;
inline constexpr uint8_t MaxStreamKpps = 30;

} // namespace board::protocol
