/*
 * Records a channel's messages into a trace file between a start and a stop, each given by a
 * condition or by hand. While idle it buffers messages for the next file. Once recording, it
 * leaves the ordinary lines to a TraceListener, which registers with the channel itself, and hands
 * over directly only the buffered, the triggering and the last message. m_Lock guards the
 * recording state, m_FailureLock the failure report; where both are held, m_Lock is taken first.
 */
#include "trace/TriggeredTraceListener.h"

#include <climits>
#include <cstring>

#include "time/Time.h"

namespace tarnix::listeners {

namespace {

// The program time of a message's time stamp.
time::Time stampTime(const KVX_MSG& msg)
{
    // Adds the stamp as milliseconds: 2 s and 500000000 ns give 2500.0.
    return time::GlobalStartupTime + (static_cast<double>(msg.ts_sec) * 1000.0 + msg.ts_nsec / 1000000.0);
}

// Clamps instead of letting the cast go negative: 3000000000 becomes 2147483647.
int capacityOf(uint32_t count) { return count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count); }

} // namespace

TriggeredTraceListener::TriggeredTraceListener(boost::shared_ptr<channel::Channel> channel, const std::string& fileName,
                                               bool overwrite, conditions::ConditionOperand* startCondition,
                                               conditions::ConditionOperand* stopCondition, bool decimal,
                                               bool singleMode, uint32_t preTrigger, uint32_t postTrigger)
    : Logger(""), m_Channel(std::move(channel)), m_StartCondition(startCondition), m_StopCondition(stopCondition),
      m_Buffer(capacityOf(preTrigger)), m_PreTrigger(preTrigger), m_PostTrigger(postTrigger),
      m_StartArmed(startCondition != nullptr), m_SingleMode(singleMode), m_FileName(fileName),
      m_ArmedFile(fileName, trace::TraceFileGuard::ARMED), m_Overwrite(overwrite), m_Decimal(decimal)
{
    // Registered last, since messages may arrive from here on and handle() needs every member set.
    m_Registered = m_Channel && m_Channel->registerListener(this) != 0;
}

TriggeredTraceListener::~TriggeredTraceListener()
{
    // First no more calls from the channel, then the writer ends its file.
    if (m_Registered && m_Channel)
        m_Channel->unregisterListener(this);
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Writer.reset();
}

void TriggeredTraceListener::registerListener(ITriggeredTraceListenerListener* observer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Observer = observer;
    // The observer is kept a second time under the failure lock, so that writerFailed() can read
    // it without m_Lock.
    std::lock_guard<std::mutex> failureLock(m_FailureLock);
    m_FailureObserver = observer;
}

std::string TriggeredTraceListener::failure()
{
    std::lock_guard<std::mutex> lock(m_FailureLock);
    return m_Failure;
}

void TriggeredTraceListener::writerFailed(const std::string& reason)
{
    // Runs inside the writer's failing call, so the writer must not be destroyed here. Only the
    // reason and a flag are left behind; handle() ends the recording at the next message.
    ITriggeredTraceListenerListener* observer;
    {
        std::lock_guard<std::mutex> lock(m_FailureLock);
        m_Failure = reason;
        m_WriterFailed = true;
        observer = m_FailureObserver;
    }
    // Called after the lock is released, as m_FailureLock is not recursive and an observer asking
    // failure() would deadlock.
    if (observer)
        observer->traceFailed(reason);
}

void TriggeredTraceListener::messageReceived(const KVX_MSG* msg) { handle(msg, LS_RECEIVED); }

void TriggeredTraceListener::messageSent(const KVX_MSG* msg, int) { handle(msg, LS_SENT); }

bool TriggeredTraceListener::isTracing()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Tracing;
}

bool TriggeredTraceListener::isHeldBack()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return (m_Tracing || m_StartArmed) && trace::TraceFileGuard::isRead(m_FileName);
}

void TriggeredTraceListener::handle(const KVX_MSG* msg, LISTENER_STATE state)
{
    // The order matters: a failed writer is dealt with first, then the start is tested, then an
    // idle message is buffered, and the stop comes last.
    if (!msg)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    {
        std::lock_guard<std::mutex> failureLock(m_FailureLock);
        if (m_WriterFailed) {
            // The writer stopped at its first failed write: so does the
            // trace, armed no more until a new start.
            m_WriterFailed = false;
            m_Tracing = false;
            m_StartArmed = false;
            m_PostPhase = false;
            m_Buffer.clear();
        }
    }
    // Drops a writer that failed while recording or while its file was being opened.
    if (!m_Tracing && m_Writer && !m_Writer->failure().empty())
        m_Writer.reset();
    bool triggered = false;
    if (!m_Tracing && m_StartArmed && m_StartCondition && m_StartCondition->evaluate(msg)) {
        start(msg, state);
        triggered = true;
        // Must follow start(), which arms the trace again whenever there is a start condition.
        if (m_SingleMode)
            m_StartArmed = false;
    }
    // The message that started a recording is not buffered, as start() has already written it.
    if (!m_Tracing && m_PreTrigger != 0) {
        PrependingMessages* slot = m_Buffer.claimSlot();
        // No slot means the buffer is full: one is freed and the claim repeated.
        if (!slot) {
            m_Buffer.freeSlot();
            slot = m_Buffer.claimSlot();
        }
        if (slot) {
            std::memcpy(&slot->msg, msg, sizeof(KVX_MSG));
            slot->state = state;
        }
    }
    if (!m_Tracing || !m_StopCondition)
        return;
    // A stop in the call that started the recording passes no message, so
    // that the message is not written twice.
    const KVX_MSG* last = triggered ? nullptr : msg;
    const LISTENER_STATE lastState = triggered ? LS_STOP : state;
    // The stop condition is not asked during this phase. With m_PostTrigger 2, the two messages
    // after the stop match pass, and the third ends the recording and goes to stop() as its last
    // message.
    if (m_PostPhase) {
        if (m_PostCounter++ < m_PostTrigger)
            return;
        stop(last, lastState);
        return;
    }
    if (m_StopCondition->evaluate(msg)) {
        if (m_PostTrigger > 0) {
            m_PostPhase = true;
            m_PostCounter = 0;
        } else {
            stop(last, lastState);
        }
    }
}

