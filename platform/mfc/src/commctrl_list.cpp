// CListCtrl: the list view in report mode, drawn by the layer itself so that
// hit tests, check boxes, custom drawing per cell and info tips behave as
// the programs expect. The rows and columns live with the window.
#include <wx/dcbuffer.h>
#include <wx/imaglist.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include <dlfcn.h>

#include <algorithm>

#include "commctrl_impl.h"

using namespace mfc::detail;

// Implements the list control as a window that keeps its own rows and columns and paints,
// hit-tests and scrolls them itself. CListCtrl methods reach that window through WithList or LV,
// which give a default answer when the control has no list window behind it. Mouse and key input
// goes from the event handlers through Hit into ChangeState, which asks the parent before it
// alters a row and tells it afterwards. Notifications run program code that may change the rows or
// destroy the control, so row indices and the handle are tested again after many of them.
// RegisterListView has to run before a control of this window class can be created, and its bind
// step gives the window the handle that notifications depend on.
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)

struct MfcPosition;

namespace {

// A heading with its layout. The subItem number is only stored and handed back; cell texts, hit
// tests and rectangles go by the column's position in the vector.
struct Column {
  CString text;
  int fmt = LVCFMT_LEFT;
  int width = 0;
  int subItem = 0;
};

// One line of the list. The state holds the LVIS_ selection and focus bits, with the state image
// number in bits 12 to 15, where 0 means no image. The texts may be fewer than the columns, so
// read them through Text unless the index is known to exist.
struct Row {
  std::vector<CString> texts;  // one per column
  LPARAM data = 0;
  UINT state = 0;
  int image = -1;

  // The text of a column; empty for a column the row has no text in.
  CString Text(int c) const {
    // Returns a copy, so the result stays good after the row is moved or deleted.
    return c >= 0 && c < static_cast<int>(texts.size()) ? texts[static_cast<size_t>(c)] : CString();
  }
};

const int kCheck = 16;  // the check box's square

// The window behind a CListCtrl. It owns the rows, columns, scroll position and selection anchor.
// The CListCtrl methods in this unit change these fields directly, so whoever alters the row count
// or a height must call UpdateScroll afterwards.
class ListView : public wxWindow {
 public:
  // wxWANTS_CHARS lets keys such as Enter reach OnKey instead of serving dialog navigation. The
  // full repaint on resize is needed because texts and grid lines are laid out against the client
  // size.
  ListView(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style, DWORD winStyle)
      : wxWindow(parent, id, pos, size, style | wxWANTS_CHARS | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE),
        winStyle_(winStyle) {
    // wxAutoBufferedPaintDC in OnPaint requires this background style; the toolkit then leaves the
    // erasing to the paint handler.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    ClassicScrollBar(GetHandle());
  }

  // The toolkit's scroll bars may float over the rows and show only while
  // the pointer scrolls; a list's bar stands beside its rows, always shown
  // while there are more rows than fit.
  static void ClassicScrollBar(void* widget) {
    using TypeOf = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using Overlay = void (*)(void*, int);
    // The toolkit functions are looked up by name at run time, once, because the variables are
    // static. If a name isn't found, its pointer is null and the scroll bar stays as it was.
    static auto type = reinterpret_cast<TypeOf>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_get_type"));
    static auto isA = reinterpret_cast<IsA>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    static auto overlay = reinterpret_cast<Overlay>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_set_overlay_scrolling"));
    // The type test comes before the call because the setter takes only a scrolled window; a
    // widget of another type is left alone.
    if (widget && type && isA && overlay && isA(widget, type())) overlay(widget, 0);
  }

  // Null until the bind step of RegisterListView sets it. Until then IsLive(h) fails, so no
  // notification goes out and OnPaint stops after clearing the background.
  HWND h = nullptr;
  std::vector<Column> cols;
  std::vector<Row> rows;
  DWORD exStyle = 0;
  // Indexed by the LVSIL_ values. Only pointers are kept, and nothing here deletes them, so an
  // image list must outlive its use by the control. Layout and drawing use the small and the state
  // list; the normal one is just stored.
  CImageList* images[3] = {nullptr, nullptr, nullptr};
  // The index of the first row shown. UpdateScroll holds it between 0 and the last position that
  // still fills a page.
  int top = 0;
  // The row from which a Shift click extends the selection, or -1 for none. Insertions, deletions
  // and sorting adjust it so that it stays with the same row.
  int mark = -1;
  COLORREF bk = CLR_DEFAULT, text = CLR_DEFAULT, textBk = CLR_DEFAULT;
  // The cell whose tip was last asked for. The value -2 can't come from Hit, which gives -1 for a
  // miss, so after a reset the next movement asks anew.
  int tipItem = -2, tipSub = -2;
  int downItem = -1;

  // The window's current style once it is bound, so later style changes count; before that, the
  // style it was created with.
  DWORD Style() const { return IsLive(h) ? h->style : winStyle_; }
  bool Checks() const { return (exStyle & LVS_EX_CHECKBOXES) != 0; }
  int HeaderHeight() const { return (Style() & LVS_NOCOLUMNHEADER) ? 0 : GetCharHeight() + 8; }
  // The tallest of text, check box and small image decides. With a character height of 16 a row is
  // 20 pixels; the check box needs 18 and changes nothing, while a 32 pixel image makes it 33.
  // Changing the font, the check box style or the small images therefore changes the number of
  // rows on a page.
  int RowHeight() const {
    int hgt = GetCharHeight() + 4;
    if (Checks()) hgt = std::max(hgt, kCheck + 2);
    if (auto* il = WxImages(images[LVSIL_SMALL])) hgt = std::max(hgt, il->GetSize().y + 1);
    return hgt;
  }
  // Counts whole rows only. A client height of 200 with a 24 pixel header and 20 pixel rows gives
  // 176 / 20 = 8. The minimum of 1 keeps paging and EnsureVisible working in a window too low for
  // a single row.
  int PerPage() const { return std::max(1, (GetClientSize().y - HeaderHeight()) / RowHeight()); }
  // The left edge of a column as the sum of the widths before it. An index equal to the column
  // count gives the right edge of the last column, which TotalWidth and the heading click rely on.
  int ColumnX(int c) const {
    int x = 0;
    for (int i = 0; i < c && i < static_cast<int>(cols.size()); ++i) x += cols[static_cast<size_t>(i)].width;
    return x;
  }
  int TotalWidth() const { return ColumnX(static_cast<int>(cols.size())); }
  // Check boxes take precedence over a state image list. DrawCell, Hit, AutoWidth and GetItemRect
  // must agree on this space, or clicks would land beside what is drawn.
  int StateImageWidth() const {
    if (Checks()) return kCheck + 2;
    if (auto* il = WxImages(images[LVSIL_STATE])) return il->GetSize().x + 2;
    return 0;
  }
  int SmallImageWidth() const {
    auto* il = WxImages(images[LVSIL_SMALL]);
    return il ? il->GetSize().x + 2 : 0;
  }
  // Computed from top without clipping: a row scrolled out of view gets a rectangle above the
  // header area or below the window. Callers check the index themselves.
  wxRect RowRect(int i) const {
    return wxRect(0, HeaderHeight() + (i - top) * RowHeight(), std::max(TotalWidth(), 1), RowHeight());
  }
  wxRect CellRect(int i, int c) const {
    wxRect r = RowRect(i);
    r.x = ColumnX(c);
    r.width = c < static_cast<int>(cols.size()) ? cols[static_cast<size_t>(c)].width : 0;
    return r;
  }
  bool Valid(int i) const { return i >= 0 && i < static_cast<int>(rows.size()); }

  // Where a point (client pixels) lies: the row, the column, the LVHT_ flags.
  int Hit(const wxPoint& p, UINT* flags, int* sub) const {
    *sub = -1;
    // Points outside the client area and on the headings are sorted out first, because the
    // division below would turn a point in the header into a row near top. A heading gives
    // LVHT_NOWHERE.
    wxSize cs = GetClientSize();
    if (p.y < HeaderHeight() || p.x < 0 || p.y >= cs.y || p.x >= cs.x) {
      *flags = p.y < 0       ? LVHT_ABOVE
               : p.y >= cs.y ? LVHT_BELOW
               : p.x < 0     ? LVHT_TOLEFT
               : p.x >= cs.x ? LVHT_TORIGHT
                             : LVHT_NOWHERE;
      return -1;
    }
    // With top 5, a 24 pixel header and 20 pixel rows, y = 70 gives 5 + 46 / 20 = row 7. A row cut
    // off by the lower edge can be hit as well.
    int i = top + (p.y - HeaderHeight()) / RowHeight();
    if (!Valid(i)) {
      *flags = LVHT_NOWHERE;
      return -1;
    }
    // A row counts as hit only within a column: right of the last one the answer is -1. A column
    // of width 0 has equal edges and is passed over.
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
      int x0 = ColumnX(c), x1 = x0 + cols[static_cast<size_t>(c)].width;
      if (p.x < x0 || p.x >= x1) continue;
      *sub = c;
      // Only column 0 has images. Where neither check boxes nor image lists are in use both widths
      // are 0, and the whole cell is label.
      if (c == 0) {
        int x = p.x - x0;
        if (x < StateImageWidth()) *flags = LVHT_ONITEMSTATEICON;
        else if (x < StateImageWidth() + SmallImageWidth()) *flags = LVHT_ONITEMICON;
        else *flags = LVHT_ONITEMLABEL;
      } else {
        *flags = LVHT_ONITEMLABEL;
      }
      return i;
    }
    *flags = LVHT_NOWHERE;
    return -1;
  }

