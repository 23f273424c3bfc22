// The pages' tool tips: a control of a page as the tool, its tip text given.
#pragma once

#include <afxcmn.h>

class CHint : public CToolTipCtrl {
public:
    using CToolTipCtrl::AddTool;
    // Registers control (a child of parent) as a tool identified by its
    // window, owned by parent, showing text.
    BOOL AddTool(CWnd* parent, CWnd* control, const wchar_t* text);
};
