// The number reader, the factory, suite documents and symbol files read by
// the importers, with their complaint texts and line numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include <w32/testing.h>

#include "suite/signals/editor/Importers.h"
#include "suite/signals/editor/SYMImporter.h"

using tarnix::signals::Message;
using tarnix::signals::Signal;
using tarnix::signals::SignalList;

namespace {

// The stream is a temporary that closes at the end of its statement, so the file is complete
// before an importer opens it. Binary mode keeps the line ends exactly as the test wrote them.
std::string write(const w32::testing::TempDir& dir, const std::string& name, const std::string& text)
{
    const std::string file = dir.file(name);
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// What an importer left behind, kept after the importer and its folder are gone.
struct Imported {
    bool ok = false;
    std::vector<boost::shared_ptr<Message>> messages;
    std::string errors;
};

// Runs a symbol text through the importer by way of a temporary file. initialize() does the
// reading, so it has to come before messages and errors are fetched. The folder lives until the
// function returns, longer than the reading.
Imported readSym(const std::string& text)
{
    w32::testing::TempDir dir;
    SYMImporter importer(write(dir, "in.sym", text));
    Imported r;
    r.ok = importer.initialize();
    r.messages = importer.getMsgList();
    r.errors = importer.getError();
    return r;
}

// EXPECT is used and not ASSERT, because ASSERT returns without a value and cannot stand in a
// function that returns one. A missing list is reported here, at the index that was asked for.
boost::shared_ptr<SignalList> list(const boost::shared_ptr<Message>& m, unsigned i)
{
    boost::shared_ptr<SignalList> l;
    EXPECT_TRUE(m->getListByCount(i, &l));
    return l;
}

// The signal at position i of one list; a message without a multiplexer keeps its signals in list
// 0.
boost::shared_ptr<Signal> signal(const boost::shared_ptr<Message>& m, unsigned listIndex, unsigned i)
{
    boost::shared_ptr<Signal> s;
    EXPECT_TRUE(list(m, listIndex)->getSignalByCount(i, &s));
    return s;
}

} // namespace

TEST(NumberReader, ReadsTheFileNumbers)
{
    struct Case {
        const char* text;
        char separator;
        double expected;
    };
    // A small "h" at the end means hexadecimal: blanks inside are dropped, so "1 Ah" is 0x1A = 26,
    // and of more than eight digits the last eight stay. A capital "H" is no such mark, so "10H"
    // is 10. Otherwise the longest readable start counts: "12,5" with '.' stops at the comma and
    // gives 12, and text without a number gives 0.
    const Case cases[] = {
        {"FFh", ',', 255},   {"1 Ah", ',', 26},    {"123456789h", ',', double(0x23456789)},
        {"0x1Fh", ',', 31},  {"10H", ',', 10},     {"12,5", ',', 12.5},
        {"12.5", ',', 12.5}, {"12,5", '.', 12},    {"abc", ',', 0},
        {"", ',', 0},        {" \t-3\t", ',', -3}, {"1e3x", '.', 1000},
        {"1e", '.', 1},      {"+7", '.', 7},       {".5", '.', 0.5},
        {"1e-400", '.', 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(BasicImporter::getNumberFromString(c.text, c.separator), c.expected)
            << '"' << c.text << "\" with '" << c.separator << "'";
    // Too large a number becomes infinity while too small a one becomes 0. Infinity can be told
    // from a real value, and the symbol reader refuses such a factor, as "/f:1e999" shows further
    // down.
    EXPECT_TRUE(std::isinf(BasicImporter::getNumberFromString("1e400", '.')));
}

TEST(ImporterFactory, PicksTheImporterByTheExactExtension)
{
    struct Case {
        const char* path;
        int kind; // -1 none, 0 suite document, 1 symbol file
    };
    // Only the text after the last dot of the file name counts, in its exact case. A dot in a
    // folder name does not, and neither does an earlier dot, so "messages.pxq.bak" finds nothing.
    const Case cases[] = {{"a/messages.pxq", 0},    {"messages.sym", 1}, {"messages.SYM", -1}, {"messages.pxq.bak", -1},
                          {"dir.sym/messages", -1}, {"messages", -1},    {"messages.", -1}};
    for (const Case& c : cases) {
        // The factory returns a pointer that the caller owns, null where no importer fits.
        std::unique_ptr<BasicImporter> importer(ImporterFactory::Create(c.path));
        // -2 stands for an importer of some other class. No case expects it, so a wrong type fails
        // the test and is not taken for one of the known kinds.
        const int kind = !importer                                    ? -1
                         : dynamic_cast<PXQImporter*>(importer.get()) ? 0
                         : dynamic_cast<SYMImporter*>(importer.get()) ? 1
                                                                      : -2;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
}

TEST(PXQImporter, ReadsTheMessagesOfAnyDocumentWithSignals)
{
    w32::testing::TempDir dir;
    // A project file with more than the database in it: the channel element has to be passed over.
    // Brake has no list at all and still counts as a message.
    const std::string project = write(dir, "project.pxq", R"(<?xml version="1.0"?>
<ostrevi2><channel btr0="1"/><signals name="db">
  <message name="Engine" identifier="256" length="8">
    <list name="Default"><signal name="rpm" startbyte="1" startbit="0" length="16"/></list>
  </message>
  <message name="Brake" identifier="257" length="2"/>
</signals></ostrevi2>)");
    PXQImporter importer(project);
    EXPECT_TRUE(importer.initialize());
    const auto messages = importer.getMsgList();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->getName(), "Engine");
    EXPECT_EQ(messages[1]->getName(), "Brake");
    EXPECT_EQ(importer.getError(), "");

    // A file that can be opened but holds no messages is no error: initialize() succeeds and the
    // list is empty. This goes for text that is no XML as much as for a document without a
    // database.
    for (const char* text : {"no xml at all", "<ostrevi2><other/></ostrevi2>", "<ostrevi2><signals/></ostrevi2>"}) {
        PXQImporter none(write(dir, "none.pxq", text));
        EXPECT_TRUE(none.initialize()) << text;
        EXPECT_TRUE(none.getMsgList().empty()) << text;
    }

    // Only a file that cannot be opened makes initialize() fail, and then the path is named in the
    // error text.
    const std::string missing = dir.file("missing.pxq");
    PXQImporter absent(missing);
    EXPECT_FALSE(absent.initialize());
    EXPECT_EQ(absent.getError(), "Unable to open file \"" + missing + "\".\n\n");
}

// Every case: a small file, the complaints it draws (exact text) and what
// it yields.
TEST(SYMImporter, ComplaintsWithTheirLineNumbers)
{
    // The errors are the complete text the file must draw, empty if none is expected; messages is
    // the number that still gets imported.
    struct Case {
        const char* name;
        std::string file;
        std::string errors;
        size_t messages;
    };
    const Case cases[] = {
        {"no section", "[A]\nID=1\nPicture=AAAAAAAA\nA=x\n", "", 1},
        {"bad mux char", "MuxChar=1\n", "Invalid sign for muxer defined in line1, using default sign '*'\n", 0},
        {"mux char kept", "MuxChar=#\nMuxChar=1\n", "Invalid sign for muxer defined in line2, using default sign '#'\n",
         0},
        {"bad separator", "\n//c\nDecimalSeparator=;\n",
         "Invalid decimal separator defined in line3, using default sign ','\n", 0},
        {"section with comment", "{SEND} // sender\n[A]\nPicture=AAAAAAAA\n{RECEIVE}\n[B]\nPicture=BBBBBBBB\n",
         "Unknown section \"SEND}\" found in line 1, ignoring following commands.\n", 1},
        {"multiple definition", "[A]\nPicture=AAAAAAAA\nA=one\n[A]\nPicture=AAAAAAAA\nA=two\n",
         "Ignore multiple definition of message \"A\" in line5\n", 1},
        {"short line", "{SEND}\n[A]\nPicture=AAAAAAAA\nAB\n", "Ignoring invalid command \"AB\" in line 4.\n", 1},
        {"blanks only", "{SEND}\n[A]\nPicture=AAAAAAAA\n  \n   \n",
         "Ignoring invalid command \"  \" in line 4.\nIgnoring signal with invalid range in line 5.\n", 1},
        {"unknown signal char", "[A]\nPicture=AAAAAAAA\nB=x\n", "Ignoring signal with invalid range in line 3.\n", 1},
        {"31 bits", "[A]\nPicture=" + std::string(31, 'A') + "\nA=x\n", "", 1},
        {"32 bits", "[A]\nPicture=" + std::string(32, 'A') + "\nA=x\n",
         "Ignoring signal with invalid range in line 3.\n", 1},
        {"items", "[A]\nPicture=AAAAAAAA\nA=x -q - /z:1 /u /min: bogus\n",
         "Unknown display format \"-q\" in line 3.\nUnknown display format \"-\" in line 3.\n"
         "Ignoring invalid option \"/z:1\" in line 3.\nIgnoring invalid option \"/u\" in line 3.\n"
         "Ignoring invalid option \"/min:\" in line 3.\nUnknown variable type \"bogus\" in line 3.\n",
         1},
        // Lengths outside 1..8 bytes are clamped.
        {"short picture", "[A]\nPicture=AAAA\nA=x\n", "Message \"A\" of 0 bytes in line 2 is out of range, using 1.\n",
         1},
        {"long picture", "[A]\nPicture=" + std::string(72, 'A') + "\n",
         "Message \"A\" of 9 bytes in line 2 is out of range, using 8.\n", 1},
        // Numbers that do not fit their field are clamped.
        {"huge id", "[A]\nID=1e30\nPicture=AAAAAAAA\n",
         "Ignoring invalid number \"1e30\" in line 2, using 536870911.\n", 1},
        {"id above 29 bits", "[A]\nID=20000000h\nPicture=AAAAAAAA\n",
         "Ignoring invalid number \"20000000h\" in line 2, using 536870911.\n", 1},
        // An identifier that is no number drops its message; the next block stands.
        {"letters for an id", "[A]\nID=ZZZZh\nPicture=AAAAAAAA\n",
         "Invalid identifier \"ZZZZh\" in line 2, message \"A\" is not imported.\n", 0},
        {"word for an id", "[A]\nID=abc\nPicture=AAAAAAAA\nA=x\n[B]\nID=0x1Fh\nPicture=BBBBBBBB\n",
         "Invalid identifier \"abc\" in line 2, message \"A\" is not imported.\n", 1},
        {"bare h for an id", "[A]\nID= h\nPicture=AAAAAAAA\n",
         "Invalid identifier \" h\" in line 2, message \"A\" is not imported.\n", 0},
        {"negative period", "[A]\nPicture=AAAAAAAA\nPeriod=-5\n",
         "Ignoring invalid number \"-5\" in line 3, using 0.\n", 1},
        {"infinite factor", "[A]\nPicture=AAAAAAAA\nA=x /f:1e999\n",
         "Ignoring invalid option \"/f:1e999\" in line 3.\n", 1},
        // Lines with nowhere to go.
        {"mux outside a message", "*=Idle 0\n", "Ignoring multiplexer outside of a message in line 1.\n", 0},
        {"signal before a mux line", "[M]\nPicture=**AAAAAAA\nA=x\n*=Idle 0\n",
         "Ignoring signal outside of a message or multiplexer in line 3.\n", 1},
        {"signal after a section", "[A]\nPicture=AAAAAAAA\n{SEND}\nA=x\n",
         "Ignoring signal outside of a message or multiplexer in line 4.\n", 1},
        {"odd quotes", "[M]\nPicture=********\n*=\"Idle 0\n*=Run\" 1\n*=\"Go\" 2\n",
         "Ignoring multiplexer with unbalanced quotes \"*=\"Idle 0\" in line 3.\n"
         "Ignoring multiplexer with unbalanced quotes \"*=Run\" 1\" in line 4.\n",
         1},
    };
    for (const Case& c : cases) {
        const Imported r = readSym(c.file);
        EXPECT_EQ(r.errors, c.errors) << c.name;
        // A single complaint makes initialize() return false, even though the messages that could
        // be read are there all the same. Callers must not take false to mean that nothing was
        // imported.
        EXPECT_EQ(r.ok, c.errors.empty()) << c.name;
        EXPECT_EQ(r.messages.size(), c.messages) << c.name;
    }
}

TEST(SYMImporter, BlocksBecomeMessages)
{
    // One file with many kinds of block: comments after values, a line ending in \r\n, blanks in a
    // picture, a receive section, a multiplexed message split over two blocks, and a block with
    // only multiplexer bits. MuxChar=# changes the multiplexer sign for all pictures after it.
    const Imported r = readSym("FormatVersion=5.0 // version\r\n"
                               "MuxChar=#\n"
                               "[Plain]\n"
                               "ID=100h // standard\n"
                               "Picture=AAAABBBB AAAABBBB CCCC\n"
                               "Timeout=50\n"
                               "A=\"Engine speed\" unsigned /u:rpm\n"
                               "B=Speed /min:5 /max:3 -m -hex\n"
                               "C=Temp signed /f:0,5 /o:-40 /d:2\n"
                               "{RECEIVE}\n"
                               "[Rx]\n"
                               "Picture=DDDDDDDDDDDDDDDD\n"
                               "Timeout=50\n"
                               "D=\"Open quote\n"
                               "[Muxed]\n"
                               "ID=200h\n"
                               "Picture=########EEEEEEEE\n"
                               "#=Idle 0h\n"
                               "E=Speed /min:300\n"
                               "{SEND}\n"
                               "[Muxed]\n"
                               "ID=300h\n"
                               "Picture=########EEEEEEEE\n"
                               "#=Run 2\n"
                               "Period=20\n"
                               "E=A float\n"
                               "[Lonely]\n"
                               "Picture=#######\n"
                               "[Last]\n"
                               "Picture=FFFFFFFF\n"
                               "F=x\n"
                               "MuxChar=#\n"
                               "Timeout=\n");
    // "MuxChar=#" in a section is a signal line of the character M.
    // A and B share their bytes, four bits each: no start byte and bit make
    // the decoder read those bits, and the file is told so.
    EXPECT_EQ(r.errors, "Signal \"Engine speed\" in line 7: its bits in the picture are no field of the Intel byte "
                        "order, it is read from start byte 2, bit 0.\n"
                        "Signal \"Speed\" in line 8: its bits in the picture are no field of the Motorola byte "
                        "order, it is read from start byte 2, bit 4.\n"
                        "Ignoring signal with invalid range in line 32.\n");
    // Six blocks make four messages. The two named Muxed are joined into one, and Lonely yields
    // none: its picture has only multiplexer characters and no "#=" line follows.
    ASSERT_EQ(r.messages.size(), 4u);

    const auto& plain = r.messages[0];
    EXPECT_EQ(plain->getName(), "Plain");
    EXPECT_EQ(plain->getIdentifier(), 256u);
    EXPECT_EQ(plain->getLength(), 2); // 20 characters
    EXPECT_FALSE(plain->isMuxActive());
    EXPECT_EQ(list(plain, 0)->getRepetitionPeriod(), 50u);
    EXPECT_TRUE(list(plain, 0)->isGeneratable()); // Timeout= in the header
    const auto a = signal(plain, 0, 0), b = signal(plain, 0, 1), c = signal(plain, 0, 2);
    EXPECT_EQ(a->getName(), "Engine speed");
    EXPECT_EQ(a->getUnit(), "rpm");
    EXPECT_EQ(a->getType(), Signal::TYPE_UINT);
    // The four characters in each of two bytes add up to a length of 8. The place is the one named
    // in the complaint: the last byte the signal touches and the lowest bit marked there, bit 0
    // for A and bit 4 for B.
    EXPECT_EQ(std::make_tuple(a->getStartByte(), a->getStartBit(), a->getLength()), std::make_tuple(2u, 0u, 8u));
    EXPECT_EQ(std::make_tuple(b->getStartByte(), b->getStartBit(), b->getLength()), std::make_tuple(2u, 4u, 8u));
    EXPECT_EQ(b->getEndianess(), Signal::ENDIAN_MOTOROLA);
    EXPECT_EQ(b->getDisplay(), Signal::DISPLAY_HEXADECIMAL);
    EXPECT_EQ(b->getType(), Signal::TYPE_NONE);
    // A limit that would cross the other one takes it along. /min:5 is followed by /max:3, so the
    // minimum is pulled down and both are 3.
    EXPECT_EQ(b->getMinLimit(), 3);
    EXPECT_EQ(b->getMaxLimit(), 3);
    EXPECT_EQ(c->getType(), Signal::TYPE_INT);
    // "signed" sets two things, the integer type and the two's complement source format; without
    // the second, negative values would be read as large positive ones.
    EXPECT_EQ(c->getSourceFormat(), Signal::FORMAT_TWOS_COMPLEMENT);
    // No DecimalSeparator= line is in this file, so "0,5" is read with the default comma.
    EXPECT_EQ(c->getMultiplier(), 0.5);
    EXPECT_EQ(c->getOffset(), -40);
    EXPECT_EQ(c->getDefValue(), 2);
    EXPECT_EQ(c->getEndianess(), Signal::ENDIAN_INTEL);

    const auto& rx = r.messages[1];
    EXPECT_EQ(list(rx, 0)->getRepetitionPeriod(), 50u);
    EXPECT_FALSE(list(rx, 0)->isGeneratable()); // Timeout= in {RECEIVE}
    // A quote that is never closed takes the rest of the line as the name.
    EXPECT_EQ(signal(rx, 0, 0)->getName(), "Open quote");
    EXPECT_EQ(signal(rx, 0, 0)->getLength(), 16u);
    // Sixteen Intel bits from byte 1 need two bytes, so the start byte is 2.
    EXPECT_EQ(signal(rx, 0, 0)->getStartByte(), 2u);

    const auto& muxed = r.messages[2];
    EXPECT_TRUE(muxed->isMuxActive());
    // The second block says 300h, but a block that adds to an existing multiplexed message does
    // not change its identifier.
    EXPECT_EQ(muxed->getIdentifier(), 0x200u); // from the first block
    EXPECT_EQ(muxed->getLength(), 2);
    ASSERT_EQ(muxed->getListCount(), 2u);
    EXPECT_EQ(list(muxed, 0)->getName(), "Idle");
    EXPECT_EQ(list(muxed, 0)->getMuxValue(), 0u);
    // Here only /min:300 is given. It lies above the maximum the signal had, which is raised to
    // 300 with it.
    EXPECT_EQ(signal(muxed, 0, 0)->getMinLimit(), 300);
    EXPECT_EQ(signal(muxed, 0, 0)->getMaxLimit(), 300);
    EXPECT_EQ(list(muxed, 1)->getName(), "Run");
    EXPECT_EQ(list(muxed, 1)->getMuxValue(), 2u);
    // Period= stands after the second "#=" line and so belongs to the list Run alone.
    EXPECT_EQ(list(muxed, 1)->getRepetitionPeriod(), 20u);
    EXPECT_TRUE(list(muxed, 1)->isGeneratable());
    // "A float" is the name A with the type float; it is kept as a double whose source bits are in
    // IEEE 754 form.
    EXPECT_EQ(signal(muxed, 1, 0)->getType(), Signal::TYPE_DOUBLE);
    EXPECT_EQ(signal(muxed, 1, 0)->getSourceFormat(), Signal::FORMAT_IEEE754);

    const auto& last = r.messages[3];
    EXPECT_EQ(last->getName(), "Last");
    // F is the only signal, since the line "MuxChar=#" after it names a character that is not in
    // the picture.
    EXPECT_EQ(list(last, 0)->getSignalCount(), 1u);
    EXPECT_EQ(list(last, 0)->getRepetitionPeriod(), 0u); // "Timeout=" with no number
    EXPECT_TRUE(list(last, 0)->isGeneratable());
}

// Fields that cross a byte, in both byte orders: each is placed so that the
// decoder reads the bits the picture marks, and a frame decodes to the value
// worked out by hand from those bits. A picture character k is bit k % 8 of
// byte k / 8 + 1.
TEST(SYMImporter, CrossingFieldsDecodeWhereThePictureMarksThem)
{
    // startByte and startBit are the place the reader has to work out. With complaint set, the
    // bits form no field of the byte order and value is not used.
    struct Case {
        const char* name;
        std::vector<int> bits; // the picture positions of the field
        bool motorola;
        std::vector<uint8_t> data; // the frame, 8 bytes
        unsigned startByte, startBit;
        unsigned value; // worked out by hand
        bool complaint;
    };
    // Picture positions from one to the other, both ends included.
    auto run = [](int from, int to) {
        std::vector<int> v;
        for (int k = from; k <= to; ++k)
            v.push_back(k);
        return v;
    };
    // Motorola fields are two runs of positions with a gap between them, because the picture
    // counts bits from the lowest while the field enters its last byte at the top. The first
    // vector is a copy, so it can be extended and returned.
    auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // For Intel the start byte is the first byte plus the bytes the length needs, less one,
    // whatever number of bytes the field touches. Ten bits from byte 2 need two bytes, so it is 3,
    // though byte 4 is touched; four bits across bytes 1 and 2 need one, so it is 1. For Motorola
    // it is the last byte touched, with the lowest bit used there as start bit: bytes 5 to 7 with
    // bits 4 to 7 of byte 7 give 7 and 4.
    const Case cases[] = {
        // byte 4 bits 1-7 of 0x4B give 37, byte 5 bits 0-4 of 0x13 give 19: 37 + 19 * 128.
        {"Intel, 12 bits from bit 1 of byte 4", run(25, 36), false, {0, 0, 0, 0x4B, 0x13, 0, 0, 0}, 5, 1, 2469, false},
        // bit 6 of byte 1 0, bit 7 1; bits 0 and 1 of byte 2 1 and 1: 0b1110.
        {"Intel, 4 bits from bit 6 of byte 1", run(6, 9), false, {0x80, 0x03, 0, 0, 0, 0, 0, 0}, 1, 6, 14, false},
        // bit 7 of byte 2 gives 1, byte 3 (0x5A) 0x5A << 1, bit 0 of byte 4 512.
        {"Intel, 10 bits over three bytes", run(15, 24), false, {0, 0x80, 0x5A, 0x01, 0, 0, 0, 0}, 3, 7, 693, false},
        // bits 3-7 of 0xF8 31, 0xA5 << 5, bits 0-2 of 0x05 5 << 13.
        {"Intel, 16 bits from bit 3 of byte 6",
         run(43, 58),
         false,
         {0, 0, 0, 0, 0, 0xF8, 0xA5, 0x05},
         7,
         3,
         46271,
         false},
        // byte 4 the high byte 0x9A, bits 4-7 of byte 5 the low nibble 5: 0x9A5.
        {"Motorola, 12 bits", join(run(24, 31), run(36, 39)), true, {0, 0, 0, 0x9A, 0x50, 0, 0, 0}, 5, 4, 2469, false},
        // bits 0-3 of byte 2 (11) high, bits 2-7 of byte 3 (0x74 >> 2 = 29) low: 11 * 64 + 29.
        {"Motorola, 10 bits", join(run(8, 11), run(18, 23)), true, {0, 0x0B, 0x74, 0, 0, 0, 0, 0}, 3, 2, 733, false},
        // 0x12, 0x34 and the high nibble of 0x50: 0x12345.
        {"Motorola, 20 bits over three bytes",
         join(run(32, 47), run(52, 55)),
         true,
         {0, 0, 0, 0, 0x12, 0x34, 0x50, 0},
         7,
         4,
         74565,
         false},
        // Within one byte: as before.
        {"Intel, 3 bits inside byte 3", run(18, 20), false, {0, 0, 0x14, 0, 0, 0, 0, 0}, 3, 2, 5, false},
        // A Motorola field has its low bits at the top of its last byte: these
        // bits are none, and the reader's place stands, with a word.
        {"Motorola on a forward run", run(25, 36), true, {0, 0, 0, 0x4B, 0x13, 0, 0, 0}, 5, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 64 characters are a full frame of 8 bytes; the underscore belongs to no signal.
        std::string picture(64, '_');
        for (int k : c.bits)
            picture[static_cast<size_t>(k)] = 'S';
        // The maximum lies well above 74565, the largest value in the table, so that no expected
        // value falls outside the limits.
        const Imported r = readSym("[M]\nID=100h\nPicture=" + picture + "\nS=Sig unsigned /max:1000000" +
                                   (c.motorola ? " -m" : "") + "\n");
        // The first message is used below, so the case cannot go on without it.
        ASSERT_EQ(r.messages.size(), 1u);
        const auto s = signal(r.messages[0], 0, 0);
        EXPECT_EQ(r.errors.empty(), !c.complaint) << r.errors;
        EXPECT_EQ(s->getLength(), c.bits.size());
        EXPECT_EQ(s->getEndianess(), c.motorola ? Signal::ENDIAN_MOTOROLA : Signal::ENDIAN_INTEL);
        EXPECT_EQ(std::make_pair(s->getStartByte(), s->getStartBit()), std::make_pair(c.startByte, c.startBit));
        // Only the place of such a signal is checked; with bits that form no field there is no
        // value to expect.
        if (c.complaint)
            continue;
        KVX_CAN_MSG frame{};
        frame.length = 8;
        for (size_t i = 0; i < 8; ++i)
            frame.msg[i] = c.data[i];
        // The frame is handed to the signal directly, without channel or manager, so a failure
        // here points to the place or the decoding and not to the bus.
        s->updateValue(frame);
        unsigned value = 0;
        s->getValue(&value);
        EXPECT_EQ(value, c.value);
    }
}

// The multiplexer lies on the bits its character marks, read as Intel.
TEST(SYMImporter, TheMultiplexerLiesOnItsPictureBits)
{
    struct Case {
        const char* picture;
        unsigned bit, byte, length;
        bool complaint;
    };
    // The place follows the rule for Intel signals: eight bits from bit 5 of byte 1 need one byte,
    // so the byte stays 1 although byte 2 is touched. In the last picture the marks have a gap;
    // the reader then takes all eight bits from bit 0 of byte 1 and complains.
    const Case cases[] = {
        {"********EEEEEEEE", 0, 1, 8, false},
        {"**EEEEEE", 0, 1, 2, false},
        // Bits 5-7 of byte 1 and 0-4 of byte 2.
        {"_____********EEE", 5, 1, 8, false},
        // Bits 4-7 of byte 2, 0-7 of byte 3, 0-3 of byte 4: start byte 2 + 1.
        {"EEEEEEEE____****************", 4, 3, 16, false},
        {"**EE**EE", 0, 1, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        // The sign is the default '*', as the text has no MuxChar= line. The "*=" line is needed
        // for the message to have a list, and E gives that list a signal.
        const Imported r = readSym(std::string("[M]\nID=100h\nPicture=") + c.picture + "\n*=Idle 0\nE=x\n");
        ASSERT_EQ(r.messages.size(), 1u);
        const auto& m = r.messages[0];
        EXPECT_TRUE(m->isMuxActive());
        EXPECT_EQ(r.errors.empty(), !c.complaint) << r.errors;
        // The order is bit, byte, length, as in the table; the signal checks above put the byte
        // first.
        EXPECT_EQ(std::make_tuple(unsigned(m->getMuxBit()), unsigned(m->getMuxByte()), unsigned(m->getMuxLen())),
                  std::make_tuple(c.bit, c.byte, c.length));
    }
}
