// The main() of a test program that holds the tests of several source files
// (tools_add_test(... PROGRAM <name>)): each CTest test runs the program with
// one --test_source=<path> per source file it stands for, and only the tests
// defined in those files run. A --gtest_filter given as well narrows them
// further, as it does in a program of its own; without --test_source every
// test of the program runs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSourceFlag = "--test_source=";

// GoogleTest's pattern syntax: '*' any run of characters, '?' one character.
bool matchesPattern(const char* pattern, const char* name) {
  for (;; ++pattern, ++name) {
    if (*pattern == '*') {
      for (const char* rest = name;; ++rest) {
        if (matchesPattern(pattern + 1, rest)) return true;
        if (*rest == '\0') return false;
      }
    }
    if (*pattern == '\0') return *name == '\0';
    if (*name == '\0' || (*pattern != '?' && *pattern != *name)) return false;
  }
}

bool matchesAny(const std::string& patterns, const std::string& name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = patterns.find(':', start);
    const std::string one = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!one.empty() && matchesPattern(one.c_str(), name.c_str())) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// "POSITIVE[-NEGATIVE]", each a ':'-separated list of patterns.
bool passesFilter(const std::string& filter, const std::string& name) {
  const std::size_t dash = filter.find('-');
  std::string positive = filter.substr(0, dash);
  if (positive.empty()) positive.assign(1, '*');
  const std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
  return matchesAny(positive, name) && !matchesAny(negative, name);
}

// The compiler may have been given the file by an absolute or a relative
// path: compare whole trailing path components.
bool sameSource(std::string_view file, std::string_view source) {
  if (file.size() < source.size() || file.substr(file.size() - source.size()) != source) return false;
  return file.size() == source.size() || file[file.size() - source.size() - 1] == '/';
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);

  std::vector<std::string_view> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kSourceFlag.size()) == kSourceFlag) sources.push_back(arg.substr(kSourceFlag.size()));
  }

  if (!sources.empty()) {
    const std::string filter = GTEST_FLAG_GET(filter);
    std::string selected;
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
      const ::testing::TestSuite& suite = *all.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const ::testing::TestInfo& test = *suite.GetTestInfo(t);
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        bool ours = false;
        for (const std::string_view source : sources) ours = ours || sameSource(test.file(), source);
        if (!ours || !passesFilter(filter, name)) continue;
        if (!selected.empty()) selected += ':';
        selected += name;
      }
    }
    // An empty positive list would mean every test: select none instead.
    GTEST_FLAG_SET(filter, selected.empty() ? std::string("-*") : selected);
  }
  return RUN_ALL_TESTS();
}
