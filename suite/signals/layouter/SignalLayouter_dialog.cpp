/*
 * Edits a dashboard layout held in a Serializer document by showing it as a tree whose items below
 * the root each own a TreeEntry with one element's properties. restoreRow() turns elements into
 * items and saveTreeItem() turns items back into elements; moves and copies run both over a
 * scratch document. The property area shows one entry at a time, tracked by m_PanelEntry, and its
 * contents reach that entry through saveSelection(). Tree edits reach m_ProjectTree through
 * writeLayout(), on OK and Apply. initialize() has to follow construction, since it creates the
 * root the commands work under.
 */
#include "suite/signals/layouter/SignalLayouter_dialog.h"

#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/scrolwin.h>
#include <wx/filename.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include <map>

#include "suite/signals/layouter/LayouterPictures.h"
#include "suite/kit/MessageDialog.h"
#include "suite/signals/layouter/TreeEntry.h"
#include "logging/Logger.h"
#include "signals/Message.h"
#include "signals/SignalManager.h"

namespace tarnix::suite::modules::signals {

wxDEFINE_EVENT(SIGNAL_LAYOUTER_CLOSED, wxCommandEvent);

using tarnix::serializer::Serializer;

namespace {

tarnix::logging::Logger& logger()
{
    static tarnix::logging::Logger log("SignalLayouter");
    return log;
}

// An empty key stands for the top level of a document, so no leading dot is written: join("",
// "row") gives "row", join("signals_layout", "row[0]") gives "signals_layout.row[0]".
std::string join(const std::string& key, const std::string& name) { return key.empty() ? name : key + "." + name; }

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(SignalLayouter_dialog, dialogSignalLayouter)
    EVT_BUTTON(ID_LAYOUT_CANCEL, SignalLayouter_dialog::on_CancelClicked)
    EVT_BUTTON(ID_LAYOUT_OK, SignalLayouter_dialog::on_OkClicked)
    EVT_BUTTON(ID_LAYOUT_APPLY, SignalLayouter_dialog::on_ApplyClicked)
    EVT_MENU(ID_MOVE_DOWN, SignalLayouter_dialog::on_MoveDownClicked)
    EVT_MENU(ID_MOVE_UP, SignalLayouter_dialog::on_MoveUpClicked)
    EVT_MENU(ID_MOVE_RIGHT, SignalLayouter_dialog::on_MoveRightClicked)
    EVT_MENU(ID_MOVE_LEFT, SignalLayouter_dialog::on_MoveLeftClicked)
    EVT_MENU(ID_NEW_ROW, SignalLayouter_dialog::on_NewRowClicked)
    EVT_MENU(ID_NEW_ANGULAR_METER, SignalLayouter_dialog::on_NewAngularMeterDisplayClicked)
    EVT_MENU(ID_NEW_LEVEL_METER, SignalLayouter_dialog::on_NewLevelMeterDisplayClicked)
    EVT_MENU(ID_NEW_STATE_DISPLAY, SignalLayouter_dialog::on_NewStateDisplayClicked)
    EVT_MENU(ID_NEW_VALUE_DISPLAY, SignalLayouter_dialog::on_NewValueDisplayClicked)
    EVT_MENU(ID_NEW_SPACER, SignalLayouter_dialog::on_NewSpacerDisplayClicked)
    EVT_MENU(ID_NEW_MULTILINE_DISPLAY, SignalLayouter_dialog::on_NewMultilineValueDisplayClicked)
    EVT_MENU(ID_NEW_BITMAP_DISPLAY, SignalLayouter_dialog::on_NewBitmapDisplayClicked)
    EVT_MENU(ID_NEW_STATIC_BITMAP, SignalLayouter_dialog::on_NewStaticBitmapDisplayClicked)
    EVT_MENU(ID_NEW_STATIC_VALUE, SignalLayouter_dialog::on_NewStaticValueDisplayClicked)
    EVT_MENU(ID_NEW_BUTTON_CONTROL, SignalLayouter_dialog::on_NewButtonControlClicked)
    EVT_MENU(ID_NEW_COMBOBOX_CONTROL, SignalLayouter_dialog::on_NewComboBoxControlClicked)
    EVT_MENU(ID_NEW_SLIDER_CONTROL, SignalLayouter_dialog::on_NewSliderControlClicked)
    EVT_MENU(ID_NEW_TOGGLE_CONTROL, SignalLayouter_dialog::on_NewToggleControlClicked)
    EVT_MENU(ID_DELETE_ITEM, SignalLayouter_dialog::on_DeleteItemClicked)
    EVT_MENU(ID_COPY_ITEM, SignalLayouter_dialog::on_CopyItemClicked)
    EVT_TREE_SEL_CHANGED(ID_LAYOUT_TREE, SignalLayouter_dialog::on_TreeCtrlSelChanged)
    EVT_TREE_SEL_CHANGING(ID_LAYOUT_TREE, SignalLayouter_dialog::on_TreeCtrlSelChanging)
    EVT_MENU(ID_FILE_OPEN, SignalLayouter_dialog::on_LoadFileClicked)
    EVT_MENU(ID_FILE_SAVE, SignalLayouter_dialog::on_SaveFileClicked)
    EVT_MENU(ID_FILE_SAVE_AS, SignalLayouter_dialog::on_SaveAsFileClicked)
    EVT_MENU(ID_FILE_CLOSE, SignalLayouter_dialog::on_CloseClicked)
    EVT_CLOSE(SignalLayouter_dialog::on_CloseEvent)
wxEND_EVENT_TABLE()
    // clang-format on

