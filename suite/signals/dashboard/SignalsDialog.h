// The dashboard window: builds the project's signals_layout into rows of
// displays and controls, redraws dirty displays at most once per 100 ms,
// rebuilds on an applied layout and tells its parent when it closes.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

#include "suite/signals/dashboard/DisplayBase.h"
#include "suite/signals/layouter/LayouterGui.h"
#include "logging/Logger.h"
#include "serializer/Serializer.h"

class wxSizer;

namespace tarnix::signals {
class SignalManager;
}

namespace tarnix::suite::modules::signals {

// Ignore (0), Ignore all (1) or Cancel (2) for a widget that cannot be built.
class WarningDialog : public wxDialog {
public:
    WarningDialog(wxWindow* parent, const wxString& message, wxWindowID id, const wxString& title, const wxPoint& pos,
                  const wxSize& size, long style);
    ~WarningDialog() override;

protected:
    void on_IgnoreButtonClicked(wxCommandEvent& event);
    void on_IgnoreAllButtonClicked(wxCommandEvent& event);
    void on_CancelButtonClicked(wxCommandEvent& event);

    wxButton* m_buttonIgnore;
    wxButton* m_buttonIgnoreAll;
    wxButton* m_buttonCancel;
};

class SignalsDialog : public frameSignalsDialog,
                      public tarnix::logging::Logger,
                      public tarnix::serializer::ISerializable {
public:
    SignalsDialog(wxWindow* parent, wxWindowID id, tarnix::serializer::Serializer& serializer,
                  boost::shared_ptr<tarnix::signals::SignalManager> manager);
    ~SignalsDialog() override;

    bool initialize();
    bool loadLayout();

    void serialize(std::string path, tarnix::serializer::Serializer& s) override;
    void deserialize(std::string path, tarnix::serializer::Serializer& s) override;

    bool addRow(const std::string& key, wxSizer* parent, tarnix::serializer::Serializer& s);
    bool addWidget(const std::string& parentKey, const std::string& child, tarnix::serializer::Serializer& s,
                   wxSizer* sizer);
    bool showWarningDialog(const std::string& message);

    void addDisplay(DisplayBase* display);
    void addControl(ControlBase* control);
    // A display that is no window (the spacer): the window frees it when it
    // clears its layout or closes.
    void adoptDisplay(std::unique_ptr<DisplayBase> display);

    wxWindow* getRootPanel();
    boost::shared_ptr<tarnix::signals::SignalManager> getSignalManager();

    void resetSize();
    void deleteSizerElements(wxSizer* sizer);

    static constexpr int kRedrawTimerId = 105;
    static constexpr int kRedrawDelayMs = 100;

protected:
    void on_WindowCloseEvent(wxCloseEvent& event) override;
    void on_MenuClose(wxCommandEvent& event) override;
    virtual void on_RedrawTimer(wxTimerEvent& event);
    virtual void on_EventUpdateDisplay(DisplayEvent& event);
    virtual void on_EventSignalTimeout(DisplayEvent& event);
    virtual void on_EventSignalLayouterOk(wxCommandEvent& event);

    void closeWindow();
    void clearLayout();

    std::vector<DisplayBase*> m_Displays;
    std::vector<ControlBase*> m_Controls;
    boost::shared_ptr<tarnix::signals::SignalManager> m_SignalManager;
    wxTimer m_RedrawTimer;
    tarnix::serializer::Serializer* m_Serializer;
    bool m_IgnoreAll = false;
    bool m_Cancelled = false;
    wxWindow* m_Parent;
    std::vector<std::unique_ptr<DisplayBase>> m_Owned;
    bool m_Closing = false;

    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnix::suite::modules::signals
