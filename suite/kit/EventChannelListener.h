// A channel listener that moves channel traffic onto the GUI thread: the
// channel threads queue each message (at most 200 wait), and the GUI thread
// delivers them one per idle event to messageReceived or messageSent, which a
// subclass overrides with full access to windows.
#pragma once

#include "channel/Channel.h"
#include "listeners/ChannelListener.h"

#include <wx/event.h>

#include <deque>
#include <mutex>

class EventChannelListener : public tarnix::listeners::ChannelListener, public wxEvtHandler {
public:
    static constexpr size_t kQueueLimit = 200;

    // Binds the idle events of the main window's handler (evtHandler) to
    // this listener; without one, nothing is bound.
    EventChannelListener();
    ~EventChannelListener() override;

    // Channel thread: queues a copy of the message; false when 200 wait.
    int queueMessage(KVX_MSG* msg, tarnix::listeners::LISTENER_STATE state, int tag) override;
    // GUI thread: the oldest record (the caller owns it), or false and null.
    bool getMessageFromQueue(tarnix::channel::message*& record);

    // Delivers one record; asks for another idle event while more wait.
    void on_IdleEvent(wxIdleEvent& event);

private:
    std::mutex m_mutex;
    std::deque<tarnix::channel::message*> m_queue;
    wxEvtHandler* m_chained = nullptr;
};
