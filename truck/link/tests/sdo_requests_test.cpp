// The SDO client's requests: every kind packed by its function into the bytes
// a node's SDO server reads (CiA 301), and no other way to make one.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "truck/SdoRequestLink.h"
#include "truck/SdoRequests.h"

namespace {

// What does not compile: a request packed by hand, and a download whose
// value has no size of its own.
static_assert(!std::is_default_constructible_v<sdo::Request>);
static_assert(!std::is_constructible_v<sdo::Request, std::uint8_t>);
static_assert(!std::is_aggregate_v<sdo::Request>);
template <class T>
concept Downloadable = requires(T v)
{
    sdo::Download(sdo::Object{0x2000, 1}, v);
};
static_assert(Downloadable<std::uint8_t> && Downloadable<std::uint16_t> && Downloadable<std::uint32_t>);
static_assert(!Downloadable<int> && !Downloadable<bool> && !Downloadable<std::uint64_t> && !Downloadable<double>);
template <class T>
concept DownloadableUnsized = requires(T v)
{
    sdo::DownloadUnsized(sdo::Object{0x2000, 1}, v);
};
static_assert(DownloadableUnsized<std::uint32_t> && !DownloadableUnsized<int>);
// A link's exchange takes a request, not eight bytes packed by its caller.
template <class Link, class Bytes>
concept Asks = requires(Link& link, const Bytes& request, std::uint8_t (&reply)[8])
{
    link.SdoRequest(std::uint8_t(1), request, reply, true);
};
static_assert(Asks<SdoRequestLink, sdo::Request>);
static_assert(!Asks<SdoRequestLink, std::uint8_t[8]>);

const std::uint8_t kSeven[7] = {1, 2, 3, 4, 5, 6, 7};

struct Case {
    const char* kind;
    sdo::Request request;
    std::vector<std::uint8_t> bytes; // as sent: Size() of them
};

const Case kCases[] = {
    {"upload", sdo::Upload({0x1018, 3}), {0x40, 0x18, 0x10, 0x03, 0, 0, 0, 0}},
    {"upload, four bytes", sdo::UploadShort({0x3463, 0}), {0x40, 0x63, 0x34, 0x00}},
    {"upload segment, toggle 0", sdo::UploadSegment(false), {0x60, 0, 0, 0, 0, 0, 0, 0}},
    {"upload segment, toggle 1", sdo::UploadSegment(true), {0x70, 0, 0, 0, 0, 0, 0, 0}},
    {"upload segment naming its object",
     sdo::UploadSegmentOf({0x1009, 0}, false),
     {0x60, 0x09, 0x10, 0x00, 0, 0, 0, 0}},
    {"upload segment naming its object, toggle 1",
     sdo::UploadSegmentOf({0x1008, 2}, true),
     {0x70, 0x08, 0x10, 0x02, 0, 0, 0, 0}},
    {"download of a byte", sdo::Download({0x1F51, 1}, std::uint8_t(1)), {0x2F, 0x51, 0x1F, 0x01, 0x01, 0, 0, 0}},
    {"download of a word",
     sdo::Download({0x3010, 1}, std::uint16_t(0xBEEF)),
     {0x2B, 0x10, 0x30, 0x01, 0xEF, 0xBE, 0, 0}},
    {"download of four bytes",
     sdo::Download({0x3329, 0}, std::uint32_t(0x12345678)),
     {0x23, 0x29, 0x33, 0x00, 0x78, 0x56, 0x34, 0x12}},
    {"download of a byte, the word behind it",
     sdo::DownloadLowByte({0x2110, 1}, 0x00012345u),
     {0x2F, 0x10, 0x21, 0x01, 0x45, 0x23, 0x01, 0x00}},
    {"download of a word, the word behind it",
     sdo::DownloadLowWord({0x3010, 1}, 0x00C0FFEEu),
     {0x2B, 0x10, 0x30, 0x01, 0xEE, 0xFF, 0xC0, 0x00}},
    {"download of a byte, five bytes",
     sdo::DownloadTrimmed({0x3010, 2}, std::uint8_t(0xFE)),
     {0x2F, 0x10, 0x30, 0x02, 0xFE}},
    {"download of a word, six bytes",
     sdo::DownloadTrimmed({0x1017, 0}, std::uint16_t(0x01F4)),
     {0x2B, 0x17, 0x10, 0x00, 0xF4, 0x01}},
    {"information item", sdo::InfoItem(0x12), {0x00, 0x12}},
    {"download, size not indicated",
     sdo::DownloadUnsized({0x332F, 0}, 0xFFFFu),
     {0x22, 0x2F, 0x33, 0x00, 0xFF, 0xFF, 0, 0}},
    {"block download, no size", sdo::BlockDownloadStart({0x1F50, 1}), {0xC0, 0x50, 0x1F, 0x01, 0, 0, 0, 0}},
    {"block download, size",
     sdo::BlockDownloadStart({0x1F50, 1}, 0x00012345),
     {0xC2, 0x50, 0x1F, 0x01, 0x45, 0x23, 0x01, 0x00}},
    {"block download, size most significant byte first",
     sdo::BlockDownloadStartSizeMsbFirst({0x1F50, 1}, 0x00012345),
     {0xC2, 0x50, 0x1F, 0x01, 0x00, 0x01, 0x23, 0x45}},
    {"block download, size and CRC",
     sdo::BlockDownloadStart({0x3333, 1}, 0x100, true),
     {0xC6, 0x33, 0x33, 0x01, 0x00, 0x01, 0, 0}},
    {"block segment", sdo::BlockSegment(5, false, kSeven), {0x05, 1, 2, 3, 4, 5, 6, 7}},
    {"last block segment, three bytes", sdo::BlockSegment(3, true, kSeven, 3), {0x83, 1, 2, 3, 0, 0, 0, 0}},
    {"block download end", sdo::BlockDownloadEnd(4), {0xD1, 0, 0, 0, 0, 0, 0, 0}},
    {"block download end, CRC", sdo::BlockDownloadEnd(0, 0xA55A), {0xC1, 0x5A, 0xA5, 0, 0, 0, 0, 0}},
    {"block upload", sdo::BlockUploadStart({0x1F50, 1}, 127, false), {0xA0, 0x50, 0x1F, 0x01, 0x7F, 0, 0, 0}},
    {"block upload, CRC", sdo::BlockUploadStart({0x332A, 2}, 64, true), {0xA4, 0x2A, 0x33, 0x02, 0x40, 0, 0, 0}},
    {"block upload go", sdo::BlockUploadGo(), {0xA3, 0, 0, 0, 0, 0, 0, 0}},
    {"block upload acknowledgement", sdo::BlockUploadAck(17, 127), {0xA2, 0x11, 0x7F, 0, 0, 0, 0, 0}},
    {"block upload end", sdo::BlockUploadEnd(), {0xA1, 0, 0, 0, 0, 0, 0, 0}},
    {"abort", sdo::Abort({0x332A, 1}, 0x05040004), {0x80, 0x2A, 0x33, 0x01, 0x04, 0x00, 0x04, 0x05}},
};

TEST(SdoRequests, EachKindPacksTheBytesTheServerReads)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.kind);
        const std::vector<std::uint8_t> sent(c.request.Bytes(), c.request.Bytes() + c.request.Size());
        EXPECT_EQ(sent, c.bytes);
    }
}

TEST(SdoRequests, AnInitiateNamesItsObject)
{
    for (const sdo::Request& r : {sdo::Upload({0x6510, 0xA9}), sdo::Download({0x6510, 0xA9}, std::uint16_t(7)),
                                  sdo::BlockUploadStart({0x6510, 0xA9}, 1, true), sdo::Abort({0x6510, 0xA9}, 1)}) {
        EXPECT_EQ(r.Addressed().index, 0x6510);
        EXPECT_EQ(r.Addressed().sub, 0xA9);
    }
}

} // namespace
