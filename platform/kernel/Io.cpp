/*
 * Emulates the kernel I/O manager in user mode: driver and device objects, device stacks, symbolic
 * links and device interfaces, IRPs and their completion, MDLs, work items, the event log and
 * counted UNICODE_STRING helpers. All registries live in one IoState that StartIo creates and
 * StopIo destroys; StopIo stops if devices, links or IRPs are left, and Io() stops if a service
 * runs outside that window. Registry changes happen under IoState::lock and the set of live IRPs
 * under irpLock; interface-change notifications and reference-dropped callbacks run only after the
 * lock is released. An IRP moves from Idle to Dispatched through IoCallDriver, back up its stack
 * through IoCompleteRequest, and is then handed back according to its origin. Allocations a driver
 * can see go through detail::TrackedAllocate under per-kind tags, and each request a driver may
 * see fail first asks detail::FailThisResourceRequest.
 */
#include "platform/kernel/Io.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/kernel/IoInternal.h"
#include "platform/kernel/KernelInternal.h"

namespace kernel {

namespace {

constexpr SHORT IO_TYPE_IRP = 6;
constexpr SHORT IO_TYPE_DEVICE = 3;
constexpr SHORT IO_TYPE_DRIVER = 4;

// Tags under which driver-made IRPs, MDLs, work items, error-log entries and returned strings are
// allocated, so outstanding ones show up by kind in the pool accounting.
constexpr ULONG TagIrp = detail::TagOf("Irp ");
constexpr ULONG TagMdl = detail::TagOf("Mdl ");
constexpr ULONG TagWorkItem = detail::TagOf("IoWk");
constexpr ULONG TagErrorLog = detail::TagOf("IoEL");
constexpr ULONG TagString = detail::TagOf("Ustr");

// One registered device interface, keyed in IoState::interfaces by its link name; order records
// registration sequence so enabled links can be listed oldest first even though the map sorts by
// name.
struct InterfaceRecord {
    GUID guid{};
    PDEVICE_OBJECT pdo = nullptr;
    std::u16string link;
    bool enabled = false;
    uint64_t order = 0;
};

// Owns a driver object together with its extension and the two name strings whose buffers the
// object's UNICODE_STRINGs point into; the record is held by unique_ptr, so those pointers stay
// valid while it is in the map.
struct DriverRecord {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    std::u16string name;
    std::u16string serviceName;
    bool builtIn = false;
};

// The whole I/O manager's state. lock guards every field above irpLock; irpLock guards only
// liveIrps, so IRP checks in completion and cancel never wait on registry work.
struct IoState {
    std::mutex lock;
    // Each DEVOBJ_EXTENSION owns the memory block holding its device object and extension, so
    // erasing a map entry frees the device.
    std::map<PDEVICE_OBJECT, std::unique_ptr<DEVOBJ_EXTENSION>> devices;
    std::map<std::u16string, PDEVICE_OBJECT, detail::NoCaseLess> names;
    // Link targets are stored as text and are resolved only when a path is opened, so a link may
    // name a device that does not exist yet.
    std::map<std::u16string, std::u16string, detail::NoCaseLess> links; // "\??\x" -> device name
    std::map<std::u16string, InterfaceRecord, detail::NoCaseLess> interfaces;
    uint64_t interfaceOrder = 0;
    std::map<PDRIVER_OBJECT, std::unique_ptr<DriverRecord>> drivers;
    // The size each outstanding error-log entry was allocated with, used to bound string reads
    // when the entry is written.
    std::unordered_map<void*, UCHAR> errorLogSizes;
    std::vector<EventLogRecord> eventLog;
    // Source of numbers for FILE_AUTOGENERATED_DEVICE_NAME names; it only grows, so a generated
    // name is never reused while the kernel runs.
    ULONG autoNameCounter = 0;

    std::mutex irpLock;
    std::unordered_set<PIRP> liveIrps;
};

std::unique_ptr<IoState> g_io;
KSPIN_LOCK g_cancelLock = 0;

// Every service goes through here, so calling one before StartIo or after StopIo is a verifier
// stop instead of a null dereference.
IoState& Io()
{
    if (!g_io)
        VerifierStop("an I/O service was used while no kernel is running");
    return *g_io;
}

// The IRP's state byte is a plain field; wrapping it lets the completing thread, a cancelling
// thread and a completion routine's waker read and compare-exchange it atomically.
std::atomic_ref<UCHAR> IrpStateOf(PIRP irp)
{
    return std::atomic_ref<UCHAR>(irp->IrpState);
}

// Default dispatch for every major function of a new driver object: completes the IRP at once with
// STATUS_INVALID_DEVICE_REQUEST and no information.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// "\DosDevices\x" and "\??\x" name the same link.
std::u16string NormalizeLinkName(std::u16string_view name)
{
    constexpr std::u16string_view dosDevices = u"\\DosDevices\\";
    if (name.size() >= dosDevices.size() && detail::EqualsNoCase(name.substr(0, dosDevices.size()), dosDevices))
        return u"\\??\\" + std::u16string(name.substr(dosDevices.size()));
    return std::u16string(name);
}

// Frees a device object's memory; a timer still set or a DPC still queued inside its extension is a stop.
// The caller holds the I/O lock.
void EraseDeviceLocked(PDEVICE_OBJECT device)
{
    // The lookup result is used without a check, so the device must be present in the map; the
    // kernel-object scan runs before erase because erasing frees the memory it scans.
    auto found = Io().devices.find(device);
    detail::VerifyNoKernelObjectsIn(found->second->Memory.get(), found->second->MemorySize);
    Io().devices.erase(found);
}

} // namespace

std::mutex& detail::IoLock()
{
    return Io().lock;
}

void detail::StartIo()
{
    // A fresh state for each kernel run, so names, links and counters from an earlier run never
    // leak into the next.
    g_io = std::make_unique<IoState>();
    KeInitializeSpinLock(&g_cancelLock);
}

void detail::StopIo()
{
    {
        // The leak checks run under each lock in turn, and only the first leftover link is named
        // in the stop message.
        std::scoped_lock lock(g_io->lock);
        if (!g_io->devices.empty())
            VerifierStop("the kernel stops with %zu device object(s) left", g_io->devices.size());
        if (!g_io->links.empty())
            VerifierStop("the kernel stops with the symbolic link %s left",
                         detail::ToUtf8(g_io->links.begin()->first).c_str());
    }
    {
        std::scoped_lock lock(g_io->irpLock);
        if (!g_io->liveIrps.empty())
            VerifierStop("the kernel stops with %zu IRP(s) outstanding", g_io->liveIrps.size());
    }
    g_io.reset();
}

// ---------------------------------------------------------------------------------------------------------
// Text helpers

std::u16string detail::ToU16(PCUNICODE_STRING string)
{
    // A null string or null buffer reads as empty; Length counts bytes, so 10 bytes give 5
    // characters.
    if (!string || !string->Buffer)
        return {};
    return std::u16string(string->Buffer, string->Length / sizeof(WCHAR));
}

std::u16string detail::ToU16(std::string_view ascii)
{
    std::u16string text;
    text.reserve(ascii.size());
    // Each byte is widened as one code unit, so this is only faithful for ASCII text such as the
    // formatted names built here.
    for (char c : ascii)
        text += static_cast<char16_t>(static_cast<unsigned char>(c));
    return text;
}

std::string detail::ToUtf8(std::u16string_view text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one combines into one code point, e.g. 0xD83D 0xDE00
        // gives 0x1F600 and four output bytes; an unpaired surrogate is encoded on its own as
        // three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else if (c < 0x800) {
            result += static_cast<char>(0xC0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            result += static_cast<char>(0xE0 | (c >> 12));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (c >> 18));
            result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return result;
}

namespace {
char16_t FoldCase(char16_t c)
{
    // Only ASCII a to z fold, so all other characters compare by raw code unit.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}
} // namespace

bool detail::EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

// Ordering for the name maps; two keys that differ only in ASCII case are equivalent, so a second
// such name is a collision rather than a new entry.
bool detail::NoCaseLess::operator()(const std::u16string& a, const std::u16string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return FoldCase(x) < FoldCase(y); });
}

