// CTreeCtrl: the tree view over the toolkit's tree, with the framework's
// items (text, images, state image, item data, lazy children), hit tests
// and notifications. The tree has a hidden root, so it has many roots as
// the platform's tree does.
#include <wx/imaglist.h>
#include <wx/treectrl.h>

#include "commctrl_impl.h"

using namespace mfc::detail;

// Maps the Win32 tree-view calls, structures and notifications onto a wxTreeCtrl. RegisterTreeView
// supplies the callbacks that create the toolkit window, bind its events and release its image
// lists. The CTreeCtrl methods then reach that window through WithTree, and most single-property
// getters and setters go through GetItem and SetItem. Toolkit events travel the other way: the
// lambdas in Bind turn them into NMHDR-style messages for the parent, whose nonzero answer can
// veto a selection or an expansion. Both directions share the TreeItem attached to each item and
// the HWND record kept in the view.
IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)

namespace {

// Per-item data which the toolkit tree owns and deletes with its item. It keeps what wxTreeCtrl
// has no place for in the platform's form.
struct TreeItem : wxTreeItemData {
  LPARAM lParam = 0;
  UINT state = 0;  // the state image index (bits 12-15) and the bold flag
  // Set once an expansion has completed and cleared by a collapse with reset. CTreeCtrl::Expand
  // reads it to decide whether to stay quiet.
  bool expandedOnce = false;
};

class TreeView : public wxTreeCtrl {
 public:
  // Needed by the dynamic class macros, which create objects without arguments. It adds no root,
  // unlike the constructor below.
  TreeView() = default;
  TreeView(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
      : wxTreeCtrl(parent, id, pos, size, style) {
    // The root gets a TreeItem too, so Data works on it as on other items. It must exist before
    // the first insertion, because top-level items are its children.
    AddRoot(wxString(), -1, -1, new TreeItem);
  }
  // The items go while this object is still whole: their deletion
  // notifications read its members.
  ~TreeView() override { DeleteAllItems(); }
  // Null until Bind runs; the event handlers test it with IsLive before they use it.
  HWND h = nullptr;
  // Indexed directly by TVSIL_NORMAL (0) and TVSIL_STATE (2), hence three slots with the middle
  // one left empty. The pointers are borrowed, not owned.
  CImageList* images[3] = {nullptr, nullptr, nullptr};
  // Set only while SortChildrenCB is sorting. Null means that items are ordered by text.
  PFNTVCOMPARE compare = nullptr;
  LPARAM compareData = 0;

  // The toolkit calls this for each comparison made by SortChildren. It has no argument for
  // context, so the program's callback and its value come from members. The callback receives the
  // items' lParam values, not their handles.
  int OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) override {
    if (compare) return compare(Data(a)->lParam, Data(b)->lParam, compareData);
    return GetItemText(a).CmpNoCase(GetItemText(b));
  }

  // Returns null for an invalid id. The static cast relies on every item being created with a
  // TreeItem, as the constructor and Insert do.
  TreeItem* Data(const wxTreeItemId& id) const {
    auto* d = id.IsOk() ? static_cast<TreeItem*>(GetItemData(id)) : nullptr;
    return d;
  }

