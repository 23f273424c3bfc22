// The value rules of the two-state picture button.
#include <gtest/gtest.h>

#include "suite/trace/ToggleRules.h"

using togglebutton::ToggleRules;

TEST(ToggleRules, OnlyAPressAndReleaseWithoutLeavingFlips)
{
    struct Step {
        char what;
        bool value;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    // d: left down, u: left up, l: leave; the value after each step.
    const Row rows[] = {
        {"click", {{'d', false}, {'u', true}}},
        {"two clicks", {{'d', false}, {'u', true}, {'d', true}, {'u', false}}},
        {"press, leave, release outside", {{'d', false}, {'l', false}, {'u', false}}},
        {"release without a press (keyboard, double click)", {{'u', false}, {'u', false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from new rules, with the value false and no press pending.
        ToggleRules rules;
        for (const Step& s : row.steps) {
            // Any letter other than d and u counts as a leave.
            if (s.what == 'd')
                rules.leftDown();
            else if (s.what == 'u')
                rules.leftUp();
            else
                rules.leave();
            EXPECT_EQ(rules.value(), s.value);
        }
        // No row may end with a press still pending, or a later release would flip the value.
        EXPECT_FALSE(rules.pressed());
    }
}

TEST(ToggleRules, SetValueKeepsAPendingPress)
{
    ToggleRules rules;
    rules.leftDown();
    rules.setValue(true);
    // The result tells that the release flipped the value; it is not the new value. The flip
    // starts from the value set during the press, so true turns to false.
    EXPECT_TRUE(rules.leftUp());
    EXPECT_FALSE(rules.value());
}
