// The tree of configured interfaces: one item per section of the loaded
// configuration with a one-line summary, its keys below it; the section
// operations (edit, copy, delete) and a context menu for them.
#pragma once

#include <wx/treectrl.h>

#include <string>

class ConfigFile;
class ConfigSection;
class EditorFrame;
class wxMenu;
class wxPanel;

// The command ids of the context menu, drawn from the toolkit at start.
extern const int EVT_TREEMENU_EDIT;
extern const int EVT_TREEMENU_DELETE;
extern const int EVT_TREEMENU_COPY;
extern const int EVT_TREEMENU_SAVE;
extern const int EVT_TREEMENU_OPEN;

class IfaceTreeCtrl : public wxTreeCtrl {
public:
    IfaceTreeCtrl() = default;
    IfaceTreeCtrl(EditorFrame* editor, wxPanel* panel, wxWindowID id, const wxPoint& pos, const wxSize& size,
                  long style, const wxValidator& validator = wxDefaultValidator,
                  const wxString& name = "IfaceTreeCtrl");

    void createTree(EditorFrame* editor, ConfigFile& config);
    void editTreeNode(EditorFrame* editor, ConfigFile& config);
    // On the configured tree with copy, on the available tree without.
    static void moveTreeNode(wxTreeCtrl* tree, EditorFrame* editor, ConfigFile& config, bool copy);
    void moveTreeNode(EditorFrame* editor, ConfigFile& config, bool copy) { moveTreeNode(this, editor, config, copy); }
    void delTreeNode(EditorFrame* editor, ConfigFile& config);

    // The context menu for the present selection; the caller owns it.
    wxMenu* createContextMenu();
    // The label of a section: name, kind and the short forms of its keys.
    static wxString sectionLabel(const std::string& name, const ConfigSection& section);

    void OnTreeContextMenu(wxContextMenuEvent& event);
    void OnPopupEdit(wxCommandEvent& event);
    void OnPopupCopy(wxCommandEvent& event);
    void OnPopupDelete(wxCommandEvent& event);
    void OnPopupOpen(wxCommandEvent& event);
    void OnPopupSave(wxCommandEvent& event);
    void OnShowToolTip(wxMouseEvent& event);

private:
    // The section item of the selection (a key item's parent), or an invalid item.
    wxTreeItemId selectedSection() const;

    EditorFrame* m_editor = nullptr;
    wxPanel* m_panel = nullptr;
    wxString m_hovered;

    wxDECLARE_DYNAMIC_CLASS(IfaceTreeCtrl);
    wxDECLARE_EVENT_TABLE();
};
