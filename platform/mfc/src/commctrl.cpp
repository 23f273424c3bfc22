// The common controls: image lists, tabs, up-down, track bar, date and time
// picker and tool tips, and the registration of the common window classes.
// The list view and the tree view have units of their own.
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/imaglist.h>
#include <wx/notebook.h>
#include <wx/frame.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/control.h>
#include <wx/settings.h>
#include <wx/dcbuffer.h>
#include <wx/renderer.h>
#include <wx/timer.h>
#include <wx/timectrl.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include <afxcmn.h>
#include <afxdb.h>
#include "commctrl_impl.h"

using namespace mfc::detail;

// Puts MFC's image list, tab, up-down, track bar, date and time picker and tool tip classes on top
// of wxWidgets widgets. Methods hand their widget work to OnGui, check that the handle is live or
// the widget is of the expected type, and otherwise return a neutral value. State that the wx
// widget does not hold, such as an up-down range or a picker's full moment, sits in the handle's
// props map under string keys. User input arrives as wx events, is translated by the bind
// functions of the Register functions, and goes to the parent window as scroll or notify messages.
// Those functions describe how each window class is created, so RegisterCommonControls has to run
// before such controls are created.
IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CDateTimeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)

// ---------------------------------------------------------------- image lists

struct MfcImageList {
  wxImageList list;
  COLORREF bk = CLR_NONE;
};

namespace mfc::detail {
// Gives null both for a null CImageList and for one whose list has not been created, so callers
// need a single test.
wxImageList* WxImages(CImageList* il) { return il && il->m_hImageList ? &il->m_hImageList->list : nullptr; }
}  // namespace mfc::detail

CImageList::~CImageList() { DeleteImageList(); }

// Any list already held is freed first, so Create can be called again on the same object; indexes
// from the old list mean nothing afterwards. The last parameter, the growth step, is ignored
// because the wx list grows by itself.
BOOL CImageList::Create(int cx, int cy, UINT nFlags, int nInitial, int) {
  return OnGui([&]() -> BOOL {
    DeleteImageList();
    m_hImageList = new MfcImageList;
    m_hImageList->list.Create(cx, cy, (nFlags & ILC_MASK) != 0, nInitial);
    return TRUE;
  });
}

// A strip of images side by side, each cx wide, from a bitmap resource.
BOOL CImageList::Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask) {
  CBitmap bmp;
  if (!bmp.LoadBitmap(nBitmapID)) return FALSE;
  BITMAP info{};
  bmp.GetBitmap(&info);
  // The height of the list comes from the bitmap, and the list starts empty so that the first
  // image of the strip gets index 0.
  if (!Create(cx, info.bmHeight, ILC_MASK, 0, nGrow)) return FALSE;
  return Add(&bmp, crMask) >= 0 || info.bmWidth < cx ? TRUE : FALSE;
}

// Returns FALSE when there is nothing to delete, which makes it harmless to call twice. The
// pointer is cleared so that the destructor does not free the list again.
BOOL CImageList::DeleteImageList() {
  if (!m_hImageList) return FALSE;
  OnGui([&] { delete m_hImageList; });
  m_hImageList = nullptr;
  return TRUE;
}

namespace {
// A fully transparent image that stands in where there is no usable picture. Sizes below 1 are
// raised to 1, since a wxImage cannot have a zero side.
wxBitmap Blank(int cx, int cy) {
  wxImage img(std::max(cx, 1), std::max(cy, 1));
  img.InitAlpha();
  // InitAlpha leaves the pixels opaque, so each one has to be set to 0 by hand.
  for (int y = 0; y < img.GetHeight(); ++y)
    for (int x = 0; x < img.GetWidth(); ++x) img.SetAlpha(x, y, 0);
  return wxBitmap(img);
}

// Scales an image to the list's size when it differs (an icon of another size).
wxBitmap Fit(const wxBitmap& b, int cx, int cy) {
  if (!b.IsOk()) return Blank(cx, cy);
  if (b.GetWidth() == cx && b.GetHeight() == cy) return b;
  return wxBitmap(b.ConvertToImage().Rescale(cx, cy, wxIMAGE_QUALITY_HIGH));
}
}  // namespace

int CImageList::Add(HICON hIcon) {
  return OnGui([&]() -> int {
    if (!m_hImageList) return -1;
    int cx = 0, cy = 0;
    m_hImageList->list.GetSize(0, cx, cy);
    const wxBitmap* icon = IconOf(hIcon);
    // A missing icon still adds a blank image. The indexes of images added later therefore stay
    // where the caller expects them.
    return m_hImageList->list.Add(icon ? Fit(*icon, cx, cy) : Blank(cx, cy));
  });
}

// A bitmap as wide as several images adds them all, left to right; pixels
// of the mask colour are transparent.
int CImageList::Add(CBitmap* pbmImage, COLORREF crMask) {
  return OnGui([&]() -> int {
    if (!m_hImageList) return -1;
    int cx = 0, cy = 0;
    m_hImageList->list.GetSize(0, cx, cy);
    const wxBitmap* b = pbmImage ? BitmapOf(static_cast<HBITMAP>(pbmImage->m_hObject)) : nullptr;
    if (!b || !b->IsOk()) return m_hImageList->list.Add(Blank(cx, cy));
    wxImage img = b->ConvertToImage();
    // CLR_NONE and CLR_DEFAULT are markers and not colours, so no mask is set for them.
    if (crMask != CLR_NONE && crMask != CLR_DEFAULT)
      img.SetMaskColour(GetRValue(crMask), GetGValue(crMask), GetBValue(crMask));
    int first = -1;
    // Only whole images are counted: a bitmap 70 wide with cx 16 gives 4 images and the last 6
    // columns are left out. One narrower than cx still gives 1, which Fit then stretches to full
    // width.
    int n = std::max(1, img.GetWidth() / std::max(cx, 1));
    for (int i = 0; i < n; ++i) {
      // The width is cut to what remains of the bitmap, because GetSubImage requires a rectangle
      // that lies inside the image.
      wxImage part = img.GetSubImage(wxRect(i * cx, 0, std::min(cx, img.GetWidth() - i * cx), img.GetHeight()));
      int at = m_hImageList->list.Add(Fit(wxBitmap(part), cx, cy));
      // The caller gets the index of the first image added; the others follow it in order.
      if (first < 0) first = at;
    }
    return first;
  });
}

// Takes cx * cy pixels, row by row from the top, with red in bits 16 to 23, green in 8 to 15 and
// blue in 0 to 7. For example, 0x00FF8000 becomes red 255, green 128, blue 0. The top byte is
// ignored, so the image is opaque.
int CImageList::AddPixels_(const DWORD* pixels, int cx, int cy) {
  return OnGui([&]() -> int {
    if (!m_hImageList || !pixels) return -1;
    wxImage img(cx, cy);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x) {
        DWORD p = pixels[y * cx + x];
        img.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
      }
    return m_hImageList->list.Add(wxBitmap(img));
  });
}

BOOL CImageList::Remove(int nImage) {
  return OnGui([&]() -> BOOL {
    if (!m_hImageList) return FALSE;
    // A negative index clears the whole list, as -1 does on Windows.
    if (nImage < 0) return m_hImageList->list.RemoveAll() ? TRUE : FALSE;
    return m_hImageList->list.Remove(nImage) ? TRUE : FALSE;
  });
}

