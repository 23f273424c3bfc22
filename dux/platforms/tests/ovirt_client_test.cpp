// The oVirt client against the simulated engine: the log-on, the inventory,
// VM and disk creation, and disk data through image transfers.
#include "dux/platforms/WrapperKVM.h"

#include "dux/converters/testing/ConverterTesting.h"
#include "httpfake/raw.h"
#include "ovirtsim/ovirtsim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using ovirtsim::Model;
using ovirtsim::OvirtSim;
using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;
using WrapperKVM::KVMWrapper;

#define KVM "WrapperKVM::KVMWrapper::KVMWrapperImpl::"

namespace {

const char* kDiskA = "d15c0000-0000-4000-8000-00000000000a";
const char* kVmWeb = "a0000000-0000-4000-8000-0000000000a1";

class OvirtClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(httpfake::TestCa::Get().caFile.empty());
        sim.with([](Model& m) {
            m.password = "p&w=+% \xc3\xa4";
            m.disks.push_back({kDiskA, "web_Disk1", "cow", "ok", 10737418240, 0});
            ovirtsim::Vm web;
            web.id = kVmWeb;
            web.name = "web";
            web.attachments.push_back({kDiskA, true, "virtio_scsi"});
            m.vms.push_back(web);
            ovirtsim::Vm prod;
            prod.id = "a0000000-0000-4000-8000-0000000000a2";
            prod.name = "web-prod";
            prod.biosType = "i440fx_sea_bios";
            m.vms.push_back(prod);
            return 0;
        });
        ASSERT_TRUE(sim.start());
        settings.caFile = httpfake::TestCa::Get().caFile;
        settings.clock = &clock;
        client.CreateKVMWrapperImpl(settings);
    }
    KVMWrapper::KVMWrapperImpl& impl() { return *client.Impl(); }
    bool Login()
    {
        return impl().Connect(L"127.0.0.1:" + std::to_wstring(sim.port()), L"admin@internal", L"p&w=+% \u00e4");
    }
    std::vector<httpfake::Request> Requests(const std::string& method, const std::string& part)
    {
        std::vector<httpfake::Request> out;
        for (auto& r : sim.http().log())
            if (r.method == method && r.target.find(part) != std::string::npos)
                out.push_back(r);
        return out;
    }

    OvirtSim sim;
    ManualClock clock;
    WrapperKVM::ClientSettings settings;
    KVMWrapper client;
    LogCapture log;
};

} // namespace

TEST(OvirtText, FormAndXmlEscaping)
{
    EXPECT_EQ(WrapperKVM::FormEncode("p&w=+% \xc3\xa4;"), "p%26w%3D%2B%25%20%C3%A4%3B");
    EXPECT_EQ(WrapperKVM::XmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
}

TEST_F(OvirtClient, LogsOnAtTheLiteralTokenPathAndLoadsTheInventory)
{
    EXPECT_TRUE(client.GetVirtualMachines().empty());
    ASSERT_TRUE(Login());
    auto all = sim.http().log();
    ASSERT_GE(all.size(), 9u);
    EXPECT_EQ(all[0].method, "POST");
    EXPECT_EQ(all[0].target, "/ovirt-engine//sso//oauth//token");
    EXPECT_EQ(all[0].body,
              "grant_type=password&scope=ovirt-app-api&username=admin%40internal&password=p%26w%3D%2B%25%20%C3%A4");
    EXPECT_EQ(all[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(all[0].header("authorization"), "");
    std::vector<std::string> targets;
    for (size_t i = 1; i < all.size(); ++i) {
        targets.push_back(all[i].target);
        EXPECT_EQ(all[i].header("authorization"), "Bearer T0k3n-for-the-engine");
        EXPECT_EQ(all[i].header("accept"), "application/json");
    }
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/ovirt-engine//api", "/ovirt-engine/api/clusters", "/ovirt-engine/api/disks",
                                        "/ovirt-engine/api/storagedomains", "/ovirt-engine/api/templates",
                                        "/ovirt-engine/api/operatingsystems", "/ovirt-engine/api/vms?all_content=true",
                                        std::string("/ovirt-engine/api/vms/") + kVmWeb + "/diskattachments",
                                        "/ovirt-engine/api/vms/a0000000-0000-4000-8000-0000000000a2/diskattachments"}));
    EXPECT_EQ(impl().EngineUrl(), "https://127.0.0.1:" + std::to_string(sim.port()) + "/ovirt-engine");
    ASSERT_EQ(client.GetClusters().size(), 1u);
    EXPECT_EQ(client.GetClusters()[0].name, "Default");
    EXPECT_EQ(client.GetClusters()[0].version, "4.5.6-1.el8");
    EXPECT_EQ(client.GetOperatingSystems().at("Windows 11"), "windows_11");
    EXPECT_EQ(client.GetStorageDomains().at("data"), "5d1a0000-0000-4000-8000-000000000001");
    auto vms = client.GetVirtualMachines();
    ASSERT_EQ(vms.size(), 2u);
    EXPECT_EQ(vms[0].memoryMB, 4096u);
    EXPECT_EQ(vms[0].cpuCount, 2);
    EXPECT_EQ(vms[0].uefi, 1);
    EXPECT_EQ(vms[1].uefi, 0);
    ASSERT_EQ(vms[0].disks.size(), 1u);
    EXPECT_TRUE(vms[0].disks[0].bootable);
    EXPECT_TRUE(vms[0].disks[0].qcow2);
    EXPECT_EQ(vms[0].disks[0].interfaceName, "virtio_scsi");
}

