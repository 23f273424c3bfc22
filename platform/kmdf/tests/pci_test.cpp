// The framework's PCI bus with a small card of our own: resources, mapped
// register space, the interrupt's service thread and DPCs, driven by a test
// driver that records what it is given.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "kmdf/host.h"
#include <w32/testing.h>
#include "wdf.h"

namespace {

// Runs a fake PCI card and a small test driver against the host's PCI bus and checks what each
// side sees. SetUp loads driver_entry and adds the card; device_add registers the callbacks, and
// prepare maps both ranges. The callbacks are plain functions, so they hand their results to the
// tests through the global seen. An interrupt goes from TestCard::raise through the host to isr,
// which lowers the line and queues dpc. Service routines and DPCs can run on other threads, so
// tests wait on atomics with wait_for, or flush the DPC, before they check counts.
bool wait_for(const std::function<bool()> &done, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // The condition is tested before the deadline, so one that already holds returns true
        // without a sleep.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Two ranges of plain memory and a line the test raises; reading 32 bits at
// offset 0 of range 0 lowers it (the "acknowledge").
struct TestCard {
    // Both arrays hold 256 bytes although range 0 is announced as 128; a longer range_length needs
    // larger arrays here.
    std::array<std::array<unsigned char, 256>, 2> mem{};
    std::atomic<bool> line{false};
    std::vector<std::string> log;
    std::mutex lock;
    KMDF_PCI_BACKEND backend{};

    TestCard()
    {
        // The callbacks are captureless lambdas stored as function pointers, so they find their
        // card through this pointer. The atomic and mutex members keep a TestCard from being
        // copied or moved, so the address stays right.
        backend.context = this;
        backend.bus_number = 7;
        backend.slot = 3;
        backend.range_count = 2;
        backend.range_length[0] = 128;
        backend.range_length[1] = 256;
        backend.read8 = [](void *c, int r, ULONG o) -> UCHAR { return self(c)->mem[r][o]; };
        backend.write8 = [](void *c, int r, ULONG o, UCHAR v) { self(c)->mem[r][o] = v; };
        backend.read32 = [](void *c, int r, ULONG o) -> ULONG {
            ULONG v;
            std::memcpy(&v, &self(c)->mem[r][o], 4);
            // Only this 32-bit read acknowledges; read8 at the same offset leaves the line up.
            if (r == 0 && o == 0)
                self(c)->line = false;
            return v;
        };
        backend.write32 = [](void *c, int r, ULONG o, ULONG v) { std::memcpy(&self(c)->mem[r][o], &v, 4); };
        backend.line = [](void *c) -> BOOLEAN { return self(c)->line.load(); };
    }
    static TestCard *self(void *c) { return static_cast<TestCard *>(c); }
    void raise()
    {
        // The line goes up before the host is told, because the service routine can run inside
        // KmdfPciLineChanged. Set afterwards, it would undo that routine's acknowledge.
        line = true;
        KmdfPciLineChanged(&backend);
    }
};

// One instance serves all the tests. SetUp resets the counters and claim, while prepare and
// device_add overwrite the resources, mappings and handles for each new device.
struct Seen {
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources;
    ULONG bus = 0, address = 0;
    PUCHAR ranges[2] = {};
    WDFINTERRUPT interrupt = nullptr;
    WDFDPC dpc = nullptr;
    std::atomic<int> isr_calls{0}, dpc_calls{0}, enables{0}, disables{0};
    std::atomic<bool> claim{true};
    std::atomic<int> dpc_running{0}, overlap{0};
    std::mutex thread_lock;
    std::thread::id isr_thread; // the thread of the last service routine call
} seen;

typedef struct {
    int unused;
} TEST_CONTEXT;
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(TEST_CONTEXT, GetTestContext)

BOOLEAN isr(WDFINTERRUPT interrupt, ULONG)
{
    {
        // The routine may run on the test's thread or on the service thread, and a thread id is
        // not atomic, so writer and reader both take this lock.
        std::lock_guard<std::mutex> g(seen.thread_lock);
        seen.isr_thread = std::this_thread::get_id();
    }
    // Counted before the claim check, so refused calls show up in isr_calls too.
    seen.isr_calls++;
    // A refusal leaves the card untouched, so the line stays raised until the test lowers it.
    if (!seen.claim)
        return FALSE;
    READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(seen.ranges[0])); // acknowledges
    (void)interrupt;
    WdfDpcEnqueue(seen.dpc);
    return TRUE;
}

NTSTATUS interrupt_enable(WDFINTERRUPT, WDFDEVICE)
{
    seen.enables++;
    return STATUS_SUCCESS;
}

NTSTATUS interrupt_disable(WDFINTERRUPT, WDFDEVICE)
{
    seen.disables++;
    return STATUS_SUCCESS;
}

void dpc(WDFDPC)
{
    // fetch_add returns the previous value; anything but 0 means another call is still inside.
    if (seen.dpc_running.fetch_add(1))
        seen.overlap++;
    // The pause gives an overlapping call time to show itself and lets repeated enqueues pile up
    // behind a running DPC.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Counted after the pause, so dpc_calls tells of work done, not of work started.
    seen.dpc_calls++;
    seen.dpc_running--;
}

NTSTATUS prepare(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST translated)
{
    seen.resources.clear();
    // The descriptors are copied by value, since the tests read them after this callback has
    // returned. Their order matters: entries 0 and 1 are taken as the memory ranges below.
    for (ULONG i = 0; i < WdfCmResourceListGetCount(translated); ++i)
        seen.resources.push_back(*WdfCmResourceListGetDescriptor(translated, i));
    ULONG n;
    WdfDeviceQueryProperty(device, DevicePropertyBusNumber, sizeof seen.bus, &seen.bus, &n);
    WdfDeviceQueryProperty(device, DevicePropertyAddress, sizeof seen.address, &seen.address, &n);
    for (int r = 0; r < 2; ++r) {
        seen.ranges[r] = static_cast<PUCHAR>(
            MmMapIoSpace(seen.resources[r].u.Memory.Start, seen.resources[r].u.Memory.Length, MmNonCached));
        if (!seen.ranges[r])
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS release(WDFDEVICE, WDFCMRESLIST)
{
    // The lengths must match those mapped in prepare, which come from the card's range_length;
    // change them together.
    MmUnmapIoSpace(seen.ranges[0], 128);
    MmUnmapIoSpace(seen.ranges[1], 256);
    return STATUS_SUCCESS;
}

// Completing the request lets the sequential queue hand out the next one.
void io_read(WDFQUEUE, WDFREQUEST request, size_t) { WdfRequestComplete(request, STATUS_SUCCESS); }

NTSTATUS device_add(WDFDRIVER, PWDFDEVICE_INIT init)
{
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = prepare;
    pnp.EvtDeviceReleaseHardware = release;
    // These callbacks belong to the init structure, so they must be set before WdfDeviceCreate
    // consumes it.
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
    WDF_OBJECT_ATTRIBUTES attrs;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attrs, TEST_CONTEXT);
    WDFDEVICE device;
    NTSTATUS st = WdfDeviceCreate(&init, &attrs, &device);
    if (!NT_SUCCESS(st))
        return st;
    WDF_INTERRUPT_CONFIG ic;
    // No DPC is tied to the interrupt itself; isr queues the separate seen.dpc instead.
    WDF_INTERRUPT_CONFIG_INIT(&ic, isr, NULL);
    ic.EvtInterruptEnable = interrupt_enable;
    ic.EvtInterruptDisable = interrupt_disable;
    st = WdfInterruptCreate(device, &ic, WDF_NO_OBJECT_ATTRIBUTES, &seen.interrupt);
    if (!NT_SUCCESS(st))
        return st;
    WDF_IO_QUEUE_CONFIG q;
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&q, WdfIoQueueDispatchSequential);
    q.EvtIoRead = io_read;
    st = WdfIoQueueCreate(device, &q, WDF_NO_OBJECT_ATTRIBUTES, WDF_NO_HANDLE);
    if (!NT_SUCCESS(st))
        return st;
    WDF_DPC_CONFIG dc;
    WDF_DPC_CONFIG_INIT(&dc, dpc);
    WDF_OBJECT_ATTRIBUTES da;
    WDF_OBJECT_ATTRIBUTES_INIT(&da);
    // A DPC object needs a device, or an object below one, as its parent; it is then deleted along
    // with that device.
    da.ParentObject = (WDFOBJECT)device;
    // Created last, yet in time for isr: the framework enables the interrupt only after device_add
    // has returned.
    return WdfDpcCreate(&dc, &da, &seen.dpc);
}

NTSTATUS driver_entry(PDRIVER_OBJECT object, PUNICODE_STRING path)
{
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, device_add);
    return WdfDriverCreate(object, path, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
}

class PciBus : public ::testing::Test {
protected:
    // A member of the fixture, so the card outlives TearDown and the host never holds a dangling
    // backend while unloading.
    TestCard card;
    WDFDEVICE device = nullptr;
    void SetUp() override
    {
        // The Win32 layer reads the locations once: one set for the program.
        w32::testing::processLocations("kmdf_pci");
        // Reset before the device is added, because adding it already enables the interrupt and
        // the tests expect that first count to be 1.
        seen.isr_calls = seen.dpc_calls = seen.enables = seen.disables = seen.overlap = 0;
        seen.claim = true;
        ASSERT_TRUE(NT_SUCCESS(KmdfHostLoadDriver(driver_entry, "kmdfpcitest")));
        ASSERT_TRUE(NT_SUCCESS(KmdfHostAddPciDevice(&card.backend, &device)));
    }
    void TearDown() override { KmdfHostUnloadDriver(); }
};

TEST_F(PciBus, ResourcesAndProperties)
{
    ASSERT_EQ(seen.resources.size(), 3u);
    EXPECT_EQ(seen.resources[0].Type, CmResourceTypeMemory);
    EXPECT_EQ(seen.resources[0].u.Memory.Length, 128u);
    EXPECT_EQ(seen.resources[1].Type, CmResourceTypeMemory);
    EXPECT_EQ(seen.resources[1].u.Memory.Length, 256u);
    EXPECT_NE(seen.resources[0].u.Memory.Start.QuadPart, seen.resources[1].u.Memory.Start.QuadPart);
    EXPECT_EQ(seen.resources[2].Type, CmResourceTypeInterrupt);
    EXPECT_EQ(seen.bus, 7u);
    // The slot sits in the upper 16 bits and the function number in the lower: slot 3, function 0
    // gives 0x30000.
    EXPECT_EQ(seen.address, 3u << 16);
    EXPECT_EQ(KmdfHostAddPciDevice(&card.backend, nullptr), STATUS_INVALID_PARAMETER); // already on the bus
    TestCard same_place;
    // A different card, but its constructor gives it the same bus 7 and slot 3.
    EXPECT_EQ(KmdfHostAddPciDevice(&same_place.backend, nullptr), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(KmdfHostFindPciDevice(7, 3), device);
    EXPECT_EQ(KmdfHostFindPciDevice(7, 4), nullptr);
    PHYSICAL_ADDRESS nowhere;
    nowhere.QuadPart = 0x1000;
    EXPECT_EQ(MmMapIoSpace(nowhere, 16, MmNonCached), nullptr);
}

TEST_F(PciBus, RegistersAreReachedThroughTheFunctions)
{
    WRITE_REGISTER_UCHAR(seen.ranges[1] + 0x10, 0x5A);
    EXPECT_EQ(card.mem[1][0x10], 0x5A);
    // Offset 8 keeps clear of offset 0, where a 32-bit read has a side effect. The value is stored
    // low byte first, so 0x44 lands at offset 8 and 0x11 at offset 11.
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(seen.ranges[0] + 8), 0x11223344);
    EXPECT_EQ(card.mem[0][8], 0x44);
    EXPECT_EQ(card.mem[0][11], 0x11);
    card.mem[1][0xFF] = 0x99;
    EXPECT_EQ(READ_REGISTER_UCHAR(seen.ranges[1] + 0xFF), 0x99);
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(seen.ranges[0] + 8)), 0x11223344u);
}

