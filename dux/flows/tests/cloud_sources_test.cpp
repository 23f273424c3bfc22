// Whole VMs of the clouds as sources, read the way the converter reads the
// real services, into two targets each: a new Hyper-V VM of the simulated host
// and a new VirtualBox VM of the simulated web service. The AWS instance's
// root volume holds known bytes in the export front's folder of volume images
// (what moto_server does not keep), and its export is that volume's; the Azure
// VM's OS and data disks are page blobs of the storage emulator, each granted
// for reading by the simulated Resource Manager. Every disk of every new VM is
// compared with its source's bytes.
#include "dux/flows/CloudJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/flows/PlatformJob.h"
#include "dux/job/tests/job_page.h"
#include "dux/job/tests/job_testing.h"

#include "AzuritePeer.h"
#include "MotoPeer.h"
#include "azure_storage/storage.h"
#include "azuresim/azuresim.h"
#include "dux/azure/AzureRest.h"
#include "dux/converters/AWSConverter.h"
#include "dux/converters/AzureConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/AzureDisk.h"
#include "vboxweb/service.h"

#include "aws/aws.h"
#include <ec2import/front.h>
#include <hypervsim/host.h>
#include <w32/testing.h>
#include <wmi/provider.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

using namespace VMConverter;
namespace fs = std::filesystem;
using w32::testing::readFile;

namespace {

const w32::testing::IsolatedLocations& locations() { return w32::testing::processLocations("dux_job_cloud_sources"); }
std::string Unc() { return locations().root() + "/unc"; }
std::string Copies() { return Unc() + "/HVHOST/C$/VMs/"; }

int Shell(const std::string& command) { return std::system(command.c_str()); }

// The converter log of a failed job, for its failure message.
std::string Joined(const VMConverter::testing::LogCapture& log)
{
    std::string text;
    for (const auto& line : log.Lines())
        text += line + "\n";
    return text;
}

const char* kHost = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],"vms":[],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":100,"freeSpace":40},
             {"name":"C:\\","deviceId":"v2","capacity":100,"freeSpace":40}]})";

