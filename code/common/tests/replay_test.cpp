// The replay sources: trace files read back as the writer wrote them, the
// gap rule, the directions, the pointers and the refusals; message scripts
// with their grammar, boundaries and pointers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "channel/Channel.h"
#include "replay/MfScriptCanRecordProvider.h"
#include "replay/ReplayText.h"
#include "replay/TraceCanRecordProvider.h"
#include <w32/testing.h>
#include "trace/TraceListener.h"

using namespace tarnix;
using tarnix::utils::CanRecord;
using tarnix::utils::CanRecordProvider;
using tarnix::utils::MfScriptCanRecordProvider;
using tarnix::utils::TraceCanRecordProvider;
namespace fs = std::filesystem;
namespace pt = boost::posix_time;

namespace {

std::string describe(const CanRecord& r)
{
    char buf[96];
    switch (r.getType()) {
    case CanRecord::WAIT: std::snprintf(buf, sizeof buf, "W%g", r.getWaitTime()); return buf;
    case CanRecord::END: return "E";
    default: break;
    }
    const KVX_CAN_MSG& f = r.getFrame();
    std::string s;
    std::snprintf(buf, sizeof buf, "%s%s %X/%u", r.isExtended() ? "X" : "S", r.isRemote() ? "R" : "D", f.id,
                  static_cast<unsigned>(f.length));
    s = buf;
    for (unsigned i = 0; i < f.length && !r.isRemote(); ++i) {
        std::snprintf(buf, sizeof buf, " %02X", f.msg[i]);
        s += buf;
    }
    return s;
}

// Every record up to the end record or a failure (its code, as "!code").
std::vector<std::string> drain(CanRecordProvider& p, size_t limit = 10000)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < limit; ++i) {
        CanRecord r;
        int code = p.getNextRecord(r);
        if (code != 0) {
            out.push_back("!" + std::to_string(code));
            return out;
        }
        out.push_back(describe(r));
        if (r.getType() == CanRecord::END)
            return out;
    }
    out.push_back("<no end>");
    return out;
}

KVX_MSG frame(uint8_t type, uint32_t id, uint8_t length, std::initializer_list<uint8_t> data, double seconds)
{
    KVX_MSG m{};
    m.type = type;
    m.length = static_cast<unsigned char>(length + 5);
    m.ts_sec = static_cast<unsigned>(seconds);
    m.ts_nsec = static_cast<unsigned>((seconds - m.ts_sec) * 1e9 + 0.5);
    KVX_CAN_MSG f{};
    f.id = id;
    f.length = length;
    size_t i = 0;
    for (uint8_t b : data)
        f.msg[i++] = b;
    std::memcpy(m.payload, &f, sizeof f);
    return m;
}

class Replay : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& text)
    {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    // A trace written by the writer: received and sent frames, a bus error
    // in the middle, the last line received.
    std::string writtenTrace(bool decimal)
    {
        fs::path p = dir / (decimal ? "dec.trace" : "hex.trace");
        auto channel = boost::make_shared<channel::Channel>(); // closed: the test feeds the writer itself
        tarnix::listeners::TraceListener w(channel, decimal);
        w.initialize(p.string(), true, time::GlobalStartupTime);
        auto rx = [&](KVX_MSG m) { w.messageReceived(&m); };
        auto tx = [&](KVX_MSG m) { w.messageSent(&m, 0); };
        rx(frame(KVX_MT_STD_DATA, 0x123, 2, {0x01, 0xA0}, 0.0));
        tx(frame(KVX_MT_EXT_RTR, 0x1FFFFFFF, 0, {}, 0.05));
        rx(frame(KVX_MT_EXT_DATA, 0x12345, 8, {0x0A, 0xFF, 0, 0x10, 0x20, 0x30, 0x40, 0x50}, 1.55));
        rx(frame(KVX_MT_STD_RTR, 0x7FF, 4, {}, 1.6));
        KVX_MSG busError{};
        busError.type = KVX_MT_BUS_ERROR;
        busError.payload[0] = 1;
        busError.ts_sec = 1;
        busError.ts_nsec = 700000000;
        rx(busError);
        tx(frame(KVX_MT_STD_DATA, 0x0A, 0, {}, 2.0));
        rx(frame(KVX_MT_STD_DATA, 0x42, 1, {0x99}, 2.5));
        return p.string();
    }

    w32::testing::TempDir temp{"tarnix_replay"};
    fs::path dir = temp.root();
};

