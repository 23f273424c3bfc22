// A VirtualBox VM into a new Proxmox VM: the media read from the simulated
// VirtualBox web service, the VM made on the simulated node, its volume
// written as QCOW2 over SFTP to a real OpenSSH server and checked by qemu-img.
#include "dux/flows/PlatformJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/job/tests/job_page.h"

#include "dux/platforms/tests/ProxmoxTestbed.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/endpoints/OracleVBoxDisk.h"
#include "dux/job/DiskCopy.h"
#include "vboxweb/service.h"

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace VMConverter;
using sshd_peer::Auth;
using sshd_peer::Sshd;
namespace fs = std::filesystem;

namespace {

// Runs ConversionJob end to end into a simulated Proxmox node and judges each run by the volume
// file it leaves or removes. Every test prepares a source image, starts a PeerNode, fills a
// ConvertJobState and calls Convert with a TestPage that collects the log lines. The node's
// volumes are files on this machine, so the tests open them by the path the job reports.
// RegisterPlatformConversions comes before the first job, and the state holds plain pointers to
// the converters, which must outlive the job. Quiet returns 0 when its shell command succeeded.
int Quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The target of both copies: a simulated node whose volumes lie in the
// OpenSSH peer's SFTP area, with a converter connected to it.
struct PeerNode {
    // The order of the members matters: proxmox is built from pointers to clock and sshd, and as
    // the last member it is destroyed first.
    Sshd sshd;
    proxmoxsim::ProxmoxSim sim;
    VMConverter::testing::ManualClock clock;
    std::unique_ptr<ProxmoxConverter> proxmox;

    // Returns void because the ASSERT macros need it. A failed one only leaves this method, with
    // proxmox possibly still null, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void Start()
    {
        ASSERT_TRUE(sshd.Start(Auth::Password));
        proxmox_testbed::UsePeerAccount(sim, sshd);
        sim.with([&](proxmoxsim::Model& m) {
            m.createLockPolls = 1;
            // 100 GiB. The cast comes before the shift because 100 << 30 does not fit an int.
            m.storages.push_back({"local", "pve1", uint64_t(100) << 30, false, {}});
            return 0;
        });
        ASSERT_TRUE(sim.start());
        proxmox = std::make_unique<ProxmoxConverter>(proxmox_testbed::Settings(sim, &clock, &sshd));
        ASSERT_TRUE(proxmox->Connection(
            std::make_shared<ProxmoxConnect>(L"127.0.0.1", FromUtf8(sshd.user()), FromUtf8(sshd.password()))));
    }
};

// The job's state of an image file copied as a disk of format onto a new VM
// vmid of node pve1 (storage local, one processor, 512 MB).
ConvertJobState ImageOntoNewVm(ProxmoxConverter& proxmox, const std::string& image, uint64_t size, ImageFileType format,
                               int vmid)
{
    // m_disks stays empty: the volume is added during the job, and the tests learn its path from
    // the page's "New file " line.
    auto target = std::make_shared<ProxmoxVM>();
    target->m_name = L"disk-target";
    target->m_vmId = vmid;
    target->m_node = L"pve1";
    target->m_storage = L"local";
    target->m_cpuCount = 1;
    target->m_memoryMB = 512;
    ConvertJobState state;
    state.m_source = ConvertEnd::Local(Kind::File);
    state.m_target = DiskEndOf(VMConverter::PROXMOX);
    state.m_strInputPath = FromUtf8(image);
    // The size of the disk inside the image, not the length of the file: the removal test passes 8
    // MiB for a file it has cut to 4 MiB.
    state.m_ullInputSize = size;
    state.m_outputImageFormat = format;
    state.m_pConverterOutput = &proxmox;
    state.m_outputVM = {L"", target};
    return state;
}

} // namespace