 private:
  wxDECLARE_DYNAMIC_CLASS(TreeView);
};

wxIMPLEMENT_DYNAMIC_CLASS(TreeView, wxTreeCtrl);

// A handle is the toolkit's own item pointer in another type, so ToH and FromH are exact inverses
// and need no lookup table. A handle is therefore good only as long as its item exists.
HTREEITEM ToH(const wxTreeItemId& id) { return id.IsOk() ? reinterpret_cast<HTREEITEM>(id.GetID()) : nullptr; }
wxTreeItemId FromH(HTREEITEM h) { return wxTreeItemId(reinterpret_cast<void*>(h)); }

TreeView* TV(const CWnd* w) { return w ? dynamic_cast<TreeView*>(Wx(w)) : nullptr; }

// Runs fn on the tree by way of OnGui and gives dflt when the window is missing or is not a
// TreeView. The callers' lambdas capture arguments by reference, which works because the result is
// returned from the same call.
template <typename R, typename F>
R WithTree(const CWnd* w, R dflt, F&& fn) {
  return OnGui([&]() -> R {
    TreeView* t = TV(w);
    return t ? fn(*t) : dflt;
  });
}

// A handle given by a program: the hidden root stands for TVI_ROOT.
wxTreeItemId Resolve(TreeView& t, HTREEITEM h) {
  // TVI_ROOT is a marker value, not a pointer, so it must be caught here before FromH turns it
  // into an id that looks valid.
  if (!h || h == TVI_ROOT) return t.GetRootItem();
  return FromH(h);
}

// Fills everything but the text and the mask, which stay with the caller. State image and bold
// come from the TreeItem, while expanded and selected are asked of the toolkit so they cannot go
// stale. For example, a bold item with state image 2 that is now expanded and was noted as
// expanded once gives 0x2000 + 0x10 + 0x20 + 0x40 = 0x2070.
void FillItem(TreeView& t, const wxTreeItemId& id, TVITEM* it) {
  TreeItem* d = t.Data(id);
  it->hItem = ToH(id);
  it->lParam = d ? d->lParam : 0;
  UINT state = d ? d->state & (TVIS_STATEIMAGEMASK | TVIS_BOLD) : 0;
  if (t.IsExpanded(id)) state |= TVIS_EXPANDED;
  if (d && d->expandedOnce) state |= TVIS_EXPANDEDONCE;
  if (t.IsSelected(id)) state |= TVIS_SELECTED;
  it->state = state;
  it->iImage = t.GetItemImage(id, wxTreeItemIcon_Normal);
  it->iSelectedImage = t.GetItemImage(id, wxTreeItemIcon_Selected);
  it->cChildren = t.ItemHasChildren(id) ? 1 : 0;
}

// Changes only the bits named in mask, writing state image and bold both to the TreeItem, for
// FillItem, and to the toolkit, for drawing. Expanding and selecting go to the toolkit alone and
// can raise the events handled in Bind.
void ApplyState(TreeView& t, const wxTreeItemId& id, UINT state, UINT mask) {
  TreeItem* d = t.Data(id);
  if (!d) return;
  if (mask & TVIS_STATEIMAGEMASK) {
    d->state = (d->state & ~TVIS_STATEIMAGEMASK) | (state & TVIS_STATEIMAGEMASK);
    // The index sits in bits 12-15: 0x2000 gives 2. Index 0 means no state image on the platform,
    // so it becomes wxTREE_ITEMSTATE_NONE rather than the first picture of the list.
    int idx = static_cast<int>((state & TVIS_STATEIMAGEMASK) >> 12);
    t.SetItemState(id, idx > 0 ? idx : wxTREE_ITEMSTATE_NONE);
  }
  if (mask & TVIS_BOLD) {
    d->state = (d->state & ~TVIS_BOLD) | (state & TVIS_BOLD);
    t.SetItemBold(id, (state & TVIS_BOLD) != 0);
  }
  if (mask & TVIS_EXPANDED) {
    if (state & TVIS_EXPANDED) t.Expand(id);
    else t.Collapse(id);
  }
  if (mask & TVIS_SELECTED) t.SelectItem(id, (state & TVIS_SELECTED) != 0);
}

// Inserts under parent after the given sibling (or TVI_FIRST, TVI_LAST, TVI_SORT).
wxTreeItemId Insert(TreeView& t, const TVINSERTSTRUCT& is) {
  wxTreeItemId parent = Resolve(t, is.hParent);
  if (!parent.IsOk()) return wxTreeItemId();
  const TVITEM& it = is.item;
  // A text pointer of -1 is the platform's request to ask for the text later. It must not be read
  // as a string, so such an item starts with empty text.
  wxString text = (it.mask & TVIF_TEXT) && it.pszText && it.pszText != reinterpret_cast<LPTSTR>(-1)
                      ? wxString(it.pszText)
                      : wxString();
  int image = (it.mask & TVIF_IMAGE) ? it.iImage : -1;
  // Without an image of its own for the selected state, the item keeps its normal one when
  // selected. With neither given, both are -1, meaning no image.
  int selImage = (it.mask & TVIF_SELECTEDIMAGE) ? it.iSelectedImage : image;
  auto* data = new TreeItem;
  if (it.mask & TVIF_PARAM) data->lParam = it.lParam;
  wxTreeItemId id;
  if (is.hInsertAfter == TVI_FIRST) {
    id = t.PrependItem(parent, text, image, selImage, data);
  } else if (is.hInsertAfter == TVI_SORT) {
    // Finds the first sibling whose text is greater, ignoring case, and inserts before it. With
    // children "a" and "c", a new "b" stops at position 1; a new "C" passes both and goes last,
    // after its equal. The place is right only if the siblings are already in order.
    size_t pos = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = t.GetFirstChild(parent, cookie); c.IsOk(); c = t.GetNextChild(parent, cookie), ++pos)
      if (t.GetItemText(c).CmpNoCase(text) > 0) break;
    id = t.InsertItem(parent, pos, text, image, selImage, data);
  } else if (!is.hInsertAfter || is.hInsertAfter == TVI_LAST || is.hInsertAfter == TVI_ROOT) {
    id = t.AppendItem(parent, text, image, selImage, data);
  } else {
    // A sibling handle counts only if it lies under the same parent; otherwise the item is
    // appended, since the toolkit needs a previous item from the parent's own children.
    wxTreeItemId after = FromH(is.hInsertAfter);
    id = t.GetItemParent(after) == parent ? t.InsertItem(parent, after, text, image, selImage, data)
                                          : t.AppendItem(parent, text, image, selImage, data);
  }
  if (!id.IsOk()) return id;
  // Selected and expanded are masked out, so inserting an item neither moves the selection nor
  // opens a branch, whatever state the program passes.
  if (it.mask & TVIF_STATE) ApplyState(t, id, it.state, it.stateMask & ~(TVIS_SELECTED | TVIS_EXPANDED));
  // Shows an expand button before any child exists, so the parent can add the children when it is
  // told of the expansion.
  if ((it.mask & TVIF_CHILDREN) && it.cChildren != 0) t.SetItemHasChildren(id, true);
  return id;
}

