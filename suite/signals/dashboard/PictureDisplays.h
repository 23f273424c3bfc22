// The picture displays: one that shows the picture of a signal's current
// value (or a time-out or error picture), and one that shows a fixed picture.
// Pictures are decoded and scaled once, when they are added.
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/window.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "suite/signals/dashboard/DisplayBase.h"
#include "logging/Logger.h"
#include "signals/listeners/SignalListener.h"

class wxBoxSizer;
class wxDC;
class wxSizer;
class wxStaticText;

namespace tarnix::signals {
class Signal;
}

namespace tarnix::suite::modules::signals {

// Whether the picture file at path declares more pixels than the dashboard
// decodes (its header read only; PNG, GIF, BMP and JPEG); width and height
// receive what it declares.
bool pictureTooLarge(const wxString& path, long* width, long* height);

// The built-in clock picture shown on a time-out without a picture of its own.
const wxImage& timeoutClock();

class BitmapDisplay : public DisplayBase,
                      public wxWindow,
                      public tarnix::signals::listeners::SignalListener,
                      public tarnix::logging::Logger {
public:
    BitmapDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                  boost::shared_ptr<tarnix::signals::Signal> signal, wxEvtHandler* handler, const wxSize& size);
    ~BitmapDisplay() override;

    void AddTimeoutImage(const std::string& path);
    void AddState(int value, const std::string& path);

    void updateDisplay() override;
    void timeoutDisplay() override;
    void valueChanged(boost::shared_ptr<tarnix::signals::Signal> signal) override;
    void signalTimeout(boost::shared_ptr<tarnix::signals::Signal> signal) override;

    wxSize getSize() const { return m_Size; }
    int getIntValue() const;
    void updateCurrentImage(bool notify, wxEventType type);
    // The paint handler's drawing, on any device context of the display's size.
    void paint(wxDC& dc);

    size_t stateCount() const { return m_States.size(); }
    bool timedOut() const { return m_TimedOut; }
    const wxImage& timeoutImage() const { return m_TimeoutImage; }
    const wxImage& errorImage() const { return m_ErrorImage; }
    wxStaticText* label() const { return m_Label; }

private:
    void DrawErrorBackground();
    void drawErrorImage(wxDC& dc, const wxString& text);
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackGround(wxEraseEvent&) { }

    wxBoxSizer* m_Sizer = nullptr;
    wxStaticText* m_Label = nullptr;
    wxWindow* m_Parent;
    wxSize m_Size;
    wxEvtHandler* m_EventHandler;
    wxBitmap m_CurrentBitmap;
    wxImage m_TimeoutImage;
    wxImage m_ErrorImage;
    std::vector<std::pair<int, wxBitmap>> m_States;
    boost::shared_ptr<tarnix::signals::Signal> m_Signal;
    std::atomic<bool> m_TimedOut{false};

    wxDECLARE_EVENT_TABLE();
};

class StaticBitmapDisplay : public DisplayBase, public wxWindow, public tarnix::logging::Logger {
public:
    StaticBitmapDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string& path,
                        const wxSize& size);

    bool SetBitmap(const std::string& path);
    void updateDisplay() override { }
    void paint(wxDC& dc);

    const wxImage& image() const { return m_Image; }
    const wxString& path() const { return m_Path; }

private:
    void DrawErrorBackground();
    void load();
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackGround(wxEraseEvent&) { }

    wxWindow* m_Parent;
    wxBoxSizer* m_Sizer = nullptr;
    wxStaticText* m_Label = nullptr;
    wxSize m_Size;
    wxString m_Path;
    wxImage m_Image;

    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnix::suite::modules::signals
