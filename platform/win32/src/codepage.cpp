// Code pages: the ANSI code page is Windows-1252; CP_UTF8 is UTF-8. WCHAR is
// wchar_t, one code point per element.
#include "common.hpp"

#include <cstring>

#include "support/TextCodec.h"

namespace w32 {
namespace {

using support::is_scalar_value;

char32_t fromAnsi(unsigned char b) { return support::cp1252_decode(b); }
// A negative result means that c has no Windows-1252 byte; WideCharToMultiByte relies on this to
// substitute a default.
int toAnsi(char32_t c) { return support::cp1252_encode(c); }

constexpr char32_t kReplacement = support::kReplacementCharacter;

// Decodes the sequence at s[i] and moves i past it. The loop in MultiByteToWideChar has no
// increment of its own, so i must advance on failure too, or the loop would not end.
bool decodeUtf8(const unsigned char* s, size_t n, size_t& i, char32_t& out) {
  return support::utf8_decode(std::string_view(reinterpret_cast<const char*>(s), n), i, out);
}

void encodeUtf8(char32_t c, std::string& out) { support::utf8_append(c, out); }

enum class Page { Ansi, Utf8, Unknown };

// CP_OEMCP is not among the cases, so it comes out as Unknown and both conversions refuse it with
// ERROR_INVALID_PARAMETER.
Page page(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case 1252:
      return Page::Ansi;
    case CP_UTF8:
      return Page::Utf8;
    default:
      return Page::Unknown;
  }
}

}  // namespace

std::string ansiToUtf8(std::string_view ansi) { return support::cp1252_to_utf8(ansi); }

std::string utf8ToAnsi(std::string_view utf8) { return support::utf8_to_cp1252(utf8); }

std::wstring utf8ToWide(std::string_view utf8) { return support::utf8_to_wide(utf8); }

std::string wideToUtf8(std::wstring_view wide) { return support::wide_to_utf8(wide); }

}  // namespace w32

using namespace w32;

extern "C" {

UINT GetACP(void) { return 1252; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcSize, LPWSTR dst, int dstSize) {
  Page p = page(codePage);
  if (p == Page::Unknown || !src || srcSize == 0 || srcSize < -1 || dstSize < 0 || (dstSize > 0 && !dst))
    return fail(ERROR_INVALID_PARAMETER, 0);
  // With -1 the terminator is converted and counted: "abc" gives 4. With an explicit size of 3 the
  // result is 3 and dst gets no terminator.
  size_t n = srcSize == -1 ? strlen(src) + 1 : size_t(srcSize);
  auto s = reinterpret_cast<const unsigned char*>(src);
  std::wstring out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    if (p == Page::Ansi) {
      out += wchar_t(fromAnsi(s[i++]));
      continue;
    }
    char32_t c;
    if (!decodeUtf8(s, n, i, c)) {
      if (flags & MB_ERR_INVALID_CHARS) return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
      c = kReplacement;
    }
    out += wchar_t(c);
  }
  // A size query still runs the whole conversion first, so it reports invalid input just as the
  // real call would.
  if (dstSize == 0) return int(out.size());
  // The text is built in out first, so dst stays untouched when it is too small.
  if (out.size() > size_t(dstSize)) return fail(ERROR_INSUFFICIENT_BUFFER, 0);
  memcpy(dst, out.data(), out.size() * sizeof(wchar_t));
  return int(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcSize, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, LPBOOL usedDefault) {
  Page p = page(codePage);
  if (p == Page::Unknown || !src || srcSize == 0 || srcSize < -1 || dstSize < 0 || (dstSize > 0 && !dst))
    return fail(ERROR_INVALID_PARAMETER, 0);
  // UTF-8 can encode every scalar value, so a default character has no meaning there and asking
  // for one is an error, as in Win32.
  if (p == Page::Utf8 && (defaultChar || usedDefault)) return fail(ERROR_INVALID_PARAMETER, 0);
  size_t n = srcSize == -1 ? wcslen(src) + 1 : size_t(srcSize);
  std::string out;
  // Exact for the ANSI page, one byte per element; only a starting size for UTF-8, where an
  // element can take up to four bytes.
  out.reserve(n);
  bool defaulted = false;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = char32_t(src[i]);
    if (p == Page::Utf8) {
      // Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF cannot be encoded; they fail the
      // call or become the replacement character, depending on the flag.
      if (!is_scalar_value(c)) {
        if (flags & WC_ERR_INVALID_CHARS) return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
        c = kReplacement;
      }
      encodeUtf8(c, out);
      continue;
    }
    int b = toAnsi(c);
    if (b < 0) {
      defaulted = true;
      // Only the first byte of defaultChar is used.
      out += defaultChar ? *defaultChar : '?';
    } else {
      out += char(b);
    }
  }
  // Set ahead of the size checks, so a size query or a too small buffer also tells the caller
  // whether characters were lost.
  if (usedDefault) *usedDefault = defaulted ? TRUE : FALSE;
  if (dstSize == 0) return int(out.size());
  if (out.size() > size_t(dstSize)) return fail(ERROR_INSUFFICIENT_BUFFER, 0);
  memcpy(dst, out.data(), out.size());
  return int(out.size());
}

}  // extern "C"
