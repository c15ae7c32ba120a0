/*
 * Connects the program to a board over USB and keeps the link's state. CreateObjects opens the
 * board in a fixed order (device list, open, acquire, set and read the configuration, bind the
 * read, status and output pipes) and then starts one reader thread per input pipe. The read thread
 * fills the read FIFO and signals a data event that ReadFromDev waits on. The status thread parses
 * status bytes into messages that set the device's flags and events and call its handlers on the
 * main thread. Commands go out synchronously on the output pipe, a direct-feed thread is started
 * and stopped under a lock, and TComponentUSB hands plug and unplug notices to the main thread.
 */
#include "show/UsbDevRT.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "core/LogRT.h"
#include "platform/os/Clock.h"
#include "platform/os/UiServices.h"
#include "show/DirectFeedRT.h"

namespace show {

using namespace win32;

namespace {

// Log levels of the device link besides the named ones.
constexpr int32_t LogTrace = core::LogSelf;

// The read requests: maximum transfer size of the one interface.
constexpr uint32_t MaximumTransferSize = 4096;
// Used when the configuration info has no pipe or reports a packet size of 0.
constexpr uint32_t DefaultMaxPacketSize = 64;
// How long a reply wait lasts unless the caller says, and its slices.
constexpr uint32_t DefaultReplyTimeoutMs = 3000;
constexpr uint32_t ReplySliceMs = 100;
// From the third slice on a waiting command lets the GUI run.
constexpr int SlicesBeforePumping = 2;
// Bounds each synchronous command write; it is passed through os::ScaledTimeout like the other
// waits.
constexpr uint32_t CommandWriteTimeoutMs = 200;
// The pause between a successful open and the start of the reader threads.
constexpr uint32_t SettleAfterOpenMs = 50;
// StartDirectFeed waits this long for the feed thread's started event; on timeout it only logs and
// keeps the thread.
constexpr uint32_t FeedStartTimeoutMs = 5000;
// While at most this many devices have been opened the log prefix has one letter.
constexpr uint32_t SingleLetterSerials = 26;
// Past 26 serials the prefix uses two letters in base 27: serial 30 gives 'a'+1 and 'a'+3, that is
// "bd".
constexpr uint32_t LetterBase = 27;

// Every CreateObjects takes the next serial. Because the counter is shared, once it passes 26
// every prefix switches to two letters, including those of devices opened earlier.
std::atomic<uint32_t> g_objectSerial{0};
// Counts StartDirectFeed calls, only for the log line.
std::atomic<uint32_t> g_feedStarts{0};
// When set, CreateObjects logs and records a failing step but still runs the later steps and
// starts the reader threads.
std::atomic<bool> g_ignoreConnectErrors{false};

// Guards g_underrunRecord, which the status thread writes and LastUnderrunRecord reads from other
// threads.
std::mutex g_underrunLock;
std::array<uint8_t, 7> g_underrunRecord{};
std::atomic<uint32_t> g_underrunCount{0};

struct StatusTextRow {
    int code;
    const char* text;
};

// Keyed by status code; UsbStatusText looks a code up only after reducing it to 0..127.
constexpr StatusTextRow StatusTexts[] = {
    {csNotInitialized, "Not initialized"},
    {csOK, "OK"},
    {csDeviceListFailure, "Device list failure"},
    {csCannotOpen, "Aleady in use (can not open device)"},
    {csInUse, "Device already in use"},
    {csSetConfigurationFailed, "Set Configuration failed"},
    {csGetConfigurationFailed, "Get Configuration failed"},
    {csStatusPipeFailed, "Status Pipe failed"},
    {csReadPipeFailed, "Read Pipe failed"},
    {csWritePipeFailed, "Write Pipe failed"},
    {csUnknownError, "Unknown error"},
    {csOffline, "Offline"},
    {csNoPing, "Communicaion failure (no ping response)"},
    {csFirmwareNotLoaded, "Firmware is not loaded"},
    {csNoFlashCard, "No Flash Card"},
    {csDeviceGone, "Device disconnected (device gone)"},
    {csApiCallFailed, "QV3 API call failed"},
    {csFirmwareMismatched, "Firmware mismatched"},
    {csSoftwareException, "Software Exception"},
};

// One reply-wait slice, scaled, and never below 1 ms so that a scaled value of 0 does not turn the
// wait into a bare poll.
uint32_t Slice() {
    return std::max<uint32_t>(1, os::ScaledWait(ReplySliceMs));
}

} // namespace

std::string UsbStatusText(int code, const std::string& unchanged) {
    // The double modulo keeps negative codes in range: -1 gives (-1 + 128) % 128 = 127, and 200
    // gives 72.
    const int key = ((code % 128) + 128) % 128;
    for (const StatusTextRow& row : StatusTexts) {
        if (row.code == key)
            return row.text;
    }
    // A code with no row gives back the caller's own text.
    return unchanged;
}

void SetIgnoreConnectErrors(bool ignore) {
    g_ignoreConnectErrors = ignore;
}

bool IgnoreConnectErrors() {
    return g_ignoreConnectErrors;
}

std::array<uint8_t, 7> LastUnderrunRecord() {
    // Returns a copy taken under the lock, so a caller never sees a record the status thread is
    // halfway through writing.
    std::scoped_lock lock(g_underrunLock);
    return g_underrunRecord;
}

uint32_t UnderrunReportCount() {
    return g_underrunCount;
}

// ---------------------------------------------------------------------------------------------------------
// TUsbReadThread

TUsbReadThread::TUsbReadThread(TUsbDevice& device, PipeType type) : m_device(device), m_type(type) {
    // Both events are manual-reset and start unsignalled, so each stays set until it is reset
    // explicitly.
    m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_dataEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Up to BufferCount buffers, each one packet of the device's maximum packet size.
    m_pool.Allocate(device.MaxPacketSize(), BufferCount);
    SetPriority(os::ThreadPriority::TimeCritical);
}

TUsbReadThread::~TUsbReadThread() {
    // The thread waits on both events, so it must be stopped and joined before their handles are
    // closed.
    if (Started()) {
        Stop();
        WaitFor();
    }
    CloseHandle(m_stopEvent);
    CloseHandle(m_dataEvent);
}

void TUsbReadThread::Stop() {
    // Terminate marks the thread, and the stop event wakes it from its wait in Execute.
    Terminate();
    SetEvent(m_stopEvent);
    std::this_thread::yield();
}

void TUsbReadThread::Execute() {
    // One class serves both input pipes; the type picks the pipe and which handler gets the data.
    const bool reader = m_type == PipeType::Read;
    TStrovaPipe* pipe = reader ? m_device.m_readPipe.get() : m_device.m_statusPipe.get();
    core::WriteLog(reader ? "READ Thread start" : "STATUS Thread start", core::LogThreadStart);
    // With no open pipe, no device or no free buffer the thread ends at once without queuing any
    // read.
    if (!pipe || !pipe->IsOpen() || !m_device.m_strova || m_pool.FreeCount() == 0)
        return;

    // Takes as many buffers as the pool gives, up to BufferCount; count may end up smaller.
    std::array<TStrovaBuf*, BufferCount> buffers{};
    uint32_t count = 0;
    while (count < BufferCount) {
        TStrovaBuf* buffer = m_pool.Get();
        if (!buffer)
            break;
        buffers[count++] = buffer;
    }
    // Each read is queued zeroed and asks for the whole buffer.
    auto queueRead = [&](TStrovaBuf& buffer) {
        buffer.Zero();
        buffer.BytesToTransfer = buffer.Size();
        pipe->Read(buffer);
    };
    for (uint32_t i = 0; i < count; ++i)
        queueRead(*buffers[i]);

    // k visits the buffers round robin, in the order their reads were queued.
    uint32_t k = 0;
    bool allFailedLogged = false;
    for (;;) {
        TStrovaBuf& buffer = *buffers[k];
        // Only a pending buffer needs a wait; TakeResult then fills in its final status.
        if (buffer.Status == StrovaPending) {
            const HANDLE waits[2] = {m_stopEvent, buffer.Overlapped.hEvent};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            // Stop requested: the pending read is cancelled and waited for, and the stop event is
            // reset so that a later thread on the same object does not see it already set.
            if (woke == WAIT_OBJECT_0) {
                pipe->CancelIo();
                pipe->WaitForCompletion(buffer, INFINITE);
                ResetEvent(m_stopEvent);
                break;
            }
            pipe->TakeResult(buffer);
        }
        m_lastTransferStatus = buffer.Status;
        // A device-gone status ends the thread for good. Both reader threads may see it; the
        // device's NotifyDeviceGone reports it only once.
        if (IsDeviceGoneCode(buffer.Status)) {
            core::WriteLog(m_device.LogPrefix() +
                               (reader ? " Device gone, detected in Read Thread  ("
                                       : " Device gone, detected in Status Thread  (") +
                               TStrova::ErrorText(buffer.Status) + ")",
                           core::LogWarning);
            // The event stays set until the device is opened again, so that no later wait misses it.
            SetEvent(m_device.Event(evDeviceGone));
            pipe->CancelIo();
            pipe->WaitForCompletion(buffer, INFINITE);
            NotifyDeviceGone();
            break;
        }
        // A successful buffer hands over its data (or counts an empty read) and is queued again at
        // once.
        if (buffer.Status == 0) {
            if (buffer.BytesTransferred > 0) {
                if (reader)
                    HandleReadData(buffer.Data(), buffer.BytesTransferred);
                else
                    HandleStatusData(buffer.Data(), buffer.BytesTransferred);
            } else {
                ++m_emptyReads;
            }
            queueRead(buffer);
        }
        // A buffer that ended with another error is left alone. Once none is left reading, the thread
        // only waits to be stopped.
        k = (k + 1) % count;
        if (k == 0) {
            const bool anyReading = std::any_of(buffers.begin(), buffers.begin() + count, [](TStrovaBuf* b) {
                return b->Status == StrovaPending || b->Status == 0;
            });
            // Every buffer ended with an error, so nothing more can arrive; the failure is logged
            // once and the thread only waits for Stop.
            if (!anyReading) {
                if (!allFailedLogged) {
                    core::WriteLog(m_device.LogPrefix() +
                                       " every read failed: " + TStrova::ErrorText(m_lastTransferStatus),
                                   core::LogWarning);
                    allFailedLogged = true;
                }
                WaitForSingleObject(m_stopEvent, INFINITE);
                ResetEvent(m_stopEvent);
                break;
            }
        }
    }

    // No buffer may go while a read on it is still on its way.
    pipe->CancelIo();
    for (uint32_t i = 0; i < count; ++i)
        pipe->WaitForCompletion(*buffers[i], INFINITE);
    core::WriteLog("FPipeType=" + std::to_string(static_cast<int>(m_type)), core::LogInfo);
    core::WriteLog(reader ? "READ Thread Stop" : "STATUS Thread Stop", core::LogThreadStop);
}

void TUsbReadThread::HandleReadData(const uint8_t* data, uint32_t count) {
    // Bytes are appended to the read FIFO before the data event is set, so a waiter woken by the
    // event finds them there.
    m_device.m_readFifo.Put(data, static_cast<int32_t>(count));
    m_device.ActivityReadData = true;
    SetEvent(m_dataEvent);
}

// Status bytes are parsed as messages whose first byte decides the length, and several may arrive
// in one packet.
void TUsbReadThread::HandleStatusData(const uint8_t* data, uint32_t count) {
    core::TFifo& fifo = m_device.m_statusFifo;
    fifo.Put(data, static_cast<int32_t>(count));
    m_device.ActivityStatusData = true;
    TUsbDevice& device = m_device;

    while (fifo.Count() > 0) {
        // Messages longer than one byte wait whole in the FIFO until the rest arrives.
        const uint8_t head = fifo.Peek();
        // For example, a cue header echo head with fewer than CueHeaderEchoLength bytes queued
        // stops the loop; the message is completed by a later packet.
        const int32_t needed = head == StatusCueHeaderEcho ? CueHeaderEchoLength
                               : head == StatusUnderrun    ? UnderrunMessageLength
                                                           : 1;
        if (fifo.Count() < needed)
            break;
        const uint8_t b = fifo.Get().value_or(0);
        m_lastStatus = b;
        switch (b) {
        // continue also skips the OnStatus call at the end of the loop, so no handler sees these
        // bytes.
        case StatusNothing:
            continue;
        case StatusCueHeaderEcho: {
            uint8_t rest[CueHeaderEchoLength - 1] = {};
            fifo.Get(rest, static_cast<int32_t>(sizeof(rest)));
            // The two following bytes are read big-endian: 0x01 then 0x2C give 300.
            const auto value = static_cast<uint16_t>(rest[0] << 8 | rest[1]);
            m_lastEcho = value;
            if (device.OnCueHeaderEcho)
                os::invokeOnMainBlocking([&device, value] {
                    if (device.OnCueHeaderEcho)
                        device.OnCueHeaderEcho(device, value);
                });
            break;
        }
        case StatusIdle:
            // Each state message sets the card-present and output-running flags as a pair, clears
            // m_thirdState and sets its own manual-reset event, which stays signalled.
            device.m_cardPresent = true;
            device.m_outputRunning = false;
            device.m_thirdState = 0;
            SetEvent(device.Event(evIdle));
            break;
        case StatusScanning:
            device.m_cardPresent = true;
            device.m_outputRunning = true;
            device.m_thirdState = 0;
            SetEvent(device.Event(evScanning));
            break;
        case StatusNoCard:
            device.m_cardPresent = false;
            device.m_outputRunning = false;
            device.m_thirdState = 0;
            SetEvent(device.Event(evNoCard));
            break;
        case StatusCardIn:
            device.m_cardPresent = true;
            device.m_outputRunning = false;
            device.m_thirdState = 0;
            SetEvent(device.Event(evCardIn));
            break;
        case StatusDirectFeed:
            device.m_cardPresent = true;
            device.m_outputRunning = true;
            device.m_thirdState = 0;
            SetEvent(device.Event(evDirectFeed));
            break;
        case StatusUnderrun: {
            std::array<uint8_t, UnderrunMessageLength - 1> record{};
            // The rest of the message is copied under the lock; the count is raised afterwards on
            // its own atomic.
            fifo.Get(record.data(), static_cast<int32_t>(record.size()));
            {
                std::scoped_lock lock(g_underrunLock);
                g_underrunRecord = record;
            }
            ++g_underrunCount;
            break;
        }
        case StatusBeat:
            device.m_beatFlag = true;
            break;
        case StatusError:
            SetEvent(device.Event(evError));
            break;
        default:
            break;
        }
        if (device.OnStatus)
            os::invokeOnMainBlocking([&device, b] {
                if (device.OnStatus)
                    device.OnStatus(device, b);
            });
    }
}

void TUsbReadThread::NotifyDeviceGone() {
    TUsbDevice& device = m_device;
    // Runs the device's once-only notification on the main thread and waits for it to finish.
    os::invokeOnMainBlocking([&device] { device.NotifyDeviceGone(); });
}

// ---------------------------------------------------------------------------------------------------------
// TUsbDevice

TUsbDevice::TUsbDevice() {
    // One manual-reset event per event index, unsignalled at first.
    for (HANDLE& event : m_events)
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The configuration CreateObjects applies: configuration 0 with a single interface, alternate
    // setting 0 and a maximum transfer of 4096 bytes.
    m_setConfiguration.ConfigurationIndex = 0;
    m_setConfiguration.NbOfInterfaces = 1;
    m_setConfiguration.InterfaceList[0].InterfaceIndex = 0;
    m_setConfiguration.InterfaceList[0].AlternateSettingIndex = 0;
    m_setConfiguration.InterfaceList[0].MaximumTransferSize = MaximumTransferSize;
}

TUsbDevice::~TUsbDevice() {
    // Tears down without resetting the board.
    DestroyObjects(false);
    for (HANDLE event : m_events)
        CloseHandle(event);
}

void TUsbDevice::Log(const std::string& text, int32_t level) const {
    core::WriteLog(LogPrefix() + text, level);
}

std::string TUsbDevice::LogPrefix() const {
    // For example, device index 1 with serial 2, while no more than 26 objects have been opened,
    // gives "DEV1c: ".
    std::string letters;
    if (g_objectSerial <= SingleLetterSerials) {
        letters = static_cast<char>('a' + m_serial);
    } else {
        letters += static_cast<char>('a' + m_serial / LetterBase);
        letters += static_cast<char>('a' + m_serial % LetterBase);
    }
    return "DEV" + std::to_string(m_deviceIndex) + letters + ": ";
}

bool TUsbDevice::CreateObjects(int index) {
    m_deviceIndex = index;
    // Each open takes a new serial, so a reopened device logs under a new letter.
    m_serial = g_objectSerial++;
    Log("CreateObjects(" + std::to_string(index) + ")", core::LogEnter);
    m_cardPresent = false;
    m_outputRunning = false;
    m_goneNotified = false;
    // Cleared so that a removal from an earlier open does not cut short the waits of this one.
    ResetEvent(m_events[evDeviceGone]);
    const bool ignoreErrors = IgnoreConnectErrors();
    const GUID guid = QV3InterfaceGuid;

    bool ok = true;
    // Records the step's error code. A failure sets the status, logs and clears ok, and ok stays
    // cleared. The step answers whether to go on: only while every step succeeded, or whenever
    // errors are ignored.
    auto step = [&](uint32_t error, uint8_t failStatus, const std::string& failText, int32_t failLevel,
                    const std::string& okText, int32_t okLevel) {
        m_lastUsbError = error;
        if (error != 0) {
            m_status = failStatus;
            Log(failText, failLevel);
            ok = false;
        } else {
            Log(okText, okLevel);
        }
        return ok || ignoreErrors;
    };

    bool goOn = true;
    m_strova = std::make_unique<TStrova>();
    m_deviceList = TStrova::CreateDeviceList(guid);
    if (!m_deviceList) {
        m_lastUsbError = STROVA_ERR_FAILED;
        m_status = csDeviceListFailure;
        Log("Unable to create Device-Info-List. USB Connection can not be established", core::LogUsbError);
        ok = false;
        // Without a device list nothing can be opened, so the steps go on only when errors are
        // ignored.
        goOn = ignoreErrors;
    }
    if (goOn) {
        const uint32_t error = m_strova->Open(static_cast<uint32_t>(index), m_deviceList, &guid);
        goOn =
            step(error, csCannotOpen,
                 "Unable to open device #: " + std::to_string(index) + ", Error message: " + TStrova::ErrorText(error),
                 core::LogUsbError, "Device Opened successfully", core::LogUsb);
    }
    if (goOn)
        goOn = step(m_strova->AcquireDevice(), csInUse, "Device opened, but already in use. Canceling", core::LogUsb,
                    "Device Acquired successfully", core::LogUsb);
    if (goOn) {
        const uint32_t error = m_strova->SetConfiguration(m_setConfiguration);
        goOn = step(error, csSetConfigurationFailed, "Unable to set device Configuration: " + TStrova::ErrorText(error),
                    core::LogUsbError, "SetConfiguration successfull", core::LogUsb);
    }
    if (goOn) {
        const uint32_t error = m_strova->GetConfigurationInfo(m_configurationInfo);
        goOn = step(error, csGetConfigurationFailed, "GetConfigurationInfo error: " + TStrova::ErrorText(error),
                    core::LogUsbError, "GetConfigurationInfo() successfull", core::LogUsb);
    }
    if (goOn) {
        m_maxPacketSize = DefaultMaxPacketSize;
        if (m_configurationInfo.NbOfPipes != 0 && m_configurationInfo.PipeInfo[0].MaximumPacketSize != 0)
            m_maxPacketSize = m_configurationInfo.PipeInfo[0].MaximumPacketSize;
        Log("Max Packet size: " + std::to_string(m_maxPacketSize), core::LogUsb);
    }
    struct PipeStep {
        std::unique_ptr<TStrovaPipe>& pipe;
        uint8_t endpoint;
        uint8_t failStatus;
        const char* failText;
        const char* okText;
    };
    // Bound in order read, status, output; the first failure that is not ignored skips the rest.
    const PipeStep pipes[] = {
        {m_readPipe, ReadEndpoint, csReadPipeFailed,
         "EP86, Unable create read pipe. Error message: ", "EP86, Read-pipe created"},
        {m_statusPipe, StatusEndpoint, csStatusPipeFailed,
         "EP88, Unable create status pipe. Error message: ", "EP88, Status-pipe created"},
        {m_outputPipe, OutputEndpoint, csWritePipeFailed,
         "Unable create output pipe. Error message: ", "Output pipe created"},
    };
    for (const PipeStep& p : pipes) {
        if (!goOn)
            break;
        p.pipe = std::make_unique<TStrovaPipe>();
        const uint32_t error = p.pipe->Bind(static_cast<uint32_t>(index), p.endpoint, m_deviceList, &guid);
        goOn = step(error, p.failStatus, p.failText + TStrova::ErrorText(error), core::LogUsbError, p.okText,
                    core::LogUsb);
    }

    bool result = false;
    // With errors ignored the threads start and the status becomes csOK even when a step failed.
    if (ok || ignoreErrors) {
        os::Sleep(os::ScaledWait(SettleAfterOpenMs));
        m_offline = false;
        try {
            StartReadThreads();
            m_status = csOK;
            result = true;
        } catch (const std::exception&) {
            m_offline = true;
            DestroyObjects(false);
            m_status = csUnknownError;
        }
    } else {
        // The failing step's status and error are saved before DestroyObjects, which sets
        // csNotInitialized.
        const uint8_t failed = m_status;
        const uint32_t lastError = m_lastUsbError;
        m_offline = true;
        DestroyObjects(false);
        // Closing clears the status; the board list must still tell why this board did not open.
        m_status = failed;
        m_lastUsbError = lastError;
    }
    Log("CreateObjects(" + std::to_string(index) + ")", core::LogLeave);
    return result;
}

void TUsbDevice::DestroyObjects(bool reset) {
    Log("DestroyObjects()", core::LogEnter);
    // The feed thread writes through the output pipe, so it must end before the pipe goes.
    StopDirectFeed();
    StopReadThreads();
    m_offline = true;
    m_cardPresent = false;
    m_outputRunning = false;
    m_goneNotified = false;
    m_status = csNotInitialized;
    m_readPipe.reset();
    m_statusPipe.reset();
    m_outputPipe.reset();
    TStrova::DestroyDeviceList(m_deviceList);
    m_deviceList = nullptr;
    if (m_strova) {
        // The board is reset only on request, and before it is released and closed.
        if (reset)
            m_strova->ResetDevice();
        if (m_strova->IsOpen()) {
            m_strova->ReleaseDevice();
            m_strova->Close();
        }
        m_strova.reset();
    }
}

void TUsbDevice::StartReadThreads() {
    // Does nothing without a device; an existing thread is kept, so repeated calls never start a
    // second reader on a pipe.
    if (!m_strova)
        return;
    if (!m_readThread) {
        m_readThread = std::make_unique<TUsbReadThread>(*this, PipeType::Read);
        m_readThread->Start();
    }
    if (!m_statusThread) {
        m_statusThread = std::make_unique<TUsbReadThread>(*this, PipeType::Status);
        m_statusThread->Start();
    }
}

void TUsbDevice::StopReadThreads() {
    // Read then status thread: each is stopped, joined and freed.
    for (std::unique_ptr<TUsbReadThread>* thread : {&m_readThread, &m_statusThread}) {
        if (!*thread)
            continue;
        (*thread)->Stop();
        (*thread)->WaitFor();
        thread->reset();
    }
}

bool TUsbDevice::SendCommand(std::span<const uint8_t> bytes) {
    // False when offline or without an output pipe; true only when the whole write returns 0
    // within the scaled timeout.
    if (m_offline || !m_outputPipe)
        return false;
    ActivityCommandWrite = true;
    auto length = static_cast<uint32_t>(bytes.size());
    return m_outputPipe->WriteSync(bytes.data(), length, os::ScaledTimeout(CommandWriteTimeoutMs)) == 0;
}

int TUsbDevice::ReadFromDev(int count, bool pump, int timeoutMs) {
    // Returns 0 once at least count bytes are in the read FIFO (it takes none of them), 1 when
    // offline or on timeout, and 2 when the device is gone or the wait fails.
    if (m_offline || !m_readThread)
        return 1;
    // A negative timeout means the default: 3000 ms, scaled.
    const uint32_t timeout =
        timeoutMs < 0 ? os::ScaledTimeout(DefaultReplyTimeoutMs) : static_cast<uint32_t>(timeoutMs);
    const uint32_t start = os::GetTickCount();
    const HANDLE waits[2] = {m_readThread->DataEvent(), m_events[evDeviceGone]};
    int slices = 0;
    for (;;) {
        // Bytes that came before the call need no wait.
        if (m_readFifo.Count() >= count)
            return 0;
        // Waits in slices so that the timeout and pumping can be checked. With the default 3000 ms
        // and 100 ms slices, a silent board gives about 30 timed-out slices before 1 is returned.
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, Slice());
        if (woke == WAIT_OBJECT_0 + 1) {
            Log("DeviceGone event detected in ReadFromDev", core::LogWarning);
            return 2;
        }
        if (woke == WAIT_TIMEOUT) {
            ++slices;
            ++m_replyTimeouts;
            Log("ReadFromDev - timeout #" + std::to_string(slices), LogTrace);
            // From the third timed-out slice the GUI may run; m_pumpDepth is raised around the
            // pump, which can re-enter the program.
            if (pump && slices > SlicesBeforePumping) {
                ++m_pumpDepth;
                os::UiServices().ProcessMessages();
                --m_pumpDepth;
            }
        } else if (woke == WAIT_OBJECT_0) {
            // The data event is reset before the FIFO is checked again; bytes that arrive after
            // the reset set it again, so none are missed.
            ResetEvent(waits[0]);
            if (slices > 0 && m_readFifo.Count() < count)
                Log("Delayed response in ReadFromDev: " + std::to_string(slices * ReplySliceMs) + "ms",
                    core::LogWarning);
        } else {
            Log("WaitFor failed in ReadFromDev()", core::LogException);
            return 2;
        }
        if (m_readFifo.Count() >= count)
            return 0;
        // Unsigned subtraction keeps the elapsed time right across a tick-count wraparound.
        const uint32_t elapsed = os::GetTickCount() - start;
        if (elapsed >= timeout) {
            Log("ERROR - Timeout in ReadFromDev: " + std::to_string(elapsed) + " > " + std::to_string(timeout),
                core::LogException);
            return 1;
        }
    }
}

