/*
 * Puts four kinds of widget in front of signals and sends the signal's list when the user acts.
 * Each control owns a ListBinding, which finds the list and, for a periodic one, keeps it
 * registered as a task for as long as the control lives. Slider, choice and toggle start from the
 * signal's current value. On a user action they write the new value first and ask for a single
 * shot after the signal has accepted it; on refusal the widget goes back before the error box
 * appears. The button writes no value and just sends. The binding logs through the control's
 * Logger base, which is constructed before it.
 */
#include "suite/signals/dashboard/Controls.h"

#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include "suite/kit/MessageDialog.h"
#include "signals/Signal.h"
#include "signals/SignalList.h"
#include "signals/SignalManager.h"

namespace tarnix::suite::modules::signals {

using tarnix::logging::Logger;

// ---- binding ---------------------------------------------------------------------

ListBinding::ListBinding(Logger& log, boost::shared_ptr<tarnix::signals::Signal> signal,
                         boost::shared_ptr<tarnix::signals::SignalManager> manager, bool periodic)
    : m_Log(log), m_Signal(std::move(signal)), m_SignalManager(std::move(manager))
{
    // Leaves m_List empty, which turns sendOnce into a no-op, so the control can be constructed
    // all the same.
    if (!m_SignalManager) {
        m_Log.logf(Logger::LL_ERROR, "No valid reference to Signalmanager.\n");
        return;
    }
    // A lookup that claims success but yields no list counts as a failure. The reset makes sure
    // that no pointer from a failed lookup remains, since sendOnce goes by m_List.
    if (!m_SignalManager->getListBySignal(m_Signal, &m_List) || !m_List) {
        m_List.reset();
        m_Log.logf(Logger::LL_ERROR, "Unable to get list by signal.\n");
        return;
    }
    if (!periodic)
        return;
    // A period of 0 means nobody sends the list on a schedule, so each change must be sent by
    // hand. With a period of 100 the list becomes a task instead, and sendOnce() without an
    // argument does nothing.
    m_SingleShot = m_List->getRepetitionPeriod() == 0;
    if (!m_SingleShot) {
        m_SignalManager->registerListTask(m_List);
        // Remembered so that the destructor undoes exactly this registration.
        m_Registered = true;
    }
}

ListBinding::~ListBinding()
{
    // Unregisters only what this binding registered; a missing list, a single-shot list or a
    // button's binding has nothing to undo.
    if (m_Registered)
        m_SignalManager->unregisterListTask(m_List);
}

void ListBinding::sendOnce(bool always)
{
    // The list is tested first, so even a forced send is dropped without one. Otherwise a send
    // takes place for a single-shot list or when always is set.
    if (!m_List || (!always && !m_SingleShot))
        return;
    m_Log.logf(Logger::LL_VERBOSE, "Single shot.\n");
    m_SignalManager->registerSingleShot(m_List);
}

namespace {

// The box of a value its signal does not take (outside its limits, or more
// than its field holds): nothing is sent, and the control goes back to what
// the signal holds.
void refuse(tarnix::signals::Signal& signal, double value)
{
    // Tells the user, but changes neither signal nor widget; the callers have put the widget back
    // by the time they get here.
    MESSAGE_DIALOG(nullptr,
                   wxString::Format(_("Error '%s' is not a valid value (Signal: '%s')."), wxString::FromDouble(value),
                                    wxString::FromUTF8(signal.getName())),
                   _("Error"), wxOK | wxICON_ERROR);
}

// A control that cannot be bound is not placed; it is hidden so that it
// does not sit over the first widget of the panel.
void placeOrHide(wxWindow* control, bool bound, wxSizer& sizer, int flags, int border)
{
    if (bound)
        sizer.Add(control, 0, flags, border);
    else
        control->Hide();
}

} // namespace

// ---- slider ----------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(SliderControl, wxPanel) EVT_SCROLL(SliderControl::on_ValueChanged) wxEND_EVENT_TABLE()

