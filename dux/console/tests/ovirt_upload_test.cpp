// The console's upload into an oVirt image transfer, in the program's own
// process against the simulated engine: several requests on their way at
// once on kept connections, a refused request sent again, and the request
// that closes the transfer last.
#include "dux/console/CliRuns.h"
#include "dux/console/Console.h"
#include "dux/converters/KVMConverter.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/texts/TextCodec.h"

#include "ovirtsim/ovirtsim.h"

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

constexpr size_t kDiskBytes = size_t(2) << 20; // 32 requests of 128 sectors

class OvirtUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.start());
        settings.caFile = httpfake::TestCa::Get().caFile;
        ASSERT_FALSE(settings.caFile.empty());
        converter = std::make_shared<VMConverter::KVMConverter>(settings);
        ASSERT_TRUE(converter->Connection(std::make_shared<VMConverter::KVMConnect>(
            L"127.0.0.1:" + std::to_wstring(engine.port()), L"admin@internal", L"secret")));
        file = temp.file("disk.raw");
        bytes.resize(kDiskBytes);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919 + i / 65536) | 1);
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        auto disk = std::make_shared<VMConverter::KVMHardDisk>();
        disk->m_fileName = L"up";
        disk->m_storageDomain = L"data";
        disk->m_allocatedSize = kDiskBytes;
        ASSERT_TRUE(converter->AddVirtualDisk(L"", disk, true));
        diskId = converter->Client().DiskId();
        ASSERT_EQ(input.CreateInputImage(dux_formats::Utf8ToWide(file), nullptr).Code(), 0);
        quiet = std::fopen("/dev/null", "w");
        SetConsoleStreams(quiet, quiet);
    }
    void TearDown() override
    {
        SetConsoleStreams(nullptr, nullptr);
        if (quiet)
            std::fclose(quiet);
    }

    // Every answer of the image service to a write takes a while.
    void SlowWrites(int ms)
    {
        httpfake::Fault slow;
        slow.kind = httpfake::Fault::Delay;
        slow.delayMs = ms;
        slow.method = "PUT";
        slow.target = "/images/*";
        engine.http().addFault(slow);
    }

    std::vector<httpfake::Request> Puts()
    {
        std::vector<httpfake::Request> puts;
        for (const auto& r : engine.http().log())
            if (r.method == "PUT")
                puts.push_back(r);
        return puts;
    }

    ovirtsim::OvirtSim engine;
    WrapperKVM::ClientSettings settings;
    std::shared_ptr<VMConverter::KVMConverter> converter;
    w32::testing::TempDir temp{"dux-ovirt-upload"};
    std::string file, diskId;
    std::string bytes;
    LocalDisk input{nullptr};
    FILE* quiet = nullptr;
};

TEST_F(OvirtUpload, SeveralRequestsAreOnTheirWayOnKeptConnections)
{
    SlowWrites(40);
    const int before = engine.http().connectionsAccepted();
    CLI::UploadSettings upload; // 128 sectors, 4 on their way
    ASSERT_EQ(CLI::UploadOvirtBuffer(input, converter, upload), 0);
    EXPECT_EQ(engine.diskData(diskId), bytes);
    const auto puts = Puts();
    ASSERT_EQ(puts.size(), kDiskBytes / 65536);
    // One request after the other would have kept the one connection of the
    // log-on; one connection a request would have opened 32.
    const int opened = engine.http().connectionsAccepted() - before;
    EXPECT_GE(opened, 2);
    EXPECT_LE(opened, int(upload.inFlight));
    // The request that closes the transfer goes last, alone.
    for (size_t i = 0; i + 1 < puts.size(); ++i)
        EXPECT_EQ(puts[i].target.find("close=y"), std::string::npos) << i;
    EXPECT_NE(puts.back().target.find("close=y"), std::string::npos);
    EXPECT_EQ(puts.back().header("content-range"),
              "bytes " + std::to_string(kDiskBytes - 65536) + "-" + std::to_string(kDiskBytes - 1) + "/*");
}

TEST_F(OvirtUpload, RefusedRequestsAreSentAgainAndTheDiskIsWhole)
{
    SlowWrites(10);
    httpfake::Fault refuse;
    refuse.status = 500;
    refuse.method = "PUT";
    refuse.target = "/images/*";
    refuse.count = 3;
    engine.http().addFault(refuse);
    CLI::UploadSettings upload;
    upload.firstPause = std::chrono::milliseconds(1);
    ASSERT_EQ(CLI::UploadOvirtBuffer(input, converter, upload), 0);
    EXPECT_EQ(engine.diskData(diskId), bytes);
    EXPECT_EQ(Puts().size(), kDiskBytes / 65536 + 3);
}

} // namespace