TEST_F(OvirtClient, ConnectOutcomes)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool result;
        std::vector<std::string> errors; // the ERROR lines, exactly; one ending in "*" starts with the rest
        size_t requests; // 0: not checked
    } cases[] = {
        {"refused",
         [&] {
             sim.http().addFault({httpfake::Fault::Status, 401, "", 0, "POST", "/ovirt-engine//sso//oauth//token", -1});
         },
         false,
         {"ERROR: " KVM "Connect: HTTP response status code: 401"},
         1},
        {"no token",
         [&] {
             sim.http().addFault({httpfake::Fault::MissingMember, 500, "access_token", 0, "", "", -1});
         },
         false,
         {"ERROR: " KVM "Connect: JSON response does not contain access_token field"},
         1},
        {"clusters 500",
         [&] {
             sim.http().addFault({httpfake::Fault::Status, 500, "", 0, "GET", "/ovirt-engine/api/clusters", -1});
         },
         true,
         {},
         0},
        {"untrusted",
         [&] { settings.caFile = httpfake::TestCa::Get().untrustedCaFile; },
         false,
         {"ERROR: " KVM "Connect: certificate problem (*"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.http().clearFaults();
        sim.http().clearLog();
        settings.caFile = httpfake::TestCa::Get().caFile;
        c.arrange();
        client.CreateKVMWrapperImpl(settings);
        log.Clear();
        EXPECT_EQ(Login(), c.result);
        std::vector<std::string> errors;
        for (const auto& line : log.Lines())
            if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0)
                errors.push_back(line);
        for (size_t i = 0; i < std::min(errors.size(), c.errors.size()); ++i)
            if (!c.errors[i].empty() && c.errors[i].back() == '*' &&
                errors[i].rfind(c.errors[i].substr(0, c.errors[i].size() - 1), 0) == 0)
                errors[i] = c.errors[i];
        EXPECT_EQ(errors, c.errors);
        if (c.requests) {
            EXPECT_EQ(sim.http().log().size(), c.requests);
        }
    }
    EXPECT_TRUE(client.GetClusters().empty());
}

