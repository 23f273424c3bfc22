// The console against a simulated Proxmox node whose volumes an OpenSSH
// server serves: a disk of a VM into a local image (chosen by its exact name,
// from the command line and from a -c file), a local image into a VM's
// volume with and without shrinking, a VirtualBox machine into a new Proxmox
// VM and a Proxmox VM into a new VirtualBox machine.
#include "dux/platforms/tests/ProxmoxTestbed.h"
#include "dux/console/tests/RemoteTestbed.h"
#include "httpfake/raw.h"

#include "vboxweb/service.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

using namespace console_test;
using sshd_peer::Auth;
using sshd_peer::Sshd;

namespace {

class ProxmoxRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Sshd::Skip().empty())
            GTEST_SKIP() << Sshd::Skip();
        if (!HaveQemu())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        ASSERT_TRUE(sshd.Start(Auth::Password, false));
        proxmox_testbed::UsePeerAccount(sim, sshd);
        images = sshd.home() + "/images";
        // VM 100 "web" with disks 1 and 10 (names that one contains the
        // other's), VM 101 "target" with one volume.
        disk1 = DiskBytes(2, 1);
        disk10 = DiskBytes(1, 10);
        WriteText(images + "/vm-100-disk-1.raw", disk1);
        WriteText(images + "/vm-100-disk-10.raw", disk10);
        WriteText(images + "/vm-101-disk-0.raw", std::string(2 << 20, '\xee'));
        ASSERT_EQ(Shell("chown -R " + sshd.user() + " '" + images + "'"), 0);
        sim.with([&](proxmoxsim::Model& m) {
            m.createLockPolls = 0;
            proxmoxsim::Storage local{"local", "pve1", uint64_t(100) << 30, false, {}};
            local.content.push_back(
                {"local:100/vm-100-disk-1.raw", "raw", "images", 100, disk1.size(), images + "/vm-100-disk-1.raw"});
            local.content.push_back(
                {"local:100/vm-100-disk-10.raw", "raw", "images", 100, disk10.size(), images + "/vm-100-disk-10.raw"});
            local.content.push_back(
                {"local:101/vm-101-disk-0.raw", "raw", "images", 101, 2 << 20, images + "/vm-101-disk-0.raw"});
            m.storages.push_back(local);
            proxmoxsim::Vm web;
            web.vmid = 100;
            web.name = "web";
            web.node = "pve1";
            web.maxcpu = 2;
            web.config = {{"boot", "order=scsi0;net0"},
                          {"scsi0", "local:100/vm-100-disk-1.raw,size=2M"},
                          {"scsi1", "local:100/vm-100-disk-10.raw,size=1M"}};
            m.vms.push_back(web);
            proxmoxsim::Vm target;
            target.vmid = 101;
            target.name = "target";
            target.node = "pve1";
            target.config = {{"scsi0", "local:101/vm-101-disk-0.raw,size=2M"}};
            m.vms.push_back(target);
            return 0;
        });
        ASSERT_TRUE(sim.start());
        TrustTestCa();
        m_port.emplace("DUX_PROXMOX_PORT", std::to_string(sim.port()));
        m_sshPort.emplace("DUX_PROXMOX_SSH_PORT", std::to_string(sshd.port()));
        m_knownHosts.emplace("DUX_PROXMOX_KNOWN_HOSTS", sshd.knownHosts());
        // sshd on a loaded machine can take longer than the program's 20 s
        // to answer a step.
        m_sshTimeout.emplace("DUX_PROXMOX_SSH_TIMEOUT_MS", std::to_string(sshd_peer::kLoadedPeerMs));
        m_createWait.emplace("DUX_PROXMOX_CREATE_WAIT_S", std::to_string(kCreateWaitSeconds));
    }

    std::vector<std::string> Node(const char* side)
    {
        const std::string s = side;
        return {s + "_host_type=proxmox", s + "_host_address=127.0.0.1", s + "_host_username=" + sshd.user(),
                s + "_host_password=" + sshd.password()};
    }

    static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // VM 100 into a new machine of that name on vbox (started here).
    RunResult IntoNewVBoxMachine(vboxweb::Service& vbox, const std::string& name)
    {
        EXPECT_TRUE(vbox.start(0));
        w32::testing::ScopedEnv bridgePort("VBOXBRIDGE_PORT", std::to_string(vbox.port()));
        auto items = Join(Node("in"), {"in_vm_name=100(web)", "out_host_type=vbox", "out_host_address=127.0.0.1",
                                       "out_host_username=vbox", "out_host_password=secret", "out_vm_name=" + name});
        return RunConsoleProgram(Convert(items), dir);
    }

    // The one machine on vbox has media that begin with these, in order.
    static void ExpectMediaHold(vboxweb::Service& vbox, const std::vector<const std::string*>& sources)
    {
        auto machines = vbox.Machines();
        ASSERT_EQ(machines.size(), 1u);
        ASSERT_EQ(machines[0].attachments.size(), sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string stored = ReadText(vbox.MediumFile(machines[0].attachments[i].mediumLocation));
            ASSERT_GE(stored.size(), sources[i]->size());
            EXPECT_TRUE(stored.compare(0, sources[i]->size(), *sources[i]) == 0) << i;
        }
    }

    Sshd sshd;
    proxmoxsim::ProxmoxSim sim;
    TempDir dir;
    std::string images, disk1, disk10;
    std::optional<w32::testing::ScopedEnv> m_port, m_sshPort, m_knownHosts, m_sshTimeout, m_createWait;
};

