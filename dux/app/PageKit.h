// Small helpers the wizard's pages share: texts compared without regard to
// case, a control's text and enabling, and the Next button's caption.
#pragma once

#include "afxwin.h"

#include <string>

class CPS_Dux_Converter;

bool SameNoCase(const std::wstring& a, const std::wstring& b);
// The text of a page's control ("" without the control).
std::wstring ControlText(CWnd& page, int id);
void EnableControl(CWnd& page, int id, bool on);
// The caption of the sheet's Next button from a phrase.
void SetNextCaption(CPS_Dux_Converter& sheet, const char* phrase);
