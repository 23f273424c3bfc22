// The triggered trace on live traffic: channel A sends, the trace runs on
// channel B of the same simulated bus. Pre- and post-trigger counts, single
// mode, appended recordings, starts and stops by hand, and recordings started
// and stopped on the receive thread while the send thread writes.

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "bus_channels.h"
#include "conditions/Conditions.h"
#include "recorder.h"
#include "tasks/CountSendTask.h"
#include "tasks/TimedTaskManager.h"
#include "trace/TraceFileGuard.h"
#include "trace/TriggeredTraceListener.h"

using namespace kvxtest;
using tarnix::conditions::CanIdCondition;
using tarnix::listeners::ITriggeredTraceListenerListener;
using tarnix::listeners::TriggeredTraceListener;
namespace fs = std::filesystem;

namespace {

struct TraceObserver : ITriggeredTraceListenerListener {
    std::atomic<int> starts{0}, stops{0};
    void startTracing() override { ++starts; }
    void stopTracing() override { ++stops; }
};

using w32::testing::readFile;

// The file as a list: "[" for a header, "]" for a trailer, the identifier
// for a frame line, with "@" after it when the first frame line of a
// recording is stamped at time zero (later lines may share that stamp).
std::vector<std::string> outline(const fs::path& p)
{
    std::vector<std::string> out;
    std::istringstream in(readFile(p));
    std::string line;
    static const std::regex frameLine(R"(^[RT]x (SD|SR|XD|XR) (\d{9}) (\d{9}) (0x[0-9A-F]{8}|\d{9}) \d .*\r$)");
    while (std::getline(in, line)) {
        std::smatch m;
        const bool first = !out.empty() && out.back() == "[";
        if (line.rfind("Start trace on ", 0) == 0)
            out.push_back("[");
        else if (line == "Stop trace\r")
            out.push_back("]");
        else if (std::regex_match(line, m, frameLine))
            out.push_back(std::to_string(std::stoul(m[4].str(), nullptr, m[4].str()[1] == 'x' ? 16 : 10)) +
                          (first && m[2].str() == "000000000" && m[3].str() == "000000000" ? "@" : ""));
        else
            out.push_back("?" + line);
    }
    return out;
}

class TriggeredTrace : public BusChannels {
protected:
    void SetUp() override
    {
        BusChannels::SetUp();
        a->start();
        b->start();
    }
    // Sends the identifiers from A and waits until B's listener registered
    // last has seen them all.
    void send(std::initializer_list<uint32_t> ids, Recorder& last)
    {
        size_t before = last.count(receivedFrame);
        for (uint32_t id : ids)
            ASSERT_EQ(a->queueMsg(frame(id), false, false, 0), 0);
        ASSERT_TRUE(last.waitFor(before + ids.size(), receivedFrame, 20));
    }
    fs::path file() const { return dir / "t.trace"; }
};

TEST_F(TriggeredTrace, PreTriggerMessagesGoAheadOfTheTrigger)
{
    CanIdCondition start(0x100);
    Recorder last;
    {
        TriggeredTraceListener t(b, file().string(), true, &start, nullptr, false, false, 3, 0);
        b->registerListener(&last);
        send({1, 2, 3, 4, 0x100}, last);
        b->stop(); // every message handed over has been written
    }
    // The oldest buffered message is time zero of the file.
    EXPECT_EQ(outline(file()), (std::vector<std::string>{"[", "2@", "3", "4", "256", "]"}));
}

TEST_F(TriggeredTrace, TriggerThatAlsoStopsWritesEachMessageOnce)
{
    CanIdCondition id(0x100);
    Recorder last;
    TraceObserver observer;
    {
        TriggeredTraceListener t(b, file().string(), true, &id, &id, false, false, 2, 0);
        t.registerListener(&observer);
        b->registerListener(&last);
        send({1, 2, 3, 0x100, 5}, last);
        b->stop();
        EXPECT_FALSE(t.isTracing());
    }
    EXPECT_EQ(outline(file()), (std::vector<std::string>{"[", "2@", "3", "256", "]"}));
    EXPECT_EQ(observer.starts, 1);
    EXPECT_EQ(observer.stops, 1);
}

TEST_F(TriggeredTrace, PostTriggerCountRecordsTheMessagesAfterTheStop)
{
    struct Case {
        uint32_t post;
        std::vector<std::string> file;
    };
    const std::vector<Case> cases = {
        {0, {"[", "256@", "6", "512", "]"}},
        {1, {"[", "256@", "6", "512", "7", "8", "]"}},
        {2, {"[", "256@", "6", "512", "7", "8", "9", "]"}},
    };
    for (const Case& c : cases) {
        CanIdCondition start(0x100), stop(0x200);
        Recorder last;
        const fs::path f = dir / ("post" + std::to_string(c.post) + ".trace");
        {
            TriggeredTraceListener t(b, f.string(), true, &start, &stop, false, true, 0, c.post);
            b->registerListener(&last);
            send({1, 0x100, 6, 0x200, 7, 8, 9, 10}, last);
            b->unregisterListener(&last);
        }
        EXPECT_EQ(outline(f), c.file) << "post-trigger " << c.post;
    }
}

TEST_F(TriggeredTrace, SingleModeRecordsOnceOtherwiseRecordingsAreAppended)
{
    for (bool single : {true, false}) {
        CanIdCondition start(0x100), stop(0x200);
        Recorder last;
        TraceObserver observer;
        const fs::path f = dir / (single ? "single.trace" : "multi.trace");
        std::ofstream(f, std::ios::binary) << "old content\r\n";
        {
            TriggeredTraceListener t(b, f.string(), true, &start, &stop, false, single, 0, 0);
            t.registerListener(&observer);
            b->registerListener(&last);
            send({0x100, 1, 0x200, 0x100, 2, 0x200, 3}, last);
            b->unregisterListener(&last);
        }
        if (single) {
            EXPECT_EQ(outline(f), (std::vector<std::string>{"[", "256@", "1", "512", "]"}));
            EXPECT_EQ(observer.starts, 1);
        } else {
            // The first recording truncates, the second appends with its own time zero.
            EXPECT_EQ(outline(f),
                      (std::vector<std::string>{"[", "256@", "1", "512", "]", "[", "256@", "2", "512", "]"}));
            EXPECT_EQ(observer.starts, 2);
        }
        EXPECT_EQ(observer.stops, observer.starts.load());
    }
}

TEST_F(TriggeredTrace, StartAndStopByHand)
{
    Recorder beforeStart, afterStart;
    TraceObserver observer;
    {
        TriggeredTraceListener t(b, file().string(), true, nullptr, nullptr, true, false, 2, 0);
        t.registerListener(&observer);
        b->registerListener(&beforeStart);
        send({1, 2, 3}, beforeStart); // buffered: 2 and 3
        ASSERT_TRUE(t.startTracing(nullptr, tarnix::listeners::LS_START));
        EXPECT_TRUE(t.isTracing());
        b->registerListener(&afterStart); // after the writer
        send({4, 5}, afterStart);
        t.stopTracing(nullptr, tarnix::listeners::LS_STOP);
        EXPECT_FALSE(t.isTracing());
        send({6}, afterStart);
        b->stop();
    }
    EXPECT_EQ(outline(file()), (std::vector<std::string>{"[", "2@", "3", "4", "5", "]"}));
    EXPECT_EQ(observer.starts, 1);
    EXPECT_EQ(observer.stops, 1);
    // Decimal style.
    EXPECT_NE(readFile(file()).find("Rx SD 000000000 000000000 000000002 1  002\r\n"), std::string::npos);
}

TEST_F(TriggeredTrace, StartThatCannotWriteIsReported)
{
    TraceObserver observer;
    // A file in a folder that does not exist.
    TriggeredTraceListener t(b, (dir / "missing" / "t.trace").string(), true, nullptr, nullptr, false, false, 2, 0);
    t.registerListener(&observer);
    EXPECT_FALSE(t.startTracing(nullptr, tarnix::listeners::LS_START));
    EXPECT_EQ(observer.starts, 0);

    // A closed channel refuses the writer: the trigger starts nothing that is told.
    auto closed = boost::make_shared<tarnix::channel::Channel>();
    CanIdCondition start(0x100);
    TriggeredTraceListener u(closed, file().string(), true, &start, nullptr, false, false, 2, 0);
    u.registerListener(&observer);
    KVX_MSG m{};
    m.type = KVX_MT_STD_DATA;
    KVX_CAN_MSG f = frame(0x100);
    std::memcpy(m.payload, &f, sizeof f);
    u.messageReceived(&m);
    EXPECT_EQ(observer.starts, 0);
}

TEST_F(TriggeredTrace, AFileAReplayReadsIsNeverWritten)
{
    {
        std::ofstream(file(), std::ios::binary) << "Start trace on 2012-Jan-05 10:00:00\r\nStop trace\r\n";
    }
    const std::string before = readFile(file());
    const fs::path link = dir / "link.trace";
    fs::create_symlink(file(), link);
    TraceObserver observer;
    CanIdCondition start(0x100);
    // Armed on the file's other name: it is the same file.
    TriggeredTraceListener t(b, link.string(), true, &start, nullptr, false, false, 0, 0);
    t.registerListener(&observer);
    EXPECT_TRUE(tarnix::trace::TraceFileGuard::isArmed(file().string()));
    {
        tarnix::trace::TraceFileGuard read(file().string(), tarnix::trace::TraceFileGuard::READ);
        EXPECT_TRUE(tarnix::trace::TraceFileGuard::isRead(link.string()));
        EXPECT_FALSE(t.startTracing(nullptr, tarnix::listeners::LS_START));
        Recorder seen;
        b->registerListener(&seen);
        send({0x100, 0x100}, seen);
        b->unregisterListener(&seen);
        EXPECT_FALSE(t.isTracing());
        EXPECT_EQ(observer.starts, 0);
        // No other writer either.
        tarnix::listeners::TraceListener plain(b, false);
        EXPECT_FALSE(plain.initialize(file().string(), false, tarnix::time::Time()));
        EXPECT_EQ(readFile(file()), before);
    }
    // The read is over: the armed trigger records (overwriting, as chosen).
    EXPECT_FALSE(tarnix::trace::TraceFileGuard::isRead(file().string()));
    Recorder seen;
    b->registerListener(&seen);
    send({0x100}, seen);
    b->unregisterListener(&seen);
    EXPECT_EQ(observer.starts, 1);
    EXPECT_NE(readFile(file()), before);
}

TEST_F(TriggeredTrace, RecordingsComeAndGoWhileBothChannelThreadsWrite)
{
    // B sends all the time (its send thread writes Tx lines) while the frames
    // from A start and stop recordings on B's receive thread.
    CanIdCondition start(0x100), stop(0x200);
    TraceObserver observer;
    auto manager = tarnix::tasks::TimedTaskManager::getInstance();
    auto own = boost::make_shared<tarnix::tasks::CountSendTask>(b, frame(0x300, 8), false, false, 0, 1.0);
    {
        TriggeredTraceListener t(b, file().string(), true, &start, &stop, false, false, 4, 1);
        t.registerListener(&observer);
        manager->registerTask(own, 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) {
            a->queueMsg(frame(0x100), false, false, 0);
            a->queueMsg(frame(0x001), false, false, 0);
            a->queueMsg(frame(0x200), false, false, 0);
            a->queueMsg(frame(0x002), false, false, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            // Now and then by hand from this thread as well.
            if (observer.starts % 7 == 3)
                t.stopTracing(nullptr, tarnix::listeners::LS_STOP);
        }
        // Destroyed while B still sends and receives.
        a->queueMsg(frame(0x100), false, false, 0);
    }
    manager->unregisterTask(own);
    b->stop();
    EXPECT_GT(observer.starts, 2);
    size_t headers = 0, trailers = 0;
    for (const std::string& s : outline(file())) {
        ASSERT_NE(s[0], '?') << s; // no broken or interleaved line
        headers += s == "[";
        trailers += s == "]";
    }
    EXPECT_EQ(headers, trailers);
    EXPECT_EQ(headers, static_cast<size_t>(observer.starts.load()));
}

TEST_F(TriggeredTrace, AStartThatOpensNoFileKeepsTheOverwriteChoice)
{
    std::ofstream(file(), std::ios::binary) << "an earlier recording\r\n";
    {
        TriggeredTraceListener t(b, file().string(), true, nullptr, nullptr, false, false, 0, 0);
        ASSERT_TRUE(t.startTracing(nullptr, tarnix::listeners::LS_STOP));
        ASSERT_TRUE(t.startTracing(nullptr, tarnix::listeners::LS_START));
        b->stop();
    }
    EXPECT_EQ(readFile(file()).find("an earlier recording"), std::string::npos);
}

} // namespace
