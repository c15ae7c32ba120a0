/*
 * Declares kernel-style aliases, status codes, interrupt levels, control-code, registry and access
 * constants, intrusive list helpers and memory helpers, all inline or constexpr in the kernel
 * namespace. Fixed-width aliases pin every integer to one size, and the endianness and GUID size
 * checks stop the build where the record layouts would not hold. The list helpers work on a
 * circular list whose head is a bare LIST_ENTRY, and CONTAINING_RECORD maps an entry back to the
 * record that embeds it.
 */
#pragma once

// The kernel's basic types, status codes and list helpers, under their usual names. The Win32 layer and
// the shared control header use the same integer and GUID types, so a record means the same on both sides.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kernel {

// LARGE_INTEGER's LowPart and HighPart overlay the low and high halves of QuadPart only on a
// little-endian machine.
static_assert(std::endian::native == std::endian::little, "records shared with the program are little-endian");

using VOID = void;
using PVOID = void*;
using UCHAR = uint8_t;
using PUCHAR = uint8_t*;
using CHAR = char;
using PCHAR = char*;
using PCSTR = const char*;
using USHORT = uint16_t;
using PUSHORT = uint16_t*;
using SHORT = int16_t;
using ULONG = uint32_t;
using PULONG = uint32_t*;
using LONG = int32_t;
using PLONG = int32_t*;
using ULONG64 = uint64_t;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using ULONG_PTR = uintptr_t;
using PULONG_PTR = uintptr_t*;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using BOOLEAN = uint8_t;
using PBOOLEAN = uint8_t*;
using WCHAR = char16_t;
using PWCHAR = char16_t*;
using PWSTR = char16_t*;
using PCWSTR = const char16_t*;
using HANDLE = void*;
using PHANDLE = void**;
using NTSTATUS = LONG;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using ACCESS_MASK = ULONG;

#ifndef TRUE
// Defined only when no TRUE macro exists, so a header that defines it first keeps its own.
inline constexpr BOOLEAN TRUE = 1;
#endif
#ifndef FALSE
inline constexpr BOOLEAN FALSE = 0;
#endif

// With the little-endian check above, QuadPart 0x100000002 reads as LowPart 2 and HighPart 1.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

union ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
};

// Four, two, two and eight bytes with no padding between them, which the size check below
// confirms.
struct GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
};
static_assert(sizeof(GUID) == 16);
using LPGUID = GUID*;
using LPCGUID = const GUID*;

// Compares the raw 16 bytes, which matches field-by-field equality only because the layout has no
// padding.
inline bool IsEqualGUID(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Length counts bytes, so the three characters "abc" give Length 6, and Buffer need not be
// terminated: a reader stops at Length / 2 characters.
struct UNICODE_STRING {
    USHORT Length;        // bytes, without a terminator
    USHORT MaximumLength; // bytes
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// Status codes.
inline constexpr NTSTATUS MakeStatus(ULONG value)
{
    // A code above 0x7FFFFFFF wraps to a negative value, so 0xC0000001 becomes negative.
    return static_cast<NTSTATUS>(value);
}
// Only the sign is tested: informational codes pass, while warnings such as STATUS_BUFFER_OVERFLOW
// fail just like the 0xC0000000 errors.
inline constexpr bool NT_SUCCESS(NTSTATUS status)
{
    return status >= 0;
}

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_WAIT_0 = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
// Equal to STATUS_SUCCESS, so the two cannot be told apart by value.
inline constexpr NTSTATUS STATUS_CONTINUE_COMPLETION = STATUS_SUCCESS;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = MakeStatus(0x80000005);
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = MakeStatus(0x8000001A);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = MakeStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = MakeStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = MakeStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = MakeStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = MakeStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = MakeStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = MakeStatus(0xC0000016);
inline constexpr NTSTATUS STATUS_NO_MEMORY = MakeStatus(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = MakeStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = MakeStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = MakeStatus(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = MakeStatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = MakeStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = MakeStatus(0xC0000035);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = MakeStatus(0xC000003A);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = MakeStatus(0xC0000043);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = MakeStatus(0xC0000056);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = MakeStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = MakeStatus(0xC000009D);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = MakeStatus(0xC00000B5);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = MakeStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = MakeStatus(0xC00000F0);
inline constexpr NTSTATUS STATUS_CANCELLED = MakeStatus(0xC0000120);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = MakeStatus(0xC0000184);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = MakeStatus(0xC00002B6);

// Status values with this bit set belong to a driver, not to the system.
inline constexpr ULONG STATUS_CUSTOMER_BIT = 0x20000000;

// Interrupt request levels the kernel tracks per thread.
inline constexpr KIRQL PASSIVE_LEVEL = 0;
// The levels are ordered numbers, so a test such as IRQL > APC_LEVEL means DISPATCH_LEVEL or
// higher.
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

// Backed by CHAR, so a mode takes one byte.
enum KPROCESSOR_MODE : CHAR { KernelMode = 0, UserMode = 1 };

// Doubly linked lists threaded through the records themselves.
struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

// An empty list is a head linked to itself; the other helpers expect a head set up this way first.
inline void InitializeListHead(PLIST_ENTRY head)
{
    head->Flink = head->Blink = head;
}
inline bool IsListEmpty(const LIST_ENTRY* head)
{
    return head->Flink == head;
}
// Links the entry between the last entry and the head; the entry must not already be in a list.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    entry->Flink = head;
    entry->Blink = head->Blink;
    head->Blink->Flink = entry;
    head->Blink = entry;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    entry->Flink = head->Flink;
    entry->Blink = head;
    head->Flink->Blink = entry;
    head->Flink = entry;
}
// Joins the entry's neighbours and leaves the entry's own links unchanged; true when the
// neighbours are the same node, which for a headed list means only the head remains.
inline bool RemoveEntryList(PLIST_ENTRY entry)
{
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY prev = entry->Blink;
    prev->Flink = next;
    next->Blink = prev;
    return next == prev;
}
// On an empty list Flink is the head itself, so IsListEmpty must be checked first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}

// The record that holds a list entry.
#define CONTAINING_RECORD(address, type, field)                                                                   \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// Control codes, built as the system builds them.
inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
inline constexpr ULONG FILE_READ_ACCESS = 1;
inline constexpr ULONG FILE_WRITE_ACCESS = 2;

// Nothing is masked, so each argument must fit its field; device 0x22, function 0x800,
// METHOD_BUFFERED and FILE_ANY_ACCESS give 0x222000.
inline constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access)
{
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
// The low two bits, so 0x222000 yields METHOD_BUFFERED.
inline constexpr ULONG METHOD_FROM_CTL_CODE(ULONG code)
{
    return code & 3;
}

// Registry value types.
inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_EXPAND_SZ = 2;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG REG_MULTI_SZ = 7;

// Access rights.
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
inline constexpr ACCESS_MASK KEY_READ = 0x20019;
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;

inline void RtlZeroMemory(void* destination, SIZE_T length)
{
    std::memset(destination, 0, length);
}
// Backed by memcpy, so the ranges must not overlap; RtlMoveMemory below allows overlap.
inline void RtlCopyMemory(void* destination, const void* source, SIZE_T length)
{
    std::memcpy(destination, source, length);
}
inline void RtlMoveMemory(void* destination, const void* source, SIZE_T length)
{
    std::memmove(destination, source, length);
}

} // namespace kernel
