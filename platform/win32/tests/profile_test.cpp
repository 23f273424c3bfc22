// Profile files and SearchPath.
#include "support.hpp"

#include <w32/profile.h>

#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

using w32test::readFile;
using w32test::root;
using w32test::writeFile;

namespace {

// Sections and keys repeat with only their case changed, to show which one answers.
// WritingChangesOnlyTheLineConcerned looks up three of these lines literally and the list tests
// count bytes, so a change here must be carried over to them.
const char* kIni =
    "; comment=not a key\r\n"
    "before=no section\r\n"
    "[General]\r\n"
    "  Name = Value with spaces  \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "Number=  42abc\r\n"
    "Negative=-7\r\n"
    "NotNumber=abc\r\n"
    "Inline=a ; b\r\n"
    "[general]\r\n"
    "Name=second section\r\n"
    "[ Other ]\r\n"
    "Dup=first\r\n"
    "dup=second\r\n";

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = root() + "/profile-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
    writeFile(path_, kIni);
  }
  std::string get(const char* section, const char* key, const char* def, DWORD size = 256, DWORD* result = nullptr) {
    std::string buffer(size, '#');
    DWORD n = GetPrivateProfileStringA(section, key, def, buffer.data(), size, path_.c_str());
    if (result) *result = n;
    return std::string(buffer.data(), n);  // up to the count returned
  }
  std::string path_;
};

TEST_F(Profile, Strings) {
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  } cases[] = {
      {"General", "Name", "d", "Value with spaces"},
      {"GENERAL", "name", "d", "Value with spaces"},  // case-insensitive; the first section wins
      {"General", "Quoted", "d", "  padded  "},
      {"General", "Single", "d", "x"},
      {"General", "Empty", "d", ""},        // present but empty: not the default
      {"General", "Inline", "d", "a ; b"},  // no comments after a value
      {"General", "Missing", "def", "def"},
      {"General", "Missing", "def   ", "def"},  // the default loses trailing blanks
      {"General", "Missing", nullptr, ""},
      {"Nowhere", "Name", "def", "def"},
      {"Other", "DUP", "d", "first"},
      {" Other ", "Dup", "d", "first"},  // the asked names are trimmed as the file's are
      {"\tOther", " dup\t", "d", "first"},
      {" General", "Name ", "d", "Value with spaces"},
      {"General", "before", "d", "d"},
      {"General", "; comment", "d", "d"},
  };
  for (auto& c : cases) EXPECT_EQ(get(c.section, c.key, c.def), c.expected) << c.section << "/" << c.key;
  std::string missing = root() + "/no-such.ini";
  char buffer[16];
  EXPECT_EQ(GetPrivateProfileStringA("General", "Name", "def", buffer, sizeof buffer, missing.c_str()), 3u);
  EXPECT_STREQ(buffer, "def");
}

TEST_F(Profile, TruncationToTheBuffer) {
  DWORD n;
  // Room for 5 takes four characters and the NUL, so "Value with spaces" becomes "Valu" and the
  // count is size - 1.
  EXPECT_EQ(get("General", "Name", "", 5, &n), "Valu");
  EXPECT_EQ(n, 4u);
  char buffer[5];
  GetPrivateProfileStringA("General", "Name", "", buffer, 5, path_.c_str());
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(get("General", "Missing", "default", 4, &n), "def");
  // Lists: names each ended by NUL, then one more NUL; cut lists give size - 2.
  EXPECT_EQ(get(nullptr, nullptr, "", 256, &n), std::string("General\0general\0Other\0", 22));
  // The length is given because a plain literal would end at its first NUL. Both spellings of the
  // repeated key are listed, 3 + 1 + 3 + 1 = 8 bytes, although a lookup answers with the first.
  EXPECT_EQ(get("other", nullptr, "", 256), std::string("Dup\0dup\0", 8));
  std::string cut(8, '#');
  // Eight bytes keep two for the closing NULs, which leaves "Genera" and a count of 6. The '#'
  // filler in cut would betray a NUL that was not written.
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", cut.data(), 8, path_.c_str()), 6u);
  EXPECT_EQ(cut, std::string("Genera\0\0", 8));
  char section[64];
  // Each line counts with its own NUL, "Dup=first" as 10 and "dup=second" as 11, which makes 21.
  // The extra NUL that ends the list is not counted, so the next check compares 22 bytes.
  EXPECT_EQ(GetPrivateProfileSectionA("Other", section, sizeof section, path_.c_str()), 21u);
  EXPECT_EQ(std::string(section, 22), std::string("Dup=first\0dup=second\0\0", 22));
}

