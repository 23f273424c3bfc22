#include "truck/CanChannel.h"

#include <thread>

#include "truck/LinkGlobals.h"

int g_canHandle = -1;
int g_canMode = 0;
CanReceiver* g_canReceiver = nullptr;
std::atomic<std::uint8_t> g_canStop{0};
// Reflects the latest record alone: a data record after a removal sets it back to CAN_LINK_DATA,
// and an empty poll leaves it as it was.
std::atomic<int> g_canLinkStatus{CAN_LINK_IDLE};
HANDLE g_canReplyEvent = nullptr;

namespace {

std::thread s_receiveThread;

const char* const kSections[] = {"CHAN00", "CHAN01", "CHAN02", "CHAN03"};

constexpr int kStopLookMs = 20;

// In mode 7, or one outside 0 to 11, data records still update the link status but reach no
// receiver.
bool modeHasReceiver(int mode) { return mode >= 0 && mode <= 11 && mode != 7; }

void CanReceiveThread()
{
    KVX_ClearMSGQueue(g_canHandle);
    while (!g_canStop) {
        const KVX_MSG* record = KVX_Handle(g_canHandle);
        if (record) {
            switch (record->type) {
            case 1:
                g_canLinkStatus = CAN_LINK_DATA;
                if (modeHasReceiver(g_canMode) && g_canReceiver)
                    g_canReceiver->OnCanMessage(record);
                break;
            case 24: g_canLinkStatus = CAN_LINK_REMOVED; break;
            case 23: g_canLinkStatus = CAN_LINK_BUS_ERROR; break;
            default: g_canLinkStatus = CAN_LINK_OTHER; break;
            }
            continue;
        }
        // Nothing waiting: sleep until the channel has something to read,
        // looking at the stop flag at least every 20 ms. A channel without
        // receive events is asked again at once, as before.
        if (KVX_WaitForEvent(g_canHandle, kStopLookMs, KVX_WAIT_RECEIVE) < 0)
            Sleep(0);
    }
    g_canStop = 0;
}

void StartReceiver()
{
    // Auto-reset and initially unsignalled: each signal releases one waiter.
    g_canReplyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    KVX_Control(g_canHandle, 5);
    KVX_Control(g_canHandle, 13);
    KVX_Control(g_canHandle, 29);
    KVX_RequestCANState(g_canHandle, 0);
    KVX_RequestCANParams(g_canHandle, 0);
    KVX_Handle(g_canHandle);
    g_canStop = 0;
    s_receiveThread = std::thread(CanReceiveThread);
}

} // namespace

// Only btr0 depends on the mode: 3 gives 0x00, 2 and 8 give 0x01, any other value 0x03.
void CanModeTiming(int mode, std::uint8_t* btr0, std::uint8_t* btr1)
{
    *btr0 = mode == 3 ? 0x00 : (mode == 2 || mode == 8) ? 0x01 : 0x03;
    *btr1 = 0x1C;
}

bool OpenCanChannel(int mode, CanReceiver* receiver)
{
    // One channel at a time: an earlier opening (running, or left
    // uninitialised) is closed first, its receive thread stopped.
    if (g_canHandle >= 0 || s_receiveThread.joinable())
        CloseCanChannel();
    // Set before the thread starts, because it reads both without a lock.
    g_canMode = mode;
    g_canReceiver = receiver;
    g_canHandle = -1;
    // The first section that opens wins, so CHAN01 is tried only after CHAN00 fails.
    for (const char* section : kSections) {
        g_canHandle = KVX_OpenChannel(section);
        if (g_canHandle >= 0)
            break;
    }
    if (g_canHandle < 0) {
        LinkMessageBox("Unable to Open USB channel\nTry reconnecting adapter into USB port");
        g_canHandle = -1;
        return false;
    }
    if (g_canReplyEvent) {
        CloseHandle(g_canReplyEvent);
        g_canReplyEvent = nullptr;
    }
    if (KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(g_canHandle)) {
        p->contr_type = KVX_CONTR_SJA1000;
        CanModeTiming(mode, &p->btr0, &p->btr1);
        p->outp_contr = 0xDA;
    }
    if (KVX_CANInit(g_canHandle, 0) != 0) {
        LinkMessageBox("Unable to Initialize CAN");
        // The handle stays open here with no thread running; the next open or close releases it.
        return false;
    }
    StartReceiver();
    return true;
}

void CloseCanChannel()
{
    g_canStop = 1;
    // The thread leaves its loop within one pass (at most one receive wait);
    // no KVX call of it may follow the close.
    if (s_receiveThread.joinable())
        s_receiveThread.join();
    if (g_canHandle >= 0) {
        KVX_Control(g_canHandle, 4);
        KVX_Control(g_canHandle, 12);
        KVX_Control(g_canHandle, 28);
        KVX_CANExit(g_canHandle, 0);
        KVX_CloseChannel(g_canHandle);
    }
    if (g_canReplyEvent) {
        CloseHandle(g_canReplyEvent);
        g_canReplyEvent = nullptr;
    }
    g_canHandle = -1;
    g_canLinkStatus = CAN_LINK_IDLE;
    g_canStop = 0;
}
