// Every call on a channel while another thread closes it: the call either
// works on the open channel or gets the closed channel's answer; it never
// touches what the close takes away. Many rounds a call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvxwin.h"
#include "support.hpp"

namespace {

// Repeats one library call on a caller thread while the test thread closes the channel, and checks
// the answers of calls that began after the close. calls() gives the table of calls, each a lambda
// that turns its result into a long, with the answer due on a closed channel. Every round opens a
// new virtual channel, lets the caller run, closes, waits for two late calls and joins. The
// threads talk through atomics alone; answers of calls that overlap the close are not judged.
const char *kIni = "[virt]\nInterfaceType=VIRTUAL\n";

int noHandler(int, const KVX_MSG *) { return 0; }
int noHandlerEx(int, const KVX_MSG *, int) { return 0; }

// A call's result as a number: an int result as it is, a record as 1 (none
// 0), a text as 1 unless it is the closed channel's text (0).
struct Call {
    const char *name;
    std::function<long(int)> call;
    long closed; // the answer once the channel is closed
};

long record(KVX_MSG *m) { return m ? 1 : 0; }

const std::vector<Call> &calls()
{
    // The lambdas below capture nothing, and can use frame and bytes only because both are static.
    static const KVX_CAN_MSG frame = {0x123, 2, {0x11, 0x22}};
    static const unsigned char bytes[4] = {1, 2, 3, 4};
    // The table is built on the first use and lives on, so the reference returned stays valid.
    // KVX_GetCANState stands apart from the other int results: its answer on a closed channel is
    // the timeout error, not KVX_ERR_CHANNEL_NOT_ACTIVE.
    static const std::vector<Call> table = {
        {"KVX_Handle", [](int h) { return record(KVX_Handle(h)); }, 0},
        {"KVX_SendMsg", [](int h) { return long(KVX_SendMsg(h, 0, &frame)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_SendXMsg", [](int h) { return long(KVX_SendXMsg(h, 0, &frame)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_SendRTR", [](int h) { return long(KVX_SendRTR(h, 0, &frame)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_SendXRTR", [](int h) { return long(KVX_SendXRTR(h, 0, &frame)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_CANInit", [](int h) { return long(KVX_CANInit(h, 0)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_CANExit", [](int h) { return long(KVX_CANExit(h, 0)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_Control", [](int h) { return long(KVX_Control(h, 1)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_RequestCANParams", [](int h) { return long(KVX_RequestCANParams(h, 0)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_RequestCANState", [](int h) { return long(KVX_RequestCANState(h, 0)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_ClearMSGQueue", [](int h) { return long(KVX_ClearMSGQueue(h)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_ClearCMDQueue", [](int h) { return long(KVX_ClearCMDQueue(h, 0)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_GetMSGQueueCnt", [](int h) { return long(KVX_GetMSGQueueCnt(h)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_PutUser", [](int h) { return long(KVX_PutUser(h, bytes, 4)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_PutFirmware", [](int h) { return long(KVX_PutFirmware(h, bytes, 4)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_RequestInfo", [](int h) { return long(KVX_RequestInfo(h, 0, KVX_INFO_SRC_INTERFACE, KVX_INFO_VERSION)); },
         KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_AddHandler",
         [](int h) {
             const int rc = KVX_AddHandler(h, noHandler);
             // The handler is taken off again within the call, so that repeats do not pile up
             // handlers; the result reported is that of the adding.
             KVX_RemoveHandler(h, noHandler);
             return long(rc);
         },
         KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_AddHandlerEx then KVX_Handle",
         [](int h) {
             KVX_AddHandlerEx(h, noHandlerEx, 7);
             const long got = record(KVX_Handle(h));
             KVX_RemoveHandlerEx(h, noHandlerEx);
             return got;
         },
         0},
        {"KVX_WaitForEvent receive", [](int h) { return long(KVX_WaitForEvent(h, 2, KVX_WAIT_RECEIVE)); },
         KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_WaitForEvent send", [](int h) { return long(KVX_WaitForEvent(h, 2, KVX_WAIT_SEND)); },
         KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"KVX_WaitForMType",
         [](int h) {
             // The state is asked for first so that there is a message of this type to wait for.
             KVX_RequestCANState(h, 0);
             return record(KVX_WaitForMType(h, KVX_MT_CAN_STATE));
         },
         0},
        {"KVX_GetCANState", [](int h) { return long(KVX_GetCANState(h)); }, KVX_ERR_TRANSMISSION_TIMEOUT},
        {"KVX_GetInfo",
         [](int h) {
             // The closed channel is known by this exact text, which gives 0; a change of its
             // wording in the library must be made here too.
             return long(std::strcmp(KVX_GetInfo(h, KVX_INFO_SRC_INTERFACE, KVX_INFO_VERSION),
                                     "!! KVX_GetInfo: CHANNEL NOT_ACTIVE !!") != 0);
         },
         0},
        {"KVX_CloseChannel", [](int h) { return long(KVX_CloseChannel(h)); }, KVX_ERR_CHANNEL_NOT_ACTIVE},
    };
    return table;
}

int openVirtual()
{
    EXPECT_EQ(KVX_InitLibrary(static_cast<int>(getpid())), 1);
    return KVX_OpenChannel("virt");
}

} // namespace

TEST(CloseRace, EveryCallAgainstAConcurrentClose)
{
    kvxtest::write_ini(kIni);
    const int rounds = 150;
    for (const Call &c : calls()) {
        SCOPED_TRACE(c.name);
        // These two add up over all rounds of one call, while the atomics inside the loop start
        // afresh with each channel.
        std::atomic<int> wrongAfterClose{0}, closesThatWorked{0};
        for (int round = 0; round < rounds; ++round) {
            const int h = openVirtual();
            // A failed assertion leaves the test here, before the thread exists, so no running
            // thread is left behind.
            ASSERT_GE(h, 0);
            std::atomic<int> made{0};
            std::atomic<bool> closed{false}, stop{false};
            std::atomic<int> afterClose{0};
            std::thread caller([&] {
                while (!stop.load()) {
                    // The flag is read before the call. Read afterwards, it could be true for a
                    // call that began on the open channel, and a good answer would count as wrong.
                    const bool wasClosed = closed.load();
                    const long got = c.call(h);
                    // When the call under test is itself a close, either thread may be the one
                    // that gets 0, so both add to the same counter.
                    if (got == 0 && std::strcmp(c.name, "KVX_CloseChannel") == 0)
                        ++closesThatWorked;
                    if (wasClosed) {
                        if (got != c.closed)
                            ++wrongAfterClose;
                        ++afterClose;
                    }
                    ++made;
                }
            });
            // The close meets the calls at a point that moves from round to
            // round: after 0 to 4 calls began.
            const int before = round % 5;
            // made counts calls that have returned: round 7 gives before = 2, so the close starts
            // after two calls are through and may meet the third.
            while (made.load() < before)
                std::this_thread::yield();
            const int rc = KVX_CloseChannel(h);
            if (rc == 0)
                ++closesThatWorked;
            closed = true;
            // Waiting for two late calls makes sure that each round judges the closed answer;
            // stopping right after the close could end the caller before it made one. The wait
            // relies on the call returning on a closed channel.
            while (afterClose.load() < 2)
                std::this_thread::yield();
            stop = true;
            // The thread holds references to this round's locals, so it has to end before they go
            // out of scope.
            caller.join();
            // Whoever closed, the channel was closed once.
            EXPECT_EQ(KVX_CloseChannel(h), KVX_ERR_CHANNEL_NOT_ACTIVE);
        }
        EXPECT_EQ(wrongAfterClose.load(), 0);
        if (std::strcmp(c.name, "KVX_CloseChannel") == 0) {
            // Two threads closed in each of the 150 rounds, and exactly 150 successes are due: a
            // second success for one channel would raise the count, a round without one would
            // lower it.
            EXPECT_EQ(closesThatWorked.load(), rounds);
        }
    }
}

int main(int argc, char **argv)
{
    kvxtest::isolate("kvx_close_race");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
