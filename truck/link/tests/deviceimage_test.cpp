// The check every loader makes before it touches a device: the spans of a
// load against the device's memory map.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "truck/DeviceImage.h"
#include "link_env.h"
#include "truck/LinkGlobals.h"

namespace {

using Fault = DeviceImage::Fault;

// The proof of a file read whole, as a reader of whole records gives it.
const std::optional<WholeFile> kWhole = LoadEnd::WholeRecords(1, 1);

// The start address and byte count of one call to DeviceImage::Add.
struct Span {
    std::uint64_t address, count;
};

TEST(DeviceImage, SpansAgainstTheMap)
{
    // Two pages' windows that do not touch, and two areas that do.
    const std::vector<DeviceImage::Area> map = {
        {0x308000, 0x30C000}, {0x318000, 0x31C000}, {0x1000, 0x2000}, {0x2000, 0x3000}};
    struct Case {
        const char* what;
        std::vector<Span> spans;
        Fault fault;
    };
    // An area's end address is the first one outside it. 0x4000 bytes from 0x308000 end at
    // 0x30C000 and fit, while two bytes from 0x30BFFF end at 0x30C001 and do not. A span may cross
    // from one area into another if they touch, as 0x1F00 to 0x2100 does at 0x2000. Spans may come
    // in any order, and those of zero bytes count as no data.
    const Case cases[] = {
        {"nothing", {}, Fault::kNoData},
        {"records of no bytes", {{0x308000, 0}, {0x318000, 0}}, Fault::kNoData},
        {"one byte", {{0x308000, 1}}, Fault::kNone},
        {"a whole window", {{0x308000, 0x4000}}, Fault::kNone},
        {"spans that touch", {{0x308010, 0x10}, {0x308000, 0x10}, {0x308020, 1}}, Fault::kNone},
        {"across touching areas", {{0x1F00, 0x200}}, Fault::kNone},
        {"one byte before the map", {{0x307FFF, 2}}, Fault::kOutside},
        {"one byte past a window", {{0x30BFFF, 2}}, Fault::kOutside},
        {"from one window into the gap", {{0x30C000, 1}}, Fault::kOutside},
        {"far above everything", {{std::uint64_t{1} << 40, 1}}, Fault::kOutside},
        {"one byte given twice", {{0x308000, 0x10}, {0x30800F, 1}}, Fault::kOverlap},
        {"a span inside another, added later", {{0x318000, 0x100}, {0x308000, 1}, {0x318010, 4}}, Fault::kOverlap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new image for each case, since spans add up and those of the case before would
        // otherwise overlap.
        DeviceImage image(map);
        for (const Span& s : c.spans)
            image.Add(s.address, s.count);
        // The proof is given in each case, so that a missing one cannot be the fault and the spans
        // alone decide.
        EXPECT_EQ(image.Check(kWhole), c.fault);
    }
}

TEST(DeviceImage, APlainImageIsBoundedBySize)
{
    struct Case {
        std::vector<std::uint64_t> parts;
        Fault fault;
    };
    // The limit applies to the sum of the parts and is itself allowed: 600 + 400 = 1000 passes and
    // 600 + 401 = 1001 is too large. A single part of zero bytes is still no data.
    const Case cases[] = {
        {{}, Fault::kNoData},       {{0}, Fault::kNoData},          {{1}, Fault::kNone},
        {{600, 400}, Fault::kNone}, {{600, 401}, Fault::kTooLarge}, {{1001}, Fault::kTooLarge},
    };
    for (const Case& c : cases) {
        // A plain image has a size limit in place of a memory map, so its parts are given by
        // length without an address.
        DeviceImage image = DeviceImage::Plain(1000);
        for (std::uint64_t n : c.parts)
            image.Append(n);
        EXPECT_EQ(image.Check(kWhole), c.fault) << c.parts.size();
    }
}

TEST(DeviceImage, ARefusedImageIsReportedWithTheErrorIcon)
{
    std::vector<std::pair<std::string, unsigned>> shown;
    // The handler is global and holds a reference to shown, so it must be removed before this test
    // returns.
    SetLinkMessageHandler([&](const std::string& text, unsigned style) {
        shown.emplace_back(text, style);
        return LINK_IDOK;
    });
    DeviceImage image({{0, 0x100}});
    // 0x80 + 0x81 = 0x101, one byte past the end of the area at 0x100.
    image.Add(0x80, 0x81);
    EXPECT_FALSE(image.Accept(kWhole));
    // A new image drops the refused span; the one added next fills the area exactly, up to its
    // last byte.
    image = DeviceImage({{0, 0x100}});
    image.Add(0, 0x100);
    EXPECT_TRUE(image.Accept(kWhole));
    SetLinkMessageHandler(nullptr);
    // Exactly one entry: the refused load showed its message and the accepted one showed nothing.
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, unsigned>>{
                         {"The software does not appear to be for this truck.", unsigned{LINK_MB_ICONSTOP}}}));
}

