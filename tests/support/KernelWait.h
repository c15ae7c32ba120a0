#pragma once

#include <string>

#include "platform/kernel/Kernel.h"
#include "tests/support/TestEnv.h"

namespace support {

// The hang limit as a kernel wait's relative time-out (negative, in 100 ns units).
inline kernel::LARGE_INTEGER KernelHangLimit() {
    kernel::LARGE_INTEGER limit;
    limit.QuadPart = -std::chrono::duration_cast<std::chrono::microseconds>(HangLimit).count() * 10;
    return limit;
}

// Waits for a kernel dispatcher object, within the hang limit; a wait that runs out ends the binary with
// what it waited for, since the request or callback behind it may still write to the test's memory.
inline void WaitOrHang(kernel::PVOID object, const std::string& what) {
    using namespace kernel;
    LARGE_INTEGER limit = KernelHangLimit();
    if (KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &limit) != STATUS_SUCCESS)
        Hung(what);
}

} // namespace support
