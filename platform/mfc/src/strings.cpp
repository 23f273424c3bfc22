// CString, the format conversion of the framework's printf dialect, and the
// resource registry (dialog templates, menus, accelerators, string table).
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>

#include "support/TextCodec.h"

#include <afxres.h>
#include "atlstr.h"
#include <mfc_resource.h>

namespace mfc::detail {

// Decodes byte by byte and never fails: a sequence that is not valid UTF-8 is read as
// Windows-1252, so mixed or legacy text still gives something readable. Each decoded character
// becomes one wide element; no surrogate pairs are formed.
std::wstring Widen(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  for (std::size_t i = 0; i < s.size();) {
    // Kept because utf8_decode moves i, and the two fallback branches need the place where the
    // sequence began.
    const std::size_t at = i;
    char32_t cp = 0;
    if (support::utf8_decode(s, i, cp)) {
      out.push_back(static_cast<wchar_t>(cp));
    } else if (byte(at) == 0xED && at + 2 < s.size() && (byte(at + 1) & 0xE0) == 0xA0 &&
               (byte(at + 2) & 0xC0) == 0x80) {
      // A surrogate's three bytes stay that surrogate, so that any wide text
      // comes back from Narrow unchanged.
      out.push_back(static_cast<wchar_t>(0xD000 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F)));
      // For example ED A0 80 gives 0xD000 | 0x20 << 6 | 0 = 0xD800, and the three bytes are passed
      // over as one.
      i = at + 3;
    } else {
      // This branch leaves i alone, and the loop has no step of its own, so it relies on
      // utf8_decode having moved past the byte even when it refused it.
      out.push_back(static_cast<wchar_t>(support::cp1252_decode(byte(at))));
    }
  }
  return out;
}

// Encodes each wide element on its own, so two surrogates in a row are not joined into one
// character; Widen turns the three-byte form of each back into the same element.
std::string Narrow(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t wc : s) support::utf8_append(static_cast<char32_t>(wc), out);
  return out;
}

namespace {

// The framework's wide printf reads %s and %c as wide and %S/%C as narrow;
// the C library's wide printf reads them the other way round. %I64 is
// Windows' 64-bit length modifier.
template <typename C>
std::basic_string<C> TranslateFormat(const C* fmt) {
  // Copies the format and rewrites only length modifiers and string conversions. Wide "%5s"
  // becomes "%5ls" and "%S" becomes "%s"; in narrow formats "%s" stays and "%S" becomes "%ls".
  std::basic_string<C> out;
  for (const C* p = fmt; *p; ++p) {
    out.push_back(*p);
    if (*p != '%') continue;
    ++p;
    if (*p == '%') {
      out.push_back(*p);
      continue;
    }
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') out.push_back(*p++);
    while (*p && ((*p >= '0' && *p <= '9') || *p == '.' || *p == '*')) out.push_back(*p++);
    // "%I64d" becomes "%lld". The tests run left to right and stop at the first mismatch, so they
    // do not read past the terminator.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      out.push_back('l');
      out.push_back('l');
      p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      // An int is 32 bits already, so "%I32u" becomes plain "%u".
      p += 3;
    } else if (p[0] == 'I') {
      out.push_back('z');
      ++p;
    }
    // An explicit length, as in "%hs" or "%ls", already says which width is meant, so such a
    // conversion passes through unchanged.
    bool hasLen = false;
    while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'q') {
      out.push_back(*p++);
      hasLen = true;
    }
    // The format ended inside a conversion. Going on would let the loop's ++p step over the
    // terminator.
    if (!*p) break;
    C conv = *p;
    if constexpr (std::is_same_v<C, wchar_t>) {
      if (!hasLen && (conv == 's' || conv == 'c')) {
        out.push_back('l');
        out.push_back(conv);
      } else if (!hasLen && (conv == 'S' || conv == 'C')) {
        out.push_back(static_cast<C>(conv == 'S' ? 's' : 'c'));
      } else {
        out.push_back(conv);
      }
    } else {
      if (!hasLen && (conv == 'S' || conv == 'C')) {
        out.push_back('l');
        out.push_back(static_cast<C>(conv == 'S' ? 's' : 'c'));
      } else {
        out.push_back(conv);
      }
    }
  }
  return out;
}

}  // namespace