    SignalLayouter_dialog::SignalLayouter_dialog(wxWindow* parent, wxEvtHandler* eventHandler, Serializer& projectTree,
                                                 boost::shared_ptr<tarnix::signals::SignalManager> signalManager)
    : dialogSignalLayouter(parent, wxID_ANY, _("Edit signals layout"), wxDefaultPosition, wxSize(-1, -1),
                           wxDEFAULT_FRAME_STYLE),
      m_EventHandler(eventHandler), m_ProjectTree(projectTree), m_SignalManager(std::move(signalManager))
{
    SetSize(requestedSize(wxGetClientDisplayRect()));
    Layout();
    Centre(wxBOTH);
    SetIcon(wxIcon(layoutRunner_xpm));
}

SignalLayouter_dialog::~SignalLayouter_dialog()
{
    // The frame is already being destroyed: no second Destroy() here. The
    // tree loses the image list before the provider that owns it goes.
    m_treeCtrl->DeleteAllItems();
    m_treeCtrl->SetImageList(nullptr);
}

// Each side is cut on its own: an area of 1366 x 768 gives 780 x 768. initialize() may widen the
// frame beyond this for the tool bar.
wxSize SignalLayouter_dialog::requestedSize(const wxRect& area)
{
    return wxSize(std::min(area.GetWidth(), 780), std::min(area.GetHeight(), 820));
}

// The keys are element names of the layout, the same strings addItem() receives as tag. A kind
// without an entry here gets -1, which the tree takes as no picture; its item is still created.
int SignalLayouter_dialog::getIcon(std::string kind)
{
    static const std::map<std::string, int> kinds = {
        {"row", 22},
        {"chart_display", 9},
        {"angular_meter", 8},
        {"level_meter", 11},
        {"state_indicator", 12},
        {"display", 13},
        {"spacer_display", 14},
        {"static_value", 15},
        {"multiline_display", 16},
        {"static_bitmap", 17},
        {"combobox_control", 19},
        {"button_control", 18},
        {"slider_control", 20},
        {"toggle_control", 21},
        {"bitmap_state_indicator", 10},
    };
    const auto it = kinds.find(kind);
    return it == kinds.end() ? -1 : m_IconProvider.getIconID(it->second);
}

// Appends without clearing out, and leaves it untouched when there is no signal manager. The lists
// of a plain message are walked too, but their names are left out of the text.
void SignalLayouter_dialog::getStrArrayOfSignals(wxArrayString* out)
{
    if (!m_SignalManager)
        return;
    const wxString colon = wxGetTranslation(":");
    std::vector<boost::shared_ptr<tarnix::signals::Message>> messages;
    m_SignalManager->getMessages(&messages);
    for (const auto& message : messages) {
        std::vector<boost::shared_ptr<tarnix::signals::SignalList>> lists;
        message->getLists(&lists);
        for (const auto& list : lists) {
            std::vector<boost::shared_ptr<tarnix::signals::Signal>> signals;
            list->getSignals(&signals);
            for (const auto& signal : signals) {
                wxString text = wxString::FromUTF8(message->getName()) + colon;
                if (message->isMuxActive())
                    text += wxString::FromUTF8(list->getName()) + colon;
                out->Add(text + wxString::FromUTF8(signal->getName()));
            }
        }
    }
}

void SignalLayouter_dialog::getSignalManager(boost::shared_ptr<tarnix::signals::SignalManager>* out)
{
    *out = m_SignalManager;
}

// Call once: a wxTreeCtrl takes a single root. The root gets no item data, which is how entry()
// comes to return null for it.
void SignalLayouter_dialog::initialize()
{
    m_RootItem = m_treeCtrl->AddRoot(_("Layout"), 0, -1, nullptr);
    if (m_ProjectTree.count("signals_layout") > 0)
        restoreRow("signals_layout", m_RootItem, -1, m_ProjectTree);
    m_treeCtrl->ExpandAll();
    // SetImageList() leaves m_IconProvider as the owner of the list, unlike AssignImageList(), so
    // the destructor has to detach it. The items hold plain image indexes, so the list may be set
    // after them.
    m_treeCtrl->SetImageList(m_IconProvider.getImageList());
    if (wxToolBar* tools = GetToolBar()) {
        tools->Realize();
        // The bar spans the frame: its own width is the one all tools need.
        const int toolsWidth = tools->GetBestSize().GetWidth();
        if (GetSize().GetWidth() < toolsWidth)
            SetSize(toolsWidth, GetSize().GetHeight());
    }
    SetMinSize(GetSize());
}

// Null for an invalid id and for the root, so callers can test the result alone. The entry belongs
// to the tree and is deleted with its item.
TreeEntry* SignalLayouter_dialog::entry(wxTreeItemId item)
{
    return item.IsOk() ? dynamic_cast<TreeEntry*>(m_treeCtrl->GetItemData(item)) : nullptr;
}

// ---- the document walk ----------------------------------------------------

void SignalLayouter_dialog::saveTreeItem(wxTreeItemId& item, std::string key, Serializer& document)
{
    // Numbers run per kind within one parent: the children row, display, row become row[0],
    // display[0], row[1]. The map is local, so each nested row starts again at 0.
    std::map<std::string, int> counters;
    // A cookie of this call's own: the walk recurses, and a shared one would
    // lose the parent's place.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_treeCtrl->GetFirstChild(item, cookie); child.IsOk();
         child = m_treeCtrl->GetNextChild(item, cookie)) {
        TreeEntry* node = entry(child);
        if (!node)
            continue;
        const std::string kind = node->getTagName();
        const std::string childKey = join(key, kind + "[" + std::to_string(counters[kind]++) + "]");
        node->serialize(childKey, document);
        saveTreeItem(child, childKey, document);
    }
}

void SignalLayouter_dialog::restoreRow(std::string key, wxTreeItemId parent, int position, Serializer& document)
{
    restoreRow(key, parent, position, document, 0);
}

void SignalLayouter_dialog::restoreRow(const std::string& key, wxTreeItemId parent, int position, Serializer& document,
                                       int depth)
{
    // Depth counts from the element the public overload was called with, whose children are read
    // at depth 0. A row on the 64th level is therefore still added, at depth 63, but stays without
    // children.
    if (depth >= kMaxRowDepth) {
        logger().logf(tarnix::logging::Logger::LL_ERROR, "Rows below '%s' are nested too deeply; not read.\n",
                      key.c_str());
        return;
    }
    std::vector<std::string> children = document.getVectorOfChilds(key);
    if (children.size() > kMaxChildren) {
        logger().logf(tarnix::logging::Logger::LL_ERROR, "'%s' holds %zu items; only the first %u are read.\n",
                      key.c_str(), children.size(), kMaxChildren);
        children.resize(kMaxChildren);
    }
    for (const std::string& child : children) {
        // A name with a dot cannot be addressed by a key path.
        if (child.find('.') != std::string::npos) {
            logger().logf(tarnix::logging::Logger::LL_ERROR, "Element '%s' in '%s' is skipped.\n", child.c_str(),
                          key.c_str());
            continue;
        }
        // Cuts the index off, so "row[2]" gives "row"; a name without an index is taken whole.
        const std::string kind = child.substr(0, child.find('['));
        const std::string childKey = join(key, child);
        std::string label;
        document.restore(childKey + ".name", &label, std::string("unnamed"));
        // The tree takes ownership of node when the item is added below, so it is not deleted
        // here.
        auto* node = new TreeEntry(this);
        node->deserialize(childKey, document);
        const wxString text = wxString::FromUTF8(label);
        // A position of 0 or more suits a single element, as carry() supplies it: several would
        // each go in at the same index and end up in reverse order.
        wxTreeItemId item = position < 0
                                ? m_treeCtrl->AppendItem(parent, text, getIcon(kind), -1, node)
                                : m_treeCtrl->InsertItem(parent, size_t(position), text, getIcon(kind), -1, node);
        // Only rows get items below them. What is nested in other kinds stays inside their
        // TreeEntry, as properties or as foreign elements.
        if (kind == "row")
            restoreRow(childKey, item, -1, document, depth + 1);
    }
}

int SignalLayouter_dialog::getPosition(wxTreeItemId parent, wxTreeItemId item)
{
    wxTreeItemIdValue cookie;
    int index = 0;
    for (wxTreeItemId child = m_treeCtrl->GetFirstChild(parent, cookie); child.IsOk();
         child = m_treeCtrl->GetNextChild(parent, cookie), ++index)
        if (child == item)
            return index;
    return -1;
}

// ---- the tree commands ----------------------------------------------------

void SignalLayouter_dialog::deleteItem(wxTreeItemId item)
{
    // The area's editors hold the store of the item that goes (or of one
    // below it): they go first.
    clearProperties();
    // The TreeEntry objects are deleted along with their items, so ids and entry pointers taken
    // from this subtree must not be used afterwards.
    m_treeCtrl->DeleteChildren(item);
    m_treeCtrl->Delete(item);
}

// Moves or copies by writing and reading back, so the result is a new item with a new TreeEntry.
// After a removal the caller's id is dead, and the callers find the new item through a neighbour
// or parent that was left in place. position counts among the siblings as they stand after the
// removal.
void SignalLayouter_dialog::carry(wxTreeItemId item, bool remove, wxTreeItemId parent, int position)
{
    TreeEntry* node = entry(item);
    if (!node)
        return;
    // What the area shows of the item travels with it.
    if (item == m_treeCtrl->GetSelection())
        saveSelection();
    Serializer document("treeserializer");
    // Held in a string of its own and written out before deleteItem(), which deletes node. The
    // scratch document then has one top-level element, and the empty key below makes restoreRow()
    // read just that level.
    const std::string tag = node->getTagName();
    node->serialize(tag, document);
    saveTreeItem(item, tag, document);
    if (remove)
        deleteItem(item);
    restoreRow("", parent, position, document);
}

void SignalLayouter_dialog::on_MoveDownClicked(wxCommandEvent&)
{
    const wxTreeItemId s = m_treeCtrl->GetSelection();
    if (!s.IsOk() || s == m_treeCtrl->GetRootItem())
        return;
    const wxTreeItemId next = m_treeCtrl->GetNextSibling(s);
    if (!next.IsOk())
        return;
    const wxTreeItemId parent = m_treeCtrl->GetItemParent(s);
    // With A B C D and A selected, after is C at index 2, so position is 1: once A is gone, B C D
    // becomes B A C D. If next is the last sibling, after is invalid and -1 appends.
    const wxTreeItemId after = m_treeCtrl->GetNextSibling(next);
    // The position of the item after next, once s is gone.
    const int position = after.IsOk() ? getPosition(parent, after) - 1 : -1;
    carry(s, true, parent, position);
    m_treeCtrl->SelectItem(m_treeCtrl->GetNextSibling(next));
}

void SignalLayouter_dialog::on_MoveUpClicked(wxCommandEvent&)
{
    const wxTreeItemId s = m_treeCtrl->GetSelection();
    if (!s.IsOk() || s == m_treeCtrl->GetRootItem())
        return;
    const wxTreeItemId before = m_treeCtrl->GetPrevSibling(s);
    if (!before.IsOk())
        return;
    // With A B C and C selected, before is B at index 1, so C is rebuilt there and the order
    // becomes A C B. The new item is then the sibling just ahead of B.
    const wxTreeItemId parent = m_treeCtrl->GetItemParent(s);
    const int position = getPosition(parent, before); // s stands after before: unchanged when s goes
    carry(s, true, parent, position);
    m_treeCtrl->SelectItem(m_treeCtrl->GetPrevSibling(before));
}

void SignalLayouter_dialog::on_MoveRightClicked(wxCommandEvent&)
{
    const wxTreeItemId s = m_treeCtrl->GetSelection();
    if (!s.IsOk() || s == m_treeCtrl->GetRootItem())
        return;
    const wxTreeItemId next = m_treeCtrl->GetNextSibling(s);
    // entry() gives null when there is no next sibling, so one test covers both the last item and
    // a neighbour that is not a row. The item becomes the row's last child: A, row(B) turns into
    // row(B, A).
    TreeEntry* row = entry(next);
    if (!row || row->getTagName() != "row")
        return;
    carry(s, true, next, -1);
    m_treeCtrl->SelectItem(m_treeCtrl->GetLastChild(next));
}

void SignalLayouter_dialog::on_MoveLeftClicked(wxCommandEvent&)
{
    const wxTreeItemId s = m_treeCtrl->GetSelection();
    const wxTreeItemId root = m_treeCtrl->GetRootItem();
    if (!s.IsOk() || s == root)
        return;
    // Items directly under the root have no level to move out to. Others go to the end of the
    // grandparent, not beside the row they left: row(A, B), C with A selected becomes row(B), C,
    // A.
    const wxTreeItemId parent = m_treeCtrl->GetItemParent(s);
    if (!parent.IsOk() || parent == root)
        return;
    const wxTreeItemId grandparent = m_treeCtrl->GetItemParent(parent);
    if (!grandparent.IsOk())
        return;
    carry(s, true, grandparent, -1);
    m_treeCtrl->SelectItem(m_treeCtrl->GetLastChild(grandparent));
}

// Shared by the on_New handlers: create fills the fresh entry, while tag only picks the icon. With
// the root or a row selected the item goes inside it; with any other item selected it goes to the
// end of that item's siblings.
void SignalLayouter_dialog::addItem(void (TreeEntry::*create)(), const char* tag)
{
    const wxTreeItemId s = m_treeCtrl->GetSelection();
    if (!s.IsOk())
        return;
    TreeEntry* selected = entry(s);
    const bool container = s == m_treeCtrl->GetRootItem() || (selected && selected->getTagName() == "row");
    const wxTreeItemId target = container ? s : m_treeCtrl->GetItemParent(s);
    auto* node = new TreeEntry(this);
    (node->*create)();
    m_treeCtrl->AppendItem(target, _("Unnamed"), getIcon(tag), -1, node);
    // Selecting the item sends the tree's selection events, which store the entry shown so far and
    // build the property area for the new one.
    m_treeCtrl->SelectItem(m_treeCtrl->GetLastChild(target));
}

void SignalLayouter_dialog::on_NewRowClicked(wxCommandEvent&) { addItem(&TreeEntry::newRow, "row"); }
void SignalLayouter_dialog::on_NewAngularMeterDisplayClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newAngularMeterDisplay, "angular_meter");
}
void SignalLayouter_dialog::on_NewLevelMeterDisplayClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newLevelMeterDisplay, "level_meter");
}
void SignalLayouter_dialog::on_NewStateDisplayClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newStateDisplay, "state_indicator");
}
void SignalLayouter_dialog::on_NewValueDisplayClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newValueDisplay, "display");
}
void SignalLayouter_dialog::on_NewBitmapDisplayClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newBitmapDisplay, "bitmap_state_indicator");
}
void SignalLayouter_dialog::on_NewSpacerDisplayClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newSpacerDisplay, "spacer_display");
}
void SignalLayouter_dialog::on_NewMultilineValueDisplayClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newMultilineValueDisplay, "multiline_display");
}
void SignalLayouter_dialog::on_NewStaticBitmapDisplayClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newStaticBitmapDisplay, "static_bitmap");
}
void SignalLayouter_dialog::on_NewStaticValueDisplayClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newStaticValueDisplay, "static_value");
}
void SignalLayouter_dialog::on_NewButtonControlClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newButtonControl, "button_control");
}
void SignalLayouter_dialog::on_NewComboBoxControlClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newComboBoxControl, "combobox_control");
}
void SignalLayouter_dialog::on_NewSliderControlClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newSliderControl, "slider_control");
}
void SignalLayouter_dialog::on_NewToggleControlClicked(wxCommandEvent&)
{
    addItem(&TreeEntry::newToggleControl, "toggle_control");
}

