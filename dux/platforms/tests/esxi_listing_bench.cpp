// Listing 10, 100 and 1000 VMs of the simulated host: the session's walk
// (one exchange per property of each object) against pyVmomi's listing in
// one traversal on the same host. Prints exchanges, time and their ratios.
// The CI size lists 10 and 100; DUX_ESXI_LISTING_BENCH=full adds 1000.
#include "dux/platforms/WrapperESXI.h"

#include <vcsim/vcsim.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Runs both listings one after the other for each size and prints one table row per size. A size
// gets its own simulated host and session, so nothing carries over from the smaller one. The
// session's cost is measured here around getVMList, while the other client's three figures are
// read from its script's output. A host, login or script that fails ends the run with exit code 1.
int main()
{
    std::printf("%6s %14s %10s %14s %10s %10s %10s\n", "VMs", "exchanges", "seconds", "pyVmomi exch", "seconds",
                "exch ratio", "time ratio");
    const char* size = std::getenv("DUX_ESXI_LISTING_BENCH");
    std::vector<int> counts = {10, 100};
    if (size && std::string(size) == "full")
        counts.push_back(1000);
    for (int count : counts) {
        // Declared before the session, so the session is destroyed first, while the simulator
        // still exists.
        vcsim::Simulator sim;
        sim.setVmsPerHost(count);
        if (!sim.start()) {
            std::printf("the simulated host did not start: %s\n", sim.error().c_str());
            return 1;
        }
        EsxiSettings settings;
        settings.caFile = vcsim::Simulator::caFile();
        WrapperESXI session(settings);
        if (session.connect(L"127.0.0.1:" + std::to_wstring(sim.port()), L"user", L"pass") != 0) {
            std::printf("no session\n");
            return 1;
        }
        std::map<std::wstring, WrapperESXI::VMEntry> vms;
        // Read after connect, so the login's exchanges stay out of the difference.
        const uint64_t before = session.exchanges();
        const auto start = std::chrono::steady_clock::now();
        session.getVMList(vms);
        const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint64_t exchanges = session.exchanges() - before;

        std::string cmd = std::string("/usr/bin/python3 '") + ESXI_TEST_DATA + "/esxi_traversal_listing.py' " +
                          std::to_string(sim.port()) + " '" + vcsim::Simulator::caFile() + "' user pass";
        FILE* p = popen(cmd.c_str(), "r");
        unsigned theirExchanges = 0, theirCount = 0;
        double theirs = 0;
        // The script must print exchanges, seconds and VM count in this order; fewer than three
        // parsed values count as failure.
        if (!p || std::fscanf(p, "%u %lf %u", &theirExchanges, &theirs, &theirCount) != 3) {
            std::printf("pyVmomi gave no figures\n");
            if (p)
                pclose(p);
            return 1;
        }
        pclose(p);
        // The first column is the number of VMs the session listed, not the size asked for. A zero
        // divisor prints a ratio of 0.0.
        std::printf("%6zu %14llu %10.3f %14u %10.3f %10.1f %10.1f\n", vms.size(), (unsigned long long)exchanges, ours,
                    theirExchanges, theirs, theirExchanges ? double(exchanges) / theirExchanges : 0.0,
                    theirs > 0 ? ours / theirs : 0.0);
        if (theirCount != vms.size())
            std::printf("  (pyVmomi listed %u VMs)\n", theirCount);
    }
    return 0;
}