// vswprintf reports only failure when the buffer is too small, not the length it needs, so the
// buffer grows fourfold from 256 until the text fits. A null format gives an empty string.
std::wstring FormatV(const wchar_t* fmt, va_list args) {
  if (!fmt) return {};
  std::wstring f = TranslateFormat(fmt);
  std::wstring buf(256, L'\0');
  for (;;) {
    va_list ap;
    // Each try uses up its argument list, so every round formats from a fresh copy.
    va_copy(ap, args);
    int n = std::vswprintf(buf.data(), buf.size(), f.c_str(), ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    // The last size tried is 4194304: 1048576 is not above the limit and is still enlarged once.
    // After that the result is empty.
    if (buf.size() > (1u << 20)) return {};  // also what an unconvertible narrow argument gives
    buf.resize(buf.size() * 4);
  }
}

// Unlike the wide variant, this one can measure first: vsnprintf with no buffer returns the
// length. The measuring pass works on a copy, the writing pass consumes args itself, so the caller
// must not read from args afterwards.
std::string FormatV(const char* fmt, va_list args) {
  if (!fmt) return {};
  std::string f = TranslateFormat(fmt);
  va_list ap;
  va_copy(ap, args);
  int n = std::vsnprintf(nullptr, 0, f.c_str(), ap);
  va_end(ap);
  if (n < 0) return {};
  // One more than the length, for the terminator vsnprintf writes; the resize below cuts it off
  // again.
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(buf.data(), buf.size(), f.c_str(), args);
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// found must not be null. For an unknown id it becomes false and the returned string is empty,
// since FindString clears it.
std::wstring LoadResourceString(UINT id, bool* found) {
  std::wstring s;
  *found = mfc::FindString(id, &s);
  return s;
}

}  // namespace mfc::detail

// ---------------------------------------------------------------- CStringT

template <typename T>
int CStringT<T>::CompareNoCase(const T* o) const {
  const T* a = s_.c_str();
  // A null argument compares like an empty string.
  const T* b = o ? o : empty();
  for (;; ++a, ++b) {
    // Going through the unsigned type keeps narrow characters from 0x80 up from turning into huge
    // values by sign extension.
    auto ca = static_cast<wint_t>(std::towlower(static_cast<wint_t>(static_cast<std::make_unsigned_t<T>>(*a))));
    auto cb = static_cast<wint_t>(std::towlower(static_cast<wint_t>(static_cast<std::make_unsigned_t<T>>(*b))));
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both characters are equal here, so a zero means both strings ended together. If one ends
    // sooner, its zero already differed above and it sorts first: "ab" against "ABC" gives -1.
    if (!*a) return 0;
  }
}

// In a narrow string only bytes below 0x80 change, because higher ones may be parts of a
// multi-byte UTF-8 character. The length stays the same.
template <typename T>
CStringT<T>& CStringT<T>::MakeUpper() {
  for (auto& c : s_)
    if (std::is_same_v<T, wchar_t> || static_cast<unsigned char>(c) < 0x80)
      c = static_cast<T>(std::towupper(static_cast<wint_t>(c)));
  return *this;
}

// Leaves bytes from 0x80 up alone in narrow strings, as MakeUpper does.
template <typename T>
CStringT<T>& CStringT<T>::MakeLower() {
  for (auto& c : s_)
    if (std::is_same_v<T, wchar_t> || static_cast<unsigned char>(c) < 0x80)
      c = static_cast<T>(std::towlower(static_cast<wint_t>(c)));
  return *this;
}

template <typename T>
CStringT<T>& CStringT<T>::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && std::iswspace(static_cast<wint_t>(s_[i]))) ++i;
  s_.erase(0, i);
  return *this;
}

template <typename T>
CStringT<T>& CStringT<T>::TrimRight() {
  // n ends just after the last character to keep. It is 0 for a string of nothing but spaces, and
  // erasing from n is valid even when n equals the size.
  size_t n = s_.size();
  while (n > 0 && std::iswspace(static_cast<wint_t>(s_[n - 1]))) --n;
  s_.erase(n);
  return *this;
}

template <typename T>
int CStringT<T>::Replace(const T* from, const T* to) {
  // An empty search text would match at every position and the loop would never end.
  if (!from || !*from) return 0;
  // Copies are taken before the first edit, so the arguments may point into this string's own
  // buffer. A null replacement deletes the matches.
  string_type f(from), t(to ? to : empty());
  int n = 0;
  // The search resumes behind the inserted text, so replacements are not searched again: "a" to
  // "aa" in "aaa" gives six letters and returns 3.
  for (size_t p = s_.find(f); p != string_type::npos; p = s_.find(f, p + t.size())) {
    s_.replace(p, f.size(), t);
    ++n;
  }
  return n;
}

