// The text trace writer: byte-exact lines of both number styles against golden
// files, the roll-over names and the messages that give no line.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/make_shared.hpp>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "channel/Channel.h"
#include "trace/TraceListener.h"
#include <w32/testing.h>

using namespace tarnix;
using tarnix::listeners::TraceListener;
namespace fs = std::filesystem;

namespace {

KVX_MSG frame(uint8_t type, uint32_t id, uint8_t length, std::initializer_list<uint8_t> data, uint32_t sec,
              uint32_t nsec)
{
    KVX_MSG m{};
    m.type = type;
    m.length = sizeof(KVX_CAN_MSG);
    m.ts_sec = sec;
    m.ts_nsec = nsec;
    KVX_CAN_MSG f{};
    f.id = id;
    f.length = length;
    size_t i = 0;
    for (uint8_t b : data)
        f.msg[i++] = b;
    std::memcpy(m.payload, &f, sizeof f);
    return m;
}

KVX_MSG event(uint8_t type, std::initializer_list<uint8_t> bytes, uint32_t sec, uint32_t nsec)
{
    KVX_MSG m{};
    m.type = type;
    m.length = static_cast<unsigned char>(bytes.size());
    m.ts_sec = sec;
    m.ts_nsec = nsec;
    size_t i = 0;
    for (uint8_t b : bytes)
        m.payload[i++] = b;
    return m;
}

void rx(TraceListener& w, KVX_MSG m) { w.messageReceived(&m); }
void tx(TraceListener& w, KVX_MSG m) { w.messageSent(&m, 0); }

using w32::testing::readFile;

class TraceWriter : public ::testing::Test {
protected:
    w32::testing::TempDir temp{"tarnix_trace"};
    fs::path dir = temp.root();
    // Never opened: the writer cannot register, so the test feeds it itself.
    boost::shared_ptr<channel::Channel> channel = boost::make_shared<channel::Channel>();
};

// The header line, checked for its form, and the rest of the file.
std::string bodyAfterHeader(const std::string& text)
{
    static const std::regex header("Start trace on \\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{2} "
                                   "\\d{2}:\\d{2}:\\d{2}\r\n");
    std::smatch m;
    if (!std::regex_search(text, m, header, std::regex_constants::match_continuous))
        return "<no header>" + text;
    return m.suffix();
}

} // namespace

TEST_F(TraceWriter, BothStylesMatchTheirGoldenFiles)
{
    for (bool decimal : {false, true}) {
        fs::path out = dir / (decimal ? "dec.trace" : "hex.trace");
        {
            TraceListener w(channel, decimal);
            // The channel refuses a listener while it is closed; the file is written all the same.
            EXPECT_FALSE(w.initialize(out.string(), true, time::GlobalStartupTime));
            rx(w, frame(KVX_MT_STD_DATA, 0x123, 2, {0x01, 0xA0}, 0, 0));
            tx(w, frame(KVX_MT_EXT_RTR, 0x1FFFFFFF, 0, {}, 1, 250000000));
            rx(w, event(KVX_MT_BUS_ERROR, {1, 0, 0x1A, 0, 8}, 2, 300000));
            rx(w, event(KVX_MT_OVERRUN, {1, 3}, 2, 100000000));
            tx(w, frame(KVX_MT_STD_DATA, 0x0A, 0, {}, 3, 0));
            // Passed over: a sent bus error, a received state message, a bus error that is no controller's.
            tx(w, event(KVX_MT_BUS_ERROR, {1, 0, 0x1A, 0, 8}, 3, 1));
            rx(w, event(KVX_MT_CAN_STATE, {1}, 3, 2));
            rx(w, event(KVX_MT_BUS_ERROR, {2, 0, 0x1A, 0, 8}, 3, 3));
            rx(w, frame(KVX_MT_EXT_DATA, 0x12345, 8, {0x0A, 0xFF, 0, 0x10, 0x20, 0x30, 0x40, 0x50}, 3, 500000000));
            rx(w, frame(KVX_MT_STD_RTR, 0x7FF, 4, {1, 2, 3, 4}, 4, 0));
            rx(w, event(KVX_MT_BUS_ERROR, {1, 0, 0xE5, 127, 255}, 4, 100000000));
            rx(w, event(KVX_MT_OVERRUN, {2, 0x85}, 4, 200000000));
        }
        fs::path golden = fs::path(GOLDEN_DIR) / (decimal ? "trace_dec.trace" : "trace_hex.trace");
        EXPECT_EQ(bodyAfterHeader(readFile(out)), readFile(golden)) << (decimal ? "decimal" : "hexadecimal");
    }
}

