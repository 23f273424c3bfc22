// The converters' kit: the manual-reset event, the clocks, captured log lines
// and the text conversion at the platform boundary.
#include "dux/kit/ConverterKit.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/texts/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <thread>

using namespace VMConverter;
using namespace std::chrono_literals;

namespace {

TEST(ManualResetEvent, StaysSetUntilResetAndWakesWaiters)
{
    ManualResetEvent event;
    EXPECT_FALSE(event.WaitFor(1ms));
    // The setter may run before or after Wait begins. Both orders pass because the event stays
    // set, so the threads need no further ordering.
    std::thread setter([&] { event.Set(); });
    event.Wait();
    setter.join();
    EXPECT_TRUE(event.WaitFor(0ms));
    EXPECT_TRUE(event.WaitFor(0ms)); // manual reset: still set
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(1ms));
}

TEST(ManualClock, SleepsAndUnsignalledWaitsAdvanceIt)
{
    VMConverter::testing::ManualClock clock;
    auto start = clock.Now();
    clock.Sleep(30s);
    ManualResetEvent stop;
    // With the event unset, the manual clock jumps the full ten minutes at once, so the test
    // itself does not wait.
    EXPECT_FALSE(clock.WaitEvent(stop, 10min));
    stop.Set();
    EXPECT_TRUE(clock.WaitEvent(stop, 10min)); // signalled: no time passes
    EXPECT_EQ(clock.Now() - start, 30s + 10min);
    // The signalled wait leaves no third entry here, just as it adds nothing to the elapsed time.
    EXPECT_EQ(clock.Sleeps(), (std::vector<std::chrono::milliseconds>{30s, 10min}));
}

// Each kind of wait the converters make, through the manual clock: a pause
// and a poll pass at once on any thread (a creation's poll runs beside its
// job); the loop of a converter's own thread that waits for its stop (its
// token renewal, its keep-alive) waits until it is stopped, but for the
// periods the test lets pass. That loop, waiting through WaitEvent on a clock
// whose every wait passed at once, spun until its stop.
TEST(ManualClock, EachKindOfWaitPassesOrWaitsForItsStop)
{
    using Body = std::function<void(Clock&, ManualResetEvent & stop, std::atomic<int> & passes)>;
    const Body pause = [](Clock& c, ManualResetEvent&, std::atomic<int>&) { c.Sleep(30s); };
    const Body poll = [](Clock& c, ManualResetEvent& stop, std::atomic<int>&) { EXPECT_FALSE(c.WaitEvent(stop, 12s)); };
    const Body converterThread = [](Clock& c, ManualResetEvent& stop, std::atomic<int>& passes) {
        while (!c.WaitForStop(stop, 5min))
            ++passes;
    };
    const struct {
        const char* name;
        Body body;
        bool ownThread; // run on a thread of its own
        bool untilStopped; // ends only once the test stops it
        int periods; // let pass by the test
        int passes;
        std::chrono::milliseconds moved;
    } rows[] = {
        {"a pause of the caller", pause, false, false, 0, 0, 30s},
        {"a pause beside the caller", pause, true, false, 0, 0, 30s},
        {"a poll of the caller", poll, false, false, 0, 0, 12s},
        {"a poll beside the caller (a creation beside its job)", poll, true, false, 0, 0, 12s},
        {"a converter's thread", converterThread, true, true, 0, 0, 0s},
        {"a converter's thread, two periods let pass", converterThread, true, true, 2, 2, 10min},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VMConverter::testing::ManualClock clock;
        clock.PassPeriods(row.periods);
        ManualResetEvent stop;
        std::atomic<int> passes{0};
        const auto start = clock.Now();
        std::thread beside;
        if (row.ownThread)
            beside = std::thread([&] { row.body(clock, stop, passes); });
        else
            row.body(clock, stop, passes);
        if (row.untilStopped) {
            // Waiting, and nothing more passes until it is stopped.
            EXPECT_TRUE(clock.AwaitStopWait());
            EXPECT_EQ(clock.StopWaiters(), 1);
            EXPECT_EQ(passes, row.passes);
            stop.Set();
        }
        if (beside.joinable())
            beside.join();
        EXPECT_EQ(clock.StopWaiters(), 0);
        EXPECT_EQ(passes, row.passes);
        EXPECT_EQ(clock.Now() - start, row.moved);
        const std::vector<std::chrono::milliseconds> sleeps = clock.Sleeps();
        EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(0)), row.moved);
    }
}

TEST(SystemClock, WaitEventReturnsAtOnceWhenSignalled)
{
    ManualResetEvent event(true);
    // Ten minutes is only the upper bound: a wait that ignored the set event would stall the test.
    EXPECT_TRUE(SystemClock().WaitEvent(event, 10min));
}

TEST(LogCapture, CollectsReportedLinesWithoutLogger)
{
    VMConverter::testing::LogCapture log;
    report_error(LogLevel::Error, -1, "ERROR: X::Y: %s - %d", "text", 5);
    EXPECT_TRUE(log.Has("ERROR: X::Y: text - 5"));
    EXPECT_TRUE(log.HasPart("X::Y"));
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(TextConversion, UsesUtf8NotTheLowByte)
{
    const std::wstring name = L"Gr\u00fc\u00dfe \u65e5\u672c";
    const std::string utf8 = ToUtf8(name);
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the "e"
    // would be read as part of \x9f.
    EXPECT_EQ(utf8, "Gr\xc3\xbc\xc3\x9f"
                    "e \xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(FromUtf8(utf8), name);
    // The byte 0xff occurs in no valid UTF-8 text, so it must come back as the replacement
    // character U+FFFD rather than be dropped.
    EXPECT_EQ(FromUtf8("a\xff"), L"a\ufffd");
}

} // namespace
