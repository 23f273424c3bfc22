// The time chart built from layouts: series histories on a set tick,
// trimming, neighbour search and interpolation, the freeze by mouse events,
// probes of the drawn chart, bad layouts and a fast producer.
#include "suite/signals/dashboard/tests/dashboard_fixture.h"

#include <wx/dcmemory.h>
#include <wx/sizer.h>

#include <w32/clock.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "suite/signals/dashboard/ChartDisplay.h"

namespace dashtest {
namespace {

using tarnix::time::Time;

// The millisecond tick held where the test sets it, starting 10 s back, so
// that the real one has passed it when it is given back at the end (time
// then never runs backwards for what follows).
class SetTick {
public:
    SetTick()
    {
        s_Now = GetTickCount64() - 10000;
        W32SetTickSource(&now);
    }
    ~SetTick()
    {
        while (GetRealTick() < s_Now)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        W32SetTickSource(nullptr);
    }
    void step(ULONGLONG ms) { s_Now += ms; }

private:
    static ULONGLONG now() { return s_Now; }
    static ULONGLONG GetRealTick()
    {
        return static_cast<ULONGLONG>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    static inline std::atomic<ULONGLONG> s_Now{0};
};

class ChartTest : public DashboardTest {
protected:
    // A chart 500 x 290 with one scale of padding 25, 100 ms x 10 steps.
    std::string chart(int i, double start = 0, double end = 100, double step = 25)
    {
        const std::string key = "signals_layout.chart_display[" + std::to_string(i) + "]";
        project.store(key + ".name", "C" + std::to_string(i));
        project.store(key + ".width", 500);
        project.store(key + ".height", 290);
        project.store(key + ".scale_padding", 25);
        project.store(key + ".time_step", 100);
        project.store(key + ".step_cnt", 10);
        project.store(key + ".scale[0].start", static_cast<int>(start));
        project.store(key + ".scale[0].end", static_cast<int>(end));
        project.store(key + ".scale[0].step", static_cast<int>(step));
        project.store(key + ".scale[0].source[0].name", "Engine:Speed");
        project.store(key + ".scale[0].source[0].color", "blue");
        return key;
    }
    ChartDisplay* theChart(size_t i = 0) { return displaysOf<ChartDisplay>(dashboard).at(i); }
    std::shared_ptr<ChartSignal> series(ChartDisplay* c, int scale = 0, int k = 0)
    {
        return c->getScaleAt(scale)->getSignalAt(k);
    }
    wxImage render(ChartDisplay* c)
    {
        c->renderChart();
        return c->chartBitmap().ConvertToImage();
    }
    void mouse(ChartDisplay* c, wxEventType type, int x = 0, int y = 0)
    {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(x, y));
        event.SetEventObject(c);
        c->GetEventHandler()->ProcessEvent(event);
    }
    void paint(ChartDisplay* c)
    {
        wxBitmap window(500, 290);
        wxMemoryDC dc(window);
        c->paint(dc);
    }
    double at(const Time& t, const Time& t0) { return t - t0; }
};

TEST_F(ChartTest, GeometryAndTheGapsOfANewSeries)
{
    SetTick tick;
    chart(0);
    const Time t0;
    open();
    ChartDisplay* c = theChart();
    EXPECT_EQ(c->GetSize(), wxSize(500, 290));
    EXPECT_EQ(c->getChartBorderLeft(), 25);
    EXPECT_EQ(c->getAreaWidth(), 425);
    EXPECT_EQ(c->getAreaHeight(), 200);
    EXPECT_DOUBLE_EQ(c->getTimePixelStep(), 1000.0 / 435);
    EXPECT_DOUBLE_EQ(c->getScaleAt(0)->getPixelStepX(), 1000.0 / 435);
    auto s = series(c);
    EXPECT_EQ(s->getColor(), *wxBLUE);
    EXPECT_EQ(s->getYUnit(), "km/h");
    EXPECT_TRUE(s->showLine());
    const auto values = s->getValues();
    ASSERT_EQ(values.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(values[i].invalid);
        EXPECT_EQ(at(values[i].sampleTime, t0), -100.0 * (10 - i));
    }
    EXPECT_EQ(at(s->getOffsetX(), t0), -1000.0);
    EXPECT_EQ(at(s->getLastErasedValue().sampleTime, t0), -1000.0);
    // Nothing real yet: neither a marker nor a line.
    const wxImage image = render(c);
    int blue = 0;
    for (int y = 40; y < 240; ++y)
        for (int x = 26; x < 460; ++x)
            blue += pixelAt(image, x, y) == *wxBLUE;
    EXPECT_EQ(blue, 0);
}

TEST_F(ChartTest, TrimmingKeepsTheLastErasedSampleOnTheLeftEdge)
{
    SetTick tick;
    chart(0);
    const Time t0;
    open();
    auto s = series(theChart());
    tick.step(100);
    signal("Engine:Speed")->updateValue(10.0);
    tick.step(400);
    signal("Engine:Speed")->updateValue(20.0);
    s->cleanUpVector(1000);
    // Newest at +500: gaps down to -500 leave; the last one gone is the edge.
    EXPECT_EQ(at(s->getOffsetX(), t0), -500.0);
    EXPECT_EQ(at(s->getLastErasedValue().sampleTime, t0), -500.0);
    EXPECT_EQ(s->getValueCnt(), 6);
    tick.step(1000);
    signal("Engine:Speed")->updateValue(30.0);
    s->cleanUpVector(1000);
    // The sample at +500 sits on the left edge of the kept one at +1500.
    EXPECT_EQ(at(s->getOffsetX(), t0), 500.0);
    const VALUE edge = s->getLastErasedValue();
    EXPECT_FALSE(edge.invalid);
    EXPECT_EQ(edge.sampleValue, 20.0);
    ASSERT_EQ(s->getValueCnt(), 1);
    const wxRect plot(25, 40, 435, 200);
    EXPECT_EQ(s->Value2Point(edge, plot).x, 25);
    // A value further than the window after the one before empties the history.
    tick.step(5000);
    signal("Engine:Speed")->updateValue(40.0);
    s->cleanUpVector(1000);
    EXPECT_FALSE(s->hasValues());
    EXPECT_EQ(s->getLastErasedValue().sampleValue, 40.0);
    // A time-out adds a gap.
    signal("Engine:Speed")->updateTimeout();
    EXPECT_TRUE(s->getLastValue().invalid);
}

TEST_F(ChartTest, NeighboursInterpolationAndPoints)
{
    SetTick tick;
    chart(0);
    const Time t0;
    open();
    auto s = series(theChart());
    s->cleanUpVector(-1); // drop the construction gaps
    ASSERT_FALSE(s->hasValues());
    for (double v : {10.0, 20.0, 20.0, 40.0}) {
        tick.step(100);
        signal("Engine:Speed")->updateValue(v);
    }
    // Samples at +100 (10), +200 (20), +300 (20), +400 (40).
    auto before = s->getValueBefore(t0 + 150);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->sampleValue, 10.0);
    EXPECT_EQ(s->getValueBefore(t0)->sampleValue, 10.0); // before all: the oldest
    EXPECT_FALSE(s->getValueBefore(t0 + 450));
    auto after = s->getValueAfter(t0 + 150);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->sampleValue, 20.0);
    EXPECT_EQ(s->getValueAfter(t0 + 450)->sampleValue, 40.0); // after all: the newest
    EXPECT_FALSE(s->getValueAfter(t0 + 50));
    EXPECT_EQ(s->interpolate(before, after, t0 + 150).sampleValue, 15.0);
    // Equal values: the first sample as it is, with its own time.
    const VALUE same = s->interpolate(s->getValueAt(1), s->getValueAt(2), t0 + 250);
    EXPECT_EQ(at(same.sampleTime, t0), 200.0);
    EXPECT_FALSE(same.invalid);
    EXPECT_TRUE(s->interpolate(std::nullopt, after, t0 + 150).invalid);
    // Two values at one moment: the later one.
    VALUE a{false, 1.0, t0}, b{false, 3.0, t0};
    EXPECT_EQ(s->interpolate(a, b, t0).sampleValue, 3.0);
    // Points: the left edge, the bottom (start) and the top (end) of the area.
    ChartScale& scale = *theChart()->getScaleAt(0);
    scale.setPixelStepY(0.5);
    scale.setPixelStepX(2.0);
    const wxRect plot(25, 40, 435, 200);
    const Time edge = s->getOffsetX();
    EXPECT_EQ(s->Value2Point({false, 0.0, edge}, plot), wxPoint(25, 240));
    EXPECT_EQ(s->Value2Point({false, 100.0, edge + 870}, plot), wxPoint(460, 40));
}

