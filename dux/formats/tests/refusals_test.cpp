// Every refusal of a damaged image says why: the fuzz seeds of every format,
// cut and with bits flipped in their headers, tables and footers, are
// refused at the open with a reason of the format's own (no phrase is
// loaded here, so a bare status has an empty reason), or open.
#include "dux/formats/ImageFormats.h"
#include "dux/formats/tests/TestSupport.h"

#include <filesystem>
#include <map>

using namespace disk_test;

namespace {

// The byte ranges of a seed worth damaging: the first KiB (headers,
// descriptors), the VHDX header and region copies and the metadata region
// with its values, the last KiB (footers).
std::vector<std::pair<uint64_t, uint64_t>> Ranges(uint64_t size)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges = {{0, std::min<uint64_t>(size, 1024)}};
    for (uint64_t at : {64u << 10, 128u << 10, 192u << 10, 256u << 10, 384u << 10, 448u << 10, 1u << 20})
        if (at + 256 <= size)
            ranges.push_back({at, at + 256});
    if (size > 2048)
        ranges.push_back({size - 1024, size});
    return ranges;
}

// A damaged copy of a seed: cut to `cut` bytes, or with one bit flipped.
struct SeedDamage {
    std::string seed;
    uint64_t cut = UINT64_MAX;
    uint64_t at = 0;
    int bit = -1;
    std::string Name() const
    {
        return fs::path(seed).filename().string() +
               (bit < 0 ? ", cut at " + std::to_string(cut)
                        : ", bit " + std::to_string(bit) + " of byte " + std::to_string(at));
    }
};

void Make(const SeedDamage& d, const std::vector<uint8_t>& original, const std::string& work)
{
    std::vector<uint8_t> bytes(original.begin(), original.begin() + long(std::min<uint64_t>(d.cut, original.size())));
    if (d.bit >= 0)
        bytes[d.at] ^= uint8_t(1 << d.bit);
    WriteAll(work, bytes);
}

TEST(DamagedImages, EveryRefusalSaysWhy)
{
    const char* seeds = std::getenv("DUX_FORMATS_SEEDS");
    ASSERT_NE(seeds, nullptr);
    TempDir dir;
    size_t refused = 0;
    std::vector<std::pair<SeedDamage, int32_t>> bare;
    for (const auto& entry : fs::recursive_directory_iterator(seeds)) {
        if (!entry.is_regular_file())
            continue;
        const std::string seed = entry.path().string();
        const std::string ext = entry.path().extension().string().substr(1);
        const ImageFormat* format = FindImageFormatByExtension(dux_formats::Utf8ToWide(ext));
        ASSERT_NE(format, nullptr) << seed;
        const std::vector<uint8_t> original = ReadAll(seed);
        const std::string work = dir.Path("work." + ext);
        std::vector<SeedDamage> damages;
        for (uint64_t cut :
             {uint64_t(0), uint64_t(1), uint64_t(100), uint64_t(512), uint64_t(4096), uint64_t(original.size() / 2),
              uint64_t(original.size() - 512), uint64_t(original.size() - 1)})
            if (cut < original.size())
                damages.push_back({seed, cut});
        for (auto [from, to] : Ranges(original.size()))
            for (uint64_t at = from; at < to; at += 4)
                for (int bit : {0, 7})
                    damages.push_back({seed, UINT64_MAX, at, bit});
        WriteAll(work, original);
        for (const SeedDamage& d : damages) {
            // A cut is written whole, a flip in place and back.
            if (d.bit < 0) {
                Make(d, original, work);
            } else {
                const uint8_t flipped = uint8_t(original[d.at] ^ (1 << d.bit));
                PatchFile(work, d.at, &flipped, 1);
            }
            std::unique_ptr<IImageFile> image(format->open());
            const dux::Error failure = image->Open(dux_formats::Utf8ToWide(work).c_str());
            const int32_t status = failure.Code();
            if (status != 0) {
                ++refused;
                if (failure.Reason().empty())
                    bare.push_back({d, status});
            }
            image.reset();
            if (d.bit < 0)
                WriteAll(work, original);
            else
                PatchFile(work, d.at, &original[d.at], 1);
        }
    }
    EXPECT_GT(refused, 1000u);
    // Each kind of bare refusal once, by its log line (numbers left out).
    std::map<std::string, std::string> kinds;
    for (const auto& [d, status] : bare) {
        if (kinds.size() >= 30)
            break;
        const std::string ext = fs::path(d.seed).extension().string().substr(1);
        const std::string work = dir.Path("work." + ext);
        Make(d, ReadAll(d.seed), work);
        LogCapture log;
        std::unique_ptr<IImageFile> image(FindImageFormatByExtension(dux_formats::Utf8ToWide(ext))->open());
        image->Open(dux_formats::Utf8ToWide(work).c_str());
        const std::string text = log.Text();
        const size_t error = text.rfind("ERROR: ");
        std::string line = error == std::string::npos ? text : text.substr(error, text.find('\n', error) - error);
        std::string key = ext + " " + std::to_string(status) + " ";
        for (char c : line)
            if (!std::isdigit(uint8_t(c)))
                key += c;
        kinds.emplace(key, d.Name() + ": " + line);
    }
    for (const auto& [kind, example] : kinds)
        ADD_FAILURE() << "refused without a reason: " << example;
    EXPECT_TRUE(bare.empty()) << bare.size() << " refusals without a reason";
}

} // namespace
