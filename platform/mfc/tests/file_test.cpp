// The framework's files: CFile, CStdioFile's text lines (CR LF on disk,
// Windows-1252), CMemFile and the file status, in a temporary folder.
#include <afx.h>

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

// The folder object is a function-local static, so it is made on the first call and the same path
// comes back on every later one. The tests therefore share one folder and keep apart by using
// different file names.
std::string Dir() {
  static const w32::testing::TempDir dir("mfc-file");
  return dir.root().string();
}

// Widens each byte to one wide character, so the folder's path has to be ASCII for the result to
// name the same folder.
std::wstring WideDir() {
  const std::string d = Dir();
  return std::wstring(d.begin(), d.end());
}

CString Path(const char* name) {
  std::string n = name;
  return CString((WideDir() + L"/" + std::wstring(n.begin(), n.end())).c_str());
}

std::string Bytes(const char* name) { return w32::testing::readFile(Dir() + "/" + name); }

void Put(const char* name, const std::string& bytes) { w32::testing::writeFile(Dir() + "/" + name, bytes); }

TEST(File, WritesReadsSeeksAndTruncates) {
  CFile f;
  ASSERT_TRUE(f.Open(Path("bin.dat"), CFile::modeCreate | CFile::modeReadWrite));
  f.Write("abcdef", 6);
  EXPECT_EQ(f.GetLength(), 6u);
  EXPECT_EQ(f.GetPosition(), 6u);
  // Two back from position 6 gives 4, the offset of "ef".
  EXPECT_EQ(f.Seek(-2, CFile::current), 4u);
  // One byte more than is read, zeroed, so that the text is terminated for the string comparison.
  char two[3] = {};
  EXPECT_EQ(f.Read(two, 2), 2u);
  EXPECT_STREQ(two, "ef");
  EXPECT_EQ(f.Read(two, 2), 0u);  // the end
  // The position was 6, beyond the new end, and is expected to come back to 3 with the cut.
  f.SetLength(3);
  EXPECT_EQ(f.GetLength(), 3u);
  EXPECT_EQ(f.GetPosition(), 3u);
  f.SeekToBegin();
  EXPECT_EQ(f.GetFileName(), CString(L"bin.dat"));
  EXPECT_EQ(f.GetFileTitle(), CString(L"bin"));
  f.Close();
  EXPECT_EQ(Bytes("bin.dat"), "abc");
  // modeNoTruncate keeps what is there.
  CFile g(Path("bin.dat"), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite);
  EXPECT_EQ(g.GetLength(), 3u);
}

TEST(File, FailuresNameTheFileAndTheCause) {
  CFile f;
  CFileException e;
  // Given an exception object, Open reports a failure by returning FALSE and filling the object
  // in. The constructor further down has no such way out and throws.
  EXPECT_FALSE(f.Open(Path("missing.dat"), CFile::modeRead, &e));
  EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
  EXPECT_EQ(e.m_lOsError, LONG(ERROR_FILE_NOT_FOUND));
  wchar_t text[512];
  ASSERT_TRUE(e.GetErrorMessage(text, 512));
  EXPECT_EQ(std::wstring(text), std::wstring(Path("missing.dat").GetString()) + L" was not found.");

  // Without this flag a constructor that did not throw would skip the catch block and the test
  // would pass unnoticed.
  bool thrown = false;
  try {
    CFile g(Path("no-folder/x.dat"), CFile::modeRead);
  } catch (CFileException* ex) {
    thrown = true;
    // A missing folder on the way is told apart from a missing file in a folder that exists, which
    // gave fileNotFound above.
    EXPECT_EQ(ex->m_cause, CFileException::badPath);
    // The framework throws exceptions by pointer, so whoever catches one and does not pass it on
    // has to delete it.
    ex->Delete();
  }
  EXPECT_TRUE(thrown);
}