TEST_F(ChartTest, FreezeByMouseAndTheReadOut)
{
    SetTick tick;
    chart(0);
    open();
    ChartDisplay* c = theChart();
    auto s = series(c);
    for (int i = 0; i < 5; ++i) {
        tick.step(100);
        signal("Engine:Speed")->updateValue(50.0);
    }
    paint(c);
    // Live: the legend shows the pointer's height in the scale's units.
    mouse(c, wxEVT_MOTION, 200, 140);
    ASSERT_EQ(c->legendTexts().size(), 1u);
    EXPECT_EQ(c->legendTexts()[0], "50.00 km/h  ");
    EXPECT_TRUE(c->pointerText().empty());
    mouse(c, wxEVT_MOTION, 200, 20);
    EXPECT_EQ(c->legendTexts()[0], "--- km/h  ");
    // A press outside the window's knowledge of the pointer does nothing.
    mouse(c, wxEVT_LEFT_DOWN, 200, 140);
    EXPECT_FALSE(c->isStopped());
    // A short click stays live.
    mouse(c, wxEVT_ENTER_WINDOW, 200, 140);
    mouse(c, wxEVT_LEFT_DOWN, 200, 140);
    EXPECT_TRUE(c->isStopped());
    mouse(c, wxEVT_LEFT_UP, 200, 140);
    paint(c);
    EXPECT_FALSE(c->frozen());
    EXPECT_FALSE(c->isStopped());
    // Press, paint: frozen; the queued motion at (0, 0) reads "--- ms".
    mouse(c, wxEVT_LEFT_DOWN, 200, 140);
    paint(c);
    EXPECT_TRUE(c->frozen());
    suitetest::pump();
    EXPECT_EQ(c->pointerText(), "--- ms  ");
    EXPECT_EQ(c->pointerPosition(), wxPoint(0, 0));
    // Samples arriving now do not reach the frozen copy.
    tick.step(100);
    signal("Engine:Speed")->updateValue(90.0);
    // At the right border: 0 ms back.
    mouse(c, wxEVT_MOTION, 460, 100);
    EXPECT_EQ(c->pointerText(), "- 0.00 ms  ");
    // 87 pixels (200 ms) back: between frozen samples of 50.
    mouse(c, wxEVT_MOTION, 460 - 87, 100);
    EXPECT_EQ(c->pointerText(), wxString::Format("- %.2lf ms  ", 87 * 1000.0 / 435));
    ASSERT_EQ(c->legendTexts().size(), 1u);
    EXPECT_EQ(c->legendTexts()[0], "50.00 km/h  ");
    // 700 ms back lies among the construction gaps.
    mouse(c, wxEVT_MOTION, 460 - 305, 100);
    EXPECT_EQ(c->pointerText(), wxString::Format("- %.2lf ms  ", 305 * 1000.0 / 435));
    EXPECT_EQ(c->legendTexts()[0], "--- km/h  ");
    // A frozen paint shows the frozen picture and the pointer line.
    wxBitmap window(500, 290);
    {
        wxMemoryDC dc(window);
        c->paint(dc);
    }
    EXPECT_EQ(pixelAt(window.ConvertToImage(), 155, 120), *wxBLACK);
    mouse(c, wxEVT_LEFT_UP, 155, 100);
    EXPECT_FALSE(c->frozen());
    EXPECT_FALSE(c->isStopped());
}