const std::string kHeader = "Start trace on 2012-Jan-05 10:00:00\r\n";

TEST_F(Replay, WrittenTraceReadsBackInEitherDirectionAndStyle)
{
    struct Case {
        bool rx, tx;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {true,
         true,
         {"SD 123/2 01 A0", "XR 1FFFFFFF/0", "W1500", "XD 12345/8 0A FF 00 10 20 30 40 50", "SR 7FF/4", "W400",
          "SD A/0", "W500", "SD 42/1 99", "E"}},
        // Only the received lines: the waits span the skipped sent lines.
        {true,
         false,
         {"SD 123/2 01 A0", "W1550", "XD 12345/8 0A FF 00 10 20 30 40 50", "SR 7FF/4", "W900", "SD 42/1 99", "E"}},
        {false, true, {"XR 1FFFFFFF/0", "W1950", "SD A/0", "E"}},
    };
    for (bool decimal : {false, true}) {
        const std::string path = writtenTrace(decimal);
        for (const Case& c : cases) {
            TraceCanRecordProvider p(c.rx, c.tx);
            ASSERT_EQ(p.initRecordProvider(path), 0) << decimal;
            EXPECT_EQ(drain(p), c.records) << "decimal " << decimal << " rx " << c.rx << " tx " << c.tx;
            // A second pass after a reset gives the same records.
            p.resetProvider();
            EXPECT_EQ(drain(p), c.records);
            EXPECT_EQ(p.getPointerTime(utils::PTR_BEGIN), pt::time_duration(0, 0, 0));
            EXPECT_EQ(p.getPointerTime(utils::PTR_END), pt::milliseconds(2500));
            EXPECT_FALSE(p.getCreateTime().is_not_a_date_time());
        }
    }
}

TEST_F(Replay, HeaderDateGivesTheCreateTime)
{
    const std::string body = "Rx SD 000000000 000000000 0x00000001 0 \r\nStop trace\r\n";
    TraceCanRecordProvider p(true, true);
    ASSERT_EQ(p.initRecordProvider(file("a.trace", kHeader + body)), 0);
    EXPECT_EQ(p.getCreateTime(), pt::ptime(boost::gregorian::date(2012, 1, 5), pt::hours(10)));
    // A create time set beforehand is kept, and the header is passed over.
    TraceCanRecordProvider q(true, true);
    const pt::ptime set(boost::gregorian::date(2020, 2, 2), pt::hours(1));
    q.setCreateTime(pt::not_a_date_time); // ignored
    q.setCreateTime(set);
    ASSERT_EQ(q.initRecordProvider(file("a.trace", kHeader + body)), 0);
    EXPECT_EQ(q.getCreateTime(), set);
    EXPECT_EQ(drain(q), (std::vector<std::string>{"SD 1/0", "E"}));
}

TEST_F(Replay, TraceFilesThatAreRefused)
{
    const std::string frameLine = "Rx SD 000000000 000000000 0x00000001 0 \r\n";
    struct Case {
        const char* what;
        std::string text;
        int code;
    };
    const std::vector<Case> cases = {
        {"empty file", "", -6},
        {"empty first line", "\r\n" + frameLine, -6},
        {"no date in the header", "Start trace\r\n" + frameLine, -4},
        {"month that is no month", "Start trace on 2012-Foo-05 10:00:00\r\n" + frameLine, -4},
        {"month 13", "Start trace on 2012-13-05 10:00:00\r\n" + frameLine, -4},
        {"header only", kHeader + "Stop trace\r\n", -3},
        {"first line a bus error",
         kHeader + "Rx BE 000000000 000000000 BusError 0x1A (bit error, dirOUT)\r\n" + frameLine + "Stop trace\r\n",
         -3},
        {"last Rx line a bus error",
         kHeader + frameLine +
             "Rx BE 000000001 000000000 BusError 0x1A (bit error, dirOUT) Rx Errors 0 "
             "Tx Errors 8\r\nStop trace\r\n",
         -3},
        {"shorter than three bytes", "ab", -4},
    };
    for (const Case& c : cases) {
        TraceCanRecordProvider p(true, true);
        EXPECT_EQ(p.initRecordProvider(file("bad.trace", c.text)), c.code) << c.what;
        CanRecord r;
        EXPECT_EQ(p.getNextRecord(r), -7) << c.what; // a refused file is not read from
    }
    TraceCanRecordProvider missing(true, true);
    EXPECT_EQ(missing.initRecordProvider((dir / "none.trace").string()), -7);
    CanRecord r;
    EXPECT_EQ(missing.getNextRecord(r), -7);
}

