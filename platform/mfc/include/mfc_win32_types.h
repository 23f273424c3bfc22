/*
 * The window-related Win32 names that the framework layer uses and offers:
 * handles, messages, notifications, styles, message-box flags and results,
 * rectangles. Base types come from the Win32 layer (windows.h) when it is on
 * the include path. Framework programs are Unicode builds: TCHAR is wchar_t
 * here, whatever the Win32 layer's ANSI default is.
 */
#ifndef MFC_WIN32_TYPES_H
#define MFC_WIN32_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if __has_include(<windows.h>)
#ifndef W32_WINDOWS_H
/* Keep the Win32 layer's ANSI text types under other names. */
#define TCHAR mfc_ansi_TCHAR_
#define LPTSTR mfc_ansi_LPTSTR_
#define LPCTSTR mfc_ansi_LPCTSTR_
#include <windows.h>
#undef TCHAR
#undef LPTSTR
#undef LPCTSTR
/* With the renames undone these names are free again, so the typedefs do not clash with the ones
   windows.h declared as mfc_ansi_TCHAR_ and its fellows. */
typedef wchar_t TCHAR;
typedef wchar_t* LPTSTR;
typedef const wchar_t* LPCTSTR;
#else
/* windows.h came first: its TCHAR is char; the Unicode names win from here on. */
#define TCHAR wchar_t
/* Macros are used here because the names are already typedefs of other types, which C++ does not
   let a second typedef change. As plain text, LPTSTR a, b; becomes wchar_t* a, b; and makes only a
   a pointer, so declare one name at a time. */
#define LPTSTR wchar_t*
#define LPCTSTR const wchar_t*
#endif
#undef TEXT
#undef __TEXT
#else
/* An int, not a truth type: a nonzero value other than TRUE also counts as true, so test against
   zero and not against TRUE. */
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
/* Fixed at 32 bits, since long has 64 on many 64-bit platforms and structures such as RECT would
   change their size with it. */
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef wchar_t WCHAR;
/* The _PTR types are as wide as a pointer, so a handle or address can pass through them and come
   back whole; through a DWORD it would lose its upper half on a 64-bit build. */
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
/* A pointer to a structure that is never defined: each handle kind is a type of its own, so the
   compiler refuses one kind where another is wanted. HANDLE, a void*, gives no such check. */
typedef struct HINSTANCE__* HINSTANCE;
typedef wchar_t TCHAR;
typedef wchar_t* LPTSTR;
typedef const wchar_t* LPCTSTR;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
/* LOWORD(0x12345678) is 0x5678 and HIWORD gives 0x1234. Both are unsigned: a packed coordinate of
   -1 comes out as 65535 until it is cast to short. */
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
/* The shift binds tighter than the or, so a is the low byte and b the high one: MAKEWORD(0x34,
   0x12) is 0x1234. */
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
/* Each half is cut to 16 bits first, so a negative low half cannot spill into the high one:
   MAKELONG(-1, 2) is 0x0002FFFF. */
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#endif

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
/* The L is pasted on to the argument as written, without expanding it first, so the argument has
   to be a literal and not a macro that stands for one. */
#define TEXT(quote) L##quote
#define __TEXT(quote) L##quote
#undef _T
#define _T(x) L##x
#define _TEXT(x) L##x

/* Message parameters are pointer-sized so that they can carry a handle or a structure's address;
   the scroll messages of the up-down and track bar pass the control's handle in LPARAM. */
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
/* Laid out as 0x00BBGGRR with red in the lowest byte, the reverse of the usual 0xRRGGBB pixel
   order; take it apart with GetRValue, GetGValue and GetBValue. */
typedef DWORD COLORREF;
typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HBRUSH__* HBRUSH;
typedef struct HFONT__* HFONT;
typedef struct HDC__* HDC;
typedef struct HICON__* HICON;
typedef struct HACCEL__* HACCEL;
typedef struct HBITMAP__* HBITMAP;
typedef struct HCURSOR__* HCURSOR;
typedef void* HGDIOBJ;
typedef int* LPINT;