// Positions outside the items can combine, such as above and to the left, but the else chain
// reports at most one part of an item. If nothing matched, the result is TVHT_NOWHERE, so it is
// never zero.
UINT HitFlags(int wxFlags) {
  UINT f = 0;
  if (wxFlags & wxTREE_HITTEST_ABOVE) f |= TVHT_ABOVE;
  if (wxFlags & wxTREE_HITTEST_BELOW) f |= TVHT_BELOW;
  if (wxFlags & wxTREE_HITTEST_TOLEFT) f |= TVHT_TOLEFT;
  if (wxFlags & wxTREE_HITTEST_TORIGHT) f |= TVHT_TORIGHT;
  if (wxFlags & wxTREE_HITTEST_ONITEMSTATEICON) f |= TVHT_ONITEMSTATEICON;
  else if (wxFlags & wxTREE_HITTEST_ONITEMICON) f |= TVHT_ONITEMICON;
  else if (wxFlags & wxTREE_HITTEST_ONITEMLABEL) f |= TVHT_ONITEMLABEL;
  else if (wxFlags & wxTREE_HITTEST_ONITEMBUTTON) f |= TVHT_ONITEMBUTTON;
  else if (wxFlags & wxTREE_HITTEST_ONITEMINDENT) f |= TVHT_ONITEMINDENT;
  else if (wxFlags & wxTREE_HITTEST_ONITEMRIGHT) f |= TVHT_ONITEMRIGHT;
  if (!f || (wxFlags & wxTREE_HITTEST_NOWHERE)) f |= TVHT_NOWHERE;
  return f;
}

// Builds the message on the stack and returns the parent's answer. A side with no item or no
// TreeItem stays zeroed, with a null hItem, although its mask is set. Expansion passes its item as
// the new one, deletion as the old one.
LRESULT SendTree(TreeView& t, UINT code, const wxTreeItemId& oldItem, const wxTreeItemId& newItem, UINT action,
                 const wxPoint& pt = wxPoint()) {
  NMTREEVIEW nm{};
  nm.action = action;
  nm.itemOld.mask = nm.itemNew.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
  if (oldItem.IsOk() && t.Data(oldItem)) FillItem(t, oldItem, &nm.itemOld);
  if (newItem.IsOk() && t.Data(newItem)) FillItem(t, newItem, &nm.itemNew);
  nm.ptDrag = POINT{pt.x, pt.y};
  nm.hdr.code = code;
  return NotifyParentNm(t.h, &nm.hdr);
}

void SendPlain(HWND h, UINT code) {
  NMHDR nm{};
  nm.code = code;
  NotifyParentNm(h, &nm);
}