void SignalLayouter_dialog::on_DeleteItemClicked(wxCommandEvent&)
{
    const wxTreeItemId s = m_treeCtrl->GetSelection();
    if (!s.IsOk() || s == m_treeCtrl->GetRootItem())
        return;
    // The neighbours are looked up before the deletion, since s cannot be asked afterwards. An
    // only child passes the selection to its parent, which may be the root.
    const wxTreeItemId next = m_treeCtrl->GetNextSibling(s);
    const wxTreeItemId before = m_treeCtrl->GetPrevSibling(s);
    const wxTreeItemId parent = m_treeCtrl->GetItemParent(s);
    deleteItem(s);
    m_treeCtrl->SelectItem(next.IsOk() ? next : before.IsOk() ? before : parent);
}

void SignalLayouter_dialog::on_CopyItemClicked(wxCommandEvent&)
{
    const wxTreeItemId s = m_treeCtrl->GetSelection();
    if (!s.IsOk() || s == m_treeCtrl->GetRootItem())
        return;
    const wxTreeItemId parent = m_treeCtrl->GetItemParent(s);
    if (!parent.IsOk())
        return;
    // The copy goes to the end of the same parent, not next to the original. carry() stores the
    // property area first, so edits still open there are in both items.
    carry(s, false, parent, -1);
    m_treeCtrl->ExpandAllChildren(parent);
    m_treeCtrl->SelectItem(m_treeCtrl->GetLastChild(parent));
}