TEST_F(Replay, TraceLinesThatCannotBeReadEndTheReplayWhenReached)
{
    struct Case {
        const char* line;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"Rx SD 000000000 010000000 0x00000002 0 ", {"SD 1/0", "SD 2/0", "SD 3/0", "E"}},
        {"Rx SD 000000000 010000000 0x00000002 2  0x11", {"SD 1/0", "!-1"}},
        {"Rx SD 000000000 010000000 0x00000002 1  0x11 0x22", {"SD 1/0", "!-1"}},
        {"Rx SD 000000000 010000000 0x00000800 0 ", {"SD 1/0", "!-1"}},
        {"Rx SD 000000000 010000000 000002047 0 ", {"SD 1/0", "SD 7FF/0", "SD 3/0", "E"}},
        {"Rx XD 000000000 010000000 0x20000000 0 ", {"SD 1/0", "!-1"}},
        {"Rx XR 000000000 010000000 0x1FFFFFFF 8 ", {"SD 1/0", "XR 1FFFFFFF/8", "SD 3/0", "E"}},
        // The data of a remote frame line is ignored; a data byte a byte
        // cannot hold is refused, never sent as its low 8 bits.
        {"Rx SR 000000000 010000000 0x00000002 2  0x11", {"SD 1/0", "SR 2/2", "SD 3/0", "E"}},
        {"Rx SD 000000000 010000000 0x00000002 1  0x1FF", {"SD 1/0", "!-1"}},
        {"Rx SD 000000000 010000000 0x00000002 1  0xABCD", {"SD 1/0", "!-1"}},
        {"Rx SD 000000000 010000000 0x00000002 1  0xAB,CD", {"SD 1/0", "!-1"}},
        // Lines of other forms in the middle are passed over.
        {"Rx OR 000000000 010000000 Overrun event 0x01 (CAN) Count: 3", {"SD 1/0", "SD 3/0", "E"}},
        {"garbage \x01\x02\xff", {"SD 1/0", "SD 3/0", "E"}},
        {"", {"SD 1/0", "SD 3/0", "E"}},
    };
    for (const Case& c : cases) {
        const std::string text = kHeader + "Rx SD 000000000 000000000 0x00000001 0 \r\n" + c.line +
                                 "\r\nRx SD 000000000 020000000 0x00000003 0 \r\nStop trace\r\n";
        TraceCanRecordProvider p(true, true);
        ASSERT_EQ(p.initRecordProvider(file("t.trace", text)), 0) << c.line;
        EXPECT_EQ(drain(p), c.records) << c.line;
    }
}

TEST_F(Replay, TraceOfOneFrameReplaysIt)
{
    TraceCanRecordProvider p(true, true);
    ASSERT_EQ(p.initRecordProvider(file("one.trace", kHeader + "Rx SD 000000003 000000000 0x00000001 0 \r\n")), 0);
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD 1/0", "E"}));
    // Without its trailer and its last line feed as well.
    ASSERT_EQ(p.initRecordProvider(file("cut.trace", kHeader + "Tx SD 000000003 000000000 0x00000001 0 ")), 0);
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD 1/0", "E"}));
}

TEST_F(Replay, FramesSharingTheStopTimeAllReplay)
{
    // Three frames sent back to back carry one time stamp, which is also the
    // trace's end: each of them replays, and a frame after the stop does not.
    TraceCanRecordProvider p(true, true);
    const std::string same = "Rx SD 000000003 000000000 0x00000001 0 \r\n"
                             "Rx SD 000000003 000000000 0x00000002 0 \r\n"
                             "Rx SD 000000003 000000000 0x00000003 0 \r\n";
    ASSERT_EQ(p.initRecordProvider(file("same.trace", kHeader + same)), 0);
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD 1/0", "SD 2/0", "SD 3/0", "E"}));
    ASSERT_EQ(p.initRecordProvider(file("after.trace", kHeader + same + "Rx SD 000000004 000000000 0x00000004 0 \r\n")),
              0);
    EXPECT_TRUE(p.setPointerTime(p.getPointerTime(utils::PTR_START), utils::PTR_STOP));
    EXPECT_TRUE(p.updatePointer(utils::PTR_STOP));
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD 1/0", "SD 2/0", "SD 3/0", "E"}));
}

