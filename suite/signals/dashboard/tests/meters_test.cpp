// The bar meter and the needle gauge built from layouts: the factory's
// defaults and the drawn surfaces, probed pixel by pixel (never glyphs).
#include "suite/signals/dashboard/tests/dashboard_fixture.h"

#include "suite/signals/dashboard/Meters.h"
#include "suite/signals/layouter/LayouterGui.h"
#include "suite/signals/layouter/PropertyControls.h"

#include <wx/toolbar.h>
#include <wx/treectrl.h>

namespace dashtest {
namespace {

class MeterTest : public DashboardTest {
protected:
    // A level meter on Engine:Speed, 50 x 160, limits 0 to 100, red on white.
    std::string levelMeter(int i, bool vertical, bool inverted)
    {
        const std::string key = "signals_layout.level_meter[" + std::to_string(i) + "]";
        project.store(key + ".source.name", "Engine:Speed");
        project.store(key + ".upper_limit", 100);
        project.store(key + ".foreground", "red");
        project.store(key + ".background", "white");
        project.store(key + ".vertical", vertical);
        project.store(key + ".fillorientation", inverted);
        return key;
    }
    wxImage levelSurface(LevelMeterDisplay* m)
    {
        m->paintSurface();
        return m->surface().ConvertToImage();
    }
};

TEST_F(MeterTest, LevelMeterDefaultsOfTheFactory)
{
    project.store("signals_layout.level_meter[0].source.name", "Engine:Speed");
    levelMeter(1, true, true);
    open();
    auto meters = displaysOf<LevelMeterDisplay>(dashboard);
    ASSERT_EQ(meters.size(), 2u);
    LevelMeterDisplay* m = meters[0];
    EXPECT_EQ(m->lower(), 0);
    EXPECT_EQ(m->upper(), 0);
    EXPECT_EQ(m->level(), 0);
    EXPECT_FALSE(m->drawsTexts());
    EXPECT_FALSE(m->inverted());
    EXPECT_TRUE(m->showsBorder());
    EXPECT_TRUE(m->vertical());
    EXPECT_EQ(m->textPosition(), 0);
    EXPECT_EQ(m->tickCount(), 0);
    EXPECT_EQ(m->dimensions(), wxSize(50, 160));
    EXPECT_EQ(m->GetSize(), wxSize(50, 160));
    EXPECT_EQ(m->unit(), "km/h");
    EXPECT_EQ(m->borderColour(), *wxBLUE);
    EXPECT_EQ(m->foregroundColour(), *wxBLUE);
    EXPECT_FALSE(m->backgroundColour().IsOk()); // "light_grey" names no colour
    EXPECT_TRUE(meters[1]->inverted());
    // Equal limits draw the border and an empty bar.
    const wxImage image = levelSurface(m);
    const wxColour panel = dashboard->m_panelContent->GetBackgroundColour();
    EXPECT_EQ(pixelAt(image, 25, 150), panel);
    EXPECT_EQ(pixelAt(image, 0, 80), *wxBLUE);
}

TEST_F(MeterTest, MeterAsTheLayoutEditorWritesItShowsItsBar)
{
    // The editor writes every key, the colours of a new meter as empty texts.
    const std::string key = "signals_layout.level_meter[0]";
    project.store(key + ".source.name", "Engine:Speed");
    project.store(key + ".upper_limit", 100);
    for (const char* colour : {".foreground", ".background"})
        project.store(key + colour, "");
    open();
    auto meters = displaysOf<LevelMeterDisplay>(dashboard);
    ASSERT_EQ(meters.size(), 1u);
    EXPECT_EQ(meters[0]->foregroundColour(), *wxBLUE);
    signal("Engine:Speed")->updateValue(50.0);
    redraw();
    const wxImage image = levelSurface(meters[0]);
    const wxColour panel = dashboard->m_panelContent->GetBackgroundColour();
    EXPECT_EQ(pixelAt(image, 25, 150), *wxBLUE); // inside the bar
    EXPECT_EQ(pixelAt(image, 25, 40), panel); // above it
}

// The layout editor with the members a person reaches in reach.
struct MeterEditor : SignalLayouter_dialog {
    using SignalLayouter_dialog::m_buttonOk;
    using SignalLayouter_dialog::m_scrolledProperties;
    using SignalLayouter_dialog::m_treeCtrl;
    using SignalLayouter_dialog::SignalLayouter_dialog;
};

TEST_F(MeterTest, ANewMeterOfTheLayoutEditorShowsItsBar)
{
    // Made in the editor as a person makes it, by the pointer: the tools
    // "Append new row" and "Append new level meter display", a signal picked
    // in the meter's list, Yes to loading its default values, Ok.
    wxEvtHandler closed;
    auto* editor = new MeterEditor(nullptr, &closed, project, manager);
    wxWeakRef<wxWindow> editorAlive = editor;
    editor->initialize();
    editor->Show();
    suitetest::settle();
    wxTreeCtrl* tree = editor->m_treeCtrl;
    ASSERT_TRUE(suitetest::clickTool(editor->GetToolBar(), ID_NEW_ROW));
    ASSERT_TRUE(suitetest::pumpUntil([&] { return tree->GetCount() == 2; })) << tree->GetCount();
    ASSERT_TRUE(suitetest::clickTool(editor->GetToolBar(), ID_NEW_LEVEL_METER));
    SignalComboBox* combo = nullptr;
    ASSERT_TRUE(suitetest::pumpUntil([&] {
        combo = dynamic_cast<SignalComboBox*>(editor->m_scrolledProperties->FindWindow("source[0]"));
        return combo && combo->IsShownOnScreen();
    }));
    EXPECT_EQ(tree->GetCount(), 3u);
    suitetest::screenshot(editor, "layouter_new_level_meter_added");
    {
        suitetest::ClickAnswers yes({{wxID_YES, "Load default values from signal?"}}, "layouter_load_defaults");
        ASSERT_TRUE(suitetest::pickEntry(combo, "Engine:Speed"));
        ASSERT_TRUE(suitetest::pumpUntil([&] { return yes.done(); }));
    }
    suitetest::settle();
    suitetest::screenshot(editor, "layouter_new_level_meter");
    suitetest::pointerClick(editor->m_buttonOk);
    ASSERT_TRUE(suitetest::pumpUntil([&] { return !editorAlive; }, std::chrono::seconds(10)));

    open();
    auto meters = displaysOf<LevelMeterDisplay>(dashboard);
    ASSERT_EQ(meters.size(), 1u);
    LevelMeterDisplay* m = meters[0];
    EXPECT_EQ(m->upper(), 65535); // the signal's limits, loaded as defaults
    EXPECT_NE(m->foregroundColour(), m->backgroundColour());
    signal("Engine:Speed")->updateValue(0.0);
    redraw();
    const wxImage empty = levelSurface(m);
    signal("Engine:Speed")->updateValue(0.71 * 65535);
    redraw();
    const wxImage full = levelSurface(m);
    ASSERT_EQ(empty.GetSize(), full.GetSize());
    int changed = 0;
    for (int y = 0; y < full.GetHeight(); ++y)
        for (int x = 0; x < full.GetWidth(); ++x)
            changed += pixelAt(empty, x, y) != pixelAt(full, x, y);
    // The bar fills 71 % of the meter; its value text alone changes a few
    // dozen pixels.
    EXPECT_GT(changed, 2000);
    dashboard->Show();
    suitetest::settle();
    suitetest::screenshot(dashboard, "dashboard_new_level_meter");
}

// Where two pictures of a size differ, leaving out their outer ring (the
// meter's border); empty when they do not.
wxRect differing(const wxImage& a, const wxImage& b, int ring)
{
    wxRect out;
    for (int y = ring; y < a.GetHeight() - ring; ++y)
        for (int x = ring; x < a.GetWidth() - ring; ++x)
            if (pixelAt(a, x, y) != pixelAt(b, x, y))
                out = out.IsEmpty() ? wxRect(x, y, 1, 1) : out.Union(wxRect(x, y, 1, 1));
    return out;
}

// Where the text lies when drawn alone on white with the room it needs: its
// whole extent.
wxSize extentOf(const wxString& text, bool vertical)
{
    wxBitmap room(400, 400);
    {
        wxMemoryDC dc(room);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetFont(*wxSMALL_FONT);
        dc.SetTextForeground(*wxBLUE);
        if (vertical)
            dc.DrawRotatedText(text, 100, 300, 90);
        else
            dc.DrawText(text, 100, 100);
    }
    const wxImage image = room.ConvertToImage();
    wxImage blank(image.GetWidth(), image.GetHeight());
    blank.SetRGB(wxRect(0, 0, blank.GetWidth(), blank.GetHeight()), 255, 255, 255);
    return differing(image, blank, 0).GetSize();
}

TEST_F(MeterTest, TextsShowWholeOverTheBarAndBesideIt)
{
    // The texts in the bar's own colour (the editor's defaults: a blue bar, a
    // blue border) on a white inside, each meter beside a twin without texts:
    // what differs between the two is the text as it shows. The value 190000
    // fills 95 % of a meter of 0 to 200000, its text lying over the bar; a
    // meter from 195000 on shows no bar and its widest text.
    struct Case {
        bool vertical;
        int position;
        int lower;
        const char* text;
        bool nearTop; // at the meter's top end (upright) or edge (lying)
    };
    const Case cases[] = {
        {true, 0, 0, "190000 km/h", true},       {true, 5, 0, "190000 km/h", false},
        {false, 0, 0, "190000 km/h", true},      {false, 5, 0, "190000 km/h", false},
        {true, 0, 195000, "195000 km/h", true},  {true, 5, 195000, "195000 km/h", false},
        {false, 0, 195000, "195000 km/h", true}, {false, 5, 195000, "195000 km/h", false},
    };
    const int n = int(std::size(cases));
    for (int i = 0; i < 2 * n; ++i) {
        const Case& c = cases[i % n];
        const std::string key = levelMeter(i, c.vertical, false);
        project.store(key + ".foreground", "blue");
        project.store(key + ".lower_limit", c.lower);
        project.store(key + ".upper_limit", c.lower + 200000);
        project.store(key + ".position", c.position);
        project.store(key + ".showtext", i < n);
    }
    // The name, in the middle of a tall meter that the bar fills.
    for (int i = 0; i < 2; ++i) {
        const std::string key = levelMeter(2 * n + i, true, false);
        project.store(key + ".foreground", "blue");
        project.store(key + ".name", "Speed");
        project.store(key + ".height", 300);
        project.store(key + ".upper_limit", 190000);
        project.store(key + ".position", 4);
        project.store(key + ".showtext", i == 0);
    }
    open();
    auto meters = displaysOf<LevelMeterDisplay>(dashboard);
    ASSERT_EQ(meters.size(), size_t(2 * n + 2));
    signal("Engine:Speed")->updateValue(190000.0);
    redraw();
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const wxImage image = levelSurface(meters[i]);
        const wxRect text = differing(image, levelSurface(meters[n + i]), 1);
        // None of the text is lost, in the bar or past the meter's end: it
        // has its whole extent, clear of the border, at the end it names.
        const wxSize whole = extentOf(c.text, c.vertical);
        EXPECT_NEAR(text.width, whole.x, 1);
        EXPECT_NEAR(text.height, whole.y, 1);
        EXPECT_GT(text.GetLeft(), 1);
        EXPECT_GT(text.GetTop(), 1);
        EXPECT_LT(text.GetRight(), image.GetWidth() - 2);
        EXPECT_LT(text.GetBottom(), image.GetHeight() - 2);
        EXPECT_EQ(text.GetTop() < 20, c.nearTop) << text.GetTop();
    }
    // The name in the bar: rows 100 to 200 hold it and nothing else.
    const wxImage named = levelSurface(meters[2 * n]), plain = levelSurface(meters[2 * n + 1]);
    const wxImage band = named.GetSubImage(wxRect(0, 100, 50, 100));
    const wxRect name = differing(band, plain.GetSubImage(wxRect(0, 100, 50, 100)), 1);
    const wxSize whole = extentOf("Speed", true);
    EXPECT_NEAR(name.width, whole.x, 1);
    EXPECT_NEAR(name.height, whole.y, 1);
    dashboard->Show();
    suitetest::settle();
    suitetest::screenshot(dashboard, "dashboard_level_meter_texts");
}

// A narrow meter with ticks and its hexadecimal value: the ticks keep clear
// of the text (they were drawn through "0xAB"). Each meter has a twin without
// ticks: what differs between the two is the ticks, and none of it lies in
// the text's rectangle.
TEST_F(MeterTest, TicksKeepClearOfTheValueText)
{
    struct Case {
        bool vertical;
        int position;
        int width;
    };
    const Case cases[] = {{true, 0, 30}, {true, 5, 24}, {false, 0, 30}, {false, 5, 30}, {true, 0, 50}};
    const int n = int(std::size(cases));
    for (int i = 0; i < 2 * n; ++i) {
        const Case& c = cases[i % n];
        const std::string key = levelMeter(i, c.vertical, false);
        project.store(key + ".upper_limit", 255);
        project.store(key + ".width", c.width);
        project.store(key + ".position", c.position);
        project.store(key + ".showtext", true);
        project.store(key + ".ticks", i < n ? 10 : 0);
    }
    signal("Engine:Speed")->setDisplay(Signal::DISPLAY_HEXADECIMAL);
    open();
    auto meters = displaysOf<LevelMeterDisplay>(dashboard);
    ASSERT_EQ(meters.size(), size_t(2 * n));
    signal("Engine:Speed")->updateValue(0xAB);
    redraw();
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const wxImage ticked = levelSurface(meters[i]), plain = levelSurface(meters[n + i]);
        const wxSize text = extentOf("0xAB km/h", c.vertical); // as it lies on the surface
        const int w = c.vertical ? ticked.GetWidth() : ticked.GetHeight();
        const int h = c.vertical ? ticked.GetHeight() : ticked.GetWidth();
        const geometry::Rect r = geometry::levelValueRect(c.position, c.vertical, w, h, c.vertical ? text.y : text.x,
                                                          c.vertical ? text.x : text.y);
        ASSERT_FALSE(differing(ticked, plain, 1).IsEmpty()) << "no ticks drawn";
        int met = 0;
        for (int y = std::max(0, r.y); y < std::min(ticked.GetHeight(), r.y + r.height); ++y)
            for (int x = std::max(0, r.x); x < std::min(ticked.GetWidth(), r.x + r.width); ++x)
                met += ticked.GetRed(x, y) != plain.GetRed(x, y) || ticked.GetGreen(x, y) != plain.GetGreen(x, y) ||
                       ticked.GetBlue(x, y) != plain.GetBlue(x, y);
        EXPECT_EQ(met, 0) << "tick pixels over the text";
    }
    dashboard->Show();
    suitetest::settle();
    suitetest::screenshot(dashboard, "dashboard_level_meter_ticks_and_hex");
}