  // The caller fills in the fields behind the header; the code is set here and the source by
  // NotifyParentNm. A result of 0 also comes back when nobody could be asked, and callers take it
  // as consent or default handling.
  LRESULT Notify(UINT code, NMHDR* nm) {
    nm->code = code;
    return NotifyParentNm(h, nm);
  }

  // Changes a row's state with LVN_ITEMCHANGING (which may refuse) and LVN_ITEMCHANGED.
  bool ChangeState(int i, UINT state, UINT mask) {
    // The mask picks the bits to change and state gives their new values. True also means that
    // nothing needed changing; false means a bad index or a refusal.
    if (!Valid(i)) return false;
    UINT old = rows[static_cast<size_t>(i)].state;
    UINT now = (old & ~mask) | (state & mask);
    // In a single selection list the other rows are cleared before this one is selected. The
    // nested calls only clear bits, so they don't get here again and the recursion ends after one
    // level.
    if (mask & LVIS_SELECTED && (Style() & LVS_SINGLESEL) && (now & LVIS_SELECTED)) {
      for (int k = 0; k < static_cast<int>(rows.size()); ++k)
        if (k != i && (rows[static_cast<size_t>(k)].state & LVIS_SELECTED)) ChangeState(k, 0, LVIS_SELECTED);
    }
    // Only one row has the focus, whatever the selection style, so it is taken from the others
    // first.
    if (mask & LVIS_FOCUSED && (now & LVIS_FOCUSED)) {
      for (int k = 0; k < static_cast<int>(rows.size()); ++k)
        if (k != i && (rows[static_cast<size_t>(k)].state & LVIS_FOCUSED)) ChangeState(k, 0, LVIS_FOCUSED);
    }
    // Clearing other rows notified the parent, which may have deleted rows or changed this one.
    // The index is tested and the old state read again, so that the notification below reports the
    // true difference.
    if (!Valid(i)) return false;
    old = rows[static_cast<size_t>(i)].state;
    now = (old & ~mask) | (state & mask);
    if (old == now) return true;
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.uOldState = old;
    nm.uNewState = now;
    nm.uChanged = LVIF_STATE;
    nm.lParam = rows[static_cast<size_t>(i)].data;
    // A nonzero answer refuses the change. The row is written only after this, and after another
    // index test, since the handler may have removed it.
    if (Notify(LVN_ITEMCHANGING, &nm.hdr)) return false;
    if (!Valid(i)) return false;
    rows[static_cast<size_t>(i)].state = now;
    Refresh();
    nm.hdr = NMHDR{};
    Notify(LVN_ITEMCHANGED, &nm.hdr);
    return true;
  }

  // State image 2 is the checked box and 1 the unchecked one: 0x2000 >> 12 = 2.
  bool Checked(int i) const {
    return Valid(i) && ((rows[static_cast<size_t>(i)].state & LVIS_STATEIMAGEMASK) >> 12) == 2;
  }

  // To be called whenever the row count, row height or window height changes. With 100 rows and 20
  // to a page top can reach 80; with fewer rows than fit it is forced to 0. The scroll bar counts
  // in rows, not pixels.
  void UpdateScroll() {
    int n = static_cast<int>(rows.size()), page = PerPage();
    top = std::clamp(top, 0, std::max(0, n - page));
    SetScrollbar(wxVERTICAL, top, page, n);
    Refresh();
  }

  // Takes any number, even a negative one or one past the end, because UpdateScroll clamps it.
  // Callers use this instead of checking the range.
  void ScrollTo(int t) {
    top = t;
    UpdateScroll();
  }

  // Scrolls as little as possible. A row above the view becomes the first shown and one below
  // becomes the last whole row: with 8 rows to a page, row 20 gives top 13. A row already in view
  // moves nothing.
  void EnsureVisible(int i) {
    if (!Valid(i)) return;
    if (i < top) ScrollTo(i);
    else if (i >= top + PerPage()) ScrollTo(i - PerPage() + 1);
  }

  // The other rows are deselected first, each with its own notifications. Row i is tested only
  // afterwards because a handler may have shortened the list meanwhile.
  void SelectOnly(int i) {
    for (int k = 0; k < static_cast<int>(rows.size()); ++k)
      if (k != i && (rows[static_cast<size_t>(k)].state & LVIS_SELECTED)) ChangeState(k, 0, LVIS_SELECTED);
    if (Valid(i)) {
      ChangeState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      mark = i;
      EnsureVisible(i);
    }
  }

  // Asks the parent how to draw a stage. The colours go in as the current choice and come back as
  // the program left them, and the returned CDRF_ flags decide which further stages OnPaint sends.
  // For an item of -1 the row fields stay 0.
  LRESULT CustomDraw(CDC& dc, DWORD stage, int item, int sub, const wxRect& r, COLORREF* fg, COLORREF* bgc) {
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = stage;
    cd.nmcd.hdc = dc.m_hDC;
    cd.nmcd.rc = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
    if (Valid(item)) {
      cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(item);
      UINT st = rows[static_cast<size_t>(item)].state;
      cd.nmcd.uItemState = ((st & LVIS_SELECTED) ? CDIS_SELECTED : 0) | ((st & LVIS_FOCUSED) ? CDIS_FOCUS : 0);
      cd.nmcd.lItemlParam = rows[static_cast<size_t>(item)].data;
    }
    cd.iSubItem = sub;
    cd.clrText = *fg;
    cd.clrTextBk = *bgc;
    LRESULT res = Notify(NM_CUSTOMDRAW, &cd.nmcd.hdr);
    *fg = cd.clrText;
    *bgc = cd.clrTextBk;
    return res;
  }

  // Draws one cell with the colours custom drawing settled on. In column 0 the check box or state
  // image comes first, then the small image, and the text gets the rest. From x = 0 with check
  // boxes and 16 pixel images the text area starts at 1 + 18 + 18 = 37.
  void DrawCell(wxDC& dc, int i, int c, COLORREF fg, COLORREF bgc, bool selected) {
    const Row& row = rows[static_cast<size_t>(i)];
    wxRect cell = CellRect(i, c);
    wxRect text = cell;
    if (c == 0) {
      int x = cell.x + 1;
      if (Checks()) {
        wxRect box(x, cell.y + (cell.height - kCheck) / 2, kCheck, kCheck);
        wxRendererNative::Get().DrawCheckBox(this, dc, box, Checked(i) ? static_cast<int>(wxCONTROL_CHECKED) : 0);
        x += kCheck + 2;
      } else if (auto* sil = WxImages(images[LVSIL_STATE])) {
        // The state stores the image number from 1 with 0 for none, while the image list counts
        // from 0. A row without an image still leaves the space free, so the texts stay aligned.
        int si = static_cast<int>((row.state & LVIS_STATEIMAGEMASK) >> 12) - 1;
        if (si >= 0 && si < sil->GetImageCount()) sil->Draw(si, dc, x, cell.y + (cell.height - sil->GetSize().y) / 2);
        x += sil->GetSize().x + 2;
      }
      if (auto* il = WxImages(images[LVSIL_SMALL])) {
        if (row.image >= 0 && row.image < il->GetImageCount())
          il->Draw(row.image, dc, x, cell.y + (cell.height - il->GetSize().y) / 2, wxIMAGELIST_DRAW_TRANSPARENT);
        x += il->GetSize().x + 2;
      }
      text.width -= x - text.x;
      text.x = x;
    }
    bool fullRow = (exStyle & LVS_EX_FULLROWSELECT) != 0;
    // Without full-row selection only the first column shows the highlight. A selected row keeps a
    // plain button face colour while the list lacks the focus.
    bool hilite = selected && (fullRow || c == 0);
    wxColour back = hilite ? wxSystemSettings::GetColour(HasFocus() ? wxSYS_COLOUR_HIGHLIGHT : wxSYS_COLOUR_BTNFACE)
                           : (bgc != CLR_DEFAULT && bgc != CLR_NONE ? ToColour(bgc) : wxNullColour);
    // With no colour chosen nothing is filled, and the background OnPaint cleared, or what the
    // program drew on it, shows through. The fill leaves out the image area of column 0.
    if (back.IsOk()) {
      dc.SetBrush(wxBrush(back));
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.DrawRectangle(text);
    }
    // The order of precedence is highlight text, the colour from custom drawing, the list's own
    // text colour, then the system's.
    wxColour fore = hilite && HasFocus()   ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                    : fg != CLR_DEFAULT    ? ToColour(fg)
                    : text_ != CLR_DEFAULT ? ToColour(text_)
                                           : wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    dc.SetTextForeground(fore);
    wxString s = ToWx(row.Text(c));
    dc.SetFont(GetFont());
    wxRect inner = text.Deflate(4, 0);
    int align = cols[static_cast<size_t>(c)].fmt & LVCFMT_JUSTIFYMASK;
    int flags = wxALIGN_CENTER_VERTICAL | (align == LVCFMT_RIGHT    ? wxALIGN_RIGHT
                                           : align == LVCFMT_CENTER ? wxALIGN_CENTER_HORIZONTAL
                                                                    : wxALIGN_LEFT);
    // Clipping regions intersect in this toolkit, so the region must be removed after each cell;
    // otherwise the next cell would be clipped away.
    dc.SetClippingRegion(inner);
    dc.DrawLabel(wxControl::Ellipsize(s, dc, wxELLIPSIZE_END, inner.width), inner, flags);
    dc.DestroyClippingRegion();
  }

