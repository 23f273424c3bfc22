// The dashboard with one widget of every kind built here, as a picture.
#include "dashboard_fixture.h"

#include "Controls.h"
#include "serializer/Utils.h"

namespace dashtest {
namespace {

TEST_F(DashboardTest, ScreenshotIsWritten)
{
    const std::string a = "signals_layout.row[0].";
    project.store("signals_layout.row[0].name", "Engine");
    project.store(a + "display[0].name", "Speed");
    project.store(a + "display[0].source.name", "Engine:Speed");
    project.store(a + "display[0].font_size", 14);
    project.store(a + "display[0].section.color", "RGB(255,200,120)");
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
    project.store("signals_layout.multiline_display[0].value", tarnix::utils::Utils::xml_escape(document));
    project.store("signals_layout.multiline_display[0].height", 60);
    signal("Engine:Speed")->updateValue(150.0);
    signal("Engine:Temp")->updateValue(7.0);
    signal("Engine:Flag")->updateValue(1.0);
    open();
    ASSERT_TRUE(initialized);
    EXPECT_EQ(dashboard->m_Displays.size(), 6u);
    EXPECT_EQ(dashboard->m_Controls.size(), 4u);
    redraw();
    suitetest::settle();
    suitetest::screenshot(dashboard, "dashboard");
}

} // namespace
} // namespace dashtest
