// Menus, the frame window with its status bar, and the application object.
#include <cstdio>
#include <unordered_map>

#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include "mfc_impl.h"

using namespace mfc::detail;

// Carries menus, frames, the status bar and the application loop over to wx objects. A CMenu holds
// a handle that MenuHandle keeps one of per wx menu or bar, and WxIdFor and CmdFor translate
// command ids on the way in and out. A frame binds wx events and dispatches them as window
// messages; OnCommand then asks the update handlers before a command runs, and OnCmdMsg offers it
// to view, frame and application. CWinApp::Run publishes its event loop through MainLoop, and
// PostNcDestroy of the main window ends it. OnGui wraps the work on toolkit objects.
IMPLEMENT_DYNAMIC(CFrameWnd, CWnd)
IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

// ---------------------------------------------------------------- menus

struct HMENU__ {
  // A handle stands for a popup or for a bar, with the other pointer null. Methods test bar first,
  // since positions in a bar name whole menus and not items.
  wxMenu* menu = nullptr;
  wxMenuBar* bar = nullptr;
  // The wrapper FromHandle returns, owned by the handle and deleted with it, so callers must not
  // delete it or keep it longer than the menu.
  std::unique_ptr<CMenu> temp;
};

namespace {

std::unordered_map<const void*, HMENU>& MenuHandles() {
  // Allocated and never freed, so that menus destroyed while the program exits can still use the
  // map.
  static auto* m = new std::unordered_map<const void*, HMENU>;
  return *m;
}

// Returns the same handle for the same toolkit object, so repeated GetMenu or GetSubMenu calls
// agree and share one temporary wrapper. The key is the address, hence entries must leave the map
// when a menu is deleted.
HMENU MenuHandle(wxMenu* m, wxMenuBar* b) {
  const void* key = m ? static_cast<const void*>(m) : static_cast<const void*>(b);
  if (!key) return nullptr;
  auto& map = MenuHandles();
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  auto* h = new HMENU__;
  h->menu = m;
  h->bar = b;
  map[key] = h;
  return h;
}

// Drops the map entry and the handle with its temporary wrapper, but leaves the toolkit menu
// itself to the caller.
void ForgetMenu(HMENU h) {
  if (!h) return;
  MenuHandles().erase(h->menu ? static_cast<const void*>(h->menu) : static_cast<const void*>(h->bar));
  delete h;
}

// Command ids that wx cannot take for menu items (its own range, and 0x7FFF
// and above, where the framework's standard commands lie) get ids of wx's
// automatic range.
std::unordered_map<int, UINT>& WxToCmd() {
  // The inverse of CmdToWx. WxIdFor writes both maps together, which lets CmdFor recover the
  // command from an event.
  static std::unordered_map<int, UINT> m;
  return m;
}
std::unordered_map<UINT, int>& CmdToWx() {
  static std::unordered_map<UINT, int> m;
  return m;
}

int WxIdFor(UINT cmd) {
  // Command 100 passes unchanged, being under wx's reserved range, while 0xE141 is too high and
  // takes the path below: the first call reserves an id and later calls find it again.
  if (cmd < 0x7FFF && (static_cast<int>(cmd) < wxID_LOWEST || static_cast<int>(cmd) > wxID_HIGHEST))
    return static_cast<int>(cmd);
  auto it = CmdToWx().find(cmd);
  if (it != CmdToWx().end()) return it->second;
  int id = wxWindow::NewControlId();
  CmdToWx()[cmd] = id;
  WxToCmd()[id] = cmd;
  return id;
}

UINT CmdFor(int wxid) {
  auto it = WxToCmd().find(wxid);
  // An id that was never mapped is its own command, which matches the ids WxIdFor passes through.
  return it != WxToCmd().end() ? it->second : static_cast<UINT>(wxid);
}

// Menu texts keep their mnemonics; the accelerator shown after a tab is the
// accelerator table's business, not the menu's.
wxString Label(const std::wstring& text) {
  std::wstring t = text;
  auto tab = t.find(L'\t');
  // wx would read the text after the tab as an accelerator and bind it itself, so it must not
  // reach the toolkit.
  if (tab != std::wstring::npos) t.erase(tab);
  return wxString(t);
}

// A command item shows a check mark only while it is checked: the toolkit
// draws every check item with its indicator, so an item is a check item
// exactly while its state is MF_CHECKED (CheckMenuItem changes its kind).
wxItemKind KindFor(UINT flags) { return (flags & MF_CHECKED) ? wxITEM_CHECK : wxITEM_NORMAL; }

// Returns the item's index, or the item count when it is not in this menu.
size_t PositionOf(wxMenu* owner, wxMenuItem* mi) {
  size_t pos = 0;
  for (auto* x : owner->GetMenuItems()) {
    if (x == mi) break;
    ++pos;
  }
  return pos;
}

// Puts a command item of the other kind in the item's place, with its
// label, help text and enabled state; returns the new item.
wxMenuItem* ReplaceKind(wxMenu* owner, wxMenuItem* mi, bool checked) {
  // Everything is read before Destroy frees the item. The replacement is a new object, so pointers
  // to the old one are invalid afterwards, but its position and id are the same.
  const int id = mi->GetId();
  const wxString label = mi->GetItemLabel(), help = mi->GetHelp();
  const bool enabled = mi->IsEnabled();
  const size_t pos = PositionOf(owner, mi);
  owner->Destroy(mi);
  wxMenuItem* now = owner->Insert(pos, id, label, help, checked ? wxITEM_CHECK : wxITEM_NORMAL);
  if (checked) now->Check(true);
  if (!enabled) now->Enable(false);
  return now;
}

// Builds a popup recursively. The separator flag is tested first, and an item with children counts
// as a submenu even without MF_POPUP.
wxMenu* BuildPopup(const std::vector<mfc::MenuItem>& items) {
  auto* m = new wxMenu;
  for (const auto& it : items) {
    if (it.flags & MF_SEPARATOR) {
      m->AppendSeparator();
    } else if (!it.items.empty() || (it.flags & MF_POPUP)) {
      m->AppendSubMenu(BuildPopup(it.items), Label(it.text));
    } else {
      wxMenuItem* mi = m->Append(WxIdFor(it.id), Label(it.text), wxEmptyString, KindFor(it.flags));
      // Only check items may be checked; KindFor has made this one such an item from the same
      // flag.
      if (it.flags & MF_CHECKED) mi->Check(true);
      if (it.flags & (MF_GRAYED | MF_DISABLED)) mi->Enable(false);
    }
  }
  return m;
}

wxMenuBar* BuildBar(const mfc::MenuTemplate& t) {
  auto* bar = new wxMenuBar;
  // Each top entry becomes a menu, and one without items becomes an empty menu, because a bar can
  // hold nothing else.
  for (const auto& it : t.items) bar->Append(BuildPopup(it.items), Label(it.text));
  return bar;
}

// The item a (position or command, flags) pair names, and the menu that holds it.
wxMenuItem* ItemOf(HMENU h, UINT nItem, UINT nFlags, wxMenu** owner) {
  // A position in a bar names a menu, not an item, and so yields null here; callers that support
  // it deal with that case before calling.
  if (h && h->bar && !(nFlags & MF_BYPOSITION)) return h->bar->FindItem(WxIdFor(nItem), owner);
  if (!h || !h->menu) return nullptr;
  if (nFlags & MF_BYPOSITION) {
    if (nItem >= h->menu->GetMenuItemCount()) return nullptr;
    *owner = h->menu;
    return h->menu->FindItemByPosition(nItem);
  }
  wxMenu* found = nullptr;
  // The search by command also enters submenus, so the owner may be a nested menu. Callers that
  // replace or destroy the item must work on that owner and not on the handle's own menu.
  wxMenuItem* mi = h->menu->FindItem(WxIdFor(nItem), &found);
  *owner = found;
  return mi;
}

// Choosing a check item makes the toolkit flip its mark; a command leaves
// the mark as it was (only CheckMenuItem and update handlers change it).
void KeepCheckState(wxMenuBar* bar, const wxCommandEvent& ev) {
  wxMenuItem* mi = bar ? bar->FindItem(ev.GetId()) : nullptr;
  // Checkable items are those that were checked, so the toolkit's flip can only have cleared the
  // mark, and setting it again restores the state.
  if (mi && mi->IsCheckable() && !ev.IsChecked()) mi->Check(true);
}

}  // namespace

