/*
 * Shows the signals of one SignalManager as a tree of messages, lists and signals, and writes
 * edited values back. A fill event rebuilds the rows and registers the view as listener on the
 * signals it shows. A change then reaches valueChanged, which marks the row's path as pending and
 * queues one event; on_UpdateValue clears the mark and redraws the value on the GUI thread.
 * m_Mutex guards the manager pointer and the pending map, and is not held while listeners are
 * registered or unregistered. The manager must be set before the fill event, or the view holds
 * just its root.
 */
#include "suite/signals/editor/SignalViewListCtrl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "suite/kit/MessageDialog.h"
#include "suite/kit/SuiteGlobals.h"

using tarnix::logging::Logger;
using tarnix::signals::Message;
using tarnix::signals::Signal;
using tarnix::signals::SignalList;
using tarnix::signals::SignalManager;

wxDEFINE_EVENT(FILL_SIGNAL_VIEW, wxCommandEvent);
wxDEFINE_EVENT(UPDATE_SIGNAL_VALUE, wxCommandEvent);

wxIMPLEMENT_DYNAMIC_CLASS(SignalViewListCtrl, TreeListCtrl);

wxBEGIN_EVENT_TABLE(SignalViewListCtrl, TreeListCtrl)
    EVT_TREE_END_LABEL_EDIT(wxID_ANY, SignalViewListCtrl::on_ResetValue)
        EVT_COMMAND(wxID_ANY, FILL_SIGNAL_VIEW, SignalViewListCtrl::on_FillList)
            EVT_COMMAND(wxID_ANY, UPDATE_SIGNAL_VALUE, SignalViewListCtrl::on_UpdateValue) wxEND_EVENT_TABLE()

                namespace
{
    std::string utf8(const wxString& text) { return text.utf8_string(); }

    // Values outside the printed type's range are clamped to it (a NaN reads 0).
    uint32_t toUnsigned(double v)
    {
        // Casting a double outside the target type's range is undefined behaviour, so NaN and
        // negatives are caught before the cast; -3.5 gives 0.
        if (std::isnan(v) || v <= 0)
            return 0;
        // 4294967295 is held exactly by a double, so the comparison is exact. Smaller values lose
        // their fraction: 300.9 prints as 300.
        return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
    }

    int32_t toSigned(double v)
    {
        if (std::isnan(v))
            return 0;
        // std::clamp would pass a NaN through, hence the check above. Both bounds are exact
        // doubles, so the cast stays in range and cuts toward zero: -2.7 gives -2.
        return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    }

} // namespace

// Serves creation through the dynamic class information. It makes no window and adds no columns,
// and the members keep their in-class defaults.
SignalViewListCtrl::SignalViewListCtrl() : Logger("") { }

SignalViewListCtrl::SignalViewListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                       long style, const wxValidator& validator, const wxString& name, SIGNAL_TYPE type)
    : TreeListCtrl(parent, id, pos, size, style, validator, name),
      Logger(type == TX_SIGNALS ? "SignalViewTx" : "SignalViewRx"), m_ParentWindow(parent), m_SignalType(type)
{
    addColumns();
}

// The signals hold a plain pointer to this view, so it must be unregistered from them before it
// goes.
SignalViewListCtrl::~SignalViewListCtrl() { removeSignalManager(); }

void SignalViewListCtrl::addColumns()
{
    // The cells are later addressed through the COLUMN_ numbers, so the order of these calls must
    // match that enum. The extra true makes the value column the editable one.
    AddColumn(wxGetTranslation("Signal"), 120);
    AddColumn(wxGetTranslation("Value"), 80, true);
    AddColumn(wxGetTranslation("Minimum"), 80);
    AddColumn(wxGetTranslation("Maximum"), 90);
}

// Leaves the text untouched and returns false for an unknown type. The hexadecimal flag matters
// for the two integer types and is ignored for doubles and booleans.
bool SignalViewListCtrl::valueText(int type, double value, wxString* text, bool hexadecimal)
{
    switch (type) {
    case Signal::TYPE_UINT:
        *text = hexadecimal ? wxString::Format("0x%X", toUnsigned(value))
                            : wxString::Format(wxGetTranslation("%u"), toUnsigned(value));
        return true;
    case Signal::TYPE_INT: {
        const int v = toSigned(value);
        // The sign is written apart from the digits: 255 gives 0xFF and -255 gives -0xFF. Negating
        // in unsigned arithmetic also covers -2147483648, whose positive counterpart does not fit
        // an int; it gives -0x80000000.
        if (!hexadecimal)
            *text = wxString::Format(wxGetTranslation("%d"), v);
        else if (v < 0)
            *text = wxString::Format("-0x%X", 0u - static_cast<unsigned>(v));
        else
            *text = wxString::Format("0x%X", static_cast<unsigned>(v));
        return true;
    }
    case Signal::TYPE_DOUBLE: *text = wxString::Format(wxGetTranslation("%.2lf"), value); return true;
    // Anything above zero reads as true, so 0.5 is TRUE while 0, negatives and NaN are FALSE.
    case Signal::TYPE_BOOL: *text = value > 0 ? wxGetTranslation("TRUE") : wxGetTranslation("FALSE"); return true;
    default: return false;
    }
}

