/*
 * Ties a tip to a control's window and lets the tip control watch its mouse messages, so pages
 * relay none.
 */
#include "dux/app/Hint.h"

BOOL CHint::AddTool(CWnd* parent, CWnd* control, const wchar_t* text)
{
    if (!parent || !control)
        return FALSE;
    TOOLINFO tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = parent->m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(control->m_hWnd);
    tool.lpszText = const_cast<wchar_t*>(text);
    return AddTool_(tool);
}