void TUsbDevice::ReapEndedFeedThread() {
    std::scoped_lock lock(m_feedLock);
    // Frees a feed thread that ended by itself. m_feedStopping keeps this from racing
    // StopDirectFeed, and the lock is released before StartDirectFeed takes it again.
    if (m_feedThread && m_feedThread->Ended() && !m_feedStopping) {
        m_feedStopping = true;
        m_feedThread->WaitFor();
        m_feedThread.reset();
        m_feedStopping = false;
    }
}

void TUsbDevice::StartDirectFeed() {
    ReapEndedFeedThread();
    // Only one feed thread at a time; a live one is left running.
    if (m_feedThread) {
        core::WriteLog("Skipped -> TUsbDevice.StartDirectFeed, DirectFeedTR active", core::LogStep);
        return;
    }
    std::scoped_lock lock(m_feedLock);
    core::WriteLog("TUsbDevice.StartDirectFeed()", core::LogEnter);
    m_feedThread = std::make_unique<TUsbDirectFeedThread>(*this);
    if (m_feedThread->StartedEvent().WaitFor(os::ScaledTimeout(FeedStartTimeoutMs)) == os::WaitResult::Signaled)
        m_feedThread->StartedEvent().ResetEvent();
    else
        core::WriteLog("Timeout in StartDirectFeed", core::LogWarning);
    // Post-increment: the first start logs 0.
    core::WriteLog("TUsbDevice.StartDirectFeed  - " + std::to_string(g_feedStarts++) + " outs", core::LogLeave);
}