// The two targets and the run of a source VM into each.
class CloudSources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        locations();
        VMConverter::testing::LoadPhrases();
    }
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty() || w32::testing::findProgram("qemu-io").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        uncRoot.emplace("W32_UNC_ROOT", Unc());
        fs::remove_all(Unc());
        fs::create_directories(Copies());
        std::ofstream(Unc() + "/HVHOST/.accounts") << "LAB\\admin\t" << Sha256Hex("pw-1") << "\n";
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        ASSERT_TRUE(host->load(kHost, error)) << error;
        wmi::RegisterProvider("HVHOST", host);
        ASSERT_TRUE(hyperv.Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"LAB\\admin", L"pw-1")));
        ASSERT_TRUE(vboxService.start(0));
        bridge.emplace("VBOXBRIDGE_PORT", std::to_string(vboxService.port()));
        ASSERT_TRUE(vbox.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret")));
        RegisterPlatformConversions();
        RegisterCloudConversions();
    }
    void TearDown() override
    {
        wmi::RegisterProvider("HVHOST", nullptr);
        vboxService.stop();
    }

    // Runs the source VM of kind into target on output; the job's result, its
    // lines on page, the converter log and the source's disks in the order the
    // job put them.
    static ConvertResult Run(ConvertEnd kind, IVMConverter& source, const VMEntry& vm, ConvertEnd outKind,
                             IVMConverter& output, std::shared_ptr<VM> target, TestPage& page, std::string& logText,
                             std::vector<std::shared_ptr<HardDisk>>& disks)
    {
        ConvertJobState state;
        state.m_source = kind;
        state.m_target = outKind;
        state.m_pConverterInput = &source;
        state.m_pConverterOutput = &output;
        state.m_vecInputVMs = {vm};
        state.m_vecOutputVMs = {{L"", target}};
        VMConverter::testing::LogCapture log;
        ConversionJob job(state, page);
        const ConvertResult result = job.Convert();
        logText = Joined(log);
        disks = state.m_inputVM.m_vm->m_disks;
        return result;
    }
    static void Run(ConvertEnd kind, IVMConverter& source, const VMEntry& vm, ConvertEnd outKind, IVMConverter& output,
                    std::shared_ptr<VM> target, std::vector<std::shared_ptr<HardDisk>>& disks)
    {
        TestPage page;
        std::string log;
        ASSERT_EQ(Run(kind, source, vm, outKind, output, target, page, log, disks), CONVERT_SUCCESS) << log;
    }
    // A new Hyper-V VM of one disk per disk of vm.
    static std::shared_ptr<VM_HyperV> HyperVTarget(const VMEntry& vm)
    {
        auto intoHost = std::make_shared<VM_HyperV>();
        intoHost->m_name = L"copy";
        intoHost->m_rootFolder = L"D:\\VMs";
        intoHost->m_generation = 2;
        intoHost->m_cpuCount = 1;
        intoHost->m_memoryMB = 1024;
        intoHost->m_scsiControllerCount = 1;
        for (size_t i = 0; i < vm.m_vm->m_disks.size(); ++i) {
            auto disk = std::make_shared<HardDiskHyperV>();
            disk->m_controllerNumber = 2;
            disk->m_path = L"C:\\VMs\\disk" + std::to_wstring(i) + L".vhdx";
            disk->m_provisioning = 2;
            disk->m_generation = 2;
            disk->m_isOsDisk = i == 0;
            intoHost->m_disks.push_back(disk);
        }
        return intoHost;
    }
    // Runs the source VM of kind into a new Hyper-V VM with one disk per
    // source disk, then into a new VirtualBox VM; each target's disk files by
    // the names of their source disks.
    using Files = std::map<std::wstring, std::string>;
    void RunIntoBoth(ConvertEnd kind, IVMConverter& source, const VMEntry& vm, Files& intoHyperV, Files& intoVBox)
    {
        std::vector<std::shared_ptr<HardDisk>> disks;
        ASSERT_NO_FATAL_FAILURE(Run(kind, source, vm, VmEndOf(VMConverter::HYPER_V), hyperv, HyperVTarget(vm), disks));
        for (size_t i = 0; i < disks.size(); ++i)
            intoHyperV[disks[i]->m_fileName] = Copies() + "disk" + std::to_string(i) + ".vhdx";

        auto intoVm = std::make_shared<OracleVM>();
        intoVm->m_name = L"copy";
        intoVm->m_cpuCount = 1;
        intoVm->m_memoryMB = 1024;
        intoVm->m_guestFamily = 2;
        intoVm->m_osTypeId = "Linux_64";
        ASSERT_NO_FATAL_FAILURE(Run(kind, source, vm, VmEndOf(VMConverter::VBOX), vbox, intoVm, disks));
        const auto machine = vboxService.Machines().back();
        ASSERT_EQ(machine.attachments.size(), disks.size());
        for (size_t i = 0; i < disks.size(); ++i)
            intoVBox[disks[i]->m_fileName] = vboxService.MediumFile(machine.attachments[i].mediumLocation);
    }
    // Every target file holds the bytes of the raw image of its source disk.
    static void ExpectSame(const Files& targets, const std::map<std::wstring, std::string>& raws)
    {
        ASSERT_EQ(targets.size(), raws.size());
        for (const auto& [name, file] : targets) {
            ASSERT_EQ(raws.count(name), 1u) << ToUtf8(name);
            EXPECT_EQ(Shell("qemu-img compare -q -F raw '" + file + "' '" + raws.at(name) + "'"), 0)
                << ToUtf8(name) << " in " << file;
        }
    }

    std::optional<w32::testing::ScopedEnv> uncRoot, bridge;
    std::shared_ptr<hypervsim::Host> host;
    HyperVConverter hyperv;
    vboxweb::Service vboxService;
    OracleVBoxConverter vbox;
    w32::testing::TempDir dir{"dux_job_cloud_sources"};
};

