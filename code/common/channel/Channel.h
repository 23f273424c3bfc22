#pragma once
// One open CAN channel: a KVX channel opened by the name of its kvxconf.ini
// section, a receive thread that takes messages from the interface, a send
// thread that empties a bounded send queue onto it, and a fan-out that hands
// every received and every sent message to the channel's listeners.
//
// Lock order where two are held: the receive lock of all channels, then the
// handle lock or the filter lock (receive thread); the queue lock, then the
// handle lock (send thread); the pending list, then the active list, then the
// dirty lock (list upkeep). Listeners are called with no channel lock held,
// except the process-wide receive lock on the receive thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvxwin.h"

#include "conditions/ConditionOperand.h"
#include "listeners/ChannelListener.h"
#include "logging/Logger.h"

namespace tarnix::channel {

// One message inside a channel: an element of the send queue and the
// argument of the fan-out.
struct message {
    KVX_MSG msg;
    listeners::LISTENER_STATE state;
    int32_t tag;
};

// One entry of a listener list. An entry flagged for removal is not called
// any more; unregistering waits for a call of it in progress on another
// thread, so that the listener may be destroyed right afterwards. A caller
// counts its call in before it looks at the flag and the remover sets the
// flag before it looks at the count, so one of them always sees the other;
// the lock only pairs the remover's wait with the caller's wake-up.
struct listener_settings {
    explicit listener_settings(listeners::ChannelListener* l) : listener(l), batchEnds(l->wantsBatchEnds()) { }
    listeners::ChannelListener* listener;
    // Told of the ends of receive batches (asked once, at the registration).
    const bool batchEnds;
    std::atomic<bool> removed{false};
    std::mutex callLock;
    std::condition_variable callDone;
    std::atomic<int> callsInProgress{0};
};

// The active list as one channel thread last copied it, taken again only
// when the list has changed since.
struct listener_snapshot {
    uint64_t version = ~uint64_t{0};
    std::vector<std::shared_ptr<listener_settings>> entries;
};

class Channel {
public:
    static constexpr size_t kMaxQueued = 1000;
    static constexpr int kBatch = 100;
    static constexpr int kWaitMs = 150;
    // The shortest time from a receive wake that took more than one message
    // to the next: a message on a busy bus waits at most this long beyond
    // the wake it would have had, well within the millisecond tick of the
    // stamps.
    static constexpr std::chrono::microseconds kGather{250};

    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // 0, or the negative KVX code.
    int open(const std::string& section, unsigned int baudrate, bool active);
    int open(const std::string& section, const KVX_INIT_PARAMS* params);

    int canInit();
    int setBaudrate(unsigned int baudrate);
    int setInitParams(const KVX_INIT_PARAMS* params);
    int setListenOnly(bool listenOnly);
    void getInitParams(KVX_INIT_PARAMS* params);
    double getBaudrate() const { return m_Baudrate.load(); }

    int start();
    void stop();
    int suspend();
    int resume();
    void enableReceiving(bool enable);
    void enableFilter(bool enable) { m_FilterEnabled = enable; }

    std::string getDevice() const;
    bool getState() const { return m_Section != nullptr; }
    int getHandle() const { return m_Handle; }
    int32_t getTxErrorCnt() const { return m_TxErrorCnt.load(); }
    void resetTxErrorCnt() { m_TxErrorCnt = 0; }

    int registerListener(listeners::ChannelListener* listener);
    int unregisterListener(listeners::ChannelListener* listener);
    int unregisterAllListener();

    // 1 stopped, 2 suspended, 3 queue full, 0 queued.
    int queueMsg(const KVX_CAN_MSG& frame, bool extended, bool remote, int tag);
    int queueMsg(const KVX_CAN_MSG& frame, uint8_t type, int tag);
    void clearSendQueue();