// ---- the file commands ----------------------------------------------------

void SignalLayouter_dialog::on_LoadFileClicked(wxCommandEvent&)
{
    wxFileDialog dialog(this, _("Choose a layout"), wxEmptyString, wxEmptyString,
                        _("Tessaloop files (*.pxq)|*.layout;*.pxq"), wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR,
                        wxDefaultPosition, wxDefaultSize, wxT("filedlg"));
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = dialog.GetPath();
    wxSetWorkingDirectory(wxPathOnly(path));
    // The file is read into a local document: m_ProjectTree stays as it is until writeLayout(),
    // and m_FileName does not change. A file without a signals_layout element adds nothing to the
    // tree.
    Serializer document("layout");
    document.load(path.utf8_string());
    if (document.count("signals_layout") > 0) {
        // GetCount() includes the root, so a count of 1 means an empty layout and no question.
        // Answering No keeps the present items, and the loaded ones are appended after them.
        if (m_treeCtrl->GetCount() > 1) {
            if (MESSAGE_DIALOG(this, _("Do you want to delete the existing layout?"), _("Overwrite layout?"),
                               wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) == wxID_YES) {
                // The area's editors go before the entries they work on. DeleteAllItems() takes
                // the root too, so m_RootItem has to be set again before restoreRow() uses it.
                clearProperties();
                m_treeCtrl->DeleteAllItems();
                m_RootItem = m_treeCtrl->AddRoot(_("Layout"), 0, -1, nullptr);
            }
        }
        restoreRow("signals_layout", m_RootItem, -1, document);
    }
    m_treeCtrl->ExpandAll();
}

