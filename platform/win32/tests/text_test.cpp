// Code pages and the case-insensitive lookup of Windows-style paths.
#include "support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using w32test::root;
using w32test::writeFile;

namespace {

// Each case is converted to wide characters and back, and both directions must agree on the count
// as well as the text.
TEST(CodePages, AnsiIsWindows1252) {
  struct Case {
    const char* ansi;
    const wchar_t* wide;
  } cases[] = {
      {"plain", L"plain"},
      {"\x80\x8A\x9F", L"\u20AC\u0160\u0178"},  // the letters of 0x80-0x9F
      {"\x81\x8D", L"\u0081\u008D"},            // unassigned bytes keep their value
      {"\xC4\xFC\xDF\xFF", L"\u00C4\u00FC\u00DF\u00FF"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.ansi);
    wchar_t wide[16];
    // A length of -1 means the input ends at its terminator, which is then converted and counted
    // too: "plain" gives 6.
    int n = MultiByteToWideChar(CP_ACP, 0, c.ansi, -1, wide, 16);
    EXPECT_EQ(n, int(wcslen(c.wide) + 1));  // with the terminator
    EXPECT_STREQ(wide, c.wide);
    char back[16];
    // Starts as the opposite of the expected value, so the check below passes only if the call
    // really writes the flag.
    BOOL defaulted = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide, -1, back, 16, nullptr, &defaulted), n);
    EXPECT_STREQ(back, c.ansi);
    EXPECT_FALSE(defaulted);
  }
  char out[8];
  BOOL defaulted = FALSE;
  // U+4E2D has no byte in this code page, so the default character stands in for it and the flag
  // is raised. The explicit length of 3 leaves out the terminator, which is why the result is
  // compared by length.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"a\u4E2Db", 3, out, 8, nullptr, &defaulted), 3);
  EXPECT_EQ(std::string(out, 3), "a?b");
  EXPECT_TRUE(defaulted);
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePages, Utf8AndTheSizeRules) {
  const char* utf8 = "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";            // a-umlaut, euro, an emoji
  // Three characters and the terminator. The emoji counts once because wchar_t holds a whole code
  // point here; with 16-bit units it would take a surrogate pair and the count would be 5.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0), 4);  // the size needed
  wchar_t wide[4];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 4), 4);
  EXPECT_STREQ(wide, L"\u00E4\u20AC\U0001F600");
  // One element short of the 4 needed: the call must fail, not return a cut text.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  char back[16];
  // Reads the array again after the refused call, so that call must not have spoiled the text in
  // it. The bytes are 2 + 3 + 4 and the terminator, 10 in all.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, sizeof back, nullptr, nullptr), 10);
  EXPECT_STREQ(back, utf8);
  // Malformed input: replaced, or refused on request.
  const char* bad = "a\xC3(\xFF";
  // 0xC3 opens a two-byte sequence but "(" cannot continue it, so only the 0xC3 is replaced and
  // the "(" survives. The four results fill the array with no terminator, hence the comparison by
  // length.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad, 4, wide, 4), 4);
  EXPECT_EQ(std::wstring(wide, 4), L"a\uFFFD(\uFFFD");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 4, wide, 4), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  // A code page the layer does not convert is reported as a bad parameter, not treated as the ANSI
  // one.
  EXPECT_EQ(MultiByteToWideChar(437, 0, "x", 1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Paths, WindowsStylePathsFindFilesInAnyCase) {
  std::string base = root() + "/Library";
  mkdir(base.c_str(), 0755);
  mkdir((base + "/Model9001").c_str(), 0755);
  writeFile(base + "/Model9001/Prog.S19", "x");
  struct Case {
    std::string windows;
    std::string expected;
  } cases[] = {
      {root() + "\\library\\MODEL9001\\prog.s19", base + "/Model9001/Prog.S19"},
      {root() + "/LIBRARY/model9001/new.txt", base + "/Model9001/new.txt"},  // a new file keeps its spelling
      {root() + "\\library\\Missing\\Deeper", base + "/Missing/Deeper"},     // after a missing folder: as written
      {"C:" + root() + "\\Library", base},                                   // a drive names the root
  };
  for (auto& c : cases) {
    char out[4096];
    // On success the result is the length without the terminator, so it can bound the string
    // directly.
    DWORD n = W32ResolvePathA(c.windows.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out, n), c.expected) << c.windows;
  }
  char small[4];
  // When the buffer is too small the result is the size needed, this time with the terminator, so
  // a caller can tell it from success by comparing it with the size it passed.
  EXPECT_EQ(W32ResolvePathA(cases[0].windows.c_str(), small, sizeof small), DWORD(cases[0].expected.size() + 1));
  // CreateFile takes Windows-style paths.
  HANDLE h = CreateFileA(cases[0].windows.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char data[4];
  DWORD got;
  EXPECT_TRUE(ReadFile(h, data, sizeof data, &got, nullptr));
  // The file holds the single byte "x", so a read of 4 succeeds with a count of 1.
  EXPECT_EQ(got, 1u);
  CloseHandle(h);
}

// \\host\share\path lives under W32_UNC_ROOT, matched case-insensitively;
// without the root, or climbing out of it, it names nothing.
TEST(Files, UncPathsLiveUnderTheUncRoot) {
  std::string unc = root() + "/unc";
  mkdir(unc.c_str(), 0755);
  mkdir((unc + "/HvHost").c_str(), 0755);
  mkdir((unc + "/HvHost/Disks").c_str(), 0755);
  writeFile(unc + "/HvHost/Disks/a.vhdx", "x");
  char out[4096];
  {
    // Unsets the variable for this block only; the cases further down need it set.
    w32::testing::ScopedEnv none("W32_UNC_ROOT", std::nullopt);
    EXPECT_EQ(W32ResolvePathA("\\\\hvhost\\disks\\a.vhdx", out, sizeof out), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_NETPATH));
  }
  // From here on this variable hides the function root(), so paths built from that function have
  // to be made above.
  w32::testing::ScopedEnv root("W32_UNC_ROOT", unc);
  struct Case {
    const char* windows;
    std::string expected;  // empty: refused
  } cases[] = {
      {"\\\\hvhost\\disks\\A.VHDX", unc + "/HvHost/Disks/a.vhdx"},
      {"\\\\HVHOST\\Disks\\new\\b.vhdx", unc + "/HvHost/Disks/new/b.vhdx"},
      {"\\\\hvhost\\disks\\..\\..\\x", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.windows);
    // A refusal returns 0, which makes the string below empty whatever the previous case left in
    // the buffer.
    DWORD n = W32ResolvePathA(c.windows, out, sizeof out);
    EXPECT_EQ(std::string(out, n), c.expected);
  }
  HANDLE h =
      CreateFileA("\\\\HVHOST\\disks\\a.vhdx", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Here the climb starts right after the host name, and opening the file must report the same
  // error as a path without a root.
  EXPECT_EQ(CreateFileA("\\\\hvhost\\..\\..\\etc\\passwd", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_NETPATH));
}

// The cases share one path and depend on their order: the first needs the file to be absent, the
// second creates it, and the rest find it there.
TEST(Files, CreationDispositions) {
  std::string path = root() + "/dispositions.bin";
  struct Case {
    DWORD disposition;
    bool ok;
    DWORD error;
  } cases[] = {
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND}, {CREATE_NEW, true, ERROR_SUCCESS},
      {CREATE_NEW, false, ERROR_FILE_EXISTS},       {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},  {TRUNCATE_EXISTING, true, ERROR_SUCCESS},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.disposition);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok);
    // The last error is checked after successful opens too. OPEN_ALWAYS and CREATE_ALWAYS return a
    // handle and still report that the file existed, while a plain success must clear the error
    // left by the case before it.
    EXPECT_EQ(GetLastError(), c.error);
    if (h == INVALID_HANDLE_VALUE) continue;
    DWORD n;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), 1u);
    // The file is cut at the current position: 3 bytes written, pointer moved to 1, size 1.
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 1u);
    // The handle was opened without sharing, so it has to be closed before the next case opens the
    // same path.
    CloseHandle(h);
  }
  EXPECT_EQ(CreateFileA((root() + "/no/such/dir/x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // A missing folder on the way gives a different error from a missing file in an existing folder,
  // which the first case covers.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

}  // namespace