TEST_F(CloudSources, AnAwsInstanceIsReadFromTheExportOfItsRootVolume)
{
    awstest::MotoPeer moto;
    if (!moto.start())
        GTEST_SKIP() << moto.error();
    ec2import::Front front("127.0.0.1:" + std::to_string(moto.port()));
    const std::string volumes = dir.file("volumes");
    fs::create_directories(volumes);
    front.volumeImages(volumes);
    ASSERT_TRUE(front.start(0));

    // A stopped instance named by its tag; its root volume's bytes are a
    // dynamic VHD in the front's folder.
    std::string why;
    const awstest::Instance instance = awstest::StoppedInstance(moto, "web", &why);
    ASSERT_FALSE(instance.id.empty()) << why;
    const std::string vhd = volumes + "/" + instance.rootVolume + ".vhd", raw = dir.file("root.raw");
    ASSERT_EQ(Shell("qemu-img create -q -f vpc -o subformat=dynamic '" + vhd + "' 6M"), 0);
    ASSERT_EQ(Shell("qemu-io -f vpc -c 'write -P 0x4b 1M 1M' -c 'write -P 0x21 5M 4k' '" + vhd + "' > /dev/null"), 0);
    ASSERT_EQ(Shell("qemu-img convert -f vpc -O raw '" + vhd + "' '" + raw + "'"), 0);

    VMConverter::testing::ManualClock clock;
    AWSConverter aws;
    aws.setEndpoint(front.endpoint());
    aws.setClock(&clock);
    ASSERT_TRUE(aws.Connection(std::make_shared<ConnectAWS>(L"testing", L"testing", L"us-east-1")));
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(aws.GetVMListInfo(vms));
    ASSERT_EQ(vms.count(FromUtf8(instance.id)), 1u);
    std::shared_ptr<VM> source = vms[FromUtf8(instance.id)];
    ASSERT_EQ(source->m_disks.size(), 1u);

    Files intoHyperV, intoVBox;
    std::map<std::wstring, std::string> raws;
    auto record = [&] { return VMEntry{FromUtf8(instance.id), source}; };
    ASSERT_NO_FATAL_FAILURE(RunIntoBoth(VmEndOf(VMConverter::AWS), aws, record(), intoHyperV, intoVBox));
    // Both exports took the instance's root volume.
    size_t exports = 0;
    for (const auto& task : front.tasks())
        if (task.kind == "export") {
            ++exports;
            EXPECT_EQ(task.volumeId, instance.rootVolume);
        }
    EXPECT_EQ(exports, 2u);
    raws[source->m_disks[0]->m_fileName] = raw;
    ExpectSame(intoHyperV, raws);
    ExpectSame(intoVBox, raws);

    // An instance whose root volume the front has no image of: the export
    // fails, and the run says why.
    fs::remove(vhd);
    fs::remove_all(Copies());
    fs::create_directories(Copies());
    TestPage page;
    std::string log;
    std::vector<std::shared_ptr<HardDisk>> disks;
    EXPECT_EQ(Run(VmEndOf(VMConverter::AWS), aws, record(), VmEndOf(VMConverter::HYPER_V), hyperv,
                  HyperVTarget(record()), page, log, disks),
              CONVERT_FAILED);
    const std::wstring reason = L"Export task failed or cancelled: ClientError: no image of the root volume " +
                                FromUtf8(instance.rootVolume) + L" in " + FromUtf8(volumes);
    EXPECT_TRUE(page.HasLine(reason)) << log;
    EXPECT_TRUE(fs::is_empty(Copies()));
}