CMenu::~CMenu() {
  // A temporary wrapper does not own its menu, and a menu attached to a frame or a parent belongs
  // to that. Only a free menu still held by an ordinary CMenu is destroyed here.
  if (m_hMenu && !(m_hMenu->temp && m_hMenu->temp.get() == this)) {
    bool attached = (m_hMenu->bar && m_hMenu->bar->GetFrame()) || (m_hMenu->menu && m_hMenu->menu->GetParent()) ||
                    (m_hMenu->menu && m_hMenu->menu->IsAttached());
    if (!attached) DestroyMenu();
  }
}

CMenu* CMenu::FromHandle(HMENU hMenu) {
  if (!hMenu) return nullptr;
  // Created on first use and then reused, so two calls with one handle return the same pointer.
  if (!hMenu->temp) {
    hMenu->temp = std::make_unique<CMenu>();
    hMenu->temp->m_hMenu = hMenu;
  }
  return hMenu->temp.get();
}

BOOL CMenu::Attach(HMENU hMenu) {
  // Refuses to replace a handle already held, which would otherwise lose its menu.
  if (m_hMenu || !hMenu) return FALSE;
  m_hMenu = hMenu;
  return TRUE;
}

// Gives up the handle without destroying the menu; the destructor then finds null and does
// nothing.
HMENU CMenu::Detach() {
  HMENU h = m_hMenu;
  m_hMenu = nullptr;
  return h;
}

BOOL CMenu::CreateMenu() {
  if (m_hMenu) return FALSE;
  m_hMenu = MenuHandle(nullptr, new wxMenuBar);
  return TRUE;
}

BOOL CMenu::CreatePopupMenu() {
  if (m_hMenu) return FALSE;
  m_hMenu = MenuHandle(new wxMenu, nullptr);
  return TRUE;
}

BOOL CMenu::LoadMenu(UINT nIDResource) {
  const mfc::MenuTemplate* t = mfc::FindMenu(nIDResource);
  if (!t || m_hMenu) return FALSE;
  // The resource is built as a bar, so a context menu loaded this way is reached through
  // GetSubMenu(0).
  m_hMenu = OnGui([&] { return MenuHandle(nullptr, BuildBar(*t)); });
  return TRUE;
}

BOOL CMenu::DestroyMenu() {
  HMENU h = m_hMenu;
  if (!h) return FALSE;
  // Cleared first so that this object no longer refers to a menu that may be deleted below.
  m_hMenu = nullptr;
  OnGui([&] {
    // A bar on a frame and a popup inside another menu are deleted by their owners; deleting them
    // here as well would free them twice.
    if (h->bar && !h->bar->GetFrame()) delete h->bar;
    else if (h->menu && !h->menu->GetParent() && !h->menu->IsAttached()) delete h->menu;
  });
  // The handle owns its temporary wrapper, so forgetting it from that wrapper would delete this
  // object while its own method is still running.
  if (h->temp.get() != this) ForgetMenu(h);
  return TRUE;
}

UINT CMenu::GetMenuItemCount() const {
  if (!m_hMenu) return static_cast<UINT>(-1);
  return OnGui([&]() -> UINT {
    return m_hMenu->bar ? static_cast<UINT>(m_hMenu->bar->GetMenuCount())
                        : static_cast<UINT>(m_hMenu->menu->GetMenuItemCount());
  });
}

// Gives 0 for a separator and -1 for a submenu, a bad position or a bar. UpdateMenuUI_ relies on
// both values to skip entries that carry no command.
UINT CMenu::GetMenuItemID(int nPos) const {
  if (!m_hMenu || m_hMenu->bar) return static_cast<UINT>(-1);
  return OnGui([&]() -> UINT {
    if (nPos < 0 || static_cast<size_t>(nPos) >= m_hMenu->menu->GetMenuItemCount()) return static_cast<UINT>(-1);
    wxMenuItem* mi = m_hMenu->menu->FindItemByPosition(static_cast<size_t>(nPos));
    if (mi->IsSeparator()) return 0;
    if (mi->IsSubMenu()) return static_cast<UINT>(-1);
    return CmdFor(mi->GetId());
  });
}

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const {
  return OnGui([&]() -> UINT {
    wxMenu* owner = nullptr;
    if (m_hMenu && m_hMenu->bar && (nFlags & MF_BYPOSITION)) {
      if (nID >= m_hMenu->bar->GetMenuCount()) return static_cast<UINT>(-1);
      // A popup's state carries its item count in the bits from 8 up: a menu with 3 items gives
      // 0x300 combined with MF_POPUP.
      UINT s = MF_POPUP | (static_cast<UINT>(m_hMenu->bar->GetMenu(nID)->GetMenuItemCount()) << 8);
      return m_hMenu->bar->IsEnabledTop(nID) ? s : (s | MF_GRAYED);
    }
    wxMenuItem* mi = ItemOf(m_hMenu, nID, nFlags, &owner);
    if (!mi) return static_cast<UINT>(-1);
    if (mi->IsSeparator()) return MF_SEPARATOR;
    UINT s = 0;
    if (mi->IsSubMenu()) s |= MF_POPUP | (static_cast<UINT>(mi->GetSubMenu()->GetMenuItemCount()) << 8);
    if (mi->IsCheckable() && mi->IsChecked()) s |= MF_CHECKED;
    if (!mi->IsEnabled()) s |= MF_GRAYED;
    return s;
  });
}

