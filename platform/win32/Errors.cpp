/*
 * Gives Win32 callers two fixed-table lookups: RtlNtStatusToDosError turns a kernel status into an
 * error code, and FormatMessageA copies the system text for an error code into the caller's
 * buffer. Both scan their table front to back and take the first matching row. A code with no row
 * ends in ERROR_MR_MID_NOT_FOUND, which the first returns and the second sets as the last error.
 */
#include <cstring>

#include "platform/kernel/BaseTypes.h"
#include "platform/win32/Win32.h"

namespace win32 {

namespace {

struct StatusError {
    kernel::NTSTATUS status;
    DWORD error;
};

// Several statuses share one error code (STATUS_NO_SUCH_DEVICE and STATUS_OBJECT_NAME_NOT_FOUND
// both give ERROR_FILE_NOT_FOUND), so the mapping cannot be reversed.
constexpr StatusError StatusErrors[] = {
    {kernel::STATUS_SUCCESS, ERROR_SUCCESS},
    {kernel::STATUS_PENDING, ERROR_IO_PENDING},
    {kernel::STATUS_TIMEOUT, WAIT_TIMEOUT},
    {kernel::STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
    {kernel::STATUS_NO_MORE_ENTRIES, ERROR_NO_MORE_ITEMS},
    {kernel::STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
    {kernel::STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {kernel::STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {kernel::STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {kernel::STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
    {kernel::STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
    {kernel::STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {kernel::STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {kernel::STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {kernel::STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
    {kernel::STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {kernel::STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
    {kernel::STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
    {kernel::STATUS_DELETE_PENDING, ERROR_DELETE_PENDING},
    {kernel::STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
    {kernel::STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {kernel::STATUS_IO_TIMEOUT, ERROR_TIMEOUT},
    {kernel::STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {kernel::STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {kernel::STATUS_INVALID_DEVICE_STATE, ERROR_BAD_DEVICE},
    {kernel::STATUS_DEVICE_REMOVED, ERROR_DEVICE_REMOVED},
};

// One error code with its message text, without the trailing line break that FormatMessageA
// appends.
struct SystemText {
    DWORD error;
    const char* text;
};

// The system's own texts for the errors the device calls report.
constexpr SystemText SystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MORE_DATA, "More data is available."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DELETE_PENDING, "The file cannot be opened because it is in the process of being deleted."},
    {ERROR_NO_SUCH_DEVICE, "A device which does not exist was specified."},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {ERROR_BAD_DEVICE, "The specified device name is invalid."},
    {ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the requested service."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_DEVICE_REMOVED, "The device has been removed."},
    {ERROR_INVALID_USER_BUFFER, "The supplied user buffer is not valid for the requested operation."},
};

} // namespace

DWORD RtlNtStatusToDosError(kernel::NTSTATUS status)
{
    const auto code = static_cast<DWORD>(status);
    // A status with the customer bit set passes through unchanged as the error code, and the table
    // is never consulted for it.
    if (code & kernel::STATUS_CUSTOMER_BIT)
        return code;
    for (const StatusError& row : StatusErrors) {
        if (row.status == status)
            return row.error;
    }
    return ERROR_MR_MID_NOT_FOUND;
}

// Only the system-text form into a caller buffer is served; the source, language and arguments
// parameters are ignored and no inserts are expanded.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*)
{
    // The call fails with ERROR_INVALID_PARAMETER without FORMAT_MESSAGE_FROM_SYSTEM, with
    // FORMAT_MESSAGE_ALLOCATE_BUFFER, or with no buffer.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const SystemText& row : SystemTexts) {
        if (row.error != messageId)
            continue;
        const size_t length = std::strlen(row.text) + 2; // the system ends its texts with "\r\n"
        // The buffer must hold the text, the line break and a terminating NUL. For "Access is
        // denied." (17 characters) length is 19, so size must be at least 20, and the return is
        // 19, which leaves the NUL out.
        if (size < length + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, row.text, length - 2);
        // Copies three bytes: the carriage return, the line feed and the literal's terminating
        // NUL.
        std::memcpy(buffer + length - 2, "\r\n", 3);
        return static_cast<DWORD>(length);
    }
    // An error code with no text row fails with a return of 0.
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

} // namespace win32
