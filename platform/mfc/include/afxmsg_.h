// Message-map entries. Each entry names a message (and for commands and
// notifications a code and an id range) and a thunk that unpacks the
// message's arguments and calls the member handler with MFC's signature.
// Included by afxwin.h; use the macros inside BEGIN_MESSAGE_MAP/END_MESSAGE_MAP.
#ifndef MFC_AFXMSG_H
#define MFC_AFXMSG_H

// The lambda captures nothing, so it converts to a plain function pointer and a map entry can hold
// it as data. ThisClass must name the class that owns the map wherever an entry is expanded; the
// static_cast is unchecked, so the target passed in must really be of that class. The two (void)
// lines silence unused warnings for bodies such as ON_WM_CLOSE's, which read no arguments. Every
// body must end in a return, whose value becomes the entry's LRESULT.
#define MFC_THUNK_(body)                                   \
  [](CCmdTarget* mfc_t_, AFX_MSGARGS& mfc_a_) -> LRESULT { \
    ThisClass* mfc_p_ = static_cast<ThisClass*>(mfc_t_);   \
    (void)mfc_p_;                                          \
    (void)mfc_a_;                                          \
    body                                                   \
  }

// The body is one macro argument, so a comma in it must sit inside parentheses, or the
// preprocessor splits it. The casts keep the braced initializer free of narrowing errors when a
// code is a signed constant: -1 is stored as 0xFFFFFFFF. The trailing comma lets entries follow
// each other without separators. A single id is written as a range whose two ends are equal.
#define MFC_ENTRY_(msg, code, id, last, body) \
  {static_cast<UINT>(msg), static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(last), MFC_THUNK_(body)},

// ---------------------------------------------------------------- commands
#define ON_COMMAND(id, memberFxn) MFC_ENTRY_(WM_COMMAND, CN_COMMAND, id, id, (mfc_p_->*(memberFxn))(); return 1;)
// Unlike ON_COMMAND, which returns 1 whatever happens, this passes on the handler's own result; by
// MFC's convention zero means not handled, so routing goes on.
#define ON_COMMAND_EX(id, memberFxn) \
  MFC_ENTRY_(WM_COMMAND, CN_COMMAND, id, id, return (mfc_p_->*(memberFxn))(mfc_a_.nID);)
// One handler serves id to idLast and learns from its argument which command came: with the range
// 100 to 104, command 102 calls the handler with 102.
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  MFC_ENTRY_(WM_COMMAND, CN_COMMAND, id, idLast, (mfc_p_->*(memberFxn))(mfc_a_.nID); return 1;)
#define ON_COMMAND_EX_RANGE(id, idLast, memberFxn) \
  MFC_ENTRY_(WM_COMMAND, CN_COMMAND, id, idLast, return (mfc_p_->*(memberFxn))(mfc_a_.nID);)
// The entry shares WM_COMMAND with ON_COMMAND, and the code alone keeps the two apart for the same
// id. pExtra must point to a CCmdUI here, as the cast does not check it.
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                                                         \
  MFC_ENTRY_(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, id, (mfc_p_->*(memberFxn))(static_cast<CCmdUI*>(mfc_a_.pExtra)); \
             return 1;)
// The handler gets no separate id argument, unlike ON_COMMAND_RANGE; in MFC it reads m_nID from
// the CCmdUI.
#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn)                 \
  MFC_ENTRY_(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, idLast,                \
             (mfc_p_->*(memberFxn))(static_cast<CCmdUI*>(mfc_a_.pExtra)); \
             return 1;)

// ---------------------------------------------------------------- control notifications
#define ON_CONTROL(code, id, memberFxn) MFC_ENTRY_(WM_COMMAND, code, id, id, (mfc_p_->*(memberFxn))(); return 1;)
// Only the id reaches the handler, so controls that share it must also share the notification
// code.
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn) \
  MFC_ENTRY_(WM_COMMAND, code, id, idLast, (mfc_p_->*(memberFxn))(mfc_a_.nID); return 1;)
// Adding WM_REFLECT_BASE gives the control's own entry a different message number from the
// parent's ON_CONTROL entry. The ids are 0 because the control is handling its own notification
// and has nothing to select by id.
#define ON_CONTROL_REFLECT(code, memberFxn) \
  MFC_ENTRY_(WM_COMMAND + WM_REFLECT_BASE, code, 0, 0, (mfc_p_->*(memberFxn))(); return 1;)
// The handler's result decides: in MFC, TRUE ends the handling and FALSE lets the parent see the
// notification too.
#define ON_CONTROL_REFLECT_EX(code, memberFxn) \
  MFC_ENTRY_(WM_COMMAND + WM_REFLECT_BASE, code, 0, 0, return (mfc_p_->*(memberFxn))();)

