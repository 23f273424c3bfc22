// The peer on a network serial line: every data byte handed on with the
// rate and parity in force at its place in the stream, the settings answered,
// one client at a time and the next after it closes, the settings kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "line_client.h"
#include "trucksim/com_port.h"

namespace trucksim {
bool operator==(const WireByte& a, const WireByte& b)
{
    return a.value == b.value && a.parity == b.parity && a.baud == b.baud;
}
void PrintTo(const WireByte& b, std::ostream* os)
{
    *os << "{" << int(b.value) << ", parity " << int(b.parity) << ", " << b.baud << "}";
}
} // namespace trucksim

namespace {

using namespace linetest;
using trucksim::Parity;

// Logs each byte and answers it with the byte itself.
class EchoPeer : public trucksim::BytePeer {
public:
    void onByte(const trucksim::WireByte& in, std::vector<std::uint8_t>& out) override
    {
        std::lock_guard<std::mutex> g(m);
        taken.push_back(in);
        out.push_back(in.value);
    }
    std::vector<trucksim::WireByte> log()
    {
        std::lock_guard<std::mutex> g(m);
        return taken;
    }
    std::mutex m;
    std::vector<trucksim::WireByte> taken;
};

TEST(ComPortPeer, HandsEachByteWithTheSettingsOfItsPlaceInTheStream)
{
    EchoPeer echo;
    trucksim::ComPortPeer line(echo);
    ASSERT_TRUE(line.ok());
    LineClient client;
    ASSERT_TRUE(client.open(line.device()));
    // One write: the byte at 7200 mark, then the line changed before the
    // peer can have read it; 0xFF goes doubled.
    ASSERT_TRUE(client.send(setBaud(7200) + setParity(4) + "\x80" + setBaud(115200) + setParity(5) + "\x01" +
                            bytes({kIac, kIac}) + setParity(3) + "e"));
    EXPECT_EQ(client.readData(4), "\x80\x01\xff"
                                  "e");
    EXPECT_TRUE(line.waitTaken(2000));
    const std::vector<trucksim::WireByte> want = {{0x80, Parity::Mark, 7200},
                                                  {0x01, Parity::Space, 115200},
                                                  {0xFF, Parity::Space, 115200},
                                                  {'e', Parity::Even, 115200}};
    EXPECT_EQ(echo.log(), want);
    // Each setting answered with its code + 100 and the value in force.
    client.readUntil([&] { return client.replies.size() >= 5; }, 2000);
    EXPECT_EQ(client.replies, (std::vector<std::string>{std::string("\x65\0\0\x1c\x20", 5), "\x67\x04",
                                                        std::string("\x65\0\x01\xc2\0", 5), "\x67\x05", "\x67\x03"}));
    EXPECT_EQ(line.baud(), 115200u);
    EXPECT_EQ(line.parity(), Parity::Even);
}

TEST(ComPortPeer, ServesTheNextClientAfterOneClosesWithTheLineAsSet)
{
    EchoPeer echo;
    trucksim::ComPortPeer line(echo);
    ASSERT_TRUE(line.ok());
    {
        LineClient first;
        ASSERT_TRUE(first.open(line.device()));
        ASSERT_TRUE(first.send(setBaud(19200) + setParity(4) + "a"));
        EXPECT_EQ(first.readData(1), "a");
        // Another client meanwhile is closed at once.
        LineClient other;
        ASSERT_TRUE(other.connect(line.device()));
        EXPECT_FALSE(other.readUntil([] { return false; }, 2000));
        EXPECT_TRUE(other.ended);
    }
    // Closed and opened again at once, as the program does with its port.
    for (int i = 0; i < 20; ++i) {
        LineClient next;
        ASSERT_TRUE(next.open(line.device())) << i;
        ASSERT_TRUE(next.sendData("b"));
        EXPECT_EQ(next.readData(1), "b") << i;
    }
    EXPECT_EQ(line.clientsServed(), 21);
    const auto log = echo.log();
    ASSERT_EQ(log.size(), 21u);
    EXPECT_EQ(log.back(), (trucksim::WireByte{'b', Parity::Mark, 19200}));
}

TEST(ComPortPeer, SendsOutOfTurnWithIacDoubledAndLivesInAPrivateFolder)
{
    EchoPeer echo;
    std::string folder;
    {
        trucksim::ComPortPeer line(echo);
        ASSERT_TRUE(line.ok());
        folder = std::filesystem::path(line.device()).parent_path().string();
        struct stat st { };
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        LineClient client;
        ASSERT_TRUE(client.open(line.device()));
        const std::size_t before = client.negotiation.size();
        line.send("x\xffy");
        EXPECT_EQ(client.readData(3), "x\xffy");
        EXPECT_EQ(client.negotiation.size(), before);
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "removed with the peer";
}

} // namespace
