// Drawing read back pixel by pixel: shapes, fills, edges, text and raster
// operations in a memory DC, and what windows paint (WM_PAINT, client DCs).
#include <gtest/gtest.h>

#include <functional>

#include <afxwin.h>
#include <mfc_resource.h>
#include <mfc_testing.h>

using namespace mfc::testing;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
// Lies under the DrawEdge cases, where it differs from the light and the dark edge colours, so an
// untouched pixel can be told from a drawn one.
constexpr COLORREF kGrey = RGB(128, 128, 128);

enum : UINT { IDD_CANVAS = 3301, IDC_CANVAS = 3302, IDC_LAMP = 3303 };

// Registered from a namespace-scope object, so the window test can create the dialog by its number
// without any setup of its own.
const mfc::ResourceRegistrar gdiResources([] {
  using namespace mfc::rc;
  mfc::RegisterDialog({IDD_CANVAS,
                       WS_POPUP | WS_CAPTION | DS_MODALFRAME,
                       0,
                       0,
                       200,
                       120,
                       L"Canvas",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"", IDC_LAMP, WC_STATIC, SS_BLACKFRAME, 120, 10, 20, 20),
                           DEFPUSHBUTTON(L"OK", IDOK, 140, 100, 50, 14),
                       }});
});

class GdiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitGui(); }
  void SetUp() override {
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    // The bitmap's 60 by 40 pixels are the whole drawing surface; the sizes in the fills, probes
    // and Ink calls below depend on them.
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&dc, 60, 40));
    old = dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, 60, 40, kWhite);
  }
  // Members are destroyed in reverse order, the bitmap before the DC, so the bitmap has to be
  // deselected here first.
  void TearDown() override { dc.SelectObject(old); }
  CDC dc;
  CBitmap bitmap;
  CBitmap* old = nullptr;
};

struct Probe {
  int x, y;
  COLORREF colour;
};

