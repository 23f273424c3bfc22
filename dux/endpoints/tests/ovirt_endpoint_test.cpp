// The oVirt disk endpoint against the simulated engine: an input disk read
// through a download transfer, an output written through an upload.
#include "dux/endpoints/OvirtDisk.h"

#include "dux/converters/KVMConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "ovirtsim/ovirtsim.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace VMConverter;

namespace {

// Drives the oVirt endpoint against a simulator that backs its disks with files. The fixture
// registers two disks, starts the simulator, fills their files with known bytes, connects a
// converter to its port and describes both disks in a VM. The read test opens each through that VM
// and compares what arrives with those bytes. The write test goes the other way: the converter
// creates the disk first, then the endpoint fills it and the simulator's stored bytes are
// compared. Disk sizes are in bytes, endpoint positions in 512-byte sectors.
std::shared_ptr<KVMHardDisk> Disk(const std::wstring& id, uint64_t size, int provisioning)
{
    auto d = std::make_shared<KVMHardDisk>();
    d->m_path = id;
    d->m_allocatedSize = d->m_capacity = size;
    d->m_provisioning = provisioning;
    return d;
}

class OvirtEndpoint : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.with([](ovirtsim::Model& m) {
            m.disks.push_back({"d1", "boot", "raw", "ok", 3 << 20, 0});
            m.disks.push_back({"d10", "other", "raw", "ok", 1 << 20, 0});
            return 0;
        });
        ASSERT_TRUE(sim.start());
        data.resize(3 << 20);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char((i * 2654435761u) >> 13);
        std::ofstream(sim.diskFile("d1"), std::ios::binary).write(data.data(), std::streamsize(data.size()));
        // The thin disk holds the last 1 MiB of the same pattern, so the two disks differ in both
        // length and first bytes, and a mix-up shows.
        thinData = data.substr(data.size() - (1 << 20));
        std::ofstream(sim.diskFile("d10"), std::ios::binary).write(thinData.data(), std::streamsize(thinData.size()));
        WrapperKVM::ClientSettings s;
        s.caFile = httpfake::TestCa::Get().caFile;
        s.clock = &clock;
        converter = std::make_unique<KVMConverter>(s);
        ASSERT_TRUE(converter->Connection(
            std::make_shared<KVMConnect>(L"127.0.0.1:" + std::to_wstring(sim.port()), L"admin@internal", L"secret")));
        // The order matters: d10 comes first and begins with "d1", so a lookup by prefix would
        // open the wrong disk for d1.
        vm.m_disks = {Disk(L"d10", 1 << 20, 2), Disk(L"d1", 3 << 20, 1)};
    }
    // The simulator and the clock are declared before the converter, so they are destroyed after
    // it; the converter's settings point at the clock.
    ovirtsim::OvirtSim sim;
    VMConverter::testing::ManualClock clock;
    VMConverter::testing::LogCapture log;
    std::unique_ptr<KVMConverter> converter;
    KVM_VM vm;
    std::string data, thinData;
};

TEST_F(OvirtEndpoint, ReadsTheInputDiskOfThatExactId)
{
    OvirtDisk input(converter.get(), &vm);
    const dux::Error missing = input.CreateInputImage(L"d", nullptr);
    EXPECT_EQ(missing.Code(), 2); // no disk has that id
    EXPECT_EQ(missing.Reason(), L"no disk of the VM has the id d");

    // Preallocated and thin disks are read whole, to their last sector (where
    // a GPT disk keeps its backup header).
    const struct {
        const wchar_t* id;
        const std::string* bytes;
    } disks[] = {{L"d1", &data}, {L"d10", &thinData}};
    for (const auto& d : disks) {
        OvirtDisk disk(converter.get(), &vm);
        ASSERT_EQ(disk.CreateInputImage(d.id, nullptr).Code(), 0);
        const uint64_t sectors = d.bytes->size() / 512;
        EXPECT_EQ(disk.GetSectorCount(), sectors) << ToUtf8(d.id);
        std::string back(d.bytes->size(), '\0');
        // Each read asks for 2048 sectors, 1 MiB: three reads for d1 (6144 sectors), one for d10.
        for (uint64_t s = 0; s < sectors; s += 2048) {
            uint64_t first = s;
            uint32_t delivered = 0;
            // Starts as true, and delivered as 0, so the checks below pass only if Read sets both.
            bool zero = true;
            ASSERT_EQ(disk.Read(&back[s * 512], first, 2048, delivered, zero).Code(), 0);
            EXPECT_EQ(delivered, 2048u);
            EXPECT_FALSE(zero);
        }
        EXPECT_TRUE(back == *d.bytes) << ToUtf8(d.id);
        EXPECT_EQ(disk.ToRepeat().Code(), 1);
    }
}

TEST_F(OvirtEndpoint, WritesTheOutputThroughTheUploadTheConverterOpened)
{
    auto disk = std::make_shared<KVMHardDisk>();
    disk->m_fileName = L"out";
    disk->m_storageDomain = L"data";
    disk->m_allocatedSize = data.size();
    ASSERT_TRUE(converter->AddVirtualDisk(L"", disk, true));
    // The new disk's id comes from the converter's client, as the simulator files the disk's data
    // under it.
    std::string id = converter->Client().DiskId();
    OvirtDisk output(converter.get(), &vm);
    std::wstring path = L"out";
    ASSERT_EQ(output.CreateOutputImage(path, 6144, IMAGE_TYPE_UNKNOWN, nullptr).Code(), 0);
    // Six writes of 1024 sectors (512 KiB) cover the 6144 sectors, 3 MiB, without a gap.
    for (uint64_t s = 0; s < 6144; s += 1024)
        ASSERT_EQ(output.Write(&data[s * 512], s, 1024, false).Code(), 0);
    EXPECT_EQ(sim.diskData(id), data);
}

} // namespace
