// Converts a large image with scattered data into every local output type,
// once with the console converter and once with qemu-img convert, taking
// turns, and prints the time of each and their ratio (console / qemu-img;
// below 1.0 is faster). The input is a raw image, and with more input
// formats named (DUX_CONVERT_INPUTS=raw,qcow2,vmdk,vhdx,vdi, or all of them at
// the full size) the same disk made by qemu-img in each of them.
//
// Goals, each a ratio within the run (both tools see the same load): every
// conversion at most 1.0 of qemu-img's time and at most 1.25 of its processor
// time (user and system, the "cpu" column); raw and fixed outputs of a raw
// input at most 1.05 of `cp --sparse=always` of the input file (the copy
// floor). DUX_CONVERT_LOAD=busy runs one busy loop per processor the program
// may run on beside the pairs, the whole run long (the loaded goals).
// A failure fails the program (exit status 1), and so does a miss when the
// machine was not busy before the run (other work kept less than half of the
// processors it may run on busy); on a busy machine (the test suite running
// beside it) a miss is printed and not judged, as it is in the test suite
// (DUX_BENCH_IN_SUITE set).
//
// A time runs until the output is on stable storage: the program, then a sync
// of the folder's file system. Some of the console's outputs end with a flush
// of their own and qemu-img convert ends with none, so timing the programs
// alone would compare a durable output with one still in the page cache.
// Each conversion runs as `runs` pairs, the two programs taking turns (which
// of them goes first alternates from pair to pair), and the figures are
// medians: the times printed are the median of each program's times, and the
// ratio judged is the median of the per-pair ratios, so that load which comes
// and goes (page-cache write-back of other work, other builds) moves both
// times of a pair together and one slow pair does not decide.
//
// Two sizes: the CI size (a 512 MiB disk with 128 MiB of data, one pair),
// which is what runs without arguments, and the full size (4 GiB with 1 GiB,
// median of 5 pairs), with DUX_CONVERT_BENCH=full in the environment; in the test suite
// (DUX_BENCH_IN_SUITE set) a 64 MiB disk with 16 MiB of data. Arguments override
// both; a size is in GiB, or in MiB with an "M" after the number.
// A data size equal to the disk size makes a disk that is all data.
// Usage: dux_console_convert_bench [disk size] [data size] [runs] [folder = $TMPDIR]
//
// With "flat" first, the same data (256 MiB by default) in disks of 1, 4, 16
// and 64 GiB, raw into a few outputs: the time must stay within 1.3 of the
// smallest disk's (the time follows the data, not the virtual size).
// Usage: dux_console_convert_bench flat [data size] [runs = 1] [folder = $TMPDIR]
//
// With "sizes" first, the goals' three disks one after the other, each from
// every input format named (DUX_CONVERT_INPUTS, all five by default) into
// every output type: "small" 1 GiB with 256 MiB of data, "sparse" 16 GiB with
// 64 KiB in every 32 MiB, "full" 4 GiB all data (DUX_CONVERT_SIZES=small,...
// picks some of them). DUX_CONVERT_OUTPUTS=ft_raw,... limits the output
// types; DUX_CONVERT_COPY=floor times the copy only where it is a goal, and
// DUX_CONVERT_COPY=none times no copy.
// Usage: dux_console_convert_bench sizes [runs = 5] [folder = $TMPDIR]
//
// With "empty" first, it converts empty disks of 1 TiB made by qemu-img in
// each input format into each output type instead, where only the inputs'
// allocation maps can keep the time near qemu-img's (goal: a ratio of at most
// 1.0, as for every conversion). By default a few inputs and outputs; "all" runs the whole matrix.
// Usage: dux_console_convert_bench empty [all] [runs = 1] [folder = $TMPDIR]
#include <w32/bench.h>
#include <w32/testing.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The console timed: DUX_CONVERT_PROGRAM names another build of it (a copy
// kept apart, so that the tree can be built again while a long run goes on).
std::string ConsoleProgram()
{
    const char* named = std::getenv("DUX_CONVERT_PROGRAM");
    return named && *named ? named : DUX_CONSOLE_PROGRAM;
}