TEST_F(GdiTest, ShapesAndFillsLandOnTheirPixels) {
  struct Case {
    const char* what;
    std::function<void(CDC&)> draw;
    std::vector<Probe> probes;
  } cases[] = {
      {"solid fill",
       [](CDC& d) { d.FillSolidRect(5, 5, 10, 10, kRed); },
       {{5, 5, kRed}, {14, 14, kRed}, {15, 15, kWhite}, {4, 5, kWhite}}},
      {"rectangle: pen outline, brush inside",
       [](CDC& d) {
         CPen pen(PS_SOLID, 1, kBlue);
         CBrush brush(kGreen);
         CPen* p = d.SelectObject(&pen);
         CBrush* b = d.SelectObject(&brush);
         // Rectangle takes right and bottom edges that are themselves excluded, so the last
         // outlined pixel is (11, 9). FillSolidRect above takes a width and height instead: 10
         // pixels from 5 end at 14.
         d.Rectangle(2, 2, 12, 10);
         // The previous pen and brush go back before the local ones are destroyed, and the next
         // case finds the DC as this one did.
         d.SelectObject(p);
         d.SelectObject(b);
       },
       {{2, 2, kBlue}, {11, 9, kBlue}, {6, 5, kGreen}, {12, 10, kWhite}, {1, 1, kWhite}}},
      {"ellipse",
       [](CDC& d) {
         CPen pen(PS_SOLID, 1, kRed);
         CBrush brush(kRed);
         CPen* p = d.SelectObject(&pen);
         CBrush* b = d.SelectObject(&brush);
         // The box covers pixels 0 to 20, which puts the centre exactly on (10, 10) and leaves the
         // corners outside the curve.
         d.Ellipse(0, 0, 21, 21);
         d.SelectObject(p);
         d.SelectObject(b);
       },
       {{10, 10, kRed}, {10, 1, kRed}, {0, 0, kWhite}, {20, 20, kWhite}}},
      {"hollow brush keeps the inside",
       [](CDC& d) {
         d.SelectStockObject(NULL_BRUSH);
         d.SelectStockObject(BLACK_PEN);
         d.Rectangle(0, 0, 10, 10);
         // All cases share one DC, so the hollow brush must not stay selected for the later ones.
         d.SelectStockObject(WHITE_BRUSH);
       },
       {{0, 0, kBlack}, {5, 5, kWhite}}},
      {"line",
       [](CDC& d) {
         // LineTo leaves out its end point but still moves the current position there, hence the
         // check for (20, 5) while the last black probe is at x = 18.
         d.MoveTo(0, 5);
         d.LineTo(20, 5);
         EXPECT_EQ(d.GetCurrentPosition(), CPoint(20, 5));
       },
       {{0, 5, kBlack}, {10, 5, kBlack}, {18, 5, kBlack}, {10, 6, kWhite}, {25, 5, kWhite}}},
      {"sunken edge on the right and bottom",
       [](CDC& d) {
         d.FillSolidRect(0, 0, 20, 20, kGrey);
         CRect r(0, 0, 20, 20);
         // An edge is two pixels thick: the outer line on the right is at x = 19 and the inner one
         // at x = 18. The left and top sides are not in the flags and keep the grey.
         d.DrawEdge(&r, EDGE_SUNKEN, BF_RIGHT | BF_BOTTOM);
       },
       {{19, 10, kWhite}, {18, 10, RGB(227, 227, 227)}, {10, 19, kWhite}, {0, 10, kGrey}, {10, 0, kGrey}}},
      {"etched frame",
       [](CDC& d) {
         d.FillSolidRect(0, 0, 20, 20, kGrey);
         CRect r(0, 0, 20, 20);
         // BF_ADJUST shrinks the rectangle to what the edge leaves free, two pixels on each side,
         // so 0 to 20 becomes 2 to 18.
         d.DrawEdge(&r, EDGE_ETCHED, BF_RECT | BF_ADJUST);
         EXPECT_EQ(r, CRect(2, 2, 18, 18));
       },
       {{0, 10, RGB(160, 160, 160)}, {1, 10, kWhite}, {19, 10, kWhite}, {18, 10, RGB(160, 160, 160)}, {10, 10, kGrey}}},
      {"3-D rectangle",
       [](CDC& d) { d.Draw3dRect(0, 0, 10, 10, kRed, kBlue); },
       {{0, 5, kRed}, {5, 0, kRed}, {9, 5, kBlue}, {5, 9, kBlue}, {5, 5, kWhite}}},
  };
  for (const auto& c : cases) {
    dc.FillSolidRect(0, 0, 60, 40, kWhite);
    c.draw(dc);
    for (const auto& p : c.probes) EXPECT_EQ(dc.GetPixel(p.x, p.y), p.colour) << c.what << " at " << p.x << "," << p.y;
  }
  // Valid columns are 0 to 59, so x = 60 is the first one outside the bitmap.
  EXPECT_EQ(dc.GetPixel(60, 0), CLR_INVALID);
}

TEST_F(GdiTest, FillSolidRectSetsTheBackgroundColourAndFillRectDoesNot) {
  // Starts from a colour other than red, so that the change made by FillSolidRect can be seen.
  dc.SetBkColor(kWhite);
  dc.FillSolidRect(0, 0, 2, 2, kRed);
  EXPECT_EQ(dc.GetBkColor(), kRed);
  CBrush blue(kBlue);
  CRect r(0, 0, 3, 3);
  dc.FillRect(&r, &blue);
  EXPECT_EQ(dc.GetBkColor(), kRed);
  EXPECT_EQ(dc.GetPixel(2, 2), kBlue);
}