TEST_F(TraceWriter, TimeStampsCountFromTheOriginAndEarlierMessagesGiveNoLine)
{
    fs::path out = dir / "t.trace";
    {
        TraceListener w(channel, false);
        w.initialize(out.string(), true, time::GlobalStartupTime + 12250.0);
        rx(w, frame(KVX_MT_STD_DATA, 1, 0, {}, 12, 249999999)); // before the origin
        rx(w, frame(KVX_MT_STD_DATA, 2, 0, {}, 12, 250000000));
        rx(w, frame(KVX_MT_STD_DATA, 3, 0, {}, 13, 100000000)); // borrows a second
        rx(w, frame(KVX_MT_STD_DATA, 4, 0, {}, 1012, 250000000));
    }
    EXPECT_EQ(bodyAfterHeader(readFile(out)), "Rx SD 000000000 000000000 0x00000002 0 \r\n"
                                              "Rx SD 000000000 850000000 0x00000003 0 \r\n"
                                              "Rx SD 000001000 000000000 0x00000004 0 \r\n"
                                              "Stop trace\r\n");
}

TEST_F(TraceWriter, AppendModeKeepsEarlierRecordings)
{
    fs::path out = dir / "a.trc";
    for (int i = 0; i < 2; ++i) {
        TraceListener w(channel, false);
        w.initialize(out.string(), i == 0, time::GlobalStartupTime);
        rx(w, frame(KVX_MT_STD_DATA, 5, 0, {}, 1, 0));
    }
    std::string text = readFile(out);
    std::string one = bodyAfterHeader(text);
    size_t second = one.find("Start trace on ");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(one.substr(0, second), "Rx SD 000000001 000000000 0x00000005 0 \r\nStop trace\r\n");
    EXPECT_EQ(bodyAfterHeader(one.substr(second)), one.substr(0, second));
}

// A file opened afresh over a longer one holds the new recording alone, and
// each line is in the file as soon as its message has passed the writer.
TEST_F(TraceWriter, AFileOpenedAfreshHoldsEachLineAsItsMessagePasses)
{
    fs::path out = dir / "fresh.trc";
    w32::testing::writeFile(out.string(), std::string(20000, 'x'));
    const std::vector<std::pair<KVX_MSG, std::string>> lines = {
        {frame(KVX_MT_STD_DATA, 0x10, 1, {0xAB}, 1, 0), "Rx SD 000000001 000000000 0x00000010 1  0xAB\r\n"},
        {frame(KVX_MT_EXT_DATA, 0x1FFFFFFF, 0, {}, 2, 5), "Rx XD 000000002 000000005 0x1FFFFFFF 0 \r\n"},
        {frame(KVX_MT_STD_RTR, 0x7FF, 2, {}, 3, 999999999), "Rx SR 000000003 999999999 0x000007FF 2 \r\n"},
    };
    std::string expected;
    {
        TraceListener w(channel, false);
        w.initialize(out.string(), true, time::GlobalStartupTime);
        EXPECT_EQ(bodyAfterHeader(readFile(out)), "");
        for (const auto& [message, line] : lines) {
            rx(w, message);
            expected += line;
            EXPECT_EQ(bodyAfterHeader(readFile(out)), expected) << line;
        }
    }
    EXPECT_EQ(bodyAfterHeader(readFile(out)), expected + "Stop trace\r\n");
}

