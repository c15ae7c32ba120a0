#pragma once

// The lowest layer between the program and the board's driver: a handle on the driver's device with
// serialised device controls (TStrova), a handle bound to one endpoint for overlapped bulk transfers
// (TStrovaPipe), one overlapped transfer (TStrovaBuf), and a fixed set of equal transfers cut from one
// memory block (TStrovaBufPool). Every operation returns a 32-bit code, 0 for success, and never throws.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/public/StrovaIoctl.h"
#include "platform/win32/Win32.h"

namespace show {

// Codes this layer produces itself, beside the driver's and the system's.
inline constexpr uint32_t STROVA_ERR_DEVICE_NOT_FOUND = 0xE0001100;
inline constexpr uint32_t STROVA_ERR_DEVICE_NOT_OPEN = 0xE0001102;
inline constexpr uint32_t STROVA_ERR_NO_SUCH_INSTANCE = 0xE0001104;
inline constexpr uint32_t STROVA_ERR_INVALID_PARAMETER = 0xE0001105;
inline constexpr uint32_t STROVA_ERR_VERSION_MISMATCH = 0xE000101C;
// No memory or no event (the host controller stack's "no system memory").
inline constexpr uint32_t STROVA_ERR_NO_SYSTEM_MEMORY = 0xE0000100;
inline constexpr uint32_t STROVA_ERR_FAILED = driver::STROVA_ERR_FAILED;
inline constexpr uint32_t STROVA_ERR_TIMEOUT = driver::STROVA_ERR_TIMEOUT;
inline constexpr uint32_t STROVA_ERR_DEVICE_GONE = driver::STROVA_ERR_DEVICE_GONE;
// The bus driver's own word for a device that left; the reader and feed threads treat it as device gone.
inline constexpr uint32_t STROVA_ERR_DEVICE_LOST = 0xE0007000;
// A transfer still on its way.
inline constexpr uint32_t StrovaPending = win32::ERROR_IO_PENDING;

inline bool IsDeviceGoneCode(uint32_t code) {
    return code == STROVA_ERR_DEVICE_GONE || code == STROVA_ERR_DEVICE_LOST;
}

// The driver interface version this program speaks.
inline constexpr uint16_t StrovaApiVersion = driver::STROVA_API_VERSION;
// Without a device list a device is opened by its numbered name.
inline constexpr char StrovaDeviceBaseName[] = "\\\\.\\STROVA_Device";

// One overlapped transfer. Its event is auto-reset and lives as long as the buffer.
class TStrovaBuf {
public:
    // Empty: no data.
    TStrovaBuf();
    // Over a caller's block, which the buffer does not own.
    TStrovaBuf(uint8_t* data, uint32_t size);
    // With a block of size bytes of its own (0 gives an empty buffer).
    explicit TStrovaBuf(uint32_t size);
    virtual ~TStrovaBuf();
    TStrovaBuf(const TStrovaBuf&) = delete;
    TStrovaBuf& operator=(const TStrovaBuf&) = delete;

    // Back to an empty buffer with a fresh event: the old event and any owned block go first. Call it only
    // when no transfer on the buffer is on its way.
    void Reset();
    // Counters, status and OVERLAPPED cleared for the next transfer; data and event kept.
    void Zero();

    uint8_t* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }
    bool OwnsData() const { return m_owned != nullptr; }

    win32::OVERLAPPED Overlapped{};
    uint32_t BytesToTransfer = 0;
    uint32_t BytesTransferred = 0;
    // 0 done, StrovaPending on its way, else a system or driver code.
    uint32_t Status = 0;
    // The pool's free-list link.
    TStrovaBuf* Next = nullptr;
    // Free for the owner.
    uint32_t Tag1 = 0;
    uint32_t Tag2 = 0;

protected:
    // Gives the buffer a block of its own (which it then owns) in place of the current one.
    void AdoptBlock(std::unique_ptr<uint8_t[]> block, uint32_t size);
    // Points the buffer at a caller's block (not owned).
    void UseBlock(uint8_t* data, uint32_t size);

private:
    void DropEventAndBlock();

    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    std::unique_ptr<uint8_t[]> m_owned;
};

