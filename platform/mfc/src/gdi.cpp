// Drawing: pens, brushes, fonts, bitmaps and icons, and the device context
// over the toolkit's drawing contexts. Window contexts draw into a copy of
// the window (a bitmap), shown when the context ends, so that every context
// can be read back: BitBlt's raster operations and GetPixel work on them.
#include <algorithm>
#include <cwchar>
#include <mutex>
#include <unordered_map>

#include <wx/artprov.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/vlbox.h>

#include "mfc_impl.h"

using namespace mfc::detail;

namespace {

// Tells what type a handle points at. Handles are bare addresses with no type of their own, so
// Free, Alive and the generic SelectObject choose their cast by this value; a new kind needs a
// case in each switch over it.
enum class Kind { Pen, Brush, Font, Bitmap };

struct PenData {
  int style;
  int width;
  COLORREF colour;
};

// A brush: the colour first, as the control-colour code reads it.
struct BrushData {
  COLORREF colour;
  // A hollow brush paints nothing: Sync turns it into the transparent brush, and BrushColour and
  // FillRect refuse it whatever its colour says.
  bool hollow;
};

// Records the live drawing objects by address. A lookup compares addresses and never reads through
// the handle, so a handle that was already freed can still be asked about.
struct Registry {
  std::mutex mu;
  std::unordered_map<const void*, Kind> kinds;
  // Stock objects have an entry here as well as in kinds. Free turns them away, so neither entry
  // is ever removed.
  std::unordered_map<const void*, bool> stock;
};

Registry& Objects() {
  static auto* r = new Registry;  // outlives the static objects that free into it
  return *r;
}

// The New functions below all pass through here; an object that skipped this step would be unknown
// to KindOf and could be neither selected nor freed.
void Register(const void* p, Kind k, bool stock = false) {
  std::lock_guard lk(Objects().mu);
  Objects().kinds[p] = k;
  if (stock) Objects().stock[p] = true;
}

// Returns false, with *k untouched, for an address that was never registered or has been freed.
// The mutex is not recursive, so call this without holding it.
bool KindOf(const void* p, Kind* k) {
  std::lock_guard lk(Objects().mu);
  auto it = Objects().kinds.find(p);
  if (it == Objects().kinds.end()) return false;
  *k = it->second;
  return true;
}

bool IsStock(const void* p) {
  std::lock_guard lk(Objects().mu);
  return Objects().stock.count(p) != 0;
}

// Ignores null, stock objects and unknown addresses, so a second call for the same handle does
// nothing as long as the address has not been taken by a new object.
void Free(void* p) {
  Kind k;
  if (!p || IsStock(p) || !KindOf(p, &k)) return;
  {
    // The entry goes before the memory does. In the other order a new object could get the same
    // address and register itself, and this erase would then remove the new object's entry.
    std::lock_guard lk(Objects().mu);
    Objects().kinds.erase(p);
  }
  switch (k) {
    case Kind::Pen:
      delete static_cast<PenData*>(p);
      break;
    case Kind::Brush:
      delete static_cast<BrushData*>(p);
      break;
    case Kind::Font:
      delete static_cast<wxFont*>(p);
      break;
    case Kind::Bitmap:
      delete static_cast<wxBitmap*>(p);
      break;
  }
}

void* NewPen(int style, int width, COLORREF c, bool stock = false) {
  auto* p = new PenData{style, width, c};
  Register(p, Kind::Pen, stock);
  return p;
}
void* NewBrush(COLORREF c, bool hollow, bool stock = false) {
  auto* p = new BrushData{c, hollow};
  Register(p, Kind::Brush, stock);
  return p;
}
void* NewFont(const wxFont& f, bool stock = false) {
  auto* p = new wxFont(f);
  Register(p, Kind::Font, stock);
  return p;
}
// Takes no stock flag, as there are no stock bitmaps. The wxBitmap is a new object, but it may
// share its pixels with b through the toolkit's reference counting.
void* NewBitmap(const wxBitmap& b) {
  auto* p = new wxBitmap(b);
  Register(p, Kind::Bitmap);
  return p;
}

// The stock objects; the fonts are made when the toolkit runs.
void* Stock(int i) {
  // Indexed directly by the stock number, with DEFAULT_GUI_FONT as the last slot. Slots that
  // nothing fills stay null, and a request for them returns null.
  static void* objects[DEFAULT_GUI_FONT + 1] = {};
  static std::once_flag once;
  // Pens and brushes are plain data and need no toolkit, so they can be made on the first request,
  // even before the application object exists.
  std::call_once(once, [] {
    objects[WHITE_BRUSH] = NewBrush(RGB(255, 255, 255), false, true);
    objects[LTGRAY_BRUSH] = NewBrush(RGB(192, 192, 192), false, true);
    objects[GRAY_BRUSH] = NewBrush(RGB(128, 128, 128), false, true);
    objects[DKGRAY_BRUSH] = NewBrush(RGB(64, 64, 64), false, true);
    objects[BLACK_BRUSH] = NewBrush(RGB(0, 0, 0), false, true);
    objects[NULL_BRUSH] = NewBrush(RGB(0, 0, 0), true, true);
    objects[WHITE_PEN] = NewPen(PS_SOLID, 1, RGB(255, 255, 255), true);
    objects[BLACK_PEN] = NewPen(PS_SOLID, 1, RGB(0, 0, 0), true);
    objects[NULL_PEN] = NewPen(PS_NULL, 1, RGB(0, 0, 0), true);
  });
  if (i < 0 || i > DEFAULT_GUI_FONT) return nullptr;
  // Fonts are made on demand and only once wxTheApp exists; until then the result is null and a
  // later call tries again. All three numbers give the toolkit's default GUI font, each in its own
  // object.
  if (!objects[i] && (i == ANSI_VAR_FONT || i == SYSTEM_FONT || i == DEFAULT_GUI_FONT) && wxTheApp)
    objects[i] = OnGui([] { return NewFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT), true); });
  return objects[i];
}

// ---- resources
struct Pictures {
  // One mutex guards both maps. Code that reads a picture copies the wxImage out under the lock
  // and converts it afterwards, so the lock is not held while waiting for the GUI thread.
  std::mutex mu;
  std::map<UINT, wxImage> bitmaps;
  std::map<UINT, wxImage> icons;
};
Pictures& Resources() {
  static auto* p = new Pictures;
  return *p;
}

// Pixels run row by row from the top: with cx = 3, the pixel at x = 1, y = 2 is number 2 * 3 + 1 =
// 7. Pixels past the end of the vector become black. A zero or negative size gives a picture of at
// least one pixel each way, as wxImage needs.
wxImage ImageFromPixels(int cx, int cy, const std::vector<COLORREF>& pixels) {
  wxImage img(std::max(cx, 1), std::max(cy, 1));
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      size_t i = static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x);
      COLORREF c = i < pixels.size() ? pixels[i] : 0;
      img.SetRGB(x, y, GetRValue(c), GetGValue(c), GetBValue(c));
    }
  return img;
}

// An icon handle: its picture (with transparency) and whether it is shared (loaded).
struct IconData {
  wxBitmap bitmap;
  // Set for handles that are cached and given to several callers; DestroyIcon refuses these.
  bool standard;
};

// Loading with wxBITMAP_TYPE_ANY tries the registered handlers, so they must be in place before
// the first LoadFile. The once_flag keeps repeated calls from adding them again.
void EnableImageHandlers() {
  static std::once_flag once;
  std::call_once(once, [] { wxInitAllImageHandlers(); });
}

}  // namespace

// ---------------------------------------------------------------- resources

void mfc::RegisterBitmap(UINT id, int cx, int cy, std::vector<COLORREF> pixels) {
  std::lock_guard lk(Resources().mu);
  // A second registration under the same id replaces the first. Bitmaps already loaded from the id
  // have their own objects and keep the old picture.
  Resources().bitmaps[id] = ImageFromPixels(cx, cy, pixels);
}

bool mfc::RegisterBitmapFile(UINT id, const void* data, size_t size) {
  EnableImageHandlers();
  wxMemoryInputStream in(data, size);
  wxImage img;
  // Decoding happens before the lock is taken, and a failure returns before the map is touched, so
  // an earlier picture under this id survives bad data.
  if (!img.LoadFile(in, wxBITMAP_TYPE_ANY) || !img.IsOk()) return false;
  std::lock_guard lk(Resources().mu);
  Resources().bitmaps[id] = img;
  return true;
}

