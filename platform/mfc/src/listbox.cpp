// List boxes: the plain list over the toolkit's list, the owner-drawn list
// (fixed or variable row heights, DrawItem and MeasureItem, child controls
// that move with their rows) and the check list box.
#include <algorithm>
#include <cwctype>

#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/renderer.h>
#include <wx/vlbox.h>

#include "mfc_impl.h"

using namespace mfc::detail;

// Implements the plain, owner-drawn and check list boxes behind one set of CListBox calls.
// RegisterListBoxControl picks the toolkit window from the style and binds its events to parent
// notifications. Item text and data are reached through ItemList adapters chosen by ItemsOf, which
// also serves combo boxes; selection, scrolling, heights and checks test the window type
// themselves. In the owner-drawn list, requests to measure or draw a row go to the parent's
// handler if it has one, otherwise to the list box object through OnChildNotify. Row heights are
// stored per item, and every pixel position is summed from them.
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CCheckListBox, CListBox)

namespace mfc::detail {
namespace {

// The tests run in order of precedence, and just one border style is returned: a client edge wins
// over a static edge, and that over a plain border.
long BorderOf(DWORD style, DWORD ex) {
  if (ex & WS_EX_CLIENTEDGE) return wxBORDER_SUNKEN;
  if (ex & WS_EX_STATICEDGE) return wxBORDER_STATIC;
  if (style & WS_BORDER) return wxBORDER_SIMPLE;
  return wxBORDER_NONE;
}

bool IsOwnerDrawn(DWORD style) { return (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }

// The items of the toolkit's list and combo box.
class ContainerItems : public ItemList {
 public:
  explicit ContainerItems(wxItemContainer* c) : c_(c) {}
  int Count() const override { return static_cast<int>(c_->GetCount()); }
  int Insert(int index, const wxString& s) override {
    // With three items, -1 and 3 both append, 1 inserts before the second item and 4 is refused.
    if (index > Count()) return -1;
    if (index < 0 || index == Count()) return c_->Append(s);
    return c_->Insert(s, static_cast<unsigned>(index));
  }
  bool Remove(int index) override {
    if (!Valid(index)) return false;
    c_->Delete(static_cast<unsigned>(index));
    return true;
  }
  void Clear() override { c_->Clear(); }
  wxString Text(int index) const override {
    return Valid(index) ? c_->GetString(static_cast<unsigned>(index)) : wxString();
  }
  DWORD_PTR Data(int index) const override {
    // The toolkit's container asserts when asked for client data that was never set, so a list
    // without any answers 0 here.
    if (!Valid(index) || !c_->HasClientUntypedData()) return 0;
    return reinterpret_cast<DWORD_PTR>(c_->GetClientData(static_cast<unsigned>(index)));
  }
  void SetData(int index, DWORD_PTR d) override {
    if (Valid(index)) c_->SetClientData(static_cast<unsigned>(index), reinterpret_cast<void*>(d));
  }
  int Selection() const override { return c_->GetSelection(); }

 private:
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  // Borrowed from the window, so an adapter must not outlive it.
  wxItemContainer* c_;
};

}  // namespace

// The owner-drawn list. Its rows have the heights MeasureItem gave; the
// rows are drawn by the list box object (DrawItem). Child windows (the
// controls a program puts on rows) keep their place on the rows: the list
// moves them when it scrolls and when rows above them come or go.
class OwnerDrawList : public wxVListBox {
 public:
  struct Item {
    wxString text;
    DWORD_PTR data = 0;
    // Pixel height. Offsets, hit tests and the toolkit's own layout all rest on it.
    int height = 0;
    // 0 is cleared, 1 checked, 2 undetermined.
    int check = 0;
    bool enabled = true;
  };

  OwnerDrawList(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style, DWORD winStyle)
      : wxVListBox(parent, id, pos, size, style), winStyle_(winStyle) {
    EnablePhysicalScrolling(false);  // the rows are redrawn; the children are moved by the list
  }

  // Filled in by the bind callback, after construction. Measuring, drawing and notifying all go
  // through it.
  HWND h = nullptr;
  std::vector<Item> items;
  // 0 until the first row of a fixed-height list is measured or SetRowHeight sets it; later rows
  // then reuse it without asking the owner.
  int fixedHeight = 0;

  // The list takes the keyboard focus itself, as a list box does: the
  // toolkit's container would hand it on to the first control on a row
  // (and the click that gives it the focus along with it).
  void SetCanFocus(bool) override { wxVListBox::SetCanFocus(true); }
  void SetFocus() override { wxWindow::SetFocus(); }

  bool Variable() const { return (winStyle_ & LBS_OWNERDRAWVARIABLE) != 0; }
  bool HasStrings() const { return (winStyle_ & LBS_HASSTRINGS) != 0; }

  CCheckListBox* CheckList() const { return dynamic_cast<CCheckListBox*>(CWnd::FromHandlePermanent(h)); }
  // 0 when the attached object is not a check list box. That one value switches off both the box
  // drawing and the shift of the row's content.
  int CheckWidth() const {
    CCheckListBox* c = CheckList();
    return c ? c->CheckWidth_() : 0;
  }

  // Pixel offset of row i from the first row.
  int Offset(size_t i) const {
    int y = 0;
    for (size_t k = 0; k < i && k < items.size(); ++k) y += items[k].height;
    return y;
  }
  int TopOffset() const { return Offset(GetVisibleRowsBegin()); }