int CImageList::GetImageCount() const {
  return OnGui([&]() -> int { return m_hImageList ? m_hImageList->list.GetImageCount() : 0; });
}

// The two outputs are written only when a list exists; on FALSE they keep the caller's values.
BOOL CImageList::GetImageSize_(int* cx, int* cy) const {
  return OnGui([&]() -> BOOL {
    if (!m_hImageList) return FALSE;
    wxSize s = m_hImageList->list.GetSize();
    *cx = s.x;
    *cy = s.y;
    return TRUE;
  });
}

// Stores the colour and returns the one before it, CLR_NONE at first. The wx list itself is not
// told about it.
COLORREF CImageList::SetBkColor(COLORREF cr) {
  if (!m_hImageList) return CLR_NONE;
  return std::exchange(m_hImageList->bk, cr);
}

// ---- the drag image

namespace {

// State of the one drag in progress. The bitmap and hot spot are set by BeginDrag, the origin and
// window by DragEnter, and EndDrag clears the window and bitmap.
struct DragImage {
  wxBitmap bitmap;
  wxPoint hotspot;
  wxPoint origin;  // the lock window's screen origin
  wxFrame* window = nullptr;
};

// A single instance shared by all the drag functions, so there can be only one drag image at a
// time, whichever list it came from.
DragImage& Drag() {
  static DragImage d;
  return d;
}

void PlaceDrag(int x, int y) {
  DragImage& d = Drag();
  // Turns a point relative to the lock window into a screen position for the frame's corner. With
  // origin (100, 50), point (30, 20) and hot spot (8, 8) the frame goes to (122, 62), which keeps
  // the hot spot under the pointer.
  if (d.window) d.window->Move(d.origin.x + x - d.hotspot.x, d.origin.y + y - d.hotspot.y);
}

}  // namespace

extern "C" BOOL ImageList_BeginDrag(HIMAGELIST himl, int i, int dx, int dy) {
  return OnGui([&]() -> BOOL {
    if (!himl || i < 0 || i >= himl->list.GetImageCount()) return FALSE;
    // Ends an earlier drag before taking the new image. Otherwise DragEnter would find the old
    // window still there and go on showing the old picture.
    ImageList_EndDrag();
    Drag().bitmap = himl->list.GetBitmap(i);
    Drag().hotspot = wxPoint(dx, dy);
    return Drag().bitmap.IsOk() ? TRUE : FALSE;
  });
}

extern "C" BOOL ImageList_DragEnter(HWND lock, int x, int y) {
  return OnGui([&]() -> BOOL {
    DragImage& d = Drag();
    // The bitmap is valid only between BeginDrag and EndDrag, so this refuses an enter without a
    // begin.
    if (!d.bitmap.IsOk()) return FALSE;
    // Without a live lock window the points are taken as screen coordinates. The origin is read
    // anew on each enter, so a drag can pass from one window to another.
    d.origin = IsLive(lock) ? lock->wx->GetScreenPosition() : wxPoint(0, 0);
    // The frame is made on the first enter of a drag and reused afterwards; DragLeave only hides
    // it.
    if (!d.window) {
      d.window = new wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP | wxBORDER_NONE | wxFRAME_TOOL_WINDOW);
      new wxStaticBitmap(d.window, wxID_ANY, d.bitmap, wxPoint(0, 0));
      d.window->SetClientSize(d.bitmap.GetWidth(), d.bitmap.GetHeight());
    }
    PlaceDrag(x, y);
    // Showing the frame must not activate it, or the window that runs the drag would lose its
    // activation.
    d.window->ShowWithoutActivating();
    return TRUE;
  });
}

extern "C" BOOL ImageList_DragMove(int x, int y) {
  return OnGui([&]() -> BOOL {
    if (!Drag().window) return FALSE;
    PlaceDrag(x, y);
    return TRUE;
  });
}

extern "C" BOOL ImageList_DragLeave(HWND) {
  return OnGui([&]() -> BOOL {
    if (Drag().window) Drag().window->Hide();
    return TRUE;
  });
}

extern "C" BOOL ImageList_DragShowNolock(BOOL fShow) {
  return OnGui([&]() -> BOOL {
    if (!Drag().window) return FALSE;
    if (fShow) Drag().window->ShowWithoutActivating();
    else Drag().window->Hide();
    return TRUE;
  });
}

extern "C" void ImageList_EndDrag(void) {
  OnGui([&] {
    DragImage& d = Drag();
    if (d.window) {
      d.window->Hide();
      // Destroy on a wx top-level window puts off the actual deletion, so the pointer is dropped
      // here at once and nobody uses the dying frame.
      d.window->Destroy();
    }
    d.window = nullptr;
    // An invalid bitmap marks that no drag is active, which is what DragEnter tests.
    d.bitmap = wxBitmap();
  });
}

BOOL CImageList::BeginDrag(int nImage, CPoint ptHotSpot) {
  return ImageList_BeginDrag(m_hImageList, nImage, ptHotSpot.x, ptHotSpot.y);
}
BOOL CImageList::DragEnter(CWnd* pWndLock, CPoint point) {
  return ImageList_DragEnter(pWndLock ? pWndLock->m_hWnd : nullptr, point.x, point.y);
}
BOOL CImageList::DragMove(CPoint pt) { return ImageList_DragMove(pt.x, pt.y); }
BOOL CImageList::DragLeave(CWnd* pWndLock) { return ImageList_DragLeave(pWndLock ? pWndLock->m_hWnd : nullptr); }
void CImageList::EndDrag() { ImageList_EndDrag(); }
BOOL CImageList::DragShowNolock(BOOL bShow) { return ImageList_DragShowNolock(bShow); }

// ---------------------------------------------------------------- tabs

int CTabCtrl::GetItemCount() const {
  return OnGui([&]() -> int {
    auto* nb = As<wxNotebook>(this);
    return nb ? static_cast<int>(nb->GetPageCount()) : 0;
  });
}

int CTabCtrl::GetCurSel() const {
  return OnGui([&]() -> int {
    auto* nb = As<wxNotebook>(this);
    return nb ? nb->GetSelection() : -1;
  });
}

int CTabCtrl::SetCurSel(int nItem) {
  return OnGui([&]() -> int {
    auto* nb = As<wxNotebook>(this);
    if (!nb || nItem < 0 || nItem >= static_cast<int>(nb->GetPageCount())) return -1;
    // ChangeSelection, unlike SetSelection, sends no page-change events, so a selection made by
    // the program is not mistaken for the user's. It returns the tab selected before.
    return nb->ChangeSelection(static_cast<size_t>(nItem));
  });
}

BOOL CTabCtrl::GetItem(int nItem, TCITEM* item) const {
  return OnGui([&]() -> BOOL {
    auto* nb = As<wxNotebook>(this);
    if (!nb || !item || nItem < 0 || nItem >= static_cast<int>(nb->GetPageCount())) return FALSE;
    // Text is the only part exchanged with the notebook; the other fields of the item are left as
    // the caller set them.
    if (item->mask & TCIF_TEXT)
      CopyText(FromWx(nb->GetPageText(static_cast<size_t>(nItem))), item->pszText, item->cchTextMax);
    return TRUE;
  });
}