    // The filter: a received CAN frame for which the condition is true is
    // dropped before the fan-out. The channel owns the condition.
    void setCondition(conditions::ConditionOperand* condition);
    // Adds the identifier to the filter: the condition becomes the identifier's
    // condition, or an or of the old condition and it. 0 when not open, else 1.
    int addFilterId(uint32_t identifier, bool extended);
    bool removeCondition();
    conditions::ConditionOperand* getCondition();

    // Register values for a bit rate: btr0 in the high byte, btr1 in the low
    // byte, or 0 when no setting comes close enough.
    static int calculateBaudrate(int rate, int clock);

private:
    void receive();
    void send();
    void notifyListener(message& m, listener_snapshot& snapshot);
    // Tells every listener of the snapshot that a receive batch ended (idle:
    // the wait timed out with none).
    void endBatch(listener_snapshot& snapshot, bool idle);
    // The active list into the snapshot, when it changed since it was taken.
    void takeListenerList(listener_snapshot& snapshot);
    void cleanListeners();
    // A short pause after a failed wait, so that a failing interface does not
    // keep a channel thread spinning.
    void pauseAfterFailedWait();
    // The time since the program's start in a message's stamp fields.
    struct Stamp {
        uint32_t seconds = 0;
        uint32_t nanoseconds = 0;
    };
    static Stamp now();
    static void stamp(KVX_MSG& msg, const Stamp& at);
    void stamp(KVX_MSG& msg) const { stamp(msg, now()); }
    // The KVX send call for the message's frame type, under the handle lock.
    int putOnInterface(const message& m);
    // Fans out the messages queueMsg put on the interface itself; called on
    // the send thread with the queue lock held in lock, which it leaves
    // unlocked when there were any. True when there were.
    bool fanOutDirectSends(std::unique_lock<std::mutex>& lock, listener_snapshot& listeners);
    void writeInitBlock(bool active, unsigned int baudrate);
    // The end of both opens: controller initialisation, then the channel is open.
    int initialiseAndSwitchOn(const std::string& section);

    logging::Logger m_Logger;
    std::unique_ptr<std::string> m_Section;
    std::atomic<int32_t> m_TxErrorCnt{0};
    std::thread m_ReceiveThread;
    std::thread m_SendThread;
    std::condition_variable m_SendWakeUp;
    std::mutex m_ReceiveResumeLock;
    std::condition_variable m_ReceiveResume;
    std::mutex m_SendResumeLock;
    std::condition_variable m_SendResume;
    std::mutex m_HandleLock;
    std::mutex m_QueueLock;
    std::mutex m_FilterLock;
    std::atomic<double> m_Baudrate{0.0};
    int m_Handle = -1;
    std::atomic<bool> m_Stopped{true};
    std::atomic<bool> m_Suspended{true};
    std::atomic<bool> m_Receiving{true};
    std::atomic<bool> m_FilterEnabled{true};
    std::vector<std::unique_ptr<message>> m_SendQueue;
    // Put on the interface by queueMsg, waiting for the send thread's fan-out
    // (under the queue lock; counted with the queue against its bound).
    std::vector<std::unique_ptr<message>> m_DirectSent;
    // The send thread's own: the direct sends being fanned out, off the lock.
    std::vector<std::unique_ptr<message>> m_DirectFannedOut;
    std::mutex m_ActiveListLock;
    std::vector<std::shared_ptr<listener_settings>> m_ActiveList;
    std::mutex m_PendingListLock;
    std::vector<std::shared_ptr<listener_settings>> m_PendingList;
    std::atomic<bool> m_HasPending{false}; // set with the pending list's lock held
    std::atomic<uint64_t> m_ListVersion{0}; // counts the changes of the active list
    std::unique_ptr<conditions::ConditionOperand> m_Condition;
    std::atomic<bool> m_HasCondition{false}; // set with the filter lock held
    std::mutex m_DirtyLock;
    std::atomic<bool> m_ListenersDirty{false};
    std::mutex m_PauseLock;
    std::condition_variable m_PauseWake;

    // Held by the receive thread of every channel for a whole batch, so that
    // the receive batches of all channels run one after another.
    static std::mutex m_MKVXHandle;
};

} // namespace tarnix::channel