TEST(StdioFile, LinesEndInCrLfAndAreWindows1252) {
  {
    // The inner block ends this object's life, which closes the file before its bytes are
    // compared.
    CStdioFile f(Path("text.txt"), CFile::modeCreate | CFile::modeWrite | CFile::typeText);
    f.WriteString(L"S00F0000\n");
    f.WriteString(L"caf\u00e9 \u20ac\n");
    f.WriteString(L"last");
  }
  EXPECT_EQ(Bytes("text.txt"), "S00F0000\r\ncaf\xe9 \x80\r\nlast");
  CStdioFile f(Path("text.txt"), CFile::modeRead | CFile::typeText);
  // The length counts bytes on disk: 8 + 2 for the first line, 6 + 2 for the second and 4 for the
  // last make 22.
  EXPECT_EQ(f.GetLength(), 22u);
  CString line;
  ASSERT_TRUE(f.ReadString(line));
  EXPECT_EQ(line, CString(L"S00F0000"));
  ASSERT_TRUE(f.ReadString(line));
  EXPECT_EQ(line, CString(L"caf\u00e9 \u20ac"));
  ASSERT_TRUE(f.ReadString(line));  // a last line without its end
  EXPECT_EQ(line, CString(L"last"));
  EXPECT_FALSE(f.ReadString(line));
  // The failing read also empties the string, so "last" does not linger in it.
  EXPECT_TRUE(line.IsEmpty());
}

TEST(StdioFile, ReadingTable) {
  struct Case {
    std::string bytes;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"", {}},
      {"\r\n", {L""}},
      {"a\nb\r\n\r\nc", {L"a", L"b", L"", L"c"}},
      {"a\rb\n", {L"a\rb"}},                                                 // a lone CR is no line end
      {std::string(5000, 'x') + "\r\ny", {std::wstring(5000, L'x'), L"y"}},  // across the read buffer
  };
  for (const auto& c : cases) {
    Put("table.txt", c.bytes);
    // Opened anew for each case and closed at the end of the pass, before the next Put rewrites
    // the same file. Even without typeText, the line ends are expected to be stripped.
    CStdioFile f(Path("table.txt"), CFile::modeRead);
    std::vector<std::wstring> got;
    CString line;
    while (f.ReadString(line)) got.push_back(line.GetString());
    EXPECT_EQ(got, c.lines) << c.bytes.substr(0, 20);
  }
  // The buffer form keeps the end as "\n" and stops at the buffer's size.
  Put("table.txt", "ab\r\ncdefg\n");
  CStdioFile f(Path("table.txt"), CFile::modeRead);
  // Room for three characters and the terminator, so "cdefg" is cut after "cde".
  wchar_t buf[4];
  ASSERT_NE(f.ReadString(buf, 4), nullptr);
  EXPECT_EQ(std::wstring(buf), L"ab\n");
  ASSERT_NE(f.ReadString(buf, 4), nullptr);
  EXPECT_EQ(std::wstring(buf), L"cde");
  // The position follows the bytes on disk, not the characters returned: "ab" with CR LF is 4 and
  // "cde" is 3, which makes 7 although only six characters came back.
  EXPECT_EQ(f.GetPosition(), 7u);
}

TEST(MemFile, GrowsAsWrittenAndHandsItsBufferOver) {
  // The grow step of 16 is far below the 100 bytes written, so the buffer has to grow several
  // times and keep its contents.
  CMemFile m(16);
  for (int i = 0; i < 10; ++i) m.Write("0123456789", 10);
  EXPECT_EQ(m.GetLength(), 100u);
  EXPECT_EQ(m.GetPosition(), 100u);
  m.SeekToBegin();
  char buf[11] = {};
  EXPECT_EQ(m.Read(buf, 10), 10u);
  EXPECT_STREQ(buf, "0123456789");
  m.Seek(200, CFile::begin);
  m.Write("x", 1);  // past the end: the gap reads as zeros
  EXPECT_EQ(m.GetLength(), 201u);
  m.Seek(150, CFile::begin);
  EXPECT_EQ(m.Read(buf, 1), 1u);
  EXPECT_EQ(buf[0], 0);
  bool thrown = false;
  try {
    m.Seek(-1, CFile::begin);
  } catch (CFileException* e) {
    thrown = true;
    EXPECT_EQ(e->m_cause, CFileException::badSeek);
    e->Delete();
  }
  EXPECT_TRUE(thrown);
  // Detach gives the buffer to the caller, who frees it, and leaves the file empty. Offset 200 is
  // the last of the 201 bytes.
  BYTE* data = m.Detach();
  EXPECT_EQ(m.GetLength(), 0u);
  EXPECT_EQ(data[200], 'x');
  free(data);

  // A fixed buffer of the caller's is the file and does not grow.
  BYTE fixed[4] = {'a', 'b', 'c', 'd'};
  CMemFile f(fixed, 4);
  EXPECT_EQ(f.GetLength(), 4u);
  f.Seek(2, CFile::begin);
  f.Write("X", 1);
  EXPECT_EQ(fixed[2], 'X');
  thrown = false;
  try {
    // The position is 3 after the "X", so three more bytes would need 6 where the buffer has 4.
    f.Write("YYY", 3);
  } catch (CMemoryException* e) {
    thrown = true;
    e->Delete();
  }
  EXPECT_TRUE(thrown);
}