  // Moves the children to the content places newY gives (from their current
  // ones) under the current scroll position.
  void MoveChildren(const std::function<int(int)>& newY) {
    int top = TopOffset();
    for (wxWindow* c : GetChildren()) {
      // Top-level children such as dialogs are placed on the screen, not on the rows.
      if (c->IsTopLevel()) continue;
      wxPoint p = c->GetPosition();
      int y = newY(p.y + topOffset_) - top;
      if (y != p.y) c->Move(p.x, y);
    }
    // Must come after the loop, which still needs the old offset to work out each child's content
    // place.
    topOffset_ = top;
  }
  // Does nothing while the offset is unchanged, so painting, drawing and event handlers can all
  // call it freely.
  void FollowScroll() {
    if (TopOffset() != topOffset_) MoveChildren([](int y) { return y; });
  }

  int Measure(int index) {
    int dflt = GetCharHeight() + 2;
    // A fixed-height list asks its owner once and then answers from the stored height; a variable
    // one asks for each row.
    if (!Variable() && fixedHeight) return fixedHeight;
    MEASUREITEMSTRUCT mis{ODT_LISTBOX,
                          static_cast<UINT>(h->id),
                          static_cast<UINT>(index),
                          static_cast<UINT>(GetClientSize().x),
                          static_cast<UINT>(dflt),
                          index < static_cast<int>(items.size()) ? items[static_cast<size_t>(index)].data : 0};
    // The structure goes out with the default height already in it, so an owner that leaves it
    // alone gets character height plus 2.
    AskOwner(WM_MEASUREITEM, &mis);
    // Keeps each measured row at least one pixel high; RowAt could never hit a row of height 0.
    int height = std::max(1, static_cast<int>(mis.itemHeight));
    if (!Variable()) fixedHeight = height;
    return height;
  }

  int InsertRow(int index, const wxString& text, DWORD_PTR data) {
    if (index < 0 || index > static_cast<int>(items.size())) index = static_cast<int>(items.size());
    Item it;
    it.text = text;
    it.data = data;
    // The row goes in before it is measured, because Measure reads the item's data from the
    // vector.
    items.insert(items.begin() + index, it);
    int height = 0;
    Guarded([&] { height = Measure(index); });
    if (!IsLive(h)) return index;
    items[static_cast<size_t>(index)].height = height;
    int at = Offset(static_cast<size_t>(index));
    // Must run before SetItemCount: it takes the old selection using the toolkit's old row count.
    ShiftSelection(index, +1);
    SetItemCount(items.size());
    // Children at or below the new row's top move down by its height. With rows of 20 and a row of
    // 20 inserted at index 1, a child at 25 goes to 45 and one at 5 stays.
    MoveChildren([at, height](int y) { return y >= at ? y + height : y; });
    return index;
  }

  bool RemoveRow(int index) {
    if (index < 0 || index >= static_cast<int>(items.size())) return false;
    // Offset and height have to be read before the erase, since the row's entry is gone
    // afterwards.
    int from = Offset(static_cast<size_t>(index));
    int height = items[static_cast<size_t>(index)].height;
    items.erase(items.begin() + index);
    ShiftSelection(index, -1);
    SetItemCount(items.size());
    // Only children below the removed row move up. With rows of 20 and row 1 removed, a child at
    // 45 goes to 25, while one at 25, on the row itself, keeps its place. The list does not
    // destroy it.
    MoveChildren([from, height](int y) { return y >= from + height ? y - height : y; });
    return true;
  }

  void ClearRows() {
    items.clear();
    SetItemCount(0);
    // The children stay alive. Their content places are kept and only adjusted to the new scroll
    // position.
    MoveChildren([](int y) { return y; });
  }

  void SetRowHeight(int index, int height) {
    // Fixed-height lists ignore the index: every row takes the height, and so do rows added later.
    if (!Variable()) {
      fixedHeight = height;
      for (auto& it : items) it.height = height;
    } else if (index >= 0 && index < static_cast<int>(items.size())) {
      // The bottom edge of the changed row. Children on the row stay put and those below move by
      // the difference, so a change from 20 to 35 moves them down by 15.
      int from = Offset(static_cast<size_t>(index) + 1);
      int delta = height - items[static_cast<size_t>(index)].height;
      items[static_cast<size_t>(index)].height = height;
      SetItemCount(items.size());
      MoveChildren([from, delta](int y) { return y >= from ? y + delta : y; });
      return;
    }
    SetItemCount(items.size());
    MoveChildren([](int y) { return y; });
  }

  // In window coordinates, so a row scrolled off the top has a negative y. The index must be
  // valid, which the caller checks.
  wxRect RowRect(int index) const {
    return wxRect(0, Offset(static_cast<size_t>(index)) - TopOffset(), GetClientSize().x,
                  items[static_cast<size_t>(index)].height);
  }

  // Takes a window y, adds the scroll offset and walks the heights. Gives -1 above the first row
  // or below the last.
  int RowAt(int y) const {
    int at = y + TopOffset();
    int top = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (at >= top && at < top + items[i].height) return static_cast<int>(i);
      top += items[i].height;
    }
    return -1;
  }

