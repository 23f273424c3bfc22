// The Azure endpoint against the storage emulator (page blobs, read SAS) and
// the simulated Resource Manager (storage accounts and keys, disk read
// grants): outputs checked by qemu-img as fixed VHDs, inputs read through
// their access URL at the sectors asked for.
#include "AzuritePeer.h"
#include "dux/formats/tests/TestSupport.h"

#include "azure_storage/storage.h"
#include "azuresim/azuresim.h"
#include "dux/converters/AzureConverter.h"
#include "dux/azure/AzureRest.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/AzureDisk.h"
#include "dux/texts/Logger.h"
#include "dux/formats/VhdFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

using VMConverter::AzureConverter;
using VMConverter::FromUtf8;
using VMConverter::ToUtf8;

namespace {

azuritetest::AzuritePeer* g_peer = nullptr;

class AzureDiskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_peer = new azuritetest::AzuritePeer;
        g_peer->start();
    }
    static void TearDownTestSuite()
    {
        delete g_peer;
        g_peer = nullptr;
    }
    void SetUp() override
    {
        if (!g_peer->port()) {
            if (g_peer->missing())
                GTEST_SKIP() << g_peer->error();
            FAIL() << g_peer->error();
        }
        const auto& ca = httpfake::TestCa::Get();
        m_caFile.emplace("SSL_CERT_FILE", ca.caFile);
        m_blobEndpoint.emplace("DUX_AZURE_BLOB_ENDPOINT", "https://127.0.0.1:" + std::to_string(g_peer->port()));
        VMConverter::testing::LoadPhrases();
        sim.with([](auto& m) {
            azuresim::StorageAccount account;
            account.name = g_peer->account();
            account.keys = {"bm90IHRoZSBrZXk=", g_peer->key()}; // the converter takes the last
            m.accounts = {account};
            m.disks = {{"os-disk", "rg-one", "westeurope", "Windows", 1, "V1"}};
            m.accessPolls = 0;
        });
        ASSERT_TRUE(sim.start());
        const std::wstring endpoint = FromUtf8(sim.endpoint());
        AzureRest::SetEndpoints({endpoint, endpoint});
        const auto m = sim.with([](auto& m) { return m; });
        converter = std::make_unique<AzureConverter>(clock);
        ASSERT_TRUE(converter->Connection(std::make_shared<VMConverter::ConnectAzure>(
            FromUtf8(m.tenant).c_str(), FromUtf8(m.clientId).c_str(), FromUtf8(m.clientSecret).c_str())));
        converter->SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
        diskId =
            FromUtf8(sim.subscriptionScope()) + L"/resourceGroups/rg-one/providers/Microsoft.Compute/disks/os-disk";
    }
    void TearDown() override
    {
        converter.reset();
        sim.stop();
    }
    std::wstring Url(const std::string& container, const std::string& blob) const
    {
        return FromUtf8("https://" + g_peer->account() + ".blob.core.windows.net/" + container + "/" + blob);
    }
    static azure::storage::cloud_page_blob Blob(const std::string& container, const std::string& blob)
    {
        auto c = azure::storage::cloud_storage_account::parse(g_peer->connectionString())
                     .create_cloud_blob_client()
                     .get_container_reference(container);
        c.create_if_not_exists();
        return c.get_page_blob_reference(blob);
    }
    // Writes sectors through the endpoint in chunks, flagging the all-zero ones.
    static void WriteChunks(AzureDisk& out, const std::vector<uint8_t>& data, uint32_t chunkSectors)
    {
        const uint64_t sectors = data.size() / 512;
        for (uint64_t s = 0; s < sectors; s += chunkSectors) {
            const uint32_t n = uint32_t(std::min<uint64_t>(chunkSectors, sectors - s));
            const uint8_t* p = data.data() + s * 512;
            const bool zero = std::all_of(p, p + n * 512, [](uint8_t b) { return b == 0; });
            ASSERT_EQ(out.Write(p, s, n, zero).Code(), 0);
        }
    }
    // Adjacent ranges as one (the emulator lists each write).
    static std::vector<azure::storage::page_range> Merged(const std::vector<azure::storage::page_range>& ranges)
    {
        std::vector<azure::storage::page_range> out;
        for (const auto& r : ranges)
            if (!out.empty() && out.back().end + 1 == r.start)
                out.back().end = r.end;
            else
                out.push_back(r);
        return out;
    }
    // A disk image with data, an all-zero stretch and data again.
    static std::vector<uint8_t> Source(uint64_t sectors)
    {
        std::vector<uint8_t> data(sectors * 512);
        disk_test::FillPattern(data.data(), data.size(), 0, 5);
        std::fill(data.begin() + 128 * 512, data.begin() + 384 * 512, 0);
        return data;
    }

    azuresim::AzureSim sim;
    VMConverter::testing::ManualClock clock; // the token thread waits for its stop
    std::unique_ptr<AzureConverter> converter;
    std::wstring diskId;
    disk_test::TempDir dir;
    std::optional<w32::testing::ScopedEnv> m_caFile, m_blobEndpoint;
};

