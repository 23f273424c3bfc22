// The job's Proxmox flows against the simulated node: a cancellation during
// the creation, and the refusals of disks that cannot be paired.
#include "dux/flows/PlatformJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/job/tests/job_page.h"

#include "dux/converters/ProxmoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/platforms/tests/ProxmoxTestbed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace VMConverter;

namespace {

std::shared_ptr<ProxmoxVM> Target(size_t disks)
{
    auto vm = std::make_shared<ProxmoxVM>();
    vm->m_name = L"copy";
    vm->m_vmId = 200;
    vm->m_node = L"pve1";
    vm->m_storage = L"local";
    vm->m_cpuCount = 1;
    vm->m_memoryMB = 1024;
    for (size_t i = 0; i < disks; ++i) {
        auto d = std::make_shared<ProxmoxHardDisk>();
        d->m_capacity = uint64_t(1) << 30;
        d->m_extension = L"qcow2";
        d->m_storage = L"local";
        d->m_diskNumber = int32_t(i);
        vm->m_disks.push_back(d);
    }
    return vm;
}

std::shared_ptr<VM> Source(size_t disks)
{
    auto vm = std::make_shared<ProxmoxVM>();
    vm->m_name = L"source";
    for (size_t i = 0; i < disks; ++i) {
        auto d = std::make_shared<ProxmoxHardDisk>();
        d->m_path = L"/src/disk" + std::to_wstring(i);
        vm->m_disks.push_back(d);
    }
    return vm;
}

class ProxmoxJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VMConverter::testing::LoadPhrases(); }
    void Start(int lockPolls, VMConverter::Clock* clock)
    {
        sim.with([&](proxmoxsim::Model& m) {
            m.nodes = {"pve1"};
            m.volumeDir = "/srv/images";
            m.storages.push_back({"local", "pve1", uint64_t(400) << 30, false, {}});
            m.createLockPolls = lockPolls;
            m.onStatusPoll = [this](int) { ++polls; };
            return 0;
        });
        ASSERT_TRUE(sim.start());
        converter = std::make_unique<ProxmoxConverter>(proxmox_testbed::Settings(sim, clock));
        ASSERT_TRUE(converter->Connection(std::make_shared<ProxmoxConnect>(L"127.0.0.1", L"root", L"secret")));
        RegisterPlatformConversions();
        state.m_pConverterOutput = converter.get();
        state.m_source = VmEndOf(VMConverter::ESXI);
        state.m_target = VmEndOf(VMConverter::PROXMOX);
    }

    proxmoxsim::ProxmoxSim sim;
    std::atomic<int> polls{0};
    std::unique_ptr<ProxmoxConverter> converter;
    ConvertJobState state;
    TestPage page;
    VMConverter::testing::LogCapture log;
};

TEST_F(ProxmoxJob, CancelDuringTheCreationEndsItAtTheNextLookAtTheNode)
{
    constexpr int kLockPolls = 1000000;
    Start(kLockPolls, nullptr); // the node keeps the creation lock; the real clock paces the waits
    state.m_vecInputVMs = {{L"vm-1", Source(1)}, {L"vm-2", Source(1)}};
    state.m_vecOutputVMs = {{L"", Target(1)}, {L"", Target(1)}};
    std::thread canceller([&] {
        // The creation is posted and the job has looked at the node once:
        // it waits for the node's lock.
        while (sim.posts().empty() || polls.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        page.cancelled = true;
    });
    ConversionJob job(state, page);
    EXPECT_EQ(job.Convert(), CONVERT_CANCELLED);
    canceller.join();
    // Ended at the next look at the node, while the node still held its
    // creation lock (a job that waited for the lock would not have returned).
    EXPECT_LT(polls.load(), kLockPolls);
    // The creation has ended: the node is polled no more, and the second VM
    // was not started.
    int seen = polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(polls, seen);
    EXPECT_FALSE(converter->Client().stopRequested);
    EXPECT_EQ(page.Count(L"Started"), 1u);
    EXPECT_EQ(page.ends, std::vector<ConvertResult>{CONVERT_CANCELLED});
    // The VM the node made before the creation was given up is taken off it.
    EXPECT_TRUE(sim.with([](proxmoxsim::Model& m) { return m.vms.empty(); }));
    EXPECT_TRUE(
        page.HasLine(L"The unfinished virtual machine 200 (copy) was removed from the Proxmox node with its volumes."));
}

TEST_F(ProxmoxJob, DisksThatCannotBePairedFailInsteadOfCopyingNothing)
{
    VMConverter::testing::ManualClock clock;
    Start(0, &clock);
    state.m_vecInputVMs = {{L"vm-1", Source(2)}};
    state.m_vecOutputVMs = {{L"", Target(1)}};
    {
        ConversionJob job(state, page);
        EXPECT_EQ(job.Convert(), CONVERT_FAILED);
        EXPECT_TRUE(log.Has("ERROR: CPPConverting::ConverterProxmox: Size does not match"));
        EXPECT_EQ(state.m_outputVM.m_name, L"200"); // the id of the VM made before the copy
        // The VM made for the run is taken off the node again, and the run says so.
        EXPECT_TRUE(sim.with([](proxmoxsim::Model& m) { return m.vms.empty(); }));
        EXPECT_TRUE(
            page.HasLine(L"The unfinished virtual machine 200 (copy) was removed from the Proxmox node with its "
                         L"volumes."));
    }
    // A single disk without a target description.
    ConvertJobState single;
    single.m_source = ConvertEnd::Local(Kind::File);
    single.m_target = DiskEndOf(VMConverter::PROXMOX);
    single.m_pConverterOutput = converter.get();
    TestPage other;
    ConversionJob job(single, other);
    EXPECT_EQ(job.Convert(), CONVERT_FAILED);
    EXPECT_TRUE(other.HasLine(L"Invalid parameter."));
}

} // namespace
