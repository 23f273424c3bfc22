// The signal commands of the main window: the database editor, the layout
// editor and the dashboard, each made once; applying a confirmed database (a
// new signal manager for the open channel, the live value lists attached to
// it), loading a layout that comes with a database file, and the notices
// with which the signal windows report their end.
#include "suite/shell/src/Main_frame.h"

#include "suite/kit/MessageDialog.h"
#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "suite/signals/editor/SignalViewListCtrl.h"
#include "suite/shell/src/SignalEditorLink.h"
#include "suite/signals/dashboard/SignalsDialog.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/kit/Text.h"

#include <wx/menu.h>

using tarnix::serializer::Serializer;
using tarnix::signals::SignalManager;
using tarnix::suite::modules::signals::SIGNAL_LAYOUTER_CLOSED;
using tarnix::suite::modules::signals::SIGNAL_SHOW_CLOSE;
using tarnix::suite::modules::signals::SignalLayouter_dialog;
using tarnix::suite::modules::signals::SignalsDialog;

wxDEFINE_EVENT(SIGNAL_LOAD_LAYOUT, wxCommandEvent);

void Main_frame::bindSignalCommands()
{
    Bind(wxEVT_MENU, &Main_frame::on_EditSignalsClicked, this, ID_MENU_EDIT_SIGNALS);
    Bind(wxEVT_MENU, &Main_frame::on_EditLayoutClicked, this, ID_MENU_EDIT_LAYOUT);
    Bind(wxEVT_MENU, &Main_frame::on_ShowLayoutClicked, this, ID_MENU_SHOW_LAYOUT);
    Bind(wxEVT_MENU, &Main_frame::on_EnableGenerateMsgsClicked, this, ID_MENU_SEND_GENERATABLE);
    Bind(SIGNAL_OK_CLICKED, &Main_frame::on_SignalOk, this);
    Bind(SIGNAL_FRAME_DESTROYED, &Main_frame::on_SignalFrameDestroyed, this);
    Bind(SIGNAL_LAYOUTER_CLOSED, &Main_frame::on_SignalLayouterClosed, this);
    Bind(SIGNAL_SHOW_CLOSE, &Main_frame::on_SignalShowClose, this);
    Bind(SIGNAL_LOAD_LAYOUT, &Main_frame::on_SignalLoadLayout, this);
}

void Main_frame::detachSignalViews()
{
    for (SignalViewListCtrl* view : {m_signalViewRx, m_signalViewTx})
        view->removeSignalManager();
}

void Main_frame::attachSignalViews(const boost::shared_ptr<SignalManager>& manager)
{
    for (SignalViewListCtrl* view : {m_signalViewRx, m_signalViewTx}) {
        view->setSignalManager(manager);
        wxCommandEvent fill(FILL_SIGNAL_VIEW);
        view->GetEventHandler()->ProcessEvent(fill);
    }
}

void Main_frame::dropDashboard()
{
    if (m_dashboard) {
        m_dashboard->Destroy();
        m_dashboard = nullptr;
    }
}

void Main_frame::dropSignalWindows()
{
    dropDashboard();
    if (m_layouter) {
        m_layouter->Destroy();
        m_layouter = nullptr;
    }
    if (m_signalFrame) {
        m_signalFrame->Destroy();
        m_signalFrame = nullptr;
    }
}

void Main_frame::on_EditSignalsClicked(wxCommandEvent&)
{
    if (!m_signalFrame)
        m_signalFrame = makeSignalEditor(this, GetEventHandler());
    m_signalFrame->Show();
    m_signalFrame->Raise();
}

void Main_frame::on_EditLayoutClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    if (!m_layouter) {
        m_layouter = new SignalLayouter_dialog(this, GetEventHandler(), globalSerializer, getSignalManager());
        m_layouter->initialize();
        m_layouter->Show();
        return;
    }
    m_layouter->Show();
    m_layouter->Raise();
}

