#include "channel/Channel.h"

#include "conditions/Conditions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "kvxlib.h"

#include "channel/FrameTypes.h"
#include "time/Time.h"
#include "time/TimingThread.h"

namespace tarnix::channel {

using listeners::LISTENER_STATE;
using logging::Logger;

std::mutex Channel::m_MKVXHandle;

namespace {

// Standard bit rates: kbit/s, btr0, btr1 (SJA1000 at 16 MHz).
const uint32_t unBaudrateArray[9][3] = {
    {1000, 0x00, 0x14}, {800, 0x00, 0x16}, {500, 0x00, 0x1C}, {250, 0x01, 0x1C}, {125, 0x03, 0x1C},
    {100, 0x04, 0x1C},  {50, 0x09, 0x1C},  {20, 0x18, 0x1C},  {10, 0x31, 0x1C},
};

constexpr size_t kInitBytes = 13;

// The entry of the listener being called on this thread, so that a listener
// that unregisters itself from its own callback does not wait for itself.
thread_local listener_settings* t_CallingEntry = nullptr;
// True on the receive thread while it hands out a batch.
thread_local bool t_InReceiveBatch = false;

} // namespace

Channel::Channel() : m_Logger("Channel") { }

Channel::~Channel()
{
    clearSendQueue();
    stop();
    unregisterAllListener();
    if (m_Handle >= 0) {
        std::lock_guard<std::mutex> lock(m_HandleLock);
        KVX_CloseChannel(m_Handle);
    }
    m_Condition.reset();
    m_Section.reset();
    m_Logger.logf(Logger::LL_NORMAL, "Channel closed.\n");
}

// ---------------------------------------------------------------- opening

void Channel::writeInitBlock(bool active, unsigned int baudrate)
{
    KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(m_Handle);
    if (!p)
        return;
    p->contr_type = KVX_CONTR_SJA1000;
    p->mode = active ? 0 : 2;
    p->acc_code0 = p->acc_code1 = p->acc_code2 = p->acc_code3 = 0x55;
    p->acc_mask0 = p->acc_mask1 = p->acc_mask2 = p->acc_mask3 = 0xFF;
    bool found = false;
    for (const auto& row : unBaudrateArray) {
        if (row[0] == baudrate) {
            p->btr0 = static_cast<unsigned char>(row[1]);
            p->btr1 = static_cast<unsigned char>(row[2]);
            found = true;
            break;
        }
    }
    if (!found) {
        int btr = calculateBaudrate(static_cast<int>(baudrate), 8000);
        if (btr != 0) {
            p->btr0 = static_cast<unsigned char>(btr >> 8);
            p->btr1 = static_cast<unsigned char>(btr & 0xFF);
        }
    }
    p->outp_contr = active ? 0xDA : 0x00;
}

int Channel::open(const std::string& section, unsigned int baudrate, bool active)
{
    m_Handle = KVX_OpenChannel(section.c_str());
    if (m_Handle < 0) {
        m_Logger.logf(Logger::LL_ERROR, "Channel %s couldn't be opened, error=%d\n", section.c_str(), m_Handle);
        return m_Handle;
    }
    writeInitBlock(active, baudrate);
    const int result = initialiseAndSwitchOn(section);
    if (result < 0)
        m_Logger.logf(Logger::LL_ERROR, "Initialization on Channel %s failed.\n", section.c_str());
    return result;
}

int Channel::open(const std::string& section, const KVX_INIT_PARAMS* params)
{
    m_Handle = KVX_OpenChannel(section.c_str());
    if (m_Handle < 0)
        return m_Handle;
    if (KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(m_Handle)) {
        p->contr_type = KVX_CONTR_SJA1000;
        std::memcpy(reinterpret_cast<unsigned char*>(p) + 1, reinterpret_cast<const unsigned char*>(params) + 1,
                    kInitBytes - 1);
    }
    return initialiseAndSwitchOn(section);
}

int Channel::initialiseAndSwitchOn(const std::string& section)
{
    const int result = canInit();
    if (result < 0)
        return result;
    // Delivery of CAN frames, of CAN-state messages and of bus-error messages.
    KVX_Control(m_Handle, 5);
    KVX_Control(m_Handle, 13);
    KVX_Control(m_Handle, 29);
    m_Section = std::make_unique<std::string>(section);
    m_Logger.logf(Logger::LL_NORMAL, "Channel %s opened.\n", section.c_str());
    return 0;
}

int Channel::canInit()
{
    clearSendQueue();
    if (const KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(m_Handle)) {
        const int brp = p->btr0 & 0x3F;
        const int sjw = p->btr0 >> 6;
        const int tseg1 = p->btr1 & 0x0F;
        const int tseg2 = (p->btr1 >> 4) & 7;
        m_Baudrate = 1000.0 / (static_cast<double>(tseg1 + 2 + tseg2 + 1) * (brp + 1) * (sjw + 1) / 8.0);
    }
    std::lock_guard<std::mutex> lock(m_HandleLock);
    KVX_ClearCMDQueue(m_Handle, 0);
    return KVX_CANInit(m_Handle, 0);
}

int Channel::setBaudrate(unsigned int baudrate)
{
    if (!getState())
        return 0;
    int btr = calculateBaudrate(static_cast<int>(baudrate), 8000);
    KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(m_Handle);
    if (p && btr != 0) {
        p->btr0 = static_cast<unsigned char>(btr >> 8);
        p->btr1 = static_cast<unsigned char>(btr & 0xFF);
    }
    canInit();
    return 1;
}

int Channel::setInitParams(const KVX_INIT_PARAMS* params)
{
    if (!getState())
        return 0;
    if (KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(m_Handle))
        std::memcpy(p, params, kInitBytes);
    return canInit() >= 0 ? 1 : 0;
}

int Channel::setListenOnly(bool listenOnly)
{
    if (!getState())
        return 0;
    if (KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(m_Handle))
        p->mode = listenOnly ? 2 : 0;
    canInit();
    return 1;
}

void Channel::getInitParams(KVX_INIT_PARAMS* params)
{
    if (const KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(m_Handle))
        std::memcpy(params, p, kInitBytes);
}

int Channel::calculateBaudrate(int rate, int clock)
{
    // A rate of 0 (or below) has no setting; it would divide by zero below.
    if (rate <= 0)
        return 0;
    const int sam = rate <= 100000 ? 1 : 0;
    clock >>= 1;
    int bestError = 1000000000;
    int d = 0;
    int brp = 0;
    for (int i = 4; i <= 49; ++i) {
        const int n = i / 2 + 1;
        const int g = clock / (n * rate) + (i % 2);
        if (g < 1 || g > 64)
            continue;
        const int error = std::abs(rate - clock / (n * g));
        if (error <= bestError) {
            d = i / 2;
            brp = g - 1;
            bestError = error;
        }
    }
    if (bestError != 0 && rate / bestError <= 9)
        return 0;
    int tseg2 = std::clamp(d - (80 * d + 80) / 100, 0, 7);
    int tseg1 = d - tseg2 - 2;
    if (tseg1 > 15) {
        tseg1 = 15;
        tseg2 = d - 17;
    }
    const int btr0 = brp | 0x40;
    const int btr1 = sam * 0x80 | tseg2 * 0x10 | tseg1;
    return (btr0 << 8) | btr1;
}

// ---------------------------------------------------------------- running

int Channel::start()
{
    if (!m_Stopped || !getState())
        return 0;
    m_Stopped = false;
    m_ReceiveThread = std::thread(&Channel::receive, this);
    m_SendThread = std::thread(&Channel::send, this);
    resume();
    m_Logger.logf(Logger::LL_VERBOSE, "Started.\n");
    return 1;
}

void Channel::stop()
{
    if (m_Stopped)
        return;
    m_Stopped = true;
    resume();
    {
        std::lock_guard<std::mutex> lock(m_PauseLock);
        m_PauseWake.notify_all();
    }
    if (m_ReceiveThread.joinable())
        m_ReceiveThread.join();
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_SendWakeUp.notify_all();
    }
    if (m_SendThread.joinable())
        m_SendThread.join();
    m_Logger.logf(Logger::LL_VERBOSE, "Stopped.\n");
}