void mfc::RegisterIcon(UINT id, int cx, int cy, std::vector<COLORREF> pixels) {
  std::lock_guard lk(Resources().mu);
  Resources().icons[id] = ImageFromPixels(cx, cy, pixels);
}

namespace {

// Icon handles are not entered in the registry of kinds, so KindOf does not know them and
// DeleteObject returns FALSE for them; they go through DestroyIcon.
HICON MakeIcon(const wxBitmap& b, bool standard) { return reinterpret_cast<HICON>(new IconData{b, standard}); }

// Returns null for a string name, for a number outside the switch and while no application object
// exists. LoadIconW then goes on to the registered icons.
HICON StandardIcon(LPCWSTR name) {
  if (!IS_INTRESOURCE(name) || !wxTheApp) return nullptr;
  wxArtID art;
  switch (reinterpret_cast<ULONG_PTR>(name)) {
    case 32513:
      art = wxART_ERROR;
      break;
    case 32514:
      art = wxART_QUESTION;
      break;
    case 32515:
      art = wxART_WARNING;
      break;
    case 32516:
      art = wxART_INFORMATION;
      break;
    case 32512:
      art = wxART_EXECUTABLE_FILE;
      break;
    default:
      return nullptr;
  }
  // One handle per standard icon, as the system shares them.
  // Kept for the whole process, so the table itself is never destroyed.
  static auto& shared = *new std::map<ULONG_PTR, HICON>;
  // The table has no lock of its own; it is read and filled only inside OnGui, which keeps the
  // access on one thread.
  return OnGui([&]() -> HICON {
    // The subscript creates a null entry on first use, and the reference lets the new handle be
    // stored straight into it.
    HICON& h = shared[reinterpret_cast<ULONG_PTR>(name)];
    if (!h) {
      wxBitmap b = wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX, wxSize(32, 32));
      // If the art provider has no picture, a plain red square of 32 by 32 takes its place, so a
      // known icon number still yields a usable handle.
      if (!b.IsOk()) {
        wxImage blank(32, 32);
        blank.SetRGB(wxRect(0, 0, 32, 32), 255, 0, 0);
        b = wxBitmap(blank);
      }
      h = MakeIcon(b, true);
    }
    return h;
  });
}

// A loaded icon is shared, as the system shares the icons it loads.
HICON ResourceIcon(UINT id) {
  wxImage img;
  {
    // The lock covers only the lookup and the copy of the image. Holding it across OnGui could
    // block for good if the GUI thread were waiting for the same mutex.
    std::lock_guard lk(Resources().mu);
    auto it = Resources().icons.find(id);
    if (it == Resources().icons.end()) return nullptr;
    img = it->second;
  }
  static auto& shared = *new std::map<UINT, HICON>;
  return OnGui([&] {
    HICON& h = shared[id];
    // The bitmap is made once per id. Registering another picture under the id later does not
    // change the handle already cached here.
    if (!h) h = MakeIcon(wxBitmap(img), true);
    return h;
  });
}

}  // namespace

extern "C" {

HGDIOBJ GetStockObject(int i) { return Stock(i); }

// Returns FALSE for null, stock, unknown and already freed handles. CGdiObject::DeleteObject
// differs: it reports TRUE for a stock object, because there the wrapper lets go of it.
BOOL DeleteObject(HGDIOBJ ho) {
  Kind k;
  if (!ho || IsStock(ho) || !KindOf(ho, &k)) return FALSE;
  OnGui([&] { Free(ho); });
  return TRUE;
}

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  // Without an instance the standard icons are tried first, and a number they don't cover falls
  // through to the registered icons. With an instance only the registered icons are searched.
  if (!hInstance && IS_INTRESOURCE(lpIconName)) {
    if (HICON h = StandardIcon(lpIconName)) return h;
  }
  if (IS_INTRESOURCE(lpIconName)) return ResourceIcon(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(lpIconName)));
  return nullptr;
}

BOOL DestroyIcon(HICON hIcon) {
  // Only null and the shared flag are checked, so the handle must be one from MakeIcon that has
  // not been destroyed yet.
  auto* d = reinterpret_cast<IconData*>(hIcon);
  if (!d || d->standard) return FALSE;
  OnGui([&] { delete d; });
  return TRUE;
}

}  // extern "C"

HICON CWinApp::LoadIcon(UINT nIDResource) const {
  return ::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(nIDResource));
}
HICON CWinApp::LoadStandardIcon(LPCTSTR lpszIconName) const { return ::LoadIconW(nullptr, lpszIconName); }

namespace mfc::detail {

// Names the faces that stand for the system's user interface font, compared without regard to
// case. FaceFor replaces them with the toolkit's own GUI face.
bool IsSystemFace(LPCTSTR face) {
  static const wchar_t* system[] = {L"MS Shell Dlg", L"MS Shell Dlg 2", L"MS Sans Serif", L"Microsoft Sans Serif",
                                    L"Segoe UI",     L"Tahoma",         L"System"};
  if (!face) return false;
  for (const wchar_t* s : system)
    if (CString(face).CompareNoCase(s) == 0) return true;
  return false;
}

// An empty result means that no face was asked for, and the font makers then leave the face out.
// "Tahoma" gives the default GUI face, while a name not in the list above passes through
// unchanged.
wxString FaceFor(LPCTSTR face) {
  if (!face || !*face) return wxString();
  return IsSystemFace(face) ? wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFaceName() : wxString(face);
}

// The pointer is borrowed from the registered object and is valid only until that handle is freed.
// Any handle of another kind gives null.
const wxBitmap* BitmapOf(HBITMAP h) {
  Kind k;
  return h && KindOf(h, &k) && k == Kind::Bitmap ? reinterpret_cast<const wxBitmap*>(h) : nullptr;
}

// On false, *colour is left as it was, so the caller can set its fallback beforehand.
bool BrushColour(HBRUSH h, COLORREF* colour) {
  Kind k;
  if (!h || !KindOf(h, &k) || k != Kind::Brush) return false;
  auto* b = reinterpret_cast<const BrushData*>(h);
  if (b->hollow) return false;
  *colour = b->colour;
  return true;
}

const wxBitmap* IconOf(HICON h) { return h ? &reinterpret_cast<const IconData*>(h)->bitmap : nullptr; }

// Returns a copy, so the result stays usable after the CFont is deleted. An empty, freed or
// wrong-kind handle gives wxNullFont, which callers detect with IsOk.
wxFont FontOf(const CFont* f) {
  Kind k;
  if (!f || !f->m_hObject || !KindOf(f->m_hObject, &k) || k != Kind::Font) return wxNullFont;
  return *static_cast<const wxFont*>(f->m_hObject);
}

// The old font is released first, as m_hObject is the only reference the wrapper has to it.
void SetFontObject(CFont& f, const wxFont& font) {
  f.DeleteObject();
  f.m_hObject = NewFont(font);
}

}  // namespace mfc::detail

// ---------------------------------------------------------------- objects

CGdiObject::~CGdiObject() { DeleteObject(); }

// The wrapper takes ownership: its destructor frees the handle. A wrapper that already holds an
// object refuses, since overwriting it would lose the old one.
BOOL CGdiObject::Attach(HGDIOBJ hObject) {
  if (m_hObject || !hObject) return FALSE;
  m_hObject = hObject;
  return TRUE;
}

// Ends ownership without freeing; the caller now has to delete the handle or attach it elsewhere.
HGDIOBJ CGdiObject::Detach() { return std::exchange(m_hObject, nullptr); }

BOOL CGdiObject::CreateStockObject(int nIndex) {
  DeleteObject();
  m_hObject = Stock(nIndex);
  return m_hObject != nullptr;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  // The wrapper is emptied before anything is freed, so a repeated call, such as the destructor
  // after an explicit delete, finds null and stops.
  void* p = std::exchange(m_hObject, nullptr);
  if (IsStock(p)) return TRUE;
  // Static wrappers can be destroyed at exit, when wxTheApp is gone and no GUI thread can take the
  // work; the object is then freed directly.
  if (wxTheApp && !IsGuiThread()) OnGui([&] { Free(p); });
  else Free(p);
  return TRUE;
}

BOOL CPen::CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
  DeleteObject();
  m_hObject = NewPen(nPenStyle, nWidth, crColor);
  return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF c) {
  DeleteObject();
  m_hObject = NewBrush(c, false);
  return TRUE;
}