bool TriggeredTraceListener::startTracing(const KVX_MSG* msg, LISTENER_STATE state)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return start(msg, state);
}

void TriggeredTraceListener::stopTracing(const KVX_MSG* msg, LISTENER_STATE state)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    stop(msg, state);
}

bool TriggeredTraceListener::start(const KVX_MSG* msg, LISTENER_STATE state)
{
    const bool withMessage = msg && (state == LS_RECEIVED || state == LS_SENT);
    if (state != LS_STOP && trace::TraceFileGuard::isRead(m_FileName)) {
        // A replay reads this file: its frames would be recorded into it.
        if (!m_RefusalLogged)
            logf(LL_ERROR, "Trace file %s is being replayed, the trace is not written into it\n", m_FileName.c_str());
        // Logged once until a start gets past this check, as the start condition may match again
        // and again during a replay.
        m_RefusalLogged = true;
        m_Tracing = false;
        m_Writer.reset();
        if (m_StartCondition)
            m_StartCondition->reset();
        return false;
    }
    m_RefusalLogged = false;
    m_StartArmed = m_StartCondition != nullptr;
    // LS_STOP with a start condition only arms the trace; recording waits for a match.
    m_Tracing = !(m_StartArmed && state == LS_STOP);
    // The old writer ends its file before the new one opens it, and before the failure is cleared,
    // so that an error from that closing does not count against the new recording.
    m_Writer.reset();
    {
        std::lock_guard<std::mutex> failureLock(m_FailureLock);
        m_Failure.clear();
        m_WriterFailed = false;
    }
    m_Writer = std::make_unique<TraceListener>(m_Channel, m_Decimal);
    m_Writer->onFailure([this](const std::string& reason) { writerFailed(reason); });
    // The origin is the earliest message to be written: with one buffered at 100 ms and a trigger
    // at 250 ms, it is 100 ms.
    time::Time origin;
    if (!m_Buffer.isEmpty())
        origin = stampTime(m_Buffer.at(0)->msg);
    else if (withMessage)
        origin = stampTime(*msg);
    if (state != LS_STOP && !m_Writer->initialize(m_FileName, m_Overwrite, origin)) {
        // The writer's own reason; a file that cannot be opened names none.
        std::lock_guard<std::mutex> failureLock(m_FailureLock);
        // Locked only after initialize() has returned, because a write failing in there calls
        // writerFailed(), which takes the same lock. The flag is cleared as the failure is handled
        // here.
        m_Failure = m_Writer->failure();
        m_WriterFailed = false;
        m_Tracing = false;
        m_StartArmed = false;
        return false;
    }
    // Buffered messages go in ahead of the triggering one to keep the file in time order, then are
    // cleared so that the next recording does not repeat them.
    if (m_PreTrigger != 0) {
        for (uint32_t i = 0; i < m_Buffer.slots(); ++i) {
            PrependingMessages* p = m_Buffer.at(i);
            if (p->state == LS_RECEIVED)
                m_Writer->messageReceived(&p->msg);
            else
                m_Writer->messageSent(&p->msg, 0);
        }
        m_Buffer.clear();
    }
    if (withMessage) {
        if (state == LS_RECEIVED)
            m_Writer->messageReceived(msg);
        else
            m_Writer->messageSent(msg, 0);
    }
    // Called with m_Lock held; it is recursive, so the observer may call isTracing() on this
    // thread.
    if (m_Observer)
        m_Observer->startTracing();
    // Later recordings append to the file this one opened; a start that
    // opened nothing (state 1) leaves the choice to the start that will.
    if (state != LS_STOP)
        m_Overwrite = false;
    if (m_StartCondition)
        m_StartCondition->reset();
    return true;
}

// Leaves m_StartArmed alone, so outside single mode the next match starts another recording. A
// null message or LS_STOP adds no last line.
void TriggeredTraceListener::stop(const KVX_MSG* msg, LISTENER_STATE state)
{
    m_Tracing = false;
    // A stop by hand during the trailing messages ends them too, so that the
    // next recording does not start inside a stale trailing phase.
    m_PostPhase = false;
    m_PostCounter = 0;
    if (m_Writer && msg) {
        if (state == LS_RECEIVED)
            m_Writer->messageReceived(msg);
        else if (state == LS_SENT)
            m_Writer->messageSent(msg, 0);
    }
    // Only after the last message is written, as this ends the file.
    m_Writer.reset();
    if (m_Observer)
        m_Observer->stopTracing();
    if (m_StopCondition)
        m_StopCondition->reset();
}

} // namespace tarnix::listeners
