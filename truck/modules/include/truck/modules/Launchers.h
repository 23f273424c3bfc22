// The launchers of the external CAN display program: each starts the program
// with its module's fixed arguments and waits until the user closes it.
#pragma once

#include <afxwin.h>

#include <string>

// The display program's full path (registry value "CanDisplayProgramPath"
// beside "CommPort"); its folder is the started program's working folder.
extern std::string g_CanDisplayProgramPath;
// The path used while the value is not set: beside the service program.
std::string DefaultCanDisplayProgramPath();
// The registry value when it is set, else the default.
std::string CanDisplayProgramPath();

// Starts `path` with `arguments` after one blank, in the program's folder,
// and waits for it to end. False, after "CreateProcess failed: <code>" in a
// message box, when it could not be started.
bool RunDisplayProgram(const std::string& path, const char* arguments);

// "Advance Parameter Configuration" (command 32882).
class CAdvance : public CWnd {
 public:
  void LaunchDisplayProgram();
  static constexpr const char* kArguments = "--n Advance --c 1 --b 125000 --r 10";

 protected:
  DECLARE_DYNAMIC(CAdvance)
  DECLARE_MESSAGE_MAP()
};

// "Edit Configuration" of the generation-3 battery-state module dialog.
class CPelvane3 : public CWnd {
 public:
  void LaunchDisplayProgram();
  static constexpr const char* kArguments = "--n PELVANE 3.0 - Standalone --c 1 --b 125000 --r 66";

 protected:
  DECLARE_DYNAMIC(CPelvane3)
  DECLARE_MESSAGE_MAP()
};

// "QUELLAN ZuvedEvovuzi" (command 32886).
class Tollmark : public CWnd {
 public:
  void LaunchDisplayProgram();
  static constexpr const char* kArguments = "--n QUELLAN ZuvedEvovuzi --c 1 --b 125000 --r 15";

 protected:
  DECLARE_DYNAMIC(Tollmark)
  DECLARE_MESSAGE_MAP()
};
