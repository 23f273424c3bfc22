// The console's oVirt upload against the simulated engine: a raw disk sent by
// CLI::UploadOvirtBuffer in the console's 128-sector requests (several on
// their way at once) and in the windowed converter's 16384-sector ones, and
// the same bytes PUT by one curl process (-T), taking turns (ours, curl,
// ours, ...). Prints each turn's seconds, the medians, MB/s and the rate of
// each against curl's (goal: the 128-sector upload at least 0.5 of curl's
// rate).
//
//   dux_console_upload_bench [MiB] [turns]  (default 32 MiB, 3 turns;
//                                            DUX_UPLOAD_BENCH=full: 2048 MiB;
//                                            in the suite 16 MiB, 1 turn)
//
// A miss fails the program (exit status 1) unless the machine was busy
// before the run (other work kept half of the processors it may run on busy)
// or it runs in the test suite (DUX_BENCH_IN_SUITE set): then it is printed
// and not judged.
//
// The simulated engine takes bodies of at most 1 GiB, so curl sends a larger
// disk in 1 GiB ranges over one connection.
#include "dux/console/CliRuns.h"
#include "dux/console/Console.h"
#include "dux/converters/KVMConverter.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/texts/TextCodec.h"

#include "ovirtsim/ovirtsim.h"

