// What the kernel catches and simulates as Driver Verifier does: power IRPs serialised per device until
// PoStartNextPowerIrp, a dispatch routine that returns holding a mutex, and the low-resources run.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"

using namespace kernel;

namespace {

// The same device type goes into the control code and into IoCreateDevice in SetUp, so
// CodeKeepMutex addresses the device the fixture makes.
constexpr ULONG TestDeviceType = 0x8124;
// DeviceControl waits on g_mutex for this code and never releases it, so its dispatch routine
// returns still owning the mutex.
constexpr ULONG CodeKeepMutex = CTL_CODE(TestDeviceType, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG TestTag = PoolTag("Vtst");

// Guards g_powerIrps and g_powerDone. HoldPower and PowerDone, called by the kernel, fill them
// while the test thread reads them.
std::mutex g_lock;
// Held power IRPs in arrival order. The tests pick IRPs out by this order, so index 1 is whichever
// IRP arrived second.
std::vector<PIRP> g_powerIrps;
// One status per PowerDone call, that is, per completed PoRequestPowerIrp request.
std::vector<NTSTATUS> g_powerDone;
// Re-initialised in every SetUp, so a death test that leaves it owned does not affect the next
// test.
KMUTEX g_mutex;

// Every power IRP is held until the test lets it go.
NTSTATUS HoldPower(PDEVICE_OBJECT, PIRP irp)
{
    // The IRP is marked pending before STATUS_PENDING is returned, because Finish completes it
    // later from the test thread.
    IoMarkIrpPending(irp);
    std::scoped_lock lock(g_lock);
    g_powerIrps.push_back(irp);
    return STATUS_PENDING;
}

NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode == CodeKeepMutex)
        KeWaitForSingleObject(&g_mutex, Executive, KernelMode, FALSE, nullptr);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS OtherMajor(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS VerifierDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // Every slot gets OtherMajor first, so no major function is left empty. Power and device
    // control are overridden after this loop; the other order would lose them.
    for (auto& dispatch : driver->MajorFunction)
        dispatch = OtherMajor;
    driver->MajorFunction[IRP_MJ_POWER] = HoldPower;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    return STATUS_SUCCESS;
}

// Completion callback passed to PoRequestPowerIrp. It only records the final status.
void PowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID, PIO_STATUS_BLOCK ioStatus)
{
    std::scoped_lock lock(g_lock);
    g_powerDone.push_back(ioStatus->Status);
}

size_t HeldCount()
{
    std::scoped_lock lock(g_lock);
    return g_powerIrps.size();
}

// Waits (bounded) until the driver holds `count` power IRPs.
bool WaitHeld(size_t count)
{
    // The ten-second bound turns an IRP that never reaches the driver into a failure rather than a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (HeldCount() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// PoStartNextPowerIrp is called before IoCompleteRequest because the IRP must not be touched once
// completed. With startNext false, the kernel's check for a missing call is triggered.
void Finish(PIRP irp, bool startNext)
{
    if (startNext)
        PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

class Verifier : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive each test, so they are emptied before the driver can receive
        // anything.
        g_powerIrps.clear();
        g_powerDone.clear();
        KeInitializeMutex(&g_mutex, 0);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Driver\\kverify");
        ASSERT_EQ(IoCreateDriver(&name, VerifierDriverEntry), STATUS_SUCCESS);
        m_driver = IoFindDriver(u"\\Driver\\kverify");
        UNICODE_STRING deviceName;
        RtlInitUnicodeString(&deviceName, u"\\Device\\KVerify");
        ASSERT_EQ(IoCreateDevice(m_driver, 0, &deviceName, TestDeviceType, 0, FALSE, &m_device), STATUS_SUCCESS);
        // The initializing flag is cleared as a driver does when its device is ready, so requests
        // can be sent to it.
        m_device->Flags &= ~DO_DEVICE_INITIALIZING;
    }

    void TearDown() override
    {
        IoDeleteDevice(m_device);
        IoDeleteDriver(m_driver);
    }

    NTSTATUS RequestPower(UCHAR minor, DEVICE_POWER_STATE state)
    {
        POWER_STATE power;
        power.DeviceState = state;
        // The request's completion is routed to PowerDone. While HoldPower keeps the IRP, the call
        // returns STATUS_PENDING.
        return PoRequestPowerIrp(m_device, minor, power, PowerDone, nullptr, nullptr);
    }

    // Declared as a fixture member, so it is constructed before SetUp makes the driver and device.
    KernelSystem m_kernel;
    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_device = nullptr;
};