TEST(DeviceImage, AnImageWithoutTheProofOfItsFileIsRefusedAsPartial)
{
    std::vector<std::pair<std::string, unsigned>> shown;
    SetLinkMessageHandler([&](const std::string& text, unsigned style) {
        shown.emplace_back(text, style);
        return LINK_IDOK;
    });
    DeviceImage image({{0, 0x100}});
    // The span lies well inside the area, so only the missing proof can be the reason for refusal.
    image.Add(0, 0x10);
    // Check only returns the fault; showing it to the user is left to Accept.
    EXPECT_EQ(image.Check(std::nullopt), Fault::kPartial);
    EXPECT_FALSE(image.Accept(std::nullopt));
    // 10 bytes against a limit of 100 would fit, so the proof is the only difference between this
    // call and the next.
    EXPECT_FALSE(DeviceImage::AcceptPlain(10, 100, std::nullopt));
    EXPECT_TRUE(DeviceImage::AcceptPlain(10, 100, kWhole));
    SetLinkMessageHandler(nullptr);
    const std::pair<std::string, unsigned> partial{DeviceImage::FaultText(Fault::kPartial), LINK_MB_ICONSTOP};
    // Two messages, one from Accept and one from the refused AcceptPlain; neither Check nor the
    // accepted load adds any.
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, unsigned>>{partial, partial}));
}

// Only the end record of its format, well formed and with its checksum
// right, proves a record file whole.
TEST(DeviceImage, TheEndRecordsThatProveAFileWhole)
{
    using F = LoadEnd::Format;
    // One line of a record file, the format it is read as, and whether it proves the file whole.
    struct Case {
        const char* line;
        F format;
        bool whole;
    };
    // An S-record checksum is the complement of the low byte of the sum: for S9030000FC, 03 + 00 +
    // 00 = 03 gives FC. Intel HEX takes the negative: 01 gives FF. The count, data and empty
    // records carry right checksums, so it is their type that refuses them. The last two rows are
    // good end records read as the wrong format.
    const Case cases[] = {
        {"S9030000FC", F::kSRecord, true},
        {"S9030000FC\r", F::kSRecord, true},
        {"S804000000FB", F::kSRecord, true},
        {"S70500000000FA", F::kSRecord, true},
        {"s70500000000FA", F::kSRecord, true},
        {"S9030000FD", F::kSRecord, false}, // checksum
        {"S9030000F", F::kSRecord, false}, // cut inside
        {"S903", F::kSRecord, false}, // cut inside
        {"S5030000FC", F::kSRecord, false}, // a count record
        {"S1050000AABB95", F::kSRecord, false}, // data
        {"S9020000FD", F::kSRecord, false}, // count below its address
        {"", F::kSRecord, false},
        {":00000001FF", F::kIntelHex, true},
        {":00000001FF\r", F::kIntelHex, true},
        {":0000000100", F::kIntelHex, false}, // checksum
        {":00000001F", F::kIntelHex, false}, // cut inside
        {":0000000000", F::kIntelHex, false}, // an empty data record
        {":0100000100FE", F::kIntelHex, false}, // an end record with data
        {"S9030000FC", F::kIntelHex, false},
        {":00000001FF", F::kSRecord, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadEnd::EndRecord(c.line, c.format).has_value(), c.whole) << c.line;
    // The first number must be a multiple of the second: 72 is two records of 36, while 71 and 73
    // leave a partial one.
    EXPECT_TRUE(LoadEnd::WholeRecords(72, 36));
    EXPECT_FALSE(LoadEnd::WholeRecords(71, 36));
    EXPECT_FALSE(LoadEnd::WholeRecords(73, 36));
    // Both numbers must agree and the flag must be true; 4 against 5, a false flag and -1 each
    // give no proof.
    EXPECT_TRUE(LoadEnd::ArchiveEntry(5, 5, true));
    EXPECT_FALSE(LoadEnd::ArchiveEntry(4, 5, true));
    EXPECT_FALSE(LoadEnd::ArchiveEntry(5, 5, false));
    EXPECT_FALSE(LoadEnd::ArchiveEntry(-1, 5, true));
}

// The one reader of user-named files reads at most its limit: a larger file
// (an endless one too) is refused with its word, its bytes not kept.
TEST(ReadUserFile, AFileOverItsLimitIsRefusedAndNotReadPastIt)
{
    const std::string path = linktest::stateDir() + "/hundred.bin";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read back.
    std::ofstream(path, std::ios::binary) << std::string(100, 'x');
    std::string bytes;
    FileRead read = ReadUserFile(path, 100, bytes);
    EXPECT_TRUE(read);
    EXPECT_TRUE(read.whole.has_value());
    EXPECT_EQ(bytes, std::string(100, 'x'));
    // The same 100 bytes with a limit one lower. The limit itself is allowed, as the read above
    // shows, and bytes still holds that read's data, so finding it empty proves that a refusal
    // clears it.
    read = ReadUserFile(path, 99, bytes);
    EXPECT_EQ(read.fault, FileRead::Fault::kTooLarge);
    EXPECT_FALSE(read.whole.has_value());
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(read.Text(path), "The file is larger than any file of its kind: not read.\n" + path);
    std::vector<std::uint8_t> endless;
    // This device never reports an end, so the call can return only because the reader stops by
    // its own limit of 1048576 bytes.
    read = ReadUserFile("/dev/zero", std::uint64_t{1} << 20, endless);
    EXPECT_EQ(read.fault, FileRead::Fault::kTooLarge);
    EXPECT_TRUE(endless.empty());
    read = ReadUserFile(path + ".missing", 100, bytes);
    EXPECT_EQ(read.fault, FileRead::Fault::kOpen);
    // The text takes the name passed to it, not the path that was read, so a caller may show
    // another name.
    EXPECT_EQ(read.Text("a.s19"), "Unable to open file.\na.s19");
}

} // namespace