TEST_F(ChartTest, MarkersEdgeTrianglesAndTheZeroLine)
{
    SetTick tick;
    const std::string key = chart(0, -50, 50, 25);
    project.store(key + ".scale[0].drawBase", true);
    project.store(key + ".scale[0].drawGrid", true);
    open();
    ChartDisplay* c = theChart();
    auto s = series(c);
    tick.step(300);
    signal("Engine:Speed")->updateValue(80.0); // above the end
    const wxImage image = render(c);
    const wxRect plot(25, 40, 435, 200);
    const auto values = s->getValues();
    const wxPoint up = s->Value2Point(values.back(), plot);
    EXPECT_LT(up.y, 40);
    EXPECT_EQ(pixelAt(image, up.x, 41), *wxBLUE); // the triangle at the top edge
    EXPECT_EQ(pixelAt(image, up.x, 46), *wxBLUE); // its stem
    EXPECT_EQ(pixelAt(image, up.x + 2, 50), *wxWHITE);
    // The zero line from the window's left edge, with its arrow head.
    EXPECT_EQ(pixelAt(image, 2, 140), *wxBLACK);
    EXPECT_EQ(pixelAt(image, 300, 140), *wxBLACK);
    EXPECT_EQ(pixelAt(image, 8, 141), *wxBLACK);
    // The grid line on the zero line is left out; the others are dotted.
    int dotted = 0;
    for (int x = 30; x < 450; ++x)
        dotted += pixelAt(image, x, 190).Red() < 0x80; // the dots are drawn nearly black
    EXPECT_GT(dotted, 50);
    EXPECT_LT(dotted, 400);
}

