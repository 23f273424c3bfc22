#pragma once
// The dashboard layout editor: a frame with the layout as a tree of rows and
// widgets (each item but the root carries a TreeEntry), the tree commands of
// the tool bar, the file commands, and OK, Apply and Cancel, which report
// their outcome to the main window's handler with SIGNAL_LAYOUTER_CLOSED
// (extra long 0 closed, 1 written and closing, 2 written and staying open).

#include <wx/event.h>
#include <wx/treectrl.h>
#include <wx/treebase.h>

#include <boost/shared_ptr.hpp>

#include <string>

#include "suite/signals/layouter/LayouterGui.h"
#include "suite/signals/editor/SuiteIconProvider.h"
#include "serializer/Serializer.h"

class wxArrayString;

namespace tarnix::signals {
class SignalManager;
}

namespace tarnix::suite::modules::signals {

wxDECLARE_EVENT(SIGNAL_LAYOUTER_CLOSED, wxCommandEvent);

class TreeEntry;

class SignalLayouter_dialog : public dialogSignalLayouter {
public:
    // Rows nested deeper than this, and more rows and widgets than this under
    // one element, are not read from a layout (each cut is logged).
    static constexpr int kMaxRowDepth = 64;
    static constexpr unsigned kMaxChildren = 4096;

    SignalLayouter_dialog(wxWindow* parent, wxEvtHandler* eventHandler, tarnix::serializer::Serializer& projectTree,
                          boost::shared_ptr<tarnix::signals::SignalManager> signalManager);
    ~SignalLayouter_dialog() override;

    // The size the window asks for on a display whose work area is area:
    // at most 780 x 820, each side capped by the area's.
    static wxSize requestedSize(const wxRect& area);

    void initialize();

    // The picture of a kind in the tree's image list; -1 for an unknown name.
    int getIcon(std::string kind);
    // Appends MESSAGE:SIGNAL, or MESSAGE:LIST:SIGNAL for a multiplexed
    // message, for every signal of the database.
    void getStrArrayOfSignals(wxArrayString* out);
    void getSignalManager(boost::shared_ptr<tarnix::signals::SignalManager>* out);

    // Writes the subtree below item (not the item) under key.
    void saveTreeItem(wxTreeItemId& item, std::string key, tarnix::serializer::Serializer& document);
    // Adds a tree node below parent for every element inside the element at
    // key (appended for a negative position, else inserted there).
    void restoreRow(std::string key, wxTreeItemId parent, int position, tarnix::serializer::Serializer& document);
    // The index of item among parent's children, or -1.
    int getPosition(wxTreeItemId parent, wxTreeItemId item);

    // The tree commands.
    void on_MoveDownClicked(wxCommandEvent& event);
    void on_MoveUpClicked(wxCommandEvent& event);
    void on_MoveRightClicked(wxCommandEvent& event);
    void on_MoveLeftClicked(wxCommandEvent& event);
    void on_NewRowClicked(wxCommandEvent& event);
    void on_NewAngularMeterDisplayClicked(wxCommandEvent& event);
    void on_NewLevelMeterDisplayClicked(wxCommandEvent& event);
    void on_NewStateDisplayClicked(wxCommandEvent& event);
    void on_NewValueDisplayClicked(wxCommandEvent& event);
    void on_NewBitmapDisplayClicked(wxCommandEvent& event);
    void on_NewSpacerDisplayClicked(wxCommandEvent& event);
    void on_NewMultilineValueDisplayClicked(wxCommandEvent& event);
    void on_NewStaticBitmapDisplayClicked(wxCommandEvent& event);
    void on_NewStaticValueDisplayClicked(wxCommandEvent& event);
    void on_NewButtonControlClicked(wxCommandEvent& event);
    void on_NewComboBoxControlClicked(wxCommandEvent& event);
    void on_NewSliderControlClicked(wxCommandEvent& event);
    void on_NewToggleControlClicked(wxCommandEvent& event);
    void on_DeleteItemClicked(wxCommandEvent& event);
    void on_CopyItemClicked(wxCommandEvent& event);

    // The file commands.
    void on_LoadFileClicked(wxCommandEvent& event);
    void on_SaveFileClicked(wxCommandEvent& event);
    void on_SaveAsFileClicked(wxCommandEvent& event);

    // Stores the property area into the selected item (not the root) and
    // shows the item's new name in the tree.
    void saveSelection();
    void on_TreeCtrlSelChanging(wxTreeEvent& event);
    void on_TreeCtrlSelChanged(wxTreeEvent& event);
    // A signal chosen in the property area: offers its limits, unit and name.
    void on_SignalComboBoxChanged(wxCommandEvent& event);

    // The closing commands.
    void on_OkClicked(wxCommandEvent& event);
    void on_ApplyClicked(wxCommandEvent& event);
    void on_CancelClicked(wxCommandEvent& event);
    void on_CloseClicked(wxCommandEvent& event);
    void on_CloseEvent(wxCloseEvent& event);

protected:
    wxTreeItemId m_RootItem;
    std::string m_FileName;
    wxEvtHandler* m_EventHandler;
    tarnix::serializer::Serializer& m_ProjectTree;
    boost::shared_ptr<tarnix::signals::SignalManager> m_SignalManager;
    tarnix::suite::SuiteIconProvider m_IconProvider;

private:
    void addItem(void (TreeEntry::*create)(), const char* tag);
    // Writes the selected item with its subtree into a scratch document,
    // optionally removes it, and rebuilds it below parent at position.
    void carry(wxTreeItemId item, bool remove, wxTreeItemId parent, int position);
    void restoreRow(const std::string& key, wxTreeItemId parent, int position, tarnix::serializer::Serializer& document,
                    int depth);
    void deleteItem(wxTreeItemId item);
    void writeLayout();
    void post(long outcome);
    TreeEntry* entry(wxTreeItemId item);
    // Empties the property area.
    void clearProperties();

    // The item whose rows the property area holds, or null.
    TreeEntry* m_PanelEntry = nullptr;

    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnix::suite::modules::signals
