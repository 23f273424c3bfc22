// The registry's view of the serial ports present
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM) and their default
// configuration. The view is rebuilt from the system each time the key is
// opened:
//   - each UART that sysfs reports with a known type (class/tty/ttyS<n>/type
//     not 0): "\Device\Serial<n>" = "COM<n+1>";
//   - each link ports/COM<k> of the runtime folder whose target is there
//     (it replaces the UART of that number): "\Device\Serial<k-1>", or, for a
//     USB serial terminal, "\Device\USBSER<nnn>", and for the USB adapter
//     (the USB id of W32_USB_ADAPTER_ID, "vvvv:pppp") "\Device\Usblabser<n>".
// The sysfs root is W32_SYSFS_ROOT (default /sys), so tests can give one.
#include <w32/paths.h>

#include "common.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace w32 {
namespace {

std::string sysfsRoot() {
  const char* r = std::getenv("W32_SYSFS_ROOT");
  return r && *r ? r : "/sys";
}

std::string readLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The "vvvv:pppp" USB id of a terminal (ttyUSB0), or "".
std::string usbIdOf(const std::string& tty) {
  std::string root = sysfsRoot();
  char real[PATH_MAX];
  if (!realpath((root + "/class/tty/" + tty + "/device").c_str(), real)) return "";
  char rootReal[PATH_MAX];
  if (!realpath(root.c_str(), rootReal)) return "";
  std::string dir = real;
  while (dir.size() > strlen(rootReal)) {
    std::string vendor = readLine(dir + "/idVendor"), product = readLine(dir + "/idProduct");
    if (!vendor.empty() && !product.empty()) return lowerAscii(vendor + ":" + product);
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  return "";
}

bool isUsbTerminal(const std::string& tty) { return tty.rfind("ttyUSB", 0) == 0 || tty.rfind("ttyACM", 0) == 0; }

}  // namespace

// Value name -> port name, in port order.
std::vector<std::pair<std::string, std::string>> serialCommMap() {
  std::map<int, std::pair<std::string, std::string>> byPort;
  std::string root = sysfsRoot();
  if (DIR* d = opendir((root + "/class/tty").c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("ttyS", 0) != 0 || !digitsOnly(name.substr(4))) continue;
      int n = std::atoi(name.c_str() + 4);
      if (n > 255) continue;
      std::string type = readLine(root + "/class/tty/" + name + "/type");
      if (type.empty() || type == "0") continue;
      byPort[n + 1] = {"\\Device\\Serial" + std::to_string(n), "COM" + std::to_string(n + 1)};
    }
    closedir(d);
  }
  std::string ports = std::string(W32RuntimeDir()) + "/ports";
  const char* adapterEnv = std::getenv("W32_USB_ADAPTER_ID");
  std::string adapter = adapterEnv ? lowerAscii(adapterEnv) : "";
  int adapters = 0, usb = 0;
  std::map<int, std::string> links;
  if (DIR* d = opendir(ports.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() < 4 || !equalsNoCase(name.substr(0, 3), "COM") || !digitsOnly(name.substr(3))) continue;
      int k = std::atoi(name.c_str() + 3);
      if (k >= 1 && k <= 256) links[k] = name;
    }
    closedir(d);
  }
  for (auto& [k, name] : links) {
    std::string link = ports + "/" + name;
    byPort.erase(k);
    char real[PATH_MAX];
    if (!realpath(link.c_str(), real)) continue;  // its terminal is gone
    std::string tty = std::string(real).substr(std::string(real).find_last_of('/') + 1);
    std::string valueName = "\\Device\\Serial" + std::to_string(k - 1);
    if (isUsbTerminal(tty)) {
      if (!adapter.empty() && usbIdOf(tty) == adapter) {
        valueName = "\\Device\\Usblabser" + std::to_string(adapters++);
      } else {
        char num[16];
        snprintf(num, sizeof num, "%03d", usb++);
        valueName = std::string("\\Device\\USBSER") + num;
      }
    }
    byPort[k] = {valueName, "COM" + std::to_string(k)};
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [k, entry] : byPort) out.push_back(entry);
  return out;
}

// Writes the view into the key when the path names it; the registry's open
// and create calls ask before they look the key up.
void refreshSerialComm(HKEY parent, std::string_view subKey) {
  static thread_local bool busy = false;
  if (busy || parent != HKEY_LOCAL_MACHINE) return;
  std::string path(subKey);
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (!equalsNoCase(path, "HARDWARE\\DEVICEMAP\\SERIALCOMM")) return;
  busy = true;
  struct Reset {
    ~Reset() { busy = false; }
  } reset;
  auto wanted = serialCommMap();
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  // The values there now; only what differs is written.
  std::vector<std::pair<std::string, std::string>> present;
  for (DWORD i = 0;; ++i) {
    char name[256], data[256];
    DWORD nameCount = sizeof name, dataSize = sizeof data, type = 0;
    LSTATUS r = RegEnumValueA(key, i, name, &nameCount, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    present.emplace_back(name, type == REG_SZ ? std::string(data) : std::string());
  }
  if (present != wanted) {
    for (auto& [name, data] : present) RegDeleteValueA(key, name.c_str());
    for (auto& [name, data] : wanted)
      RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), DWORD(data.size() + 1));
  }
  RegCloseKey(key);
}

namespace {

BOOL defaultCommConfig(const std::string& name, LPCOMMCONFIG cc, LPDWORD size) {
  if (!size) return fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string device = serialDevicePath(name);
  struct stat st;
  if (device.empty() || stat(device.c_str(), &st) != 0) return fail(ERROR_FILE_NOT_FOUND, FALSE);
  if (!cc || *size < sizeof(COMMCONFIG)) {
    *size = sizeof(COMMCONFIG);
    return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  memset(cc, 0, sizeof(COMMCONFIG));
  cc->dwSize = sizeof(COMMCONFIG);
  cc->wVersion = 1;
  cc->dcb.DCBlength = sizeof(DCB);
  cc->dcb.BaudRate = CBR_9600;
  cc->dcb.fBinary = 1;
  cc->dcb.fDtrControl = DTR_CONTROL_ENABLE;
  cc->dcb.fRtsControl = RTS_CONTROL_ENABLE;
  cc->dcb.ByteSize = 8;
  cc->dcb.Parity = NOPARITY;
  cc->dcb.StopBits = ONESTOPBIT;
  cc->dcb.XonChar = 0x11;
  cc->dcb.XoffChar = 0x13;
  cc->dwProviderSubType = PST_RS232;
  *size = sizeof(COMMCONFIG);
  return TRUE;
}

}  // namespace
}  // namespace w32

using namespace w32;

extern "C" {

BOOL GetDefaultCommConfigA(LPCSTR name, LPCOMMCONFIG cc, LPDWORD size) {
  if (!name) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return defaultCommConfig(ansiToUtf8(name), cc, size);
}

BOOL GetDefaultCommConfigW(LPCWSTR name, LPCOMMCONFIG cc, LPDWORD size) {
  if (!name) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return defaultCommConfig(wideToUtf8(name), cc, size);
}

}  // extern "C"
