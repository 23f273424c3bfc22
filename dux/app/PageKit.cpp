/*
 * Gives the pages case-blind text comparison and access to controls by id that tolerates a missing
 * control.
 */
#include "dux/app/PageKit.h"

#include <cwctype>

bool SameNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    // Each character is folded by itself under the current C locale, so equal lengths are required
    // first.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

std::wstring ControlText(CWnd& page, int id)
{
    CString text;
    if (CWnd* w = page.GetDlgItem(id))
        w->GetWindowText(text);
    return std::wstring(text.GetString());
}

void EnableControl(CWnd& page, int id, bool on)
{
    if (CWnd* w = page.GetDlgItem(id))
        w->EnableWindow(on);
}
