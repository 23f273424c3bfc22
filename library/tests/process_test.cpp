// kvxwin across processes: slot handles are unique system-wide, the hand-over
// of the process id, a slot of another process, and two programs exchanging
// frames over the simulated bus.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <canbus/bus.h>
#include "support.hpp"

namespace {

using kvxtest::PeerProcess;

// The bus and the ini file are ready before the two programs start, which is why the programs are
// held by pointer and created at the end of SetUp. They are declared after the bus and so are
// destroyed before it.
class Processes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start(0));
        std::string port = std::to_string(bus.port());
        kvxtest::write_ini("[virt]\nInterfaceType=VIRTUAL\n"
                           "[node_a]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" +
                           port + "\n[node_b]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port + "\n");
        a = std::make_unique<PeerProcess>(kvxtest::peer_program);
        b = std::make_unique<PeerProcess>(kvxtest::peer_program);
    }
    // Hands over the process id and opens in one step. The answer stays text: a handle such as "0"
    // or a negative error code.
    std::string open(PeerProcess &p, const std::string &section)
    {
        EXPECT_EQ(p.call("init"), "1");
        return p.call("open " + section);
    }
    canbus::Bus bus;
    std::unique_ptr<PeerProcess> a, b;
};

TEST_F(Processes, TenOpensGiveTenHandlesTheEleventhNone)
{
    EXPECT_EQ(a->call("open virt"), "-52") << "no KVX_InitLibrary";
    // Handing over a foreign process id is answered with 0 and does not count, so the next open
    // fails as before.
    EXPECT_EQ(a->call("initother"), "0");
    EXPECT_EQ(a->call("open virt"), "-52");

    // Both processes open at the same moment.
    std::vector<std::string> got_a, got_b;
    // Each thread talks to its own program and fills its own vector, so no lock is needed. The
    // vectors are read after both joins.
    std::thread ta([&] {
        for (int i = 0; i < 5; ++i)
            got_a.push_back(open(*a, "virt"));
    });
    std::thread tb([&] {
        for (int i = 0; i < 5; ++i)
            got_b.push_back(open(*b, "virt"));
    });
    ta.join();
    tb.join();
    // Ten answers go into the set. A handle given out twice would leave fewer than ten entries,
    // and an error code would show as a foreign one.
    std::set<std::string> handles(got_a.begin(), got_a.end());
    handles.insert(got_b.begin(), got_b.end());
    EXPECT_EQ(handles, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(open(*a, "virt"), "-1");
    EXPECT_EQ(open(*b, "virt"), "-1");

    // A's handle used in B: B's calls do not reach A's channel.
    const std::string h = got_a[0];
    EXPECT_EQ(b->call("send std " + h + " 100 1 55"), "-3");
    EXPECT_EQ(b->call("handle " + h), "null");
    EXPECT_EQ(b->call("info " + h + " 1 1"), "!! KVX_GetInfo: CHANNEL NOT_ACTIVE !!");
    EXPECT_EQ(b->call("close " + h), "-3");
    EXPECT_EQ(a->call("close " + h), "0") << "the slot is still A's";
    // The other nine slots are still taken, so B can get no handle but the one just freed.
    EXPECT_EQ(open(*b, "virt"), h) << "and then free for anyone";
}

TEST_F(Processes, TwoProgramsExchangeFramesOverTheSimulatedBus)
{
    const std::string ha = open(*a, "node_a"), hb = open(*b, "node_b");
    ASSERT_EQ(ha, "0");
    ASSERT_EQ(hb, "1");
    struct {
        const char *kind;
        const char *args;
        const char *received;
    } frames[] = {
        {"std", "123 2 ab cd", "frame 1 123 2 ab cd"},
        {"std", "7ff 8 01 02 03 04 05 06 07 08", "frame 1 7ff 8 01 02 03 04 05 06 07 08"},
        {"std", "0 0", "frame 1 0 0"},
        {"ext", "1fffffff 3 de ad 00", "frame 16 1fffffff 3 de ad 00"},
        {"rtr", "456 4", "frame 8 456 4"},
        {"xrtr", "18ff0001 8", "frame 17 18ff0001 8"},
    };
    // Runs the table in both directions. The first row from A becomes "send std 0 123 2 ab cd",
    // and B must answer "frame 1 123 2 ab cd".
    for (auto [from, to, hf, ht] : {std::tuple{a.get(), b.get(), ha, hb}, std::tuple{b.get(), a.get(), hb, ha}}) {
        for (const auto &f : frames) {
            // Leaves the test if a send is refused, rather than letting the other side wait three
            // seconds for each frame.
            ASSERT_EQ(from->call(std::string("send ") + f.kind + " " + hf + " " + f.args), "0") << f.args;
            EXPECT_EQ(to->call("recv " + ht + " 3000"), f.received);
        }
        EXPECT_EQ(from->call("recv " + hf + " 200"), "none") << "the sender does not hear itself";
    }
    // Bad frames are refused before they reach the bus.
    EXPECT_EQ(a->call("send std " + ha + " 800 1 00"), "-20");
    EXPECT_EQ(a->call("send ext " + ha + " 20000000 1 00"), "-20");
    EXPECT_EQ(a->call("send std " + ha + " 100 9"), "-21");

    // Both programs still hold open channels. They must report the loss and then be able to close
    // normally.
    bus.stop();
    EXPECT_EQ(a->call("recv " + ha + " 3000"), "removed");
    EXPECT_EQ(b->call("recv " + hb + " 3000"), "removed");
    EXPECT_EQ(a->call("close " + ha), "0");
    EXPECT_EQ(b->call("close " + hb), "0");
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Checked after InitGoogleTest, which takes its own options out of argv, so the first argument
    // left is the program path.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <kvx_peer program>\n", argv[0]);
        return 2;
    }
    kvxtest::peer_program = argv[1];
    kvxtest::isolate("kvx_process");
    return RUN_ALL_TESTS();
}
