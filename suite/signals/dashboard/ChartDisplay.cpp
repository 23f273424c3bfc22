/*
 * Draws live signal samples as scrolling charts in a wxWidgets window. A series listens to its
 * signal and appends timestamped samples under a mutex; a timer asks for a repaint when a series
 * needs one. Painting renders axes, grid and series into a bitmap, trims samples that have left
 * the time window, then copies the bitmap to the screen. Pressing the mouse copies the histories,
 * and the next paint completes the freeze, after which pointer motion reads values from the copies
 * until the button is released. A scale must have its pixel steps set before its series are drawn.
 */
#include "suite/signals/dashboard/ChartDisplay.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/rawbmp.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "suite/signals/dashboard/DrawKit.h"
#include "signals/Signal.h"

namespace tarnix::suite::modules::signals {

using tarnix::signals::Signal;
using tarnix::time::Time;
namespace g = geometry;

// Has to stay above the event table: both are initialised at run time in order of definition, and
// the table entry copies this number. The timer is built with the same id, which is how its ticks
// reach OnTimer.
const int TIMER_ID = wxNewEventType();

// The marks of series, each in its colour: lines, and filled triangles. On a
// memory device context they are set straight into the pixels of its picture
// (a series can hold many thousand samples per paint, which a path stroker
// draws far slower), on any other one they are drawn through it. Lines
// include both end points; everything is clipped to the plotting area.
class SeriesMarks {
public:
    // Keeps a reference to the context, so the object must not outlive it. Marks are only gathered
    // until draw() is called.
    SeriesMarks(wxDC& dc, const wxRect& clip) : m_Dc(dc), m_Clip(clip) { }
    // The marks from here on are in colour (an invalid colour draws none).
    void colour(const wxColour& colour) { m_Groups.push_back({colour, {}, {}}); }
    // Adds to the newest colour group, so colour() must have been called before; with no group
    // yet, back() on the empty vector is undefined.
    void line(const wxPoint& a, const wxPoint& b) { m_Groups.back().lines.push_back({a, b}); }
    void triangle(const wxPoint& a, const wxPoint& b, const wxPoint& c)
    {
        m_Groups.back().triangles.push_back({a, b, c});
    }
    // Does not empty the groups, so a second call would draw the same marks again. Groups come out
    // in the order added, later series covering earlier ones.
    void draw()
    {
        auto* memory = dynamic_cast<wxMemoryDC*>(&m_Dc);
        wxBitmap picture = memory ? memory->GetSelectedBitmap() : wxBitmap();
        // The direct path writes whole red, green and blue bytes, so shallower pictures go through
        // the context instead, as does a context with no bitmap selected.
        if (picture.IsOk() && picture.GetDepth() >= 24) {
            // wxWidgets does not support raw pixel access to a bitmap that is selected into a
            // context, so it is taken out first. It is selected again afterwards because the
            // caller goes on drawing the next scale through the same context.
            memory->SelectObject(wxNullBitmap);
            setPixels(picture);
            memory->SelectObject(picture);
            return;
        }
        m_Dc.SetClippingRegion(m_Clip);
        for (const Group& group : m_Groups) {
            if (!group.colour.IsOk())
                continue;
            m_Dc.SetPen(wxPen(group.colour, 1, wxPENSTYLE_SOLID));
            m_Dc.SetBrush(wxBrush(group.colour));
            for (const auto& [a, b] : group.lines)
                m_Dc.DrawLine(a, b);
            for (const auto& t : group.triangles)
                m_Dc.DrawPolygon(3, t.data());
        }
        // This drops the clipping of the context altogether, not just the region set above, so a
        // caller's own clipping would have to be set again.
        m_Dc.DestroyClippingRegion();
    }

private:
    struct Group {
        wxColour colour;
        std::vector<std::pair<wxPoint, wxPoint>> lines;
        std::vector<std::array<wxPoint, 3>> triangles;
    };