  // Clears the background, draws the headings, then walks the visible rows through the custom draw
  // stages. Each finer stage is sent only if the one before asked for it: the whole list, then the
  // row, then the cell.
  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    wxSize cs = GetClientSize();
    dc.SetFont(GetFont());
    dc.SetBackground(wxBrush(bk != CLR_DEFAULT && bk != CLR_NONE ? ToColour(bk) : GetBackgroundColour()));
    dc.Clear();
    if (!IsLive(h)) return;
    int hh = HeaderHeight();
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
      // Without a header the height is 0 and no heading is drawn.
      if (!hh) break;
      wxRect r(ColumnX(c), 0, cols[static_cast<size_t>(c)].width, hh);
      wxHeaderButtonParams params;
      params.m_labelText = ToWx(cols[static_cast<size_t>(c)].text);
      params.m_labelFont = GetFont();
      int align = cols[static_cast<size_t>(c)].fmt & LVCFMT_JUSTIFYMASK;
      params.m_labelAlignment = align == LVCFMT_RIGHT    ? wxALIGN_RIGHT
                                : align == LVCFMT_CENTER ? wxALIGN_CENTER
                                                         : wxALIGN_LEFT;
      wxRendererNative::Get().DrawHeaderButton(this, dc, r, 0, wxHDR_SORT_ICON_NONE, &params);
    }
    COLORREF fg0 = CLR_DEFAULT, bg0 = CLR_DEFAULT;
    // What the program draws in custom drawing goes through the layer's CDC.
    std::unique_ptr<CDC> cdcOwner = WrapDC(dc, this);
    CDC& cdc = *cdcOwner;
    Guarded([&] {
      LRESULT pre = CustomDraw(cdc, CDDS_PREPAINT, -1, 0, wxRect(0, 0, cs.x, cs.y), &fg0, &bg0);
      // One row more than a full page, for the row partly visible at the bottom. With top 5, 8
      // rows to a page and 100 rows, rows 5 to 13 are drawn.
      int last = std::min(static_cast<int>(rows.size()), top + PerPage() + 1);
      // The handle is tested on every turn, since a custom draw handler can destroy the control;
      // the index is tested again after each call for the same reason.
      for (int i = top; i < last && IsLive(h); ++i) {
        wxRect rr = RowRect(i);
        COLORREF fg = textBk == CLR_DEFAULT ? CLR_DEFAULT : CLR_DEFAULT, bgc = textBk;
        LRESULT item = CDRF_DODEFAULT;
        if (pre & CDRF_NOTIFYITEMDRAW) item = CustomDraw(cdc, CDDS_ITEMPREPAINT, i, 0, rr, &fg, &bgc);
        if (!Valid(i)) break;
        bool selected = (rows[static_cast<size_t>(i)].state & LVIS_SELECTED) != 0;
        if (!(item & CDRF_SKIPDEFAULT)) {
          for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
            // Each cell starts from the row's colours, so a colour the program sets for one cell
            // doesn't carry over to the next.
            COLORREF cf = fg, cb = bgc;
            LRESULT sub = CDRF_DODEFAULT;
            if (item & CDRF_NOTIFYSUBITEMDRAW)
              sub = CustomDraw(cdc, CDDS_ITEMPREPAINT | CDDS_SUBITEM, i, c, CellRect(i, c), &cf, &cb);
            if (!Valid(i)) break;
            if (!(sub & CDRF_SKIPDEFAULT)) DrawCell(dc, i, c, cf, cb, selected);
          }
        }
        // Drawn even when the program skipped the default drawing of the row.
        if (exStyle & LVS_EX_GRIDLINES) {
          dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT)));
          dc.DrawLine(0, rr.GetBottom(), TotalWidth(), rr.GetBottom());
        }
        if (item & CDRF_NOTIFYPOSTPAINT) CustomDraw(cdc, CDDS_ITEMPOSTPAINT, i, 0, rr, &fg, &bgc);
      }
      if (exStyle & LVS_EX_GRIDLINES) {
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT)));
        // The vertical lines sit on the last pixel of each column and run to the bottom of the
        // window, also below the last row.
        for (int c = 1; c <= static_cast<int>(cols.size()); ++c) dc.DrawLine(ColumnX(c) - 1, hh, ColumnX(c) - 1, cs.y);
      }
      if (pre & CDRF_NOTIFYPOSTPAINT) CustomDraw(cdc, CDDS_POSTPAINT, -1, 0, wxRect(0, 0, cs.x, cs.y), &fg0, &bg0);
    });
  }

  // One routine for both halves of a click. The press (down) changes check boxes, selection and
  // focus; the release or double click only notifies the parent. By the time NM_CLICK arrives, the
  // selection is therefore already the new one.
  void Click(const wxPoint& p, UINT code, bool down, const wxMouseEvent& ev) {
    UINT flags = 0;
    int sub = -1;
    int i = Hit(p, &flags, &sub);
    if (down) {
      // A left press on the check box toggles it and leaves selection and focus alone. A right
      // press there falls through to the selection branch.
      if (i >= 0 && (flags & LVHT_ONITEMSTATEICON) && Checks() && code == NM_CLICK) {
        ChangeState(i, INDEXTOSTATEIMAGEMASK(Checked(i) ? 1 : 2), LVIS_STATEIMAGEMASK);
      } else if (i >= 0) {
        if (ev.ControlDown() && !(Style() & LVS_SINGLESEL)) {
          // The XOR flips the selection bit, and the mask keeps the row's other bits out of the
          // change. Setting the focus bit moves the focus here even when the row is being
          // deselected.
          ChangeState(i, (rows[static_cast<size_t>(i)].state ^ LVIS_SELECTED) | LVIS_FOCUSED,
                      LVIS_SELECTED | LVIS_FOCUSED);
          mark = i;
        } else if (ev.ShiftDown() && !(Style() & LVS_SINGLESEL) && Valid(mark)) {
          int a = std::min(mark, i), b = std::max(mark, i);
          // Selects the range and deselects the rest in one pass. The mark stays put so that the
          // next Shift click starts from the same row: with mark 2, a click on 5 selects 2 to 5
          // and a following click on 1 selects 1 to 2.
          for (int k = 0; k < static_cast<int>(rows.size()); ++k)
            ChangeState(k, (k >= a && k <= b) ? LVIS_SELECTED : 0, LVIS_SELECTED);
          ChangeState(i, LVIS_FOCUSED, LVIS_FOCUSED);
        } else {
          SelectOnly(i);
        }
      } else if (code == NM_CLICK) {
        // Only a left press on empty space clears the selection; a right press keeps it.
        for (int k = 0; k < static_cast<int>(rows.size()); ++k) ChangeState(k, 0, LVIS_SELECTED);
      }
      downItem = i;
      return;
    }
    NMITEMACTIVATE nm{};
    nm.iItem = i;
    // A click beside the rows is reported too, with item -1 and subitem 0.
    nm.iSubItem = std::max(sub, 0);
    nm.ptAction = POINT{p.x, p.y};
    nm.uKeyFlags =
        (ev.ControlDown() ? LVKF_CONTROL : 0) | (ev.ShiftDown() ? LVKF_SHIFT : 0) | (ev.AltDown() ? LVKF_ALT : 0);
    if (Valid(i)) nm.lParam = rows[static_cast<size_t>(i)].data;
    Notify(code, &nm.hdr);
    // The row is tested again because the NM_DBLCLK handler may have deleted it; activation
    // follows only for an existing row.
    if (code == NM_DBLCLK && Valid(i)) {
      nm.hdr = NMHDR{};
      Notify(LVN_ITEMACTIVATE, &nm.hdr);
    }
  }

  // The focus is taken before anything else, so the focus notifications precede those of the
  // click.
  void OnLeftDown(wxMouseEvent& ev) {
    SetFocus();
    wxPoint p = ev.GetPosition();
    if (p.y < HeaderHeight()) {
      // A click on a heading, for the program to sort by that column.
      for (int c = 0; c < static_cast<int>(cols.size()); ++c)
        if (p.x >= ColumnX(c) && p.x < ColumnX(c + 1) && !(Style() & LVS_NOSORTHEADER)) {
          // The click is reported on the press, with no row and the column's position as the
          // subitem. LVS_NOSORTHEADER silences it.
          NMLISTVIEW nm{};
          nm.iItem = -1;
          nm.iSubItem = c;
          nm.ptAction = POINT{p.x, p.y};
          Guarded([&] { Notify(LVN_COLUMNCLICK, &nm.hdr); });
        }
      return;
    }
    Guarded([&] { Click(p, NM_CLICK, true, ev); });
  }
  void OnLeftUp(wxMouseEvent& ev) {
    // The press on a heading has already been reported by OnLeftDown, so its release must not
    // become an NM_CLICK.
    if (ev.GetPosition().y < HeaderHeight()) return;
    Guarded([&] { Click(ev.GetPosition(), NM_CLICK, false, ev); });
  }
  void OnLeftDClick(wxMouseEvent& ev) {
    Guarded([&] { Click(ev.GetPosition(), NM_DBLCLK, false, ev); });
  }
  void OnRightDown(wxMouseEvent& ev) {
    SetFocus();
    Guarded([&] { Click(ev.GetPosition(), NM_RCLICK, true, ev); });
  }
  void OnRightUp(wxMouseEvent& ev) {
    Guarded([&] { Click(ev.GetPosition(), NM_RCLICK, false, ev); });
  }

  // The info tip of the cell under the pointer, asked of the parent.
  void OnMotion(wxMouseEvent& ev) {
    ev.Skip();
    if (!(exStyle & LVS_EX_INFOTIP)) return;
    UINT flags = 0;
    int sub = -1;
    int i = Hit(ev.GetPosition(), &flags, &sub);
    // The parent is asked only when the pointer enters another cell, not on every movement.
    if (i == tipItem && sub == tipSub) return;
    tipItem = i;
    tipSub = sub;
    wxString tip;
    if (i >= 0) Guarded([&] { tip = InfoTip(i, std::max(sub, 0)); });
    // An empty answer, or no row under the pointer, removes the previous cell's tip.
    if (tip.empty()) UnsetToolTip();
    else SetToolTip(tip);
  }

  // The pointer left: the next cell it enters asks for its tip again.
  void OnLeave(wxMouseEvent& ev) {
    ev.Skip();
    tipItem = tipSub = -2;
  }

  // Lets the parent write the tip into a zeroed buffer, so no answer yields an empty string. The
  // last character is set to zero afterwards in case the text filled the buffer without a
  // terminator.
  wxString InfoTip(int i, int sub) {
    std::vector<wchar_t> buf(1024, 0);
    NMLVGETINFOTIP nm{};
    nm.pszText = buf.data();
    nm.cchTextMax = static_cast<int>(buf.size());
    nm.iItem = i;
    nm.iSubItem = sub;
    nm.lParam = Valid(i) ? rows[static_cast<size_t>(i)].data : 0;
    Notify(LVN_GETINFOTIPW, &nm.hdr);
    buf.back() = 0;
    return wxString(buf.data());
  }

  // Every key is reported to the parent first. The focused row and the row count are read only
  // after that, as the handler may have changed them.
  void OnKey(wxKeyEvent& ev) {
    UINT vk = KeyToVk(ev.GetKeyCode());
    Guarded([&] {
      NMLVKEYDOWN kd{};
      kd.wVKey = static_cast<WORD>(vk);
      Notify(LVN_KEYDOWN, &kd.hdr);
      // This is -1 when no row has the focus. Down then goes to row 0, and Page Down with 8 rows
      // to a page goes to min(n - 1, 7).
      int cur = GetNext(-1, LVNI_FOCUSED);
      int n = static_cast<int>(rows.size());
      int to = -1;
      switch (vk) {
        case VK_UP:
          to = std::max(0, cur - 1);
          break;
        case VK_DOWN:
          to = std::min(n - 1, cur + 1);
          break;
        case VK_HOME:
          to = 0;
          break;
        case VK_END:
          to = n - 1;
          break;
        case VK_PRIOR:
          to = std::max(0, cur - PerPage());
          break;
        case VK_NEXT:
          to = std::min(n - 1, cur + PerPage());
          break;
        case VK_SPACE:
          if (Checks() && Valid(cur))
            ChangeState(cur, INDEXTOSTATEIMAGEMASK(Checked(cur) ? 1 : 2), LVIS_STATEIMAGEMASK);
          // Space and Enter act on the focused row and leave without moving the selection.
          return;
        case VK_RETURN: {
          NMITEMACTIVATE nm{};
          nm.iItem = cur;
          if (Valid(cur)) Notify(LVN_ITEMACTIVATE, &nm.hdr);
          return;
        }
        default:
          // Keys the list has no use for are passed on to the toolkit's further handling.
          ev.Skip();
          return;
      }
      // In an empty list the targets computed above mean nothing, so the selection isn't touched.
      if (n > 0) SelectOnly(to);
    });
  }

  // Turns each kind of scroll event into a new first row. The bottom case asks for a row past the
  // end and relies on the clamp in UpdateScroll.
  void OnScroll(wxScrollWinEvent& ev) {
    int t = top;
    wxEventType type = ev.GetEventType();
    if (type == wxEVT_SCROLLWIN_LINEUP) --t;
    else if (type == wxEVT_SCROLLWIN_LINEDOWN) ++t;
    else if (type == wxEVT_SCROLLWIN_PAGEUP) t -= PerPage();
    else if (type == wxEVT_SCROLLWIN_PAGEDOWN) t += PerPage();
    else if (type == wxEVT_SCROLLWIN_TOP) t = 0;
    else if (type == wxEVT_SCROLLWIN_BOTTOM) t = static_cast<int>(rows.size());
    else t = ev.GetPosition();
    ScrollTo(t);
  }

  // Three rows for each whole notch, upwards for positive rotation: 120 / 120 * 3 lowers top by 3.
  // The maximum prevents a division by zero.
  void OnWheel(wxMouseEvent& ev) { ScrollTo(top - ev.GetWheelRotation() / std::max(1, ev.GetWheelDelta()) * 3); }
  void OnSize(wxSizeEvent& ev) {
    ev.Skip();
    // A higher window fits more rows, so top may have to come down to keep the last page full.
    UpdateScroll();
  }
  void OnFocus(wxFocusEvent& ev) {
    ev.Skip();
    // The highlight colours depend on the focus, so selected rows must be repainted when it comes
    // or goes.
    Refresh();
    if (IsLive(h)) {
      const bool gained = ev.GetEventType() == wxEVT_SET_FOCUS;
      // A subclass hears it first, with the window the focus came from.
      CWnd* self = CWnd::FromHandlePermanent(h);
      if (gained && self && HasHandler(self, WM_SETFOCUS))
        Guarded([&] { Dispatch(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(HandleOf(ev.GetWindow())), 0); });
      // The WM_SETFOCUS handler of a subclass may have destroyed the control, so the handle is
      // tested again before the parent is told.
      if (!IsLive(h)) return;
      NMHDR nm{};
      Guarded([&] { Notify(gained ? NM_SETFOCUS : NM_KILLFOCUS, &nm); });
    }
  }

  // Searches from the row after start, or before it with LVNI_ABOVE, and never returns start
  // itself; -1 as start begins at row 0 when going down. If selection and focus are both asked
  // for, a row must have both. With neither, the neighbouring row is returned.
  int GetNext(int start, int flags) const {
    int n = static_cast<int>(rows.size());
    int dir = (flags & LVNI_ABOVE) ? -1 : 1;
    for (int i = start + dir; i >= 0 && i < n; i += dir) {
      UINT st = rows[static_cast<size_t>(i)].state;
      if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
      if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
      return i;
    }
    return -1;
  }

  // The width that shows every row's text uncut and, if asked, the heading too. A widest text of
  // 80 gives 92; a heading of 90 raises that to 106. The last column is then also stretched to the
  // right edge of the window.
  int AutoWidth(int c, bool header) {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    int w = 0;
    for (const Row& r : rows) w = std::max(w, dc.GetTextExtent(ToWx(r.Text(c))).x);
    if (c == 0) w += StateImageWidth() + SmallImageWidth();
    // Covers the 4 pixels DrawCell takes off each side of the text; without this room the widest
    // text would be shortened with an ellipsis.
    w += 12;
    if (header) w = std::max(w, dc.GetTextExtent(ToWx(cols[static_cast<size_t>(c)].text)).x + 16);
    if (header && c + 1 == static_cast<int>(cols.size())) w = std::max(w, GetClientSize().x - ColumnX(c));
    return w;
  }

  // The colour set by SetTextColor. DrawCell uses it for cells that are not highlighted and got no
  // colour from custom drawing.
  COLORREF text_ = CLR_DEFAULT;

 private:
  DWORD winStyle_;
  wxDECLARE_EVENT_TABLE();
};

