// A 512 MiB upload through an image transfer of the simulated engine at
// 8 MiB, 256 KiB and 64 KiB chunks: through the client's writeBufferToDisk
// (one request on a client of its own per chunk), and by one curl process
// that PUTs the same ranges over a kept-alive connection. Prints both times
// and their ratio per chunk size (goal at 8 MiB: at most 1.5). The small
// chunks move the first 32 MiB only (each request costs the client a
// connection of its own); both sides then send the same ranges.
#include "dux/platforms/WrapperKVM.h"

#include "ovirtsim/ovirtsim.h"

#include <w32/testing.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

uint64_t kTotal = 512ull << 20; // DUX_BENCH_MIB changes it

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main()
{
    if (const char* mib = std::getenv("DUX_BENCH_MIB"))
        kTotal = uint64_t(std::atoi(mib)) << 20;
    ovirtsim::OvirtSim sim;
    if (!sim.start() || httpfake::TestCa::Get().caFile.empty()) {
        std::printf("skipped: the simulated engine does not start\n");
        return 0;
    }
    WrapperKVM::ClientSettings settings;
    settings.caFile = httpfake::TestCa::Get().caFile;
    WrapperKVM::KVMWrapper client;
    client.CreateKVMWrapperImpl(settings);
    auto& impl = *client.Impl();
    if (!impl.Connect(L"127.0.0.1:" + std::to_wstring(sim.port()), L"admin@internal", L"secret")) {
        std::printf("failed: no log-on\n");
        return 1;
    }
    std::string data(kTotal, '\0');
    std::mt19937_64 random(7);
    for (size_t i = 0; i < data.size(); i += 8) {
        uint64_t v = random();
        memcpy(&data[i], &v, 8);
    }
    w32::testing::TempDir temp("ovirt-bench");
    const std::string dir = temp.root().string();
    bool slow = false;
    for (size_t chunk : {size_t(8) << 20, size_t(256) << 10, size_t(64) << 10}) {
        if (!client.AttachDiskToStorageDomain(L"bench", L"data", kTotal, false))
            return 1;
        sim.http().clearLog();
        const uint64_t total = chunk >= (size_t(8) << 20) ? kTotal : std::min<uint64_t>(kTotal, 32ull << 20);
        auto start = std::chrono::steady_clock::now();
        for (uint64_t off = 0; off < total; off += chunk)
            if (!impl.writeBufferToDisk(data.data() + off, int(chunk), off, false))
                return 1;
        double ours = Seconds(start);
        std::string url = impl.Disks().at(impl.DiskId()).transferUrl;
        sim.http().clearLog();

        // The same ranges by curl, one process, one connection.
        std::string config = dir + "/curl.conf";
        {
            std::ofstream c(config);
            for (uint64_t off = 0, n = 0; off < total; off += chunk, ++n) {
                std::string file = dir + "/c" + std::to_string(n);
                std::ofstream(file, std::ios::binary).write(data.data() + off, std::streamsize(chunk));
                if (n)
                    c << "next\n";
                c << "url = \"" << url << "?flush=n\"\nupload-file = \"" << file << "\"\nrequest = PUT\n"
                  << "header = \"Content-Range: bytes " << off << "-" << off + chunk - 1 << "/*\"\n"
                  << "header = \"Authorization: Bearer " << impl.Token() << "\"\n"
                  << "header = \"Content-Type: application/octet-stream\"\nheader = \"Expect:\"\n"
                  << "cacert = \"" << settings.caFile << "\"\noutput = /dev/null\nsilent\n";
            }
        }
        start = std::chrono::steady_clock::now();
        int rc = std::system(("curl --fail --config '" + config + "'").c_str());
        double theirs = Seconds(start);
        sim.http().clearLog();
        for (auto& entry : std::filesystem::directory_iterator(dir))
            std::filesystem::remove(entry.path());
        if (rc != 0) {
            std::printf("failed: curl exited with %d\n", rc);
            return 1;
        }
        double ratio = ours / theirs;
        std::printf("chunk %7zu KiB, %4llu MiB: client %.2f s, curl %.2f s, ratio %.2f\n", chunk >> 10,
                    (unsigned long long)(total >> 20), ours, theirs, ratio);
        if (chunk == (size_t(8) << 20) && ratio > 1.5)
            slow = true;
    }
    std::printf("goal at 8 MiB (ratio at most 1.5): %s\n", slow ? "missed" : "met");
    return 0;
}
