/*
 * Carries channel messages across threads: queueMessage copies each one into a heap record under
 * the mutex and wakes idle processing, and on_IdleEvent takes the oldest record and hands it to
 * the receive or send callback chosen by its state. The queue owns a record until
 * getMessageFromQueue passes it out. The destructor unbinds the idle handler before it frees the
 * records still waiting.
 */
#include "suite/kit/EventChannelListener.h"

#include "suite/kit/SuiteGlobals.h"

#include <wx/app.h>

#include <cstring>

using tarnix::channel::message;
using tarnix::listeners::LISTENER_STATE;

EventChannelListener::EventChannelListener()
{
    m_chained = getGlobalEvtHandler();
    if (m_chained)
        m_chained->Bind(wxEVT_IDLE, &EventChannelListener::on_IdleEvent, this);
}

EventChannelListener::~EventChannelListener()
{
    if (m_chained)
        m_chained->Unbind(wxEVT_IDLE, &EventChannelListener::on_IdleEvent, this);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (message* record : m_queue)
        delete record;
    m_queue.clear();
}

int EventChannelListener::queueMessage(KVX_MSG* msg, LISTENER_STATE state, int tag)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.size() >= kQueueLimit)
            return false;
        auto* record = new message;
        std::memcpy(&record->msg, msg, sizeof(KVX_MSG));
        record->state = state;
        record->tag = tag;
        m_queue.push_back(record);
    }
    // An idle GUI sends no idle event until something wakes it.
    if (wxTheApp)
        wxWakeUpIdle();
    return true;
}

bool EventChannelListener::getMessageFromQueue(message*& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) {
        record = nullptr;
        return false;
    }
    record = m_queue.front();
    m_queue.pop_front();
    return true;
}

void EventChannelListener::on_IdleEvent(wxIdleEvent& event)
{
    // Skip lets the other idle handlers of the chained handler run too.
    event.Skip();
    message* record = nullptr;
    if (!getMessageFromQueue(record))
        return;
    // The mutex is not held here, so a callback may queue a message itself without deadlock.
    if (record->state == tarnix::listeners::LS_RECEIVED)
        messageReceived(&record->msg);
    else if (record->state == tarnix::listeners::LS_SENT)
        messageSent(&record->msg, record->tag);
    delete record;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_queue.empty())
        event.RequestMore();
}
