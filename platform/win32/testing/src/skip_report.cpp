// Linked into every test program (tools_add_test): a program whose tests were
// all skipped, none failed and at least one skipped prints one marker line,
// which CTest reads as "skipped" (SKIP_REGULAR_EXPRESSION), so that a test
// whose peer is missing shows as skipped with its reason instead of passed.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class SkipReport : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& run) override {
    if (run.skipped_test_count() > 0 && run.successful_test_count() == 0 && run.failed_test_count() == 0)
      std::printf("w32-testing: every test of the program was skipped\n");
    std::fflush(stdout);
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReport);
  return true;
}();

}  // namespace
