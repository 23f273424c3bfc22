// The other file of the selection tests (first_test.cpp): its tests run only
// when it is selected.
#include <gtest/gtest.h>

TEST(SelectionSecond, Kept) { }
