/*
 * Shows the configured sections as a tree and turns a selection back into the section it stands
 * for. Items carry nothing but text, so a handler climbs from the selected item to its section,
 * cuts the name out of the label and looks it up in the ConfigFile through getHash. The label
 * format and the tree's depth are therefore part of the lookup and must change together with it.
 * Editing and copying open a SectionEditor, while deleting changes the configuration directly and
 * rebuilds the tree. Menu commands for files are handed to the EditorFrame.
 */
#include "IfaceTreeCtrl.h"

#include "ConfigFile.h"
#include "EditorFrame.h"
#include "Prompter.h"
#include "SectionEditor.h"
#include "Text.h"

#include <wx/artprov.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>

const int EVT_TREEMENU_EDIT = wxNewEventType();
const int EVT_TREEMENU_DELETE = wxNewEventType();
const int EVT_TREEMENU_COPY = wxNewEventType();
const int EVT_TREEMENU_SAVE = wxNewEventType();
const int EVT_TREEMENU_OPEN = wxNewEventType();

namespace
{

struct ShortForm {
    const char* key;
    const char* form;
};
// An empty form prints the value with no prefix, as for a serial number. A key missing from this
// table is left out of the label but still gets its own line under the section.
const ShortForm kShortForms[] = {
    {"ChannelNr", "C"}, {"BusNr", "B"},       {"SlotNr", "S"},        {"SerialNumber", ""},
    {"IrqNr", "I"},     {"BaseAddress", "B"}, {"PrinterPortNr", "P"}, {"IpAddress", "IP"},
};

// These two keys are kept out of both the label and the value lines. The comparison ignores case,
// so a file that spells them differently is treated alike.
bool reserved(const std::string& key)
{
    return confeditor::equalNoCase(key, "Comment") || confeditor::equalNoCase(key, "SectionName");
}

// The section name of a section label: the text before its first " [".
std::string nameOfLabel(const wxString& label)
{
    // "CHAN00 [ KVX-PCI C:0 ]" gives "CHAN00". Text without " [" comes back whole, since find then
    // returns npos.
    const std::string text = confeditor::toBytes(label);
    return text.substr(0, text.find(" ["));
}

// How many parents an item has (the root has none).
int depth(const wxTreeCtrl* tree, wxTreeItemId item)
{
    // In the tree built by createTree a section has depth 1 and a value line depth 2. The system
    // tree has a heading level in between, so there the same kinds of item are at 2 and 3.
    int d = 0;
    for (wxTreeItemId p = tree->GetItemParent(item); p.IsOk(); p = tree->GetItemParent(p))
        ++d;
    return d;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(IfaceTreeCtrl, wxTreeCtrl);

wxBEGIN_EVENT_TABLE(IfaceTreeCtrl, wxTreeCtrl) EVT_CONTEXT_MENU(IfaceTreeCtrl::OnTreeContextMenu)
    EVT_MOTION(IfaceTreeCtrl::OnShowToolTip) wxEND_EVENT_TABLE()

        IfaceTreeCtrl::IfaceTreeCtrl(EditorFrame* editor, wxPanel* panel, wxWindowID id, const wxPoint& pos,
                                     const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxTreeCtrl(panel, id, pos, size, style, validator, name), m_editor(editor), m_panel(panel)
{
    // The menu's ids are fresh numbers, bound here rather than in the table.
    Bind(wxEVT_MENU, &IfaceTreeCtrl::OnPopupEdit, this, EVT_TREEMENU_EDIT);
    Bind(wxEVT_MENU, &IfaceTreeCtrl::OnPopupCopy, this, EVT_TREEMENU_COPY);
    Bind(wxEVT_MENU, &IfaceTreeCtrl::OnPopupDelete, this, EVT_TREEMENU_DELETE);
    Bind(wxEVT_MENU, &IfaceTreeCtrl::OnPopupOpen, this, EVT_TREEMENU_OPEN);
    Bind(wxEVT_MENU, &IfaceTreeCtrl::OnPopupSave, this, EVT_TREEMENU_SAVE);
}

wxString IfaceTreeCtrl::sectionLabel(const std::string& name, const ConfigSection& section)
{
    std::string label = name + " [ " + section.get("InterfaceType") + " ";
    for (const auto& [key, value] : section) {
        if (reserved(key))
            continue;
        for (const ShortForm& s : kShortForms) {
            if (key != s.key)
                continue;
            label += s.form;
            if (*s.form)
                label += ":";
            label += value + " ";
        }
    }
    return confeditor::toWx(label + "]");
}

// Starts from an empty tree each time, so the selection and all earlier item ids are lost. The
// frame is laid out again only if one is given.
void IfaceTreeCtrl::createTree(EditorFrame* editor, ConfigFile& config)
{
    DeleteAllItems();
    const wxTreeItemId root = AddRoot(_("Current config:"));
    ConfigSections& current = config.getCurrent();
    for (auto it = current.begin(); it != current.end(); ++it) {
        const auto entry = *it;
        const wxTreeItemId item = AppendItem(root, confeditor::toWx(entry.first));
        for (const auto& [key, value] : entry.second)
            if (!reserved(key))
                AppendItem(item, confeditor::toWx(key + " = " + value));
        // Set before the root's children are sorted, so the sections are ordered by their full
        // labels.
        SetItemText(item, sectionLabel(entry.first, entry.second));
        SortChildren(item);
    }
    SortChildren(root);
    Expand(root);
    if (editor)
        editor->Layout();
}

// A selected value line counts as its section, so commands work from either level. The root or an
// empty selection gives an invalid item, which callers must test with IsOk.
wxTreeItemId IfaceTreeCtrl::selectedSection() const
{
    const wxTreeItemId item = GetSelection();
    if (!item.IsOk())
        return wxTreeItemId();
    switch (depth(this, item)) {
    case 1: return item;
    case 2: return GetItemParent(item);
    default: return wxTreeItemId();
    }
}

void IfaceTreeCtrl::editTreeNode(EditorFrame* editor, ConfigFile& config)
{
    const wxTreeItemId item = selectedSection();
    if (!item.IsOk())
        return;
    const std::string name = nameOfLabel(GetItemText(item));
    ConfigSections& current = config.getCurrent();
    // The name in the label is first mapped by getHash to the key the section is stored under. The
    // editor receives the address of the stored section, not a copy.
    ConfigSection& section = current[ConfigFile::getHash(current, name)];
    auto* window = new SectionEditor(editor, &section, confeditor::toWx(name), true);
    window->setWriteable(true);
    // Show does not wait for the user, so this method returns while the editor is still open.
    window->Show();
}

// Serves two trees. With copy set, the source is a configured section and the tree has sections at
// depth 1; without it, the source is a detected interface or a template at depth 2. In both cases
// a selected value line stands for its parent, and other selections are ignored.
void IfaceTreeCtrl::moveTreeNode(wxTreeCtrl* tree, EditorFrame* editor, ConfigFile& config, bool copy)
{
    const wxTreeItemId item = tree->GetSelection();
    if (!item.IsOk())
        return;
    ConfigSection* source = nullptr;
    std::string name;
    if (copy) {
        const int d = depth(tree, item);
        if (d != 1 && d != 2)
            return;
        const wxTreeItemId sectionItem = d == 1 ? item : tree->GetItemParent(item);
        name = nameOfLabel(tree->GetItemText(sectionItem));
        ConfigSections& current = config.getCurrent();
        name = ConfigFile::getHash(current, name);
        source = &current[name];
    } else {
        // Below the root come "Available:" and "Templates:", then the
        // interfaces and templates, then their keys.
        const int d = depth(tree, item);
        if (d != 2 && d != 3)
            return;
        const wxTreeItemId sectionItem = d == 2 ? item : tree->GetItemParent(item);
        // The whole label is the name here, unlike in the configured tree. Detected names contain
        // " [" themselves, so nameOfLabel would cut "KVX-USB [Serial #1234]" down to "KVX-USB" and
        // miss the section.
        name = confeditor::stripTrailing(confeditor::toBytes(tree->GetItemText(sectionItem)));
        ConfigSections& system = config.getSystem();
        source = &system[ConfigFile::getHash(system, name)];
    }
    auto* window = new SectionEditor(editor, source, confeditor::toWx(name), false, !copy);
    window->setWriteable(true);
    window->Show();
}

// Does nothing without a loaded file, a selected section or a matching entry. The user sees all
// stored values, including the hidden Comment, before confirming, and No is the default answer.
void IfaceTreeCtrl::delTreeNode(EditorFrame* editor, ConfigFile& config)
{
    if (config.getFilePath().empty())
        return;
    const wxTreeItemId item = selectedSection();
    if (!item.IsOk())
        return;
    ConfigSections& current = config.getCurrent();
    const std::string name = ConfigFile::getHash(current, nameOfLabel(GetItemText(item)));
    auto found = current.findIterByName(name);
    if (found == current.end())
        return;
    const auto entry = *found;
    std::string question = "\t" + name + "\n";
    for (const auto& [key, value] : entry.second)
        question += "\t\t" + key + " = " + value + "\n";
    if (confeditor::prompter().message(_("Do you really want to delete:\n") + confeditor::toWx(question), _("info"),
                                       wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, editor) != wxYES)
        return;
    // The tree holds only copies of the text, so after the erase the change is recorded and the
    // tree is rebuilt from the configuration.
    current.erase(name);
    config.setChanged();
    createTree(editor, config);
}

// The caller owns the returned menu. A row without a label becomes a separator, and the labels are
// translated when the menu is built because the table holds plain strings.
wxMenu* IfaceTreeCtrl::createContextMenu()
{
    struct Row {
        int id;
        const char* label;
        const char* help;
        const char* art;
    };
    const Row rows[] = {
        {EVT_TREEMENU_EDIT, "&Edit entry", "Edit the values of the selected entry", wxART_HELP_SIDE_PANEL},
        {EVT_TREEMENU_COPY, "&Copy entry", "Copy the values of the selected entry", wxART_COPY},
        {EVT_TREEMENU_DELETE, "&Delete entry", "Delete the selected entry completely", wxART_CROSS_MARK},
        {0, nullptr, nullptr, nullptr},
        {EVT_TREEMENU_OPEN, "&Open INI-File", "Open a new INI-File", wxART_FILE_OPEN},
        {EVT_TREEMENU_SAVE, "&Save INI-File", "Save the currently opened INI-File", wxART_FILE_SAVE},
    };
    auto* menu = new wxMenu;
    for (const Row& row : rows) {
        if (!row.label) {
            menu->AppendSeparator();
            continue;
        }
        auto* entry = new wxMenuItem(menu, row.id, wxGetTranslation(row.label), wxGetTranslation(row.help));
        // The bitmap has to be set before the item is appended, as wxWidgets requires on some
        // platforms.
        entry->SetBitmap(wxArtProvider::GetBitmap(row.art, wxART_MENU));
        menu->Append(entry);
    }
    const wxTreeItemId selected = GetSelection();
    // The section commands follow the selection, not the item under the pointer. Value lines
    // qualify as well, because the commands climb to the section.
    const bool onSection = selected.IsOk() && selected != GetRootItem();
    for (int id : {EVT_TREEMENU_EDIT, EVT_TREEMENU_COPY, EVT_TREEMENU_DELETE})
        menu->Enable(id, onSection);
    return menu;
}

void IfaceTreeCtrl::OnTreeContextMenu(wxContextMenuEvent&)
{
    wxMenu* menu = createContextMenu();
    PopupMenu(menu);
    // PopupMenu returns once the menu is dismissed and does not take ownership, so the menu is
    // deleted here.
    delete menu;
}

void IfaceTreeCtrl::OnPopupEdit(wxCommandEvent&) { editTreeNode(m_editor, m_editor->getLoadedConfig()); }

void IfaceTreeCtrl::OnPopupCopy(wxCommandEvent&) { moveTreeNode(m_editor, m_editor->getLoadedConfig(), true); }

void IfaceTreeCtrl::OnPopupDelete(wxCommandEvent&) { delTreeNode(m_editor, m_editor->getLoadedConfig()); }

void IfaceTreeCtrl::OnPopupOpen(wxCommandEvent& event) { m_editor->OnMenuFileOpen(event); }

void IfaceTreeCtrl::OnPopupSave(wxCommandEvent& event) { m_editor->OnMenuFileSave(event); }

void IfaceTreeCtrl::OnShowToolTip(wxMouseEvent& event)
{
    // Lets the tree's own mouse handling see the motion too.
    event.Skip();
    if (!m_editor)
        return;
    int flags = 0;
    const wxTreeItemId item = HitTest(event.GetPosition(), flags);
    // The root, and space beside an item's icon and label, clear the status text instead of
    // leaving the last comment there.
    if (!item.IsOk() || item == GetRootItem() || !(flags & wxTREE_HITTEST_ONITEM)) {
        m_editor->SetStatusText(wxString());
        return;
    }
    const wxTreeItemId sectionItem = depth(this, item) == 1 ? item : GetItemParent(item);
    const std::string label = confeditor::toBytes(GetItemText(sectionItem));
    m_hovered = confeditor::toWx(confeditor::strip(label.substr(0, label.find('['))));
    ConfigFile& config = m_editor->getLoadedConfig();
    const std::string name = confeditor::toBytes(m_hovered);
    // Also guards the lookup below, whose iterator is dereferenced without a test against end.
    if (!config.hasSection(ConfigFile::CURRENT_CONFIG, name))
        return;
    ConfigSections& current = config.getCurrent();
    auto found = current.findIterByName(ConfigFile::getHash(current, name));
    const std::string comment = (*found).second.get("Comment");
    const std::vector<std::string> lines = confeditor::splitLines(comment);
    // The status bar has one line, so a longer comment is cut to its first line with " ..." as a
    // hint. An empty comment clears the text.
    const std::string shown = lines.empty() ? std::string() : lines.size() > 1 ? lines.front() + " ..." : lines.front();
    m_editor->SetStatusText(confeditor::toWx(shown));
}
