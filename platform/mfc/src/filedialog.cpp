// The file dialog over the toolkit's file chooser.
#include <wx/filedlg.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "afxdlgs.h"
#include "mfc_impl.h"
#include "mfc_testing.h"

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

namespace {

std::wstring Trim(std::wstring s) {
  const wchar_t* ws = L" \t";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

std::mutex g_answersMutex;
std::deque<std::vector<std::wstring>> g_answers;

}  // namespace

namespace mfc {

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

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags, LPCTSTR lpszFilter,
                         CWnd* pParentWnd, DWORD, BOOL)
    : m_bOpen(bOpenFileDialog), m_defExt(lpszDefExt ? lpszDefExt : L""), m_fileName(lpszFileName ? lpszFileName : L""),
      m_filter(lpszFilter ? lpszFilter : L"") {
  m_pParentWnd = pParentWnd;
  m_ofn.Flags = dwFlags;
  m_ofn.lpstrDefExt = m_defExt.IsEmpty() ? nullptr : m_defExt.GetString();
  m_fileBuffer.assign(MAX_PATH, 0);
  m_ofn.lpstrFile = m_fileBuffer.data();
  m_ofn.nMaxFile = MAX_PATH;
}

INT_PTR CFileDialog::DoModal() {
  m_chosen.clear();
  const DWORD flags = m_ofn.Flags;
  for (;;) {
    std::vector<std::wstring> paths;
    bool answered = false;
    {
      std::lock_guard lock(g_answersMutex);
      if (!g_answers.empty()) {
        paths = std::move(g_answers.front());
        g_answers.pop_front();
        answered = true;
      }
    }
    if (!answered) {
      paths = mfc::detail::OnGui([&] {
        std::vector<std::wstring> chosen;
        wxString wild;
        for (const auto& f : mfc::ParseFileFilter(m_filter.GetString())) {
          wxString pats;
          for (const auto& p : f.patterns) pats += (pats.empty() ? wxString() : wxString(";")) + mfc::detail::ToWx(p.c_str());
          wild += (wild.empty() ? wxString() : wxString("|")) + mfc::detail::ToWx(f.description.c_str()) + "|" + pats;
        }
        long style = m_bOpen ? wxFD_OPEN : wxFD_SAVE;
        if (m_bOpen && (flags & OFN_ALLOWMULTISELECT)) style |= wxFD_MULTIPLE;
        if (m_bOpen && (flags & OFN_FILEMUSTEXIST)) style |= wxFD_FILE_MUST_EXIST;
        if (!(flags & OFN_NOCHANGEDIR)) style |= wxFD_CHANGE_DIR;
        CWnd* owner = AfxGetSafeOwner_(m_pParentWnd);
        wxFileDialog dlg(owner ? mfc::detail::Wx(owner) : nullptr,
                         m_ofn.lpstrTitle ? mfc::detail::ToWx(m_ofn.lpstrTitle) : wxString(),
                         m_ofn.lpstrInitialDir ? mfc::detail::ToWx(m_ofn.lpstrInitialDir) : wxString(),
                         mfc::detail::ToWx(m_fileName), wild.empty() ? wxString("*") : wild, style);
        if (m_ofn.nFilterIndex >= 1) dlg.SetFilterIndex(static_cast<int>(m_ofn.nFilterIndex) - 1);
        if (dlg.ShowModal() != wxID_OK) return chosen;
        wxArrayString names;
        if (style & wxFD_MULTIPLE)
          dlg.GetPaths(names);
        else
          names.push_back(dlg.GetPath());
        for (const auto& n : names) chosen.push_back(mfc::detail::FromWx(n).GetString());
        m_ofn.nFilterIndex = static_cast<DWORD>(dlg.GetFilterIndex() + 1);
        return chosen;
      });
    }
    if (paths.empty()) return IDCANCEL;
    if (!m_bOpen && !m_defExt.IsEmpty() && std::filesystem::path(paths[0]).extension().empty())
      paths[0] += L"." + std::wstring(m_defExt.GetString());
    if (!m_bOpen && (flags & OFN_OVERWRITEPROMPT) && std::filesystem::exists(paths[0])) {
      CString text;
      text.Format(L"%s already exists.\nDo you want to replace it?", paths[0].c_str());
      if (AfxMessageBox(text, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) continue;
    }
    for (const auto& p : paths) m_chosen.push_back(p.c_str());
    break;
  }
  // The buffer as the caller reads it: the first path, cut to its size.
  std::wstring first = m_chosen[0].GetString();
  if (m_ofn.lpstrFile && m_ofn.nMaxFile > 0) {
    size_t n = std::min<size_t>(first.size(), m_ofn.nMaxFile - 1);
    std::copy_n(first.c_str(), n, m_ofn.lpstrFile);
    m_ofn.lpstrFile[n] = 0;
  }
  return IDOK;
}

CString CFileDialog::GetPathName() const { return m_chosen.empty() ? CString() : m_chosen[0]; }
CString CFileDialog::GetFileName() const {
  return std::filesystem::path(GetPathName().GetString()).filename().wstring().c_str();
}
CString CFileDialog::GetFileExt() const {
  std::wstring e = std::filesystem::path(GetPathName().GetString()).extension().wstring();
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
CString CFileDialog::GetNextPathName(POSITION& pos) const {
  auto i = reinterpret_cast<std::uintptr_t>(pos);
  if (i == 0 || i > m_chosen.size()) {
    pos = nullptr;
    return CString();
  }
  pos = i < m_chosen.size() ? reinterpret_cast<POSITION>(i + 1) : nullptr;
  return m_chosen[i - 1];
}