TEST_F(Replay, TracePointersMoveByTime)
{
    // Frames every 200 ms, identifier = index.
    std::string text = kHeader;
    for (int i = 0; i < 50; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "Rx SD %09d %09d 0x%08X 0 \r\n", (i * 200) / 1000,
                      ((i * 200) % 1000) * 1000000, i);
        text += line;
    }
    text += "Stop trace\r\n";
    TraceCanRecordProvider p(true, true);
    ASSERT_EQ(p.initRecordProvider(file("p.trace", text)), 0);
    EXPECT_EQ(p.getPointerTime(utils::PTR_START), pt::time_duration(0, 0, 0));
    EXPECT_EQ(p.getPointerTime(utils::PTR_STOP), pt::milliseconds(9800));

    // Start at 2 s (frame 10), stop at 3 s (frame 15): the first frame at or
    // after the stop still goes out.
    EXPECT_TRUE(p.setPointerTime(pt::seconds(2), utils::PTR_START));
    EXPECT_TRUE(p.setPointerTime(pt::seconds(2), utils::PTR_CURRENT));
    EXPECT_TRUE(p.updatePointer(utils::PTR_START));
    EXPECT_TRUE(p.setPointerTime(pt::seconds(3), utils::PTR_STOP));
    EXPECT_TRUE(p.updatePointer(utils::PTR_STOP));
    EXPECT_EQ(p.getPointerTime(utils::PTR_START), pt::seconds(2));
    EXPECT_EQ(p.getPointerTime(utils::PTR_STOP), pt::seconds(3));
    p.resetProvider();
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD A/0", "W200", "SD B/0", "W200", "SD C/0", "W200", "SD D/0",
                                                  "W200", "SD E/0", "W200", "SD F/0", "E"}));

    // The current pointer jumps within the replay; between two lines it
    // lands on the earlier one.
    p.resetProvider();
    EXPECT_TRUE(p.setPointerTime(pt::milliseconds(2700), utils::PTR_CURRENT));
    EXPECT_TRUE(p.updatePointer(utils::PTR_CURRENT));
    EXPECT_EQ(p.getPointerTime(utils::PTR_CURRENT), pt::milliseconds(2600));
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD D/0", "W200", "SD E/0", "W200", "SD F/0", "E"}));

    // Refusals.
    EXPECT_FALSE(p.setPointerTime(pt::not_a_date_time, utils::PTR_START));
    EXPECT_FALSE(p.setPointerTime(pt::seconds(1), utils::PTR_END));
    EXPECT_FALSE(p.updatePointer(utils::PTR_BEGIN));
    EXPECT_FALSE(p.updatePointer(5));
    EXPECT_EQ(p.getPointerTime(5), pt::time_duration(0, 0, 0));
    // The current pointer is not placed before the start.
    EXPECT_TRUE(p.setPointerTime(pt::seconds(1), utils::PTR_CURRENT));
    EXPECT_FALSE(p.updatePointer(utils::PTR_CURRENT));
}

TEST_F(Replay, MovingTheStopDuringAWaitKeepsTheFrameAfterIt)
{
    const std::string text = kHeader + "Rx SD 000000000 000000000 0x00000001 0 \r\n"
                                       "Rx SD 000000001 000000000 0x00000002 0 \r\n"
                                       "Rx SD 000000002 000000000 0x00000003 0 \r\nStop trace\r\n";
    TraceCanRecordProvider p(true, true);
    ASSERT_EQ(p.initRecordProvider(file("w.trace", text)), 0);
    std::vector<std::string> got;
    CanRecord r;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(p.getNextRecord(r), 0);
        got.push_back(describe(r));
    }
    EXPECT_TRUE(p.setPointerTime(pt::seconds(2), utils::PTR_STOP));
    EXPECT_TRUE(p.updatePointer(utils::PTR_STOP));
    for (const std::string& s : drain(p))
        got.push_back(s);
    EXPECT_EQ(got, (std::vector<std::string>{"SD 1/0", "W1000", "SD 2/0", "W1000", "SD 3/0", "E"}));
}

