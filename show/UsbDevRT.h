#pragma once

// One opened board: the device handle and its three endpoint pipes, the read and status threads that keep
// reads queued and fill two byte FIFOs, the parser of the board's status bytes, sending command bytes,
// waiting for reply bytes, and the start and stop of the direct-feed thread. Also the watcher of board
// arrival and removal, and the count of boards present.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "core/FifoRT.h"
#include "platform/os/Thread.h"
#include "show/UsbRT.h"

namespace show {

class TUsbDirectFeedThread;
class TUsbDevice;

// The interface through which the program finds its boards.
inline constexpr win32::GUID QV3InterfaceGuid = driver::STROVA_INTERFACE_GUID;

// Endpoints of the board.
inline constexpr uint8_t ReadEndpoint = 0x86;
inline constexpr uint8_t StatusEndpoint = 0x88;
inline constexpr uint8_t OutputEndpoint = 0x02;

// The connection status of a board (see UsbStatusText).
enum ConnectionStatus : uint8_t {
    csNotInitialized = 0,
    csOK = 1,
    csDeviceListFailure = 2,
    csCannotOpen = 3,
    csInUse = 4,
    csSetConfigurationFailed = 5,
    csGetConfigurationFailed = 6,
    csStatusPipeFailed = 7,
    csReadPipeFailed = 8,
    csWritePipeFailed = 9,
    csUnknownError = 10,
    csOffline = 11,
    csNoPing = 12,
    csFirmwareNotLoaded = 13,
    csNoFlashCard = 14,
    csDeviceGone = 15,
    csApiCallFailed = 16,
    csFirmwareMismatched = 17,
    csSoftwareException = 19,
};

// The text of a connection status (taken modulo 128); a code without a text gives `unchanged`.
std::string UsbStatusText(int code, const std::string& unchanged = {});

// Status bytes of the board.
enum StatusByte : uint8_t {
    StatusNothing = 0x00,
    StatusCueHeaderEcho = 0xC8,
    StatusDataRequest = 201,
    StatusIdle = 0xF5,
    StatusScanning = 0xF6,
    StatusNoCard = 0xF7,
    StatusCardIn = 0xF8,
    StatusDirectFeed = 0xF9,
    StatusUnderrun = 0xFA,
    StatusOutputDisabled = 252,
    StatusBeat = 0xFE,
    StatusError = 0xFF,
};
inline constexpr int CueHeaderEchoLength = 4;
inline constexpr int UnderrunMessageLength = 8;

// The events of a device, all manual-reset.
enum DeviceEvent : int {
    evIdle,       // status 0xF5
    evScanning,   // 0xF6
    evNoCard,     // 0xF7
    evCardIn,     // 0xF8
    evDirectFeed, // 0xF9
    evError,      // 0xFF
    evSpare,      // nothing sets it
    evDeviceGone,
    DeviceEventCount,
};

enum class PipeType : int { Read = 10, Status = 20 };

// The connection option of the debug menu: every failing step of CreateObjects is passed over.
void SetIgnoreConnectErrors(bool ignore);
bool IgnoreConnectErrors();

// The seven bytes that followed the last underrun report (0xFA) of any board, and how many came.
std::array<uint8_t, 7> LastUnderrunRecord();
uint32_t UnderrunReportCount();

// Keeps reads queued on one IN endpoint and hands what arrives to its device.
class TUsbReadThread final : public os::TThread {
public:
    static constexpr uint32_t BufferCount = 16;

    TUsbReadThread(TUsbDevice& device, PipeType type);
    ~TUsbReadThread() override;

    // Asks the thread to end; it cancels its reads and waits for them first.
    void Stop();
    // Set whenever bytes arrived (read thread); whoever waits on it resets it.
    win32::HANDLE DataEvent() const { return m_dataEvent; }
    PipeType Type() const { return m_type; }
    uint8_t LastStatus() const { return m_lastStatus; }
    uint16_t LastEcho() const { return m_lastEcho; }
    uint32_t EmptyReads() const { return m_emptyReads; }
    uint32_t LastTransferStatus() const { return m_lastTransferStatus; }

    // What one transfer brought: reply bytes go to the read FIFO; status bytes go to the status FIFO and
    // are parsed as far as whole messages have arrived.
    void HandleReadData(const uint8_t* data, uint32_t count);
    void HandleStatusData(const uint8_t* data, uint32_t count);

protected:
    void Execute() override;

private:
    void NotifyDeviceGone();

    TUsbDevice& m_device;
    const PipeType m_type;
    win32::HANDLE m_stopEvent = nullptr;
    win32::HANDLE m_dataEvent = nullptr;
    TStrovaBufPool m_pool;
    std::atomic<uint32_t> m_lastTransferStatus{0};
    std::atomic<uint32_t> m_emptyReads{0};
    std::atomic<uint8_t> m_lastStatus{0};
    std::atomic<uint16_t> m_lastEcho{0};
};

// One board as the program opens it.
class TUsbDevice {
public:
    using TStatusEvent = std::function<void(TUsbDevice& sender, uint8_t status)>;
    using TCueHeaderEchoEvent = std::function<void(TUsbDevice& sender, uint16_t value)>;
    using TDeviceGoneEvent = std::function<void()>;

    static constexpr int32_t ReadFifoSize = 65536;
    static constexpr int32_t StatusFifoSize = 16384;

    TUsbDevice();
    virtual ~TUsbDevice();
    TUsbDevice(const TUsbDevice&) = delete;
    TUsbDevice& operator=(const TUsbDevice&) = delete;

    // Opens and configures interface number index and starts the read threads; true when ready.
    bool CreateObjects(int index);
    // Stops the threads (the direct feed too) and closes everything; reset resets the device first.
    void DestroyObjects(bool reset);
    void StartReadThreads();
    void StopReadThreads();

