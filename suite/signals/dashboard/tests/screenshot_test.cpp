// The dashboard with one widget of every kind built here, as a picture.
#include "suite/signals/dashboard/tests/dashboard_fixture.h"

#include <cmath>

#include "suite/signals/dashboard/Controls.h"
#include "serializer/Utils.h"

namespace dashtest {
namespace {

// Three rows of widgets and a multi-line text are stored as one layout, the signals get values,
// open() builds the window, and the speed is then fed live so that the chart has a curve when the
// picture is taken. The source names have to be signals the fixture knows: an unknown one would
// bring up the warning dialog and leave its widget out.
TEST_F(DashboardTest, ScreenshotIsWritten)
{
    const std::string a = "signals_layout.row[0].";
    // A named row becomes a framed box with the name as its label, so the picture has the frames
    // Engine, Controls and Meters.
    project.store("signals_layout.row[0].name", "Engine");
    project.store(a + "display[0].name", "Speed");
    project.store(a + "display[0].source.name", "Engine:Speed");
    project.store(a + "display[0].font_size", 14);
    project.store(a + "display[0].section.color", "RGB(255,200,120)");
    // The 150 set before opening lies inside this section of 100 to 200, and so does the last
    // speed fed, about 103.
    project.store(a + "display[0].section.start", 100.0);
    project.store(a + "display[0].section.stop", 200.0);
    project.store(a + "display[1].name", "Flag");
    project.store(a + "display[1].source.name", "Engine:Flag");
    project.store(a + "display[1].font_size", 12);
    project.store(a + "state_indicator[0].name", "Temp");
    project.store(a + "state_indicator[0].source.name", "Engine:Temp");
    project.store(a + "state_indicator[0].show_value", true);
    project.store(a + "state_indicator[0].states.state[0].color", "green");
    project.store(a + "state_indicator[0].states.state[0].value", 7);
    project.store(a + "spacer_display[0].width", 30);
    project.store(a + "static_value[0].value", "Static text");
    project.store(a + "static_value[0].font_size", 12);
    const std::string b = "signals_layout.row[1].";
    project.store("signals_layout.row[1].name", "Controls");
    project.store(b + "slider_control[0].name", "Level");
    project.store(b + "slider_control[0].source.name", "Cyclic:Level");
    project.store(b + "combobox_control[0].name", "Mode");
    project.store(b + "combobox_control[0].source.name", "Cyclic:Mode");
    project.store(b + "combobox_control[0].values.value[0].name", "Off");
    project.store(b + "combobox_control[0].values.value[0].value", 0);
    project.store(b + "combobox_control[0].values.value[1].name", "On");
    project.store(b + "combobox_control[0].values.value[1].value", 1);
    project.store(b + "toggle_control[0].name", "Lights");
    project.store(b + "toggle_control[0].source.name", "Pulse:Gear");
    project.store(b + "button_control[0].name", "Send");
    project.store(b + "button_control[0].source.name", "Pulse:Count");
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><richtext version=\"1.0.0.0\" "
        "xmlns=\"http://www.wxwidgets.org\"><paragraphlayout><paragraph><text>Notes: check the "
        "level before sending.</text></paragraph></paragraphlayout></richtext>";
    // The text is a whole XML document of its own, so it is escaped to keep its tags and quotes as
    // plain characters of one stored value.
    project.store("signals_layout.multiline_display[0].value", tarnix::utils::Utils::xml_escape(document));
    project.store("signals_layout.multiline_display[0].height", 60);
    // The meters, the pictures and the chart.
    w32::testing::TempDir dir("dashshot");
    // The pictures have to be on disk before open() builds the widgets that name them. A failed
    // write ends the test here.
    ASSERT_TRUE(writePicture(dir.file("on.png"), wxColour(40, 160, 60)));
    ASSERT_TRUE(writePicture(dir.file("logo.png"), wxColour(70, 110, 200)));
    const std::string c = "signals_layout.row[2].";
    project.store("signals_layout.row[2].name", "Meters");
    project.store(c + "level_meter[0].name", "Speed");
    project.store(c + "level_meter[0].source.name", "Engine:Speed");
    project.store(c + "level_meter[0].upper_limit", 200);
    project.store(c + "level_meter[0].ticks", 10);
    project.store(c + "level_meter[0].showtext", true);
    project.store(c + "level_meter[0].background", "white");
    project.store(c + "level_meter[0].areas.area[0].color", "orange");
    // The area starts at 120: the first speed of 150 reaches into it, the final one of about 103
    // does not.
    project.store(c + "level_meter[0].areas.area[0].start", 120);
    project.store(c + "level_meter[0].areas.area[0].stop", 200);
    project.store(c + "angular_meter[0].name", "Temp");
    project.store(c + "angular_meter[0].source.name", "Engine:Temp");
    project.store(c + "angular_meter[0].radius", 60);
    // From 225 down to -45 is a sweep of 270 degrees.
    project.store(c + "angular_meter[0].angle_start", 225);
    project.store(c + "angular_meter[0].angle_end", -45);
    project.store(c + "angular_meter[0].clockwise", true);
    project.store(c + "angular_meter[0].upper_limit", 20);
    project.store(c + "angular_meter[0].step_size", 2.0);
    project.store(c + "angular_meter[0].needle", "red");
    project.store(c + "angular_meter[0].sections.section[0].color", "yellow");
    project.store(c + "angular_meter[0].sections.section[0].start", 15);
    project.store(c + "angular_meter[0].sections.section[0].stop", 20);
    project.store(c + "bitmap_state_indicator[0].name", "Flag");
    project.store(c + "bitmap_state_indicator[0].source.name", "Engine:Flag");
    project.store(c + "bitmap_state_indicator[0].width", 32);
    project.store(c + "bitmap_state_indicator[0].height", 32);
    project.store(c + "bitmap_state_indicator[0].states.state[0].value", 1);
    project.store(c + "bitmap_state_indicator[0].states.state[0].file", dir.file("on.png"));
    project.store(c + "static_bitmap[0].name", "Logo");
    project.store(c + "static_bitmap[0].bitmap_path", dir.file("logo.png"));
    project.store(c + "static_bitmap[0].width", 32);
    project.store(c + "static_bitmap[0].height", 32);
    project.store(c + "chart_display[0].name", "History");
    project.store(c + "chart_display[0].width", 420);
    project.store(c + "chart_display[0].height", 220);
    project.store(c + "chart_display[0].scale_padding", 40);
    project.store(c + "chart_display[0].time_step", 200);
    project.store(c + "chart_display[0].step_cnt", 10);
    project.store(c + "chart_display[0].scale[0].end", 200);
    project.store(c + "chart_display[0].scale[0].step", 50);
    project.store(c + "chart_display[0].scale[0].drawGrid", true);
    project.store(c + "chart_display[0].scale[0].source[0].name", "Engine:Speed");
    project.store(c + "chart_display[0].scale[0].source[0].color", "blue");
    // These values fit the states stored above: 7 is the one state of the Temp indicator, and 1
    // selects on.png for Flag.
    signal("Engine:Speed")->updateValue(150.0);
    signal("Engine:Temp")->updateValue(7.0);
    signal("Engine:Flag")->updateValue(1.0);
    open();
    ASSERT_TRUE(initialized);
    // Five displays in the first row, counting the spacer, one multi-line text and five in the
    // Meters row make 11; the four controls are kept in their own list. A widget that could not be
    // built would lower a count. The picture is still written when a count is wrong.
    EXPECT_EQ(dashboard->m_Displays.size(), 11u);
    EXPECT_EQ(dashboard->m_Controls.size(), 4u);
    // Two seconds of speeds for the chart.
    for (int i = 0; i < 20; ++i) {
        // Swings 60 either side of 100: i = 0 gives 100, i = 5 about 160, i = 14 about 40 and i =
        // 19 about 103. The argument ends at 19 / 3 = 6.33, just past a full turn of 6.28, so the
        // chart gets one whole wave.
        signal("Engine:Speed")->updateValue(100.0 + 60.0 * std::sin(i / 3.0));
        suitetest::runLoopFor(std::chrono::milliseconds(100));
    }
    // Redraws wait for a timer, so the last speed may still be pending; it has to reach the
    // widgets before the picture is taken.
    redraw();
    suitetest::settle();
    suitetest::screenshot(dashboard, "dashboard");
}

} // namespace
} // namespace dashtest
