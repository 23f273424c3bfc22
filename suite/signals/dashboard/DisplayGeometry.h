// The geometry of the custom-drawn displays as plain functions: level and
// bar of the level meter, its ticks, area marks and text anchors; angles,
// points, crop box and tick count of the angular meter; borders, time axis,
// scale labels, grid and zero line of the time chart; the limits that the
// factory puts on sizes and counts read from a layout. No toolkit type
// appears here, so the tests run these tables without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnix::suite::modules::signals::geometry {

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// A real number truncated toward zero into an int: values beyond the int
// range give its nearer end, a value that is no number gives 0.
int truncInt(double value);

// ---- limits of layout values --------------------------------------------------

constexpr int kMaxPixels = 4096; // widths, heights, twice a radius
constexpr int kMaxTicks = 1000; // tick marks, scale labels, grid lines
constexpr int kMaxSamples = 1000000; // history of one chart series

// value held to lo .. hi.
int clampTo(int value, int lo, int hi);

// A whole value of a signal as its display asks: decimal, or for a signal
// marked hexadecimal "0x" and upper-case digits, a negative value with its
// sign before them ("-0x1F").
std::string wholeValueText(long long value, bool hexadecimal);

// ---- level meter -----------------------------------------------------------------

// The filled length before the end correction: (x - lower) * ((height - 2) /
// (upper - lower)) with x clamped; 0 when the limits do not span a range.
int levelOf(double value, int lower, int upper, int height);

// The bar rectangle of DrawLevel; width 0 or height 0 when nothing is drawn.
Rect levelBar(int level, int current, int upper, int width, int height, bool vertical, bool inverted);

// The tick coordinates along the bar: height - i * ((height - 2) / count).
std::vector<int> levelTicks(int count, int height);

// The coordinate along the bar of the mark of value v (start or stop of an
// area), or false when the limits do not span a range.
bool levelMark(int value, int lower, int upper, int height, bool vertical, bool inverted, int* at);

// Anchor of the value text (tw, th: its extent).
Point levelValueAnchor(int position, bool vertical, int width, int height, int tw, int th);

// The rectangle the value text covers on the surface: drawn from its anchor,
// upward and turned on a vertical meter.
Rect levelValueRect(int position, bool vertical, int width, int height, int tw, int th);

// The tick at p along the bar, drawn across it from `from` to `to` (either
// order), cut so that it keeps a pixel clear of the text rectangle: the
// longer part beside the text is kept. False when no part of it is left.
// A tick beside the text, or without a text (empty rectangle), is unchanged.
bool levelTickClear(int p, bool vertical, const Rect& text, int* from, int* to);

// Anchor of the name (the table of text positions 0 to 8; others off the surface).
Point levelNameAnchor(int position, bool vertical, int width, int height, int tw, int th);

// ---- angular meter ---------------------------------------------------------------

// The angle in whole degrees of value on the scale from start to end angle;
// the start angle itself when the limits or the sweep give no range.
int Value2ArcAngle(int start, int end, int lower, int upper, double value, bool clockwise);

// The point at angle a, inset pixels inside a circle of radius r centred on (r, r).
Point ArcAngle2Point(int radius, int angle, int inset, Point offset = {});

// The angle in degrees that a chord spans (0 for a radius of 0 or less; a
// chord longer than the diameter counts as the diameter).
double Chord2Degree(double chord, int radius);

// The part of the surface that the gauge shows: the bounding box of the end
// points, the centre and 20 points along the scale, widened by 15.
Rect angularCrop(int radius, int start, int end, int lower, int upper, bool clockwise);

// Number of ticks for the step size: (upper - lower) / step + 1, at most
// kMaxTicks; 0 when the step is not positive.
int angularTickCount(double lower, double upper, double step);

// ---- time chart ----------------------------------------------------------------------

struct ChartGeometry {
    int width = 0, height = 0;
    int scalePadding = 25, scaleCount = 0;
    int timeStep = 0, stepCnt = 0;
    int borderTop = 40, borderBottom = 50, borderRight = 40;

    int borderLeft() const { return scalePadding * scaleCount; }
    int plotWidth() const { return width - (borderLeft() + borderRight); }
    int plotHeight() const { return height - borderTop - borderBottom; }
    int areaWidth() const { return plotWidth() - 10; }
    int areaHeight() const { return plotHeight(); }
    // Milliseconds per pixel; 0 when the plotting width or the window length is not positive.
    double timePixelStep() const;
    // The axis of scale i (0-based).
    int axisX(int i) const { return (i + 1) * scalePadding; }
};

struct TimeTick {
    int x;
    std::string label;
};

// The ticks of the time axis from one step right of the left border to the
// right border, labelled "%c%3d"; a tick closer than kMinTickDistance pixels
// to the one before is left out (the one at the right border never), so a
// long step count costs at most a third of the plot's width.
constexpr int kMinTickDistance = 3;
std::vector<TimeTick> chartTimeTicks(const ChartGeometry& g);

struct ScaleLabel {
    int y;
    int value; // the label's number, the value taken to the nearest whole number
};

// The labels of a scale's axis from bottomY up to top; none when the step is
// not positive or the end does not exceed the start, at most kMaxTicks.
std::vector<ScaleLabel> chartScaleLabels(double start, double end, double step, double bottomY, int top);

// The heights of the dotted grid lines (the zero line's height left out when
// skipBase); none when the step or the range is not positive.
std::vector<int> chartGridLines(double start, double end, double step, double bottomY, int top, bool skipBase);

// The height of value 0, or false when the scale has no range.
bool chartBaseLine(double start, double end, double bottomY, int top, int* y);

// The pixel of a sample: value from start (bottom edge) to end (top edge),
// time in milliseconds after the left edge at pixelStepX ms per pixel.
Point chartPoint(double value, double msAfterEdge, double start, double pixelStepY, double pixelStepX, Rect plot);

} // namespace tarnix::suite::modules::signals::geometry
