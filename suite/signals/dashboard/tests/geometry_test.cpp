// The geometry of the meters and the time chart, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "suite/signals/dashboard/DisplayGeometry.h"

namespace {

using namespace tarnix::suite::modules::signals::geometry;

TEST(DisplayGeometry, WholeValuesInTheSignalsDisplay)
{
    struct Case {
        long long value;
        bool hex;
        const char* text;
    };
    const Case cases[] = {{2469, false, "2469"},
                          {2469, true, "0x9A5"},
                          {0, true, "0x0"},
                          {-12, false, "-12"},
                          {-12, true, "-0xC"},
                          {4294967295LL, true, "0xFFFFFFFF"},
                          {INT32_MIN, true, "-0x80000000"}};
    for (const Case& c : cases)
        EXPECT_EQ(wholeValueText(c.value, c.hex), c.text) << c.value << (c.hex ? " hex" : "");
}

TEST(DisplayGeometry, TruncationNeverConvertsANonFiniteNumber)
{
    EXPECT_EQ(truncInt(2.9), 2);
    EXPECT_EQ(truncInt(-2.9), -2);
    EXPECT_EQ(truncInt(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(truncInt(std::numeric_limits<double>::infinity()), INT32_MAX);
    EXPECT_EQ(truncInt(-1e300), INT32_MIN);
}

TEST(DisplayGeometry, LevelAndBarOfA160PixelMeter)
{
    EXPECT_EQ(levelOf(50, 0, 100, 160), 79);
    EXPECT_EQ(levelBar(79, 50, 100, 50, 160, true, false), (Rect{1, 81, 48, 78}));
    // The full value fills rows 1 to 158, the whole inside.
    EXPECT_EQ(levelOf(100, 0, 100, 160), 158);
    EXPECT_EQ(levelBar(158, 100, 100, 50, 160, true, false), (Rect{1, 1, 48, 158}));
    EXPECT_EQ(levelOf(1, 0, 100, 160), 1);
    EXPECT_EQ(levelBar(1, 1, 100, 50, 160, true, false).height, 0);
    // Clamped at both ends.
    EXPECT_EQ(levelOf(-20, 0, 100, 160), 0);
    EXPECT_EQ(levelOf(250, 0, 100, 160), 158);
    // The other three orientations of the value 50.
    EXPECT_EQ(levelBar(79, 50, 100, 50, 160, true, true), (Rect{1, 1, 48, 78}));
    EXPECT_EQ(levelBar(79, 50, 100, 50, 160, false, false), (Rect{1, 1, 78, 48}));
    EXPECT_EQ(levelBar(79, 50, 100, 50, 160, false, true), (Rect{160 - 78 - 1, 1, 78, 48}));
}

TEST(DisplayGeometry, EqualOrCrossedLimitsGiveAnEmptyBarAndNoMarks)
{
    for (auto [lo, hi] : {std::pair{0, 0}, {50, 50}, {100, 0}}) {
        SCOPED_TRACE(lo);
        EXPECT_EQ(levelOf(30, lo, hi, 160), 0);
        int at = -1;
        EXPECT_FALSE(levelMark(10, lo, hi, 160, true, false, &at));
    }
    EXPECT_EQ(levelBar(0, 0, 0, 50, 160, true, false).height, 0);
}

TEST(DisplayGeometry, LevelTicksAndAreaMarks)
{
    EXPECT_EQ(levelTicks(10, 160), (std::vector<int>{160, 145, 130, 115, 100, 85, 70, 55, 40, 25}));
    EXPECT_TRUE(levelTicks(0, 160).empty());
    EXPECT_EQ(levelTicks(5000, 160).size(), 1000u);
    int at = 0;
    // Limits -50 and 50: the start mark of an area from 0 lies mid-bar, where a bar of 0 ends.
    ASSERT_TRUE(levelMark(0, -50, 50, 160, true, false, &at));
    EXPECT_EQ(at, 81);
    EXPECT_EQ(at, 160 - levelOf(0, -50, 50, 160));
    ASSERT_TRUE(levelMark(25, 0, 100, 160, true, true, &at));
    EXPECT_EQ(at, 39);
    ASSERT_TRUE(levelMark(25, 0, 100, 160, false, false, &at));
    EXPECT_EQ(at, 39);
    ASSERT_TRUE(levelMark(25, 0, 100, 160, false, true, &at));
    EXPECT_EQ(at, 120);
}

TEST(DisplayGeometry, LevelTextAnchors)
{
    // tw 30, th 10 on a 50 x 160 meter.
    const Point vertical[] = {{2, 158}, {20, 158}, {38, 158}, {2, 95}, {20, 95}, {38, 95}, {2, 32}, {20, 32}, {38, 32}};
    const Point horizontal[] = {{2, 38}, {65, 38}, {128, 38}, {2, 20}, {65, 20}, {128, 20}, {2, 2}, {65, 2}, {128, 2}};
    for (int p = 0; p < 9; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(levelNameAnchor(p, true, 50, 160, 30, 10), vertical[p]);
        EXPECT_EQ(levelNameAnchor(p, false, 50, 160, 30, 10), horizontal[p]);
    }
    EXPECT_EQ(levelNameAnchor(9, true, 50, 160, 30, 10), (Point{-5, -5}));
    EXPECT_EQ(levelNameAnchor(-1, false, 50, 160, 30, 10), (Point{-5, -5}));
    EXPECT_EQ(levelValueAnchor(1, true, 50, 160, 30, 10), (Point{2, 32}));
    EXPECT_EQ(levelValueAnchor(3, true, 50, 160, 30, 10), (Point{2, 158}));
    EXPECT_EQ(levelValueAnchor(3, false, 50, 160, 30, 10), (Point{2, 2}));
    EXPECT_EQ(levelValueAnchor(4, false, 50, 160, 30, 10), (Point{2, 38}));
}

TEST(DisplayGeometry, TicksKeepClearOfTheValueText)
{
    // Upright: the text turned at x 2..12, rows 10..40; ticks from 48 to 10.
    EXPECT_EQ(levelValueRect(1, true, 50, 160, 30, 10), (Rect{2, 2, 10, 30}));
    EXPECT_EQ(levelValueRect(4, false, 50, 160, 30, 10), (Rect{2, 38, 30, 10}));
    const Rect upright{2, 10, 10, 30};
    struct Case {
        int p;
        bool vertical;
        Rect text;
        int from, to;
        bool drawn;
        int cutFrom, cutTo;
    };
    const Case cases[] = {
        {100, true, upright, 48, 10, true, 48, 10}, // beside the text along the bar: unchanged
        {20, true, upright, 48, 10, true, 14, 48}, // through the text: starts a pixel past it
        {20, true, upright, 48, 10, true, 14, 48},
        {20, true, {2, 10, 10, 30}, 13, 3, false, 13, 3}, // no room beside it: left out
        {20, true, {}, 48, 10, true, 48, 10}, // no text
        {5, false, {2, 38, 30, 10}, 48, 10, true, 10, 36}, // lying, text at the far edge
        {40, false, {2, 2, 30, 10}, 48, 10, true, 48, 10},
        {10, false, {2, 2, 30, 10}, 48, 10, true, 14, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        int from = c.from, to = c.to;
        EXPECT_EQ(levelTickClear(c.p, c.vertical, c.text, &from, &to), c.drawn);
        if (c.drawn) {
            EXPECT_EQ(from, c.cutFrom);
            EXPECT_EQ(to, c.cutTo);
        }
    }
}

TEST(DisplayGeometry, ArcAnglesOfValues)
{
    struct Case {
        int start, end;
        bool clockwise;
        double value;
        int angle;
    } cases[] = {
        {225, -45, true, 0, 225},   {225, -45, true, 25, 157}, {225, -45, true, 50, 90}, {225, -45, true, 75, 22},
        {225, -45, true, 100, 315}, {180, 0, true, 50, 90},    {180, 0, false, 50, 270}, {180, 0, false, 100, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Value2ArcAngle(c.start, c.end, 0, 100, c.value, c.clockwise), c.angle);
    }
    // Equal limits or a zero sweep put the needle at its start.
    EXPECT_EQ(Value2ArcAngle(225, -45, 0, 0, 30, true), 225);
    EXPECT_EQ(Value2ArcAngle(90, 90, 0, 100, 30, false), 90);
    EXPECT_EQ(Value2ArcAngle(90, 90, 0, 100, 30, true), 90);
    EXPECT_EQ(Value2ArcAngle(0, 180, 0, 100, std::numeric_limits<double>::quiet_NaN(), false), 0);
}

TEST(DisplayGeometry, ArcPointsChordsCropAndTicks)
{
    EXPECT_EQ(ArcAngle2Point(60, 90, 0), (Point{60, 0}));
    EXPECT_EQ(ArcAngle2Point(60, 0, 0), (Point{120, 60}));
    EXPECT_EQ(ArcAngle2Point(60, 180, 0), (Point{0, 59}));
    // An inset beyond the radius lands on the opposite side of the centre.
    EXPECT_EQ(ArcAngle2Point(60, 0, 62), (Point{58, 60}));
    EXPECT_NEAR(Chord2Degree(60, 60), 60.0, 1e-9);
    EXPECT_EQ(Chord2Degree(10, 0), 0.0);
    EXPECT_NEAR(Chord2Degree(500, 60), 180.0, 1e-9);
    // A half gauge from 180 to 0: the top half of the circle, widened by 15.
    EXPECT_EQ(angularCrop(60, 180, 0, 0, 100, true), (Rect{0, 0, 150, 90}));
    EXPECT_EQ(angularTickCount(0, 100, 10), 11);
    EXPECT_EQ(angularTickCount(0, 100, 0), 0);
    EXPECT_EQ(angularTickCount(0, 100, -5), 0);
    EXPECT_EQ(angularTickCount(0, 100, 1e-9), 1000);
    EXPECT_EQ(angularTickCount(0, 0, 10), 1);
}

TEST(DisplayGeometry, ChartOf500PixelsWithOneScale)
{
    ChartGeometry g;
    g.width = 500, g.height = 300, g.scalePadding = 25, g.scaleCount = 1, g.timeStep = 100, g.stepCnt = 10;
    EXPECT_EQ(g.borderLeft(), 25);
    EXPECT_EQ(g.plotWidth(), 435);
    EXPECT_EQ(g.areaWidth(), 425);
    EXPECT_EQ(g.areaHeight(), 210);
    EXPECT_DOUBLE_EQ(g.timePixelStep(), 1000.0 / 435);
    const auto ticks = chartTimeTicks(g);
    ASSERT_EQ(ticks.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ticks[i].x, static_cast<int>(std::floor(25 + 43.5 * (i + 1) + 0.5)));
        char label[8];
        std::snprintf(label, sizeof label, "%c%3d", i < 9 ? '-' : ' ', 100 * (9 - i));
        EXPECT_EQ(ticks[i].label, label);
    }
    EXPECT_EQ(ticks.front().label, "-900");
    EXPECT_EQ(ticks.back().label, "   0"); // a blank, then 0 in a field of three
    EXPECT_EQ(ticks.back().x, 460); // the right border
    // Two scales move the left border; no plotting width gives no time axis.
    g.scaleCount = 2;
    EXPECT_EQ(g.borderLeft(), 50);
    EXPECT_EQ(g.axisX(1), 50);
    g.scalePadding = 300;
    EXPECT_EQ(g.timePixelStep(), 0.0);
    EXPECT_TRUE(chartTimeTicks(g).empty());
    // A long step count draws ticks 3 pixels apart at least, and the one at the right border.
    g.scalePadding = 25, g.scaleCount = 1, g.stepCnt = 1000000, g.timeStep = 1;
    const auto dense = chartTimeTicks(g);
    EXPECT_LE(dense.size(), 147u); // 435 / 3, the right border and the first
    EXPECT_EQ(dense.back().x, 460);
    EXPECT_EQ(dense.back().label, "   0");
}

TEST(DisplayGeometry, ScaleLabelsGridAndZeroLine)
{
    // 0 .. 100 step 25 over 200 pixels from y 240 up to 40.
    const auto labels = chartScaleLabels(0, 100, 25, 240, 40);
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels[0].y, 240);
    EXPECT_EQ(labels[0].value, 0);
    EXPECT_EQ(labels[4].y, 40);
    EXPECT_EQ(labels[4].value, 100);
    EXPECT_EQ(chartGridLines(0, 100, 25, 240, 40, false), (std::vector<int>{190, 140, 90}));
    // -50 .. 50: the grid line on the zero line goes when the zero line is drawn.
    EXPECT_EQ(chartGridLines(-50, 50, 25, 240, 40, true), (std::vector<int>{190, 90}));
    int y = 0;
    ASSERT_TRUE(chartBaseLine(-50, 50, 240, 40, &y));
    EXPECT_EQ(y, 140);
    ASSERT_TRUE(chartBaseLine(10, 110, 240, 40, &y)); // 0 below the range: below the area
    EXPECT_EQ(y, 260);
    // Steps of 0 or less and ends at or below the start label nothing, and end.
    for (auto [start, end, step] :
         {std::tuple{0.0, 100.0, 0.0}, {0.0, 100.0, -5.0}, {0.0, 0.0, 10.0}, {50.0, 0.0, 10.0}}) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(chartScaleLabels(start, end, step, 240, 40).empty());
        EXPECT_TRUE(chartGridLines(start, end, step, 240, 40, true).empty());
    }
    EXPECT_FALSE(chartBaseLine(0, 0, 240, 40, &y));
    EXPECT_EQ(chartScaleLabels(0, 1e9, 1e-3, 240, 40).size(), 1000u);
}

TEST(DisplayGeometry, ChartPointsOfSamples)
{
    const Rect plot{25, 40, 435, 200};
    EXPECT_EQ(chartPoint(0, 0, 0, 0.5, 2.0, plot), (Point{25, 240}));
    EXPECT_EQ(chartPoint(100, 870, 0, 0.5, 2.0, plot), (Point{460, 40}));
    EXPECT_EQ(chartPoint(50, 500, 0, 0.5, 2.0, plot), (Point{275, 140}));
    // A start other than 0 lies on the bottom edge; values beyond the end above the top.
    EXPECT_EQ(chartPoint(-20, 0, -20, 0.25, 2.0, plot).y, 240);
    EXPECT_EQ(chartPoint(150, 0, 0, 0.5, 2.0, plot).y, -60);
    // No pixel steps: the bottom left corner, never a division by zero.
    EXPECT_EQ(chartPoint(50, 500, 0, 0, 0, plot), (Point{25, 240}));
}

} // namespace