  // A check box was clicked or toggled with Space: the next state, then CLBN_CHKCHANGE.
  void ToggleCheck(int index) {
    CCheckListBox* c = CheckList();
    if (!c || index < 0 || index >= static_cast<int>(items.size()) || !items[static_cast<size_t>(index)].enabled)
      return;
    UINT st = c->GetCheckStyle();
    int states = (st == BS_AUTO3STATE || st == BS_3STATE) ? 3 : 2;
    auto& it = items[static_cast<size_t>(index)];
    // Two states go 0, 1, 0; three go 0, 1, 2, 0.
    it.check = (it.check + 1) % states;
    RefreshRow(static_cast<size_t>(index));
    NotifyParent(h, CLBN_CHKCHANGE);
  }

  // WM_DRAWITEM and WM_MEASUREITEM go to the owner; its default (or no
  // handler) passes them back to the list box object.
  void AskOwner(UINT msg, void* data) const {
    HWND parent = HandleOf(GetParent());
    CWnd* p = parent ? CWnd::FromHandlePermanent(parent) : nullptr;
    if (p && HasHandler(p, msg)) {
      Dispatch(parent, msg, static_cast<WPARAM>(h->id), reinterpret_cast<LPARAM>(data));
      return;
    }
    if (CWnd* self = WndOf(h)) {
      // The result is not used: a measured height comes back through the structure that data
      // points to.
      LRESULT r = 0;
      self->OnChildNotify(msg, static_cast<WPARAM>(h->id), reinterpret_cast<LPARAM>(data), &r);
    }
  }

 protected:
  // The vector changes before the toolkit's row count does, so a row number past its end must get
  // an answer without reading the item.
  wxCoord OnMeasureItem(size_t n) const override { return n < items.size() ? items[n].height : 1; }

  void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t) const override {
    // The owner draws the selection; the list only clears the row.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(rect);
  }

  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override {
    if (n >= items.size() || !IsLive(h)) return;
    // The toolkit's drawing hook is const, but moving the children and wrapping the device context
    // need the list itself.
    auto* self = const_cast<OwnerDrawList*>(this);
    self->FollowScroll();
    std::unique_ptr<CDC> cdc = WrapDC(dc, self);
    const Item& it = items[n];
    UINT state = 0;
    if (IsSelected(n)) state |= ODS_SELECTED;
    // The current row is marked as focused only while the list has the keyboard focus.
    if (IsCurrent(n) && HasFocus()) state |= ODS_FOCUS;
    if (!IsEnabled() || !it.enabled) state |= ODS_DISABLED;
    DRAWITEMSTRUCT dis{ODT_LISTBOX,
                       static_cast<UINT>(h->id),
                       static_cast<UINT>(n),
                       ODA_DRAWENTIRE,
                       state,
                       h,
                       cdc->m_hDC,
                       RECT{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height},
                       it.data};
    if (int cw = CheckWidth()) {
      // The check list box draws the box; the owner gets the rest of the line.
      wxSize box = wxRendererNative::Get().GetCheckBoxSize(self);
      int flags = it.check == 1 ? int(wxCONTROL_CHECKED) : it.check == 2 ? int(wxCONTROL_UNDETERMINED) : 0;
      if (state & ODS_DISABLED) flags |= wxCONTROL_DISABLED;
      // Centred in the row's height: a box 13 high in a row of 20 starts 3 pixels down.
      wxRendererNative::Get().DrawCheckBox(self, dc,
                                           wxRect(rect.x + 2, rect.y + (rect.height - box.y) / 2, box.x, box.y), flags);
      // With a box 13 wide, CheckWidth is 17, so the owner's rectangle starts 17 pixels in and its
      // fill does not cover the box.
      dis.rcItem.left += cw;
    }
    Guarded([&] { AskOwner(WM_DRAWITEM, &dis); });
  }

 private:
  // The toolkit keeps the selection by row number, so it must be carried along when rows shift. On
  // entry items is already changed, while GetItemCount still gives the old count.
  void ShiftSelection(int from, int delta) {
    if (HasMultipleSelection()) {
      std::vector<bool> sel;
      for (size_t i = 0; i < GetItemCount(); ++i) sel.push_back(IsSelected(i));
      // The new row comes in unselected; the flags after it move along by one.
      if (delta > 0) sel.insert(sel.begin() + std::min<size_t>(static_cast<size_t>(from), sel.size()), false);
      else if (from < static_cast<int>(sel.size())) sel.erase(sel.begin() + from);
      // The new count has to be set before Select, or the last row after an insertion would be out
      // of range.
      SetItemCount(items.size());
      for (size_t i = 0; i < sel.size() && i < items.size(); ++i) Select(i, sel[i]);
      return;
    }
    int cur = GetSelection();
    if (cur == wxNOT_FOUND) return;
    // With row 3 selected, an insertion at 1 makes it 4, removing row 1 makes it 2, and removing
    // row 3 leaves nothing selected.
    if (delta > 0 && cur >= from) cur += 1;
    else if (delta < 0 && cur == from) cur = wxNOT_FOUND;
    else if (delta < 0 && cur > from) cur -= 1;
    SetItemCount(items.size());
    SetSelection(cur);
  }

  DWORD winStyle_;
  // The scroll offset in pixels that the children's present positions belong to; MoveChildren
  // alone updates it.
  int topOffset_ = 0;
};

