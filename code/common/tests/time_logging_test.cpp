// Program time arithmetic, logger levels and line formats, singleton accessors.
#include <gtest/gtest.h>
#include <w32/testing.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SingletonAccessor.h"
#include "logging/Logger.h"
#include "time/Time.h"

using tarnix::logging::ILoggingTarget;
using tarnix::logging::Logger;
using tarnix::logging::StreamProvider;
using tarnix::time::Time;

namespace {

// Checks time arithmetic in milliseconds, which messages a logger lets through and how its lines
// look, and the lifetime of a reference-counted singleton. The logger tests put a capturing target
// behind a logger, call logf, then compare its return value or the captured lines. The global log
// level and the default target are static state shared by all tests in the process, so a test that
// changes one affects loggers used later. The singleton tests count constructions and destructions
// instead.
struct Captured {
    Logger::LogLevel level;
    std::string text;
};

class CaptureTarget : public ILoggingTarget {
public:
    void writeSafe(Time&, Logger::LogLevel level, std::string text) override { lines.push_back({level, text}); }
    std::vector<Captured> lines;
};

void expectTime(const Time& t, uint32_t sec, uint32_t nsec)
{
    uint32_t s, n;
    t.get(s, n);
    EXPECT_EQ(s, sec);
    EXPECT_EQ(n, nsec);
}

} // namespace

TEST(Time, ArithmeticCarriesBetweenSecondsAndNanoseconds)
{
    expectTime(Time(5, 100) - 0.0002, 4, 999999900);
    expectTime(Time(4, 999999500) + 0.001, 5, 500);
    Time t(4, 999999500);
    t += 0.001;
    expectTime(t, 5, 500);
    // 1500.25 ms is 1 s 500250000 ns; taken from 5 s 500 ns it borrows once and leaves 3 s
    // 499750500 ns.
    t -= 1500.25;
    expectTime(t, 3, 499750500);
    // Negative amounts move the other way.
    expectTime(Time(2, 0) + -500.0, 1, 500000000);
}

// A difference is signed milliseconds, receiver or left operand minus the other: 11.5 s against 10
// s gives 1500.0, and the reverse gives -1500.0.
TEST(Time, DifferenceAndComparisons)
{
    Time a(10, 0);
    Time b(11, 500000000);
    EXPECT_DOUBLE_EQ(b.difference(a), 1500.0);
    EXPECT_DOUBLE_EQ(a - b, -1500.0);
    EXPECT_EQ(a.difference(Time(10, 0)), 0.0);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(b >= a);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a != Time(10, 0));
}

TEST(Time, FollowsTheTickAfterProgramStart)
{
    // A default-constructed Time holds the current tick, so it cannot lie before the startup time.
    Time now;
    EXPECT_GE(now - tarnix::time::GlobalStartupTime, 0.0);
}

// logf returns 1 when the line passes and 0 when it is dropped. Lowering the bar on one logger
// leaves its neighbour on the same target unchanged.
TEST(Logger, LevelsPassByLocalOrGlobalThreshold)
{
    CaptureTarget target;
    Logger a("A", &target);
    Logger b("B", &target);
    ASSERT_EQ(Logger::getGlobalLogLevel(), Logger::LL_NORMAL);
    EXPECT_EQ(a.logf(Logger::LL_DEBUG, "x"), 0);
    EXPECT_EQ(a.logf(Logger::LL_NORMAL, "x"), 1);
    a.setLocalLogLevel(Logger::LL_DEBUG);
    EXPECT_EQ(a.logf(Logger::LL_DEBUG, "x"), 1);
    EXPECT_EQ(b.logf(Logger::LL_DEBUG, "x"), 0);
    a.setLocalLogLevel(Logger::LL_MAX);
    // Even the widest local level does not let the out-of-range value 6 through.
    EXPECT_EQ(a.logf(static_cast<Logger::LogLevel>(6), "x"), 0);

    Logger silent("S", nullptr);
    EXPECT_EQ(silent.logf(Logger::LL_ERROR, "x"), 0);
    silent.setLoggingTarget(&target); // a logger without a target stays silent
    EXPECT_EQ(silent.logf(Logger::LL_ERROR, "x"), 0);
}

TEST(Logger, SetGlobalLevelRaisesTheCallersOwnLevel)
{
    CaptureTarget target;
    Logger a("A", &target);
    Logger b("B", &target);
    a.setGlobalLogLevel(Logger::LL_VERBOSE);
    // Puts the shared global level back, which the test above asserts is LL_NORMAL, and shows that
    // the caller's local level does not follow it down.
    a.setGlobalLogLevel(Logger::LL_NORMAL);
    EXPECT_EQ(a.logf(Logger::LL_VERBOSE, "x"), 1); // kept the raised local level
    EXPECT_EQ(b.logf(Logger::LL_VERBOSE, "x"), 0);
}

