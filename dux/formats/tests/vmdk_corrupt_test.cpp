// Damaged VMDK files: a table of targeted corruptions with the status each
// gives, and truncated and bit-flipped variants of the qemu-made seeds
// (sparse, zeroed-grain, stream-optimized) and of disks the library made
// (sparse; stream-optimized with its footer) that must open or read with a
// status code. Run it in the sanitizer build to see stray accesses.
#include "dux/formats/tests/TestSupport.h"
#include "vddk/VmdkFormat.h"
#include "dux/formats/VmwareFile.h"
#include "support/ByteOrder.h"

#include <set>

using namespace disk_test;

namespace {

// The statuses Open may give for the damaged variants below; another value fails the test.
const std::set<int32_t> kOpenCodes = {0, 2, 3, 5, 11, 12, 19};

// The variable must be set: getenv gives null otherwise, and a std::string cannot be built from
// that.
std::string Seed(const char* name) { return std::string(getenv("DUX_FORMATS_SEEDS")) + "/vmdk/" + name; }

// HeaderToCpu gets a bare pointer and no length, so f must hold a whole header from its first
// byte.
vddk::SparseHeader HeaderOf(const std::vector<uint8_t>& f)
{
    vddk::SparseHeader h;
    vddk::HeaderToCpu(f.data(), &h);
    return h;
}

// Reads the first 4 MiB of an opened image; the first failing status or 0.
int32_t ReadHead(IImageFile& image)
{
    // The capacity comes from the image, so the last read is cut to it: with 200 sectors the reads
    // are 128 and then 72. A capacity of 0 reads nothing and gives 0.
    uint64_t capacity = image.GetCapacityInSectors();
    std::vector<uint8_t> buf(128 * 512);
    for (uint64_t s = 0; s < std::min<uint64_t>(capacity, 8192); s += 128) {
        bool zero = true;
        if (int32_t st = image.Read(buf.data(), s, uint32_t(std::min<uint64_t>(128, capacity - s)), &zero).Code())
            return st;
    }
    return 0;
}

struct Damage {
    const char* name;
    const char* seed;
    std::function<void(std::vector<uint8_t>&)> apply;
    int32_t open; // status of ParseFile
    int32_t read; // status of the first failing read when the open succeeds
};

// The offset is not checked: the bytes written must lie inside f. The value is stored
// little-endian, as VMDK headers and tables hold it.
void Put32(std::vector<uint8_t>& f, uint64_t at, uint32_t v) { support::store_le32(&f[at], v); }
void Put64(std::vector<uint8_t>& f, uint64_t at, uint64_t v) { support::store_le64(&f[at], v); }

// Gives the byte offset of the first grain table, and so of its first entry: the directory's first
// entry holds the table's sector, so 30 gives 15360. It needs a real directory offset in the
// header at the front, not kGdAtEnd.
uint64_t FirstGte(const std::vector<uint8_t>& f)
{
    vddk::SparseHeader h = HeaderOf(f);
    uint64_t gt = support::load_le32(&f[h.gdOffset * 512]);
    return gt * 512;
}

TEST(VmdkCorrupt, TargetedDamage)
{
    // Header fields are patched by byte offset: 4 version, 12 capacity, 20 grain size, 44 entries
    // in a grain table, 56 directory sector, 77 compression. A stream ends in three sectors,
    // footer marker, footer and end marker, hence 1536, 1024 and 512 from its end. Damage to the
    // first table entry fails the open, which reads the disk's first two sectors; the second
    // entry, 4 bytes on, is met by ReadHead and gives 3.
    const Damage cases[] = {
        {"header cut to 100 bytes", "sparse.vmdk", [](auto& f) { f.resize(100); }, 11, 0},
        {"descriptor cut short", "sparse.vmdk", [](auto& f) { f.resize(1024); }, 3, 0},
        {"descriptor never ends its lines", "sparse.vmdk",
         [](auto& f) { std::fill(f.begin() + 512, f.begin() + 512 * 21, 'x'); }, 12, 0},
        {"tables cut off", "sparse.vmdk", [](auto& f) { f.resize(512 * 21); }, 2, 0},
        {"grain size not a power of two", "sparse.vmdk", [](auto& f) { Put64(f, 20, 100); }, 2, 0},
        {"grain size zero", "sparse.vmdk", [](auto& f) { Put64(f, 20, 0); }, 2, 0},
        {"no grain table entries", "sparse.vmdk", [](auto& f) { Put32(f, 44, 0); }, 2, 0},
        {"capacity of an exabyte", "sparse.vmdk", [](auto& f) { Put64(f, 12, uint64_t(1) << 60); }, 2, 0},
        {"directory beyond the file", "sparse.vmdk", [](auto& f) { Put64(f, 56, 1u << 30); }, 2, 0},
        {"grain table beyond the file", "sparse.vmdk",
         [](auto& f) { Put32(f, HeaderOf(f).gdOffset * 512, 0x7FFFFFF0); }, 2, 0},
        {"grain beyond the file", "sparse.vmdk", [](auto& f) { Put32(f, FirstGte(f), 0x7FFFFFF0); }, 2, 0},
        {"grain beyond the file, past the first two sectors", "sparse.vmdk",
         [](auto& f) { Put32(f, FirstGte(f) + 4, 0x7FFFFFF0); }, 0, 3},
        {"unknown version", "sparse.vmdk", [](auto& f) { Put32(f, 4, 9); }, 2, 0},
        {"stream without footer", "ours-stream.vmdk", [](auto& f) { f.resize(f.size() - 1536); }, 2, 0},
        {"stream footer marker damaged", "ours-stream.vmdk", [](auto& f) { Put32(f, f.size() - 1536 + 12, 7); }, 2, 0},
        {"stream compression unknown", "ours-stream.vmdk", [](auto& f) { f[f.size() - 1024 + 77] = 2; }, 2, 0},
        {"stream end marker missing", "ours-stream.vmdk", [](auto& f) { f.resize(f.size() - 512); }, 2, 0},
        {"old ESX sparse", "sparse.vmdk", [](auto& f) { memcpy(f.data(), "COWD", 4); }, 19, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<uint8_t> file = ReadAll(Seed(c.seed));
        // The edits index into the bytes without a check, so a seed that could not be read has to
        // stop the test here.
        ASSERT_FALSE(file.empty()) << c.seed;
        c.apply(file);
        WriteAll(dir.Path(c.seed), file);
        VMwareFile image;
        int32_t st = image.Open(dir.WPath(c.seed).c_str()).Code();
        EXPECT_EQ(st, c.open) << c.name << ": " << dux_formats::WideToUtf8(LastError(image));
        if (st == 0) {
            EXPECT_EQ(ReadHead(image), c.read) << c.name;
        }
    }
}

TEST(VmdkCorrupt, CompressedGrainDamage)
{
    // The first grain marker follows the header and descriptor of the stream.
    std::vector<uint8_t> seed = ReadAll(Seed("stream.vmdk"));
    uint64_t grain = HeaderOf(seed).overHead * 512;
    // In a grain marker the compressed size is at byte 8 and the deflate data starts at byte 12.
    // The lambdas hold grain by reference and are called while it is still in scope.
    const std::pair<const char*, std::function<void(std::vector<uint8_t>&)>> cases[] = {
        {"deflate data garbled", [&](auto& f) { memset(&f[grain + 12], 0x55, 64); }},
        {"compressed size huge", [&](auto& f) { Put32(f, grain + 8, 0x7FFFFFFF); }},
        {"compressed size too small", [&](auto& f) { Put32(f, grain + 8, 3); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<uint8_t> file = seed;
        c.second(file);
        WriteAll(dir.Path("s.vmdk"), file);
        VMwareFile image;
        // The first grain holds the disk's first two sectors.
        EXPECT_EQ(image.Open(dir.WPath("s.vmdk").c_str()).Code(), 2) << c.first;
        // Status 2 has many causes, so the message is checked too: it must be the damaged grain
        // that stopped the open.
        EXPECT_NE(dux_formats::WideToUtf8(LastError(image)).find("damaged"), std::string::npos) << c.first;
    }
}

TEST(VmdkCorrupt, DescriptorDamage)
{
    const char* head =
        "# Disk DescriptorFile\nversion=1\nCID=00000007\nparentCID=ffffffff\ncreateType=\"monolithicFlat\"\n";
    struct Case {
        const char* name;
        std::string text;
        int32_t open;
    };
    // The loop writes a d-flat.vmdk of 4096 bytes, which is 8 sectors, so RW 8 at offset 0 fits
    // exactly and RW 4096 does not. The self-parent row works because the descriptor is saved as
    // d.vmdk, the name in its own hint. The last row is the control: it uses the same flat file
    // and must open.
    const Case cases[] = {
        {"extent file missing", std::string(head) + "RW 2048 FLAT \"gone-flat.vmdk\" 0\n", 2},
        {"extent outside the folder", std::string(head) + "RW 8 FLAT \"../outside-flat.vmdk\" 0\n", 2},
        {"extent by absolute path", std::string(head) + "RW 8 FLAT \"/etc/passwd\" 0\n", 2},
        {"flat file shorter than its extent", std::string(head) + "RW 4096 FLAT \"d-flat.vmdk\" 0\n", 2},
        {"offset past the flat file", std::string(head) + "RW 8 FLAT \"d-flat.vmdk\" 9999999999999\n", 2},
        {"its own parent",
         "version=1\nCID=00000007\nparentCID=00000007\nparentFileNameHint=\"d.vmdk\"\ncreateType=\"monolithicFlat\"\n"
         "RW 8 FLAT \"d-flat.vmdk\" 0\n",
         2},
        {"parent missing",
         "version=1\nCID=00000007\nparentCID=00000003\nparentFileNameHint=\"base.vmdk\"\ncreateType="
         "\"monolithicFlat\"\n"
         "RW 8 FLAT \"d-flat.vmdk\" 0\n",
         2},
        {"vmfsSparse", "version=1\nCID=7\ncreateType=\"vmfsSparse\"\nRW 8 VMFSSPARSE \"d-delta.vmdk\"\n", 2},
        {"fine", std::string(head) + "RW 8 FLAT \"d-flat.vmdk\" 0\n", 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteAll(dir.Path("d-flat.vmdk"), std::vector<uint8_t>(4096, 1));
        WriteAll(dir.Path("d.vmdk"), std::vector<uint8_t>(c.text.begin(), c.text.end()));
        VMwareFile image;
        EXPECT_EQ(image.Open(dir.WPath("d.vmdk").c_str()).Code(), c.open)
            << c.name << ": " << dux_formats::WideToUtf8(LastError(image));
    }
}

// Every truncation and bit flip of the seeds gives a status code.
TEST(VmdkCorrupt, TruncatedAndFlippedSeeds)
{
    for (const char* seed : {"sparse.vmdk", "zeroed.vmdk", "stream.vmdk", "ours-sparse.vmdk", "ours-stream.vmdk"}) {
        std::vector<uint8_t> original = ReadAll(Seed(seed));
        ASSERT_FALSE(original.empty());
        vddk::SparseHeader h = HeaderOf(original);
        std::vector<std::pair<uint64_t, uint64_t>> ranges = {{0, 80}, {512, 700}};
        // A stream may have kGdAtEnd in its first header; the directory's sector is then in the
        // footer, which starts 1024 bytes before the end.
        uint64_t gd = h.gdOffset == vddk::kGdAtEnd
                          ? HeaderOf(std::vector<uint8_t>(original.end() - 1024, original.end())).gdOffset
                          : h.gdOffset;
        ranges.push_back({gd * 512, gd * 512 + 16});
        ranges.push_back({h.overHead * 512, h.overHead * 512 + 32});
        // The last three sectors hold a stream's footer marker, footer and end marker. The
        // subtraction is unsigned, so a seed must have at least 1536 bytes.
        ranges.push_back({original.size() - 1536, original.size()});
        TempDir dir;
        std::string path = dir.Path(seed);
        std::vector<std::vector<uint8_t>> variants;
        for (uint64_t cut : {uint64_t(3), uint64_t(511), uint64_t(512), uint64_t(4096), h.overHead * 512,
                             uint64_t(original.size() - 512), uint64_t(original.size() - 1)})
            variants.emplace_back(original.begin(), original.begin() + std::min<uint64_t>(cut, original.size()));
        // A step of 11 bytes keeps the count down: at most 171 positions with two bits each give
        // 342 flips for a seed, beside 7 truncations.
        for (const auto& r : ranges)
            for (uint64_t at = r.first; at < r.second && at < original.size(); at += 11)
                for (uint8_t bit : {uint8_t(0x01), uint8_t(0x80)}) {
                    variants.push_back(original);
                    variants.back()[at] ^= bit;
                }
        // Variants 0 to 6 are the truncations and the rest are the flips, which helps to find one
        // from the index in a failure message.
        for (size_t i = 0; i < variants.size(); ++i) {
            WriteAll(path, variants[i]);
            VMwareFile image;
            int32_t st = image.Open(dux_formats::Utf8ToWide(path).c_str()).Code();
            ASSERT_TRUE(kOpenCodes.count(st)) << seed << " variant " << i << " open " << st;
            if (st == 0) {
                int32_t rd = ReadHead(image);
                ASSERT_TRUE(rd == 0 || rd == 3) << seed << " variant " << i << " read " << rd;
            }
        }
    }
}

} // namespace