    void setPixels(wxBitmap& picture)
    {
        wxNativePixelData data(picture);
        if (!data)
            return;
        // MoveTo does no range check, so the clip is cut down to the picture; plot() then never
        // writes outside the pixel buffer, even if the plotting area is larger than the bitmap.
        const wxRect clip = m_Clip.Intersect(wxRect(0, 0, picture.GetWidth(), picture.GetHeight()));
        wxNativePixelData::Iterator at(data);
        unsigned char r = 0, g = 0, b = 0;
        auto plot = [&](int x, int y) {
            if (!clip.Contains(x, y))
                return;
            at.MoveTo(data, x, y);
            at.Red() = r, at.Green() = g, at.Blue() = b;
        };
        for (const Group& group : m_Groups) {
            if (!group.colour.IsOk())
                continue;
            r = group.colour.Red(), g = group.colour.Green(), b = group.colour.Blue();
            for (const auto& [p, q] : group.lines) {
                // Bresenham from p to q; a line wholly beside the area is skipped at once.
                if ((p.x < clip.x && q.x < clip.x) || (p.x > clip.GetRight() && q.x > clip.GetRight()) ||
                    (p.y < clip.y && q.y < clip.y) || (p.y > clip.GetBottom() && q.y > clip.GetBottom()))
                    continue;
                // Samples far off the scale can give coordinates near the limits of int, whose
                // difference would overflow 32 bits; hence the 64-bit arithmetic.
                long long x = p.x, y = p.y;
                const long long dx = std::llabs(static_cast<long long>(q.x) - p.x), sx = p.x < q.x ? 1 : -1;
                const long long dy = -std::llabs(static_cast<long long>(q.y) - p.y), sy = p.y < q.y ? 1 : -1;
                // dy is held negative, so err balances both axes in one number. From (0,0) to
                // (4,2), dx is 4, dy is -2 and err starts at 2; the pixels set are (0,0), (1,1),
                // (2,1), (3,2) and (4,2).
                long long err = dx + dy;
                // Each round moves at least one axis by one pixel, so |dx| + |dy| rounds, written
                // dx - dy because dy is negative, are enough to reach q. Pixels off the area are
                // still walked, but plot() drops them.
                for (long long steps = 0; steps <= dx - dy; ++steps) {
                    plot(static_cast<int>(x), static_cast<int>(y));
                    if (x == q.x && y == q.y)
                        break;
                    // e2 is taken once, before either test, so that both use the same error;
                    // changing err in the first must not affect the second. Both may apply, which
                    // gives a diagonal step.
                    const long long e2 = 2 * err;
                    if (e2 >= dy)
                        err += dy, x += sx;
                    if (e2 <= dx)
                        err += dx, y += sy;
                }
            }
            for (const auto& t : group.triangles) {
                // Row by row, filled between the triangle's edges.
                const int top = std::min({t[0].y, t[1].y, t[2].y}), bottom = std::max({t[0].y, t[1].y, t[2].y});
                for (int y = top; y <= bottom; ++y) {
                    // Starts as an empty span, with lo above hi, so the first edge that meets this
                    // row sets both ends.
                    double lo = 1e9, hi = -1e9;
                    for (int e = 0; e < 3; ++e) {
                        const wxPoint& a = t[e];
                        const wxPoint& c = t[(e + 1) % 3];
                        if (y < std::min(a.y, c.y) || y > std::max(a.y, c.y))
                            continue;
                        // A level edge covers its whole length in this row, and the division below
                        // would be by zero for it.
                        if (a.y == c.y) {
                            lo = std::min({lo, double(a.x), double(c.x)});
                            hi = std::max({hi, double(a.x), double(c.x)});
                            continue;
                        }
                        const double x = a.x + (c.x - a.x) * double(y - a.y) / (c.y - a.y);
                        lo = std::min(lo, x);
                        hi = std::max(hi, x);
                    }
                    // Rounds inwards, so only pixels whose column lies within the edges are
                    // filled. With corners (10,20), (7,24) and (13,24), row 22 spans 8.5 to 11.5
                    // and sets columns 9 to 11.
                    for (int x = static_cast<int>(std::ceil(lo)); x <= static_cast<int>(std::floor(hi)); ++x)
                        plot(x, y);
                }
            }
        }
    }