// Connects a new toolkit tree to its window record. The lambdas hold a plain pointer to the tree,
// which works because they are bound to that same tree and go with it. Each checks IsLive first,
// since toolkit events can still arrive while the window is being taken down.
void Bind(HWND h) {
  auto* t = dynamic_cast<TreeView*>(h->wx);
  if (!t) return;
  // Set before any handler is bound, because they all read it.
  t->h = h;
  t->Bind(wxEVT_TREE_SEL_CHANGING, [t](wxTreeEvent& ev) {
    if (!IsLive(t->h)) return;
    // Starting from 0 lets the change go ahead unless the parent answers with a nonzero value.
    LRESULT r = 0;
    Guarded([&] { r = SendTree(*t, TVN_SELCHANGINGW, ev.GetOldItem(), ev.GetItem(), TVC_UNKNOWN); });
    if (r) ev.Veto();
  });
  t->Bind(wxEVT_TREE_SEL_CHANGED, [t](wxTreeEvent& ev) {
    if (IsLive(t->h)) Guarded([&] { SendTree(*t, TVN_SELCHANGEDW, ev.GetOldItem(), ev.GetItem(), TVC_UNKNOWN); });
  });
  // One handler serves both directions and tells them apart by event type. The veto here stops the
  // branch from opening or closing.
  auto expanding = [t](wxTreeEvent& ev) {
    if (!IsLive(t->h)) return;
    bool expand = ev.GetEventType() == wxEVT_TREE_ITEM_EXPANDING;
    LRESULT r = 0;
    Guarded([&] {
      r = SendTree(*t, TVN_ITEMEXPANDINGW, wxTreeItemId(), ev.GetItem(), expand ? TVE_EXPAND : TVE_COLLAPSE);
    });
    if (r) ev.Veto();
  };
  t->Bind(wxEVT_TREE_ITEM_EXPANDING, expanding);
  t->Bind(wxEVT_TREE_ITEM_COLLAPSING, expanding);
  auto expanded = [t](wxTreeEvent& ev) {
    if (!IsLive(t->h)) return;
    bool expand = ev.GetEventType() == wxEVT_TREE_ITEM_EXPANDED;
    // Recorded before the parent is told, so a handler that reads the item's state already sees
    // TVIS_EXPANDEDONCE. Collapsing leaves the flag alone.
    if (TreeItem* d = t->Data(ev.GetItem()); d && expand) d->expandedOnce = true;
    Guarded([&] { SendTree(*t, TVN_ITEMEXPANDEDW, wxTreeItemId(), ev.GetItem(), expand ? TVE_EXPAND : TVE_COLLAPSE); });
  };
  t->Bind(wxEVT_TREE_ITEM_EXPANDED, expanded);
  t->Bind(wxEVT_TREE_ITEM_COLLAPSED, expanded);
  t->Bind(wxEVT_TREE_DELETE_ITEM, [t](wxTreeEvent& ev) {
    // The hidden root is skipped because programs never receive a handle to it.
    if (IsLive(t->h) && ev.GetItem() != t->GetRootItem())
      Guarded([&] { SendTree(*t, TVN_DELETEITEMW, ev.GetItem(), wxTreeItemId(), 0); });
  });
  t->Bind(wxEVT_TREE_STATE_IMAGE_CLICK, [t](wxTreeEvent& ev) {
    if (!IsLive(t->h) || !(t->h->style & TVS_CHECKBOXES)) return;
    TreeItem* d = t->Data(ev.GetItem());
    if (!d) return;
    // Index 2 is checked and 1 unchecked. A click turns 0x2000 into 0x1000, and any other index, 0
    // included, into 0x2000.
    UINT idx = (d->state & TVIS_STATEIMAGEMASK) >> 12;
    ApplyState(*t, ev.GetItem(), (idx == 2 ? 1u : 2u) << 12, TVIS_STATEIMAGEMASK);
  });
  t->Bind(wxEVT_TREE_ITEM_GETTOOLTIP, [t](wxTreeEvent& ev) {
    if (!IsLive(t->h) || !(t->h->style & TVS_INFOTIP)) return;
    // Zero-filled, so if the parent writes nothing the tooltip is empty.
    std::vector<wchar_t> buf(1024, 0);
    NMTVGETINFOTIP nm{};
    nm.pszText = buf.data();
    nm.cchTextMax = static_cast<int>(buf.size());
    nm.hItem = ToH(ev.GetItem());
    if (TreeItem* d = t->Data(ev.GetItem())) nm.lParam = d->lParam;
    nm.hdr.code = TVN_GETINFOTIPW;
    Guarded([&] { NotifyParentNm(t->h, &nm.hdr); });
    // Ends the string even if the parent filled all 1024 characters.
    buf.back() = 0;
    ev.SetToolTip(wxString(buf.data()));
  });
  t->Bind(wxEVT_LEFT_UP, [t](wxMouseEvent& ev) {
    // Skipping lets the toolkit carry on with its own handling, such as selection. The mouse and
    // focus handlers below do the same; without it they would swallow the event.
    ev.Skip();
    if (IsLive(t->h)) Guarded([&] { SendPlain(t->h, NM_CLICK); });
  });
  t->Bind(wxEVT_LEFT_DCLICK, [t](wxMouseEvent& ev) {
    ev.Skip();
    if (IsLive(t->h)) Guarded([&] { SendPlain(t->h, NM_DBLCLK); });
  });
  t->Bind(wxEVT_RIGHT_UP, [t](wxMouseEvent& ev) {
    ev.Skip();
    if (IsLive(t->h)) Guarded([&] { SendPlain(t->h, NM_RCLICK); });
  });
  t->Bind(wxEVT_SET_FOCUS, [t](wxFocusEvent& ev) {
    ev.Skip();
    if (IsLive(t->h)) Guarded([&] { SendPlain(t->h, NM_SETFOCUS); });
  });
  t->Bind(wxEVT_KILL_FOCUS, [t](wxFocusEvent& ev) {
    ev.Skip();
    if (IsLive(t->h)) Guarded([&] { SendPlain(t->h, NM_KILLFOCUS); });
  });
}

}  // namespace