namespace {

// Null for any window that is not an owner-drawn list, so callers use it as the test for the kind
// of list.
OwnerDrawList* OwnerOf(const CWnd* w) { return dynamic_cast<OwnerDrawList*>(Wx(w)); }

class OwnerItems : public ItemList {
 public:
  explicit OwnerItems(OwnerDrawList* l) : l_(l) {}
  int Count() const override { return static_cast<int>(l_->items.size()); }
  int Insert(int index, const wxString& s) override {
    // InsertRow would append for an index past the end; refusing it here gives the same result as
    // ContainerItems.
    if (index > Count()) return -1;
    return l_->InsertRow(index, s, 0);
  }
  bool Remove(int index) override { return l_->RemoveRow(index); }
  void Clear() override { l_->ClearRows(); }
  wxString Text(int index) const override {
    return Valid(index) ? l_->items[static_cast<size_t>(index)].text : wxString();
  }
  DWORD_PTR Data(int index) const override { return Valid(index) ? l_->items[static_cast<size_t>(index)].data : 0; }
  void SetData(int index, DWORD_PTR d) override {
    if (Valid(index)) l_->items[static_cast<size_t>(index)].data = d;
  }
  int Selection() const override {
    // The toolkit's GetSelection asserts on a multiple-selection list, so this case is answered
    // first.
    if (l_->HasMultipleSelection()) return wxNOT_FOUND;
    return l_->GetSelection();
  }

 private:
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  OwnerDrawList* l_;
};

}  // namespace

// Makes a new adapter for each call, and gives null for a window that is neither a list nor a
// combo box.
std::unique_ptr<ItemList> ItemsOf(const CWnd* w) {
  wxWindow* x = Wx(w);
  if (auto* o = dynamic_cast<OwnerDrawList*>(x)) return std::make_unique<OwnerItems>(o);
  if (auto* c = dynamic_cast<wxComboBox*>(x)) return std::make_unique<ContainerItems>(c);
  if (auto* l = dynamic_cast<wxListBox*>(x)) return std::make_unique<ContainerItems>(l);
  return nullptr;
}

int AddPosition(const ItemList& items, const wxString& s, bool sorted) {
  int n = items.Count();
  if (!sorted) return n;
  for (int i = 0; i < n; ++i)
    if (items.Text(i).CmpNoCase(s) > 0) return i;
  return n;
}

// Setting the selection from code raises no event in the toolkit, so wxEVT_LISTBOX is sent by hand
// and the handlers run as they do after a click. A multiple-selection list adds the row to what is
// selected.
bool SelectOwnerDrawn(CWnd* list, int index) {
  OwnerDrawList* o = OwnerOf(list);
  if (!o || index < 0 || index >= static_cast<int>(o->items.size())) return false;
  if (o->HasMultipleSelection()) o->Select(static_cast<size_t>(index), true);
  else o->SetSelection(index);
  wxCommandEvent ev(wxEVT_LISTBOX, o->GetId());
  ev.SetEventObject(o);
  ev.SetInt(index);
  o->HandleWindowEvent(ev);
  return true;
}

void RegisterListBoxControl() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    long f = BorderOf(style, ex);
    if (IsOwnerDrawn(style)) {
      // Both multi-selection styles become wxLB_MULTIPLE here; the plain list below tells them
      // apart.
      if (style & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) f |= wxLB_MULTIPLE;
      return new OwnerDrawList(p, id, pos, size, f, style);
    }
    // Sorting is the layer's own (case-insensitive, as the system sorts).
    if (style & LBS_EXTENDEDSEL) f |= wxLB_EXTENDED;
    else if (style & LBS_MULTIPLESEL) f |= wxLB_MULTIPLE;
    else f |= wxLB_SINGLE;
    if (style & WS_HSCROLL) f |= wxLB_HSCROLL;
    if (style & LBS_DISABLENOSCROLL) f |= wxLB_ALWAYS_SB;
    return new wxListBox(p, id, pos, size, 0, nullptr, f);
  };
  k.bind = [](HWND h) {
    if (auto* o = dynamic_cast<OwnerDrawList*>(h->wx)) {
      // The create callback has no handle yet, so the list gets it here, before the handlers that
      // use it are bound.
      o->h = h;
      // Before the rows are drawn: the children follow a scroll.
      o->Bind(wxEVT_PAINT, [o](wxPaintEvent& ev) {
        o->FollowScroll();
        ev.Skip();
      });
      // Scroll bar, wheel and keys scroll the rows; the children follow once that is done.
      auto follow = [o](wxEvent& ev) {
        ev.Skip();
        o->CallAfter([o] { o->FollowScroll(); });
      };
      for (auto type :
           {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
            wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        o->Bind(type, follow);
      o->Bind(wxEVT_MOUSEWHEEL, follow);
      o->Bind(wxEVT_KEY_UP, follow);
      // A click on a check box toggles it; the second click of a double
      // click does too (double and single clicks act the same on the box).
      auto box = [o, h](wxMouseEvent& ev) {
        ev.Skip();
        // A click right of the box is left to the toolkit, which selects the row.
        if (!IsLive(h) || !o->CheckList() || ev.GetX() >= o->CheckWidth()) return;
        // Gives -1 below the last row, which ToggleCheck ignores.
        int row = o->RowAt(ev.GetY());
        Guarded([&] { o->ToggleCheck(row); });
      };
      o->Bind(wxEVT_LEFT_DOWN, box);
      o->Bind(wxEVT_LEFT_DCLICK, box);
      o->Bind(wxEVT_KEY_DOWN, [o, h](wxKeyEvent& ev) {
        // Space is consumed only when it toggles a box. A multiple-selection list passes it on,
        // since GetSelection cannot be used there.
        if (!IsLive(h) || ev.GetKeyCode() != WXK_SPACE || !o->CheckList() || o->HasMultipleSelection()) {
          ev.Skip();
          return;
        }
        Guarded([&] { o->ToggleCheck(o->GetSelection()); });
      });
    }
    // Without LBS_NOTIFY the parent gets none of the four notifications below. CLBN_CHKCHANGE does
    // not depend on this style, as ToggleCheck sends it.
    if (!(h->style & LBS_NOTIFY)) return;
    h->wx->Bind(wxEVT_LISTBOX, [h](wxCommandEvent&) {
      if (IsLive(h)) Guarded([&] { NotifyParent(h, LBN_SELCHANGE); });
    });
    h->wx->Bind(wxEVT_LISTBOX_DCLICK, [h](wxCommandEvent&) {
      if (IsLive(h)) Guarded([&] { NotifyParent(h, LBN_DBLCLK); });
    });
    h->wx->Bind(wxEVT_SET_FOCUS, [h](wxFocusEvent& ev) {
      ev.Skip();
      if (IsLive(h)) Guarded([&] { NotifyParent(h, LBN_SETFOCUS); });
    });
    h->wx->Bind(wxEVT_KILL_FOCUS, [h](wxFocusEvent& ev) {
      ev.Skip();
      if (!IsLive(h)) return;
      // FocusGaining names the window taking the focus just while the parent handles
      // LBN_KILLFOCUS. Putting the saved value back keeps a nested focus change from upsetting an
      // outer one.
      HWND saved = FocusGaining();
      FocusGaining() = HandleOf(ev.GetWindow());
      Guarded([&] { NotifyParent(h, LBN_KILLFOCUS); });
      FocusGaining() = saved;
    });
  };
  k.object = [] { return std::make_unique<CListBox>(); };
  k.ctlColor = CTLCOLOR_LISTBOX;
  RegisterControlKind(WC_LISTBOX, k);
}

}  // namespace mfc::detail