// The processor time (user and system) of the children waited for so far.
double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Seconds from the start of the command until its output is synced, or -1
// when the command or the sync fails; *cpu (when given) the processor time
// of the command (its shell's and its programs').
double Seconds(const std::string& command, int folder, double* cpu = nullptr)
{
    // Dirty pages of the runs before would be written back during this one:
    // start from a clean cache.
    sync();
    const double cpuBefore = ChildrenCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    bool synced = syncfs(folder) == 0;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cpu)
        *cpu = ChildrenCpuSeconds() - cpuBefore;
    return status == 0 && synced ? elapsed : -1.0;
}

// With DUX_CONVERT_LOAD=busy, one busy loop per processor this program may
// run on, beside the pairs for the whole run (the loaded cells of the goals):
// children of their own, ended with the program.
class BusyLoops {
public:
    BusyLoops()
    {
        const char* load = std::getenv("DUX_CONVERT_LOAD");
        if (!load || std::string(load) != "busy")
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        const int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                volatile unsigned spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (child > 0)
                m_children.push_back(child);
        }
        std::printf("beside %d busy loops\n", count);
    }
    ~BusyLoops()
    {
        for (pid_t child : m_children)
            kill(child, SIGKILL);
        for (pid_t child : m_children)
            waitpid(child, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> m_children;
};

void RemoveOutputs(const fs::path& dir, const std::string& extension)
{
    for (const char* program : {"ours", "qemu"}) {
        fs::remove(dir / (program + ("." + extension)));
        fs::remove(dir / (program + std::string("-flat.vmdk"))); // a flat VMDK's extent
    }
}

struct Format {
    const char* keyword;
    const char* extension;
    const char* qemu; // qemu-img convert options of the same output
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

// A size argument: "4" or "4G" is 4 GiB, "512M" is 512 MiB; 0 when unreadable.
uint64_t SizeBytes(const char* text)
{
    char* end = nullptr;
    uint64_t value = std::strtoull(text, &end, 10);
    if (end == text)
        return 0;
    if (*end == 'M' || *end == 'm')
        return value << 20;
    if (*end == '\0' || *end == 'G' || *end == 'g')
        return value << 30;
    return 0;
}

// "4 GiB" for whole GiB, else "512 MiB".
std::string SizeText(uint64_t bytes)
{
    if (bytes % (uint64_t(1) << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    return std::to_string(bytes >> 20) + " MiB";
}

// A new private folder under base, removed with its files at the end; null
// on failure.
std::unique_ptr<w32::testing::TempDir> MakeFolder(const std::string& base)
{
    // The kit makes its folders under $TMPDIR.
    w32::testing::ScopedEnv under("TMPDIR", base);
    try {
        return std::make_unique<w32::testing::TempDir>("dux_convert_bench");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return nullptr;
    }
}

// Misses and failures of the whole run.
int g_misses = 0;
int g_failures = 0;

// Why a miss is not judged ("" when it is): the machine's load before the run.
std::string NotJudged()
{
    static const std::string why = [] {
        if (std::getenv("DUX_BENCH_IN_SUITE"))
            return std::string("run in the test suite, beside other tests");
        // The processors it may run on, over two seconds: kept to some of
        // them (taskset), work on the others does not count.
        return w32::testing::BusyMachine(w32::testing::AllowedProcessorsBusy(2.0), w32::testing::AllowedProcessors());
    }();
    return why;
}

// The run's verdict, printed; the program's exit status.
int Verdict()
{
    if (g_failures > 0) {
        std::printf("%d failed, %d missed\n", g_failures, g_misses);
        return 1;
    }
    if (g_misses == 0) {
        std::printf("every goal met\n");
        return 0;
    }
    if (!NotJudged().empty()) {
        std::printf("%d missed, not judged (%s)\n", g_misses, NotJudged().c_str());
        return 0;
    }
    std::printf("%d missed\n", g_misses);
    return 1;
}

// The goals of one conversion: its ratio to qemu-img, its processor time's
// ratio to qemu-img's, and (where copyGoal is above 0) to the copy.
constexpr double kQemuGoal = 1.0;
constexpr double kCpuGoal = 1.25;
constexpr double kCopyGoal = 1.05;

using w32::testing::Median;

// Runs pairs of the two programs in turns and prints their median times and
// the median of the per-pair ratios; a failed run makes the figure "failed".
// With a copy command, a copy (cp --sparse=always into an emptied folder, then
// synced) is timed in the same turns: of the input file for the raw and fixed
// outputs (goal copyGoal), else of the console's output (printed only).
void TimePair(const std::string& label, const std::string& console, const std::string& qemu, int runs, int folder,
              const std::function<void()>& clean, const std::string& copy = {}, const std::string& copyDir = {},
              double copyGoal = 0)
{
    std::vector<double> ours, theirs, copies, ratios, copyRatios, cpuRatios;
    bool failed = false;
    double oursCpu = 0;
    auto timeOurs = [&] {
        // Each run writes a new file, as a user's conversion would.
        clean();
        double t = Seconds(console, folder, &oursCpu);
        failed = failed || t < 0;
        ours.push_back(t);
        if (!copy.empty() && t >= 0) {
            fs::remove_all(copyDir);
            fs::create_directory(copyDir);
            double c = Seconds(copy, folder);
            failed = failed || c < 0;
            copies.push_back(c);
            if (c > 0)
                copyRatios.push_back(t / c);
            fs::remove_all(copyDir);
        }
    };
    for (int run = 0; run < runs && !failed; ++run) {
        // The program that goes second finds the caches the first one left:
        // alternate which one that is.
        if (run % 2 == 0)
            timeOurs();
        // One output at a time: a 4 GiB disk fits a tmpfs beside its inputs.
        clean();
        double theirCpu = 0;
        double t = failed ? -1 : Seconds(qemu, folder, &theirCpu);
        failed = failed || t < 0;
        theirs.push_back(t);
        if (run % 2 == 1 && !failed)
            timeOurs();
        if (!failed) {
            ratios.push_back(ours.back() / t);
            if (theirCpu > 0)
                cpuRatios.push_back(oursCpu / theirCpu);
        }
    }
    auto figure = [failed](const std::vector<double>& v) {
        return v.empty() || *std::min_element(v.begin(), v.end()) < 0 ? std::string(failed ? "failed" : "-")
                                                                      : std::to_string(Median(v)).substr(0, 6);
    };
    if (failed) {
        std::printf("%-44s %12s %12s %8s %6s", label.c_str(), figure(ours).c_str(), figure(theirs).c_str(), "-", "-");
        if (!copy.empty())
            std::printf(" %10s %8s", figure(copies).c_str(), "-");
        std::printf("  FAILED");
        ++g_failures;
    } else {
        const double ratio = Median(ratios);
        const double cpuRatio = cpuRatios.empty() ? 0.0 : Median(cpuRatios);
        std::printf("%-44s %12.2f %12.2f %8.2f %6.2f", label.c_str(), Median(ours), Median(theirs), ratio, cpuRatio);
        bool met = ratio <= kQemuGoal && cpuRatio <= kCpuGoal;
        if (!copy.empty()) {
            const double copyRatio = copyRatios.empty() ? 0.0 : Median(copyRatios);
            std::printf(" %10.2f %8.2f%s", Median(copies), copyRatio, copyGoal > 0 ? "" : " (info)");
            met = met && (copyGoal <= 0 || copyRatios.empty() || copyRatio <= copyGoal);
        }
        if (!met) {
            std::printf("  MISSED");
            ++g_misses;
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    clean();
    if (!copyDir.empty())
        fs::remove_all(copyDir);
}

struct Input {
    const char* name;
    const char* create; // qemu-img create options
};

const Input kInputs[] = {
    {"empty.img", "-f raw"},
    {"empty.qcow2", "-f qcow2"},
    {"empty.vhd", "-f vpc -o subformat=dynamic,force_size=on"},
    {"empty.vhdx", "-f vhdx -o subformat=dynamic"},
    {"empty.vdi", "-f vdi"},
    {"empty.vmdk", "-f vmdk -o subformat=monolithicSparse"},
};

// Empty disks of 1 TiB in each input format into each output type.
int EmptyDisks(bool all, int runs, const std::string& base)
{
    const auto made = MakeFolder(base);
    if (!made)
        return 1;
    const fs::path dir = made->root();
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) {
        std::perror("folder");
        return 1;
    }
    auto chosen = [all](const char* name, std::initializer_list<const char*> few) {
        if (all)
            return true;
        for (const char* one : few)
            if (std::string(one) == name)
                return true;
        return false;
    };
    std::printf("empty 1 TiB disks, %s; median of %d pairs, output synced (goal: ratio at most 1.0)\n",
                all ? "every input format into every output type" : "a few pairs (\"all\" for every one)", runs);
    std::printf("%-44s %12s %12s %8s %6s\n", "input -> output", "console s", "qemu-img s", "ratio", "cpu");
    std::string logs = "DUX_LOG_DIR=" + (dir / "logs").string() + " ";
    for (const Input& in : kInputs) {
        if (!chosen(in.name, {"empty.qcow2", "empty.vhd", "empty.vdi"}))
            continue;
        std::string input = (dir / in.name).string();
        if (std::system(("qemu-img create -q " + std::string(in.create) + " " + input + " 1T").c_str()) != 0) {
            std::printf("%-44s cannot be made by qemu-img\n", in.name);
            continue;
        }
        std::string from = std::string(in.create).substr(3, std::string(in.create).find(' ', 3) - 3);
        for (const Format& format : kFormats) {
            if (!chosen(format.keyword, {"ft_raw", "ft_qcow2_v3", "ft_vhdx_growable", "ft_vdi_growable"}))
                continue;
            std::string ours = (dir / (std::string("ours.") + format.extension)).string();
            std::string theirs = (dir / (std::string("qemu.") + format.extension)).string();
            std::string console = logs + ConsoleProgram() + std::string(" convert in_file_name=") + input +
                                  " out_file_name=" + ours + " out_file_type=" + format.keyword;
            std::string qemu = "qemu-img convert -f " + from + " " + format.qemu + " " + input + " " + theirs;
            TimePair(std::string(in.name) + " -> " + format.keyword, console, qemu, runs, folder,
                     [&] { RemoveOutputs(dir, format.extension); });
        }
        fs::remove(input);
    }
    close(folder);
    return Verdict();
}

// Writes a raw image of diskBytes holding dataBytes in runs of runBytes (1 MiB
// unless given) spread over the whole disk: one run in every
// diskBytes / dataBytes runs' worth, with a varying offset inside its stretch
// (all data when the two are equal). The runs, or 0 on failure.
uint64_t MakeRawInput(const std::string& input, uint64_t diskBytes, uint64_t dataBytes, uint64_t runBytes = 1 << 20)
{
    const uint64_t MiB = runBytes;
    int fd = open(input.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(diskBytes)) != 0) {
        std::perror("input");
        return 0;
    }
    std::vector<uint8_t> run(MiB);
    uint64_t dataRuns = std::max<uint64_t>(1, dataBytes / MiB), stride = diskBytes / dataRuns;
    uint32_t seed = 12345;
    for (uint64_t i = 0; i < dataRuns; ++i) {
        for (auto& b : run)
            b = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
        uint64_t slack = stride > MiB ? (seed % ((stride - MiB) / 65536 + 1)) * 65536 : 0;
        if (pwrite(fd, run.data(), run.size(), off_t(i * stride + slack)) != ssize_t(run.size())) {
            std::perror("pwrite");
            close(fd);
            return 0;
        }
    }
    fsync(fd);
    close(fd);
    return dataRuns;
}

// The same data in disks of growing virtual size: the console's time for
// each output must stay within 1.3 of its time for the smallest disk.
int FlatOverSize(uint64_t dataBytes, int runs, const std::string& base)
{
    const auto made = MakeFolder(base);
    if (!made)
        return 1;
    const fs::path dir = made->root();
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) {
        std::perror("folder");
        return 1;
    }
    const uint64_t GiB = uint64_t(1) << 30;
    const uint64_t sizes[] = {1 * GiB, 4 * GiB, 16 * GiB, 64 * GiB};
    const char* outputs[] = {"ft_raw", "ft_qcow2_v3", "ft_vhdx_growable", "ft_vdi_growable", "ft_vmdk_ws_growable"};
    std::string logs = "DUX_LOG_DIR=" + (dir / "logs").string() + " ";
    std::printf("%s of data in raw disks of 1 to 64 GiB; best of %d, output synced (goal: each time at most 1.3 of "
                "the 1 GiB disk's)\n",
                SizeText(dataBytes).c_str(), runs);
    std::printf("%-24s %10s %10s %10s %10s %8s\n", "output", "1 GiB s", "4 GiB s", "16 GiB s", "64 GiB s", "most");
    std::vector<std::vector<double>> times(std::size(outputs));
    for (uint64_t size : sizes) {
        const std::string input = (dir / "in.img").string();
        if (MakeRawInput(input, size, dataBytes) == 0)
            return 1;
        for (size_t o = 0; o < std::size(outputs); ++o) {
            const Format* format = nullptr;
            for (const Format& f : kFormats)
                if (std::string(f.keyword) == outputs[o])
                    format = &f;
            const std::string ours = (dir / (std::string("ours.") + format->extension)).string();
            const std::string console = logs + ConsoleProgram() + std::string(" convert in_file_name=") + input +
                                        " out_file_name=" + ours + " out_file_type=" + format->keyword;
            double best = -1;
            for (int run = 0; run < runs; ++run) {
                RemoveOutputs(dir, format->extension);
                double t = Seconds(console, folder);
                best = t < 0 ? -1 : (run == 0 ? t : std::min(best, t));
                if (best < 0)
                    break;
            }
            RemoveOutputs(dir, format->extension);
            times[o].push_back(best);
        }
        fs::remove(input);
    }
    for (size_t o = 0; o < std::size(outputs); ++o) {
        std::printf("%-24s", outputs[o]);
        bool failed = false;
        double most = 0;
        for (double t : times[o]) {
            std::printf(" %10.2f", t);
            failed = failed || t < 0;
            if (t >= 0 && times[o][0] > 0)
                most = std::max(most, t / times[o][0]);
        }
        const bool met = !failed && most <= 1.3;
        std::printf(" %8.2f%s\n", most, failed ? "  FAILED" : met ? "" : "  MISSED");
        g_failures += failed ? 1 : 0;
        g_misses += !failed && !met ? 1 : 0;
    }
    close(folder);
    return Verdict();
}

// The qemu-img name of each input format and its creation options.
struct InputFormat {
    const char* name; // as in DUX_CONVERT_INPUTS
    const char* extension;
    const char* options; // qemu-img convert options making it from the raw input
};
const InputFormat kInputFormats[] = {
    {"raw", "img", ""},
    {"qcow2", "qcow2", "-O qcow2 -o compat=1.1"},
    {"vmdk", "vmdk", "-O vmdk -o subformat=monolithicSparse"},
    {"vhdx", "vhdx", "-O vhdx -o subformat=dynamic"},
    {"vdi", "vdi", "-O vdi -o static=off"},
};

// The outputs whose file holds the disk's bytes as they are (after a header
// at most): their floor is a copy of the input file.
bool FixedOutput(const std::string& keyword)
{
    return keyword == "ft_raw" || keyword == "ft_vhd_pre_allocated" || keyword == "ft_vhdx_pre_allocated" ||
           keyword == "ft_vdi_pre_allocated" || keyword == "ft_vmdk_ws_pre_allocated";
}

// Every input format named into every output type, from a raw disk of
// diskBytes holding dataBytes in runs of runBytes: the times, ratios and
// verdicts printed, misses and failures counted. 1 when the disk cannot be
// made.
int Matrix(uint64_t diskBytes, uint64_t dataBytes, uint64_t runBytes, int runs, const std::string& base,
           const std::string& inputs)
{
    const auto made = MakeFolder(base);
    if (!made)
        return 1;
    const fs::path dir = made->root();
    std::string input = (dir / "in.img").string();
    const uint64_t dataRuns = MakeRawInput(input, diskBytes, dataBytes, runBytes);
    if (dataRuns == 0)
        return 1;
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) {
        std::perror("folder");
        return 1;
    }
    // DUX_CONVERT_OUTPUTS=ft_raw,... limits the output types (all by default).
    const std::string outputs = std::getenv("DUX_CONVERT_OUTPUTS") ? std::getenv("DUX_CONVERT_OUTPUTS") : "";

    std::printf("%s raw image, %s of data in %llu runs of %s; median of %d pairs, output synced\n",
                SizeText(diskBytes).c_str(), SizeText(dataBytes).c_str(), (unsigned long long)dataRuns,
                runBytes < (1 << 20) ? (std::to_string(runBytes >> 10) + " KiB").c_str() : SizeText(runBytes).c_str(),
                runs);
    std::printf("goals: console / qemu-img at most %.1f, processor time at most 1.25; raw and fixed outputs of the raw "
                "input at most 1.05 of "
                "cp --sparse=always of the input (other outputs: the copy of their own bytes, printed only)\n",
                kQemuGoal);
    std::printf("%-44s %12s %12s %8s %6s %10s %8s\n", "input -> output", "console s", "qemu-img s", "ratio", "cpu",
                "copy s", "/ copy");
    std::string logs = "DUX_LOG_DIR=" + (dir / "logs").string() + " ";
    for (const InputFormat& in : kInputFormats) {
        if (("," + inputs + ",").find("," + std::string(in.name) + ",") == std::string::npos)
            continue;
        const bool raw = std::string(in.name) == "raw";
        const std::string source = raw ? input : (dir / (std::string("in.") + in.extension)).string();
        if (!raw &&
            std::system(("qemu-img convert -f raw " + std::string(in.options) + " " + input + " " + source).c_str()) !=
                0) {
            std::printf("%-44s cannot be made by qemu-img  FAILED\n", in.name);
            ++g_failures;
            continue;
        }
        sync();
        for (const Format& format : kFormats) {
            if (!outputs.empty() &&
                ("," + outputs + ",").find("," + std::string(format.keyword) + ",") == std::string::npos)
                continue;
            std::string ours = (dir / (std::string("ours.") + format.extension)).string();
            std::string theirs = (dir / (std::string("qemu.") + format.extension)).string();
            std::string console = logs + ConsoleProgram() + std::string(" convert in_file_name=") + source +
                                  " out_file_name=" + ours + " out_file_type=" + format.keyword;
            std::string qemu =
                std::string("qemu-img convert -f ") + in.name + " " + format.qemu + " " + source + " " + theirs;
            const std::string copyDir = (dir / "copy").string();
            const bool floor = raw && FixedOutput(format.keyword);
            const std::string copyChoice = std::getenv("DUX_CONVERT_COPY") ? std::getenv("DUX_CONVERT_COPY") : "";
            const bool copyInfo = copyChoice != "floor" && copyChoice != "none";
            const bool copyFloor = floor && copyChoice != "none";
            std::string copy = "cp --sparse=always " + (floor ? input : ours);
            if (!floor && std::string(format.extension) == "vmdk")
                copy = "cp --sparse=always " + (dir / "ours").string() + "*.vmdk"; // the descriptor and its extents
            copy += " " + copyDir + "/";
            TimePair(
                std::string(in.name) + " -> " + format.keyword, console, qemu, runs, folder,
                [&] { RemoveOutputs(dir, format.extension); }, copyFloor || copyInfo ? copy : std::string(),
                copyFloor || copyInfo ? copyDir : std::string(), floor ? kCopyGoal : 0);
        }
        if (!raw)
            fs::remove(source);
    }
    close(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    NotJudged(); // the load before the run, not the run's own
    const BusyLoops busy;
    if (argc > 1 && std::string(argv[1]) == "empty") {
        bool all = argc > 2 && std::string(argv[2]) == "all";
        int next = all ? 3 : 2;
        int runs = argc > next ? std::max(1, std::atoi(argv[next])) : 1;
        std::string base = argc > next + 1 ? argv[next + 1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        return EmptyDisks(all, runs, base);
    }
    if (argc > 1 && std::string(argv[1]) == "flat") {
        uint64_t data = argc > 2 ? SizeBytes(argv[2]) : uint64_t(256) << 20;
        int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
        std::string base = argc > 4 ? argv[4] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        if (data < (1 << 20) || data > (uint64_t(1) << 30)) {
            std::fprintf(stderr, "flat: a data size from 1 MiB to 1 GiB\n");
            return 2;
        }
        return FlatOverSize(data, runs, base);
    }
    const uint64_t MiB = 1 << 20;
    const uint64_t GiB = uint64_t(1) << 30;
    if (argc > 1 && std::string(argv[1]) == "sizes") {
        int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
        std::string base = argc > 3 ? argv[3] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string inputs = "raw,qcow2,vmdk,vhdx,vdi";
        if (const char* named = std::getenv("DUX_CONVERT_INPUTS"))
            inputs = named;
        std::string chosen = "small,sparse,full";
        if (const char* named = std::getenv("DUX_CONVERT_SIZES"))
            chosen = named;
        const struct {
            const char* name;
            uint64_t disk, data, run;
        } kSizes[] = {
            {"small", 1 * GiB, 256 * MiB, MiB},
            {"sparse", 16 * GiB, 32 * MiB, 64 << 10}, // 64 KiB in every 32 MiB
            {"full", 4 * GiB, 4 * GiB, MiB},
        };
        for (const auto& one : kSizes) {
            if (("," + chosen + ",").find("," + std::string(one.name) + ",") == std::string::npos)
                continue;
            std::printf("[%s]\n", one.name);
            if (Matrix(one.disk, one.data, one.run, runs, base, inputs) != 0)
                return 1;
            std::printf("\n");
        }
        return Verdict();
    }
    const char* size = std::getenv("DUX_CONVERT_BENCH");
    const bool full = size != nullptr && std::string(size) == "full";
    // In the test suite the run shows that every conversion works: a small disk.
    const bool inSuite = std::getenv("DUX_BENCH_IN_SUITE") != nullptr;
    uint64_t diskBytes = argc > 1 ? SizeBytes(argv[1]) : full ? 4 * GiB : inSuite ? 64 * MiB : 512 * MiB;
    uint64_t dataBytes = argc > 2 ? SizeBytes(argv[2]) : full ? GiB : inSuite ? 16 * MiB : 128 * MiB;
    int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : full ? 5 : 1;
    if (diskBytes < MiB || dataBytes < MiB || dataBytes > diskBytes) {
        std::fprintf(stderr, "sizes: a disk of at least 1 MiB holding at least 1 MiB of data\n");
        return 2;
    }
    std::string base = argc > 4 ? argv[4] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string inputs = full ? "raw,qcow2,vmdk,vhdx,vdi" : "raw";
    if (const char* named = std::getenv("DUX_CONVERT_INPUTS"))
        inputs = named;
    if (Matrix(diskBytes, dataBytes, MiB, runs, base, inputs) != 0)
        return 1;
    return Verdict();
}
