// The ESXi datastore endpoint against the simulated host: the converter's
// session gives the account, the disk kit's stand-in serves the datastore's
// folder, the host's certificate gives the thumbprint. A disk made by qemu is
// copied in 8192-sector chunks into another and compares equal.
#include "dux/endpoints/ESXIDisk.h"

#include "dux/converters/ESXIConverter.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/job/DiskCopy.h"
#include "dux/job/tests/job_testing.h"

#include <vcsim/vcsim.h>

#include "httpfake/server.h"
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Progress : IJobWindow {
    std::vector<int> posted;
    void PostProgress(int percent) override { posted.push_back(percent); }
    void PostStatus(int, const std::wstring&) override { }
};

// The disk kit's view of the simulated host's datastore: its folder, the
// account "user"/"pass" and the thumbprint of the host's certificate, which
// is returned.
std::string MakeDatastore(const fs::path& server, const fs::path& folder)
{
    fs::create_directories(folder);
    std::ofstream(server / ".credentials") << "user:" << Sha256Hex("pass") << "\n";
    std::string thumb =
        ShellOutput("openssl x509 -noout -fingerprint -sha1 -in '" + httpfake::TestCa::Get().certFile + "'");
    thumb = thumb.substr(thumb.find('=') + 1);
    while (!thumb.empty() && (thumb.back() == '\n' || thumb.back() == '\r'))
        thumb.pop_back();
    std::ofstream(server / ".thumbprint") << thumb << "\n";
    return thumb;
}

TEST(EsxiDisk, CopiesADiskOfTheDatastoreInChunks)
{
    vcsim::Simulator sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    EsxiSettings settings;
    settings.caFile = vcsim::Simulator::caFile();
    settings.waitSeconds = 1;
    VMConverter::ESXIConverter converter(settings);
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(sim.port());

    // Not connected: no account, no image.
    ESXIDisk unconnected(&converter, L"vm-1", nullptr);
    EXPECT_EQ(unconnected.CreateInputImage(L"[LocalDS_0] vm/src.vmdk", nullptr).Code(), 1);
    EXPECT_EQ(unconnected.ToRepeat().Code(), 1);

    ASSERT_TRUE(converter.Connection(std::make_shared<VMConverter::ConnectESX>(host.c_str(), L"user", L"pass")));

    // The host's datastore as the disk kit serves it, with the account and
    // the certificate's thumbprint.
    w32::testing::TempDir root("esxidisk");
    const fs::path server = root.root() / "127.0.0.1";
    const fs::path folder = server / "LocalDS_0" / "vm";
    MakeDatastore(server, folder);
    w32::testing::ScopedEnv datastoreRoot("VIXDISKLIB_DATASTORE_ROOT", root.root().string());
    w32::testing::ScopedEnv caFile("SSL_CERT_FILE", vcsim::Simulator::caFile());

    // 20000 sectors of data with an empty stretch, made by qemu-img.
    const std::string raw = root.file("src.raw");
    ShellOutput("head -c " + std::to_string(20000 * 512) + " /dev/urandom > '" + raw + "' && dd if=/dev/zero of='" +
                raw + "' bs=512 seek=9000 count=4000 conv=notrunc 2>/dev/null");
    const std::string src = (folder / "src.vmdk").string();
    const std::string out = (folder / "out.vmdk").string();
    ShellOutput("qemu-img convert -q -f raw -O vmdk -o subformat=monolithicFlat '" + raw + "' '" + src + "'");
    ShellOutput("qemu-img create -q -f vmdk -o subformat=monolithicFlat '" + out + "' " + std::to_string(20000 * 512));
    ShellOutput("head -c 1048576 /dev/urandom | dd of='" + (folder / "out-flat.vmdk").string() +
                "' bs=512 seek=9500 conv=notrunc 2>/dev/null"); // older data where the source is empty

    VMConverter::VM_ESX vm;
    vm.m_vixReference = L"moref=vm-1";
    {
        ESXIDisk input(&converter, L"vm-1", &vm);
        ESXIDisk output(&converter, L"vm-1", &vm);
        ASSERT_EQ(input.CreateInputImage(L"[LocalDS_0] vm/src.vmdk", nullptr).Code(), 0);
        EXPECT_EQ(input.GetImageType(), IMAGE_TYPE_VMDK_ESX_PREALLOCATED);
        std::wstring outPath = L"[LocalDS_0] vm/out.vmdk";
        ASSERT_EQ(output.CreateOutputImage(outPath, 0, IMAGE_TYPE_VMDK_ESX_PREALLOCATED, nullptr).Code(), 0);
        Progress progress;
        EXPECT_EQ(input.Synchronization(L"[LocalDS_0] vm/src.vmdk", &output, &progress).Code(), 0);
        EXPECT_EQ(progress.posted, (std::vector<int>{40, 81, 100}));
        // The input is open read-only.
        std::vector<uint8_t> sector(512, 1);
        EXPECT_NE(input.Write(sector.data(), 0, 1, false).Code(), 0);
    }
    EXPECT_EQ(ShellOutput("qemu-img compare -q '" + src + "' '" + out + "'; echo $?"), "0\n");

    // Another thumbprint on file: the kit refuses the host.
    std::ofstream(server / ".thumbprint") << "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\n";
    ESXIDisk refused(&converter, L"vm-1", &vm);
    EXPECT_EQ(refused.CreateInputImage(L"[LocalDS_0] vm/src.vmdk", nullptr).Code(), 1);
}

