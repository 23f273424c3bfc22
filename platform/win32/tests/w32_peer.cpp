// The other process of the layer's tests: reads one command a line from
// standard input and answers each with one line on standard output.
//
//   create-event NAME MANUAL INITIAL -> "<handle> <last error>"   (NAME "-" = unnamed)
//   open-event NAME                  -> "<handle>" or "error <code>"
//   set H | reset H | close H        -> "1" or "0 <code>"
//   wait H MS                        -> the wait result
//   lock AREA MUTEX TEXT             -> maps AREA (4096 bytes), takes MUTEX, writes TEXT
//                                       at the start of the area: "<wait result> <area error>"
//   area AREA TEXT                   -> maps AREA and writes TEXT: "<last error of the create>"
//   reg-fill KEY PREFIX N            -> sets N DWORD values PREFIX0.. under HKLM\KEY: "0" or the error
//   serve NAME                       -> serves the test device NAME (test_device.hpp): "1" or "0 <code>"
//   open-device NAME                 -> CreateFile("\\.\NAME"): "<handle>" or "error <code>"
//   ioctl H CODE                     -> DeviceIoControl: "<result> <bytes> <error>"
//   load NAME SYMBOL                 -> LoadLibrary and call int SYMBOL(void): "<value>" or "error <code>"
//   pong PING PONG N                 -> N times: waits for event PING, sets event PONG; then "done"
//   runtime-dir                      -> "<W32RuntimeDir()> <W32_RUNTIME_DIR then>"
//   exit
#include <windows.h>

#include "test_device.hpp"

#include <w32/paths.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

HANDLE handleArg(const std::string& s) { return reinterpret_cast<HANDLE>(uintptr_t(std::stoull(s))); }

std::string result(BOOL ok) { return ok ? "1" : "0 " + std::to_string(GetLastError()); }

char* mapArea(const std::string& name, DWORD* error) {
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  *error = GetLastError();
  return m ? static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    std::string answer;
    if (cmd == "create-event") {
      HANDLE h = CreateEventA(nullptr, std::stoi(b), std::stoi(c), a == "-" ? nullptr : a.c_str());
      answer = std::to_string(reinterpret_cast<uintptr_t>(h)) + " " + std::to_string(GetLastError());
    } else if (cmd == "open-event") {
      HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, a.c_str());
      answer = h ? std::to_string(reinterpret_cast<uintptr_t>(h)) : "error " + std::to_string(GetLastError());
    } else if (cmd == "set") {
      answer = result(SetEvent(handleArg(a)));
    } else if (cmd == "reset") {
      answer = result(ResetEvent(handleArg(a)));
    } else if (cmd == "close") {
      answer = result(CloseHandle(handleArg(a)));
    } else if (cmd == "wait") {
      answer = std::to_string(WaitForSingleObject(handleArg(a), DWORD(std::stoul(b))));
    } else if (cmd == "lock") {
      DWORD error;
      char* area = mapArea(a, &error);
      HANDLE m = CreateMutexA(nullptr, FALSE, b.c_str());
      DWORD r = WaitForSingleObject(m, INFINITE);
      if (area) strcpy(area, c.c_str());
      answer = std::to_string(r) + " " + std::to_string(error);
    } else if (cmd == "area") {
      DWORD error;
      char* area = mapArea(a, &error);
      if (area) strcpy(area, b.c_str());
      answer = std::to_string(error);
    } else if (cmd == "reg-fill") {
      HKEY key;
      LSTATUS r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, a.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
      for (int i = 0; r == ERROR_SUCCESS && i < std::stoi(c); ++i) {
        DWORD v = DWORD(i);
        r = RegSetValueExA(key, (b + std::to_string(i)).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
      }
      if (r == ERROR_SUCCESS) RegCloseKey(key);
      answer = std::to_string(r);
    } else if (cmd == "serve") {
      auto device = new w32test::TestDevice(a);  // serves until the process ends
      answer = result(device->ok());
    } else if (cmd == "open-device") {
      HANDLE h =
          CreateFileA(("\\\\.\\" + a).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      answer = h != INVALID_HANDLE_VALUE ? std::to_string(reinterpret_cast<uintptr_t>(h))
                                         : "error " + std::to_string(GetLastError());
    } else if (cmd == "ioctl") {
      char out[64];
      DWORD bytes = 0;
      BOOL ok = DeviceIoControl(handleArg(a), DWORD(std::stoul(b)), nullptr, 0, out, sizeof out, &bytes, nullptr);
      answer = std::to_string(ok) + " " + std::to_string(bytes) + " " + std::to_string(ok ? 0 : GetLastError());
    } else if (cmd == "load") {
      HMODULE m = LoadLibraryA(a.c_str());
      auto f = m ? reinterpret_cast<int (*)()>(GetProcAddress(m, b.c_str())) : nullptr;
      answer = f ? std::to_string(f()) : "error " + std::to_string(GetLastError());
    } else if (cmd == "pong") {
      HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, a.c_str());
      HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, b.c_str());
      std::cout << "ready" << std::endl;
      for (int i = std::stoi(c); i > 0 && WaitForSingleObject(ping, 10000) == WAIT_OBJECT_0; --i) SetEvent(pong);
      answer = "done";
    } else if (cmd == "runtime-dir") {
      answer = W32RuntimeDir();
      const char* now = getenv("W32_RUNTIME_DIR");
      answer += std::string(" ") + (now ? now : "-");
    } else if (cmd == "exit") {
      return 0;
    } else {
      answer = "unknown " + cmd;
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