// A static table: its handlers run after a subclass's own (bound) mouse
// handlers, which decide by calling Default() whether the list's follow.
wxBEGIN_EVENT_TABLE(ListView, wxWindow) EVT_PAINT(ListView::OnPaint) EVT_LEFT_DOWN(ListView::OnLeftDown)
    EVT_LEFT_UP(ListView::OnLeftUp) EVT_LEFT_DCLICK(ListView::OnLeftDClick) EVT_RIGHT_DOWN(ListView::OnRightDown)
        EVT_RIGHT_UP(ListView::OnRightUp) EVT_MOTION(ListView::OnMotion) EVT_LEAVE_WINDOW(ListView::OnLeave)
            EVT_KEY_DOWN(ListView::OnKey) EVT_SCROLLWIN(ListView::OnScroll) EVT_MOUSEWHEEL(ListView::OnWheel)
                EVT_SIZE(ListView::OnSize) EVT_SET_FOCUS(ListView::OnFocus) EVT_KILL_FOCUS(ListView::OnFocus)
                    wxEND_EVENT_TABLE()

                        ListView* LV(const CWnd* w) {
  // Null for a missing CWnd and for a window that isn't a ListView, so callers need just one test.
  return w ? dynamic_cast<ListView*>(Wx(w)) : nullptr;
}