// Takes the colour at the moment of the call; a later change of the system colour does not reach
// the brush.
BOOL CBrush::CreateSysColorBrush(int nIndex) { return CreateSolidBrush(GetSysColor(nIndex)); }

BOOL CFont::CreatePointFont(int nPointSize10, LPCTSTR lpszFaceName, CDC*) {
  return OnGui([&]() -> BOOL {
    // The size is in tenths of a point: 105 gives 10.5 points.
    wxFontInfo info(nPointSize10 / 10.0);
    wxString face = FaceFor(lpszFaceName);
    if (!face.empty()) info.FaceName(face);
    wxFont f(info);
    // If the face can't give a valid font, the same size without a face is used, so the CFont
    // still receives a font.
    if (!f.IsOk()) f = wxFont(wxFontInfo(nPointSize10 / 10.0));
    SetFontObject(*this, f);
    return TRUE;
  });
}

BOOL CFont::CreateFont(int nHeight, int, int, int, int nWeight, BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE,
                       BYTE, BYTE, BYTE, BYTE, LPCTSTR lpszFacename) {
  return OnGui([&]() -> BOOL {
    // A negative height is the character height in pixels; 0 the default size.
    int px = nHeight < 0 ? -nHeight : nHeight;
    // Both signs select the same pixel height: -16 and 16 each give 16 pixels. A height of 0 takes
    // the default GUI font's point size.
    wxFontInfo info = px ? wxFontInfo(wxSize(0, px))
                         : wxFontInfo(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFractionalPointSize());
    wxString face = FaceFor(lpszFacename);
    if (!face.empty()) info.FaceName(face);
    // Weight has two steps here: 700 (FW_BOLD) and above is bold, anything lower, such as 600, is
    // regular.
    info.Bold(nWeight >= FW_BOLD).Italic(bItalic != 0).Underlined(bUnderline != 0).Strikethrough(cStrikeOut != 0);
    SetFontObject(*this, wxFont(info));
    return TRUE;
  });
}

BOOL CFont::CreateFontIndirect(const LOGFONT* lf) {
  if (!lf) return FALSE;
  // Width, escapement, orientation, character set, precision, quality and pitch are passed along,
  // but CreateFont leaves those parameters unnamed and they have no effect.
  return CreateFont(lf->lfHeight, lf->lfWidth, lf->lfEscapement, lf->lfOrientation, lf->lfWeight, lf->lfItalic,
                    lf->lfUnderline, lf->lfStrikeOut, lf->lfCharSet, lf->lfOutPrecision, lf->lfClipPrecision,
                    lf->lfQuality, lf->lfPitchAndFamily, lf->lfFaceName);
}

int CFont::GetLogFont(LOGFONT* lf) const {
  wxFont f = FontOf(this);
  if (!lf || !f.IsOk()) return 0;
  *lf = LOGFONT{};
  OnGui([&] {
    // Stored as a negative height, which CreateFont turns back into the same pixel size, so a
    // LOGFONT read here can be changed and used to make a similar font.
    lf->lfHeight = -f.GetPixelSize().y;
    // A font that reports no pixel height is converted from points at 96 dots per inch, rounded to
    // the nearest: 10 points is 13.33, plus 0.5 is 13.83, stored as -13.
    if (lf->lfHeight == 0) lf->lfHeight = -static_cast<LONG>(f.GetFractionalPointSize() * 96 / 72 + 0.5);
    lf->lfWeight = f.GetWeight() >= wxFONTWEIGHT_BOLD ? FW_BOLD : FW_NORMAL;
    lf->lfItalic = f.GetStyle() == wxFONTSTYLE_ITALIC;
    lf->lfUnderline = f.GetUnderlined();
    // At most 31 characters are copied. The structure was zeroed above, so the last place of the
    // 32 stays the terminator for a longer name.
    wcsncpy(lf->lfFaceName, f.GetFaceName().wc_str(), 31);
  });
  return static_cast<int>(sizeof(LOGFONT));
}

// Each call makes a separate bitmap, so drawing on it changes neither the registered picture nor
// other bitmaps. An unknown id returns before DeleteObject and leaves the current bitmap in place.
BOOL CBitmap::LoadBitmap(UINT nIDResource) {
  wxImage img;
  {
    std::lock_guard lk(Resources().mu);
    auto it = Resources().bitmaps.find(nIDResource);
    if (it == Resources().bitmaps.end()) return FALSE;
    img = it->second;
  }
  return OnGui([&]() -> BOOL {
    DeleteObject();
    m_hObject = NewBitmap(wxBitmap(img, 24));
    return TRUE;
  });
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int nWidth, int nHeight) {
  // Checked before the old object is deleted, so a refused size costs the wrapper nothing.
  if (nWidth <= 0 || nHeight <= 0) return FALSE;
  return OnGui([&]() -> BOOL {
    DeleteObject();
    wxImage img(nWidth, nHeight, true);  // black, as a new bitmap reads
    m_hObject = NewBitmap(wxBitmap(img, 24));
    return TRUE;
  });
}

BOOL CBitmap::CreateBitmap(int nWidth, int nHeight, UINT, UINT, const void* lpBits) {
  if (nWidth <= 0 || nHeight <= 0) return FALSE;
  std::vector<COLORREF> px;
  if (lpBits) {
    auto* p = static_cast<const COLORREF*>(lpBits);
    // The caller's buffer is read as one COLORREF per pixel and must hold nWidth * nHeight of
    // them. It is copied here, so the caller may free it after the call. A null pointer leaves px
    // empty and the bitmap black.
    px.assign(p, p + static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight));
  }
  return OnGui([&]() -> BOOL {
    DeleteObject();
    m_hObject = NewBitmap(wxBitmap(ImageFromPixels(nWidth, nHeight, px), 24));
    return TRUE;
  });
}

// Describes the bitmap as 32 bits a pixel in one plane, so a row is width * 4 bytes: 10 pixels
// give 40. The pixel pointer is null; read pixels through a context instead. Returns 0 if there is
// no live bitmap.
int CBitmap::GetBitmap(BITMAP* bm) const {
  const wxBitmap* b = BitmapOf(static_cast<HBITMAP>(m_hObject));
  if (!b || !bm) return 0;
  *bm = BITMAP{0, b->GetWidth(), b->GetHeight(), b->GetWidth() * 4, 1, 32, nullptr};
  return static_cast<int>(sizeof(BITMAP));
}

CSize CBitmap::GetBitmapDimension() const {
  BITMAP bm{};
  return GetBitmap(&bm) ? CSize(bm.bmWidth, bm.bmHeight) : CSize();
}

// ---------------------------------------------------------------- device contexts

struct CDC::Saved_ {
  CPen* pen;
  CBrush* brush;
  CFont* font;
  // Saved beside the wrappers because drawing looks at these handles: Sync checks them in the
  // registry and does not read the wrapper objects.
  HGDIOBJ penObj, brushObj, fontObj;
  COLORREF text, bk;
  int bkMode;
  CPoint pos;
};

// The defaults a new context has selected.
struct MfcGdi {
  // Shared by all contexts. A caller may get this wrapper back as the "old" pen and delete it: the
  // stock pen survives that, the wrapper becomes empty, and the next call fills it again.
  // DefaultBrush works the same way.
  static CPen& DefaultPen() {
    static CPen p;
    if (!p.m_hObject) p.m_hObject = Stock(BLACK_PEN);
    return p;
  }
  static CBrush& DefaultBrush() {
    static CBrush b;
    if (!b.m_hObject) b.m_hObject = Stock(WHITE_BRUSH);
    return b;
  }
  static CFont& DefaultFont() {
    static CFont f;  // no font: the window's own
    return f;
  }

  // Null means there is nothing to draw on. The drawing methods test for this first and return
  // their failure value.
  static wxDC* Dc(const CDC* c) { return c->m_hDC ? c->m_hDC->dc : nullptr; }

  // The font handle stays null on purpose; Sync takes that as a request for the window's own font.
  static void Defaults(CDC* c) {
    c->m_pen = &DefaultPen();
    c->m_brush = &DefaultBrush();
    c->m_font = &DefaultFont();
    c->m_penObj = c->m_pen->m_hObject;
    c->m_brushObj = c->m_brush->m_hObject;
    c->m_fontObj = nullptr;
  }