TEST_F(Verifier, APowerIrpWaitsUntilTheDriverStartsTheNextOne)
{
    ASSERT_EQ(RequestPower(IRP_MN_SET_POWER, PowerDeviceD3), STATUS_PENDING);
    ASSERT_TRUE(WaitHeld(1));
    EXPECT_EQ(RequestPower(IRP_MN_SET_POWER, PowerDeviceD0), STATUS_PENDING);
    EXPECT_EQ(RequestPower(IRP_MN_WAIT_WAKE, PowerDeviceD0), STATUS_PENDING);
    ASSERT_TRUE(WaitHeld(2));
    // The pause gives a wrongly released set-power IRP time to arrive, so the count check below
    // means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(HeldCount(), 2u) << "only the wait-wake IRP passes a set-power IRP in progress";
    const PIRP first = g_powerIrps[0];
    const PIRP waitWake = g_powerIrps[1];
    EXPECT_EQ(IoGetCurrentIrpStackLocation(waitWake)->MinorFunction, IRP_MN_WAIT_WAKE);

    // Starting the next power IRP releases the queued D0 set-power IRP to HoldPower, where it
    // becomes index 2.
    Finish(first, true);
    ASSERT_TRUE(WaitHeld(3)) << "the held-back IRP comes once the first one lets it";
    const PIRP second = g_powerIrps[2];
    EXPECT_EQ(IoGetCurrentIrpStackLocation(second)->Parameters.Power.State.DeviceState, PowerDeviceD0);
    Finish(second, true);
    Finish(waitWake, true);
    std::scoped_lock lock(g_lock);
    // Three statuses: D3, D0 and wait-wake.
    EXPECT_EQ(g_powerDone.size(), 3u);
}

using VerifierDeathTest = Verifier;

TEST_F(VerifierDeathTest, PowerIrpsMustStartTheNextOneOnce)
{
    // The threadsafe style runs each death statement in a freshly started test binary, not in a
    // fork of a process whose kernel threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RequestPower(IRP_MN_SET_POWER, PowerDeviceD2);
            WaitHeld(1);
            Finish(g_powerIrps[0], false);
        },
        "did not call PoStartNextPowerIrp");
    // A query-power IRP is used here: starting the next IRP twice for one IRP is what stops the
    // run.
    EXPECT_DEATH(
        {
            RequestPower(IRP_MN_QUERY_POWER, PowerDeviceD2);
            WaitHeld(1);
            PoStartNextPowerIrp(g_powerIrps[0]);
            PoStartNextPowerIrp(g_powerIrps[0]);
        },
        "called twice");
}

TEST_F(VerifierDeathTest, ADispatchRoutineThatReturnsHoldingAMutexStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PFILE_OBJECT file;
            IoUserOpen(u"\\Device\\KVerify", &file);
            IoUserDeviceControl(file, CodeKeepMutex, nullptr, 0, nullptr, 0, {});
        },
        "returned holding 1 mutex");
    // A mutex freed while the dispatch routine waits for it is taken for the routine by the thread that frees
    // it: it still counts as held by the routine's thread, not by the one that let it go.
    EXPECT_DEATH(
        {
            KeWaitForSingleObject(&g_mutex, Executive, KernelMode, FALSE, nullptr);
            std::thread caller([] {
                // This thread blocks inside the dispatch routine because the test thread owns
                // g_mutex. It gets the mutex only when KeReleaseMutex runs.
                PFILE_OBJECT file;
                IoUserOpen(u"\\Device\\KVerify", &file);
                IoUserDeviceControl(file, CodeKeepMutex, nullptr, 0, nullptr, 0, {});
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            KeReleaseMutex(&g_mutex, FALSE);
            caller.join();
        },
        "returned holding 1 mutex");
}

TEST(LowResources, TheNumberedRequestFailsAndNoOther)
{
    KernelSystem kernel;
    // Requests are counted from 0 across pool, MDL and other allocations. With 1, the first
    // allocation succeeds, the second returns null and the MDL succeeds.
    FailResourceRequestAt(1);
    PVOID first = ExAllocatePoolWithTag(NonPagedPool, 16, TestTag);
    PVOID second = ExAllocatePoolWithTag(NonPagedPool, 16, TestTag);
    UCHAR data[16];
    PMDL third = IoAllocateMdl(data, sizeof(data), FALSE, FALSE, nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // True because the numbered request came. Ending the run lets later allocations succeed.
    EXPECT_TRUE(EndResourceFailures());
    PVOID after = ExAllocatePoolWithTag(NonPagedPool, 16, TestTag);
    EXPECT_NE(after, nullptr) << "the run has ended";

    // Only one request (number 0) follows, so number 5 never comes and nothing fails.
    FailResourceRequestAt(5);
    PIO_WORKITEM item = IoAllocateWorkItem(nullptr);
    EXPECT_NE(item, nullptr);
    EXPECT_FALSE(EndResourceFailures()) << "no request of that number came";

    IoFreeWorkItem(item);
    IoFreeMdl(third);
    // second is null, so it is not freed.
    ExFreePoolWithTag(first, TestTag);
    ExFreePoolWithTag(after, TestTag);
}

} // namespace
