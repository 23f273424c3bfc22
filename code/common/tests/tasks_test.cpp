// The dispatcher's passes, driven by hand on a fake tick.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <w32/clock.h>

#include "tasks/TimedTaskManager.h"
#include "time/TimingThread.h"

using tarnix::tasks::ITask;
using tarnix::tasks::TimedTaskManager;

namespace {

std::atomic<ULONGLONG> g_Tick{1000000};
ULONGLONG fakeTick() { return g_Tick.load(); }

class FakeTick : public ::testing::Test {
protected:
    void SetUp() override { W32SetTickSource(fakeTick); }
    void TearDown() override { W32SetTickSource(nullptr); }
    static void advance(ULONGLONG ms) { g_Tick += ms; }
};

// Returns the scripted delays in turn (the last one again when they run out)
// and records in which pass it ran.
class ScriptedTask : public ITask {
public:
    explicit ScriptedTask(std::vector<double> delays) : m_Delays(std::move(delays)) { }
    double processTask() override
    {
        ++runs;
        double d = m_Delays[std::min(m_Next, m_Delays.size() - 1)];
        ++m_Next;
        return d;
    }
    bool isFinished() override { return false; }
    int runs = 0;

private:
    std::vector<double> m_Delays;
    size_t m_Next = 0;
};

TEST_F(FakeTick, TaskRunsWhenItsDelayHasPassed)
{
    TimedTaskManager manager(false);
    auto now = boost::make_shared<ScriptedTask>(std::vector<double>{100});
    auto later = boost::make_shared<ScriptedTask>(std::vector<double>{100});
    manager.registerTask(now, 0);
    manager.registerTask(later, 100);
    EXPECT_EQ(manager.runPass(100000), 100000); // both 100 ms away afterwards
    EXPECT_EQ(now->runs, 1);
    EXPECT_EQ(later->runs, 0);
    advance(60);
    EXPECT_EQ(manager.runPass(100000), 40000);
    advance(40);
    manager.runPass(100000);
    EXPECT_EQ(now->runs, 2);
    EXPECT_EQ(later->runs, 1);
    // One sleep to the tick the earliest entry is due at, a part of a
    // millisecond rounded up; none for an entry due now.
    EXPECT_EQ(TimedTaskManager::wakeTick(1000, 40000), 1040u);
    EXPECT_EQ(TimedTaskManager::wakeTick(1000, 1000), 1001u);
    EXPECT_EQ(TimedTaskManager::wakeTick(1000, 1), 1001u);
    EXPECT_EQ(TimedTaskManager::wakeTick(1000, 0), 1000u);
}

TEST_F(FakeTick, ALateRunKeepsThePeriodOfTheRunsAfterIt)
{
    // A 10 ms task found due late: the next run is 10 ms after the time it
    // was due, not after it ran; the runs a late one delayed follow at once
    // (catching up), unless the task is a second or more behind.
    struct Row {
        ULONGLONG late;
        long left; // microseconds until the next run (below 0: overdue)
        int caughtUp; // runs by the passes that follow without time passing
    };
    const Row rows[] = {{0, 10000, 1},   {3, 7000, 1},        {9, 1000, 1}, {10, 0, 2},
                        {25, -15000, 3}, {999, -989000, 100}, {1000, 0, 2}, {5000, 0, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.late);
        TimedTaskManager manager(false);
        auto task = boost::make_shared<ScriptedTask>(std::vector<double>{10});
        manager.registerTask(task, 10);
        advance(10 + r.late);
        EXPECT_EQ(manager.runPass(100000), r.left);
        EXPECT_EQ(task->runs, 1);
        for (int pass = 0; pass < 200; ++pass)
            manager.runPass(100000);
        EXPECT_EQ(task->runs, r.caughtUp);
    }
    // Over many periods with a late tick now and then, the mean holds.
    TimedTaskManager manager(false);
    auto task = boost::make_shared<ScriptedTask>(std::vector<double>{10});
    manager.registerTask(task, 10);
    ULONGLONG elapsed = 0;
    for (int i = 0; i < 100; ++i) {
        long left = i == 0 ? 10000 : manager.runPass(100000);
        if (i != 0 && i % 10 == 0)
            left += 4000; // this wake comes 4 ms late
        advance(static_cast<ULONGLONG>(left / 1000));
        elapsed += static_cast<ULONGLONG>(left / 1000);
    }
    manager.runPass(100000);
    EXPECT_EQ(task->runs, 100);
    EXPECT_EQ(elapsed, 1000u) << "100 runs of a 10 ms task take 1 s";
}

TEST_F(FakeTick, ZeroRunsEveryPassAndLongDelaysStillWakeWithin99Ms)
{
    TimedTaskManager manager(false);
    auto busy = boost::make_shared<ScriptedTask>(std::vector<double>{0});
    manager.registerTask(busy, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(manager.runPass(100000), 0);
    EXPECT_EQ(busy->runs, 3);

    TimedTaskManager idle(false);
    idle.registerTask(boost::make_shared<ScriptedTask>(std::vector<double>{5000}), 5000);
    EXPECT_EQ(TimedTaskManager::wakeTick(7, idle.runPass(100000)), 107u);
}

TEST_F(FakeTick, FinishedTaskIsErasedInTheSamePassAndTheWalkRestarts)
{
    TimedTaskManager manager(false);
    auto first = boost::make_shared<ScriptedTask>(std::vector<double>{0});
    auto finishing = boost::make_shared<ScriptedTask>(std::vector<double>{-1});
    auto last = boost::make_shared<ScriptedTask>(std::vector<double>{50});
    manager.registerTask(first, 0);
    manager.registerTask(finishing, 0);
    manager.registerTask(last, 0);
    manager.runPass(100000);
    EXPECT_EQ(finishing->runs, 1);
    EXPECT_TRUE(finishing->isScheduledForDeletion());
    EXPECT_EQ(first->runs, 2); // visited again after the restart
    EXPECT_EQ(last->runs, 1);
    EXPECT_EQ(manager.getTaskCount(), 2u);
    EXPECT_EQ(finishing.use_count(), 1); // the list let go of it
}

TEST_F(FakeTick, UnregisteredTaskIsNotRunAgain)
{
    TimedTaskManager manager(false);
    auto task = boost::make_shared<ScriptedTask>(std::vector<double>{0});
    manager.registerTask(task, 0);
    manager.runPass(100000);
    manager.unregisterTask(task);
    manager.runPass(100000);
    EXPECT_EQ(task->runs, 1);
    EXPECT_EQ(manager.getTaskCount(), 0u);
}

TEST_F(FakeTick, NotANumberCountsAsDueAgainAtOnce)
{
    TimedTaskManager manager(false);
    auto task = boost::make_shared<ScriptedTask>(std::vector<double>{std::numeric_limits<double>::quiet_NaN()});
    manager.registerTask(task, 0);
    manager.runPass(100000);
    manager.runPass(100000);
    EXPECT_EQ(task->runs, 2);
    EXPECT_EQ(manager.getTaskCount(), 1u);
}

class CountingTask : public ITask {
public:
    double processTask() override
    {
        ++runs;
        return 1;
    }
    bool isFinished() override { return false; }
    std::atomic<int> runs{0};
};

TEST(TimedTaskManager, SingletonDispatcherRunsTasksAndStopsWithTheLastAccessor)
{
    auto task = boost::make_shared<CountingTask>();
    {
        auto manager = TimedTaskManager::getInstance();
        manager->registerTask(task, 0);
        for (int i = 0; i < 5000 && task->runs < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_GE(task->runs.load(), 3);
    }
    EXPECT_EQ(task.use_count(), 1); // the manager is gone with its list
}

// A task due every `period` ms that says when it has run `wanted` times, and
// how many passes the dispatcher had made by then: the passes before that run
// and the one it runs in, which the dispatcher counts only once the pass is
// over (read after the run, the count can still lack it).
class TickedTask : public ITask {
public:
    TickedTask(double period, int wanted, const TimedTaskManager& manager)
        : m_Period(period), m_Wanted(wanted), m_Manager(manager)
    { }
    double processTask() override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (++m_Runs == m_Wanted) {
            m_PassesByThen = m_Manager.passCount() + 1;
            m_Done.notify_all();
        }
        return m_Period;
    }
    bool isFinished() override { return false; }
    // The runs and the passes when the wanted run was made.
    std::pair<int, unsigned long> waitForRuns()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Done.wait(lock, [this] { return m_Runs >= m_Wanted; });
        return {m_Wanted, m_PassesByThen};
    }

private:
    double m_Period;
    int m_Wanted;
    const TimedTaskManager& m_Manager;
    int m_Runs = 0;
    unsigned long m_PassesByThen = 0;
    std::mutex m_Lock;
    std::condition_variable m_Done;
};

// The dispatcher's thread on the real tick: a 10 ms task and a 3 ms one run
// with one pass each (one sleep to the tick it is due at), neither with
// passes back to back through the last millisecond of every period, which
// were thousands per run, nor with a sleep to 1 ms before it and a pass after
// each tick of that millisecond, two wakes a period.
TEST(Dispatcher, PassesWithinTheLastMillisecondFollowTheTick)
{
    for (double period : {10.0, 3.0}) {
        SCOPED_TRACE(period);
        TimedTaskManager manager(true);
        auto task = boost::make_shared<TickedTask>(period, 30, manager);
        manager.registerTask(task, 0);
        const auto [runs, passes] = task->waitForRuns();
        EXPECT_GE(passes, static_cast<unsigned long>(runs));
        EXPECT_LE(passes, static_cast<unsigned long>(runs + runs / 4 + 3)) << runs << " runs";
    }
}

// Records the timing of the thread it runs on.
class TimingTask : public ITask {
public:
    double processTask() override
    {
        slack = tarnix::time::timerSlackNanos();
        slice = tarnix::time::sliceNanos();
        ran = true;
        return -1;
    }
    bool isFinished() override { return ran; }
    std::atomic<uint64_t> slack{0}, slice{0};
    std::atomic<bool> ran{false};
};

// The dispatcher's thread keeps to due times: its sleeps end when asked (no
// timer slack) and it asks a short slice; the thread that made the manager
// keeps its own.
TEST(Dispatcher, ItsThreadKeepsToDueTimes)
{
    const uint64_t ownSlack = tarnix::time::timerSlackNanos();
    const bool slicesShown = tarnix::time::sliceNanos() > 0;
    TimedTaskManager manager(true);
    auto task = boost::make_shared<TimingTask>();
    manager.registerTask(task, 0);
    for (int i = 0; i < 500 && !task->ran; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(task->ran);
    EXPECT_EQ(task->slack.load(), 1u);
    if (slicesShown) {
        EXPECT_EQ(task->slice.load(), tarnix::time::kDueTimeSliceNanos);
    }
    EXPECT_EQ(tarnix::time::timerSlackNanos(), ownSlack);
    EXPECT_NE(ownSlack, 1u);
}

} // namespace