TEST_F(TraceWriter, CountFormNamesAndRollOvers)
{
    struct Case {
        std::string name;
        uint32_t limit;
        bool receivedOnly;
        std::string sequence; // r received, s sent
        std::vector<std::pair<std::string, int>> files; // name, lines
    };
    const std::vector<Case> cases = {
        {"bus.trace",
         0,
         false,
         "rrr",
         {{"bus_1.trace", 0}, {"bus_2.trace", 1}, {"bus_3.trace", 1}, {"bus_4.trace", 1}}},
        {"bus.trace", 2, false, "rrsrr", {{"bus_1.trace", 2}, {"bus_2.trace", 2}, {"bus_3.trace", 1}}},
        {"bus.trace", 2, true, "rsrsr", {{"bus_1.trace", 3}, {"bus_2.trace", 2}}},
        {"name", 1, false, "rr", {{"name_1", 1}, {"name_2", 1}}},
        {".trace", 1, false, "r", {{"1.trace", 1}}},
        // A dot in a folder name stays in the folder.
        {"d.v2/bus.trc", 1, false, "rr", {{"d.v2/bus_1.trc", 1}, {"d.v2/bus_2.trc", 1}}},
    };
    for (const Case& c : cases) {
        fs::path root = dir / std::to_string(&c - cases.data());
        fs::create_directories(root / "d.v2");
        {
            TraceListener w(channel, false, c.receivedOnly, c.limit);
            w.initialize((root / c.name).string(), true, time::GlobalStartupTime);
            for (char k : c.sequence) {
                KVX_MSG m = frame(KVX_MT_STD_DATA, 1, 0, {}, 1000000, 0); // after every file's origin
                if (k == 'r')
                    rx(w, m);
                else
                    tx(w, m);
            }
        }
        size_t files = 0;
        for (auto& e : fs::recursive_directory_iterator(root))
            files += e.is_regular_file();
        EXPECT_EQ(files, c.files.size()) << c.name << " " << c.sequence;
        for (auto& [name, lines] : c.files) {
            std::string body = bodyAfterHeader(readFile(root / name));
            size_t n = 0;
            for (size_t p = body.find("\r\n"); p != std::string::npos; p = body.find("\r\n", p + 2))
                ++n;
            EXPECT_EQ(static_cast<int>(n) - 1, lines) << c.name << " " << c.sequence << " " << name;
            EXPECT_TRUE(body.ends_with("Stop trace\r\n")) << name;
        }
    }
}

TEST_F(TraceWriter, PeriodicNamesCarryDateAndMinuteAndSecondsUnderAMinute)
{
    auto t = boost::posix_time::ptime(boost::gregorian::date(2012, 3, 5), boost::posix_time::time_duration(14, 30, 7));
    TraceListener minutes(channel, false, boost::posix_time::minutes(5));
    minutes.initialize((dir / "bus.trace").string(), true, time::GlobalStartupTime);
    EXPECT_EQ(minutes.createNewFileName(t), (dir / "bus_05_Mar_12_14_30.trace").string());
    TraceListener seconds(channel, false, boost::posix_time::seconds(10));
    seconds.initialize((dir / "bus.trace").string(), true, time::GlobalStartupTime);
    EXPECT_EQ(seconds.createNewFileName(t), (dir / "bus_05_Mar_12_14_30_07.trace").string());
}

TEST_F(TraceWriter, PeriodicPauseLeavesOneFilePerPeriod)
{
    {
        TraceListener w(channel, false, boost::posix_time::seconds(1));
        auto now = boost::posix_time::second_clock::local_time().time_of_day();
        w.initialize((dir / "p.trace").string(), true, now);
        std::this_thread::sleep_for(std::chrono::milliseconds(3100));
        rx(w, frame(KVX_MT_STD_DATA, 1, 0, {}, 0xFFFFFF, 0));
    }
    size_t files = 0, empty = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        ++files;
        empty += bodyAfterHeader(readFile(e.path())) == "Stop trace\r\n";
    }
    // The first file, then one per passed period; all but the newest hold only header and trailer.
    EXPECT_GE(files, 4u);
    EXPECT_EQ(empty, files - 1);
}

TEST_F(TraceWriter, AFileThatCannotBeOpenedIsReported)
{
    TraceListener w(channel, false);
    EXPECT_FALSE(w.initialize((dir / "missing" / "x.trace").string(), true, time::GlobalStartupTime));
    TraceListener anchored(channel, false);
    EXPECT_FALSE(anchored.initialize((dir / "y.trace").string(), true, boost::posix_time::hours(1)));
    EXPECT_FALSE(fs::exists(dir / "y.trace"));
}

