/*
 * Starts the external CAN display program and blocks until it has ended. Three window classes
 * offer the same launch and differ in the arguments they pass. The program path comes from the
 * user's registry key, else from g_CanDisplayProgramPath, else from a default below the program
 * folder.
 */
#include "truck/modules/Launchers.h"

#include <windows.h>

#include <processthreadsapi.h>

#include <string>
#include <vector>

#include "truck/ui/ShellGlobals.h"

std::string g_CanDisplayProgramPath;

std::string DefaultCanDisplayProgramPath() { return JoinFolder(g_ProgramFolder, "\\CanDisplay\\CanDisplay.exe"); }

std::string CanDisplayProgramPath() {
  HKEY key = nullptr;
  std::string path = g_CanDisplayProgramPath;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, g_RegistryKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char buffer[500] = {};
    DWORD type = 0;
    // One byte less than the buffer, which is zero-filled: registry text may come without a
    // terminating 0, and the last byte then supplies it.
    DWORD size = sizeof buffer - 1;
    if (RegQueryValueExA(key, "CanDisplayProgramPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && buffer[0] != '\0')
      path = buffer;
    RegCloseKey(key);
  }
  return path.empty() ? DefaultCanDisplayProgramPath() : path;
}

bool RunDisplayProgram(const std::string& path, const char* arguments) {
  std::string line = path + " " + arguments;
  // CreateProcessA takes a writable command line, so the text is copied into a buffer of its own
  // with a closing 0.
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  const std::string folder = ProgramFolderOf(path);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The child starts in the program's own folder, or in the current one if no folder can be
  // derived from the path.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    CString text;
    text.Format(L"CreateProcess failed: %d", int(GetLastError()));
    AfxMessageBox(text);
    return false;
  }
  // The display program needs the CAN interface for itself: nothing else
  // runs until it has ended.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  return true;
}

IMPLEMENT_DYNAMIC(CAdvance, CWnd)
BEGIN_MESSAGE_MAP(CAdvance, CWnd)
END_MESSAGE_MAP()
void CAdvance::LaunchDisplayProgram() { RunDisplayProgram(CanDisplayProgramPath(), kArguments); }

IMPLEMENT_DYNAMIC(CPelvane3, CWnd)
BEGIN_MESSAGE_MAP(CPelvane3, CWnd)
END_MESSAGE_MAP()
void CPelvane3::LaunchDisplayProgram() { RunDisplayProgram(CanDisplayProgramPath(), kArguments); }

IMPLEMENT_DYNAMIC(Tollmark, CWnd)
BEGIN_MESSAGE_MAP(Tollmark, CWnd)
END_MESSAGE_MAP()
void Tollmark::LaunchDisplayProgram() { RunDisplayProgram(CanDisplayProgramPath(), kArguments); }
