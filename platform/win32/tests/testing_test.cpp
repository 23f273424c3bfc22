// The test kit: a temporary folder ends with its object, and the isolated
// locations set every variable, make every folder and put both back.
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using w32::testing::IsolatedLocations;
using w32::testing::TempDir;

TEST(TempDir, MadeUnderThePrefixAndRemovedWithItsFiles) {
  fs::path root;
  {
    TempDir dir("kit-temp");
    root = dir.root();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(root.filename().string().rfind("kit-temp-", 0), 0u) << root;
    EXPECT_EQ(dir.file("a/b.txt"), (root / "a/b.txt").string());
    fs::create_directories(root / "a");
    std::ofstream(dir.file("a/b.txt")) << "x";
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(TempDir, TwoAreTwoFolders) {
  TempDir a("kit-two"), b("kit-two");
  EXPECT_NE(a.root(), b.root());
}

TEST(TempDir, AForkedChildLeavesTheFolder) {
  TempDir dir("kit-fork");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child ends the parent's object, as a child that returns through
    // the test's scopes would.
    dir.~TempDir();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(fs::is_directory(dir.root()));
}

TEST(IsolatedLocations, EveryVariableAndFolderThenPutBack) {
  setenv("W32_APPDATA", "/before/appdata", 1);
  unsetenv("W32_SYSTEM_DIR");
  std::string root;
  {
    IsolatedLocations locations("kit-loc");
    root = locations.root();
    struct Case {
      const char* variable;
      std::string folder;
    } cases[] = {
        {"W32_RUNTIME_DIR", locations.runtimeDir()},
        {"W32_REGISTRY_DIR", locations.registryDir()},
        {"W32_SYSTEM_DIR", locations.systemDir()},
        {"W32_APPDATA", locations.appdataDir()},
    };
    ASSERT_EQ(IsolatedLocations::variables().size(), std::size(cases));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.variable);
      ASSERT_NE(getenv(c.variable), nullptr);
      EXPECT_EQ(std::string(getenv(c.variable)), c.folder);
      EXPECT_EQ(c.folder.rfind(root + "/", 0), 0u);
      EXPECT_TRUE(fs::is_directory(c.folder));
    }
  }
  EXPECT_FALSE(fs::exists(root));
  ASSERT_NE(getenv("W32_APPDATA"), nullptr);
  EXPECT_STREQ(getenv("W32_APPDATA"), "/before/appdata");
  EXPECT_EQ(getenv("W32_SYSTEM_DIR"), nullptr);
  unsetenv("W32_APPDATA");
}

TEST(IsolatedLocations, OnePerProgram) {
  const IsolatedLocations& first = w32::testing::processLocations("kit-program");
  const IsolatedLocations& again = w32::testing::processLocations("other");
  EXPECT_EQ(&first, &again);
  EXPECT_NE(first.root().find("kit-program-"), std::string::npos);
  EXPECT_STREQ(getenv("W32_RUNTIME_DIR"), first.runtimeDir().c_str());
}
