// The gateway framing: printer golden bytes and the parser's handling of split,
// joined, junk and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvx_frame.h"

namespace {

// Tests the functions of kvx_frame.h in both directions. print and parse_chunks wrap the C calls
// for the tests: print builds its string from the length the printer returns, and parse_chunks
// gives back each record as hex, to be compared with plain text. Fixed texts pin down the format,
// a round trip covers each payload length, and kvx_frame_whole is tried on records with a claimed
// length and a separate count of decoded bytes. The last test does not call the parser; it sorts
// the frames in the seed files by a reading of its own.
std::string print(const KVX_MSG &rec)
{
    char text[KVX_FRAME_TEXT_MAX];
    return std::string(text, kvx_frame_print(&rec, text));
}

struct Parsed {
    std::vector<std::string> records; // hex of the decoded bytes
};

// Feeds the chunks in turn and collects every record decoded.
std::vector<std::string> parse_chunks(const std::vector<std::string> &chunks)
{
    // One parser serves all chunks, since it keeps the digits of a frame that began in an earlier
    // chunk.
    kvx_frame_parser p;
    kvx_frame_parser_init(&p);
    std::vector<std::string> out;
    for (const auto &c : chunks) {
        size_t pos = 0;
        KVX_MSG rec;
        size_t n = 0;
        // Each call gives at most one record and moves pos behind it, so a chunk with two frames
        // takes two successful calls and one that finds nothing more.
        while (kvx_frame_parse(&p, c.data(), c.size(), &pos, &rec, &n)) {
            std::string hex;
            char two[3];
            for (size_t i = 0; i < n; ++i) {
                snprintf(two, sizeof two, "%02x", reinterpret_cast<unsigned char *>(&rec)[i]);
                hex += two;
            }
            if (n < sizeof rec) { // a whole record leaves no room; KVX_Handle's storage adds it
                EXPECT_EQ(reinterpret_cast<unsigned char *>(&rec)[n], 0) << "terminator after the bytes";
            }
            out.push_back(hex);
        }
        // The chunk is used up even when it ends inside a frame, so the caller never has to offer
        // the same bytes again.
        EXPECT_EQ(pos, c.size());
    }
    return out;
}

TEST(GatewayFrame, PrintsTheRecordAsLowerCaseHex)
{
    KVX_MSG rec{};
    rec.type = 1;
    rec.length = 7;
    KVX_CAN_MSG can{};
    can.id = 0x123;
    can.length = 2;
    can.msg[0] = 0xAB;
    can.msg[1] = 0xCD;
    // Seven bytes are four of identifier, one of length and two of data. The identifier goes low
    // byte first, so 0x123 appears as 23010000 in the text below.
    std::memcpy(rec.payload, &can, 7);
    EXPECT_EQ(print(rec), "S01070000000000000000002301000002abcdT");
    // S, T and 22 digits for the 11 header bytes make 24; seven payload bytes add 14, which gives
    // 38.
    EXPECT_EQ(print(rec).size(), 24u + 2 * 7);
}

TEST(GatewayFrame, ParsesSplitJoinedAndNoisyInput)
{
    const std::string state = "S0e0100000000000000000000T"; // message 14, length 1
    const std::string state_rec = "0e0100000000000000000000";
    // The chunks are fed in order to one parser, and the records are all that may come out. A
    // single last digit becomes the high half of a byte, so 0e1 gives 0e 10. 150 digits fill the
    // 75 bytes of a record, and 152 are dropped. Frames shorter than a header still come out here;
    // refusing them is left to kvx_frame_whole.
    struct Case {
        const char *what;
        std::vector<std::string> chunks;
        std::vector<std::string> records;
    } cases[] = {
        {"whole", {state}, {state_rec}},
        {"split after S and four digits", {state.substr(0, 5), state.substr(5)}, {state_rec}},
        {"split before T", {state.substr(0, state.size() - 1), "T"}, {state_rec}},
        {"two in one receive", {state + state}, {state_rec, state_rec}},
        {"junk before S and between", {"xx\r\n" + state + "junk" + state}, {state_rec, state_rec}},
        {"upper-case digits", {"S0E01AbT"}, {"0e01ab"}},
        {"odd digit count", {"S0e1T"}, {"0e10"}},
        {"a non-digit drops the frame", {"S0e0g01T" + state}, {state_rec}},
        {"an S inside restarts the frame", {"S0e01S" + state.substr(1)}, {state_rec}},
        {"T outside a frame is skipped", {"TT" + state}, {state_rec}},
        {"over-long frame dropped", {"S" + std::string(152, 'a') + "T" + state}, {state_rec}},
        {"a frame of 65 bytes kept", {"S" + std::string(130, 'a') + "T" + state}, {std::string(130, 'a'), state_rec}},
        {"longest frame kept: a whole record", {"S" + std::string(150, 'a') + "T"}, {std::string(150, 'a')}},
        {"unfinished frame gives nothing", {"S0e01"}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_chunks(c.chunks), c.records) << c.what;
}

TEST(GatewayFrame, PrintThenParseRoundTripsEveryLength)
{
    for (int len = 0; len <= KVX_PAYLOAD_SIZE; ++len) { // the parser holds a whole record
        KVX_MSG rec{};
        rec.type = 18;
        rec.length = static_cast<unsigned char>(len);
        rec.aux = 7;
        rec.ts_sec = 0x01020304;
        rec.ts_nsec = 0xA0B0C0D0;
        // The product is cut to a byte: i = 7 gives 259, stored as 3. As 37 is odd, the 64 values
        // all differ, and a byte in the wrong place shows.
        for (int i = 0; i < len; ++i)
            rec.payload[i] = static_cast<unsigned char>(i * 37);
        std::string text = print(rec);
        kvx_frame_parser p;
        kvx_frame_parser_init(&p);
        KVX_MSG back;
        // A byte that the parser fails to write keeps 0xEE instead of a zero that could pass for a
        // right value.
        std::memset(&back, 0xEE, sizeof back);
        size_t pos = 0, n = 0;
        int got = kvx_frame_parse(&p, text.data(), text.size(), &pos, &back, &n);
        ASSERT_EQ(got, 1) << len;
        EXPECT_EQ(n, 11u + len);
        // Only the n decoded bytes are compared; what lies behind them in back does not belong to
        // the frame.
        EXPECT_EQ(std::memcmp(&back, &rec, n), 0) << len;
        EXPECT_EQ(kvx_frame_whole(&back, n), 1) << len;
        // This is checked after kvx_frame_whole because that call may change the length in the
        // record.
        EXPECT_EQ(back.length, len);
    }
}

TEST(GatewayFrame, OnlyWholeRecordsCountAndLengthsStayInsideWhatCame)
{
    struct Case {
        const char *what;
        int length;
        size_t decoded;
        int whole;
        // A length above 64 is lowered in the record to what came, at most 64: 255 with 20 bytes
        // decoded becomes 20 - 11 = 9, and 65 with a header only becomes 0. A length up to 64 is
        // left as it is and the record refused if bytes are missing, as with 13 announced and 23
        // decoded, where 24 are needed.
        int length_after;
    } cases[] = {
        {"header only, length 0", 0, 11, 1, 0},
        {"shorter than a header", 0, 10, 0, 0},
        {"data frame whole", 13, 24, 1, 13},
        {"data frame cut short", 13, 4, 0, 13},
        {"payload one byte short", 13, 23, 0, 13},
        {"more bytes than announced", 1, 24, 1, 1},
        {"longest payload", 64, 75, 1, 64},
        {"length 255 with a whole record", 255, 75, 1, 64},
        {"length 255 with 9 payload bytes", 255, 20, 1, 9},
        {"length 65 with a header only", 65, 11, 1, 0},
    };
    for (const auto &c : cases) {
        KVX_MSG rec{};
        rec.type = 18;
        rec.length = static_cast<unsigned char>(c.length);
        EXPECT_EQ(kvx_frame_whole(&rec, c.decoded), c.whole) << c.what;
        EXPECT_EQ(rec.length, c.length_after) << c.what;
    }
}

} // namespace

// The fuzz target's seeds (cut at the piece size their first byte gives, as
// the target cuts them) reach every case the parser tells apart, so that
// the fuzzer starts from all of its branches.
TEST(GatewayFrame, TheSeedsReachEveryCaseOfTheParser)
{
    // The values index both names and seen. A new case goes before kCases, with its text at the
    // same place in names.
    enum Case {
        BAD_DIGIT,
        UPPER_DIGIT,
        TOO_LONG,
        ODD_DIGITS,
        SHORT,
        FULL_RECORD,
        CLAMPED,
        ACROSS_PIECES,
        RESTART,
        kCases
    };
    const char *names[kCases] = {"a frame with a character that is no digit",
                                 "upper-case digits",
                                 "a frame too long",
                                 "an odd number of digits",
                                 "a frame shorter than a header",
                                 "a record of 75 bytes",
                                 "a length above 64",
                                 "a frame across pieces",
                                 "an S inside a frame"};
    bool seen[kCases] = {};
    // A missing directory makes the iterator throw, which fails the test.
    for (const auto &entry : std::filesystem::directory_iterator(FRAME_SEEDS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty())
            continue;
        // This has to stay the same sum as in the fuzz target, or the pieces judged here are not
        // those the target cuts. It gives 1 to 64: a first byte of 64 gives 1, and 63 gives 64.
        const size_t piece = static_cast<unsigned char>(bytes[0]) % 64 + 1;
        const std::string text = bytes.substr(1);
        // The frames by the text itself: from an S to the next S or T.
        for (size_t s = text.find('S'); s != std::string::npos; s = text.find('S', s + 1)) {
            // Without a further S or T the frame is unfinished and counts for nothing.
            const size_t end = text.find_first_of("ST", s + 1);
            if (end == std::string::npos)
                continue;
            const std::string body = text.substr(s + 1, end - s - 1);
            if (text[end] == 'S') {
                // The search goes on from s + 1 and so finds this second S next, as the start of a
                // frame of its own.
                seen[RESTART] = true;
                continue;
            }
            if (body.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                seen[BAD_DIGIT] = true;
            else if (body.size() > KVX_FRAME_ACC_MAX)
                seen[TOO_LONG] = true;
            else {
                // From here on the body has digits only and is not too long. One frame may show
                // several cases, and |= keeps what earlier frames have shown.
                seen[UPPER_DIGIT] |= body.find_first_of("ABCDEF") != std::string::npos;
                seen[ODD_DIGITS] |= body.size() % 2 == 1;
                seen[SHORT] |= body.size() < 2 * KVX_MSG_HEADER;
                seen[FULL_RECORD] |= body.size() == KVX_FRAME_ACC_MAX;
                // Digits 2 and 3 are the length byte of the record: a body beginning 12ff
                // announces 255, which is above 64. The size test comes first so that both digits
                // are there for stoul.
                seen[CLAMPED] |= body.size() >= 4 && std::stoul(body.substr(2, 2), nullptr, 16) > KVX_PAYLOAD_SIZE;
            }
            // The divisions give the number of the piece each mark falls in: with pieces of 8, an
            // S at 6 and a T at 9 lie in pieces 0 and 1. Frames cut off by another S do not get
            // here.
            seen[ACROSS_PIECES] |= s / piece != end / piece;
        }
    }
    for (int c = 0; c < kCases; ++c)
        EXPECT_TRUE(seen[c]) << names[c];
}