// Engines that fail the log-on in the ways a network does: each ends the
// log-on with false and an ERROR line that names the reason, and none takes
// the program down (a chunk size of -1 once asked for 2^64-1 bytes).
TEST(OvirtHostileEngine, LogOnFailsWithTheReason)
{
    ASSERT_FALSE(httpfake::TestCa::Get().caFile.empty());
    using namespace std::chrono_literals;
    auto reply = [](const std::string& text) {
        return [text](httpfake::RawConnection& c) {
            if (!c.readRequest().empty())
                c.write(text);
            c.pause(10s);
        };
    };
    struct Case {
        const char* name;
        httpfake::RawScript script; // empty: nothing listens
        std::string reason;
    } cases[] = {
        {"chunk size -1",
         reply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n{}\r\n"),
         "reply too large"},
        {"chunk size -2 after a chunk",
         reply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
               "2\r\n{}\r\n-2\r\nxx\r\n"),
         "reply too large"},
        // Refused as its headers come, not after the time-out.
        {"a length no body has, the body cut short",
         reply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18446744073709551615\r\n\r\n" +
               std::string(1 << 20, ' ')),
         "reply too large"},
        {"never answers", [](httpfake::RawConnection& c) { c.pause(30s); }, "time-out"},
        {"nothing listens", {}, "refused connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httpfake::RawServer engine(c.script ? c.script : [](httpfake::RawConnection&) {});
        ASSERT_TRUE(engine.start());
        uint16_t port = engine.port();
        if (!c.script)
            engine.stop();
        WrapperKVM::ClientSettings settings;
        settings.caFile = httpfake::TestCa::Get().caFile;
        settings.timeoutSeconds = 2;
        KVMWrapper client;
        client.CreateKVMWrapperImpl(settings);
        LogCapture log;
        EXPECT_FALSE(client.Impl()->Connect(L"127.0.0.1:" + std::to_wstring(port), L"admin@internal", L"pw"));
        std::string errors;
        for (const auto& line : log.Lines())
            if (line.rfind("ERROR", 0) == 0)
                errors += line + "\n";
        EXPECT_EQ(errors.rfind("ERROR: " KVM "Connect: " + c.reason + " (", 0), 0u) << errors;
        engine.stop();
    }
}

TEST_F(OvirtClient, VmListFieldsAreReadOneByOne)
{
    sim.http().route("GET", "/ovirt-engine/api/vms?all_content=true", [](const httpfake::Request&) {
        return httpfake::json(200, R"({"vm":[
          {"name":"a","id":"1","status":"up","cluster":{"id":"C"},"memory":"2147483648","bios":{"type":"q35_secure_boot"},
           "os":{"type":"windows_11"},"cpu":{"topology":{"sockets":"2","cores":"4"}}},
          {"name":"b","status":"down","cluster":{"id":"C"},"memory":"1048576","bios":{"type":"pc_bios"},
           "os":{"type":"other"},"cpu":{"topology":{"sockets":"x","cores":"1"}}},
          {"name":"c","id":"3","memory":"1048576"},
          {"name":"d","id":"4"},
          {"name":"e","id":"5","memory":"1048576"}]})");
    });
    ASSERT_TRUE(Login());
    auto vms = client.GetVirtualMachines();
    ASSERT_EQ(vms.size(), 3u); // "d" has no memory: the listing ends there
    EXPECT_EQ(vms[0].cpuCount, 8);
    EXPECT_EQ(vms[0].uefi, 1);
    EXPECT_EQ(vms[0].memoryMB, 2048u);
    EXPECT_EQ(vms[1].id, "");
    EXPECT_EQ(vms[1].uefi, 0);
    EXPECT_EQ(vms[1].cpuCount, 0);
    EXPECT_EQ(vms[2].id, "3");
    EXPECT_TRUE(log.Has("ERROR: " KVM "GetVirtualMachinesList: Can not parse VM ID"));
    EXPECT_TRUE(log.Has("ERROR: " KVM "GetVirtualMachinesList: can not parse bios type"));
    EXPECT_TRUE(log.Has("ERROR: " KVM "GetVirtualMachinesList: Can not parse number of cores"));
    EXPECT_TRUE(log.Has("INFO: " KVM "GetVirtualMachinesList: No virtual machines are available in host"));
}

