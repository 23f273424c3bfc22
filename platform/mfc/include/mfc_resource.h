// Resources held as data: dialog templates (controls with ids, window
// classes, styles, text, positions and sizes in dialog units of the
// template's font), menus, accelerator tables and the string table.
// A program registers its resources once, before they are loaded
// (a static mfc::ResourceRegistrar in the file that declares them does it).
#ifndef MFC_RESOURCE_H
#define MFC_RESOURCE_H

#include "mfc_win32_types.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// The window classes of the standard and common controls.
#define WC_BUTTON L"Button"
#define WC_EDIT L"Edit"
#define WC_STATIC L"Static"
#define WC_COMBOBOX L"ComboBox"
#define WC_LISTBOX L"ListBox"
#define WC_SCROLLBAR L"ScrollBar"
#define PROGRESS_CLASS L"msctls_progress32"
#define UPDOWN_CLASS L"msctls_updown32"
#define WC_LISTVIEW L"SysListView32"
#define WC_TREEVIEW L"SysTreeView32"
#define TRACKBAR_CLASS L"msctls_trackbar32"
#define DATETIMEPICK_CLASS L"SysDateTimePick32"

namespace mfc {

struct DialogItem {
  int id;
  std::wstring windowClass;
  DWORD style;  // WS_CHILD and WS_VISIBLE included unless taken away
  std::wstring text;
  short x, y, cx, cy;
  DWORD exStyle = 0;

  DialogItem& Without(DWORD s) {
    style &= ~s;
    return *this;
  }
  DialogItem& With(DWORD s) {
    style |= s;
    return *this;
  }
  DialogItem& Ex(DWORD s) {
    exStyle |= s;
    return *this;
  }
};

struct DialogTemplate {
  UINT id;
  DWORD style;
  short x, y, cx, cy;
  std::wstring caption;
  std::wstring fontFace = L"MS Shell Dlg";
  WORD pointSize = 8;
  std::vector<DialogItem> items;
  DWORD exStyle = 0;
};

struct MenuItem {
  std::wstring text;  // empty with MF_SEPARATOR
  UINT id = 0;
  UINT flags = 0;  // MF_GRAYED, MF_CHECKED, MF_SEPARATOR, MF_POPUP (set when items are given)
  std::vector<MenuItem> items = {};
};

struct MenuTemplate {
  UINT id;
  std::vector<MenuItem> items = {};
};

struct Accelerator {
  BYTE fVirt;  // FVIRTKEY | FCONTROL | FSHIFT | FALT
  WORD key;    // a VK_ code (with FVIRTKEY) or a character
  UINT cmd;
};

struct AcceleratorTable {
  UINT id;
  std::vector<Accelerator> entries;
};

void RegisterDialog(DialogTemplate tmpl);
void RegisterMenu(MenuTemplate menu);
void RegisterAccelerators(AcceleratorTable table);
void RegisterStrings(std::initializer_list<std::pair<UINT, const wchar_t*>> strings);
const DialogTemplate* FindDialog(UINT id);
const MenuTemplate* FindMenu(UINT id);
const AcceleratorTable* FindAccelerators(UINT id);
bool FindString(UINT id, std::wstring* text);

// Runs fn at static initialisation, to register a program's resources.
struct ResourceRegistrar {
  explicit ResourceRegistrar(const std::function<void()>& fn) { fn(); }
};

// Dialog items written like the statements of a resource script. Each has
// WS_CHILD | WS_VISIBLE and its kind's default styles; style adds to them.
namespace rc {
DialogItem CONTROL(const wchar_t* text, int id, const wchar_t* cls, DWORD style, short x, short y, short cx, short cy,
                   DWORD exStyle = 0);
DialogItem PUSHBUTTON(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem DEFPUSHBUTTON(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem CHECKBOX(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem AUTOCHECKBOX(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem RADIOBUTTON(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem AUTORADIOBUTTON(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem GROUPBOX(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem LTEXT(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem CTEXT(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem RTEXT(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style = 0);
DialogItem EDITTEXT(int id, short x, short y, short cx, short cy, DWORD style = 0, DWORD exStyle = 0);
DialogItem COMBOBOX(int id, short x, short y, short cx, short cy, DWORD style = CBS_DROPDOWNLIST);
DialogItem LISTBOX(int id, short x, short y, short cx, short cy, DWORD style = LBS_NOTIFY);
}  // namespace rc

}  // namespace mfc

#endif