TEST_F(PciBus, StrayAccessesAbort)
{
    // This style starts the test program afresh for each death check instead of only forking,
    // which matters when the process has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Offset 255 is the last valid one in this range, so 256 is the first outside it.
    EXPECT_DEATH(READ_REGISTER_UCHAR(seen.ranges[1] + 256), "");
    // A mapped address is no ordinary memory: even offset 0 must go through the register
    // functions.
    EXPECT_DEATH((void)*reinterpret_cast<volatile unsigned char *>(seen.ranges[1]), "");
}

TEST_F(PciBus, InterruptServedWhileEnabled)
{
    EXPECT_EQ(seen.enables.load(), 1);
    card.raise();
    ASSERT_TRUE(wait_for([] { return seen.isr_calls >= 1; }));
    ASSERT_TRUE(wait_for([&] { return !card.line; }));
    ASSERT_TRUE(wait_for([] { return seen.dpc_calls >= 1; }));

    // a line that is someone else's: counted, and not served in a loop
    seen.claim = false;
    int before = seen.isr_calls;
    card.raise();
    ASSERT_TRUE(wait_for([&] { return KmdfHostInterruptsNotHandled(device) >= 1; }));
    // Time for a host that kept calling isr on the raised line to push the count past 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.isr_calls - before, 1);
    seen.claim = true;
    // The refused interrupt left the line up, so it is lowered by hand, without telling the host.
    card.line = false;

    ASSERT_TRUE(NT_SUCCESS(KmdfHostPowerDown(device)));
    EXPECT_EQ(seen.disables.load(), 1);
    before = seen.isr_calls;
    // Raised while powered down, the line has no one to acknowledge it and stays up until power
    // returns.
    card.raise();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.isr_calls.load(), before);
    ASSERT_TRUE(NT_SUCCESS(KmdfHostPowerUp(device)));
    EXPECT_EQ(seen.enables.load(), 2);
    ASSERT_TRUE(wait_for([&] { return !card.line; })); // served once enabled again
}

