// A VirtualBox source read: a medium of the simulated VirtualBox web service
// read through the VirtualBox endpoint (log-on, open, the copy loop in the
// console's 64 KiB chunks into a local raw file, synced), against `sftp get`
// of the same medium file from an OpenSSH server this program starts on
// 127.0.0.1 (key login, synced), taking turns (ours, sftp, ours, ...).
// Prints each turn, the medians and our rate against sftp's (goal: at least
// 0.8). Every copy is compared with the medium; a difference fails.
//
//   dux_endpoint_vbox_read_bench [MiB] [turns]   (default 128 MiB, 5 turns; in the suite 8 MiB, 1 turn)
//
// DUX_VBOX_READ_CHUNK=bytes reads in chunks of that size instead of 64 KiB.
//
// A miss fails the program (exit status 1) unless the machine was busy
// before the run (other work kept half of the processors it may run on busy)
// or it runs in the test suite (DUX_BENCH_IN_SUITE set). Skips (exit 0)
// where the OpenSSH peer cannot run or sftp is missing.
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/endpoints/OracleVBoxDisk.h"
#include "dux/platforms/tests/SshdPeer.h"
#include "dux/texts/TextCodec.h"
#include "dux/job/DiskCopy.h"
#include "vboxweb/service.h"

#include <w32/bench.h>
#include <w32/testing.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace VMConverter;

namespace {

bool SyncFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return synced;
}

bool SameFiles(const std::string& a, const std::string& b)
{
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

const char* const kLocation = "C:\\Users\\vbox\\VirtualBox VMs\\src\\disk.vdi";

} // namespace

