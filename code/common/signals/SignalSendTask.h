#pragma once
// Sends one signal list of one message as a CAN frame on a channel, at the
// list's repetition period or once. Its frames carry the sender tag "SST0".

#include <atomic>
#include <string>

#include <boost/shared_ptr.hpp>

#include "channel/Channel.h"
#include "logging/Logger.h"
#include "signals/Message.h"
#include "tasks/ITask.h"

namespace tarnix::tasks {

class SignalSendTask : public ITask {
public:
    // The tag of every frame queued by a signal send task.
    static int tag();

    // period 0: the list's repetition period as it is now (ignored for a
    // single shot). A message without a list of that name sends nothing.
    SignalSendTask(boost::shared_ptr<channel::Channel> channel, boost::shared_ptr<signals::Message> message,
                   const std::string& listName, unsigned int period, bool singleShot);
    ~SignalSendTask() override;

    double processTask() override;
    bool isFinished() override { return m_Finished; }
    virtual boost::shared_ptr<signals::SignalList> List() { return m_List; }
    virtual boost::shared_ptr<signals::Message> Message() { return m_Message; }

private:
    logging::Logger m_Logger;
    double m_Period;
    bool m_SingleShot;
    boost::shared_ptr<channel::Channel> m_Channel;
    boost::shared_ptr<signals::Message> m_Message;
    boost::shared_ptr<signals::SignalList> m_List;
    std::atomic<bool> m_Finished{false};
};

} // namespace tarnix::tasks