// Runs fn on the list behind a control, within OnGui, and returns dflt without calling fn if there
// is none. The type of dflt is taken from fn's result, which is why several lambdas spell out
// their return type.
template <typename F>
auto WithList(const CWnd* w, F&& fn, decltype(fn(*static_cast<ListView*>(nullptr))) dflt) {
  // The return type is named so that both arms yield fn's type and not one deduced from the
  // expression.
  return OnGui([&]() -> decltype(dflt) {
    ListView* lv = LV(w);
    return lv ? fn(*lv) : dflt;
  });
}

// The item description of the calls that take its fields one by one.
LVITEM MakeItem(UINT mask, int item, int sub, LPCTSTR text, UINT state, UINT stateMask, int image, LPARAM lParam) {
  LVITEM it{};
  it.mask = mask;
  it.iItem = item;
  it.iSubItem = sub;
  // LVITEM has a writable text pointer because it also serves for reading. The calls this item is
  // passed to take it as const and only read the text.
  it.pszText = const_cast<LPTSTR>(text);
  it.state = state;
  it.stateMask = stateMask;
  it.iImage = image;
  it.lParam = lParam;
  return it;
}

}  // namespace

// ---------------------------------------------------------------- shared with the other common controls

void mfc::detail::CopyText(const CString& s, LPTSTR buf, int max) {
  if (!buf || max <= 0) return;
  // One place is kept for the terminator: a buffer of 5 receives four characters of a longer text
  // and the zero.
  int n = std::min(s.GetLength(), max - 1);
  wmemcpy(buf, s.GetString(), static_cast<size_t>(n));
  buf[n] = 0;
}

// Fills in the sender and dispatches to the parent synchronously, so nm may live on the caller's
// stack. A dead control, suppressed notifications or a parent without a handle give 0, which lets
// state changes proceed and selects default drawing.
LRESULT mfc::detail::NotifyParentNm(HWND ctl, NMHDR* nm) {
  if (!IsLive(ctl) || ctl->notifySuppressed) return 0;
  HWND parent = HandleOf(ctl->wx->GetParent());
  if (!parent) return 0;
  nm->hwndFrom = ctl;
  nm->idFrom = static_cast<UINT_PTR>(ctl->id);
  return Dispatch(parent, WM_NOTIFY, static_cast<WPARAM>(ctl->id), reinterpret_cast<LPARAM>(nm));
}

// Fails if the object already has a window or the parent isn't live. The style always gains
// WS_CHILD, and the rectangle's right and bottom edges are turned into a width and a height.
BOOL mfc::detail::CreateControlAs(CWnd* self, const wchar_t* cls, DWORD style, const RECT& r, CWnd* parent, UINT id) {
  return OnGui([&]() -> BOOL {
    if (self->m_hWnd || !parent || !IsLive(parent->m_hWnd)) return FALSE;
    HWND h = CreateControl(parent->m_hWnd, cls, static_cast<int>(id), style | WS_CHILD, 0, L"",
                           wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    return h ? self->Attach(h) : FALSE;
  });
}

// Describes the list view to the layer as a set of callbacks: how to make the window, how to tie
// it to its handle, and which class of object to make for it.
void mfc::detail::RegisterListView() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    // The sunken edge of the extended style wins over a plain border when both are given.
    long b = (ex & WS_EX_CLIENTEDGE) ? wxBORDER_SUNKEN : (style & WS_BORDER) ? wxBORDER_SIMPLE : wxBORDER_NONE;
    return new ListView(p, id, pos, size, b, style);
  };
  k.bind = [](HWND h) {
    if (auto* lv = dynamic_cast<ListView*>(h->wx)) {
      // The handle must be stored before UpdateScroll, whose page size depends on the header
      // style, and Style() reads that from the live handle.
      lv->h = h;
      lv->UpdateScroll();
    }
  };
  k.object = [] { return std::make_unique<CListCtrl>(); };
  k.ctlColor = CTLCOLOR_LISTBOX;
  RegisterControlKind(WC_LISTVIEW, k);
}

// ---------------------------------------------------------------- CListCtrl

BOOL CListCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControlAs(this, WC_LISTVIEW, dwStyle, rect, pParentWnd, nID);
}

DWORD CListCtrl::GetExtendedStyle() const {
  return WithList(
      this, [](ListView& lv) { return lv.exStyle; }, DWORD{0});
}

// Replaces all the extended bits; there is no mask. To add one, combine it with GetExtendedStyle
// first. The previous value is returned.
DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) {
  return WithList(
      this,
      [&](ListView& lv) {
        DWORD old = lv.exStyle;
        lv.exStyle = dwNewStyle;
        // Turning the check boxes on gives every row the unchecked state image.
        if ((dwNewStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
          for (Row& r : lv.rows)
            if (!(r.state & LVIS_STATEIMAGEMASK)) r.state |= INDEXTOSTATEIMAGEMASK(1);
        // Check boxes can make rows higher, which changes the rows per page and so the scroll
        // range.
        lv.UpdateScroll();
        return old;
      },
      DWORD{0});
}

// Inserts a column and makes room for it in every row that reaches that far. Fields not named in
// the mask get defaults, and the position is clamped, so a large number appends. Returns the
// actual position, or -1.
int CListCtrl::InsertColumn(int nCol, const LVCOLUMN* c) {
  if (!c) return -1;
  return WithList(
      this,
      [&](ListView& lv) {
        Column col;
        if (c->mask & LVCF_TEXT) col.text = c->pszText ? c->pszText : L"";
        if (c->mask & LVCF_FMT) col.fmt = c->fmt;
        int at = std::clamp(nCol, 0, static_cast<int>(lv.cols.size()));
        col.subItem = (c->mask & LVCF_SUBITEM) ? c->iSubItem : at;
        if (c->mask & LVCF_WIDTH) {
          col.width = c->cx;
        } else {
          // Without a given width the column fits its heading plus 16 pixels.
          wxClientDC dc(&lv);
          dc.SetFont(lv.GetFont());
          col.width = dc.GetTextExtent(ToWx(col.text)).x + 16;
        }
        // Column 0 is always left aligned, as in the platform's list.
        if (at == 0) col.fmt &= ~LVCFMT_JUSTIFYMASK;
        lv.cols.insert(lv.cols.begin() + at, col);
        // Cell texts are found by column position, so they must shift along with the columns. With
        // texts A, B, C a column inserted at 1 leaves A, empty, B, C. A row whose texts end before
        // the new column needs no entry.
        for (Row& r : lv.rows)
          if (at < static_cast<int>(r.texts.size()) + 1)
            r.texts.insert(r.texts.begin() + std::min<int>(at, static_cast<int>(r.texts.size())), CString());
        lv.Refresh();
        return at;
      },
      -1);
}

int CListCtrl::InsertColumn(int nCol, LPCTSTR heading, int nFormat, int nWidth, int nSubItem) {
  LVCOLUMN c{};
  c.mask = LVCF_TEXT | LVCF_FMT;
  c.pszText = const_cast<LPTSTR>(heading);
  c.fmt = nFormat;
  // A negative width or subitem leaves its mask bit unset, so the heading is measured and the
  // position serves as the subitem.
  if (nWidth >= 0) {
    c.mask |= LVCF_WIDTH;
    c.cx = nWidth;
  }
  if (nSubItem >= 0) {
    c.mask |= LVCF_SUBITEM;
    c.iSubItem = nSubItem;
  }
  return InsertColumn(nCol, &c);
}

BOOL CListCtrl::DeleteColumn(int nCol) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (nCol < 0 || nCol >= static_cast<int>(lv.cols.size())) return FALSE;
        lv.cols.erase(lv.cols.begin() + nCol);
        // The texts of the deleted column go too, or later columns would show their left
        // neighbour's text.
        for (Row& r : lv.rows)
          if (nCol < static_cast<int>(r.texts.size())) r.texts.erase(r.texts.begin() + nCol);
        lv.Refresh();
        return TRUE;
      },
      FALSE);
}