TEST_F(AzureDiskTest, OutputIsAFixedVhdPageBlob)
{
    if (w32::testing::findProgram("qemu-img").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    const std::vector<uint8_t> source = Source(1000);
    disk_test::WriteAll(dir.Path("source.raw"), source);
    AzureDisk out(converter.get());
    std::wstring path = Url("vhds", "disk1.vhd");
    ASSERT_EQ(out.CreateOutputImage(path, 1000, IMAGE_TYPE_VHD_FIXED, nullptr).Code(), 0);
    EXPECT_EQ(out.GetSectorCount(), 2048u); // rounded up to whole MiB
    EXPECT_EQ(out.GetImageType(), IMAGE_TYPE_VHD_FIXED);
    WriteChunks(out, std::vector<uint8_t>(source.begin(), source.begin() + 500 * 512), 128);
    ASSERT_EQ(out.ToRepeat().Code(), 0); // a new stream on the same blob; the job writes on
    WriteChunks(out, source, 128);
    ASSERT_EQ(out.Flush().Code(), 0);

    const auto blob = Blob("vhds", "disk1.vhd");
    EXPECT_EQ(blob.size(), 1048576u + 512u);
    // The all-zero chunks (sectors 128 to 383) were never sent.
    EXPECT_EQ(Merged(blob.download_page_ranges()),
              (std::vector<azure::storage::page_range>{
                  {0, 128 * 512 - 1}, {384 * 512, 1000 * 512 - 1}, {1048576, 1048576 + 511}}));
    const auto copy = blob.download_range(0, 1048576 + 512);
    disk_test::WriteAll(dir.Path("copy.vhd"), copy);
    // The footer: a fixed disk of the rounded size, no data offset, its checksum right.
    VHD_FOOTER footer;
    std::memcpy(&footer, copy.data() + 1048576, sizeof footer);
    SwapVhdFooter(&footer);
    EXPECT_EQ(std::string(footer.cookie, 8), "conectix");
    EXPECT_EQ(footer.diskType, 2u);
    EXPECT_EQ(footer.dataOffset, ~0ull);
    EXPECT_EQ(footer.currentSize, 1048576u);
    EXPECT_EQ(footer.checksum, VhdFooterChecksum(footer));
    std::string info;
    ASSERT_EQ(disk_test::RunCommand("qemu-img info -f vpc --output=json " + dir.Path("copy.vhd"), &info), 0) << info;
    EXPECT_NE(info.find("\"format\": \"vpc\""), std::string::npos) << info;
    // By the footer's current size (not the geometry) the disk is the whole MiB.
    const std::string bySize = "driver=vpc,force_size_calc=current_size,file.filename=" + dir.Path("copy.vhd");
    ASSERT_EQ(disk_test::RunCommand("qemu-img info --output=json --image-opts " + bySize, &info), 0) << info;
    EXPECT_NE(info.find("\"virtual-size\": 1048576,"), std::string::npos) << info;
    std::string compare;
    EXPECT_EQ(disk_test::RunCommand("qemu-img compare --image-opts driver=raw,file.filename=" + dir.Path("source.raw") +
                                        " " + bySize,
                                    &compare),
              0)
        << compare;
    std::string check;
    EXPECT_EQ(disk_test::RunCommand(
                  "qemu-img compare -f raw -F vpc " + dir.Path("source.raw") + " " + dir.Path("copy.vhd"), &check),
              0)
        << check;

    // 2048 sectors are not rounded; an existing blob gives 6 and stays as it was.
    AzureDisk exact(converter.get());
    std::wstring exactPath = Url("vhds", "disk2.vhd");
    ASSERT_EQ(exact.CreateOutputImage(exactPath, 2048, IMAGE_TYPE_VHD_FIXED, nullptr).Code(), 0);
    EXPECT_EQ(exact.GetSectorCount(), 2048u);
    ASSERT_EQ(exact.Flush().Code(), 0);
    EXPECT_EQ(Blob("vhds", "disk2.vhd").size(), 2048u * 512u + 512u);
    AzureDisk again(converter.get());
    EXPECT_EQ(again.CreateOutputImage(path, 4096, IMAGE_TYPE_VHD_FIXED, nullptr).Code(), 6);
    EXPECT_EQ(blob.size(), 1048576u + 512u);
    EXPECT_EQ(blob.download_range(0, 512), std::vector<unsigned char>(source.begin(), source.begin() + 512));

    // Delete removes the output's blob.
    exact.Delete();
    EXPECT_FALSE(Blob("vhds", "disk2.vhd").exists());
}

TEST_F(AzureDiskTest, OutputRefusals)
{
    disk_test::UsePhraseIds();
    const struct {
        std::wstring path;
        int32_t status;
        const char* line;
    } cases[] = {
        {L"http://" + FromUtf8(g_peer->account()) + L".blob.core.windows.net/c/b.vhd", 7,
         "does not begin with https://"},
        {L"https://" + FromUtf8(g_peer->account()) + L".example.net/c/b.vhd", 7, "blob service suffix"},
        {L"https://.blob.core.windows.net/c/b.vhd", 7, "blob service suffix"},
        {L"https://" + FromUtf8(g_peer->account()) + L".blob.core.windows.net/b.vhd", 7, "names no container"},
        {L"https://otheraccount.blob.core.windows.net/c/b.vhd", 7, "no storage account otheraccount"},
    };
    for (const auto& c : cases) {
        VMConverter::testing::LogCapture log;
        AzureDisk out(converter.get());
        std::wstring path = c.path;
        const dux::Error refused = out.CreateOutputImage(path, 100, IMAGE_TYPE_VHD_FIXED, nullptr);
        EXPECT_EQ(refused.Code(), c.status) << ToUtf8(c.path);
        EXPECT_EQ(refused.Reason().rfind(L"IDS_IMAGE_CONVERTER_ERROR_PARAM ", 0), 0u) << ToUtf8(refused.Reason());
        EXPECT_NE(ToUtf8(refused.Reason()).find(c.line), std::string::npos) << ToUtf8(refused.Reason());
    }
    // The account listing fails: 7 as well.
    sim.with([](auto& m) {
        m.failMethod = "GET";
        m.failPath = "/storageAccounts";
    });
    AzureDisk out(converter.get());
    std::wstring path = Url("c", "b.vhd");
    VMConverter::testing::LogCapture log;
    const dux::Error unlisted = out.CreateOutputImage(path, 100, IMAGE_TYPE_VHD_FIXED, nullptr);
    EXPECT_EQ(unlisted.Code(), 7);
    EXPECT_NE(unlisted.Reason().find(L"The storage accounts could not be listed: "), std::wstring::npos)
        << ToUtf8(unlisted.Reason());
    // Without a stream nothing is written or closed.
    const dux::Error unwritten = out.Write(std::vector<uint8_t>(512, 1).data(), 0, 1, false);
    EXPECT_EQ(unwritten.Code(), 4);
    EXPECT_EQ(unwritten.Reason(), L"the blob b.vhd is not open for writing");
    EXPECT_EQ(out.Write(std::vector<uint8_t>(512, 0).data(), 0, 1, true).Code(), 0);
    const dux::Error unflushed = out.Flush();
    EXPECT_EQ(unflushed.Code(), 4);
    EXPECT_EQ(unflushed.Reason(), L"the footer of the blob b.vhd cannot be written: the blob is not open");
}

TEST_F(AzureDiskTest, InputReadsTheManagedDiskThroughItsAccessUrl)
{
    // The managed disk: a fixed VHD page blob of 5 MiB of data (more than
    // one read window of WinINet), its read SAS granted by the converter.
    const std::vector<uint8_t> source = Source(10240);
    {
        AzureDisk out(converter.get());
        std::wstring path = Url("mdisks", "os-disk.vhd");
        ASSERT_EQ(out.CreateOutputImage(path, 10240, IMAGE_TYPE_VHD_FIXED, nullptr).Code(), 0);
        WriteChunks(out, source, 2048);
        ASSERT_EQ(out.Flush().Code(), 0);
    }
    const auto blob = Blob("mdisks", "os-disk.vhd");
    const std::string sas = blob.uri() + "?" + blob.get_read_sas(std::time(nullptr) + 3600);
    sim.with([&](auto& m) { m.accessSas = sas; });

    VMConverter::testing::LogCapture log;
    {
        AzureDisk in(converter.get());
        ASSERT_EQ(in.CreateInputImage(diskId, nullptr).Code(), 0);
        EXPECT_EQ(in.GetSectorCount(), 10240u);
        EXPECT_TRUE(sim.with([&](auto& m) { return m.granted.count(ToUtf8(diskId)) == 1; }));

        std::vector<uint8_t> copy(source.size());
        for (uint64_t s = 0; s < 10240;) {
            uint32_t delivered = 0;
            bool zero = true;
            uint64_t first = s;
            const uint32_t n = uint32_t(std::min<uint64_t>(1000, 10240 - s));
            ASSERT_EQ(in.Read(copy.data() + s * 512, first, n, delivered, zero).Code(), 0);
            ASSERT_GT(delivered, 0u);
            EXPECT_FALSE(zero);
            s += delivered;
        }
        EXPECT_EQ(copy, source);

        // A read at an earlier sector (the job repeats a chunk) and after a
        // repeat delivers the sectors asked for, not the stream's next ones.
        std::vector<uint8_t> part(64 * 512);
        uint32_t delivered = 0;
        bool zero = true;
        uint64_t first = 4000;
        ASSERT_EQ(in.Read(part.data(), first, 64, delivered, zero).Code(), 0);
        EXPECT_EQ(delivered, 64u);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), source.begin() + 4000 * 512));
        ASSERT_EQ(in.ToRepeat().Code(), 0); // a new grant, a new response from the first byte
        first = 9000;
        ASSERT_EQ(in.Read(part.data(), first, 64, delivered, zero).Code(), 0);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), source.begin() + 9000 * 512));
        // The footer sector is the last; nothing lies past it.
        first = 10241;
        EXPECT_EQ(in.Read(part.data(), first, 64, delivered, zero).Code(), 3);
    }
    // Closing the input ends its grant; the URL never reached the log.
    EXPECT_TRUE(sim.with([](auto& m) { return m.granted.empty(); }));
    EXPECT_FALSE(log.HasPart("sig="));
    EXPECT_FALSE(log.HasPart(g_peer->key()));
}

