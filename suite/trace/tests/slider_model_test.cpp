// The pointer logic of the multi-pointer slider: conversions, the drag by
// the mouse with its neighbour, end and lock rules, and the refusals.
#include <gtest/gtest.h>

#include "suite/trace/SliderModel.h"

using multislider::Notice;
using multislider::SliderModel;

namespace {

// A control 106 pixels wide: a scale of 100 pixels; with a maximum of 100
// one pixel is one unit and x = offset + 3.
SliderModel model(std::vector<double> positions, double maximum = 100.0, int width = 106)
{
    SliderModel m;
    m.setWidth(width);
    EXPECT_TRUE(m.init(maximum, positions));
    return m;
}

} // namespace

TEST(SliderModel, ConversionsFollowTheWidth)
{
    SliderModel m = model({10.0, 50.0});
    EXPECT_EQ(m.coordFromUnits(37.9), 37u);
    EXPECT_DOUBLE_EQ(m.unitsFromCoord(25), 25.0);
    m.setWidth(206);
    EXPECT_EQ(m.coord(0), 20u);
    EXPECT_EQ(m.coord(1), 100u);
    EXPECT_DOUBLE_EQ(m.units(1), 50.0);
    // Six pixels or fewer hold no scale: every value sits at 0 and nothing divides by zero.
    for (int w : {6, 3, 0, -5}) {
        m.setWidth(w);
        EXPECT_EQ(m.coordFromUnits(50.0), 0u) << w;
        EXPECT_EQ(m.unitsFromCoord(10), 0.0) << w;
        m.press(3);
        m.motion(50);
        m.release();
        EXPECT_DOUBLE_EQ(m.units(1), 50.0);
    }
    // A value below zero sits at offset 0.
    m.setWidth(106);
    EXPECT_EQ(m.coordFromUnits(-4.0), 0u);
}

TEST(SliderModel, PressOnTwoPointersOfOnePixel)
{
    struct Row {
        const char* name;
        int move;
        std::optional<uint32_t> dragged;
    };
    const Row rows[] = {
        {"left keeps the lower", 20, 0u},
        {"right switches to the higher", 40, 1u},
        {"no horizontal movement does nothing", 33, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SliderModel m = model({30.0, 30.0, 80.0});
        m.press(33);
        EXPECT_EQ(m.dragged(), 0u);
        EXPECT_EQ(m.candidate(), 1u);
        const auto n = m.motion(r.move);
        if (!r.dragged) {
            EXPECT_FALSE(n);
            EXPECT_EQ(m.candidate(), 1u);
            continue;
        }
        EXPECT_EQ(m.dragged(), *r.dragged);
        EXPECT_EQ(m.candidate(), 3u);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->index, *r.dragged);
    }
}

TEST(SliderModel, LockedPointersAreNeverTaken)
{
    SliderModel m = model({30.0, 30.0});
    std::optional<Notice> ended;
    ASSERT_TRUE(m.lock(0, true, ended));
    m.press(33);
    EXPECT_EQ(m.dragged(), 1u);
    EXPECT_EQ(m.candidate(), 2u);
    // Held on its locked neighbour: no change and no notice.
    EXPECT_FALSE(m.motion(20));
    EXPECT_DOUBLE_EQ(m.motion(60)->units, 57.0);
    EXPECT_DOUBLE_EQ(m.units(0), 30.0);
}

TEST(SliderModel, DragBounds)
{
    struct Row {
        const char* name;
        std::vector<double> at;
        int pressX;
        int moveX;
        std::optional<double> value;
    };
    const Row rows[] = {
        {"middle past its right neighbour", {10, 50, 70}, 53, 90, 70.0},
        {"middle past its left neighbour", {10, 50, 70}, 53, 5, 10.0},
        {"first past the second", {10, 50}, 13, 80, 50.0},
        {"first to the left end", {10, 50}, 13, 2, 0.0},
        {"only pointer beyond the right end", {50}, 53, 500, 100.0},
        {"only pointer beyond the left end", {50}, 53, 1, 0.0},
        {"last beyond the right end", {10, 50}, 53, 300, 100.0},
        {"last onto its left neighbour", {10, 50}, 53, 4, 10.0},
        {"a plain step", {10, 50}, 53, 60, 57.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SliderModel m = model(r.at);
        m.press(r.pressX);
        ASSERT_LT(m.dragged(), m.count());
        const uint32_t i = m.dragged();
        const auto n = m.motion(r.moveX);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->index, i);
        EXPECT_DOUBLE_EQ(n->units, *r.value);
        EXPECT_DOUBLE_EQ(m.units(i), *r.value);
        // The same place again changes nothing and gives no notice.
        EXPECT_FALSE(m.motion(r.moveX));
        // The reference stays at the value of the press.
        EXPECT_DOUBLE_EQ(m.referenceUnits(), r.at[i]);
        const auto set = m.release();
        ASSERT_TRUE(set);
        EXPECT_DOUBLE_EQ(set->units, *r.value);
        EXPECT_FALSE(m.dragActive());
        EXPECT_FALSE(m.release());
    }
}