  // A selected handle that is still alive, as the data of its kind.
  template <typename T>
  static const T* Alive(HGDIOBJ h, Kind want) {
    Kind k;
    // A handle freed while still selected fails the registry lookup and gives null, so Sync falls
    // back instead of reading freed memory.
    return h && KindOf(h, &k) && k == want ? static_cast<const T*>(h) : nullptr;
  }

  // Makes the context draw: text black on white, the default objects.
  static void Init(CDC* c, HDC h) {
    h->owner = c;
    c->m_hDC = c->m_hAttribDC = h;
    // Owning the handle means that the destructor, through DeleteDC, frees it. Attach sets this to
    // false for a handle it only borrows.
    c->m_ownsHdc = true;
    c->m_text = RGB(0, 0, 0);
    c->m_bk = RGB(255, 255, 255);
    c->m_bkMode = OPAQUE;
    Defaults(c);
    if (h->memory) Crisp(*h->memory);
  }

  // Lines and edges as the system draws them: whole pixels.
  static void Crisp(wxDC& dc) {
    // A context that is not built on a graphics context returns null here and needs no change.
    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) gc->SetAntialiasMode(wxANTIALIAS_NONE);
  }

  // A window copy: the window's kept picture, or its background.
  static HDC NewWindowCopy(HWND w, bool fromKept) {
    auto* h = new HDC__;
    h->window = w;
    wxWindow* win = w->wx;
    wxSize sz = win->GetClientSize();
    // A window without client area reports 0, and a bitmap needs at least one pixel each way.
    sz.x = std::max(sz.x, 1);
    sz.y = std::max(sz.y, 1);
    // After a resize the kept picture no longer fits, so the copy starts from the background
    // instead.
    if (fromKept && w->surface && w->surface->GetSize() == sz) {
      h->own = *w->surface;
      // Assigning a wxBitmap shares the pixels. UnShare gives the copy its own, so drawing doesn't
      // alter the kept picture before the context ends.
      h->own.UnShare();
    } else {
      h->own = wxBitmap(sz, 24);
      // This helper context ends with the block and so releases the bitmap before the lasting
      // memory context selects it; a bitmap can be selected into only one context at a time.
      wxMemoryDC fill(h->own);
      fill.SetBackground(wxBrush(win->GetBackgroundColour()));
      fill.Clear();
    }
    h->memory = std::make_unique<wxMemoryDC>(h->own);
    h->bitmap = &h->own;
    h->dc = h->memory.get();
    h->windowFont = win->GetFont();
    h->dc->SetFont(h->windowFont);
    return h;
  }

  // Ends a window copy: it becomes the window's kept picture and is shown.
  static void FinishWindowCopy(HDC h, bool inPaint) {
    if (!h || !h->window) return;
    // The bitmap is taken out of its context first, so that the drawing is complete in it and it
    // can be used elsewhere.
    h->memory->SelectObject(wxNullBitmap);
    HWND w = h->window;
    // Code that ran while the context was open may have destroyed the window; the drawing is then
    // dropped.
    if (!IsLive(w)) return;
    w->surface = std::make_shared<wxBitmap>(h->own);
    if (inPaint) return;  // the paint handler shows it
    wxWindow* win = w->wx;
    // A hidden window only keeps the picture, and its next paint event draws it.
    if (!win->IsShownOnScreen()) return;
    if (dynamic_cast<wxPanel*>(win) || win->IsTopLevel()) {
      // Panels and top-level windows have the paint handler from BindPaint, which draws the kept
      // picture. Passing false leaves out the background erase.
      win->Refresh(false);
    } else {
      // A native control paints itself; show the picture over it now.
      wxClientDC dc(win);
      dc.DrawBitmap(*w->surface, 0, 0, false);
    }
  }

  // Copies the selected objects, colours and mode from the CDC to the toolkit's context. It runs
  // before each drawing call that depends on them, so setters only need to store a value, and
  // helpers such as Fill may change pen and brush without putting them back.
  static void Sync(const CDC* c) {
    wxDC* dc = Dc(c);
    if (!dc) return;
    const PenData* pen = Alive<PenData>(c->m_penObj, Kind::Pen);
    if (!pen || pen->style == PS_NULL) {
      dc->SetPen(*wxTRANSPARENT_PEN);
    } else {
      wxPenStyle st = wxPENSTYLE_SOLID;
      if (pen->style == PS_DASH) st = wxPENSTYLE_SHORT_DASH;
      else if (pen->style == PS_DOT) st = wxPENSTYLE_DOT;
      else if (pen->style == PS_DASHDOT) st = wxPENSTYLE_DOT_DASH;
      // Width 0 means the thinnest line in the system's terms, so it is raised to 1.
      wxPen p(ToColour(pen->colour), std::max(pen->width, 1), st);
      dc->SetPen(p);
    }
    const BrushData* brush = Alive<BrushData>(c->m_brushObj, Kind::Brush);
    if (!brush || brush->hollow) dc->SetBrush(*wxTRANSPARENT_BRUSH);
    else dc->SetBrush(wxBrush(ToColour(brush->colour)));
    const wxFont* selected = Alive<wxFont>(c->m_fontObj, Kind::Font);
    wxFont f = selected ? *selected : wxNullFont;
    // The order is the selected font, then the font of the window or context, then the toolkit's
    // normal font.
    dc->SetFont(f.IsOk() ? f : (c->m_hDC->windowFont.IsOk() ? c->m_hDC->windowFont : *wxNORMAL_FONT));
    dc->SetTextForeground(ToColour(c->m_text == CLR_INVALID ? RGB(0, 0, 0) : c->m_text));
    dc->SetTextBackground(ToColour(c->m_bk == CLR_INVALID ? RGB(255, 255, 255) : c->m_bk));
    dc->SetBackgroundMode(c->m_bkMode == TRANSPARENT ? wxBRUSHSTYLE_TRANSPARENT : wxBRUSHSTYLE_SOLID);
  }

  // The pixels of a context that has a bitmap behind it.
  static bool Snapshot(const CDC* c, wxImage* out) {
    HDC h = c->m_hDC;
    if (!h || !h->memory || !h->bitmap || !h->bitmap->IsOk()) return false;
    // The bitmap is released while it is read, then selected again. The antialias mode belongs to
    // the context's graphics and not to the bitmap, so it is set again after the selection.
    h->memory->SelectObject(wxNullBitmap);
    *out = h->bitmap->ConvertToImage();
    h->memory->SelectObject(*h->bitmap);
    Crisp(*h->memory);
    return out->IsOk();
  }

  template <typename T>
  static T* Select(CDC* c, T*& slot, HGDIOBJ& handle, T* obj, T& dflt) {
    // Returns the wrapper that was selected, so that the caller can put it back later. A null obj
    // selects the default. The raw handle is stored too, as the caller's wrapper may be gone by
    // the time of drawing. Without a device handle nothing changes.
    T* old = slot;
    if (!c->m_hDC) return old;
    slot = obj ? obj : &dflt;
    handle = slot->m_hObject;
    return old;
  }
};

void CDC::Sync_() const { MfcGdi::Sync(this); }

namespace mfc::detail {

// Wraps a context the caller owns: deleting the result frees only the handle structure, so dc must
// outlive it. There is no memory context or bitmap behind it, so GetPixel returns CLR_INVALID and
// bitmaps can't be selected.
std::unique_ptr<CDC> WrapDC(wxDC& dc, wxWindow* win) {
  auto c = std::make_unique<CDC>();
  auto* h = new HDC__;
  h->dc = &dc;
  if (win) h->windowFont = win->GetFont();
  MfcGdi::Init(c.get(), h);
  // Init sets the antialias mode only for memory contexts, so a wrapped one needs this separate
  // call.
  MfcGdi::Crisp(dc);
  return c;
}

}  // namespace mfc::detail

CDC::CDC() = default;

CDC::~CDC() {
  if (m_ownsHdc) DeleteDC();
}

CDC* CDC::FromHandle(HDC hDC) { return hDC ? hDC->owner : nullptr; }

// Borrows the handle: destroying this CDC leaves it alone. If another CDC already owns the handle,
// FromHandle goes on returning that one.
BOOL CDC::Attach(HDC hDC) {
  if (m_hDC || !hDC) return FALSE;
  m_hDC = m_hAttribDC = hDC;
  if (!hDC->owner) hDC->owner = this;
  m_ownsHdc = false;
  m_text = RGB(0, 0, 0);
  m_bk = RGB(255, 255, 255);
  MfcGdi::Defaults(this);
  return TRUE;
}

