/*
 * Keeps rows in heap nodes and shows them through a wxDataViewCtrl, which asks a custom model for
 * parents, children and cell texts. When rows are added, changed or deleted, the control updates
 * the nodes first and then notifies through the model, so the view queries a tree that already has
 * its new shape. Edits run the other way: the view calls the model's SetValue, which asks the
 * control's EndLabelEdit, and only an allowed event lets the text into the node. Create must have
 * succeeded before columns or rows are added.
 */
#include "treelist/TreeListCtrl.h"

#include <memory>
#include <vector>

#include <wx/sizer.h>

const char TreeListCtrlNameStr[] = "treelistctrl";

namespace {
// A row's address is its id, in tree ids and data view items alike, so nodes must not move while
// they live. The parent link does not own; children and data are freed with the node. texts may be
// shorter than the column count.
struct Node {
    Node* parent = nullptr;
    std::vector<wxString> texts;
    std::unique_ptr<wxTreeItemData> data;
    std::vector<std::unique_ptr<Node>> children;
};

Node* node(const wxTreeItemId& id) { return static_cast<Node*>(id.GetID()); }
Node* node(const wxDataViewItem& item) { return static_cast<Node*>(item.GetID()); }
wxDataViewItem item(Node* n) { return wxDataViewItem(n); }
} // namespace

// The view's invalid item stands for an invisible parent above the root row, so GetParent gives it
// for the root and GetChildren answers it with the root alone.
class TreeListModel : public wxDataViewModel {
public:
    explicit TreeListModel(TreeListCtrl* owner) : m_owner(owner) { }

    std::unique_ptr<Node> root;
    unsigned int columns = 0;
    std::vector<bool> editable;

    unsigned int GetColumnCount() const override { return columns; }
    wxString GetColumnType(unsigned int) const override { return wxT("string"); }

    void GetValue(wxVariant& variant, const wxDataViewItem& it, unsigned int col) const override
    {
        const Node* n = node(it);
        variant = n && col < n->texts.size() ? n->texts[col] : wxString();
    }

    // Asks the owner before storing, so a handler that reads the row during the event still sees
    // the old text. Notifying the view is left to the caller, as ChangeValue does after a true
    // result.
    bool SetValue(const wxVariant& variant, const wxDataViewItem& it, unsigned int col) override
    {
        Node* n = node(it);
        if (!n || !m_owner)
            return false;
        const wxString text = variant.GetString();
        if (!m_owner->EndLabelEdit(wxTreeItemId(n), static_cast<int>(col), text))
            return false;
        if (n->texts.size() <= col)
            n->texts.resize(col + 1);
        n->texts[col] = text;
        return true;
    }

    bool IsEnabled(const wxDataViewItem&, unsigned int) const override { return true; }

    wxDataViewItem GetParent(const wxDataViewItem& it) const override
    {
        const Node* n = node(it);
        return n ? item(n->parent) : wxDataViewItem();
    }

    // Every row may get children later: the view keeps rows that are no
    // containers as leaves and could not add children below them. Rows
    // without children still draw no expander.
    bool IsContainer(const wxDataViewItem&) const override { return true; }

    // Data views show only the expander column for container rows by default. As every row is a
    // container here, the other columns would stay blank without this.
    bool HasContainerColumns(const wxDataViewItem&) const override { return true; }

    unsigned int GetChildren(const wxDataViewItem& it, wxDataViewItemArray& out) const override
    {
        const Node* n = node(it);
        if (!n) {
            if (root)
                out.push_back(item(root.get()));
            return root ? 1 : 0;
        }
        for (const auto& child : n->children)
            out.push_back(item(child.get()));
        return static_cast<unsigned int>(n->children.size());
    }

    void detach() { m_owner = nullptr; }

private:
    TreeListCtrl* m_owner;
};

wxIMPLEMENT_DYNAMIC_CLASS(TreeListCtrl, wxPanel);