BOOL CTabCtrl::SetItem(int nItem, TCITEM* item) {
  return OnGui([&]() -> BOOL {
    auto* nb = As<wxNotebook>(this);
    if (!nb || !item || nItem < 0 || nItem >= static_cast<int>(nb->GetPageCount())) return FALSE;
    if (item->mask & TCIF_TEXT) nb->SetPageText(static_cast<size_t>(nItem), ToWx(item->pszText));
    return TRUE;
  });
}

LONG CTabCtrl::InsertItem(int nItem, LPCTSTR text) {
  return OnGui([&]() -> LONG {
    auto* nb = As<wxNotebook>(this);
    if (!nb) return -1;
    // Positions out of range are brought into it: with 3 tabs, 10 inserts at 3 and -5 inserts at
    // 0. The result is the position really used.
    size_t at = std::min<size_t>(static_cast<size_t>(std::max(nItem, 0)), nb->GetPageCount());
    // A notebook tab needs a page window, so each tab gets an empty panel as its page. DeletePage
    // later destroys that panel along with the tab.
    nb->InsertPage(at, new wxPanel(nb, wxID_ANY, wxDefaultPosition, wxSize(1, 1)), ToWx(text));
    return static_cast<LONG>(at);
  });
}

BOOL CTabCtrl::DeleteItem(int nItem) {
  return OnGui([&]() -> BOOL {
    auto* nb = As<wxNotebook>(this);
    if (!nb || nItem < 0 || nItem >= static_cast<int>(nb->GetPageCount())) return FALSE;
    return nb->DeletePage(static_cast<size_t>(nItem)) ? TRUE : FALSE;
  });
}

// ---------------------------------------------------------------- up-down

namespace {

// Reads a whole number from the window's props, or the default when the key was never set. The
// handle must be live, since it is used without a test.
int Prop(HWND h, const char* key, int dflt) {
  auto it = h->props.find(key);
  return it == h->props.end() ? dflt : static_cast<int>(it->second);
}

// The buddy is kept as a plain handle and may be destroyed before the arrows, so it is checked on
// each use and reads as null once it is gone.
HWND BuddyOf(HWND h) {
  auto it = h->props.find("ud.buddy");
  HWND b = it == h->props.end() ? nullptr : reinterpret_cast<HWND>(it->second);
  return IsLive(b) ? b : nullptr;
}

// Writes the position into the buddy, only with UDS_SETBUDDYINT. Base 16 pads to four digits, so
// 255 shows as 0x00FF; in base 10 it shows as 255.
void ShowBuddyInt(HWND h) {
  HWND b = BuddyOf(h);
  if (!b || !(h->style & UDS_SETBUDDYINT)) return;
  CString s;
  int pos = Prop(h, "ud.pos", 0);
  if (Prop(h, "ud.base", 10) == 16) s.Format(L"0x%04X", pos);
  else s.Format(L"%d", pos);
  CWnd::FromHandle(b)->SetWindowTextW(s);
}

// Puts the arrows against the buddy, as UDS_ALIGNRIGHT and UDS_ALIGNLEFT do.
void AlignToBuddy(HWND h) {
  HWND b = BuddyOf(h);
  if (!b || !(h->style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  wxRect r = b->wx->GetRect();
  // The arrows keep their own width within 12 to 18 pixels. With a buddy 60 wide at x 10 and
  // arrows 16 wide, UDS_ALIGNRIGHT leaves the buddy 44 wide and puts the arrows at x 54, so the
  // pair fills the buddy's old rectangle.
  int w = std::max(h->wx->GetSize().x, 12);
  w = std::min(w, 18);
  if (h->style & UDS_ALIGNRIGHT) {
    b->wx->SetSize(r.x, r.y, r.width - w, r.height);
    h->wx->SetSize(r.x + r.width - w, r.y, w, r.height);
  } else {
    b->wx->SetSize(r.x + w, r.y, r.width - w, r.height);
    h->wx->SetSize(r.x, r.y, w, r.height);
  }
}

void SetBuddyHandle(HWND h, HWND b) {
  // The handle is stored first because both calls below find the buddy through the props. A null
  // handle detaches the buddy and makes them do nothing.
  h->props["ud.buddy"] = reinterpret_cast<intptr_t>(b);
  AlignToBuddy(h);
  ShowBuddyInt(h);
}

// One step of the arrows: ask the parent, move the position, update the buddy, then send the
// scroll messages. The order lets the parent refuse the step before anything changes, and lets its
// scroll handler see the new position and text.
void PressSpin(HWND h, bool up) {
  // Until a range is set, the lower end is 100 and the upper end 0, the defaults of the Windows
  // control.
  int lo = Prop(h, "ud.lo", 100), hi = Prop(h, "ud.hi", 0), pos = Prop(h, "ud.pos", 0);
  NMUPDOWN nm{};
  nm.iPos = pos;
  // Up moves towards the upper end, which may be the smaller number. With range 0 to 100 up gives
  // +1; with the default 100 to 0 it gives -1.
  nm.iDelta = (up == (hi >= lo)) ? 1 : -1;
  nm.hdr.code = UDN_DELTAPOS;
  // A nonzero answer cancels the step. The parent may also destroy the control while handling the
  // notice, so the handle is tested again before use.
  if (NotifyParentNm(h, &nm.hdr) || !IsLive(h)) return;
  int mn = std::min(lo, hi), mx = std::max(lo, hi);
  // The delta is read after the notice, so a value the parent wrote into nm.iDelta counts. The sum
  // is made in long long so that a large delta cannot overflow.
  long long next = static_cast<long long>(pos) + nm.iDelta;
  // Past an end the position wraps to the other end or stops there: in 0 to 10, a step up from 10
  // gives 0 with UDS_WRAP and 10 without.
  if (next < mn) next = (h->style & UDS_WRAP) ? mx : mn;
  else if (next > mx) next = (h->style & UDS_WRAP) ? mn : mx;
  h->props["ud.pos"] = static_cast<int>(next);
  ShowBuddyInt(h);
  HWND parent = HandleOf(h->wx->GetParent());
  if (!parent) return;
  UINT msg = (h->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  Dispatch(parent, msg, MAKEWPARAM(SB_THUMBPOSITION, static_cast<int>(next)), reinterpret_cast<LPARAM>(h));
  // The first message may have destroyed either window, so both are checked before the closing one
  // is sent.
  if (IsLive(parent) && IsLive(h))
    Dispatch(parent, msg, MAKEWPARAM(SB_ENDSCROLL, static_cast<int>(next)), reinterpret_cast<LPARAM>(h));
}

// The up-down control's face: two arrow buttons, each half of the control
// (up over down, or left beside right with UDS_HORZ), drawn at any size.
// Holding a button repeats its press.
class ArrowPair : public wxControl {
 public:
  ArrowPair(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, bool horizontal)
      : wxControl(parent, id, pos, size, wxBORDER_NONE), horizontal_(horizontal), repeat_(this) {
    // wxAutoBufferedPaintDC requires this background style, and it also prevents a separate erase
    // that would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ArrowPair::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &ArrowPair::OnDown, this);
    // The second of two quick clicks arrives as a double click instead of a button down. Without
    // this binding it would be lost.
    Bind(wxEVT_LEFT_DCLICK, &ArrowPair::OnDown, this);
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { Release(); });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) { Release(); });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { Release(); });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (pressed_ == 0) return;
      // The timer is started again before onPress runs, because the press can reach parent code
      // that destroys this control. No member may be touched after that call.
      repeat_.Start(80, wxTIMER_ONE_SHOT);
      if (onPress) onPress(repeatUp_);
    });
  }
  ~ArrowPair() override { repeat_.Stop(); }

  // Called once for each press and once for each repeat, with true for a step up. It may be empty,
  // so it is tested before each call.
  std::function<void(bool up)> onPress;
  // Refusing focus leaves the caret in the buddy's text while the arrows are clicked.
  bool AcceptsFocus() const override { return false; }

 protected:
  wxSize DoGetBestSize() const override { return horizontal_ ? wxSize(32, 16) : wxSize(16, 24); }

 private:
  // The first half (up, or left for a horizontal control) and the second.
  wxRect Half(bool first) const {
    const wxSize size = GetClientSize();
    if (horizontal_) {
      const int w = size.x / 2;
      return first ? wxRect(0, 0, w, size.y) : wxRect(w, 0, size.x - w, size.y);
    }
    const int h = size.y / 2;
    return first ? wxRect(0, 0, size.x, h) : wxRect(0, h, size.x, size.y - h);
  }
  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    for (int half = 0; half < 2; ++half) {
      const bool first = half == 0;
      const wxRect r = Half(first);
      const int flags = (pressed_ == (first ? 1 : -1)) ? int(wxCONTROL_PRESSED) : 0;
      wxRendererNative::Get().DrawPushButton(this, dc, r, flags | (IsEnabled() ? 0 : int(wxCONTROL_DISABLED)));
      const int cx = r.x + r.width / 2, cy = r.y + r.height / 2;
      // The arrow's half width is a quarter of the button's shorter side, at least 2. An upper
      // button of 16 by 12 gives a = 3 and centre (8, 6), so the triangle runs from (5, 7) and
      // (11, 7) to its tip at (8, 4).
      const int a = std::max(2, std::min(r.width, r.height) / 4);
      wxPoint tri[3];
      if (horizontal_) {
        const int d = first ? -1 : 1;  // left, right
        tri[0] = wxPoint(cx - d * a / 2, cy - a);
        tri[1] = wxPoint(cx - d * a / 2, cy + a);
        tri[2] = wxPoint(cx + d * a / 2 + d, cy);
      } else {
        const int d = first ? -1 : 1;  // up, down
        tri[0] = wxPoint(cx - a, cy - d * a / 2);
        tri[1] = wxPoint(cx + a, cy - d * a / 2);
        tri[2] = wxPoint(cx, cy + d * a / 2 + d);
      }
      const wxColour ink = IsEnabled() ? GetForegroundColour() : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
      dc.SetPen(wxPen(ink));
      dc.SetBrush(wxBrush(ink));
      dc.DrawPolygon(3, tri);
    }
  }
  void OnDown(wxMouseEvent& ev) {
    if (!IsEnabled()) return;
    // The first half is up (vertical) or left (horizontal: the down press).
    const bool first = Half(true).Contains(ev.GetPosition());
    // The halves swap meaning with the direction: the top button steps up, but the left one steps
    // down and the right one up.
    const bool up = horizontal_ ? !first : first;
    pressed_ = first ? 1 : -1;
    repeatUp_ = up;
    Refresh();
    // The first repeat waits 400 ms, so that a plain click counts once; later ones follow every 80
    // ms. The timer is started before onPress for the same reason as in the timer handler.
    repeat_.Start(400, wxTIMER_ONE_SHOT);
    if (onPress) onPress(up);
  }
  // Ends a press on button up, when the pointer leaves and on lost capture. These can follow one
  // another, so it does nothing when no half is pressed.
  void Release() {
    if (pressed_ == 0) return;
    pressed_ = 0;
    repeat_.Stop();
    Refresh();
  }

  bool horizontal_;
  int pressed_ = 0;  // 1 the first half, -1 the second
  bool repeatUp_ = false;
  wxTimer repeat_;
};