// After this the CDC no longer frees the handle, even if it did own it; that passes to the caller.
HDC CDC::Detach() {
  HDC h = m_hDC;
  if (h && h->owner == this) h->owner = nullptr;
  m_hDC = m_hAttribDC = nullptr;
  m_ownsHdc = false;
  return h;
}

BOOL CDC::CreateCompatibleDC(CDC*) {
  // Fails if a handle is already held, as replacing it would lose it, and before the toolkit runs,
  // as bitmaps need it.
  if (m_hDC || !wxTheApp) return FALSE;
  return OnGui([&]() -> BOOL {
    auto* h = new HDC__;
    // A new memory context holds a one-pixel bitmap until one is selected.
    h->own = wxBitmap(1, 1, 24);
    h->memory = std::make_unique<wxMemoryDC>(h->own);
    h->bitmap = &h->own;
    h->dc = h->memory.get();
    h->windowFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    MfcGdi::Init(this, h);
    return TRUE;
  });
}

BOOL CDC::DeleteDC() {
  HDC h = m_hDC;
  if (!h || !m_ownsHdc) return FALSE;
  OnGui([&] {
    // The selected bitmap may belong to a CBitmap that lives on, so it is released before the
    // memory context is destroyed.
    if (h->memory) h->memory->SelectObject(wxNullBitmap);
    delete h;
  });
  m_hDC = m_hAttribDC = nullptr;
  m_ownsHdc = false;
  m_saved.clear();
  return TRUE;
}

CWnd* CDC::GetWindow() const { return m_hDC ? CWnd::FromHandle(m_hDC->window) : nullptr; }

CPen* CDC::SelectObject(CPen* p) { return MfcGdi::Select(this, m_pen, m_penObj, p, MfcGdi::DefaultPen()); }
CBrush* CDC::SelectObject(CBrush* b) { return MfcGdi::Select(this, m_brush, m_brushObj, b, MfcGdi::DefaultBrush()); }
CFont* CDC::SelectObject(CFont* f) { return MfcGdi::Select(this, m_font, m_fontObj, f, MfcGdi::DefaultFont()); }

CBitmap* CDC::SelectObject(CBitmap* b) {
  HDC h = m_hDC;
  if (!h || !h->memory || h->window) return nullptr;  // only a memory context takes a bitmap
  CBitmap* old = m_bitmap;
  OnGui([&] {
    auto* bmp = b ? static_cast<wxBitmap*>(b->m_hObject) : nullptr;
    Kind k;
    // For null, or a CBitmap whose object is gone, the context's own bitmap is selected again. The
    // memory context therefore has a bitmap at all times between calls.
    if (!bmp || !KindOf(bmp, &k) || k != Kind::Bitmap) bmp = &h->own;
    // Releases the current bitmap first, so that it becomes free for use elsewhere before the next
    // one goes in.
    h->memory->SelectObject(wxNullBitmap);
    h->memory->SelectObject(*bmp);
    h->bitmap = bmp;
    MfcGdi::Crisp(*h->memory);
  });
  m_bitmap = b;
  return old;
}

CGdiObject* CDC::SelectObject(CGdiObject* o) {
  Kind k;
  if (!o || !o->m_hObject || !KindOf(o->m_hObject, &k)) return nullptr;
  // The kind comes from the registered handle, not from the C++ type. The casts need the wrapper
  // to be of the class that matches its handle.
  switch (k) {
    case Kind::Pen:
      return SelectObject(static_cast<CPen*>(o));
    case Kind::Brush:
      return SelectObject(static_cast<CBrush*>(o));
    case Kind::Font:
      return SelectObject(static_cast<CFont*>(o));
    case Kind::Bitmap:
      return SelectObject(static_cast<CBitmap*>(o));
  }
  return nullptr;
}

CGdiObject* CDC::SelectStockObject(int nIndex) {
  // One wrapper per stock object, as the framework's temporary objects.
  static std::map<int, std::unique_ptr<CGdiObject>> wrappers;
  void* h = Stock(nIndex);
  Kind k;
  if (!h || !KindOf(h, &k)) return nullptr;
  // The wrappers stay in the map for the whole run, since the CDC keeps a pointer to the selected
  // one and may hand it back later as the old object.
  auto& w = wrappers[nIndex];
  if (!w) {
    if (k == Kind::Pen) w = std::make_unique<CPen>();
    else if (k == Kind::Brush) w = std::make_unique<CBrush>();
    else w = std::make_unique<CFont>();
    w->m_hObject = h;
  }
  return SelectObject(w.get());
}

CPen* CDC::GetCurrentPen() const { return m_pen; }
CBrush* CDC::GetCurrentBrush() const { return m_brush; }
CFont* CDC::GetCurrentFont() const { return m_font; }
CBitmap* CDC::GetCurrentBitmap() const { return m_bitmap; }

int CDC::SaveDC() {
  // The selected bitmap is not part of the saved state. The returned level counts from 1 and is
  // what RestoreDC accepts.
  m_saved.push_back(std::make_unique<Saved_>(
      Saved_{m_pen, m_brush, m_font, m_penObj, m_brushObj, m_fontObj, m_text, m_bk, m_bkMode, m_pos}));
  return static_cast<int>(m_saved.size());
}

BOOL CDC::RestoreDC(int nSavedDC) {
  int n = static_cast<int>(m_saved.size());
  // Negative numbers count back from the newest level: with 3 saved, -1 gives 3 + 1 - 1 = 3 and -3
  // gives 1. A 0 fails the range check below.
  int level = nSavedDC < 0 ? n + 1 + nSavedDC : nSavedDC;
  if (level < 1 || level > n) return FALSE;
  const Saved_& s = *m_saved[static_cast<size_t>(level - 1)];
  m_pen = s.pen;
  m_brush = s.brush;
  m_font = s.font;
  m_penObj = s.penObj;
  m_brushObj = s.brushObj;
  m_fontObj = s.fontObj;
  m_text = s.text;
  m_bk = s.bk;
  m_bkMode = s.bkMode;
  m_pos = s.pos;
  // Drops the restored level and those above it: restoring level 2 of 3 leaves one. It must come
  // last, as s refers to an element that is destroyed here.
  m_saved.resize(static_cast<size_t>(level - 1));
  return TRUE;
}

// Only stores the colour; Sync hands it to the toolkit at the next text call. The same holds for
// the two setters below.
COLORREF CDC::SetTextColor(COLORREF c) { return std::exchange(m_text, c); }
COLORREF CDC::SetBkColor(COLORREF c) { return std::exchange(m_bk, c); }
int CDC::SetBkMode(int mode) { return std::exchange(m_bkMode, mode); }

// The fixed 96 agrees with the conversion in GetLogFont: a caller working out 10 points gets 10 *
// 96 / 72, about 13 pixels. Unknown indexes give 0.
int CDC::GetDeviceCaps(int nIndex) const {
  switch (nIndex) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;  // font sizes in points map to pixels as on a standard display
    case HORZRES:
      return OnGui([] { return wxGetDisplaySize().x; });
    case VERTRES:
      return OnGui([] { return wxGetDisplaySize().y; });
    case BITSPIXEL:
      return 32;
    default:
      return 0;
  }
}

// Runs a drawing operation on the GUI thread with the context brought up to date.
#define MFC_DRAW_(body)        \
  wxDC* dc = MfcGdi::Dc(this); \
  if (!dc) return {};          \
  return OnGui([&] {           \
    Sync_();                   \
    body                       \
  })

// The position is kept in the CDC, as the toolkit's context has no current point. It returns the
// previous one, and SaveDC and RestoreDC carry it.
CPoint CDC::MoveTo(int x, int y) { return std::exchange(m_pos, CPoint(x, y)); }

BOOL CDC::LineTo(int x, int y) {
  // Without a context the macro returns an empty value, here FALSE, and the position stays where
  // it was. Otherwise the end point becomes the start of the next line.
  MFC_DRAW_({
    dc->DrawLine(m_pos.x, m_pos.y, x, y);
    m_pos = CPoint(x, y);
    return TRUE;
  });
}

BOOL CDC::Rectangle(int x1, int y1, int x2, int y2) {
  // The toolkit takes a size and not a second corner: (10, 10, 50, 30) becomes 40 wide and 20
  // high.
  MFC_DRAW_({
    dc->DrawRectangle(x1, y1, x2 - x1, y2 - y1);
    return TRUE;
  });
}