// Limits stay decimal even when the value is shown in hexadecimal. Both outputs are set together
// or, for an unknown type, not at all.
bool SignalViewListCtrl::limitTexts(int type, double min, double max, wxString* minText, wxString* maxText)
{
    switch (type) {
    case Signal::TYPE_UINT:
        *minText = wxString::Format(wxGetTranslation("%u"), toUnsigned(min));
        *maxText = wxString::Format(wxGetTranslation("%u"), toUnsigned(max));
        return true;
    case Signal::TYPE_INT:
        *minText = wxString::Format(wxGetTranslation("%d"), toSigned(min));
        *maxText = wxString::Format(wxGetTranslation("%d"), toSigned(max));
        return true;
    case Signal::TYPE_DOUBLE:
        *minText = wxString::Format(wxGetTranslation("%.2f"), min);
        *maxText = wxString::Format(wxGetTranslation("%.2f"), max);
        return true;
    // A boolean ignores the limits it is given and shows the two fixed words.
    case Signal::TYPE_BOOL:
        *minText = wxGetTranslation("FALSE");
        *maxText = wxGetTranslation("TRUE");
        return true;
    default: return false;
    }
}

// Hands out a copy of the shared pointer, so the manager stays alive for the caller after the lock
// is released, even if the view is detached meanwhile.
boost::shared_ptr<SignalManager> SignalViewListCtrl::manager()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_SignalManager;
}

// Just stores the pointer. Rows and registrations follow with the next FILL_SIGNAL_VIEW event.
void SignalViewListCtrl::setSignalManager(boost::shared_ptr<SignalManager> manager)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SignalManager = std::move(manager);
}

void SignalViewListCtrl::unregisterAll(const boost::shared_ptr<SignalManager>& manager)
{
    // Called without m_Mutex: a signal that is notifying holds its listener
    // lock and then takes m_Mutex in valueChanged. Unregistering waits for
    // a notification in progress, so none reaches the view afterwards.
    for (const auto& signal : m_Registered)
        while (signal->unregisterListener(this)) { }
    m_Registered.clear();
    // The manager's own signals are walked as well, so a registration that is not in m_Registered
    // is also undone. Each loop repeats until the signal reports nothing more to remove.
    if (!manager)
        return;
    std::vector<boost::shared_ptr<Message>> messages;
    manager->getMessages(&messages);
    for (const auto& message : messages) {
        std::vector<boost::shared_ptr<SignalList>> lists;
        message->getLists(&lists);
        for (const auto& list : lists) {
            std::vector<boost::shared_ptr<Signal>> signals;
            list->getSignals(&signals);
            for (const auto& signal : signals)
                while (signal->unregisterListener(this)) { }
        }
    }
}

void SignalViewListCtrl::removeSignalManager()
{
    // The order matters: the listeners go first, so no notification arrives while the rows are
    // deleted, and the manager is released last because unregisterAll still walks its signals.
    const boost::shared_ptr<SignalManager> attached = manager();
    unregisterAll(attached);
    if (GetRootItem().IsOk()) {
        DeleteChildren(GetRootItem());
        DeleteRoot();
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SignalManager.reset();
}

// Required by the listener interface; a timeout changes nothing in the view, so the row keeps its
// last value.
void SignalViewListCtrl::signalTimeout(boost::shared_ptr<Signal>) { }

// Runs on whichever thread changes the signal, so it touches no tree row and only queues an event.
void SignalViewListCtrl::valueChanged(boost::shared_ptr<Signal> signal)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_SignalManager || !signal)
        return;
    boost::shared_ptr<Message> message;
    boost::shared_ptr<SignalList> list;
    if (!m_SignalManager->getMessageBySignal(signal, &message) || !message->getListBySignal(signal, &list))
        return;
    // Must be built exactly like the paths in on_FillList, because the string is the key of both
    // the pending map and the row: Msg:Sig for a plain message, Msg:List:Sig for a multiplexed
    // one.
    const std::string path = message->isMuxActive()
                                 ? message->getName() + ":" + list->getName() + ":" + signal->getName()
                                 : message->getName() + ":" + signal->getName();
    const auto it = m_PendingUpdates.find(path);
    // A path without an entry was never shown here. A flag already set means an event is waiting,
    // and its handler reads the value afresh, so ten quick changes cost one event.
    if (it == m_PendingUpdates.end() || it->second)
        return;
    it->second = true;
    auto* event = new wxCommandEvent(UPDATE_SIGNAL_VALUE, 0);
    event->SetString(wxString::FromUTF8(path));
    // wxQueueEvent takes ownership of the event and may be called from any thread.
    wxQueueEvent(GetEventHandler(), event);
}