int Channel::suspend()
{
    if (m_Suspended)
        return 1;
    if (!getState())
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Suspended = true;
        m_SendWakeUp.notify_all();
    }
    m_Logger.logf(Logger::LL_VERBOSE, "Suspended.\n");
    return 1;
}

int Channel::resume()
{
    if (!getState() || !m_Suspended)
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_ReceiveResumeLock);
        m_Suspended = false;
        m_ReceiveResume.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_SendResumeLock);
        m_SendResume.notify_all();
    }
    m_Logger.logf(Logger::LL_VERBOSE, "Resumed.\n");
    return 1;
}

void Channel::enableReceiving(bool enable)
{
    std::lock_guard<std::mutex> lock(m_ReceiveResumeLock);
    m_Receiving = enable;
    m_ReceiveResume.notify_all();
}

std::string Channel::getDevice() const { return m_Section ? *m_Section : std::string(); }

Channel::Stamp Channel::now()
{
    const double t = time::Time() - time::GlobalStartupTime;
    const double seconds = std::trunc(t / 1000.0);
    return Stamp{static_cast<uint32_t>(seconds), static_cast<uint32_t>((t - seconds * 1000.0) * 1000000.0)};
}

void Channel::stamp(KVX_MSG& msg, const Stamp& at)
{
    msg.ts_sec = at.seconds;
    msg.ts_nsec = at.nanoseconds;
}

