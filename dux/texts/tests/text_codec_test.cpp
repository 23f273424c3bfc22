// The converters' names for the text codecs: what paths and image fields
// become on the way between wide text, UTF-8 and UTF-16LE.
#include "dux/texts/TextCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t kFffd = wchar_t(0xFFFD);

TEST(DuxTextCodec, Utf8RefusesForbiddenForms)
{
    // A path given in UTF-8 must not gain "../" or "/" from an overlong form.
    struct Case {
        const char* name;
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"plain and non-BMP", "a/\xC3\xA9/\xF0\x9F\x98\x80", L"a/\u00E9/\U0001F600"},
        {"overlong dots", "\xC0\xAE\xC0\xAE/x", {kFffd, kFffd, kFffd, kFffd, L'/', L'x'}},
        {"overlong slash", "a\xE0\x80\xAF" "b", {L'a', kFffd, kFffd, kFffd, L'b'}},
        {"surrogate", "\xED\xA0\x80", {kFffd, kFffd, kFffd}},
        {"above U+10FFFF", "\xF7\xBF\xBF\xBF", {kFffd, kFffd, kFffd, kFffd}},
        {"cut short", "x\xE2\x82", {L'x', kFffd, kFffd}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dux_disk::Utf8ToWide(c.utf8), c.wide) << c.name;
    EXPECT_EQ(dux_disk::WideToUtf8(L"a/\u00E9/\U0001F600"), "a/\xC3\xA9/\xF0\x9F\x98\x80");
}

TEST(DuxTextCodec, Utf16LEFields)
{
    const std::wstring name = L".\\p\u00E9\U0001F600.vhd";
    const std::vector<uint8_t> bytes = dux_disk::WideToUtf16LE(name);
    ASSERT_EQ(bytes.size(), 2u * 10);
    EXPECT_EQ(bytes[0], '.');
    EXPECT_EQ(bytes[1], 0);
    // The non-BMP character is a surrogate pair, low byte first.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12)),
              (std::vector<uint8_t>{0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(dux_disk::Utf16LEToWide(bytes.data(), bytes.size()), name);
    // An odd last byte is no unit; a lone surrogate becomes U+FFFD.
    EXPECT_EQ(dux_disk::Utf16LEToWide(bytes.data(), 3), L".");
    const uint8_t lone[] = {0x00, 0xDC, 'z', 0};
    EXPECT_EQ(dux_disk::Utf16LEToWide(lone, sizeof lone), (std::wstring{kFffd, L'z'}));
}

}  // namespace