void SignalViewListCtrl::on_FillList(wxCommandEvent&)
{
    // Earlier registrations go first, so that no signal keeps one the
    // detach would not remove.
    const boost::shared_ptr<SignalManager> attached = manager();
    for (const auto& signal : m_Registered)
        while (signal->unregisterListener(this)) { }
    m_Registered.clear();

    if (GetRootItem().IsOk()) {
        DeleteChildren(GetRootItem());
        DeleteRoot();
    }
    // The root shows the database name from the global settings, or an empty label when none is
    // stored.
    std::string dbName;
    globalSerializer.restore("signals.name", &dbName, "");
    const wxTreeItemId root = AddRoot(wxString::FromUTF8(dbName), -1, -1, nullptr);

    // Collected while m_Mutex is held and registered after its release.
    std::vector<boost::shared_ptr<Signal>> shown;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_SignalManager) {
            std::vector<boost::shared_ptr<Message>> messages;
            m_SignalManager->getMessages(&messages);
            for (const auto& message : messages) {
                wxTreeItemId messageRow;
                std::vector<boost::shared_ptr<SignalList>> lists;
                message->getLists(&lists);
                for (size_t i = 0; i < lists.size(); ++i) {
                    const auto& list = lists[i];
                    // Decides whether the list is transmitted; the view then takes the list only
                    // if that agrees with its own direction. In the user-defined mode this is
                    // settled list by list, so one message can appear in both the received and the
                    // transmitted view.
                    bool tx = false;
                    switch (message->getGenerateMode()) {
                    case tarnix::signals::GENERATE_NOTHING: tx = false; break;
                    case tarnix::signals::GENERATE_USER_DEFINED: tx = list->isGeneratable(); break;
                    case tarnix::signals::GENERATE_ALL: tx = true; break;
                    // Here continue belongs to the loop over the lists, so a list with an unknown
                    // mode is shown in neither view.
                    default: continue;
                    }
                    if (tx != (m_SignalType == TX_SIGNALS))
                        continue;
                    // The message row is made with its first matching list, so a message without
                    // one leaves no empty row.
                    if (!messageRow.IsOk())
                        messageRow = AppendItem(root, wxString::FromUTF8(message->getName()), -1, -1, nullptr);
                    wxTreeItemId signalParent = messageRow;
                    std::string prefix = message->getName() + ":";
                    std::vector<boost::shared_ptr<Signal>> signals;
                    if (message->isMuxActive()) {
                        prefix += list->getName() + ":";
                        signalParent = AppendItem(messageRow, wxString::FromUTF8(list->getName()), -1, -1,
                                                  new StringTreeItemData(message->getName() + ":" + list->getName()));
                        list->getSignals(&signals);
                    } else {
                        message->getSignals(&signals);
                    }
                    for (const auto& signal : signals) {
                        const std::string path = prefix + signal->getName();
                        const wxTreeItemId row = AppendItem(signalParent, wxString::FromUTF8(signal->getName()), -1, -1,
                                                            new StringTreeItemData(path));
                        double value = 0;
                        signal->getValue(&value);
                        wxString text, minText, maxText;
                        if (valueText(signal->getType(), value, &text,
                                      signal->getDisplay() == Signal::DISPLAY_HEXADECIMAL) &&
                            limitTexts(signal->getType(), signal->getMinLimit(), signal->getMaxLimit(), &minText,
                                       &maxText)) {
                            SetItemText(row, COLUMN_VALUE, text);
                            SetItemText(row, COLUMN_MIN, minText);
                            SetItemText(row, COLUMN_MAX, maxText);
                        } else {
                            // The row stays with its name alone, and the signal is still
                            // registered below.
                            logf(LL_ERROR, "%s",
                                 wxString::Format(wxGetTranslation("Unknown signal type: %d\n"), int(signal->getType()))
                                     .utf8_str()
                                     .data());
                        }
                        // emplace keeps an entry that already exists. If an event from before the
                        // refill is still queued, its flag stays set until that event is handled.
                        m_PendingUpdates.emplace(path, false);
                        // A signal listed twice would otherwise be registered, and so notify,
                        // twice.
                        if (std::find(shown.begin(), shown.end(), signal) == shown.end())
                            shown.push_back(signal);
                    }
                }
            }
        }
    }
    // Registering takes each signal's listener lock: not under m_Mutex.
    for (const auto& signal : shown)
        signal->registerListener(this);
    m_Registered = std::move(shown);
    Expand(root);
}

