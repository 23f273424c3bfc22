/*
 * Collects the messages a channel reports, received and sent, in one list in the order of their
 * arrival, and lets a test wait for them. The channel's threads append through the two listener
 * calls while the test thread reads, so one mutex guards the list and each append wakes the
 * waiting test. Tests pass a predicate such as receivedFrame to say which entries count.
 */
#pragma once
// A channel listener that keeps a copy of everything it is handed, for tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "kvxwin.h"

#include "channel/FrameTypes.h"
#include "listeners/ChannelListener.h"

namespace kvxtest {

struct Seen {
    KVX_MSG msg;
    bool sent;
    int tag;
    uint32_t id() const
    {
        // The first four payload bytes are the identifier of a CAN frame, so the value has meaning
        // for frames only.
        uint32_t v;
        std::memcpy(&v, msg.payload, 4);
        return v;
    }
};

class Recorder : public tarnix::listeners::ChannelListener {
public:
    void messageReceived(const KVX_MSG* msg) override { add(msg, false, 0); }
    void messageSent(const KVX_MSG* msg, int tag) override { add(msg, true, tag); }

    // Returns a copy, so the test can go through it while more messages arrive.
    std::vector<Seen> all()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Seen;
    }
    size_t count(const std::function<bool(const Seen&)>& match)
    {
        // The predicate runs with the lock held and must not call back into the recorder.
        std::lock_guard<std::mutex> lock(m_Lock);
        size_t n = 0;
        for (const Seen& s : m_Seen)
            n += match(s) ? 1 : 0;
        return n;
    }
    // Waits (at most a few seconds, so that a failure does not hang) until n
    // messages match.
    bool waitFor(size_t n, const std::function<bool(const Seen&)>& match, int seconds = 5)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // Entries from before the call count too, so a message cannot be missed. False means that
        // the time ran out.
        return m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
            size_t k = 0;
            for (const Seen& s : m_Seen)
                k += match(s) ? 1 : 0;
            return k >= n;
        });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Seen.clear();
    }

private:
    void add(const KVX_MSG* msg, bool sent, int tag)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Seen.push_back({*msg, sent, tag});
        m_Changed.notify_all();
    }
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Seen> m_Seen;
};

inline bool isFrame(const Seen& s) { return tarnix::channel::isCanFrame(s.msg.type); }
inline bool receivedFrame(const Seen& s) { return !s.sent && isFrame(s); }

} // namespace kvxtest