// Frame lines of every kind at the edges of their fields, as the writer has
// always given them (printf's forms: a decimal identifier from 2^31 up is
// negative, a length byte beyond 8 is printed whole with 8 data bytes, a
// remote frame has none).
TEST(TraceLine, FramesAtTheEdgesOfTheirFields)
{
    struct Case {
        uint8_t type;
        uint32_t id;
        uint8_t length;
        std::initializer_list<uint8_t> data;
        bool sent;
        bool decimal;
        std::string line;
    };
    const Case cases[] = {
        {KVX_MT_STD_DATA, 0x123, 2, {0x01, 0xA0}, false, false, "Rx SD 000000001 000000002 0x00000123 2  0x01 0xA0"},
        {KVX_MT_STD_DATA, 0x123, 2, {0x01, 0xA0}, false, true, "Rx SD 000000001 000000002 000000291 2  001 160"},
        {KVX_MT_EXT_DATA,
         0x1FFFFFFF,
         8,
         {0, 9, 10, 99, 100, 255, 0xAB, 0xCD},
         true,
         false,
         "Tx XD 000000001 000000002 0x1FFFFFFF 8  0x00 0x09 0x0A 0x63 0x64 0xFF 0xAB 0xCD"},
        {KVX_MT_EXT_DATA,
         0x1FFFFFFF,
         8,
         {0, 9, 10, 99, 100, 255, 0xAB, 0xCD},
         true,
         true,
         "Tx XD 000000001 000000002 536870911 8  000 009 010 099 100 255 171 205"},
        {KVX_MT_STD_DATA, 0, 0, {}, false, false, "Rx SD 000000001 000000002 0x00000000 0 "},
        {KVX_MT_STD_DATA, 0, 0, {}, false, true, "Rx SD 000000001 000000002 000000000 0 "},
        {KVX_MT_STD_DATA,
         0x7FF,
         12,
         {1, 2, 3, 4, 5, 6, 7, 8},
         false,
         false,
         "Rx SD 000000001 000000002 0x000007FF 12  0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08"},
        {KVX_MT_STD_DATA,
         0x7FF,
         255,
         {1, 2, 3, 4, 5, 6, 7, 8},
         false,
         true,
         "Rx SD 000000001 000000002 000002047 255  001 002 003 004 005 006 007 008"},
        {KVX_MT_STD_RTR, 0x10, 4, {1, 2, 3, 4}, false, false, "Rx SR 000000001 000000002 0x00000010 4 "},
        {KVX_MT_EXT_RTR, 0x10, 15, {1}, true, true, "Tx XR 000000001 000000002 000000016 15 "},
        {KVX_MT_EXT_DATA, 0x80000000, 1, {7}, false, true, "Rx XD 000000001 000000002 -2147483648 1  007"},
        {KVX_MT_EXT_DATA, 0xFFFFFFFF, 1, {7}, false, true, "Rx XD 000000001 000000002 -00000001 1  007"},
        {KVX_MT_EXT_DATA, 0xFFFFFFFF, 1, {7}, false, false, "Rx XD 000000001 000000002 0xFFFFFFFF 1  0x07"},
        {KVX_MT_STD_DATA, 123456789, 3, {1, 2, 3}, false, true, "Rx SD 000000001 000000002 123456789 3  001 002 003"},
        {KVX_MT_STD_DATA, 1234567890, 3, {1, 2, 3}, false, true, "Rx SD 000000001 000000002 1234567890 3  001 002 003"},
    };
    for (const Case& c : cases) {
        const KVX_MSG m = frame(c.type, c.id, c.length, c.data, 0, 0);
        EXPECT_EQ(listeners::formatTraceLine(m, c.sent, c.decimal, "000000001 000000002"), c.line)
            << std::hex << c.id << " " << int(c.length) << (c.decimal ? " decimal" : " hexadecimal");
    }
}

// The two time-stamp fields: seconds and nanoseconds from the trace's origin,
// nine digits at least.
TEST_F(TraceWriter, TimeStampFieldsAtTheirEdges)
{
    struct Case {
        double originMs; // after the program's start
        uint32_t sec;
        uint32_t nsec;
        std::string stamp;
        bool skip;
    };
    const Case cases[] = {
        {0, 0, 0, "000000000 000000000", false},
        {0, 4294967295u, 999999999, "4294967295 999999999", false},
        {0, 5, 4294967295u, "000000005 4294967295", false},
        {1500.25, 1, 500250000, "000000000 000000000", false},
        {1500.25, 1, 500249999, "000000000 000000000", true},
        {1500.25, 2, 0, "000000000 499750000", false},
        {1500.25, 1000000000, 1, "999999998 499750001", false},
    };
    for (const Case& c : cases) {
        TraceListener w(channel, false);
        w.initialize((dir / "s.trace").string(), true, time::GlobalStartupTime + c.originMs);
        const KVX_MSG m = frame(KVX_MT_STD_DATA, 1, 0, {}, c.sec, c.nsec);
        bool skip = !c.skip;
        EXPECT_EQ(w.createTimeStamp(&m, &skip), c.stamp) << c.sec << " " << c.nsec;
        EXPECT_EQ(skip, c.skip) << c.sec << " " << c.nsec;
    }
}