void TUsbDevice::StopDirectFeed() {
    std::scoped_lock lock(m_feedLock);
    // Nothing to stop, or a stop is already under way.
    if (!m_feedThread || m_feedStopping) {
        core::WriteLog("Skipped - TUsbDevice.StopDirectFeed. Already stoped", core::LogStep);
        return;
    }
    m_feedStopping = true;
    core::WriteLog("TUsbDevice.StopDirectFeed", core::LogEnter);
    core::WriteLog("DirectFeedTR.Terminate;", core::LogInfo);
    m_feedThread->Terminate();
    core::WriteLog("DirectFeedTR.WaitFor;", core::LogInfo);
    m_feedThread->WaitFor();
    core::WriteLog("DirectFeedTR.Free;", core::LogInfo);
    m_feedThread.reset();
    core::WriteLog("DirectFeedTR:=nil;", core::LogInfo);
    m_feedStopping = false;
    core::WriteLog("TUsbDevice.StopDirectFeed", core::LogLeave);
}

bool TUsbDevice::IsDirectFeedActive() const {
    std::scoped_lock lock(m_feedLock);
    // A feed thread that has ended counts as inactive even before it is freed.
    return m_feedThread && !m_feedThread->Ended();
}

TUsbDirectFeedThread* TUsbDevice::DirectFeedThread() const {
    std::scoped_lock lock(m_feedLock);
    return m_feedThread && !m_feedThread->Ended() ? m_feedThread.get() : nullptr;
}