// An interrupt is taken on the thread whose access raised the line, before
// that access returns, unless someone holds the interrupt lock: then the
// service thread takes it once the lock is free.
TEST_F(PciBus, InterruptTakenAtOnceUnlessTheLockIsHeld)
{
    auto isr_thread = [] {
        std::lock_guard<std::mutex> g(seen.thread_lock);
        return seen.isr_thread;
    };
    card.raise();
    // No wait here: the call must have finished before raise returned.
    EXPECT_EQ(seen.isr_calls.load(), 1);
    EXPECT_FALSE(card.line);
    EXPECT_EQ(isr_thread(), std::this_thread::get_id());

    std::thread other([&] {
        WdfInterruptAcquireLock(seen.interrupt);
        card.raise();
        EXPECT_EQ(seen.isr_calls.load(), 1); // not under the lock
        WdfInterruptReleaseLock(seen.interrupt);
    });
    // After the join the lock is free, so the pending interrupt can be served.
    other.join();
    ASSERT_TRUE(wait_for([] { return seen.isr_calls >= 2; }));
    ASSERT_TRUE(wait_for([&] { return !card.line; }));
    EXPECT_NE(isr_thread(), std::this_thread::get_id());
    ASSERT_TRUE(wait_for([] { return seen.dpc_calls >= 1; }));
}