TEST_F(MeterTest, BarExtentInEveryOrientation)
{
    levelMeter(0, true, false);
    levelMeter(1, true, true);
    levelMeter(2, false, false);
    levelMeter(3, false, true);
    open();
    auto meters = displaysOf<LevelMeterDisplay>(dashboard);
    ASSERT_EQ(meters.size(), 4u);
    EXPECT_EQ(meters[2]->GetSize(), wxSize(160, 50));
    signal("Engine:Speed")->updateValue(50.0);
    redraw();
    // Value 50: a bar of 78 pixels; along the bar first and last red pixel, then white.
    struct Probe {
        int x, y;
        bool red;
    };
    const std::vector<Probe> probes[] = {
        {{25, 81, true}, {25, 158, true}, {25, 80, false}, {25, 159, false}},
        {{25, 1, true}, {25, 78, true}, {25, 79, false}},
        {{1, 25, true}, {78, 25, true}, {79, 25, false}},
        {{81, 25, true}, {158, 25, true}, {80, 25, false}},
    };
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const wxImage image = levelSurface(meters[k]);
        EXPECT_EQ(meters[k]->level(), 79);
        for (const Probe& p : probes[k]) {
            SCOPED_TRACE(p.x * 1000 + p.y);
            const wxColour c = pixelAt(image, p.x, p.y);
            EXPECT_EQ(c, p.red ? *wxRED : (p.y == 159 ? *wxBLUE : *wxWHITE));
        }
    }
    // Full scale: the whole inside, rows 1 to 158.
    signal("Engine:Speed")->updateValue(100.0);
    redraw();
    const wxImage full = levelSurface(meters[0]);
    EXPECT_EQ(pixelAt(full, 25, 1), *wxRED);
    EXPECT_EQ(pixelAt(full, 25, 158), *wxRED);
    EXPECT_EQ(pixelAt(full, 25, 0), *wxBLUE);
    // Below the lower limit: empty.
    signal("Engine:Speed")->updateValue(0.0);
    redraw();
    EXPECT_EQ(pixelAt(levelSurface(meters[0]), 25, 158), *wxWHITE);
}