    SliderControl::SliderControl(wxWindow* parent, wxSizer& sizer, const std::string& name,
                                 const std::string& signalName, boost::shared_ptr<tarnix::signals::Signal> signal,
                                 boost::shared_ptr<tarnix::signals::SignalManager> manager, int lower, int upper,
                                 int style, int dimension)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      Logger("SliderControl-" + name), m_Binding((logf(LL_VERBOSE, "Created.\n"), *this), signal, manager, true)
{
    m_ValueText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, _("valueText"));
    // A layout may give 0 explicitly, which bypasses the factory's default of 150, so that default
    // is applied again here.
    if (dimension == 0) {
        logf(LL_ERROR, "Reset Dimension from %d to %d.\n", 0, 150);
        dimension = 150;
    }
    // The dimension applies along the slider's axis and -1 leaves the other side to the toolkit: a
    // horizontal slider of 150 asks for 150 by -1.
    const wxSize size = style == wxSL_HORIZONTAL ? wxSize(dimension, -1) : wxSize(-1, dimension);
    // Starts at the lower limit; the signal's value is set further down once the binding is known
    // to be good. The event table catches scroll events without regard to the id.
    m_Slider = new wxSlider(this, 5002, lower, lower, upper, wxDefaultPosition, size, style | wxFULL_REPAINT_ON_RESIZE,
                            wxDefaultValidator, wxString::FromUTF8(signalName));
    m_NameText =
        new wxStaticText(this, wxID_ANY, wxString::FromUTF8(name), wxDefaultPosition, wxDefaultSize, 0, _("nameText"));
    m_Sizer = new wxBoxSizer(wxVERTICAL);
    m_Sizer->Add(m_ValueText, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    m_Sizer->Add(m_Slider, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    m_Sizer->Add(m_NameText, 0, wxALL, 5);
    // The panel takes ownership of the sizer here, so it is not deleted by hand.
    SetSizer(m_Sizer);
    m_Sizer->Fit(this);
    placeOrHide(this, m_Binding.bound(), sizer, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    if (m_Binding.bound()) {
        int value;
        m_Binding.signal()->getValue(&value);
        m_Slider->SetValue(value);
        // The label is taken from the slider and not from value, so that both agree even if the
        // signal holds something outside the slider's range.
        showValue(m_Slider->GetValue());
    }
    SetBackgroundColour(parent->GetBackgroundColour());
}

SliderControl::~SliderControl() { logf(LL_VERBOSE, "Destroyed.\n"); }

void SliderControl::showValue(int position)
{
    m_ValueText->SetLabel(wxString::Format(_("%d %s"), position, wxString::FromUTF8(m_Binding.signal()->getUnit())));
}

void SliderControl::on_ValueChanged(wxScrollEvent&)
{
    const int position = m_Slider->GetValue();
    logf(LL_VERBOSE, "Slider changed %d.\n", position);
    if (!m_Binding.bound()) {
        showValue(position);
        return;
    }
    // The signal decides whether it takes the position. On refusal its current value is read back,
    // so slider and label show what is really held.
    if (!m_Binding.signal()->setValue(static_cast<double>(position))) {
        int value;
        m_Binding.signal()->getValue(&value);
        m_Slider->SetValue(value);
        showValue(m_Slider->GetValue());
        refuse(*m_Binding.signal(), position);
        return;
    }
    showValue(position);
    // Comes after setValue so that the list goes out with the new value. For a periodic list this
    // does nothing, as the running task sends it.
    m_Binding.sendOnce();
}

// ---- choice ----------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(ComboBoxControl, wxChoice) EVT_CHOICE(wxID_ANY, ComboBoxControl::on_ComboBoxSelectionClicked)
    wxEND_EVENT_TABLE()

        ComboBoxControl::ComboBoxControl(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string&,
                                         boost::shared_ptr<tarnix::signals::Signal> signal,
                                         boost::shared_ptr<tarnix::signals::SignalManager> manager, Entries values)
    : wxChoice(parent, wxNewId(), wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator, "choice"),
      Logger("ComboBoxControl-" + name), m_Values(std::move(values)),
      m_Binding((logf(LL_VERBOSE, "Created.\n"), *this), signal, manager, true)
{
    // The entries must be in the widget before selectCurrent, which selects by text. An unbound
    // choice stays empty.
    if (m_Binding.bound()) {
        for (const auto& [entry, value] : m_Values)
            Append(wxString::FromUTF8(entry));
        selectCurrent();
    }
    placeOrHide(this, m_Binding.bound(), sizer, 0, 0);
    SetBackgroundColour(parent->GetBackgroundColour());
}

ComboBoxControl::~ComboBoxControl() { logf(LL_VERBOSE, "Destroyed.\n"); }

// Returns the first entry with that text, so of two entries with the same name the later one's
// value cannot be reached. On false, *value is left unset and must not be read.
bool ComboBoxControl::getValueFromKey(const wxString& key, int32_t* value) const
{
    for (const auto& [entry, v] : m_Values)
        if (wxString::FromUTF8(entry) == key) {
            *value = v;
            return true;
        }
    return false;
}

void ComboBoxControl::selectCurrent()
{
    // Compared as double so that a fraction is not cut off: a signal at 2.5 matches no entry,
    // where an int would have picked 2.
    double current;
    m_Binding.signal()->getValue(&current);
    // Cleared first, so a value that no entry has leaves the choice blank instead of showing the
    // previous pick.
    SetSelection(wxNOT_FOUND);
    // The last entry of that value, as the list was always read.
    for (const auto& [entry, value] : m_Values)
        if (static_cast<double>(value) == current)
            SetStringSelection(wxString::FromUTF8(entry));
}

void ComboBoxControl::on_ComboBoxSelectionClicked(wxCommandEvent&)
{
    // The click is resolved through the text and not the position, so the names in the layout act
    // as keys.
    const wxString selected = GetStringSelection();
    int32_t value;
    if (!getValueFromKey(selected, &value)) {
        MESSAGE_DIALOG(nullptr, _("Error '") + selected + _("' is not a valid value."), _("Error"),
                       wxOK | wxICON_ERROR);
        return;
    }
    if (!m_Binding.bound())
        return;
    if (!m_Binding.signal()->setValue(static_cast<double>(value))) {
        // Selects again from the signal, which still decides what is shown, and does so before the
        // box opens.
        selectCurrent();
        refuse(*m_Binding.signal(), value);
        return;
    }
    m_Binding.sendOnce();
}

// ---- toggle ----------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(ToggleControl, wxToggleButton) EVT_TOGGLEBUTTON(wxID_ANY,
                                                                    ToggleControl::on_ToggleClicked) wxEND_EVENT_TABLE()

    ToggleControl::ToggleControl(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string&,
                                 boost::shared_ptr<tarnix::signals::Signal> signal,
                                 boost::shared_ptr<tarnix::signals::SignalManager> manager, int onValue, int offValue)
    : wxToggleButton(parent, wxNewId(), wxString::FromUTF8(name), wxDefaultPosition, wxDefaultSize,
                     wxFULL_REPAINT_ON_RESIZE, wxDefaultValidator, wxString::FromUTF8(name)),
      Logger("ToggleControl-" + name), m_OnValue(onValue), m_OffValue(offValue),
      m_Binding((logf(LL_VERBOSE, "Created.\n"), *this), signal, manager, true)
{
    placeOrHide(this, m_Binding.bound(), sizer, 0, 0);
    if (m_Binding.bound()) {
        // With an off value of 0 or 1 the signal can be read as a truth value, and the toggle is
        // pressed when that differs from off. For off 1 and on 0, a true signal gives 1 != 1 and
        // starts released, a false one gives 0 != 1 and starts pressed.
        if (m_OffValue == 0 || m_OffValue == 1) {
            bool on;
            m_Binding.signal()->getValue(&on);
            SetValue((on ? 1 : 0) != m_OffValue);
        } else {
            // A truth value always differs from such an off value: the toggle
            // would start pressed and its first click send the off value. It
            // starts pressed only while the signal holds the on value.
            double value;
            m_Binding.signal()->getValue(&value);
            // With on 10 and off 5, a signal at 10 starts pressed, while 5 or 7 starts released.
            // If both values are equal the state tells nothing, so it starts released.
            SetValue(m_OnValue != m_OffValue && value == static_cast<double>(m_OnValue));
        }
    }
}

ToggleControl::~ToggleControl() { logf(LL_VERBOSE, "Destroyed.\n"); }

void ToggleControl::on_ToggleClicked(wxCommandEvent&)
{
    // The button has already flipped when the event arrives, so GetValue gives the new state:
    // pressed sends the on value.
    const int value = GetValue() ? m_OnValue : m_OffValue;
    logf(LL_DEBUG, "Toggled %d.\n", value);
    if (!m_Binding.bound())
        return;
    if (!m_Binding.signal()->setValue(static_cast<double>(value))) {
        // Undoes the flip of the click. SetValue raises no toggle event, so this handler is not
        // entered again.
        SetValue(!GetValue());
        refuse(*m_Binding.signal(), value);
        return;
    }
    m_Binding.sendOnce();
}

// ---- button ----------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(ButtonControl, wxButton) EVT_BUTTON(wxID_ANY, ButtonControl::on_ButtonClicked) wxEND_EVENT_TABLE()

    ButtonControl::ButtonControl(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string&,
                                 boost::shared_ptr<tarnix::signals::Signal> signal,
                                 boost::shared_ptr<tarnix::signals::SignalManager> manager)
    : wxButton(parent, wxNewId(), wxString::FromUTF8(name), wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE,
               wxDefaultValidator, wxString::FromUTF8(name)),
      Logger("ButtonControl-" + name), m_Binding((logf(LL_VERBOSE, "Created.\n"), *this), signal, manager, false)
{
    // Bound as non-periodic, so constructing the button starts no periodic task, whatever period
    // the list has.
    placeOrHide(this, m_Binding.bound(), sizer, 0, 0);
    SetBackgroundColour(parent->GetBackgroundColour());
}

ButtonControl::~ButtonControl() { logf(LL_VERBOSE, "Destroyed.\n"); }

void ButtonControl::on_ButtonClicked(wxCommandEvent&)
{
    if (!m_Binding.bound())
        return;
    // The argument is needed because a non-periodic binding does not look at the list's period;
    // without it the send would depend on a flag that was not set from it.
    m_Binding.sendOnce(true);
}

} // namespace tarnix::suite::modules::signals
