// The serial-port monitor: WM_DEVICECHANGE to the top-level windows when a
// port appears in or goes from the registry's list of the ports present
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM), as the system
// broadcasts it. The list is looked at once a second, and only while some
// top-level window handles the message.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include <wx/timer.h>

#include "mfc_impl.h"
#include <mfc_testing.h>

#include <dbt.h>

using namespace mfc::detail;

namespace {

std::set<std::wstring> PortsPresent() {
  std::set<std::wstring> ports;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return ports;
  for (DWORD i = 0; i < 256; ++i) {
    wchar_t name[256];
    wchar_t data[256];
    DWORD nameCount = 256, size = sizeof data, type = 0;
    LSTATUS r = RegEnumValueW(key, i, name, &nameCount, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r == ERROR_SUCCESS && type == REG_SZ) ports.insert(data);
  }
  RegCloseKey(key);
  return ports;
}

std::vector<HWND> Listeners() {
  std::vector<HWND> out;
  for (wxWindow* w : wxTopLevelWindows)
    if (HWND h = HandleOf(w); h && h->topLevel)
      if (CWnd* c = CWnd::FromHandlePermanent(h); c && HasHandler(c, WM_DEVICECHANGE)) out.push_back(h);
  return out;
}

void Broadcast(UINT event, const std::wstring& port) {
  std::vector<BYTE> record;
  LPARAM l = 0;
  if (!port.empty()) {
    record.resize(offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + (port.size() + 1) * sizeof(wchar_t));
    auto* p = reinterpret_cast<DEV_BROADCAST_PORT_W*>(record.data());
    p->dbcp_size = static_cast<DWORD>(record.size());
    p->dbcp_devicetype = DBT_DEVTYP_PORT;
    std::copy(port.begin(), port.end(), p->dbcp_name);
    p->dbcp_name[port.size()] = 0;
    l = reinterpret_cast<LPARAM>(p);
  }
  for (HWND h : Listeners())
    if (IsLive(h)) Guarded([&] { Dispatch(h, WM_DEVICECHANGE, event, l); });
}

// The ports at the last look; none while nobody listens.
std::optional<std::set<std::wstring>>& Known() {
  static std::optional<std::set<std::wstring>> known;
  return known;
}

void Check() {
  if (Listeners().empty()) {
    Known().reset();
    return;
  }
  std::set<std::wstring> now = PortsPresent();
  if (!Known()) {
    Known() = now;
    return;
  }
  std::set<std::wstring> before = *Known();
  Known() = now;
  bool changed = false;
  for (const auto& p : before)
    if (!now.count(p)) {
      Broadcast(DBT_DEVICEREMOVECOMPLETE, p);
      changed = true;
    }
  for (const auto& p : now)
    if (!before.count(p)) {
      Broadcast(DBT_DEVICEARRIVAL, p);
      changed = true;
    }
  if (changed) Broadcast(DBT_DEVNODES_CHANGED, L"");
}

class PortTimer : public wxTimer {
 public:
  void Notify() override { Guarded(Check); }
};

}  // namespace

namespace mfc::detail {
void StartPortMonitor() {
  static PortTimer* timer = nullptr;
  if (timer) return;
  timer = new PortTimer;
  timer->Start(1000);
}
}  // namespace mfc::detail

namespace mfc::testing {
void CheckPorts() {
  // The first look after a listener came only records what is there.
  if (!Known() && !Listeners().empty()) Known() = PortsPresent();
  Check();
}
}  // namespace mfc::testing