TEST_F(ChartTest, ValuesBelowTheStartPointDown)
{
    SetTick tick;
    chart(0, 100, 200, 25);
    open();
    ChartDisplay* c = theChart();
    tick.step(300);
    signal("Engine:Speed")->updateValue(20.0);
    const wxImage image = render(c);
    const auto values = series(c)->getValues();
    const wxPoint down = series(c)->Value2Point(values.back(), wxRect(25, 40, 435, 200));
    EXPECT_GT(down.y, 240);
    EXPECT_EQ(pixelAt(image, down.x, 238), *wxBLUE);
    EXPECT_EQ(pixelAt(image, down.x, 234), *wxBLUE);
}

TEST_F(ChartTest, ScalesWithoutARangeDrawTheirAxisAndEnd)
{
    chart(0, 0, 100, 0);
    chart(1, 100, 100, 10);
    chart(2, 100, 0, -10);
    open();
    ASSERT_EQ(displaysOf<ChartDisplay>(dashboard).size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const wxImage image = render(theChart(i));
        // The axis at x = 25 and both end ticks.
        EXPECT_EQ(pixelAt(image, 25, 100), *wxBLACK);
        EXPECT_EQ(pixelAt(image, 22, 40), *wxBLACK);
        EXPECT_EQ(pixelAt(image, 22, 240), *wxBLACK);
    }
}

