/*
 * Keeps one date and time in step with a date picker and a time text field. setTime writes the
 * value out to both fields; takeValue reads both back and joins them. A changed date, Enter in the
 * text and loss of focus there each lead to takeValue, so getTime follows the fields while the
 * dialog is still open.
 */
#include "suite/trace/DateTimeInput.h"

#include <wx/dateevt.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "suite/trace/TimeText.h"

namespace pt = boost::posix_time;

wxBEGIN_EVENT_TABLE(DateTimeInput, datePicker) EVT_DATE_CHANGED(wxID_ANY, DateTimeInput::on_DateChanged)
    EVT_TEXT_ENTER(wxID_ANY, DateTimeInput::on_ValueChanged) EVT_CLOSE(DateTimeInput::on_WindowClose)
        wxEND_EVENT_TABLE()

            DateTimeInput::DateTimeInput(wxWindow* parent, pt::ptime base, pt::time_duration offset)
    : datePicker(parent, wxID_ANY, wxT("Choose a new base"), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP)
{
    if (!base.is_not_a_date_time())
        setTime(base);
    m_StaticTextOffset->SetLabel(wxString::FromUTF8(traceplayer::offsetText(offset)));
    // The time text is also taken on loss of focus, so a typed time counts without Enter.
    m_TextTime->Bind(wxEVT_KILL_FOCUS, &DateTimeInput::on_FocusLost, this);
    Layout();
    GetSizer()->Fit(this);
}

// The text field belongs to the base part, which is torn down after this body, so its handler is
// removed while this object is still whole.
DateTimeInput::~DateTimeInput() { m_TextTime->Unbind(wxEVT_KILL_FOCUS, &DateTimeInput::on_FocusLost, this); }

void DateTimeInput::setTime(pt::ptime time)
{
    m_time = time;
    // A special value such as infinity is stored, but has no calendar date to show, so the fields
    // keep their contents.
    if (!time.is_special()) {
        const auto d = time.date();
        // wxDateTime counts months from 0 and Boost from 1: March is 3 there and 2 here. takeValue
        // adds the 1 back.
        m_DatePicker->SetValue(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(d.day().as_number()),
                                          static_cast<wxDateTime::Month>(d.month().as_number() - 1),
                                          static_cast<int>(d.year())));
        const pt::time_duration tod = time.time_of_day();
        m_TextTime->ChangeValue(wxString::FromUTF8(traceplayer::clockText(
            tod.hours(), tod.minutes(), tod.seconds(), static_cast<long>(tod.fractional_seconds()))));
    }
    Refresh();
}

// A text that is no duration leaves the time as it was: the base never takes
// a value that the fields did not give.
void DateTimeInput::takeValue()
{
    const wxDateTime date = m_DatePicker->GetValue();
    if (!date.IsValid())
        return;
    pt::time_duration d;
    try {
        d = pt::duration_from_string(m_TextTime->GetValue().utf8_string());
    } catch (const std::exception&) {
        return;
    }
    // An empty field counts as no entry, not as midnight.
    if (d.is_special() || m_TextTime->GetValue().IsEmpty())
        return;
    // Boost's date throws for a year outside its range, which the picker's type can hold; m_time
    // then stays unchanged.
    try {
        const boost::gregorian::date day(static_cast<unsigned short>(date.GetYear()),
                                         static_cast<unsigned short>(date.GetMonth() + 1),
                                         static_cast<unsigned short>(date.GetDay()));
        m_time = pt::ptime(day) + d;
    } catch (const std::exception&) { }
}

void DateTimeInput::on_DateChanged(wxDateEvent&) { takeValue(); }

void DateTimeInput::on_ValueChanged(wxCommandEvent&) { takeValue(); }

void DateTimeInput::on_FocusLost(wxFocusEvent& event)
{
    takeValue();
    // Skip lets the native text control finish its own focus handling.
    event.Skip();
}

void DateTimeInput::on_WindowClose(wxCloseEvent&)
{
    // EndModal may be called only while a modal loop runs; otherwise the code is stored and the
    // window hidden. Neither path destroys the dialog.
    if (IsModal()) {
        EndModal(kClosed);
    } else {
        SetReturnCode(kClosed);
        Hide();
    }
}