int CListCtrl::GetColumnWidth(int nCol) const {
  return WithList(
      this,
      [&](ListView& lv) {
        return nCol >= 0 && nCol < static_cast<int>(lv.cols.size()) ? lv.cols[static_cast<size_t>(nCol)].width : 0;
      },
      0);
}

BOOL CListCtrl::SetColumnWidth(int nCol, int cx) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (nCol < 0 || nCol >= static_cast<int>(lv.cols.size())) return FALSE;
        // The two automatic widths are negative codes, so they must be replaced by a measured
        // width before the clamp to 0 below.
        if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER)
          cx = lv.AutoWidth(nCol, cx == LVSCW_AUTOSIZE_USEHEADER);
        lv.cols[static_cast<size_t>(nCol)].width = std::max(cx, 0);
        lv.Refresh();
        return TRUE;
      },
      FALSE);
}

// Fills only the fields named in the mask. For the text the caller supplies the buffer and its
// size; with a null buffer the text is skipped.
BOOL CListCtrl::GetColumn(int nCol, LVCOLUMN* c) const {
  if (!c) return FALSE;
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (nCol < 0 || nCol >= static_cast<int>(lv.cols.size())) return FALSE;
        const Column& col = lv.cols[static_cast<size_t>(nCol)];
        if (c->mask & LVCF_FMT) c->fmt = col.fmt;
        if (c->mask & LVCF_WIDTH) c->cx = col.width;
        if (c->mask & LVCF_SUBITEM) c->iSubItem = col.subItem;
        if (c->mask & LVCF_TEXT) CopyText(col.text, c->pszText, c->cchTextMax);
        return TRUE;
      },
      FALSE);
}

BOOL CListCtrl::SetColumn(int nCol, const LVCOLUMN* c) {
  if (!c) return FALSE;
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (nCol < 0 || nCol >= static_cast<int>(lv.cols.size())) return FALSE;
        Column& col = lv.cols[static_cast<size_t>(nCol)];
        // Keeps the rule from InsertColumn that column 0 is left aligned, whatever the caller
        // passes.
        if (c->mask & LVCF_FMT) col.fmt = nCol == 0 ? (c->fmt & ~LVCFMT_JUSTIFYMASK) : c->fmt;
        if (c->mask & LVCF_WIDTH) col.width = c->cx;
        if (c->mask & LVCF_SUBITEM) col.subItem = c->iSubItem;
        if (c->mask & LVCF_TEXT) col.text = c->pszText ? c->pszText : L"";
        lv.Refresh();
        return TRUE;
      },
      FALSE);
}

int CListCtrl::GetColumnCount_() const {
  return WithList(
      this, [](ListView& lv) { return static_cast<int>(lv.cols.size()); }, 0);
}

// Builds the row, finds its place, inserts it, and then tells the parent. The return value is the
// index at the moment of insertion, which may differ from the one asked for.
int CListCtrl::InsertItem(const LVITEM* it) {
  if (!it) return -1;
  return WithList(
      this,
      [&](ListView& lv) {
        Row r;
        // At least one text, even before any column exists, because sorting and searching read
        // texts[0].
        r.texts.resize(std::max<size_t>(lv.cols.size(), 1));
        // A pointer of -1 is the platform's marker for text supplied on request, not an address,
        // so it must not be read; the text stays empty.
        if ((it->mask & LVIF_TEXT) && it->pszText && it->pszText != reinterpret_cast<LPTSTR>(-1))
          r.texts[0] = it->pszText;
        if (it->mask & LVIF_PARAM) r.data = it->lParam;
        if (it->mask & LVIF_IMAGE) r.image = it->iImage;
        if (it->mask & LVIF_STATE) r.state = it->state & it->stateMask;
        if (lv.Checks() && !(r.state & LVIS_STATEIMAGEMASK)) r.state |= INDEXTOSTATEIMAGEMASK(1);
        int n = static_cast<int>(lv.rows.size());
        int at = std::clamp(it->iItem, 0, n);
        DWORD style = lv.Style();
        // A sorting style overrides the requested index. The scan stops at the first row that
        // belongs after the new one, so equal texts keep their order of insertion. Ascending with
        // Apple and Pear, kiwi passes Apple, stops at Pear and goes to index 1; case is ignored.
        if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
          bool desc = (style & LVS_SORTDESCENDING) != 0;
          at = 0;
          while (at < n) {
            int cmp = lv.rows[static_cast<size_t>(at)].texts[0].CompareNoCase(r.texts[0]);
            if (desc ? cmp < 0 : cmp > 0) break;
            ++at;
          }
        }
        lv.rows.insert(lv.rows.begin() + at, std::move(r));
        // Rows from this index on moved down by one, so the selection anchor moves with its row.
        if (lv.mark >= at) ++lv.mark;
        lv.UpdateScroll();
        NMLISTVIEW nm{};
        nm.iItem = at;
        Guarded([&] { lv.Notify(LVN_INSERTITEM, &nm.hdr); });
        return at;
      },
      -1);
}

// The short forms gather their arguments into an item with the matching mask bits and end in the
// LVITEM version, so the insertion rules exist once.
int CListCtrl::InsertItem(int nItem, LPCTSTR text) { return InsertItem(LVIF_TEXT, nItem, text, 0, 0, 0, 0); }

int CListCtrl::InsertItem(int nItem, LPCTSTR text, int nImage) {
  return InsertItem(LVIF_TEXT | LVIF_IMAGE, nItem, text, 0, 0, nImage, 0);
}

int CListCtrl::InsertItem(UINT nMask, int nItem, LPCTSTR text, UINT nState, UINT nStateMask, int nImage,
                          LPARAM lParam) {
  LVITEM it = MakeItem(nMask, nItem, 0, text, nState, nStateMask, nImage, lParam);
  return InsertItem(&it);
}

BOOL CListCtrl::DeleteItem(int nItem) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (!lv.Valid(nItem)) return FALSE;
        NMLISTVIEW nm{};
        nm.iItem = nItem;
        nm.lParam = lv.rows[static_cast<size_t>(nItem)].data;
        // Sent while the row still exists, with its data, so that the program can release what the
        // data refers to. The index is tested again below because the handler may have deleted
        // rows itself.
        Guarded([&] { lv.Notify(LVN_DELETEITEM, &nm.hdr); });
        if (!lv.Valid(nItem)) return FALSE;
        lv.rows.erase(lv.rows.begin() + nItem);
        // The anchor is dropped with its own row and moves up by one if a row before it went.
        if (lv.mark == nItem) lv.mark = -1;
        else if (lv.mark > nItem) --lv.mark;
        lv.UpdateScroll();
        return TRUE;
      },
      FALSE);
}

BOOL CListCtrl::DeleteAllItems() {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        NMLISTVIEW nm{};
        nm.iItem = -1;
        LRESULT quiet = 0;
        Guarded([&] { quiet = lv.Notify(LVN_DELETEALLITEMS, &nm.hdr); });
        // A nonzero answer to LVN_DELETEALLITEMS means that the program doesn't want a message for
        // each row. Otherwise each one is announced while all rows are still in place, so the
        // indices stay valid.
        if (!quiet)
          for (int i = 0; i < static_cast<int>(lv.rows.size()); ++i) {
            NMLISTVIEW d{};
            d.iItem = i;
            d.lParam = lv.rows[static_cast<size_t>(i)].data;
            Guarded([&] { lv.Notify(LVN_DELETEITEM, &d.hdr); });
          }
        lv.rows.clear();
        lv.mark = -1;
        lv.top = 0;
        lv.UpdateScroll();
        return TRUE;
      },
      FALSE);
}

int CListCtrl::GetItemCount() const {
  return WithList(
      this, [](ListView& lv) { return static_cast<int>(lv.rows.size()); }, 0);
}

// The item index and mask are inputs. Only the text depends on the subitem; data, image and state
// are the row's whatever subitem is named. The state comes back limited to stateMask.
BOOL CListCtrl::GetItem(LVITEM* it) const {
  if (!it) return FALSE;
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (!lv.Valid(it->iItem)) return FALSE;
        const Row& r = lv.rows[static_cast<size_t>(it->iItem)];
        if (it->mask & LVIF_TEXT) CopyText(r.Text(it->iSubItem), it->pszText, it->cchTextMax);
        if (it->mask & LVIF_PARAM) it->lParam = r.data;
        if (it->mask & LVIF_IMAGE) it->iImage = r.image;
        if (it->mask & LVIF_STATE) it->state = r.state & it->stateMask;
        return TRUE;
      },
      FALSE);
}

