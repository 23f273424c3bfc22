// The file dialog: the toolkit's file chooser, or the classic dialog built
// from the layer's own controls (which a program may relabel and trim).
#include <wx/filedlg.h>

#include <w32/paths.h>

#include <algorithm>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include <afxdlgs.h>
#include "mfc_impl.h"
#include <mfc_testing.h>

// A choice comes from a queued test answer, from the toolkit's chooser or from the classic dialog,
// whose handlers are here. Each non-empty choice goes through Choose_, which adds the default
// extension, asks about overwriting and lets OnFileNameOK refuse before it fills the caller's
// buffer; after a refusal the choosing goes on. The classic dialog keeps its state in m_folder and
// m_typedPattern, from which Fill_ rebuilds both lists. The accepted paths stay in m_chosen, where
// the getters read them.
IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

BEGIN_MESSAGE_MAP(CFileDialog, CDialog)
ON_LBN_DBLCLK(lst2, &CFileDialog::OnFolderOpen_)
ON_LBN_DBLCLK(lst1, &CFileDialog::OnFileDblClk_)
ON_LBN_SELCHANGE(lst1, &CFileDialog::OnFileSelChange_)
ON_CBN_SELCHANGE(cmb1, &CFileDialog::OnFilterChange_)
END_MESSAGE_MAP()

