/*
 * Keeps an in-memory registry of device and driver key values per device instance, and gives
 * read-only access to files under a system root folder. Key handles and file handles share one
 * handle table and one mutex in RegistryState; each handle is a tracked allocation, so one left
 * open is reported like a pool leak. StartRegistry must run before any call here, and StopRegistry
 * stops the verifier if handles remain open. The Zw calls reach values and files through the
 * handle table, while the helpers work on an instance id directly.
 */
#include "platform/kernel/Registry.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/IoInternal.h"
#include "platform/kernel/KernelInternal.h"

namespace kernel {

RegistryValue RegistryValue::Dword(std::u16string name, ULONG value)
{
    RegistryValue result;
    result.name = std::move(name);
    result.type = REG_DWORD;
    // Four bytes in the host's byte order, copied straight from value.
    result.data.resize(sizeof(ULONG));
    RtlCopyMemory(result.data.data(), &value, sizeof(value));
    return result;
}

RegistryValue RegistryValue::String(std::u16string name, const std::u16string& text)
{
    RegistryValue result;
    result.name = std::move(name);
    result.type = REG_SZ;
    // The terminating null is stored too: "ab" becomes 3 WCHARs, 6 bytes, the last supplied by
    // c_str.
    result.data.resize((text.size() + 1) * sizeof(WCHAR));
    RtlCopyMemory(result.data.data(), text.c_str(), result.data.size());
    return result;
}

RegistryValue RegistryValue::Binary(std::u16string name, std::vector<UCHAR> bytes)
{
    RegistryValue result;
    result.name = std::move(name);
    result.type = REG_BINARY;
    result.data = std::move(bytes);
    return result;
}

namespace {

constexpr ULONG TagKey = detail::TagOf("Key ");
constexpr ULONG TagFile = detail::TagOf("File");

using ValueMap = std::map<std::u16string, RegistryValue, detail::NoCaseLess>;

struct InstanceKeys {
    ValueMap device;
    ValueMap driver;
};

// One record serves both handle kinds: isFile selects it, instance and keyType apply to keys, and
// the stream, size and read position apply to files.
struct OpenHandle {
    bool isFile = false;
    std::u16string instance;
    ULONG keyType = 0;
    std::unique_ptr<std::ifstream> file;
    ULONGLONG fileSize = 0;
    ULONGLONG position = 0;
};

struct RegistryState {
    std::mutex lock;
    std::map<std::u16string, InstanceKeys, detail::NoCaseLess> instances;
    std::map<HANDLE, OpenHandle> handles;
    std::filesystem::path systemRoot;
};

// Null outside StartRegistry and StopRegistry; Registry() stops the verifier when it is.
std::unique_ptr<RegistryState> g_registry;

RegistryState& Registry()
{
    if (!g_registry)
        VerifierStop("the registry was used while no kernel is running");
    return *g_registry;
}

ValueMap& KeyOf(InstanceKeys& keys, ULONG keyType)
{
    // Any key type other than PLUGPLAY_REGKEY_DEVICE selects the driver key; only
    // IoOpenDeviceRegistryKey checks the type first.
    return keyType == PLUGPLAY_REGKEY_DEVICE ? keys.device : keys.driver;
}

HANDLE NewHandle(ULONG tag, OpenHandle data)
{
    // The one-byte block gives every handle a distinct address; the caller must hold the registry
    // lock, as the table is changed here.
    HANDLE handle = detail::TrackedAllocate(1, tag);
    Registry().handles.emplace(handle, std::move(data));
    return handle;
}

} // namespace

void detail::StartRegistry()
{
    g_registry = std::make_unique<RegistryState>();
}

void detail::StopRegistry()
{
    {
        std::scoped_lock lock(g_registry->lock);
        // Checked before the state is dropped, so an unclosed handle is reported rather than lost
        // with the table.
        if (!g_registry->handles.empty())
            VerifierStop("the kernel stops with %zu registry or file handle(s) open", g_registry->handles.size());
    }
    g_registry.reset();
}

void detail::SetSystemRoot(const std::filesystem::path& folder)
{
    std::scoped_lock lock(Registry().lock);
    Registry().systemRoot = folder;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT deviceObject, ULONG devInstKeyType, ACCESS_MASK, PHANDLE devInstRegKey)
{
    *devInstRegKey = nullptr;
    if (devInstKeyType != PLUGPLAY_REGKEY_DEVICE && devInstKeyType != PLUGPLAY_REGKEY_DRIVER)
        return STATUS_INVALID_PARAMETER;
    const std::u16string instance = detail::DeviceInstanceId(deviceObject);
    if (instance.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    std::scoped_lock lock(Registry().lock);
    Registry().instances[instance]; // the key exists from now on
    OpenHandle data;
    // The handle records the instance name and key type, not a reference into the map, so every
    // later call looks the key up again.
    data.instance = instance;
    data.keyType = devInstKeyType;
    *devInstRegKey = NewHandle(TagKey, std::move(data));
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength)
{
    if (keyValueInformationClass != KeyValuePartialInformation)
        return STATUS_INVALID_PARAMETER;
    std::scoped_lock lock(Registry().lock);
    auto handle = Registry().handles.find(keyHandle);
    if (handle == Registry().handles.end() || handle->second.isFile)
        return STATUS_INVALID_HANDLE;
    ValueMap& key = KeyOf(Registry().instances[handle->second.instance], handle->second.keyType);
    auto value = key.find(detail::ToU16(valueName));
    if (value == key.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Example: a DWORD value needs header plus 4 bytes. resultLength is set before any size check
    // so a caller learns that size; a buffer shorter than the header gets nothing written, one
    // shorter than the total gets the header fields and STATUS_BUFFER_OVERFLOW.
    const ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    const auto dataLength = static_cast<ULONG>(value->second.data.size());
    *resultLength = header + dataLength;
    if (length < header)
        return STATUS_BUFFER_TOO_SMALL;
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(keyValueInformation);
    info->TitleIndex = 0;
    info->Type = value->second.type;
    info->DataLength = dataLength;
    if (length < header + dataLength)
        return STATUS_BUFFER_OVERFLOW;
    RtlCopyMemory(info->Data, value->second.data.data(), dataLength);
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize)
{
    std::scoped_lock lock(Registry().lock);
    auto handle = Registry().handles.find(keyHandle);
    if (handle == Registry().handles.end() || handle->second.isFile)
        return STATUS_INVALID_HANDLE;
    ValueMap& key = KeyOf(Registry().instances[handle->second.instance], handle->second.keyType);
    RegistryValue value;
    value.name = detail::ToU16(valueName);
    value.type = type;
    // The value is replaced whole, with the given type and a copy of dataSize bytes; the title
    // index is ignored.
    value.data.assign(static_cast<UCHAR*>(data), static_cast<UCHAR*>(data) + dataSize);
    key[value.name] = value;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle)
{
    {
        std::scoped_lock lock(Registry().lock);
        // An unknown or already closed handle is refused before anything is freed; the memory is
        // released after the lock is dropped.
        if (!Registry().handles.erase(handle))
            return STATUS_INVALID_HANDLE;
    }
    detail::TrackedFree(handle);
    return STATUS_SUCCESS;
}

void SetDeviceRegistryValue(const std::u16string& instanceId, ULONG keyType, const RegistryValue& value)
{
    std::scoped_lock lock(Registry().lock);
    // The instance entry is created if absent, so values can be set before the device's key is
    // ever opened; erasing an absent name below changes nothing.
    KeyOf(Registry().instances[instanceId], keyType)[value.name] = value;
}

void DeleteDeviceRegistryValue(const std::u16string& instanceId, ULONG keyType, const std::u16string& name)
{
    std::scoped_lock lock(Registry().lock);
    KeyOf(Registry().instances[instanceId], keyType).erase(name);
}

std::optional<RegistryValue> QueryDeviceRegistryValue(const std::u16string& instanceId, ULONG keyType,
                                                      const std::u16string& name)
{
    std::scoped_lock lock(Registry().lock);
    // find rather than operator[], so a query never creates an instance entry; the result is a
    // copy.
    auto instance = Registry().instances.find(instanceId);
    if (instance == Registry().instances.end())
        return std::nullopt;
    ValueMap& key = KeyOf(instance->second, keyType);
    auto value = key.find(name);
    if (value == key.end())
        return std::nullopt;
    return value->second;
}

// ---------------------------------------------------------------------------------------------------------
// Files under the system root

namespace {

// Maps "\SystemRoot\a\b" into the root folder, matching each name component without regard to case as the system
// does. Components that would leave the root ("..", ".") or are empty make the name invalid.
NTSTATUS ResolveSystemPath(const std::u16string& name, const std::filesystem::path& root, std::filesystem::path& result)
{
    constexpr std::u16string_view prefix = u"\\SystemRoot\\";
    // The name must be longer than the prefix, which is matched without regard to case; an unset
    // root fails the same way.
    if (root.empty() || name.size() <= prefix.size() ||
        !detail::EqualsNoCase(std::u16string_view(name).substr(0, prefix.size()), prefix))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    std::filesystem::path path = root;
    std::u16string_view rest = std::u16string_view(name).substr(prefix.size());
    while (!rest.empty()) {
        const size_t end = rest.find(u'\\');
        const std::u16string_view part = rest.substr(0, end);
        // rest becomes empty after the last component; a doubled backslash yields an empty part,
        // which fails below.
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
        // '/' and NUL are refused because the host could read them as a separator or as the end of
        // the name.
        if (part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string_view::npos ||
            part.find(u'\0') != std::u16string_view::npos)
            return STATUS_OBJECT_NAME_INVALID;
        std::error_code error;
        std::filesystem::path next;
        // Each component is found by scanning the current folder for the first case-insensitive
        // match; when the iterator fails, as when path is a file, the loop sees no entries.
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            if (detail::EqualsNoCase(entry.path().filename().u16string(), part)) {
                next = entry.path();
                break;
            }
        }
        if (next.empty())
            return rest.empty() ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
        path = next;
    }
    result = path;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG, ULONG, ULONG createDisposition,
                      ULONG, PVOID, ULONG)
{
    *fileHandle = nullptr;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierStop("ZwCreateFile at IRQL %u", KeGetCurrentIrql());
    if (createDisposition != FILE_OPEN || (desiredAccess & GENERIC_WRITE))
        return STATUS_ACCESS_DENIED; // the system root is read-only here
    std::scoped_lock lock(Registry().lock);
    std::filesystem::path path;
    NTSTATUS status = ResolveSystemPath(detail::ToU16(objectAttributes->ObjectName), Registry().systemRoot, path);
    // A name that resolves to a folder counts as not found.
    if (NT_SUCCESS(status) && !std::filesystem::is_regular_file(path))
        status = STATUS_OBJECT_NAME_NOT_FOUND;
    OpenHandle data;
    if (NT_SUCCESS(status)) {
        data.isFile = true;
        data.file = std::make_unique<std::ifstream>(path, std::ios::binary);
        std::error_code error;
        data.fileSize = std::filesystem::file_size(path, error);
        // A stream that fails to open or a size that cannot be read is reported as access denied.
        if (!*data.file || error)
            status = STATUS_ACCESS_DENIED;
    }
    // The status block is written for every outcome from here on; the earlier refusals leave it
    // untouched.
    ioStatusBlock->Status = status;
    ioStatusBlock->Information = 0;
    if (!NT_SUCCESS(status))
        return status;
    *fileHandle = NewHandle(TagFile, std::move(data));
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass)
{
    std::scoped_lock lock(Registry().lock);
    auto handle = Registry().handles.find(fileHandle);
    if (handle == Registry().handles.end() || !handle->second.isFile)
        return STATUS_INVALID_HANDLE;
    if (fileInformationClass != FileStandardInformation)
        return STATUS_INVALID_PARAMETER;
    if (length < sizeof(FILE_STANDARD_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    FILE_STANDARD_INFORMATION info{};
    // Allocation size is reported equal to the end of file; fields not set stay zero.
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(handle->second.fileSize);
    info.AllocationSize.QuadPart = info.EndOfFile.QuadPart;
    info.NumberOfLinks = 1;
    RtlCopyMemory(fileInformation, &info, sizeof(info));
    ioStatusBlock->Status = STATUS_SUCCESS;
    ioStatusBlock->Information = sizeof(info);
    return STATUS_SUCCESS;
}

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer,
                    ULONG length, PLARGE_INTEGER byteOffset, PULONG)
{
    std::scoped_lock lock(Registry().lock);
    auto handle = Registry().handles.find(fileHandle);
    if (handle == Registry().handles.end() || !handle->second.isFile)
        return STATUS_INVALID_HANDLE;
    OpenHandle& file = handle->second;
    // A null or negative offset continues from the handle's current position.
    if (byteOffset && byteOffset->QuadPart >= 0)
        file.position = static_cast<ULONGLONG>(byteOffset->QuadPart);
    ioStatusBlock->Information = 0;
    if (file.position >= file.fileSize) {
        ioStatusBlock->Status = STATUS_END_OF_FILE;
        return STATUS_END_OF_FILE;
    }
    // Example: size 100, position 90 and a 64-byte request read 10 bytes and move the position to
    // 100; the next read returns STATUS_END_OF_FILE.
    const auto count = static_cast<ULONG>(std::min<ULONGLONG>(length, file.fileSize - file.position));
    // Clears the end-of-file state a previous read may have left, without which seekg and read
    // would fail.
    file.file->clear();
    file.file->seekg(static_cast<std::streamoff>(file.position));
    file.file->read(static_cast<char*>(buffer), count);
    // The count actually read, which can be below count, moves the position and is what gets
    // reported.
    const auto got = static_cast<ULONG>(file.file->gcount());
    file.position += got;
    ioStatusBlock->Status = STATUS_SUCCESS;
    ioStatusBlock->Information = got;
    return STATUS_SUCCESS;
}

} // namespace kernel