TEST_F(OvirtClient, CreatesTheVmWithItsFirmwareTpmAndTimeZone)
{
    ASSERT_TRUE(Login());
    struct Case {
        const char* os;
        int uefi;
        const char *tpm, *zone, *offset, *bios;
    } cases[] = {
        {"windows_11", 1, "true", "GMT Standard Time", "GMT+0", "q35_ovmf"},
        {"windows_10x64", 1, "false", "GMT Standard Time", "GMT+0", "q35_ovmf"},
        {"other_linux", 0, "false", "Europe/Warsaw", "UTC+1", "q35_sea_bios"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.os);
        WrapperKVM::NewVirtualMachine vm{"conv-" + std::to_string(n++) + " \xc3\xa9",
                                         "from <src> & co",
                                         "Default",
                                         "Blank",
                                         4,
                                         c.uefi,
                                         8ull << 30,
                                         c.os};
        ASSERT_TRUE(impl().CreateVirtualMachine(&vm));
        ovirtsim::Posted p = sim.posted().back();
        EXPECT_EQ(p.target, "/ovirt-engine/api/vms");
        EXPECT_EQ(p.version, "4");
        ASSERT_TRUE(p.wellFormed);
        using ovirtsim::XmlText;
        EXPECT_EQ(XmlText(p.body, "vm/name"), vm.name);
        EXPECT_EQ(XmlText(p.body, "vm/description"), "from <src> & co");
        EXPECT_EQ(XmlText(p.body, "vm/tpm_enabled"), c.tpm);
        EXPECT_EQ(XmlText(p.body, "vm/time_zone/name"), c.zone);
        EXPECT_EQ(XmlText(p.body, "vm/time_zone/utc_offset"), c.offset);
        EXPECT_EQ(XmlText(p.body, "vm/bios/type"), c.bios);
        EXPECT_EQ(XmlText(p.body, "vm/cpu/topology/cores"), "4");
        EXPECT_EQ(XmlText(p.body, "vm/memory"), "8589934592");
        EXPECT_FALSE(impl().CreatedVmId().empty());
        EXPECT_EQ(impl().Vms().back().id, impl().CreatedVmId());
    }
    WrapperKVM::NewVirtualMachine dup{"conv-0 \xc3\xa9", "", "Default", "Blank", 1, 0, 1ull << 30, "other"};
    EXPECT_FALSE(impl().CreateVirtualMachine(&dup));
    EXPECT_TRUE(log.HasPart("ERROR: " KVM "CreateVirtualMachine: The machine can not be created with error"));
    EXPECT_FALSE(impl().CreateVirtualMachine(nullptr));
}

TEST_F(OvirtClient, AttachDiskGoesToTheVmOfThatExactNameOnly)
{
    ASSERT_TRUE(Login());
    ASSERT_TRUE(client.AttachDisk(L"web_Disk2", L"data", 1 << 20, L"web", false, true));
    ovirtsim::Posted p = sim.posted().front();
    EXPECT_EQ(p.target, std::string("/ovirt-engine/api/vms/") + kVmWeb + "/diskattachments");
    EXPECT_EQ(ovirtsim::XmlText(p.body, "disk_attachment/interface"), "virtio_scsi"); // the boot disk's
    EXPECT_EQ(ovirtsim::XmlText(p.body, "disk_attachment/disk/format"), "cow");
    EXPECT_FALSE(impl().Disks().at(impl().DiskId()).transferUrl.empty());

    EXPECT_FALSE(client.AttachDisk(L"x", L"data", 1 << 20, L"we", false, false));
    EXPECT_TRUE(log.Has("ERROR: " KVM "AttachDisk: No virtual machine named we"));

    EXPECT_FALSE(client.AttachDisk(L"x", L"nowhere", 1 << 20, L"web-prod", false, false));
    sim.http().addFault({httpfake::Fault::Status, 409, "", 0, "POST",
                         "/ovirt-engine/api/vms/a0000000-0000-4000-8000-0000000000a2/diskattachments", -1});
    EXPECT_FALSE(client.AttachDisk(L"x", L"data", 1 << 20, L"web-prod", false, false));
    EXPECT_TRUE(log.HasPart("ERROR: " KVM "AttachDisk: "));
}

