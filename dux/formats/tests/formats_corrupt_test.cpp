// Truncated and bit-flipped QCOW2 and VDI images (qemu-made seeds: standard,
// compressed and zero clusters; static and dynamic VDI): every variant opens
// with a status code or reads with one; run it in the sanitizer build to see
// stray accesses.
#include "dux/formats/Qcow2File.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VdiFile.h"
#include "support/ByteOrder.h"

#include <functional>
#include <set>

using namespace disk_test;

namespace {

const std::set<int32_t> kSeedCodes = {-1, 0, 1, 2, 3, 11, 16, 17, 19};

void Exercise(IImageFile& image, const std::string& path)
{
    int32_t status = image.Open(dux_formats::Utf8ToWide(path).c_str()).Code();
    EXPECT_TRUE(kSeedCodes.count(status)) << path << " open " << status;
    if (status != 0)
        return;
    uint64_t capacity = image.GetCapacityInSectors();
    // A flipped size can make a valid disk of terabytes: read its first 4 MiB.
    uint64_t head = std::min<uint64_t>(capacity, 8192);
    std::vector<uint8_t> buf(256 * 512);
    for (uint64_t s = 0; s < head; s += 256) {
        bool zero = true;
        int32_t st = image.Read(buf.data(), s, uint32_t(std::min<uint64_t>(256, capacity - s)), &zero).Code();
        EXPECT_TRUE(kSeedCodes.count(st)) << path << " read " << st;
        if (st != 0)
            break;
    }
}

struct Seed {
    const char* file;
    std::function<std::unique_ptr<IImageFile>()> open;
    // Byte ranges worth flipping: header, tables, the first data behind them.
    std::function<std::vector<std::pair<uint64_t, uint64_t>>(const std::vector<uint8_t>&)> ranges;
};

std::vector<std::pair<uint64_t, uint64_t>> Qcow2Ranges(const std::vector<uint8_t>& f)
{
    qcow2::Header h;
    qcow2::HeaderToCpu(f.data(), &h);
    uint64_t l2 = support::load_be64(&f[h.l1TableOffset]) & qcow2::kL1OffsetMask;
    return {{0, 104}, {h.l1TableOffset, h.l1TableOffset + 8}, {l2, l2 + 160}, {f.size() - 200, f.size()}};
}

std::vector<std::pair<uint64_t, uint64_t>> VdiRanges(const std::vector<uint8_t>& f)
{
    vdi::Header h;
    vdi::HeaderToCpu(f.data(), &h);
    return {{64, 72}, {72, 96}, {336, 472}, {h.blockMapOffset, h.blockMapOffset + 16}};
}

TEST(CorruptImages, QemuSeedsTruncatedAndFlipped)
{
    const char* seeds = std::getenv("DUX_FORMATS_SEEDS");
    ASSERT_NE(seeds, nullptr);
    auto qcow2 = [] { return std::unique_ptr<IImageFile>(new CQCOW2V3File); };
    auto vdi = [] { return std::unique_ptr<IImageFile>(new VDIFile); };
    const Seed table[] = {{"qcow2/v2-4k.qcow2", qcow2, Qcow2Ranges},
                          {"qcow2/v3-compressed-4k.qcow2", qcow2, Qcow2Ranges},
                          {"qcow2/v3-zero-4k.qcow2", qcow2, Qcow2Ranges},
                          {"vdi/dynamic.vdi", vdi, VdiRanges},
                          {"vdi/static.vdi", vdi, VdiRanges}};
    TempDir dir;
    size_t variants = 0;
    for (const Seed& seed : table) {
        auto original = ReadAll(std::string(seeds) + "/" + seed.file);
        ASSERT_GT(original.size(), 4096u) << seed.file;
        auto ranges = seed.ranges(original);
        std::vector<uint64_t> cuts = {
            0, 50, 71, 103, 400, ranges[1].first + 4, original.size() - 4096, original.size() - 1};
        std::string work = dir.Path("work");
        for (uint64_t cut : cuts) {
            WriteAll(work, std::vector<uint8_t>(original.begin(), original.begin() + long(cut)));
            Exercise(*seed.open(), work);
            ++variants;
        }
        // Flip in place and flip back, so no variant needs a copy of the file.
        WriteAll(work, original);
        for (auto [from, to] : ranges) {
            for (uint64_t at = from; at < to && at < original.size(); ++at) {
                for (int bit : {0, 4, 7}) {
                    uint8_t flipped = uint8_t(original[at] ^ (1 << bit));
                    PatchFile(work, at, &flipped, 1);
                    Exercise(*seed.open(), work);
                    PatchFile(work, at, &original[at], 1);
                    ++variants;
                }
            }
        }
    }
    EXPECT_GT(variants, 1500u);
}

} // namespace
