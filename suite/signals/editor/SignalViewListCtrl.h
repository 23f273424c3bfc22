#pragma once
// The live signal value lists: a tree-list of the messages, lists and
// signals of one signal manager with their values, limits and an editable
// value column. A view shows either the received or the transmitted
// signals; it listens to every signal that it shows and carries each value
// change to the GUI thread through one queued event per row at a time.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "logging/Logger.h"
#include "signals/SignalManager.h"
#include "signals/listeners/SignalListener.h"
#include "treelist/TreeListCtrl.h"

// Fill a view: a command event sent or queued to it.
wxDECLARE_EVENT(FILL_SIGNAL_VIEW, wxCommandEvent);
// Queued by a view for itself: id 0, the string is a row path.
wxDECLARE_EVENT(UPDATE_SIGNAL_VALUE, wxCommandEvent);

// The row path a list or signal row carries.
class StringTreeItemData : public wxTreeItemData {
public:
    StringTreeItemData() = default;
    explicit StringTreeItemData(std::string text) : m_String(std::move(text)) { }
    ~StringTreeItemData() override = default;
    std::string getString() const { return m_String; }
    void setString(std::string text) { m_String = std::move(text); }

private:
    std::string m_String;
};

class SignalViewListCtrl : public TreeListCtrl,
                           public tarnix::signals::listeners::SignalListener,
                           public tarnix::logging::Logger {
public:
    enum SIGNAL_TYPE { RX_SIGNALS = 0, TX_SIGNALS = 1 };
    enum { COLUMN_NAME = 0, COLUMN_VALUE = 1, COLUMN_MIN = 2, COLUMN_MAX = 3 };

    SignalViewListCtrl();
    SignalViewListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                       const wxValidator& validator, const wxString& name, SIGNAL_TYPE type);
    ~SignalViewListCtrl() override;

    void setSignalManager(boost::shared_ptr<tarnix::signals::SignalManager> manager);
    void removeSignalManager();

    void valueChanged(boost::shared_ptr<tarnix::signals::Signal> signal) override;
    void signalTimeout(boost::shared_ptr<tarnix::signals::Signal> signal) override;

    SIGNAL_TYPE signalType() const { return m_SignalType; }

    // The texts of the value, minimum and maximum columns for a signal of
    // the database's type numbers 0 to 3; false for any other type. A whole
    // value of a signal marked hexadecimal is written "0x" and upper-case
    // digits (a negative one "-0x...").
    static bool valueText(int type, double value, wxString* text, bool hexadecimal = false);
    static bool limitTexts(int type, double min, double max, wxString* minText, wxString* maxText);

protected:
    void on_ResetValue(wxTreeEvent& event);
    void on_FillList(wxCommandEvent& event);
    void on_UpdateValue(wxCommandEvent& event);

    wxWindow* m_ParentWindow = nullptr;
    SIGNAL_TYPE m_SignalType = RX_SIGNALS;
    std::map<std::string, bool> m_PendingUpdates;
    std::mutex m_Mutex;
    boost::shared_ptr<tarnix::signals::SignalManager> m_SignalManager;

private:
    void addColumns();
    boost::shared_ptr<tarnix::signals::SignalManager> manager();
    void unregisterAll(const boost::shared_ptr<tarnix::signals::SignalManager>& manager);

    // The signals this view is registered with, once each (GUI thread only).
    std::vector<boost::shared_ptr<tarnix::signals::Signal>> m_Registered;

    wxDECLARE_DYNAMIC_CLASS(SignalViewListCtrl);
    wxDECLARE_EVENT_TABLE();
};