// 24 MiB of random data through an upload in 8 MiB chunks, finalized, then
// read back through a download by ranges.
TEST_F(OvirtClient, UploadsInChunksAndReadsTheRangesBack)
{
    ASSERT_TRUE(Login());
    const size_t chunk = 8u << 20, total = 3 * chunk;
    std::string data(total, '\0');
    std::mt19937_64 random(42);
    for (size_t i = 0; i < total; i += 8) {
        uint64_t v = random();
        memcpy(&data[i], &v, 8);
    }
    ASSERT_TRUE(client.AttachDiskToStorageDomain(L"upload", L"data", total, false));
    std::string diskId = impl().DiskId();
    for (size_t off = 0; off < total; off += chunk)
        ASSERT_TRUE(impl().writeBufferToDisk(data.data() + off, int(chunk), off, off + chunk == total));
    impl().CloseTransfer();
    ASSERT_TRUE(impl().ImageTransferFinalize());
    EXPECT_EQ(sim.diskData(diskId), data);

    auto puts = Requests("PUT", "/images/");
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(puts[0].header("content-range"), "bytes 0-8388607/*");
    EXPECT_EQ(puts[0].target.substr(puts[0].target.find('?')), "?flush=n");
    EXPECT_EQ(puts[1].header("content-range"), "bytes 8388608-16777215/*");
    EXPECT_EQ(puts[2].header("content-range"), "bytes 16777216-25165823/*");
    EXPECT_EQ(puts[2].target.substr(puts[2].target.find('?')), "?close=y");
    EXPECT_EQ(puts[2].header("content-type"), "application/octet-stream");
    EXPECT_EQ(puts[2].header("content-length"), "8388608");
    EXPECT_EQ(puts[2].header("authorization"), "Bearer T0k3n-for-the-engine");
    auto closes = Requests("OPTIONS", "/images/");
    ASSERT_EQ(closes.size(), 2u); // inside the last write, and by the caller
    EXPECT_EQ(closes[0].header("authorization"), "");
    EXPECT_EQ(closes[0].target.substr(closes[0].target.find('?')), "?close=y");
    EXPECT_EQ(Requests("POST", "/finalize").size(), 1u);

    // The same disk read through a download transfer.
    impl().GetDisksList();
    impl().SetDiskId(diskId);
    ASSERT_TRUE(impl().AddImageTransfer(false));
    std::string back(total, '\0');
    const int piece = 3 << 20;
    for (size_t off = 0; off < total; off += piece)
        ASSERT_TRUE(impl().readBufferFromDisk(&back[off], int(std::min<size_t>(piece, total - off)), off));
    EXPECT_EQ(back, data);
    char sector[512];
    ASSERT_TRUE(impl().readBufferFromDisk(sector, 512, 1048576));
    EXPECT_EQ(Requests("GET", "/images/").back().header("range"), "bytes=1048576-1049087");
    EXPECT_EQ(std::string(sector, 512), data.substr(1048576, 512));
}

// The requests of a transfer go over one kept connection (counted by the
// image service): a disk of many chunks does not pay a TCP connect and a TLS
// handshake for each. Where the peer closes the connection after a few
// requests, the next request opens a new one and no chunk is lost.
TEST_F(OvirtClient, TheRequestsOfATransferShareOneConnection)
{
    ASSERT_TRUE(Login());
    const size_t chunk = 65536, chunks = 24, total = chunk * chunks;
    std::string data(total, '\0');
    for (size_t i = 0; i < total; ++i)
        data[i] = char(i * 7 + i / 4096);
    ASSERT_TRUE(client.AttachDiskToStorageDomain(L"kept", L"data", total, false));
    const std::string diskId = impl().DiskId();

    const int before = sim.http().connectionsAccepted();
    for (size_t n = 0; n < chunks / 2; ++n)
        ASSERT_TRUE(impl().writeBufferToDisk(data.data() + n * chunk, int(chunk), n * chunk, false));
    EXPECT_LE(sim.http().connectionsAccepted() - before, 1);

    // The service now closes each connection after two answers.
    sim.http().setRequestsPerConnection(2);
    const int closing = sim.http().connectionsAccepted();
    for (size_t n = chunks / 2; n < chunks; ++n)
        ASSERT_TRUE(impl().writeBufferToDisk(data.data() + n * chunk, int(chunk), n * chunk, n + 1 == chunks));
    const int opened = sim.http().connectionsAccepted() - closing;
    EXPECT_GE(opened, 3);
    EXPECT_LE(opened, int(chunks / 2) / 2 + 2);
    sim.http().setRequestsPerConnection(0);
    ASSERT_TRUE(impl().ImageTransferFinalize());
    EXPECT_EQ(sim.diskData(diskId), data);
}

