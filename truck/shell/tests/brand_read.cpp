/*
 * Watches the dialog's read flag and the recorded message boxes together, so a failure box ends a
 * wait as soon as a finished read does. The same box check decides whether another read is
 * started, and the dialog's state is put into text only when the flag is still unset at the end.
 */
#include "brand_read.h"

#include <mfc_testing.h>

#include <vector>

#include "shell_env.h"
#include "truck/brand/DurnakCB.h"
#include "truck/CanChannel.h"
#include "truck/brand/resource.h"

namespace shelltest {

bool WaitForBrandRead(CDialog& d, CDurnakCB& dlg, std::string* whyNot) {
  using mfc::testing::WaitFor;
  std::size_t from = 0;  // the boxes of this attempt
  const auto readFailed = [&] {
    const std::vector<std::wstring> all = Texts();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].find(L"Unable to read") != std::wstring::npos) return true;
    return false;
  };
  WaitFor([&] { return dlg.parametersRead || readFailed(); }, 300000);
  // A wait that runs out with no failure box is not retried, while a read that set the flag but
  // also raised a box is.
  for (int again = 0; again < 2 && readFailed(); ++again) {
    // Must precede the click: older boxes would otherwise make the new attempt look failed at
    // once.
    from = Texts().size();
    dlg.parametersRead = false;  // set again by the read the click starts
    ClickControl(&d, IDC_DURNAK_REREAD);
    WaitFor([&] { return dlg.parametersRead || readFailed(); }, 300000);
  }
  // The flag alone decides, even if the last attempt showed a box.
  if (dlg.parametersRead) return true;
  std::string nodes, boxes;
  for (std::size_t n = 0; n < dlg.client.nodes.size(); ++n) {
    const CDurnak::NodeSlot& slot = dlg.client.nodes[n];
    if (slot.name.empty()) continue;
    nodes += "\n  " + std::to_string(n) + " " + slot.name + ": " + slot.stateText + ", software \"" +
             slot.softwareVersion + "\", hardware \"" + slot.hardwareVersion + "\"";
  }
  for (const std::wstring& t : Texts()) boxes += "\n  " + Narrow(t);
  *whyNot = "the truck was not read; status \"" + Narrow(mfc::testing::GetText(&d, IDC_DURNAK_STATUS)) +
            "\", truck type " + std::to_string(dlg.client.truckType) + ", first read " +
            (dlg.firstReadDone ? "done" : "not done") + ", node watch " + (dlg.nodeWatchEnabled ? "on" : "off") + ", " +
            std::to_string(dlg.ticks()) + " ticks, link status " + std::to_string(int(g_canLinkStatus.load())) +
            ", nodes:" + nodes + "\nmessage boxes:" + boxes;
  return false;
}

}  // namespace shelltest