void mfc::detail::RegisterTreeView() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    // The lines flag starts set and is cleared below when the style asks for lines. The root is
    // always hidden, which is what gives the program several top-level items.
    long f = wxTR_HIDE_ROOT | wxTR_NO_LINES;
    if (style & TVS_HASBUTTONS) f |= wxTR_HAS_BUTTONS;
    else f |= wxTR_NO_BUTTONS;
    if (style & TVS_HASLINES) f &= ~wxTR_NO_LINES;
    if (style & TVS_LINESATROOT) f |= wxTR_LINES_AT_ROOT;
    if (style & TVS_EDITLABELS) f |= wxTR_EDIT_LABELS;
    if (style & TVS_FULLROWSELECT) f |= wxTR_FULL_ROW_HIGHLIGHT;
    // A sunken client edge wins over a plain border when both styles are given.
    f |= (ex & WS_EX_CLIENTEDGE) ? wxBORDER_SUNKEN : (style & WS_BORDER) ? wxBORDER_SIMPLE : wxBORDER_NONE;
    return new TreeView(p, id, pos, size, f);
  };
  k.bind = Bind;
  // Detaches the image lists, which the tree only borrows, so that it keeps no pointer to a list
  // the program may delete next.
  k.release = [](HWND h) {
    auto* t = dynamic_cast<TreeView*>(h->wx);
    if (!t) return;
    t->SetImageList(nullptr);
    t->SetStateImageList(nullptr);
    t->images[TVSIL_NORMAL] = t->images[TVSIL_STATE] = nullptr;
  };
  k.object = [] { return std::make_unique<CTreeCtrl>(); };
  k.ctlColor = CTLCOLOR_LISTBOX;
  RegisterControlKind(WC_TREEVIEW, k);
}

// ---------------------------------------------------------------- CTreeCtrl

BOOL CTreeCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControlAs(this, WC_TREEVIEW, dwStyle, rect, pParentWnd, nID);
}

HTREEITEM CTreeCtrl::InsertItem(LPTVINSERTSTRUCT is) {
  if (!is) return nullptr;
  return WithTree(this, static_cast<HTREEITEM>(nullptr), [&](TreeView& t) { return ToH(Insert(t, *is)); });
}

HTREEITEM CTreeCtrl::InsertItem(UINT nMask, LPCTSTR text, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                                LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) {
  // The mask decides which of these values Insert reads; the rest are ignored. The const_cast only
  // fits the structure's type, as Insert does not write to the text.
  TVINSERTSTRUCT is{};
  is.hParent = hParent;
  is.hInsertAfter = hInsertAfter;
  is.item.mask = nMask;
  is.item.pszText = const_cast<LPTSTR>(text);
  is.item.iImage = nImage;
  is.item.iSelectedImage = nSelectedImage;
  is.item.state = nState;
  is.item.stateMask = nStateMask;
  is.item.lParam = lParam;
  return InsertItem(&is);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, HTREEITEM hParent, HTREEITEM hInsertAfter) {
  // With only TVIF_TEXT in the mask, the zeros for the images are not read, so the item gets no
  // image rather than image 0.
  return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, hParent, hInsertAfter);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, int nImage, int nSelectedImage, HTREEITEM hParent,
                                HTREEITEM hInsertAfter) {
  return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, nImage, nSelectedImage, 0, 0, 0, hParent,
                    hInsertAfter);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM hItem) {
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL {
    // Null and TVI_ROOT both empty the tree but keep the hidden root, which later insertions need
    // as a parent.
    if (!hItem || hItem == TVI_ROOT) {
      t.DeleteChildren(t.GetRootItem());
      return TRUE;
    }
    t.Delete(FromH(hItem));
    return TRUE;
  });
}

BOOL CTreeCtrl::DeleteAllItems() { return DeleteItem(TVI_ROOT); }

UINT CTreeCtrl::GetCount() const {
  return WithTree(this, 0u, [](TreeView& t) { return static_cast<UINT>(t.GetCount()); });
}