// ---------------------------------------------------------------- owner draw requests

void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT dis) {
  if (!dis) return;
  // The default answer of an owner without its own handling: the request goes back to the control
  // named in the structure.
  if (CWnd* c = WndOf(dis->hwndItem)) {
    LRESULT r = 0;
    c->OnChildNotify(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(dis), &r);
  }
}

void CWnd::OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT mis) {
  if (!mis) return;
  // MEASUREITEMSTRUCT carries no window handle, so the control is found by its id.
  if (CWnd* c = WndOf(ChildById(m_hWnd, nIDCtl))) {
    LRESULT r = 0;
    c->OnChildNotify(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(mis), &r);
  }
}

// ---------------------------------------------------------------- CListBox

namespace {

// The framework's prefix and exact searches: case-insensitive, from the item
// after start, wrapping round.
int Find(const CWnd* w, int start, LPCTSTR s, bool exact) {
  if (!s) return LB_ERR;
  return WithItems(w, LB_ERR, [&](ItemList& items) {
    int n = items.Count();
    CString want(s);
    for (int k = 0; k < n; ++k) {
      // With five items and a start of 3 the order is 4, 0, 1, 2, 3, so the start item itself is
      // tried last. A negative start, or one past the end, begins at item 0.
      int i = start < 0 || start >= n ? k : (start + 1 + k) % n;
      CString item = FromWx(items.Text(i));
      // The prefix search compares as many characters as were asked for, so "ap" finds "Apple" and
      // an empty text matches the first item tried.
      if (exact ? item.CompareNoCase(want) == 0 : item.Left(want.GetLength()).CompareNoCase(want) == 0) return i;
    }
    return LB_ERR;
  });
}

}  // namespace

namespace mfc::detail {

int FindItemText(const CWnd* w, int start, LPCTSTR s, bool exact) { return Find(w, start, s, exact); }

int ListItemCount(const CWnd* w) {
  return WithItems(w, -1, [](ItemList& items) { return items.Count(); });
}

int ListSelection(const CWnd* w) {
  return WithItems(w, -1, [](ItemList& items) { return items.Selection(); });
}

int ListRemoveItem(const CWnd* w, int index) {
  // Success gives the number of items left, so 0 means the last one was removed; -1 means failure.
  return WithItems(w, -1, [&](ItemList& items) { return items.Remove(index) ? items.Count() : -1; });
}

void ListClearItems(const CWnd* w) {
  WithItems(w, 0, [](ItemList& items) {
    items.Clear();
    return 0;
  });
}

CString ListItemText(const CWnd* w, int index) {
  return WithItems(w, CString(), [&](ItemList& items) {
    // A bad index gives the same empty string as an empty item; ListItemTextLength tells them
    // apart with -1.
    return index >= 0 && index < items.Count() ? FromWx(items.Text(index)) : CString();
  });
}

int ListItemTextLength(const CWnd* w, int index) {
  return WithItems(w, -1, [&](ItemList& items) {
    return index >= 0 && index < items.Count() ? static_cast<int>(items.Text(index).length()) : -1;
  });
}

int ListCopyItemText(const CWnd* w, int index, LPTSTR buffer) {
  return WithItems(w, -1, [&](ItemList& items) {
    if (index < 0 || index >= items.Count()) return -1;
    wxString text = items.Text(index);
    // The buffer needs room for the text and its terminating null, as no size is passed. A null
    // buffer just asks for the length.
    if (buffer) wcscpy(buffer, FromWx(text).GetString());
    return static_cast<int>(text.length());
  });
}

DWORD_PTR ListItemData(const CWnd* w, int index) {
  return WithItems(w, static_cast<DWORD_PTR>(-1), [&](ItemList& items) -> DWORD_PTR {
    // The failure value is all ones, so item data of that value looks like a bad index.
    return index >= 0 && index < items.Count() ? items.Data(index) : static_cast<DWORD_PTR>(-1);
  });
}

int ListSetItemData(const CWnd* w, int index, DWORD_PTR data) {
  return WithItems(w, -1, [&](ItemList& items) {
    if (index < 0 || index >= items.Count()) return -1;
    items.SetData(index, data);
    return 0;
  });
}

}  // namespace mfc::detail

