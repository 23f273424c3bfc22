/*
 * Each run builds a new frame from the list and its message and queues it on the channel. The
 * returned delay steers the dispatcher: a positive period asks for another run, -1 ends the task.
 * A missing list or a deletion mark ends it before anything is queued.
 */
#include "signals/SignalSendTask.h"

#include "serializer/Utils.h"

namespace tarnix::tasks {

using logging::Logger;

int SignalSendTask::tag() { return utils::Utils::fourCC('S', 'S', 'T', '0'); }

// The logger's name reads message before the move into m_Message, because m_Logger is declared
// first.
SignalSendTask::SignalSendTask(boost::shared_ptr<channel::Channel> channel, boost::shared_ptr<signals::Message> message,
                               const std::string& listName, unsigned int period, bool singleShot)
    : m_Logger("SignalSendTask-" + message->getName() + listName), m_Period(0), m_SingleShot(singleShot),
      m_Channel(std::move(channel)), m_Message(std::move(message))
{
    if (!m_Message->getListByName(listName, &m_List))
        m_Logger.logf(Logger::LL_WARNING, "No list '%s' in message %s: nothing is sent.\n", listName.c_str(),
                      m_Message->getName().c_str());
    // A single shot keeps period 0, which makes processTask finish after one run.
    if (!singleShot)
        m_Period = period != 0 ? period : (m_List ? m_List->getRepetitionPeriod() : 0);
    m_Logger.logf(Logger::LL_DEBUG, "Task created.\n");
}

SignalSendTask::~SignalSendTask() { m_Logger.logf(Logger::LL_DEBUG, "Task destroyed.\n"); }

double SignalSendTask::processTask()
{
    if (isScheduledForDeletion() || !m_List) {
        m_Finished = true;
        return -1;
    }
    KVX_CAN_MSG frame{};
    // A frame with a value its field cannot hold is not sent at all (never
    // with that value's low bits).
    if (m_List->toCanMsg(frame)) {
        m_Message->toCanMsg(frame, m_List->getMuxValue());
        m_Channel->queueMsg(frame, frame.id >= 0x800, false, tag());
        m_Logger.logf(Logger::LL_VERBOSE, "Message queued.");
    } else {
        m_Logger.logf(Logger::LL_WARNING, "A value does not fit its field: the frame is not sent.\n");
    }
    // A rejected frame gets here too, so a periodic task tries again one period later.
    if (m_Period <= 0) {
        m_Finished = true;
        return -1;
    }
    return m_Period;
}

} // namespace tarnix::tasks
