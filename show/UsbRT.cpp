/*
 * Wraps the board's driver interface. TStrova opens one interface, found either by its index in a
 * system device list or by base name plus number, checks the driver's API version and sends
 * control codes one at a time through one shared overlapped block. TStrovaPipe opens the same way,
 * binds one endpoint, and runs overlapped reads and writes on TStrovaBuf objects. A buffer's
 * Status stays pending until WaitForCompletion or TakeResult collects the result. TStrovaBufPool
 * carves one block into equal buffers kept on a free list, and ErrorText turns a result code into
 * a log line.
 */
#include "show/UsbRT.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace show {

using namespace win32;

namespace {

struct ErrorRow {
    uint32_t code;
    const char* text;
};

// Searched in this order; the first row with the code gives the text.
constexpr ErrorRow ErrorTable[] = {
    {0xE0000001, "HC Error: Wrong CRC."},
    {0xE0000002, "HC Error: Wrong bitstuffing."},
    {0xE0000003, "HC Error: Data toggle mismatch."},
    {0xE0000004, "HC Error: stall PID."},
    {0xE0000005, "HC Error: Device not responding."},
    {0xE0000006, "HC Error: PIP check failed."},
    {0xE0000007, "HC Error: Unexpected PID."},
    {0xE0000008, "HC Error: Data Overrun."},
    {0xE0000009, "HC Error: Data Underrun."},
    {0xE000000A, "HC Error: Reserved1."},
    {0xE000000B, "HC Error: Reserved2."},
    {0xE000000C, "HC Error: Buffer Overrun."},
    {0xE000000D, "HC Error: Buffer Underrun."},
    {0xE000000F, "HC Error: Not accessed."},
    {0xE0000010, "HC Error: FIFO error."},
    {0xE0000030, "USBD Error: Endpoint halted."},
    {0xE0000100, "USBD Error: No System Memory."},
    {0xE0000200, "USBD Error: Invalid URB function."},
    {0xE0000300, "USBD Error: Invalid parameter."},
    {0xE0000400, "USBD Error: Error: BUSY."},
    {0xE0000500, "USBD Error: Request failed."},
    {0xE0000600, "USBD Error: Invalid pipe handle."},
    {0xE0000700, "USBD Error: No bandwidth available."},
    {0xE0000800, "USBD Error: Internal HC error."},
    {0xE0000900, "USBD Error: Error: short transfer."},
    {0xE0000A00, "USBD Error: Bad start frame."},
    {0xE0000B00, "USBD Error: Isochronous request failed."},
    {0xE0000C00, "USBD Error: Frame control owned."},
    {0xE0000D00, "USBD Error: Frame control not owned."},
    {0xE0010000, "USBD Error: canceled."},
    {0xE0020000, "USBD Error: ISO not accessed by hardware."},
    {0xE0030000, "USBD Error: ISO TD error."},
    {0xE0040000, "USBD Error: ISO NA late USB port."},
    {0xE0050000, "USBD Error: ISO not accessed, submitted too late."},
    {0xE0001000, "Operation failed."},
    {0xE0001001, "Input buffer too small."},
    {0xE0001002, "Output buffer too small."},
    {0xE0001003, "Out of memory."},
    {0xE0001004, "There are pending requests. Use Abort first."},
    {0xE0001005, "USB device is already configured."},
    {0xE0001006, "USB device is not configured."},
    {0xE0001007, "There are open pipes. Use Unbind/Close first."},
    {0xE0001008, "Pipe is already bound."},
    {0xE0001009, "Handle is not bound to a pipe."},
    {0xE000100A, "Device is removed."},
    {0xE000100B, "Control code is not supported."},
    {0xE000100C, "Request timeout interval has expired."},
    {0xE000100D, "Invalid recipient."},
    {0xE000100E, "Invalid pipe type. Use IOCTRL for control pipe."},
    {0xE000100F, "Invalid IO control code."},
    {0xE0001010, "Invalid direction of IO operation."},
    {0xE0001011, "Too much ISO packets. See registry key!"},
    {0xE0001012, "Request pool empty."},
    {0xE0001013, "Pipe not found."},
    {0xE0001014, "Invalid ISO packet. Offset + Length > Buffer Size!"},
    {0xE0001015, "Out of address space."},
    {0xE0001016, "Interface not found."},
    {0xE0001017, "Invalid device state (stopped or power down)."},
    {0xE0001018, "Invalid parameter."},
    {0xE000101A, "Device is in invalid power state. Use D0."},
    {0xE000101B, "Requests cancelled while device goes power down."},
    {0xE000101C, "API Version does not match."},
    {0xE0001100, "Device not found."},
    {0xE0001102, "Device not open"},
    {0xE0001104, "No such device instance. Use a different device number."},
    {0xE0001105, "An invalid parameter was passed."},
    {0xE000101D, "Set configuration failed. Configure one interface only."},
    {0xE000101F, "Invalid process."},
    {0xE0001020, "The device is acquired by a different process for exclusive usage."},
    {0xE0001021, "A different process has opened the device."},
};

// The size the system's 32-bit callers store in the interface detail block.
constexpr DWORD DetailBlockSizeField = SP_DEVICE_INTERFACE_DETAIL_DATA_A_SIZE_32;
// The system's own language for its texts.
constexpr DWORD DefaultLanguage = 0x400;
// Size of the buffer FormatMessageA writes into; when it returns nothing, ErrorText keeps the
// generic text.
constexpr DWORD SystemTextLimit = 512;

// Must be called straight after the API call, before anything else can overwrite the thread's last
// error; success gives 0.
uint32_t LastErrorOr(BOOL ok) {
    return ok ? 0 : GetLastError();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TStrovaBuf

TStrovaBuf::TStrovaBuf() {
    // Reset creates the auto-reset event that each buffer needs for its own overlapped transfer.
    Reset();
}

// Borrows memory the caller owns; the buffer never frees it, and a null data pointer gives size 0.
TStrovaBuf::TStrovaBuf(uint8_t* data, uint32_t size) {
    Reset();
    UseBlock(data, size);
}

// Owns its block; size 0 leaves the buffer with no data and size 0.
TStrovaBuf::TStrovaBuf(uint32_t size) {
    Reset();
    if (size > 0)
        AdoptBlock(std::make_unique<uint8_t[]>(size), size);
}

TStrovaBuf::~TStrovaBuf() {
    DropEventAndBlock();
}

// Only an owned block is freed; borrowed memory is simply forgotten and stays with its owner.
void TStrovaBuf::DropEventAndBlock() {
    if (Overlapped.hEvent)
        CloseHandle(Overlapped.hEvent);
    Overlapped.hEvent = nullptr;
    m_owned.reset();
    m_data = nullptr;
    m_size = 0;
}

void TStrovaBuf::Reset() {
    DropEventAndBlock();
    BytesToTransfer = 0;
    BytesTransferred = 0;
    Status = 0;
    Overlapped = OVERLAPPED{};
    // If event creation fails, hEvent stays null, and WaitForCompletion then falls back to waiting
    // on the transfer itself for endless waits.
    Overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

// Clears the overlapped fields and counters for a new transfer but keeps the existing event, so
// reuse needs no new handle.
void TStrovaBuf::Zero() {
    HANDLE event = Overlapped.hEvent;
    Overlapped = OVERLAPPED{};
    Overlapped.hEvent = event;
    BytesToTransfer = 0;
    BytesTransferred = 0;
    Status = 0;
}

void TStrovaBuf::AdoptBlock(std::unique_ptr<uint8_t[]> block, uint32_t size) {
    m_owned = std::move(block);
    m_data = m_owned.get();
    // A null block gives size 0, so Data and the size never disagree.
    m_size = m_data ? size : 0;
}

void TStrovaBuf::UseBlock(uint8_t* data, uint32_t size) {
    m_owned.reset();
    m_data = data;
    m_size = data ? size : 0;
}

// ---------------------------------------------------------------------------------------------------------
// TStrovaBufPool

TStrovaBufPool::~TStrovaBufPool() {
    Release();
}

// Refuses a second call while buffers exist; Release must come first. Each buffer borrows its
// slice of one block and is pushed on the head of the free list, so the last one made is handed
// out first. For size 512 and count 16, the block is 8192 bytes, buffer i starts at 512*i, and Get
// returns buffer 15 first.
bool TStrovaBufPool::Allocate(uint32_t size, uint32_t count) {
    std::scoped_lock lock(m_lock);
    if (!m_buffers.empty())
        return false;
    const size_t total = static_cast<size_t>(size) * count;
    m_block = std::make_unique<uint8_t[]>(total);
    for (uint32_t i = 0; i < count; ++i) {
        auto buffer = std::make_unique<TStrovaBuf>(m_block.get() + static_cast<size_t>(size) * i, size);
        buffer->Next = m_free;
        m_free = buffer.get();
        ++m_freeCount;
        m_buffers.push_back(std::move(buffer));
    }
    return true;
}

// Pops the head of the free list; it gives nullptr once every buffer has been handed out.
TStrovaBuf* TStrovaBufPool::Get() {
    std::scoped_lock lock(m_lock);
    TStrovaBuf* head = m_free;
    if (!head)
        return nullptr;
    m_free = head->Next;
    head->Next = nullptr;
    --m_freeCount;
    return head;
}

// Destroys every buffer, closing its event, and then the block the buffers point into; no transfer
// may still be using one of them.
void TStrovaBufPool::Release() {
    std::scoped_lock lock(m_lock);
    m_buffers.clear();
    m_block.reset();
    m_free = nullptr;
    m_freeCount = 0;
}

uint32_t TStrovaBufPool::FreeCount() const {
    std::scoped_lock lock(m_lock);
    return m_freeCount;
}

// ---------------------------------------------------------------------------------------------------------
// TStrova

TStrova::TStrova() = default;

TStrova::~TStrova() {
    Close();
}

// Lists only present interfaces of the given class. A failure gives nullptr rather than
// INVALID_HANDLE_VALUE, so callers test one empty value.
HDEVINFO TStrova::CreateDeviceList(const GUID& guid) {
    HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    return list == INVALID_HANDLE_VALUE ? nullptr : list;
}

void TStrova::DestroyDeviceList(HDEVINFO list) {
    if (list)
        SetupDiDestroyDeviceInfoList(list);
}

// Uses the usual two-call pattern: the first detail call passes no buffer and only learns the
// needed size, and the second fills the block. Any earlier detail is dropped first, so a failure
// leaves no path.
uint32_t TStrova::OpenPath(uint32_t index, HDEVINFO list, const GUID* guid) {
    if (!list || !guid)
        return STROVA_ERR_INVALID_PARAMETER;
    m_detail.reset();

    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(list, nullptr, guid, index, &data)) {
        const DWORD error = GetLastError();
        // Running past the last interface is reported as no such instance, a code the error table
        // names.
        return error == ERROR_NO_MORE_ITEMS ? STROVA_ERR_NO_SUCH_INSTANCE : error;
    }
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
    if (size == 0)
        return STROVA_ERR_FAILED;
    // Rounds the size up to whole 32-bit words and adds one spare word, so the block is aligned
    // for the detail struct. A size of 90 bytes gives 23 words plus 1, which is 96 bytes.
    const size_t words = (static_cast<size_t>(size) + sizeof(uint32_t) - 1) / sizeof(uint32_t);
    auto block = std::make_unique<uint32_t[]>(words + 1);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(block.get());
    detail->cbSize = DetailBlockSizeField;
    if (!SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr))
        return GetLastError();
    m_detail = std::move(block);
    return 0;
}

std::string TStrova::DevicePath() const {
    if (!m_detail)
        return {};
    const auto* detail = reinterpret_cast<const SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(m_detail.get());
    return detail->DevicePath;
}

// An already open object returns 0 without reopening, whatever number is passed. Without a list
// the path is the base name followed by the number, so 2 gives the base name plus "2". Each later
// failure closes the handle, so a failed Open leaves the object closed.
uint32_t TStrova::Open(uint32_t number, HDEVINFO list, const GUID* guid) {
    if (IsOpen())
        return 0;
    std::string path;
    if (list) {
        const uint32_t error = OpenPath(number, list, guid);
        if (error != 0)
            return error;
        path = DevicePath();
    } else {
        path = StrovaDeviceBaseName + std::to_string(number);
    }
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    // Every CreateFileA failure is reported as device not found, whatever the system's reason.
    if (handle == INVALID_HANDLE_VALUE)
        return STROVA_ERR_DEVICE_NOT_FOUND;
    m_handle = handle;
    m_overlapped = OVERLAPPED{};
    m_overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!m_overlapped.hEvent) {
        Close();
        return STROVA_ERR_NO_SYSTEM_MEMORY;
    }
    driver::STROVA_DRIVER_INFO info{};
    const uint32_t error = GetDriverInfo(info);
    if (error != 0) {
        Close();
        return error;
    }
    if (info.ApiVersion != StrovaApiVersion) {
        Close();
        return STROVA_ERR_VERSION_MISMATCH;
    }
    return 0;
}