void TUsbDevice::NotifyDeviceGone() {
    // Reports the removal once per open; CreateObjects and DestroyObjects clear the flag.
    if (m_goneNotified)
        return;
    m_goneNotified = true;
    if (OnDeviceGone)
        OnDeviceGone();
}

// ---------------------------------------------------------------------------------------------------------
// Enumeration

uint32_t EnumirateQV3SE() {
    core::WriteLog("EnumirateQV3SE", core::LogEnter);
    TStrova strova;
    const GUID guid = QV3InterfaceGuid;
    HDEVINFO list = TStrova::CreateDeviceList(guid);
    if (!list) {
        core::WriteLog("Unable to create Device-Info-List for enumiration. USB Connection can not be established",
                       core::LogUsbError);
        return 0;
    }
    // Opens instances 0, 1, 2 and so on until the driver answers that no such instance exists. Any
    // other result, failures included, counts as a device, so the result is the first missing
    // index.
    uint32_t n = 0;
    for (;;) {
        core::WriteLog("Opening QV3SE #" + std::to_string(n), core::LogUsb);
        const uint32_t result = strova.Open(n, list, &guid);
        core::WriteLog("STATUS: " + TStrova::ErrorText(result), core::LogUsb);
        if (result == STROVA_ERR_NO_SUCH_INSTANCE)
            break;
        ++n;
        // Each instance is closed before the next is tried.
        strova.Close();
    }
    strova.Close();
    core::WriteLog("Enumirate=" + std::to_string(n), core::LogUsb);
    TStrova::DestroyDeviceList(list);
    core::WriteLog("EnumirateQV3SE", core::LogLeave);
    return n;
}