// Returns the length of the text; an item that is not found empties rString and gives 0.
int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
  rString = OnGui([&]() -> CString {
    if (m_hMenu && m_hMenu->bar && (nFlags & MF_BYPOSITION)) {
      if (nIDItem >= m_hMenu->bar->GetMenuCount()) return CString();
      return FromWx(m_hMenu->bar->GetMenuLabel(nIDItem));
    }
    wxMenu* owner = nullptr;
    wxMenuItem* mi = ItemOf(m_hMenu, nIDItem, nFlags, &owner);
    return mi ? FromWx(mi->GetItemLabel()) : CString();
  });
  return rString.GetLength();
}

CMenu* CMenu::GetSubMenu(int nPos) const {
  if (!m_hMenu || nPos < 0) return nullptr;
  HMENU sub = OnGui([&]() -> HMENU {
    if (m_hMenu->bar) {
      if (static_cast<size_t>(nPos) >= m_hMenu->bar->GetMenuCount()) return nullptr;
      // The handle is made on demand, so submenus of a loaded menu get one only when somebody asks
      // for them.
      return MenuHandle(m_hMenu->bar->GetMenu(static_cast<size_t>(nPos)), nullptr);
    }
    if (static_cast<size_t>(nPos) >= m_hMenu->menu->GetMenuItemCount()) return nullptr;
    wxMenuItem* mi = m_hMenu->menu->FindItemByPosition(static_cast<size_t>(nPos));
    return mi->IsSubMenu() ? MenuHandle(mi->GetSubMenu(), nullptr) : nullptr;
  });
  return FromHandle(sub);
}

// Inserts before nPosition, where -1 means at the end. For MF_POPUP nIDNewItem is a menu handle
// and not a command. A bar accepts popups only, and a position beyond the end is cut to the end.
BOOL CMenu::InsertMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
  if (!m_hMenu) return FALSE;
  return OnGui([&]() -> BOOL {
    wxString text = Label(lpszNewItem ? lpszNewItem : L"");
    if (m_hMenu->bar) {
      auto sub = reinterpret_cast<HMENU>(nIDNewItem);
      if (!(nFlags & MF_POPUP) || !sub || !sub->menu) return FALSE;
      size_t pos = std::min<size_t>(nPosition, m_hMenu->bar->GetMenuCount());
      return m_hMenu->bar->Insert(pos, sub->menu, text) ? TRUE : FALSE;
    }
    wxMenu* m = m_hMenu->menu;
    size_t pos = m->GetMenuItemCount();
    if (nPosition != static_cast<UINT>(-1)) {
      if (nFlags & MF_BYPOSITION) {
        pos = std::min<size_t>(nPosition, pos);
      } else {
        wxMenu* owner = nullptr;
        wxMenuItem* at = ItemOf(m_hMenu, nPosition, 0, &owner);
        // The search can find the command in a submenu, whose position would mean nothing in this
        // menu, so only a direct item is accepted.
        if (!at || owner != m) return FALSE;
        size_t i = 0;
        for (auto* mi : m->GetMenuItems()) {
          if (mi == at) break;
          ++i;
        }
        pos = i;
      }
    }
    wxMenuItem* mi = nullptr;
    if (nFlags & MF_SEPARATOR) {
      mi = m->InsertSeparator(pos);
    } else if (nFlags & MF_POPUP) {
      auto sub = reinterpret_cast<HMENU>(nIDNewItem);
      if (!sub || !sub->menu) return FALSE;
      // The submenu now has a parent, so the CMenu that created it will leave it alone when it is
      // destroyed.
      mi = m->Insert(pos, wxID_ANY, text, sub->menu);
    } else {
      mi = m->Insert(pos, WxIdFor(static_cast<UINT>(nIDNewItem)), text, wxEmptyString, KindFor(nFlags));
      if (nFlags & MF_CHECKED) mi->Check(true);
      if (nFlags & (MF_GRAYED | MF_DISABLED)) mi->Enable(false);
    }
    return mi ? TRUE : FALSE;
  });
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
  // The position -1 makes InsertMenu append, before it looks at how the position is meant.
  return InsertMenu(static_cast<UINT>(-1), nFlags | MF_BYPOSITION, nIDNewItem, lpszNewItem);
}

BOOL CMenu::ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
  if (!m_hMenu || m_hMenu->bar) return FALSE;
  return OnGui([&]() -> BOOL {
    wxMenu* owner = nullptr;
    wxMenuItem* mi = ItemOf(m_hMenu, nPosition, nFlags, &owner);
    if (!mi) return FALSE;
    // With an unchanged command only the label is replaced, so the item object keeps its check
    // mark and enabled state. CCmdUI::SetText depends on this.
    if (!(nFlags & (MF_SEPARATOR | MF_POPUP)) && mi->GetId() == WxIdFor(static_cast<UINT>(nIDNewItem))) {
      mi->SetItemLabel(Label(lpszNewItem ? lpszNewItem : L""));
      return TRUE;
    }
    // The position is taken while the item still exists. The new item goes in through the owner's
    // handle, because a command may have been found in a nested menu.
    size_t pos = PositionOf(owner, mi);
    owner->Destroy(mi);
    HMENU h = MenuHandle(owner, nullptr);
    return CMenu::FromHandle(h)->InsertMenu(static_cast<UINT>(pos), (nFlags & ~MF_BYCOMMAND) | MF_BYPOSITION,
                                            nIDNewItem, lpszNewItem);
  });
}