void Channel::pauseAfterFailedWait()
{
    std::unique_lock<std::mutex> lock(m_PauseLock);
    m_PauseWake.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_Stopped.load(); });
}

void Channel::receive()
{
    listener_snapshot listeners;
    // A wake that took more than one message and emptied the interface (a
    // busy bus) is followed by the next one no sooner than kGather after it,
    // outside the receive lock of all channels: the next wake then takes what
    // came meanwhile at once, where waking for every frame or two cost the
    // wait, the reads and the pass through every listener each time. A lone
    // message a wake (a quiet bus) waits for nothing.
    std::chrono::steady_clock::time_point gatherUntil{}; // the epoch: none
    for (;;) {
        if (gatherUntil != std::chrono::steady_clock::time_point{}) {
            std::this_thread::sleep_until(gatherUntil);
            gatherUntil = {};
        }
        const int woken = KVX_WaitForEvent(m_Handle, kWaitMs, KVX_WAIT_RECEIVE);
        // A wait that found nothing, a pause and the stop end what the
        // listeners gathered: nothing waits out a quiet bus, a pause or the
        // channel's end.
        if (woken <= 0)
            endBatch(listeners, true);
        if (woken == 0 && !m_Stopped && !m_ListenersDirty)
            continue;
        if (woken < 0)
            pauseAfterFailedWait();
        // The lock only for a pause: a wake of a running channel takes none.
        if (m_Suspended && !m_Stopped) {
            endBatch(listeners, true);
            std::unique_lock<std::mutex> lock(m_ReceiveResumeLock);
            m_ReceiveResume.wait(lock, [this] { return !m_Suspended || m_Stopped; });
        }
        if (m_Stopped) {
            endBatch(listeners, true);
            m_Logger.logf(Logger::LL_DEBUG, "Receive thread stopped\n");
            return;
        }
        const auto wokeAt = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> batch(m_MKVXHandle);
        t_InReceiveBatch = true;
        // The messages of a wake are stamped with the tick at which the first
        // of them was taken: the tick counts milliseconds and the rest of a
        // batch follows within microseconds, so one clock reading a wake
        // stands for all of them.
        std::optional<Stamp> taken;
        int read = 0;
        bool drained = false; // ended at a poll that found nothing, not at the bound
        for (int poll = 0; poll < kBatch; ++poll) {
            const KVX_MSG* record;
            {
                std::lock_guard<std::mutex> lock(m_HandleLock);
                record = KVX_Handle(m_Handle);
            }
            // Nothing waiting ends the batch: what comes later wakes the next
            // wait at once. Polling on to 100 cost a library call (and a
            // receive call on the interface's socket) per empty poll, most of
            // a frame's cost on a full bus, where a wake finds a frame or two.
            if (!record) {
                drained = true;
                break;
            }
            ++read;
            if (!m_Receiving)
                continue;
            message local;
            std::memset(&local, 0, sizeof local);
            std::memcpy(&local.msg, record, KVX_MSG_HEADER + std::min<size_t>(record->length, KVX_PAYLOAD_SIZE));
            local.state = listeners::LS_RECEIVED;
            local.tag = 0;
            bool filtered = false;
            // Without a filter the frame passes without the filter lock.
            if (m_HasCondition.load(std::memory_order_acquire)) {
                std::lock_guard<std::mutex> lock(m_FilterLock);
                if (m_Condition && m_FilterEnabled)
                    filtered = m_Condition->evaluate(&local.msg);
            }
            if (!taken)
                taken = now();
            stamp(local.msg, *taken);
            if (!isCanFrame(local.msg.type) || !filtered)
                notifyListener(local, listeners);
            if (local.msg.type == KVX_MT_REMOVED)
                break;
        }
        t_InReceiveBatch = false;
        endBatch(listeners, false);
        if (drained && read > 1)
            gatherUntil = wokeAt + kGather;
    }
}

