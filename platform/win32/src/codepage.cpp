// Code pages: the ANSI code page is Windows-1252; CP_UTF8 is UTF-8. WCHAR is
// wchar_t, one code point per element.
#include "common.hpp"

#include <cstring>

namespace w32 {
namespace {

// Windows-1252 bytes 0x80-0x9F; the five unassigned bytes map to the C1
// control of the same value, as Windows does.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t fromAnsi(unsigned char b) { return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b; }

// The byte for a code point, or -1 when Windows-1252 has none.
int toAnsi(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return int(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return 0x80 + i;
  return -1;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i. Returns false for a
// malformed sequence (i then moves past one byte).
bool decodeUtf8(const unsigned char* s, size_t n, size_t& i, char32_t& out) {
  unsigned char b = s[i];
  if (b < 0x80) {
    out = b;
    ++i;
    return true;
  }
  int extra;
  char32_t cp, min;
  if ((b & 0xE0) == 0xC0) extra = 1, cp = b & 0x1F, min = 0x80;
  else if ((b & 0xF0) == 0xE0) extra = 2, cp = b & 0x0F, min = 0x800;
  else if ((b & 0xF8) == 0xF0) extra = 3, cp = b & 0x07, min = 0x10000;
  else {
    ++i;
    return false;
  }
  if (i + size_t(extra) >= n) {
    ++i;
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += size_t(extra) + 1;
  out = cp;
  return true;
}

void encodeUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool validCodePoint(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

enum class Page { Ansi, Utf8, Unknown };

Page page(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case 1252: return Page::Ansi;
    case CP_UTF8: return Page::Utf8;
    default: return Page::Unknown;
  }
}

}  // namespace

std::string ansiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (unsigned char b : ansi) encodeUtf8(fromAnsi(b), out);
  return out;
}

std::string utf8ToAnsi(std::string_view utf8) {
  std::string out;
  auto s = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    int b = decodeUtf8(s, utf8.size(), i, c) ? toAnsi(c) : -1;
    out += b < 0 ? '?' : char(b);
  }
  return out;
}

std::wstring utf8ToWide(std::string_view utf8) {
  std::wstring out;
  auto s = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    out += wchar_t(decodeUtf8(s, utf8.size(), i, c) ? c : kReplacement);
  }
  return out;
}

std::string wideToUtf8(std::wstring_view wide) {
  std::string out;
  for (wchar_t w : wide) encodeUtf8(validCodePoint(char32_t(w)) ? char32_t(w) : kReplacement, out);
  return out;
}

}  // namespace w32

using namespace w32;

extern "C" {

UINT GetACP(void) { return 1252; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcSize, LPWSTR dst, int dstSize) {
  Page p = page(codePage);
  if (p == Page::Unknown || !src || srcSize == 0 || srcSize < -1 || dstSize < 0 || (dstSize > 0 && !dst))
    return fail(ERROR_INVALID_PARAMETER, 0);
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
  if (dstSize == 0) return int(out.size());
  if (out.size() > size_t(dstSize)) return fail(ERROR_INSUFFICIENT_BUFFER, 0);
  memcpy(dst, out.data(), out.size() * sizeof(wchar_t));
  return int(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcSize, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, LPBOOL usedDefault) {
  Page p = page(codePage);
  if (p == Page::Unknown || !src || srcSize == 0 || srcSize < -1 || dstSize < 0 || (dstSize > 0 && !dst))
    return fail(ERROR_INVALID_PARAMETER, 0);
  if (p == Page::Utf8 && (defaultChar || usedDefault)) return fail(ERROR_INVALID_PARAMETER, 0);
  size_t n = srcSize == -1 ? wcslen(src) + 1 : size_t(srcSize);
  std::string out;
  out.reserve(n);
  bool defaulted = false;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = char32_t(src[i]);
    if (p == Page::Utf8) {
      if (!validCodePoint(c)) {
        if (flags & WC_ERR_INVALID_CHARS) return fail(ERROR_NO_UNICODE_TRANSLATION, 0);
        c = kReplacement;
      }
      encodeUtf8(c, out);
      continue;
    }
    int b = toAnsi(c);
    if (b < 0) {
      defaulted = true;
      out += defaultChar ? *defaultChar : '?';
    } else {
      out += char(b);
    }
  }
  if (usedDefault) *usedDefault = defaulted ? TRUE : FALSE;
  if (dstSize == 0) return int(out.size());
  if (out.size() > size_t(dstSize)) return fail(ERROR_INSUFFICIENT_BUFFER, 0);
  memcpy(dst, out.data(), out.size());
  return int(out.size());
}

}  // extern "C"