TEST(EsxiDisk, TheDisksOfAHostAreOpenedOnTheTrustOfItsSession)
{
    vcsim::Simulator sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(sim.port());
    w32::testing::TempDir root("esxitrust");
    const fs::path server = root.root() / "127.0.0.1";
    const fs::path folder = server / "LocalDS_0" / "vm";
    const std::string thumb = MakeDatastore(server, folder);
    ShellOutput("qemu-img create -q -f vmdk -o subformat=monolithicFlat '" + (folder / "src.vmdk").string() + "' 1M");
    w32::testing::ScopedEnv datastoreRoot("VIXDISKLIB_DATASTORE_ROOT", root.root().string());
    w32::testing::ScopedEnv noCaFile("SSL_CERT_FILE", std::nullopt); // the system's roots know nothing of the host

    // The session on the CA file of the settings, and on the thumbprint the
    // user accepted for a host whose certificate nobody trusts.
    EsxiSettings onCa;
    onCa.caFile = vcsim::Simulator::caFile();
    EsxiSettings accepted;
    accepted.thumbprint = thumb;
    const struct {
        const char* what;
        EsxiSettings settings;
    } cases[] = {{"CA file", onCa}, {"accepted thumbprint", accepted}};
    VMConverter::VM_ESX vm;
    vm.m_vixReference = L"moref=vm-1";
    for (const auto& c : cases) {
        EsxiSettings settings = c.settings;
        settings.waitSeconds = 1;
        VMConverter::ESXIConverter converter(settings);
        ASSERT_TRUE(converter.Connection(std::make_shared<VMConverter::ConnectESX>(host.c_str(), L"user", L"pass")))
            << c.what;
        ESXIDisk input(&converter, L"vm-1", &vm);
        EXPECT_EQ(input.CreateInputImage(L"[LocalDS_0] vm/src.vmdk", nullptr).Code(), 0) << c.what;
        EXPECT_EQ(input.GetSectorCount(), 2048u) << c.what;
    }
}

