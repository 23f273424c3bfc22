// The truck program as a user runs it: start in the background, speak to the
// truck as the service program's link does (over the serial line it prints,
// or on the bus), stop; the pid file is gone afterwards.
#include <gtest/gtest.h>
#include <w32/testing.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <canbus/bus.h>
#include <canbus/node.h>
#include "line_client.h"
#include <trucksim/pallet_info.h>

namespace {

std::string program;

struct Result {
    int status;
    std::vector<std::string> lines;
};

Result run(const std::string& args)
{
    const std::string cmd = program + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    Result r{-1, {}};
    if (!p)
        return r;
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    r.status = pclose(p);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        r.lines.push_back(line);
    return r;
}

class TruckProgram : public ::testing::Test {
protected:
    void TearDown() override { run("stop --dir " + dir); }
    // Stops the truck; its pid and port files are gone then.
    void stopTruck()
    {
        EXPECT_EQ(run("stop --dir " + dir).status, 0);
        EXPECT_FALSE(std::filesystem::exists(dir + "/truck.pid"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/truck.port"));
        EXPECT_NE(run("port --dir " + dir).status, 0);
    }
    // Starts a truck on a serial line and opens the line it prints after its
    // port line (0: no port) at 115200 baud; false when either fails.
    bool startOnLine(const std::string& args, std::string& device, linetest::LineClient& line)
    {
        const Result started = run("start " + args + " --dir " + dir);
        if (started.status != 0 || started.lines.size() != 2 || started.lines[0] != "0")
            return false;
        device = started.lines[1];
        return line.open(device) && line.send(linetest::setBaud(115200));
    }
    w32::testing::TempDir temp{"truck_program"};
    std::string dir = temp.root().string();
};

// Sends one byte (a command when mark) and reads count answer bytes, or
// fewer when none comes within the bound.
std::vector<std::uint8_t> exchange(linetest::LineClient& line, std::uint8_t byte, bool mark, std::size_t count,
                                   int boundMs = 5000)
{
    if (!line.send(linetest::setParity(mark ? 4 : 5)) || !line.sendData(std::string(1, char(byte))))
        return {};
    const std::string got = line.readData(count, boundMs);
    return std::vector<std::uint8_t>(got.begin(), got.end());
}

TEST_F(TruckProgram, VehicleManagerAnswersOverTheLineItPrints)
{
    std::string device;
    linetest::LineClient line;
    ASSERT_TRUE(startOnLine("--kind vm", device, line));
    // A socket in a folder of its own in the truck's folder, for this user alone.
    EXPECT_EQ(device, dir + "/truck.serial/line");
    struct stat st { };
    ASSERT_EQ(stat((dir + "/truck.serial").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(run("start --kind vm --dir " + dir).status, 0) << "a second truck in the same folder is refused";

    // The link's first exchange, then a read of the serial number's high
    // byte (12345 at 0x0900) from the truck data.
    EXPECT_EQ(exchange(line, 0x80, true, 1), std::vector<std::uint8_t>{0x7F});
    EXPECT_EQ(exchange(line, 0x09, false, 1), std::vector<std::uint8_t>{0x09});
    EXPECT_EQ(exchange(line, 0x00, false, 1), std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(exchange(line, 0x40, true, 2), (std::vector<std::uint8_t>{0xBF, 12345 >> 8}));
    // Closed and opened again, the line keeps its settings and answers.
    line.close();
    linetest::LineClient again;
    ASSERT_TRUE(again.open(device));
    EXPECT_EQ(exchange(again, 0x80, true, 1), std::vector<std::uint8_t>{0x7F});
    again.close();
    stopTruck();
    EXPECT_FALSE(std::filesystem::exists(dir + "/truck.serial")) << "the line's folder goes with the truck";
}

TEST_F(TruckProgram, SilentVehicleManagerAnswersNothing)
{
    std::string device;
    linetest::LineClient line;
    ASSERT_TRUE(startOnLine("--kind vm --fault silent", device, line));
    EXPECT_TRUE(exchange(line, 0x80, true, 1, 300).empty());
    line.close();
    stopTruck();
}

TEST_F(TruckProgram, PalletTruckServesABusOfItsOwn)
{
    const Result started = run("start --kind pallet --dir " + dir);
    ASSERT_EQ(started.status, 0);
    ASSERT_EQ(started.lines.size(), 1u);
    const int port = std::atoi(started.lines[0].c_str());
    ASSERT_GT(port, 0);

    // The vehicle manager's byte read of 0x0E00: the information block's
    // length word, high byte first.
    canbus::Node node;
    ASSERT_TRUE(node.connect(static_cast<std::uint16_t>(port)));
    canbus::Frame request;
    request.id = 0x6C8;
    request.dlc = 3;
    request.data[0] = 0x80;
    request.data[1] = 0x00;
    request.data[2] = 0x0E;
    ASSERT_TRUE(node.send(request));
    std::optional<canbus::Frame> reply;
    while ((reply = node.read_frame(5000)) && reply->id != 0x6C9) { }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data[0], 0x80);
    EXPECT_EQ(reply->data[3], trucksim::PalletInfoBlock::Typical().bytes()[0]);
    stopTruck();
    // The heartbeats sent before the stop, then the end: the truck's bus
    // closes with it.
    for (int i = 0; i < 10000 && node.read(2000); ++i) { }
    EXPECT_TRUE(node.closed());
}

// The two CANopen-set pallet families: the traction amplifier (node 0x26)
// answers an upload of its key meter, past 10000 h as a truck in service
// counts it, and the 3710's pump controller (node 7) its version.
TEST_F(TruckProgram, PalletFamiliesServeTheirAmplifierAndMeters)
{
    struct Case {
        const char* kind;
        std::uint16_t meter;
        std::uint32_t value;
        int otherNode; // 0: none
    };
    for (const Case& c : {Case{"pallet3700", 0x33BE, 1234, 0}, Case{"pallet3710", 0x4566, 123456, 7}}) {
        SCOPED_TRACE(c.kind);
        const Result started = run(std::string("start --kind ") + c.kind + " --dir " + dir);
        ASSERT_EQ(started.status, 0);
        ASSERT_EQ(started.lines.size(), 1u);
        canbus::Node node;
        ASSERT_TRUE(node.connect(static_cast<std::uint16_t>(std::atoi(started.lines[0].c_str()))));
        const auto upload = [&](std::uint8_t n, std::uint16_t index, std::uint8_t sub) -> std::optional<canbus::Frame> {
            canbus::Frame request;
            request.id = 0x600u + n;
            request.dlc = 8;
            request.data = {0x40, std::uint8_t(index), std::uint8_t(index >> 8), sub, 0, 0, 0, 0};
            if (!node.send(request))
                return std::nullopt;
            std::optional<canbus::Frame> reply;
            while ((reply = node.read_frame(5000)) && reply->id != 0x580u + n) { }
            return reply;
        };
        const auto meter = upload(0x26, c.meter, 0);
        ASSERT_TRUE(meter);
        EXPECT_EQ(meter->data[0] & 0xE0, 0x40);
        EXPECT_EQ(std::uint32_t(meter->data[4] | meter->data[5] << 8 | meter->data[6] << 16 | meter->data[7] << 24),
                  c.value);
        if (c.otherNode) {
            const auto version = upload(std::uint8_t(c.otherNode), 0x6510, 0xA9);
            ASSERT_TRUE(version);
            EXPECT_EQ(version->data[0] & 0xE0, 0x40);
        }
        stopTruck();
    }
}

TEST_F(TruckProgram, BrandTruckJoinsARunningBus)
{
    canbus::Bus bus;
    ASSERT_TRUE(bus.start(0));
    canbus::Node node;
    ASSERT_TRUE(node.connect(bus.port()));
    const Result started = run("start --kind brand --bus " + std::to_string(bus.port()) + " --dir " + dir);
    ASSERT_EQ(started.status, 0);
    ASSERT_EQ(started.lines.size(), 1u);
    EXPECT_EQ(started.lines[0], std::to_string(bus.port()));
    // The vehicle manager's heartbeat (node 4).
    std::optional<canbus::Frame> heartbeat;
    while ((heartbeat = node.read_frame(5000)) && heartbeat->id != 0x704) { }
    EXPECT_TRUE(heartbeat);
    stopTruck();
}

TEST_F(TruckProgram, WrongCommandLinesAreRefused)
{
    for (const char* args :
         {"start", "start --kind forklift", "start --kind vm --bus 20000", "start --kind brand --fault wrong-answers",
          "start --kind vm --fault nonsense", "start --kind upm --fault silent", "start --kind upm --bus 20000"}) {
        EXPECT_NE(run(std::string(args) + " --dir " + dir).status, 0) << args;
        EXPECT_FALSE(std::filesystem::exists(dir + "/truck.pid")) << args;
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <truck program>\n", argv[0]);
        return 2;
    }
    program = argv[1];
    return RUN_ALL_TESTS();
}