BOOL CListCtrl::SetItem(const LVITEM* it) {
  if (!it) return FALSE;
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        // Text for column 0 is accepted even while the list has no columns, matching the one text
        // InsertItem always creates.
        if (!lv.Valid(it->iItem) || it->iSubItem < 0 ||
            it->iSubItem >= std::max<int>(1, static_cast<int>(lv.cols.size())))
          return FALSE;
        Row& r = lv.rows[static_cast<size_t>(it->iItem)];
        if (it->mask & LVIF_TEXT) {
          // A row may have fewer texts than there are columns, so it grows as far as needed.
          if (r.texts.size() <= static_cast<size_t>(it->iSubItem))
            r.texts.resize(static_cast<size_t>(it->iSubItem) + 1);
          r.texts[static_cast<size_t>(it->iSubItem)] = it->pszText ? it->pszText : L"";
        }
        // Data, image and state belong to the whole row and are taken only with subitem 0. The
        // state comes last: its notifications can change the row vector, after which the reference
        // r may no longer be used.
        if (it->iSubItem == 0) {
          if (it->mask & LVIF_PARAM) r.data = it->lParam;
          if (it->mask & LVIF_IMAGE) r.image = it->iImage;
          if (it->mask & LVIF_STATE) lv.ChangeState(it->iItem, it->state, it->stateMask);
        }
        lv.Refresh();
        return TRUE;
      },
      FALSE);
}

BOOL CListCtrl::SetItem(int nItem, int nSubItem, UINT nMask, LPCTSTR text, int nImage, UINT nState, UINT nStateMask,
                        LPARAM lParam) {
  LVITEM it = MakeItem(nMask, nItem, nSubItem, text, nState, nStateMask, nImage, lParam);
  return SetItem(&it);
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCTSTR text) {
  return SetItem(nItem, nSubItem, LVIF_TEXT, text, 0, 0, 0, 0);
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
  return OnGui([&]() -> CString {
    ListView* lv = LV(this);
    if (!lv || !lv->Valid(nItem)) return CString();
    return lv->rows[static_cast<size_t>(nItem)].Text(nSubItem);
  });
}

int CListCtrl::GetItemText(int nItem, int nSubItem, LPTSTR text, int nLen) const {
  CString s = GetItemText(nItem, nSubItem);
  CopyText(s, text, nLen);
  // The number of characters copied, without the terminator: a text of 7 in a buffer of 5 gives 4.
  return std::min(s.GetLength(), std::max(nLen - 1, 0));
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (!lv.Valid(nItem)) return FALSE;
        lv.rows[static_cast<size_t>(nItem)].data = static_cast<LPARAM>(dwData);
        return TRUE;
      },
      FALSE);
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const {
  return WithList(
      this,
      [&](ListView& lv) -> DWORD_PTR {
        return lv.Valid(nItem) ? static_cast<DWORD_PTR>(lv.rows[static_cast<size_t>(nItem)].data) : 0;
      },
      DWORD_PTR{0});
}

BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        bool ok = true;
        Guarded([&] {
          if (nItem == -1) {
            // Index -1 means all rows. ChangeState stands before the && so that a refusal for one
            // row doesn't stop the others from being tried; the result is false if any of them
            // failed.
            for (int i = 0; i < static_cast<int>(lv.rows.size()); ++i) ok = lv.ChangeState(i, nState, nMask) && ok;
          } else {
            ok = lv.ChangeState(nItem, nState, nMask);
            // Selecting a single row from code also makes it the anchor for a later Shift click,
            // as a mouse click would.
            if (ok && (nMask & nState & LVIS_SELECTED)) lv.mark = nItem;
          }
        });
        return ok ? TRUE : FALSE;
      },
      FALSE);
}

UINT CListCtrl::GetItemState(int nItem, UINT nMask) const {
  return WithList(
      this,
      [&](ListView& lv) -> UINT { return lv.Valid(nItem) ? lv.rows[static_cast<size_t>(nItem)].state & nMask : 0; },
      UINT{0});
}

BOOL CListCtrl::GetCheck(int nItem) const {
  return WithList(
      this, [&](ListView& lv) -> BOOL { return lv.Checked(nItem) ? TRUE : FALSE; }, FALSE);
}

BOOL CListCtrl::SetCheck(int nItem, BOOL fCheck) {
  // Goes the way of any state change, so the parent is notified and may refuse, and an index of -1
  // sets all rows.
  return SetItemState(nItem, INDEXTOSTATEIMAGEMASK(fCheck ? 2 : 1), LVIS_STATEIMAGEMASK);
}

int CListCtrl::GetNextItem(int nItem, int nFlags) const {
  return WithList(
      this, [&](ListView& lv) { return lv.GetNext(nItem, nFlags); }, -1);
}

UINT CListCtrl::GetSelectedCount() const {
  return WithList(
      this,
      [](ListView& lv) {
        return static_cast<UINT>(
            std::count_if(lv.rows.begin(), lv.rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; }));
      },
      UINT{0});
}

int CListCtrl::GetSelectionMark() const {
  return WithList(
      this, [](ListView& lv) { return lv.mark; }, -1);
}

int CListCtrl::SetSelectionMark(int iIndex) {
  // The index is stored unchecked and the old one returned; the Shift click tests the mark before
  // using it.
  return WithList(
      this, [&](ListView& lv) { return std::exchange(lv.mark, iIndex); }, -1);
}

// A position is the next selected row plus one (0 is the end), as the framework hands them out.
POSITION CListCtrl::GetFirstSelectedItemPosition() const {
  int i = GetNextItem(-1, LVNI_SELECTED);
  // No selected row gives -1 + 1 = 0, the null position that ends a caller's loop.
  return reinterpret_cast<POSITION>(static_cast<intptr_t>(i + 1));
}

int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
  // Position 4 stands for row 3. If row 7 is selected next, pos becomes 8; if none is, it becomes
  // null. The next row is looked up before returning, so the caller may deselect the returned row,
  // but deleting rows shifts what pos refers to.
  int i = static_cast<int>(reinterpret_cast<intptr_t>(pos)) - 1;
  int next = GetNextItem(i, LVNI_SELECTED);
  pos = reinterpret_cast<POSITION>(static_cast<intptr_t>(next + 1));
  return i;
}

// Returns the first row after nStart that matches by data or by the text of column 0, ignoring
// case; -1 as nStart begins at row 0. The search doesn't wrap round to the beginning.
int CListCtrl::FindItem(LVFINDINFO* f, int nStart) const {
  if (!f) return -1;
  return WithList(
      this,
      [&](ListView& lv) {
        for (int i = nStart + 1; i < static_cast<int>(lv.rows.size()); ++i) {
          const Row& r = lv.rows[static_cast<size_t>(i)];
          if ((f->flags & LVFI_PARAM) && r.data == f->lParam) return i;
          if ((f->flags & (LVFI_STRING | LVFI_PARTIAL)) && f->psz) {
            CString want(f->psz);
            // For a partial search the row's text is cut to the length sought: "re" finds
            // "Report".
            CString have = (f->flags & LVFI_PARTIAL) ? r.texts[0].Left(want.GetLength()) : r.texts[0];
            if (have.CompareNoCase(want) == 0) return i;
          }
        }
        return -1;
      },
      -1);
}

int CListCtrl::HitTest(LVHITTESTINFO* info) const {
  if (!info) return -1;
  return WithList(
      this,
      [&](ListView& lv) {
        int sub = -1;
        info->iItem = lv.Hit(wxPoint(info->pt.x, info->pt.y), &info->flags, &sub);
        // Outside the first column only a full-row selection makes the row hit.
        if (info->iItem >= 0 && sub > 0 && !(lv.exStyle & LVS_EX_FULLROWSELECT)) {
          info->iItem = -1;
          info->flags = LVHT_NOWHERE;
        }
        // This test reports rows only; the column is available from SubItemHitTest.
        info->iSubItem = 0;
        return info->iItem;
      },
      -1);
}

int CListCtrl::HitTest(CPoint pt, UINT* pFlags) const {
  LVHITTESTINFO info{};
  info.pt = pt;
  int i = HitTest(&info);
  if (pFlags) *pFlags = info.flags;
  return i;
}

// Unlike HitTest, this accepts a hit in any column whether or not full rows are selected, and
// reports the column.
int CListCtrl::SubItemHitTest(LPLVHITTESTINFO info) {
  if (!info) return -1;
  return WithList(
      this,
      [&](ListView& lv) {
        int sub = -1;
        info->iItem = lv.Hit(wxPoint(info->pt.x, info->pt.y), &info->flags, &sub);
        info->iSubItem = info->iItem >= 0 ? sub : -1;
        return info->iItem;
      },
      -1);
}