TEST(EsxiDisk, CopiesAVhdxIntoTheDiskOfANewVm)
{
    vcsim::Simulator sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    EsxiSettings settings;
    settings.caFile = vcsim::Simulator::caFile();
    settings.waitSeconds = 1;
    VMConverter::ESXIConverter converter(settings);
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(sim.port());
    ASSERT_TRUE(converter.Connection(std::make_shared<VMConverter::ConnectESX>(host.c_str(), L"user", L"pass")));
    std::vector<std::shared_ptr<VMConverter::Host>> hosts;
    ASSERT_TRUE(converter.GetHostListInfo(hosts));
    auto h = std::static_pointer_cast<VMConverter::HostESX>(hosts.at(0));

    // The source: a VHDX made by qemu-img from data with an empty stretch.
    w32::testing::TempDir root("esxicopy");
    const std::string raw = root.file("src.raw");
    const std::string vhdx = root.file("src.vhdx");
    ShellOutput("head -c 10485760 /dev/urandom > '" + raw + "' && dd if=/dev/zero of='" + raw +
                "' bs=512 seek=4000 count=6000 conv=notrunc 2>/dev/null");
    ShellOutput("qemu-img convert -q -f raw -O vhdx '" + raw + "' '" + vhdx + "'");

    // The new VM with one thick disk of the source's size.
    const std::string folderName = "copied-" + std::to_string(getpid());
    auto vm = std::make_shared<VMConverter::VM_ESX>();
    vm->m_name = L"copied";
    vm->m_morDatacenter = h->m_morDatacenter;
    vm->m_morComputeResource = h->m_morComputeResource;
    vm->m_morHost = h->m_morHost;
    vm->m_datastorePath = L"[LocalDS_0] " + std::wstring(folderName.begin(), folderName.end()) + L"/copied.vmx";
    vm->m_cpuCount = 1;
    vm->m_memoryMB = 512;
    vm->m_guestId = "otherGuest";
    vm->m_controllers = {{2, 0}};
    auto disk = std::make_shared<VMConverter::HardDiskESX>();
    const std::wstring diskPath = L"[LocalDS_0] " + std::wstring(folderName.begin(), folderName.end()) + L"/disk.vmdk";
    disk->m_path = diskPath;
    disk->m_capacity = 10485760;
    disk->m_provisioning = 1;
    disk->m_controllerKey = 2;
    vm->m_disks = {disk};
    std::wstring id;
    ASSERT_TRUE(converter.CreateVM(vm, id));

    // The host made a disk in its datastore folder; the disk kit serves that
    // folder as the datastore of the host.
    glob_t found{};
    const std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/govcsim-*/" + folderName;
    ASSERT_EQ(glob(pattern.c_str(), 0, nullptr, &found), 0) << pattern;
    const fs::path vmFolder = found.gl_pathv[0];
    globfree(&found);
    const fs::path server = root.root() / "127.0.0.1";
    fs::create_directories(server);
    fs::create_directory_symlink(vmFolder.parent_path(), server / "LocalDS_0");
    std::ofstream(server / ".credentials") << "user:" << Sha256Hex("pass") << "\n";
    w32::testing::ScopedEnv datastoreRoot("VIXDISKLIB_DATASTORE_ROOT", root.root().string());
    w32::testing::ScopedEnv caFile("SSL_CERT_FILE", vcsim::Simulator::caFile());

    {
        LocalDisk input(nullptr);
        ASSERT_EQ(input.CreateInputImage(std::wstring(vhdx.begin(), vhdx.end()), nullptr).Code(), 0);
        ESXIDisk output(&converter, id, vm.get());
        std::wstring path = diskPath;
        const dux::Error opened =
            output.CreateOutputImage(path, input.GetSectorCount(), IMAGE_TYPE_VMDK_ESX_PREALLOCATED, nullptr);
        const std::wstring& why = opened.Reason();
        ASSERT_EQ(opened.Code(), 0) << std::string(why.begin(), why.end()) << "\n"
                                    << ShellOutput("ls -la '" + vmFolder.string() + "'; cat '" +
                                                   (vmFolder / "disk.vmdk").string() + "'");
        CopyOutcome outcome = CopyDisk(input, output, 8192, CopyHooks{});
        EXPECT_EQ(outcome.end, CopyEnd::Completed) << outcome.error.Code();
        EXPECT_EQ(outcome.total, 20480u);
    }
    EXPECT_EQ(ShellOutput("qemu-img compare -q '" + vhdx + "' '" + (vmFolder / "disk.vmdk").string() + "'; echo $?"),
              "0\n");
}

} // namespace