// All the navigation wrappers below lead here. Only TVGN_CHILD resolves null or TVI_ROOT to the
// hidden root; the sibling, parent and visible-item codes return null for a null handle and
// otherwise need a real item.
HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM hItem, UINT nCode) const {
  return WithTree(this, static_cast<HTREEITEM>(nullptr), [&](TreeView& t) -> HTREEITEM {
    wxTreeItemIdValue cookie;
    switch (nCode) {
      case TVGN_ROOT:
        // The platform's root item is the first top-level item here, that is, the first child of
        // the hidden root.
        return ToH(t.GetFirstChild(t.GetRootItem(), cookie));
      case TVGN_CHILD:
        return ToH(t.GetFirstChild(Resolve(t, hItem), cookie));
      case TVGN_NEXT:
        return hItem ? ToH(t.GetNextSibling(FromH(hItem))) : nullptr;
      case TVGN_PREVIOUS:
        return hItem ? ToH(t.GetPrevSibling(FromH(hItem))) : nullptr;
      case TVGN_PARENT: {
        if (!hItem) return nullptr;
        wxTreeItemId p = t.GetItemParent(FromH(hItem));
        // A top-level item reports no parent, which keeps the hidden root's handle away from the
        // program.
        return p == t.GetRootItem() ? nullptr : ToH(p);
      }
      case TVGN_CARET:
        return ToH(t.GetSelection());
      case TVGN_FIRSTVISIBLE:
        return ToH(t.GetFirstVisibleItem());
      case TVGN_NEXTVISIBLE:
        return hItem ? ToH(t.GetNextVisible(FromH(hItem))) : nullptr;
      case TVGN_PREVIOUSVISIBLE:
        return hItem ? ToH(t.GetPrevVisible(FromH(hItem))) : nullptr;
      default:
        return nullptr;
    }
  });
}

HTREEITEM CTreeCtrl::GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUS); }
HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
HTREEITEM CTreeCtrl::GetFirstVisibleItem() const { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
HTREEITEM CTreeCtrl::GetNextVisibleItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXTVISIBLE); }

HTREEITEM CTreeCtrl::GetSelectedItem() const {
  return WithTree(this, static_cast<HTREEITEM>(nullptr), [](TreeView& t) { return ToH(t.GetSelection()); });
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM hItem) const {
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL { return hItem && t.ItemHasChildren(FromH(hItem)); });
}

// Writes only the fields named in the mask, so the others keep the caller's values. Text goes to
// the caller's buffer, limited by cchTextMax.
BOOL CTreeCtrl::GetItem(TVITEM* it) const {
  if (!it || !it->hItem) return FALSE;
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL {
    wxTreeItemId id = FromH(it->hItem);
    TVITEM full{};
    FillItem(t, id, &full);
    if (it->mask & TVIF_TEXT) CopyText(FromWx(t.GetItemText(id)), it->pszText, it->cchTextMax);
    if (it->mask & TVIF_PARAM) it->lParam = full.lParam;
    // A zero stateMask is taken as a request for all state bits.
    if (it->mask & TVIF_STATE) it->state = full.state & (it->stateMask ? it->stateMask : ~0u);
    if (it->mask & TVIF_IMAGE) it->iImage = full.iImage;
    if (it->mask & TVIF_SELECTEDIMAGE) it->iSelectedImage = full.iSelectedImage;
    if (it->mask & TVIF_CHILDREN) it->cChildren = full.cChildren;
    return TRUE;
  });
}

// Applies only the masked fields. State comes last because expanding or selecting can notify the
// parent, which then sees the new text, data and images.
BOOL CTreeCtrl::SetItem(TVITEM* it) {
  if (!it || !it->hItem) return FALSE;
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL {
    wxTreeItemId id = FromH(it->hItem);
    if (it->mask & TVIF_TEXT) t.SetItemText(id, ToWx(it->pszText));
    if (it->mask & TVIF_PARAM)
      if (TreeItem* d = t.Data(id)) d->lParam = it->lParam;
    if (it->mask & TVIF_IMAGE) t.SetItemImage(id, it->iImage, wxTreeItemIcon_Normal);
    if (it->mask & TVIF_SELECTEDIMAGE) t.SetItemImage(id, it->iSelectedImage, wxTreeItemIcon_Selected);
    if (it->mask & TVIF_CHILDREN) t.SetItemHasChildren(id, it->cChildren != 0);
    if (it->mask & TVIF_STATE) ApplyState(t, id, it->state, it->stateMask);
    return TRUE;
  });
}

CString CTreeCtrl::GetItemText(HTREEITEM hItem) const {
  // Returns the text at its full length, where going through GetItem would need a buffer of fixed
  // size.
  return OnGui([&]() -> CString {
    TreeView* t = TV(this);
    return t && hItem ? FromWx(t->GetItemText(FromH(hItem))) : CString();
  });
}

BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, LPCTSTR text) {
  TVITEM it{};
  it.mask = TVIF_TEXT;
  it.hItem = hItem;
  it.pszText = const_cast<LPTSTR>(text);
  return SetItem(&it);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const {
  TVITEM it{};
  it.mask = TVIF_PARAM;
  it.hItem = hItem;
  // A failed read also gives 0, so the caller cannot tell it from a stored 0.
  return GetItem(&it) ? static_cast<DWORD_PTR>(it.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
  TVITEM it{};
  it.mask = TVIF_PARAM;
  it.hItem = hItem;
  it.lParam = static_cast<LPARAM>(dwData);
  return SetItem(&it);
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const {
  TVITEM it{};
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = hItem;
  // On failure the caller's two variables are left untouched.
  if (!GetItem(&it)) return FALSE;
  nImage = it.iImage;
  nSelectedImage = it.iSelectedImage;
  return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) {
  TVITEM it{};
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = hItem;
  it.iImage = nImage;
  it.iSelectedImage = nSelectedImage;
  return SetItem(&it);
}

UINT CTreeCtrl::GetItemState(HTREEITEM hItem, UINT nStateMask) const {
  TVITEM it{};
  it.mask = TVIF_STATE;
  it.hItem = hItem;
  it.stateMask = nStateMask;
  // The second masking matters for nStateMask 0: GetItem then returns all bits, and this reduces
  // them to 0.
  return GetItem(&it) ? it.state & nStateMask : 0;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask) {
  TVITEM it{};
  it.mask = TVIF_STATE;
  it.hItem = hItem;
  it.state = nState;
  it.stateMask = nStateMask;
  return SetItem(&it);
}

BOOL CTreeCtrl::GetCheck(HTREEITEM hItem) const {
  return ((GetItemState(hItem, TVIS_STATEIMAGEMASK) >> 12) == 2) ? TRUE : FALSE;
}

BOOL CTreeCtrl::SetCheck(HTREEITEM hItem, BOOL fCheck) {
  // Unchecked is index 1 (0x1000), not 0, because index 0 would remove the check box picture
  // altogether.
  return SetItemState(hItem, (fCheck ? 2u : 1u) << 12, TVIS_STATEIMAGEMASK);
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM hItem, LPRECT r, BOOL bTextOnly) const {
  if (!hItem || !r) return FALSE;
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL {
    wxRect x;
    // Fails when the toolkit has no rectangle, as for an item that is not visible. Right and
    // bottom are origin plus size: x 10 and width 50 give a right edge of 60, just past the item.
    if (!t.GetBoundingRect(FromH(hItem), x, bTextOnly != FALSE)) return FALSE;
    *r = RECT{x.x, x.y, x.x + x.width, x.y + x.height};
    return TRUE;
  });
}

BOOL CTreeCtrl::SelectItem(HTREEITEM hItem) { return Select(hItem, TVGN_CARET); }

// TVGN_FIRSTVISIBLE only scrolls, and does nothing for a null item. Any other code is treated as
// TVGN_CARET, where null clears the selection. The result is TRUE even if the parent vetoes the
// change.
BOOL CTreeCtrl::Select(HTREEITEM hItem, UINT nCode) {
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL {
    if (nCode == TVGN_FIRSTVISIBLE) {
      if (hItem) t.ScrollTo(FromH(hItem));
      return TRUE;
    }
    if (!hItem) {
      t.UnselectAll();
      return TRUE;
    }
    wxTreeItemId id = FromH(hItem);
    t.SelectItem(id);
    t.EnsureVisible(id);
    return TRUE;
  });
}

// Expanding by call notifies the parent the first time only, as the platform does.
BOOL CTreeCtrl::Expand(HTREEITEM hItem, UINT nCode) {
  if (!hItem) return FALSE;
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL {
    wxTreeItemId id = FromH(hItem);
    TreeItem* d = t.Data(id);
    // Decided before acting, because the first expansion sets the flag while it runs. Once it is
    // set, collapsing by call is quiet as well.
    bool quiet = d && d->expandedOnce;
    // Keeps the earlier value so that a call made while notifications are already suppressed does
    // not switch them back on.
    bool saved = t.h->notifySuppressed;
    if (quiet) t.h->notifySuppressed = true;
    // The low two bits hold the action: collapse 1, expand 2, toggle 3. Collapse with reset is
    // 0x8001, so masking leaves 1 and the reset bit is tested separately below.
    switch (nCode & 0x3) {
      case TVE_EXPAND:
        t.Expand(id);
        break;
      case TVE_COLLAPSE:
        t.Collapse(id);
        break;
      case TVE_TOGGLE:
        t.Toggle(id);
        break;
      default:
        break;
    }
    if (nCode & TVE_COLLAPSERESET) {
      t.DeleteChildren(id);
      // The next expansion then notifies again, so the parent can refill the children just
      // deleted.
      if (d) d->expandedOnce = false;
    }
    // A notification handler may have destroyed the window, so the record is written only if it is
    // still live.
    if (IsLive(t.h)) t.h->notifySuppressed = saved;
    return TRUE;
  });
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM hItem) {
  if (!hItem) return FALSE;
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL {
    t.EnsureVisible(FromH(hItem));
    return TRUE;
  });
}

