// The check every loader makes before it touches a device: the spans of a
// load against the device's memory map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "truck/DeviceImage.h"
#include "truck/LinkGlobals.h"

namespace {

using Fault = DeviceImage::Fault;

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
        DeviceImage image(map);
        for (const Span& s : c.spans)
            image.Add(s.address, s.count);
        EXPECT_EQ(image.Check(), c.fault);
    }
}

TEST(DeviceImage, APlainImageIsBoundedBySize)
{
    struct Case {
        std::vector<std::uint64_t> parts;
        Fault fault;
    };
    const Case cases[] = {
        {{}, Fault::kNoData},       {{0}, Fault::kNoData},          {{1}, Fault::kNone},
        {{600, 400}, Fault::kNone}, {{600, 401}, Fault::kTooLarge}, {{1001}, Fault::kTooLarge},
    };
    for (const Case& c : cases) {
        DeviceImage image = DeviceImage::Plain(1000);
        for (std::uint64_t n : c.parts)
            image.Append(n);
        EXPECT_EQ(image.Check(), c.fault) << c.parts.size();
    }
}

TEST(DeviceImage, ARefusedImageIsReportedWithTheErrorIcon)
{
    std::vector<std::pair<std::string, unsigned>> shown;
    SetLinkMessageHandler([&](const std::string& text, unsigned style) {
        shown.emplace_back(text, style);
        return LINK_IDOK;
    });
    DeviceImage image({{0, 0x100}});
    image.Add(0x80, 0x81);
    EXPECT_FALSE(image.Accept());
    image = DeviceImage({{0, 0x100}});
    image.Add(0, 0x100);
    EXPECT_TRUE(image.Accept());
    SetLinkMessageHandler(nullptr);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, unsigned>>{
                         {"The software does not appear to be for this truck.", unsigned{LINK_MB_ICONSTOP}}}));
}

} // namespace