    // Writes command bytes to the board; false when offline or the write failed.
    bool SendCommand(std::span<const uint8_t> bytes);
    // Waits until the read FIFO holds count bytes: 0 done, 1 time-out, 2 device gone. A negative timeout
    // is the default wait. With pump set the GUI runs from the third 100 ms slice on.
    int ReadFromDev(int count, bool pump, int timeoutMs = -1);

    void StartDirectFeed();
    void StopDirectFeed();
    bool IsDirectFeedActive() const;
    // The running feed thread, or nullptr.
    TUsbDirectFeedThread* DirectFeedThread() const;

    std::string LogPrefix() const;

    // Fires OnDeviceGone once per opened device. Main thread only.
    void NotifyDeviceGone();

    // Called on the main thread while the status thread waits.
    TStatusEvent OnStatus;
    TCueHeaderEchoEvent OnCueHeaderEcho;
    TDeviceGoneEvent OnDeviceGone;

    bool Offline() const { return m_offline; }
    uint8_t Status() const { return m_status; }
    void SetStatus(uint8_t status) { m_status = status; }
    int DeviceIndex() const { return m_deviceIndex; }
    uint32_t LastUsbError() const { return m_lastUsbError; }
    uint32_t MaxPacketSize() const { return m_maxPacketSize; }
    bool CardPresent() const { return m_cardPresent; }
    bool OutputRunning() const { return m_outputRunning; }
    uint8_t ThirdState() const { return m_thirdState; }
    bool BeatFlag() const { return m_beatFlag; }
    void ClearBeatFlag() { m_beatFlag = false; }
    uint32_t ReplyTimeouts() const { return m_replyTimeouts; }
    // Boards present when last counted.
    uint32_t BoardsFound = 0;

    win32::HANDLE Event(DeviceEvent event) const { return m_events[event]; }
    core::TFifo& ReadFifo() { return m_readFifo; }
    core::TFifo& StatusFifo() { return m_statusFifo; }
    TStrova* Device() const { return m_strova.get(); }
    TStrovaPipe* OutputPipe() const { return m_outputPipe.get(); }
    TUsbReadThread* ReadThread() const { return m_readThread.get(); }
    TUsbReadThread* StatusThread() const { return m_statusThread.get(); }
    // True while ReadFromDev lets the GUI run.
    bool InMessagePump() const { return m_pumpDepth > 0; }

    // Activity flags for the activity lights: set here and by the threads, read and cleared by the main window.
    std::atomic<bool> ActivityDirectFeed{false};
    std::atomic<bool> ActivityCommandWrite{false};
    std::atomic<bool> ActivityReadData{false};
    std::atomic<bool> ActivityStatusData{false};

private:
    friend class TUsbReadThread;
    friend class TUsbDirectFeedThread;

    void Log(const std::string& text, int32_t level) const;
    // Joins and frees a feed thread that has ended by itself.
    void ReapEndedFeedThread();

    uint32_t m_serial = 0;
    win32::HDEVINFO m_deviceList = nullptr;
    driver::STROVA_SET_CONFIGURATION m_setConfiguration{};
    driver::STROVA_CONFIGURATION_INFO m_configurationInfo{};
    std::atomic<bool> m_offline{true};
    std::atomic<bool> m_cardPresent{false};
    std::atomic<bool> m_outputRunning{false};
    std::atomic<uint8_t> m_thirdState{0};
    int m_deviceIndex = 0;
    std::array<win32::HANDLE, DeviceEventCount> m_events{};
    std::unique_ptr<TStrova> m_strova;
    std::unique_ptr<TStrovaPipe> m_readPipe;
    std::unique_ptr<TStrovaPipe> m_statusPipe;
    std::unique_ptr<TStrovaPipe> m_outputPipe;
    std::atomic<uint8_t> m_status{csNotInitialized};
    core::TFifo m_readFifo{ReadFifoSize};
    core::TFifo m_statusFifo{StatusFifoSize};
    std::unique_ptr<TUsbReadThread> m_readThread;
    std::unique_ptr<TUsbReadThread> m_statusThread;
    // Held while the feed thread is started or stopped; the main thread may come back through a join.
    mutable std::recursive_mutex m_feedLock;
    std::unique_ptr<TUsbDirectFeedThread> m_feedThread;
    bool m_feedStopping = false;
    bool m_goneNotified = false;
    std::atomic<bool> m_beatFlag{false};
    uint32_t m_lastUsbError = 0;
    uint32_t m_maxPacketSize = 64;
    std::atomic<uint32_t> m_replyTimeouts{0};
    int m_pumpDepth = 0;
};

// Counts the boards present: every interface that is there counts, whether it opens or not.
uint32_t EnumirateQV3SE();

// Reports boards that arrive and go. The news comes on the system's notification thread and is handed
// to the main thread, where the handlers run.
class TComponentUSB {
public:
    using TUsbEvent = std::function<void(TComponentUSB& sender, uint32_t event)>;

    TComponentUSB();
    ~TComponentUSB();
    TComponentUSB(const TComponentUSB&) = delete;
    TComponentUSB& operator=(const TComponentUSB&) = delete;

    bool Enabled = true;
    TUsbEvent OnUSBArrival;
    TUsbEvent OnUSBRemove;

    // A device-change message on the main thread.
    void WMDeviceChange(uint32_t event, const win32::DEV_BROADCAST_HDR* header);

private:
    bool RegisterNotification();

    // The posted messages find the component through this, and find nothing once it is gone.
    struct Link {
        TComponentUSB* component = nullptr;
    };
    std::shared_ptr<Link> m_link;
    win32::HDEVNOTIFY m_notification = nullptr;
};

} // namespace show