HTREEITEM CTreeCtrl::HitTest(CPoint pt, UINT* pFlags) const {
  TVHITTESTINFO info{};
  info.pt = pt;
  HTREEITEM h = HitTest(&info);
  if (pFlags) *pFlags = info.flags;
  return h;
}

// Expects the point in client coordinates. The flags and hItem are kept consistent: hItem is null
// whenever the point lies outside the items.
HTREEITEM CTreeCtrl::HitTest(TVHITTESTINFO* info) const {
  if (!info) return nullptr;
  return WithTree(this, static_cast<HTREEITEM>(nullptr), [&](TreeView& t) -> HTREEITEM {
    int flags = 0;
    wxTreeItemId id = t.HitTest(wxPoint(info->pt.x, info->pt.y), flags);
    info->flags = HitFlags(flags);
    info->hItem =
        (info->flags & (TVHT_NOWHERE | TVHT_ABOVE | TVHT_BELOW | TVHT_TOLEFT | TVHT_TORIGHT)) ? nullptr : ToH(id);
    if (!info->hItem) {
      // Without an item, the flags must not claim one. A hit to the left that also carries a
      // button flag keeps only TVHT_TOLEFT, and if nothing remains the answer is TVHT_NOWHERE.
      info->flags &= ~(TVHT_ONITEM | TVHT_ONITEMBUTTON | TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT);
      if (!info->flags) info->flags = TVHT_NOWHERE;
    }
    return info->hItem;
  });
}

BOOL CTreeCtrl::SortChildren(HTREEITEM hItem) {
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL {
    // Makes OnCompareItems use the text order, which ignores case.
    t.compare = nullptr;
    t.SortChildren(Resolve(t, hItem));
    return TRUE;
  });
}

BOOL CTreeCtrl::SortChildrenCB(LPTVSORTCB sort) {
  if (!sort || !sort->lpfnCompare) return FALSE;
  return WithTree(this, FALSE, [&](TreeView& t) -> BOOL {
    t.compare = sort->lpfnCompare;
    t.compareData = sort->lParam;
    t.SortChildren(Resolve(t, sort->hParent));
    // Cleared at once, so that the program's callback and its data are not used after this call.
    t.compare = nullptr;
    return TRUE;
  });
}

CImageList* CTreeCtrl::SetImageList(CImageList* il, int type) {
  return WithTree(this, static_cast<CImageList*>(nullptr), [&](TreeView& t) -> CImageList* {
    // Must come before the array access: other types, including 1, have no list here.
    if (type != TVSIL_NORMAL && type != TVSIL_STATE) return nullptr;
    // The previous list goes back to the caller, who still owns it; nothing is deleted here.
    CImageList* old = std::exchange(t.images[type], il);
    if (type == TVSIL_NORMAL) t.SetImageList(WxImages(il));
    else t.SetStateImageList(WxImages(il));
    return old;
  });
}

CImageList* CTreeCtrl::GetImageList(int type) const {
  return WithTree(this, static_cast<CImageList*>(nullptr), [&](TreeView& t) -> CImageList* {
    return type == TVSIL_NORMAL || type == TVSIL_STATE ? t.images[type] : nullptr;
  });
}

COLORREF CTreeCtrl::SetBkColor(COLORREF clr) {
  return WithTree(this, COLORREF{CLR_NONE}, [&](TreeView& t) -> COLORREF {
    wxColour o = t.GetBackgroundColour();
    // CLR_NONE and CLR_DEFAULT both return the tree to its default colour. The value returned is
    // the actual colour in use before, never CLR_DEFAULT; CLR_NONE comes back only if there is no
    // tree.
    t.SetBackgroundColour(clr == CLR_NONE || clr == CLR_DEFAULT ? wxNullColour : ToColour(clr));
    t.Refresh();
    return RGB(o.Red(), o.Green(), o.Blue());
  });
}

COLORREF CTreeCtrl::SetTextColor(COLORREF clr) {
  return WithTree(this, COLORREF{CLR_NONE}, [&](TreeView& t) -> COLORREF {
    wxColour o = t.GetForegroundColour();
    t.SetForegroundColour(clr == CLR_NONE || clr == CLR_DEFAULT ? wxNullColour : ToColour(clr));
    t.Refresh();
    return RGB(o.Red(), o.Green(), o.Blue());
  });
}
