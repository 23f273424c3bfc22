// Tests of the harness's selection by source file (--test_source): a plain
// test, a second one for the filter to leave out, and a parameterised one,
// whose instances are registered away from their definition.
#include <gtest/gtest.h>

TEST(SelectionFirst, Kept) { }
TEST(SelectionFirst, Dropped) { }

class SelectionParam : public ::testing::TestWithParam<int> { };
TEST_P(SelectionParam, Kept) { EXPECT_GE(GetParam(), 1); }
INSTANTIATE_TEST_SUITE_P(Values, SelectionParam, ::testing::Values(1, 2));