TEST_F(ChartTest, BadLayoutsAreSkippedClampedOrDiscarded)
{
    project.store("signals_layout.chart_display[0].name", "zero");
    project.store("signals_layout.chart_display[0].scale[0].source[0].name", "Engine:Speed");
    const std::string big = chart(1);
    project.store(big + ".width", 100000);
    project.store(big + ".step_cnt", 1 << 30);
    const std::string none = chart(2);
    project.store(none + ".scale[0].source[0].name", "Nope");
    const std::string second = chart(3);
    project.store(second + ".scale[0].source[0].name", "Nope");
    project.store(second + ".scale[1].source[0].name", "Pulse:Gear");
    project.store("signals_layout.display[0].source.name", "Engine:Speed");
    wxTEST_DIALOG(open(), answerWarning(0), answerWarning(0));
    EXPECT_TRUE(capture.has("{DisplayFactory} Chart_Display-zero: width 0, height 0, time step 0 and step count 0 "
                            "must be positive.\n"));
    EXPECT_TRUE(capture.has("{DisplayFactory} Couldn't create ChartDisplay-C2 (Element), no such signal 'Nope'.\n"));
    EXPECT_TRUE(capture.has("{DisplayFactory} Chart_Display-C2: No valid signals found.\n"));
    auto charts = displaysOf<ChartDisplay>(dashboard);
    ASSERT_EQ(charts.size(), 2u);
    EXPECT_EQ(charts[0]->getWidth(), 4096);
    EXPECT_EQ(charts[0]->getStepCnt(), 1000000);
    EXPECT_EQ(series(charts[0])->getValueCnt(), 1000000);
    EXPECT_EQ(charts[1]->getScaleCount(), 1);
    EXPECT_EQ(series(charts[1])->getSignal()->getName(), "Gear");
    EXPECT_EQ(displaysOf<ValueDisplay>(dashboard).size(), 1u);
    // Only the two charts kept are windows of the panel; the sizer holds no discarded one.
    int chartItems = 0;
    for (wxSizerItem* item : dashboard->m_sizerContent->GetChildren())
        chartItems += item->IsWindow() && dynamic_cast<ChartDisplay*>(item->GetWindow());
    EXPECT_EQ(chartItems, 2);
    dashboard->m_sizerContent->Layout();
}

TEST_F(ChartTest, CancelAtAChartSourceStopsTheBuildWithoutAChart)
{
    const std::string key = chart(0);
    project.store(key + ".scale[0].source[1].name", "Nope");
    project.store("signals_layout.display[0].source.name", "Engine:Speed");
    wxTEST_DIALOG(open(), answerWarning(2));
    EXPECT_TRUE(displaysOf<ChartDisplay>(dashboard).empty());
    EXPECT_TRUE(displaysOf<ValueDisplay>(dashboard).empty());
    for (wxSizerItem* item : dashboard->m_sizerContent->GetChildren())
        EXPECT_FALSE(item->IsWindow() && dynamic_cast<ChartDisplay*>(item->GetWindow()));
    dashboard->m_sizerContent->Layout();
}

// A producer at about 10 kHz while the chart paints, freezes and goes live
// (run it in a TSan build for races); CHART_PRODUCER_SECONDS sets the length.
TEST_F(ChartTest, FastProducerWhilePaintingAndFreezing)
{
    chart(0);
    open();
    ChartDisplay* c = theChart();
    const char* env = std::getenv("CHART_PRODUCER_SECONDS");
    const auto length = std::chrono::seconds(env ? std::atoi(env) : 10);
    std::atomic<bool> stop{false};
    std::atomic<long> produced{0};
    auto speed = signal("Engine:Speed");
    std::thread producer([&] {
        auto next = std::chrono::steady_clock::now();
        for (long i = 0; !stop; ++i) {
            speed->updateValue(static_cast<double>(i % 100));
            produced = i + 1;
            next += std::chrono::microseconds(100);
            std::this_thread::sleep_until(next);
        }
    });
    const auto end = std::chrono::steady_clock::now() + length;
    mouse(c, wxEVT_ENTER_WINDOW, 200, 100);
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        paint(c);
        if (round % 5 == 0)
            mouse(c, wxEVT_LEFT_DOWN, 200, 100);
        if (round % 5 == 2)
            mouse(c, wxEVT_MOTION, 300, 120);
        if (round % 5 == 3)
            mouse(c, wxEVT_LEFT_UP, 200, 100);
        suitetest::runLoopFor(std::chrono::milliseconds(20));
    }
    stop = true;
    producer.join();
    EXPECT_GT(produced.load(), 1000);
    paint(c);
    // Held to the window: about a second of samples at 10 kHz at most.
    EXPECT_LT(series(c)->getValueCnt(), 20000);
}

} // namespace
} // namespace dashtest