// Describes the up-down class in three parts: how to make the widget, how to connect it to its
// handle, and which MFC object stands for it.
void RegisterUpDown() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* { return new ArrowPair(p, id, pos, size, (style & UDS_HORZ) != 0); };
  k.bind = [](HWND h) {
    if (auto* arrows = dynamic_cast<ArrowPair*>(h->wx))
      arrows->onPress = [h](bool up) {
        // The lambda holds only the handle, which may die before the widget's last event, hence
        // the check on each press.
        if (IsLive(h)) Guarded([&] { PressSpin(h, up); });
      };
    if (h->style & UDS_AUTOBUDDY) {
      // The buddy is the window created just before the control.
      HWND prev = nullptr;
      // The children are listed in order of creation, so the last handle met before the control
      // itself is the wanted one. Children without a handle and top-level windows are passed over.
      for (wxWindow* c : h->wx->GetParent()->GetChildren()) {
        if (c == h->wx) break;
        if (HWND ch = HandleOf(c); ch && !ch->topLevel) prev = ch;
      }
      if (prev) SetBuddyHandle(h, prev);
    }
  };
  k.object = [] { return std::make_unique<CSpinButtonCtrl>(); };
  RegisterControlKind(UPDOWN_CLASS, k);
}

}  // namespace

BOOL CSpinButtonCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControlAs(this, UPDOWN_CLASS, dwStyle, rect, pParentWnd, nID);
}

void CSpinButtonCtrl::SetRange(short nLower, short nUpper) { SetRange32(nLower, nUpper); }

void CSpinButtonCtrl::SetRange32(int nLower, int nUpper) {
  OnGui([&] {
    if (!IsLive(m_hWnd)) return;
    m_hWnd->props["ud.lo"] = nLower;
    m_hWnd->props["ud.hi"] = nUpper;
    int pos = Prop(m_hWnd, "ud.pos", 0);
    // The ends are sorted first because std::clamp needs its low bound not above its high one, and
    // a reversed range is allowed here. The buddy's text is not rewritten.
    m_hWnd->props["ud.pos"] = std::clamp(pos, std::min(nLower, nUpper), std::max(nLower, nUpper));
  });
}

DWORD CSpinButtonCtrl::GetRange() const {
  int lo = 0, hi = 0;
  GetRange(lo, hi);
  // The upper end goes in the low word and the lower end in the high word: a range of 0 to 100
  // gives 0x00000064. Ends that do not fit in 16 bits are cut, so GetRange with two references is
  // the one for wide ranges.
  return static_cast<DWORD>(MAKELONG(static_cast<short>(hi), static_cast<short>(lo)));
}

void CSpinButtonCtrl::GetRange(int& lower, int& upper) const {
  OnGui([&] {
    lower = IsLive(m_hWnd) ? Prop(m_hWnd, "ud.lo", 100) : 0;
    upper = IsLive(m_hWnd) ? Prop(m_hWnd, "ud.hi", 0) : 0;
  });
}

