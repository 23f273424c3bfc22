// Truncated and bit-flipped QCOW2 images (qemu-made seeds with standard,
// compressed and zero clusters): every variant opens with a status code or
// reads with one; run it in the sanitizer build to see stray accesses.
#include "Qcow2File.h"
#include "TestSupport.h"

#include <set>

using namespace disk_test;

namespace {

const std::set<int32_t> kCodes = {0, 1, 2, 3, 11, 16, 17, 19};

void Exercise(const std::string& path)
{
    CQCOW2V3File image;
    int32_t status = image.ParseFile(dux_disk::Utf8ToWide(path).c_str());
    EXPECT_TRUE(kCodes.count(status)) << path << " open " << status;
    if (status != 0)
        return;
    uint64_t capacity = image.GetCapacityInSectors();
    // A flipped size can make a valid disk of terabytes: read its first 4 MiB.
    uint64_t head = std::min<uint64_t>(capacity, 8192);
    std::vector<uint8_t> buf(256 * 512);
    for (uint64_t s = 0; s < head; s += 256) {
        bool zero = true;
        int32_t st = image.Read(buf.data(), s, uint32_t(std::min<uint64_t>(256, capacity - s)), &zero);
        EXPECT_TRUE(kCodes.count(st)) << path << " read " << st;
        if (st != 0)
            break;
    }
}

TEST(CorruptQcow2, TruncatedAndFlippedVariantsGiveStatusCodes)
{
    const char* seeds = std::getenv("DUX_DISK_SEEDS");
    ASSERT_NE(seeds, nullptr);
    TempDir dir;
    size_t variants = 0;
    for (const char* name : {"v2-4k.qcow2", "v3-compressed-4k.qcow2", "v3-zero-4k.qcow2"}) {
        auto original = ReadAll(std::string(seeds) + "/qcow2/" + name);
        ASSERT_GT(original.size(), 4096u) << name;
        qcow2::Header h;
        qcow2::HeaderToCpu(original.data(), &h);
        std::vector<uint64_t> cuts = {0, 50, 71, 103, h.l1TableOffset + 4, original.size() - 4096,
                                      original.size() - 1};
        for (uint64_t cut : cuts) {
            WriteAll(dir.Path("cut.qcow2"), std::vector<uint8_t>(original.begin(), original.begin() + long(cut)));
            Exercise(dir.Path("cut.qcow2"));
            ++variants;
        }
        // Header, L1 table, and the first L2 table with the clusters behind it.
        std::vector<uint64_t> flips;
        for (uint64_t at = 0; at < 104; ++at)
            flips.push_back(at);
        for (uint64_t at = h.l1TableOffset; at < h.l1TableOffset + 8; ++at)
            flips.push_back(at);
        uint64_t l2 = dux_disk::LoadBE64(&original[h.l1TableOffset]) & qcow2::kL1OffsetMask;
        for (uint64_t at = l2; at < l2 + 160 && at < original.size(); ++at)
            flips.push_back(at);
        std::string work = dir.Path("work.qcow2");
        for (uint64_t at : flips) {
            for (int bit : {0, 4, 7}) {
                auto bytes = original;
                bytes[at] ^= uint8_t(1 << bit);
                WriteAll(work, bytes);
                Exercise(work);
                ++variants;
            }
        }
    }
    EXPECT_GT(variants, 1000u);
}

}  // namespace
