// A 2 GiB fixed VHD uploaded to moto_server's S3: through WrapperS3 (the disk read from its
// file in 1 MiB chunks, as the copy loop writes it, parts of 250 MiB) and by `aws s3 cp` of
// the same file. Prints both times, their ratio (goal: at most 2.0) and the peak memory of
// each side, and whether the goal was met. DUX_BENCH_MIB changes the disk size; in the test
// suite (DUX_BENCH_IN_SUITE set) it is 13 MiB in parts of 6 MiB. moto_server
// on a busy machine can take minutes over one answer (a part, the completion): every
// client here waits for it as long as it takes.
#include "MotoPeer.h"
#include "dux/platforms/WrapperS3.h"

#include <w32/testing.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The answer time every client of the benchmark allows the emulator.
constexpr unsigned kPatientMs = 30 * 60 * 1000;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Peak resident memory in MiB of this process, from /proc (VmHWM).
double PeakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

} // namespace

int main()
{
    // In the test suite the run shows that both uploads work, ours in two
    // full parts and a short one: a small disk in parts of 6 MiB.
    const bool inSuite = std::getenv("DUX_BENCH_IN_SUITE") != nullptr;
    uint64_t size = inSuite ? 13ull << 20 : 2048ull << 20;
    const uint64_t partThreshold = inSuite ? 5ull << 20 : WrapperS3::kPartThreshold;
    if (const char* mib = std::getenv("DUX_BENCH_MIB"))
        size = uint64_t(std::atoi(mib)) << 20;
    std::string reason;
    awstest::MotoPeer* moto = awstest::SharedMoto(&reason);
    std::string cli = w32::testing::findProgram("aws");
    if (!moto || cli.empty()) {
        std::printf("skipped: %s\n", moto ? "no aws command (package awscli)" : reason.c_str());
        return 0;
    }
    w32::testing::TempDir dir;
    const std::string file = dir.file("disk.vhd");
    const uint64_t sectors = size / 512;
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<uint64_t> chunk((1 << 20) / 8);
        std::mt19937_64 random(11);
        for (uint64_t done = 0; done < size; done += 1 << 20) {
            for (auto& v : chunk)
                v = random();
            out.write(reinterpret_cast<const char*>(chunk.data()), 1 << 20);
        }
    }
    aws::ClientConfiguration patient = moto->config();
    patient.requestTimeoutMs = kPatientMs;
    aws::S3Client s3(awstest::MotoPeer::credentials(), patient);
    if (!s3.CreateBucket("bench", "", "BucketOwnerPreferred").IsSuccess()) {
        std::printf("failed: no bucket\n");
        return 1;
    }

    double base = PeakMiB();
    auto start = std::chrono::steady_clock::now();
    WrapperS3 upload;
    upload.setEndpoint(moto->endpoint());
    upload.setRequestTimeout(kPatientMs);
    upload.initS3Client("testing", "testing", "us-east-1");
    upload.m_bucket = "bench";
    upload.setPartThreshold(partThreshold);
    if (!upload.initOutput("ours.vhd", sectors)) {
        std::printf("failed: %s\n", upload.getLastError().c_str());
        return 1;
    }
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        for (uint64_t done = 0; done < size; done += chunk.size()) {
            in.read(chunk.data(), std::streamsize(chunk.size()));
            if (!upload.write(chunk.data(), uint32_t(chunk.size() / 512))) {
                std::printf("failed: %s\n", upload.getLastError().c_str());
                return 1;
            }
        }
    }
    if (!upload.flush()) {
        std::printf("failed: %s\n", upload.getLastError().c_str());
        return 1;
    }
    double ours = Seconds(start);
    double ourPeak = PeakMiB() - base;
    s3.DeleteObject("bench", "ours.vhd");

    // The same bytes and footer by the reference client, as one file: the footer is the one
    // WrapperS3 writes (a flush without data uploads it alone).
    {
        WrapperS3 footerOnly;
        footerOnly.setEndpoint(moto->endpoint());
        footerOnly.setRequestTimeout(kPatientMs);
        footerOnly.initS3Client("testing", "testing", "us-east-1");
        footerOnly.m_bucket = "bench";
        footerOnly.initOutput("footer.vhd", sectors);
        footerOnly.flush();
        auto footer = s3.GetObject("bench", "footer.vhd");
        std::ofstream(file, std::ios::binary | std::ios::app)
            .write(footer.GetResult().data(), std::streamsize(footer.GetResult().size()));
        s3.DeleteObject("bench", "footer.vhd");
    }
    start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        setenv("AWS_ACCESS_KEY_ID", "testing", 1);
        setenv("AWS_SECRET_ACCESS_KEY", "testing", 1);
        setenv("AWS_DEFAULT_REGION", "us-east-1", 1);
        std::string target = "s3://bench/cli.vhd";
        const std::string patience = std::to_string(kPatientMs / 1000);
        execl(cli.c_str(), cli.c_str(), "--endpoint-url", moto->endpoint().c_str(), "--cli-read-timeout",
              patience.c_str(), "--only-show-errors", "s3", "cp", file.c_str(), target.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage { };
    wait4(child, &status, 0, &usage);
    double theirs = Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("failed: aws s3 cp exited with %d\n", status);
        return 1;
    }
    s3.DeleteObject("bench", "cli.vhd");
    double ratio = ours / theirs;
    const bool met = ratio <= 2.0;
    std::printf("%llu MiB to moto_server's S3: WrapperS3 %.1f s (peak +%.0f MiB), aws s3 cp %.1f s (peak %.0f MiB); "
                "ratio %.2f (goal at most 2.0: %s)\n",
                static_cast<unsigned long long>(size >> 20), ours, ourPeak, theirs, usage.ru_maxrss / 1024.0, ratio,
                met ? "met" : "missed");
    return 0;
}