TEST_F(MeterTest, AreasColourTheBarAndMarkOnlyWithTicks)
{
    for (int i = 0; i < 2; ++i) {
        const std::string key = levelMeter(i, true, false);
        project.store(key + ".ticks", i == 0 ? 10 : 0);
        project.store(key + ".areas.area[0].color", "green");
        project.store(key + ".areas.area[0].start", 40);
        project.store(key + ".areas.area[0].stop", 60);
        project.store(key + ".areas.area[1].color", "yellow");
        project.store(key + ".areas.area[1].start", 45);
        project.store(key + ".areas.area[1].stop", 90);
    }
    open();
    auto meters = displaysOf<LevelMeterDisplay>(dashboard);
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_EQ(meters[0]->areas().at(0).colour, wxColour("GREEN"));
    signal("Engine:Speed")->updateValue(50.0);
    redraw();
    const wxImage ticked = levelSurface(meters[0]);
    const wxImage plain = levelSurface(meters[1]);
    // The first area in list order colours the bar.
    EXPECT_EQ(pixelAt(ticked, 25, 120), wxColour("GREEN"));
    EXPECT_EQ(pixelAt(plain, 25, 120), wxColour("GREEN"));
    // The stop mark of the second area at 90 (y = 160 - 142.2), above the bar.
    EXPECT_EQ(pixelAt(ticked, 3, 17), wxColour("YELLOW"));
    EXPECT_EQ(pixelAt(plain, 3, 17), *wxWHITE);
    // A tick line at 25 from x = 48 to 10.
    EXPECT_EQ(pixelAt(ticked, 30, 25), *wxBLUE);
    EXPECT_EQ(pixelAt(plain, 30, 25), *wxWHITE);
}

