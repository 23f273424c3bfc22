// CString: the framework's string, wide (CStringW) in these Unicode programs;
// CStringA is the narrow form. Stored as a std::basic_string.
#ifndef MFC_ATLSTR_H
#define MFC_ATLSTR_H

#include "mfc_win32_types.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <string_view>
#include <type_traits>

// Wraps a std::basic_string in an int-indexed string class that converts between wide text and
// narrow UTF-8. Lengths and positions enter as int, pass through small private helpers that clamp
// them or map npos, and reach the single stored string as size_t. Building or assigning from the
// other character type goes through Widen or Narrow. Formatting first reduces string objects to
// plain pointers, then passes through a C variadic call to FormatV. Callers writing through
// GetBuffer must call ReleaseBuffer afterwards so that the length matches the text.
template <typename T>
class CStringT;
using CStringW = CStringT<wchar_t>;
using CStringA = CStringT<char>;
using CString = CStringW;

namespace mfc::detail {
std::wstring Widen(std::string_view s);   // UTF-8 (bytes that are not UTF-8 read as Windows-1252)
std::string Narrow(std::wstring_view s);  // UTF-8
std::wstring FormatV(const wchar_t* fmt, va_list args);
std::string FormatV(const char* fmt, va_list args);
std::wstring LoadResourceString(UINT id, bool* found);

// Arguments of Format: a CString passes as its characters (as it does on Windows).
template <typename A>
decltype(auto) FormatArg(const A& a) {
  // String objects become raw pointers because the variadic call in FormatArgs cannot portably
  // take class objects. The pointer borrows from the argument, which outlives the formatting call.
  if constexpr (std::is_same_v<A, CStringW> || std::is_same_v<A, CStringA>) return a.GetString();
  else if constexpr (std::is_same_v<A, std::wstring> || std::is_same_v<A, std::string>) return a.c_str();
  else return a;
}
// Turns a parameter pack into a va_list for the FormatV overload matching C. The result is a
// separate string, so the arguments may point into the string that is about to be assigned.
template <typename C>
std::basic_string<C> FormatArgs(const C* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  auto r = FormatV(fmt, ap);
  va_end(ap);
  return r;
}
}  // namespace mfc::detail

// T is the stored character type and YCHAR the opposite one; overloads taking YCHAR convert the
// text, while those taking T copy it.
template <typename T>
class CStringT {
 public:
  using XCHAR = T;
  using PCXSTR = const T*;
  using PXSTR = T*;
  using YCHAR = std::conditional_t<std::is_same_v<T, wchar_t>, char, wchar_t>;
  using string_type = std::basic_string<T>;

  CStringT() = default;
  CStringT(const CStringT&) = default;
  CStringT(CStringT&&) noexcept = default;
  CStringT& operator=(const CStringT&) = default;
  CStringT& operator=(CStringT&&) noexcept = default;
  // A null pointer gives an empty string, since std::basic_string must not be built from null.
  CStringT(const T* s) : s_(s ? s : empty()) {}
  CStringT(const YCHAR* s) : s_(convert(s ? std::basic_string_view<YCHAR>(s) : std::basic_string_view<YCHAR>())) {}
  // Copies exactly n characters, embedded terminators included. A null s ignores n; otherwise n
  // must not be negative, as the cast would make it huge.
  CStringT(const T* s, int n) : s_(s, s ? static_cast<size_t>(n) : 0) {}
  CStringT(T ch, int repeat = 1) : s_(static_cast<size_t>(repeat > 0 ? repeat : 0), ch) {}
  CStringT(const string_type& s) : s_(s) {}
  CStringT(std::basic_string_view<T> s) : s_(s) {}
  // Passes the length explicitly, so text after an embedded terminator is converted too.
  CStringT(const CStringT<YCHAR>& o) : s_(convert(std::basic_string_view<YCHAR>(o.GetString(), o.GetLength()))) {}