BOOL CMenu::DeleteMenu(UINT nPosition, UINT nFlags) {
  if (!m_hMenu) return FALSE;
  return OnGui([&]() -> BOOL {
    if (m_hMenu->bar) {
      if (!(nFlags & MF_BYPOSITION) || nPosition >= m_hMenu->bar->GetMenuCount()) return FALSE;
      wxMenu* m = m_hMenu->bar->Remove(nPosition);
      // The entry must go before the menu is deleted: a later menu could get the same address and
      // would then find the old handle.
      if (auto it = MenuHandles().find(m); it != MenuHandles().end()) ForgetMenu(it->second);
      delete m;
      return TRUE;
    }
    wxMenu* owner = nullptr;
    wxMenuItem* mi = ItemOf(m_hMenu, nPosition, nFlags, &owner);
    if (!mi) return FALSE;
    if (mi->IsSubMenu())
      if (auto it = MenuHandles().find(mi->GetSubMenu()); it != MenuHandles().end()) ForgetMenu(it->second);
    owner->Destroy(mi);
    return TRUE;
  });
}

BOOL CMenu::RemoveMenu(UINT nPosition, UINT nFlags) {
  if (!m_hMenu || m_hMenu->bar) return FALSE;
  return OnGui([&]() -> BOOL {
    wxMenu* owner = nullptr;
    wxMenuItem* mi = ItemOf(m_hMenu, nPosition, nFlags, &owner);
    if (!mi) return FALSE;
    if (mi->IsSubMenu()) {
      // Unlinks the submenu first so that destroying the item does not delete it. This is the
      // difference from DeleteMenu, which lets the submenu go with its item.
      mi->SetSubMenu(nullptr);
    }
    owner->Destroy(mi);
    return TRUE;
  });
}

// Returns the earlier state, or -1 for a separator, a submenu or an item that is not found.
UINT CMenu::CheckMenuItem(UINT nIDCheckItem, UINT nCheck) {
  return OnGui([&]() -> UINT {
    wxMenu* owner = nullptr;
    wxMenuItem* mi = ItemOf(m_hMenu, nIDCheckItem, nCheck, &owner);
    if (!mi || mi->IsSeparator() || mi->IsSubMenu()) return static_cast<UINT>(-1);
    const bool was = mi->IsCheckable() && mi->IsChecked();
    const bool want = (nCheck & MF_CHECKED) != 0;
    // An item is checkable exactly while it is checked, so a difference in kind means the mark
    // must change. The item is then replaced in place, which leaves positions valid but not
    // pointers to it.
    if (want != mi->IsCheckable()) ReplaceKind(owner, mi, want);
    return was ? MF_CHECKED : MF_UNCHECKED;
  });
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
  return OnGui([&]() -> UINT {
    bool enable = !(nEnable & (MF_GRAYED | MF_DISABLED));
    if (m_hMenu && m_hMenu->bar && (nEnable & MF_BYPOSITION)) {
      if (nIDEnableItem >= m_hMenu->bar->GetMenuCount()) return static_cast<UINT>(-1);
      // Read before the change, since callers expect the previous state as the result.
      UINT old = m_hMenu->bar->IsEnabledTop(nIDEnableItem) ? MF_ENABLED : MF_GRAYED;
      m_hMenu->bar->EnableTop(nIDEnableItem, enable);
      return old;
    }
    wxMenu* owner = nullptr;
    wxMenuItem* mi = ItemOf(m_hMenu, nIDEnableItem, nEnable, &owner);
    if (!mi) return static_cast<UINT>(-1);
    UINT old = mi->IsEnabled() ? MF_ENABLED : MF_GRAYED;
    mi->Enable(enable);
    return old;
  });
}

BOOL CMenu::CheckMenuRadioItem(UINT nIDFirst, UINT nIDLast, UINT nIDItem, UINT nFlags) {
  // Goes through the range with both ends included, clearing each item except nIDItem. A replaced
  // item keeps its place, so this works by position as well.
  for (UINT id = nIDFirst; id <= nIDLast; ++id)
    CheckMenuItem(id, (nFlags & MF_BYPOSITION) | (id == nIDItem ? MF_CHECKED : MF_UNCHECKED));
  return TRUE;
}

BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT) {
  if (!m_hMenu || !m_hMenu->menu || !pWnd || !IsLive(pWnd->m_hWnd)) return FALSE;
  return OnGui([&]() -> BOOL {
    wxWindow* w = pWnd->m_hWnd->wx;
    // The caller gives screen coordinates, while the toolkit wants them relative to the window.
    wxPoint at = w->ScreenToClient(wxPoint(x, y));
    int chosen = w->GetPopupMenuSelectionFromUser(*m_hMenu->menu, at);
    if (chosen == wxID_NONE) return FALSE;
    // Choosing a checked item has cleared its mark; it is set again because only CheckMenuItem may
    // change it.
    if (wxMenuItem* mi = m_hMenu->menu->FindItem(chosen); mi && mi->IsCheckable() && !mi->IsChecked()) mi->Check(true);
    UINT cmd = CmdFor(chosen);
    // With TPM_RETURNCMD the caller handles the command itself and nothing is posted. Otherwise
    // the command is posted, so its handler runs after this call instead of inside it.
    if (nFlags & TPM_RETURNCMD) return static_cast<BOOL>(cmd);
    pWnd->PostMessageW(WM_COMMAND, cmd, 0);
    return TRUE;
  });
}

CMenu* CWnd::GetMenu() const {
  return OnGui([&]() -> CMenu* {
    auto* f = IsLive(m_hWnd) ? dynamic_cast<wxFrame*>(m_hWnd->wx) : nullptr;
    return f && f->GetMenuBar() ? CMenu::FromHandle(MenuHandle(nullptr, f->GetMenuBar())) : nullptr;
  });
}

BOOL CWnd::SetMenu(CMenu* pMenu) {
  return OnGui([&]() -> BOOL {
    auto* f = IsLive(m_hWnd) ? dynamic_cast<wxFrame*>(m_hWnd->wx) : nullptr;
    if (!f) return FALSE;
    // A null menu, or one that is a popup, takes the bar off the frame, and that counts as
    // success.
    if (!pMenu || !pMenu->m_hMenu || !pMenu->m_hMenu->bar) {
      f->SetMenuBar(nullptr);
      return TRUE;
    }
    f->SetMenuBar(pMenu->m_hMenu->bar);
    return TRUE;
  });
}

void CWnd::DrawMenuBar() {
  OnGui([&] {
    if (IsLive(m_hWnd)) m_hWnd->wx->Refresh();
  });
}

// ---------------------------------------------------------------- update UI

void CCmdUI::Enable(BOOL bOn) {
  if (m_pMenu) {
    m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (bOn ? MF_ENABLED : MF_GRAYED));
  } else if (m_pOther) {
    m_pOther->EnableWindow(bOn);
  }
  // Records that a handler has decided the state, even if the decision was to leave the item
  // enabled.
  m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int nCheck) {
  if (m_pMenu) m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (nCheck ? MF_CHECKED : MF_UNCHECKED));
  else if (m_pOther && IsLive(m_pOther->m_hWnd) && m_pOther->m_hWnd->cls == WC_BUTTON)
    static_cast<CButton*>(m_pOther)->SetCheck(nCheck);
}