// Falls back to Save as until a save has succeeded and set m_FileName. The file gets the whole of
// m_ProjectTree, not just the layout element.
void SignalLayouter_dialog::on_SaveFileClicked(wxCommandEvent& event)
{
    if (m_FileName.empty()) {
        on_SaveAsFileClicked(event);
        return;
    }
    if (!m_ProjectTree.save(m_FileName))
        MESSAGE_DIALOG(this, _("Layout file '") + wxString::FromUTF8(m_FileName) + _("' couldn't be saved."),
                       _("Warning"), wxOK | wxICON_EXCLAMATION);
}

void SignalLayouter_dialog::on_SaveAsFileClicked(wxCommandEvent&)
{
    wxFileDialog dialog(this, _("Save layout"), wxEmptyString, wxEmptyString, _("Layouts (*.layout)|*.layout"),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR, wxDefaultPosition, wxDefaultSize,
                        wxT("filedlg"));
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = dialog.GetPath();
    wxSetWorkingDirectory(wxPathOnly(path));
    if (m_ProjectTree.save(path.utf8_string()))
        m_FileName = path.utf8_string();
    else
        MESSAGE_DIALOG(this, _("Layout file '") + path + _("' couldn't be saved."), _("Warning"),
                       wxOK | wxICON_EXCLAMATION);
}