// A pause keeps the current pointer at its time and the resume places it
// there again: the replay goes on with what was not sent yet, wherever the
// pause fell (just after a frame went out, or in the wait before one).
TEST_F(Replay, PlacingTheCurrentPointerWhereItStandsSendsNothingTwice)
{
    const std::string text = kHeader + "Rx SD 000000000 000000000 0x00000001 0 \r\n"
                                       "Rx SD 000000001 000000000 0x00000002 0 \r\n"
                                       "Rx SD 000000002 000000000 0x00000003 0 \r\nStop trace\r\n";
    const std::vector<std::string> whole = {"SD 1/0", "W1000", "SD 2/0", "W1000", "SD 3/0", "E"};
    for (size_t before : {1u, 2u, 3u}) {
        SCOPED_TRACE(before);
        TraceCanRecordProvider p(true, true);
        ASSERT_EQ(p.initRecordProvider(file("pause.trace", text)), 0);
        p.resetProvider();
        std::vector<std::string> got;
        CanRecord r;
        for (size_t i = 0; i < before; ++i) {
            ASSERT_EQ(p.getNextRecord(r), 0);
            got.push_back(describe(r));
        }
        EXPECT_TRUE(p.setPointerTime(p.getPointerTime(utils::PTR_CURRENT), utils::PTR_CURRENT));
        EXPECT_TRUE(p.updatePointer(utils::PTR_CURRENT));
        for (const std::string& d : drain(p))
            got.push_back(d);
        EXPECT_EQ(got, whole);
    }
}

// The player resumes a pause with a new task, which resets the source to the
// start, and then places the current pointer at the time the pause read: the
// replay goes on with what was not sent yet, also when the pause fell between
// frames that share their time stamp, after the first frame, or in the wait
// before a frame.
TEST_F(Replay, AResumeAfterAResetToTheStartSendsNothingTwice)
{
    const std::string text = kHeader + "Rx SD 000000000 000000000 0x00000001 0 \r\n"
                                       "Rx SD 000000000 000000000 0x00000002 0 \r\n"
                                       "Rx SD 000000001 000000000 0x00000003 0 \r\n"
                                       "Rx SD 000000001 000000000 0x00000004 0 \r\n"
                                       "Rx SD 000000001 000000000 0x00000005 0 \r\n"
                                       "Rx SD 000000002 000000000 0x00000006 0 \r\nStop trace\r\n";
    const std::vector<std::string> whole = {"SD 1/0", "SD 2/0", "W1000",  "SD 3/0", "SD 4/0",
                                            "SD 5/0", "W1000",  "SD 6/0", "E"};
    for (size_t before = 1; before + 1 < whole.size(); ++before) {
        SCOPED_TRACE(before);
        TraceCanRecordProvider p(true, true);
        ASSERT_EQ(p.initRecordProvider(file("resume.trace", text)), 0);
        p.resetProvider();
        std::vector<std::string> got;
        CanRecord r;
        for (size_t i = 0; i < before; ++i) {
            ASSERT_EQ(p.getNextRecord(r), 0);
            got.push_back(describe(r));
        }
        const pt::time_duration paused = p.getPointerTime(utils::PTR_CURRENT);
        p.resetProvider();
        EXPECT_TRUE(p.setPointerTime(paused, utils::PTR_CURRENT));
        EXPECT_TRUE(p.updatePointer(utils::PTR_CURRENT));
        for (const std::string& d : drain(p))
            got.push_back(d);
        EXPECT_EQ(got, whole);
    }
}

TEST_F(Replay, OddTraceTextEndsWithoutHanging)
{
    const std::vector<std::string> texts = {
        kHeader + "Rx SD 000000000 000000000 0x00000001 0 \r\r\r\nRx SD 000000000 000000000 0x00000001 0 ",
        kHeader + "Rx SD 000000000 000000000 0x00000001 0 \n" + std::string(100000, 'x') +
            "\nRx SD 000000009 000000000 0x00000001 0 \n",
        kHeader + "Rx SD 000000000 000000000 0x00000001 0 \n" + std::string(5000, '\n') +
            "Rx SD 000000009 000000000 0x00000001 0 \n",
        kHeader + "Rx SD 000000000 000000000 0x00000001 0 \nRx SD 00000000" + std::string(2000, ' ') +
            "\nRx SD 000000009 000000000 0x00000001 0 \n",
        // Time going backwards, as in a file holding two recordings.
        kHeader + "Rx SD 000000009 000000000 0x00000001 0 \r\nStop trace\r\n" + kHeader +
            "Rx SD 000000000 000000000 0x00000002 0 \r\nStop trace\r\n",
    };
    for (const std::string& t : texts) {
        TraceCanRecordProvider p(true, true);
        ASSERT_EQ(p.initRecordProvider(file("odd.trace", t)), 0);
        std::vector<std::string> got = drain(p);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), "E");
        EXPECT_TRUE(p.setPointerTime(pt::seconds(5), utils::PTR_CURRENT));
        p.updatePointer(utils::PTR_CURRENT);
        EXPECT_EQ(drain(p).back(), "E");
    }
}