TEST(Logger, LineIsSubjectThenTextCutAt512Bytes)
{
    CaptureTarget target;
    Logger channel("Channel", &target);
    channel.logf(Logger::LL_NORMAL, "Channel %s opened.\n", "CHAN00");
    ASSERT_EQ(target.lines.size(), 1u);
    EXPECT_EQ(target.lines[0].text, "{Channel} Channel CHAN00 opened.\n");
    EXPECT_EQ(target.lines[0].level, Logger::LL_NORMAL);

    Logger unnamed("", &target);
    unnamed.logf(Logger::LL_ERROR, "%s", std::string(600, 'x').c_str());
    // The 512 bytes include the terminating null, so 511 characters remain. An empty subject adds
    // no braces or space.
    EXPECT_EQ(target.lines[1].text, std::string(511, 'x'));
    channel.logf(Logger::LL_ERROR, "%s", std::string(600, 'y').c_str());
    // The prefix with its space takes 10 of the 511 characters, leaving 501 for the text.
    EXPECT_EQ(target.lines[2].text, "{Channel} " + std::string(501, 'y'));
}

TEST(Logger, StreamProviderFormatsSecondsSinceStartAndLevel)
{
    std::ostringstream out;
    {
        StreamProvider provider(&out);
        // writeSafe takes a non-const reference, so the time has to be a named variable.
        Time at = tarnix::time::GlobalStartupTime + 2500.0;
        provider.writeSafe(at, Logger::LL_ERROR, "text");
        at = tarnix::time::GlobalStartupTime + 12.0;
        provider.writeSafe(at, Logger::LL_VERBOSE, "more\n");
    }
    // 2500 ms prints as 2.5 and 12 ms as 0.012. No newline is added after "text", so the second
    // entry follows on the same line.
    EXPECT_EQ(out.str(), "[2.5] (ERROR): text[0.012] (VERBOSE): more\n");
    EXPECT_STREQ(Logger::getLogLevelString(Logger::LL_NONE), "NONE");
    EXPECT_STREQ(Logger::getLogLevelString(Logger::LL_WARNING), "WARNING");
}

// A logger picks up the default target when it is constructed; changing the default later does not
// redirect it.
TEST(Logger, DefaultTargetReachesLoggersMadeLater)
{
    CaptureTarget first, second;
    Logger::setDefaultLoggingTarget(&first);
    Logger before("Before");
    Logger::setDefaultLoggingTarget(nullptr); // ignored
    Logger::setDefaultLoggingTarget(&second);
    Logger after("After");
    before.logf(Logger::LL_ERROR, "a");
    after.logf(Logger::LL_ERROR, "b");
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_EQ(second.lines.size(), 1u);
    Logger::setDefaultLoggingTarget(Logger::getDefaultLoggingTarget());
}

TEST(Logger, FileStreamAppendsAndRefusesAnUnopenableFile)
{
    w32::testing::TempDir dir("tarnix_log");
    const std::string path = dir.file("log_test.log");
    for (int i = 0; i < 2; ++i) {
        // The caller owns the returned stream. It is declared before the logger, which holds only
        // a raw pointer, and so is destroyed after it.
        std::unique_ptr<StreamProvider> file(Logger::createFileStream(path));
        ASSERT_TRUE(file);
        Logger logger("F", file.get());
        logger.logf(Logger::LL_ERROR, "line %d\n", i);
    }
    // Both lines are present only because the second pass appended to the file instead of
    // truncating it.
    const std::string all = w32::testing::readFile(path);
    EXPECT_NE(all.find("(ERROR): {F} line 0\n"), std::string::npos);
    EXPECT_NE(all.find("(ERROR): {F} line 1\n"), std::string::npos);
    EXPECT_EQ(Logger::createFileStream("/nonexistent-folder/x.log"), nullptr);
}

namespace {

// A small singleton that counts its lives.
class Counted {
public:
    static tarnix::SingletonAccessor<Counted> getInstance() { return tarnix::SingletonAccessor<Counted>::acquire(); }
    static void destroy() { tarnix::SingletonAccessor<Counted>::release(); }
    static int alive;
    static int created;

private:
    // The constructor, destructor and bookkeeping statics are private, so the accessor needs
    // friendship to reach them.
    friend class tarnix::SingletonAccessor<Counted>;
    Counted() { ++alive, ++created; }
    ~Counted() { --alive; }
    static Counted* m_Instance;
    static int m_RefCount;
    static std::mutex m_RefCountMutex;
};
int Counted::alive = 0;
int Counted::created = 0;
Counted* Counted::m_Instance = nullptr;
int Counted::m_RefCount = 0;
std::mutex Counted::m_RefCountMutex;

} // namespace

// Copies of an accessor form one family, and each getInstance call starts another. The object is
// destroyed when the last family ends, and a later getInstance builds a new one, hence created is
// 2 while alive is 1.
TEST(SingletonAccessor, InstanceLivesWhileAnyFamilyLives)
{
    {
        auto first = Counted::getInstance();
        {
            auto copy = first; // same family
            auto second = Counted::getInstance();
            EXPECT_EQ(Counted::alive, 1);
            EXPECT_EQ(copy.operator->(), second.operator->());
        }
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
    auto again = Counted::getInstance();
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(Counted::created, 2);
}