// The trim rule that the editor of kvxconf.ini shares: blanks and tabs at
// both ends, a carriage return at the end only, nothing inside.
TEST(ProfileFiles, TrimCutsBlanksAtBothEndsAndACarriageReturnAtTheEnd) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" \tName \t", "Name"}, {"a b", "a b"}, {"name\r", "name"}, {"name \r \t", "name"},
      {"\rname", "\rname"},   {"", ""},       {" \t ", ""},       {"a\r\nb", "a\r\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(w32::ProfileTrim(c.in), c.out) << c.in;
}

// A file of 20 MiB of blank lines before its section: each call reads it
// once, through a buffer of its own, and keeps no object per line (it used
// to take 3.46 GB).
TEST(ProfileFiles, AHugeFileIsReadInBoundedMemory) {
  const std::string path = root() + "/profile-huge.ini";
  {
    std::string text(20u << 20, '\n');
    text += "[ spaced ]\r\nInterfaceType=VIRTUAL\r\n";
    writeFile(path, text);
  }
  struct rusage before {};
  // ru_maxrss is a peak that does not fall, in kB on Linux, so the difference taken at the end is
  // only the growth beyond the peak reached up to here. The limit of 16 * 1024 is 16 MiB.
  getrusage(RUSAGE_SELF, &before);
  char buffer[32];
  EXPECT_EQ(GetPrivateProfileStringA(" spaced ", "InterfaceType", "", buffer, sizeof buffer, path.c_str()), 7u);
  EXPECT_STREQ(buffer, "VIRTUAL");
  EXPECT_EQ(GetPrivateProfileIntA("spaced", "Missing", 5, path.c_str()), 5u);
  // The count 7 is "spaced" plus its NUL; the second NUL of the list is left out of it.
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, path.c_str()), 7u);
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  // The peak of the process grew by less than the file itself.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB";
  unlink(path.c_str());
}

TEST_F(Profile, Integers) {
  struct Case {
    const char* key;
    UINT expected;
  } cases[] = {{"Number", 42}, {"Negative", UINT(-7)}, {"NotNumber", 0}, {"Empty", 65535}, {"Missing", 65535}};
  // Blanks are skipped and reading stops at the first character that is no digit, so "  42abc"
  // gives 42, while "abc" gives 0 and not the default. An empty value gives the default, as a
  // missing key does; -7 comes back wrapped to unsigned, as 4294967289.
  for (auto& c : cases) EXPECT_EQ(GetPrivateProfileIntA("General", c.key, 65535, path_.c_str()), c.expected) << c.key;
}

TEST_F(Profile, WritingChangesOnlyTheLineConcerned) {
  // The four writes differ in kind: a replaced line, which keeps the file's spelling "Name" but
  // loses its blanks, a key added at the end of its section, a line removed by a null value, and a
  // new section at the end of the file.
  ASSERT_TRUE(WritePrivateProfileStringA("general", "NAME", "new", path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Other", "Added", "1", path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("General", "Single", nullptr, path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Fresh", "k", "v", path_.c_str()));
  std::string expected = kIni;
  auto replace = [&](const std::string& from, const std::string& to) {
    auto at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("  Name = Value with spaces  \r\n", "Name=new\r\n");
  replace("Single='x'\r\n", "");
  replace("dup=second\r\n", "dup=second\r\nAdded=1\r\n");
  expected += "[Fresh]\r\nk=v\r\n";
  EXPECT_EQ(readFile(path_), expected);
  // Removing a section removes the first of that name; the next one then answers.
  ASSERT_TRUE(WritePrivateProfileStringA("general", nullptr, nullptr, path_.c_str()));
  EXPECT_EQ(readFile(path_).find("Quoted"), std::string::npos);
  EXPECT_EQ(get("General", "Name", "d"), "second section");
}

TEST(ProfileFiles, NewFileBareNameAndLineEnds) {
  // A bare name is a file of the Windows folder; its name matches case-insensitively.
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "v", "Fresh.ini"));
  EXPECT_EQ(readFile(std::string(W32SystemDir()) + "/Fresh.ini"), "[S]\r\nk=v\r\n");
  char buffer[8];
  EXPECT_EQ(GetPrivateProfileStringA("s", "K", "", buffer, sizeof buffer, "FRESH.INI"), 1u);
  std::string lf = root() + "/lf.ini";
  writeFile(lf, "[a]\nx=1\n");
  // The added line follows the line ends already in the file, a bare LF here, whereas the file
  // created above got CR LF.
  ASSERT_TRUE(WritePrivateProfileStringA("a", "y", "2", lf.c_str()));
  EXPECT_EQ(readFile(lf), "[a]\nx=1\ny=2\n");
}