// ---------------------------------------------------------------------------------------------------------
// TComponentUSB

TComponentUSB::TComponentUSB() : m_link(std::make_shared<Link>()) {
    core::WriteLog("Creating QV3SE PnP", core::LogUsbTransfer);
    // Notification callbacks reach the component only through this link; the destructor clears it,
    // so a callback still queued afterwards does nothing.
    m_link->component = this;
    RegisterNotification();
}

TComponentUSB::~TComponentUSB() {
    core::WriteLog("Destroying QV3SE PnP", core::LogUsbTransfer);
    if (m_notification)
        UnregisterDeviceNotification(m_notification);
    m_link->component = nullptr;
}

bool TComponentUSB::RegisterNotification() {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = QV3InterfaceGuid;
    // A weak reference, so the registered callback does not keep the link alive.
    std::weak_ptr<Link> link = m_link;
    // The system calls this on its notification thread; the message is handed to the main thread as a
    // window message would be.
    auto recipient = [link](UINT_PTR event, const DEV_BROADCAST_HDR* header) {
        // The header is copied because the pointer is good only during the call; only the fixed
        // header is kept, and the handler needs no more of it.
        DEV_BROADCAST_HDR copy{};
        if (header)
            copy = *header;
        os::invokeOnMain([link, event, copy, hasHeader = header != nullptr] {
            std::shared_ptr<Link> alive = link.lock();
            if (alive && alive->component)
                alive->component->WMDeviceChange(static_cast<uint32_t>(event), hasHeader ? &copy : nullptr);
        });
    };
    // Returns false when registration failed; the component then gets no plug notices.
    m_notification = RegisterDeviceNotificationA(recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return m_notification != nullptr;
}

void TComponentUSB::WMDeviceChange(uint32_t event, const DEV_BROADCAST_HDR* header) {
    try {
        // Only arrival and removal-complete are handled; every other device event is dropped.
        if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
            return;
        // Ignored unless it is a device-interface notice and the component is Enabled.
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || !Enabled)
            return;
        TUsbEvent& handler = event == DBT_DEVICEARRIVAL ? OnUSBArrival : OnUSBRemove;
        if (handler)
            handler(*this, event);
    } catch (const std::exception& error) {
        core::WriteLog(std::string("Exception in TComponentUSB.WMDeviceChange: ") + error.what(), core::LogException);
    }
}

} // namespace show
