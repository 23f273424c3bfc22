/*
 * Computes pixel positions, angles, tick lists and label texts for the level meter, the angular
 * meter and the time chart without drawing anything. The functions depend on their arguments alone
 * and share no state. Most positions are worked out in double and end in truncInt, which keeps odd
 * inputs from overflowing an int. Ranges that cannot be drawn give an empty list, false or a fixed
 * value, so callers have to check the result before using output parameters.
 */
#include "suite/signals/dashboard/DisplayGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarnix::suite::modules::signals::geometry {

// The limits are tested before the cast because converting an out-of-range double to int is
// undefined. NaN gives 0, and -3.7 gives -3.
int truncInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int>(value);
}

// The upper bound is applied last and wins if the bounds cross: clampTo(5, 10, 3) is 3.
int clampTo(int value, int lo, int hi) { return std::min(std::max(value, lo), hi); }

// Hexadecimal negatives are written as a sign and a magnitude, so -255 becomes "-0xFF".
// Subtracting in unsigned arithmetic also covers the smallest long long, whose magnitude does not
// fit the signed type.
std::string wholeValueText(long long value, bool hexadecimal)
{
    char text[32];
    if (!hexadecimal)
        std::snprintf(text, sizeof text, "%lld", value);
    else if (value < 0)
        std::snprintf(text, sizeof text, "-0x%llX", 0ULL - static_cast<unsigned long long>(value));
    else
        std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// ---- level meter -----------------------------------------------------------------

int levelOf(double value, int lower, int upper, int height)
{
    if (upper <= lower)
        return 0;
    if (value < lower)
        value = lower;
    else if (value > upper)
        value = upper;
    // NaN fails both comparisons above and arrives here unchanged, so it is drawn as the lower
    // limit.
    if (std::isnan(value))
        value = lower;
    // One pixel at each end is left out of the scale. With limits 0 to 100 and height 102, a value
    // of 50 gives level 50.
    const double factor = (height - 2) / (static_cast<double>(upper) - lower);
    return truncInt((value - lower) * factor);
}

Rect levelBar(int level, int current, int upper, int width, int height, bool vertical, bool inverted)
{
    // height is the length along the bar, also for a horizontal meter. With height 102 and width
    // 20, level 50 below the upper limit gives {1, 52, 18, 49}; level 100 at the upper limit gives
    // {1, 1, 18, 100}. Both end at row 100, inside the edge.
    int d = height - level;
    int length = level;
    if (level != 0) {
        if (current == upper)
            d -= 1;
        else
            length = level - 1;
    }
    if (length <= 0)
        return {1, d, 0, 0};
    if (vertical)
        return inverted ? Rect{1, 1, width - 2, length} : Rect{1, d, width - 2, length};
    return inverted ? Rect{height - length - 1, 1, length, width - 2} : Rect{1, 1, length, width - 2};
}

std::vector<int> levelTicks(int count, int height)
{
    std::vector<int> ticks;
    if (count <= 0)
        return ticks;
    count = std::min(count, kMaxTicks);
    // Whole-pixel spacing: height 102 with 4 ticks gives 25 and positions 102, 77, 52 and 27.
    const int spacing = (height - 2) / count;
    for (int i = 0; i < count; ++i)
        ticks.push_back(height - i * spacing);
    return ticks;
}

bool levelMark(int value, int lower, int upper, int height, bool vertical, bool inverted, int* at)
{
    if (upper <= lower)
        return false;
    const double scale = (height - 2) / (static_cast<double>(upper) - lower);
    const double q = (static_cast<double>(value) - lower) * scale;
    // The default vertical bar grows upwards, so marks are measured from the far end: 25 in 0 to
    // 100 at height 102 lands on 77. Values outside the limits are not clamped.
    const bool fromEnd = vertical ? !inverted : inverted;
    *at = truncInt(fromEnd ? height - q : q);
    return true;
}

Point levelValueAnchor(int position, bool vertical, int width, int height, int tw, int th)
{
    if (vertical)
        return position >= 0 && position <= 2 ? Point{2, tw + 2} : Point{2, height - 2};
    return position == 0 || position == 3 ? Point{2, 2} : Point{2, width - th - 2};
}

Rect levelValueRect(int position, bool vertical, int width, int height, int tw, int th)
{
    const Point at = levelValueAnchor(position, vertical, width, height, tw, th);
    // Vertical text runs upwards from its anchor, so its box starts tw higher and is th wide.
    // Position 0 with tw 30 and th 10 has anchor {2, 32} and box {2, 2, 10, 30}.
    if (vertical)
        return {at.x, at.y - tw, th, tw};
    return {at.x, at.y, tw, th};
}

bool levelTickClear(int p, bool vertical, const Rect& text, int* from, int* to)
{
    if (text.width <= 0 || text.height <= 0)
        return true;
    // Along the bar and across it, the text's extent with one pixel of room.
    const int along0 = (vertical ? text.y : text.x) - 1;
    const int along1 = (vertical ? text.y + text.height : text.x + text.width) + 1;
    const int across0 = (vertical ? text.x : text.y) - 1;
    const int across1 = (vertical ? text.x + text.width : text.y + text.height) + 1;
    int lo = std::min(*from, *to), hi = std::max(*from, *to);
    if (p < along0 || p > along1 || hi < across0 || lo > across1)
        return true;
    // The tick is cut to its longer part beside the text. For a tick from 0 to 19 and text
    // covering 2 to 12 across, before is 0 and after is 5, so 14 to 19 remains.
    const int before = across0 - 1 - lo; // the part from lo to across0 - 1
    const int after = hi - (across1 + 1); // the part from across1 + 1 to hi
    if (before < 0 && after < 0)
        return false;
    if (before >= after)
        hi = across0 - 1;
    else
        lo = across1 + 1;
    *from = lo;
    *to = hi;
    return true;
}

Point levelNameAnchor(int position, bool vertical, int width, int height, int tw, int th)
{
    if (position < 0 || position > 8)
        return {-5, -5};
    const int column = position % 3; // left, centre, right
    const int row = position / 3; // bottom, middle, top
    if (vertical) {
        const int x = column == 0 ? 2 : column == 1 ? width / 2 - th / 2 : width - th - 2;
        const int y = row == 0 ? height - 2 : row == 1 ? height / 2 + tw / 2 : tw + 2;
        return {x, y};
    }
    // For a horizontal meter the roles swap: height runs along x and width along y.
    const int x = column == 0 ? 2 : column == 1 ? height / 2 - tw / 2 : height - tw - 2;
    const int y = row == 0 ? width - th - 2 : row == 1 ? width / 2 - th / 2 : 2;
    return {x, y};
}

// ---- angular meter ---------------------------------------------------------------

int Value2ArcAngle(int start, int end, int lower, int upper, double value, bool clockwise)
{
    // One end is raised by a full turn so that the sweep runs in the chosen direction:
    // counterclockwise from 300 to 60 becomes 300 to 420, a sweep of 120 degrees.
    long long s = start, e = end;
    if (!clockwise && s > e)
        e += 360;
    if (clockwise && s < e)
        s += 360;
    const double sweep = std::fabs(static_cast<double>(s - e));
    const double range = std::fabs(static_cast<double>(upper) - lower);
    long long angle = s;
    if (sweep > 0 && range > 0) {
        const double perDegree = range / sweep;
        // Clockwise from 225 to -45 with limits 0 to 100, the value 50 gives k = 135 and angle 90.
        // The value is not clamped, so it can run past the ends.
        const long long k = truncInt((value - lower) / perDegree + 0.5);
        angle = clockwise ? s - k : s + k;
    }
    if (angle < 0)
        angle += 360;
    else if (angle > 360)
        angle -= 360;
    return static_cast<int>(std::clamp<long long>(angle, INT32_MIN, INT32_MAX));
}

Point ArcAngle2Point(int radius, int angle, int inset, Point offset)
{
    const double theta = angle * (M_PI + M_PI) / 360.0;
    const double d = static_cast<double>(radius) - inset;
    const int x = truncInt(std::cos(theta) * d + radius) + offset.x;
    // The centre is at (radius, radius), and y is mirrored because screen rows grow downwards.
    // Radius 100, angle 90 and inset 10 give {100, 10}.
    const int y = truncInt(2.0 * radius - (std::sin(theta) * d + radius)) + offset.y;
    return {x, y};
}

double Chord2Degree(double chord, int radius)
{
    if (radius <= 0 || std::isnan(chord))
        return 0.0;
    // The clamp keeps asin within its domain for chords longer than the diameter. A chord equal to
    // the radius gives 60 degrees.
    const double ratio = std::clamp(chord / (2.0 * radius), -1.0, 1.0);
    return 2.0 * std::asin(ratio) * 57.29577951308232;
}

Rect angularCrop(int radius, int start, int end, int lower, int upper, bool clockwise)
{
    // The arc can bulge beyond its two ends and the centre, so points sampled along the scale are
    // added before the box is taken.
    std::vector<Point> points{ArcAngle2Point(radius, start, 0), ArcAngle2Point(radius, end, 0), {radius, radius}};
    const int step = (upper - lower) / 20;
    long long v = lower;
    for (int i = 0; i < 20; ++i) {
        points.push_back(
            ArcAngle2Point(radius, Value2ArcAngle(start, end, lower, upper, static_cast<double>(v), clockwise), 0));
        v = std::min<long long>(v + step, upper);
    }
    int x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (const Point& p : points) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    Rect crop{x0 - 15, y0 - 15, x1 - x0 + 30, y1 - y0 + 30};
    // Moving the corner to 0 leaves width and height as they were.
    crop.x = std::max(crop.x, 0);
    crop.y = std::max(crop.y, 0);
    return crop;
}

int angularTickCount(double lower, double upper, double step)
{
    // Written as a negation so that a NaN step is rejected too. Limits 0 to 100 with step 20 give
    // 6 ticks, both ends included.
    if (!(step > 0))
        return 0;
    const double count = (upper - lower) / step;
    if (std::isnan(count) || count < 0)
        return 1;
    return count >= kMaxTicks ? kMaxTicks : truncInt(count) + 1;
}

// ---- time chart ----------------------------------------------------------------------

double ChartGeometry::timePixelStep() const
{
    const int plot = plotWidth();
    if (plot <= 0 || timeStep <= 0 || stepCnt <= 0)
        return 0.0;
    // Time per pixel: 60 steps of 1000 over 300 pixels give 200.
    return static_cast<double>(stepCnt) * timeStep / plot;
}

std::vector<TimeTick> chartTimeTicks(const ChartGeometry& g)
{
    std::vector<TimeTick> ticks;
    const double step = g.timePixelStep();
    if (step <= 0)
        return ticks;
    // The tick distance, time step / time pixel step, is the plotting width per step.
    const double d = static_cast<double>(g.plotWidth()) / g.stepCnt;
    // The first tick lies one step right of the plot's left edge. With padding 40, one scale, a
    // 200 pixel plot and 4 steps, the candidates are 90, 140, 190 and 240.
    double x = static_cast<double>(g.scaleCount) * g.scalePadding + d;
    long long last = INT32_MIN;
    for (int n = g.stepCnt - 1; n >= 0; --n, x += d) {
        const int xi = truncInt(std::floor(x + 0.5));
        // Ticks too close to the last kept one are dropped, except the final one for time 0, which
        // is kept regardless.
        if (xi - last < kMinTickDistance && n > 0)
            continue;
        last = xi;
        char label[32];
        std::snprintf(label, sizeof label, "%c%3lld", n > 0 ? '-' : ' ', static_cast<long long>(g.timeStep) * n);
        ticks.push_back({xi, label});
    }
    return ticks;
}

namespace {

// Value units per pixel of a scale, or false when it has no range to draw.
bool scaleStep(double start, double end, double step, double bottomY, int top, double* pixelStep)
{
    // The negated tests also turn away NaN.
    if (!(step > 0) || !(end > start) || !(bottomY - top > 0))
        return false;
    *pixelStep = (end - start) / (bottomY - top);
    return std::isfinite(*pixelStep) && *pixelStep > 0;
}

} // namespace

std::vector<ScaleLabel> chartScaleLabels(double start, double end, double step, double bottomY, int top)
{
    std::vector<ScaleLabel> labels;
    double pixelStep;
    if (!scaleStep(start, end, step, bottomY, top, &pixelStep))
        return labels;
    const double distance = step / pixelStep;
    double y = bottomY, v = start;
    // Limits 0 to 100, step 25, bottom 210 and top 10 give labels at 210, 160, 110, 60 and 10. The
    // cap bounds the loop for tiny steps.
    while (truncInt(y) >= top && labels.size() < static_cast<size_t>(kMaxTicks)) {
        labels.push_back({truncInt(y), truncInt(std::floor(v + 0.5))});
        v += step;
        y -= distance;
    }
    return labels;
}

std::vector<int> chartGridLines(double start, double end, double step, double bottomY, int top, bool skipBase)
{
    std::vector<int> lines;
    double pixelStep;
    if (!scaleStep(start, end, step, bottomY, top, &pixelStep))
        return lines;
    // base is the row of value 0. For -50 to 50 between 210 and 10 it is 110, so with step 25 the
    // lines are 160, 110 and 60, and skipBase leaves out 110.
    const double base = bottomY + start / pixelStep;
    const double g = step / pixelStep;
    double y = bottomY;
    for (int n = 0; y - g > top && n < kMaxTicks; ++n) {
        y -= g;
        if (!(skipBase && y == base))
            lines.push_back(truncInt(y));
    }
    return lines;
}

bool chartBaseLine(double start, double end, double bottomY, int top, int* y)
{
    if (!(bottomY - top > 0))
        return false;
    // The row is not held to the plot: limits 20 to 120 over the same height put it at 250, below
    // the bottom.
    const double pixelStep = (end - start) / (bottomY - top);
    if (!std::isfinite(pixelStep) || pixelStep == 0)
        return false;
    *y = truncInt(bottomY + start / pixelStep);
    return true;
}

Point chartPoint(double value, double msAfterEdge, double start, double pixelStepY, double pixelStepX, Rect plot)
{
    const double bottom = static_cast<double>(plot.y) + plot.height;
    // A zero pixel step puts the point on the bottom or left edge instead of dividing by zero.
    // With bottom 210, start 0 and step 0.5, a value of 25 lands on row 160.
    const double y = pixelStepY != 0 ? bottom + start / pixelStepY - value / pixelStepY : bottom;
    const double x = pixelStepX != 0 ? msAfterEdge / pixelStepX + plot.x : plot.x;
    return {truncInt(x), truncInt(y)};
}

} // namespace tarnix::suite::modules::signals::geometry
