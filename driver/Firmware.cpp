#include "driver/Driver.h"

using namespace kernel;

namespace driver {

namespace {

// The controller's built-in loader: vendor requests to the device.
constexpr UCHAR LoaderInternalMemory = 0xA0;
constexpr UCHAR LoaderExternalMemory = 0xA3;
// The CPU control register of the first and of the second controller generation; bit 0 holds the CPU in reset.
constexpr USHORT CpuControlFirstGeneration = 0x7F92;
constexpr USHORT CpuControlSecondGeneration = 0xE600;
constexpr UCHAR CpuHeldInReset = 1;
constexpr UCHAR CpuRunning = 0;
constexpr ULONG LoaderCheckLength = 16;

// A firmware file is a few dozen kilobytes; anything much larger is not one.
constexpr ULONG FirmwareFileMaxBytes = 1024 * 1024;
constexpr WCHAR FirmwareFolder[] = u"\\SystemRoot\\system32\\drivers\\";

// Intel HEX: ':' LL AAAA TT data... CC, in hexadecimal digits.
constexpr UCHAR RecordStart = ':';
constexpr ULONG RecordOverhead = 11; // the characters of a record besides its data
constexpr ULONG LengthOffset = 1;
constexpr ULONG AddressOffset = 3;
constexpr ULONG TypeOffset = 7;
constexpr ULONG DataOffset = 9;
constexpr UCHAR RecordData = 0x00;
constexpr UCHAR RecordEndOfFile = 0x01;
constexpr ULONG RecordMaxData = 255;

const char* const TextMissingColon = "Invalid firmware file: missing ':'.";
const char* const TextLengthField = "Invalid firmware file: length field.";
const char* const TextUnexpectedEof = "Invalid firmware file: unexpected EOF.";
const char* const TextAddressField = "Invalid firmware file: address field.";
const char* const TextTypeField = "Invalid firmware file: type field.";
const char* const TextDataRecord = "Invalid firmware file: data record.";
const char* const TextRecordType = "Invalid firmware file: record type.";
const char* const TextExternalFailed = "Submit data record to external memory failed.";
const char* const TextInternalFailed = "Submit data record to internal memory failed.";

// The walks over the file: one that only checks it, then one per memory that sends its records.
enum HEX_PASS { HexCheck, HexExternal, HexInternal };

void LogError(DEVICE_EXTENSION* extension, const char* text)
{
    WriteEventLogEntry(extension->Self, STROVA_EVENT_ERROR, text);
}

BOOLEAN HexDigit(UCHAR c, UCHAR* value)
{
    if (c >= '0' && c <= '9')
        *value = static_cast<UCHAR>(c - '0');
    else if (c >= 'A' && c <= 'F')
        *value = static_cast<UCHAR>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        *value = static_cast<UCHAR>(c - 'a' + 10);
    else
        return FALSE;
    return TRUE;
}

BOOLEAN HexByte(const UCHAR* text, UCHAR* value)
{
    UCHAR high;
    UCHAR low;
    if (!HexDigit(text[0], &high) || !HexDigit(text[1], &low))
        return FALSE;
    *value = static_cast<UCHAR>(high << 4 | low);
    return TRUE;
}

NTSTATUS LoaderRequest(DEVICE_EXTENSION* extension, UCHAR request, USHORT address, PVOID data, ULONG length,
                       BOOLEAN in)
{
    URB urb;
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, 0, request, address, 0, data,
                          nullptr, length, nullptr);
    return SendUrbSynchronously(extension, &urb);
}

// Writes the CPU control value to the registers of both generations. The controller has only one of them,
// so the write counts when either took it; once the CPU runs, the controller may leave the bus before the
// second write arrives.
BOOLEAN WriteCpuControl(DEVICE_EXTENSION* extension, UCHAR value)
{
    UCHAR first = value;
    UCHAR second = value;
    const NTSTATUS firstStatus = LoaderRequest(extension, LoaderInternalMemory, CpuControlFirstGeneration, &first,
                                               sizeof(first), FALSE);
    const NTSTATUS secondStatus = LoaderRequest(extension, LoaderInternalMemory, CpuControlSecondGeneration, &second,
                                                sizeof(second), FALSE);
    return NT_SUCCESS(firstStatus) || NT_SUCCESS(secondStatus);
}

// One walk over the file. Returns the event-log text of the first fault, or null when the end-of-file record
// was reached. The check pass sends nothing; the loading passes send the data records of their memory.
const char* RunHexPass(DEVICE_EXTENSION* extension, const UCHAR* text, ULONG size, HEX_PASS pass)
{
    // The check pass has no device: it never asks which memory a record goes to.
    const ULONG externalBase = pass == HexCheck ? 0 : extension->Parameters.Values[ParamFxExtRamBase];
    ULONG position = 0;
    for (;;) {
        while (position < size && text[position] != RecordStart)
            ++position;
        if (position >= size)
            return TextMissingColon;
        const UCHAR* record = text + position;
        const ULONG rest = size - position;
        if (rest < AddressOffset)
            return TextUnexpectedEof;
        UCHAR length;
        if (!HexByte(record + LengthOffset, &length))
            return TextLengthField;
        if (rest < RecordOverhead + 2 * static_cast<ULONG>(length))
            return TextUnexpectedEof;
        UCHAR addressHigh;
        UCHAR addressLow;
        if (!HexByte(record + AddressOffset, &addressHigh) || !HexByte(record + AddressOffset + 2, &addressLow))
            return TextAddressField;
        UCHAR type;
        if (!HexByte(record + TypeOffset, &type))
            return TextTypeField;
        UCHAR data[RecordMaxData];
        ULONG sum = static_cast<ULONG>(length) + addressHigh + addressLow + type;
        for (ULONG i = 0; i < length; ++i) {
            if (!HexByte(record + DataOffset + 2 * i, &data[i]))
                return TextDataRecord;
            sum += data[i];
        }
        // A record whose sum does not come out is damaged: loading it would start the controller on corrupt
        // code.
        UCHAR checksum;
        if (!HexByte(record + DataOffset + 2 * static_cast<ULONG>(length), &checksum) || ((sum + checksum) & 0xFF) != 0)
            return TextDataRecord;
        position += RecordOverhead + 2 * static_cast<ULONG>(length);

        if (type == RecordEndOfFile)
            return nullptr;
        if (type != RecordData)
            return TextRecordType;
        const auto address = static_cast<USHORT>(addressHigh << 8 | addressLow);
        const BOOLEAN external = address >= externalBase;
        if (pass == HexExternal && external &&
            !NT_SUCCESS(LoaderRequest(extension, LoaderExternalMemory, address, data, length, FALSE)))
            return TextExternalFailed;
        if (pass == HexInternal && !external &&
            !NT_SUCCESS(LoaderRequest(extension, LoaderInternalMemory, address, data, length, FALSE)))
            return TextInternalFailed;
    }
}

// The firmware file's name is a plain file name inside the drivers folder, never a way out of it.
BOOLEAN IsPlainFileName(const WCHAR* name)
{
    for (ULONG i = 0; name[i]; ++i) {
        if (name[i] == u'/' || name[i] == u'\\' || name[i] == u':')
            return FALSE;
        if (name[i] == u'.' && name[i + 1] == u'.')
            return FALSE;
    }
    return TRUE;
}

BOOLEAN ReadWholeFile(HANDLE file, PUCHAR buffer, ULONG size)
{
    ULONG done = 0;
    while (done < size) {
        IO_STATUS_BLOCK ioStatus{};
        LARGE_INTEGER offset;
        offset.QuadPart = done;
        const NTSTATUS status = ZwReadFile(file, nullptr, nullptr, nullptr, &ioStatus, buffer + done, size - done,
                                           &offset, nullptr);
        if (!NT_SUCCESS(status) || ioStatus.Information == 0)
            return FALSE;
        done += static_cast<ULONG>(ioStatus.Information);
    }
    return TRUE;
}

// Reads the firmware file into pool memory that the caller frees; failures are logged with their texts.
NTSTATUS ReadFirmwareFile(DEVICE_EXTENSION* extension, PUCHAR* contents, ULONG* size)
{
    const WCHAR* name = extension->Parameters.FirmwareFile;
    if (!IsPlainFileName(name)) {
        LogError(extension, "Unable to open FX firmware file.");
        return STATUS_OBJECT_NAME_INVALID;
    }
    ULONG nameChars = 0;
    while (name[nameChars])
        ++nameChars;
    const ULONG pathBytes = static_cast<ULONG>((sizeof(FirmwareFolder) / sizeof(WCHAR) + nameChars) * sizeof(WCHAR));
    auto* pathBuffer = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, pathBytes, TagFirmware));
    if (!pathBuffer) {
        LogError(extension, "Unable to allocate string buffer.");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UNICODE_STRING path{0, static_cast<USHORT>(pathBytes), pathBuffer};
    RtlAppendUnicodeToString(&path, FirmwareFolder);
    RtlAppendUnicodeToString(&path, name);

    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK ioStatus{};
    HANDLE file = nullptr;
    NTSTATUS status = ZwCreateFile(&file, GENERIC_READ, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_NORMAL,
                                   FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                                   nullptr, 0);
    ExFreePoolWithTag(pathBuffer, TagFirmware);
    if (!NT_SUCCESS(status)) {
        LogError(extension, "Unable to open FX firmware file.");
        return status;
    }

    FILE_STANDARD_INFORMATION information{};
    status = ZwQueryInformationFile(file, &ioStatus, &information, sizeof(information), FileStandardInformation);
    if (!NT_SUCCESS(status)) {
        LogError(extension, "Unable to query file information for FX firmware file.");
        ZwClose(file);
        return status;
    }
    const LONGLONG length = information.EndOfFile.QuadPart;
    PUCHAR buffer = nullptr;
    if (length >= 0 && length <= FirmwareFileMaxBytes)
        buffer = static_cast<PUCHAR>(
            ExAllocatePoolWithTag(PagedPool, length > 0 ? static_cast<SIZE_T>(length) : 1, TagFirmware));
    if (!buffer) {
        LogError(extension, "Unable to allocate buffer for FX firmware file.");
        ZwClose(file);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!ReadWholeFile(file, buffer, static_cast<ULONG>(length))) {
        LogError(extension, "Unable to read from FX firmware file.");
        ExFreePoolWithTag(buffer, TagFirmware);
        ZwClose(file);
        return STATUS_UNSUCCESSFUL;
    }
    ZwClose(file);
    *contents = buffer;
    *size = static_cast<ULONG>(length);
    return STATUS_SUCCESS;
}

