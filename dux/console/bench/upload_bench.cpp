// The console's oVirt upload against the simulated engine: a raw disk sent by
// CLI::UploadOvirtBuffer in the console's 128-sector requests and in the
// windowed converter's 16384-sector ones, and the same bytes PUT by one curl
// process (-T). Prints seconds, MB/s and the ratios to curl.
//
//   dux_console_upload_bench [MiB]     (default 32; DUX_UPLOAD_BENCH=full: 2048)
//
// The simulated engine takes bodies of at most 1 GiB, so curl sends a larger
// disk in 1 GiB ranges over one connection.
#include "dux/console/CliRuns.h"
#include "dux/console/Console.h"
#include "dux/converters/KVMConverter.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/texts/TextCodec.h"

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

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t mib = 32;
    if (const char* size = std::getenv("DUX_UPLOAD_BENCH"); size && std::string(size) == "full")
        mib = 2048;
    if (argc > 1)
        mib = uint64_t(std::atoll(argv[1]));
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

    std::printf("%llu MiB disk\n", static_cast<unsigned long long>(mib));
    double times[2] = {};
    const uint32_t chunks[2] = {128, 16384};
    std::string url, token;
    for (int k = 0; k < 2; ++k) {
        auto disk = std::make_shared<VMConverter::KVMHardDisk>();
        disk->m_fileName = L"bench" + std::to_wstring(k);
        disk->m_storageDomain = L"data";
        disk->m_allocatedSize = total;
        if (!converter->AddVirtualDisk(L"", disk, true)) {
            std::printf("failed: no upload transfer\n");
            return 1;
        }
        LocalDisk input(nullptr);
        if (input.CreateInputImage(dux_formats::Utf8ToWide(file), nullptr) != 0)
            return 1;
        CLI::UploadSettings upload;
        upload.chunkSectors = chunks[k];
        sim.http().clearLog();
        auto start = std::chrono::steady_clock::now();
        int status = CLI::UploadOvirtBuffer(input, converter, upload);
        times[k] = Seconds(start);
        sim.http().clearLog();
        if (status != 0) {
            std::printf("failed: upload status %d\n", status);
            return 1;
        }
    }

    // curl: the whole file at once (in 1 GiB ranges above that size).
    auto disk = std::make_shared<VMConverter::KVMHardDisk>();
    disk->m_fileName = L"curl";
    disk->m_storageDomain = L"data";
    disk->m_allocatedSize = total;
    if (!converter->AddVirtualDisk(L"", disk, true))
        return 1;
    auto& client = converter->Client();
    url = client.Disks().at(client.DiskId()).transferUrl;
    token = client.Token();
    const std::string config = dir + "/curl.conf";
    {
        std::ofstream c(config);
        const uint64_t range = 1ull << 30;
        for (uint64_t off = 0, n = 0; off < total; off += range, ++n) {
            const uint64_t length = std::min(range, total - off);
            std::string part = file;
            if (total > range) {
                part = dir + "/part" + std::to_string(n);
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
    const double curl = Seconds(start);
    SetConsoleStreams(nullptr, nullptr);
    std::fclose(quiet);
    if (rc != 0) {
        std::printf("failed: curl exited with %d\n", rc);
        return 1;
    }
    const double mb = double(total) / 1e6;
    for (int k = 0; k < 2; ++k)
        std::printf("UploadOvirtBuffer, %5u sectors a request: %8.2f s, %8.1f MB/s, ratio to curl %.1f\n", chunks[k],
                    times[k], mb / times[k], times[k] / curl);
    std::printf("curl -T, whole file:                       %8.2f s, %8.1f MB/s\n", curl, mb / curl);
    std::printf("128 against 16384 sectors a request: ratio %.1f\n", times[0] / times[1]);
    return 0;
}
