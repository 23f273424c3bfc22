// A whole VM's run against its number of disks: VMs of the simulated vSphere
// host with 1, 4 and 16 thick disks of one size (the disk kit's stand-in
// serves their files) converted by the console into new VMs of the simulated
// oVirt engine, the three taking turns (1, 4, 16, 16, 4, 1, ...), each run
// until the program ends. Prints each run, the median time of each count and
// the time each disk added: from 1 to 4 disks and from 4 to 16.
//
// Goal: the time grows linearly with the disks: a disk added from 4 to 16
// costs at most 1.25 times what one added from 1 to 4 cost (a run's fixed
// part, the log-on and the new VM, is in the single disk's time). A miss
// fails the program (exit status 1) unless the machine was busy before the
// run (other work kept half of the processors it may run on busy) or it runs
// in the test suite (DUX_BENCH_IN_SUITE set). Every disk the engine got is
// compared with its source; a difference or a failed run fails.
//
//   dux_console_whole_vm_bench [MiB per disk] [turns]   (default 8 MiB, 3 turns;
//                                                       DUX_WHOLE_VM_BENCH=full: 64 MiB, 5 turns;
//                                                       in the suite 1 MiB, 1 turn)
#include "dux/console/tests/EsxiHost.h"
#include "dux/console/tests/RemoteTestbed.h"

#include "ovirtsim/ovirtsim.h"

#include <w32/bench.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace console_test;