#include <w32/bench.h>
#include <w32/testing.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // In the test suite the run shows that the three uploads work and land
    // whole: one turn of two of the largest requests.
    const bool inSuite = std::getenv("DUX_BENCH_IN_SUITE") != nullptr;
    uint64_t mib = inSuite ? 16 : 32;
    if (const char* size = std::getenv("DUX_UPLOAD_BENCH"); size && std::string(size) == "full")
        mib = 2048;
    if (argc > 1)
        mib = uint64_t(std::atoll(argv[1]));
    const int turns = argc > 2 ? std::max(1, std::atoi(argv[2])) : inSuite ? 1 : 3;
    // Taken before the run: the run itself keeps processors busy.
    const std::string busy = inSuite ? std::string("run in the test suite, beside other tests")
                                     : w32::testing::BusyMachine(w32::testing::AllowedProcessorsBusy(2.0),
                                                                 w32::testing::AllowedProcessors());
    const uint64_t total = mib << 20;

    ovirtsim::OvirtSim sim;
    if (!sim.start() || httpfake::TestCa::Get().caFile.empty()) {
        std::printf("skipped: the simulated engine does not start\n");
        return 0;
    }
    WrapperKVM::ClientSettings settings;
    settings.caFile = httpfake::TestCa::Get().caFile;
    auto converter = std::make_shared<VMConverter::KVMConverter>(settings);
    if (!converter->Connection(std::make_shared<VMConverter::KVMConnect>(L"127.0.0.1:" + std::to_wstring(sim.port()),
                                                                         L"admin@internal", L"secret"))) {
        std::printf("failed: no log-on\n");
        return 1;
    }

    // The disk: random data in 1 MiB runs, every fourth run zero (the upload
    // sends zeros too).
    w32::testing::TempDir temp("dux-upload-bench");
    const std::string dir = temp.root().string();
    const std::string file = dir + "/disk.raw";
    {
        std::ofstream out(file, std::ios::binary);
        std::string run(1 << 20, '\0');
        std::mt19937_64 random(11);
        for (uint64_t n = 0; n < mib; ++n) {
            if (n % 4 == 3) {
                std::fill(run.begin(), run.end(), '\0');
            } else {
                for (size_t i = 0; i < run.size(); i += 8) {
                    uint64_t v = random();
                    std::memcpy(&run[i], &v, 8);
                }
            }
            out.write(run.data(), std::streamsize(run.size()));
        }
    }
    FILE* quiet = std::fopen("/dev/null", "w");
    SetConsoleStreams(quiet, stderr);

    std::printf("%llu MiB disk, %d turns\n", static_cast<unsigned long long>(mib), turns);
    int made = 0;
    // One upload of the console in requests of that many sectors: seconds,
    // or -1 on a failure.
    auto ours = [&](uint32_t sectors) {
        auto disk = std::make_shared<VMConverter::KVMHardDisk>();
        disk->m_fileName = L"bench" + std::to_wstring(made++);
        disk->m_storageDomain = L"data";
        disk->m_allocatedSize = total;
        if (!converter->AddVirtualDisk(L"", disk, true)) {
            std::printf("failed: no upload transfer\n");
            return -1.0;
        }
        LocalDisk input(nullptr);
        if (input.CreateInputImage(dux_formats::Utf8ToWide(file), nullptr).Failed())
            return -1.0;
        CLI::UploadSettings upload;
        upload.chunkSectors = sectors;
        sim.http().clearLog();
        auto start = std::chrono::steady_clock::now();
        int status = CLI::UploadOvirtBuffer(input, converter, upload);
        const double seconds = w32::testing::SecondsSince(start);
        sim.http().clearLog();
        if (status != 0) {
            std::printf("failed: upload status %d\n", status);
            return -1.0;
        }
        return seconds;
    };
    // curl: the whole file at once (in 1 GiB ranges above that size).
    auto theirs = [&]() {
        auto disk = std::make_shared<VMConverter::KVMHardDisk>();
        disk->m_fileName = L"curl" + std::to_wstring(made++);
        disk->m_storageDomain = L"data";
        disk->m_allocatedSize = total;
        if (!converter->AddVirtualDisk(L"", disk, true))
            return -1.0;
        auto& client = converter->Client();
        const std::string url = client.Disks().at(client.DiskId()).transferUrl;
        const std::string token = client.Token();
        const std::string config = dir + "/curl.conf";
        {
            std::ofstream c(config);
            const uint64_t range = 1ull << 30;
            for (uint64_t off = 0, n = 0; off < total; off += range, ++n) {
                const uint64_t length = std::min(range, total - off);
                std::string part = file;
                if (total > range) {
                    part = dir + "/part" + std::to_string(n);
                    if (!std::filesystem::exists(part))
                        std::system(("dd if='" + file + "' of='" + part + "' bs=1M skip=" + std::to_string(off >> 20) +
                                     " count=" + std::to_string(length >> 20) + " status=none")
                                        .c_str());
                }
                if (n)
                    c << "next\n";
                c << "url = \"" << url << "?flush=n\"\nupload-file = \"" << part << "\"\n"
                  << "header = \"Content-Range: bytes " << off << "-" << off + length - 1 << "/*\"\n"
                  << "header = \"Authorization: Bearer " << token << "\"\n"
                  << "header = \"Content-Type: application/octet-stream\"\nheader = \"Expect:\"\n"
                  << "cacert = \"" << settings.caFile << "\"\noutput = /dev/null\nsilent\n";
            }
        }
        auto start = std::chrono::steady_clock::now();
        int rc = std::system(("curl --fail --config '" + config + "'").c_str());
        const double seconds = w32::testing::SecondsSince(start);
        if (rc != 0) {
            std::printf("failed: curl exited with %d\n", rc);
            return -1.0;
        }
        return seconds;
    };

    std::vector<double> small, large, curl;
    for (int t = 0; t < turns; ++t) {
        const double a = ours(128), c = theirs(), b = ours(16384);
        if (a < 0 || b < 0 || c < 0) {
            SetConsoleStreams(nullptr, nullptr);
            return 1;
        }
        small.push_back(a);
        curl.push_back(c);
        large.push_back(b);
        std::printf("turn %d: 128 sectors %.2f s, curl %.2f s, 16384 sectors %.2f s\n", t + 1, a, c, b);
        std::fflush(stdout);
    }
    SetConsoleStreams(nullptr, nullptr);
    std::fclose(quiet);
    const double mb = double(total) / 1e6;
    const double a = w32::testing::Median(small), b = w32::testing::Median(large), c = w32::testing::Median(curl);
    std::printf("UploadOvirtBuffer,   128 sectors a request: %8.2f s, %8.1f MB/s, rate against curl's %.2f\n", a,
                mb / a, c / a);
    std::printf("UploadOvirtBuffer, 16384 sectors a request: %8.2f s, %8.1f MB/s, rate against curl's %.2f\n", b,
                mb / b, c / b);
    std::printf("curl -T, whole file:                       %8.2f s, %8.1f MB/s\n", c, mb / c);
    std::printf("goal: the 128-sector upload at least 0.50 of curl's rate (medians of %d turns)\n", turns);
    return w32::testing::GoalEnding(c / a >= 0.5, busy);
}