// ---------------------------------------------------------------- message scripts

TEST_F(Replay, ScriptGrammar)
{
    struct Case {
        std::string line;
        std::string record; // "" passed over, "!-1" refused
    };
    const std::vector<Case> cases = {
        {"D 0x100 2 0x11 0x22", "SD 100/2 11 22"},
        {"X 0x18FF0001 1 d7", "XD 18FF0001/1 07"},
        {"XR 0x18FF0001 3", "XR 18FF0001/3"},
        {"XD 0x100 0", "XD 100/0"},
        {"R 0x7DF 0", "SR 7DF/0"},
        {"RD 0x7DF 2", "SR 7DF/2"},
        {"DR 0x10 1 5", "SD 10/1 05"}, // the second letter of D does not matter
        {"D x1F 1 X1F", "SD 1F/1 1F"},
        {"D d31 1 31", "SD 1F/1 1F"},
        {"D 0d31 1 0D31", "SD 1F/1 1F"},
        {"D 0x7FF 0", "SD 7FF/0"},
        {"D 2047 0", "SD 7FF/0"},
        {"D 0x100 8 1 2 3 4 5 6 7 8", "SD 100/8 01 02 03 04 05 06 07 08"},
        {"D 0x100 1 0xFF", "SD 100/1 FF"},
        {"D 0x100 1 255", "SD 100/1 FF"},
        {"D\t0x100\t1\t\t0x01", "SD 100/1 01"},
        {"  D 0x100 0  ; leading blanks", "SD 100/0"},
        {"X 0x1FFFFFFF 0", "XD 1FFFFFFF/0"},
        // Each kind of line that cannot be read whole is refused, never sent
        // as another frame.
        {"D 7FF 2 AA BB", "!-1"}, // hexadecimal without its prefix
        {"D 0x100 2 AA 0xBB", "!-1"},
        {"D 1D0 0", "!-1"}, // digits before the prefix
        {"D 0x 0", "!-1"}, // a prefix without digits
        {"D 0x100 1 12345", "!-1"}, // a byte the pattern reads only in part
        {"D 0x100 1 0x1FF", "!-1"}, // more than a byte holds: never its low 8 bits
        {"D 0x102 1 0x1AB", "!-1"},
        {"D 0x103 1 300", "!-1"},
        {"D 0x10A 2 0xFFF 0x01", "!-1"},
        {"D 0x100 8 1 2 3 4 5 6 7 8 9", "!-1"}, // a ninth byte
        {"D 0x1D0 9 1", "!-1"}, // length above 8
        {"D 0x100", "!-1"}, // no length
        {"D", "!-1"},
        {"XR", "!-1"},
        {"D 2048 0", "!-1"}, // standard identifier above 0x7FF
        {"D 0x800 0", "!-1"},
        {"X 0x20000000 0", "!-1"},
        {"D 0x100 2 0x11", "!-1"}, // fewer bytes than the length
        {"D 0x100 1 0x11 0x22", "!-1"}, // more
        {"W", "!-1"}, // a wait without its time
        {"W 10ms", "!-1"},
        {"W 1.5", "!-1"},
        {std::string(5000, ' ') + "D 0x1 0", "!-1"}, // beyond the line bound
        {"W 250", "W250"},
        {"w\t10", "W10"},
        {"|  7", "W7"}, // the class of the wait letter holds a bar
        {"then W 3 somewhere", "W3"},
        {"; comment D 0x100 0", ""},
        {"C D 0x100 0", ""},
        {"comment W 5", ""},
        {"", ""},
        {"hello", ""},
    };
    for (const Case& c : cases) {
        CanRecord r;
        bool isRecord = false;
        int code = MfScriptCanRecordProvider::parseLine(c.line, r, isRecord);
        std::string got = code != 0 ? "!" + std::to_string(code) : (isRecord ? describe(r) : "");
        EXPECT_EQ(got, c.record) << c.line;
    }
}