int CSpinButtonCtrl::SetPos(int nPos) {
  return OnGui([&]() -> int {
    if (!IsLive(m_hWnd)) return 0;
    int lo = Prop(m_hWnd, "ud.lo", 100), hi = Prop(m_hWnd, "ud.hi", 0);
    int old = Prop(m_hWnd, "ud.pos", 0);
    // A position outside the range is stored as the nearest end: 25 in 0 to 10 becomes 10. The
    // previous position is returned, and the parent gets no scroll message.
    m_hWnd->props["ud.pos"] = std::clamp(nPos, std::min(lo, hi), std::max(lo, hi));
    ShowBuddyInt(m_hWnd);
    return old;
  });
}

int CSpinButtonCtrl::GetPos() const { return GetPos32(nullptr); }

// With a number-showing buddy the position is read back from its text, as
// the platform does (a typed value counts).
int CSpinButtonCtrl::GetPos32(BOOL* lpbError) const {
  return OnGui([&]() -> int {
    if (lpbError) *lpbError = FALSE;
    if (!IsLive(m_hWnd)) return 0;
    int pos = Prop(m_hWnd, "ud.pos", 0);
    HWND b = BuddyOf(m_hWnd);
    if (b && (m_hWnd->style & UDS_SETBUDDYINT)) {
      CString s;
      CWnd::FromHandle(b)->GetWindowTextW(s);
      wchar_t* end = nullptr;
      long v = std::wcstol(s.GetString(), &end, Prop(m_hWnd, "ud.base", 10) == 16 ? 16 : 10);
      // The whole text must be a number. An empty text or "12a" sets the error flag and leaves the
      // stored position as the result. Base 16 also accepts the 0x prefix that ShowBuddyInt
      // writes.
      if (end && end != s.GetString() && *end == 0) {
        int lo = Prop(m_hWnd, "ud.lo", 100), hi = Prop(m_hWnd, "ud.hi", 0);
        pos = std::clamp<int>(static_cast<int>(v), std::min(lo, hi), std::max(lo, hi));
        // The value read is stored even though the method is const, so that the next arrow press
        // starts from what the user typed. Typing 150 in a range of 0 to 100 stores 100.
        m_hWnd->props["ud.pos"] = pos;
      } else if (lpbError) {
        *lpbError = TRUE;
      }
    }
    return pos;
  });
}

CWnd* CSpinButtonCtrl::SetBuddy(CWnd* pWndBuddy) {
  return OnGui([&]() -> CWnd* {
    if (!IsLive(m_hWnd)) return nullptr;
    HWND old = BuddyOf(m_hWnd);
    // The old buddy is read before this line because SetBuddyHandle overwrites it.
    SetBuddyHandle(m_hWnd, pWndBuddy ? pWndBuddy->m_hWnd : nullptr);
    return old ? CWnd::FromHandle(old) : nullptr;
  });
}

CWnd* CSpinButtonCtrl::GetBuddy() const {
  return OnGui([&]() -> CWnd* {
    HWND b = IsLive(m_hWnd) ? BuddyOf(m_hWnd) : nullptr;
    return b ? CWnd::FromHandle(b) : nullptr;
  });
}

UINT CSpinButtonCtrl::SetBase(int nBase) {
  return OnGui([&]() -> UINT {
    // Bases other than 10 and 16 are refused with 0, which cannot be confused with an earlier
    // base.
    if (!IsLive(m_hWnd) || (nBase != 10 && nBase != 16)) return 0;
    UINT old = static_cast<UINT>(Prop(m_hWnd, "ud.base", 10));
    m_hWnd->props["ud.base"] = nBase;
    ShowBuddyInt(m_hWnd);
    return old;
  });
}

UINT CSpinButtonCtrl::GetBase() const {
  return OnGui([&]() -> UINT { return IsLive(m_hWnd) ? static_cast<UINT>(Prop(m_hWnd, "ud.base", 10)) : 0; });
}

// Does what a click on an arrow does, through the same PressSpin, so the parent gets the same
// notice and messages. A disabled control ignores it.
void CSpinButtonCtrl::Press_(bool up) {
  OnGui([&] {
    if (IsLive(m_hWnd) && m_hWnd->wx->IsEnabled()) PressSpin(m_hWnd, up);
  });
}

// ---------------------------------------------------------------- track bar

namespace {

// Reports a move to the parent as a scroll message, with the code in the low word, the position in
// the high word and the slider's handle in lParam. The direction is chosen by TBS_VERT.
void SendTrack(HWND h, UINT code, int pos) {
  HWND parent = HandleOf(h->wx->GetParent());
  if (!parent) return;
  UINT msg = (h->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  Dispatch(parent, msg, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(h));
}

void RegisterTrackBar() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    long f = (style & TBS_VERT) ? wxSL_VERTICAL : wxSL_HORIZONTAL;
    if (style & TBS_AUTOTICKS) f |= wxSL_AUTOTICKS;
    if (style & TBS_BOTH) f |= wxSL_BOTH;
    else if (style & TBS_TOP) f |= (style & TBS_VERT) ? wxSL_LEFT : wxSL_TOP;
    // A new slider runs from 0 to 100 and stands at 0 until SetRange and SetPos are called.
    return new wxSlider(p, id, 0, 0, 100, pos, size, f);
  };
  k.bind = [](HWND h) {
    auto on = [h](wxScrollEvent& ev) {
      if (!IsLive(h)) return;
      wxEventType t = ev.GetEventType();
      UINT code = t == wxEVT_SCROLL_LINEUP         ? TB_LINEUP
                  : t == wxEVT_SCROLL_LINEDOWN     ? TB_LINEDOWN
                  : t == wxEVT_SCROLL_PAGEUP       ? TB_PAGEUP
                  : t == wxEVT_SCROLL_PAGEDOWN     ? TB_PAGEDOWN
                  : t == wxEVT_SCROLL_TOP          ? TB_TOP
                  : t == wxEVT_SCROLL_BOTTOM       ? TB_BOTTOM
                  : t == wxEVT_SCROLL_THUMBTRACK   ? TB_THUMBTRACK
                  : t == wxEVT_SCROLL_THUMBRELEASE ? TB_THUMBPOSITION
                                                   : TB_ENDTRACK;
      int pos = ev.GetPosition();
      Guarded([&] {
        SendTrack(h, code, pos);
        // wx reports the release of the thumb as one event, while Windows code expects the final
        // position and then the end of tracking, so two messages are sent. The first may destroy
        // the slider.
        if (code == TB_THUMBPOSITION && IsLive(h)) SendTrack(h, TB_ENDTRACK, 0);
      });
    };
    for (auto t : {wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN,
                   wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE})
      h->wx->Bind(t, on);
  };
  k.object = [] { return std::make_unique<CSliderCtrl>(); };
  RegisterControlKind(TRACKBAR_CLASS, k);
}

// Runs fn on the slider behind the window, or returns dflt when there is none. R is taken from
// dflt alone, which is why setters with no result pass 0 and return 0.
template <typename R, typename F>
R WithSlider(const CWnd* w, R dflt, F&& fn) {
  return OnGui([&]() -> R {
    auto* s = As<wxSlider>(w);
    return s ? fn(*s) : dflt;
  });
}

}  // namespace

