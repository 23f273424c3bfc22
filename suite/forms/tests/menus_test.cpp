// The main window's menu bar: every item with its id, text, help, kind and
// state, the submenus and separators in order, and the accelerators.
#include "suite/kit/testing/suite_testing.h"

#include "suite/forms/TessaloopBaseGui.h"

#include <wx/accel.h>

#include <memory>

using namespace suitetest;

namespace
{

struct MenuFrame : main_frame {
    using main_frame::m_menubar;
    using main_frame::m_menuItemDecimal;
    using main_frame::m_menuItemHexadecimal;
    using main_frame::m_menuItemShowByte1;
    using main_frame::m_menuItemShowByte8;
    using main_frame::m_menuLoadProject;
    using main_frame::m_menuObjectViewSettings;
    using main_frame::main_frame;
};

// Unscoped on purpose of use: the values fill two columns of the table and also convert to bool in
// describe().
enum State { On = 1, Off = 0 };
constexpr int kSub = -2; // a submenu entry (its id is given by the toolkit)
// Both markers are negative, so they can't collide with a real id, and the id >= 1066 count in the
// first test leaves them out.
constexpr int kSep = -3;

// One line of a menu: depth (0 in a menu, 1 in its submenu, ...), id, text
// as the item carries it (label, tab, accelerator), help, kind, checked, enabled.
struct Line {
    // Each level becomes two leading spaces in describe(), so an item that sits in the wrong
    // submenu fails the comparison even if its other fields match.
    int depth;
    int id;
    // text and help are borrowed pointers. The table points them at string literals; flatten()
    // points them at local strings that must live until describe() has run.
    const char* text;
    const char* help;
    wxItemKind kind;
    // Off also stands for items that can't be checked at all, such as normal items and separators.
    State checked;
    State enabled;
};

constexpr wxItemKind N = wxITEM_NORMAL, C = wxITEM_CHECK, R = wxITEM_RADIO, S = wxITEM_SEPARATOR;

// The title is the plain label, without mnemonic marks, because it is compared with
// GetMenuLabelText(), which strips them.
struct Menu {
    const char* title;
    std::vector<Line> lines;
};

// Lines stand in the order flatten() visits the items: a submenu entry comes first, then its
// contents one level deeper. "Object View settings" is at depth 0, 1086 at depth 1, "Data bytes"
// at depth 1, 1091 at depth 2, and 1099 is back at depth 0. The ids run from 1066 to 1121 without
// a gap, and the accelerator test loops over that range, so a new item means changing the loop
// bounds and the totals too.
const std::vector<Menu> kMenus = {
    {"Program",
     {
         {0, 1066, "Open channel...\tCtrl-O", "Open CAN channel", N, Off, On},
         {0, 1067, "Close channel\tCtrl-C", "Close currently opened channel", N, Off, On},
         {0, 1068, "Edit channels ...", "", N, Off, Off},
         {0, kSep, "", "", S, Off, On},
         {0, kSub, "Load project", "", N, Off, On},
         {1, 1069, "Load projectfile...", "Load a project file", N, Off, On},
         {1, 1070, "Load last project", "Load last project file", N, Off, On},
         {0, 1071, "Save project as...", "Save this project", N, Off, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1072, "Quit program\tCtrl-Q", "Exit Tessaloop", N, Off, On},
     }},
    {"Trace",
     {
         {0, 1073, "Configure...", "Setup tracing (file, start/stop triggers)", N, Off, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1074, "Deactivate trace", "Deactivate trace triggers", N, Off, On},
         {0, 1075, "Reactivate trace", "Reactivate trace triggers", N, Off, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1076, "Replay trace...", "Playback a trace file", N, Off, On},
     }},
    {"View",
     {
         {0, 1077, "Add view\tCTRL+SHIFT+A", "Create a new view", N, Off, On},
         {0, 1078, "Duplicate view", "Create a new view with the current settings", N, Off, On},
         {0, 1079, "Rename view", "Rename the current view", N, Off, On},
         {0, 1080, "Clear view\tCTRL+SHIFT+C", "Clear current view", N, Off, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1081, "Display decimal", "Display CAN messages as decimal values", R, Off, On},
         {0, 1082, "Display hexadecimal", "Display CAN message as hexadecimal values", R, On, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1083, "Display messages", "Actual display received/sent messages", C, On, On},
         {0, 1084, "Object view", "Display only the last received message of each identifier (CAN object)", C, Off, On},
         {0, 1085, "Signal view", "Display all Rx and Tx signals.", C, Off, Off},
         {0, kSep, "", "", S, Off, On},
         {0, kSub, "Object View settings", "", N, Off, On},
         {1, 1086, "Identifier", "Message identifier", C, On, On},
         {1, 1087, "Length", "Message length", C, On, On},
         {1, 1088, "Frame format", "Extended and standard frame format", C, On, On},
         {1, 1089, "Frame type", "Remote and data frame", C, On, On},
         {1, 1090, "Direction", "Transmission direction", C, On, On},
         {1, kSub, "Data bytes", "", N, Off, On},
         {2, 1091, "1. Byte", "", C, Off, On},
         {2, 1092, "2. Byte", "", C, Off, On},
         {2, 1093, "3. Byte", "", C, Off, On},
         {2, 1094, "4. Byte", "", C, Off, On},
         {2, 1095, "5. Byte", "", C, Off, On},
         {2, 1096, "6. Byte", "", C, Off, On},
         {2, 1097, "7. Byte", "", C, Off, On},
         {2, 1098, "8. Byte", "", C, Off, On},
         {0, 1099, "Filter...", "", N, Off, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1100, "Close view", "Close the current view", N, Off, On},
         {0, 1101, "Close others", "Close all but the current view", N, Off, On},
     }},
    {"Messages",
     {
         {0, 1102, "Send message ...\tCtrl-S", "Open send dialog", N, Off, On},
         {0, 1103, "Enable receiving", "Enable or disable receiving", C, On, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1104, "Global filter options...", "Configure global filter settings", N, Off, On},
         {0, 1105, "Enable global filters", "Enable global filter settings", C, Off, On},
     }},
    {"Signals",
     {
         {0, 1106, "Edit signals...", "Signal database editor", N, Off, On},
         {0, 1107, "Edit layout...", "Signal layout editor", N, Off, On},
         {0, 1108, "Show layout", "Show signal layout", N, Off, On},
         {0, 1109, "Send generatable messages", "Enable or disable generation of messages with signals", C, Off, On},
     }},
    {"Controls",
     {
         {0, 1110, "Reset counter\tCtrl-R", "Reset message and error counters", N, Off, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1111, "Reinitialize controller\tCtrl-I", "Reinitialize CAN controller", N, Off, On},
     }},
    {"Extras",
     {
         {0, 1112, "Inquire interface version", "", N, Off, On},
         {0, 1113, "Inquire interface serial", "", N, Off, On},
         {0, 1114, "Inquire CAN state", "", N, Off, On},
         {0, 1115, "Inquire CAN parameters", "", N, Off, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1116, "Inquire driver version", "", N, Off, On},
         {0, 1117, "Inquire driver serial", "", N, Off, On},
         {0, 1118, "Inquire KVX library version", "", N, Off, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1119, "Change CAN params...\tCtrl-P", "Change channel parameters", N, Off, On},
         {0, kSep, "", "", S, Off, On},
         {0, 1120, "Display log window...", "Open Log window (errors, warnings, script messages)", N, Off, On},
     }},
    {"?",
     {
         {0, 1121, "About...", "", N, Off, On},
     }},
};

// Turns a line into one string, so that a mismatch shows up as readable text in the vector
// comparison. The row for 1083 becomes "1083 Display messages | Actual display received/sent
// messages | kind 1 checked". Only the unusual states are written: "checked" when on, "disabled"
// when off.
std::string describe(const Line& l)
{
    std::string s(l.depth * 2, ' ');
    // The additions bind tighter than the conditional, so a separator yields just the dashes, with
    // neither id nor text. A submenu prints -1 in place of its id, as in "-1 Load project", which
    // keeps the toolkit's own number out of the comparison.
    s += l.id == kSep ? std::string("----") : std::to_string(l.id == kSub ? -1 : l.id) + " " + l.text;
    s += " | " + std::string(l.help) + " | kind " + std::to_string(int(l.kind));
    s += l.checked ? " checked" : "";
    s += l.enabled ? "" : " disabled";
    return s;
}

// The menu as the toolkit holds it, in the same form as the table.
void flatten(wxMenu* menu, int depth, std::vector<std::string>& out)
{
    // Appends to out and never clears it, so the recursive calls build one flat list in display
    // order.
    for (wxMenuItem* item : menu->GetMenuItems()) {
        // The separator test comes before the submenu test, and only an ordinary item reports its
        // real id. IsCheckable() guards IsChecked(), so an item without a check mark is recorded
        // as Off without being asked for one.
        Line l{depth,
               item->IsSeparator() ? kSep
               : item->IsSubMenu() ? kSub
                                   : item->GetId(),
               "",
               "",
               item->GetKind(),
               item->IsCheckable() && item->IsChecked() ? On : Off,
               item->IsEnabled() ? On : Off};
        // These two strings own the UTF-8 bytes that l.text and l.help point to, so they must stay
        // in scope until describe() has copied them. GetItemLabel() keeps the tab and accelerator,
        // which the table also spells out.
        const std::string text = item->IsSeparator() ? "" : item->GetItemLabel().utf8_string();
        const std::string help = item->GetHelp().utf8_string();
        l.text = text.c_str();
        l.help = help.c_str();
        // The table lists submenu entries as normal items, so whatever kind the toolkit reports
        // for them is overridden.
        if (item->IsSubMenu())
            l.kind = N;
        out.push_back(describe(l));
        // Descending after the push puts the parent line ahead of its children, as in the table.
        if (item->IsSubMenu()) {
            flatten(item->GetSubMenu(), depth + 1, out);
        }
    }
}

} // namespace

