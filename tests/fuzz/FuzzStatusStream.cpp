// The board's status stream, arriving in transfers of any size: messages are taken whole, the device's
// state follows, and nothing is read past what arrived.
#include "show/UsbDevRT.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte sets the transfer size (1..64 bytes, a full-speed packet at most).
    const size_t transfer = data[0] % 64 + 1;
    show::TUsbDevice device;
    int statuses = 0;
    device.OnStatus = [&statuses](show::TUsbDevice&, uint8_t) { ++statuses; };
    device.OnCueHeaderEcho = [&statuses](show::TUsbDevice&, uint16_t) { ++statuses; };
    show::TUsbReadThread reader(device, show::PipeType::Status);
    for (size_t at = 1; at < size; at += transfer) {
        const size_t count = std::min(transfer, size - at);
        reader.HandleStatusData(data + at, static_cast<uint32_t>(count));
    }
    return 0;
}
