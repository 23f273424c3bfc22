// The four controls that set signal values and send their signal lists:
// slider, choice, toggle and push button. Each binds to the list that holds
// its signal: a list with a period keeps one periodic registration while the
// control lives; a list of period 0 is sent once after each change.
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/tglbtn.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "suite/signals/dashboard/DisplayBase.h"
#include "logging/Logger.h"

class wxBoxSizer;
class wxScrollEvent;
class wxSizer;
class wxSlider;
class wxStaticText;

namespace tarnix::signals {
class Signal;
class SignalList;
class SignalManager;
} // namespace tarnix::signals

namespace tarnix::suite::modules::signals {

// The binding shared by the controls: the list of the signal and whether it
// is sent once per change (period 0) or kept sent periodically.
class ListBinding {
public:
    ListBinding(tarnix::logging::Logger& log, boost::shared_ptr<tarnix::signals::Signal> signal,
                boost::shared_ptr<tarnix::signals::SignalManager> manager, bool periodic);
    ~ListBinding();
    bool bound() const { return m_List != nullptr; }
    bool singleShot() const { return m_SingleShot; }
    // Sends the list once when it is single-shot (or always, if forced).
    void sendOnce(bool always = false);
    const boost::shared_ptr<tarnix::signals::Signal>& signal() const { return m_Signal; }

private:
    tarnix::logging::Logger& m_Log;
    boost::shared_ptr<tarnix::signals::Signal> m_Signal;
    boost::shared_ptr<tarnix::signals::SignalManager> m_SignalManager;
    boost::shared_ptr<tarnix::signals::SignalList> m_List;
    bool m_SingleShot = false;
    bool m_Registered = false;
};

class SliderControl : public ControlBase, public wxPanel, public tarnix::logging::Logger {
public:
    SliderControl(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string& signalName,
                  boost::shared_ptr<tarnix::signals::Signal> signal,
                  boost::shared_ptr<tarnix::signals::SignalManager> manager, int lower, int upper, int style,
                  int dimension);
    ~SliderControl() override;

    void on_ValueChanged(wxScrollEvent& event);
    wxSlider* slider() const { return m_Slider; }
    wxStaticText* valueText() const { return m_ValueText; }
    bool singleShot() const { return m_Binding.singleShot(); }

private:
    void showValue(int position);

    wxStaticText* m_ValueText;
    wxSlider* m_Slider;
    wxStaticText* m_NameText;
    wxBoxSizer* m_Sizer;
    ListBinding m_Binding;

    wxDECLARE_EVENT_TABLE();
};

class ComboBoxControl : public ControlBase, public wxChoice, public tarnix::logging::Logger {
public:
    using Entries = std::vector<std::pair<std::string, int32_t>>;
    ComboBoxControl(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string& signalName,
                    boost::shared_ptr<tarnix::signals::Signal> signal,
                    boost::shared_ptr<tarnix::signals::SignalManager> manager, Entries values);
    ~ComboBoxControl() override;

    void on_ComboBoxSelectionClicked(wxCommandEvent& event);
    bool getValueFromKey(const wxString& key, int32_t* value) const;

private:
    // Selects the entry of the value the signal holds, or none.
    void selectCurrent();

    Entries m_Values;
    ListBinding m_Binding;

    wxDECLARE_EVENT_TABLE();
};

class ToggleControl : public ControlBase, public wxToggleButton, public tarnix::logging::Logger {
public:
    ToggleControl(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string& signalName,
                  boost::shared_ptr<tarnix::signals::Signal> signal,
                  boost::shared_ptr<tarnix::signals::SignalManager> manager, int onValue, int offValue);
    ~ToggleControl() override;

    void on_ToggleClicked(wxCommandEvent& event);

private:
    int m_OnValue;
    int m_OffValue;
    ListBinding m_Binding;

    wxDECLARE_EVENT_TABLE();
};

class ButtonControl : public ControlBase, public wxButton, public tarnix::logging::Logger {
public:
    ButtonControl(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string& signalName,
                  boost::shared_ptr<tarnix::signals::Signal> signal,
                  boost::shared_ptr<tarnix::signals::SignalManager> manager);
    ~ButtonControl() override;

    void on_ButtonClicked(wxCommandEvent& event);

private:
    ListBinding m_Binding;

    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnix::suite::modules::signals
