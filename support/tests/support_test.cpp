// The shared helpers: byte-order fields, the CRCs against their published
// check values, the text codecs' round trips and refusals, the escapes, and
// files replaced whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <w32/testing.h>

#include "support/BufferGrowth.h"
#include "support/ByteOrder.h"
#include "support/Crc.h"
#include "support/FileReplace.h"
#include "support/TextCase.h"
#include "support/TextCodec.h"
#include "support/TextEscape.h"
#include "support/TextTrim.h"

namespace {

// The view carries its own length, so a zero byte inside the text is copied too.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// ------------------------------------------------------------ byte order

TEST(ByteOrder, LoadsAndStoresEachWidth)
{
    // Eight different bytes, so that a swapped or skipped one shows. The narrower loads use the
    // front ones: load_le24 reads 01 23 45 as 0x452301.
    const std::uint8_t in[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(support::load_le16(in), 0x2301u);
    EXPECT_EQ(support::load_be16(in), 0x0123u);
    EXPECT_EQ(support::load_le24(in), 0x452301u);
    EXPECT_EQ(support::load_be24(in), 0x012345u);
    EXPECT_EQ(support::load_le32(in), 0x67452301u);
    EXPECT_EQ(support::load_be32(in), 0x01234567u);
    EXPECT_EQ(support::load_le64(in), 0xEFCDAB8967452301ull);
    EXPECT_EQ(support::load_be64(in), 0x0123456789ABCDEFull);

    // The lambdas capture nothing and so convert to plain function pointers. The length of
    // expected sets how many bytes of the output are compared.
    struct Case {
        const char* name;
        void (*store)(std::uint8_t*);
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"le16", [](std::uint8_t* p) { support::store_le16(p, 0xBEEF); }, {0xEF, 0xBE}},
        {"be16", [](std::uint8_t* p) { support::store_be16(p, 0xBEEF); }, {0xBE, 0xEF}},
        // A three-byte store leaves the byte after it alone: the top byte of
        // the value is not written.
        {"le24", [](std::uint8_t* p) { support::store_le24(p, 0xFF123456u); }, {0x56, 0x34, 0x12, 0x00}},
        {"be24", [](std::uint8_t* p) { support::store_be24(p, 0xFF123456u); }, {0x12, 0x34, 0x56, 0x00}},
        {"le32", [](std::uint8_t* p) { support::store_le32(p, 0x80000001u); }, {0x01, 0x00, 0x00, 0x80}},
        {"be32", [](std::uint8_t* p) { support::store_be32(p, 0x80000001u); }, {0x80, 0x00, 0x00, 0x01}},
        {"le64",
         [](std::uint8_t* p) { support::store_le64(p, 0x0123456789ABCDEFull); },
         {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {"be64",
         [](std::uint8_t* p) { support::store_be64(p, 0x0123456789ABCDEFull); },
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the trailing 0x00 that the 24-bit rows expect proves the fourth
        // byte was left alone.
        std::uint8_t out[8] = {};
        c.store(out);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + c.expected.size()), c.expected) << c.name;
    }
}

// With every bit set, a load that widened a signed intermediate would fill the bits above its
// width. The 24-bit loads must stop at 0xFFFFFF.
TEST(ByteOrder, HighBytesDoNotSignExtend)
{
    const std::uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(support::load_le32(ff), 0xFFFFFFFFu);
    EXPECT_EQ(support::load_be64(ff), ~0ull);
    EXPECT_EQ(support::load_le16(ff), 0xFFFFu);
    EXPECT_EQ(support::load_le24(ff), 0xFFFFFFu);
    EXPECT_EQ(support::load_be24(ff), 0xFFFFFFu);
}

// ------------------------------------------------------------ CRCs

TEST(Crc, BlockTransferCheckValue)
{
    const std::string text = "123456789";
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    EXPECT_EQ(support::crc16_xmodem(data, text.size()), 0x31C3);
    // Continued over pieces it is the same.
    const std::uint16_t first = support::crc16_xmodem(data, 4);
    // The sum over "1234" seeds the one over "56789". That works because this CRC has no final
    // step that would have to be undone first.
    EXPECT_EQ(support::crc16_xmodem(data + 4, 5, first), 0x31C3);
    // The lithium battery's polynomial 0x8021.
    EXPECT_EQ(support::crc16_8021(data, text.size()), 0xC352);
}

TEST(Crc, KnownValues)
{
    // The CRC calls below leave out the seed, so the rows also fix the default: an empty input
    // must give zero for both sums.
    struct Case {
        std::string_view input;
        std::uint8_t crc8;
        std::uint16_t crc16;
    };
    // Check values of the published catalogue (CRC-8/SMBUS, CRC-16/ARC) and a few short inputs.
    const Case cases[] = {
        {"", 0x00, 0x0000},     {"123456789", 0xF4, 0xBB3D},
        {"A", 0xC0, 0x30C0},    {std::string_view("\x00", 1), 0x00, 0x0000},
        {"\xFF", 0xF3, 0x4040},
    };
    // The single zero byte leaves both sums at zero, since a zero register picks table entry 0,
    // which is zero. The single 0xFF byte returns table entry 255 itself, 0x4040 for the 16-bit
    // sum.
    for (const auto& c : cases) {
        const auto bytes = Bytes(c.input);
        EXPECT_EQ(support::crc8(bytes.data(), bytes.size()), c.crc8) << c.input;
        EXPECT_EQ(support::crc16_arc(bytes.data(), bytes.size()), c.crc16) << c.input;
    }
}

TEST(Crc, StepsAndPiecesAgreeWithTheWhole)
{
    const auto bytes = Bytes("the quick brown fox jumps over the lazy dog");
    std::uint8_t c8 = 0;
    std::uint16_t c16 = 0;
    // Fed one byte at a time from an explicit zero, this must match the block functions, which
    // start from their default seed.
    for (std::uint8_t b : bytes) {
        c8 = support::crc8_update(c8, b);
        c16 = support::crc16_arc_update(c16, b);
    }
    EXPECT_EQ(c8, support::crc8(bytes.data(), bytes.size()));
    EXPECT_EQ(c16, support::crc16_arc(bytes.data(), bytes.size()));
    // The 43 bytes split unevenly into 21 and 22.
    const std::size_t half = bytes.size() / 2;
    // The inner call sums the first half, and its result seeds the second.
    EXPECT_EQ(support::crc8(bytes.data() + half, bytes.size() - half, support::crc8(bytes.data(), half)), c8);
    EXPECT_EQ(support::crc16_arc(bytes.data() + half, bytes.size() - half, support::crc16_arc(bytes.data(), half)),
              c16);
}

TEST(Crc, Crc16TableEntries)
{
    const std::pair<std::uint8_t, std::uint16_t> entries[] = {
        {0, 0x0000}, {1, 0xC0C1}, {2, 0xC181}, {0x80, 0xA001}, {255, 0x4040}};
    // The index is cast to int because a uint8_t would be printed as a character.
    for (auto [index, value] : entries)
        EXPECT_EQ(support::crc16_arc_entry(index), value) << int(index);
}

TEST(Crc, Crc32cCheckValues)
{
    // The catalogue's check value, and the 32-byte vectors of the iSCSI standard.
    const auto digits = Bytes("123456789");
    EXPECT_EQ(support::crc32c(digits.data(), digits.size()), 0xE3069283u);
    // Without bytes the complements on entry and on return cancel out, leaving zero.
    EXPECT_EQ(support::crc32c(digits.data(), 0), 0u);
    // Unlike the CRC-8 and CRC-16 above, zero bytes do not give zero here, because the register
    // starts with all bits set.
    const std::vector<std::uint8_t> zeros(32, 0x00), ones(32, 0xFF);
    EXPECT_EQ(support::crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);
    EXPECT_EQ(support::crc32c(ones.data(), ones.size()), 0x62A8AB43u);
    // Continued over pieces it is the same.
    EXPECT_EQ(support::crc32c(digits.data() + 4, 5, support::crc32c(digits.data(), 4)), 0xE3069283u);
}

// ------------------------------------------------------------ text codecs

TEST(TextCodec, Cp1252RoundTripsEveryByte)
{
    // All 256 values, the five unassigned ones included: 0x81 goes to U+0081 and comes back as
    // 0x81.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = support::cp1252_to_utf8(all);
    EXPECT_EQ(support::utf8_to_cp1252(utf8), all);
    EXPECT_EQ(support::cp1252_decode(0x80), U'\u20AC');
    EXPECT_EQ(support::cp1252_decode(0x9F), U'\u0178');
    EXPECT_EQ(support::cp1252_decode(0x81), U'\u0081');
    EXPECT_EQ(support::cp1252_decode(0xE9), U'\u00E9');
    // U+2122 stands at index 25 of the table, and 0x80 + 25 is 0x99.
    EXPECT_EQ(support::cp1252_encode(U'\u2122'), 0x99);
    EXPECT_EQ(support::cp1252_encode(U'\u0100'), -1);
    // E2 82 AC is the euro sign and becomes 0x80. C4 80 is U+0100, which has no byte; the fallback
    // appears once for the character, not once for each of its two bytes.
    EXPECT_EQ(support::utf8_to_cp1252("\xE2\x82\xAC \xC4\x80", '#'), "\x80 #");
}

TEST(TextCodec, Utf8AndUtf16RoundTrips)
{
    // The samples sit on the edges: an empty text, U+FFFD as ordinary content, the last code point
    // U+10FFFF, and U+D7FF and U+E000 on either side of the surrogates.
    const std::u16string samples[] = {
        u"", u"plain", u"caf\u00E9", u"\u20AC\u2122\uFFFD", u"\U0001F600 and \U0010FFFF", u"\uD7FF\uE000"};
    for (const auto& s : samples) {
        const std::string utf8 = support::utf16_to_utf8(s);
        EXPECT_EQ(support::utf8_to_utf16(utf8), s);
    }
    // Fixed bytes are compared as well, since a round trip alone would miss two errors that cancel
    // each other.
    EXPECT_EQ(support::utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(support::utf8_to_utf16("\xE2\x82\xAC"), u"\u20AC");
}

TEST(TextCodec, MalformedInputIsReplacedOneByteAtATime)
{
    struct Case {
        const char* name;
        std::string_view utf8;
        std::u16string expected;
    };
    // Each refused byte costs one U+FFFD. ED A0 80 assembles to 0xD800 and is refused at its lead
    // byte, after which the two continuation bytes fail singly. F4 90 80 80 likewise assembles to
    // 0x110000 and gives four.
    const Case cases[] = {
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"cut short", "\xE2\x82", u"\uFFFD\uFFFD"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"bad lead byte", "\xFF!", u"\uFFFD!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::utf8_to_utf16(c.utf8), c.expected) << c.name;

    EXPECT_EQ(support::utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(support::utf16_to_utf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(TextCodec, WideTextHoldsOneCodePointPerElement)
{
    // One element for each UTF-8 length from one to four bytes. The last needs a wchar_t wider
    // than 16 bits.
    const std::wstring wide{L'A', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F600)};
    EXPECT_EQ(support::wide_to_utf8(wide), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(support::utf8_to_wide("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), wide);
    EXPECT_EQ(support::wide_to_utf16(wide), u"A\u00E9\u20AC\U0001F600");
    EXPECT_EQ(support::utf16_to_wide(u"A\u00E9\u20AC\U0001F600"), wide);
    // What is no scalar value, and malformed input, become U+FFFD.
    const std::wstring bad{wchar_t(0xD800), wchar_t(0x110000), L'z'};
    EXPECT_EQ(support::wide_to_utf8(bad), "\xEF\xBF\xBD\xEF\xBF\xBDz");
    EXPECT_EQ(support::wide_to_utf16(bad), u"\uFFFD\uFFFDz");
    // The overlong pair gives two replacements, one for each byte, whereas a bad wide element
    // above gives one.
    EXPECT_EQ(support::utf8_to_wide("\xC0\xAFz"), (std::wstring{wchar_t(0xFFFD), wchar_t(0xFFFD), L'z'}));
    EXPECT_EQ(support::utf16_to_wide(std::u16string(1, char16_t(0xDC00)) + u"z"),
              (std::wstring{wchar_t(0xFFFD), L'z'}));
}

TEST(TextCodec, DecodeSteps)
{
    // Characters of one, two and four bytes, so i moves from 0 to 1, 3 and 7. Each step is
    // asserted because the next one starts from the index it leaves.
    const std::string_view text = "A\xC3\xA9\xF0\x9F\x98\x80";
    std::size_t i = 0;
    char32_t c = 0;
    ASSERT_TRUE(support::utf8_decode(text, i, c));
    EXPECT_EQ(c, U'A');
    ASSERT_TRUE(support::utf8_decode(text, i, c));
    EXPECT_EQ(c, U'\u00E9');
    EXPECT_EQ(i, 3u);
    ASSERT_TRUE(support::utf8_decode(text, i, c));
    EXPECT_EQ(c, U'\U0001F600');
    EXPECT_EQ(i, text.size());
}

// ------------------------------------------------------------ text case

// Only the letters A to Z fold, narrow and wide: the neighbours of the letter
// ranges and the accented letters compare as they are.
TEST(TextCase, FoldsAsciiLettersOnly)
{
    // '@' and '`', like '[' and '{', differ by 0x20 just as upper and lower case do, so a fold
    // that merely flipped that bit would call them equal. 0xC9 and 0xE9 are such a pair above
    // ASCII.
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"START", "start", true}, {"Model", "mODEL", true}, {"", "", true},         {"END", "ENDS", false},
        {"@[", "`{", false},      {"\xC9", "\xE9", false},  {"com1", "COM1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::equals_no_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Where char is signed, bytes above 0x7F widen to other values than their code points, but
        // two different bytes stay different, so the expectation holds. The check after the loop
        // uses real accented letters.
        const std::wstring a(c.a.begin(), c.a.end()), b(c.b.begin(), c.b.end());
        EXPECT_EQ(support::equals_no_case(a, b), c.equal) << c.a << " / " << c.b;
    }
    EXPECT_FALSE(support::equals_no_case(L"\u00C9t\u00E9", L"\u00E9t\u00E9"));
}

TEST(TextCase, PrefixesAndSuffixes)
{
    EXPECT_TRUE(support::starts_with_no_case("\\Device\\Serial0", "\\device"));
    // A text shorter than the prefix is refused by its size before any characters are compared.
    EXPECT_FALSE(support::starts_with_no_case("\\Dev", "\\device"));
    EXPECT_TRUE(support::starts_with_no_case(L"Elevated Height 2", L"elevated height"));
    EXPECT_FALSE(support::starts_with_no_case(L"Elevated", L"elevated height"));
    EXPECT_TRUE(support::ends_with_no_case("\\Device\\LabSer0", "labser0"));
    EXPECT_TRUE(support::ends_with_no_case("truck.TRK", "trk"));
    EXPECT_FALSE(support::ends_with_no_case("rk", "trk"));
    // An empty suffix matches any text: the substring then starts at the end and is empty too.
    EXPECT_TRUE(support::ends_with_no_case("anything", ""));
}

// ------------------------------------------------------------ text trim

// Only the line ends and blanks at the end go, narrow and wide; those inside
// and in front stay, and so does a tab.
TEST(TextTrim, LineEndsAndBlanksAtTheEndOnly)
{
    struct Case {
        // The third row mixes blanks and line ends in changing order, and all must go. The second
        // keeps its inner line end, because trimming stops at the first other character from the
        // back.
        std::string_view text, trimmed;
    } cases[] = {
        {"Access is denied. \r\n", "Access is denied."},
        {"two\r\nlines\n", "two\r\nlines"},
        {" \r\n \n", ""},
        {"", ""},
        {" lead", " lead"},
        {"tab\t", "tab\t"},
        {"text", "text"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::trim_line_end(c.text), c.trimmed) << c.text;
        const std::wstring text(c.text.begin(), c.text.end()), trimmed(c.trimmed.begin(), c.trimmed.end());
        EXPECT_EQ(support::trim_line_end(std::wstring_view(text)), trimmed) << c.text;
    }
}

// ------------------------------------------------------------ buffer growth

// Appending in small pieces up to the limit takes few reallocations and never
// more room than the limit; a piece past the limit gets what it needs.
TEST(BufferGrowth, DoublesUpToTheLimitNeverPastIt)
{
    const std::uint64_t limit = 100000;
    std::vector<unsigned char> buffer;
    int reallocations = 0;
    const unsigned char piece[7] = {1, 2, 3, 4, 5, 6, 7};
    // Whole pieces of 7 fit 14285 times, so the loop ends with 99995 bytes. Stopping there is what
    // allows the capacity to be held to the limit inside it.
    while (buffer.size() + sizeof piece <= limit) {
        const size_t before = buffer.capacity();
        support::reserve_doubling(buffer, sizeof piece, limit);
        EXPECT_GE(buffer.capacity(), buffer.size() + sizeof piece);
        EXPECT_LE(buffer.capacity(), limit);
        // Adds one when the reservation changed the capacity. The insert that follows has its room
        // already and does not reallocate.
        reallocations += buffer.capacity() != before;
        buffer.insert(buffer.end(), piece, piece + sizeof piece);
    }
    // Doubling from 7 bytes passes the limit after 14 steps (7 * 16384 = 114688), so 20 leaves
    // some slack, while growing for each piece would take thousands.
    EXPECT_LE(reallocations, 20);
    // 99995 + 50 goes past the limit, and the room must be there all the same.
    support::reserve_doubling(buffer, 50, limit);
    EXPECT_GE(buffer.capacity(), buffer.size() + 50);
    std::vector<unsigned char> room;
    // Asking for nothing on an empty buffer must not allocate.
    support::reserve_doubling(room, 0, limit);
    EXPECT_EQ(room.capacity(), 0u);
}

// ------------------------------------------------------------ escapes

TEST(TextEscape, PercentEncodingKeepsOnlyTheUnreservedCharacters)
{
    // '%' is encoded like any other reserved character, and a two-byte UTF-8 character becomes two
    // triplets. The last row gives its length because a plain literal would end at the zero byte.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"local:100/vm 1.raw", "local%3A100%2Fvm%201.raw"},
        {"p&w=+%;?#", "p%26w%3D%2B%25%3B%3F%23"},
        {"\xc3\xa4\x7f\xff", "%C3%A4%7F%FF"}, // DEL, and bytes above ASCII in any locale
        {std::string_view("a\0b", 3), "a%00b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::percent_encode(c.in), c.out) << c.in;
    // keep spares the slashes alone; the blank and the colon are still encoded.
    EXPECT_EQ(support::percent_encode("/a b/c:d/", "/"), "/a%20b/c%3Ad/");
    EXPECT_EQ(support::percent_encode("a/b", ""), "a%2Fb");
}

TEST(TextEscape, XmlEscapeReplacesTheFivePredefinedEntities)
{
    // Each input byte is handled once, so the "&" of an entity just written is not escaped again:
    // "<" gives "&lt;" and not "&amp;lt;".
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"plain text \xc3\xa4", "plain text \xc3\xa4"},
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"&amp;", "&amp;amp;"}, // an entity already there is escaped again
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::xml_escape(c.in), c.out) << c.in;
}

// ------------------------------------------------------------ files replaced whole

TEST(FileReplace, WritesWholeAndLeavesNoTemporaryFile)
{
    w32::testing::TempDir dir("support");
    const std::string path = dir.file("state");
    ASSERT_TRUE(support::ReplaceFile(path, "first\n"));
    // The second call meets an existing file and must leave only the new content, with nothing of
    // "first" in front.
    ASSERT_TRUE(support::ReplaceFile(path, std::string(100000, 'x')));
    EXPECT_EQ(w32::testing::readFile(path), std::string(100000, 'x'));
    // One entry means that just "state" is left and the temporary name is gone. The empty braces
    // stand for the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1);
}

TEST(FileReplace, AFailedMoveKeepsWhatWasThereAndSaysWhy)
{
    w32::testing::TempDir dir("support");
    const std::string path = dir.file("state");
    // A directory at the target lets the temporary file be written and makes the rename fail,
    // which exercises the last error path.
    std::filesystem::create_directory(path);
    w32::testing::writeFile(path + "/kept", "old\n");
    std::string error;
    EXPECT_FALSE(support::ReplaceFile(path, "new\n", &error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
    EXPECT_EQ(w32::testing::readFile(path + "/kept"), "old\n");
    // The iterator does not descend, so "kept" is not counted; a second entry would be a leftover
    // temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1);
}

TEST(FileReplace, AFolderThatIsNotThereIsNamed)
{
    w32::testing::TempDir dir("support");
    std::string error;
    // The temporary file belongs in the same missing folder, so the open fails already.
    EXPECT_FALSE(support::ReplaceFile(dir.file("gone/state"), "x", &error));
    // The message names the temporary path, which starts with the target path and therefore
    // contains this text.
    EXPECT_NE(error.find("gone/state"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

} // namespace