int Channel::putOnInterface(const message& m)
{
    std::lock_guard<std::mutex> lock(m_HandleLock);
    const auto* frame = reinterpret_cast<const KVX_CAN_MSG*>(m.msg.payload);
    switch (m.msg.type) {
    case KVX_MT_STD_DATA: return KVX_SendMsg(m_Handle, 0, frame);
    case KVX_MT_STD_RTR: return KVX_SendRTR(m_Handle, 0, frame);
    case KVX_MT_EXT_DATA: return KVX_SendXMsg(m_Handle, 0, frame);
    case KVX_MT_EXT_RTR: return KVX_SendXRTR(m_Handle, 0, frame);
    default: return 0;
    }
}

bool Channel::fanOutDirectSends(std::unique_lock<std::mutex>& lock, listener_snapshot& listeners)
{
    if (m_DirectSent.empty())
        return false;
    // The two vectors trade places, so that queueMsg pushes into storage
    // that is already there instead of allocating for each direct send.
    m_DirectFannedOut.swap(m_DirectSent);
    lock.unlock();
    for (auto& m : m_DirectFannedOut)
        notifyListener(*m, listeners);
    m_DirectFannedOut.clear();
    return true;
}

void Channel::send()
{
    time::keepToDueTimes();
    listener_snapshot listeners;
    for (;;) {
        if (m_Stopped) {
            // What went out still reaches the listeners.
            std::unique_lock<std::mutex> queue(m_QueueLock);
            fanOutDirectSends(queue, listeners);
            m_Logger.logf(Logger::LL_DEBUG, "Send thread stopped\n");
            return;
        }
        const int woken = KVX_WaitForEvent(m_Handle, kWaitMs, KVX_WAIT_SEND);
        if (woken == 0)
            continue;
        if (woken < 0)
            pauseAfterFailedWait();
        {
            std::unique_lock<std::mutex> lock(m_QueueLock);
            m_SendWakeUp.wait(
                lock, [this] { return !m_SendQueue.empty() || !m_DirectSent.empty() || m_Stopped || m_Suspended; });
        }
        {
            std::unique_lock<std::mutex> lock(m_SendResumeLock);
            m_SendResume.wait(lock, [this] { return !m_Suspended || m_Stopped; });
        }
        if (m_Stopped) {
            std::unique_lock<std::mutex> queue(m_QueueLock);
            fanOutDirectSends(queue, listeners);
            m_Logger.logf(Logger::LL_DEBUG, "Send thread stopped\n");
            return;
        }
        for (int sent = 0; sent < kBatch; ++sent) {
            std::unique_lock<std::mutex> queue(m_QueueLock);
            // What queueMsg sent itself went out before anything now queued.
            if (fanOutDirectSends(queue, listeners))
                continue;
            if (m_SendQueue.empty())
                break;
            message* m = m_SendQueue.front().get();
            const int result = putOnInterface(*m);
            if (result == KVX_ERR_CAN_WRONG_ID || result == KVX_ERR_CAN_WRONG_LENGTH) {
                // The frame itself is refused and never will be accepted: drop it,
                // or it would hold back every frame queued after it.
                ++m_TxErrorCnt;
                m_SendQueue.erase(m_SendQueue.begin());
                if (m_SendQueue.empty())
                    break;
                continue;
            }
            if (result != 0) {
                ++m_TxErrorCnt;
                break;
            }
            stamp(m->msg);
            std::unique_ptr<message> done = std::move(m_SendQueue.front());
            m_SendQueue.erase(m_SendQueue.begin());
            const bool empty = m_SendQueue.empty();
            queue.unlock();
            notifyListener(*done, listeners);
            if (empty)
                break;
        }
    }
}

// ---------------------------------------------------------------- queueing

int Channel::queueMsg(const KVX_CAN_MSG& frame, bool extended, bool remote, int tag)
{
    if (m_Stopped)
        return 1;
    if (m_Suspended)
        return 2;
    return queueMsg(frame, canFrameType(extended, remote), tag);
}