BOOL CSliderCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControlAs(this, TRACKBAR_CLASS, dwStyle, rect, pParentWnd, nID);
}
void CSliderCtrl::SetRange(int nMin, int nMax, BOOL) {
  WithSlider(this, 0, [&](wxSlider& s) {
    s.SetRange(nMin, nMax);
    return 0;
  });
}
void CSliderCtrl::GetRange(int& nMin, int& nMax) const {
  nMin = GetRangeMin();
  nMax = GetRangeMax();
}
// wx sets both ends together, so changing one end reads the other back and passes it along.
void CSliderCtrl::SetRangeMin(int nMin, BOOL b) { SetRange(nMin, GetRangeMax(), b); }
void CSliderCtrl::SetRangeMax(int nMax, BOOL b) { SetRange(GetRangeMin(), nMax, b); }
int CSliderCtrl::GetRangeMin() const {
  return WithSlider(this, 0, [](wxSlider& s) { return s.GetMin(); });
}
int CSliderCtrl::GetRangeMax() const {
  return WithSlider(this, 0, [](wxSlider& s) { return s.GetMax(); });
}
int CSliderCtrl::GetPos() const {
  return WithSlider(this, 0, [](wxSlider& s) { return s.GetValue(); });
}
void CSliderCtrl::SetPos(int nPos) {
  WithSlider(this, 0, [&](wxSlider& s) {
    // The position is held within the range and the parent is not told; MoveTo_ is the call that
    // also sends the messages.
    s.SetValue(std::clamp(nPos, s.GetMin(), s.GetMax()));
    return 0;
  });
}
void CSliderCtrl::SetTicFreq(int nFreq) {
  WithSlider(this, 0, [&](wxSlider& s) {
    s.SetTickFreq(nFreq);
    // The frequency is stored beside the slider for GetTicFreq_, which reads it from the props and
    // gives 1 when none was set.
    m_hWnd->props["tb.freq"] = nFreq;
    return 0;
  });
}
int CSliderCtrl::GetTicFreq_() const {
  return WithSlider(this, 0, [&](wxSlider&) { return Prop(m_hWnd, "tb.freq", 1); });
}
BOOL CSliderCtrl::SetTic(int nTic) {
  return WithSlider(this, FALSE, [&](wxSlider& s) -> BOOL {
    s.SetTick(nTic);
    return TRUE;
  });
}
void CSliderCtrl::ClearTics(BOOL) {
  WithSlider(this, 0, [](wxSlider& s) {
    s.ClearTicks();
    return 0;
  });
}
int CSliderCtrl::SetLineSize(int nSize) {
  return WithSlider(this, 0, [&](wxSlider& s) {
    int o = s.GetLineSize();
    s.SetLineSize(nSize);
    return o;
  });
}
int CSliderCtrl::GetLineSize() const {
  return WithSlider(this, 0, [](wxSlider& s) { return s.GetLineSize(); });
}
int CSliderCtrl::SetPageSize(int nSize) {
  return WithSlider(this, 0, [&](wxSlider& s) {
    int o = s.GetPageSize();
    s.SetPageSize(nSize);
    return o;
  });
}
int CSliderCtrl::GetPageSize() const {
  return WithSlider(this, 0, [](wxSlider& s) { return s.GetPageSize(); });
}

void CSliderCtrl::MoveTo_(int nPos) {
  OnGui([&] {
    auto* s = As<wxSlider>(this);
    if (!s || !s->IsEnabled()) return;
    s->SetValue(std::clamp(nPos, s->GetMin(), s->GetMax()));
    // The handle is copied because a parent's handler may destroy this object between the
    // messages. The calls after the first send use only the local copies, and only while the
    // handle is live.
    HWND h = m_hWnd;
    // Sends the three messages of a drag in their usual order: tracking, final position, end of
    // tracking.
    SendTrack(h, TB_THUMBTRACK, s->GetValue());
    if (IsLive(h)) SendTrack(h, TB_THUMBPOSITION, s->GetValue());
    if (IsLive(h)) SendTrack(h, TB_ENDTRACK, 0);
  });
}

// ---------------------------------------------------------------- date and time picker
// The whole moment (date and time of day) lives with the window, whatever
// part the control shows, so that nothing set is lost.

