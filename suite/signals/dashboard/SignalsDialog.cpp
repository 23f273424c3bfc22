/*
 * Builds a stored layout into a window of displays and controls and keeps the displays current.
 * Restoring the layout leads to deserialize, which walks the child keys in order; addRow and
 * addWidget call each other for nested rows, and a false result from either ends the whole build.
 * Display events only mark a display dirty and start a one-shot timer, whose handler does the
 * redrawing; time-outs skip the timer. m_Displays merely points at displays: those that are
 * windows belong to their parent window, the rest to m_Owned, so every teardown has to deal with
 * both.
 */
#include "suite/signals/dashboard/SignalsDialog.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "suite/signals/dashboard/ControlFactory.h"
#include "suite/signals/dashboard/DisplayFactory.h"
#include "suite/signals/layouter/LayouterPictures.h"
#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "signals/SignalManager.h"

namespace tarnix::suite::modules::signals {

// ---- warning dialog --------------------------------------------------------

WarningDialog::WarningDialog(wxWindow* parent, const wxString& message, wxWindowID id, const wxString& title,
                             const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    inner->Add(new wxStaticText(panel, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE), 1,
               wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_buttonIgnore = new wxButton(panel, wxID_ANY, _("Ignore"));
    m_buttonIgnoreAll = new wxButton(panel, wxID_ANY, _("Ignore all"));
    m_buttonCancel = new wxButton(panel, wxID_ANY, _("Cancel"));
    // The buttons share the row evenly, as each is added with proportion 1.
    for (wxButton* b : {m_buttonIgnore, m_buttonIgnoreAll, m_buttonCancel})
        buttons->Add(b, 1, wxALL, 5);
    inner->Add(buttons, 1, wxTOP, 5);
    panel->SetSizer(inner);
    outer->Add(panel, 1, wxEXPAND | wxALL, 5);
    SetSizer(outer);
    Layout();
    m_buttonIgnore->Bind(wxEVT_BUTTON, &WarningDialog::on_IgnoreButtonClicked, this);
    m_buttonIgnoreAll->Bind(wxEVT_BUTTON, &WarningDialog::on_IgnoreAllButtonClicked, this);
    m_buttonCancel->Bind(wxEVT_BUTTON, &WarningDialog::on_CancelButtonClicked, this);
}

WarningDialog::~WarningDialog()
{
    // The buttons are child windows, which the base class destroys after this body, so the
    // pointers are still good here.
    m_buttonIgnore->Unbind(wxEVT_BUTTON, &WarningDialog::on_IgnoreButtonClicked, this);
    m_buttonIgnoreAll->Unbind(wxEVT_BUTTON, &WarningDialog::on_IgnoreAllButtonClicked, this);
    m_buttonCancel->Unbind(wxEVT_BUTTON, &WarningDialog::on_CancelButtonClicked, this);
}

void WarningDialog::on_IgnoreButtonClicked(wxCommandEvent& event)
{
    // The codes 0, 1 and 2 of the three handlers are what showWarningDialog switches on; change
    // them together.
    EndModal(0);
    event.Skip();
}

void WarningDialog::on_IgnoreAllButtonClicked(wxCommandEvent& event)
{
    EndModal(1);
    event.Skip();
}

void WarningDialog::on_CancelButtonClicked(wxCommandEvent& event)
{
    EndModal(2);
    event.Skip();
}

// ---- dashboard window ------------------------------------------------------

wxBEGIN_EVENT_TABLE(SignalsDialog, frameSignalsDialog) EVT_DISPLAY(UPDATE_DISPLAY, SignalsDialog::on_EventUpdateDisplay)
    EVT_DISPLAY(TIMEOUT_DISPLAY, SignalsDialog::on_EventSignalTimeout)
        EVT_COMMAND(wxID_ANY, SIGNAL_LAYOUTER_CLOSED, SignalsDialog::on_EventSignalLayouterOk)
            EVT_TIMER(SignalsDialog::kRedrawTimerId, SignalsDialog::on_RedrawTimer) wxEND_EVENT_TABLE()

                SignalsDialog::SignalsDialog(wxWindow* parent, wxWindowID, tarnix::serializer::Serializer& serializer,
                                             boost::shared_ptr<tarnix::signals::SignalManager> manager)
    : frameSignalsDialog(parent, wxID_ANY, _("Viewing signal layout"), wxDefaultPosition, wxDefaultSize,
                         wxDEFAULT_FRAME_STYLE),
      Logger("SignalsDialog"), m_SignalManager(std::move(manager)), m_RedrawTimer(this, kRedrawTimerId),
      m_Serializer(&serializer), m_Parent(parent)
{
    // The base class constructor has already created the panel and the scrolled window, so their
    // colours can be read and set here.
    const wxColour background = m_panelContent->GetBackgroundColour();
    SetBackgroundColour(background);
    m_scrolledWindow->SetBackgroundColour(background);
    m_panelContent->SetBackgroundColour(background);
    SetIcon(wxIcon(layoutRunner_xpm));
    // The static makes the registration run once per process, however many dashboards are opened.
    // It has to come before a layout is loaded, since wxImage decodes a format only when its
    // handler is registered.
    static const bool handlers = (wxInitAllImageHandlers(), true);
    (void)handlers;
}

SignalsDialog::~SignalsDialog()
{
    // closeWindow has stopped the timer too, but an update event handled between its Destroy call
    // and this destructor can start it again.
    m_RedrawTimer.Stop();
    // The widgets go first, while this handler is whole: once a display has
    // unregistered from its signal, no thread posts to this window any more.
    m_panelContent->DestroyChildren();
    m_Owned.clear();
}

bool SignalsDialog::initialize()
{
    resetSize();
    loadLayout();
    // loadLayout returns true even after Cancel, so the outcome is taken from the flag that
    // showWarningDialog sets.
    return !m_Cancelled;
}

bool SignalsDialog::loadLayout()
{
    clearLayout();
    m_Serializer->restore("signals_layout", *this);
    resetSize();
    Show();
    resetSize();
    return true;
}

void SignalsDialog::serialize(std::string, tarnix::serializer::Serializer&) { }

namespace {

// Cuts the index off a child key: "row[2]" gives "row". Without a bracket, find returns npos and
// substr keeps the whole string.
std::string kindOf(const std::string& child) { return child.substr(0, child.find('[')); }

} // namespace

void SignalsDialog::deserialize(std::string path, tarnix::serializer::Serializer& s)
{
    const std::vector<std::string> children = s.getVectorOfChilds(path);
    std::string background;
    s.restore(path + ".bgcolor", &background, "");
    if (!background.empty())
        SetBackgroundColour(orUnset(strcol2wxcol(background)));
    for (const std::string& child : children) {
        // Top-level rows and widgets go straight into the content sizer. For path "signals_layout"
        // and child "row[0]" the row's key is "signals_layout.row[0]".
        const bool go = kindOf(child) == "row" ? addRow(path + "." + child, m_sizerContent, s)
                                               : addWidget(path, child, s, m_sizerContent);
        if (!go)
            return;
    }
}

bool SignalsDialog::addRow(const std::string& key, wxSizer* parent, tarnix::serializer::Serializer& s)
{
    std::string name;
    bool vertical = false;
    int border = 5;
    s.restore(key + ".name", &name, "");
    s.restore(key + ".orientation", &vertical, false);
    s.restore(key + ".border", &border, 5);
    const int orientation = vertical ? wxVERTICAL : wxHORIZONTAL;
    // A named row gets a titled box around it, an unnamed one is a bare sizer. The box is a child
    // of the content panel, and its sizer deletes it.
    wxSizer* row =
        name.empty()
            ? static_cast<wxSizer*>(new wxBoxSizer(orientation))
            : new wxStaticBoxSizer(new wxStaticBox(m_panelContent, wxID_ANY, wxString::FromUTF8(name)), orientation);
    // The row joins its parent before it is filled. If a child then stops the build, the
    // half-filled row is already owned by the sizer tree and clearLayout can take it down.
    parent->Add(row, 0, wxALL | wxEXPAND, border);
    for (const std::string& child : s.getVectorOfChilds(key)) {
        if (!addWidget(key, child, s, row))
            return false;
        row->Layout();
    }
    return true;
}

bool SignalsDialog::addWidget(const std::string& parentKey, const std::string& child, tarnix::serializer::Serializer& s,
                              wxSizer* sizer)
{
    using Build = bool (*)(SignalsDialog*, std::string, tarnix::serializer::Serializer&, wxSizer*);
    struct Kind {
        const char* name;
        Build build;
    };
    // Every builder has the same signature, so a new kind needs just one more entry. Names are
    // compared whole: "display" does not catch "chart_display".
    static const Kind kinds[] = {
        {"state_indicator", &DisplayFactory::createStateDisplay},
        {"display", &DisplayFactory::createValueDisplay},
        {"spacer_display", &DisplayFactory::createSpacerDisplay},
        {"multiline_display", &DisplayFactory::createMultilineValueDisplay},
        {"static_value", &DisplayFactory::createStaticValueDisplay},
        {"level_meter", &DisplayFactory::createLevelMeterDisplay},
        {"angular_meter", &DisplayFactory::createAngularMeterDisplay},
        {"bitmap_state_indicator", &DisplayFactory::createBitmapDisplay},
        {"static_bitmap", &DisplayFactory::createStaticBitmapDisplay},
        {"chart_display", &DisplayFactory::createChartDisplay},
        {"toggle_control", &ControlFactory::createToggleControl},
        {"slider_control", &ControlFactory::createSliderControl},
        {"button_control", &ControlFactory::createButtonControl},
        {"combobox_control", &ControlFactory::createComboBoxControl},
    };
    const std::string kind = kindOf(child);
    const std::string key = parentKey + "." + child;
    // Rows may nest to any depth; the inner row lands in the sizer of the outer one.
    if (kind == "row")
        return addRow(key, sizer, s);
    for (const Kind& k : kinds)
        if (kind == k.name)
            return k.build(this, key, s, sizer);
    // A kind this window does not build is skipped; the build goes on.
    logf(LL_WARNING, "Element '%s' is not built here.\n", child.c_str());
    return true;
}

bool SignalsDialog::showWarningDialog(const std::string& message)
{
    // After one "Ignore all" later warnings are answered without a dialog, and clearLayout does
    // not reset that choice.
    if (m_IgnoreAll)
        return true;
    WarningDialog dialog(this, _("Warning: ") + wxString::FromUTF8(message), wxID_ANY, _("Warning"), wxDefaultPosition,
                         wxSize(300, 120), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP);
    // True means carry on without the widget, false means stop building. Any result other than 1
    // or 2, Ignore's 0 included, carries on.
    switch (dialog.ShowModal()) {
    case 1: m_IgnoreAll = true; return true;
    case 2: m_Cancelled = true; return false;
    default: return true;
    }
}

void SignalsDialog::addDisplay(DisplayBase* display) { m_Displays.push_back(display); }

void SignalsDialog::addControl(ControlBase* control) { m_Controls.push_back(control); }

void SignalsDialog::adoptDisplay(std::unique_ptr<DisplayBase> display)
{
    // The raw pointer is taken before the move empties the unique_ptr. Do not adopt a display that
    // is a window: its parent would delete it as well.
    addDisplay(display.get());
    m_Owned.push_back(std::move(display));
}

wxWindow* SignalsDialog::getRootPanel() { return m_panelContent; }

boost::shared_ptr<tarnix::signals::SignalManager> SignalsDialog::getSignalManager() { return m_SignalManager; }

void SignalsDialog::resetSize()
{
    m_sizerContent->Layout();
    // Shrinks the panel to its content first, so that the client size read below is the size the
    // layout needs.
    m_sizerContent->Fit(m_panelContent);
    int index = wxDisplay::GetFromWindow(this);
    // A window that lies on no display is measured against the first one.
    if (index == wxNOT_FOUND)
        index = 0;
    const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
    const wxSize client = m_panelContent->GetClientSize();
    int width = client.GetWidth() + 40;
    int height = client.GetHeight() + 80;
    // A side that exceeds the display is cut to it and the other side gets 15 more. With a 1000 x
    // 800 area and 1100 x 500 content, 1140 x 580 becomes 1000 x 595. Width goes first so that its
    // extra 15 is part of the height test; the inner check keeps the width inside the area too.
    if (area.GetWidth() < width) {
        width = area.GetWidth();
        height += 15;
    }
    if (area.GetHeight() < height) {
        height = area.GetHeight();
        if (width + 15 <= area.GetWidth())
            width += 15;
    }
    SetSize(width, height);
    m_sizerContent->Fit(m_panelContent);
}

void SignalsDialog::deleteSizerElements(wxSizer* sizer)
{
    // Iterates over a copy, because Detach and Remove take items out of the sizer's own list.
    const wxSizerItemList items = sizer->GetChildren();
    for (wxSizerItem* item : items) {
        if (item->IsWindow()) {
            wxWindow* window = item->GetWindow();
            sizer->Detach(window);
            window->Destroy();
        } else if (item->IsSpacer()) {
            // Index 0 is this spacer: the items before it have already left the sizer.
            sizer->Remove(0);
        } else if (item->IsSizer()) {
            wxSizer* inner = item->GetSizer();
            // Inner windows must be destroyed first, as removing a sizer deletes it but not the
            // windows it manages.
            deleteSizerElements(inner);
            sizer->Remove(inner);
        }
    }
}

void SignalsDialog::clearLayout()
{
    // Events still queued for a destroyed display do no harm later: the handlers compare its
    // address with m_Displays and dereference only entries of that list.
    deleteSizerElements(m_sizerContent);
    m_Displays.clear();
    m_Controls.clear();
    m_Owned.clear();
}

void SignalsDialog::on_RedrawTimer(wxTimerEvent&)
{
    logf(LL_VERBOSE, "on_RedrawTimer.\n");
    for (DisplayBase* display : m_Displays)
        if (display->isDirty()) {
            display->updateDisplay();
            display->clearDirty();
        }
    resetSize();
}

void SignalsDialog::on_EventUpdateDisplay(DisplayEvent& event)
{
    logf(LL_VERBOSE, "on_EventUpdateDisplay.\n");
    for (DisplayBase* display : m_Displays)
        if (display == event.getDisplay()) {
            display->setDirty();
            break;
        }
    // A running timer is not restarted, so a steady stream of updates cannot put the redraw off.
    // Events at 0, 30 and 90 ms lead to one redraw at about 100 ms.
    if (!m_RedrawTimer.IsRunning())
        m_RedrawTimer.StartOnce(kRedrawDelayMs);
}

void SignalsDialog::on_EventSignalTimeout(DisplayEvent& event)
{
    logf(LL_VERBOSE, "on_EventTimeoutDisplay.\n");
    for (DisplayBase* display : m_Displays)
        if (display == event.getDisplay())
            display->timeoutDisplay();
}

void SignalsDialog::on_EventSignalLayouterOk(wxCommandEvent&)
{
    clearLayout();
    m_Serializer->restore("signals_layout", *this);
    resetSize();
}

void SignalsDialog::closeWindow()
{
    // Destroy deletes a top-level window only later, so a second close request can still arrive;
    // the parent must be told once.
    if (m_Closing)
        return;
    m_Closing = true;
    m_RedrawTimer.Stop();
    if (m_Parent) {
        wxCommandEvent event(SIGNAL_SHOW_CLOSE, 0);
        // Queued rather than processed here, so the parent reacts after this function has
        // returned.
        m_Parent->GetEventHandler()->AddPendingEvent(event);
    }
    // The displays go with their windows; what the window owns goes now, so
    // that nothing it holds outlives the layout.
    m_Displays.clear();
    m_Controls.clear();
    m_Owned.clear();
    Destroy();
}

void SignalsDialog::on_MenuClose(wxCommandEvent&) { closeWindow(); }

void SignalsDialog::on_WindowCloseEvent(wxCloseEvent&) { closeWindow(); }

} // namespace tarnix::suite::modules::signals