TreeListCtrl::TreeListCtrl() = default;

TreeListCtrl::TreeListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                           const wxValidator& validator, const wxString& name)
{
    Create(parent, id, pos, size, style, validator, name);
}

bool TreeListCtrl::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                          const wxValidator& validator, const wxString& name)
{
    // The tree styles (expand buttons, lines at the root) are what the view
    // draws anyway; the panel itself takes the plain window styles.
    if (!wxPanel::Create(parent, id, pos, size, wxTAB_TRAVERSAL | (style & wxBORDER_MASK), name))
        return false;
    SetValidator(validator);
    m_view = new wxDataViewCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES);
    // The model starts with one reference, AssociateModel makes it two and DecRef leaves the
    // view's one, so m_model is valid only as long as the view holds it.
    m_model = new TreeListModel(this);
    m_view->AssociateModel(m_model);
    m_model->DecRef(); // the view holds the model now
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_view, 1, wxEXPAND);
    SetSizer(sizer);
    return true;
}

TreeListCtrl::~TreeListCtrl()
{
    // m_model is null when Create never ran or failed. Rows and their data are freed here, before
    // the base class destroys the child view.
    if (m_model) {
        // Edits that end while the window goes away reach no handler.
        m_model->detach();
        m_model->root.reset();
    }
}

