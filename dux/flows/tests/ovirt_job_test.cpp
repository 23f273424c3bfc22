// The job's oVirt half against the simulated engine: the upload of a disk
// into its transfer and a whole job from an image file into a new VM.
#include "dux/flows/PlatformJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/job/tests/job_page.h"
#include "dux/flows/tests/memory_disk.h"

#include "dux/converters/KVMConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "ovirtsim/ovirtsim.h"
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace VMConverter;

namespace {

// Sets every seventh byte to a value from 1 to 250 and leaves the others 0. A 512-byte sector
// therefore holds at least 73 nonzero bytes, so a sector that gets lost or is skipped as empty
// shows up when the data is compared.
std::string Pattern(size_t bytes)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < data.size(); i += 7)
        data[i] = char(1 + (i * 2654435761u >> 13) % 250);
    return data;
}

class OvirtJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VMConverter::testing::LoadPhrases(); }
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        WrapperKVM::ClientSettings s;
        s.caFile = httpfake::TestCa::Get().caFile;
        s.clock = &clock;
        converter = std::make_unique<KVMConverter>(s);
        ASSERT_TRUE(converter->Connection(
            std::make_shared<KVMConnect>(L"127.0.0.1:" + std::to_wstring(sim.port()), L"admin@internal", L"secret")));
        SetUploadRetry({3, std::chrono::milliseconds(1)});
        RegisterPlatformConversions();
        state.m_pConverterOutput = converter.get();
        state.m_target = VmEndOf(VMConverter::KVM);
    }
    void TearDown() override { SetUploadRetry({}); }

    // A new disk on the engine with its upload transfer open; its id.
    std::string NewDisk(uint64_t bytes)
    {
        auto disk = std::make_shared<KVMHardDisk>();
        disk->m_fileName = L"out";
        disk->m_storageDomain = L"data";
        disk->m_allocatedSize = bytes;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and cannot be
        // used in a method that returns one.
        EXPECT_TRUE(converter->AddVirtualDisk(L"", disk, true));
        return converter->Client().DiskId();
    }
    ovirtsim::Transfer TransferOf(const std::string& disk)
    {
        // The lambda returns a copy, so the result shows the transfer as it was at the call and
        // does not follow later changes. A disk without a transfer gives a default-made one.
        return sim.with([&](ovirtsim::Model& m) {
            for (auto& [id, t] : m.transfers)
                if (t.diskId == disk)
                    return t;
            return ovirtsim::Transfer{};
        });
    }
    bool HasDisk(const std::string& id)
    {
        return sim.with([&](ovirtsim::Model& m) {
            for (const auto& d : m.disks)
                if (d.id == id)
                    return true;
            return false;
        });
    }
    // The Content-Range of each logged PUT in the order of the log; a resend of the same chunk
    // appears again. Tests that check the whole list clear the log first, which also drops what
    // NewDisk caused.
    std::vector<std::string> Puts()
    {
        std::vector<std::string> ranges;
        for (const auto& r : sim.http().log())
            if (r.method == "PUT")
                for (const auto& [name, value] : r.headers)
                    if (name == "Content-Range" || name == "content-range")
                        ranges.push_back(value);
        return ranges;
    }

    ovirtsim::OvirtSim sim;
    VMConverter::testing::ManualClock clock;
    // Declared after sim and clock and so destroyed before them: the converter is connected to the
    // one and was given the address of the other. state has only a raw pointer to it.
    std::unique_ptr<KVMConverter> converter;
    ConvertJobState state;
    TestPage page;
};

TEST_F(OvirtJob, UploadSendsWhatEachReadDeliveredAtItsOwnOffset)
{
    const std::string data = Pattern(20000 * 512);
    std::string id = NewDisk(data.size());
    state.m_source = ConvertEnd::Local(Kind::File); // chunks of 16384 sectors
    MemoryDisk input(data, 6000); // every read stops after 6000 sectors
    ConversionJob job(state, page);
    sim.http().clearLog();
    EXPECT_EQ(UploadBuffer(job, input, *converter), CONVERT_SUCCESS);
    EXPECT_EQ(sim.diskData(id), data);
    EXPECT_EQ(Puts(), (std::vector<std::string>{"bytes 0-3071999/*", "bytes 3072000-6143999/*",
                                                "bytes 6144000-9215999/*", "bytes 9216000-10239999/*"}));
    EXPECT_TRUE(TransferOf(id).finalized);
    EXPECT_EQ(page.progress.back(), 100);
}