int main(int argc, char** argv)
{
    if (!sshd_peer::Sshd::Skip().empty() || w32::testing::findProgram("sftp").empty()) {
        std::printf("skipped: %s\n", sshd_peer::Sshd::Skip().empty() ? "no sftp" : sshd_peer::Sshd::Skip().c_str());
        return 0;
    }
    // In the test suite the run shows that both reads work and copy the
    // medium whole: one turn of a small medium.
    const bool inSuite = std::getenv("DUX_BENCH_IN_SUITE") != nullptr;
    const uint64_t mib = argc > 1 ? uint64_t(std::max(1, std::atoi(argv[1]))) : inSuite ? 8 : 128;
    const int turns = argc > 2 ? std::max(1, std::atoi(argv[2])) : inSuite ? 1 : 5;
    const std::string busy = inSuite ? std::string("run in the test suite, beside other tests")
                                     : w32::testing::BusyMachine(w32::testing::AllowedProcessorsBusy(2.0),
                                                                 w32::testing::AllowedProcessors());

    vboxweb::Service service;
    service.AddMedium({kLocation, int64_t(mib << 20)});
    vboxweb::MachineSpec machine;
    machine.name = "src";
    machine.osTypeId = "Linux_64";
    machine.memoryMB = 1024;
    machine.cpus = 1;
    machine.attachments = {{"HardDisk", kLocation}};
    service.AddMachine(machine);
    if (!service.start(0)) {
        std::printf("failed: the simulated web service does not start\n");
        return 1;
    }
    const std::string medium = service.MediumFile(kLocation);
    {
        // Random bytes: nothing of the medium reads as zeros.
        std::ofstream out(medium, std::ios::binary | std::ios::trunc);
        std::mt19937_64 random(7);
        std::string run(1 << 20, '\0');
        for (uint64_t n = 0; n < mib; ++n) {
            for (size_t i = 0; i < run.size(); i += 8) {
                const uint64_t v = random();
                std::memcpy(&run[i], &v, 8);
            }
            out.write(run.data(), std::streamsize(run.size()));
        }
    }
    w32::testing::ScopedEnv bridgePort("VBOXBRIDGE_PORT", std::to_string(service.port()));

    sshd_peer::Sshd sshd;
    if (!sshd.Start(sshd_peer::Auth::Password, false)) {
        std::printf("skipped: the OpenSSH peer did not start\n");
        return 0;
    }
    w32::testing::TempDir dir("vboxreadbench");
    const std::string ours = dir.file("ours.raw"), theirs = dir.file("sftp.raw"), batch = dir.file("get.batch");
    // The same file where the account reaches it: a second name of it in the
    // account's home (a copy where the two folders lie apart).
    const std::string shared = sshd.home() + "/disk.raw";
    if (link(medium.c_str(), shared.c_str()) != 0 &&
        std::system(("cp '" + medium + "' '" + shared + "'").c_str()) != 0) {
        std::printf("failed: the medium cannot be put into the account's home\n");
        return 1;
    }
    chmod(shared.c_str(), 0644);
    std::ofstream(batch) << "get disk.raw " << theirs << "\n";
    const std::string sftp = "sftp -q -P " + std::to_string(sshd.port()) + " -i " + sshd.clientKey() +
                             " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=yes"
                             " -o UserKnownHostsFile=" +
                             sshd.knownHosts() + " -b " + batch + " " + sshd.user() + "@127.0.0.1 >" +
                             dir.file("sftp.err") + " 2>&1";
    std::system("sync");

    auto oursRun = [&]() {
        unlink(ours.c_str());
        OracleVBoxConverter converter;
        if (!converter.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret")))
            return false;
        std::map<std::wstring, std::shared_ptr<VM>> vms;
        if (!converter.GetVMListInfo(vms) || vms.empty() || !vms.begin()->second)
            return false;
        const std::shared_ptr<VM> vm = vms.begin()->second;
        OracleVBoxDisk input(&converter, L"", vm.get());
        LocalDisk output(nullptr);
        std::wstring path = dux_formats::Utf8ToWide(ours);
        if (input.CreateInputImage(dux_formats::Utf8ToWide(kLocation), nullptr).Failed() ||
            output.CreateOutputImage(path, input.GetSectorCount(), IMAGE_TYPE_RAW, nullptr).Failed())
            return false;
        // The console's chunk for a copy that is not between two local files.
        const char* chunk = std::getenv("DUX_VBOX_READ_CHUNK");
        const CopyOutcome outcome =
            CopyDisk(input, output, ChunkSectors(chunk ? uint32_t(std::atoi(chunk)) : 65536), {});
        return outcome.end == CopyEnd::Completed && !output.Flush().Failed() && SyncFile(ours);
    };
    auto sftpRun = [&]() {
        unlink(theirs.c_str());
        return std::system(sftp.c_str()) == 0 && SyncFile(theirs);
    };

    std::printf("VirtualBox source read: a %llu MiB medium, %d turns\n", static_cast<unsigned long long>(mib), turns);
    std::vector<double> oursTimes, sftpTimes;
    for (int t = 0; t < turns; ++t) {
        auto start = std::chrono::steady_clock::now();
        if (!oursRun()) {
            std::printf("failed: the read through the web service\n");
            return 1;
        }
        const double a = w32::testing::SecondsSince(start);
        start = std::chrono::steady_clock::now();
        if (!sftpRun()) {
            std::printf("failed: sftp get\n");
            std::system(("head -5 " + dir.file("sftp.err")).c_str());
            return 1;
        }
        const double b = w32::testing::SecondsSince(start);
        if (!SameFiles(ours, medium) || !SameFiles(theirs, medium)) {
            std::printf("failed: a copy differs from the medium\n");
            return 1;
        }
        oursTimes.push_back(a);
        sftpTimes.push_back(b);
        std::printf("turn %d: ours %.2f s, sftp %.2f s\n", t + 1, a, b);
        std::fflush(stdout);
    }
    const double mb = double(mib << 20) / 1e6;
    const double a = w32::testing::Median(oursTimes), b = w32::testing::Median(sftpTimes);
    std::printf("ours %.2f s (%.1f MB/s), sftp get %.2f s (%.1f MB/s): our rate %.2f of sftp's (goal: at least 0.80)\n",
                a, mb / a, b, mb / b, b / a);
    return w32::testing::GoalEnding(b / a >= 0.8, busy);
}