// Each handle is nulled after closing, so repeated calls, including the one from the destructor,
// close nothing twice.
void TStrova::Close() {
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
    if (m_overlapped.hEvent)
        CloseHandle(m_overlapped.hEvent);
    m_overlapped.hEvent = nullptr;
    m_detail.reset();
}

// The handle is overlapped, so DeviceIoControl may only queue the request; GetOverlappedResult
// with TRUE then blocks until it ends. The lock is needed because every control call shares the
// single m_overlapped and its event, and two threads at once would overwrite each other's. The
// returned count is written even on failure.
uint32_t TStrova::IoctlSync(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                            uint32_t* returned) {
    if (!IsOpen())
        return STROVA_ERR_DEVICE_NOT_OPEN;
    uint32_t result = 0;
    DWORD count = 0;
    {
        std::scoped_lock lock(m_ioctlLock);
        if (!DeviceIoControl(m_handle, code, const_cast<void*>(in), inSize, out, outSize, &count, &m_overlapped)) {
            result = GetLastError();
            if (result == ERROR_IO_PENDING)
                result = LastErrorOr(GetOverlappedResult(m_handle, &m_overlapped, &count, TRUE));
        }
    }
    if (returned)
        *returned = count;
    return result;
}

uint32_t TStrova::GetDriverInfo(driver::STROVA_DRIVER_INFO& info) {
    return IoctlSync(driver::IOCTL_STROVA_GET_DRIVER_INFO, nullptr, 0, &info, sizeof(info));
}

