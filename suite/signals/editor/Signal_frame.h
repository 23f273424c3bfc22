#pragma once
// The signal database editor window: the database of the project as a tree
// of messages, multiplexers (signal lists) and signals, one settings page
// per kind of item, the bit grid below; adding, copying and removing items,
// Open, Save and Save As of database files, and Ok, which checks the
// database, stores it into the project tree and tells the main window.

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "suite/signals/editor/SignalEditorGui.h"
#include "suite/signals/editor/SuiteIconProvider.h"
#include "logging/Logger.h"
#include "serializer/Serializer.h"
#include "signals/Message.h"

class wxListView;

// Posted to the notify handler by Ok; the string is the database file's name.
wxDECLARE_EVENT(SIGNAL_OK_CLICKED, wxCommandEvent);
// Posted to the notify handler when the user discards the editor.
wxDECLARE_EVENT(SIGNAL_FRAME_DESTROYED, wxCommandEvent);
wxDECLARE_EVENT(SIGNAL_CHANGING_TREE, wxCommandEvent);
wxDECLARE_EVENT(SIGNAL_CHANGED_TREE, wxCommandEvent);
// Posted by a name field that loses the focus; reaches the window as a command.
wxDECLARE_EVENT(SIGNAL_FOCUSEVENT, wxCommandEvent);

struct SignalMessage {
    wxTreeItemId treeItem;
    boost::shared_ptr<tarnix::signals::Message> message;
    unsigned int signalCount = 0;
};

struct DefSettings {
    std::string name, company, author, version, date, comment;
    bool equal(const DefSettings& other) const;
    bool operator!=(const DefSettings& other) const { return !equal(other); }
};

class Signal_frame : public frameSignal, public tarnix::serializer::ISerializable, public tarnix::logging::Logger {
public:
    Signal_frame(wxWindow* parent, wxEvtHandler* notifyHandler, bool withMenus);
    ~Signal_frame() override;

    void serialize(std::string key, tarnix::serializer::Serializer& serializer) override;
    void deserialize(std::string key, tarnix::serializer::Serializer& serializer) override;

    // File commands, Ok, Cancel and closing.
    void on_LoadFileClicked(wxCommandEvent& event);
    // File > Import: messages of a suite document or symbol file, chosen in
    // the import dialog, are appended to the database.
    void on_ImportClicked(wxCommandEvent& event);
    void on_SaveFileClicked(wxCommandEvent& event);
    void on_SaveAsFileClicked(wxCommandEvent& event);
    void on_OkClicked(wxCommandEvent& event);
    void on_CancelClicked(wxCommandEvent& event);
    void on_CloseEvent(wxCloseEvent& event);

    void removeAllMessages();
    void loadDefSettings();
    void saveCurrentDefinitions(DefSettings* settings);

    // Adding, copying and removing.
    boost::shared_ptr<SignalMessage> findMessageEntryByTreeId(wxTreeItemId item) const;
    void addMessage(boost::shared_ptr<tarnix::signals::Message> message);
    wxString checkSignalName(wxString name, wxTreeItemId skip);
    bool checkForValidId();
    void on_AddMsgClicked(wxCommandEvent& event);
    void on_AddMuxMsgClicked(wxCommandEvent& event);
    void on_AddListClicked(wxCommandEvent& event);
    void on_AddSignalClicked(wxCommandEvent& event);
    void on_RemoveClicked(wxCommandEvent& event);
    void on_CopyClicked(wxCommandEvent& event);
    void cloneList(wxTreeItemId listItem, boost::shared_ptr<SignalMessage> destination,
                   boost::shared_ptr<SignalMessage> source);
    void cloneSignal(wxTreeItemId signalItem, boost::shared_ptr<SignalMessage> destination,
                     boost::shared_ptr<SignalMessage> source, unsigned int listPosition);