BOOL CListBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return OnGui([&]() -> BOOL {
    // Refuses an object that already has a window, and a parent that is missing or no longer live.
    if (m_hWnd || !pParentWnd || !IsLive(pParentWnd->m_hWnd)) return FALSE;
    HWND h = CreateControl(pParentWnd->m_hWnd, WC_LISTBOX, static_cast<int>(nID), dwStyle, 0, L"",
                           wxRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
    return h ? Attach(h) : FALSE;
  });
}

namespace {

int InsertAt(CListBox* self, int index, LPCTSTR s) {
  return OnGui([&]() -> int {
    if (!IsLive(self->m_hWnd)) return LB_ERR;
    if (OwnerDrawList* o = OwnerOf(self); o && !o->HasStrings()) {
      // Without LBS_HASSTRINGS the value given is the item's data, as the system keeps it.
      if (index > static_cast<int>(o->items.size())) return LB_ERR;
      return o->InsertRow(index, wxString(), reinterpret_cast<DWORD_PTR>(s));
    }
    auto items = ItemsOf(self);
    if (!items) return LB_ERR;
    // -2 is AddString's mark for choosing the place: the sorted one with LBS_SORT, otherwise the
    // end. In a list without strings above, InsertRow takes it as an append.
    if (index == -2) index = AddPosition(*items, ToWx(s), (self->m_hWnd->style & LBS_SORT) != 0);
    return items->Insert(index, ToWx(s));
  });
}

}  // namespace

int CListBox::AddString(LPCTSTR s) { return InsertAt(this, -2, s); }
// Every negative index becomes -1, which appends, so it cannot be taken for AddString's -2 and
// sorted.
int CListBox::InsertString(int nIndex, LPCTSTR s) { return InsertAt(this, nIndex < 0 ? -1 : nIndex, s); }

int CListBox::DeleteString(UINT nIndex) { return ListRemoveItem(this, static_cast<int>(nIndex)); }
void CListBox::ResetContent() { ListClearItems(this); }
int CListBox::GetCount() const { return ListItemCount(this); }
int CListBox::GetCurSel() const { return ListSelection(this); }
void CListBox::GetText(int nIndex, CString& rString) const { rString = ListItemText(this, nIndex); }
int CListBox::GetText(int nIndex, LPTSTR lpszBuffer) const { return ListCopyItemText(this, nIndex, lpszBuffer); }
int CListBox::GetTextLen(int nIndex) const { return ListItemTextLength(this, nIndex); }
int CListBox::FindString(int nStartAfter, LPCTSTR s) const { return Find(this, nStartAfter, s, false); }
int CListBox::FindStringExact(int nIndexStart, LPCTSTR s) const { return Find(this, nIndexStart, s, true); }

DWORD_PTR CListBox::GetItemData(int nIndex) const { return ListItemData(this, nIndex); }
int CListBox::SetItemData(int nIndex, DWORD_PTR d) { return ListSetItemData(this, nIndex, d); }

int CListBox::SetCurSel(int nSelect) {
  return OnGui([&]() -> int {
    int n = GetCount();
    bool valid = nSelect >= 0 && nSelect < n;
    if (OwnerDrawList* o = OwnerOf(this)) {
      if (o->HasMultipleSelection()) return LB_ERR;
      o->SetSelection(valid ? nSelect : wxNOT_FOUND);
      // A scroll made from code does not pass through the scroll handlers set in bind, so the
      // children are moved here.
      if (valid) o->ScrollToRow(static_cast<size_t>(nSelect)), o->FollowScroll();
    } else if (auto* l = As<wxListBox>(this)) {
      l->SetSelection(valid ? nSelect : wxNOT_FOUND);
    } else {
      return LB_ERR;
    }
    // -1 is the proper way to clear the selection and succeeds. An index of 7 in a list of five
    // clears it too, but returns LB_ERR.
    return valid || nSelect == -1 ? 0 : LB_ERR;
  });
}

int CListBox::GetSel(int nIndex) const {
  return OnGui([&]() -> int {
    if (nIndex < 0 || nIndex >= GetCount()) return LB_ERR;
    if (OwnerDrawList* o = OwnerOf(this)) return o->IsSelected(static_cast<size_t>(nIndex)) ? 1 : 0;
    if (auto* l = As<wxListBox>(this)) return l->IsSelected(nIndex) ? 1 : 0;
    return LB_ERR;
  });
}