  CStringT& operator=(const T* s) {
    s_ = s ? s : empty();
    return *this;
  }
  CStringT& operator=(const YCHAR* s) { return *this = CStringT(s); }
  CStringT& operator=(T ch) {
    s_.assign(1, ch);
    return *this;
  }
  CStringT& operator=(const string_type& s) {
    s_ = s;
    return *this;
  }
  CStringT& operator=(const CStringT<YCHAR>& o) { return *this = CStringT(o); }

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  PCXSTR GetString() const { return s_.c_str(); }
  // Lets the string be passed where a const T* is expected. The pointer is borrowed and becomes
  // invalid when the string is modified or destroyed.
  operator PCXSTR() const { return s_.c_str(); }
  const string_type& str() const { return s_; }
  // at() throws std::out_of_range for a bad index. A negative i becomes a huge size_t and is
  // caught too, and i equal to the length also throws.
  T GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
  T operator[](int i) const { return GetAt(i); }
  void SetAt(int i, T ch) { s_.at(static_cast<size_t>(i)) = ch; }

  // The buffer holds at least n characters plus the terminator; ReleaseBuffer
  // takes the length given, or up to the first terminator.
  PXSTR GetBuffer(int n = 0) {
    // Only grows, filling with zeros. On "abc", GetBuffer(10) makes the length 10 until
    // ReleaseBuffer; if the caller then writes "hello", the scan stops at 5.
    if (n > GetLength()) s_.resize(static_cast<size_t>(n));
    return s_.data();
  }
  PXSTR GetBufferSetLength(int n) {
    // Unlike GetBuffer this also shortens, so the length is exactly n and existing text beyond it
    // is lost.
    s_.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return s_.data();
  }
  void ReleaseBuffer(int n = -1) {
    // The scan ends even when the whole buffer was filled, because std::basic_string keeps its own
    // terminator after the last character.
    if (n < 0) n = static_cast<int>(std::char_traits<T>::length(s_.c_str()));
    s_.resize(static_cast<size_t>(n));
  }
  void Preallocate(int n) { s_.reserve(static_cast<size_t>(n)); }

  CStringT& operator+=(const CStringT& o) {
    s_ += o.s_;
    return *this;
  }
  CStringT& operator+=(const T* o) {
    if (o) s_ += o;
    return *this;
  }
  CStringT& operator+=(T ch) {
    s_ += ch;
    return *this;
  }
  void Append(const T* o) { *this += o; }
  void Append(const T* o, int n) { s_.append(o, static_cast<size_t>(n)); }
  void AppendChar(T ch) { s_ += ch; }

  CStringT Left(int n) const { return string_type(s_.substr(0, clampLen(n))); }
  CStringT Right(int n) const {
    size_t k = clampLen(n);
    // k is at most the size, so the subtraction cannot wrap. For "abcde" and n = 2, the copy
    // starts at 3 and gives "de".
    return string_type(s_.substr(s_.size() - k));
  }
  CStringT Mid(int first) const { return Mid(first, GetLength()); }
  CStringT Mid(int first, int count) const {
    // A negative first moves to 0 without reducing count: Mid(-2, 3) on "abcde" gives "abc". A
    // count reaching past the end is cut by substr.
    size_t f = first < 0 ? 0 : static_cast<size_t>(first);
    if (f >= s_.size() || count <= 0) return CStringT();
    return string_type(s_.substr(f, static_cast<size_t>(count)));
  }

  // A negative start searches from 0 here, whereas the substring overload returns -1 for it.
  int Find(T ch, int start = 0) const { return pos(s_.find(ch, startAt(start))); }
  int Find(const T* sub, int start = 0) const {
    // A start equal to the length is accepted, so an empty sub is found there.
    if (start < 0 || start > GetLength()) return -1;
    return pos(s_.find(sub, static_cast<size_t>(start)));
  }
  int ReverseFind(T ch) const { return pos(s_.rfind(ch)); }
  int FindOneOf(const T* set) const { return pos(s_.find_first_of(set)); }

  int Compare(const T* o) const { return s_.compare(o); }
  int CompareNoCase(const T* o) const;
  // Same as Compare: ordering follows character values, not the rules of a locale.
  int Collate(const T* o) const { return Compare(o); }
  int CollateNoCase(const T* o) const { return CompareNoCase(o); }