TEST_F(OvirtJob, UploadThatIsRefusedOrCancelledEndsWithoutFinalizing)
{
    const std::string data = Pattern(4096 * 512);
    std::string id = NewDisk(data.size());
    const std::string ticket = TransferOf(id).ticket;
    for (const char* query : {"?flush=n", "?close=y"}) {
        httpfake::Fault f;
        f.status = 503;
        f.method = "PUT";
        f.target = "/images/" + ticket + query;
        sim.http().addFault(f);
    }
    state.m_source = VmEndOf(VMConverter::PROXMOX); // chunks of 128 sectors
    MemoryDisk input(data);
    {
        ConversionJob job(state, page);
        sim.http().clearLog();
        EXPECT_EQ(UploadBuffer(job, input, *converter), CONVERT_FAILED);
        EXPECT_EQ(Puts(), std::vector<std::string>(3, "bytes 0-65535/*")); // three sends, then it gives up
        ovirtsim::Transfer t = TransferOf(id);
        EXPECT_FALSE(t.finalized);
        EXPECT_TRUE(t.cancelled);
        // The disk the run added is deleted again.
        EXPECT_FALSE(HasDisk(id));
        EXPECT_TRUE(page.HasLine(L"The unfinished disk out was removed from the oVirt host."));
    }

    sim.http().clearFaults();
    std::string other = NewDisk(data.size());
    TestPage cancelling;
    cancelling.cancelAfterChecks = 5;
    ConversionJob job(state, cancelling);
    EXPECT_EQ(UploadBuffer(job, input, *converter), CONVERT_CANCELLED);
    ovirtsim::Transfer t = TransferOf(other);
    EXPECT_FALSE(t.finalized);
    EXPECT_TRUE(t.cancelled);
    EXPECT_LT(sim.diskData(other).size(), data.size());
    EXPECT_FALSE(HasDisk(other));
    EXPECT_TRUE(cancelling.HasLine(L"The unfinished disk out was removed from the oVirt host."));
}

// An engine that still holds the disk when it is to be deleted: the job
// names the disk that is left.
TEST_F(OvirtJob, AnUnfinishedDiskTheEngineKeepsIsNamed)
{
    const std::string data = Pattern(4096 * 512);
    std::string id = NewDisk(data.size());
    sim.with([](ovirtsim::Model& m) {
        m.onRequest = [](ovirtsim::Model& model, const httpfake::Request& r) {
            if (r.method == "DELETE")
                for (auto& [tid, t] : model.transfers)
                    t.cancelled = false;
        };
    });
    state.m_source = VmEndOf(VMConverter::PROXMOX);
    MemoryDisk input(data);
    TestPage cancelling;
    cancelling.cancelAfterChecks = 5;
    ConversionJob job(state, cancelling);
    EXPECT_EQ(UploadBuffer(job, input, *converter), CONVERT_CANCELLED);
    EXPECT_TRUE(HasDisk(id));
    EXPECT_TRUE(cancelling.HasLine(L"The unfinished disk out could not be removed from the oVirt host; it is "
                                   L"incomplete and should be removed by hand."));
}

TEST_F(OvirtJob, ImageFileIntoANewVmCreatedOnceByTheJob)
{
    w32::testing::TempDir dir("dux_ovirt_job");
    const std::string data = Pattern(3 << 20);
    const std::string in = dir.file("in.img");
    std::ofstream(in, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    auto vm = std::make_shared<KVM_VM>();
    vm->m_name = L"newvm";
    vm->m_cluster = L"Default";
    vm->m_template = L"Blank";
    vm->m_memory = 1 << 30;
    vm->m_cpuCores = 1;
    auto disk = std::make_shared<KVMHardDisk>();
    disk->m_fileName = L"newvm_disk";
    disk->m_storageDomain = L"data";
    disk->m_isOsDisk = true;
    vm->m_disks = {disk};
    state.m_source = ConvertEnd::Local(Kind::File);
    state.m_strInputPath = std::wstring(in.begin(), in.end());
    state.m_vecOutputVMs = {{L"", vm}};
    ConversionJob job(state, page);
    ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
    EXPECT_TRUE(page.HasLine(L"Converted successfully!"));
    EXPECT_EQ(state.m_usageReport.res, uint32_t(CONVERT_SUCCESS));
    std::string id = converter->Client().DiskId();
    size_t vms = sim.with([](ovirtsim::Model& m) { return m.vms.size(); });
    EXPECT_EQ(vms, 1u);
    EXPECT_FALSE(state.m_outputVM.m_name.empty());
    EXPECT_TRUE(TransferOf(id).finalized);
    if (w32::testing::findProgram("qemu-img").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    std::string command = "qemu-img compare -q -f raw -F raw '" + in + "' '" + sim.diskFile(id) + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