// Works for rows out of view too, whose rectangles then lie outside the window. Codes not handled
// below give the whole row across all columns.
BOOL CListCtrl::GetItemRect(int nItem, LPRECT r, UINT nCode) const {
  if (!r) return FALSE;
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (!lv.Valid(nItem)) return FALSE;
        wxRect x = lv.RowRect(nItem);
        wxRect c0 = lv.CellRect(nItem, 0);
        int si = lv.StateImageWidth(), ic = lv.SmallImageWidth();
        // With check boxes, 16 pixel images and a first column of 120, the icon spans 18 to 36,
        // the label 36 to 120, and the selection bounds without full-row selection 18 to 120.
        if (nCode == LVIR_ICON) x = wxRect(c0.x + si, c0.y, ic, c0.height);
        else if (nCode == LVIR_LABEL) x = wxRect(c0.x + si + ic, c0.y, c0.width - si - ic, c0.height);
        else if (nCode == LVIR_SELECTBOUNDS && !(lv.exStyle & LVS_EX_FULLROWSELECT))
          x = wxRect(c0.x + si, c0.y, c0.width - si, c0.height);
        *r = RECT{x.x, x.y, x.x + x.width, x.y + x.height};
        return TRUE;
      },
      FALSE);
}

BOOL CListCtrl::GetSubItemRect(int iItem, int iSubItem, int nArea, CRect& ref) {
  // Only the first column has separate icon and label areas. For the other columns nArea is
  // ignored and the whole cell is returned.
  if (iSubItem == 0) return GetItemRect(iItem, &ref, static_cast<UINT>(nArea));
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (!lv.Valid(iItem) || iSubItem < 0 || iSubItem >= static_cast<int>(lv.cols.size())) return FALSE;
        wxRect x = lv.CellRect(iItem, iSubItem);
        ref = CRect(x.x, x.y, x.x + x.width, x.y + x.height);
        return TRUE;
      },
      FALSE);
}

// The second parameter is ignored: a row that is only partly visible is always brought fully into
// view.
BOOL CListCtrl::EnsureVisible(int nItem, BOOL) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        if (!lv.Valid(nItem)) return FALSE;
        lv.EnsureVisible(nItem);
        return TRUE;
      },
      FALSE);
}

int CListCtrl::GetTopIndex() const {
  return WithList(
      this, [](ListView& lv) { return lv.top; }, 0);
}

int CListCtrl::GetCountPerPage() const {
  return WithList(
      this, [](ListView& lv) { return lv.PerPage(); }, 0);
}

BOOL CListCtrl::Scroll(CSize size) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        // The distance is in pixels and is cut to whole rows: 45 at a row height of 20 moves two
        // rows. The horizontal part is ignored.
        lv.ScrollTo(lv.top + size.cy / lv.RowHeight());
        return TRUE;
      },
      FALSE);
}

// The range is ignored and the whole list repainted, which covers any rows asked for.
BOOL CListCtrl::RedrawItems(int, int) {
  return WithList(
      this,
      [](ListView& lv) -> BOOL {
        lv.Refresh();
        return TRUE;
      },
      FALSE);
}

BOOL CListCtrl::Update(int nItem) { return RedrawItems(nItem, nItem); }

// Stores the pointer and returns the previous one, which remains the caller's to deal with. The
// scroll range is recomputed because the height of small images affects the row height.
CImageList* CListCtrl::SetImageList(CImageList* il, int type) {
  return WithList(
      this,
      [&](ListView& lv) -> CImageList* {
        if (type < 0 || type > 2) return nullptr;
        CImageList* old = std::exchange(lv.images[type], il);
        lv.UpdateScroll();
        return old;
      },
      static_cast<CImageList*>(nullptr));
}

CImageList* CListCtrl::GetImageList(int type) const {
  return WithList(
      this, [&](ListView& lv) -> CImageList* { return type >= 0 && type <= 2 ? lv.images[type] : nullptr; },
      static_cast<CImageList*>(nullptr));
}

namespace {
// Sorts a list of indices and moves the rows only afterwards, so less can refer to rows by their
// old index throughout. Equal rows keep their order.
template <typename Less>
void SortRows(ListView& lv, Less less) {
  std::vector<size_t> order(lv.rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), less);
  std::vector<Row> sorted;
  sorted.reserve(order.size());
  int mark = -1;
  for (size_t k = 0; k < order.size(); ++k) {
    // The anchor follows its row: if the new order is 2, 0, 1 and the mark was 0, it becomes 1.
    if (static_cast<int>(order[k]) == lv.mark) mark = static_cast<int>(k);
    sorted.push_back(std::move(lv.rows[order[k]]));
  }
  lv.rows = std::move(sorted);
  lv.mark = mark;
  lv.Refresh();
}
}  // namespace

BOOL CListCtrl::SortItems(PFNLVCOMPARE pfn, DWORD_PTR data) {
  if (!pfn) return FALSE;
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        // The callback compares the rows' data values, which are collected beforehand and
        // addressed by the old index. A negative result puts the first one earlier.
        std::vector<LPARAM> keys;
        for (const Row& r : lv.rows) keys.push_back(r.data);
        SortRows(lv, [&](size_t a, size_t b) { return pfn(keys[a], keys[b], static_cast<LPARAM>(data)) < 0; });
        return TRUE;
      },
      FALSE);
}

BOOL CListCtrl::SortItemsEx(PFNLVCOMPARE pfn, DWORD_PTR data) {
  if (!pfn) return FALSE;
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        // Here the callback gets row indices instead of data. They stay valid during the sort
        // because no row moves until all comparisons are done, so the callback can fetch texts by
        // index.
        SortRows(lv, [&](size_t a, size_t b) {
          return pfn(static_cast<LPARAM>(a), static_cast<LPARAM>(b), static_cast<LPARAM>(data)) < 0;
        });
        return TRUE;
      },
      FALSE);
}

COLORREF CListCtrl::GetBkColor() const {
  return WithList(
      this,
      [](ListView& lv) -> COLORREF {
        // If no colour was set, the colour actually painted is returned instead of the CLR_DEFAULT
        // marker. GetTextColor, by contrast, returns its marker as it is.
        if (lv.bk != CLR_DEFAULT) return lv.bk;
        wxColour c = lv.GetBackgroundColour();
        return RGB(c.Red(), c.Green(), c.Blue());
      },
      COLORREF{CLR_NONE});
}

BOOL CListCtrl::SetBkColor(COLORREF cr) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        lv.bk = cr;
        lv.Refresh();
        return TRUE;
      },
      FALSE);
}

COLORREF CListCtrl::GetTextColor() const {
  return WithList(
      this, [](ListView& lv) { return lv.text_; }, COLORREF{CLR_DEFAULT});
}

BOOL CListCtrl::SetTextColor(COLORREF cr) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        lv.text_ = cr;
        lv.Refresh();
        return TRUE;
      },
      FALSE);
}

BOOL CListCtrl::SetTextBkColor(COLORREF cr) {
  return WithList(
      this,
      [&](ListView& lv) -> BOOL {
        // The starting background of every row in OnPaint, which custom drawing may replace per
        // row or cell. With CLR_DEFAULT or CLR_NONE the cells aren't filled.
        lv.textBk = cr;
        lv.Refresh();
        return TRUE;
      },
      FALSE);
}

// The argument isn't kept and the answer is constant; tips are triggered by OnMotion alone.
DWORD CListCtrl::SetHoverTime(DWORD) { return 400; }

LRESULT CListCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A left button message sent or posted to the list clicks at its point
  // (client coordinates), as the pointer's would; the focus stays where it
  // is. The pointer's own messages are acted on by the list's event handlers.
  if ((message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) && !(Current() && Current()->fromInput)) {
    WithList(
        this,
        [&](ListView& lv) {
          wxMouseEvent ev(message == WM_LBUTTONDOWN ? wxEVT_LEFT_DOWN : wxEVT_LEFT_UP);
          // The halves are read as signed numbers, so a point left of or above the window stays
          // negative: 0xFFFB becomes -5, not 65531.
          const wxPoint p(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
          ev.SetPosition(p);
          ev.SetShiftDown((wParam & MK_SHIFT) != 0);
          ev.SetControlDown((wParam & MK_CONTROL) != 0);
          if (p.y < 0 || p.y >= lv.HeaderHeight())  // not on the headings
            Guarded([&] { lv.Click(p, NM_CLICK, message == WM_LBUTTONDOWN, ev); });
          return 0;
        },
        0);
    return 0;
  }
  // Scroll messages sent by the program take the same path as the scroll bar's own events, with
  // ScrollTo correcting targets outside the list.
  if (message == WM_VSCROLL) {
    WithList(
        this,
        [&](ListView& lv) {
          switch (LOWORD(wParam)) {
            case SB_TOP:
              lv.ScrollTo(0);
              break;
            case SB_BOTTOM:
              lv.ScrollTo(static_cast<int>(lv.rows.size()));
              break;
            case SB_LINEUP:
              lv.ScrollTo(lv.top - 1);
              break;
            case SB_LINEDOWN:
              lv.ScrollTo(lv.top + 1);
              break;
            case SB_PAGEUP:
              lv.ScrollTo(lv.top - lv.PerPage());
              break;
            case SB_PAGEDOWN:
              lv.ScrollTo(lv.top + lv.PerPage());
              break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK:
              // The position is a row index, as the scroll bar counts rows. The message carries it
              // in 16 bits, read here as signed, so it reaches no further than 32767.
              lv.ScrollTo(static_cast<short>(HIWORD(wParam)));
              break;
            default:
              break;
          }
          return 0;
        },
        0);
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}
