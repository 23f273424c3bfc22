// File attributes, delete and copy, folders, the current folder and the file
// search over real files in a temporary folder.
#include <windows.h>

#include "support.hpp"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace {

using w32::testing::writeFile;

// An invalid handle gives an empty list, so this helper cannot tell "nothing matched" from "no
// such folder"; where the error code matters the test calls FindFirstFileA itself.
std::vector<std::string> findAll(const std::string& spec) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(spec.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already filled data with the first match, so the body runs before the first
  // FindNextFileA; a plain while loop would lose that name.
  do names.emplace_back(data.cFileName);
  while (FindNextFileA(h, &data));
  // Checked before FindClose, which may replace the last error; any other code would mean that the
  // search broke off early.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST(Folders, ReadOnlyFilesAreRefusedUntilTheirAttributeIsCleared) {
  w32::testing::TempDir dir("w32-folders");
  const std::string f = dir.file("Prog.S19");
  writeFile(f, "S0");
  EXPECT_EQ(GetFileAttributesA(f.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesA(f.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // POSIX unlink looks at the permissions of the folder and not of the file, so the refusal has to
  // come from the layer's own check of the attribute.
  EXPECT_FALSE(DeleteFileA(f.c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // FILE_ATTRIBUTE_NORMAL means that no other attribute is set, so this clears read-only and lets
  // the delete below succeed.
  ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL));
  // The Windows form of the path, in another case, names the same file.
  std::string windowsForm = dir.root().string() + "\\prog.s19";
  EXPECT_TRUE(DeleteFileA(windowsForm.c_str()));
  // Asked by the first spelling, to show that the delete through the other spelling removed this
  // very file.
  EXPECT_EQ(GetFileAttributesA(f.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA(f.c_str()));
}

TEST(Folders, DirectoriesAreMadeAndRemovedOnlyWhenEmpty) {
  w32::testing::TempDir dir("w32-folders");
  const std::string sub = dir.file("Lib");
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  // Here the parent folder "no" is missing, which is told apart from a missing last component:
  // path not found, not file not found.
  EXPECT_FALSE(CreateDirectoryA(dir.file("no/such").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(GetFileAttributesA(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  writeFile(sub + "/a.hex", "x");
  EXPECT_FALSE(RemoveDirectoryA(sub.c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
  // The last argument is "fail if it exists". The first copy creates b.hex, the second is refused
  // because of it, and the later one with FALSE overwrites it.
  ASSERT_TRUE(CopyFileA((sub + "/a.hex").c_str(), dir.file("b.hex").c_str(), TRUE));
  EXPECT_FALSE(CopyFileA((sub + "/a.hex").c_str(), dir.file("b.hex").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  // New text in the source, so that the overwritten copy can be told from the first one, which
  // held "x".
  writeFile(sub + "/a.hex", "new");
  ASSERT_TRUE(CopyFileA((sub + "/a.hex").c_str(), dir.file("b.hex").c_str(), FALSE));
  std::ifstream in(dir.file("b.hex"));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
  // a.hex is the only entry left in the folder (b.hex lies beside it, in the parent), so after
  // this delete the folder can be removed.
  ASSERT_TRUE(DeleteFileA((sub + "/a.hex").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(sub.c_str()));

  // The current folder belongs to the whole process, so it is kept here and put back below, before
  // the temporary folder goes and other tests run.
  char before[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.root().c_str()));
  char now[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, now), 0u);
  // The system reports the current folder with its links resolved, so the expected path is made
  // canonical too; a temporary folder reached through a link would differ otherwise.
  EXPECT_EQ(std::filesystem::path(now), std::filesystem::canonical(dir.root()));
  EXPECT_EQ(GetCurrentDirectoryA(1, now), std::string(now).size() + 1);  // the size needed
  EXPECT_TRUE(SetCurrentDirectoryA(before));
  EXPECT_FALSE(SetCurrentDirectoryA(dir.file("gone").c_str()));
}

TEST(Folders, TheSearchMatchesWithoutCaseInNameOrder) {
  w32::testing::TempDir dir("w32-folders");
  // The files are made out of name order, and each holds its own name as its content, which the
  // size check further down relies on.
  for (const char* n : {"b104CTPA.s19", "104ctpa.hex", "A104CTPA.S19", "readme.txt", "x.s37"})
    writeFile(dir.file(n), n);
  EXPECT_EQ(findAll(dir.root().string() + "\\*.S19"), (std::vector<std::string>{"A104CTPA.S19", "b104CTPA.s19"}));
  // The pattern is matched from the start of the name: A104CTPA.S19 and b104CTPA.s19 contain the
  // same text one character later and are not found.
  EXPECT_EQ(findAll(dir.root().string() + "/104CTPA*.*"), (std::vector<std::string>{"104ctpa.hex"}));
  EXPECT_EQ(findAll(dir.root().string() + "/*s37"), (std::vector<std::string>{"x.s37"}));
  // The question mark takes exactly one character, so "x" fits and the longer names do not; the
  // extension is compared without case.
  EXPECT_EQ(findAll(dir.root().string() + "/?.S37"), (std::vector<std::string>{"x.s37"}));
  EXPECT_EQ(findAll(dir.root().string() + "/*.*").size(), 7u);  // ".", ".." and the five files
  // A path names itself; with a trailing separator it names nothing.
  EXPECT_EQ(findAll(dir.root().string()).size(), 1u);
  EXPECT_TRUE(findAll(dir.root().string() + "/").empty());
  WIN32_FIND_DATAA data;
  // Two failures to keep apart: the folder exists but nothing in it matches (file not found), and
  // the folder itself is missing (path not found).
  EXPECT_EQ(FindFirstFileA((dir.root().string() + "/*.zip").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA((dir.root().string() + "/none/*.*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  HANDLE h = FindFirstFileA((dir.root().string() + "/readme.txt").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The content is the name "readme.txt", 10 characters with no line end.
  EXPECT_EQ(data.nFileSizeLow, 10u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(h);
}

// The runtime folder as a process finds it: used when it is ours and private;
// when it is ours and others may enter it, left as it is (never narrowed) and
// its private subfolder used; replaced by a fresh private folder (and said so)
// when another user made it or it is not a folder; the programs it starts get
// the same folder.
TEST(Folders, ARuntimeFolderOthersCanReachIsNeverUsed) {
  w32::testing::TempDir dir("w32-runtime");
  // Only root can give a folder to another user, so the cases marked needsRoot are skipped for
  // everyone else.
  const bool root = geteuid() == 0;
  const passwd* nobody = getpwnam("nobody");
  const uid_t other = nobody ? nobody->pw_uid : 65534;
  // What the peer should end up using: Kept is the given path itself, Inside is its "private"
  // subfolder, Fresh is a new folder under /tmp.
  enum Use { Kept, Inside, Fresh };
  struct Case {
    const char* what;
    bool needsRoot;
    Use use;
    std::function<void(const std::string&)> prepare;
  } cases[] = {
      {"missing", false, Kept, [](const std::string&) {}},
      {"ours, open to all", false, Inside,
       [](const std::string& p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0777); }},
      {"ours, 0755", false, Inside, [](const std::string& p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0755); }},
      {"ours, 0755, its private folder there", false, Inside,
       [](const std::string& p) {
         // The umask narrows the mode given to mkdir but not the one given to chmod, so the wider
         // mode is set in a second step. With umask 077, mkdir alone would leave 0700 and the case
         // would test nothing.
         mkdir(p.c_str(), 0700), chmod(p.c_str(), 0755), mkdir((p + "/private").c_str(), 0700);
       }},
      {"ours, 0755, its private folder open", false, Fresh,
       [](const std::string& p) {
         mkdir(p.c_str(), 0700), chmod(p.c_str(), 0755), mkdir((p + "/private").c_str(), 0700);
         chmod((p + "/private").c_str(), 0755);
       }},
      {"ours, private", false, Kept, [](const std::string& p) { mkdir(p.c_str(), 0700); }},
      {"a file", false, Fresh, [](const std::string& p) { writeFile(p, "x"); }},
      {"another user's, open to all", true, Fresh,
       [&](const std::string& p) {
         mkdir(p.c_str(), 0700), chmod(p.c_str(), 0777), (void)!chown(p.c_str(), other, other);
       }},
      {"another user's, private", true, Fresh,
       [&](const std::string& p) { mkdir(p.c_str(), 0700), (void)!chown(p.c_str(), other, other); }},
      {"a link to another user's folder", true, Fresh,
       [&](const std::string& p) {
         // The link belongs to the user running the test and only its target to the other one, so
         // judging the link's owner alone would give the wrong answer.
         mkdir((p + "-target").c_str(), 0777), chmod((p + "-target").c_str(), 0777);
         (void)!chown((p + "-target").c_str(), other, other);
         (void)!symlink((p + "-target").c_str(), p.c_str());
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    // Each case has a path of its own, so nothing one case leaves behind can decide the next.
    const std::string path = dir.file("run" + std::to_string(n++));
    c.prepare(path);
    // Zeroed because lstat fails for the "missing" case. The values are compared only for cases
    // other than Kept, and each of those creates its path.
    struct stat before {
    }, innerBefore{};
    lstat(path.c_str(), &before);
    // Taken before the first run, since a run may create the subfolder itself; its mode is
    // compared later only if it was there from the start.
    const bool hadInner = lstat((path + "/private").c_str(), &innerBefore) == 0;
    // Each case runs twice, as the programs of a session do one after the
    // other: the second finds what the first left and uses the same folder.
    std::string firstUsed;
    for (int run = 0; run < 2; ++run) {
      // The peer's standard error goes to a file of the test.
      const std::string errors = dir.file("errors" + std::to_string(n) + "-" + std::to_string(run));
      // Held by pointer so that the variable can be put back as soon as the peer is done, before
      // the checks.
      auto runtime = std::make_unique<w32::testing::ScopedEnv>("W32_RUNTIME_DIR", path);
      // Descriptor 2 of this process is swapped for the file while the peer starts, because a
      // child inherits its descriptors; kept remembers the real one.
      int kept = dup(2), file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(file, 2);
      std::string answer;
      {
        w32test::Peer peer({});
        // Put back once the peer has started, so that messages of this process go to the real
        // standard error again; the peer holds its own copy of the descriptor.
        dup2(kept, 2);
        answer = peer.ask("runtime-dir");
        // The peer must have ended before the error file is read, or a late message could be
        // missed.
        peer.send("exit");
        peer.wait();
      }
      close(file);
      close(kept);
      runtime.reset();
      // The answer is two paths with a space between them: the folder the peer uses, then the one
      // that programs it starts would use. The split is at the first space, so the paths here must
      // hold none.
      const std::string used = answer.substr(0, answer.find(' '));
      const std::string message = w32test::readFile(errors);
      struct stat st {};
      // lstat and not stat: a link to a folder must fail the S_ISDIR check below.
      ASSERT_EQ(lstat(used.c_str(), &st), 0) << c.what << ": " << answer;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
      EXPECT_EQ(st.st_uid, geteuid()) << c.what;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
      EXPECT_EQ(answer.substr(answer.find(' ') + 1), used) << c.what;  // what the programs it starts use
      if (c.use == Fresh) {
        EXPECT_NE(used, path) << c.what;
        // rfind with position 0 can match only at the start, so this is a prefix test; for user id
        // 1000 the name must begin with "/tmp/fieldtools-1000-".
        EXPECT_EQ(used.rfind("/tmp/fieldtools-" + std::to_string(geteuid()) + "-", 0), 0u) << c.what << ": " << used;
        EXPECT_NE(message.find(path), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(used), std::string::npos) << c.what << ": " << message;
        // The fresh folder lies outside the test's temporary folder, so it is removed here. The
        // second run therefore cannot find it, and the two names are not compared.
        std::filesystem::remove_all(used);
      } else {
        EXPECT_EQ(used, c.use == Kept ? path : path + "/private") << c.what;
        // A folder that is accepted, itself or through its subfolder, is used without a word; only
        // a replacement is reported.
        EXPECT_EQ(message, "") << c.what;
        if (run == 1) {
          EXPECT_EQ(used, firstUsed) << c.what;
        }
      }
      firstUsed = used;
      // A folder that was there is left as it was: never narrowed, never handed over.
      if (c.use != Kept) {
        // Owner and mode are compared after each run, so a change made by either of the two runs
        // shows.
        struct stat after {};
        lstat(path.c_str(), &after);
        EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        if (hadInner) {
          struct stat innerAfter {};
          lstat((path + "/private").c_str(), &innerAfter);
          EXPECT_EQ(innerAfter.st_mode, innerBefore.st_mode) << c.what;
        }
      }
    }
  }
}

}  // namespace