TEST(MainMenus, EveryMenuHoldsItsItemsInOrder)
{
    std::unique_ptr<MenuFrame> frame(new MenuFrame(nullptr));
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar, frame->m_menubar);
    ASSERT_EQ(bar->GetMenuCount(), kMenus.size());
    size_t items = 0, separators = 0;
    for (size_t m = 0; m < kMenus.size(); ++m) {
        SCOPED_TRACE(kMenus[m].title);
        EXPECT_EQ(bar->GetMenuLabelText(m), kMenus[m].title);
        std::vector<std::string> expected, actual;
        for (const Line& l : kMenus[m].lines) {
            expected.push_back(describe(l));
            items += l.id >= 1066;
            separators += l.id == kSep;
        }
        flatten(bar->GetMenu(m), 0, actual);
        EXPECT_EQ(actual, expected);
    }
    EXPECT_EQ(items, 56u);
    EXPECT_EQ(separators, 13u);
}

TEST(MainMenus, AcceleratorsComeFromTheItemTexts)
{
    std::unique_ptr<MenuFrame> frame(new MenuFrame(nullptr));
    struct Case {
        int id;
        int flags;
        int key;
    };
    const Case cases[] = {
        {1066, wxACCEL_CTRL, 'O'},
        {1067, wxACCEL_CTRL, 'C'},
        {1072, wxACCEL_CTRL, 'Q'},
        {1077, wxACCEL_CTRL | wxACCEL_SHIFT, 'A'},
        {1080, wxACCEL_CTRL | wxACCEL_SHIFT, 'C'},
        {1102, wxACCEL_CTRL, 'S'},
        {1110, wxACCEL_CTRL, 'R'},
        {1111, wxACCEL_CTRL, 'I'},
        {1119, wxACCEL_CTRL, 'P'},
    };
    int withAccel = 0;
    for (int id = 1066; id <= 1121; ++id) {
        std::unique_ptr<wxAcceleratorEntry> accel(frame->GetMenuBar()->FindItem(id)->GetAccel());
        withAccel += accel != nullptr;
    }
    EXPECT_EQ(withAccel, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<wxAcceleratorEntry> accel(frame->GetMenuBar()->FindItem(c.id)->GetAccel());
        ASSERT_NE(accel, nullptr);
        EXPECT_EQ(accel->GetFlags(), c.flags);
        EXPECT_EQ(accel->GetKeyCode(), c.key);
    }
}

TEST(MainMenus, TheTwoRadioItemsFormTheirOwnGroup)
{
    std::unique_ptr<MenuFrame> frame(new MenuFrame(nullptr));
    frame->m_menuItemDecimal->Check(true);
    EXPECT_FALSE(frame->m_menuItemHexadecimal->IsChecked());
    // The check items around the group keep their states.
    EXPECT_TRUE(frame->GetMenuBar()->IsChecked(1083));
    frame->m_menuItemHexadecimal->Check(true);
    EXPECT_FALSE(frame->m_menuItemDecimal->IsChecked());
}

TEST(MainMenus, SubmenuMembersHoldTheirItems)
{
    std::unique_ptr<MenuFrame> frame(new MenuFrame(nullptr));
    EXPECT_EQ(frame->m_menuLoadProject->FindItem(1069)->GetId(), 1069);
    EXPECT_EQ(frame->m_menuObjectViewSettings->FindItem(1086)->GetId(), 1086);
    EXPECT_EQ(frame->m_menuItemShowByte1->GetId(), 1091);
    EXPECT_EQ(frame->m_menuItemShowByte8->GetId(), 1098);
    EXPECT_NE(frame->m_menuItemShowByte1->GetMenu(), frame->m_menuObjectViewSettings);
}