// start carries the position between calls: begin with 0 and stop when it turns negative. Runs of
// delimiters yield no empty tokens. With "a,,b" and ",", the first call returns "a" and sets start
// to 2, the second returns "b" and sets 4, the third returns an empty string and sets -1.
template <typename T>
CStringT<T> CStringT<T>::Tokenize(const T* delims, int& start) const {
  if (start < 0) return CStringT();
  size_t b = s_.find_first_not_of(delims, static_cast<size_t>(start));
  if (b == string_type::npos) {
    start = -1;
    return CStringT();
  }
  size_t e = s_.find_first_of(delims, b);
  if (e == string_type::npos) e = s_.size();
  // Skips the delimiter that ended the token. At the end of the string start stays at the size, so
  // the last token is still returned and only the next call reports the end.
  start = static_cast<int>(e < s_.size() ? e + 1 : e);
  return string_type(s_.substr(b, e - b));
}

// The member bodies above live in this source file, so they are generated here for the two
// character types in use.
template class CStringT<wchar_t>;
template class CStringT<char>;

// ---------------------------------------------------------------- resources

namespace mfc {
namespace {

// mu guards all four maps. The Find functions for templates hand out pointers into them, which
// std::map allows because its elements stay in place when others are added.
struct Registry {
  std::mutex mu;
  std::map<UINT, DialogTemplate> dialogs;
  std::map<UINT, MenuTemplate> menus;
  std::map<UINT, AcceleratorTable> accels;
  std::map<UINT, std::wstring> strings;
};

// Built on first use, so a registration made during static initialisation finds it ready whatever
// the order of the source files.
Registry& Reg() {
  static Registry r;
  return r;
}

// The framework's own prompts, used when the program's table has none.
const std::map<UINT, const wchar_t*>& FrameworkStrings() {
  // Not changed once built, so it is read without the registry's lock. The %1 and %2 marks are
  // left for the caller to fill in.
  static const std::map<UINT, const wchar_t*> s = {
      {AFX_IDS_IDLEMESSAGE, L"Ready"},
      {AFX_IDP_PARSE_INT, L"Enter an integer."},
      {AFX_IDP_PARSE_REAL, L"Enter a number."},
      {AFX_IDP_PARSE_INT_RANGE, L"Enter an integer between %1 and %2."},
      {AFX_IDP_PARSE_REAL_RANGE, L"Enter a number between %1 and %2."},
      {AFX_IDP_PARSE_STRING_SIZE, L"Enter no more than %1 characters."},
      {AFX_IDP_PARSE_RADIO_BUTTON, L"Select a button."},
      {AFX_IDP_PARSE_BYTE, L"Enter an integer between 0 and 255."},
      {AFX_IDP_PARSE_UINT, L"Enter a positive integer."},
      {AFX_IDP_PARSE_DATETIME, L"Enter a date and/or time."},
      {AFX_IDP_PARSE_CURRENCY, L"Enter a currency."},
      {AFX_IDP_NO_ERROR_AVAILABLE, L"No error message is available."},
      {AFX_IDP_INTERNAL_FAILURE, L"An unsupported operation was attempted."},
      {AFX_IDP_COMMAND_FAILURE, L"Command failed."},
  };
  return s;
}

}  // namespace

void RegisterDialog(DialogTemplate tmpl) {
  std::lock_guard lk(Reg().mu);
  UINT id = tmpl.id;
  // A second template with the same id is assigned into the existing element, so a pointer that
  // FindDialog gave out earlier then shows the new contents.
  Reg().dialogs[id] = std::move(tmpl);
}

void RegisterMenu(MenuTemplate menu) {
  std::lock_guard lk(Reg().mu);
  UINT id = menu.id;
  Reg().menus[id] = std::move(menu);
}

void RegisterAccelerators(AcceleratorTable table) {
  std::lock_guard lk(Reg().mu);
  UINT id = table.id;
  Reg().accels[id] = std::move(table);
}

void RegisterStrings(std::initializer_list<std::pair<UINT, const wchar_t*>> strings) {
  std::lock_guard lk(Reg().mu);
  // A null text is stored as an empty one. It still counts as found, so it hides a framework
  // prompt with the same id.
  for (const auto& [id, text] : strings) Reg().strings[id] = text ? text : L"";
}

// Templates are registered before the program runs and never removed, so
// the pointers stay valid.
const DialogTemplate* FindDialog(UINT id) {
  std::lock_guard lk(Reg().mu);
  auto it = Reg().dialogs.find(id);
  return it == Reg().dialogs.end() ? nullptr : &it->second;
}

// Returns nullptr for an unknown id. The lock covers only the lookup, not the caller's later use
// of the pointer.
const MenuTemplate* FindMenu(UINT id) {
  std::lock_guard lk(Reg().mu);
  auto it = Reg().menus.find(id);
  return it == Reg().menus.end() ? nullptr : &it->second;
}

const AcceleratorTable* FindAccelerators(UINT id) {
  std::lock_guard lk(Reg().mu);
  auto it = Reg().accels.find(id);
  return it == Reg().accels.end() ? nullptr : &it->second;
}

// The program's own table wins over the framework's prompts. The text is copied out under the
// lock, so the caller keeps its own string. text must not be null.
bool FindString(UINT id, std::wstring* text) {
  {
    std::lock_guard lk(Reg().mu);
    auto it = Reg().strings.find(id);
    if (it != Reg().strings.end()) {
      *text = it->second;
      return true;
    }
  }
  auto it = FrameworkStrings().find(id);
  if (it == FrameworkStrings().end()) {
    text->clear();
    return false;
  }
  *text = it->second;
  return true;
}

namespace rc {

namespace {
// The other helpers end here. The style bits are combined by OR, so a caller's style can add to
// the defaults but not take any away, WS_VISIBLE included. A null text becomes an empty one.
DialogItem Item(const wchar_t* text, int id, const wchar_t* cls, DWORD style, short x, short y, short cx, short cy,
                DWORD ex = 0) {
  return DialogItem{id, cls, WS_CHILD | WS_VISIBLE | style, text ? text : L"", x, y, cx, cy, ex};
}
}  // namespace

// Adds nothing beyond Item's defaults, so the caller's style must bring WS_TABSTOP and the class's
// own bits.
DialogItem CONTROL(const wchar_t* text, int id, const wchar_t* cls, DWORD style, short x, short y, short cx, short cy,
                   DWORD exStyle) {
  return Item(text, id, cls, style, x, y, cx, cy, exStyle);
}
DialogItem PUSHBUTTON(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_BUTTON, BS_PUSHBUTTON | WS_TABSTOP | style, x, y, cx, cy);
}
DialogItem DEFPUSHBUTTON(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP | style, x, y, cx, cy);
}
DialogItem CHECKBOX(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_BUTTON, BS_CHECKBOX | WS_TABSTOP | style, x, y, cx, cy);
}
DialogItem AUTOCHECKBOX(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP | style, x, y, cx, cy);
}
// Neither kind of radio button gets WS_TABSTOP here, unlike push buttons and check boxes; the
// caller passes it where wanted.
DialogItem RADIOBUTTON(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_BUTTON, BS_RADIOBUTTON | style, x, y, cx, cy);
}
DialogItem AUTORADIOBUTTON(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_BUTTON, BS_AUTORADIOBUTTON | style, x, y, cx, cy);
}
DialogItem GROUPBOX(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_BUTTON, BS_GROUPBOX | style, x, y, cx, cy);
}
// Static texts carry WS_GROUP, so by the Win32 rule each one starts a new group and ends a run of
// radio buttons before it.
DialogItem LTEXT(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_STATIC, SS_LEFT | WS_GROUP | style, x, y, cx, cy);
}
DialogItem CTEXT(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_STATIC, SS_CENTER | WS_GROUP | style, x, y, cx, cy);
}
DialogItem RTEXT(const wchar_t* text, int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(text, id, WC_STATIC, SS_RIGHT | WS_GROUP | style, x, y, cx, cy);
}
DialogItem EDITTEXT(int id, short x, short y, short cx, short cy, DWORD style, DWORD exStyle) {
  return Item(L"", id, WC_EDIT, ES_LEFT | WS_BORDER | WS_TABSTOP | style, x, y, cx, cy, exStyle);
}
// No CBS_ kind is set by default, so the caller's style chooses between simple, drop-down and
// drop-down list.
DialogItem COMBOBOX(int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(L"", id, WC_COMBOBOX, WS_TABSTOP | style, x, y, cx, cy);
}
DialogItem LISTBOX(int id, short x, short y, short cx, short cy, DWORD style) {
  return Item(L"", id, WC_LISTBOX, WS_BORDER | WS_TABSTOP | style, x, y, cx, cy);
}

}  // namespace rc
}  // namespace mfc
