// Small helpers the wizard's pages share: texts compared without regard to
// case, a control's text and enabling.
#pragma once

#include <afxwin.h>

#include <string>

bool SameNoCase(const std::wstring& a, const std::wstring& b);
// The text of a page's control ("" without the control).
std::wstring ControlText(CWnd& page, int id);
void EnableControl(CWnd& page, int id, bool on);