void SignalViewListCtrl::on_UpdateValue(wxCommandEvent& event)
{
    const std::string path = utf8(event.GetString());
    boost::shared_ptr<SignalManager> attached;
    {
        // The row's flag is cleared whenever its update is handled, so a
        // failed update never stops later ones; a change from now on queues
        // a fresh event and the row ends on the latest value.
        std::lock_guard<std::mutex> lock(m_Mutex);
        attached = m_SignalManager;
        const auto it = m_PendingUpdates.find(path);
        if (it != m_PendingUpdates.end())
            it->second = false;
    }
    boost::shared_ptr<Signal> signal;
    // A path that no longer names a signal, for instance after the database was exchanged, ends in
    // the failure log below.
    if (attached && attached->getSignalByName(path, &signal) == 1 && signal) {
        const wxTreeItemId root = GetRootItem();
        wxTreeItemIdValue messageCookie;
        for (wxTreeItemId messageRow = root.IsOk() ? GetFirstChild(root, messageCookie) : wxTreeItemId();
             messageRow.IsOk(); messageRow = GetNextChild(root, messageCookie)) {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId child = GetFirstChild(messageRow, cookie); child.IsOk();
                 child = GetNextChild(messageRow, cookie)) {
                std::vector<wxTreeItemId> visit;
                // A child with children is a list row of a multiplexed message, and its signals
                // lie one level deeper. One without children is taken as a signal row itself.
                if (HasChildren(child)) {
                    wxTreeItemIdValue inner;
                    for (wxTreeItemId s = GetFirstChild(child, inner); s.IsOk(); s = GetNextChild(child, inner))
                        visit.push_back(s);
                } else {
                    visit.push_back(child);
                }
                for (const wxTreeItemId& row : visit) {
                    // The cast relies on on_FillList attaching StringTreeItemData, and nothing
                    // else, to the rows. Message rows carry no data.
                    auto* data = static_cast<StringTreeItemData*>(GetItemData(row));
                    if (!data || data->getString() != path)
                        continue;
                    // The value is read now, not carried in the event, so the row shows the latest
                    // one even after several changes.
                    double value = 0;
                    signal->getValue(&value);
                    wxString text;
                    if (valueText(signal->getType(), value, &text, signal->getDisplay() == Signal::DISPLAY_HEXADECIMAL))
                        SetItemText(row, COLUMN_VALUE, text);
                    else
                        logf(LL_ERROR, "%s",
                             wxString::Format(wxGetTranslation("Unknown signal type: %d\n"), int(signal->getType()))
                                 .utf8_str()
                                 .data());
                    logf(LL_DEBUG, "%s", wxGetTranslation("Value updated successfully\n").utf8_str().data());
                    return;
                }
            }
        }
    }
    logf(LL_DEBUG, "%s", wxGetTranslation("Value update failed\n").utf8_str().data());
}

// Turns the row's path back into message, list and signal, then offers the typed number to the
// signal.
void SignalViewListCtrl::on_ResetValue(wxTreeEvent& event)
{
    auto* data = static_cast<StringTreeItemData*>(GetItemData(event.GetItem()));
    const boost::shared_ptr<SignalManager> attached = manager();
    if (!data || !attached)
        return;
    const std::string path = data->getString();
    const size_t first = path.find(':');
    const size_t last = path.rfind(':');
    if (first == std::string::npos)
        return;
    boost::shared_ptr<Message> message;
    boost::shared_ptr<SignalList> list;
    boost::shared_ptr<Signal> signal;
    if (!attached->getMessageByName(path.substr(0, first), &message))
        return;
    // One colon means a plain message, whose signals sit in list 0. With two, the middle part is
    // the list name: in A:BC:D the colons are at 1 and 4, so substr(2, 2) gives BC.
    const bool found = first == last ? message->getListByCount(0, &list)
                                     : message->getListByName(path.substr(first + 1, last - first - 1), &list);
    // A list row (message:list) names no signal.
    if (!found || !list->getSignalByName(path.substr(last + 1), &signal))
        return;

    // Text that does not read as a number is refused like a value outside
    // the limits or its field: nothing is written or sent.
    double value = 0;
    const bool number = event.GetLabel().ToDouble(&value);
    if (number && signal->setValue(value)) {
        // The whole list is handed over, and only once the signal has accepted the value.
        attached->registerSingleShot(list);
        return;
    }
    // The row keeps showing what the signal holds.
    event.Veto();
    MESSAGE_DIALOG(m_ParentWindow,
                   wxGetTranslation("Error invalid value given (Signal: '") + wxString::FromUTF8(signal->getName()) +
                       wxGetTranslation("')."),
                   wxGetTranslation("Error"), wxOK | wxICON_ERROR);
}