// ---- the closing commands -------------------------------------------------

void SignalLayouter_dialog::writeLayout()
{
    // The layout element's own attributes (a background colour the dashboard
    // reads) are not the editor's: they stay with the rewritten element.
    const auto attributes = m_ProjectTree.getAttributes("signals_layout");
    m_ProjectTree.remove("signals_layout[0]", true);
    saveTreeItem(m_RootItem, "signals_layout", m_ProjectTree);
    // An empty tree writes no layout element at all; storing the attributes would bring one back.
    if (m_treeCtrl->GetChildrenCount(m_RootItem, false) > 0)
        for (const auto& [name, text] : attributes)
            m_ProjectTree.store("signals_layout." + name, text);
}

// AddPendingEvent() queues a copy, so the local event may go out of scope and the receiver runs
// later from the event loop. With a null handler nothing is reported.
void SignalLayouter_dialog::post(long outcome)
{
    wxCommandEvent event(SIGNAL_LAYOUTER_CLOSED, 0);
    event.SetExtraLong(outcome);
    if (m_EventHandler)
        m_EventHandler->AddPendingEvent(event);
}

// Works on the current selection, so it has to run while the edited item is still selected: before
// the selection moves, before carry() writes the item out, and before writeLayout().
void SignalLayouter_dialog::saveSelection()
{
    const wxTreeItemId selected = m_treeCtrl->GetSelection();
    if (!selected.IsOk() || selected == m_RootItem)
        return;
    TreeEntry* node = entry(selected);
    // The area holds the rows of one item only: an item selected without a
    // build (its rows never shown) has nothing to store.
    if (!node || node != m_PanelEntry)
        return;
    node->savePropertiesPanel(m_scrolledProperties);
    m_treeCtrl->SetItemText(selected, wxString::FromUTF8(node->getName()));
}