TEST(FileStatus, SizeTimesAttributes) {
  Put("status.txt", "12345");
  chmod((Dir() + "/status.txt").c_str(), 0444);
  CFileStatus st;
  ASSERT_TRUE(CFile::GetStatus(Path("status.txt"), st));
  EXPECT_EQ(st.m_size, 5u);
  EXPECT_TRUE(st.m_attribute & CFile::readOnly);
  EXPECT_FALSE(st.m_attribute & CFile::directory);
  EXPECT_GT(st.m_mtime.GetTime(), 0);
  EXPECT_EQ(std::wstring(st.m_szFullName), std::wstring(Path("status.txt").GetString()));
  ASSERT_TRUE(CFile::GetStatus(CString(WideDir().c_str()), st));
  EXPECT_TRUE(st.m_attribute & CFile::directory);
  EXPECT_FALSE(CFile::GetStatus(Path("absent.txt"), st));

  CFile f(Path("status.txt"), CFile::modeRead);
  ASSERT_TRUE(f.GetStatus(st));
  EXPECT_EQ(st.m_size, 5u);
  f.Close();
  // The file is closed and writable again before the rename and the removal, so neither meets an
  // open or read-only file.
  chmod((Dir() + "/status.txt").c_str(), 0644);
  CFile::Rename(Path("status.txt"), Path("renamed.txt"));
  EXPECT_FALSE(CFile::GetStatus(Path("status.txt"), st));
  CFile::Remove(Path("renamed.txt"));
  EXPECT_FALSE(CFile::GetStatus(Path("renamed.txt"), st));
}

TEST(FileFind, MatchesWithoutRegardToCaseInNameOrder) {
  std::string dir = Dir() + "/find";
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/Sub").c_str(), 0755);
  // Two bytes in each file, which the length check at the end relies on.
  for (const char* f : {"B.s19", "a.S19", "c.hex", "noext"}) Put((std::string("find/") + f).c_str(), "12");
  auto list = [](const std::wstring& spec, std::vector<std::wstring>* dots = nullptr) {
    std::vector<std::wstring> names;
    CFileFind find;
    BOOL more = find.FindFile(spec.c_str());
    while (more) {
      // FindFile only tells whether there is a match; FindNextFile has to run before the first
      // name can be read. It returns FALSE while loading the last match, so the body must still
      // handle that entry.
      more = find.FindNextFile();
      if (find.IsDots()) {
        if (dots) dots->push_back(find.GetFileName().GetString());
        continue;
      }
      names.push_back(std::wstring(find.GetFileName().GetString()) + (find.IsDirectory() ? L"/" : L""));
    }
    return names;
  };
  std::wstring wdir = WideDir() + L"/find";
  // By character code "B" would come before "a", so this order shows that case is ignored in
  // sorting as well as in matching.
  EXPECT_EQ(list(wdir + L"/*.s19"), (std::vector<std::wstring>{L"a.S19", L"B.s19"}));
  std::vector<std::wstring> dots;
  // The pattern *.* also takes names without a dot, and the trailing slash added by the helper
  // marks the folder.
  EXPECT_EQ(list(wdir + L"/*.*", &dots), (std::vector<std::wstring>{L"a.S19", L"B.s19", L"c.hex", L"noext", L"Sub/"}));
  EXPECT_EQ(dots, (std::vector<std::wstring>{L".", L".."}));
  // A Windows-style path, looked up without regard to case.
  std::wstring windows = WideDir() + L"\\FIND\\C.HEX";
  std::replace(windows.begin(), windows.end(), L'/', L'\\');
  CFileFind find;
  ASSERT_TRUE(find.FindFile(windows.c_str()));
  EXPECT_FALSE(find.FindNextFile());  // the one match is the last
  EXPECT_EQ(find.GetFileName(), CString(L"c.hex"));
  EXPECT_EQ(find.GetFileTitle(), CString(L"c"));
  EXPECT_EQ(find.GetLength(), 2u);
  CTime when;
  EXPECT_TRUE(find.GetLastWriteTime(when));
  EXPECT_GT(when.GetTime(), 0);
  // With no match FindFile itself fails, which is why the helper's loop can start from its result.
  EXPECT_FALSE(find.FindFile((wdir + L"/*.trk").c_str()));
}

}  // namespace
