// Converts a large raw image with scattered data into every local output type,
// once with the console converter and once with qemu-img convert, and prints
// the time of each and their ratio (console / qemu-img; below 1.0 is faster).
// Usage: dux_console_convert_bench [disk GiB = 4] [data GiB = 1] [folder = $TMPDIR]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Seconds(const std::string& command)
{
    // Dirty pages of the runs before would be written back during this one
    // and slow whichever program syncs its output: start from a clean cache.
    sync();
    auto start = std::chrono::steady_clock::now();
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? elapsed : -1.0;
}

struct Format {
    const char* keyword;
    const char* extension;
    const char* qemu;  // qemu-img convert options of the same output
};

const Format kFormats[] = {
    {"ft_raw", "img", "-O raw"},
    {"ft_vhd_pre_allocated", "vhd", "-O vpc -o subformat=fixed,force_size=on"},
    {"ft_vhd_growable", "vhd", "-O vpc -o subformat=dynamic,force_size=on"},
    {"ft_vhdx_growable", "vhdx", "-O vhdx -o subformat=dynamic"},
    {"ft_vhdx_pre_allocated", "vhdx", "-O vhdx -o subformat=fixed"},
    {"ft_qcow2", "qcow2", "-O qcow2 -o compat=0.10"},
    {"ft_qcow2_v3", "qcow2", "-O qcow2 -o compat=1.1"},
    {"ft_vdi_growable", "vdi", "-O vdi -o static=off"},
    {"ft_vdi_pre_allocated", "vdi", "-O vdi -o static=on"},
    {"ft_vmdk_ws_growable", "vmdk", "-O vmdk -o subformat=monolithicSparse"},
    {"ft_vmdk_ws_pre_allocated", "vmdk", "-O vmdk -o subformat=monolithicFlat"},
    {"ft_vmdk_so", "vmdk", "-O vmdk -o subformat=streamOptimized"},
};

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t GiB = uint64_t(1) << 30, MiB = 1 << 20;
    uint64_t diskGiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4;
    uint64_t dataGiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    std::string base = argc > 3 ? argv[3] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string pattern = base + "/dux_convert_bench_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path dir = name.data();
    std::string input = (dir / "in.img").string();

    // Data in 1 MiB runs spread over the whole disk: one run in every
    // diskGiB / dataGiB MiB, with a varying offset inside its stretch.
    int fd = open(input.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(diskGiB * GiB)) != 0) {
        std::perror("input");
        return 1;
    }
    std::vector<uint8_t> run(MiB);
    uint64_t runs = std::max<uint64_t>(1, dataGiB * GiB / MiB), stride = diskGiB * GiB / runs;
    uint32_t seed = 12345;
    for (uint64_t i = 0; i < runs; ++i) {
        for (auto& b : run)
            b = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
        uint64_t slack = stride > MiB ? (seed % ((stride - MiB) / 65536 + 1)) * 65536 : 0;
        if (pwrite(fd, run.data(), run.size(), off_t(i * stride + slack)) != ssize_t(run.size())) {
            std::perror("pwrite");
            return 1;
        }
    }
    fsync(fd);
    close(fd);

    std::printf("%llu GiB raw image, %llu GiB of data in %llu runs of 1 MiB\n", (unsigned long long)diskGiB,
                (unsigned long long)dataGiB, (unsigned long long)runs);
    std::printf("%-28s %12s %12s %8s\n", "output", "console s", "qemu-img s", "ratio");
    std::string logs = "DUX_LOG_DIR=" + (dir / "logs").string() + " ";
    for (const Format& format : kFormats) {
        std::string ours = (dir / (std::string("ours.") + format.extension)).string();
        std::string theirs = (dir / (std::string("qemu.") + format.extension)).string();
        double a = Seconds(logs + DUX_CONSOLE_PROGRAM + std::string(" convert in_file_name=") + input +
                           " out_file_name=" + ours + " out_file_type=" + format.keyword);
        double b = Seconds(std::string("qemu-img convert -f raw ") + format.qemu + " " + input + " " + theirs);
        if (a < 0 || b < 0)
            std::printf("%-28s %12s %12s %8s\n", format.keyword, a < 0 ? "failed" : std::to_string(a).c_str(),
                        b < 0 ? "failed" : std::to_string(b).c_str(), "-");
        else
            std::printf("%-28s %12.2f %12.2f %8.2f\n", format.keyword, a, b, a / b);
        std::fflush(stdout);
        fs::remove(ours);
        fs::remove(theirs);
        fs::remove(dir / "ours-flat.vmdk");
        fs::remove(dir / "qemu-flat.vmdk");
    }
    fs::remove_all(dir);
    return 0;
}