void Main_frame::on_ShowLayoutClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    if (!m_dashboard) {
        const wxWindowID id = wxWindow::NewControlId();
        m_dashboard = new SignalsDialog(this, id, globalSerializer, getSignalManager());
        // The window takes an id of its own; a reserved id that no window
        // carries is given back.
        if (m_dashboard->GetId() != id)
            wxWindow::UnreserveControlId(id);
        if (!m_dashboard->initialize()) {
            m_dashboard->Destroy();
            m_dashboard = nullptr;
            return;
        }
        m_dashboard->Show();
        m_dashboard->Raise();
        logf(LL_NORMAL, "%s", _("Layout is shown.\n").utf8_string().c_str());
        return;
    }
    m_dashboard->Show();
    m_dashboard->Raise();
}

void Main_frame::on_EnableGenerateMsgsClicked(wxCommandEvent&)
{
    const bool on = m_menuItemSendGeneratable->IsChecked();
    boost::shared_ptr<SignalManager> manager;
    {
        std::lock_guard<std::mutex> lock(m_signalManagerMutex);
        manager = m_signalManager;
    }
    if (manager)
        manager->enableSignalGeneration(on);
    logf(LL_NORMAL, _("Message generation %sactivated.\n").utf8_string().c_str(), on ? "" : "de");
}

void Main_frame::on_SignalOk(wxCommandEvent& event)
{
    // A notice that arrives after the channel closed (the project loader's,
    // queued before a close) has no channel to decode: nothing is applied.
    if (!m_channel)
        return;
    detachSignalViews();
    boost::shared_ptr<SignalManager> old;
    {
        std::lock_guard<std::mutex> lock(m_signalManagerMutex);
        old.swap(m_signalManager);
    }
    // Cleared and made outside the lock, which the views' name lookups take
    // on the channel threads: they wait no longer than a swap.
    if (old)
        old->clear();
    boost::shared_ptr<SignalManager> fresh = SignalManager::Create(m_channel);
    fresh->deserialize("signals", globalSerializer);
    {
        std::lock_guard<std::mutex> lock(m_signalManagerMutex);
        old.swap(m_signalManager); // one a view made meanwhile
        m_signalManager = fresh;
    }
    if (old)
        old->clear();

    m_menuItemEditLayout->Enable(true);
    m_menuItemSendGeneratable->Enable(true);
    fresh->enableSignalGeneration(m_menuItemSendGeneratable->IsChecked());
    attachSignalViews(fresh);
    dropDashboard();

    const wxString file = event.GetString();
    Serializer found("ostrevi2");
    if (file.empty() || !found.load(toNarrow(file)) || found.count(".signals_layout") == 0)
        return;
    if (MESSAGE_DIALOG(this, _("A corresponding layout has been found.\nDo you want to load it?"), _("Load layout?"),
                       wxYES_NO | wxICON_QUESTION | wxSTAY_ON_TOP) != wxID_YES)
        return;
    auto* load = new wxCommandEvent(SIGNAL_LOAD_LAYOUT);
    load->SetString(file);
    GetEventHandler()->QueueEvent(load);
}

void Main_frame::on_SignalLoadLayout(wxCommandEvent& event)
{
    // A file that cannot be read (any more) or holds no layout leaves the
    // current layout in place.
    Serializer found("ostrevi2");
    if (!found.load(toNarrow(event.GetString())) || found.count(".signals_layout") == 0)
        return;
    if (globalSerializer.count(".signals_layout") > 0)
        globalSerializer.remove(".signals_layout", true);
    globalSerializer.insert(found, ".signals_layout");
    m_menuItemShowLayout->Enable(true);
}

void Main_frame::on_SignalFrameDestroyed(wxCommandEvent&) { m_signalFrame = nullptr; }

void Main_frame::on_SignalLayouterClosed(wxCommandEvent& event)
{
    const long outcome = event.GetExtraLong();
    if (outcome == 1 || outcome == 2) {
        m_menuItemShowLayout->Enable(true);
        if (m_dashboard) {
            m_dashboard->GetEventHandler()->AddPendingEvent(event);
            m_dashboard->Show();
            m_dashboard->Raise();
        }
    }
    if (outcome == 0 || outcome == 1)
        m_layouter = nullptr;
}

void Main_frame::on_SignalShowClose(wxCommandEvent&) { m_dashboard = nullptr; }