int CListBox::SetSel(int nIndex, BOOL bSelect) {
  return OnGui([&]() -> int {
    int n = GetCount();
    if (n < 0 || nIndex < -1 || nIndex >= n) return LB_ERR;
    // -1 stands for all rows: five items give 0 to 4, and an empty list gives 0 to -1, so the loop
    // does not run.
    int from = nIndex == -1 ? 0 : nIndex, to = nIndex == -1 ? n - 1 : nIndex;
    for (int i = from; i <= to; ++i) {
      if (OwnerDrawList* o = OwnerOf(this)) {
        if (o->HasMultipleSelection()) o->Select(static_cast<size_t>(i), bSelect != FALSE);
        else o->SetSelection(bSelect ? i : wxNOT_FOUND);
      } else if (auto* l = As<wxListBox>(this)) {
        if (bSelect) l->SetSelection(i);
        else l->Deselect(i);
      }
    }
    return 0;
  });
}

int CListBox::GetSelCount() const {
  return OnGui([&]() -> int {
    if (OwnerDrawList* o = OwnerOf(this)) return static_cast<int>(o->GetSelectedCount());
    if (auto* l = As<wxListBox>(this)) {
      wxArrayInt sel;
      return l->GetSelections(sel);
    }
    return LB_ERR;
  });
}

int CListBox::GetSelItems(int nMaxItems, LPINT rgIndex) const {
  return OnGui([&]() -> int {
    std::vector<int> sel;
    if (OwnerDrawList* o = OwnerOf(this)) {
      for (size_t i = 0; i < o->items.size(); ++i)
        if (o->IsSelected(i)) sel.push_back(static_cast<int>(i));
    } else if (auto* l = As<wxListBox>(this)) {
      wxArrayInt s;
      l->GetSelections(s);
      sel.assign(s.begin(), s.end());
    } else {
      return LB_ERR;
    }
    // Copies no more than the caller has room for and returns the number copied: five selected
    // rows with room for three give 3.
    int n = std::min<int>(static_cast<int>(sel.size()), nMaxItems);
    for (int i = 0; i < n; ++i) rgIndex[i] = sel[static_cast<size_t>(i)];
    return n;
  });
}

int CListBox::SelectString(int nStartAfter, LPCTSTR s) {
  int i = FindString(nStartAfter, s);
  // Without a match the present selection stays.
  if (i < 0) return LB_ERR;
  SetCurSel(i);
  return i;
}

int CListBox::GetTopIndex() const {
  return OnGui([&]() -> int {
    if (OwnerDrawList* o = OwnerOf(this)) return static_cast<int>(o->GetVisibleRowsBegin());
    auto* l = As<wxListBox>(this);
    return l ? l->GetTopItem() : LB_ERR;
  });
}

int CListBox::SetTopIndex(int nIndex) {
  return OnGui([&]() -> int {
    if (nIndex < 0 || nIndex >= GetCount()) return LB_ERR;
    if (OwnerDrawList* o = OwnerOf(this)) {
      o->ScrollToRow(static_cast<size_t>(nIndex));
      o->FollowScroll();
      return 0;
    }
    auto* l = As<wxListBox>(this);
    if (!l) return LB_ERR;
    l->SetFirstItem(nIndex);
    return 0;
  });
}

int CListBox::GetItemRect(int nIndex, LPRECT r) const {
  return OnGui([&]() -> int {
    if (!r || nIndex < 0 || nIndex >= GetCount()) return LB_ERR;
    wxRect rc;
    if (OwnerDrawList* o = OwnerOf(this)) {
      rc = o->RowRect(nIndex);
    } else if (auto* l = As<wxListBox>(this)) {
      // The height of a plain row is worked out from the font, by the same formula as
      // GetItemHeight. With a character height of 16 and top item 2, row 5 is at (5 - 2) * 20 =
      // 60.
      int hgt = l->GetCharHeight() + 4;
      rc = wxRect(0, (nIndex - l->GetTopItem()) * hgt, l->GetClientSize().x, hgt);
    } else {
      return LB_ERR;
    }
    *r = RECT{rc.x, rc.y, rc.x + rc.width, rc.y + rc.height};
    return 0;
  });
}

int CListBox::GetItemHeight(int nIndex) const {
  return OnGui([&]() -> int {
    if (OwnerDrawList* o = OwnerOf(this)) {
      // Before a row has been measured the answer is the same default that Measure offers the
      // owner.
      if (!o->Variable()) return o->fixedHeight ? o->fixedHeight : o->GetCharHeight() + 2;
      if (nIndex < 0 || nIndex >= static_cast<int>(o->items.size())) return LB_ERR;
      return o->items[static_cast<size_t>(nIndex)].height;
    }
    wxWindow* w = Wx(this);
    return w ? w->GetCharHeight() + 4 : LB_ERR;
  });
}

int CListBox::SetItemHeight(int nIndex, UINT cy) {
  return OnGui([&]() -> int {
    OwnerDrawList* o = OwnerOf(this);
    // Heights from 1 to 255 are accepted, and only for an owner-drawn list.
    if (!o || cy == 0 || cy > 255) return LB_ERR;
    o->SetRowHeight(nIndex, static_cast<int>(cy));
    return 0;
  });
}

UINT CListBox::ItemFromPoint(CPoint pt, BOOL& bOutside) const {
  return OnGui([&]() -> UINT {
    int n = GetCount();
    bOutside = TRUE;
    // An empty list also returns 0, so the caller must look at bOutside before using the row.
    if (n <= 0) return 0;
    int row = -1;
    if (OwnerDrawList* o = OwnerOf(this)) {
      row = o->RowAt(pt.y);
      // A point on no row still gets one: the first visible row when it is above the list, the
      // last row when it is below. bOutside stays TRUE.
      if (row < 0) row = pt.y < 0 ? static_cast<int>(o->GetVisibleRowsBegin()) : n - 1;
      else bOutside = pt.x < 0 || pt.x >= o->GetClientSize().x;
    } else if (auto* l = As<wxListBox>(this)) {
      row = l->HitTest(wxPoint(pt.x, pt.y));
      if (row >= 0) bOutside = FALSE;
      else row = n - 1;
    }
    return static_cast<UINT>(std::max(row, 0));
  });
}