BOOL CDC::Ellipse(int x1, int y1, int x2, int y2) {
  MFC_DRAW_({
    dc->DrawEllipse(x1, y1, x2 - x1, y2 - y1);
    return TRUE;
  });
}

BOOL CDC::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
  // The toolkit has one radius for both directions, so half the smaller corner diameter is used:
  // 20 by 12 gives a radius of 6.
  MFC_DRAW_({
    dc->DrawRoundedRectangle(x1, y1, x2 - x1, y2 - y1, std::min(x3, y3) / 2.0);
    return TRUE;
  });
}

BOOL CDC::Polygon(const POINT* pts, int n) {
  if (!pts || n < 2) return FALSE;
  MFC_DRAW_({
    std::vector<wxPoint> v;
    for (int i = 0; i < n; ++i) v.emplace_back(pts[i].x, pts[i].y);
    dc->DrawPolygon(n, v.data());
    return TRUE;
  });
}

// Leaves the figure open and unfilled, unlike Polygon, and does not move the current position.
BOOL CDC::Polyline(const POINT* pts, int n) {
  if (!pts || n < 2) return FALSE;
  MFC_DRAW_({
    std::vector<wxPoint> v;
    for (int i = 0; i < n; ++i) v.emplace_back(pts[i].x, pts[i].y);
    dc->DrawLines(n, v.data());
    return TRUE;
  });
}

namespace {

// Draws without an outline so that the area is exactly cx by cy. Empty sizes are skipped, which
// lets the border code pass a computed width of 0. The context's pen and brush stay changed until
// the next Sync.
void Fill(wxDC* dc, int x, int y, int cx, int cy, COLORREF c) {
  if (cx <= 0 || cy <= 0) return;
  dc->SetPen(*wxTRANSPARENT_PEN);
  dc->SetBrush(wxBrush(ToColour(c)));
  dc->DrawRectangle(x, y, cx, cy);
}

}  // namespace

void CDC::FillRect(LPCRECT r, CBrush* pBrush) {
  if (!r || !pBrush) return;
  auto* b = static_cast<const BrushData*>(pBrush->m_hObject);
  if (!b || b->hollow) return;
  COLORREF bk = m_bk;  // FillRect leaves the background colour alone
  FillSolidRect(r->left, r->top, r->right - r->left, r->bottom - r->top, b->colour);
  m_bk = bk;
}

void CDC::FillSolidRect(LPCRECT r, COLORREF clr) {
  if (r) FillSolidRect(r->left, r->top, r->right - r->left, r->bottom - r->top, clr);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc) return;
  OnGui([&] { Fill(dc, x, y, cx, cy, clr); });
  // The fill colour also becomes the background colour for later text, as the framework defines
  // this call.
  m_bk = clr;
}

void CDC::FrameRect(LPCRECT r, CBrush* pBrush) {
  if (!r || !pBrush || !pBrush->m_hObject) return;
  COLORREF c = static_cast<const BrushData*>(pBrush->m_hObject)->colour;
  // One colour for all four sides gives a plain frame one pixel thick.
  Draw3dRect(r, c, c);
}

void CDC::Draw3dRect(LPCRECT r, COLORREF tl, COLORREF br) {
  if (r) Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, tl, br);
}

void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF tl, COLORREF br) {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc) return;
  OnGui([&] {
    // The first two strips stop one pixel short, so the top right and bottom left corners take the
    // second colour: with cx = 10 the top strip covers x to x + 8, and the right strip draws x + 9
    // over the full height.
    Fill(dc, x, y, cx - 1, 1, tl);
    Fill(dc, x, y, 1, cy - 1, tl);
    Fill(dc, x + cx - 1, y, 1, cy, br);
    Fill(dc, x, y + cy - 1, cx, 1, br);
  });
}

namespace {

// The system's three-dimensional colours.
constexpr COLORREF kHilight = RGB(255, 255, 255);
constexpr COLORREF kLight = RGB(227, 227, 227);
constexpr COLORREF kShadow = RGB(160, 160, 160);
constexpr COLORREF kDkShadow = RGB(105, 105, 105);
constexpr COLORREF kFace = RGB(240, 240, 240);

}  // namespace

BOOL CDC::DrawEdge(LPRECT lpRect, UINT nEdge, UINT nFlags) {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc || !lpRect) return FALSE;
  RECT r = *lpRect;
  OnGui([&] {
    // Outer, then inner border: top and left in the first colour, bottom and right in the second.
    struct Border {
      UINT raised, sunken;
      COLORREF raisedTl, raisedBr, sunkenTl, sunkenBr;
    } borders[] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, kLight, kDkShadow, kShadow, kHilight},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, kHilight, kShadow, kDkShadow, kLight},
    };
    // Each ring that is drawn shrinks r by one pixel on the chosen sides, so the next lies inside
    // it. A rectangle of 100 by 20 with both rings on all sides leaves 96 by 16. If a ring has
    // both bits set, raised wins.
    for (const Border& b : borders) {
      COLORREF tl, br;
      if (nEdge & b.raised) {
        tl = b.raisedTl;
        br = b.raisedBr;
      } else if (nEdge & b.sunken) {
        tl = b.sunkenTl;
        br = b.sunkenBr;
      } else {
        continue;
      }
      if (nFlags & BF_MONO) tl = br = RGB(0, 0, 0);
      else if (nFlags & BF_FLAT) tl = br = kShadow;
      int w = r.right - r.left, h = r.bottom - r.top;
      // With no room left, the remaining rings are skipped.
      if (w <= 0 || h <= 0) break;
      if (nFlags & BF_TOP) Fill(dc, r.left, r.top, w, 1, tl);
      if (nFlags & BF_LEFT) Fill(dc, r.left, r.top, 1, h, tl);
      if (nFlags & BF_BOTTOM) Fill(dc, r.left, r.bottom - 1, w, 1, br);
      if (nFlags & BF_RIGHT) Fill(dc, r.right - 1, r.top, 1, h, br);
      if (nFlags & BF_TOP) ++r.top;
      if (nFlags & BF_LEFT) ++r.left;
      if (nFlags & BF_BOTTOM) --r.bottom;
      if (nFlags & BF_RIGHT) --r.right;
    }
    // Fills only what the rings left over, so it must follow them.
    if (nFlags & BF_MIDDLE) Fill(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, kFace);
  });
  // Hands the inner rectangle back, so the caller can draw inside the border without working out
  // its thickness.
  if (nFlags & BF_ADJUST) *lpRect = r;
  return TRUE;
}

void CDC::DrawFocusRect(LPCRECT r) {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc || !r) return;
  OnGui([&] {
    dc->SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
    dc->SetBrush(*wxTRANSPARENT_BRUSH);
    dc->DrawRectangle(r->left, r->top, r->right - r->left, r->bottom - r->top);
  });
}

COLORREF CDC::GetPixel(int x, int y) const {
  if (!m_hDC) return CLR_INVALID;
  return OnGui([&]() -> COLORREF {
    wxImage img;
    // Snapshot converts the whole bitmap for each call, so reading many pixels one by one is slow.
    // Points outside the picture, and contexts without a bitmap, give CLR_INVALID.
    if (!MfcGdi::Snapshot(this, &img) || x < 0 || y < 0 || x >= img.GetWidth() || y >= img.GetHeight())
      return CLR_INVALID;
    return RGB(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
  });
}

COLORREF CDC::SetPixel(int x, int y, COLORREF c) {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc) return CLR_INVALID;
  OnGui([&] { Fill(dc, x, y, 1, 1, c); });
  return c;
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
  const wxBitmap* b = IconOf(hIcon);
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc || !b || !b->IsOk()) return FALSE;
  return OnGui([&] {
    // The last argument keeps the transparent parts of the icon. It is drawn at its own size,
    // without scaling.
    dc->DrawBitmap(*b, x, y, true);
    return TRUE;
  });
}