TEST_F(AzureDiskTest, InputFailures)
{
    disk_test::UsePhraseIds();
    VMConverter::testing::LogCapture log;
    // The grant fails: the converter's own text.
    sim.with([](auto& m) { m.accessState = "Failed"; });
    {
        AzureDisk in(converter.get());
        const dux::Error refused = in.CreateInputImage(diskId, nullptr);
        EXPECT_EQ(refused.Code(), 2);
        EXPECT_NE(refused.Reason().find(L"no read access to the disk " + diskId + L" was granted: "),
                  std::wstring::npos);
        EXPECT_NE(refused.Reason().find(L"The disk operation failed."), std::wstring::npos);
        // An empty URL is answered by a revoke (which fails here too, so no second grant).
        const auto requests = sim.http().log();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const httpfake::Request& r) {
                                    return r.target.find("/beginGetAccess?") != std::string::npos;
                                }),
                  1);
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const httpfake::Request& r) {
            return r.target.find("/endGetAccess?") != std::string::npos;
        }));
    }
    // No server behind the URL: the WinINet text of the code.
    sim.with([](auto& m) {
        m.accessState = "Succeeded";
        m.accessSas = "https://127.0.0.1:1/mdisks/x?sv=2018-11-09&sig=c2VjcmV0";
    });
    {
        AzureDisk in(converter.get());
        const dux::Error refused = in.CreateInputImage(diskId, nullptr);
        EXPECT_EQ(refused.Code(), 2);
        EXPECT_EQ(refused.Reason(), L"the disk " + diskId +
                                        L" could not be reached: A connection with the server could not be "
                                        L"established. (12029)");
    }
    // A URL the service refuses (a forged signature): an error reply is no disk.
    const auto blob = Blob("mdisks", "refused");
    blob.create(1u << 20);
    const std::string forged =
        blob.uri() + "?" + azuritetest::ForgeSasSignature(blob.get_read_sas(std::time(nullptr) + 600));
    sim.with([&](auto& m) { m.accessSas = forged; });
    {
        AzureDisk in(converter.get());
        const dux::Error refused = in.CreateInputImage(diskId, nullptr);
        EXPECT_EQ(refused.Code(), 2);
        EXPECT_EQ(refused.Reason().rfind(L"IDS_IMAGE_CONVERTER_ERROR_RESPONSE The disk " + diskId +
                                             L" was answered with HTTP status 403",
                                         0),
                  0u)
            << ToUtf8(refused.Reason());
    }
    // A blob shorter than one sector.
    const auto empty = Blob("mdisks", "empty");
    empty.create(0);
    sim.with([&](auto& m) { m.accessSas = empty.uri() + "?" + empty.get_read_sas(std::time(nullptr) + 600); });
    {
        AzureDisk in(converter.get());
        const dux::Error refused = in.CreateInputImage(diskId, nullptr);
        EXPECT_EQ(refused.Code(), 2);
        EXPECT_EQ(refused.Reason(), L"IDS_IMAGE_CONVERTER_ERROR_RESPONSE The disk " + diskId +
                                        L" is answered with a length of 0 bytes, less than a sector");
        // A repeat without a disk id is refused.
        AzureDisk none(converter.get());
        const dux::Error repeated = none.ToRepeat();
        EXPECT_EQ(repeated.Code(), 7);
        EXPECT_EQ(repeated.Reason(), L"the input names no disk to open again");
    }
    EXPECT_FALSE(log.HasPart("sig="));
}

} // namespace
