/*
 * Reads the device's tuning values from its driver registry key into REGISTRY_PARAMETERS, and
 * writes text entries to the system error log. ReadRegistryParameters first fills every slot from
 * ParameterTable's defaults. It then overwrites each slot with a valid DWORD found in the key,
 * creates missing entries marked WriteBack, and reads three strings. Finally it clamps the
 * isochronous packet count and turns four raw power numbers into DEVICE_POWER_STATE values,
 * whether or not the key could be opened.
 */
#include "driver/Driver.h"

#include <cstring>

using namespace kernel;

namespace driver {

namespace {

// A row gives the value name, the value kept when the key holds no valid DWORD, and whether a
// missing entry is created; its index is the slot in Values.
struct PARAMETER_DEFINITION {
    PCWSTR Name;
    ULONG Default;
    BOOLEAN WriteBack; // a missing value is written into the key with its default
};

// In the order of REGISTRY_PARAMETER.
const PARAMETER_DEFINITION ParameterTable[PARAMETER_COUNT] = {
    {u"RequestTimeout", 1000, TRUE},
    {u"ShortTransferOk", 1, TRUE},
    {u"UnconfigureOnClose", 1, TRUE},
    {u"ResetDeviceOnClose", 0, TRUE},
    {u"EnableRemoteWakeup", 0, TRUE},
    {u"MaxIsoPackets", 512, TRUE},
    {u"PowerStateOnOpen", 0, TRUE},
    {u"PowerStateOnClose", 0, TRUE},
    {u"MinPowerStateUsed", 3, TRUE},
    {u"MinPowerStateUnused", 3, TRUE},
    {u"AbortPipesOnPowerDown", 1, TRUE},
    {u"SuppressPnPRemoveDlg", 1, FALSE},
    {u"DeferCancelledIrps", 1, FALSE},
    {u"CheckPidOnUnconfig", 1, FALSE},
    {u"ConfigIndex", ConfigIndexNone, FALSE},
    {u"Interface", 0, FALSE},
    {u"AlternateSetting", 0, FALSE},
    {u"MaxTransferSize", 0xFFFF, FALSE},
    {u"DisableDefaultInterface", 0, FALSE},
    {u"FxBootloaderCheck", 1, FALSE},
    {u"FxExtRamBase", 0x2000, FALSE},
};

constexpr ULONG PowerStateOfDefault = 0xFFFFFFFF; // -1 in the registry means D0

// Examples: 0 and all-ones give D0, 1 and 2 give D1 and D2, and anything else, such as 3 or 7,
// falls to D3, so every input yields a state in D0..D3.
DEVICE_POWER_STATE PowerStateFromValue(ULONG value)
{
    switch (value) {
    case 0:
    case PowerStateOfDefault:
        return PowerDeviceD0;
    case 1:
        return PowerDeviceD1;
    case 2:
        return PowerDeviceD2;
    default:
        return PowerDeviceD3;
    }
}

// A DWORD value; false when it is missing (missing is set) or not a 4-byte DWORD.
BOOLEAN QueryDword(HANDLE key, PCWSTR name, ULONG* value, BOOLEAN* missing)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    // The buffer holds exactly the header plus one ULONG, so a longer value makes the query fail
    // with a buffer status.
    alignas(8) UCHAR buffer[offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof(ULONG)];
    ULONG resultLength = 0;
    const NTSTATUS status =
        ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof(buffer), &resultLength);
    *missing = status == STATUS_OBJECT_NAME_NOT_FOUND;
    // Only a not-found status counts as missing; other failures, such as an oversized value,
    // return FALSE and never lead to a write-back.
    if (!NT_SUCCESS(status))
        return FALSE;
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    // Both type and length must match, so a 4-byte REG_BINARY or an 8-byte REG_QWORD is rejected.
    if (info->Type != REG_DWORD || info->DataLength != sizeof(ULONG))
        return FALSE;
    RtlCopyMemory(value, info->Data, sizeof(ULONG));
    return TRUE;
}

// A string value of at most maxChars characters; false when missing, of another type or too long.
BOOLEAN QueryString(HANDLE key, PCWSTR name, WCHAR* text, ULONG maxChars)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    constexpr ULONG Header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // The buffer is sized for the largest caller, so maxChars must not exceed
    // FirmwareFileMaxChars, because length is passed as the buffer size.
    alignas(8) UCHAR buffer[Header + (FirmwareFileMaxChars + 1) * sizeof(WCHAR)];
    // There is room for maxChars characters and one terminator, and a longer value fails the
    // query, so on success chars is at most maxChars + 1 and text must hold that many.
    const ULONG length = Header + (maxChars + 1) * sizeof(WCHAR);
    ULONG resultLength = 0;
    const NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, length, &resultLength);
    if (!NT_SUCCESS(status))
        return FALSE;
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    if (info->Type != REG_SZ && info->Type != REG_EXPAND_SZ)
        return FALSE;
    ULONG chars = info->DataLength / sizeof(WCHAR);
    RtlCopyMemory(text, info->Data, chars * sizeof(WCHAR));
    // Trailing NULs are stripped before the length test, so a value of exactly maxChars characters
    // stored with its terminator passes: maxChars 8 and 18 data bytes give 9 chars, then 8.
    while (chars > 0 && text[chars - 1] == 0)
        --chars;
    if (chars > maxChars)
        return FALSE;
    text[chars] = 0;
    return TRUE;
}

