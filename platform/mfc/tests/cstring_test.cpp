// CString: the framework's printf dialect, searching, trimming, tokens, conversions.
#include <gtest/gtest.h>

#include "atlstr.h"

namespace {

TEST(CStringTest, FormatReadsTheFrameworkDialect) {
  CString name(L"COM3");
  // Each row builds its string in a lambda called on the spot, so the formatting is done before
  // the loop compares anything.
  const struct {
    CString got;
    const wchar_t* want;
  } cases[] = {
      {[&] {
         CString s;
         // The CString goes into the variable arguments as it is, without GetString, and %s has to
         // read it as text.
         s.Format(L"%s on %d", name, 7);
         return s;
       }(),
       L"COM3 on 7"},
      {[&] {
         CString s;
         s.Format(L"%s|%ls", L"wide", L"also");
         return s;
       }(),
       L"wide|also"},
      {[&] {
         CString s;
         // In a wide format %S means the other width, so it takes a narrow string.
         s.Format(L"%S", "narrow");
         return s;
       }(),
       L"narrow"},
      {[&] {
         CString s;
         s.Format(L"%c%c", L'O', 'K');
         return s;
       }(),
       L"OK"},
      {[&] {
         CString s;
         // %I64d reads a 64-bit argument, so the value needs its LL suffix to have the matching
         // size.
         s.Format(L"%04X-%I64d", 0x1A2Bu, 1234567890123LL);
         return s;
       }(),
       L"1A2B-1234567890123"},
      {[&] {
         CString s;
         s.Format(L"%d%c", 42, L'%');
         return s;
       }(),
       L"42%"},
      {[&] {
         CString s;
         s.Format(L"%-5s|%5.1f|%%", L"ab", 3.14159);
         return s;
       }(),
       L"ab   |  3.1|%"},
      {[&] {
         CString s(L"x=");
         s.AppendFormat(L"%u", 5u);
         return s;
       }(),
       L"x=5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  CString longText;
  // A long result must come out whole, not cut at the size of some fixed buffer.
  longText.Format(L"%s", CString(L'z', 1000).GetString());
  EXPECT_EQ(longText.GetLength(), 1000);
}

TEST(CStringTest, PiecesSearchesAndEdits) {
  CString s(L"  104CTPA1234.cbf \t");
  s.Trim();
  EXPECT_EQ(s, L"104CTPA1234.cbf");
  EXPECT_EQ(s.Left(4), L"104C");
  EXPECT_EQ(s.Mid(3, 4), L"CTPA");
  // The trimmed text has 15 characters. A start beyond the end gives an empty string, not an
  // error.
  EXPECT_EQ(s.Mid(20), L"");
  EXPECT_EQ(s.Right(3), L"cbf");
  EXPECT_EQ(s.Find(L'.'), 11);
  EXPECT_EQ(s.Find(L"PA", 2), 5);
  EXPECT_EQ(s.Find(L"zz"), -1);
  EXPECT_EQ(s.ReverseFind(L'1'), 7);
  EXPECT_EQ(s.CompareNoCase(L"104ctpa1234.CBF"), 0);
  EXPECT_LT(s.CompareNoCase(L"2"), 0);
  CString r(L"a-b-c");
  // The inserted text is not searched again, so replacing "-" by "--" ends after two replacements.
  // The four dashes it leaves are what Remove counts next.
  EXPECT_EQ(r.Replace(L"-", L"--"), 2);
  EXPECT_EQ(r, L"a--b--c");
  EXPECT_EQ(r.Remove(L'-'), 4);
  EXPECT_EQ(r, L"abc");
  r.Insert(1, L"XY");
  // Delete takes one character by default: "aXYbc" becomes "XYbc".
  r.Delete(0);
  EXPECT_EQ(r, L"XYbc");
  EXPECT_EQ(r.MakeLower(), L"xybc");
  CString t(L"xxhixx");
  EXPECT_EQ(t.Trim(L'x'), L"hi");
}

TEST(CStringTest, TokensBuffersAndConversions) {
  CString list(L"red,,green,blue");
  std::vector<std::wstring> tokens;
  int pos = 0;
  // Tokenize skips empty pieces, so the double comma yields no token. The position turns to -1
  // only on the call that finds nothing more, so the loop tests the position and still keeps
  // "blue".
  for (CString tok = list.Tokenize(L",", pos); pos != -1; tok = list.Tokenize(L",", pos))
    tokens.push_back(tok.GetString());
  EXPECT_EQ(tokens, (std::vector<std::wstring>{L"red", L"green", L"blue"}));

  CString b;
  wchar_t* p = b.GetBuffer(16);
  wcscpy(p, L"filled");
  // Writing through the pointer does not update the length. ReleaseBuffer takes it from the
  // terminating null, and the pointer must not be used afterwards.
  b.ReleaseBuffer();
  EXPECT_EQ(b.GetLength(), 6);

  // The literal is split because a hex escape takes as many hex digits as follow it: "\x9Fe" would
  // be read as one escape.
  CString wide(
      "Gr\xC3\xBC\xC3\x9F"
      "e \x80");  // UTF-8, then a byte that is Windows-1252's euro sign
  EXPECT_EQ(wide, L"Gr\u00FC\u00DFe \u20AC");
  // Narrowing writes UTF-8 throughout, so the single euro byte comes back as three bytes and not
  // as it went in.
  CStringA narrow(wide);
  EXPECT_STREQ(narrow.GetString(),
               "Gr\xC3\xBC\xC3\x9F"
               "e \xE2\x82\xAC");
  EXPECT_STREQ(static_cast<const char*>(CT2A(L"abc")), "abc");
}

TEST(CStringTest, NarrowTextReadsAsUtf8ElseAsWindows1252ByteByByte) {
  const struct {
    const char* name;
    std::string_view narrow;
    std::wstring wide;
  } cases[] = {
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00E9\u20AC\U0001F600"},
      {"cut short", "a\xE2\x82", L"a\u00E2\u201A"},
      {"overlong", "\xC0\xAF", L"\u00C0\u00AF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"\u00F4\u0090\u20AC\u20AC"},
      {"lead byte without continuation", "\xE9t\xE9", L"\u00E9t\u00E9"},
      {"a surrogate's bytes", "\xED\xA0\x80z", std::wstring{wchar_t(0xD800), L'z'}},
      {"a surrogate cut short", "\xED\xA0", L"\u00ED\u00A0"},
  };
  for (const auto& c : cases) {
    // A byte that starts no valid sequence is read on its own. In "cut short", E2 82 lacks its
    // third byte, so the two become U+00E2 and U+201A, their Windows-1252 characters.
    EXPECT_EQ(mfc::detail::Widen(c.narrow), c.wide) << c.name;
  }
  // Any wide text comes back from its narrow form.
  const std::wstring lone{L'a', wchar_t(0xDFFF), wchar_t(0xD800), L'\u00FC'};
  EXPECT_EQ(mfc::detail::Widen(mfc::detail::Narrow(lone)), lone);
}

}  // namespace