  CStringT& MakeUpper();
  CStringT& MakeLower();
  CStringT& MakeReverse() {
    s_.assign(s_.rbegin(), s_.rend());
    return *this;
  }
  // Trimming the right end first leaves fewer characters to shift when the left end is erased.
  CStringT& Trim() { return TrimRight().TrimLeft(); }
  CStringT& Trim(T ch) { return TrimRight(ch).TrimLeft(ch); }
  CStringT& Trim(const T* set) { return TrimRight(set).TrimLeft(set); }
  CStringT& TrimLeft();
  CStringT& TrimLeft(T ch) {
    // The second element terminates the one-character set, which the pointer overload reads as a C
    // string.
    T set[2] = {ch, 0};
    return TrimLeft(set);
  }
  CStringT& TrimLeft(const T* set) {
    // When all characters are in the set the search gives npos, and the minimum turns that into
    // the full size, emptying the string.
    s_.erase(0, std::min(s_.find_first_not_of(set), s_.size()));
    return *this;
  }
  CStringT& TrimRight();
  CStringT& TrimRight(T ch) {
    T set[2] = {ch, 0};
    return TrimRight(set);
  }
  CStringT& TrimRight(const T* set) {
    size_t e = s_.find_last_not_of(set);
    // e is the last character to keep: for "ab  " trimmed of spaces, e is 1 and erasing starts at
    // 2. With nothing to keep, erasing starts at 0.
    s_.erase(e == string_type::npos ? 0 : e + 1);
    return *this;
  }

  // Returns the number of matches, which are counted even if from and to are equal.
  int Replace(T from, T to) {
    int n = 0;
    for (auto& c : s_)
      if (c == from) {
        c = to;
        ++n;
      }
    return n;
  }
  int Replace(const T* from, const T* to);
  int Remove(T ch) {
    size_t before = s_.size();
    std::erase(s_, ch);
    return static_cast<int>(before - s_.size());
  }
  int Insert(int i, T ch) {
    // The position is clamped, so a negative index inserts at the front and one past the end
    // appends.
    s_.insert(insertAt(i), 1, ch);
    return GetLength();
  }
  int Insert(int i, const T* o) {
    s_.insert(insertAt(i), o);
    return GetLength();
  }
  int Delete(int i, int count = 1) {
    // An index outside the string or a count below 1 changes nothing; a count past the end removes
    // the rest.
    if (i >= 0 && i < GetLength() && count > 0) s_.erase(static_cast<size_t>(i), static_cast<size_t>(count));
    return GetLength();
  }
  CStringT SpanIncluding(const T* set) const { return Left(pos0(s_.find_first_not_of(set))); }
  // With no character of the set present, pos0 yields the full length and the whole string
  // returns. For "key=val" and "=", the position is 3 and the result "key".
  CStringT SpanExcluding(const T* set) const { return Left(pos0(s_.find_first_of(set))); }
  // The next token after start; start becomes -1 when no token is left.
  CStringT Tokenize(const T* delims, int& start) const;

  template <typename... A>
  void Format(const T* fmt, const A&... args) {
    s_ = mfc::detail::FormatArgs(fmt, mfc::detail::FormatArg(args)...);
  }
  template <typename... A>
  void Format(UINT id, const A&... args) {
    // The format is loaded into a separate string so that arguments pointing into this one stay
    // valid until they are read.
    CStringT f;
    f.LoadString(id);
    Format(f.GetString(), args...);
  }
  template <typename... A>
  void AppendFormat(const T* fmt, const A&... args) {
    s_ += mfc::detail::FormatArgs(fmt, mfc::detail::FormatArg(args)...);
  }
  void FormatV(const T* fmt, va_list args) { s_ = mfc::detail::FormatV(fmt, args); }