uint32_t TStrova::SetConfiguration(const driver::STROVA_SET_CONFIGURATION& request) {
    return IoctlSync(driver::IOCTL_STROVA_SET_CONFIGURATION, &request, sizeof(request), nullptr, 0);
}

uint32_t TStrova::GetConfigurationInfo(driver::STROVA_CONFIGURATION_INFO& info) {
    // Cleared first, so a failed call leaves no stale values behind.
    info = driver::STROVA_CONFIGURATION_INFO{};
    return IoctlSync(driver::IOCTL_STROVA_GET_CONFIGURATION_INFO, nullptr, 0, &info, sizeof(info));
}

uint32_t TStrova::ResetDevice() {
    return IoctlSync(driver::IOCTL_STROVA_RESET_DEVICE, nullptr, 0, nullptr, 0);
}

uint32_t TStrova::AcquireDevice() {
    return IoctlSync(driver::IOCTL_STROVA_ACQUIRE_DEVICE, nullptr, 0, nullptr, 0);
}

uint32_t TStrova::ReleaseDevice() {
    return IoctlSync(driver::IOCTL_STROVA_RELEASE_DEVICE, nullptr, 0, nullptr, 0);
}

uint32_t TStrova::GetBandwidthInfo(driver::STROVA_BANDWIDTH_INFO& info) {
    return IoctlSync(driver::IOCTL_STROVA_GET_BANDWIDTH_INFO, nullptr, 0, &info, sizeof(info));
}