TEST_F(CloudSources, AnAzureVmIsReadFromThePageBlobsOfItsOsAndDataDisks)
{
    azuritetest::AzuritePeer azurite;
    if (!azurite.start()) {
        if (azurite.missing())
            GTEST_SKIP() << azurite.error();
        FAIL() << azurite.error();
    }
    const auto& ca = httpfake::TestCa::Get();
    ASSERT_FALSE(ca.caFile.empty());
    w32::testing::ScopedEnv trust("SSL_CERT_FILE", ca.caFile);
    azuresim::AzureSim sim;
    sim.with([&](azuresim::Model& m) {
        azuresim::StorageAccount account;
        account.name = azurite.account();
        account.keys = {azurite.key()};
        account.blobEndpoint = azurite.blobEndpoint() + "/"; // the emulator's own, path-style
        m.accounts = {account};
        m.disks = {{"db-os", "rg-one", "westeurope", "Linux", 1, "V1"},
                   {"db-data0", "rg-one", "westeurope", "", 1, "V1"}};
        azuresim::Vm vm;
        vm.name = "db";
        vm.powerState = "deallocated";
        vm.osDisk = "db-os";
        vm.dataDisks = {{0, "db-data0"}};
        m.vms = {vm};
        m.accessPolls = 0;
        return 0;
    });
    ASSERT_TRUE(sim.start());
    const std::wstring endpoint = FromUtf8(sim.endpoint());
    AzureRest::SetEndpoints({endpoint, endpoint});
    const auto m = sim.with([](auto& m) { return m; });
    VMConverter::testing::ManualClock clock;
    AzureConverter azure(clock);
    ASSERT_TRUE(azure.Connection(std::make_shared<ConnectAzure>(
        FromUtf8(m.tenant).c_str(), FromUtf8(m.clientId).c_str(), FromUtf8(m.clientSecret).c_str())));
    azure.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));

    // Each disk a fixed VHD page blob of its own bytes, and its own read grant;
    // the disk endpoint writes them at the account's path-style endpoint.
    std::map<std::wstring, std::string> raws;
    {
        const std::pair<const char*, const char*> disks[] = {{"db-os", "-P 0x6c 512k 1M"},
                                                             {"db-data0", "-P 0x3a 2M 64k"}};
        for (const auto& [name, pattern] : disks) {
            const std::string raw = dir.file(std::string(name) + ".raw");
            ASSERT_EQ(Shell("qemu-img create -q -f raw '" + raw + "' 3M"), 0);
            ASSERT_EQ(Shell("qemu-io -f raw -c 'write " + std::string(pattern) + "' '" + raw + "' > /dev/null"), 0);
            raws[FromUtf8(name)] = raw;
            const std::string data = readFile(raw);
            AzureDisk out(&azure);
            std::wstring url = FromUtf8(azurite.blobEndpoint() + "/mdisks/" + name + ".vhd");
            ASSERT_EQ(out.CreateOutputImage(url, data.size() / 512, IMAGE_TYPE_VHD_FIXED, nullptr).Code(), 0);
            for (uint64_t s = 0; s < data.size() / 512; s += 2048)
                ASSERT_EQ(out.Write(data.data() + s * 512, s, 2048, false).Code(), 0);
            ASSERT_EQ(out.Flush().Code(), 0);
            auto blob = azure::storage::cloud_storage_account::parse(azurite.connectionString())
                            .create_cloud_blob_client()
                            .get_container_reference("mdisks")
                            .get_page_blob_reference(std::string(name) + ".vhd");
            const std::string sas = blob.uri() + "?" + blob.get_read_sas(std::time(nullptr) + 3600);
            sim.with([&](azuresim::Model& model) {
                for (auto& d : model.disks)
                    if (d.name == name)
                        d.readSas = sas;
                return 0;
            });
        }
    }

    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(azure.GetVMListInfo(vms));
    std::shared_ptr<VM> source;
    std::wstring id;
    for (const auto& [key, vm] : vms)
        if (vm->m_name == L"db")
            id = key, source = vm;
    ASSERT_TRUE(source);
    ASSERT_EQ(source->m_disks.size(), 2u);

    Files intoHyperV, intoVBox;
    ASSERT_NO_FATAL_FAILURE(RunIntoBoth(VmEndOf(VMConverter::AZURE), azure, {id, source}, intoHyperV, intoVBox));
    ExpectSame(intoHyperV, raws);
    ExpectSame(intoVBox, raws);
}

} // namespace
