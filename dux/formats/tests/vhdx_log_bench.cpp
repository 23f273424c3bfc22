// Benchmark of the replay of a VHDX file's active log at 1, 4 and 64 MiB of
// log (64 MiB is the most a file may name): the open of a file whose log
// fills its whole ring with valid entries, and of one whose every log sector
// is an entry header claiming the whole log (refused), beside the time a
// plain read of the log's bytes takes. Goal: the cost grows linearly with the
// log's size: the time per MiB of log at 4 and at 64 MiB is at most twice the
// time per MiB at 1 MiB, for both files, once the plain read's own growth per
// MiB at that size is taken out (where it grows). A replay that checks every
// sector over the length it claims takes 4 and 64 times as long per MiB
// there. The plain read's growth is what the caches (which hold a log of 4
// MiB but not one of 64 MiB: it takes 40 times as long for 16 times the
// bytes) and the other programs of a loaded machine add to any pass over
// the bytes.
// Prints the figures and the verdict.
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/tests/vhdx_log_fixture.h"
#include "dux/formats/VhdxFile.h"

#include <w32/bench.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace disk_test;

namespace {

constexpr uint64_t kCapacity = 70000; // sectors: one block of data
// Opens and reads timed for each best time: the refusal at 64 MiB is one pass
// over memory, which the other programs of a loaded machine slow down (best
// of five: 2.02 times the per-MiB time of 1 MiB once, in a run of the tests).
constexpr int kRuns = 9;

// The best time of a few opens, and the status of the last.
double TimeOpen(const std::string& path, int32_t* status)
{
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        CVHDXFile vhdx(true);
        const auto start = std::chrono::steady_clock::now();
        *status = vhdx.Open(dux_formats::Utf8ToWide(path).c_str()).Code();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A copy of the model with room for a log of `length` bytes behind its end.
std::string WithRoomForLog(const TempDir& dir, const std::string& model, const std::string& name, uint64_t length,
                           uint64_t* offset)
{
    const std::string path = dir.Path(name);
    fs::copy_file(model, path);
    *offset = (fs::file_size(path) + MiB - 1) / MiB * MiB;
    fs::resize_file(path, *offset + length);
    return path;
}

// The best time of a plain read of the log's bytes.
double TimeRead(const std::string& path, uint64_t offset, uint64_t length)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(length));
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        dux_formats::DiskFile file;
        const auto start = std::chrono::steady_clock::now();
        if (!file.OpenExisting(dux_formats::Utf8ToWide(path), false) || file.Read(offset, buffer.data(), length))
            return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main()
{
    // Every size on the same footing: the replay's buffers come from the heap
    // and stay there between the timed opens. Otherwise the allocator maps a
    // buffer of more than 32 MiB afresh for each open and the kernel clears
    // its pages on first touch, while it keeps smaller ones: the 64 MiB log
    // would pay a cost per page that the 4 MiB one does not.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    TempDir dir;
    const std::string model = dir.Path("model.vhdx");
    std::vector<uint8_t> disk(kCapacity * 512, 0);
    {
        CVHDXFile vhdx;
        if (vhdx.Create(dux_formats::Utf8ToWide(model).c_str(), kCapacity, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr)
                .Code() != 0)
            return 1;
        std::vector<uint8_t> data(2 * MiB);
        FillPattern(data.data(), data.size(), 0, 9);
        if (vhdx.Write(data.data(), 0, uint32_t(data.size() / 512), false).Code() != 0 || vhdx.Flush().Code() != 0)
            return 1;
        std::copy(data.begin(), data.end(), disk.begin());
    }

    const uint64_t sizes[] = {1, 4, 64};
    double full[3] = {}, hostile[3] = {}, reads[3] = {};
    bool right = true;
    w32::testing::ProcessorShare share;
    for (size_t i = 0; i < 3; ++i) {
        const uint64_t length = sizes[i] * MiB;
        uint64_t offset = 0;
        const std::string valid =
            WithRoomForLog(dir, model, "full" + std::to_string(sizes[i]) + ".vhdx", length, &offset);
        std::vector<uint8_t> expect = disk;
        const VhdxFullLog log = WriteFullVhdxLog(valid, &expect, 3, offset, uint32_t(length));
        int32_t status = 0;
        full[i] = TimeOpen(valid, &status);
        {
            CVHDXFile vhdx(true);
            right = right && status == 0 && vhdx.Open(dux_formats::Utf8ToWide(valid).c_str()).Code() == 0 &&
                    ReadWholeImage(vhdx) == expect;
        }

        const std::string bad =
            WithRoomForLog(dir, model, "hostile" + std::to_string(sizes[i]) + ".vhdx", length, &offset);
        const std::vector<uint8_t> ring = VhdxLogOfHeadersOnly(length, log.guid);
        PatchFile(bad, offset, ring.data(), ring.size());
        NameVhdxLog(bad, log.guid, offset, uint32_t(length));
        hostile[i] = TimeOpen(bad, &status);
        right = right && status == ImageStatus::OpenFailed;
        reads[i] = TimeRead(bad, offset, length);
        std::printf("log %3llu MiB (%zu entries): full log opened in %.4f s (%.4f s/MiB), every sector a header "
                    "refused in %.4f s (%.4f s/MiB); a read of the log's bytes %.4f s\n",
                    (unsigned long long)sizes[i], log.slots.size(), full[i], full[i] / double(sizes[i]), hostile[i],
                    hostile[i] / double(sizes[i]), reads[i]);
    }
    share.stop();
    if (!right) {
        std::printf("FAILED: a full log did not read as it writes, or a hostile one was not refused\n");
        return 1;
    }
    // The time per MiB at 4 and 64 MiB against the time per MiB at 1 MiB,
    // over the same growth of the plain read where it grows (the memory's
    // own slowdown past the caches, which the other programs of a loaded
    // machine add to): a replay that checks every sector over the length it
    // claims still grows 4 and 64 times beyond it.
    auto perMiB = [&](const double* t, size_t i) { return t[i] / double(sizes[i]) / t[0]; };
    auto beyondRead = [&](const double* t, size_t i) { return perMiB(t, i) / std::max(1.0, perMiB(reads, i)); };
    auto linear = [&](const double* t) { return beyondRead(t, 1) <= 2 && beyondRead(t, 2) <= 2; };
    std::printf("time per MiB against 1 MiB's: full log %.2f at 4 MiB, %.2f at 64 MiB; every sector a header "
                "%.2f at 4 MiB, %.2f at 64 MiB; the plain read %.2f at 4 MiB, %.2f at 64 MiB\n",
                perMiB(full, 1), perMiB(full, 2), perMiB(hostile, 1), perMiB(hostile, 2), perMiB(reads, 1),
                perMiB(reads, 2));
    std::printf("beyond the plain read's growth (goal at most 2): full log %.2f at 4 MiB, %.2f at 64 MiB; every "
                "sector a header %.2f at 4 MiB, %.2f at 64 MiB\n",
                beyondRead(full, 1), beyondRead(full, 2), beyondRead(hostile, 1), beyondRead(hostile, 2));
    std::printf("%s\n", share.describe().c_str());
    return w32::testing::JudgeGoal(linear(full) && linear(hostile), share, 0.25);
}