int Channel::queueMsg(const KVX_CAN_MSG& frame, uint8_t type, int tag)
{
    if (m_Stopped)
        return 1;
    if (m_Suspended)
        return 2;
    auto m = std::make_unique<message>();
    std::memset(m.get(), 0, sizeof(message));
    m->msg.type = type;
    m->msg.length = static_cast<unsigned char>(frame.length + 5);
    std::memcpy(m->msg.payload, &frame, sizeof(KVX_CAN_MSG));
    m->state = listeners::LS_SENT;
    m->tag = tag;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        if (m_SendQueue.size() + m_DirectSent.size() >= kMaxQueued)
            return 3;
        // With nothing queued (and so no send under way: the send thread
        // sends with the queue lock held) the frame goes on the interface at
        // once, on this thread: handing it to the send thread added that
        // thread's wake-up, as long again as the dispatcher's own on a busy
        // machine, to every periodic frame. The send thread still fans it out
        // in order. A frame the interface does not take now is queued.
        if (m_SendQueue.empty() && !m_Stopped && !m_Suspended) {
            const int result = putOnInterface(*m);
            if (result == KVX_ERR_CAN_WRONG_ID || result == KVX_ERR_CAN_WRONG_LENGTH) {
                ++m_TxErrorCnt; // never accepted: dropped, as the send thread drops it
                return 0;
            }
            if (result == 0) {
                stamp(m->msg);
                m_DirectSent.push_back(std::move(m));
            }
        }
        if (m)
            m_SendQueue.push_back(std::move(m));
    }
    // Woken with the lock free: the send thread does not wake only to wait
    // for the lock that the queueing thread still holds.
    m_SendWakeUp.notify_all();
    return 0;
}

void Channel::clearSendQueue()
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    m_SendQueue.clear();
}

// ---------------------------------------------------------------- filter

void Channel::setCondition(conditions::ConditionOperand* condition)
{
    std::lock_guard<std::mutex> lock(m_FilterLock);
    m_Condition.reset(condition);
    m_HasCondition = m_Condition != nullptr;
}

int Channel::addFilterId(uint32_t identifier, bool extended)
{
    if (!m_Section)
        return 0;
    auto* id = new conditions::CanIdCondition(identifier, extended);
    std::lock_guard<std::mutex> lock(m_FilterLock);
    if (m_Condition)
        m_Condition.reset(new conditions::OrCondition(m_Condition.release(), id));
    else
        m_Condition.reset(id);
    m_HasCondition = true;
    return 1;
}

bool Channel::removeCondition()
{
    std::lock_guard<std::mutex> lock(m_FilterLock);
    const bool had = m_Condition != nullptr;
    m_Condition.reset();
    m_HasCondition = false;
    return had;
}

conditions::ConditionOperand* Channel::getCondition()
{
    std::lock_guard<std::mutex> lock(m_FilterLock);
    return m_Condition ? m_Condition->clone() : nullptr;
}

// ---------------------------------------------------------------- listeners

int Channel::registerListener(listeners::ChannelListener* listener)
{
    if (!getState())
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_PendingListLock);
        m_PendingList.push_back(std::make_shared<listener_settings>(listener));
        m_HasPending = true;
    }
    m_Logger.logf(Logger::LL_DEBUG, "Registering listener %p\n", static_cast<void*>(listener));
    return 1;
}

namespace {

// Flags the first live entry of the listener in the list; the caller holds the list's lock.
std::shared_ptr<listener_settings> markFirst(std::vector<std::shared_ptr<listener_settings>>& list,
                                             listeners::ChannelListener* listener)
{
    for (auto& entry : list) {
        if (entry->listener == listener && !entry->removed) {
            std::lock_guard<std::mutex> lock(entry->callLock);
            entry->removed = true;
            return entry;
        }
    }
    return nullptr;
}

// Waits until no other thread is inside a call of the entry.
void waitForCalls(listener_settings& entry)
{
    const int own = t_CallingEntry == &entry ? 1 : 0;
    std::unique_lock<std::mutex> lock(entry.callLock);
    entry.callDone.wait(lock, [&] { return entry.callsInProgress.load() <= own; });
}

// Ends a call counted in; wakes a remover waiting for it.
void callEnded(listener_settings& entry)
{
    entry.callsInProgress.fetch_sub(1);
    if (entry.removed.load()) {
        std::lock_guard<std::mutex> lock(entry.callLock);
        entry.callDone.notify_all();
    }
}

// Calls a listener unless it is being removed; its removal waits for the call.
template <class Call> void callListener(listener_settings& entry, const Call& call)
{
    if (entry.removed)
        return;
    entry.callsInProgress.fetch_add(1);
    if (!entry.removed)
        call();
    callEnded(entry);
}

} // namespace

