// The value and state displays (bound to a signal) and the static text,
// rich text and spacer displays (fixed by the layout).
#pragma once

#include <wx/bitmap.h>
#include <wx/html/htmlwin.h>
#include <wx/panel.h>
#include <wx/window.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "suite/signals/dashboard/DisplayBase.h"
#include "logging/Logger.h"
#include "signals/listeners/SignalListener.h"

class wxBoxSizer;
class wxSizer;
class wxSizerItem;
class wxStaticText;

namespace tarnix::signals {
class Signal;
}

namespace tarnix::suite::modules::signals {

// Shows a signal's reading as text, with an optional name above it. The parent and the handler are
// held as plain pointers and must outlive the display, since callbacks post to the handler and
// updates read the parent's colour.
class ValueDisplay : public DisplayBase,
                     public wxPanel,
                     public tarnix::signals::listeners::SignalListener,
                     public tarnix::logging::Logger {
public:
    // Replaces the formatted reading by name when the reading equals value exactly.
    struct ENUM {
        double value;
        wxString name;
    };

    ValueDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                 boost::shared_ptr<tarnix::signals::Signal> signal, wxEvtHandler* handler, int fontSize,
                 const std::string& sectionColour, double sectionStart, double sectionStop);
    ~ValueDisplay() override;

    // Stored only; the new unit appears with the next updateDisplay.
    void SetUnit(const std::string& unit) { m_Unit = unit; }
    void addSection(const std::string& colour, double start, double stop);
    void AddEntry(const wxString& name, double value) { m_Enums.push_back({value, name}); }

    void updateDisplay() override;
    void timeoutDisplay() override;
    void valueChanged(boost::shared_ptr<tarnix::signals::Signal> signal) override;
    void signalTimeout(boost::shared_ptr<tarnix::signals::Signal> signal) override;

    wxString valueText() const;

private:
    wxBoxSizer* m_Sizer;
    wxStaticText* m_NameText = nullptr;
    wxStaticText* m_ValueText;
    wxWindow* m_Parent;
    wxEvtHandler* m_Handler;
    // Shared ownership keeps the signal alive until the destructor has unregistered from it.
    boost::shared_ptr<tarnix::signals::Signal> m_Signal;
    std::string m_Unit;
    std::vector<ENUM> m_Enums;
    // Empty means that no section is set, and the background then stays out of updateDisplay.
    std::string m_SectionColour;
    double m_SectionStart = 0, m_SectionStop = 0;
    // The reading of the previous update, recorded only while a section is set.
    double m_LastValue = 0;
};

// A round lamp filled with the colour of the signal's current state, with the value optionally
// written on it. As with ValueDisplay, the parent and the handler must outlive it.
class StateDisplay : public DisplayBase,
                     public wxWindow,
                     public tarnix::signals::listeners::SignalListener,
                     public tarnix::logging::Logger {
public:
    struct STATE {
        int value;
        wxColour colour;
    };

    StateDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                 boost::shared_ptr<tarnix::signals::Signal> signal, wxEvtHandler* handler);
    ~StateDisplay() override;

    // Entries keep the order of the calls, which matters when two share a value, because OnPaint
    // uses the later one.
    void AddState(const wxString& colour, int value) { m_States.push_back({value, wxstr2wxcol(colour)}); }
    void AddTimeoutColour(const wxString& colour) { m_TimeoutColour = wxstr2wxcol(colour); }
    void SetShowVal(bool show) { m_ShowValue = show; }
    bool GetShowVal() const { return m_ShowValue; }
    // Holds until the next paint, which overwrites it with the signal's reading for the unsigned,
    // integer, double and boolean types.
    void SetValue(int value) { m_Value = value; }
    int GetValue() const { return m_Value; }
    void SetMinSize(int width, int height) { m_Width = width, m_Height = height; }

    void updateDisplay() override;
    void valueChanged(boost::shared_ptr<tarnix::signals::Signal> signal) override;
    void signalTimeout(boost::shared_ptr<tarnix::signals::Signal> signal) override;

    // The lamp as last painted.
    const wxBitmap& surface() const { return m_Surface; }

private:
    void OnPaint(wxPaintEvent& event);
    // Left empty so that the toolkit does not clear the window first; OnPaint covers the whole
    // client area, and a separate erase would flicker.
    void OnEraseBackGround(wxEraseEvent&) { }

    wxColour m_Background;
    // Written by the listener callbacks and read in OnPaint; being atomic, the flag can be shared
    // between threads without a lock.
    std::atomic<bool> m_TimedOut{false};
    bool m_ShowValue = true;
    wxBoxSizer* m_Sizer;
    wxStaticText* m_NameText;
    wxWindow* m_Parent;
    int m_Value = 0;
    int m_Width = 20, m_Height = 20;
    wxEvtHandler* m_Handler;
    wxBitmap m_Surface;
    // Invalid until AddTimeoutColour is called; a timed-out lamp is then drawn as an outline
    // without filling.
    wxColour m_TimeoutColour;
    std::vector<STATE> m_States;
    boost::shared_ptr<tarnix::signals::Signal> m_Signal;

    wxDECLARE_EVENT_TABLE();
};

// A fixed text in the parent's background colour. It listens to no signal, so updateDisplay has
// nothing to do and the text changes through SetValue.
class StaticValueDisplay : public DisplayBase, public wxWindow, public tarnix::logging::Logger {
public:
    StaticValueDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string& value,
                       int fontSize);
    bool SetValue(const wxString& text);
    void updateDisplay() override { }
    wxStaticText* text() const { return m_Text; }

private:
    wxWindow* m_Parent;
    wxStaticText* m_Text;
};

// Converts a rich-text document to HTML once, in the constructor, and shows the resulting page.
class MultilineValueDisplay : public DisplayBase, public wxHtmlWindow, public tarnix::logging::Logger {
public:
    MultilineValueDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string& value,
                          const wxSize& size);
    void updateDisplay() override { }
    // The page as set (empty when the text was no rich-text document).
    const wxString& page() const { return m_Page; }

private:
    wxWindow* m_Parent;
    // A copy of the HTML with the background colour already inserted; it is left empty when the
    // conversion fails.
    wxString m_Page;
};

// Not a window, just empty room in the sizer, so there is nothing to paint or update.
class SpacerDisplay : public DisplayBase, public tarnix::logging::Logger {
public:
    SpacerDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name, int width, int height);
    void updateDisplay() override { }
    wxSizerItem* sizerItem() const { return m_SizerItem; }

private:
    // Owned by the sizer it was added to, so the pointer is valid only as long as the sizer keeps
    // the item.
    wxSizerItem* m_SizerItem;
};

} // namespace tarnix::suite::modules::signals