TEST(ProxmoxCopy, VirtualBoxVmIntoANewProxmoxVmAsQcow2OverSftp)
{
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    if (w32::testing::findProgram("qemu-img").empty() || w32::testing::findProgram("qemu-io").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    VMConverter::testing::LoadPhrases();
    w32::testing::TempDir dir("dux_proxmox_copy");
    const std::string raw = dir.file("system.raw");
    ASSERT_EQ(Quiet("qemu-img create -q -f raw '" + raw + "' 8M"), 0);
    // Two marked ranges, 1 to 3 MiB and 64 KiB from 7 MiB on, in an image that is otherwise zero.
    // Data that is lost, shifted or written into a gap shows up in the comparison at the end.
    ASSERT_EQ(Quiet("qemu-io -f raw -c 'write -P 0xab 1M 2M' -c 'write -P 0x5 7M 64k' '" + raw + "'"), 0);

    // The source: a VirtualBox VM whose medium holds the image.
    vboxweb::Service service;
    ASSERT_TRUE(service.start(0));
    // Connection is given only a host, so the port travels in this variable. It has to be set
    // before the first Connection and stay set for the second one below.
    w32::testing::ScopedEnv bridge("VBOXBRIDGE_PORT", std::to_string(service.port()));
    OracleVBoxConverter vbox;
    ASSERT_TRUE(vbox.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret")));
    auto made = std::make_shared<OracleVM>();
    made->m_name = L"Source";
    made->m_cpuCount = 1;
    made->m_memoryMB = 1024;
    made->m_osTypeId = "Ubuntu_64";
    std::wstring sourceId;
    ASSERT_TRUE(vbox.CreateVM(made, sourceId));
    {
        // The block ends the lives of both disks before CloseIO is called on the converter that
        // output points to.
        LocalDisk input(nullptr);
        ASSERT_EQ(input.CreateInputImage(FromUtf8(raw), nullptr).Code(), 0);
        OracleVBoxDisk output(&vbox, sourceId, made.get());
        std::wstring path = L"C:\\src\\system.vhdx";
        ASSERT_EQ(output.CreateOutputImage(path, input.GetSectorCount(), IMAGE_TYPE_VDI_GROWABLE, nullptr).Code(), 0);
        ASSERT_EQ(CopyDisk(input, output, 128, {}).end, CopyEnd::Completed);
    }
    ASSERT_TRUE(vbox.CloseIO());
    // A new connection and a fresh listing, so that the job gets the VM as the service describes
    // it, not the object it was created from.
    ASSERT_TRUE(vbox.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret")));
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(vbox.GetVMListInfo(vms));
    // For an unknown id the map's operator[] inserts a null pointer, which the next line catches
    // before m_disks is read.
    std::shared_ptr<VM> source = vms[sourceId];
    ASSERT_TRUE(source);
    ASSERT_EQ(source->m_disks.size(), 1u);

    PeerNode node;
    ASSERT_NO_FATAL_FAILURE(node.Start());
    ProxmoxConverter& proxmox = *node.proxmox;
    auto target = std::make_shared<ProxmoxVM>();
    target->m_name = L"copy";
    target->m_vmId = 300;
    target->m_node = L"pve1";
    target->m_storage = L"local";
    target->m_diskFormat = L"qcow2";
    target->m_cpuCount = 1;
    target->m_memoryMB = 1024;
    auto disk = std::make_shared<ProxmoxHardDisk>();
    // 8 << 20 is 8388608 bytes, the 8M of the raw image. The target describes one disk for the one
    // disk of the source.
    disk->m_allocatedSize = disk->m_capacity = 8 << 20;
    disk->m_extension = L"qcow2";
    target->m_disks = {disk};

    RegisterPlatformConversions();
    ConvertJobState state;
    state.m_source = VmEndOf(VMConverter::VBOX);
    state.m_target = VmEndOf(VMConverter::PROXMOX);
    state.m_outputImageFormat = IMAGE_TYPE_QCOW2_V3;
    state.m_pConverterInput = &vbox;
    state.m_pConverterOutput = &proxmox;
    state.m_vecInputVMs = {{sourceId, source}};
    // The new VM has no id yet, hence the empty name. After the run m_outputVM carries the VM id
    // as text, "300".
    state.m_vecOutputVMs = {{L"", target}};
    TestPage page;
    ConversionJob job(state, page);
    const ConvertResult result = job.Convert();
    // Closed ahead of the first assertion, so that a failed run closes the session too and the
    // volume is examined only afterwards.
    proxmox.CloseSSH();
    ASSERT_EQ(result, CONVERT_SUCCESS);
    EXPECT_EQ(state.m_outputVM.m_name, L"300");
    // No path was set on the disk above; the job fills it in on this same shared object.
    const std::string volume = ToUtf8(target->m_disks[0]->m_path);
    ASSERT_FALSE(volume.empty());
    // The check covers the QCOW2 structures, the comparison the guest's bytes. Clusters missing
    // from the volume read as zeros and so equal the zero ranges of the raw file.
    EXPECT_EQ(Quiet("qemu-img check -q -f qcow2 '" + volume + "'"), 0);
    EXPECT_EQ(Quiet("qemu-img compare -q -f raw -F qcow2 '" + raw + "' '" + volume + "'"), 0);
    // The whole record is compared, so a second qm call or another VM id fails as well.
    EXPECT_EQ(node.sshd.QmCalls(), "rescan --vmid 300\n");
}

TEST(ProxmoxCopy, ImageFileOntoANewProxmoxVmAsADiskOfItsFormat)
{
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    if (w32::testing::findProgram("qemu-img").empty() || w32::testing::findProgram("qemu-io").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    VMConverter::testing::LoadPhrases();
    w32::testing::TempDir dir("dux_proxmox_disk");
    const std::string vhdx = dir.file("data.vhdx");
    ASSERT_EQ(Quiet("qemu-img create -q -f vhdx '" + vhdx + "' 6M"), 0);
    // The marked range runs from 512 KiB to 1.5 MiB and so crosses the 1 MiB line; the rest of the
    // 6 MiB stays unwritten.
    ASSERT_EQ(Quiet("qemu-io -f vhdx -c 'write -P 0x3e 512k 1M' '" + vhdx + "'"), 0);
    PeerNode node;
    ASSERT_NO_FATAL_FAILURE(node.Start());
    ProxmoxConverter& proxmox = *node.proxmox;
    struct Case {
        int vmid;
        ImageFileType format;
        const char* qemuFormat;
    } cases[] = {{310, IMAGE_TYPE_QCOW2_V3, "qcow2"}, {311, IMAGE_TYPE_RAW_KVM, "raw"}};
    RegisterPlatformConversions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vmid);
        // Each case gets a fresh state and a VM id of its own, since both VMs are made on the same
        // node through the same converter.
        ConvertJobState state = ImageOntoNewVm(proxmox, vhdx, 6 << 20, c.format, c.vmid);
        TestPage page;
        ConversionJob job(state, page);
        const ConvertResult result = job.Convert();
        proxmox.CloseSSH();
        ASSERT_EQ(result, CONVERT_SUCCESS);
        EXPECT_EQ(state.m_outputVM.m_name, std::to_wstring(c.vmid));
        // The volume the node added for the disk, in the format asked for.
        std::string volume;
        // "New file " has 9 characters, so substr(9) leaves the bare path. If several lines match,
        // the last one counts.
        for (const auto& line : page.lines)
            if (line.second.rfind(L"New file ", 0) == 0)
                volume = ToUtf8(line.second.substr(9));
        ASSERT_FALSE(volume.empty());
        EXPECT_NE(volume.find(std::string(".") + c.qemuFormat), std::string::npos) << volume;
        // Opening the volume explicitly as qemuFormat tests more than its name: a QCOW2 file read
        // as raw would show its header instead of the guest's first zeros.
        EXPECT_EQ(
            Quiet("qemu-img compare -q -f vhdx -F " + std::string(c.qemuFormat) + " '" + vhdx + "' '" + volume + "'"),
            0);
    }
}

// A disk the job added to the VM and could not fill (its input breaks during
// the copy, or the copy is cancelled) is taken off the VM and its volume is
// destroyed: no part-written disk stays attached.
TEST(ProxmoxCopy, ADiskTheRunAddedAndCouldNotFillIsRemoved)
{
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    if (w32::testing::findProgram("qemu-img").empty() || w32::testing::findProgram("qemu-io").empty())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    VMConverter::testing::LoadPhrases();
    w32::testing::TempDir dir("dux_proxmox_disk");
    const std::string source = dir.file("short.qcow2");
    // All 8 MiB are written, so every cluster is allocated and a cut to 4 MiB is certain to remove
    // data the copy must read.
    ASSERT_EQ(Quiet("qemu-img create -q -f qcow2 '" + source + "' 8M && qemu-io -f qcow2 -c 'write -P 0x51 0 8M' '" +
                    source + "'"),
              0);
    PeerNode node;
    ASSERT_NO_FATAL_FAILURE(node.Start());
    ProxmoxConverter& proxmox = *node.proxmox;
    RegisterPlatformConversions();
    struct Case {
        int vmid;
        bool cancel; // else the input loses its second half
        // The order matters: the second case finds the source already cut. Its cancel is set as
        // soon as the volume is announced and must decide the result, not the damaged input.
        ConvertResult result;
    } cases[] = {{320, false, CONVERT_FAILED}, {321, true, CONVERT_CANCELLED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vmid);
        if (!c.cancel) {
            ASSERT_EQ(Quiet("truncate -s 4M '" + source + "'"), 0);
        }
        ConvertJobState state = ImageOntoNewVm(proxmox, source, 8 << 20, IMAGE_TYPE_QCOW2_V3, c.vmid);
        TestPage page;
        std::string volume;
        // Set before the job runs, because the path is needed at once: the cancel has to fall
        // between the creation of the volume and the end of its copy.
        page.onLine = [&](const std::wstring& line) {
            if (line.rfind(L"New file ", 0) == 0) {
                volume = ToUtf8(line.substr(9));
                if (c.cancel)
                    page.cancelled = true;
            }
        };
        ConversionJob job(state, page);
        EXPECT_EQ(job.Convert(), c.result);
        proxmox.CloseSSH();
        // Fatal, because the checks below would mean nothing with an empty path: fs::exists is
        // false for it.
        ASSERT_FALSE(volume.empty());
        EXPECT_TRUE(
            page.HasLine(L"The unfinished disk " + FromUtf8(volume) + L" was removed from the virtual machine."));
        EXPECT_FALSE(fs::exists(volume)) << volume;
        // Collects what could be left in the model: a disk still attached under an ide key, one
        // merely detached, which Proxmox keeps under an unused key, or a storage entry with the
        // volume's path.
        auto left = node.sim.with([&](proxmoxsim::Model& m) {
            std::vector<std::string> found;
            for (const auto& vm : m.vms)
                if (vm.vmid == c.vmid)
                    for (auto& [key, value] : vm.config.items())
                        if (key.rfind("ide", 0) == 0 || key.rfind("unused", 0) == 0)
                            found.push_back(key);
            for (const auto& st : m.storages)
                for (const auto& vol : st.content)
                    if (vol.path == volume)
                        found.push_back(vol.volid);
            return found;
        });
        // The streamed part is evaluated only when the expectation fails, so front() is not called
        // on an empty vector.
        EXPECT_TRUE(left.empty()) << left.front();
    }
}