TEST_F(Replay, ScriptReadsWholeWithBoundariesAndPointers)
{
    const std::string text = "; engine test\r\n"
                             "D 0x100 2 0x11 0x22\r\n"
                             "X 0x18FF0001 1 d7\n"
                             "W 10\n"
                             "D 0x100 2 0x11 0x23\n"
                             "W 250\n"
                             "R 0x7DF 0\n";
    MfScriptCanRecordProvider p;
    ASSERT_EQ(p.initRecordProvider(file("s.mf", text)), 0);
    const std::vector<std::string> all = {"SD 100/2 11 22", "XD 18FF0001/1 07", "W10", "SD 100/2 11 23",
                                          "W250",           "SR 7DF/0",         "E"};
    EXPECT_EQ(drain(p), all);
    CanRecord r;
    EXPECT_EQ(p.getNextRecord(r), -2); // used up until a reset
    p.resetProvider();
    EXPECT_EQ(drain(p), all);
    EXPECT_EQ(p.getPointerTime(utils::PTR_STOP), pt::milliseconds(260));
    EXPECT_EQ(p.getPointerTime(utils::PTR_END), pt::milliseconds(260));
    EXPECT_EQ(p.getCreateTime(), pt::ptime(boost::gregorian::date(1970, 1, 1)));

    // Start on the boundary after the first wait, stop on the one after it.
    EXPECT_TRUE(p.setPointerTime(pt::milliseconds(5), utils::PTR_START)); // rounds up to 10 ms
    EXPECT_TRUE(p.updatePointer(utils::PTR_START));
    EXPECT_EQ(p.getPointerTime(utils::PTR_START), pt::milliseconds(10));
    EXPECT_TRUE(p.setPointerTime(pt::milliseconds(10), utils::PTR_STOP));
    EXPECT_TRUE(p.updatePointer(utils::PTR_STOP));
    p.resetProvider();
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD 100/2 11 23", "E"}));

    // A later requested stop moves the stop on when the replay gets there.
    p.resetProvider();
    EXPECT_TRUE(p.setPointerTime(pt::milliseconds(260), utils::PTR_STOP));
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD 100/2 11 23", "W250", "SR 7DF/0", "E"}));

    // Back to time 0: the first record.
    EXPECT_TRUE(p.setPointerTime(pt::time_duration(0, 0, 0), utils::PTR_START));
    EXPECT_TRUE(p.updatePointer(utils::PTR_START));
    p.resetProvider();
    EXPECT_EQ(drain(p), all);

    // The current pointer on a boundary.
    p.resetProvider();
    EXPECT_TRUE(p.setPointerTime(pt::milliseconds(200), utils::PTR_CURRENT));
    EXPECT_TRUE(p.updatePointer(utils::PTR_CURRENT));
    EXPECT_EQ(p.getPointerTime(utils::PTR_CURRENT), pt::milliseconds(260));
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SR 7DF/0", "E"}));

    EXPECT_FALSE(p.setPointerTime(pt::seconds(1), utils::PTR_END));
    EXPECT_TRUE(p.updatePointer(utils::PTR_END)); // nothing to move
    EXPECT_EQ(p.getPointerTime(5), pt::time_duration(0, 0, 0));
}

TEST_F(Replay, ScriptWithoutWaitsLastsOneMicrosecond)
{
    MfScriptCanRecordProvider p;
    ASSERT_EQ(p.initRecordProvider(file("n.mf", "D 0x1 0\nD 0x2 0\n")), 0);
    EXPECT_EQ(p.getPointerTime(utils::PTR_START), pt::time_duration(0, 0, 0));
    EXPECT_EQ(p.getPointerTime(utils::PTR_STOP), pt::microseconds(1));
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD 1/0", "SD 2/0", "E"}));
    // Its stop on either boundary still plays the frames, then ends.
    for (int us : {0, 1}) {
        EXPECT_TRUE(p.setPointerTime(pt::microseconds(us), utils::PTR_STOP));
        EXPECT_TRUE(p.updatePointer(utils::PTR_STOP));
        p.resetProvider();
        EXPECT_EQ(drain(p), (std::vector<std::string>{"SD 1/0", "SD 2/0", "E"})) << us;
        CanRecord r;
        EXPECT_EQ(p.getNextRecord(r), -2);
    }
    MfScriptCanRecordProvider empty;
    ASSERT_EQ(empty.initRecordProvider(file("e.mf", "; nothing\n")), 0);
    EXPECT_EQ(drain(empty), (std::vector<std::string>{"E"}));
}