std::u16string detail::GuidText(const GUID& guid)
{
    // The braced text is 38 characters, so 40 bytes hold it with its terminator.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return ToU16(text);
}

// ---------------------------------------------------------------------------------------------------------
// Strings

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    // The buffer is borrowed, not copied: the caller's string must outlive destination.
    destination->Buffer = const_cast<PWSTR>(source);
    if (!source) {
        destination->Length = destination->MaximumLength = 0;
        return;
    }
    size_t length = 0;
    while (source[length])
        ++length;
    // Length excludes the terminator and MaximumLength includes it, e.g. "abc" gives 6 and 8.
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(destination->Length + sizeof(WCHAR));
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    if (!source) {
        destination->Length = 0;
        return;
    }
    // Copies at most the destination's capacity, e.g. a 10-byte source into an 8-byte destination
    // copies 8 bytes; the terminator is written only when one more character fits.
    const USHORT bytes = std::min(source->Length, destination->MaximumLength);
    RtlMoveMemory(destination->Buffer, source->Buffer, bytes);
    destination->Length = bytes;
    if (bytes + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[bytes / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source)
{
    UNICODE_STRING appended;
    RtlInitUnicodeString(&appended, source);
    return RtlAppendUnicodeStringToString(destination, &appended);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    // Fails before touching the destination when the combined byte length exceeds its capacity.
    if (destination->Length + source->Length > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    RtlMoveMemory(destination->Buffer + destination->Length / sizeof(WCHAR), source->Buffer, source->Length);
    destination->Length = static_cast<USHORT>(destination->Length + source->Length);
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string)
{
    // Base 0 means decimal; only bases 2, 8, 10 and 16 are accepted.
    if (base == 0)
        base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    // 33 characters hold the 32 binary digits of the largest ULONG plus room to spare.
    WCHAR digits[33];
    size_t count = 0;
    // Digits come out least significant first, e.g. 255 in base 16 gives 'F','F', and are reversed
    // when copied; the do loop still emits "0" for zero.
    do {
        const ULONG digit = value % base;
        digits[count++] = static_cast<WCHAR>(digit < 10 ? u'0' + digit : u'A' + digit - 10);
        value /= base;
    } while (value);
    // The digits and a terminator must fit in MaximumLength, otherwise the string is left
    // untouched.
    if ((count + 1) * sizeof(WCHAR) > string->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (size_t i = 0; i < count; ++i)
        string->Buffer[i] = digits[count - 1 - i];
    string->Buffer[count] = 0;
    string->Length = static_cast<USHORT>(count * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive)
{
    const std::u16string a = detail::ToU16(string1);
    const std::u16string b = detail::ToU16(string2);
    // The case-insensitive order uses the ASCII-only fold, so non-ASCII letters of different case
    // compare unequal; null strings compare as empty.
    if (caseInSensitive) {
        if (detail::NoCaseLess()(a, b))
            return -1;
        return detail::NoCaseLess()(b, a) ? 1 : 0;
    }
    return a < b ? -1 : (b < a ? 1 : 0);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive)
{
    return RtlCompareUnicodeString(string1, string2, caseInSensitive) == 0 ? TRUE : FALSE;
}

namespace {

NTSTATUS AllocateUnicodeString(const std::u16string& text, PUNICODE_STRING string)
{
    // MaximumLength counts the terminator; the buffer comes from paged pool under TagString and
    // must be released with RtlFreeUnicodeString.
    const SIZE_T bytes = (text.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, TagString));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    string->Buffer = buffer;
    string->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    string->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads exactly `digits` characters from the front of text and fails on a short view or any
// non-hex character; characters after them are ignored.
bool ParseHex(std::u16string_view text, size_t digits, uint64_t& value)
{
    if (text.size() < digits)
        return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return true;
}

} // namespace

void RtlFreeUnicodeString(PUNICODE_STRING unicodeString)
{
    // Only strings made by AllocateUnicodeString (tag Ustr) may be freed here; the string is left
    // empty so a second call frees nothing.
    if (unicodeString->Buffer)
        ExFreePoolWithTag(unicodeString->Buffer, TagString);
    unicodeString->Buffer = nullptr;
    unicodeString->Length = unicodeString->MaximumLength = 0;
}

NTSTATUS RtlGUIDFromString(PCUNICODE_STRING guidString, GUID* guid)
{
    const std::u16string text = detail::ToU16(guidString);
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    constexpr size_t GuidTextLength = 38;
    // Checks the braces and the four dashes at fixed positions before parsing, so "{" + 8 + "-" +
    // 4 + "-" + 4 + "-" + 4 + "-" + 12 + "}" is the only accepted shape.
    if (text.size() != GuidTextLength || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
        text[14] != u'-' || text[19] != u'-' || text[24] != u'-')
        return STATUS_INVALID_PARAMETER;
    const std::u16string_view view(text);
    uint64_t data1, data2, data3, clockSeq, node;
    if (!ParseHex(view.substr(1), 8, data1) || !ParseHex(view.substr(10), 4, data2) ||
        !ParseHex(view.substr(15), 4, data3) || !ParseHex(view.substr(20), 4, clockSeq) ||
        !ParseHex(view.substr(25), 12, node))
        return STATUS_INVALID_PARAMETER;
    guid->Data1 = static_cast<ULONG>(data1);
    guid->Data2 = static_cast<USHORT>(data2);
    guid->Data3 = static_cast<USHORT>(data3);
    // The fourth group is the two high bytes of Data4 and the last twelve digits are its six low
    // bytes, both taken most significant byte first.
    guid->Data4[0] = static_cast<UCHAR>(clockSeq >> 8);
    guid->Data4[1] = static_cast<UCHAR>(clockSeq);
    for (int i = 0; i < 6; ++i)
        guid->Data4[2 + i] = static_cast<UCHAR>(node >> (8 * (5 - i)));
    return STATUS_SUCCESS;
}

NTSTATUS RtlStringFromGUID(const GUID& guid, PUNICODE_STRING guidString)
{
    return AllocateUnicodeString(detail::GuidText(guid), guidString);
}

// ---------------------------------------------------------------------------------------------------------
// Driver and device objects

PDRIVER_OBJECT detail::CreateDriverObject(const std::u16string& serviceName, bool builtIn)
{
    // The driver's full name gets the "\Driver\" prefix while the service key name stays bare.
    auto record = std::make_unique<DriverRecord>();
    record->name = u"\\Driver\\" + serviceName;
    record->serviceName = serviceName;
    record->builtIn = builtIn;
    DRIVER_OBJECT& driver = record->object;
    driver.Type = IO_TYPE_DRIVER;
    driver.Size = sizeof(DRIVER_OBJECT);
    driver.DriverExtension = &record->extension;
    record->extension.DriverObject = &driver;
    // Both names point into the record's own strings, and MaximumLength equals Length, so nothing
    // may be appended to them.
    driver.DriverName.Buffer = record->name.data();
    driver.DriverName.Length = static_cast<USHORT>(record->name.size() * sizeof(WCHAR));
    driver.DriverName.MaximumLength = driver.DriverName.Length;
    record->extension.ServiceKeyName.Buffer = record->serviceName.data();
    record->extension.ServiceKeyName.Length = static_cast<USHORT>(record->serviceName.size() * sizeof(WCHAR));
    record->extension.ServiceKeyName.MaximumLength = record->extension.ServiceKeyName.Length;
    // Every major function starts at InvalidDeviceRequest, so a driver only needs to fill the ones
    // it handles.
    for (auto& dispatch : driver.MajorFunction)
        dispatch = InvalidDeviceRequest;
    std::scoped_lock lock(Io().lock);
    PDRIVER_OBJECT result = &record->object;
    // The object's address inside the record is the map key, which is how DeleteDriverObject and
    // IoFindDriver find it.
    Io().drivers.emplace(result, std::move(record));
    return result;
}

void detail::DeleteDriverObject(PDRIVER_OBJECT driver)
{
    std::scoped_lock lock(Io().lock);
    // A driver object may only go once all its device objects have been deleted.
    if (driver->DeviceObject)
        VerifierStop("driver %s goes with device object %p still present", ToUtf8(ToU16(&driver->DriverName)).c_str(),
                     static_cast<void*>(driver->DeviceObject));
    Io().drivers.erase(driver);
}

NTSTATUS IoCreateDriver(PUNICODE_STRING driverName, PDRIVER_INITIALIZE initializationFunction)
{
    // The prefix is removed because CreateDriverObject adds it back; a name that is exactly
    // "\Driver\" is kept whole.
    std::u16string name = detail::ToU16(driverName);
    constexpr std::u16string_view prefix = u"\\Driver\\";
    if (name.size() > prefix.size() && detail::EqualsNoCase(std::u16string_view(name).substr(0, prefix.size()), prefix))
        name = name.substr(prefix.size());
    PDRIVER_OBJECT driver = detail::CreateDriverObject(name, true);
    // The driver's entry is called with no registry path; on failure its object is deleted, which
    // also stops if the entry left a device behind.
    const NTSTATUS status = initializationFunction(driver, nullptr);
    if (!NT_SUCCESS(status))
        detail::DeleteDriverObject(driver);
    return status;
}

void IoDeleteDriver(PDRIVER_OBJECT driverObject)
{
    detail::DeleteDriverObject(driverObject);
}

PDRIVER_OBJECT IoFindDriver(PCWSTR driverName)
{
    // Compares against the full name including the "\Driver\" prefix, ignoring ASCII case.
    const std::u16string name(driverName);
    std::scoped_lock lock(Io().lock);
    for (auto& [driver, record] : Io().drivers) {
        if (detail::EqualsNoCase(record->name, name))
            return driver;
    }
    return nullptr;
}

// Returns null for a pointer that is not a live device object, which callers use to reject foreign
// pointers; requires the I/O lock.
DEVOBJ_EXTENSION* detail::DeviceRecordLocked(PDEVICE_OBJECT device)
{
    auto found = Io().devices.find(device);
    return found == Io().devices.end() ? nullptr : found->second.get();
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        ULONG deviceType, ULONG deviceCharacteristics, BOOLEAN, PDEVICE_OBJECT* deviceObject)
{
    *deviceObject = nullptr;
    IoState& io = Io();
    std::scoped_lock lock(io.lock);
    std::u16string name = detail::ToU16(deviceName);
    // An unnamed device asking for an automatic name gets "\Device\" followed by eight hex digits
    // of the next counter value.
    if (name.empty() && (deviceCharacteristics & FILE_AUTOGENERATED_DEVICE_NAME)) {
        char text[32];
        std::snprintf(text, sizeof(text), "\\Device\\%08X", ++io.autoNameCounter);
        name = detail::ToU16(text);
    }
    if (!name.empty()) {
        // A name must start with a backslash and be unused; on either failure nothing is allocated
        // and *deviceObject stays null.
        if (name.front() != u'\\')
            return STATUS_OBJECT_NAME_INVALID;
        if (io.names.count(name))
            return STATUS_OBJECT_NAME_COLLISION;
    }
    constexpr SIZE_T Alignment = 16;
    // The device object is padded to a 16-byte boundary so the extension that follows is aligned,
    // e.g. 200 bytes would round up to 208.
    const SIZE_T objectSize = (sizeof(DEVICE_OBJECT) + Alignment - 1) / Alignment * Alignment;
    auto record = std::make_unique<DEVOBJ_EXTENSION>();
    record->Memory = std::make_unique<std::byte[]>(objectSize + deviceExtensionSize);
    record->MemorySize = objectSize + deviceExtensionSize;
    auto* device = std::construct_at(reinterpret_cast<DEVICE_OBJECT*>(record->Memory.get()));
    device->Type = IO_TYPE_DEVICE;
    // Size reports the object plus extension without the padding, while MemorySize covers the
    // whole block.
    device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + deviceExtensionSize);
    device->DriverObject = driverObject;
    device->Flags = DO_DEVICE_INITIALIZING;
    device->Characteristics = deviceCharacteristics;
    device->DeviceType = deviceType;
    // A new device starts as the bottom of its own stack, so IRPs for it need one location;
    // IoAttachDeviceToDeviceStack raises this.
    device->StackSize = 1;
    device->DeviceExtension = deviceExtensionSize ? record->Memory.get() + objectSize : nullptr;
    device->DeviceObjectExtension = record.get();
    // New devices go to the head of the driver's singly linked device list.
    device->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = device;
    record->DeviceObject = device;
    record->Name = name;
    if (!name.empty())
        io.names.emplace(name, device);
    io.devices.emplace(device, std::move(record));
    *deviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject)
{
    std::vector<std::pair<GUID, std::u16string>> removedInterfaces;
    {
        IoState& io = Io();
        std::scoped_lock lock(io.lock);
        DEVOBJ_EXTENSION* record = detail::DeviceRecordLocked(deviceObject);
        // A device already marked DeletePending counts as deleted, so a second IoDeleteDevice
        // stops even while its memory lingers.
        if (!record || record->DeletePending)
            VerifierStop("IoDeleteDevice(%p): not a device object, or deleted twice", static_cast<void*>(deviceObject));
        if (record->AttachedTo)
            VerifierStop("IoDeleteDevice(%p): it is still attached to device %p (IoDetachDevice first)",
                         static_cast<void*>(deviceObject), static_cast<void*>(record->AttachedTo));
        if (!record->Name.empty()) {
            // Any link still targeting the device's name is a stop; the name itself is dropped so
            // a new device may take it.
            for (const auto& [link, target] : io.links) {
                if (detail::EqualsNoCase(target, record->Name))
                    VerifierStop("IoDeleteDevice(%p): the symbolic link %s still names it",
                                 static_cast<void*>(deviceObject), detail::ToUtf8(link).c_str());
            }
            io.names.erase(record->Name);
        }
        // Interfaces registered on this device vanish with it; only enabled ones are remembered,
        // to announce their removal.
        for (auto it = io.interfaces.begin(); it != io.interfaces.end();) {
            if (it->second.pdo == deviceObject) {
                if (it->second.enabled)
                    removedInterfaces.emplace_back(it->second.guid, it->second.link);
                it = io.interfaces.erase(it);
            } else {
                ++it;
            }
        }
        // Walks the driver's list by pointer-to-pointer so the head and inner entries unlink the
        // same way; a device not found leaves the list unchanged.
        PDEVICE_OBJECT* link = &deviceObject->DriverObject->DeviceObject;
        while (*link && *link != deviceObject)
            link = &(*link)->NextDevice;
        if (*link)
            *link = deviceObject->NextDevice;
        // A device with another still attached above it (a bus driver's device during removal) goes once
        // that one detaches.
        record->DeletePending = true;
        // Memory stays while references or an upper device remain; ObDereferenceObject or
        // IoDetachDevice then erases it.
        if (deviceObject->ReferenceCount == 0 && !deviceObject->AttachedDevice)
            EraseDeviceLocked(deviceObject);
    }
    // Notifications go out after the lock is released, because std::mutex is not recursive and a
    // listener may call back into these services.
    for (const auto& [guid, link] : removedInterfaces)
        detail::NotifyInterfaceChange(guid, link, false);
}

// Follows AttachedDevice upward to the top of the stack; requires the I/O lock.
PDEVICE_OBJECT detail::AttachedDeviceLocked(PDEVICE_OBJECT device)
{
    while (device->AttachedDevice)
        device = device->AttachedDevice;
    return device;
}

// Attaches above the current top of the target's stack rather than the target itself and returns
// that top device, or null if either device is unknown or the top is being deleted.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice)
{
    std::scoped_lock lock(Io().lock);
    PDEVICE_OBJECT top = detail::AttachedDeviceLocked(targetDevice);
    DEVOBJ_EXTENSION* topRecord = detail::DeviceRecordLocked(top);
    DEVOBJ_EXTENSION* sourceRecord = detail::DeviceRecordLocked(sourceDevice);
    if (!topRecord || !sourceRecord || topRecord->DeletePending)
        return nullptr;
    top->AttachedDevice = sourceDevice;
    sourceRecord->AttachedTo = top;
    // The new device needs one stack location more than the one it sits on, e.g. on a top with
    // StackSize 2 it gets 3.
    sourceDevice->StackSize = static_cast<CHAR>(top->StackSize + 1);
    sourceDevice->AlignmentRequirement = std::max(sourceDevice->AlignmentRequirement, top->AlignmentRequirement);
    return top;
}

void IoDetachDevice(PDEVICE_OBJECT targetDevice)
{
    std::scoped_lock lock(Io().lock);
    // Detaches whatever sits directly above targetDevice; nothing above is a stop.
    PDEVICE_OBJECT upper = targetDevice->AttachedDevice;
    if (!upper)
        VerifierStop("IoDetachDevice(%p): nothing is attached to it", static_cast<void*>(targetDevice));
    if (DEVOBJ_EXTENSION* upperRecord = detail::DeviceRecordLocked(upper))
        upperRecord->AttachedTo = nullptr;
    targetDevice->AttachedDevice = nullptr;
    DEVOBJ_EXTENSION* record = detail::DeviceRecordLocked(targetDevice);
    // Detaching the last upper device may finish a deletion that IoDeleteDevice deferred.
    if (record && record->DeletePending && targetDevice->ReferenceCount == 0)
        EraseDeviceLocked(targetDevice);
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject)
{
    std::scoped_lock lock(Io().lock);
    return detail::AttachedDeviceLocked(deviceObject);
}

void ObReferenceObject(PVOID object)
{
    std::scoped_lock lock(Io().lock);
    // Only device objects are reference-counted here; any other pointer is a stop.
    auto* device = static_cast<PDEVICE_OBJECT>(object);
    if (!detail::DeviceRecordLocked(device))
        VerifierStop("ObReferenceObject(%p): not a device object", object);
    ++device->ReferenceCount;
}

void ObDereferenceObject(PVOID object)
{
    auto* device = static_cast<PDEVICE_OBJECT>(object);
    bool dropped = false;
    {
        IoState& io = Io();
        std::scoped_lock lock(io.lock);
        DEVOBJ_EXTENSION* record = detail::DeviceRecordLocked(device);
        if (!record || device->ReferenceCount <= 0)
            VerifierStop("ObDereferenceObject(%p): not a referenced device object", object);
        // On the last reference a pending deletion finishes if nothing is attached above;
        // otherwise DeviceReferencesDropped is told after the lock is released.
        if (--device->ReferenceCount == 0) {
            if (record->DeletePending && !device->AttachedDevice)
                EraseDeviceLocked(device);
            else
                dropped = true;
        }
    }
    if (dropped)
        detail::DeviceReferencesDropped(device);
}

void detail::SetDeviceInstanceId(PDEVICE_OBJECT physicalDeviceObject, const std::u16string& instanceId)
{
    std::scoped_lock lock(Io().lock);
    // An unknown device is ignored; the instance id is what IoRegisterDeviceInterface builds its
    // link from.
    if (DEVOBJ_EXTENSION* record = DeviceRecordLocked(physicalDeviceObject))
        record->InstanceId = instanceId;
}

std::u16string detail::DeviceInstanceId(PDEVICE_OBJECT physicalDeviceObject)
{
    std::scoped_lock lock(Io().lock);
    DEVOBJ_EXTENSION* record = DeviceRecordLocked(physicalDeviceObject);
    return record ? record->InstanceId : std::u16string();
}

// ---------------------------------------------------------------------------------------------------------
// Names, links and interfaces

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName)
{
    const std::u16string link = NormalizeLinkName(detail::ToU16(symbolicLinkName));
    std::scoped_lock lock(Io().lock);
    if (link.size() <= 4 || link.compare(0, 4, u"\\??\\") != 0)
        return STATUS_OBJECT_NAME_INVALID;
    if (Io().links.count(link) || Io().interfaces.count(link))
        return STATUS_OBJECT_NAME_COLLISION;
    Io().links.emplace(link, detail::ToU16(deviceName));
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName)
{
    const std::u16string link = NormalizeLinkName(detail::ToU16(symbolicLinkName));
    std::scoped_lock lock(Io().lock);
    return Io().links.erase(link) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName)
{
    std::u16string link;
    {
        IoState& io = Io();
        std::scoped_lock lock(io.lock);
        DEVOBJ_EXTENSION* record = detail::DeviceRecordLocked(physicalDeviceObject);
        // A device without an instance id cannot have interfaces.
        if (!record || record->InstanceId.empty())
            return STATUS_INVALID_DEVICE_REQUEST;
        std::u16string instance = record->InstanceId;
        std::replace(instance.begin(), instance.end(), u'\\', u'#');
        link = u"\\??\\";
        link += instance;
        link += u'#';
        link += detail::GuidText(*interfaceClassGuid);
        if (referenceString && referenceString->Length) {
            link += u'\\';
            link += detail::ToU16(referenceString);
        }
        // Registering the same link again keeps the first record, with its order and enabled
        // state, and still returns the link.
        if (!io.interfaces.count(link)) {
            InterfaceRecord entry;
            entry.guid = *interfaceClassGuid;
            entry.pdo = physicalDeviceObject;
            entry.link = link;
            entry.order = ++io.interfaceOrder;
            io.interfaces.emplace(link, entry);
        }
    }
    // The caller receives a pool-allocated copy of the link and frees it with
    // RtlFreeUnicodeString.
    return AllocateUnicodeString(link, symbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable)
{
    const std::u16string link = NormalizeLinkName(detail::ToU16(symbolicLinkName));
    GUID guid;
    {
        std::scoped_lock lock(Io().lock);
        auto found = Io().interfaces.find(link);
        if (found == Io().interfaces.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Setting the current state again succeeds without a notification.
        if (found->second.enabled == static_cast<bool>(enable))
            return STATUS_SUCCESS;
        found->second.enabled = enable;
        guid = found->second.guid;
    }
    detail::NotifyInterfaceChange(guid, link, enable);
    return STATUS_SUCCESS;
}

// Lists enabled links of one interface class in registration order; requires the I/O lock.
std::vector<std::u16string> detail::EnabledInterfacesLocked(const GUID& guid)
{
    std::vector<const InterfaceRecord*> matching;
    for (const auto& [link, entry] : Io().interfaces) {
        if (entry.enabled && IsEqualGUID(entry.guid, guid))
            matching.push_back(&entry);
    }
    std::sort(matching.begin(), matching.end(), [](auto* a, auto* b) { return a->order < b->order; });
    std::vector<std::u16string> links;
    for (const InterfaceRecord* entry : matching)
        links.push_back(entry->link);
    return links;
}

PDEVICE_OBJECT detail::ResolveOpenPathLocked(std::u16string_view path)
{
    IoState& io = Io();
    std::u16string name = NormalizeLinkName(path);
    if (name.compare(0, 4, u"\\??\\") == 0) {
        auto iface = io.interfaces.find(name);
        if (iface != io.interfaces.end())
            return iface->second.enabled ? iface->second.pdo : nullptr;
        auto link = io.links.find(name);
        if (link == io.links.end())
            return nullptr;
        name = link->second;
    }
    auto device = io.names.find(name);
    return device == io.names.end() ? nullptr : device->second;
}

// ---------------------------------------------------------------------------------------------------------
// IRPs

PIRP detail::AllocateIrp(CHAR stackSize, IrpOrigin origin)
{
    // An IRP needs at least one stack location.
    if (stackSize < 1)
        VerifierStop("an IRP with %d stack locations", stackSize);
    const SIZE_T size = sizeof(IRP) + static_cast<SIZE_T>(stackSize) * sizeof(IO_STACK_LOCATION);
    // IRPs built for user or kernel requests use plain calloc and stay out of the pool counts;
    // others are tracked under TagIrp.
    void* memory = origin == IrpUser || origin == IrpKernel ? std::calloc(1, size) : TrackedAllocate(size, TagIrp);
    if (!memory)
        return nullptr;
    auto* irp = static_cast<PIRP>(memory);
    irp->Type = IO_TYPE_IRP;
    irp->Size = static_cast<USHORT>(size);
    irp->StackCount = stackSize;
    // CurrentLocation starts one past the last location and the pointer one past the array;
    // IoCallDriver steps both down, e.g. with 2 locations it starts at 3 and the first call uses
    // location 2.
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    irp->IrpOrigin = origin;
    irp->IrpState = IrpIdle;
    std::scoped_lock lock(Io().irpLock);
    Io().liveIrps.insert(irp);
    return irp;
}

void detail::FreeIrp(PIRP irp)
{
    {
        std::scoped_lock lock(Io().irpLock);
        // Erasing from the live set catches a double free before any memory is released.
        if (!Io().liveIrps.erase(irp))
            VerifierStop("freeing IRP %p, which is not allocated (freed twice?)", static_cast<void*>(irp));
    }
    if (irp->IrpOrigin == IrpUser || irp->IrpOrigin == IrpKernel)
        std::free(irp);
    else
        TrackedFree(irp);
}

PIRP IoAllocateIrp(CHAR stackSize, BOOLEAN)
{
    // Driver-built IRPs count as resource requests the low-resources run may fail.
    if (detail::FailThisResourceRequest())
        return nullptr;
    return detail::AllocateIrp(stackSize, detail::IrpFromDriver);
}

void IoFreeIrp(PIRP irp)
{
    // Only IRPs from IoAllocateIrp may be freed here, and only while idle, that is not yet sent or
    // taken back by a completion routine.
    if (irp->IrpOrigin != detail::IrpFromDriver)
        VerifierStop("IoFreeIrp(%p): the IRP was not made by IoAllocateIrp", static_cast<void*>(irp));
    if (IrpStateOf(irp).load() != detail::IrpIdle)
        VerifierStop("IoFreeIrp(%p): the IRP is still on its way", static_cast<void*>(irp));
    detail::FreeIrpMdls(irp);
    detail::FreeIrp(irp);
}

void IoReuseIrp(PIRP irp, NTSTATUS status)
{
    if (IrpStateOf(irp).load() != detail::IrpIdle)
        VerifierStop("IoReuseIrp(%p): the IRP is still on its way", static_cast<void*>(irp));
    const CHAR stackSize = irp->StackCount;
    // Location n sits at index n - 1, so subtracting CurrentLocation - 1 from the current pointer
    // reaches location 1, the start of the array, and every location is zeroed.
    RtlZeroMemory(irp->Tail.Overlay.CurrentStackLocation - (irp->CurrentLocation - 1),
                  static_cast<SIZE_T>(stackSize) * sizeof(IO_STACK_LOCATION));
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    irp->PendingReturned = FALSE;
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(FALSE);
    irp->CancelRoutine = nullptr;
}

PMDL detail::AllocateIoManagerMdl(PVOID virtualAddress, ULONG length)
{
    // These MDLs are flagged MDL_IO_MANAGER_OWNED and use calloc, so drivers cannot free them with
    // IoFreeMdl and FreeIrpMdls frees them with free.
    auto* mdl = static_cast<PMDL>(std::calloc(1, sizeof(MDL)));
    if (!mdl)
        return nullptr;
    mdl->Size = sizeof(MDL);
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    mdl->MdlFlags = MDL_IO_MANAGER_OWNED | MDL_PAGES_LOCKED;
    return mdl;
}

// Walks the whole MDL chain, freeing each MDL by the path that allocated it.
void detail::FreeIrpMdls(PIRP irp)
{
    PMDL mdl = irp->MdlAddress;
    irp->MdlAddress = nullptr;
    while (mdl) {
        PMDL next = mdl->Next;
        if (mdl->MdlFlags & MDL_IO_MANAGER_OWNED)
            std::free(mdl);
        else
            IoFreeMdl(mdl);
        mdl = next;
    }
}

void detail::PrepareDeviceControlIrp(PIRP irp, UCHAR majorFunction, ULONG ioControlCode, const void* inputBuffer,
                                     ULONG inputBufferLength, void* outputBuffer, ULONG outputBufferLength)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = majorFunction;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    irp->UserBuffer = outputBuffer;
    switch (METHOD_FROM_CTL_CODE(ioControlCode)) {
    // One system buffer serves both directions, sized by the larger length, e.g. 8 bytes in and 64
    // out give a zeroed 64-byte buffer holding the 8 input bytes.
    case METHOD_BUFFERED: {
        const ULONG size = std::max(inputBufferLength, outputBufferLength);
        if (size) {
            irp->AssociatedIrp.SystemBuffer = std::calloc(1, size);
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            if (inputBufferLength && inputBuffer)
                RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, inputBuffer, inputBufferLength);
            // An output length marks the IRP as input so FinishIrpBuffers copies the result back
            // to UserBuffer.
            if (outputBufferLength)
                irp->Flags |= IRP_INPUT_OPERATION;
        }
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        // Direct methods buffer only the input; the output is described by an I/O manager MDL over
        // the caller's buffer.
        if (inputBufferLength) {
            irp->AssociatedIrp.SystemBuffer = std::calloc(1, inputBufferLength);
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            if (inputBuffer)
                RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, inputBuffer, inputBufferLength);
        }
        if (outputBufferLength && outputBuffer)
            irp->MdlAddress = AllocateIoManagerMdl(outputBuffer, outputBufferLength);
        break;
    default:
        // For METHOD_NEITHER the driver gets the caller's input pointer as is and the output
        // through UserBuffer.
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(inputBuffer);
        break;
    }
}

void detail::FinishIrpBuffers(PIRP irp)
{
    const NTSTATUS status = irp->IoStatus.Status;
    // The top two status bits are the severity, so only error statuses skip the copy back;
    // warnings still copy Information bytes.
    const bool error = (static_cast<ULONG>(status) >> 30) == 3;
    if ((irp->Flags & IRP_INPUT_OPERATION) && !error && irp->UserBuffer && irp->AssociatedIrp.SystemBuffer &&
        irp->IoStatus.Information)
        RtlCopyMemory(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
    if (irp->Flags & IRP_DEALLOCATE_BUFFER)
        std::free(irp->AssociatedIrp.SystemBuffer);
    // Buffers and flags are cleared and MDLs freed in every case, so an IRP finished here holds no
    // buffer memory.
    irp->AssociatedIrp.SystemBuffer = nullptr;
    irp->Flags &= ~(IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | IRP_INPUT_OPERATION);
    FreeIrpMdls(irp);
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock)
{
    if (detail::FailThisResourceRequest())
        return nullptr;
    // The IRP gets one location per device in the target's stack and is a threaded IRP, so
    // completion frees it and signals the event.
    PIRP irp = detail::AllocateIrp(deviceObject->StackSize, detail::IrpThreaded);
    if (!irp)
        return nullptr;
    irp->UserEvent = event;
    irp->UserIosb = ioStatusBlock;
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.Thread = PsGetCurrentThreadId();
    detail::PrepareDeviceControlIrp(irp, internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL,
                                    ioControlCode, inputBuffer, inputBufferLength, outputBuffer, outputBufferLength);
    return irp;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    // CurrentLocation 1 means the last location is in use, so there is none left to step into.
    if (irp->CurrentLocation <= 1)
        VerifierStop("IoCallDriver(%p, %p): the IRP has no stack location left", static_cast<void*>(deviceObject),
                     static_cast<void*>(irp));
    const KIRQL entryIrql = KeGetCurrentIrql();
    if (entryIrql > DISPATCH_LEVEL)
        VerifierStop("IoCallDriver at IRQL %u", entryIrql);
    // Steps to the next location and records the device in it, so completion later knows which
    // device each routine belongs to.
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = deviceObject;
    IrpStateOf(irp).store(detail::IrpDispatched);
    const PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    const UCHAR major = stack->MajorFunction;
    // The held-mutex count and IRQL are sampled before dispatch so both can be compared after the
    // routine returns.
    const ULONG entryMutexes = detail::HeldMutexCount();
    const NTSTATUS status = dispatch(deviceObject, irp);
    if (KeGetCurrentIrql() != entryIrql)
        VerifierStop("dispatch routine %p for major function 0x%02X returned at IRQL %u, entered at %u",
                     reinterpret_cast<void*>(dispatch), major, KeGetCurrentIrql(), entryIrql);
    // A mutex keeps the thread's kernel APCs off: a dispatch routine that returns holding one leaves the
    // thread unable to finish its I/O.
    if (detail::HeldMutexCount() != entryMutexes)
        VerifierStop("dispatch routine %p for major function 0x%02X returned holding %u mutex acquisitions, "
                     "entered holding %u",
                     reinterpret_cast<void*>(dispatch), major, detail::HeldMutexCount(), entryMutexes);
    return status;
}

void IoCompleteRequest(PIRP irp, CHAR)
{
    {
        // The live-set check and the state change to Completing happen under irpLock, so two
        // threads completing the same IRP cannot both pass.
        std::scoped_lock lock(Io().irpLock);
        if (!Io().liveIrps.count(irp))
            VerifierStop("IoCompleteRequest(%p): not an outstanding IRP (completed twice, or freed)",
                         static_cast<void*>(irp));
        const UCHAR state = IrpStateOf(irp).load();
        if (state == detail::IrpCompleting || state == detail::IrpDone)
            VerifierStop("IoCompleteRequest(%p): the IRP is completed twice", static_cast<void*>(irp));
        IrpStateOf(irp).store(detail::IrpCompleting);
    }
    if (irp->IoStatus.Status == STATUS_PENDING)
        VerifierStop("IoCompleteRequest(%p) with STATUS_PENDING", static_cast<void*>(irp));
    if (std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).load())
        VerifierStop("IoCompleteRequest(%p) with a cancel routine still set", static_cast<void*>(irp));

    // Walks up from the current location; each routine's fields are cleared before the step up so
    // it cannot run twice.
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        const UCHAR control = stack->Control;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        stack->Control = 0;
        irp->PendingReturned = (control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = irp->IoStatus.Status;
        // A routine runs only when its control bits match the outcome: success, error, or
        // cancellation.
        const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                        (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                        (IoIsIrpCancelled(irp) && (control & SL_INVOKE_ON_CANCEL)));
        const bool atTop = irp->CurrentLocation > irp->StackCount;
        if (invoke) {
            // The routine gets the device of the location it now stands in, or null when the IRP
            // is back at its top.
            PDEVICE_OBJECT upper = atTop ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
            const KIRQL irql = KeGetCurrentIrql();
            // While its routine runs the IRP belongs to that driver: a thread it wakes may free, resend or
            // complete it before the routine even returns STATUS_MORE_PROCESSING_REQUIRED.
            IrpStateOf(irp).store(detail::IrpIdle);
            const NTSTATUS result = routine(upper, irp, context);
            if (KeGetCurrentIrql() != irql)
                VerifierStop("completion routine %p returned at IRQL %u, called at %u", reinterpret_cast<void*>(routine),
                             KeGetCurrentIrql(), irql);
            if (result == STATUS_MORE_PROCESSING_REQUIRED)
                return; // the IRP is the routine's now; it is not touched again here
            // On return the IRP must still be idle; any other state means it was completed or
            // resent while the routine ran.
            UCHAR expected = detail::IrpIdle;
            if (!IrpStateOf(irp).compare_exchange_strong(expected, detail::IrpCompleting))
                VerifierStop("completion routine %p let IRP %p complete on, but it was completed or sent again "
                             "meanwhile (completed twice?)",
                             reinterpret_cast<void*>(routine), static_cast<void*>(irp));
        } else if (irp->PendingReturned && !atTop) {
            IoMarkIrpPending(irp);
        }
    }

    detail::VerifyPowerIrpReleased(irp);
    IrpStateOf(irp).store(detail::IrpDone);
    switch (irp->IrpOrigin) {
    // The event pointer is read before the IRP is freed, and the event is set only after, so a
    // waiter never sees the IRP still live.
    case detail::IrpThreaded: {
        detail::FinishIrpBuffers(irp);
        if (irp->UserIosb)
            *irp->UserIosb = irp->IoStatus;
        PKEVENT event = irp->UserEvent;
        detail::FreeIrp(irp);
        if (event)
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        break;
    }
    case detail::IrpUser:
        detail::CompleteUserIrp(irp);
        break;
    case detail::IrpKernel:
        detail::CompleteKernelIrp(irp);
        break;
    // IRPs from IoAllocateIrp have no owner to return to here, so their owner's routine must claim
    // them with STATUS_MORE_PROCESSING_REQUIRED.
    default:
        VerifierStop("IRP %p from IoAllocateIrp reached the top of its stack: its owner's completion routine must "
                     "return STATUS_MORE_PROCESSING_REQUIRED",
                     static_cast<void*>(irp));
    }
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine)
{
    // Atomic exchange returns the previous routine, so a driver clearing its routine learns
    // whether the cancel path already took it.
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(cancelRoutine);
}

BOOLEAN IoIsIrpCancelled(PIRP irp)
{
    return std::atomic_ref<BOOLEAN>(irp->Cancel).load();
}

void IoAcquireCancelSpinLock(PKIRQL irql)
{
    KeAcquireSpinLock(&g_cancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql)
{
    KeReleaseSpinLock(&g_cancelLock, irql);
}

BOOLEAN IoCancelIrp(PIRP irp)
{
    {
        std::scoped_lock lock(Io().irpLock);
        if (!Io().liveIrps.count(irp))
            VerifierStop("IoCancelIrp(%p): not an outstanding IRP", static_cast<void*>(irp));
        // A finished IRP cannot be cancelled; an IRP still on its way is marked cancelled even
        // when no routine is set.
        if (IrpStateOf(irp).load() == detail::IrpDone)
            return FALSE;
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    // Swapping the routine to null lets only one side, cancel or the driver's clear, own the
    // cancellation.
    const PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine receives the cancel spin lock held, with the previous IRQL in CancelIrql, and
    // must release it.
    irp->CancelIrql = irql;
    PDEVICE_OBJECT device =
        irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
    routine(device, irp);
    // The lock word is compared with the calling thread's tag, so a cancel spin lock still held by
    // this thread after the routine is a stop.
    if (std::atomic_ref<KSPIN_LOCK>(g_cancelLock).load() == detail::CurrentThreadTag())
        VerifierStop("cancel routine %p returned without releasing the cancel spin lock",
                     reinterpret_cast<void*>(routine));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------
// MDLs

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, PIRP irp)
{
    if (detail::FailThisResourceRequest())
        return nullptr;
    // Driver MDLs are tracked under TagMdl and carry no I/O-manager flag, so they are freed
    // through IoFreeMdl.
    auto* mdl = static_cast<PMDL>(detail::TrackedAllocate(sizeof(MDL), TagMdl));
    if (!mdl)
        return nullptr;
    mdl->Size = sizeof(MDL);
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    if (irp) {
        // A primary MDL becomes the IRP's first; a secondary one is appended to the tail of its
        // chain.
        if (!secondaryBuffer) {
            irp->MdlAddress = mdl;
        } else {
            PMDL last = irp->MdlAddress;
            while (last && last->Next)
                last = last->Next;
            if (last)
                last->Next = mdl;
            else
                irp->MdlAddress = mdl;
        }
    }
    return mdl;
}

void IoFreeMdl(PMDL mdl)
{
    if (mdl->MdlFlags & detail::MDL_IO_MANAGER_OWNED)
        VerifierStop("IoFreeMdl(%p): the I/O manager owns this MDL", static_cast<void*>(mdl));
    detail::TrackedFree(mdl);
}

void IoBuildPartialMdl(PMDL sourceMdl, PMDL targetMdl, PVOID virtualAddress, ULONG length)
{
    auto* sourceStart = static_cast<char*>(MmGetMdlVirtualAddress(sourceMdl));
    auto* start = static_cast<char*>(virtualAddress);
    // The start must lie within the source range; a zero length means the rest of the source, e.g.
    // 40 bytes into a 100-byte source gives 60.
    if (start < sourceStart || start > sourceStart + sourceMdl->ByteCount)
        VerifierStop("IoBuildPartialMdl: %p lies outside the source MDL", virtualAddress);
    if (length == 0)
        length = static_cast<ULONG>(sourceStart + sourceMdl->ByteCount - start);
    if (start + length > sourceStart + sourceMdl->ByteCount)
        VerifierStop("IoBuildPartialMdl: %u bytes at %p run past the source MDL", length, virtualAddress);
    targetMdl->StartVa = virtualAddress;
    targetMdl->ByteOffset = 0;
    targetMdl->ByteCount = length;
    targetMdl->MappedSystemVa = nullptr;
    // The target keeps its own I/O-manager bit so it is freed by the right path, and takes the
    // locked state from the source.
    targetMdl->MdlFlags = static_cast<SHORT>((targetMdl->MdlFlags & detail::MDL_IO_MANAGER_OWNED) | MDL_PARTIAL |
                                             (sourceMdl->MdlFlags & MDL_PAGES_LOCKED));
}

void MmBuildMdlForNonPagedPool(PMDL mdl)
{
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION)
{
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL mdl)
{
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

namespace {

std::atomic<ULONG> g_mapsWithCacheType{0};
std::atomic<ULONG> g_mapsWithoutCacheType{0};

// Maps once to the MDL's own virtual address and caches it, so later calls return the same
// address.
PVOID MapToSystem(PMDL mdl)
{
    if (!mdl->MappedSystemVa) {
        mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    }
    return mdl->MappedSystemVa;
}

} // namespace

// Each form of the call is counted so QueryMdlMapCalls can report which form drivers used.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG)
{
    ++g_mapsWithCacheType;
    // Only a mapping still to be made can fail for want of system address space.
    if (!mdl->MappedSystemVa && detail::FailThisResourceRequest())
        return nullptr;
    return MapToSystem(mdl);
}

PVOID MmGetSystemAddressForMdl(PMDL mdl)
{
    ++g_mapsWithoutCacheType;
    return MapToSystem(mdl);
}

PVOID detail::MapMdlForController(PMDL mdl)
{
    return MapToSystem(mdl);
}

MdlMapCalls QueryMdlMapCalls()
{
    return MdlMapCalls{g_mapsWithCacheType.load(), g_mapsWithoutCacheType.load()};
}

// ---------------------------------------------------------------------------------------------------------
// Work items

struct IO_WORKITEM {
    // Queued is set while the item waits on the system queue, guarding against double queueing and
    // freeing while queued.
    PDEVICE_OBJECT DeviceObject;
    LONG Queued;
};

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject)
{
    if (detail::FailThisResourceRequest())
        return nullptr;
    auto* item = static_cast<PIO_WORKITEM>(detail::TrackedAllocate(sizeof(IO_WORKITEM), TagWorkItem));
    if (item)
        item->DeviceObject = deviceObject;
    return item;
}

void IoFreeWorkItem(PIO_WORKITEM ioWorkItem)
{
    // An item may only be freed once its routine has started.
    if (ReadAcquire(&ioWorkItem->Queued))
        VerifierStop("IoFreeWorkItem(%p) while the item is queued", static_cast<void*>(ioWorkItem));
    detail::TrackedFree(ioWorkItem);
}

void IoQueueWorkItem(PIO_WORKITEM ioWorkItem, PIO_WORKITEM_ROUTINE workerRoutine, WORK_QUEUE_TYPE, PVOID context)
{
    if (InterlockedExchange(&ioWorkItem->Queued, 1))
        VerifierStop("IoQueueWorkItem(%p) while the item is still queued", static_cast<void*>(ioWorkItem));
    PDEVICE_OBJECT device = ioWorkItem->DeviceObject;
    // The device is referenced while the item is queued, so IoDeleteDevice leaves its memory in
    // place until the routine finishes.
    ObReferenceObject(device);
    detail::QueueSystemWork([ioWorkItem, workerRoutine, device, context] {
        // Queued is cleared before the routine runs, so the routine may queue or free its own
        // item.
        InterlockedExchange(&ioWorkItem->Queued, 0);
        workerRoutine(device, context);
        ObDereferenceObject(device);
    });
}

// ---------------------------------------------------------------------------------------------------------
// Event log

PVOID IoAllocateErrorLogEntry(PVOID, UCHAR entrySize)
{
    // Entries smaller than the packet header or larger than ERROR_LOG_MAXIMUM_SIZE are refused
    // with null.
    if (entrySize < sizeof(IO_ERROR_LOG_PACKET) || entrySize > ERROR_LOG_MAXIMUM_SIZE)
        return nullptr;
    void* entry = detail::TrackedAllocate(entrySize, TagErrorLog);
    if (entry) {
        std::scoped_lock lock(Io().lock);
        Io().errorLogSizes[entry] = entrySize;
    }
    return entry;
}

void IoFreeErrorLogEntry(PVOID elEntry)
{
    {
        std::scoped_lock lock(Io().lock);
        // An entry is either freed here or written, never both; either one removes it from the
        // size map.
        if (!Io().errorLogSizes.erase(elEntry))
            VerifierStop("IoFreeErrorLogEntry(%p): not an event log entry", elEntry);
    }
    detail::TrackedFree(elEntry);
}

void IoWriteErrorLogEntry(PVOID elEntry)
{
    UCHAR size;
    {
        std::scoped_lock lock(Io().lock);
        auto found = Io().errorLogSizes.find(elEntry);
        if (found == Io().errorLogSizes.end())
            VerifierStop("IoWriteErrorLogEntry(%p): not an event log entry", elEntry);
        size = found->second;
        Io().errorLogSizes.erase(found);
    }
    const auto* packet = static_cast<const IO_ERROR_LOG_PACKET*>(elEntry);
    EventLogRecord record;
    record.errorCode = packet->ErrorCode;
    record.finalStatus = packet->FinalStatus;
    record.uniqueErrorValue = packet->UniqueErrorValue;
    SIZE_T offset = packet->StringOffset;
    // Reads NumberOfStrings NUL-terminated UTF-16 strings from StringOffset, each character
    // checked against the entry's size; characters are copied byte-wise since the offset need not
    // be aligned.
    for (USHORT i = 0; i < packet->NumberOfStrings; ++i) {
        std::u16string text;
        for (;;) {
            if (offset + sizeof(WCHAR) > size)
                VerifierStop("event log entry %p: string %u runs past the entry's %u bytes", elEntry, i, size);
            WCHAR c;
            RtlCopyMemory(&c, static_cast<const char*>(elEntry) + offset, sizeof(c));
            offset += sizeof(WCHAR);
            if (!c)
                break;
            text += c;
        }
        record.strings.push_back(std::move(text));
    }
    // Writing consumes the entry: its memory is freed and the decoded record goes to the log.
    detail::TrackedFree(elEntry);
    detail::AppendEventLog(std::move(record));
}

void detail::AppendEventLog(EventLogRecord record)
{
    std::scoped_lock lock(Io().lock);
    Io().eventLog.push_back(std::move(record));
}

std::vector<EventLogRecord> EventLogEntries()
{
    std::scoped_lock lock(Io().lock);
    // Returns a copy, so callers can read it while drivers keep logging.
    return Io().eventLog;
}

void ClearEventLog()
{
    std::scoped_lock lock(Io().lock);
    Io().eventLog.clear();
}

} // namespace kernel