namespace {

// A file system of 64 KiB of its own, mounted over a folder of the test for
// as long as the test runs.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at) : m_At(at)
    {
        fs::create_directories(at);
        m_Mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk()
    {
        if (m_Mounted)
            ::umount2(m_At.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_Mounted; }
    // Fills what is left with a file of its own; the file's name.
    fs::path fill()
    {
        const fs::path p = m_At / "filler";
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        static const char block[512] = {};
        while (fd >= 0 && ::write(fd, block, sizeof block) > 0) { }
        // The last bytes: one at a time.
        while (fd >= 0 && ::write(fd, block, 1) > 0) { }
        if (fd >= 0)
            ::close(fd);
        return p;
    }

private:
    fs::path m_At;
    bool m_Mounted = false;
};

} // namespace

// A file that takes no more: the first write that fails stops the writer
// with the system's reason; the file keeps whole lines and its trailer and is
// read back as a trace; nothing more is written into it, even once there is
// room again. A file system without room refuses the header: initialize
// fails with the reason, and a new writer works once room is back.
TEST_F(TraceWriter, AFileThatCannotBeWrittenStopsTheTraceAndSaysWhy)
{
    SmallDisk disk(dir / "small");
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    const std::string file = (dir / "small" / "t.trace").string();
    const fs::path filler = disk.fill();
    fs::resize_file(filler, fs::file_size(filler) - 16 * 1024); // 16 KiB left
    {
        TraceListener w(channel, false);
        w.initialize(file, true, time::GlobalStartupTime); // the closed channel refuses it; the file is written
        ASSERT_EQ(w.failure(), "");
        uint32_t n = 0;
        for (; n < 5000 && w.failure().empty(); ++n)
            rx(w, frame(KVX_MT_STD_DATA, n & 0x7FF, 8, {1, 2, 3, 4, 5, 6, 7, 8}, n / 1000, n % 1000 * 1000000));
        EXPECT_EQ(w.failure(), std::strerror(ENOSPC));
        const std::string text = readFile(file);
        ASSERT_LT(n, 5000u);
        EXPECT_GT(text.size(), 8000u);
        // Whole lines only, the trailer last when there was room for it.
        static const std::regex line(R"(Rx SD \d{9} \d{9} 0x[0-9A-F]{8} 8 ( 0x0[1-8]){8}|Stop trace)");
        std::istringstream in(bodyAfterHeader(text));
        std::string l;
        size_t lines = 0;
        std::string last;
        while (std::getline(in, l)) {
            ASSERT_FALSE(l.empty() || l.back() != '\r') << lines;
            l.pop_back();
            EXPECT_TRUE(std::regex_match(l, line)) << l;
            ++lines;
            last = l;
        }
        EXPECT_EQ(last, "Stop trace");
        EXPECT_EQ(text.back(), '\n');
        // Room again: still nothing more into that file.
        fs::remove(filler);
        rx(w, frame(KVX_MT_STD_DATA, 1, 0, {}, 9, 0));
        EXPECT_EQ(readFile(file), text);
    }
    // No room: the header is refused, with the reason, before the trace runs.
    const fs::path full = disk.fill();
    const std::string other = (dir / "small" / "u.trace").string();
    EXPECT_EQ(listeners::traceFileProblem(other), std::strerror(ENOSPC));
    {
        TraceListener w(channel, false);
        EXPECT_FALSE(w.initialize(other, true, time::GlobalStartupTime));
        EXPECT_EQ(w.failure(), std::strerror(ENOSPC));
    }
    // Room back: the next trace writes.
    fs::remove(full);
    EXPECT_EQ(listeners::traceFileProblem(other), "");
    {
        TraceListener w(channel, false);
        w.initialize(other, true, time::GlobalStartupTime);
        rx(w, frame(KVX_MT_STD_DATA, 1, 0, {}, 0, 0));
        EXPECT_EQ(w.failure(), "");
    }
    EXPECT_EQ(bodyAfterHeader(readFile(other)), "Rx SD 000000000 000000000 0x00000001 0 \r\nStop trace\r\n");
}

// The lines of a receive batch are gathered and written a stretch at a time:
// a stretch that crosses the end of the room still leaves every whole line
// that fitted in the file, then the trailer where there is room for it, the
// failure said with the system's reason. Cases: a file opened afresh, and
// files appended to whose room ends at a line's end, within the trailer's
// length of it, and with room for the trailer.
TEST_F(TraceWriter, AStretchOfLinesCrossingTheEndOfTheRoomKeepsTheLinesThatFit)
{
    // The calls of `feed` as those of one batch on the channel's receive
    // thread, then the batch's end after a wait that found nothing.
    const auto batch = [](TraceListener& w, const auto& feed) {
        listeners::detail::t_BatchListener = &w;
        feed();
        listeners::detail::t_BatchListener = nullptr;
        w.receiveBatchEnded(true);
    };
    size_t header = 0;
    {
        TraceListener probe(channel, false);
        probe.initialize((dir / "probe.trace").string(), true, time::GlobalStartupTime);
        const std::string text = readFile(dir / "probe.trace");
        header = text.size() - bodyAfterHeader(text).size();
    }
    const auto line = [](uint32_t i) {
        char text[64];
        std::snprintf(text, sizeof text, "Rx SD %09u 000000000 0x%08X 0 \r\n", i, i & 0x7FF);
        return std::string(text);
    };
    const size_t lineBytes = line(0).size();
    const std::string trailer = "Stop trace\r\n";

    struct Case {
        bool append;
        size_t left; // room after the last whole line (append only)
    };
    const Case cases[] = {
        {false, 0}, {true, 0}, {true, 1}, {true, trailer.size() - 1}, {true, trailer.size()}, {true, lineBytes - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.append ? "appended, " : "afresh, ") + std::to_string(c.left) + " left");
        SmallDisk disk(dir / "small");
        ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
        const fs::path filler = disk.fill();
        fs::resize_file(filler, fs::file_size(filler) - 16 * 1024);
        struct statvfs vfs { };
        ASSERT_EQ(::statvfs((dir / "small").c_str(), &vfs), 0);
        const size_t room = vfs.f_bavail * vfs.f_frsize;
        const fs::path file = dir / "small" / "t.trace";
        std::string earlier;
        if (c.append) {
            earlier = std::string((room - header - c.left) % lineBytes + lineBytes - 2, 'x') + "\r\n";
            w32::testing::writeFile(file.string(), earlier);
        }
        const size_t fit = (room - earlier.size() - header) / lineBytes;
        std::string text;
        {
            TraceListener w(channel, false);
            w.initialize(file.string(), !c.append, time::GlobalStartupTime); // the closed channel refuses it
            ASSERT_EQ(w.failure(), "");
            // A first stretch fits whole, the second crosses the end.
            uint32_t i = 0;
            batch(w, [&] {
                for (; i < fit / 2; ++i)
                    rx(w, frame(KVX_MT_STD_DATA, i & 0x7FF, 0, {}, i, 0));
            });
            EXPECT_EQ(w.failure(), "");
            batch(w, [&] {
                for (; i < fit + 3; ++i)
                    rx(w, frame(KVX_MT_STD_DATA, i & 0x7FF, 0, {}, i, 0));
            });
            EXPECT_EQ(w.failure(), std::strerror(ENOSPC));
            text = readFile(file);
        }
        EXPECT_EQ(readFile(file), text) << "written after the failure";
        ASSERT_GE(text.size(), earlier.size());
        EXPECT_EQ(text.substr(0, earlier.size()), earlier);
        std::string expected;
        for (uint32_t i = 0; i < fit; ++i)
            expected += line(i);
        if (c.append ? c.left >= trailer.size() : room - header - expected.size() >= trailer.size())
            expected += trailer;
        EXPECT_EQ(bodyAfterHeader(text.substr(earlier.size())), expected);
    }
}

// A file that refuses every write (the system's full device): not even the
// header goes in, and initialize says why.
TEST_F(TraceWriter, AFileThatRefusesEveryWriteIsRefusedAtTheHeader)
{
    TraceListener w(channel, false);
    EXPECT_FALSE(w.initialize("/dev/full", false, time::GlobalStartupTime));
    EXPECT_EQ(w.failure(), std::strerror(ENOSPC));
}
