// The value, state, text and spacer displays built from layouts: their
// texts, lamp colours, pages and the factory's defaults.
#include "suite/signals/dashboard/tests/dashboard_fixture.h"

#include <wx/dcmemory.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "serializer/Utils.h"

namespace dashtest {
namespace {

// One row per display: the signal as message:signal, the value fed to it and the whole text
// expected, unit included.
struct ValueCase {
    const char* signal;
    double value;
    const char* text;
};

// Every display gets the same enumeration, and the type decides what is shown when no entry
// matches. 2.5 equals an entry and reads "half" without a unit, while 2.4 falls through to two
// decimals and the unit. Two entries hold 1 and the first wins, so "later" must not appear.
TEST_F(DashboardTest, ValueTextsByTypeEnumerationAndTimeout)
{
    // 4294967295 is the largest unsigned 32-bit value and would not fit a signed int. Its text
    // ends in a blank because the separator stays when the unit is empty.
    const ValueCase cases[] = {
        {"Engine:Speed", 4000, "4000 km/h"},
        {"Engine:Temp", -12, "-12 C"},
        {"Engine:Ratio", 2.5, "half"},
        {"Engine:Ratio", 2.4, "2.40 %"},
        {"Engine:Flag", 1, "on"},
        {"Engine:Flag", 0, "FALSE"},
        {"Pulse:Count", 4294967295.0, "4294967295 "},
    };
    // Numbers the displays in the order of the cases, so displays[k] belongs to cases[k] below.
    int i = 0;
    for (const ValueCase& c : cases) {
        const std::string key = "signals_layout.display[" + std::to_string(i++) + "]";
        project.store(key + ".source.name", c.signal);
        project.store(key + ".enum.entry[0].name", "half");
        project.store(key + ".enum.entry[0].value", 2.5);
        project.store(key + ".enum.entry[1].name", "on");
        project.store(key + ".enum.entry[1].value", 1.0);
        project.store(key + ".enum.entry[2].name", "later");
        project.store(key + ".enum.entry[2].value", 1.0);
    }
    open();
    auto displays = displaysOf<ValueDisplay>(dashboard);
    ASSERT_EQ(displays.size(), std::size(cases));
    for (size_t k = 0; k < displays.size(); ++k) {
        SCOPED_TRACE(cases[k].text);
        // Ratio and Flag each feed two displays, so an update changes both. Each text is therefore
        // checked before the next case sends its value.
        signal(cases[k].signal)->updateValue(cases[k].value);
        redraw();
        EXPECT_EQ(displays[k]->valueText().utf8_string(), cases[k].text);
    }
    // The value is logged with six decimals, and the newline belongs to the line, since has()
    // compares it whole.
    EXPECT_TRUE(capture.has("{ValueDisplay-} Caught enum mapping for Ratio, replacing 2.500000 with half\n"));
    // The time-out text is expected after a plain pump, without waiting for a redraw pass; the
    // value that follows it is checked after one.
    signal("Engine:Speed")->updateTimeout();
    suitetest::pump();
    EXPECT_EQ(displays[0]->valueText(), "---");
    signal("Engine:Speed")->updateValue(7.0);
    redraw();
    EXPECT_EQ(displays[0]->valueText(), "7 km/h");
}

// 2469 is 9 * 256 + 10 * 16 + 5, hence 0x9A5. A negative number shows a sign and its magnitude,
// -0xC for -12, not its two's complement.
TEST_F(DashboardTest, ASignalMarkedHexadecimalShowsInHexadecimal)
{
    const ValueCase cases[] = {
        {"Engine:Speed", 2469, "0x9A5 km/h"},
        {"Engine:Temp", -12, "-0xC C"},
        {"Pulse:Count", 4294967295.0, "0xFFFFFFFF "},
        {"Engine:Ratio", 2.4, "2.40 %"}, // a real number stays decimal
    };
    int i = 0;
    for (const ValueCase& c : cases) {
        signal(c.signal)->setDisplay(Signal::DISPLAY_HEXADECIMAL);
        project.store("signals_layout.display[" + std::to_string(i++) + "].source.name", c.signal);
    }
    open();
    dashboard->Show();
    auto displays = displaysOf<ValueDisplay>(dashboard);
    ASSERT_EQ(displays.size(), std::size(cases));
    for (size_t k = 0; k < displays.size(); ++k) {
        SCOPED_TRACE(cases[k].text);
        signal(cases[k].signal)->updateValue(cases[k].value);
        redraw();
        EXPECT_EQ(displays[k]->valueText().utf8_string(), cases[k].text);
    }
    // Lets outstanding painting finish, so the picture shows the last values.
    suitetest::settle();
    suitetest::screenshot(dashboard, "dashboard_hexadecimal");
}

// Both ends belong to the section: 10 and 20 are red, 9 and 21 are not. As 21 follows 20, the red
// also has to be taken back to the panel's own colour.
TEST_F(DashboardTest, ValueSectionColoursTheBackgroundInclusively)
{
    project.store("signals_layout.display[0].name", "Speed");
    project.store("signals_layout.display[0].source.name", "Engine:Speed");
    project.store("signals_layout.display[0].section.color", "red");
    project.store("signals_layout.display[0].section.start", 10.0);
    project.store("signals_layout.display[0].section.stop", 20.0);
    open();
    // at() throws on an empty vector, so a display that was not built fails the test instead of
    // being read out of bounds.
    auto* d = displaysOf<ValueDisplay>(dashboard).at(0);
    const wxColour plain = dashboard->m_panelContent->GetBackgroundColour();
    for (auto [value, inside] : {std::pair{10.0, true}, {15.0, true}, {20.0, true}, {21.0, false}, {9.0, false}}) {
        SCOPED_TRACE(value);
        signal("Engine:Speed")->updateValue(value);
        redraw();
        EXPECT_EQ(d->GetBackgroundColour(), inside ? *wxRED : plain);
    }
    // 12 lies inside the section, so the background is red when the time-out comes and the check
    // proves that timeoutDisplay resets it.
    signal("Engine:Speed")->updateValue(12.0);
    redraw();
    d->timeoutDisplay();
    EXPECT_EQ(d->GetBackgroundColour(), plain);
}

// The lamp's pixel at (10, 3): inside the circle, above the text.
wxColour lampPixel(StateDisplay* d)
{
    // Refresh marks the lamp as stale and Update asks for the paint at once; the surface is read
    // only afterwards, or it could still hold the colour of the value before.
    d->Refresh();
    d->Update();
    suitetest::settle();
    wxImage image = d->surface().ConvertToImage();
    return wxColour(image.GetRed(10, 3), image.GetGreen(10, 3), image.GetBlue(10, 3));
}

// States match on whole numbers: 2.9 is cut to 2 and lights red. Two states hold 3 and the last
// one gives the colour, unlike the enumeration of a value display, where the first wins. 5 matches
// none and leaves the lamp light grey.
TEST_F(DashboardTest, LampColourForMatchDuplicateNoneAndTimeout)
{
    project.store("signals_layout.state_indicator[0].name", "Lamp");
    project.store("signals_layout.state_indicator[0].source.name", "Engine:Ratio");
    project.store("signals_layout.state_indicator[0].timeout_color", "RGB(0,0,255)");
    project.store("signals_layout.state_indicator[0].states.state[0].color", "red");
    project.store("signals_layout.state_indicator[0].states.state[0].value", 2);
    project.store("signals_layout.state_indicator[0].states.state[1].color", "RGB(0,128,0)");
    project.store("signals_layout.state_indicator[0].states.state[1].value", 3);
    project.store("signals_layout.state_indicator[0].states.state[2].color", "yellow");
    project.store("signals_layout.state_indicator[0].states.state[2].value", 3);
    open();
    auto* lamp = displaysOf<StateDisplay>(dashboard).at(0);
    // No key in the project asks for the value to be shown, so this is the default.
    EXPECT_FALSE(lamp->GetShowVal());
    struct Case {
        const char* what;
        double value;
        wxColour colour;
    };
    const Case cases[] = {
        {"match, truncated", 2.9, *wxRED},
        {"duplicate: the last wins", 3.0, *wxYELLOW},
        {"none", 5.0, *wxLIGHT_GREY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        signal("Engine:Ratio")->updateValue(c.value);
        redraw();
        EXPECT_EQ(lampPixel(lamp), c.colour);
        EXPECT_EQ(lamp->GetValue(), int(c.value));
    }
    // The time-out has a colour of its own, and the next value has to replace it: 2 is red again.
    signal("Engine:Ratio")->updateTimeout();
    redraw();
    EXPECT_EQ(lampPixel(lamp), *wxBLUE);
    signal("Engine:Ratio")->updateValue(2.0);
    redraw();
    EXPECT_EQ(lampPixel(lamp), *wxRED);
}

TEST_F(DashboardTest, MultilinePageTakesTheBackgroundAndGarbageGivesAnEmptyPage)
{
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><richtext version=\"1.0.0.0\" "
        "xmlns=\"http://www.wxwidgets.org\"><paragraphlayout><paragraph><text>Hello there</text></paragraph>"
        "</paragraphlayout></richtext>";
    // The page is markup itself, so it is escaped before it goes into the project tree. The second
    // page is stored raw and is no rich text document.
    project.store("signals_layout.multiline_display[0].value", tarnix::utils::Utils::xml_escape(document));
    project.store("signals_layout.multiline_display[1].value", "<<garbage & more");
    // Built by hand instead of with open(), because the panel's colour has to be set after
    // construction and before initialize builds the pages. alive is still set, so TearDown finds
    // the window.
    dashboard = new Dashboard(parent, wxID_ANY, project, manager);
    alive = dashboard;
    dashboard->m_panelContent->SetBackgroundColour(wxColour(5, 0, 255));
    ASSERT_TRUE(dashboard->initialize());
    auto pages = displaysOf<MultilineValueDisplay>(dashboard);
    ASSERT_EQ(pages.size(), 2u);
    // The colour (5, 0, 255) needs leading zeros: 5 must become 05 and 0 become 00, or the page
    // would get another colour.
    EXPECT_NE(pages[0]->page().Find("bgcolor=\"#0500ff\""), wxNOT_FOUND) << pages[0]->page();
    EXPECT_NE(pages[0]->page().Find("Hello there"), wxNOT_FOUND);
    EXPECT_EQ(pages[0]->GetSize(), wxSize(300, 200));
    // Unreadable text still yields a display with the panel's background, only without content.
    EXPECT_EQ(pages[1]->page().Find("Hello"), wxNOT_FOUND);
    EXPECT_EQ(pages[1]->GetBackgroundColour(), wxColour(5, 0, 255));
}

// Each entry carries little more than the key that makes it exist, so the sizes, the font and the
// hidden lamp value checked below come from the factory.
TEST_F(DashboardTest, FactoryDefaultsPerKind)
{
    project.store("signals_layout.static_value[0].value", "Plain");
    project.store("signals_layout.spacer_display[0].name", "gap");
    project.store("signals_layout.multiline_display[0].name", "m");
    project.store("signals_layout.display[0].source.name", "Engine:Speed");
    project.store("signals_layout.state_indicator[0].source.name", "Engine:Temp");
    project.store("signals_layout.state_indicator[0].states.state[0].value", 4);
    open();
    ASSERT_EQ(dashboard->m_Displays.size(), 5u);
    auto* text = displaysOf<StaticValueDisplay>(dashboard).at(0);
    EXPECT_EQ(text->text()->GetFont().GetPointSize(), 6);
    EXPECT_EQ(text->text()->GetLabel(), "Plain");
    // An empty text is refused and the old label stays; a real one is taken and keeps the font
    // size.
    EXPECT_FALSE(text->SetValue(""));
    EXPECT_EQ(text->text()->GetLabel(), "Plain");
    EXPECT_TRUE(text->SetValue("Other"));
    EXPECT_EQ(text->text()->GetFont().GetPointSize(), 6);
    auto* spacer = displaysOf<SpacerDisplay>(dashboard).at(0);
    EXPECT_EQ(spacer->sizerItem()->GetSize(), wxSize(0, 0));
    EXPECT_EQ(displaysOf<MultilineValueDisplay>(dashboard).at(0)->GetSize(), wxSize(300, 200));
    auto* value = displaysOf<ValueDisplay>(dashboard).at(0);
    // The first text is the signal's maximum until the first pass.
    EXPECT_EQ(value->valueText(), "65535.00");
    // No value was fed, so the first pass replaces the maximum with the signal's initial 0.
    redraw();
    EXPECT_EQ(value->valueText(), "0 km/h");
    auto* lamp = displaysOf<StateDisplay>(dashboard).at(0);
    EXPECT_FALSE(lamp->GetShowVal());
    // 4 matches the lamp's only state, which names no colour, so the default colour is what gets
    // drawn.
    signal("Engine:Temp")->updateValue(4.0);
    redraw();
    // LIGHT_GRAY, the state's default colour, is no colour: the circle stays unfilled.
    EXPECT_EQ(lampPixel(lamp), dashboard->m_panelContent->GetBackgroundColour());
}

// Negative sizes, a font size of 0 and unreadable colour names must neither stop the build nor
// drop an entry: four are stored and four displays expected. The closing pass runs them through an
// update as well.
TEST_F(DashboardTest, OddSizesAndColoursBuildWithoutAsserts)
{
    project.store("signals_layout.static_value[0].font_size", -4);
    project.store("signals_layout.spacer_display[0].width", -10);
    project.store("signals_layout.multiline_display[0].width", -3);
    project.store("signals_layout.display[0].source.name", "Engine:Speed");
    project.store("signals_layout.display[0].font_size", 0);
    project.store("signals_layout.display[0].section.color", "nonsense");
    project.store("signals_layout.display[0].section.stop", 1000.0);
    project.store("signals_layout.bgcolor", "not a colour");
    open();
    EXPECT_EQ(dashboard->m_Displays.size(), 4u);
    redraw();
}

} // namespace
} // namespace dashtest