int TreeListCtrl::AddColumn(const wxString& title, int width, bool editable)
{
    // The old count is the new column's index, and editable grows in step with it: a third call
    // gets index 2 and fills editable[2], which EndLabelEdit checks later.
    const unsigned int col = m_model->columns++;
    m_model->editable.push_back(editable);
    auto* renderer =
        new wxDataViewTextRenderer(wxT("string"), editable ? wxDATAVIEW_CELL_EDITABLE : wxDATAVIEW_CELL_INERT);
    auto* column = new wxDataViewColumn(title, renderer, col, width, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    m_view->AppendColumn(column);
    if (col == 0)
        m_view->SetExpanderColumn(column);
    return static_cast<int>(col);
}

int TreeListCtrl::GetColumnCount() const { return static_cast<int>(m_model->columns); }

wxTreeItemId TreeListCtrl::AddRoot(const wxString& text, int, int, wxTreeItemData* data)
{
    DeleteRoot();
    auto root = std::make_unique<Node>();
    root->texts.push_back(text);
    root->data.reset(data);
    Node* n = root.get();
    // The data learns its row's id before the view is told, so its GetId already works in anything
    // the notification triggers.
    if (data)
        data->SetId(wxTreeItemId(n));
    m_model->root = std::move(root);
    m_model->ItemAdded(wxDataViewItem(), item(n));
    return wxTreeItemId(n);
}

wxTreeItemId TreeListCtrl::AppendItem(const wxTreeItemId& parent, const wxString& text, int, int, wxTreeItemData* data)
{
    Node* p = node(parent);
    // Ownership of data passed to this call even though no row is made, so it is freed here.
    if (!p) {
        delete data;
        return wxTreeItemId();
    }
    auto child = std::make_unique<Node>();
    child->parent = p;
    child->texts.push_back(text);
    child->data.reset(data);
    Node* n = child.get();
    if (data)
        data->SetId(wxTreeItemId(n));
    // Growing this vector moves only the owning pointers, not the nodes, so ids given out earlier
    // stay valid.
    p->children.push_back(std::move(child));
    m_model->ItemAdded(item(p), item(n));
    return wxTreeItemId(n);
}

wxTreeItemId TreeListCtrl::GetRootItem() const
{
    return m_model && m_model->root ? wxTreeItemId(m_model->root.get()) : wxTreeItemId();
}

void TreeListCtrl::SetItemText(const wxTreeItemId& it, int column, const wxString& text)
{
    Node* n = node(it);
    if (!n || column < 0)
        return;
    // Cells are filled on demand: setting column 2 of a row with one text resizes to 3 and leaves
    // column 1 empty.
    if (n->texts.size() <= static_cast<size_t>(column))
        n->texts.resize(column + 1);
    n->texts[column] = text;
    m_model->ValueChanged(item(n), static_cast<unsigned int>(column));
}

wxString TreeListCtrl::GetItemText(const wxTreeItemId& it, int column) const
{
    const Node* n = node(it);
    return n && column >= 0 && static_cast<size_t>(column) < n->texts.size() ? n->texts[column] : wxString();
}

wxTreeItemData* TreeListCtrl::GetItemData(const wxTreeItemId& it) const
{
    const Node* n = node(it);
    return n ? n->data.get() : nullptr;
}

wxTreeItemId TreeListCtrl::GetFirstChild(const wxTreeItemId& it, wxTreeItemIdValue& cookie) const
{
    cookie = nullptr;
    return GetNextChild(it, cookie);
}

// The cookie is the index of the next child. With two children, the calls see 0 and 1, return
// those children and leave 2, at which the walk ends with an invalid id. Adding or deleting
// siblings during a walk shifts what the index means.
wxTreeItemId TreeListCtrl::GetNextChild(const wxTreeItemId& it, wxTreeItemIdValue& cookie) const
{
    const Node* n = node(it);
    const size_t index = reinterpret_cast<size_t>(cookie);
    if (!n || index >= n->children.size())
        return wxTreeItemId();
    cookie = reinterpret_cast<wxTreeItemIdValue>(index + 1);
    return wxTreeItemId(n->children[index].get());
}

bool TreeListCtrl::HasChildren(const wxTreeItemId& it) const
{
    const Node* n = node(it);
    return n && !n->children.empty();
}

// Counts direct children only, not deeper descendants.
size_t TreeListCtrl::GetChildrenCount(const wxTreeItemId& it) const
{
    const Node* n = node(it);
    return n ? n->children.size() : 0;
}

void TreeListCtrl::DeleteChildren(const wxTreeItemId& it)
{
    Node* n = node(it);
    if (!n || n->children.empty())
        return;
    // Out of the model first, then told, then freed.
    std::vector<std::unique_ptr<Node>> gone = std::move(n->children);
    n->children.clear();
    // The items carry node addresses, so gone must keep the nodes alive until ItemsDeleted
    // returns; the rows, their descendants and data are freed at the end of the function.
    wxDataViewItemArray items;
    for (const auto& child : gone)
        items.push_back(item(child.get()));
    m_model->ItemsDeleted(item(n), items);
}

void TreeListCtrl::DeleteRoot()
{
    if (!m_model || !m_model->root)
        return;
    // Moving the root out leaves the model empty during the notification, while gone keeps the
    // node alive until it is over.
    std::unique_ptr<Node> gone = std::move(m_model->root);
    m_model->ItemDeleted(wxDataViewItem(), item(gone.get()));
}

void TreeListCtrl::Expand(const wxTreeItemId& it)
{
    if (Node* n = node(it))
        m_view->Expand(item(n));
}

bool TreeListCtrl::IsExpanded(const wxTreeItemId& it) const
{
    const Node* n = node(it);
    return n && m_view->IsExpanded(item(const_cast<Node*>(n)));
}

bool TreeListCtrl::EndLabelEdit(const wxTreeItemId& it, int column, const wxString& text)
{
    // Refusing here sends no event, and SetValue then leaves the text as it was.
    if (column < 0 || static_cast<size_t>(column) >= m_model->editable.size() || !m_model->editable[column])
        return false;
    wxTreeEvent event(wxEVT_TREE_END_LABEL_EDIT, GetId());
    event.SetEventObject(this);
    event.SetItem(it);
    event.SetLabel(text);
    // The event starts out allowed, so with no handler at all the edit is kept; only a Veto makes
    // the result false.
    GetEventHandler()->ProcessEvent(event);
    return event.IsAllowed();
}
