// The bridge between a send running on the task manager's dispatcher thread
// and the window that started it: the wrapper runs its task unchanged and,
// when the task reports that it has finished, queues a TIMER_SENT_ALL_MSGS
// event on a handler of the GUI thread.
#pragma once

#include "tasks/ITask.h"

#include <boost/shared_ptr.hpp>
#include <wx/event.h>

// The end of a send; carries the number of the page that started it and the
// page's serial number of that send (0 and 0 when the wrapper was given none).
class TaskEvent : public wxEvent {
public:
    explicit TaskEvent(wxEventType type);
    TaskEvent(const TaskEvent& other) = default;
    wxEvent* Clone() const override;

    void setSender(unsigned long owner, unsigned long serial);
    unsigned long owner() const { return m_owner; }
    unsigned long serial() const { return m_serial; }

private:
    unsigned long m_owner = 0;
    unsigned long m_serial = 0;
};

wxDECLARE_EVENT(TIMER_SENT_ALL_MSGS, TaskEvent);

class EventTask : public tarnix::tasks::ITask {
public:
    // The target is not owned; the task is shared. owner and serial travel
    // with the completion event.
    EventTask(wxEvtHandler* target, boost::shared_ptr<tarnix::tasks::ITask> task, unsigned long owner = 0,
              unsigned long serial = 0);
    ~EventTask() override;

    double processTask() override;
    bool isFinished() override;

private:
    wxEvtHandler* m_target;
    boost::shared_ptr<tarnix::tasks::ITask> m_task;
    unsigned long m_owner;
    unsigned long m_serial;
};

// The handler that lives as long as the process and receives the end of
// every page's send (`SendNoticeRelay::handler()`). On the GUI thread it hands
// the notice to the page registered under the notice's owner number, if that
// page still exists; notices for pages that are gone are dropped.
class SendNoticeRelay {
public:
    static wxEvtHandler* handler();
    // A new owner number, never given before (GUI thread).
    static unsigned long enrol(wxEvtHandler* page);
    static void forget(unsigned long owner);
};