namespace {

// Keys of the six stored parts, in the order year, month, day, hour, minute, second. The arrays v
// below rely on this order.
const char* kDt[] = {"dt.y", "dt.mo", "dt.d", "dt.h", "dt.mi", "dt.s"};

// Builds the moment from the stored parts and takes each missing one from the local clock, so a
// picker nobody has set follows the present time. The weekday and milliseconds stay 0.
SYSTEMTIME ReadMoment(HWND h) {
  SYSTEMTIME st{};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  st.wYear = static_cast<WORD>(Prop(h, kDt[0], tm.tm_year + 1900));
  // tm counts months from 0 and years from 1900, while SYSTEMTIME uses 1 for January and the full
  // year: tm_mon 2 is March, stored as 3.
  st.wMonth = static_cast<WORD>(Prop(h, kDt[1], tm.tm_mon + 1));
  st.wDay = static_cast<WORD>(Prop(h, kDt[2], tm.tm_mday));
  st.wHour = static_cast<WORD>(Prop(h, kDt[3], tm.tm_hour));
  st.wMinute = static_cast<WORD>(Prop(h, kDt[4], tm.tm_min));
  st.wSecond = static_cast<WORD>(Prop(h, kDt[5], tm.tm_sec));
  return st;
}

// Stores all six parts, then shows the widget its own half. A date picker thus keeps an hour it
// cannot display, and GetTime returns it.
void ShowMoment(HWND h, const SYSTEMTIME& st) {
  int v[] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  for (int i = 0; i < 6; ++i) h->props[kDt[i]] = v[i];
  wxDateTime dt(static_cast<wxDateTime::wxDateTime_t>(st.wDay), static_cast<wxDateTime::Month>(st.wMonth - 1), st.wYear,
                static_cast<wxDateTime::wxDateTime_t>(st.wHour), static_cast<wxDateTime::wxDateTime_t>(st.wMinute),
                static_cast<wxDateTime::wxDateTime_t>(st.wSecond));
  bool saved = h->notifySuppressed;
  // While the flag is set the change handler returns at once, so a value set by the program is not
  // reported as the user's. The earlier value is put back in case it was already set.
  h->notifySuppressed = true;
  if (auto* d = dynamic_cast<wxDatePickerCtrl*>(h->wx)) d->SetValue(dt);
  else if (auto* t = dynamic_cast<wxTimePickerCtrl*>(h->wx)) t->SetValue(dt);
  h->notifySuppressed = saved;
}

void NotifyMoment(HWND h) {
  NMDATETIMECHANGE nm{};
  nm.dwFlags = GDT_VALID;
  nm.st = ReadMoment(h);
  nm.nmhdr.code = DTN_DATETIMECHANGE;
  NotifyParentNm(h, &nm.nmhdr);
}

// DTS_TIMEFORMAT is made of several bits and shares one with DTS_UPDOWN, so a test for any bit
// would take an up-down date picker for a time picker.
bool TimeFormat(DWORD style) { return (style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT; }

// The toolkit's time picker is a text and a spin button. Given its size at
// creation it leaves both at its origin, the button over the text, and its
// button is wider than a Windows template leaves room for. The layer hides
// that button and puts arrows of the up-down control's kind against the
// right edge, as the Windows control shows them; a press goes to the hidden
// button, so the picker steps its time as before. The text takes the rest.
wxWindow* NewTimePicker(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size) {
  auto* picker = new wxTimePickerCtrl(parent, id, wxDefaultDateTime, pos, size);
  wxTextCtrl* text = nullptr;
  wxSpinButton* spin = nullptr;
  for (wxWindow* c : picker->GetChildren()) {
    if (auto* t = dynamic_cast<wxTextCtrl*>(c)) text = t;
    if (auto* b = dynamic_cast<wxSpinButton*>(c)) spin = b;
  }
  if (!text || !spin) return picker;  // a picker of the toolkit's own that lays itself out
  spin->Hide();
  auto* arrows = new ArrowPair(picker, wxID_ANY, wxDefaultPosition, wxDefaultSize, false);
  arrows->onPress = [spin](bool up) {
    wxSpinEvent ev(up ? wxEVT_SPIN_UP : wxEVT_SPIN_DOWN, spin->GetId());
    ev.SetEventObject(spin);
    // The event is processed directly on the spin button, so the picker's own handler runs just as
    // if the button had been pressed.
    spin->GetEventHandler()->ProcessEvent(ev);
  };
  auto layout = [picker, text, arrows] {
    const wxSize s = picker->GetClientSize();
    // The arrows take their best width of 16 but no more than half the picker: at 80 wide the text
    // gets 64, at 20 wide both get 10.
    const int w = std::min(arrows->GetBestSize().x, s.x / 2);
    text->SetSize(0, 0, s.x - w, s.y);
    arrows->SetSize(s.x - w, 0, w, s.y);
  };
  picker->Bind(wxEVT_SIZE, [layout](wxSizeEvent& ev) {
    layout();
    // Skip lets the picker's own size handling run as well.
    ev.Skip();
  });
  // The size given at creation was applied before the handler was bound, so the first layout is
  // done by hand.
  layout();
  return picker;
}

void RegisterDatePicker() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    if (TimeFormat(style)) return NewTimePicker(p, id, pos, size);
    return new wxDatePickerCtrl(p, id, wxDefaultDateTime, pos, size,
                                wxDP_DROPDOWN | ((style & DTS_SHOWNONE) ? wxDP_ALLOWNONE : 0));
  };
  // One handler serves both widgets, since wx sends a wxDateEvent for a date change and for a time
  // change.
  k.bind = [](HWND h) {
    auto changed = [h](wxDateEvent& ev) {
      if (!IsLive(h) || h->notifySuppressed) return;
      // Starts from the stored moment and replaces only the half on show. Choosing 5 May in a date
      // picker that holds 14:30 gives 5 May, 14:30.
      SYSTEMTIME st = ReadMoment(h);
      wxDateTime d = ev.GetDate();
      if (d.IsValid()) {
        if (TimeFormat(h->style)) {
          st.wHour = static_cast<WORD>(d.GetHour());
          st.wMinute = static_cast<WORD>(d.GetMinute());
          st.wSecond = static_cast<WORD>(d.GetSecond());
        } else {
          st.wYear = static_cast<WORD>(d.GetYear());
          st.wMonth = static_cast<WORD>(d.GetMonth() + 1);
          st.wDay = static_cast<WORD>(d.GetDay());
        }
        int v[] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
        // All six parts are written, so after the user's first change the hidden half no longer
        // follows the clock. They are stored before the notice because NotifyMoment reads them
        // back.
        for (int i = 0; i < 6; ++i) h->props[kDt[i]] = v[i];
      }
      Guarded([&] { NotifyMoment(h); });
    };
    h->wx->Bind(wxEVT_DATE_CHANGED, changed);
    h->wx->Bind(wxEVT_TIME_CHANGED, changed);
  };
  k.object = [] { return std::make_unique<CDateTimeCtrl>(); };
  RegisterControlKind(DATETIMEPICK_CLASS, k);
}

}  // namespace

BOOL CDateTimeCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControlAs(this, DATETIMEPICK_CLASS, dwStyle, rect, pParentWnd, nID);
}

DWORD CDateTimeCtrl::GetTime(LPSYSTEMTIME p) const {
  if (!p) return static_cast<DWORD>(GDT_ERROR);
  return OnGui([&]() -> DWORD {
    if (!IsLive(m_hWnd)) return static_cast<DWORD>(GDT_ERROR);
    *p = ReadMoment(m_hWnd);
    return GDT_VALID;
  });
}

DWORD CDateTimeCtrl::GetTime(CTime& t) const {
  SYSTEMTIME st{};
  DWORD r = GetTime(&st);
  // On failure t keeps its value, so the result has to be checked before it is used.
  if (r == GDT_VALID) t = CTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  return r;
}

BOOL CDateTimeCtrl::SetTime(LPSYSTEMTIME p) {
  return OnGui([&]() -> BOOL {
    if (!IsLive(m_hWnd) || !p) return FALSE;
    ShowMoment(m_hWnd, *p);
    return TRUE;
  });
}

BOOL CDateTimeCtrl::SetTime(const CTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.GetYear());
  st.wMonth = static_cast<WORD>(t.GetMonth());
  st.wDay = static_cast<WORD>(t.GetDay());
  st.wHour = static_cast<WORD>(t.GetHour());
  st.wMinute = static_cast<WORD>(t.GetMinute());
  st.wSecond = static_cast<WORD>(t.GetSecond());
  return SetTime(&st);
}

BOOL CDateTimeCtrl::SetTime(const CTime* t) { return t ? SetTime(*t) : FALSE; }

BOOL CDateTimeCtrl::SetFormat(LPCTSTR) { return TRUE; }

// Acts as the user's choice of a moment: ShowMoment stays silent, so the notice is sent separately
// afterwards. A disabled picker ignores it.
void CDateTimeCtrl::Pick_(const SYSTEMTIME& st) {
  OnGui([&] {
    if (!IsLive(m_hWnd) || !m_hWnd->wx->IsEnabled()) return;
    SYSTEMTIME copy = st;
    ShowMoment(m_hWnd, copy);
    NotifyMoment(m_hWnd);
  });
}

// ---------------------------------------------------------------- tool tips

struct CToolTipCtrl::Tool {
  HWND owner;
  UINT_PTR id;
  UINT flags;
  CString text;
};

namespace {
// Finds the window that carries the tip. wx attaches a tip to a whole window, so a tool with a
// plain number uses its owner's.
HWND ToolWindow(HWND owner, UINT_PTR id, UINT flags) {
  if (flags & TTF_IDISHWND) return reinterpret_cast<HWND>(id);
  return owner;
}
}  // namespace

CToolTipCtrl::CToolTipCtrl() : m_tools(new std::vector<Tool>) {}

CToolTipCtrl::~CToolTipCtrl() {
  // The tools' tips go with the control.
  if (wxTheApp)
    OnGui([&] {
      for (const Tool& t : *m_tools)
        if (HWND w = ToolWindow(t.owner, t.id, t.flags); IsLive(w)) w->wx->UnsetToolTip();
    });
  // Destroys the window only while the handle still belongs to this object. The tool list is freed
  // last because the code above walks it.
  if (IsLive(m_hWnd) && m_hWnd->wnd == this) DestroyWindow();
  delete m_tools;
}

BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD dwStyle) {
  return OnGui([&]() -> BOOL {
    if (m_hWnd || !pParentWnd || !IsLive(pParentWnd->m_hWnd)) return FALSE;
    // A hidden window of no size gives the control a handle that can receive the TTM messages. The
    // tips themselves are shown by wx on the tools' windows.
    auto* w = new wxWindow(pParentWnd->m_hWnd->wx, wxID_ANY, wxPoint(0, 0), wxSize(0, 0));
    w->Hide();
    HWND h = NewHandle(w, TOOLTIPS_CLASS, 0, WS_POPUP | dwStyle, 0);
    return Attach(h);
  });
}

BOOL CToolTipCtrl::AddTool_(const TOOLINFO& ti) {
  return OnGui([&]() -> BOOL {
    Tool t{ti.hwnd, ti.uId, ti.uFlags, CString()};
    if (ti.lpszText && ti.lpszText != LPSTR_TEXTCALLBACK) {
      // A pointer value that fits in 16 bits is not text but the number of a string resource, and
      // must not be read as memory. A callback tool is recorded with empty text.
      if (IS_INTRESOURCE(ti.lpszText)) t.text.LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(ti.lpszText)));
      else t.text = ti.lpszText;
    }
    HWND w = ToolWindow(t.owner, t.id, t.flags);
    if (!IsLive(w)) return FALSE;
    m_tools->push_back(t);
    // While the control is inactive the text is only recorded; Activate sets it later.
    if (m_active) w->wx->SetToolTip(ToWx(t.text));
    return TRUE;
  });
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCTSTR text, LPCRECT, UINT_PTR nIDTool) {
  if (!pWnd) return FALSE;
  TOOLINFO ti{};
  ti.cbSize = sizeof ti;
  ti.lpszText = const_cast<LPTSTR>(text);
  // With no tool number the window itself is the tool and its handle is the id, with the parent as
  // owner. With a number the window is the owner. DelTool, UpdateTipText and GetText choose their
  // match by the same rule.
  if (nIDTool == 0) {
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = pWnd->GetParent() ? pWnd->GetParent()->m_hWnd : pWnd->m_hWnd;
    ti.uId = reinterpret_cast<UINT_PTR>(pWnd->m_hWnd);
  } else {
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = pWnd->m_hWnd;
    ti.uId = nIDTool;
  }
  return AddTool_(ti);
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, UINT nIDText, LPCRECT r, UINT_PTR nIDTool) {
  CString s;
  s.LoadString(nIDText);
  return AddTool(pWnd, s.GetString(), r, nIDTool);
}

void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR nIDTool) {
  if (!pWnd) return;
  OnGui([&] {
    for (auto it = m_tools->begin(); it != m_tools->end(); ++it) {
      HWND w = ToolWindow(it->owner, it->id, it->flags);
      bool match = nIDTool ? (it->owner == pWnd->m_hWnd && it->id == nIDTool) : w == pWnd->m_hWnd;
      if (!match) continue;
      if (IsLive(w)) w->wx->UnsetToolTip();
      m_tools->erase(it);
      // Erasing makes the iterator invalid, so the loop ends here. If a tool was added twice, one
      // entry is removed per call.
      return;
    }
  });
}

void CToolTipCtrl::UpdateTipText(LPCTSTR text, CWnd* pWnd, UINT_PTR nIDTool) {
  if (!pWnd) return;
  OnGui([&] {
    for (Tool& t : *m_tools) {
      HWND w = ToolWindow(t.owner, t.id, t.flags);
      if (nIDTool ? (t.owner == pWnd->m_hWnd && t.id == nIDTool) : w == pWnd->m_hWnd) {
        // Null text becomes an empty string. The record changes even while the control is
        // inactive, so the new text appears once it is activated.
        t.text = text ? text : L"";
        if (IsLive(w) && m_active) w->wx->SetToolTip(ToWx(t.text));
      }
    }
  });
}

void CToolTipCtrl::GetText(CString& str, CWnd* pWnd, UINT_PTR nIDTool) const {
  str.Empty();
  if (!pWnd) return;
  OnGui([&] {
    for (const Tool& t : *m_tools)
      if (nIDTool ? (t.owner == pWnd->m_hWnd && t.id == nIDTool) : ToolWindow(t.owner, t.id, t.flags) == pWnd->m_hWnd)
        str = t.text;
  });
}

int CToolTipCtrl::GetToolCount() const {
  return OnGui([&]() -> int { return static_cast<int>(m_tools->size()); });
}

// Sets or removes the tips on the live windows but keeps the records, so switching off and on
// again brings every text back.
void CToolTipCtrl::Activate(BOOL bActivate) {
  OnGui([&] {
    m_active = bActivate;
    for (const Tool& t : *m_tools) {
      HWND w = ToolWindow(t.owner, t.id, t.flags);
      if (!IsLive(w)) continue;
      if (bActivate) w->wx->SetToolTip(ToWx(t.text));
      else w->wx->UnsetToolTip();
    }
  });
}

int CToolTipCtrl::SetMaxTipWidth(int iWidth) { return std::exchange(m_maxWidth, iWidth); }
// The delay in wx is one setting for the whole application, so this affects the tips of other
// controls too.
void CToolTipCtrl::SetDelayTime(UINT nDelay) { wxToolTip::SetDelay(static_cast<long>(nDelay)); }

// Serves code that sends TTM messages instead of calling the methods. Each message goes to the
// matching method, and unknown ones go to CWnd.
LRESULT CToolTipCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  auto* ti = reinterpret_cast<TOOLINFO*>(lParam);
  switch (message) {
    case TTM_ADDTOOLW:
      return ti ? AddTool_(*ti) : FALSE;
    case TTM_DELTOOLW:
      if (ti)
        DelTool(CWnd::FromHandle(ti->uFlags & TTF_IDISHWND ? reinterpret_cast<HWND>(ti->uId) : ti->hwnd),
                ti->uFlags & TTF_IDISHWND ? 0 : ti->uId);
      return 0;
    case TTM_UPDATETIPTEXTW:
      if (ti)
        UpdateTipText(ti->lpszText,
                      CWnd::FromHandle(ti->uFlags & TTF_IDISHWND ? reinterpret_cast<HWND>(ti->uId) : ti->hwnd),
                      ti->uFlags & TTF_IDISHWND ? 0 : ti->uId);
      return 0;
    case TTM_ACTIVATE:
      Activate(static_cast<BOOL>(wParam));
      return 0;
    case TTM_SETMAXTIPWIDTH:
      return SetMaxTipWidth(static_cast<int>(lParam));
    case TTM_SETDELAYTIME:
      // The time is in the low word of lParam. The kind of delay in wParam is not used, as wx is
      // given a single delay here.
      SetDelayTime(static_cast<UINT>(LOWORD(lParam)));
      return 0;
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

// ---------------------------------------------------------------- registration

void mfc::detail::RegisterCommonControls() {
  RegisterListView();
  RegisterTreeView();
  RegisterUpDown();
  RegisterTrackBar();
  RegisterDatePicker();
}