// A fixed set of equal buffers cut from one memory block. A buffer taken is never given back; its holder
// keeps it until the pool is released.
class TStrovaBufPool {
public:
    TStrovaBufPool() = default;
    ~TStrovaBufPool();
    TStrovaBufPool(const TStrovaBufPool&) = delete;
    TStrovaBufPool& operator=(const TStrovaBufPool&) = delete;

    // False, with nothing changed, when the pool already holds buffers.
    bool Allocate(uint32_t size, uint32_t count);
    // The next free buffer, or nullptr.
    TStrovaBuf* Get();
    void Release();
    uint32_t FreeCount() const;

private:
    mutable std::mutex m_lock;
    TStrovaBuf* m_free = nullptr;
    uint32_t m_freeCount = 0;
    std::vector<std::unique_ptr<TStrovaBuf>> m_buffers;
    std::unique_ptr<uint8_t[]> m_block;
};

// One open handle on the driver's device. Device controls of a handle are serialised and share its
// OVERLAPPED; any thread may issue them.
class TStrova {
public:
    TStrova();
    virtual ~TStrova();
    TStrova(const TStrova&) = delete;
    TStrova& operator=(const TStrova&) = delete;

    // The present devices with the interface; nullptr when the system gives no list.
    static win32::HDEVINFO CreateDeviceList(const win32::GUID& guid);
    static void DestroyDeviceList(win32::HDEVINFO list);

    // Looks up the path of interface number index into the detail block.
    uint32_t OpenPath(uint32_t index, win32::HDEVINFO list, const win32::GUID* guid);
    // Opens interface number `number` of the list (or, without a list, the numbered device name) and
    // checks the driver's interface version. 0 at once when already open.
    uint32_t Open(uint32_t number, win32::HDEVINFO list, const win32::GUID* guid);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    win32::HANDLE Handle() const { return m_handle; }
    // The opened interface's path; empty when opened by number or closed.
    std::string DevicePath() const;

    uint32_t IoctlSync(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t* returned = nullptr);
    uint32_t GetDriverInfo(driver::STROVA_DRIVER_INFO& info);
    uint32_t SetConfiguration(const driver::STROVA_SET_CONFIGURATION& request);
    uint32_t GetConfigurationInfo(driver::STROVA_CONFIGURATION_INFO& info);
    uint32_t ResetDevice();
    uint32_t AcquireDevice();
    uint32_t ReleaseDevice();
    uint32_t GetBandwidthInfo(driver::STROVA_BANDWIDTH_INFO& info);
    uint32_t GetDeviceInfo(driver::STROVA_DEVICE_INFO& info);
    bool IsOperatingAtHighSpeed();
    // Cancels the calling thread's transfers on this handle and returns once they have ended.
    void CancelIo();

    // "Error code XXXXXXXX: text" for a log line.
    static std::string ErrorText(uint32_t code);

private:
    win32::OVERLAPPED m_overlapped{};
    std::mutex m_ioctlLock;
    win32::HANDLE m_handle = nullptr;
    // The interface detail block (its path follows the 32-bit size field); whole words keep it aligned.
    std::unique_ptr<uint32_t[]> m_detail;
};

// A handle bound to one endpoint, for overlapped bulk transfers. Transfers are not locked: each buffer has
// its own OVERLAPPED, and one thread at a time uses a pipe.
class TStrovaPipe : public TStrova {
public:
    // Opens the device and binds the handle to the endpoint address; the first error is returned.
    uint32_t Bind(uint32_t number, uint8_t endpoint, win32::HDEVINFO list, const win32::GUID* guid);
    // Starts a transfer of buf.BytesToTransfer bytes; true when done or on its way.
    bool Read(TStrovaBuf& buf);
    bool Write(TStrovaBuf& buf);
    // Waits up to ms (win32::INFINITE without limit) for a transfer on its way. A run-out wait gives
    // STROVA_ERR_TIMEOUT and leaves the transfer pending; a status other than pending comes back as it is.
    uint32_t WaitForCompletion(TStrovaBuf& buf, uint32_t ms);
    // Takes the result of a transfer whose event has already been seen, without waiting.
    uint32_t TakeResult(TStrovaBuf& buf);
    // Writes len bytes and waits ms; a run-out wait cancels the write and still waits for its end. len
    // becomes the bytes written.
    uint32_t WriteSync(const uint8_t* data, uint32_t& len, uint32_t ms);
};

} // namespace show