TEST_F(GdiTest, BitBltCombinesSourceAndDestination) {
  CDC src;
  ASSERT_TRUE(src.CreateCompatibleDC(&dc));
  CBitmap picture;
  ASSERT_TRUE(picture.CreateCompatibleBitmap(&src, 10, 10));
  CBitmap* before = src.SelectObject(&picture);
  // Black has every colour bit clear and white has every bit set, so the two halves show both
  // outcomes of each raster operation. With a red destination, SRCINVERT keeps red under black and
  // turns it into (0, 255, 255) under white.
  src.FillSolidRect(0, 0, 5, 10, kBlack);
  src.FillSolidRect(5, 0, 5, 10, kWhite);
  struct Case {
    DWORD rop;
    COLORREF dest, left, right;
  } cases[] = {
      {SRCCOPY, kRed, kBlack, kWhite},
      {SRCAND, kRed, kBlack, kRed},  // white shows the destination: the logo over the background
      {SRCPAINT, kRed, kRed, kWhite},
      {SRCINVERT, kRed, kRed, RGB(0, 255, 255)},
      {NOTSRCCOPY, kRed, kWhite, kBlack},
  };
  for (const auto& c : cases) {
    dc.FillSolidRect(0, 0, 60, 40, c.dest);
    ASSERT_TRUE(dc.BitBlt(20, 10, 10, 10, &src, 0, 0, c.rop)) << std::hex << c.rop;
    // The copy covers columns 20 to 29. Column 22 comes from the black half and 27 from the white
    // one, while 19 and 30 lie just outside and must keep the destination colour.
    EXPECT_EQ(dc.GetPixel(22, 15), c.left) << std::hex << c.rop;
    EXPECT_EQ(dc.GetPixel(27, 15), c.right) << std::hex << c.rop;
    EXPECT_EQ(dc.GetPixel(19, 15), c.dest) << std::hex << c.rop;
    EXPECT_EQ(dc.GetPixel(30, 15), c.dest) << std::hex << c.rop;
  }
  // The picture is declared after src and so is destroyed first; it must not be selected any more
  // by then.
  src.SelectObject(before);
}