void CCmdUI::SetRadio(BOOL bOn) { SetCheck(bOn ? 1 : 0); }

void CCmdUI::SetText(LPCTSTR lpszText) {
  if (m_pMenu) {
    // Passing the item's own command back makes ModifyMenu change just the label.
    UINT id = m_pMenu->GetMenuItemID(static_cast<int>(m_nIndex));
    m_pMenu->ModifyMenu(m_nIndex, MF_BYPOSITION | MF_STRING, id, lpszText);
  } else if (m_pOther) {
    m_pOther->SetWindowTextW(lpszText);
  }
}

namespace {
// Asks only whether a command is enabled, as the framework does before it
// carries out a menu command or an accelerator.
class CTestCmdUI : public CCmdUI {
 public:
  // Starts enabled, so a command without an update handler is carried out.
  BOOL m_bEnabled = TRUE;
  void Enable(BOOL bOn) override {
    m_bEnabled = bOn;
    m_bEnableChanged = TRUE;
  }
  // Update handlers often set marks and texts too; here there is no menu or control to change, so
  // these calls must have no effect.
  void SetCheck(int) override {}
  void SetRadio(BOOL) override {}
  void SetText(LPCTSTR) override {}
};
}  // namespace

// ---------------------------------------------------------------- frame

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_CLOSE()
ON_WM_SIZE()
ON_WM_SETFOCUS()
ON_MESSAGE(WM_SETMESSAGESTRING, &CFrameWnd::OnSetMessageString)
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() {
  // Keeps the application from holding a pointer to a deleted main window.
  if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
}

namespace mfc::detail {

int VkToWx(UINT vk) {
  // Both sets number F1 to F12 in sequence, so the distance carries over: VK_F5 is 4 past VK_F1
  // and gives WXK_F5. Keys not named below pass unchanged, as letters and digits have the same
  // codes in both.
  if (vk >= VK_F1 && vk <= VK_F12) return WXK_F1 + (vk - VK_F1);
  switch (vk) {
    case VK_RETURN:
      return WXK_RETURN;
    case VK_ESCAPE:
      return WXK_ESCAPE;
    case VK_TAB:
      return WXK_TAB;
    case VK_BACK:
      return WXK_BACK;
    case VK_DELETE:
      return WXK_DELETE;
    case VK_INSERT:
      return WXK_INSERT;
    case VK_HOME:
      return WXK_HOME;
    case VK_END:
      return WXK_END;
    case VK_PRIOR:
      return WXK_PAGEUP;
    case VK_NEXT:
      return WXK_PAGEDOWN;
    case VK_LEFT:
      return WXK_LEFT;
    case VK_RIGHT:
      return WXK_RIGHT;
    case VK_UP:
      return WXK_UP;
    case VK_DOWN:
      return WXK_DOWN;
    case VK_SPACE:
      return WXK_SPACE;
    default:
      return static_cast<int>(vk);
  }
}

}  // namespace mfc::detail

BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, CCreateContext*) {
  mfc::detail::EnsureToolkit(0, nullptr);
  m_nIDHelp = nIDResource;
  std::wstring title;
  if (m_strTitle.IsEmpty()) {
    // The resource string holds several parts separated by newlines, and only the first is the
    // title: "Paint\nDrawing" gives Paint. A title set earlier is kept.
    if (mfc::FindString(nIDResource, &title)) m_strTitle = CString(title.substr(0, title.find(L'\n')).c_str());
    else m_strTitle = AfxGetAppName();
  }
  CString name = m_strTitle;
  if (!Create(nullptr, name, dwDefaultStyle, CRect(0, 0, 0, 0), pParentWnd, nullptr, 0, nullptr)) return FALSE;
  return OnGui([&]() -> BOOL {
    auto* f = static_cast<wxFrame*>(m_hWnd->wx);
    if (const mfc::MenuTemplate* mt = mfc::FindMenu(nIDResource)) {
      wxMenuBar* bar = BuildBar(*mt);
      f->SetMenuBar(bar);
    }
    if (const mfc::AcceleratorTable* at = mfc::FindAccelerators(nIDResource)) {
      std::vector<wxAcceleratorEntry> entries;
      for (const auto& a : at->entries) {
        int flags = ((a.fVirt & FCONTROL) ? wxACCEL_CTRL : 0) | ((a.fVirt & FSHIFT) ? wxACCEL_SHIFT : 0) |
                    ((a.fVirt & FALT) ? wxACCEL_ALT : 0);
        int key = (a.fVirt & FVIRTKEY) ? VkToWx(a.key) : a.key;
        // Translated like the menu ids, so that a shortcut and its menu item raise the same id and
        // CmdFor returns the command for both.
        entries.emplace_back(flags, key, WxIdFor(a.cmd));
      }
      f->SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
      for (const auto& a : at->entries)
        if ((a.fVirt & FVIRTKEY) && a.key == VK_F1) m_hWnd->props["frame.f1"] = 1;
    }
    OnUpdateFrameTitle(TRUE);
    return TRUE;
  });
}

void CFrameWnd::OnUpdateFrameTitle(BOOL bAddToTitle) {
  if (bAddToTitle && (GetStyle() & FWS_ADDTOTITLE)) UpdateFrameTitleForDocument(nullptr);
}

void CFrameWnd::UpdateFrameTitleForDocument(LPCTSTR lpszDocName) {
  if (!(GetStyle() & FWS_ADDTOTITLE)) return;
  CString text = m_strTitle;
  if (lpszDocName && *lpszDocName) text = m_strTitle + L" - " + lpszDocName;
  CString now;
  GetWindowTextW(now);
  // Compared first so that an unchanged title causes no window update.
  if (now != text) SetWindowTextW(text);
}

