// The KVX API in one process: set-up, opening and closing, the argument checks
// of the commands and sends, the handler lists, and the simulated back end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <w32/clock.h>
#include <windows.h>

#include "kvxwin.h"
#include "support.hpp"

namespace {

// Drives the public KVX calls against simulated channels and checks results, handler calls and
// timing. The Api fixture writes kIni before a test and closes the handles after it; open_channel
// pairs the process hand-over with the open that consumes it. Tests that depend on time install a
// FakeClock, which makes the library's tick come from fake_now, and move it by hand or let it run
// on with each read. fake_now, the calls list and the channel table outlive a single test, so each
// test must leave its channels closed and its handlers removed.
std::atomic<ULONGLONG> fake_now{1000};
ULONGLONG fake_tick() { return fake_now.load(); }
// A tick that runs on by itself: each read of it is 1 ms later.
ULONGLONG running_tick() { return fake_now.fetch_add(1); }

// Holds the tick still for the life of the object and takes the fake source out again at the end,
// even when an ASSERT leaves the test early. The instances share fake_now, so only one may be
// alive at a time.
struct FakeClock {
    // The start value is stored before the source is installed, so no read through fake_tick sees
    // the time of an earlier test.
    explicit FakeClock(ULONGLONG start) { fake_now = start, W32SetTickSource(fake_tick); }
    ~FakeClock() { W32SetTickSource(nullptr); }
    void advance(ULONGLONG ms) { fake_now += ms; }
};

// Most sections exist for one row of OpenResults: "lower" has the type in the wrong case, "noip"
// lacks an IpAddress, and "[ spaced ]" has blanks inside its brackets.
const char *kIni = "[virt]\nInterfaceType=VIRTUAL\n"
                   "[virt2]\nInterfaceType=VIRTUAL\n"
                   "[lower]\nInterfaceType=kvx-usb\n"
                   "[usb]\nInterfaceType=KVX-USB\nSerialNumber=12345\n"
                   "[empty]\nInterfaceType=\n"
                   "[other]\nInterfaceType=CAN-FD\n"
                   "[noip]\nInterfaceType=SKORNET\nIpPort=1\n"
                   "[ spaced ]\nInterfaceType=VIRTUAL\n";

// The hand-over is repeated for every open because the library clears it when an open takes it.
// The check is an EXPECT since ASSERT cannot be used in a function that returns a value.
int open_channel(const char *section)
{
    EXPECT_EQ(KVX_InitLibrary(static_cast<int>(getpid())), 1);
    return KVX_OpenChannel(section);
}

class Api : public ::testing::Test {
protected:
    void SetUp() override { kvxtest::write_ini(kIni); }
    // Closes each possible handle without asking which are open; an inactive one just returns an
    // error. Without this, a test that stopped early would keep slot 0, and the next one would not
    // get the handle 0 it expects.
    void TearDown() override
    {
        for (int h = 0; h < KVX_MAX_CHANNELS; ++h)
            KVX_CloseChannel(h);
    }
};

// Runs first (test order within the program is the order of definition).
TEST(ApiFirst, InitParamsAreZeroUntilTheFirstOpenThenTheDefaults)
{
    // This test does not use the fixture, so it writes the configuration itself.
    kvxtest::write_ini(kIni);
    const unsigned char zero[18] = {};
    for (int h = 0; h < KVX_MAX_CHANNELS; ++h) {
        ASSERT_NE(KVX_GetInitParamsPtr(h), nullptr);
        EXPECT_EQ(std::memcmp(KVX_GetInitParamsPtr(h), zero, 18), 0) << h;
    }
    int h = open_channel("virt");
    ASSERT_EQ(h, 0);
    // The 13 values listed are followed by five zeros from the initializer, which makes up the 18
    // bytes compared.
    const unsigned char defaults[18] = {2, 0, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1C, 0x00};
    // The first open fills in the defaults of every slot, not just of the one it returns.
    for (int i = 0; i < KVX_MAX_CHANNELS; ++i)
        EXPECT_EQ(std::memcmp(KVX_GetInitParamsPtr(i), defaults, 18), 0) << i;
    EXPECT_EQ(KVX_CloseChannel(h), 0);
    EXPECT_EQ(KVX_GetInitParamsPtr(10), nullptr);
    EXPECT_EQ(KVX_GetInitParamsPtr(-1), nullptr);
}

TEST_F(Api, SetUpFunctions)
{
    EXPECT_STREQ(KVX_GetLibVersion(), "3.0.1.0");
    EXPECT_STREQ(KVX_GetInfo(-5, 3, 1), "3.0.1.0");
    EXPECT_EQ(KVX_Init(7), 0);
    EXPECT_EQ(KVX_Exit(7), 0);
    // A refused id leaves the pending hand-over untouched. It is 0 here, which does not match this
    // process, so the next open fails.
    EXPECT_EQ(KVX_InitLibrary(static_cast<int>(getpid()) + 1), 0);
    EXPECT_EQ(KVX_OpenChannel("virt"), KVX_ERR_DLL_INITIALIZATION) << "no accepted hand-over";
    EXPECT_EQ(KVX_InitLibrary(static_cast<int>(getpid())), 1);
    EXPECT_EQ(KVX_OpenChannel("virt"), 0);
    EXPECT_EQ(KVX_OpenChannel("virt"), KVX_ERR_DLL_INITIALIZATION) << "one hand-over, one open";
}

TEST_F(Api, OpenResults)
{
    const std::string long_name(250, 'x');
    // Each row opens a section and closes it again at once, which is why each successful one
    // expects handle 0.
    struct {
        const char *section;
        int result;
    } cases[] = {
        {"virt", 0},
        {"spaced", 0}, // a name is compared without the blanks at its ends, in the file and asked
        {" spaced ", 0},
        {"\tvirt ", 0},
        {"lower", KVX_ERR_WRONG_PARAMETERS}, // the type is compared exactly
        {"nosuchsection", KVX_ERR_WRONG_PARAMETERS},
        {"empty", KVX_ERR_WRONG_PARAMETERS},
        {"other", KVX_ERR_WRONG_PARAMETERS},
        {"noip", KVX_ERR_WRONG_PARAMETERS}, // empty IpAddress: no connection attempt
        {"usb", KVX_ERR_UNKNOWN}, // no driver has written its device-number map
        {long_name.c_str(), KVX_ERR_WRONG_PARAMETERS}, // its event names would not fit
    };
    for (const auto &c : cases) {
        int h = open_channel(c.section);
        EXPECT_EQ(h, c.result) << c.section;
        if (h >= 0)
            KVX_CloseChannel(h);
    }
    // A failed open uses up the hand-over.
    EXPECT_EQ(open_channel("noip"), KVX_ERR_WRONG_PARAMETERS);
    EXPECT_EQ(KVX_OpenChannel("virt"), KVX_ERR_DLL_INITIALIZATION);

    kvxtest::remove_ini();
    EXPECT_EQ(open_channel("virt"), KVX_ERR_NO_INIFILE_PRESENT);
}

// The child of a fork is a process of its own to the library (which keeps its
// id between calls): its hand-over takes its own id, not the parent's, and the
// parent's open channel is not active in it.
TEST_F(Api, AForkedChildIsAnotherProcess)
{
    const int h = open_channel("virt");
    ASSERT_EQ(h, 0);
    const int parent = static_cast<int>(getpid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each failed check sets its own bit, so the exit status tells which went wrong: 5 would
        // mean that the first and the third failed.
        int failed = 0;
        failed |= KVX_InitLibrary(parent) != 0 ? 1 : 0;
        failed |= KVX_InitLibrary(static_cast<int>(getpid())) != 1 ? 2 : 0;
        // The child inherits the open flag in kvx_local, but the slot's owner_pid is still the
        // parent's, so kvx_active does not accept the handle.
        failed |= KVX_CloseChannel(h) != KVX_ERR_CHANNEL_NOT_ACTIVE ? 4 : 0;
        // Leaves without returning to GoogleTest; otherwise the child would run TearDown and the
        // remaining tests a second time.
        _exit(failed);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's channel stays its own.
    EXPECT_EQ(KVX_CloseChannel(h), 0);
}

TEST_F(Api, AnOpenChannelHasItsNamedEvents)
{
    // Must come before the open: it shows that the event does not exist until a channel of the
    // section creates it.
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Global\\kvx_virt2Rd"), nullptr);
    int h = open_channel(" virt2 "); // the events take the section's trimmed name
    ASSERT_EQ(h, 0);
    HANDLE rx = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "Global\\kvx_virt2Rd");
    HANDLE tx = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "Global\\kvx_virt2Wr");
    ASSERT_NE(rx, nullptr);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(WaitForSingleObject(rx, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "receive event starts clear";
    EXPECT_EQ(WaitForSingleObject(tx, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "send event starts set";
    // Whoever shares the section's events learns of a pending reply.
    EXPECT_EQ(KVX_RequestCANState(h, 0), 0);
    // virtual_write sets the receive event as soon as it has noted the request, so the signal is
    // there before anything is read.
    EXPECT_EQ(WaitForSingleObject(rx, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    KVX_CAN_MSG f{};
    EXPECT_EQ(KVX_SendMsg(h, 0, &f), 0);
    KVX_MSG *m = KVX_Handle(h);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, KVX_MT_CAN_STATE) << "a sent frame is not echoed";
    // The test's own handles would keep the named events alive after the channel is closed.
    CloseHandle(rx);
    CloseHandle(tx);
}

TEST_F(Api, TenSlotsLowestFreeFirst)
{
    // The two sections alternate, so each is open in five slots at once: one section may serve
    // several channels.
    for (int i = 0; i < KVX_MAX_CHANNELS; ++i)
        ASSERT_EQ(open_channel(i % 2 ? "virt" : "virt2"), i);
    // With the file gone and the table full, the result shows which check comes first: the search
    // for a free slot.
    kvxtest::remove_ini();
    EXPECT_EQ(open_channel("virt"), KVX_ERR_NO_FREE_CHANNEL) << "even without kvxconf.ini";
    kvxtest::write_ini(kIni);
    // Slot 3 is now the only free one, so the next open has to return 3.
    EXPECT_EQ(KVX_CloseChannel(3), 0);
    EXPECT_EQ(KVX_CloseChannel(3), KVX_ERR_CHANNEL_NOT_ACTIVE);
    EXPECT_EQ(KVX_CloseChannel(10), KVX_ERR_CHANNEL_NOT_ACTIVE);
    EXPECT_EQ(KVX_CloseChannel(-1), KVX_ERR_CHANNEL_NOT_ACTIVE);
    EXPECT_EQ(open_channel("virt"), 3);
}

TEST_F(Api, ArgumentChecksOfCommandsAndSends)
{
    int h = open_channel("virt");
    ASSERT_EQ(h, 0);
    auto frame = [](unsigned id, unsigned char len) {
        KVX_CAN_MSG f{};
        f.id = id;
        f.length = len;
        return f;
    };
    using Send = int (*)(int, unsigned char, const KVX_CAN_MSG *);
    // The limits are those of 11-bit and 29-bit identifiers, 0x7FF and 0x1FFFFFFF. Rows that are
    // wrong in several ways fix the order of the checks: handle, then identifier, then length.
    struct {
        const char *what;
        Send send;
        int handle;
        unsigned id;
        unsigned char len;
        int result;
    } cases[] = {
        {"std largest id", KVX_SendMsg, h, 0x7FF, 8, 0},
        {"std id too big", KVX_SendMsg, h, 0x800, 0, KVX_ERR_CAN_WRONG_ID},
        {"std length 9", KVX_SendMsg, h, 0x100, 9, KVX_ERR_CAN_WRONG_LENGTH},
        {"id checked before length", KVX_SendMsg, h, 0x800, 9, KVX_ERR_CAN_WRONG_ID},
        {"ext largest id", KVX_SendXMsg, h, 0x1FFFFFFF, 0, 0},
        {"ext id too big", KVX_SendXMsg, h, 0x20000000, 0, KVX_ERR_CAN_WRONG_ID},
        {"ext length 9", KVX_SendXMsg, h, 1, 9, KVX_ERR_CAN_WRONG_LENGTH},
        {"rtr largest id", KVX_SendRTR, h, 0x7FF, 8, 0},
        {"rtr id too big", KVX_SendRTR, h, 0x800, 0, KVX_ERR_CAN_WRONG_ID},
        {"rtr length 9", KVX_SendRTR, h, 1, 9, KVX_ERR_CAN_WRONG_LENGTH},
        {"xrtr largest id", KVX_SendXRTR, h, 0x1FFFFFFF, 0, 0},
        {"xrtr id too big", KVX_SendXRTR, h, 0x20000000, 0, KVX_ERR_CAN_WRONG_ID},
        {"xrtr length 9", KVX_SendXRTR, h, 1, 9, KVX_ERR_CAN_WRONG_LENGTH},
        {"closed handle before id", KVX_SendMsg, 5, 0x800, 9, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"handle 10", KVX_SendXMsg, 10, 0, 0, KVX_ERR_CHANNEL_NOT_ACTIVE},
        {"handle -1", KVX_SendRTR, -1, 0, 0, KVX_ERR_CHANNEL_NOT_ACTIVE},
    };
    for (const auto &c : cases) {
        KVX_CAN_MSG f = frame(c.id, c.len);
        EXPECT_EQ(c.send(c.handle, 0, &f), c.result) << c.what;
    }

    // The buffer has 48 bytes, so the refused length of 48 still describes real memory; 47 is the
    // largest length accepted.
    unsigned char data[48] = {};
    EXPECT_EQ(KVX_PutUser(h, data, 47), 0);
    EXPECT_EQ(KVX_PutUser(h, data, 48), KVX_ERR_IO_TRANSFER);
    EXPECT_EQ(KVX_PutFirmware(h, data, 47), 0);
    EXPECT_EQ(KVX_PutFirmware(h, data, 48), KVX_ERR_IO_TRANSFER);
    EXPECT_EQ(KVX_PutUser(4, data, 1), KVX_ERR_CHANNEL_NOT_ACTIVE);

    // Every other command is taken by the simulated interface.
    EXPECT_EQ(KVX_CANInit(h, 1), 0);
    EXPECT_EQ(KVX_CANExit(h, 0), 0);
    EXPECT_EQ(KVX_Control(h, 0x1D05), 0);
    EXPECT_EQ(KVX_ClearMSGQueue(h), 0);
    EXPECT_EQ(KVX_ClearCMDQueue(h, 0), 0);
    // The 0 is what virtual_write returns for request types without a case of their own, not a
    // count of waiting messages.
    EXPECT_EQ(KVX_GetMSGQueueCnt(h), 0);
    for (int closed : {3, 10, -1}) {
        EXPECT_EQ(KVX_CANInit(closed, 0), KVX_ERR_CHANNEL_NOT_ACTIVE);
        EXPECT_EQ(KVX_Control(closed, 5), KVX_ERR_CHANNEL_NOT_ACTIVE);
        EXPECT_EQ(KVX_RequestCANState(closed, 0), KVX_ERR_CHANNEL_NOT_ACTIVE);
        // This call reports a closed handle as a time-out, unlike the commands above, and
        // KVX_Handle returns the same null as for an empty channel.
        EXPECT_EQ(KVX_GetCANState(closed), KVX_ERR_TRANSMISSION_TIMEOUT);
        EXPECT_EQ(KVX_Handle(closed), nullptr);
        EXPECT_EQ(KVX_WaitForEvent(closed, 10, 1), KVX_ERR_CHANNEL_NOT_ACTIVE);
    }

    // Information requests and texts.
    EXPECT_EQ(KVX_RequestInfo(h, 0, 7, 7), KVX_ERR_SERVICE_NOT_SUPPORTED);
    EXPECT_EQ(KVX_RequestInfo(h, 0, 3, 1), KVX_ERR_SERVICE_NOT_SUPPORTED);
    EXPECT_EQ(KVX_RequestInfo(h, 0, 7, 1), KVX_ERR_NO_MATCHING_INTERFACE)
        << "passes the check; refused by the simulated interface";
    // Source and kind are judged before the state of the channel: closed handle 5 gives
    // NOT_APPLICABLE for 3/2 but the channel text for 1/1. The TIMEOUT rows are open channels
    // whose information request the simulated interface refuses.
    struct {
        int handle;
        unsigned char source, kind;
        const char *text;
    } infos[] = {
        {h, 7, 7, "Unknown source or type"},
        {h, 3, 1, "3.0.1.0"},
        {5, 3, 2, "NOT_APPLICABLE"},
        {10, 1, 1, "NOT_APPLICABLE"},
        {5, 1, 1, "!! KVX_GetInfo: CHANNEL NOT_ACTIVE !!"},
        {h, 1, 1, "TIMEOUT"},
        {h, 2, 2, "TIMEOUT"},
    };
    for (const auto &c : infos)
        EXPECT_STREQ(KVX_GetInfo(c.handle, c.source, c.kind), c.text) << int(c.handle) << "/" << int(c.source);
}

// The handlers append here in the order they are called; a test clears it before the next read it
// wants to check.
std::vector<std::string> calls;
// Notes the handle and the record type, so "A0:1" is handler A on channel 0 with a standard data
// frame. The comma expression makes the handler return 0.
int KVX_CALLBACK handler_a(int h, const KVX_MSG *m)
{
    return calls.push_back("A" + std::to_string(h) + ":" + std::to_string(m->type)), 0;
}
int KVX_CALLBACK handler_b(int h, const KVX_MSG *) { return calls.push_back("B" + std::to_string(h)), 0; }
int KVX_CALLBACK handler_ex(int h, const KVX_MSG *, int user) { return calls.push_back("X" + std::to_string(user)), 0; }

TEST_F(Api, HandlerLists)
{
    // Installed before the open, because opening stores the current tick as the time of the last
    // frame. The first frame is then due at 50101.
    FakeClock clock(50000);
    int h = open_channel("virt");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(KVX_AddHandler(h, handler_a), 0);
    EXPECT_EQ(KVX_AddHandler(h, handler_b), 0);
    EXPECT_EQ(KVX_AddHandlerEx(h, handler_ex, 42), 0);
    EXPECT_EQ(KVX_AddHandlerEx(7, handler_ex, 1), 0) << "a closed channel may get extended handlers";
    EXPECT_EQ(KVX_AddHandler(7, handler_a), KVX_ERR_CHANNEL_NOT_ACTIVE);
    EXPECT_EQ(KVX_AddHandlerEx(10, handler_ex, 1), KVX_ERR_CHANNEL_NOT_ACTIVE);

    EXPECT_EQ(KVX_Handle(h), nullptr) << "nothing to read: no handler runs";
    EXPECT_TRUE(calls.empty());
    clock.advance(101);
    ASSERT_NE(KVX_Handle(h), nullptr);
    // The handlers were added in the order A, B, extended and run in reverse; 42 is the user value
    // given when the extended one was added.
    EXPECT_EQ(calls, (std::vector<std::string>{"X42", "B0", "A0:1"})) << "newest first";

    calls.clear();
    EXPECT_EQ(KVX_RemoveHandler(h, handler_b), 0);
    EXPECT_EQ(KVX_RemoveHandler(h, handler_b), -1);
    EXPECT_EQ(KVX_RemoveHandlerEx(h, handler_ex), 0);
    EXPECT_EQ(KVX_RemoveHandlerEx(h, handler_ex), -1);
    // Takes off the handler that was put on closed channel 7 above, so that it does not stay for
    // later tests.
    EXPECT_EQ(KVX_RemoveHandlerEx(7, handler_ex), 0);
    EXPECT_EQ(KVX_RemoveHandler(10, handler_a), KVX_ERR_CHANNEL_NOT_ACTIVE);
    clock.advance(101);
    ASSERT_NE(KVX_Handle(h), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"A0:1"}));
    EXPECT_EQ(KVX_RemoveHandler(h, handler_a), 0);

    // The same function fills all the places: repeated registrations are kept separately, and each
    // counts towards the limit.
    for (int i = 0; i < KVX_MAX_HANDLERS; ++i)
        ASSERT_EQ(KVX_AddHandler(h, handler_a), 0) << i;
    EXPECT_EQ(KVX_AddHandler(h, handler_b), -1) << "the 21st";
    EXPECT_EQ(KVX_RemoveHandler(h, handler_a), 0);
    EXPECT_EQ(KVX_AddHandler(h, handler_b), 0);
    // One call removes one registration, so the loop goes on until none of handler_a is left.
    while (KVX_RemoveHandler(h, handler_a) == 0) { }
    EXPECT_EQ(KVX_RemoveHandler(h, handler_b), 0);
    calls.clear();
}

TEST_F(Api, SimulatedInterfaceFramesAndReplies)
{
    FakeClock clock(0xFFFFFF00ull); // close to the wrap of the 32-bit tick
    int h = open_channel("virt");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(KVX_Handle(h), nullptr);
    clock.advance(100);
    EXPECT_EQ(KVX_Handle(h), nullptr) << "100 ms is not more than 100 ms";
    clock.advance(1);
    KVX_MSG *m = KVX_Handle(h);
    ASSERT_NE(m, nullptr);
    // The start 0xFFFFFF00 plus the 101 ms advanced. That is 4294967141 ms, so the record carries
    // 4294967 seconds and 141000000 nanoseconds.
    const DWORD tick = 0xFFFFFF65u;
    EXPECT_EQ(m->type, 1);
    EXPECT_EQ(m->length, 13);
    EXPECT_EQ(m->aux, 0);
    EXPECT_EQ(m->ts_sec, tick / 1000);
    EXPECT_EQ(m->ts_nsec, (tick % 1000) * 1000000u);
    // The identifier 0x7FF in little-endian order, the length 4, and then the eight data bytes,
    // four of them unused.
    const unsigned char payload[13] = {0xFF, 0x07, 0, 0, 4, 0x01, 0x02, 0x10, 0x20, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(m->payload, payload, 13), 0);
    EXPECT_EQ(KVX_Handle(h), nullptr);

    // The 32-bit tick goes from 0xFFFFFF65 to 0x2D. The unsigned difference is still 200, which is
    // more than 100, so a frame is due.
    clock.advance(200); // past the wrap of the tick: frames keep coming
    ASSERT_NE(KVX_Handle(h), nullptr);
    EXPECT_EQ(KVX_Handle(h), nullptr);

    // Replies come before frames; parameters before state.
    KVX_INIT_PARAMS *p = KVX_GetInitParamsPtr(h);
    // The pointer leads into the shared slot itself, so the changed values appear in the parameter
    // reply without another call.
    p->btr0 = 0x03;
    p->outp_contr = 0xDA;
    // Makes a frame due as well, so that the three reads below show the order among all three
    // kinds of record.
    clock.advance(500);
    // The state is requested first and yet answered second: virtual_read looks at the parameter
    // flag before the state flag, whatever the order of the requests.
    EXPECT_EQ(KVX_RequestCANState(h, 0), 0);
    EXPECT_EQ(KVX_RequestCANParams(h, 0), 0);
    m = KVX_Handle(h);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, KVX_MT_CAN_PARAMS);
    EXPECT_EQ(m->length, 18);
    EXPECT_EQ(std::memcmp(m->payload, p, 18), 0);
    m = KVX_Handle(h);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, KVX_MT_CAN_STATE);
    EXPECT_EQ(m->payload[0], 0);
    m = KVX_Handle(h);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, KVX_MT_STD_DATA);
    EXPECT_EQ(KVX_GetCANState(h), 0);
}

