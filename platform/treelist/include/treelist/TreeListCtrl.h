#pragma once
// A tree whose rows have columns, with a visible root: rows carry one text
// per column and an owned wxTreeItemData; children are walked with a
// cookie; a column can be made editable, and a commit of an edit sends
// wxEVT_TREE_END_LABEL_EDIT (GetItem: the row, GetLabel: the typed text)
// to the control's own event handler. Built over wxDataViewCtrl; row ids
// are wxTreeItemId.
#include <wx/dataview.h>
#include <wx/panel.h>
#include <wx/treebase.h>
#include <wx/validate.h>

class TreeListModel;

extern const char TreeListCtrlNameStr[];

class TreeListCtrl : public wxPanel {
public:
    TreeListCtrl();
    TreeListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT,
                 const wxValidator& validator = wxDefaultValidator, const wxString& name = TreeListCtrlNameStr);
    ~TreeListCtrl() override;

    bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT,
                const wxValidator& validator = wxDefaultValidator, const wxString& name = TreeListCtrlNameStr);

    // Columns; column 0 holds the tree. An editable column's edits end in
    // the end-of-label-edit event; a vetoed event keeps the old text.
    int AddColumn(const wxString& title, int width = wxCOL_WIDTH_DEFAULT, bool editable = false);
    int GetColumnCount() const;

    // The root replaces any root there was. The tree owns the data given.
    wxTreeItemId AddRoot(const wxString& text, int image = -1, int selImage = -1, wxTreeItemData* data = nullptr);
    wxTreeItemId AppendItem(const wxTreeItemId& parent, const wxString& text, int image = -1, int selImage = -1,
                            wxTreeItemData* data = nullptr);
    wxTreeItemId GetRootItem() const;

    void SetItemText(const wxTreeItemId& item, int column, const wxString& text);
    void SetItemText(const wxTreeItemId& item, const wxString& text) { SetItemText(item, 0, text); }
    wxString GetItemText(const wxTreeItemId& item, int column = 0) const;
    wxTreeItemData* GetItemData(const wxTreeItemId& item) const;

    wxTreeItemId GetFirstChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const;
    wxTreeItemId GetNextChild(const wxTreeItemId& item, wxTreeItemIdValue& cookie) const;
    bool HasChildren(const wxTreeItemId& item) const;
    size_t GetChildrenCount(const wxTreeItemId& item) const;

    void DeleteChildren(const wxTreeItemId& item);
    void DeleteRoot();
    void Expand(const wxTreeItemId& item);
    bool IsExpanded(const wxTreeItemId& item) const;

    // The view underneath (for sizing, and for tests that drive an edit as
    // the renderer does: GetDataView()->GetModel()->ChangeValue(...)).
    wxDataViewCtrl* GetDataView() const { return m_view; }

    // Called by the model when an edit of an editable column is committed;
    // true when the new text is to be kept.
    bool EndLabelEdit(const wxTreeItemId& item, int column, const wxString& text);

private:
    wxDataViewCtrl* m_view = nullptr;
    TreeListModel* m_model = nullptr;
    wxDECLARE_DYNAMIC_CLASS(TreeListCtrl);
};
