#pragma once
// Records the traffic of one channel into a trace file between a start and a
// stop condition. While waiting for the start it keeps the latest messages in
// a fixed ring (the pre-trigger buffer) and writes them ahead of the trigger;
// after the stop condition matches it can record a number of trailing
// messages. One observer hears of every start and stop.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

#include "channel/Channel.h"
#include "conditions/ConditionOperand.h"
#include "listeners/ChannelListener.h"
#include "logging/Logger.h"
#include "trace/TraceFileGuard.h"
#include "trace/TraceListener.h"
#include "utils/StaticBuffer.h"

namespace tarnix::listeners {

class ITriggeredTraceListenerListener {
public:
    virtual ~ITriggeredTraceListenerListener() = default;
    virtual void startTracing() = 0;
    virtual void stopTracing() = 0;
    // The trace file took a write no more (the system's reason): the trace
    // stopped there, on the thread that wrote; it is armed again by a new
    // start.
    virtual void traceFailed(const std::string& reason) { (void)reason; }
};

class TriggeredTraceListener : public ChannelListener, public logging::Logger {
public:
    struct PrependingMessages {
        KVX_MSG msg;
        LISTENER_STATE state;
    };

    // The conditions stay the caller's and must outlive the trace; either may
    // be null. Registers itself with the channel.
    TriggeredTraceListener(boost::shared_ptr<channel::Channel> channel, const std::string& fileName, bool overwrite,
                           conditions::ConditionOperand* startCondition, conditions::ConditionOperand* stopCondition,
                           bool decimal, bool singleMode, uint32_t preTrigger, uint32_t postTrigger);
    ~TriggeredTraceListener() override;

    void registerListener(ITriggeredTraceListenerListener* observer);

    void messageReceived(const KVX_MSG* msg) override;
    void messageSent(const KVX_MSG* msg, int tag) override;

    // State 0: a start by hand (the file is opened); 1: no message, and for a
    // start no file is opened; 2 or 3: the message, received or sent, is
    // written. False when the new writer could not open its file or register,
    // or when a replay reads the file (nothing is written, nothing is traced).
    bool startTracing(const KVX_MSG* msg, LISTENER_STATE state);
    void stopTracing(const KVX_MSG* msg, LISTENER_STATE state);

    bool isTracing();
    // Why the last recording stopped writing or could not start writing its
    // file (the system's reason), empty when it did not.
    std::string failure();
    // True while the trace runs or waits for its start trigger and a replay
    // reads its file: it writes nothing until the replay lets the file go.
    bool isHeldBack();

private:
    void handle(const KVX_MSG* msg, LISTENER_STATE state);
    bool start(const KVX_MSG* msg, LISTENER_STATE state);
    void stop(const KVX_MSG* msg, LISTENER_STATE state);
    // The writer's failure, heard on the thread that wrote.
    void writerFailed(const std::string& reason);

    std::unique_ptr<TraceListener> m_Writer;
    ITriggeredTraceListenerListener* m_Observer = nullptr;
    boost::shared_ptr<channel::Channel> m_Channel;
    conditions::ConditionOperand* m_StartCondition;
    conditions::ConditionOperand* m_StopCondition;
    utils::StaticBuffer<PrependingMessages> m_Buffer;
    uint32_t m_PreTrigger;
    uint32_t m_PostTrigger;
    uint32_t m_PostCounter = 0;
    bool m_PostPhase = false;
    bool m_StartArmed;
    bool m_Tracing = false;
    bool m_SingleMode;
    std::string m_FileName;
    // The player warns of a file that this armed trace names.
    trace::TraceFileGuard m_ArmedFile;
    bool m_Overwrite;
    bool m_Decimal;
    bool m_Registered = false;
    // The refusal to write into a replayed file is logged once per refusal run.
    bool m_RefusalLogged = false;
    // Guards every member above for the receive thread, the send thread and
    // the window thread, from the first step of a message to the last, so that
    // a writer is never deleted by one thread while another hands it a
    // message through this trace. The channel waits for a call of the writer
    // itself to end before the writer goes.
    std::recursive_mutex m_Lock;
    // The failure and the observer for writerFailed, which runs inside a call
    // of the writer and so never takes m_Lock.
    std::mutex m_FailureLock;
    std::string m_Failure;
    bool m_WriterFailed = false;
    ITriggeredTraceListenerListener* m_FailureObserver = nullptr;
};

} // namespace tarnix::listeners