namespace {

// Combines source s and destination d as the raster operation does.
COLORREF Rop(DWORD rop, COLORREF s, COLORREF d, COLORREF pattern) {
  // Works on all three colour bytes at once. The mask after ~ clears the unused top byte: the
  // inverse of RGB(255, 0, 0), 0x0000FF, is 0xFFFF00, which is RGB(0, 255, 255). Codes without a
  // case act as a plain copy.
  switch (rop) {
    case SRCAND:
      return s & d;
    case SRCPAINT:
      return s | d;
    case SRCINVERT:
      return s ^ d;
    case NOTSRCCOPY:
      return ~s & 0xFFFFFF;
    case DSTINVERT:
      return ~d & 0xFFFFFF;
    case BLACKNESS:
      return 0;
    case WHITENESS:
      return 0xFFFFFF;
    case PATCOPY:
      return pattern;
    default:
      return s;
  }
}

}  // namespace

BOOL CDC::StretchBlt(int x, int y, int w, int h, CDC* src, int xs, int ys, int ws, int hs, DWORD rop) {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc || w == 0 || h == 0) return FALSE;
  // These two flags decide which pictures must be read. SRCAND needs both, SRCCOPY only the
  // source, DSTINVERT only the destination and PATCOPY neither. Reading one means converting a
  // whole bitmap, so it is done only if needed.
  bool needsSource = rop != BLACKNESS && rop != WHITENESS && rop != PATCOPY && rop != DSTINVERT;
  bool needsDest = rop != SRCCOPY && rop != NOTSRCCOPY && rop != BLACKNESS && rop != WHITENESS && rop != PATCOPY;
  if (needsSource && (!src || !src->m_hDC)) return FALSE;
  return OnGui([&]() -> BOOL {
    wxImage source;
    if (needsSource) {
      wxImage all;
      if (!MfcGdi::Snapshot(src, &all)) return FALSE;
      wxRect part = wxRect(xs, ys, ws, hs).Intersect(wxRect(0, 0, all.GetWidth(), all.GetHeight()));
      // A source area wholly outside the bitmap, or of zero size, counts as done with nothing
      // drawn. This also keeps a zero ws or hs from reaching the divisions below.
      if (part.IsEmpty()) return TRUE;
      source = all.GetSubImage(part);
      // The clipped part is scaled by the ratio asked for, not stretched over the whole target: if
      // 10 of 20 source columns exist and w is 40, the result is 10 * 40 / 20 = 20 wide.
      if (ws != w || hs != h)
        source.Rescale(std::max(1, source.GetWidth() * w / ws), std::max(1, source.GetHeight() * h / hs));
    } else {
      // Only the size of this picture matters, as the operations without a source ignore s; the
      // loop below writes its pixels.
      source = wxImage(std::abs(w), std::abs(h));
    }
    const BrushData* patternBrush = MfcGdi::Alive<BrushData>(m_brushObj, Kind::Brush);
    COLORREF pattern = patternBrush ? patternBrush->colour : 0;
    wxImage dest;
    // A plain copy needs no work per pixel and skips this part.
    if (needsDest || rop != SRCCOPY) {
      if (needsDest && !MfcGdi::Snapshot(this, &dest)) {
        // A context without a picture behind it (an owner-draw item) only copies.
        dest = wxImage();
      }
      // Both pictures' pixels are read and written in place (three bytes a
      // pixel, row by row): the picture's accessors check the picture and
      // the place at every call.
      const int sw = source.GetWidth(), sh = source.GetHeight();
      const bool hasDest = dest.IsOk();
      const int dw = hasDest ? dest.GetWidth() : 0, dh = hasDest ? dest.GetHeight() : 0;
      const unsigned char* dp = hasDest ? dest.GetData() : nullptr;
      unsigned char* sp = source.GetData();
      for (int j = 0; j < sh; ++j)
        for (int i = 0; i < sw; ++i) {
          unsigned char* px = sp + (std::size_t(j) * std::size_t(sw) + std::size_t(i)) * 3;
          // Destination pixels outside the bitmap count as white.
          COLORREF d = 0xFFFFFF;
          if (hasDest && x + i >= 0 && y + j >= 0 && x + i < dw && y + j < dh) {
            const unsigned char* q = dp + (std::size_t(y + j) * std::size_t(dw) + std::size_t(x + i)) * 3;
            d = RGB(q[0], q[1], q[2]);
          }
          COLORREF s = RGB(px[0], px[1], px[2]);
          // If the destination was needed but can't be read, the source pixel is taken unchanged.
          COLORREF v = needsDest && !hasDest ? s : Rop(rop, s, d, pattern);
          px[0] = GetRValue(v);
          px[1] = GetGValue(v);
          px[2] = GetBValue(v);
        }
    }
    // Without alpha the result replaces the target pixels, since the combining has already been
    // done above.
    if (source.HasAlpha()) source.ClearAlpha();
    dc->DrawBitmap(wxBitmap(source, 24), x, y, false);
    return TRUE;
  });
}

BOOL CDC::BitBlt(int x, int y, int w, int h, CDC* src, int xs, int ys, DWORD rop) {
  return StretchBlt(x, y, w, h, src, xs, ys, w, h, rop);
}

// Having no source, it works with BLACKNESS, WHITENESS, PATCOPY and DSTINVERT; StretchBlt returns
// FALSE for other codes.
BOOL CDC::PatBlt(int x, int y, int w, int h, DWORD rop) { return StretchBlt(x, y, w, h, nullptr, 0, 0, w, h, rop); }

BOOL CDC::TextOut(int x, int y, LPCTSTR s, int n) {
  if (!s) return FALSE;
  // A negative count means the text runs to its terminator.
  if (n < 0) n = static_cast<int>(wcslen(s));
  MFC_DRAW_({
    dc->DrawText(wxString(s, static_cast<size_t>(n)), x, y);
    return TRUE;
  });
}

CSize CDC::GetTextExtent(LPCTSTR s, int n) const {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc || !s) return CSize();
  if (n < 0) n = static_cast<int>(wcslen(s));
  return OnGui([&] {
    Sync_();
    wxCoord w = 0, h = 0;
    dc->GetTextExtent(wxString(s, static_cast<size_t>(n)), &w, &h);
    // Empty text has no width but still reports the height of a line, so that layout code can use
    // it.
    if (n == 0) h = dc->GetCharHeight();
    return CSize(w, h);
  });
}

BOOL CDC::GetTextMetrics(LPTEXTMETRIC tm) const {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc || !tm) return FALSE;
  return OnGui([&] {
    Sync_();
    wxCoord w = 0, h = 0, descent = 0, lead = 0, wide = 0;
    // "Ag" has both a tall letter and one below the baseline. The ascent is the rest of the
    // height: 16 with a descent of 4 gives 12.
    dc->GetTextExtent("Ag", &w, &h, &descent, &lead);
    dc->GetTextExtent("W", &wide, nullptr);
    *tm = TEXTMETRIC{};
    tm->tmHeight = h;
    tm->tmDescent = descent;
    tm->tmAscent = h - descent;
    tm->tmExternalLeading = lead;
    tm->tmAveCharWidth = dc->GetCharWidth();
    tm->tmMaxCharWidth = wide;
    tm->tmWeight = dc->GetFont().GetWeight() >= wxFONTWEIGHT_BOLD ? FW_BOLD : FW_NORMAL;
    return TRUE;
  });
}