TEST_F(OvirtClient, TransferWaitsForTheDiskAndPollsTheTransferWithoutRePosting)
{
    sim.with([](Model& m) {
        m.disks[0].lockedListings = 3; // the log-on's listing and two waits
        m.transferInitPolls = 2;
        return 0;
    });
    ASSERT_TRUE(Login());
    impl().SetDiskId(kDiskA);
    ASSERT_TRUE(impl().AddImageTransfer(true));
    std::vector<std::chrono::milliseconds> sleeps = clock.Sleeps();
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(6, std::chrono::seconds(1))); // 3 disk, 3 transfer
    EXPECT_EQ(Requests("POST", "/api/imagetransfers").size(), 1u);
    EXPECT_EQ(Requests("GET", "/api/imagetransfers/").size(), 3u);
    EXPECT_FALSE(impl().Disks().at(kDiskA).transferUrl.empty());
    // A listing in the middle of the transfer loses the URL: writes then fail.
    impl().GetDisksList();
    char b[16] = {};
    EXPECT_FALSE(impl().writeBufferToDisk(b, 16, 0, false));
    EXPECT_TRUE(log.Has("ERROR: " KVM "writeBufferToDisk: HTTP request failed: the disk has no transfer"));
}

TEST_F(OvirtClient, TransferFailuresAreReportedAsFalse)
{
    settings.diskWaitPolls = 5;
    client.CreateKVMWrapperImpl(settings);
    ASSERT_TRUE(Login());
    // A disk that the engine never lists.
    impl().SetDiskId("d15c0000-0000-4000-8000-0000000000ff");
    EXPECT_FALSE(impl().AddImageTransfer(true));
    EXPECT_EQ(clock.Sleeps().size(), 5u);
    EXPECT_TRUE(log.Has("ERROR: " KVM
                        "AddImageTransfer: The disk d15c0000-0000-4000-8000-0000000000ff is not ready after 5 s"));

    // An answer that names no transfer.
    impl().SetDiskId(kDiskA);
    for (const char* member : {"transfer_url", "id"})
        sim.http().addFault(
            {httpfake::Fault::MissingMember, 500, member, 0, "POST", "/ovirt-engine/api/imagetransfers", 1});
    sim.http().addFault({httpfake::Fault::Status, 409, "", 0, "POST", "/ovirt-engine/api/imagetransfers", 1});
    log.Clear();
    EXPECT_FALSE(impl().AddImageTransfer(true));
    EXPECT_TRUE(log.Has("WARNING: " KVM "AddImageTransfer: Error sending request: 409"));
    EXPECT_TRUE(log.Has("ERROR: " KVM "AddImageTransfer: Error sending request: the answer holds no transfer"));

    // Refused writes and reads, a broken connection, a failed finalize.
    ASSERT_TRUE(impl().AddImageTransfer(true));
    std::string url = impl().Disks().at(kDiskA).transferUrl;
    std::string ticketPath = url.substr(url.find("/images/"));
    char b[4096] = {};
    sim.http().addFault({httpfake::Fault::Status, 403, "", 0, "PUT", ticketPath + "?flush=n", 1});
    EXPECT_FALSE(impl().writeBufferToDisk(b, 4096, 0, false));
    EXPECT_TRUE(log.Has("ERROR: " KVM "writeBufferToDisk: Error sending request: 403"));
    EXPECT_TRUE(impl().writeBufferToDisk(b, 4096, 0, false));
    EXPECT_EQ(Requests("PUT", "/images/").back().header("content-range"), "bytes 0-4095/*");
    // A kept connection that the peer drops is tried again on a new one (the
    // peer may have closed it while it was idle): a peer that drops every
    // connection fails the read.
    sim.http().addFault({httpfake::Fault::Drop, 500, "", 0, "GET", ticketPath, -1});
    EXPECT_FALSE(impl().readBufferFromDisk(b, 512, 0));
    sim.http().clearFaults();
    EXPECT_TRUE(log.HasPart("ERROR: " KVM "readBufferFromDisk: HTTP request failed: "));
    sim.http().addFault({httpfake::Fault::Status, 404, "", 0, "OPTIONS", ticketPath + "?close=y", 1});
    impl().CloseTransfer();
    EXPECT_TRUE(log.Has("ERROR: " KVM "CloseTransfer: Error sending request: 404"));
    sim.http().addFault({httpfake::Fault::Status, 500, "", 0, "", "", 1});
    EXPECT_FALSE(impl().ImageTransferFinalize());
}