// Lines that cannot be read are not replayed and are counted with the first;
// a script with nothing left to send is refused, naming that line.
TEST_F(Replay, ScriptLinesThatCannotBeReadAreCountedOrRefuseTheScript)
{
    struct Case {
        const char* name;
        std::string text;
        int result;
        std::vector<std::string> records;
        uint64_t count, first;
    };
    const std::vector<Case> cases = {
        {"bad lines among good ones",
         "; test\nD 0x1 0\nD 7FF 2 AA BB\nW 10\nD 0x1D0 9 1\nX 0x20000000 0\nD 0x800 0\nD 0x2 0\n",
         0,
         {"SD 1/0", "W10", "SD 2/0", "E"},
         4,
         3},
        {"an over-long line",
         "D 0x1 0\n" + std::string(5000, ' ') + "D 0x2 0\nD 0x3 0\n",
         0,
         {"SD 1/0", "SD 3/0", "E"},
         1,
         2},
        {"one bad line alone", "D 0x800 0\n", -1, {}, 1, 1},
        {"waits and a bad line", "W 10\n; note\nD 7FF 2 AA BB\n", -1, {}, 1, 3},
        {"a clean script", "D 0x1 0\nW 5\n", 0, {"SD 1/0", "W5", "E"}, 0, 0},
        {"a byte wider than a byte among good lines",
         "D 0x1 0\nD 0x102 1 0x1AB\nD 0x103 1 300\nD 0x2 0\n",
         0,
         {"SD 1/0", "SD 2/0", "E"},
         2,
         2},
        // Refused as an empty trace is.
        {"an empty script", "", -6, {}, 0, 0},
        {"blanks and line ends only", "\r\n  \n\t\n", -6, {}, 0, 0},
        // Held whole, so refused above its bound before it is read.
        {"above the size bound", std::string(MfScriptCanRecordProvider::kMaxScriptBytes + 1, '\n'), -9, {}, 0, 0},
        {"at the size bound",
         "D 0x1 0\n" + std::string(MfScriptCanRecordProvider::kMaxScriptBytes - 8, '\n'),
         0,
         {"SD 1/0", "E"},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MfScriptCanRecordProvider p;
        ASSERT_EQ(p.initRecordProvider(file("s.mf", c.text)), c.result);
        EXPECT_EQ(p.getSkippedLines().count, c.count);
        EXPECT_EQ(p.getSkippedLines().first, c.first);
        if (c.result == 0) {
            EXPECT_EQ(drain(p), c.records);
        } else {
            CanRecord r;
            EXPECT_EQ(p.getNextRecord(r), -2);
        }
    }
    MfScriptCanRecordProvider p;
    EXPECT_EQ(p.initRecordProvider((dir / "none.mf").string()), -7);
    EXPECT_EQ(p.getSkippedLines().count, 0u);
    ASSERT_EQ(p.initRecordProvider(file("ok.mf", "D 0x1 0\n")), 0); // usable again
    EXPECT_EQ(drain(p), (std::vector<std::string>{"SD 1/0", "E"}));
}

TEST(NumberTokens, PrefixChoosesTheBaseAndValuesSaturate)
{
    using tarnix::utils::from_string;
    struct Case {
        const char* token;
        unsigned int asUnsigned;
        int asInt;
        double asDouble;
    } cases[] = {
        {"0x1F", 31, 31, 31.0},
        {"x1F", 31, 31, 31.0},
        {"X1f", 31, 31, 31.0},
        {"d31", 31, 31, 31.0},
        {"D31", 31, 31, 31.0},
        {"31", 31, 31, 31.0},
        {"1D0", 0, 0, 0.0}, // decimal after the d: no digit
        {"0x", 0, 0, 0.0},
        {"12ab", 12, 12, 12.0}, // as far as the digits go
        {"0xFFFFFFFF", 0xFFFFFFFFu, 0x7FFFFFFF, 4294967295.0},
        {"0x1FFFFFFFFFFFFFFFF", 0xFFFFFFFFu, 0x7FFFFFFF, 18446744073709551615.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(from_string<unsigned int>(c.token), c.asUnsigned);
        EXPECT_EQ(from_string<int>(c.token), c.asInt);
        EXPECT_DOUBLE_EQ(from_string<double>(c.token), c.asDouble);
    }
}

} // namespace
