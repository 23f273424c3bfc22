// The converters' names for the text codecs: what paths and image fields
// become on the way between wide text, UTF-8 and UTF-16LE.
#include "dux/texts/TextCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t kFffd = wchar_t(0xFFFD);

TEST(DuxTextCodec, Utf8PathsGainNoDotsOrSlashesFromOverlongForms)
{
    // Each byte of an overlong form, a surrogate or a value above U+10FFFF
    // is U+FFFD: such a path never turns into "../" or "/".
    EXPECT_EQ(dux_formats::Utf8ToWide("\xC0\xAE\xC0\xAE/x"), (std::wstring{kFffd, kFffd, kFffd, kFffd, L'/', L'x'}));
    EXPECT_EQ(dux_formats::Utf8ToWide("a\xE0\x80\xAF"
                                      "b"),
              (std::wstring{L'a', kFffd, kFffd, kFffd, L'b'}));
    EXPECT_EQ(dux_formats::Utf8ToWide("\xED\xA0\x80"), std::wstring(3, kFffd));
    EXPECT_EQ(dux_formats::Utf8ToWide("\xF7\xBF\xBF\xBF"), std::wstring(4, kFffd));
    const std::string path = "a/\xC3\xA9/\xF0\x9F\x98\x80";
    EXPECT_EQ(dux_formats::Utf8ToWide(path), L"a/\u00E9/\U0001F600");
    EXPECT_EQ(dux_formats::WideToUtf8(dux_formats::Utf8ToWide(path)), path);
}

// Only the letters A to Z are folded: another letter is its own (an upper
// case accented letter does not equal its lower case form).
TEST(DuxTextCodec, EqualsNoCaseFoldsAsciiLettersOnly)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool equal;
    } cases[] = {
        {L"ot_disks", L"OT_Disks", true},
        {L"Arm64", L"arm64", true},
        {L"", L"", true},
        {L"ot_disk", L"ot_disks", false},
        {L"@[", L"`{", false},
        {L"\u00C9t\u00E9", L"\u00E9t\u00E9", false},
        {L"\\?\\Volume{A}", L"\\?\\volume{a}", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal)
            << dux_formats::WideToUtf8(c.a) << " / " << dux_formats::WideToUtf8(c.b);
}

TEST(DuxTextCodec, Utf16LEFields)
{
    const std::wstring name = L".\\p\u00E9\U0001F600.vhd";
    const std::vector<uint8_t> bytes = dux_formats::WideToUtf16LE(name);
    ASSERT_EQ(bytes.size(), 2u * 10);
    EXPECT_EQ(bytes[0], '.');
    EXPECT_EQ(bytes[1], 0);
    // The non-BMP character is a surrogate pair, low byte first.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12)),
              (std::vector<uint8_t>{0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(dux_formats::Utf16LEToWide(bytes.data(), bytes.size()), name);
    // An odd last byte is no unit; a lone surrogate becomes U+FFFD.
    EXPECT_EQ(dux_formats::Utf16LEToWide(bytes.data(), 3), L".");
    const uint8_t lone[] = {0x00, 0xDC, 'z', 0};
    EXPECT_EQ(dux_formats::Utf16LEToWide(lone, sizeof lone), (std::wstring{kFffd, L'z'}));
}

} // namespace