// The aliases from here to ON_STN_DBLCLK fix only the code, and their handlers take no arguments.
// Codes are unique only within one kind of control (on the platform CBN_SELCHANGE and
// LBN_SELCHANGE are both 1), so the id is what ties an entry to the right control.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_BN_SETFOCUS(id, memberFxn) ON_CONTROL(BN_SETFOCUS, id, memberFxn)
#define ON_BN_KILLFOCUS(id, memberFxn) ON_CONTROL(BN_KILLFOCUS, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DBLCLK(id, memberFxn) ON_CONTROL(CBN_DBLCLK, id, memberFxn)
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(CBN_SETFOCUS, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_SELENDCANCEL(id, memberFxn) ON_CONTROL(CBN_SELENDCANCEL, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_LBN_SETFOCUS(id, memberFxn) ON_CONTROL(LBN_SETFOCUS, id, memberFxn)
#define ON_LBN_KILLFOCUS(id, memberFxn) ON_CONTROL(LBN_KILLFOCUS, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_STN_DBLCLK(id, memberFxn) ON_CONTROL(STN_DBLCLK, id, memberFxn)

// The returned 1 only says that the notification was handled; the answer for the control goes
// through pResult, which the handler must set.
#define ON_NOTIFY(code, id, memberFxn)                                                                                 \
  MFC_ENTRY_(WM_NOTIFY, code, id, id, (mfc_p_->*(memberFxn))(reinterpret_cast<NMHDR*>(mfc_a_.lParam), mfc_a_.pResult); \
             return 1;)
// The id comes first in the handler's arguments, so its signature differs from an ON_NOTIFY
// handler's.
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn)                                                      \
  MFC_ENTRY_(WM_NOTIFY, code, id, idLast,                                                                 \
             (mfc_p_->*(memberFxn))(mfc_a_.nID, reinterpret_cast<NMHDR*>(mfc_a_.lParam), mfc_a_.pResult); \
             return 1;)
// The handler takes the id as in the range form, but its return value replaces the fixed 1, so it
// can decline the notification; pResult stays separate from that.
#define ON_NOTIFY_EX(code, id, memberFxn) \
  MFC_ENTRY_(WM_NOTIFY, code, id, id,     \
             return (mfc_p_->*(memberFxn))(mfc_a_.nID, reinterpret_cast<NMHDR*>(mfc_a_.lParam), mfc_a_.pResult);)
#define ON_NOTIFY_REFLECT(code, memberFxn)                                                    \
  MFC_ENTRY_(WM_NOTIFY + WM_REFLECT_BASE, code, 0, 0,                                         \
             (mfc_p_->*(memberFxn))(reinterpret_cast<NMHDR*>(mfc_a_.lParam), mfc_a_.pResult); \
             return 1;)

// ---------------------------------------------------------------- messages
#define ON_MESSAGE(message, memberFxn) \
  MFC_ENTRY_(message, 0, 0, 0, return (mfc_p_->*(memberFxn))(mfc_a_.wParam, mfc_a_.lParam);)

// The ON_WM_ macros take no member name: the class must have a method with exactly the name used
// here. The result is passed on because on the platform -1 from OnCreate stops the window's
// creation.
#define ON_WM_CREATE() \
  MFC_ENTRY_(WM_CREATE, 0, 0, 0, return mfc_p_->OnCreate(reinterpret_cast<LPCREATESTRUCT>(mfc_a_.lParam));)
#define ON_WM_DESTROY() MFC_ENTRY_(WM_DESTROY, 0, 0, 0, mfc_p_->OnDestroy(); return 0;)
#define ON_WM_CLOSE() MFC_ENTRY_(WM_CLOSE, 0, 0, 0, mfc_p_->OnClose(); return 0;)
#define ON_WM_TIMER() MFC_ENTRY_(WM_TIMER, 0, 0, 0, mfc_p_->OnTimer(static_cast<UINT_PTR>(mfc_a_.wParam)); return 0;)
// The width is in the low word and the height in the high word: lParam 0x01E00280 calls OnSize
// with 640 and 480.
#define ON_WM_SIZE()                                                                                     \
  MFC_ENTRY_(WM_SIZE, 0, 0, 0,                                                                           \
             mfc_p_->OnSize(static_cast<UINT>(mfc_a_.wParam), static_cast<short>(LOWORD(mfc_a_.lParam)), \
                            static_cast<short>(HIWORD(mfc_a_.lParam)));                                  \
             return 0;)
#define ON_WM_PAINT() MFC_ENTRY_(WM_PAINT, 0, 0, 0, mfc_p_->OnPaint(); return 0;)
// wParam is read as a CDC pointer, not as the platform's HDC, so whoever sends this message must
// put a CDC's address there.
#define ON_WM_ERASEBKGND() \
  MFC_ENTRY_(WM_ERASEBKGND, 0, 0, 0, return mfc_p_->OnEraseBkgnd(reinterpret_cast<CDC*>(mfc_a_.wParam));)
// One message stands for all control kinds: lParam points to an AFX_CTLCOLOR whose nCtlType tells
// them apart, and the handler's brush travels back as the LRESULT.
#define ON_WM_CTLCOLOR()                                                                     \
  MFC_ENTRY_(WM_CTLCOLOR, 0, 0, 0, auto* c = reinterpret_cast<AFX_CTLCOLOR*>(mfc_a_.lParam); \
             return reinterpret_cast<LRESULT>(mfc_p_->OnCtlColor(c->pDC, c->pWnd, c->nCtlType));)
#define ON_WM_HELPINFO() \
  MFC_ENTRY_(WM_HELP, 0, 0, 0, return mfc_p_->OnHelpInfo(reinterpret_cast<HELPINFO*>(mfc_a_.lParam));)
#define ON_WM_SHOWWINDOW()                                                                             \
  MFC_ENTRY_(WM_SHOWWINDOW, 0, 0, 0,                                                                   \
             mfc_p_->OnShowWindow(static_cast<BOOL>(mfc_a_.wParam), static_cast<UINT>(mfc_a_.lParam)); \
             return 0;)
// wParam is the window that loses the focus; in ON_WM_KILLFOCUS it is the one that gains it. On
// the platform it can be null.
#define ON_WM_SETFOCUS()                                                                                        \
  MFC_ENTRY_(WM_SETFOCUS, 0, 0, 0, mfc_p_->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(mfc_a_.wParam))); \
             return 0;)