// The base of the device and link names becomes part of object names: letters, digits and '_' only.
BOOLEAN IsValidBaseName(const WCHAR* name)
{
    ULONG length = 0;
    // The scan stops at the first character that is not allowed, and the final test rejects empty
    // or overlong names: "Dev_1" passes, while "Dev-1" fails at '-'.
    for (; name[length]; ++length) {
        const WCHAR c = name[length];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !digit && c != u'_')
            return FALSE;
    }
    return length > 0 && length <= DeviceBaseNameMaxChars;
}

} // namespace

void ReadRegistryParameters(PDEVICE_OBJECT pdo, PVOID logObject, REGISTRY_PARAMETERS* parameters)
{
    // Zeroing leaves all three strings empty and HasUserInterfaceGuidText FALSE, which is what
    // callers see when the key cannot be opened.
    RtlZeroMemory(parameters, sizeof(*parameters));
    for (ULONG i = 0; i < PARAMETER_COUNT; ++i)
        parameters->Values[i] = ParameterTable[i].Default;

    HANDLE key = nullptr;
    // KEY_ALL_ACCESS covers the default write-back below; on failure only the defaults remain, and
    // the clamping and power mapping still run.
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) {
        WriteEventLogEntry(logObject, STROVA_EVENT_ERROR, "Unable to open device-specific registry key.");
    } else {
        for (ULONG i = 0; i < PARAMETER_COUNT; ++i) {
            ULONG value;
            BOOLEAN missing;
            // A value that is present but has the wrong type keeps the default and is left
            // untouched in the key, since write-back happens only for a missing name.
            if (QueryDword(key, ParameterTable[i].Name, &value, &missing)) {
                parameters->Values[i] = value;
            } else if (missing && ParameterTable[i].WriteBack) {
                UNICODE_STRING name;
                RtlInitUnicodeString(&name, ParameterTable[i].Name);
                ULONG defaultValue = ParameterTable[i].Default;
                // The result of the write is ignored, because the default is already in Values.
                ZwSetValueKey(key, &name, 0, REG_DWORD, &defaultValue, sizeof(defaultValue));
            }
        }
        parameters->HasUserInterfaceGuidText =
            QueryString(key, u"DriverUserInterfaceGuid", parameters->UserInterfaceGuidText, GuidTextMaxChars);
        // An unreadable or invalid base name is cleared to empty rather than left partly filled.
        if (!QueryString(key, u"DriverDeviceBaseName", parameters->DeviceBaseName, DeviceBaseNameMaxChars) ||
            !IsValidBaseName(parameters->DeviceBaseName))
            parameters->DeviceBaseName[0] = 0;
        if (!QueryString(key, u"FxFwFile", parameters->FirmwareFile, FirmwareFileMaxChars))
            parameters->FirmwareFile[0] = 0;
        ZwClose(key);
    }

    // Clamping also applies to defaults, so MaxIsoPackets always ends within
    // MaxIsoPacketsMin..MaxIsoPacketsMax.
    ULONG& isoPackets = parameters->Values[ParamMaxIsoPackets];
    if (isoPackets < MaxIsoPacketsMin)
        isoPackets = MaxIsoPacketsMin;
    if (isoPackets > MaxIsoPacketsMax)
        isoPackets = MaxIsoPacketsMax;
    parameters->PowerStateOnOpen = PowerStateFromValue(parameters->Values[ParamPowerStateOnOpen]);
    parameters->PowerStateOnClose = PowerStateFromValue(parameters->Values[ParamPowerStateOnClose]);
    parameters->MinPowerStateUsed = PowerStateFromValue(parameters->Values[ParamMinPowerStateUsed]);
    parameters->MinPowerStateUnused = PowerStateFromValue(parameters->Values[ParamMinPowerStateUnused]);
}

void WriteEventLogEntry(PVOID ioObject, NTSTATUS errorCode, const char* text)
{
    constexpr ULONG Header = sizeof(IO_ERROR_LOG_PACKET);
    ULONG chars = static_cast<ULONG>(std::strlen(text));
    // This is how many characters fit after the packet header, minus one for the terminator;
    // longer text is cut to this length.
    const ULONG room = (ERROR_LOG_MAXIMUM_SIZE - Header) / sizeof(WCHAR) - 1;
    if (chars > room)
        chars = room;
    // Because chars is at most room, the size never exceeds ERROR_LOG_MAXIMUM_SIZE and fits the
    // UCHAR that IoAllocateErrorLogEntry takes; a 10-character text needs Header + 22 bytes.
    const auto size = static_cast<UCHAR>(Header + (chars + 1) * sizeof(WCHAR));
    auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(ioObject, size));
    // If allocation fails, the entry is dropped silently.
    if (!packet)
        return;
    RtlZeroMemory(packet, size);
    packet->ErrorCode = errorCode;
    packet->NumberOfStrings = 1;
    // DumpDataSize stays zero from the clear, so the only string starts right after the fixed
    // header.
    packet->StringOffset = static_cast<USHORT>(Header);
    auto* strings = reinterpret_cast<UCHAR*>(packet) + Header;
    for (ULONG i = 0; i <= chars; ++i) {
        // Each byte is widened to one WCHAR with no code-page conversion, and the final pass
        // writes the terminator.
        const WCHAR c = i < chars ? static_cast<WCHAR>(static_cast<UCHAR>(text[i])) : 0;
        RtlCopyMemory(strings + i * sizeof(WCHAR), &c, sizeof(c));
    }
    IoWriteErrorLogEntry(packet);
}

} // namespace driver