  BOOL LoadString(UINT id) {
    bool found = false;
    // Resources load as wide text; the assignment below converts it for the narrow string. It also
    // runs when found is false, so the previous content is replaced either way.
    std::wstring w = mfc::detail::LoadResourceString(id, &found);
    *this = CStringW(w);
    return found ? TRUE : FALSE;
  }

  friend CStringT operator+(const CStringT& a, const CStringT& b) { return string_type(a.s_ + b.s_); }
  friend CStringT operator+(const CStringT& a, const T* b) { return string_type(a.s_ + (b ? b : empty())); }
  friend CStringT operator+(const T* a, const CStringT& b) { return string_type((a ? a : empty()) + b.s_); }
  friend CStringT operator+(const CStringT& a, T b) { return string_type(a.s_ + b); }
  friend CStringT operator+(T a, const CStringT& b) { return string_type(a + b.s_); }
  friend bool operator==(const CStringT& a, const CStringT& b) { return a.s_ == b.s_; }
  // The pointer overloads are exact matches. Without them, the implicit conversion to const T*
  // would let the built-in pointer comparison compete and make the call ambiguous.
  friend bool operator==(const CStringT& a, const T* b) { return a.s_ == (b ? b : empty()); }
  friend bool operator==(const T* a, const CStringT& b) { return b == a; }
  friend bool operator!=(const CStringT& a, const CStringT& b) { return !(a == b); }
  friend bool operator!=(const CStringT& a, const T* b) { return !(a == b); }
  friend bool operator!=(const T* a, const CStringT& b) { return !(b == a); }
  friend bool operator<(const CStringT& a, const CStringT& b) { return a.s_ < b.s_; }
  friend bool operator>(const CStringT& a, const CStringT& b) { return b.s_ < a.s_; }
  friend bool operator<=(const CStringT& a, const CStringT& b) { return !(b.s_ < a.s_); }
  friend bool operator>=(const CStringT& a, const CStringT& b) { return !(a.s_ < b.s_); }

 private:
  // One zero element serves both character types, avoiding a literal that would need a different
  // prefix for each.
  static const T* empty() {
    static const T e[1] = {0};
    return e;
  }
  static string_type convert(std::basic_string_view<YCHAR> s) {
    // The branch must be chosen at compile time, since the other one returns the wrong string type
    // for this T.
    if constexpr (std::is_same_v<T, wchar_t>) return mfc::detail::Widen(s);
    else return mfc::detail::Narrow(s);
  }
  size_t clampLen(int n) const { return n <= 0 ? 0 : std::min(static_cast<size_t>(n), s_.size()); }
  size_t startAt(int start) const { return start < 0 ? 0 : static_cast<size_t>(start); }
  size_t insertAt(int i) const { return i < 0 ? 0 : std::min(static_cast<size_t>(i), s_.size()); }
  static int pos(size_t p) { return p == string_type::npos ? -1 : static_cast<int>(p); }
  // Maps "not found" to the full length for the Span functions, where pos gives -1.
  int pos0(size_t p) const { return p == string_type::npos ? GetLength() : static_cast<int>(p); }

  string_type s_;
};

// Stops implicit instantiation in including files; the members declared above without a body need
// explicit instantiations for these two types.
extern template class CStringT<wchar_t>;
extern template class CStringT<char>;

// The conversion helpers of the framework (CT2A, CA2T, ...), as plain strings.
class CW2A {
 public:
  // The object owns the converted text, so a pointer taken from a temporary is valid only until
  // the end of the full expression. Null converts as an empty string.
  explicit CW2A(const wchar_t* s) : s_(mfc::detail::Narrow(s ? s : L"")) {}
  operator const char*() const { return s_.c_str(); }

 private:
  std::string s_;
};
class CA2W {
 public:
  // The same ownership applies in the other direction: keep a named object if the wide pointer
  // must outlast the statement.
  explicit CA2W(const char* s) : s_(mfc::detail::Widen(s ? s : "")) {}
  operator const wchar_t*() const { return s_.c_str(); }

 private:
  std::wstring s_;
};
using CT2A = CW2A;
using CT2CA = CW2A;
using CA2T = CA2W;
using CA2CT = CA2W;

#endif