// Holds the CPU, loads external memory, holds again, loads internal memory, holds again and lets it run.
NTSTATUS LoadFirmware(DEVICE_EXTENSION* extension, const UCHAR* contents, ULONG size)
{
    if (!WriteCpuControl(extension, CpuHeldInReset)) {
        LogError(extension, TextInternalFailed);
        return STATUS_UNSUCCESSFUL;
    }
    const char* fault = RunHexPass(extension, contents, size, HexExternal);
    if (!fault && !WriteCpuControl(extension, CpuHeldInReset))
        fault = TextInternalFailed;
    if (!fault)
        fault = RunHexPass(extension, contents, size, HexInternal);
    if (!fault && !WriteCpuControl(extension, CpuHeldInReset))
        fault = TextInternalFailed;
    if (!fault && !WriteCpuControl(extension, CpuRunning))
        fault = TextInternalFailed;
    if (fault) {
        // A controller that stopped taking its firmware halfway stays held: running half a program is worse.
        LogError(extension, fault);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

} // namespace

const char* CheckFirmwareHex(const UCHAR* text, ULONG size)
{
    return RunHexPass(nullptr, text, size, HexCheck);
}

BOOLEAN DownloadControllerFirmware(DEVICE_EXTENSION* extension, NTSTATUS* status)
{
    *status = STATUS_SUCCESS;
    if (!extension->Parameters.FirmwareFile[0])
        return FALSE;
    if (extension->Parameters.Values[ParamFxBootloaderCheck]) {
        // A controller that runs its firmware already no longer answers its loader's requests.
        UCHAR probe[LoaderCheckLength];
        if (!NT_SUCCESS(LoaderRequest(extension, LoaderInternalMemory, 0, probe, sizeof(probe), TRUE)))
            return FALSE;
    }

    PUCHAR contents = nullptr;
    ULONG size = 0;
    *status = ReadFirmwareFile(extension, &contents, &size);
    if (!NT_SUCCESS(*status))
        return FALSE;
    // The whole file is checked before the controller is touched, so that a damaged file never leaves it
    // half-loaded and held in reset.
    if (const char* fault = RunHexPass(extension, contents, size, HexCheck)) {
        LogError(extension, fault);
        *status = STATUS_UNSUCCESSFUL;
    } else {
        *status = LoadFirmware(extension, contents, size);
    }
    ExFreePoolWithTag(contents, TagFirmware);
    return NT_SUCCESS(*status);
}

} // namespace driver