namespace {

// For a string of blanks only, the first erase gets npos and removes everything; in the second,
// npos + 1 wraps to 0, which is valid on the empty string.
std::wstring Trim(std::wstring s) {
  const wchar_t* ws = L" \t";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// The classic dialog's templates, as the system's: the name field over the
// files, the folders beside them, the file types below; OK, Cancel, Help
// and Read only at the right.
void RegisterClassicTemplates() {
  // The static's initializer runs once, so the templates are registered a single time however many
  // dialogs are shown.
  static const bool done = [] {
    using namespace mfc::rc;
    // The two templates differ only in the extended selection of the file list, the style
    // ChosenFiles tests. The folder list has no LBS_SORT because Fill_ puts ".." first.
    for (UINT id : {FILEOPENORD, MULTIFILEOPENORD}) {
      DWORD files =
          LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP | (id == MULTIFILEOPENORD ? LBS_EXTENDEDSEL : 0);
      mfc::RegisterDialog({id,
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                           0,
                           0,
                           268,
                           140,
                           L"Open",
                           L"MS Shell Dlg",
                           8,
                           {
                               LTEXT(L"File &name:", stc3, 6, 6, 90, 9),
                               EDITTEXT(edt1, 6, 16, 96, 12, ES_AUTOHSCROLL),
                               LISTBOX(lst1, 6, 32, 96, 68, files),
                               LTEXT(L"&Folders:", IDC_STATIC, 110, 6, 92, 9),
                               LTEXT(L"", stc1, 110, 18, 92, 9, SS_PATHELLIPSIS | SS_NOPREFIX),
                               LISTBOX(lst2, 110, 32, 92, 68, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP),
                               LTEXT(L"List files of &type:", stc2, 6, 104, 96, 9),
                               COMBOBOX(cmb1, 6, 114, 96, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                               DEFPUSHBUTTON(L"OK", IDOK, 210, 6, 52, 14),
                               PUSHBUTTON(L"Cancel", IDCANCEL, 210, 24, 52, 14),
                               PUSHBUTTON(L"&Help", pshHelp, 210, 46, 52, 14),
                               AUTOCHECKBOX(L"&Read only", chx1, 210, 68, 52, 12),
                           }});
    }
    return true;
  }();
  (void)done;
}

bool HasWildcard(const std::wstring& s) { return s.find_first_of(L"*?") != std::wstring::npos; }

// The Linux folder of a Windows-style or Linux path.
std::wstring LinuxFolder(const std::wstring& path) {
  // Only a backslash or a drive letter calls for resolving. "notes.txt" and "/tmp" come back
  // unchanged, which lets OnOK join a relative name to the folder shown.
  if (path.find(L'\\') == std::wstring::npos && !(path.size() >= 2 && path[1] == L':')) return path;
  std::string u = mfc::detail::ToWx(path.c_str()).utf8_string();
  char buf[4096];
  DWORD n = W32ResolvePathA(u.c_str(), buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return path;
  return wxString::FromUTF8(buf, n).ToStdWstring();
}

// The names typed into the name field: one, or with several allowed, each
// blank-separated or in quotes.
std::vector<std::wstring> TypedNames(const std::wstring& text, bool several) {
  std::vector<std::wstring> out;
  // With a single name allowed, blanks belong to it: my file.txt is one name here, but two when
  // several are allowed, unless it is quoted.
  if (!several) {
    std::wstring t = Trim(text);
    if (t.size() >= 2 && t.front() == L'"' && t.back() == L'"') t = t.substr(1, t.size() - 2);
    if (!t.empty()) out.push_back(t);
    return out;
  }
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == L' ') ++i;
    if (i >= text.size()) break;
    std::wstring name;
    if (text[i] == L'"') {
      size_t end = text.find(L'"', i + 1);
      // A quote that is never closed takes the rest of the text as the name.
      name = text.substr(i + 1, end == std::wstring::npos ? std::wstring::npos : end - i - 1);
      i = end == std::wstring::npos ? text.size() : end + 1;
    } else {
      size_t end = text.find(L' ', i);
      name = text.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i);
      i = end == std::wstring::npos ? text.size() : end;
    }
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

// Guards the queue that AnswerFileDialog fills and DoModal empties from the front, one answer for
// each round of choosing.
std::mutex g_answersMutex;
std::deque<std::vector<std::wstring>> g_answers;

}  // namespace

namespace mfc {

// Descriptions and pattern lists alternate between bars: "Text|*.txt|All|*.*||" gives two filters.
// A description without a partner is ignored. The callers here parse with this function, so their
// filter positions agree even when an entry without patterns is dropped.
std::vector<FileFilter> ParseFileFilter(const wchar_t* filter) {
  std::vector<FileFilter> out;
  if (!filter) return out;
  std::vector<std::wstring> parts;
  std::wstring cur;
  for (const wchar_t* p = filter; *p; ++p) {
    if (*p == L'|') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // An empty text or pattern list is the double separator that ends the list.
    if (parts[i].empty() || parts[i + 1].empty()) break;
    FileFilter f{parts[i], {}};
    size_t start = 0;
    const std::wstring& pats = parts[i + 1];
    // Patterns are split at semicolons and trimmed, so "*.cpp; *.h" gives "*.cpp" and "*.h". After
    // the last piece, start is one past the length, which ends the loop.
    while (start <= pats.size()) {
      size_t end = pats.find(L';', start);
      if (end == std::wstring::npos) end = pats.size();
      std::wstring pat = Trim(pats.substr(start, end - start));
      if (!pat.empty()) f.patterns.push_back(pat);
      start = end + 1;
    }
    if (!f.patterns.empty()) out.push_back(std::move(f));
  }
  return out;
}

namespace testing {
void AnswerFileDialog(std::vector<std::wstring> paths) {
  std::lock_guard lock(g_answersMutex);
  g_answers.push_back(std::move(paths));
}
}  // namespace testing

}  // namespace mfc

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags,
                         LPCTSTR lpszFilter, CWnd* pParentWnd, DWORD, BOOL bVistaStyle)
    : m_bOpen(bOpenFileDialog),
      m_bVistaStyle(bVistaStyle),
      m_defExt(lpszDefExt ? lpszDefExt : L""),
      m_fileName(lpszFileName ? lpszFileName : L""),
      m_filter(lpszFilter ? lpszFilter : L"") {
  m_pParentWnd = pParentWnd;
  m_ofn.Flags = dwFlags;
  // This and lpstrFile below point into the object's own members, so those must not be reallocated
  // while m_ofn is in use. A caller may set its own buffer and nMaxFile instead, and Choose_
  // writes to whatever is set.
  m_ofn.lpstrDefExt = m_defExt.IsEmpty() ? nullptr : m_defExt.GetString();
  m_fileBuffer.assign(MAX_PATH, 0);
  m_ofn.lpstrFile = m_fileBuffer.data();
  m_ofn.nMaxFile = MAX_PATH;
}

INT_PTR CFileDialog::DoModal() {
  m_chosen.clear();
  for (;;) {
    std::vector<std::wstring> paths;
    bool answered = false;
    {
      // The lock covers only the queue. It is released before a dialog or OnFileNameOK runs, since
      // either could lead back to AnswerFileDialog, and a std::mutex cannot be locked twice by one
      // thread.
      std::lock_guard lock(g_answersMutex);
      if (!g_answers.empty()) {
        paths = std::move(g_answers.front());
        g_answers.pop_front();
        answered = true;
      }
    }
    // The classic dialog needs no further round here: its OnOK calls Choose_ itself and stays open
    // when the choice is refused.
    if (!answered && !m_bVistaStyle) {
      RegisterClassicTemplates();
      // The classic dialog, built from the layer's own controls.
      m_nIDTemplate = (m_ofn.Flags & OFN_ALLOWMULTISELECT) ? MULTIFILEOPENORD : FILEOPENORD;
      INT_PTR r = CDialog::DoModal();
      m_nIDTemplate = 0;
      return r;
    }
    if (!answered) paths = ChooseWithToolkit_();
    // An empty list means cancelled, whether it comes from the chooser or from a queued answer.
    if (paths.empty()) return IDCANCEL;
    if (Choose_(std::move(paths))) return IDOK;
  }
}

std::vector<std::wstring> CFileDialog::ChooseWithToolkit_() {
  const DWORD flags = m_ofn.Flags;
  return mfc::detail::OnGui([&] {
    std::vector<std::wstring> chosen;
    wxString wild;
    // Builds the toolkit's form of the filter, with patterns joined by semicolons and no double
    // bar at the end, such as "Text|*.txt|Code|*.cpp;*.h".
    for (const auto& f : mfc::ParseFileFilter(m_filter.GetString())) {
      wxString pats;
      for (const auto& p : f.patterns)
        pats += (pats.empty() ? wxString() : wxString(";")) + mfc::detail::ToWx(p.c_str());
      wild += (wild.empty() ? wxString() : wxString("|")) + mfc::detail::ToWx(f.description.c_str()) + "|" + pats;
    }
    // The toolkit's own overwrite prompt is not requested, because Choose_ asks that question and
    // the user would see it twice.
    long style = m_bOpen ? wxFD_OPEN : wxFD_SAVE;
    if (m_bOpen && (flags & OFN_ALLOWMULTISELECT)) style |= wxFD_MULTIPLE;
    if (m_bOpen && (flags & OFN_FILEMUSTEXIST)) style |= wxFD_FILE_MUST_EXIST;
    if (!(flags & OFN_NOCHANGEDIR)) style |= wxFD_CHANGE_DIR;
    CWnd* owner = AfxGetSafeOwner_(m_pParentWnd);
    wxFileDialog dlg(owner ? mfc::detail::Wx(owner) : nullptr,
                     m_ofn.lpstrTitle ? mfc::detail::ToWx(m_ofn.lpstrTitle) : wxString(),
                     m_ofn.lpstrInitialDir ? mfc::detail::ToWx(m_ofn.lpstrInitialDir) : wxString(),
                     mfc::detail::ToWx(m_fileName), wild.empty() ? wxString("*") : wild, style);
    // nFilterIndex counts from 1 and the toolkit from 0; 0 leaves the toolkit's default. The index
    // is written back only after OK, as a cancel returns before that.
    if (m_ofn.nFilterIndex >= 1) dlg.SetFilterIndex(static_cast<int>(m_ofn.nFilterIndex) - 1);
    if (dlg.ShowModal() != wxID_OK) return chosen;
    wxArrayString names;
    if (style & wxFD_MULTIPLE) dlg.GetPaths(names);
    else names.push_back(dlg.GetPath());
    for (const auto& n : names) chosen.push_back(mfc::detail::FromWx(n).GetString());
    m_ofn.nFilterIndex = static_cast<DWORD>(dlg.GetFilterIndex() + 1);
    return chosen;
  });
}

// Takes a choice: the default extension, the overwrite question, then
// OnFileNameOK; false when the choosing goes on.
bool CFileDialog::Choose_(std::vector<std::wstring> paths) {
  // The list must not be empty. The extension is added first so that the overwrite question is
  // about the final name: with "txt", "report" becomes "report.txt", while "report.v2" is kept.
  // The default extension is expected without its dot.
  if (!m_bOpen && !m_defExt.IsEmpty() && std::filesystem::path(paths[0]).extension().empty())
    paths[0] += L"." + std::wstring(m_defExt.GetString());
  if (!m_bOpen && (m_ofn.Flags & OFN_OVERWRITEPROMPT) && std::filesystem::exists(paths[0])) {
    CString text;
    text.Format(L"%s already exists.\nDo you want to replace it?", paths[0].c_str());
    if (AfxMessageBox(text, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return false;
  }
  // The paths are stored before OnFileNameOK is asked, so an override can read them through
  // GetPathName and the other getters.
  m_chosen.clear();
  for (const auto& p : paths) m_chosen.push_back(p.c_str());
  // A nonzero answer means refusal, despite the name. The stored paths are then dropped again.
  if (OnFileNameOK()) {
    m_chosen.clear();
    return false;
  }
  // The buffer as the caller reads it: the first path, cut to its size.
  std::wstring first = m_chosen[0].GetString();
  if (m_ofn.lpstrFile && m_ofn.nMaxFile > 0) {
    size_t n = std::min<size_t>(first.size(), m_ofn.nMaxFile - 1);
    std::copy_n(first.c_str(), n, m_ofn.lpstrFile);
    m_ofn.lpstrFile[n] = 0;
  }
  return true;
}

CString CFileDialog::GetPathName() const { return m_chosen.empty() ? CString() : m_chosen[0]; }
CString CFileDialog::GetFileName() const {
  return std::filesystem::path(GetPathName().GetString()).filename().wstring().c_str();
}
CString CFileDialog::GetFileExt() const {
  std::wstring e = std::filesystem::path(GetPathName().GetString()).extension().wstring();
  // The extension comes with its dot, which is skipped.
  return e.empty() ? CString() : CString(e.c_str() + 1);
}
CString CFileDialog::GetFileTitle() const {
  return std::filesystem::path(GetPathName().GetString()).stem().wstring().c_str();
}
CString CFileDialog::GetFolderPath() const {
  return std::filesystem::path(GetPathName().GetString()).parent_path().wstring().c_str();
}
// Positions are 1-based indexes into the chosen paths; null ends.
POSITION CFileDialog::GetStartPosition() const {
  return m_chosen.empty() ? nullptr : reinterpret_cast<POSITION>(std::uintptr_t{1});
}
// With two files, position 1 returns the first and moves to 2; that returns the second and sets
// null. A null or out-of-range position gives an empty string.
CString CFileDialog::GetNextPathName(POSITION& pos) const {
  auto i = reinterpret_cast<std::uintptr_t>(pos);
  if (i == 0 || i > m_chosen.size()) {
    pos = nullptr;
    return CString();
  }
  pos = i < m_chosen.size() ? reinterpret_cast<POSITION>(i + 1) : nullptr;
  return m_chosen[i - 1];
}

// ---------------------------------------------------------------- the classic dialog

BOOL CFileDialog::OnFileNameOK() { return FALSE; }

// Without a window this does nothing, so controls can be relabelled only once the dialog exists,
// for example in an OnInitDialog override after the base call.
void CFileDialog::SetControlText(int nID, LPCTSTR lpszText) {
  if (CWnd* c = m_hWnd ? GetDlgItem(nID) : nullptr) c->SetWindowTextW(lpszText);
}

void CFileDialog::HideControl(int nID) {
  if (CWnd* c = m_hWnd ? GetDlgItem(nID) : nullptr) c->ShowWindow(SW_HIDE);
}

BOOL CFileDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowTextW(m_ofn.lpstrTitle ? m_ofn.lpstrTitle : (m_bOpen ? L"Open" : L"Save As"));
  if (m_ofn.Flags & OFN_HIDEREADONLY) HideControl(chx1);
  if (!(m_ofn.Flags & OFN_SHOWHELP)) HideControl(pshHelp);
  auto* types = static_cast<CComboBox*>(GetDlgItem(cmb1));
  for (const auto& f : mfc::ParseFileFilter(m_filter.GetString())) types->AddString(f.description.c_str());
  // An index of 0 selects the first type, and 9 with three types selects the last. The count is
  // tested first because std::clamp needs a lower bound that is not above the upper one.
  if (types->GetCount() > 0)
    types->SetCurSel(std::clamp(static_cast<int>(m_ofn.nFilterIndex) - 1, 0, types->GetCount() - 1));
  std::error_code ec;
  m_folder = m_ofn.lpstrInitialDir && *m_ofn.lpstrInitialDir ? LinuxFolder(m_ofn.lpstrInitialDir)
                                                             : std::filesystem::current_path(ec).wstring();
  m_typedPattern.clear();
  SetDlgItemText(edt1, m_fileName);
  Fill_();
  return TRUE;
}

// The files of the folder that match the chosen type (or a typed pattern),
// and its sub-folders.
void CFileDialog::Fill_() {
  auto* files = static_cast<CListBox*>(GetDlgItem(lst1));
  auto* folders = static_cast<CListBox*>(GetDlgItem(lst2));
  if (!files || !folders) return;
  std::vector<std::wstring> patterns;
  // A typed pattern overrides the selected file type until OnFilterChange_ clears it.
  if (!m_typedPattern.empty()) {
    patterns.push_back(m_typedPattern);
  } else {
    auto filters = mfc::ParseFileFilter(m_filter.GetString());
    int sel = static_cast<CComboBox*>(GetDlgItem(cmb1))->GetCurSel();
    if (sel >= 0 && sel < static_cast<int>(filters.size())) patterns = filters[static_cast<size_t>(sel)].patterns;
    if (patterns.empty()) patterns.push_back(L"*");
  }
  files->ResetContent();
  folders->ResetContent();
  std::filesystem::path dir(m_folder);
  // The root folder has no relative part, so it gets no ".." entry.
  if (dir.has_relative_path()) folders->AddString(L"..");
  std::vector<std::wstring> subs;
  std::error_code ec;
  // With the error code, a folder that cannot be opened yields no entries instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::wstring name = e.path().filename().wstring();
    if (name.empty() || name[0] == L'.') continue;
    std::error_code ec2;
    if (e.is_directory(ec2)) {
      subs.push_back(name);
      continue;
    }
    for (const auto& p : patterns)
      if (mfc::WildcardMatch(name.c_str(), p.c_str())) {
        files->AddString(name.c_str());
        // Stops at the first match, so a file that fits two patterns is listed once.
        break;
      }
  }
  std::sort(subs.begin(), subs.end(),
            [](const std::wstring& a, const std::wstring& b) { return wcscasecmp(a.c_str(), b.c_str()) < 0; });
  for (const auto& d : subs) folders->AddString(d.c_str());
  SetDlgItemText(stc1, m_folder.c_str());
}

void CFileDialog::OnFolderOpen_() {
  auto* folders = static_cast<CListBox*>(GetDlgItem(lst2));
  int i = folders->GetCurSel();
  if (i < 0) return;
  CString name;
  folders->GetText(i, name);
  std::filesystem::path dir(m_folder);
  // From "/home/a", ".." leads to "/home" and "b" to "/home/a/b".
  dir = name == L".." ? dir.parent_path() : dir / name.GetString();
  m_folder = dir.wstring();
  Fill_();
}

void CFileDialog::OnFileDblClk_() { OnOK(); }

namespace {

// The names chosen in the file list (several with an extended selection).
std::vector<std::wstring> ChosenFiles(CListBox* files) {
  std::vector<int> items;
  // In an extended-selection list GetCurSel reports the item with the focus, not the selection, so
  // the selected items are asked for separately. GetSelCount can be negative on an error, hence
  // the max.
  if (files->GetStyle() & LBS_EXTENDEDSEL) {
    items.resize(static_cast<size_t>(std::max(files->GetSelCount(), 0)));
    if (!items.empty()) files->GetSelItems(static_cast<int>(items.size()), items.data());
  } else if (int i = files->GetCurSel(); i >= 0) {
    items.push_back(i);
  }
  std::vector<std::wstring> names;
  for (int i : items) {
    CString name;
    files->GetText(i, name);
    names.push_back(name.GetString());
  }
  return names;
}

}  // namespace

// A choice in the list shows in the name field, as the system's dialog does.
void CFileDialog::OnFileSelChange_() {
  // When several files are selected, names with a blank are quoted so that TypedNames can take the
  // text apart again: a.txt "b c.txt".
  std::vector<std::wstring> names = ChosenFiles(static_cast<CListBox*>(GetDlgItem(lst1)));
  std::wstring text;
  for (const auto& n : names)
    text +=
        (text.empty() ? L"" : L" ") + (names.size() > 1 && n.find(L' ') != std::wstring::npos ? L"\"" + n + L"\"" : n);
  SetDlgItemText(edt1, text.c_str());
}

void CFileDialog::OnFilterChange_() {
  m_typedPattern.clear();
  Fill_();
}

// OK has three outcomes: a wildcard filters the list, a folder name opens that folder, and file
// names are taken as the choice. Only the last can close the dialog.
void CFileDialog::OnOK() {
  if (m_bVistaStyle || !m_hWnd) return CDialog::OnOK();
  CString typed;
  GetDlgItemText(edt1, typed);
  const bool several = (m_ofn.Flags & OFN_ALLOWMULTISELECT) != 0;
  std::vector<std::wstring> names;
  // Text in a hidden name field is ignored, since the user could neither see nor change it.
  if (GetDlgItem(edt1)->IsWindowVisible()) names = TypedNames(typed.GetString(), several);
  // The name field may be hidden: the files chosen in the list.
  if (names.empty()) names = ChosenFiles(static_cast<CListBox*>(GetDlgItem(lst1)));
  if (names.empty()) return;
  if (names.size() == 1 && HasWildcard(names[0])) {
    m_typedPattern = names[0];
    Fill_();
    return;
  }
  std::vector<std::wstring> paths;
  for (const auto& n : names) {
    std::filesystem::path p = LinuxFolder(n);
    if (p.is_relative()) p = std::filesystem::path(m_folder) / p;
    std::error_code ec;
    if (names.size() == 1 && std::filesystem::is_directory(p, ec)) {
      m_folder = p.lexically_normal().wstring();
      // Normalizing "/home/a/.." gives "/home/". The slash is removed because the parent of
      // "/home/" is "/home", and going up would seem to do nothing; the root keeps its only slash.
      if (m_folder.size() > 1 && m_folder.back() == L'/') m_folder.pop_back();
      SetDlgItemText(edt1, L"");
      Fill_();
      return;
    }
    // One missing file rejects the whole choice, and the dialog stays open with the typed text in
    // place.
    if (m_bOpen && (m_ofn.Flags & OFN_FILEMUSTEXIST) && !std::filesystem::exists(p, ec)) {
      CString text;
      text.Format(L"%s\nFile not found.\nPlease verify the correct file name was given.", p.wstring().c_str());
      AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    paths.push_back(p.wstring());
  }
  auto* types = static_cast<CComboBox*>(GetDlgItem(cmb1));
  // Stored before Choose_ runs, so an OnFileNameOK override already sees the selected type.
  if (types->GetCurSel() >= 0) m_ofn.nFilterIndex = static_cast<DWORD>(types->GetCurSel() + 1);
  if (!Choose_(std::move(paths))) return;
  // The working directory becomes the folder shown in the dialog, even if a full path elsewhere
  // was typed. If the change fails, the dialog still closes with IDOK.
  if (!(m_ofn.Flags & OFN_NOCHANGEDIR) && chdir(wxString(m_folder).utf8_string().c_str()) != 0) {
  }
  EndDialog(IDOK);
}
