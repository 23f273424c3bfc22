// Test hook: a window's picture as the screen shows it, into a PNG file of
// the build's artefact folder, for people to look at.
#include <cstdlib>
#include <filesystem>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include "mfc_impl.h"
#include "mfc_testing.h"

using namespace mfc::detail;

namespace mfc::testing {

std::wstring SaveScreenshot(CWnd* window, const std::wstring& name) {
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
    if (top) {
      top->Show();
      top->Raise();
      top->Refresh();
    }
    // Let the window system map and draw it.
    for (int i = 0; i < 3 && IsLive(h); ++i) {
      Pump(150);
      if (IsLive(h)) h->wx->Update();
    }
    if (!IsLive(h)) return false;
    wxRect r = h->wx->GetScreenRect();
    if (r.width <= 0 || r.height <= 0) return false;
    wxBitmap picture(r.GetSize());
    {
      wxScreenDC screen;
      wxMemoryDC memory(picture);
      if (!memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y)) return false;
    }
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    return picture.ConvertToImage().SaveFile(wxString(file.wstring()), wxBITMAP_TYPE_PNG);
  });
  return ok ? file.wstring() : L"";
}

}  // namespace mfc::testing