int Channel::unregisterListener(listeners::ChannelListener* listener)
{
    if (!getState())
        return 0;
    m_Logger.logf(Logger::LL_DEBUG, "Unregistering listener %p\n", static_cast<void*>(listener));
    std::shared_ptr<listener_settings> entry;
    {
        // Both lists at once: a fan-out may move the entry from the pending
        // list to the active one at any moment.
        std::lock_guard<std::mutex> pending(m_PendingListLock);
        std::lock_guard<std::mutex> active(m_ActiveListLock);
        entry = markFirst(m_ActiveList, listener);
        if (!entry)
            entry = markFirst(m_PendingList, listener);
    }
    if (!entry)
        return 0;
    m_Logger.logf(Logger::LL_DEBUG, "Scheduled for removal %p\n", static_cast<void*>(listener));
    {
        std::lock_guard<std::mutex> lock(m_DirtyLock);
        m_ListenersDirty = true;
    }
    waitForCalls(*entry);
    return 1;
}

int Channel::unregisterAllListener()
{
    std::vector<std::shared_ptr<listener_settings>> gone;
    {
        std::lock_guard<std::mutex> lock(m_ActiveListLock);
        gone.swap(m_ActiveList);
        ++m_ListVersion;
    }
    {
        std::lock_guard<std::mutex> lock(m_PendingListLock);
        gone.insert(gone.end(), m_PendingList.begin(), m_PendingList.end());
        m_PendingList.clear();
        m_HasPending = false;
    }
    for (auto& entry : gone) {
        {
            std::lock_guard<std::mutex> lock(entry->callLock);
            entry->removed = true;
        }
        waitForCalls(*entry);
    }
    return 1;
}

void Channel::cleanListeners()
{
    // The flag is set under the dirty lock and looked at again under it; a
    // fan-out that finds it clear takes no lock.
    if (!m_ListenersDirty)
        return;
    std::lock_guard<std::mutex> active(m_ActiveListLock);
    std::lock_guard<std::mutex> dirty(m_DirtyLock);
    if (!m_ListenersDirty)
        return;
    std::erase_if(m_ActiveList, [](const std::shared_ptr<listener_settings>& e) { return e->removed.load(); });
    ++m_ListVersion;
    m_ListenersDirty = false;
}

void Channel::notifyListener(message& m, listener_snapshot& snapshot)
{
    if (m_HasPending) {
        std::lock_guard<std::mutex> pending(m_PendingListLock);
        if (!m_PendingList.empty()) {
            std::lock_guard<std::mutex> active(m_ActiveListLock);
            for (auto& entry : m_PendingList) {
                m_Logger.logf(Logger::LL_DEBUG, "Moving %p to active list\n", static_cast<void*>(entry->listener));
                m_ActiveList.push_back(entry);
            }
            m_PendingList.clear();
            ++m_ListVersion;
        }
        m_HasPending = false;
    }
    cleanListeners();
    takeListenerList(snapshot);
    for (auto& entry : snapshot.entries)
        callListener(*entry, [&] {
            listener_settings* outer = t_CallingEntry;
            t_CallingEntry = entry.get();
            listeners::detail::t_BatchListener = t_InReceiveBatch ? entry->listener : nullptr;
            entry->listener->queueMessage(&m.msg, m.state, m.tag);
            listeners::detail::t_BatchListener = nullptr;
            t_CallingEntry = outer;
        });
    cleanListeners();
}

void Channel::endBatch(listener_snapshot& snapshot, bool idle)
{
    cleanListeners();
    takeListenerList(snapshot);
    for (auto& entry : snapshot.entries)
        if (entry->batchEnds)
            callListener(*entry, [&] { entry->listener->receiveBatchEnded(idle); });
    cleanListeners();
}

void Channel::takeListenerList(listener_snapshot& snapshot)
{
    // The copy of the list is taken again only after a change: copying it for
    // every message cost an allocation and a reference count per listener.
    if (snapshot.version != m_ListVersion) {
        std::lock_guard<std::mutex> lock(m_ActiveListLock);
        snapshot.entries = m_ActiveList;
        snapshot.version = m_ListVersion;
    }
}

} // namespace tarnix::channel
