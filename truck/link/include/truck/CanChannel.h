// The truck program's one CAN channel: opened by a dialog with its channel
// mode (bus bit rate and receiver) through the run-time binding of kvxwin,
// read by a receive thread that hands standard data frames to the receiver of
// the mode and keeps the link status; request code waits on the one reply event.
#pragma once

#include <atomic>
#include <cstdint>

#include "kvxlib.h"
#include <truck/Crc16.h>
#include <windows.h>

// A receiver of the channel's data frames; called on the receive thread.
class CanReceiver {
public:
    virtual ~CanReceiver() = default;
    virtual void OnCanMessage(const KVX_MSG* record) = 0;
};

enum CanLinkStatus : int {
    CAN_LINK_REMOVED = -1,
    CAN_LINK_IDLE = 0,
    CAN_LINK_DATA = 1,
    CAN_LINK_BUS_ERROR = 2,
    CAN_LINK_OTHER = 3,
};

extern int g_canHandle; // -1 when closed
extern int g_canMode; // CanChannelMode of the current opening
extern CanReceiver* g_canReceiver;
extern std::atomic<std::uint8_t> g_canStop;
extern std::atomic<int> g_canLinkStatus; // CanLinkStatus
extern HANDLE g_canReplyEvent; // auto-reset; exists while the channel is open

// The SJA1000 bus timing of a channel mode: 500 kbit/s for mode 3, 250 kbit/s
// for modes 2 and 8, 125 kbit/s for every other number.
void CanModeTiming(int mode, std::uint8_t* btr0, std::uint8_t* btr1);

bool OpenCanChannel(int mode, CanReceiver* receiver);
void CloseCanChannel();