#define ON_WM_KILLFOCUS()                                                                                         \
  MFC_ENTRY_(WM_KILLFOCUS, 0, 0, 0, mfc_p_->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(mfc_a_.wParam))); \
             return 0;)
// The casts to short keep the sign of coordinates left of or above the client area, which occur
// while the mouse is captured: lParam 0xFFF60014 gives (20, -10), where a plain HIWORD would give
// 65526.
#define MFC_MOUSE_(msg, fn)                                                                                            \
  MFC_ENTRY_(msg, 0, 0, 0,                                                                                             \
             mfc_p_->fn(static_cast<UINT>(mfc_a_.wParam),                                                              \
                        CPoint(static_cast<short>(LOWORD(mfc_a_.lParam)), static_cast<short>(HIWORD(mfc_a_.lParam)))); \
             return 0;)
#define ON_WM_LBUTTONDOWN() MFC_MOUSE_(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() MFC_MOUSE_(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() MFC_MOUSE_(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() MFC_MOUSE_(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() MFC_MOUSE_(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() MFC_MOUSE_(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_MOUSELEAVE() MFC_ENTRY_(WM_MOUSELEAVE, 0, 0, 0, mfc_p_->OnMouseLeave(); return 0;)
// The low word is the repeat count and the high word the flags, both unsigned: lParam 0x001E0001
// gives a count of 1 and flags of 0x1E.
#define MFC_KEY_(msg, fn)                                                                           \
  MFC_ENTRY_(msg, 0, 0, 0,                                                                          \
             mfc_p_->fn(static_cast<UINT>(mfc_a_.wParam), static_cast<UINT>(LOWORD(mfc_a_.lParam)), \
                        static_cast<UINT>(HIWORD(mfc_a_.lParam)));                                  \
             return 0;)
#define ON_WM_CHAR() MFC_KEY_(WM_CHAR, OnChar)
#define ON_WM_KEYDOWN() MFC_KEY_(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() MFC_KEY_(WM_KEYUP, OnKeyUp)
// The scroll code and position share wParam, so a handler sees positions from 0 to 65535 only. On
// the platform lParam is null when the window's own scroll bar moved.
#define MFC_SCROLL_(msg, fn)                                                                                     \
  MFC_ENTRY_(msg, 0, 0, 0,                                                                                       \
             mfc_p_->fn(static_cast<UINT>(LOWORD(mfc_a_.wParam)), static_cast<UINT>(HIWORD(mfc_a_.wParam)),      \
                        reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(mfc_a_.lParam)))); \
             return 0;)
#define ON_WM_VSCROLL() MFC_SCROLL_(WM_VSCROLL, OnVScroll)
#define ON_WM_HSCROLL() MFC_SCROLL_(WM_HSCROLL, OnHScroll)
// The result is passed on because on the platform it can refuse a device change that is being
// asked about.
#define ON_WM_DEVICECHANGE()           \
  MFC_ENTRY_(WM_DEVICECHANGE, 0, 0, 0, \
             return mfc_p_->OnDeviceChange(static_cast<UINT>(mfc_a_.wParam), static_cast<DWORD_PTR>(mfc_a_.lParam));)
// wParam arrives unmasked; the platform uses its low four bits internally, so handlers compare nID
// & 0xFFF0 with the SC_ values.
#define ON_WM_SYSCOMMAND() \
  MFC_ENTRY_(WM_SYSCOMMAND, 0, 0, 0, mfc_p_->OnSysCommand(static_cast<UINT>(mfc_a_.wParam), mfc_a_.lParam); return 0;)
// The point is in screen coordinates on the platform. A menu asked for by keyboard comes with
// lParam -1, which the short casts turn into (-1, -1).
#define ON_WM_CONTEXTMENU()                                                                                     \
  MFC_ENTRY_(WM_CONTEXTMENU, 0, 0, 0,                                                                           \
             mfc_p_->OnContextMenu(                                                                             \
                 CWnd::FromHandle(reinterpret_cast<HWND>(mfc_a_.wParam)),                                       \
                 CPoint(static_cast<short>(LOWORD(mfc_a_.lParam)), static_cast<short>(HIWORD(mfc_a_.lParam)))); \
             return 0;)

#endif