void CListBox::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  // An itemID of -1 stands for no item, so nothing is drawn.
  if (!dc || static_cast<int>(dis->itemID) < 0) return;
  CString text;
  GetText(static_cast<int>(dis->itemID), text);
  CRect r(dis->rcItem);
  bool selected = (dis->itemState & ODS_SELECTED) != 0;
  // The list clears a row without showing the selection, so the fill here is what makes a selected
  // row visible.
  dc->FillSolidRect(r, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  // Moved in after the fill, so the background still covers the whole rectangle.
  r.left += 2;
  dc->DrawText(text, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// Leaving the structure alone keeps the default height that Measure put in it.
void CListBox::MeasureItem(LPMEASUREITEMSTRUCT) {}

// The end of the path for requests the parent did not handle. TRUE tells the sender that the
// message was dealt with; other messages give FALSE.
BOOL CListBox::OnChildNotify(UINT message, WPARAM, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
  } else if (message == WM_MEASUREITEM) {
    MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
  } else {
    return FALSE;
  }
  if (pResult) *pResult = TRUE;
  return TRUE;
}

LRESULT CListBox::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case LB_ADDSTRING:
      return AddString(reinterpret_cast<LPCTSTR>(lParam));
    case LB_GETCOUNT:
      return GetCount();
    case LB_GETCURSEL:
      return GetCurSel();
    case LB_SETCURSEL:
      return SetCurSel(static_cast<int>(wParam));
    case LB_RESETCONTENT:
      ResetContent();
      return 0;
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

// ---------------------------------------------------------------- CCheckListBox

BOOL CCheckListBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  // The boxes are drawn by the list: it is always owner-drawn.
  if (!(dwStyle & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) dwStyle |= LBS_OWNERDRAWFIXED;
  return CListBox::Create(dwStyle, rect, pParentWnd, nID);
}

void CCheckListBox::SetCheckStyle(UINT nStyle) {
  if (nStyle != BS_CHECKBOX && nStyle != BS_AUTOCHECKBOX && nStyle != BS_AUTO3STATE && nStyle != BS_3STATE) return;
  // Kept with the window handle, not in the object, so a style set before the window exists is not
  // stored.
  if (IsLive(m_hWnd)) m_hWnd->props["clb.style"] = static_cast<intptr_t>(nStyle);
}

UINT CCheckListBox::GetCheckStyle() {
  if (!IsLive(m_hWnd)) return BS_AUTOCHECKBOX;
  auto it = m_hWnd->props.find("clb.style");
  return it == m_hWnd->props.end() ? BS_AUTOCHECKBOX : static_cast<UINT>(it->second);
}

void CCheckListBox::SetCheck(int nIndex, int nCheck) {
  OnGui([&] {
    OwnerDrawList* o = OwnerOf(this);
    if (!o || nIndex < 0 || nIndex >= static_cast<int>(o->items.size())) return;
    // The state is stored as given and no CLBN_CHKCHANGE is sent; only a toggle by the user
    // through ToggleCheck notifies the parent.
    o->items[static_cast<size_t>(nIndex)].check = nCheck;
    o->RefreshRow(static_cast<size_t>(nIndex));
  });
}

int CCheckListBox::GetCheck(int nIndex) {
  return OnGui([&]() -> int {
    OwnerDrawList* o = OwnerOf(this);
    if (!o || nIndex < 0 || nIndex >= static_cast<int>(o->items.size())) return LB_ERR;
    return o->items[static_cast<size_t>(nIndex)].check;
  });
}

void CCheckListBox::Enable(int nIndex, BOOL bEnabled) {
  OnGui([&] {
    OwnerDrawList* o = OwnerOf(this);
    if (!o || nIndex < 0 || nIndex >= static_cast<int>(o->items.size())) return;
    // A disabled row is drawn with a greyed box and ODS_DISABLED, and ToggleCheck leaves it alone.
    // SetCheck can still change it.
    o->items[static_cast<size_t>(nIndex)].enabled = bEnabled != FALSE;
    o->RefreshRow(static_cast<size_t>(nIndex));
  });
}

BOOL CCheckListBox::IsEnabled(int nIndex) {
  return OnGui([&]() -> BOOL {
    OwnerDrawList* o = OwnerOf(this);
    if (!o || nIndex < 0 || nIndex >= static_cast<int>(o->items.size())) return FALSE;
    return o->items[static_cast<size_t>(nIndex)].enabled ? TRUE : FALSE;
  });
}

int CCheckListBox::CheckWidth_() const {
  wxWindow* w = Wx(this);
  if (!w) return 0;
  // The box is drawn 2 pixels in, which leaves 2 more on its right. The click test and the owner's
  // rectangle use this same width, so it must change together with the drawing in OnDrawItem.
  return wxRendererNative::Get().GetCheckBoxSize(w).x + 4;
}

void CCheckListBox::DrawItem(LPDRAWITEMSTRUCT dis) {
  // The box was drawn by the list; the text goes right of it.
  CListBox::DrawItem(dis);
}