namespace {

constexpr double kGrowthGoal = 1.25;
const int kCounts[] = {1, 4, 16};

// A VM "name" of the host with count thick disks of mib MiB (SCSI
// controllers of 15 disks each: unit 7 is the controller's own), each file
// filled with data of its own; the data, in the order of the disks.
std::optional<std::vector<std::string>> CreateVm(EsxiHost& host, const std::string& name, int count, size_t mib)
{
    std::vector<EsxiDisk> disks;
    for (int i = 0; i < count; ++i)
        disks.push_back({2 + i / 15, i % 15 >= 7 ? i % 15 + 1 : i % 15, uint64_t(mib) << 20, i});
    const std::string folder = host.CreateVm(name, disks);
    if (folder.empty()) {
        std::fprintf(stderr, "%s\n", host.error.c_str());
        return std::nullopt;
    }
    std::vector<std::string> data;
    for (int i = 0; i < count; ++i) {
        const std::string flat = folder + "/disk" + std::to_string(i) + "-flat.vmdk";
        if (!fs::exists(flat))
            return std::nullopt;
        data.push_back(DiskBytes(mib, count * 100 + i));
        WriteText(flat, data.back());
    }
    return data;
}

// The engine's disks all the sources' (by the disk's name, "diskN"), then
// emptied for the next run: false with the reason on a difference.
bool Landed(ovirtsim::OvirtSim& engine, const std::vector<std::string>& data, std::string* why)
{
    auto disks = engine.with([](ovirtsim::Model& m) { return m.disks; });
    bool same = disks.size() == data.size();
    if (!same)
        *why = std::to_string(disks.size()) + " disks on the engine, " + std::to_string(data.size()) + " made";
    for (const auto& disk : disks) {
        const size_t n = disk.name.rfind("disk", 0) == 0 ? size_t(std::atoi(disk.name.c_str() + 4)) : data.size();
        if (same && (n >= data.size() || engine.diskData(disk.id) != data[n])) {
            *why = "disk " + disk.name + " differs from its source";
            same = false;
        }
        fs::remove(engine.diskFile(disk.id));
    }
    engine.with([](ovirtsim::Model& m) {
        m.disks.clear();
        m.vms.clear();
        return 0;
    });
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    const bool full = std::getenv("DUX_WHOLE_VM_BENCH") && std::string(std::getenv("DUX_WHOLE_VM_BENCH")) == "full";
    // In the test suite the run shows that every count converts and lands
    // whole: one turn of 1 MiB disks.
    const bool inSuite = std::getenv("DUX_BENCH_IN_SUITE") != nullptr;
    const size_t mib = argc > 1 ? size_t(std::max(1, std::atoi(argv[1]))) : full ? 64 : inSuite ? 1 : 8;
    const int turns = argc > 2 ? std::max(1, std::atoi(argv[2])) : full ? 5 : inSuite ? 1 : 3;
    const std::string busy = inSuite ? std::string("run in the test suite, beside other tests")
                                     : w32::testing::BusyMachine(w32::testing::AllowedProcessorsBusy(2.0),
                                                                 w32::testing::AllowedProcessors());
    if (!HaveQemu()) {
        std::printf("skipped: no qemu-img (package qemu-utils)\n");
        return 0;
    }
    TrustTestCa();
    EsxiHost host;
    ovirtsim::OvirtSim engine;
    if (!host.Start() || !engine.start()) {
        std::printf("the simulated hosts did not start\n");
        return 1;
    }
    // In the suite a new transfer is ready at once: the client's second's
    // pause before it reads an initializing transfer again would be most of
    // a small disk's time (the oVirt tests walk that wait).
    if (inSuite)
        engine.with([](ovirtsim::Model& m) {
            m.transferInitPolls = 0;
            return 0;
        });
    std::map<int, std::vector<std::string>> sources;
    for (int count : kCounts) {
        auto data = CreateVm(host, "vm" + std::to_string(count), count, mib);
        if (!data) {
            std::printf("the source VM of %d disks was not made\n", count);
            return 1;
        }
        sources[count] = std::move(*data);
    }
    std::printf("whole VM, vSphere host -> oVirt engine, disks of %zu MiB, %d turns\n", mib, turns);
    std::map<int, std::vector<double>> times;
    TempDir dir;
    int run = 0;
    for (int turn = 0; turn < turns; ++turn) {
        std::vector<int> order(std::begin(kCounts), std::end(kCounts));
        if (turn % 2 == 1)
            std::reverse(order.begin(), order.end());
        for (int count : order) {
            std::vector<std::string> items = host.Items("in");
            items.insert(items.end(), {"in_vm_name=vm" + std::to_string(count), "out_host_type=ovirt",
                                       "out_host_address=127.0.0.1:" + std::to_string(engine.port()),
                                       "out_host_username=admin@internal", "out_host_password=secret",
                                       "out_vm_name=moved" + std::to_string(run++), "out_vm_cluster=Default",
                                       "out_vm_template=Blank", "out_vm_domain=data", "out_vm_os=other_linux"});
            const auto start = std::chrono::steady_clock::now();
            const RunResult result = RunConsoleProgram(Convert(items), dir);
            const double seconds = w32::testing::SecondsSince(start);
            std::string why;
            if (result.exitCode != 0 || !Landed(engine, sources[count], &why)) {
                std::printf("%2d disks: FAILED %s\n%s\n", count, why.c_str(), Lines(result).c_str());
                return 1;
            }
            std::printf("turn %d: %2d disks %.2f s\n", turn + 1, count, seconds);
            std::fflush(stdout);
            times[count].push_back(seconds);
        }
    }
    const double t1 = w32::testing::Median(times[1]), t4 = w32::testing::Median(times[4]),
                 t16 = w32::testing::Median(times[16]);
    const double early = (t4 - t1) / 3, late = (t16 - t4) / 12;
    std::printf("median: 1 disk %.2f s, 4 disks %.2f s, 16 disks %.2f s\n", t1, t4, t16);
    std::printf("each disk added: 1 to 4 %.3f s, 4 to 16 %.3f s: ratio %.2f (goal at most %.2f)\n", early, late,
                early > 0 ? late / early : 0.0, kGrowthGoal);
    return w32::testing::GoalEnding(early > 0 && late <= kGrowthGoal * early, busy);
}