// The pointer is reset together with the controls, which keeps saveSelection() from reading an
// area that no longer shows the item.
void SignalLayouter_dialog::clearProperties()
{
    m_scrolledProperties->DestroyChildren();
    m_PanelEntry = nullptr;
}

// This event comes before the selection moves, so GetSelection() still gives the item being left.
void SignalLayouter_dialog::on_TreeCtrlSelChanging(wxTreeEvent&) { saveSelection(); }

void SignalLayouter_dialog::on_TreeCtrlSelChanged(wxTreeEvent&)
{
    const wxTreeItemId selected = m_treeCtrl->GetSelection();
    if (!selected.IsOk())
        return;
    if (selected == m_RootItem) {
        clearProperties();
        return;
    }
    TreeEntry* node = entry(selected);
    if (!node) {
        clearProperties();
        return;
    }
    node->buildPropertiesPanel(m_scrolledProperties);
    // Set only after the build. Until then saveSelection() and on_SignalComboBoxChanged() ignore
    // the item, unless the area was already showing it.
    m_PanelEntry = node;
}

// Acts only if the selected item is the one the area was built for, because setSignalValues() is
// handed that area's controls.
void SignalLayouter_dialog::on_SignalComboBoxChanged(wxCommandEvent& event)
{
    const wxTreeItemId selected = m_treeCtrl->GetSelection();
    TreeEntry* node = selected.IsOk() ? entry(selected) : nullptr;
    auto* combo = dynamic_cast<wxComboBox*>(event.GetEventObject());
    if (!node || node != m_PanelEntry || !combo)
        return;
    node->setSignalValues(std::string(combo->GetValue().utf8_str()), m_scrolledProperties);
}

// The order matters: the area goes into its entry, the entries into m_ProjectTree, and then the
// outcome is queued. Destroy() raises no close event, so on_CloseEvent() does not add a second
// outcome.
void SignalLayouter_dialog::on_OkClicked(wxCommandEvent&)
{
    saveSelection();
    writeLayout();
    post(1);
    Destroy();
}

// What is written here stays in m_ProjectTree; a later Cancel drops only the edits made since.
void SignalLayouter_dialog::on_ApplyClicked(wxCommandEvent&)
{
    saveSelection();
    writeLayout();
    post(2);
}

void SignalLayouter_dialog::on_CancelClicked(wxCommandEvent&)
{
    post(0);
    Destroy();
}

void SignalLayouter_dialog::on_CloseClicked(wxCommandEvent&)
{
    post(0);
    Destroy();
}

// Handling the close event replaces the wxWidgets default that would destroy the frame, so
// Destroy() is called here. The close is not vetoed and no question is asked about edits that were
// not applied.
void SignalLayouter_dialog::on_CloseEvent(wxCloseEvent&)
{
    post(0);
    Destroy();
}

} // namespace tarnix::suite::modules::signals