TEST(SliderModel, LockDuringADragEndsIt)
{
    SliderModel m = model({10, 50, 70});
    m.press(53);
    m.motion(60);
    std::optional<Notice> ended;
    ASSERT_TRUE(m.lock(1, true, ended));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->index, 1u);
    EXPECT_DOUBLE_EQ(ended->units, 57.0);
    EXPECT_FALSE(m.motion(65));
    EXPECT_FALSE(m.release());
    // Locking all while dragging ends the drag too; unlocking all does not.
    m.lock(1, false, ended);
    m.press(13);
    ASSERT_TRUE(m.lock(3, false, ended));
    EXPECT_FALSE(ended);
    ASSERT_TRUE(m.lock(3, true, ended));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->index, 0u);
    EXPECT_FALSE(m.lock(4, true, ended));
}

TEST(SliderModel, SetSliderDuringADragMovesTheReference)
{
    SliderModel m = model({10, 50, 70});
    m.press(53);
    ASSERT_TRUE(m.setSlider(1, 60.0));
    EXPECT_DOUBLE_EQ(m.referenceUnits(), 60.0);
    // The next step puts the pointer back under the mouse.
    EXPECT_DOUBLE_EQ(m.motion(45)->units, 42.0);
    // Neighbour bounds, and the maximum refuses.
    EXPECT_TRUE(m.setSlider(0, 90.0));
    EXPECT_DOUBLE_EQ(m.units(0), 42.0);
    EXPECT_TRUE(m.setSlider(2, 1.0));
    EXPECT_DOUBLE_EQ(m.units(2), 42.0);
    EXPECT_FALSE(m.setSlider(2, 100.5));
    EXPECT_FALSE(m.setSlider(3, 1.0));
}

TEST(SliderModel, InitAndMaximumRefusals)
{
    SliderModel m = model({10, 50});
    const std::vector<std::vector<double>> bad = {{}, {5, 3}, {1, 5, 3}, {1, 101}};
    for (const auto& positions : bad)
        EXPECT_FALSE(m.init(100.0, positions));
    EXPECT_FALSE(m.init(0.0, {0.0}));
    EXPECT_FALSE(m.init(20.0, {1.0})); // the held pointer at 50 lies beyond
    EXPECT_EQ(m.count(), 2u);
    EXPECT_DOUBLE_EQ(m.maxUnits(), 100.0);
    for (double max : {0.0, -1.0, 49.0})
        EXPECT_FALSE(m.setMaxUnits(max)) << max;
    EXPECT_TRUE(m.setMaxUnits(50.0));
    EXPECT_EQ(m.coord(1), 100u);
    m.clear();
    EXPECT_TRUE(m.init(20.0, {1.0}));
}

TEST(SliderModel, AddRemoveAndQueries)
{
    SliderModel m = model({10, 50, 50});
    EXPECT_EQ(m.addSlider(50.0, 0), 1); // before the first equal value at index 0 or above
    EXPECT_EQ(m.addSlider(50.0, 3), 3); // after the equal values below index 3
    EXPECT_EQ(m.addSlider(200.0, 0), -1);
    EXPECT_EQ(m.count(), 5u);
    // An active drag keeps its pointer across an insertion before it.
    m.press(13);
    EXPECT_EQ(m.dragged(), 0u);
    EXPECT_EQ(m.addSlider(5.0, 0), 0);
    EXPECT_EQ(m.dragged(), 1u);
    EXPECT_TRUE(m.removeSlider(1));
    EXPECT_FALSE(m.dragActive());
    EXPECT_EQ(m.dragged(), m.count());
    while (m.count() > 1)
        EXPECT_TRUE(m.removeSlider(0));
    EXPECT_FALSE(m.removeSlider(0));
    EXPECT_DOUBLE_EQ(m.getSlider(7), -1.0);
    EXPECT_TRUE(m.isLocked(7));
    EXPECT_FALSE(m.compare(0, 7));
    EXPECT_FALSE(m.compareGui(7, 0));
}

TEST(SliderModel, HitTest)
{
    SliderModel m = model({10});
    EXPECT_FALSE(m.isMouseAtSlider(9, 0));
    EXPECT_TRUE(m.isMouseAtSlider(10, 0));
    EXPECT_TRUE(m.isMouseAtSlider(14, 0));
    EXPECT_FALSE(m.isMouseAtSlider(15, 0));
    EXPECT_FALSE(m.isMouseAtSlider(10, 1));
    // A press away from every pointer starts nothing.
    m.press(60);
    EXPECT_FALSE(m.dragActive());
    EXPECT_FALSE(m.motion(70));
}