TEST_F(Api, PollsGiveUpAfterFiveSeconds)
{
    FakeClock clock(1000);
    int h = open_channel("virt");
    ASSERT_EQ(h, 0);
    // On a held tick the wait would never reach its limit. With this source each look at the clock
    // costs 1 ms, so five seconds pass without real waiting.
    W32SetTickSource(running_tick);
    EXPECT_EQ(KVX_WaitForMType(h, KVX_MT_INFO), nullptr);
    // The start at 1000 plus the 5000 ms limit; the reads of the tick alone have moved it this
    // far.
    EXPECT_GE(fake_now.load(), 6000u);
    EXPECT_EQ(KVX_WaitForMType(10, KVX_MT_STD_DATA), nullptr);
}

TEST_F(Api, WaitingOnASimulatedChannel)
{
    int h = open_channel("virt");
    ASSERT_EQ(h, 0);
    using clock = std::chrono::steady_clock;
    // The result does not matter here. The event is named after the section, so a signal from
    // earlier use could otherwise end the next wait too soon.
    KVX_WaitForEvent(h, 0, KVX_WAIT_RECEIVE); // takes a signal left on the shared event
    auto t0 = clock::now();
    // The result is the bit of the event that came, 1 for receive and 2 for send; 0 means that the
    // time ran out.
    EXPECT_EQ(KVX_WaitForEvent(h, 2000, KVX_WAIT_RECEIVE), 1) << "returns when the next frame is due";
    // Ended by the frame (one is due every 100 ms), not by its time-out.
    EXPECT_LT(clock::now() - t0, std::chrono::milliseconds(2000));
    {
        // On a held tick the frame now due is read, and no other is due after it.
        FakeClock held(GetTickCount64());
        // Reading the frame sets its time to the held tick, so kvx_virtual_due_in then gives 100 +
        // 1 - 0 = 101 ms and the wait below finds nothing.
        EXPECT_NE(KVX_Handle(h), nullptr);
        EXPECT_EQ(KVX_WaitForEvent(h, 0, KVX_WAIT_RECEIVE), 0) << "nothing due right after a frame";
    }

    EXPECT_EQ(KVX_RequestCANParams(h, 0), 0);
    {
        // A pending reply ends the wait at once: on a tick that runs on by
        // reading it, well before the next frame (100 ms) is due.
        FakeClock tick(GetTickCount64());
        W32SetTickSource(running_tick);
        const ULONGLONG before = fake_now.load();
        EXPECT_EQ(KVX_WaitForEvent(h, 2000, KVX_WAIT_RECEIVE), 1) << "a pending reply";
        // Each read of the tick adds 1, so the difference counts the reads made: under 50 shows
        // that the reply ended the wait, not the next frame.
        EXPECT_LT(fake_now.load() - before, 50u);
    }
    ASSERT_NE(KVX_Handle(h), nullptr);

    // Repeated because a wait may use up the signal; each new wait has the simulated interface set
    // the send event again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KVX_WaitForEvent(h, 100, KVX_WAIT_SEND), 2) << "the simulated interface always takes requests";
    // The mask must contain the receive or the send bit: 4 is neither, and 0 asks for nothing.
    EXPECT_EQ(KVX_WaitForEvent(h, 100, 4), KVX_ERR_WRONG_PARAMETERS);
    EXPECT_EQ(KVX_WaitForEvent(h, 100, 0), KVX_ERR_WRONG_PARAMETERS);
}

} // namespace

// kvxtest::isolate runs before the first test because the channel table is mapped once, at the
// first library call that needs it, and keeps that mapping for the life of the process.
int main(int argc, char **argv)
{
    kvxtest::isolate("kvx_api");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