BOOL CFrameWnd::Create(LPCTSTR, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, LPCTSTR,
                       DWORD dwExStyle, CCreateContext*) {
  mfc::detail::EnsureToolkit(0, nullptr);
  return OnGui([&]() -> BOOL {
    if (m_hWnd) return FALSE;
    if (lpszWindowName && m_strTitle.IsEmpty()) m_strTitle = lpszWindowName;
    CREATESTRUCT cs{};
    cs.style = static_cast<LONG>(dwStyle);
    cs.dwExStyle = dwExStyle;
    cs.lpszName = m_strTitle;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    // An override may change cs or refuse the window, so the style and size below are read from cs
    // and not from the parameters.
    if (!PreCreateWindow(cs)) return FALSE;
    long st = wxCLIP_CHILDREN;
    if (cs.style & WS_CAPTION) st |= wxCAPTION;
    if (cs.style & WS_SYSMENU) st |= wxSYSTEM_MENU | wxCLOSE_BOX;
    if (cs.style & WS_THICKFRAME) st |= wxRESIZE_BORDER;
    if (cs.style & WS_MINIMIZEBOX) st |= wxMINIMIZE_BOX;
    if (cs.style & WS_MAXIMIZEBOX) st |= wxMAXIMIZE_BOX;
    wxWindow* parent = pParentWnd && IsLive(pParentWnd->m_hWnd) ? pParentWnd->m_hWnd->wx : nullptr;
    // LoadFrame passes an empty rectangle, which ends up as 800 by 600.
    wxSize size = cs.cx > 0 ? wxSize(cs.cx, cs.cy) : wxSize(800, 600);
    auto* f = new wxFrame(parent, wxID_ANY, ToWx(cs.lpszName), wxDefaultPosition, size, st);
    HWND h = NewHandle(f, L"AfxFrameOrView", 0, static_cast<DWORD>(cs.style), cs.dwExStyle);
    // AfxGetSafeOwner_ climbs the parents until it meets this mark.
    h->topLevel = true;
    h->owner = pParentWnd ? pParentWnd->m_hWnd : nullptr;
    Attach(h);
    f->Bind(wxEVT_MENU, [h, f](wxCommandEvent& ev) {
      if (!IsLive(h)) return;
      // The mark is restored before the dispatch, because the handler may itself change the check
      // state and must have the last word.
      KeepCheckState(f->GetMenuBar(), ev);
      UINT cmd = CmdFor(ev.GetId());
      Guarded([&] { Dispatch(h, WM_COMMAND, MAKEWPARAM(cmd, 0), 0); });
    });
    f->Bind(wxEVT_MENU_OPEN, [h](wxMenuEvent& ev) {
      ev.Skip();
      auto* self = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(h));
      if (self && ev.GetMenu())
        Guarded([&] { self->UpdateMenuUI_(CMenu::FromHandle(MenuHandle(ev.GetMenu(), nullptr))); });
    });
    f->Bind(wxEVT_MENU_HIGHLIGHT, [h](wxMenuEvent& ev) {
      if (!IsLive(h)) return;
      int id = ev.GetMenuId();
      // A separator or no item counts as command 0, which shows the idle message instead of a
      // command's description.
      UINT cmd = id == wxID_SEPARATOR || id == wxID_NONE ? 0 : CmdFor(id);
      Guarded([&] { Dispatch(h, WM_SETMESSAGESTRING, cmd ? cmd : AFX_IDS_IDLEMESSAGE, 0); });
    });
    f->Bind(wxEVT_MENU_CLOSE, [h](wxMenuEvent& ev) {
      ev.Skip();
      if (IsLive(h)) Guarded([&] { Dispatch(h, WM_SETMESSAGESTRING, AFX_IDS_IDLEMESSAGE, 0); });
    });
    f->Bind(wxEVT_CLOSE_WINDOW, [h](wxCloseEvent& ev) {
      // A close that cannot be refused is left to the toolkit. Any other is vetoed and sent as
      // WM_CLOSE, so OnClose or an override decides whether the window goes.
      if (!ev.CanVeto() || !IsLive(h)) {
        ev.Skip();
        return;
      }
      ev.Veto();
      Guarded([&] { Dispatch(h, WM_CLOSE, 0, 0); });
    });
    // F1 without an accelerator of its own asks the focused window for help
    // (WM_HELP); a child passes it up to the frame by default.
    f->Bind(wxEVT_CHAR_HOOK, [h](wxKeyEvent& ev) {
      if (!IsLive(h) || KeyToVk(ev.GetKeyCode()) != VK_F1 || h->props.count("frame.f1") || ev.HasModifiers()) {
        ev.Skip();
        return;
      }
      HWND target = HandleOf(wxWindow::FindFocus());
      // Without a focused window in this frame the frame itself is asked for help.
      if (!target || (target != h && !h->wx->IsDescendant(target->wx))) target = h;
      HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, target->id, target, 0, {0, 0}};
      Guarded([&] { Dispatch(target, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi)); });
    });
    f->Bind(wxEVT_SIZE, [h](wxSizeEvent& ev) {
      ev.Skip();
      if (!IsLive(h)) return;
      wxSize s = h->wx->GetClientSize();
      Guarded([&] { Dispatch(h, WM_SIZE, 0, MAKELPARAM(s.x, s.y)); });
    });
    if (SendMessageW(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
      // A handler may refuse creation by returning -1. DestroyWindow can lead to PostNcDestroy,
      // which deletes this object, so nothing of it may be touched before the return.
      DestroyWindow();
      return FALSE;
    }
    RecalcLayout();
    return TRUE;
  });
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  // The view first, then the frame, then the application.
  if (CWnd* view = GetActiveView(); view && view != this && view->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
    return TRUE;
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if (CWinApp* app = AfxGetApp(); app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return FALSE;
}

BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // lParam is 0 for menus and accelerators; control notifications carry their window there and
  // skip the test. The update handlers are asked again because a shortcut can fire without its
  // menu ever having been opened.
  if (lParam == 0) {
    CTestCmdUI state;
    state.m_nID = LOWORD(wParam);
    OnCmdMsg(state.m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), &state, nullptr);
    if (!state.m_bEnabled) return TRUE;  // a disabled command is not carried out
  }
  return CWnd::OnCommand(wParam, lParam);
}

void CFrameWnd::RecalcLayout(BOOL) {
  OnGui([&] {
    // The size event lets the toolkit lay out the frame, and the handler bound in Create passes it
    // on as WM_SIZE.
    if (IsLive(m_hWnd)) static_cast<wxFrame*>(m_hWnd->wx)->SendSizeEvent();
  });
}

void CFrameWnd::GetMessageString(UINT nID, CString& rMessage) const {
  std::wstring s;
  rMessage.Empty();
  // Only the part before the newline is the description: "Opens a file\nOpen" gives "Opens a
  // file".
  if (mfc::FindString(nID, &s)) rMessage = CString(s.substr(0, s.find(L'\n')).c_str());
}

CWnd* CFrameWnd::GetMessageBar() { return GetDlgItem(AFX_IDW_STATUS_BAR); }

void CFrameWnd::SetMessageText(LPCTSTR lpszText) {
  if (auto* bar = dynamic_cast<CStatusBar*>(GetMessageBar())) bar->SetPaneText(0, lpszText);
  else if (CWnd* w = GetMessageBar()) w->SetWindowTextW(lpszText);
}

