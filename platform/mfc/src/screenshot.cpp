// Test hook: a window's picture as the screen shows it, into a PNG file of
// the build's artefact folder, for people to look at.
#include <cstdlib>
#include <filesystem>

#include <wx/image.h>
#include <wx/imagpng.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <w32/display.h>

#include "mfc_impl.h"
#include <mfc_testing.h>

using namespace mfc::detail;

namespace mfc::testing {

std::wstring SaveScreenshot(CWnd* window, const std::wstring& name, bool raise) {
  if (!window || !window->IsWindow()) return L"";
  const char* dir = std::getenv("MFC_ARTEFACT_DIR");
  std::filesystem::path folder = dir && *dir ? dir : "artefacts";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path file = folder / (name + L".png");
  HWND h = window->m_hWnd;
  bool ok = OnGui([&] {
    wxWindow* w = h->wx;
    wxWindow* top = wxGetTopLevelParent(w);
    if (top && raise) {
      top->Show();
      top->Raise();
      top->Refresh();
    }
    // The window system has mapped it and it has drawn a frame since.
    if (top && w32::testing::display::available()) {
      if (void* shown = w32::testing::display::toplevelWindow(top->GetHandle()))
        w32::testing::display::drawn({shown}, [&](const std::function<bool()>& done) {
          return WaitFor([&] { return !IsLive(h) || done(); }) && IsLive(h);
        });
    }
    Pump();
    if (!IsLive(h)) return false;
    wxRect r = h->wx->GetScreenRect();
    if (r.width <= 0 || r.height <= 0) return false;
    // Read from the X server itself: the toolkit's screen context keeps an
    // old picture of the screen once it has been read.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XImage* shot = XGetImage(display, DefaultRootWindow(display), r.x, r.y, static_cast<unsigned>(r.width),
                             static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (!shot) {
      XCloseDisplay(display);
      return false;
    }
    wxImage picture(r.width, r.height);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        unsigned long p = XGetPixel(shot, x, y);
        picture.SetRGB(x, y, static_cast<unsigned char>((p & shot->red_mask) >> 16),
                       static_cast<unsigned char>((p & shot->green_mask) >> 8),
                       static_cast<unsigned char>(p & shot->blue_mask));
      }
    XDestroyImage(shot);
    XCloseDisplay(display);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    // The fastest compression: a picture for people to look at, written many
    // times a run.
    picture.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
    return picture.SaveFile(wxString(file.wstring()), wxBITMAP_TYPE_PNG);
  });
  return ok ? file.wstring() : L"";
}

}  // namespace mfc::testing