class Search : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is kept for TearDown to
  // restore. The result of mkdir is ignored because an existing folder will do; chdir fails if
  // there is none.
  void SetUp() override {
    cwd_ = root() + "/cwd";
    mkdir(cwd_.c_str(), 0755);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    old_ = old;
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  void TearDown() override {
    for (auto& f : created_) unlink(f.c_str());
    EXPECT_EQ(chdir(old_.c_str()), 0);
  }
  void put(const std::string& dir, const std::string& name) {
    // The path is noted before the write, so TearDown also removes a file whose writing failed
    // halfway.
    created_.push_back(dir + "/" + name);
    writeFile(created_.back(), "x");
  }
  std::string search(const char* name, const char* ext = nullptr) {
    char buffer[4096];
    char* part = nullptr;
    DWORD n = SearchPathA(nullptr, name, ext, sizeof buffer, buffer, &part);
    if (n == 0) return "error " + std::to_string(GetLastError());
    EXPECT_STREQ(part, buffer + std::string(buffer).rfind('/') + 1);
    return std::string(buffer, n);
  }
  std::string cwd_, old_;
  std::vector<std::string> created_;
};

TEST_F(Search, FollowsTheWindowsOrder) {
  // The files are put in reverse order of precedence: working directory, system folder, program
  // folder. Each new file must hide the ones before it, which another order would not show. The
  // process id keeps the name apart from other files in those folders.
  std::string name = "w32search-" + std::to_string(getpid()) + ".ini";
  put(cwd_, name);
  EXPECT_EQ(search(name.c_str()), cwd_ + "/" + name);
  put(W32SystemDir(), name);
  EXPECT_EQ(search(name.c_str()), std::string(W32SystemDir()) + "/" + name);
  put(W32ProgramDir(), name);
  EXPECT_EQ(search(name.c_str()), std::string(W32ProgramDir()) + "/" + name);
}

TEST_F(Search, NamesExtensionsPathAndSizes) {
  put(cwd_, "KvxConf.INI");
  EXPECT_EQ(search("kvxconf.ini"), cwd_ + "/KvxConf.INI");
  EXPECT_EQ(search("kvxconf", ".ini"), cwd_ + "/KvxConf.INI");
  EXPECT_EQ(search("w32-nothing-here.ini"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(search("sh"), "/usr/bin/sh");  // along PATH
  char small[4];
  // When the buffer is too small the result is the room needed, with the NUL: the folder, 12
  // characters for "/KvxConf.INI", and 1. A successful call returns the length without it.
  DWORD needed = SearchPathA(nullptr, "kvxconf.ini", nullptr, sizeof small, small, nullptr);
  EXPECT_EQ(needed, DWORD(cwd_.size() + strlen("/KvxConf.INI") + 1));
  char buffer[4096];
  // The file was put in the second folder of this list only, so the search has to go on past the
  // first one.
  std::string path = std::string(W32SystemDir()) + ";" + cwd_;
  EXPECT_GT(SearchPathA(path.c_str(), "KVXCONF.ini", nullptr, sizeof buffer, buffer, nullptr), 0u);
}

}  // namespace
