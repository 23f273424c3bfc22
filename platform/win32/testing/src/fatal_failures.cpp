// Linked into every test program (tools_add_test): how many fatal failures
// (failed ASSERT_...) the running test has met so far. A layer that runs a
// test's code inside a loop of its own (a modal dialog's action) reads it to
// end that loop when the code was stopped by a failure; it finds the
// function absent in a program that is no test.
#include <gtest/gtest.h>

extern "C" int w32_testing_fatal_failures() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return 0;
  const ::testing::TestResult& result = *test->result();
  int fatal = 0;
  for (int i = 0; i < result.total_part_count(); ++i)
    if (result.GetTestPartResult(i).fatally_failed()) ++fatal;
  return fatal;
}
