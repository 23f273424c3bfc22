// The side loader's block download over the real channel (kvxwin) and the
// simulated bus to a simulated amplifier: bytes per second against the bound
// the 1 ms pause after every 7-byte segment sets (7000 bytes/s), and how far
// each segment's time overshoots the pause.
#include <afxwin.h>
#include <mfc_testing.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <canbus/bus.h>
#include <truck/tables/globals.h>
#include <trucksim/amplifier.h>
#include <w32/testing.h>

#include "truck/shell/App.h"
#include "truck/shell/SideLoader.h"
#include "truck/ui/resource.h"

namespace {
// Must stay above theApp, so that the locations are set before the application object is
// constructed.
const w32::testing::IsolatedLocations& g_locations = w32::testing::processLocations("truckshell-sideloader-bench");
}

COrefieldApp theApp;

int main() {
  using namespace mfc::testing;
  using clock = std::chrono::steady_clock;
  InitGui();
  EnableScript();
  ResetScript();

  canbus::Bus bus;
  // Started before the ini file is written, because the file needs the bus's port.
  if (!bus.start(0)) return 1;
  std::ofstream(g_locations.systemDir() + "/kvxconf.ini", std::ios::trunc)
      << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
  trucksim::SideLoaderAmplifier amp(0x26);
  if (!amp.start(bus.port())) return 1;

  constexpr std::size_t kPart = 12000;
  w32::testing::TempDir dir("truckshell-sideloader-bench");
  g_ProgramFolder = dir.root().string();
  std::filesystem::create_directories(dir.root() / "Model104C");
  std::vector<std::uint8_t> part(kPart);
  // Neighbouring segments differ under this pattern, so a lost or swapped one shows in the
  // comparison after the load.
  for (std::size_t i = 0; i < kPart; ++i) part[i] = std::uint8_t(i * 31);
  const auto image = sideloader::MakeTwoPartImage(part, part);
  std::ofstream((dir.root() / "Model104C" / "104CTPA0100.cbf").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  CSideLoader dlg;
  SideLoaderTimings& t = dlg.m_timings;
  // These pauses are not part of the block transfer and would be counted in the measured time.
  t.nmtPauseMs = t.preOpPauseMs = t.resetWaitMs = t.defaultsPauseMs = t.defaultsWaitMs = 0;
  double seconds = 0;
  bool loaded = false;
  OnDialog(IDD_SIDE_LOADER, [&](CDialog& d) {
    auto* amps = static_cast<CListCtrl*>(d.GetDlgItem(IDC_SL_AMPS));
    // A filled version cell shows that the amplifier has answered. On a timeout loaded stays
    // false, and main reports the failure.
    if (!WaitFor([&] { return !amps->GetItemText(0, 1).IsEmpty(); }, 10000)) {
      d.EndDialog(IDCANCEL);
      return;
    }
    NMITEMACTIVATE nm{};
    nm.hdr.hwndFrom = amps->m_hWnd;
    nm.hdr.idFrom = IDC_SL_AMPS;
    nm.hdr.code = NM_CLICK;
    nm.iItem = 0;
    // SendMessage returns after the handler has run, so the amplifier is selected before a version
    // is chosen.
    d.SendMessage(WM_NOTIFY, IDC_SL_AMPS, reinterpret_cast<LPARAM>(&nm));
    Select(&d, IDC_SL_VERSIONS, 0);
    // Queued before the click, because the question comes up while Click is still running.
    AnswerMessageBox(L"Load Power", IDYES);
    const auto start = clock::now();
    Click(&d, IDC_SL_LOAD);
    seconds = std::chrono::duration<double>(clock::now() - start).count();
    // Compared after the clock is read, so that checking the parts does not count as transfer
    // time.
    loaded = amp.domain(0x332A, 1) == part && amp.domain(0x332A, 2) == part;
    d.EndDialog(IDCANCEL);
  });
  dlg.DoModal();
  amp.stop();
  bus.stop();
  if (!loaded) {
    std::printf("load failed\n");
    return 1;
  }
  const double bytes = 2.0 * kPart;
  // Rounded up for each part: 12000 bytes take 1714 full segments and one of 2 bytes, so 1715, and
  // 3430 for both.
  const double segments = 2.0 * ((kPart + 6) / 7);
  std::printf("side-loader block download: %.0f bytes in %.3f s: %.0f bytes/s\n", bytes, seconds, bytes / seconds);
  // Dividing by 70 gives percent of 7000: 6300 bytes/s prints 90.0%.
  std::printf("pacing bound (7 bytes per 1 ms pause): 7000 bytes/s; reached %.1f%%\n", bytes / seconds / 70.0);
  // A load of 3.773 s gives 1.100 ms per segment and 0.100 ms of overshoot, which includes the
  // load's work outside the segments.
  std::printf("time per segment: %.3f ms; overshoot over the 1 ms pause: %.3f ms\n", seconds * 1000 / segments,
              seconds * 1000 / segments - 1.0);
  return 0;
}