    wxDC& m_Dc;
    wxRect m_Clip;
    std::vector<Group> m_Groups;
};

namespace {

wxFont axisFont()
{
    return wxFont(6, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
}

} // namespace

// ---- series -----------------------------------------------------------------------------

ChartSignal::ChartSignal(const std::shared_ptr<ChartScale>& scale, boost::shared_ptr<Signal> signal, const std::string&,
                         const std::string& colour, bool showLine)
    : Logger("ChartSignal-" + signal->getName()), m_Scale(scale.get()), m_Signal(std::move(signal)),
      m_ShowLine(showLine)
{
    m_Color = strcol2wxcol(colour);
    m_YUnit = m_Signal->getUnit();
    const ChartDisplay* window = m_Scale->getParent();
    const int n = std::clamp(window->getStepCnt(), 0, g::kMaxSamples);
    const double step = window->getTimeStep();
    const Time t0;
    // Fills the window with invalid placeholders, so a new chart has a full time span but draws
    // nothing for it. With n = 3 and a step of 100 they lie 300, 200 and 100 before t0, and the
    // left edge starts at the oldest, 300 before.
    for (int i = 0; i < n; ++i)
        m_Values.push_back({true, 0.0, t0 - (n - i) * step});
    m_OffsetX = t0 - n * step;
    m_LastErasedValue = {true, 0.0, m_OffsetX};
    m_Signal->setShowUnchanged(true);
    // Registered last, because callbacks append to m_Values and the filling above does not take
    // the mutex. The destructor undoes this before the members go away.
    m_Signal->registerListener(this);
}

ChartSignal::~ChartSignal() { m_Signal->unregisterListener(this); }

// Samples must arrive in time order, since the searches below rely on it. Each call adds one
// sample, so dropping one from the front is enough to keep the limit; the left edge moves to the
// dropped sample's time.
void ChartSignal::append(const VALUE& value)
{
    m_RedrawNeeded = true;
    std::lock_guard lock(m_Mutex);
    m_Values.push_back(value);
    // A frozen chart does not trim: the history is held to its limit here.
    if (m_Values.size() > static_cast<size_t>(g::kMaxSamples)) {
        m_LastErasedValue = m_Values.front();
        m_Values.pop_front();
        m_OffsetX = m_LastErasedValue.sampleTime;
    }
}

void ChartSignal::valueChanged(boost::shared_ptr<Signal>)
{
    const Time now;
    double value;
    m_Signal->getValue(&value);
    append({false, value, now});
}

// A timeout is stored as an invalid sample: collectMarks breaks the line there, and the read-out
// shows dashes next to it.
void ChartSignal::signalTimeout(boost::shared_ptr<Signal>) { append({true, 0.0, Time()}); }

bool ChartSignal::stopped() const { return m_Scale && m_Scale->getParent() && m_Scale->getParent()->isStopped(); }

// Takes no lock itself and returns a reference into the guarded data, so the caller must hold
// m_Mutex for as long as it uses the result.
const std::deque<VALUE>& ChartSignal::selected() const { return stopped() ? m_StoppedValues : m_Values; }

Time ChartSignal::selectedOffset() const { return stopped() ? m_StoppedOffsetX : m_OffsetX; }

// Returns a copy, so the caller can go through it without holding the lock while new samples are
// appended.
std::vector<VALUE> ChartSignal::getValues()
{
    std::lock_guard lock(m_Mutex);
    const auto& values = selected();
    return {values.begin(), values.end()};
}

bool ChartSignal::hasValues()
{
    std::lock_guard lock(m_Mutex);
    return !selected().empty();
}

int ChartSignal::getValueCnt()
{
    std::lock_guard lock(m_Mutex);
    return static_cast<int>(selected().size());
}

// An index outside the history throws std::out_of_range; a negative one does too, because it
// converts to a huge unsigned number.
VALUE ChartSignal::getValueAt(int index)
{
    std::lock_guard lock(m_Mutex);
    return m_Values.at(index);
}

VALUE ChartSignal::getFirstValue()
{
    std::lock_guard lock(m_Mutex);
    return m_Values.empty() ? VALUE{} : m_Values.front();
}

VALUE ChartSignal::getLastValue()
{
    std::lock_guard lock(m_Mutex);
    return m_Values.empty() ? VALUE{} : m_Values.back();
}

// Remembers the removed sample but leaves the left edge where it was; updateOffsetX() moves the
// edge there as a separate step.
void ChartSignal::delFirstValue()
{
    std::lock_guard lock(m_Mutex);
    if (m_Values.empty())
        return;
    m_LastErasedValue = m_Values.front();
    m_Values.pop_front();
}

void ChartSignal::delLastValue()
{
    std::lock_guard lock(m_Mutex);
    if (m_Values.empty())
        return;
    m_LastErasedValue = m_Values.back();
    m_Values.pop_back();
}

VALUE ChartSignal::getLastErasedValue()
{
    std::lock_guard lock(m_Mutex);
    return stopped() ? m_StoppedLastErasedValue : m_LastErasedValue;
}

Time ChartSignal::getOffsetX()
{
    std::lock_guard lock(m_Mutex);
    return selectedOffset();
}

// Meant to follow delFirstValue(). delLastValue() writes the same field, so calling it in between
// would put the left edge at the newest removed sample.
void ChartSignal::updateOffsetX()
{
    std::lock_guard lock(m_Mutex);
    m_OffsetX = m_LastErasedValue.sampleTime;
}

// The samples, edge and last erased value are copied under one lock, so they belong to the same
// moment. The live history keeps growing while the chart is frozen.
void ChartSignal::copyAtStop()
{
    std::lock_guard lock(m_Mutex);
    m_StoppedValues = m_Values;
    m_StoppedOffsetX = m_OffsetX;
    m_StoppedLastErasedValue = m_LastErasedValue;
}

// Binary search, so it needs samples sorted by time. For times 0, 10, 20 and t = 15 it stops at 20
// and returns the sample at 10. Starting from the second sample guarantees there is one before the
// hit; a t later than the newest gives nothing.
std::optional<VALUE> ChartSignal::getValueBefore(const Time& t)
{
    std::lock_guard lock(m_Mutex);
    const auto& values = selected();
    if (values.size() < 2)
        return std::nullopt;
    // The first sample from the second on whose time is at or after t.
    auto at =
        std::partition_point(values.begin() + 1, values.end(), [&](const VALUE& v) { return !(v.sampleTime >= t); });
    if (at == values.end())
        return std::nullopt;
    return *(at - 1);
}

// Counterpart of getValueBefore(): for times 0, 10, 20 and t = 15 it returns the sample at 20. The
// newest is left out of the search so that past always points at a real sample; a t before the
// oldest gives nothing.
std::optional<VALUE> ChartSignal::getValueAfter(const Time& t)
{
    std::lock_guard lock(m_Mutex);
    const auto& values = selected();
    if (values.size() < 2)
        return std::nullopt;
    // The last sample up to the second newest whose time is at or before t.
    auto end = values.end() - 1;
    auto past = std::partition_point(values.begin(), end, [&](const VALUE& v) { return v.sampleTime <= t; });
    if (past == values.begin())
        return std::nullopt;
    return *past; // the sample after the last one at or before t
}

// Does not look at the invalid flags of its inputs, so callers check them first. It also takes no
// lock, as collectMarks() calls it with m_Mutex already held.
VALUE ChartSignal::interpolate(const std::optional<VALUE>& a, const std::optional<VALUE>& b, const Time& t)
{
    if (!a || !b)
        return {true, 0.0, Time()};
    // The result carries the time of a, not t, so callers that need the moment must not take it
    // from here.
    if (a->sampleValue == b->sampleValue)
        return *a;
    const double span = b->sampleTime - a->sampleTime;
    // Two values at one moment: the later one holds from then on.
    if (span == 0)
        return {false, b->sampleValue, t};
    // The edge cancels out of the result and only keeps the time terms small. With 2 at 100, 6 at
    // 300, t = 150 and edge 0, the slope is 0.02, the intercept 0 and the result 3.
    const Time edge = selectedOffset();
    const double slope = (b->sampleValue - a->sampleValue) / span;
    const double intercept = a->sampleValue - (a->sampleTime - edge) * slope;
    return {false, (t - edge) * slope + intercept, t};
}

// Takes the edge as a parameter so that one drawing pass maps all its samples against the same
// left edge. The scale's pixel steps must be current, which drawScale() and AddScale() see to.
wxPoint ChartSignal::point(const VALUE& value, const wxRect& plot, const Time& edge) const
{
    const g::Point p =
        g::chartPoint(value.sampleValue, value.sampleTime - edge, m_Scale->getStart(), m_Scale->getPixelStepY(),
                      m_Scale->getPixelStepX(), {plot.x, plot.y, plot.width, plot.height});
    return {p.x, p.y};
}

wxPoint ChartSignal::Value2Point(const VALUE& value, const wxRect& plot)
{
    return point(value, plot, selectedOffset());
}

void ChartSignal::drawValues(const wxRect& plot, wxDC& dc)
{
    SeriesMarks marks(dc, plot);
    collectMarks(plot, marks);
    marks.draw();
}

// Works on the live history, never on the frozen copy, as a stopped chart shows its finished
// bitmap instead. The lock is held for the whole pass, so samples cannot be added or trimmed
// halfway.
void ChartSignal::collectMarks(const wxRect& plot, SeriesMarks& marks)
{
    std::lock_guard lock(m_Mutex);
    if (m_Values.empty())
        return;
    const Time edge = m_OffsetX;
    marks.colour(m_Color);
    const VALUE& oldest = m_Values.front();
    // Draws the piece from the oldest kept sample back to the left edge, using the sample trimmed
    // last; without it the line would start short of the border. An invalid sample on either side
    // leaves the gap.
    if (!oldest.invalid && !m_LastErasedValue.invalid && m_ShowLine)
        marks.line(point(oldest, plot, edge), point(interpolate(m_LastErasedValue, oldest, m_OffsetX), plot, edge));
    const int bottom = plot.y + plot.height;
    wxPoint previous(INT32_MIN, INT32_MIN), lastMark(INT32_MIN, INT32_MIN);
    int lastEdgeX = INT32_MIN;
    bool previousReal = false;
    for (const VALUE& sample : m_Values) {
        if (sample.invalid) {
            previousReal = false; // a gap breaks the line
            continue;
        }
        const wxPoint p = point(sample, plot, edge);
        // Dense samples often map to the same pixel, and those add no line. Points outside the
        // area still take part, so a line leaving the plot is cut at the border rather than ending
        // early.
        if (previousReal && m_ShowLine && p != previous)
            marks.line(previous, p);
        previous = p;
        previousReal = true;
        if (p == lastMark)
            continue; // the same marker again
        lastMark = p;
        if (p.x >= plot.x && p.x < plot.x + plot.width && p.y >= plot.y && p.y < bottom) {
            // A cross; the toolkit's lines leave out their end point.
            marks.line({p.x - 2, p.y - 2}, {p.x + 2, p.y + 2});
            marks.line({p.x - 2, p.y + 2}, {p.x + 2, p.y - 2});
        } else if (p.x != lastEdgeX) {
            lastEdgeX = p.x;
            // The tip touches the border and the rest lies inside the plot. With plot.y = 20 and a
            // sample above it, the tip is at 20, the triangle's base at 24 and the shaft ends at
            // 27.
            const int y0 = p.y < plot.y ? plot.y : bottom;
            const int d = p.y < plot.y ? 1 : -1;
            marks.triangle({p.x, y0}, {p.x - 3, y0 + 4 * d}, {p.x + 3, y0 + 4 * d});
            marks.line({p.x, y0}, {p.x, y0 + 7 * d});
        }
    }
}

// Advances the left edge sample by sample until the newest is at most windowMs away. With edge 0,
// samples at 10, 20, 30 and a window of 15, those at 10 and 20 go and the edge becomes 20. A last
// gap longer than the window removes the newest as well, hence the test for empty in the loop.
void ChartSignal::cleanUpVector(double windowMs)
{
    std::lock_guard lock(m_Mutex);
    if (m_Values.empty())
        return;
    const Time newest = m_Values.back().sampleTime;
    Time edge = m_OffsetX;
    bool removed = false;
    while (!m_Values.empty() && newest - edge > windowMs) {
        edge = m_Values.front().sampleTime;
        m_LastErasedValue = m_Values.front();
        m_Values.pop_front();
        removed = true;
    }
    if (removed)
        m_OffsetX = edge;
}

// ---- scale ------------------------------------------------------------------------------

ChartScale::ChartScale(ChartDisplay* parent, double start, double end, double step, bool drawGrid, bool drawBase)
    : Logger("ChartScale[]"), m_Parent(parent), m_Start(start), m_End(end), m_Step(step), m_DrawGrid(drawGrid),
      m_DrawBase(drawBase)
{ }

// The first series with a unit names the whole scale; the units of the others are not compared
// with it.
std::string ChartScale::getScaleUnit() const
{
    for (const auto& series : m_Signals)
        if (!series->getYUnit().empty())
            return series->getYUnit();
    return {};
}

bool ChartScale::isRedrawNeeded() const
{
    return std::any_of(m_Signals.begin(), m_Signals.end(), [](const auto& s) { return s->isRedrawNeeded(); });
}

// The time per pixel times the plotting width is the time span shown, and anything older goes.
void ChartScale::cleanUpSignals(int width)
{
    const double window = m_PixelStepX * width;
    for (const auto& series : m_Signals)
        series->cleanUpVector(window);
}

// Has to run before drawSignals(), because it sets the value per pixel that maps samples to rows.
// A range of 0 to 100 between rows 220 and 20 gives 0.5 per pixel; a plot without height gives 0
// instead of a division by zero.
void ChartScale::drawScale(double bottomY, int top, int bottom, int x, wxDC& dc)
{
    m_PixelStepY = bottomY - top != 0 ? (m_End - m_Start) / (bottomY - top) : 0.0;
    const int base = g::truncInt(bottomY);
    for (size_t i = 0; i < m_Signals.size(); ++i) {
        dc.SetPen(penOf(m_Signals[i]->getColor(), 5));
        // One colour stroke per series, below the axis. The pen is 5 wide and the strokes are 5
        // apart, at 12, 17, 22 below the base, so they touch without overlapping.
        const int y = base + 5 * static_cast<int>(i) + 12;
        dc.DrawLine(x - 5, y, x + 5, y);
    }
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetTextForeground(*wxBLACK);
    const wxString unit = wxString::FromUTF8(getScaleUnit());
    if (!unit.empty()) {
        dc.SetFont(*wxSWISS_FONT);
        wxCoord uw = 0, uh = 0;
        dc.GetTextExtent(unit, &uw, &uh);
        dc.DrawText(unit, x - uw - 5, top / 2);
    }
    dc.SetFont(axisFont());
    dc.DrawLine(x, top, x, base);
    const auto labels = g::chartScaleLabels(m_Start, m_End, m_Step, bottomY, top);
    // A scale without a range to label keeps its axis and both end ticks.
    if (labels.empty())
        dc.DrawLine(x - 5, base, x + 5, base);
    for (const g::ScaleLabel& label : labels) {
        dc.DrawLine(x - 5, label.y, x + 5, label.y);
        const wxString text = wxString::Format("%3d", label.value);
        wxCoord lw = 0, lh = 0;
        dc.GetTextExtent(text, &lw, &lh);
        dc.DrawText(text, x - lw - 5, label.y);
    }
    dc.DrawLine(x - 5, top, x + 5, top);
}

void ChartScale::drawGrid(wxDC& dc)
{
    if (!m_DrawGrid)
        return;
    const ChartDisplay& w = *m_Parent;
    const double bottomY = w.getHeight() - w.getChartBorderBottom();
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
    for (int y : g::chartGridLines(m_Start, m_End, m_Step, bottomY, w.getChartBorderTop(), m_DrawBase))
        dc.DrawLine(w.getChartBorderLeft(), y, w.getWidth() - w.getChartBorderRight(), y);
}

void ChartScale::drawBase(wxDC& dc)
{
    if (!m_DrawBase)
        return;
    const ChartDisplay& w = *m_Parent;
    int yb;
    // When the base line cannot be placed, yb holds nothing usable and nothing is drawn.
    if (!g::chartBaseLine(m_Start, m_End, w.getHeight() - w.getChartBorderBottom(), w.getChartBorderTop(), &yb))
        return;
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawLine(0, yb, w.getWidth() - w.getChartBorderRight(), yb);
    const wxPoint arrow[] = {{10, yb - 3}, {10, yb + 3}, {0, yb}};
    dc.DrawPolygon(3, arrow);
}

void ChartScale::drawSignals(const wxRect& plot, wxDC& dc)
{
    // The marks of all series of the scale in one pass over the picture.
    SeriesMarks marks(dc, plot);
    for (const auto& series : m_Signals)
        series->collectMarks(plot, marks);
    marks.draw();
}

// ---- window -------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(ChartDisplay, wxWindow) EVT_TIMER(TIMER_ID, ChartDisplay::OnTimer) EVT_PAINT(ChartDisplay::OnPaint)
    EVT_ERASE_BACKGROUND(ChartDisplay::OnEraseBackGround) EVT_MOTION(ChartDisplay::MouseMotion)
        EVT_ENTER_WINDOW(ChartDisplay::MouseEntered) EVT_LEAVE_WINDOW(ChartDisplay::MouseLeaved)
            EVT_LEFT_DOWN(ChartDisplay::MouseLeftDown) EVT_LEFT_UP(ChartDisplay::MouseLeftUp) wxEND_EVENT_TABLE()