TEST_F(ProxmoxRuns, ADiskOfAVmIntoALocalQcow2ChosenByItsExactName)
{
    WriteText(dir.Path("disk1.raw"), disk1);
    auto items = Join(Node("in"), {"in_vm_name=100(web)", "in_file_name=vm-100-disk-1.raw", "out_file_name=out.qcow2",
                                   "out_file_type=ft_qcow2"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(WithoutPasswordNotices(run.err), "");
    EXPECT_EQ(run.out, CopyOutput(4096, 128));
    EXPECT_EQ(
        Shell("qemu-img compare -q -f raw -F qcow2 '" + dir.Path("disk1.raw") + "' '" + dir.Path("out.qcow2") + "'"),
        0);
    EXPECT_EQ(run.log.find(sshd.password()), std::string::npos);

    // The same job from a -c file.
    std::string config;
    for (const auto& item : Join(items, {"out_file_name=again.qcow2"}))
        config += item + "\n";
    WriteText(dir.Path("job.cfg"), config);
    run = RunConsoleProgram({"-c", "job.cfg"}, dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(run.out, CopyOutput(4096, 128));
    EXPECT_EQ(
        Shell("qemu-img compare -q -f raw -F qcow2 '" + dir.Path("disk1.raw") + "' '" + dir.Path("again.qcow2") + "'"),
        0);

    // A part of a name names no disk.
    items = Join(Node("in"), {"in_vm_name=100(web)", "in_file_name=vm-100-disk", "out_file_name=no.qcow2",
                              "out_file_type=ft_qcow2"});
    run = RunConsoleProgram(Convert(items), dir);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "The disk vm-100-disk is not found \n");
    // A VM of another name.
    items = Join(Node("in"), {"in_vm_name=web", "in_file_name=vm-100-disk-1.raw", "out_file_name=no.qcow2",
                              "out_file_type=ft_qcow2"});
    run = RunConsoleProgram(Convert(items), dir);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out.substr(0, run.out.find("the log")), "The virtual machine web name is invalid ");
}

TEST_F(ProxmoxRuns, ALocalRawImageIntoTheVolumeOfAVmWithAndWithoutShrinking)
{
    WriteText(dir.Path("in.raw"), disk1);
    const std::string volume = images + "/vm-101-disk-0.raw";
    off_t sizes[2] = {};
    for (int shrink = 0; shrink < 2; ++shrink) {
        SCOPED_TRACE(shrink);
        auto items = Join(Node("out"), {"in_file_name=in.raw", "out_vm_name=101(target)", "out_file_name=" + volume,
                                        "out_file_type=ft_qcow2_v3",
                                        std::string("shrink_out_disks=") + (shrink ? "TRUE" : "false")});
        RunResult run = RunConsoleProgram(Convert(items), dir);
        ASSERT_EQ(run.exitCode, 0) << Lines(run);
        EXPECT_EQ(Shell("qemu-img check -q -f qcow2 '" + volume + "'"), 0);
        EXPECT_EQ(Shell("qemu-img compare -q -f raw -F qcow2 '" + dir.Path("in.raw") + "' '" + volume + "'"), 0);
        struct stat st { };
        ASSERT_EQ(stat(volume.c_str(), &st), 0);
        sizes[shrink] = st.st_size;
        ASSERT_EQ(Shell("rm -f '" + volume + "'"), 0);
    }
    // A quarter of the disk is zeros: shrinking leaves it unallocated.
    EXPECT_LT(sizes[1], sizes[0] - (256 << 10));

    // Anything but true or false is refused.
    auto items = Join(Node("out"), {"in_file_name=in.raw", "out_vm_name=101(target)", "out_file_name=" + volume,
                                    "out_file_type=ft_raw", "shrink_out_disks=yes"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "Invalid parameter. shrink_out_disks\n");
}

// A copy into a volume the VM already has that breaks off (the input loses
// its second half after it was opened) fails and says that the volume is
// left incomplete.
TEST_F(ProxmoxRuns, AFailedCopyIntoAVolumeOfAVmSaysTheVolumeIsIncomplete)
{
    const std::string source = dir.Path("short.qcow2");
    ASSERT_EQ(Shell("qemu-img create -q -f qcow2 '" + source + "' 2M && qemu-io -f qcow2 -c 'write -P 0x33 0 2M' '" +
                    source + "' && truncate -s 1M '" + source + "'"),
              0);
    const std::string volume = images + "/vm-101-disk-0.raw";
    auto items = Join(Node("out"), {"in_file_name=short.qcow2", "out_vm_name=101(target)", "out_file_name=" + volume,
                                    "out_file_type=ft_raw"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(run.out.find("Converted successfully!"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The volume " + volume +
                           " of the virtual machine is incomplete: the copy into it did not "
                           "finish.\n"),
              std::string::npos)
        << run.out;
}

// A port of 127.0.0.1 held by a socket that does not listen: a connection
// to it is refused.
class RefusingPort {
public:
    RefusingPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// An SSH or SFTP step that fails names its reason on the line after the
// console's own text, and in the log; no line is left empty.
TEST_F(ProxmoxRuns, AFailedSshStepSaysWhyOnTheConsoleAndInTheLog)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    // A server that takes the connection and never says a word.
    httpfake::RawServer silent(
        [](httpfake::RawConnection& c) {
            std::string in;
            while (c.readSome(&in))
                in.clear();
        },
        false);
    ASSERT_TRUE(silent.start());
    const std::string where = " (SSH to 127.0.0.1 port " + std::to_string(sshd.port()) + ")";
    const std::string volume = images + "/vm-100-disk-1.raw";
    WriteText(dir.Path("in.raw"), disk1);
    WriteText(dir.Path("empty_known_hosts"), "");
    const auto input = Join(Node("in"), {"in_vm_name=100(web)", "in_file_name=vm-100-disk-1.raw",
                                         "out_file_name=out.img", "out_file_type=ft_raw"});
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> prepare; // the run's items
        std::string head; // the console's first line
        std::string reason; // the start of the line after it
        std::string logged; // what the log has before the reason
    } cases[] = {
        {"refused port",
         [&] {
             m_sshPort.emplace("DUX_PROXMOX_SSH_PORT", std::to_string(refusing.port()));
             return input;
         },
         "Error opening image -1", "refused connection (SSH to 127.0.0.1 port " + std::to_string(refusing.port()) + ")",
         "ConnectSSH: "},
        {"silent SSH server",
         [&] {
             m_sshPort.emplace("DUX_PROXMOX_SSH_PORT", std::to_string(silent.port()));
             m_sshTimeout.emplace("DUX_PROXMOX_SSH_TIMEOUT_MS", std::nullopt); // the program's own 20 s
             return input;
         },
         "Error opening image -1", "time-out: the SSH handshake was not answered (", "ConnectSSH: "},
        {"unknown host key",
         [&] {
             m_knownHosts.emplace("DUX_PROXMOX_KNOWN_HOSTS", dir.Path("empty_known_hosts"));
             return input;
         },
         "Error opening image -1", "host key rejected: it is unknown or has changed" + where, "ConnectSSH: "},
        {"wrong SSH password",
         [&] {
             // The node takes the password its REST side is told; SSH does not.
             sim.with([](proxmoxsim::Model& m) {
                 m.password = "not the SSH password";
                 return 0;
             });
             auto items = input;
             items[3] = "in_host_password=not the SSH password";
             return items;
         },
         "Error opening image -1", "SSH authentication failed for " + sshd.user(), "ConnectSSH: "},
        {"file the SFTP server cannot open",
         [&] {
             fs::remove(volume);
             return input;
         },
         "Error opening image -1", "SFTP refused to open " + volume + ": ", "ConnectSSH: "},
        {"write the SFTP server refuses",
         [&] {
             return Join(Node("out"), {"in_file_name=in.raw", "out_vm_name=101(target)", "out_file_name=/dev/full",
                                       "out_file_type=ft_raw"});
         },
         "Error write file", "SFTP write of /dev/full failed: ", "Write: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sshPort.emplace("DUX_PROXMOX_SSH_PORT", std::to_string(sshd.port()));
        m_knownHosts.emplace("DUX_PROXMOX_KNOWN_HOSTS", sshd.knownHosts());
        m_sshTimeout.emplace("DUX_PROXMOX_SSH_TIMEOUT_MS", std::to_string(sshd_peer::kLoadedPeerMs));
        sim.with([&](proxmoxsim::Model& m) {
            m.password = sshd.password();
            return 0;
        });
        RunResult run = RunConsoleProgram(Convert(c.prepare()), dir);
        EXPECT_NE(run.exitCode, 0) << Lines(run);
        // The console's text, then the reason after a blank on the next line.
        const size_t at = run.out.find(c.head + "\n ");
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::string rest = run.out.substr(at + c.head.size() + 2);
        const std::string line = rest.substr(0, rest.find('\n'));
        EXPECT_EQ(line.substr(0, c.reason.size()), c.reason) << run.out;
        // A reason that goes on ("...: ") goes on with the peer's words.
        if (c.reason.back() == ' ') {
            EXPECT_GT(line.size(), c.reason.size() + 2) << run.out;
        }
        EXPECT_EQ(run.out.find("\n \n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("\n\n"), std::string::npos) << run.out;
        EXPECT_NE(run.log.find(c.logged + c.reason), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find(sshd.password()), std::string::npos);
    }
}

TEST_F(ProxmoxRuns, AVirtualBoxMachineIntoANewProxmoxVmAsQcow2Version3)
{
    vboxweb::Service vbox;
    const std::string folder = "C:\\Users\\vbox\\VirtualBox VMs\\box\\";
    std::vector<std::string> data = {DiskBytes(2, 3), DiskBytes(1, 4)};
    vboxweb::MachineSpec machine;
    machine.name = "box";
    machine.osTypeId = "Linux_64";
    for (int i = 0; i < 2; ++i) {
        vbox.AddMedium({folder + "d" + std::to_string(i) + ".vdi", int64_t(data[i].size())});
        machine.attachments.push_back({"HardDisk", folder + "d" + std::to_string(i) + ".vdi"});
    }
    vbox.AddMachine(machine);
    ASSERT_TRUE(vbox.start(0));
    for (int i = 0; i < 2; ++i) {
        WriteText(vbox.MediumFile(folder + "d" + std::to_string(i) + ".vdi"), data[i]);
        WriteText(dir.Path("d" + std::to_string(i) + ".raw"), data[i]);
    }
    w32::testing::ScopedEnv bridgePort("VBOXBRIDGE_PORT", std::to_string(vbox.port()));

    auto items =
        Join(Node("out"), {"in_host_type=vbox", "in_host_address=127.0.0.1", "in_host_username=vbox",
                           "in_host_password=secret", "in_vm_name=box", "out_vm_name=frombox", "out_proxmox_node=pve1",
                           "out_proxmox_storage=local", "out_proxmox_vmid=120", "out_file_type=ft_qcow2_v3"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    for (int i = 0; i < 2; ++i) {
        const std::string volume = images + "/vm-120-disk-" + std::to_string(i) + ".qcow2";
        EXPECT_EQ(Shell("qemu-img check -q -f qcow2 '" + volume + "'"), 0) << volume;
        EXPECT_EQ(uint8_t(ReadText(volume).substr(0, 8)[7]), 3);
        EXPECT_EQ(Shell("qemu-img compare -q -f raw -F qcow2 '" + dir.Path("d" + std::to_string(i) + ".raw") + "' '" +
                        volume + "'"),
                  0)
            << volume;
    }
    auto vm = sim.with([](proxmoxsim::Model& m) { return m.vms.back(); });
    EXPECT_EQ(vm.vmid, 120);
    EXPECT_EQ(vm.name, "frombox");

    // The VM id is taken now: the node's refusal follows the message.
    run = RunConsoleProgram(Convert(items), dir);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(
        run.err.find("can not create virtual machine\n the node refused VM 120 (HTTP 500): VM 120 already exists\n"),
        std::string::npos)
        << run.err;

    // A VM id that is no number stops the run before anything is made.
    items.back() = "out_proxmox_vmid=abc";
    run = RunConsoleProgram(Convert(Join(items, {"out_file_type=ft_raw"})), dir);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "Invalid parameter. out_proxmox_vmid\n");
}

// A VirtualBox service that stops answering in the second disk of a run into
// a new Proxmox VM: the run fails with a reason on every failure line, and
// the VM it made is taken off the node with its volumes.
TEST_F(ProxmoxRuns, AVirtualBoxSourceThatStopsAnsweringLeavesNoHalfMadeVm)
{
    vboxweb::Service vbox;
    const std::string folder = "C:\\Users\\vbox\\VirtualBox VMs\\box\\";
    std::vector<std::string> data = {DiskBytes(2, 5), DiskBytes(1, 6)};
    vboxweb::MachineSpec machine;
    machine.name = "box";
    machine.osTypeId = "Linux_64";
    for (int i = 0; i < 2; ++i) {
        vbox.AddMedium({folder + "d" + std::to_string(i) + ".vdi", int64_t(data[i].size())});
        machine.attachments.push_back({"HardDisk", folder + "d" + std::to_string(i) + ".vdi"});
    }
    vbox.AddMachine(machine);
    // The first disk takes 32 reads of 64 KiB; the service says nothing more
    // from the fourth read of the second.
    vbox.AddFault({vboxweb::Fault::SoapFault, "IMediumIO_read", 36, ""});
    ASSERT_TRUE(vbox.start(0));
    for (int i = 0; i < 2; ++i)
        WriteText(vbox.MediumFile(folder + "d" + std::to_string(i) + ".vdi"), data[i]);
    w32::testing::ScopedEnv bridgePort("VBOXBRIDGE_PORT", std::to_string(vbox.port()));

    auto items =
        Join(Node("out"), {"in_host_type=vbox", "in_host_address=127.0.0.1", "in_host_username=vbox",
                           "in_host_password=secret", "in_vm_name=box", "out_vm_name=frombox", "out_proxmox_node=pve1",
                           "out_proxmox_storage=local", "out_proxmox_vmid=160", "out_file_type=ft_raw"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(run.out.find("\n \n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The unfinished virtual machine 160 (frombox) was removed from the Proxmox node with its "
                           "volumes.\n"),
              std::string::npos)
        << run.out;
    auto model = sim.with([](proxmoxsim::Model& m) { return std::make_pair(m.vms, m.storages); });
    for (const auto& vm : model.first)
        EXPECT_NE(vm.vmid, 160);
    for (const auto& storage : model.second)
        for (const auto& volume : storage.content)
            EXPECT_NE(volume.vmid, 160) << volume.volid;
    EXPECT_FALSE(fs::exists(images + "/vm-160-disk-0.raw"));
    EXPECT_FALSE(fs::exists(images + "/vm-160-disk-1.raw"));
}

TEST_F(ProxmoxRuns, AProxmoxVmIntoVirtualBoxUnderAFreeName)
{
    vboxweb::Service vbox;
    vboxweb::MachineSpec taken;
    taken.name = "copy";
    vbox.AddMachine(taken);
    ASSERT_TRUE(vbox.start(0));
    w32::testing::ScopedEnv bridgePort("VBOXBRIDGE_PORT", std::to_string(vbox.port()));
    auto items = Join(Node("in"), {"in_vm_name=100(web)", "out_host_type=vbox", "out_host_address=127.0.0.1",
                                   "out_host_username=vbox", "out_host_password=secret", "out_vm_name=copy"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              "Machine renamed to copy_1, because machine with entered name already exists.\n");
    auto machines = vbox.Machines();
    ASSERT_EQ(machines.size(), 2u);
    EXPECT_EQ(machines.back().name, "copy_1");
    ASSERT_EQ(machines.back().attachments.size(), 2u);
    const std::string* sources[] = {&disk1, &disk10};
    for (size_t i = 0; i < 2; ++i) {
        const std::string file = vbox.MediumFile(machines.back().attachments[i].mediumLocation);
        const std::string stored = ReadText(file);
        EXPECT_EQ(stored.substr(0, sources[i]->size()), *sources[i]) << file;
    }
}

// A Proxmox VM whose storage lists its volumes in another order than its
// slots: the new VirtualBox machine gets them in slot order, scsi0 first.
TEST_F(ProxmoxRuns, AProxmoxVmsDisksKeepTheirSlotOrder)
{
    sim.with([](proxmoxsim::Model& m) {
        m.vms[0].config = {{"scsi0", "local:100/vm-100-disk-10.raw,size=1M"},
                           {"scsi1", "local:100/vm-100-disk-1.raw,size=2M"}};
        return 0;
    });
    vboxweb::Service vbox;
    RunResult run = IntoNewVBoxMachine(vbox, "slots");
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    ExpectMediaHold(vbox, {&disk10, &disk1});
}

// A Proxmox VM whose boot disk (scsi0, as its boot order says) sits on a
// later bus than its data disk (sata1): the new VirtualBox machine's first
// disk is the boot disk; the run says nothing of it, the source said.
TEST_F(ProxmoxRuns, AProxmoxVmBootsFromTheDiskItsBootOrderNames)
{
    sim.with([](proxmoxsim::Model& m) {
        m.vms[0].config = {{"boot", "order=ide2;scsi0;net0"},
                           {"ide2", "none,media=cdrom"},
                           {"sata1", "local:100/vm-100-disk-10.raw,size=1M"},
                           {"scsi0", "local:100/vm-100-disk-1.raw,size=2M"}};
        return 0;
    });
    vboxweb::Service vbox;
    RunResult run = IntoNewVBoxMachine(vbox, "boots");
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(run.out.find("does not say which of its disks boots"), std::string::npos) << run.out;
    ExpectMediaHold(vbox, {&disk1, &disk10});
}

// A Proxmox VM without a boot setting: the run says which disk the new VM
// boots from.
TEST_F(ProxmoxRuns, AProxmoxVmWithoutABootSettingIsToldWhichDiskBoots)
{
    sim.with([](proxmoxsim::Model& m) {
        m.vms[0].config.erase("boot");
        return 0;
    });
    vboxweb::Service vbox;
    RunResult run = IntoNewVBoxMachine(vbox, "told");
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              "The source does not say which of its disks boots: the new VM boots from disk 1 (vm-100-disk-1.raw).\n");
}

// A Proxmox VM into a new VirtualBox machine stopped in its second disk:
// the unfinished medium goes, and the machine the service keeps is named
// with what it lacks; the program ends by the signal.
TEST_F(ProxmoxRuns, AStoppedRunIntoVirtualBoxNamesTheMachineLeft)
{
    const std::string big = DiskBytes(32, 11);
    WriteText(images + "/vm-100-disk-1.raw", big);
    sim.with([&](proxmoxsim::Model& m) {
        for (auto& volume : m.storages[0].content)
            if (volume.volid == "local:100/vm-100-disk-1.raw")
                volume.size = big.size();
        m.vms[0].config = {{"scsi0", "local:100/vm-100-disk-10.raw,size=1M"},
                           {"scsi1", "local:100/vm-100-disk-1.raw,size=32M"}};
        return 0;
    });
    vboxweb::Service vbox;
    ASSERT_TRUE(vbox.start(0));
    w32::testing::ScopedEnv bridgePort("VBOXBRIDGE_PORT", std::to_string(vbox.port()));
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        const std::string name = std::string("stopped") + stop.name;
        auto items = Join(Node("in"), {"in_vm_name=100(web)", "out_host_type=vbox", "out_host_address=127.0.0.1",
                                       "out_host_username=vbox", "out_host_password=secret", "out_vm_name=" + name});
        StoppedRun run = RunAndStop(Convert(items), dir, stop.signal, "\r50 %\r", 2);
        ASSERT_TRUE(run.sent) << run.out << run.err;
        EXPECT_EQ(run.termSignal, stop.signal) << run.out << run.err;
        EXPECT_NE(run.out.find("The virtual machine " + name +
                               " is left on the VirtualBox host without all of its 2 disks holding their source; it "
                               "is incomplete and should be removed by hand.\n"),
                  std::string::npos)
            << run.out << run.err;
        EXPECT_NE(run.out.find("The run was stopped by a signal.\n"), std::string::npos) << run.out;
    }
}

} // namespace