TEST_F(MeterTest, AngularMeterFactoryNeedleAndSector)
{
    const std::string key = "signals_layout.angular_meter[0]";
    project.store(key + ".name", "Gauge");
    project.store(key + ".source.name", "Engine:Speed");
    project.store(key + ".radius", 60);
    project.store(key + ".angle_start", 180);
    project.store(key + ".angle_end", 0);
    project.store(key + ".clockwise", true);
    project.store(key + ".lower_limit", 0);
    project.store(key + ".upper_limit", 100);
    project.store(key + ".step_size", 5.0);
    project.store(key + ".tickValDivider", 10.0);
    project.store(key + ".unit", "ignored");
    project.store(key + ".needle", "red");
    project.store(key + ".sections.section[0].color", "green");
    project.store(key + ".sections.section[0].start", 0);
    project.store(key + ".sections.section[0].stop", 50);
    const std::string plain = "signals_layout.angular_meter[1]";
    project.store(plain + ".source.name", "Pulse:Gear");
    project.store(plain + ".radius", 30);
    project.store(plain + ".unit", "rpm");
    project.store(plain + ".step_size", 10.0);
    project.store(plain + ".hideTickVal", true);
    open();
    auto gauges = displaysOf<AngularMeterDisplay>(dashboard);
    ASSERT_EQ(gauges.size(), 2u);
    AngularMeterDisplay* g = gauges[0];
    EXPECT_EQ(g->drawingSize(), wxSize(120, 120));
    EXPECT_EQ(g->unit(), "ignored"); // the layout's unit, when it has one
    EXPECT_EQ(gauges[1]->unit(), "rpm");
    EXPECT_EQ(g->needleAngle(), 180); // starts at the lower limit
    EXPECT_EQ(g->sectors().at(0).start, 180);
    EXPECT_EQ(g->sectors().at(0).stop, 90);
    EXPECT_EQ(g->GetMaxSize(), wxSize(g->crop().width, g->crop().height));
    EXPECT_EQ(g->GetMinSize(), wxSize(g->crop().width, g->crop().height));
    signal("Engine:Speed")->updateValue(50.0);
    redraw();
    g->paintSurface();
    EXPECT_EQ(g->needleAngle(), 90);
    const wxImage image = g->surface().ConvertToImage();
    EXPECT_EQ(pixelAt(image, 59, 11), *wxRED); // below the needle's tip at (60, 2), beside the tick there
    EXPECT_EQ(pixelAt(image, 32, 32), wxColour("GREEN")); // the sector from 0 to 50
    EXPECT_NE(pixelAt(image, 88, 32), wxColour("GREEN"));
    // 21 ticks from 0 to 100; with divider 10 the tick at 55 reads 5.
    ASSERT_EQ(g->tickLabels().size(), 21u);
    EXPECT_EQ(g->tickLabels()[11], "5");
    EXPECT_EQ(g->tickLabels()[20], "10");
    // Beyond the upper limit the needle stays at the nearer end.
    signal("Engine:Speed")->updateValue(400.0);
    redraw();
    g->paintSurface();
    EXPECT_EQ(g->needleAngle(), 0);
    // A time-out leaves the needle where it was.
    g->timeoutDisplay();
    g->paintSurface();
    EXPECT_EQ(g->needleAngle(), 0);
    // Equal limits (0 and 0): the needle at its start, labels hidden.
    gauges[1]->paintSurface();
    EXPECT_EQ(gauges[1]->needleAngle(), 0);
    EXPECT_TRUE(gauges[1]->tickLabels().empty());
}