                ChartDisplay::ChartDisplay(wxWindow* parent, wxSizer& sizer, wxEvtHandler* handler,
                                           const std::string& name, int width, int height, int scalePadding,
                                           int timeStep, int stepCnt)
    : wxWindow(parent, wxNewId(), wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, wxString::FromUTF8(name)),
      Logger("ChartDisplay-" + name), m_Handler(handler), m_Timer(this, TIMER_ID)
{
    // With this style wxWidgets does not clear the background before a paint, which avoids flicker
    // but obliges paint() to cover the window itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_Geometry.width = width;
    m_Geometry.height = height;
    m_Geometry.scalePadding = scalePadding < 0 ? 25 : scalePadding;
    m_Geometry.timeStep = timeStep;
    m_Geometry.stepCnt = stepCnt;
    m_XUnit = _("ms");
    const wxSize size(std::max(width, 0), std::max(height, 0));
    SetSize(size);
    SetMinSize(size);
    // Also above and below, so that a row's frame is not covered.
    sizer.Add(this, 0, wxALL, 5);
    m_ChartBitmap = makeSurface(width, height);
    m_Timer.Start(100);
    Refresh();
}

ChartDisplay::~ChartDisplay()
{
    // The scales are let go while the rest of the window still exists, because their series look
    // up the frozen state through the scale's parent.
    while (!m_Scales.empty())
        m_Scales.erase(m_Scales.begin());
    m_ChartBitmap = wxBitmap();
    if (m_Timer.IsRunning())
        m_Timer.Stop();
}

// The scale count goes into the geometry first, since the area and the time per pixel are read
// from it afterwards. Earlier scales get the new time per pixel too, as all share one time axis.
void ChartDisplay::AddScale(const std::shared_ptr<ChartScale>& scale)
{
    m_Scales.push_back(scale);
    m_Geometry.scaleCount = static_cast<int>(m_Scales.size());
    m_AreaWidth = m_Geometry.areaWidth();
    m_AreaHeight = m_Geometry.areaHeight();
    for (const auto& s : m_Scales)
        s->setPixelStepX(getTimePixelStep());
    scale->setPixelStepY(m_AreaHeight != 0 ? (scale->getEnd() - scale->getStart()) / m_AreaHeight : 0.0);
}

void ChartDisplay::updateDisplay() { logf(LL_DEBUG, "updateDisplay() called.\n"); }

void ChartDisplay::timeoutDisplay() { logf(LL_DEBUG, "timeoutDisplay() called.\n"); }

void ChartDisplay::OnTimer(wxTimerEvent&)
{
    // A paint longer than the period (a huge history) waits as long again
    // before the next, so that the window's own events still get their turn.
    if (std::chrono::steady_clock::now() - m_LastPaintEnd < m_LastPaintTime)
        return;
    for (const auto& scale : m_Scales)
        if (scale->isRedrawNeeded()) {
            Refresh(false);
            return;
        }
}

void ChartDisplay::OnPaint(wxPaintEvent&)
{
    const auto start = std::chrono::steady_clock::now();
    // wxWidgets requires a wxPaintDC in the paint handler even if nothing is drawn; on Windows the
    // area would otherwise stay invalid and paint events would keep coming.
    wxPaintDC dc(this);
    paint(dc);
    m_LastPaintEnd = std::chrono::steady_clock::now();
    m_LastPaintTime = m_LastPaintEnd - start;
}

void ChartDisplay::paint(wxDC& window)
{
    if (m_Stopped) {
        // The frozen picture, with the pointer line and read-out of the last motion.
        if (m_ChartBitmap.IsOk())
            window.DrawBitmap(m_ChartBitmap, 0, 0, false);
        drawOverlay(window);
        drawLegend(window);
        return;
    }
    // A requested freeze still renders one last live picture, which then stays on screen until the
    // button is released. The request is cleared here so that it is carried out once.
    const bool completesFreeze = m_StopRequested;
    m_StopRequested = false;
    renderChart();
    if (m_ChartBitmap.IsOk())
        window.DrawBitmap(m_ChartBitmap, 0, 0, false);
    drawLegend(window);
    if (completesFreeze) {
        // An artificial motion makes MouseMotion() build the frozen read-out without waiting for
        // the pointer to move. It is queued, so it runs after m_Stopped is set below; QueueEvent
        // takes ownership of the event, which is why it is not deleted here.
        auto* motion = new wxMouseEvent(wxEVT_MOTION);
        motion->SetPosition(wxPoint(0, 0));
        motion->SetEventObject(this);
        motion->SetId(GetId());
        GetEventHandler()->QueueEvent(motion);
        m_Stopped = true;
    }
}

// Layers are painted from back to front: borders and time axis, then for each scale its axis,
// grid, base line and series. If no bitmap can be made it returns, and the next live paint tries
// again.
void ChartDisplay::renderChart()
{
    if (!m_ChartBitmap.IsOk())
        m_ChartBitmap = makeSurface(m_Geometry.width, m_Geometry.height);
    if (!m_ChartBitmap.IsOk())
        return;
    wxMemoryDC dc(m_ChartBitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    DrawBorders(dc);
    DrawXAxis(dc);
    const g::ChartGeometry& geo = m_Geometry;
    const wxRect plot(geo.borderLeft(), geo.borderTop, geo.plotWidth(), geo.plotHeight());
    for (size_t i = 0; i < m_Scales.size(); ++i) {
        ChartScale& scale = *m_Scales[i];
        scale.drawScale(geo.height - geo.borderBottom, geo.borderTop, geo.borderBottom, geo.axisX(static_cast<int>(i)),
                        dc);
        scale.drawGrid(dc);
        scale.drawBase(dc);
        // Without a time axis (no plotting width) the series have nowhere to go.
        if (getTimePixelStep() > 0 && plot.height > 0) {
            // Trimming comes first, because it moves the left edge against which the samples are
            // then placed.
            scale.cleanUpSignals(geo.plotWidth());
            scale.drawSignals(plot, dc);
        }
    }
    // Released from the context so that paint() can draw the finished bitmap to the window.
    dc.SelectObject(wxNullBitmap);
}

void ChartDisplay::DrawBorders(wxDC& dc)
{
    const g::ChartGeometry& geo = m_Geometry;
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_LONG_DASH));
    const int bottom = geo.height - geo.borderBottom, right = geo.width - geo.borderRight;
    dc.DrawLine(0, geo.borderTop, geo.width, geo.borderTop);
    dc.DrawLine(0, bottom, geo.width, bottom);
    dc.DrawLine(right, 0, right, geo.height);
}

void ChartDisplay::DrawXAxis(wxDC& dc)
{
    const g::ChartGeometry& geo = m_Geometry;
    const int bottom = geo.height - geo.borderBottom;
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
    dc.SetFont(axisFont());
    dc.SetTextForeground(*wxBLACK);
    // Labels that would overlap the one before are left out (a long step count).
    const auto ticks = g::chartTimeTicks(geo);
    int labelEnd = INT32_MIN;
    for (size_t i = 0; i < ticks.size(); ++i) {
        const g::TimeTick& tick = ticks[i];
        dc.DrawLine(tick.x, geo.borderTop, tick.x, bottom + 3);
        const wxString label(tick.label);
        wxCoord lw = 0, lh = 0;
        dc.GetTextExtent(label, &lw, &lh);
        const int x = tick.x - lw / 2;
        // The last tick keeps its label even if it overlaps. With labels 20 wide, one at tick 100
        // spans 90 to 110 and blocks up to 112, so a tick at 115, whose label would start at 105,
        // gets only its line.
        if (x < labelEnd && i + 1 < ticks.size())
            continue;
        dc.DrawText(label, x, bottom + 3);
        labelEnd = x + lw + 2;
    }
    dc.SetFont(*wxSMALL_FONT);
    dc.DrawText(m_XUnit, geo.width - geo.borderRight + 10, bottom + 5);
}

// Drawn on the window and not into the chart bitmap, so the pointer line can move without leaving
// traces in the frozen picture. An empty text means there is no pointer to show.
void ChartDisplay::drawOverlay(wxDC& window)
{
    if (m_PointerText.empty())
        return;
    window.SetPen(*wxBLACK_PEN);
    window.SetFont(*wxNORMAL_FONT);
    window.SetTextForeground(*wxBLACK);
    window.DrawLine(m_Pointer.x, m_Geometry.borderTop, m_Pointer.x, m_Geometry.height - m_Geometry.borderBottom);
    window.DrawText(m_PointerText, m_Pointer.x + 5, m_Pointer.y + 5);
}

void ChartDisplay::drawLegend(wxDC& window)
{
    // Before the first pointer motion there is no legend to show.
    if (m_LegendBitmap.IsOk())
        window.DrawBitmap(m_LegendBitmap, m_Geometry.borderLeft() + 10,
                          m_Geometry.height - m_Geometry.borderBottom + 20, false);
}

// Rebuilds the legend on each motion. A frozen chart reads each series at the pointer's time; a
// live one just converts the pointer's height into a value on each scale, so series sharing a
// scale show the same number.
void ChartDisplay::MouseMotion(wxMouseEvent& event)
{
    const g::ChartGeometry& geo = m_Geometry;
    const int px = event.GetX(), py = event.GetY();
    const bool inside = geo.borderLeft() <= px && px <= geo.width - geo.borderRight;
    // Time back from the right border: at 2 ms per pixel, a pointer 150 pixels left of it gives
    // 300.
    const double dt = inside ? getTimePixelStep() * (geo.width - geo.borderRight - px) : -1.0;
    m_LegendTexts.clear();
    m_LegendBitmap = makeSurface(m_AreaWidth, m_AreaHeight);
    std::unique_ptr<wxMemoryDC> legend;
    if (m_LegendBitmap.IsOk()) {
        legend = std::make_unique<wxMemoryDC>(m_LegendBitmap);
        legend->SetFont(*wxSMALL_FONT);
        legend->SetBackground(*wxWHITE_BRUSH);
        legend->Clear();
        legend->SetTextBackground(*wxLIGHT_GREY);
    }
    int c = 0;
    for (const auto& scale : m_Scales) {
        const wxString unit = wxString::FromUTF8(scale->getScaleUnit());
        for (int k = 0; k < scale->getSignalCnt(); ++k) {
            const auto series = scale->getSignalAt(k);
            bool noValue = false;
            double value = -1.0;
            if (m_Stopped) {
                // The right border lies stepCnt * timeStep after the left edge. With 10 steps of
                // 100 and dt = 300, t is the left edge plus 700. The series answer from their
                // frozen copies here.
                const Time t = series->getOffsetX() + static_cast<double>(geo.stepCnt) * geo.timeStep - dt;
                const auto before = series->getValueBefore(t);
                const auto after = series->getValueAfter(t);
                if (!before || !after || before->invalid || after->invalid)
                    noValue = true;
                else
                    value = series->interpolate(before, after, t).sampleValue;
            } else if (geo.borderTop < py && py < geo.height - geo.borderBottom) {
                // Rows count downwards, so the distance is taken from the bottom border. With a
                // start of 0, 0.5 per pixel, the border at 220 and the pointer at 120, the value
                // is 50.
                value = scale->getStart() + scale->getPixelStepY() * (geo.height - geo.borderBottom - py);
            } else {
                noValue = true;
            }
            const wxString text =
                noValue ? wxString::Format("--- %s  ", unit) : wxString::Format("%.2lf %s  ", value, unit);
            m_LegendTexts.push_back(text);
            if (legend) {
                wxCoord w = 0, h = 0;
                legend->GetTextExtent(text, &w, &h);
                // c adds up the widths from the right, so the first series stands at the right end
                // and later ones to its left.
                c += w + 5;
                legend->SetTextForeground(colourOr(series->getColor(), *wxBLACK));
                legend->DrawText(text, m_AreaWidth - c, h + 2);
            }
        }
    }
    // Must be released before drawLegend() paints the bitmap to the window.
    if (legend)
        legend->SelectObject(wxNullBitmap);
    if (m_Stopped) {
        m_PointerText = inside ? wxString::Format("- %.2lf %s  ", dt, m_XUnit) : wxString::Format("--- %s  ", m_XUnit);
        m_Pointer = wxPoint(px, py);
    } else {
        // An empty text keeps drawOverlay() from showing an old pointer line when the chart is
        // next frozen.
        m_PointerText.clear();
    }
    Refresh(false);
}

void ChartDisplay::MouseEntered(wxMouseEvent& event)
{
    m_MouseInside = true;
    event.Skip();
}

void ChartDisplay::MouseLeaved(wxMouseEvent& event)
{
    m_MouseInside = false;
    event.Skip();
}

// Copies all histories before asking for the freeze, so the copies are ready when paint() sets
// m_Stopped and the series start answering from them.
void ChartDisplay::MouseLeftDown(wxMouseEvent& event)
{
    if (!m_MouseInside)
        return;
    event.Skip();
    for (const auto& scale : m_Scales)
        for (int k = 0; k < scale->getSignalCnt(); ++k)
            scale->getSignalAt(k)->copyAtStop();
    m_StopRequested = true;
    SetCursor(wxCursor(wxCURSOR_CROSS));
}

// Clearing the request as well cancels a freeze that no paint has completed yet, as with a quick
// click. The live histories were filled all along, so the chart resumes with the samples that
// arrived meanwhile.
void ChartDisplay::MouseLeftUp(wxMouseEvent& event)
{
    m_Stopped = false;
    m_StopRequested = false;
    event.Skip();
    SetCursor(wxCursor(wxCURSOR_ARROW));
}

} // namespace tarnix::suite::modules::signals