// The box around the pixels that are not white.
CRect Ink(CDC& dc, int w, int h) {
  // Starts inside out, so that a surface without ink returns a box for which IsRectEmpty is true.
  // Right and bottom are kept one past the last inked pixel, as CRect expects.
  CRect box(w, h, -1, -1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (dc.GetPixel(x, y) != kWhite) {
        box.left = std::min<int>(box.left, x);
        box.top = std::min<int>(box.top, y);
        box.right = std::max<int>(box.right, x + 1);
        box.bottom = std::max<int>(box.bottom, y + 1);
      }
  return box;
}

TEST_F(GdiTest, TextIsPlacedByTheFormatFlags) {
  CFont font;
  ASSERT_TRUE(font.CreatePointFont(80, L"MS Shell Dlg"));
  CFont* before = dc.SelectObject(&font);
  EXPECT_EQ(dc.GetCurrentFont(), &font);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(kBlack);
  CSize ext = dc.GetTextExtent(CString(L"Wx"));
  ASSERT_GT(ext.cx, 0);
  ASSERT_GT(ext.cy, 0);

  CRect calc(0, 0, 1, 1);
  // With DT_CALCRECT the rectangle is an output: it grows from 1 by 1 to the size of the text, and
  // the return value is the text height.
  EXPECT_EQ(dc.DrawText(CString(L"Wx"), &calc, DT_SINGLELINE | DT_CALCRECT), ext.cy);
  EXPECT_EQ(calc.Width(), ext.cx);
  EXPECT_EQ(dc.GetPixel(0, 0), kWhite);  // measuring draws nothing

  struct Case {
    UINT fmt;
    bool right, centredX, centredY;
  } cases[] = {
      {DT_SINGLELINE | DT_LEFT | DT_TOP, false, false, false},
      {DT_SINGLELINE | DT_RIGHT, true, false, false},
      {DT_SINGLELINE | DT_CENTER | DT_VCENTER, false, true, true},
  };
  CRect area(0, 0, 60, 40);
  for (const auto& c : cases) {
    dc.FillSolidRect(area, kWhite);
    CRect r = area;
    dc.DrawText(CString(L"Wx"), &r, c.fmt);
    CRect ink = Ink(dc, 60, 40);
    ASSERT_FALSE(ink.IsRectEmpty()) << c.fmt;
    // Glyphs do not fill their cells exactly, so the position is checked with a few pixels of
    // slack. For a text 14 pixels wide, right alignment must put the first ink beyond column 43.
    if (c.right) EXPECT_GT(ink.left, 60 - ext.cx - 3) << c.fmt;
    else if (c.centredX) EXPECT_NEAR(ink.CenterPoint().x, 30, 3) << c.fmt;
    else EXPECT_LT(ink.left, 3) << c.fmt;
    if (c.centredY) EXPECT_NEAR((ink.top + ink.bottom) / 2, 20, 4) << c.fmt;
    else EXPECT_LT(ink.top, ext.cy) << c.fmt;
  }

  // Opaque text paints its background; the prefix "&" is not drawn, "&&" is one "&".
  dc.FillSolidRect(area, kWhite);
  dc.SetBkMode(OPAQUE);
  dc.SetBkColor(kGreen);
  // Pixel (0, 0) belongs to the cell of the "i" but not to its strokes, so it shows the background
  // colour.
  dc.TextOut(0, 0, CString(L"i"));
  EXPECT_EQ(dc.GetPixel(0, 0), kGreen);
  dc.SetBkMode(TRANSPARENT);
  CRect a(0, 0, 200, 40), b(0, 0, 200, 40);
  dc.DrawText(CString(L"&Save"), &a, DT_SINGLELINE | DT_CALCRECT);
  dc.DrawText(CString(L"Save"), &b, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(a.Width(), b.Width());
  // With DT_NOPREFIX the "&" counts as an ordinary character, which makes the text wider than
  // plain "Save".
  dc.DrawText(CString(L"&Save"), &a, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
  EXPECT_GT(a.Width(), b.Width());

  // Clipping: text outside the rectangle is cut.
  dc.FillSolidRect(area, kWhite);
  // The right edge is excluded here too, so ink may reach column 3 at most.
  CRect clip(0, 0, 4, 40);
  dc.DrawText(CString(L"WWWW"), &clip, DT_SINGLELINE);
  EXPECT_LE(Ink(dc, 60, 40).right, 4);
  dc.SelectObject(before);
}

TEST_F(GdiTest, SavedStateComesBack) {
  CPen red(PS_SOLID, 1, kRed);
  // SaveDC returns the level that RestoreDC needs. Restoring brings back the pen and also the text
  // colour, black being the default of a new DC. Afterwards no level 5 exists, so that call must
  // fail.
  int saved = dc.SaveDC();
  dc.SelectObject(&red);
  dc.SetTextColor(kBlue);
  EXPECT_EQ(dc.GetCurrentPen(), &red);
  ASSERT_TRUE(dc.RestoreDC(saved));
  EXPECT_NE(dc.GetCurrentPen(), &red);
  EXPECT_EQ(dc.GetTextColor(), kBlack);
  EXPECT_FALSE(dc.RestoreDC(5));

  // Objects that end while selected leave the context drawing with what is still there.
  {
    CPen gone(PS_SOLID, 1, kRed);
    CBrush alsoGone(kBlue);
    dc.SelectObject(&gone);
    dc.SelectObject(&alsoGone);
  }
  dc.FillSolidRect(0, 0, 60, 40, kWhite);
  dc.Rectangle(0, 0, 10, 10);
  EXPECT_NE(dc.GetPixel(0, 0), kRed);
  // Stock objects are selected last, so the DC no longer depends on the pen and brush that ended
  // above.
  dc.SelectStockObject(BLACK_PEN);
  dc.SelectStockObject(WHITE_BRUSH);
}

TEST_F(GdiTest, IconsDrawWithTheirPicture) {
  HICON icon = ::LoadIcon(nullptr, IDI_ERROR);
  ASSERT_NE(icon, nullptr);
  dc.FillSolidRect(0, 0, 60, 40, kWhite);
  ASSERT_TRUE(dc.DrawIcon(0, 0, icon));
  EXPECT_FALSE(Ink(dc, 40, 40).IsRectEmpty());
  EXPECT_FALSE(dc.DrawIcon(0, 0, nullptr));
}

// A window that paints itself: a blue background and a red disc.
class CCanvas : public CWnd {
 public:
  // Counts the runs of OnPaint, so that a test can wait until the window has painted.
  int paints = 0;

 protected:
  afx_msg void OnPaint() {
    ++paints;
    // A paint handler needs a CPaintDC: its constructor calls BeginPaint, which validates the
    // update region. Without that, WM_PAINT would keep coming.
    CPaintDC pdc(this);
    CRect r;
    GetClientRect(&r);
    pdc.FillSolidRect(r, kBlue);
    CBrush red(kRed);
    CBrush* b = pdc.SelectObject(&red);
    // Without the null pen the default black pen would outline the disc.
    pdc.SelectStockObject(NULL_PEN);
    pdc.Ellipse(r);
    pdc.SelectObject(b);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CCanvas, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST(GdiWindowTest, PaintAndClientDrawingStayOnTheWindow) {
  InitGui();
  CDialog dlg(IDD_CANVAS);
  ASSERT_TRUE(dlg.Create(IDD_CANVAS));
  dlg.ShowWindow(SW_SHOW);
  CCanvas canvas;
  // The canvas is 40 by 40, so its centre (20, 20) is inside the disc, and (1, 1) is in a corner
  // the disc does not reach.
  ASSERT_TRUE(canvas.Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(10, 10, 50, 50), &dlg, IDC_CANVAS));
  canvas.Invalidate();
  canvas.UpdateWindow();
  // Waits for the count instead of checking it at once, so a paint that arrives after UpdateWindow
  // has returned also passes.
  ASSERT_TRUE(WaitFor([&] { return canvas.paints > 0; }));
  {
    // A client DC starts from what the window shows.
    CClientDC look(&canvas);
    EXPECT_EQ(look.GetPixel(20, 20), kRed);
    EXPECT_EQ(look.GetPixel(1, 1), kBlue);
  }

  // A lamp drawn through a client DC on a control without a paint handler
  // stays when the control is repainted.
  CWnd* lamp = dlg.GetDlgItem(IDC_LAMP);
  ASSERT_NE(lamp, nullptr);
  {
    CClientDC d(lamp);
    CRect r;
    lamp->GetClientRect(&r);
    CPen pen(PS_SOLID, 1, kGreen);
    CBrush brush(kGreen);
    // The pen and brush are not put back and end before the DC does, the situation
    // SavedStateComesBack checks on a memory DC.
    d.SelectObject(&pen);
    d.SelectObject(&brush);
    d.Ellipse(r);
  }
  // Forces a repaint after the drawing DC is gone; only then does the green pixel show that the
  // drawing lasts.
  lamp->Invalidate();
  Settle();  // drawn anew
  CClientDC again(lamp);
  CRect r;
  lamp->GetClientRect(&r);
  EXPECT_EQ(again.GetPixel(r.Width() / 2, r.Height() / 2), kGreen);
  // A DC from GetDC is borrowed and has to be handed back with ReleaseDC, which returns 1 when it
  // was released.
  CDC* viaGetDC = lamp->GetDC();
  ASSERT_NE(viaGetDC, nullptr);
  EXPECT_EQ(viaGetDC->GetPixel(r.Width() / 2, r.Height() / 2), kGreen);
  EXPECT_EQ(lamp->ReleaseDC(viaGetDC), 1);
  dlg.DestroyWindow();
}

}  // namespace