    // Showing the selection.
    void on_TreeCtrlSelChanging(wxTreeEvent& event);
    void on_TreeCtrlSelChanged(wxTreeEvent& event);
    void loadMsgSettings(wxTreeItemId item);
    void loadListSettings(wxTreeItemId item);
    void loadSignalSettings(wxTreeItemId item);
    void refreshSignalPanel(boost::shared_ptr<tarnix::signals::Signal> signal);
    void on_scientificFPChanged(wxCommandEvent& event);
    wxString getStringOfDestType(tarnix::signals::Signal::Type type);
    tarnix::signals::Signal::Type getDestTypeByString(wxString text);
    wxString getStringOfSourceFormat(tarnix::signals::Signal::SourceFormat format);
    tarnix::signals::Signal::SourceFormat getSourceFormatByString(wxString text);

    // Validating and storing.
    bool saveCurrentSelection();
    bool saveCurrentMessage(boost::shared_ptr<tarnix::signals::Message> message);
    bool saveCurrentList(boost::shared_ptr<tarnix::signals::SignalList> list);
    bool saveCurrentSignal(boost::shared_ptr<tarnix::signals::Signal> signal);

    // Live edits.
    void on_NameChanged(wxCommandEvent& event);
    void on_ListNameKillFocus(wxFocusEvent& event);
    void on_SignalNameKillFocus(wxFocusEvent& event);
    void on_IdChanged(wxCommandEvent& event);
    void on_SignalRangeChanged(wxSpinEvent& event);
    void on_MuxerRangeChanged(wxSpinEvent& event);
    void on_SignalChanged(wxCommandEvent& event);
    void on_SignalHighlightChanged(wxCommandEvent& event);
    void refreshSignalSettings();

    // What the window holds, for its owner's checks and for tests.
    const std::vector<boost::shared_ptr<SignalMessage>>& messageEntries() const { return m_messageEntries; }
    int messageCount() const { return m_messageCount; }
    const DefSettings& defSettings() const { return m_defSettings; }
    const std::string& fileName() const { return m_fileName; }
    bool scientific() const { return m_scientificFP; }
    wxTreeItemId rootItem() const { return m_rootItem; }
    const tarnix::suite::SuiteIconProvider& iconProvider() const { return m_iconProvider; }

protected:
    enum class Kind { None, Root, Message, List, Signal };
    Kind kindOf(wxTreeItemId item) const;
    // The entry of a signal item: its parent's (plain message) or its grandparent's.
    boost::shared_ptr<SignalMessage> signalEntry(wxTreeItemId item) const;
    boost::shared_ptr<tarnix::signals::SignalList> listOfSignalItem(wxTreeItemId item,
                                                                    const SignalMessage& entry) const;
    void showPage(size_t page);
    void showListSignals(const tarnix::signals::SignalList& list, const wxString& listName, const char* format);
    void enableTools(int addList, int addSignal, int removeCopy);
    wxString field(wxTextCtrl* control) const { return control->GetValue(); }
    std::string utf8(const wxString& text) const { return text.utf8_string(); }
    bool writeFile(const std::string& path);
    void setNumber(wxTextCtrl* control, double value);
    bool readDouble(wxTextCtrl* control, double fallback, const wxString& warning, double* value);
    int answerDirect(const wxString& message, const wxString& caption, long style);
    // The sibling check on a name field until it passes, each clash reported
    // ("<what><name>' already exists..."); true when the name was free at once.
    bool freeSiblingName(wxTextCtrl* name, wxTreeItemId item, const wxString& what);
    // The question about a generatable object without a period: true for Yes.
    bool askManualTrigger(const wxString& question);

    std::vector<boost::shared_ptr<SignalMessage>> m_messageEntries;
    DefSettings m_defSettings;
    int m_messageCount = 0;
    wxTreeItemId m_rootItem;
    wxEvtHandler* m_notifyHandler;
    bool m_scientificFP = false;
    wxString m_floatFormat;
    std::string m_fileName;
    wxListView* m_pageListView = nullptr;
    tarnix::suite::SuiteIconProvider m_iconProvider;

    wxDECLARE_EVENT_TABLE();
};
