#pragma once

// The registry as a driver sees it (its device's keys) and file reads under the system root.

#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/Io.h"

namespace kernel {

inline constexpr NTSTATUS STATUS_END_OF_FILE = MakeStatus(0xC0000011);

// One registry value: a name, a type and its bytes.
struct RegistryValue {
    std::u16string name;
    ULONG type = REG_NONE;
    std::vector<UCHAR> data;

    static RegistryValue Dword(std::u16string name, ULONG value);
    static RegistryValue String(std::u16string name, const std::u16string& text);
    static RegistryValue Binary(std::u16string name, std::vector<UCHAR> bytes);
};

// Which of a device's two keys: the hardware's own, or the one its driver's installation fills.
inline constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
inline constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT deviceObject, ULONG devInstKeyType, ACCESS_MASK desiredAccess,
                                 PHANDLE devInstRegKey);

enum KEY_VALUE_INFORMATION_CLASS { KeyValueBasicInformation = 0, KeyValueFullInformation = 1,
                                   KeyValuePartialInformation = 2 };

struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;

// A buffer too small for the header gives STATUS_BUFFER_TOO_SMALL; one too small for the data gives
// STATUS_BUFFER_OVERFLOW with the header filled. A missing value gives STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength);
NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize);
NTSTATUS ZwClose(HANDLE handle);

// Files. Only names under "\SystemRoot\" open; they map into the configured system root folder.
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags,
                                       HANDLE root, PVOID securityDescriptor)
{
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = securityDescriptor;
    attributes->SecurityQualityOfService = nullptr;
}

inline constexpr ULONG FILE_SHARE_READ = 0x00000001;
inline constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr ULONG FILE_OPEN = 0x00000001;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;

enum FILE_INFORMATION_CLASS { FileStandardInformation = 5 };

struct FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
};

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength);
NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass);
NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PVOID apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG key);

// The outside view, for installation and tests: a device instance's keys by its instance id.
void SetDeviceRegistryValue(const std::u16string& instanceId, ULONG keyType, const RegistryValue& value);
void DeleteDeviceRegistryValue(const std::u16string& instanceId, ULONG keyType, const std::u16string& name);
std::optional<RegistryValue> QueryDeviceRegistryValue(const std::u16string& instanceId, ULONG keyType,
                                                      const std::u16string& name);

} // namespace kernel