/* The step through DWORD stops sign extension: MAKELONG(0, 0x8000) is negative, and without the
   cast a 64-bit WPARAM would become 0xFFFFFFFF80000000 instead of 0x80000000. */
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
/* RGB(255, 128, 0) is 0xFF | 0x80 << 8 | 0 << 16, that is 0x000080FF. Each part is cut to a byte,
   so 256 counts as 0. */
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))
/* Carries a 16-bit number in the place of a string pointer. Such a value must be recognised with
   IS_INTRESOURCE before anything reads it as text, since it is no address. */
#define MAKEINTRESOURCE(i) ((LPTSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
/* True when nothing is set above the low 16 bits. A null pointer passes too, so null has to be
   tested first where it means no text. */
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *PPOINT, *LPPOINT;
typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;
/* By Win32 convention right and bottom lie just outside the rectangle, so the width is right -
   left and the height bottom - top. */
typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

/* Stands first in the larger notification structures, so that a handler can look at code and then
   cast the same pointer to the whole, such as NMUPDOWN. */
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

typedef struct tagHELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
} HELPINFO, *LPHELPINFO;
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002

/* The members run height before width and y before x; fill them by name, as a positional
   initialiser in the usual order would swap them. */
typedef struct tagCREATESTRUCT {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  /* Signed, unlike the DWORD styles elsewhere: a style with WS_POPUP reads as negative here, so
     cast it to DWORD before comparing. */
  LONG style;
  LPCTSTR lpszName;
  LPCTSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCT, *LPCREATESTRUCT;

/* ------------------------------------------------------------ messages */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NEXTDLGCTL 0x0028
#define WM_HELP 0x0053
#define WM_NOTIFY 0x004E
#define WM_CONTEXTMENU 0x007B
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MOUSEWHEEL 0x020A
#define WM_DEVICECHANGE 0x0219
#define WM_MOUSELEAVE 0x02A3
/* Numbers from here up to 0x7FFF belong to the window class that defines them and may mean
   something else to another class. A program's own messages start at WM_APP. */
#define WM_USER 0x0400
#define WM_APP 0x8000

/* Framework-private messages (the values of the framework itself). */
#define WM_SETMESSAGESTRING 0x0362
#define WM_IDLEUPDATECMDUI 0x0363
#define WM_KICKIDLE 0x036A

/* CTLCOLOR kinds passed to OnCtlColor. */
#define CTLCOLOR_MSGBOX 0
/* Each kind equals its message less WM_CTLCOLORMSGBOX: edit is 0x0133 - 0x0132 = 1 and static
   0x0138 - 0x0132 = 6. Keep both lists in the same order. */
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

/* ------------------------------------------------------------ dialog results and ids */
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11
/* Shared by controls that are not looked up, so an id search cannot tell one of them from another. */
#define IDC_STATIC (-1)

/* ------------------------------------------------------------ message boxes */
#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ABORTRETRYIGNORE 0x00000002
#define MB_YESNOCANCEL 0x00000003
#define MB_YESNO 0x00000004
#define MB_RETRYCANCEL 0x00000005
#define MB_CANCELTRYCONTINUE 0x00000006
#define MB_ICONHAND 0x00000010
#define MB_ICONQUESTION 0x00000020
/* Has the bits of both MB_ICONHAND and MB_ICONQUESTION, so icons are compared as numbers after
   masking and not tested bit by bit. */
#define MB_ICONEXCLAMATION 0x00000030
#define MB_ICONASTERISK 0x00000040
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000
#define MB_DEFBUTTON2 0x00000100
#define MB_DEFBUTTON3 0x00000200
#define MB_APPLMODAL 0x00000000
#define MB_SYSTEMMODAL 0x00001000
#define MB_TASKMODAL 0x00002000
#define MB_HELP 0x00004000
#define MB_SETFOREGROUND 0x00010000
#define MB_TOPMOST 0x00040000
/* The low digits of the type are numbers in fields. MB_YESNO | MB_ICONWARNING is 0x34: masked with
   MB_TYPEMASK it gives 4, with MB_ICONMASK 0x30. */
#define MB_TYPEMASK 0x0000000F
#define MB_ICONMASK 0x000000F0
#define MB_DEFMASK 0x00000F00

/* ------------------------------------------------------------ window styles */
#define WS_OVERLAPPED 0x00000000
#define WS_POPUP 0x80000000
#define WS_CHILD 0x40000000
#define WS_MINIMIZE 0x20000000
#define WS_VISIBLE 0x10000000
#define WS_DISABLED 0x08000000
#define WS_CLIPSIBLINGS 0x04000000
#define WS_CLIPCHILDREN 0x02000000
#define WS_MAXIMIZE 0x01000000
/* Two bits, WS_BORDER and WS_DLGFRAME together; a window has a caption only if both are set, so
   compare the masked style with WS_CAPTION itself. */
#define WS_CAPTION 0x00C00000
#define WS_BORDER 0x00800000
#define WS_DLGFRAME 0x00400000
#define WS_VSCROLL 0x00200000
#define WS_HSCROLL 0x00100000
#define WS_SYSMENU 0x00080000
#define WS_THICKFRAME 0x00040000
#define WS_GROUP 0x00020000
#define WS_TABSTOP 0x00010000
/* Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP. On a child control the bit
   means group or tab stop, on a framed top-level window the caption button. */
#define WS_MINIMIZEBOX 0x00020000
#define WS_MAXIMIZEBOX 0x00010000
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_CHILDWINDOW WS_CHILD

#define WS_EX_DLGMODALFRAME 0x00000001
#define WS_EX_TOPMOST 0x00000008
#define WS_EX_TRANSPARENT 0x00000020
#define WS_EX_TOOLWINDOW 0x00000080
#define WS_EX_WINDOWEDGE 0x00000100
#define WS_EX_CLIENTEDGE 0x00000200
#define WS_EX_CONTEXTHELP 0x00000400
#define WS_EX_STATICEDGE 0x00020000
#define WS_EX_APPWINDOW 0x00040000

#define DS_ABSALIGN 0x01
#define DS_SYSMODAL 0x02
#define DS_SETFONT 0x40
#define DS_MODALFRAME 0x80
#define DS_FIXEDSYS 0x0008
#define DS_3DLOOK 0x0004
#define DS_CONTROL 0x0400
#define DS_CENTER 0x0800
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#define BS_PUSHBUTTON 0x00000000
#define BS_DEFPUSHBUTTON 0x00000001
#define BS_CHECKBOX 0x00000002
#define BS_AUTOCHECKBOX 0x00000003
#define BS_RADIOBUTTON 0x00000004
#define BS_3STATE 0x00000005
#define BS_AUTO3STATE 0x00000006
#define BS_GROUPBOX 0x00000007
#define BS_USERBUTTON 0x00000008
#define BS_AUTORADIOBUTTON 0x00000009
#define BS_OWNERDRAW 0x0000000B
/* Button kinds are numbers, not flags: BS_AUTORADIOBUTTON (9) contains the bit of BS_DEFPUSHBUTTON
   (1). Compare style & BS_TYPEMASK with the whole value. */
#define BS_TYPEMASK 0x0000000F
#define BS_LEFTTEXT 0x00000020
#define BS_TEXT 0x00000000
#define BS_LEFT 0x00000100
#define BS_RIGHT 0x00000200
/* Equals BS_LEFT | BS_RIGHT, so a test for either bit alone also matches centred text. */
#define BS_CENTER 0x00000300
#define BS_PUSHLIKE 0x00001000
#define BS_MULTILINE 0x00002000
#define BS_NOTIFY 0x00004000
#define BS_FLAT 0x00008000

#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002

#define ES_LEFT 0x0000
#define ES_CENTER 0x0001
#define ES_RIGHT 0x0002
#define ES_MULTILINE 0x0004
#define ES_UPPERCASE 0x0008
#define ES_LOWERCASE 0x0010
#define ES_PASSWORD 0x0020
#define ES_AUTOVSCROLL 0x0040
#define ES_AUTOHSCROLL 0x0080
#define ES_NOHIDESEL 0x0100
#define ES_READONLY 0x0800
#define ES_WANTRETURN 0x1000
#define ES_NUMBER 0x2000

#define SS_LEFT 0x00000000
#define SS_CENTER 0x00000001
#define SS_RIGHT 0x00000002
#define SS_ICON 0x00000003
#define SS_BLACKRECT 0x00000004
#define SS_GRAYRECT 0x00000005
#define SS_WHITERECT 0x00000006
#define SS_BLACKFRAME 0x00000007
#define SS_SIMPLE 0x0000000B
#define SS_LEFTNOWORDWRAP 0x0000000C
#define SS_OWNERDRAW 0x0000000D
#define SS_BITMAP 0x0000000E
#define SS_ETCHEDHORZ 0x00000010
#define SS_ETCHEDVERT 0x00000011
#define SS_ETCHEDFRAME 0x00000012
/* Covers the static kinds, which are numbers like the button kinds; the flags from SS_NOPREFIX on
   lie outside it. */
#define SS_TYPEMASK 0x0000001F
#define SS_NOPREFIX 0x00000080
#define SS_NOTIFY 0x00000100
#define SS_CENTERIMAGE 0x00000200
#define SS_SUNKEN 0x00001000
#define SS_ENDELLIPSIS 0x00004000
#define SS_PATHELLIPSIS 0x00008000
#define SS_WORDELLIPSIS 0x0000C000

#define CBS_SIMPLE 0x0001
#define CBS_DROPDOWN 0x0002
/* Equals CBS_SIMPLE | CBS_DROPDOWN: the low two bits are one number, and a test for CBS_DROPDOWN
   alone matches a drop-down list too. */
#define CBS_DROPDOWNLIST 0x0003
#define CBS_OWNERDRAWFIXED 0x0010
#define CBS_OWNERDRAWVARIABLE 0x0020
#define CBS_AUTOHSCROLL 0x0040
#define CBS_OEMCONVERT 0x0080
#define CBS_SORT 0x0100
#define CBS_HASSTRINGS 0x0200
#define CBS_NOINTEGRALHEIGHT 0x0400
#define CBS_DISABLENOSCROLL 0x0800

#define LBS_NOTIFY 0x0001
#define LBS_SORT 0x0002
#define LBS_NOREDRAW 0x0004
#define LBS_MULTIPLESEL 0x0008
#define LBS_OWNERDRAWFIXED 0x0010
#define LBS_OWNERDRAWVARIABLE 0x0020
#define LBS_HASSTRINGS 0x0040
#define LBS_USETABSTOPS 0x0080
#define LBS_NOINTEGRALHEIGHT 0x0100
#define LBS_EXTENDEDSEL 0x0800
#define LBS_DISABLENOSCROLL 0x1000
#define LBS_NOSEL 0x4000
/* Mixes list styles with window styles and adds up to 0x00A00003; clearing it from a style also
   takes away the scroll bar and the border. */
#define LBS_STANDARD (LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER)

/* ------------------------------------------------------------ notifications */
#define BN_CLICKED 0
#define BN_PAINT 1
#define BN_DOUBLECLICKED 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_ERRSPACE 0x0500
#define EN_MAXTEXT 0x0501
#define EN_HSCROLL 0x0601
#define EN_VSCROLL 0x0602

/* The code travels in the high word of WPARAM and comes out of HIWORD as 65535, so cast it to
   short before comparing. */
#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

#define LBN_ERRSPACE (-2)
/* Codes repeat between control kinds (CBN_SELCHANGE is 1 as well), so a WM_COMMAND handler needs
   the control's id along with the code. */
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

#define STN_CLICKED 0
#define STN_DBLCLK 1

/* Unsigned on purpose: NM_FIRST - 2 wraps round to 0xFFFFFFFE, which compares equal to the UINT
   code of NMHDR without a cast. */
#define NM_FIRST 0U
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
#define NM_CUSTOMDRAW (NM_FIRST - 12)

#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)

/* ------------------------------------------------------------ ShowWindow, keys, misc */
/* The show commands (SW_HIDE ...) come from the Win32 layer's <shellapi.h>. */

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
/* The Alt key, despite the name. */
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F10 0x79
#define VK_F12 0x7B

#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008

/* In WM_SYSCOMMAND the low four bits of WPARAM are the system's own; mask with 0xFFF0 before
   comparing. */
#define SC_CLOSE 0xF060

/* Accelerator flags. */
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

/* Menu flags. */
#define MF_INSERT 0x00000000
#define MF_CHANGE 0x00000080
#define MF_APPEND 0x00000100
#define MF_DELETE 0x00000200
#define MF_REMOVE 0x00001000
#define MF_BYCOMMAND 0x00000000
/* MF_BYCOMMAND is 0 and cannot be tested for; an index is meant when this bit is set and a command
   id when it is not. */
#define MF_BYPOSITION 0x00000400
#define MF_SEPARATOR 0x00000800
#define MF_ENABLED 0x00000000
#define MF_GRAYED 0x00000001
#define MF_DISABLED 0x00000002
#define MF_UNCHECKED 0x00000000
#define MF_CHECKED 0x00000008
#define MF_STRING 0x00000000
#define MF_POPUP 0x00000010
#define MF_MENUBARBREAK 0x00000020
#define MF_MENUBREAK 0x00000040
#define MF_HELP 0x00004000

/* Colour indexes for GetSysColor. */
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18

#ifdef __cplusplus
extern "C" {
#endif

/* Message boxes; they may be called from any thread and block it until answered. */
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
BOOL MessageBeep(UINT uType);

/* Messages to framework windows. PostMessage may be called from any thread;
   SendMessage from another thread waits until the GUI thread has handled it. */
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND hWnd);
BOOL IsWindowEnabled(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
HWND GetParent(HWND hWnd);
HWND GetFocus(void);
HWND SetFocus(HWND hWnd);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
/* In Win32 nMaxCount counts the closing null while GetWindowTextLengthW does not, so a buffer
   needs that length plus one. */
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
COLORREF GetSysColor(int nIndex);
/* Negative while the key (VK_SHIFT, VK_CONTROL, VK_MENU) is held down. */
SHORT GetKeyState(int nVirtKey);
BOOL GetCursorPos(LPPOINT lpPoint);
int MulDiv(int nNumber, int nNumerator, int nDenominator);

/* The thread's posted messages (PostMessage). PeekMessage and GetMessage
   take them in order, running the framework's other work (timers, repaints,
   input) meanwhile; DispatchMessage hands one to its window; IsDialogMessage
   handles the messages of a dialog and its controls (TRUE: it took it). */
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
void PostQuitMessage(int nExitCode);

#ifdef __cplusplus
}
#endif

/* Plain text replacement: a class method called MessageBox or GetWindowText is renamed as well
   wherever this header has been read, which is why code may call SetWindowTextW on a CWnd. */
#define MessageBox MessageBoxW
#define PostMessage PostMessageW
#define SendMessage SendMessageW
#define SetWindowText SetWindowTextW
#define GetWindowText GetWindowTextW
#define GetWindowTextLength GetWindowTextLengthW
#define PeekMessage PeekMessageW
#define GetMessage GetMessageW
#define DispatchMessage DispatchMessageW
#define IsDialogMessage IsDialogMessageW

/* The Win32 layer's "A" defaults give way to the Unicode names here. */
#ifdef W32_WINDOWS_H
#undef ShellExecute
/* The old macro is removed first, since a macro may not be redefined with another body. */
#define ShellExecute ShellExecuteW
#undef CreateProcess
#define CreateProcess CreateProcessW
#define STARTUPINFO STARTUPINFOW
#define LPSTARTUPINFO LPSTARTUPINFOW
#undef GetDefaultCommConfig
#define GetDefaultCommConfig GetDefaultCommConfigW
#endif

#endif