// Sent as a message rather than called directly, so a derived frame's handler can replace the
// text.
void CFrameWnd::SetMessageText(UINT nID) { SendMessageW(WM_SETMESSAGESTRING, nID, 0); }

LRESULT CFrameWnd::OnSetMessageString(WPARAM wParam, LPARAM lParam) {
  CString text;
  // A text in lParam wins over the string id in wParam; with both zero the text stays empty and
  // the pane is cleared.
  if (lParam) text = reinterpret_cast<LPCTSTR>(lParam);
  else if (wParam) GetMessageString(static_cast<UINT>(wParam), text);
  SetMessageText(text);
  return 0;
}

CWnd* CFrameWnd::GetActiveView() const {
  // The stored view may have lost its window, so it is checked on each call; otherwise the child
  // with the first pane id serves as the view.
  if (m_pViewActive && IsLive(m_pViewActive->m_hWnd)) return m_pViewActive;
  return GetDlgItem(AFX_IDW_PANE_FIRST);
}

void CFrameWnd::SetActiveView(CWnd* pViewNew, BOOL) { m_pViewActive = pViewNew; }

void CFrameWnd::ActivateFrame(int nCmdShow) {
  ShowWindow(nCmdShow == -1 ? SW_SHOW : nCmdShow);
  OnUpdateFrameTitle(TRUE);
}

CWnd* CFrameWnd::GetLastActivePopup_() const {
  CWnd* m = InnermostModal();
  return m ? m : const_cast<CFrameWnd*>(this);
}

void CFrameWnd::UpdateMenuUI_(CMenu* pMenu) {
  if (!pMenu) return;
  UINT n = pMenu->GetMenuItemCount();
  for (UINT i = 0; i < n && i != static_cast<UINT>(-1); ++i) {
    UINT id = pMenu->GetMenuItemID(static_cast<int>(i));
    // Separators and submenus have no command of their own; a submenu is updated when it opens.
    if (id == 0 || id == static_cast<UINT>(-1)) continue;
    CCmdUI ui;
    ui.m_nID = id;
    ui.m_nIndex = i;
    ui.m_nIndexMax = n;
    ui.m_pMenu = pMenu;
    // A command without a handler is greyed only if the frame allows it and the id is under
    // 0xF000. Updating may replace an item, but at the same index, so the loop stays valid.
    ui.DoUpdate(this, m_bAutoMenuEnable && id < 0xF000);
  }
}

void CFrameWnd::OnClose() { DestroyWindow(); }

void CFrameWnd::OnSize(UINT, int, int) {}

void CFrameWnd::OnSetFocus(CWnd*) {
  if (CWnd* v = GetActiveView()) v->SetFocus();
}

namespace mfc::detail {
wxEventLoopBase*& MainLoop() {
  // Set only while CWinApp::Run is in its loop and null otherwise, so users must test it first.
  static wxEventLoopBase* loop = nullptr;
  return loop;
}
}  // namespace mfc::detail

void CFrameWnd::PostNcDestroy() {
  if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
    // Only the main window ends the program's loop; other frames just go away.
    if (MainLoop() && MainLoop()->IsRunning()) MainLoop()->ScheduleExit();
  }
  // The frame deletes itself, so it must be created with new and must not be used once its window
  // is destroyed.
  delete this;
}

// ---------------------------------------------------------------- status bar

BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) {
  return OnGui([&]() -> BOOL {
    auto* f = pParentWnd && IsLive(pParentWnd->m_hWnd) ? dynamic_cast<wxFrame*>(pParentWnd->m_hWnd->wx) : nullptr;
    // The bar needs a live frame as its parent and can be created only once per object.
    if (!f || m_hWnd) return FALSE;
    auto* sb = new wxStatusBar(f, wxID_ANY);
    f->SetStatusBar(sb);
    HWND h = NewHandle(sb, L"msctls_statusbar32", static_cast<int>(nID), dwStyle | WS_CHILD, 0);
    Attach(h);
    std::wstring idle;
    if (mfc::FindString(AFX_IDS_IDLEMESSAGE, &idle)) sb->SetStatusText(wxString(idle));
    return TRUE;
  });
}

BOOL CStatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount) {
  return OnGui([&]() -> BOOL {
    auto* sb = As<wxStatusBar>(this);
    if (!sb || nIDCount <= 0) return FALSE;
    // A width of -1 lets a pane share the space left over; panes with an indicator text get its
    // width plus 12, so a text 30 wide gives 42.
    std::vector<int> widths(static_cast<size_t>(nIDCount), -1);
    // The panes must exist before texts and widths are set on them.
    sb->SetFieldsCount(nIDCount);
    for (int i = 0; i < nIDCount; ++i) {
      std::wstring s;
      if (lpIDArray && lpIDArray[i] != ID_SEPARATOR && mfc::FindString(lpIDArray[i], &s)) {
        widths[static_cast<size_t>(i)] = sb->GetTextExtent(wxString(s)).x + 12;
        sb->SetStatusText(wxString(s), i);
      }
    }
    sb->SetStatusWidths(nIDCount, widths.data());
    // A first pane without an indicator is the message area and starts with the idle text.
    if (nIDCount > 0 && (!lpIDArray || lpIDArray[0] == ID_SEPARATOR)) {
      std::wstring idle;
      if (mfc::FindString(AFX_IDS_IDLEMESSAGE, &idle)) sb->SetStatusText(wxString(idle), 0);
    }
    return TRUE;
  });
}

BOOL CStatusBar::SetPaneText(int nIndex, LPCTSTR lpszNewText, BOOL) {
  return OnGui([&]() -> BOOL {
    auto* sb = As<wxStatusBar>(this);
    if (!sb || nIndex < 0 || nIndex >= sb->GetFieldsCount()) return FALSE;
    sb->SetStatusText(ToWx(lpszNewText), nIndex);
    return TRUE;
  });
}

CString CStatusBar::GetPaneText(int nIndex) const {
  return OnGui([&]() -> CString {
    auto* sb = As<wxStatusBar>(this);
    if (!sb || nIndex < 0 || nIndex >= sb->GetFieldsCount()) return CString();
    return FromWx(sb->GetStatusText(nIndex));
  });
}

int CStatusBar::GetCount() const {
  return OnGui([&]() -> int {
    auto* sb = As<wxStatusBar>(this);
    return sb ? sb->GetFieldsCount() : 0;
  });
}