namespace {

// The text as shown: "&x" is x (underlined in the system), "&&" is "&".
std::wstring WithoutPrefix(const std::wstring& s) {
  std::wstring r;
  for (size_t i = 0; i < s.size(); ++i) {
    // Skips the mark and lets the next character through unexamined, so "A&&B" becomes "A&B". A
    // single mark at the end has nothing after it and is dropped.
    if (s[i] == L'&' && i + 1 < s.size()) ++i;
    else if (s[i] == L'&') continue;
    r += s[i];
  }
  return r;
}

std::vector<wxString> Lines(wxDC* dc, const std::wstring& text, UINT fmt, int width) {
  std::vector<wxString> lines;
  // Line breaks are removed, not replaced by spaces: "a\r\nb" becomes "ab".
  if (fmt & DT_SINGLELINE) {
    std::wstring one;
    for (wchar_t c : text)
      if (c != L'\r' && c != L'\n') one += c;
    lines.emplace_back(one);
    return lines;
  }
  std::wstring cur;
  auto flush = [&](const std::wstring& para) {
    if (!(fmt & DT_WORDBREAK)) {
      lines.emplace_back(para);
      return;
    }
    // Words go on a line while they fit; a word wider than the line stands alone.
    std::wstring line;
    size_t i = 0;
    // The <= lets an empty paragraph run once and give one empty line. With room for five
    // characters, "aa bb cc" collects "aa bb", finds the third word too wide, stores the line and
    // starts the next with "cc".
    while (i <= para.size()) {
      size_t j = para.find(L' ', i);
      if (j == std::wstring::npos) j = para.size();
      std::wstring word = para.substr(i, j - i);
      std::wstring trial = line.empty() ? word : line + L" " + word;
      if (!line.empty() && dc->GetTextExtent(wxString(trial)).x > width) {
        lines.emplace_back(line);
        line = word;
      } else {
        line = trial;
      }
      i = j + 1;
    }
    lines.emplace_back(line);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r') continue;
    if (text[i] == L'\n') {
      flush(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  // Runs even if cur is empty, so there is at least one line, and "a\n" counts as two.
  flush(cur);
  return lines;
}

}  // namespace

int CDC::DrawText(LPCTSTR s, int n, LPRECT r, UINT fmt) {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc || !s || !r) return 0;
  std::wstring text = n < 0 ? std::wstring(s) : std::wstring(s, static_cast<size_t>(n));
  if (!(fmt & DT_NOPREFIX)) text = WithoutPrefix(text);
  return OnGui([&]() -> int {
    Sync_();
    int width = r->right - r->left;
    int lineHeight = dc->GetCharHeight();
    // Sync_ must have run before this, since wrapping measures words with the context's current
    // font.
    std::vector<wxString> lines = Lines(dc, text, fmt, width);
    int total = lineHeight * static_cast<int>(lines.size());
    if (fmt & DT_CALCRECT) {
      int widest = 0;
      for (const auto& l : lines) widest = std::max(widest, dc->GetTextExtent(l).x);
      // Wrapped text keeps the caller's width unless a single word is wider; other text gets the
      // width of its longest line. Nothing is drawn in this mode.
      if (!(fmt & DT_WORDBREAK) || widest > width) r->right = r->left + widest;
      r->bottom = r->top + total;
      return total;
    }
    int y = r->top;
    if (fmt & DT_SINGLELINE) {
      if (fmt & DT_VCENTER) y = (r->top + r->bottom - lineHeight) / 2;
      else if (fmt & DT_BOTTOM) y = r->bottom - lineHeight;
    }
    // Declared outside the if so that the clipping lasts through the loop; its destructor ends it
    // on return.
    std::unique_ptr<wxDCClipper> clip;
    if (!(fmt & DT_NOCLIP))
      clip = std::make_unique<wxDCClipper>(*dc, wxRect(r->left, r->top, width, r->bottom - r->top));
    // Each line is taken by value because shortening changes it. It is measured after that, so
    // centred and right-aligned text is placed by what is really shown.
    for (wxString line : lines) {
      if (fmt & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) line = wxControl::Ellipsize(line, *dc, wxELLIPSIZE_END, width);
      else if (fmt & DT_PATH_ELLIPSIS) line = wxControl::Ellipsize(line, *dc, wxELLIPSIZE_MIDDLE, width);
      int tw = dc->GetTextExtent(line).x;
      int x = r->left;
      if (fmt & DT_CENTER) x = r->left + (width - tw) / 2;
      else if (fmt & DT_RIGHT) x = r->right - tw;
      dc->DrawText(line, x, y);
      y += lineHeight;
    }
    return total;
  });
}

int CDC::IntersectClipRect(int x1, int y1, int x2, int y2) {
  wxDC* dc = MfcGdi::Dc(this);
  if (!dc) return 0;
  // The toolkit combines a new clipping rectangle with the current one, so repeated calls can only
  // make the area smaller.
  OnGui([&] { dc->SetClippingRegion(x1, y1, x2 - x1, y2 - y1); });
  return 2;  // SIMPLEREGION
}

int CDC::SelectClipRgn(void* pRgn) {
  wxDC* dc = MfcGdi::Dc(this);
  // Only null is accepted, which removes all clipping. A region returns 0 and changes nothing.
  if (!dc || pRgn) return 0;
  OnGui([&] { dc->DestroyClippingRegion(); });
  return 1;  // NULLREGION
}

#undef MFC_DRAW_

// ---------------------------------------------------------------- window contexts

CPaintDC::CPaintDC(CWnd* pWnd) {
  HWND w = pWnd ? pWnd->m_hWnd : nullptr;
  // For a dead or missing window the context stays without a handle, and drawing on it does
  // nothing.
  if (!IsLive(w)) return;
  m_hWnd = w;
  OnGui([&] {
    // Inside WM_PAINT the copy starts from the erased background (or from
    // what WM_ERASEBKGND drew); outside it, it is a client context.
    HDC h = MfcGdi::NewWindowCopy(w, !w->painting || w->surface != nullptr);
    MfcGdi::Init(this, h);
  });
  m_ps.hdc = m_hDC;
  m_ps.fErase = FALSE;
  CRect rc;
  pWnd->GetClientRect(&rc);
  // The whole client area is reported as needing paint, as the copy covers the whole window.
  m_ps.rcPaint = rc;
}

CPaintDC::~CPaintDC() {
  if (!m_hDC) return;
  // Runs before the base destructor, which deletes the handle, so the picture is stored while the
  // copy still exists. IsLive comes first because painting may not be read from a dead window.
  OnGui([&] { MfcGdi::FinishWindowCopy(m_hDC, IsLive(m_hWnd) && m_hWnd->painting); });
}

CClientDC::CClientDC(CWnd* pWnd) {
  HWND w = pWnd ? pWnd->m_hWnd : nullptr;
  if (!IsLive(w)) return;
  m_hWnd = w;
  // Starts from the kept picture, so what earlier contexts drew remains and the new drawing is
  // added to it.
  OnGui([&] { MfcGdi::Init(this, MfcGdi::NewWindowCopy(w, true)); });
}

CClientDC::~CClientDC() {
  if (!m_hDC) return;
  OnGui([&] { MfcGdi::FinishWindowCopy(m_hDC, IsLive(m_hWnd) && m_hWnd->painting); });
}

CDC* CWnd::GetDC() {
  if (!IsLive(m_hWnd)) return nullptr;
  // The caller must pass the result to ReleaseDC: the drawing is kept and shown only when the
  // object is deleted there.
  return new CClientDC(this);
}

int CWnd::ReleaseDC(CDC* pDC) {
  if (!pDC) return 0;
  delete pDC;
  return 1;
}

// ---------------------------------------------------------------- WM_PAINT

namespace mfc::detail {

void BindPaint(HWND h) {
  // A later window could get the same address. The serial tells the two apart, so a late event
  // doesn't reach the wrong window.
  uint64_t serial = h->serial;
  h->wx->Bind(wxEVT_PAINT, [h, serial](wxPaintEvent& ev) {
    if (!IsLive(h, serial)) {
      ev.Skip();
      return;
    }
    wxWindow* win = h->wx;
    CWnd* w = CWnd::FromHandlePermanent(h);
    bool paint = w && HasHandler(w, WM_PAINT);
    bool erase = w && HasHandler(w, WM_ERASEBKGND);
    bool generic = dynamic_cast<wxPanel*>(win) || win->IsTopLevel();
    // The toolkit paints by itself if the window is a native control or a virtual list box, or if
    // there is neither a handler nor a kept picture to show.
    if (!generic || dynamic_cast<wxVListBox*>(win) || (!paint && !erase && !h->surface)) {
      ev.Skip();
      return;
    }
    wxPaintDC pdc(win);
    if (paint || erase) {
      // The erased background (or what WM_ERASEBKGND drew) is where WM_PAINT starts.
      h->surface.reset();
      // While this is set, contexts that end only store their picture. Without it each would call
      // Refresh and ask for another paint from within this one.
      h->painting = true;
      if (erase) {
        // The braces matter: this context must end before WM_PAINT is sent, as its destructor
        // makes the erased background the picture that CPaintDC starts from.
        CClientDC dc(w);
        Guarded([&] { Dispatch(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(static_cast<CDC*>(&dc)), 0); });
      }
      // Liveness is tested again after each message, as a handler may destroy its own window, and
      // h may not be used after that.
      if (IsLive(h, serial) && paint) Guarded([&] { Dispatch(h, WM_PAINT, 0, 0); });
      if (!IsLive(h, serial)) return;
      h->painting = false;
    }
    // Shows what the handlers drew or, for a window with no handlers, what client contexts left
    // behind.
    if (h->surface) pdc.DrawBitmap(*h->surface, 0, 0, false);
  });
}

}  // namespace mfc::detail