uint32_t TStrova::GetDeviceInfo(driver::STROVA_DEVICE_INFO& info) {
    return IoctlSync(driver::IOCTL_STROVA_GET_DEVICE_INFO, nullptr, 0, &info, sizeof(info));
}

// A failed device query is reported as not high speed.
bool TStrova::IsOperatingAtHighSpeed() {
    driver::STROVA_DEVICE_INFO info{};
    if (GetDeviceInfo(info) != 0)
        return false;
    return (info.Flags & driver::STROVA_DEVICE_INFO_HIGH_SPEED) != 0;
}

// The system call cancels only the transfers that the calling thread issued on this handle.
void TStrova::CancelIo() {
    if (m_handle)
        win32::CancelIo(m_handle);
}

// Looks in the table first, then asks the system, and otherwise keeps the generic text. The code
// always heads the result, so 0xE000100A gives "Error code E000100A: Device is removed."
std::string TStrova::ErrorText(uint32_t code) {
    std::string text = "Unknown error Code.";
    bool found = false;
    for (const ErrorRow& row : ErrorTable) {
        if (row.code == code) {
            text = row.text;
            found = true;
            break;
        }
    }
    if (!found) {
        char buffer[SystemTextLimit] = {};
        const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                            DefaultLanguage, buffer, sizeof(buffer), nullptr);
        if (length > 0) {
            text.assign(buffer, length);
            // The system ends its texts with a line break, which has no place inside a log line.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
                text.pop_back();
        }
    }
    char head[32];
    std::snprintf(head, sizeof(head), "Error code %08X: ", code);
    return head + text;
}