void CStatusBar::SetPaneInfo(int nIndex, UINT, UINT nStyle, int cxWidth) {
  OnGui([&] {
    auto* sb = As<wxStatusBar>(this);
    if (!sb || nIndex < 0 || nIndex >= sb->GetFieldsCount()) return;
    std::vector<int> w(static_cast<size_t>(sb->GetFieldsCount()));
    // The toolkit sets all widths at once, so the present ones are read back and just the one at
    // nIndex is changed.
    for (int i = 0; i < sb->GetFieldsCount(); ++i) w[static_cast<size_t>(i)] = sb->GetStatusWidth(i);
    w[static_cast<size_t>(nIndex)] = (nStyle & SBPS_STRETCH) ? -1 : cxWidth;
    sb->SetStatusWidths(static_cast<int>(w.size()), w.data());
  });
}

// ---------------------------------------------------------------- application

namespace {
// A static inside a function is ready even when a global application object registers itself
// before main runs.
CWinApp*& TheApp() {
  static CWinApp* app = nullptr;
  return app;
}
}  // namespace

int CWinThread::Run() { return ExitInstance(); }
BOOL CWinThread::PreTranslateMessage(MSG*) { return FALSE; }

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
ON_COMMAND(ID_APP_EXIT, &CWinApp::OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) {
  if (lpszAppName) {
    m_strAppName = lpszAppName;
    // Points into m_strAppName, so that string must not change while the pointer is in use.
    m_pszAppName = m_strAppName;
  }
  TheApp() = this;
}

CWinApp::~CWinApp() {
  // Checked because a later application object may have taken the place.
  if (TheApp() == this) TheApp() = nullptr;
}

int CWinApp::Run() {
  if (!wxTheApp) return ExitInstance();
  // Holds an exception raised in a handler while the loop runs. The loop is started again as long
  // as the main window exists and nothing is held here, so an early exit of the loop does not end
  // the program.
  Catcher c;
  wxGUIEventLoop loop;
  c.loop = &loop;
  MainLoop() = &loop;
  PushCatcher(&c);
  while (m_pMainWnd && m_pMainWnd->IsWindow() && !c.exc) loop.Run();
  PopCatcher(&c);
  // The loop is a local object, so the shared pointer must be cleared before it goes out of scope.
  MainLoop() = nullptr;
  // Thrown again only after the loop and catcher are taken down, which lets AfxWinMain report it.
  if (c.exc) std::rethrow_exception(c.exc);
  return ExitInstance();
}

int CWinApp::DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT) {
  // The owner is looked up by the GUI thread, which owns the windows.
  return OnGui([&] {
    CWnd* owner = AfxGetSafeOwner_(nullptr);
    return ::MessageBoxW(owner ? owner->m_hWnd : nullptr, lpszPrompt, AfxGetAppName(), nType);
  });
}

void CWinApp::DoWaitCursor(int nCode) {
  // Positive codes nest and each negative one undoes a step; the busy test keeps an extra negative
  // call from unbalancing the toolkit's counter. Zero changes nothing.
  if (nCode > 0) wxBeginBusyCursor();
  else if (nCode < 0 && wxIsBusy()) wxEndBusyCursor();
}

void CWinApp::OnAppExit() {
  // Uses WM_CLOSE so that the menu command passes the same questions as the window's close box.
  if (m_pMainWnd) m_pMainWnd->SendMessageW(WM_CLOSE);
}

void CWinApp::OnHelp() { WinHelpInternal(0); }
void CWinApp::OnHelpFinder() { WinHelpInternal(0, 0x000B); }

CWinApp* AfxGetApp() { return TheApp(); }

CWnd* AfxGetMainWnd() {
  CWinApp* app = TheApp();
  return app ? app->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() { return nullptr; }
HINSTANCE AfxGetResourceHandle() { return nullptr; }

LPCTSTR AfxGetAppName() {
  if (CWinApp* app = TheApp(); app && app->m_pszAppName) return app->m_pszAppName;
  // The returned pointer refers to this static string, which later calls assign again, so callers
  // should copy the name if they keep it.
  static CString name;
  std::wstring s;
  if (mfc::FindString(AFX_IDS_APP_TITLE, &s)) name = s.c_str();
  else if (wxTheApp) name = FromWx(wxTheApp->GetAppName());
  return name;
}

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT nIDHelp) {
  // Goes through the application so that an override of DoMessageBox sees these messages too;
  // without an application the box is shown directly.
  if (CWinApp* app = TheApp()) return app->DoMessageBox(lpszText, nType, nIDHelp);
  return OnGui([&] {
    CWnd* owner = AfxGetSafeOwner_(nullptr);
    return ::MessageBoxW(owner ? owner->m_hWnd : nullptr, lpszText, AfxGetAppName(), nType);
  });
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  CString s;
  s.LoadString(nIDPrompt);
  // Without a help id of its own the prompt's id is used for it.
  return AfxMessageBox(s, nType, nIDHelp == static_cast<UINT>(-1) ? nIDPrompt : nIDHelp);
}

// Finds the top-level window that should own a dialog. A given parent is climbed from, and if that
// ends at a dead window the result is null with no fallback. Without a parent the innermost modal
// dialog comes first, so a message box lies above it, and then the main window.
CWnd* AfxGetSafeOwner_(CWnd* pParent) {
  if (pParent) {
    CWnd* w = pParent;
    while (w && IsLive(w->m_hWnd) && !w->m_hWnd->topLevel) w = w->GetParent();
    return w && IsLive(w->m_hWnd) ? w : nullptr;
  }
  if (CWnd* m = InnermostModal(); m && IsLive(m->m_hWnd)) return m;
  CWnd* main = AfxGetMainWnd();
  return main && main->IsWindow() ? main : nullptr;
}

BOOL AfxWinInit(HINSTANCE, HINSTANCE, LPTSTR, int) { return TRUE; }

LPCTSTR AfxRegisterWndClass(UINT, HCURSOR, HBRUSH, HICON) { return L"AfxWnd"; }

int AfxWinMain(int argc, char** argv) {
  // Must come first, because InitInstance usually creates windows.
  EnsureToolkit(argc, argv);
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  int rc = -1;
  try {
    if (!app->InitInstance()) {
      // InitInstance may fail after creating the main window; that is removed before ExitInstance
      // supplies the exit code, and Run is not entered.
      if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
      rc = app->ExitInstance();
    } else {
      rc = app->Run();
    }
  } catch (const std::exception& e) {
    // Reports a standard exception from start-up, or one that Run throws again, on stderr and ends
    // with -1.
    std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "program", e.what());
    rc = -1;
  }
  return rc;
}
