// Upload of a 1 GiB disk holding 256 MiB of data into a new Proxmox VM's
// volume as QCOW2 version 3: through ProxmoxDisk (SFTP to a real OpenSSH
// server), and by qemu-img convert -O qcow2 to ssh:// with a key login. Prints
// both times and their ratio (goal: at most 2.0). Skips (exit 0) where the
// OpenSSH peer cannot run.
#include "dux/endpoints/ProxmoxDisk.h"

#include "dux/converters/testing/ProxmoxBenchNode.h"
#include "dux/formats/Helpers.h"

#include "simpeer/owner.h"
#include <w32/testing.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VMConverter;

namespace {

constexpr uint64_t kDisk = 1ull << 30;
constexpr uint32_t kChunkSectors = 2048; // 1 MiB, as the conversion job moves it

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// An ssh-agent of this program's own on socket, in the foreground, so that
// it is this program's child: it ends with the program however that ends,
// and at the end of its scope.
class Agent {
public:
    explicit Agent(const std::string& socket)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            execlp("ssh-agent", "ssh-agent", "-D", "-a", socket.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        if (m_pid > 0) {
            simpeer::end_with_this_process(m_pid);
            // The agent names its socket once it listens there.
            char c = 0;
            while (read(out[0], &c, 1) == 1 && c != '\n') { }
        }
        close(out[0]);
    }
    ~Agent()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

private:
    pid_t m_pid = -1;
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main()
{
    if (!sshd_peer::Sshd::Skip().empty() || w32::testing::findProgram("qemu-img").empty()) {
        std::printf("skipped: %s\n", sshd_peer::Sshd::Skip().empty() ? "no qemu-img" : sshd_peer::Sshd::Skip().c_str());
        return 0;
    }
    proxmox_testbed::BenchNode node;
    if (!node.Start())
        return 1;
    const sshd_peer::Sshd& sshd = node.sshd;
    ProxmoxConverter& converter = *node.converter;
    auto vm = std::make_shared<ProxmoxVM>();
    vm->m_name = L"bench";
    vm->m_vmId = 900;
    vm->m_node = L"pve1";
    vm->m_storage = L"local";
    auto disk = std::make_shared<ProxmoxHardDisk>();
    disk->m_allocatedSize = disk->m_capacity = kDisk;
    disk->m_extension = L"qcow2";
    vm->m_disks.push_back(disk);
    std::wstring id;
    if (!converter.CreateVM(vm, id)) {
        std::printf("creation on the simulated node failed\n");
        return 1;
    }
    converter.UpdateDiskPaths(*vm);

    w32::testing::TempDir dir("pxbench");
    std::string source = dir.file("source.raw");
    std::string io = "qemu-io -f raw";
    for (int i = 0; i < 16; ++i) // 16 runs of 16 MiB, one every 64 MiB
        io += " -c 'write -P " + std::to_string(i + 1) + " " + std::to_string(i * 64) + "M 16M'";
    if (Shell("qemu-img create -q -f raw " + source + " 1G") != 0 || Shell(io + " " + source) != 0) {
        std::printf("the source image could not be made\n");
        return 1;
    }

    // Ours: the job's 1 MiB chunks through the endpoint.
    std::ifstream in(source, std::ios::binary);
    std::vector<char> chunk(kChunkSectors * 512);
    std::wstring path = vm->m_disks[0]->m_path;
    auto start = std::chrono::steady_clock::now();
    ProxmoxDisk out(&converter, vm.get(), true, L"ft_qcow2_v3");
    if (out.CreateOutputImage(path, kDisk / 512, IMAGE_TYPE_QCOW2_V3, nullptr).Failed()) {
        std::printf("the output could not be made\n");
        return 1;
    }
    for (uint64_t sector = 0; sector < kDisk / 512; sector += kChunkSectors) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        bool zero = IsZeroBuffer(chunk.data(), chunk.size());
        if (out.Write(chunk.data(), sector, kChunkSectors, zero).Failed()) {
            std::printf("write failed at sector %llu\n", (unsigned long long)sector);
            return 1;
        }
    }
    if (out.Flush().Failed()) {
        std::printf("flush failed\n");
        return 1;
    }
    double ours = Seconds(start);
    bool oursEqual = Shell("qemu-img compare -q -f raw -F qcow2 " + source + " " + ToUtf8(path)) == 0;

    // qemu-img to ssh://, logging in with the account's key through an agent.
    std::string agent = dir.file("agent.sock");
    Agent running(agent);
    if (Shell("SSH_AUTH_SOCK=" + agent + " ssh-add " + sshd.clientKey()) != 0) {
        std::printf("the key could not be given to ssh-agent\n");
        return 1;
    }
    std::string target = sshd.home() + "/images/qemu.qcow2";
    std::string url =
        "ssh://" + sshd.user() + "@127.0.0.1:" + std::to_string(sshd.port()) + target + "?host_key_check=no";
    start = std::chrono::steady_clock::now();
    std::string errors = dir.file("qemu-img.err");
    int rc = std::system(("SSH_AUTH_SOCK=" + agent + " qemu-img convert -f raw -O qcow2 -o compat=1.1 " + source +
                          " '" + url + "' >" + errors + " 2>&1")
                             .c_str());
    double theirs = Seconds(start);
    bool theirsEqual = rc == 0 && Shell("qemu-img compare -q -f raw -F qcow2 " + source + " " + target) == 0;

    std::printf("disk 1 GiB, data 256 MiB, QCOW2 v3 over SFTP on loopback\n");
    std::printf("ProxmoxDisk:                 %.2f s%s\n", ours, oursEqual ? "" : " (output differs!)");
    if (rc != 0) {
        std::ifstream e(errors);
        std::string line;
        std::getline(e, line);
        std::printf("qemu-img convert to ssh://: failed (exit %d): %s\n", rc, line.c_str());
        return oursEqual ? 0 : 1;
    }
    std::printf("qemu-img convert to ssh://:  %.2f s%s\n", theirs, theirsEqual ? "" : " (output differs!)");
    std::printf("ratio ours/qemu-img: %.2f (goal: at most 2.0)\n", ours / theirs);
    return oursEqual ? 0 : 1;
}