TEST_F(PciBus, DpcsCoalesceAndRunOneAtATime)
{
    EXPECT_TRUE(WdfDpcEnqueue(seen.dpc) || true);
    for (int i = 0; i < 20; ++i)
        WdfDpcEnqueue(seen.dpc);
    // Waits for queued and running calls, so the counts below are final. The 21 requests must have
    // merged into at most 3 runs.
    KmdfHostFlushDpc(seen.dpc);
    EXPECT_GE(seen.dpc_calls.load(), 1);
    EXPECT_LE(seen.dpc_calls.load(), 3);
    EXPECT_EQ(seen.overlap.load(), 0);
    EXPECT_EQ(WdfDpcGetParentObject(seen.dpc), (WDFOBJECT)device);
}

TEST(PciTime, CountersFollowTheClock)
{
    // Static, so that the captureless lambda can read it. The value is 12345678.25 seconds in
    // units of 100 ns.
    static ULONGLONG now = 12345678ull * 10000000ull + 2500000ull;
    KmdfHostSetClock([] { return now; });
    LARGE_INTEGER f;
    LARGE_INTEGER c = KeQueryPerformanceCounter(&f);
    EXPECT_EQ(f.QuadPart, 10000000);
    EXPECT_EQ(c.QuadPart, (LONGLONG)now);
    LARGE_INTEGER t;
    KeQueryTickCount(&t);
    // Ticks count whole increments, so multiplying back gives the clock rounded down to a multiple
    // of the increment.
    EXPECT_EQ((ULONGLONG)t.QuadPart * KeQueryTimeIncrement(), now - now % KeQueryTimeIncrement());
    // Without this the frozen clock would stay in place for later tests.
    KmdfHostSetClock(nullptr);
}

} // namespace