// ---------------------------------------------------------------------------------------------------------
// TStrovaPipe

uint32_t TStrovaPipe::Bind(uint32_t number, uint8_t endpoint, HDEVINFO list, const GUID* guid) {
    // Opens the device as Open does, then binds it to one endpoint passed as a single byte, for
    // example 0x86 for the read endpoint.
    const uint32_t error = Open(number, list, guid);
    if (error != 0)
        return error;
    return IoctlSync(driver::IOCTL_STROVA_BIND_PIPE, &endpoint, 1, nullptr, 0);
}

// Status becomes 0 when the read finished at once, or StrovaPending when it was queued. Both
// return true, and BytesTransferred is filled only in the first case. Any other error returns
// false and stays in Status.
bool TStrovaPipe::Read(TStrovaBuf& buf) {
    buf.Status =
        LastErrorOr(ReadFile(Handle(), buf.Data(), buf.BytesToTransfer, &buf.BytesTransferred, &buf.Overlapped));
    return buf.Status == 0 || buf.Status == StrovaPending;
}

bool TStrovaPipe::Write(TStrovaBuf& buf) {
    buf.Status =
        LastErrorOr(WriteFile(Handle(), buf.Data(), buf.BytesToTransfer, &buf.BytesTransferred, &buf.Overlapped));
    return buf.Status == 0 || buf.Status == StrovaPending;
}

// A buffer that is not pending returns its stored status at once. A time-out leaves Status
// pending, so the caller knows the transfer still owns the buffer.
uint32_t TStrovaPipe::WaitForCompletion(TStrovaBuf& buf, uint32_t ms) {
    if (buf.Status != StrovaPending)
        return buf.Status;
    const DWORD waited = WaitForSingleObject(buf.Overlapped.hEvent, ms);
    if (waited == WAIT_TIMEOUT)
        return STROVA_ERR_TIMEOUT;
    // Without a usable event an endless wait waits on the transfer itself.
    const BOOL waitHere = waited != WAIT_OBJECT_0 && ms == INFINITE;
    DWORD count = 0;
    const uint32_t status = LastErrorOr(GetOverlappedResult(Handle(), &buf.Overlapped, &count, waitHere));
    // A transfer still on its way stays pending, so that nobody frees its buffer under it.
    if (status == ERROR_IO_INCOMPLETE)
        return STROVA_ERR_TIMEOUT;
    buf.Status = status;
    buf.BytesTransferred = count;
    return buf.Status;
}

// Polls without blocking, so a transfer still running returns StrovaPending and leaves the buffer
// untouched.
uint32_t TStrovaPipe::TakeResult(TStrovaBuf& buf) {
    if (buf.Status != StrovaPending)
        return buf.Status;
    DWORD count = 0;
    const uint32_t status = LastErrorOr(GetOverlappedResult(Handle(), &buf.Overlapped, &count, FALSE));
    if (status == ERROR_IO_INCOMPLETE)
        return StrovaPending;
    buf.Status = status;
    buf.BytesTransferred = count;
    return buf.Status;
}

// Writes straight from the caller's memory with no copy. A failed start leaves the error in
// Status, and WaitForCompletion returns it directly. After a time-out the write is cancelled and
// then waited for without limit, because the local buffer's event and the caller's data must
// outlive the transfer. On return, len holds the bytes actually written.
uint32_t TStrovaPipe::WriteSync(const uint8_t* data, uint32_t& len, uint32_t ms) {
    TStrovaBuf buf(const_cast<uint8_t*>(data), len);
    buf.BytesToTransfer = len;
    Write(buf);
    uint32_t result = WaitForCompletion(buf, ms);
    if (result == STROVA_ERR_TIMEOUT) {
        CancelIo();
        result = WaitForCompletion(buf, INFINITE);
    }
    len = buf.BytesTransferred;
    return result;
}

} // namespace show