TEST_F(MeterTest, AngularMeterWithoutASourceStopsTheBuild)
{
    project.store("signals_layout.level_meter[0].source.name", "Engine:Speed");
    project.store("signals_layout.angular_meter[0].radius", 40);
    project.store("signals_layout.display[0].source.name", "Engine:Speed");
    open();
    EXPECT_EQ(displaysOf<LevelMeterDisplay>(dashboard).size(), 1u);
    EXPECT_TRUE(displaysOf<AngularMeterDisplay>(dashboard).empty());
    EXPECT_TRUE(displaysOf<ValueDisplay>(dashboard).empty());
    EXPECT_TRUE(capture.has("{DisplayFactory} Signal name is empty.\n"));
}

TEST_F(MeterTest, UnknownSignalsAndHostileSizes)
{
    project.store("signals_layout.level_meter[0].name", "L");
    project.store("signals_layout.level_meter[0].source.name", "Nope");
    project.store("signals_layout.level_meter[1].source.name", "Engine:Speed");
    project.store("signals_layout.level_meter[1].width", -30);
    project.store("signals_layout.level_meter[1].height", 1 << 30);
    project.store("signals_layout.level_meter[1].ticks", 1 << 30);
    project.store("signals_layout.angular_meter[0].source.name", "Engine:Speed");
    project.store("signals_layout.angular_meter[0].radius", 1 << 30);
    project.store("signals_layout.angular_meter[0].upper_limit", 100);
    project.store("signals_layout.angular_meter[0].step_size", 1e-9);
    wxTEST_DIALOG(open(), answerWarning(0));
    EXPECT_TRUE(capture.has("{DisplayFactory} Couldn't create LevelMeterDisplay-L, no such signal 'Nope'.\n"));
    auto meter = displaysOf<LevelMeterDisplay>(dashboard).at(0);
    EXPECT_EQ(meter->dimensions(), wxSize(0, 4096));
    EXPECT_EQ(meter->tickCount(), 1000);
    meter->paintSurface(); // no surface for a width of 0: nothing drawn
    auto gauge = displaysOf<AngularMeterDisplay>(dashboard).at(0);
    EXPECT_EQ(gauge->radius(), 2040);
    gauge->paintSurface();
    EXPECT_EQ(gauge->tickLabels().size(), 1000u);
}

} // namespace
} // namespace dashtest
