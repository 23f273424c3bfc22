// What the truck setup dialog's service windows share: the current
// vehicle-manager link, the help contents call and the fixed-size texts the
// vehicle manager keeps.
#pragma once

#include <afxwin.h>

#include <cstdint>

class CErgIf;

// The link of the current connection; a missing one is a lost link (CComm::CommErr).
CErgIf& VmLink();
// F1 in a service window: the application's help with its contents command.
void HelpContents();
// A text of up to 41 bytes at address, ending at the first zero byte (all 41
// when none is zero), from the ANSI code page.
CString ReadVmText41(CErgIf& erg, std::uint16_t address);
