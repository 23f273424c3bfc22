#pragma once
// The modal dialog in which the trace player's base date and time is set: a
// date, a time of day with microseconds, and the start's offset shown.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "suite/trace/TracePlayerGui.h"

class wxDateEvent;

class DateTimeInput : public datePicker {
public:
    // The result of a close from the window's frame.
    static constexpr int kClosed = 16;

    DateTimeInput(wxWindow* parent, boost::posix_time::ptime base, boost::posix_time::time_duration offset);
    ~DateTimeInput() override;

    boost::posix_time::ptime getTime() const { return m_time; }
    void setTime(boost::posix_time::ptime time);

private:
    void on_DateChanged(wxDateEvent& event);
    void on_ValueChanged(wxCommandEvent& event);
    void on_FocusLost(wxFocusEvent& event);
    void on_WindowClose(wxCloseEvent& event);
    void takeValue();

    boost::posix_time::ptime m_time;

    wxDECLARE_EVENT_TABLE();
};
