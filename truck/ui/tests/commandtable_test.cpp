// The command table's routing as the main frame uses it: a command runs its
// row's handler with the frame; the framework's probe for a handler (asked
// for every menu item as the menu opens) finds the row without running it; a
// menu-state query goes to a row's update only where the row has one.
#include <gtest/gtest.h>

#include "truck/ui/CommandTable.h"

namespace {

TEST(CommandTable, RoutesCommandsProbesAndMenuStates) {
  CommandTable table;
  int runs = 0;
  CWnd* ranWith = nullptr;
  CCmdUI* updated = nullptr;
  CWnd window;  // no window is made: the table only passes it on
  CWnd* const frame = &window;
  ASSERT_TRUE(table.Add(100, [&](CWnd* f) {
    ++runs;
    ranWith = f;
  }));
  ASSERT_TRUE(table.Add(
      101, [&](CWnd*) { ++runs; }, [&](CCmdUI* ui) { updated = ui; }));

  EXPECT_TRUE(table.Route(frame, 100, CN_COMMAND, nullptr, true));  // a probe
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(table.Route(frame, 100, CN_COMMAND, nullptr, false));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranWith, frame);

  CCmdUI ui;
  EXPECT_FALSE(table.Route(frame, 100, static_cast<int>(CN_UPDATE_COMMAND_UI), &ui, false));  // no update
  EXPECT_TRUE(table.Route(frame, 101, static_cast<int>(CN_UPDATE_COMMAND_UI), &ui, false));
  EXPECT_EQ(updated, &ui);
  EXPECT_EQ(runs, 1);

  EXPECT_FALSE(table.Route(frame, 102, CN_COMMAND, nullptr, false));  // not in the table
  EXPECT_FALSE(table.Route(frame, 100, 0x0300, nullptr, false));      // a notification code
  EXPECT_TRUE(table.Has(101));
  EXPECT_FALSE(table.Has(102));
}

TEST(CommandTable, ASecondRowForAnIdIsRefused) {
  CommandTable table;
  int first = 0, second = 0;
  ASSERT_TRUE(table.Add(100, [&](CWnd*) { ++first; }));
  EXPECT_FALSE(table.Add(100, [&](CWnd*) { ++second; }));
  table.Route(nullptr, 100, CN_COMMAND, nullptr, false);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

}  // namespace
