/*
 * Carries the end of a send from the thread that runs it to the page that started it. EventTask
 * passes each call on to its wrapped task and, on a negative result, queues an event bearing owner
 * and serial; the relay then looks the owner up in its map. A page has to enrol before it starts a
 * send and be forgotten before it is destroyed, because the map holds bare pointers.
 */
#include "suite/shell/src/EventTask.h"

#include <map>

wxDEFINE_EVENT(TIMER_SENT_ALL_MSGS, TaskEvent);

TaskEvent::TaskEvent(wxEventType type) : wxEvent(-1, type) { }

// AddPendingEvent queues a clone, so the event in processTask can live on the stack.
wxEvent* TaskEvent::Clone() const { return new TaskEvent(*this); }

void TaskEvent::setSender(unsigned long owner, unsigned long serial)
{
    m_owner = owner;
    m_serial = serial;
}

EventTask::EventTask(wxEvtHandler* target, boost::shared_ptr<tarnix::tasks::ITask> task, unsigned long owner,
                     unsigned long serial)
    : m_target(target), m_task(std::move(task)), m_owner(owner), m_serial(serial)
{ }

EventTask::~EventTask() = default;

double EventTask::processTask()
{
    const double result = m_task->processTask();
    if (result < 0 && m_target) {
        TaskEvent event(TIMER_SENT_ALL_MSGS);
        event.setSender(m_owner, m_serial);
        m_target->AddPendingEvent(event);
    }
    return result;
}

bool EventTask::isFinished() { return m_task->isFinished(); }

namespace {

class Relay : public wxEvtHandler {
public:
    Relay() { Bind(TIMER_SENT_ALL_MSGS, &Relay::onNotice, this); }

    std::map<unsigned long, wxEvtHandler*> pages;
    unsigned long next = 0;

private:
    void onNotice(TaskEvent& event)
    {
        const auto page = pages.find(event.owner());
        if (page != pages.end())
            page->second->ProcessEvent(event);
    }
};

Relay& relay()
{
    // Never deleted: notices may still be queued on it when the program ends.
    static Relay* const instance = new Relay();
    return *instance;
}

} // namespace

wxEvtHandler* SendNoticeRelay::handler() { return &relay(); }

unsigned long SendNoticeRelay::enrol(wxEvtHandler* page)
{
    Relay& r = relay();
    // Counting starts at 1, which leaves 0 for a wrapper given no owner; a notice with 0 finds no
    // page.
    const unsigned long owner = ++r.next;
    r.pages[owner] = page;
    return owner;
}

void SendNoticeRelay::forget(unsigned long owner) { relay().pages.erase(owner); }
