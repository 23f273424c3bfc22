/*
 * Gives service dialogs access to the truck link, throwing CommErr when there is none, and to the
 * help window and the truck's text fields.
 */
#include "truck/shell/ServiceSupport.h"

#include <string>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/ui/ShellGlobals.h"

CErgIf& VmLink() {
  if (!g_pErgIf) throw CComm::CommErr();
  return *g_pErgIf;
}

void HelpContents() {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(0, 11 /* HELP_FINDER */);
}

// The text ends at the first zero byte; without one, all 41 characters are returned.
CString ReadVmText41(CErgIf& erg, std::uint16_t address) {
  std::uint8_t bytes[41] = {};
  erg.ReadBytes(address, bytes, 41);
  std::size_t n = 0;
  while (n < 41 && bytes[n]) ++n;
  return ToCString(std::string(reinterpret_cast<const char*>(bytes), n));
}
