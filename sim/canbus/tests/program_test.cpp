// The canbus program: start in the background, ask its port, attach two nodes,
// stop; the nodes then read the end of the connection.
#include <gtest/gtest.h>
#include <w32/testing.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <canbus/node.h>

namespace {

// main sets this from the command line before any test runs, and run() starts each command line
// with it.
std::string program;

struct Result {
    int status;
    std::string out;
};

Result run(const std::string& args)
{
    // popen hands back only the command's standard output, so 2>&1 folds error messages into out,
    // where a failed assertion can print them.
    std::string cmd = program + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    Result r{-1, {}};
    if (!p)
        return r;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        r.out += buf;
    // pclose waits for the command to end and gives its wait status: 0 is a normal exit with code
    // 0. The initial -1 remains when popen itself failed.
    r.status = pclose(p);
    return r;
}

TEST(CanbusProgram, StartPortStop)
{
    w32::testing::TempDir temp("canbus_program");
    const std::string dir = temp.root().string();

    Result started = run("start --port 0 --dir " + dir);
    ASSERT_EQ(started.status, 0) << started.out;
    // atoi gives 0 for text that starts with no number, so the next check also rejects output
    // without a port.
    const int port = std::atoi(started.out.c_str());
    ASSERT_GT(port, 0);

    Result asked = run("port --dir " + dir);
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(std::atoi(asked.out.c_str()), port);
    EXPECT_NE(run("start --dir " + dir).status, 0) << "a second bus in the same folder is refused";

    canbus::Node a, b;
    ASSERT_TRUE(a.connect(static_cast<std::uint16_t>(port)));
    ASSERT_TRUE(b.connect(static_cast<std::uint16_t>(port)));
    canbus::Frame f;
    f.id = 0x321;
    f.dlc = 1;
    f.data[0] = 0x5A;
    ASSERT_TRUE(a.send(f));
    auto got = b.read_frame(2000);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, f);

    EXPECT_EQ(run("stop --dir " + dir).status, 0);
    EXPECT_FALSE(b.read(2000));
    EXPECT_TRUE(b.closed());
    EXPECT_NE(run("port --dir " + dir).status, 0);
    EXPECT_NE(run("stop --dir " + dir).status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so argv[1] is the program's
    // path.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <canbus program>\n", argv[0]);
        return 2;
    }
    program = argv[1];
    return RUN_ALL_TESTS();
}
