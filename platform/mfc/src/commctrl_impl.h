// Inside the framework layer: what the common-control units share.
#ifndef MFC_COMMCTRL_IMPL_H
#define MFC_COMMCTRL_IMPL_H

#include <afxcmn.h>
#include "mfc_impl.h"

class wxImageList;

namespace mfc::detail {

wxImageList* WxImages(CImageList* il);
void RegisterListView();
void RegisterTreeView();

// Copies text into a caller's buffer of max characters, cut to fit and
// always terminated; nothing for no buffer.
void CopyText(const CString& s, LPTSTR buf, int max);

// Sends a WM_NOTIFY from a control to its parent; the parent's result.
LRESULT NotifyParentNm(HWND ctl, NMHDR* nm);

// Creates a control of a window class for a control object (the Create of the classes).
BOOL CreateControlAs(CWnd* self, const wchar_t* cls, DWORD style, const RECT& r, CWnd* parent, UINT id);

}  // namespace mfc::detail

#endif
