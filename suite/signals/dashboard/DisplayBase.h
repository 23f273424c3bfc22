// The contract between the dashboard window and its widgets: displays are
// marked dirty and redrawn by the window's coalesced pass, controls are only
// held; DisplayEvent carries a display's address from any thread to the GUI
// thread through the pending-event queue.
#pragma once

#include <wx/colour.h>
#include <wx/event.h>
#include <wx/string.h>

#include <string>

namespace tarnix::signals {
class Signal;
}

namespace tarnix::suite::modules::signals {

class DisplayBase {
public:
    DisplayBase() = default;
    virtual ~DisplayBase() = default;
    virtual void updateDisplay() = 0;
    virtual void timeoutDisplay() { }
    virtual void setDirty() { m_Dirty = true; }
    virtual void clearDirty() { m_Dirty = false; }
    virtual bool isDirty() { return m_Dirty; }

private:
    bool m_Dirty = true;
};

class ControlBase {
public:
    virtual ~ControlBase() = default;
};

class DisplayEvent : public wxEvent {
public:
    DisplayEvent(wxEventType type, DisplayBase* display) : wxEvent(wxID_ANY, type), m_Display(display) { }
    DisplayEvent(const DisplayEvent& other) : wxEvent(other), m_Display(other.m_Display) { }
    wxEvent* Clone() const override { return new DisplayEvent(*this); }
    DisplayBase* getDisplay() const { return m_Display; }

private:
    DisplayBase* m_Display;
};

wxDECLARE_EVENT(SIGNAL_SHOW_CLOSE, wxCommandEvent);
wxDECLARE_EVENT(UPDATE_DISPLAY, DisplayEvent);
wxDECLARE_EVENT(TIMEOUT_DISPLAY, DisplayEvent);

using DisplayEventFunction = void (wxEvtHandler::*)(DisplayEvent&);
#define DisplayEventHandler(func) wxEVENT_HANDLER_CAST(DisplayEventFunction, func)
#define EVT_DISPLAY(type, func) wx__DECLARE_EVT0(type, DisplayEventHandler(func))

// Colour texts of the layout: "RGB(r,g,b)" (any case; each component its low
// 8 bits) or what the toolkit's colour conversion takes of the upper-cased
// text; anything else gives an invalid colour.
wxColour wxstr2wxcol(const wxString& text);
wxColour strcol2wxcol(const std::string& text);
// The colour for a toolkit setter: an invalid colour stays unset (the
// toolkit's own default) instead of reaching a setter that asserts on it.
wxColour orUnset(const wxColour& colour);

// The signal's value as an int by its type: an unsigned value as a signed
// 32-bit one, a real number truncated toward zero, a truth value as 0 or 1;
// fallback for a signal of no type.
int signalIntValue(const tarnix::signals::Signal& signal, int fallback);

// Posts a display event for display to handler through the pending queue.
void postDisplayEvent(wxEvtHandler* handler, wxEventType type, DisplayBase* display);

} // namespace tarnix::suite::modules::signals
