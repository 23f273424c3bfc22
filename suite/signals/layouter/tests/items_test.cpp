// The layout items: the schema of every kind, new and restored, the signal
// text, and the list store with its nested lists.
#include "suite/signals/layouter/tests/layouter_fixture.h"

#include <boost/make_shared.hpp>

#include <map>

#include "channel/Channel.h"

namespace layoutertest {
namespace {

// One property as the store holds it; a list shows its columns as the value
// ("name|Name of entry|4;value|Value of name|2") and its key as "list:KEY".
struct Prop {
    // The label is empty for a list, because the list node is identified by the name it holds and
    // its columns have labels of their own.
    std::string label, key;
    int type;
    std::string value;
    // Compares all four members, so a changed label, key, type or default value each makes the
    // vector comparisons below fail.
    bool operator==(const Prop&) const = default;
};

// The test framework finds this by argument-dependent lookup, so it has to stay in the namespace
// of Prop. Without it a failed comparison would print raw bytes instead of readable properties.
void PrintTo(const Prop& p, std::ostream* os)
{
    *os << "{" << p.label << ", " << p.key << ", " << p.type << ", " << p.value << "}";
}

// Reads a value as a string whatever it was stored as, so an integer 110 comes back as "110". The
// fallback "<absent>" keeps a missing key distinct from one that holds an empty string, which is a
// legitimate default for several properties.
std::string text(Serializer& s, const std::string& key)
{
    std::string out;
    s.restore(key, &out, std::string("<absent>"));
    return out;
}

// Joins the columns in the order in which the store lists them, as name, label and type number. A
// column that has columns of its own is followed by them in brackets through recursion, as in
// "source|Sources|6(name|Signal|5;color|Signal color|3)".
std::string columns(Serializer& s, const std::string& key)
{
    std::string out;
    for (const std::string& child : s.getVectorOfChilds(key)) {
        // Children are listed with their index, such as "source[0]"; the part before the bracket
        // is the bare name. Without a bracket find gives npos and the whole text is kept.
        const std::string column = child.substr(0, child.find('['));
        if (!out.empty())
            out += ";";
        out += column + "|" + text(s, key + "." + column + ".label") + "|" + text(s, key + "." + column + ".type");
        // Tested first so that a plain column gets no empty brackets.
        if (s.count(key + "." + column + ".enumeration") > 0)
            out += "(" + columns(s, key + "." + column + ".enumeration") + ")";
    }
    return out;
}

// Flattens an item's store into the form of the expected tables, keeping the order of the
// children, so the tests check order as well as content. Two node names are special: "enumeration"
// holds a list and "source" holds a signal whose real key is kept in its name field. Any other
// node is a plain property named after its key.
std::vector<Prop> properties(TreeEntry& entry)
{
    Serializer& s = entry.getStore();
    std::vector<Prop> out;
    for (const std::string& child : s.getVectorOfChilds("")) {
        const std::string name = child.substr(0, child.find('['));
        // A node without a type yields "<absent>", on which stoi throws, so a malformed node fails
        // the test rather than slipping through as type 0.
        const int type = std::stoi(text(s, name + ".type"));
        if (name == "enumeration")
            out.push_back({"", "list:" + text(s, "enumeration.name"), type, columns(s, "enumeration.attributes")});
        else if (name == "source")
            out.push_back({text(s, "source.label"), text(s, "source.name"), type, text(s, "source.value")});
        else
            out.push_back({text(s, name + ".label"), name, type, text(s, name + ".value")});
    }
    return out;
}

// The type numbers as the store holds them. The column strings spell the same numbers as digits:
// in "file|File|7;value|Value|1" the first column has type F and the second type I.
constexpr int B = 0, I = 1, D = 2, C = 3, S = 4, SIG = 5, E = 6, F = 7, R = 8, P = 9;

// Ties an element's tag to the method that fills a new item of that kind. The tag has no index;
// tests that build a path append "[0]" themselves.
struct KindCase {
    const char* tag;
    void (TreeEntry::*create)();
    std::vector<Prop> expected; // of a new item
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Two tests share it: one compares new items with it directly, the other adapts a
// copy to the restored labels. A changed default value therefore has to hold for both ways of
// making an item.
const std::vector<KindCase>& newItems()
{
    static const std::vector<KindCase> cases = {
        {"row",
         &TreeEntry::newRow,
         {{"Name", "name", S, "Unnamed"},
          {"Align vertical", "orientation", B, "false"},
          {"Border wide", "border", I, "5"}}},
        {"spacer_display",
         &TreeEntry::newSpacerDisplay,
         {{"Name", "name", S, "Unnamed"}, {"Width", "width", I, "0"}, {"Height", "height", I, "0"}}},
        {"static_bitmap",
         &TreeEntry::newStaticBitmapDisplay,
         {{"Name", "name", S, "Unnamed"},
          {"Bitmap path", "bitmap_path", F, ""},
          {"Width", "width", I, "64"},
          {"Height", "height", I, "64"}}},
        {"static_value",
         &TreeEntry::newStaticValueDisplay,
         {{"Name", "name", S, "Unnamed"}, {"Value", "value", S, "Unnamed"}, {"Font size", "font_size", I, "6"}}},
        {"multiline_display",
         &TreeEntry::newMultilineValueDisplay,
         {{"Name", "name", S, "Unnamed"},
          {"Value", "value", R, ""},
          {"Width", "width", I, "300"},
          {"Height", "height", I, "200"}}},
        {"display",
         &TreeEntry::newValueDisplay,
         {{"Signal", "source[0].name", SIG, "Empty:Empty"},
          {"Name", "name", S, "Unnamed"},
          {"Font size (pt)", "font_size", I, "6"},
          {"", "list:enum.entry", E, "name|Name of entry|4;value|Value of name|2"}}},
        {"state_indicator",
         &TreeEntry::newStateDisplay,
         {{"Signal", "source[0].name", SIG, "Empty:Empty"},
          {"Name", "name", S, "Unnamed"},
          {"Show value", "show_value", B, "false"},
          {"Color on timeout", "timeout_color", C, ""},
          {"", "list:states.state", E, "color|State color|3;value|Value of color|1"}}},
        {"bitmap_state_indicator",
         &TreeEntry::newBitmapDisplay,
         {{"Signal", "source[0].name", SIG, "Empty:Empty"},
          {"Name", "name", S, "Unnamed"},
          {"Width", "width", I, "64"},
          {"Height", "height", I, "64"},
          {"Timeout picture", "timeout_picture", F, ""},
          {"", "list:states.state", E, "file|File|7;value|Value|1"}}},
        {"angular_meter",
         &TreeEntry::newAngularMeterDisplay,
         {{"Signal", "source[0].name", SIG, "Empty:Empty"},
          {"Name", "name", S, "Unnamed"},
          {"Radius", "radius", I, "100"},
          {"Start Value", "lower_limit", I, "0"},
          {"End Value", "upper_limit", I, "0"},
          {"Start Angle (degrees)", "angle_start", I, "180"},
          {"End Angle (degrees)", "angle_end", I, "0"},
          {"Unit", "unit", S, ""},
          {"Show Unit and Name", "showtext", B, "false"},
          {"Needle color", "needle", C, ""},
          {"Values per Tick", "step_size", D, "100"},
          {"Tick value divider", "tickValDivider", D, "1"},
          {"Hide tick value", "hideTickVal", B, "false"},
          {"Count clockwise", "clockwise", B, "true"},
          {"", "list:sections.section", E, "color|Section color|3;start|Section start|1;stop|Section end|1"}}},
        {"level_meter",
         &TreeEntry::newLevelMeterDisplay,
         {{"Signal", "source[0].name", SIG, "Empty:Empty"},
          {"Name", "name", S, "Unnamed"},
          {"SI Unit", "unit", S, ""},
          {"Upper Limit", "upper_limit", I, "0"},
          {"Lower Limit", "lower_limit", I, "0"},
          {"Position of Text", "position", P, "1"},
          {"Overall width", "width", I, "50"},
          {"Overall height", "height", I, "160"},
          {"Number of Separations", "ticks", I, "5"},
          {"Show Unit and Name", "showtext", B, "true"},
          {"Draw the border", "drawborder", B, "true"},
          {"Invert fill direction", "fillorientation", B, "false"},
          {"Draw Bar vertical", "vertical", B, "true"},
          {"Decoration color", "bordercolor", C, "blue"},
          {"Background color", "background", C, ""},
          {"Foreground color", "foreground", C, "blue"},
          {"", "list:areas.area", E, "color|Area color|3;start|Area start|1;stop|Area end|1"}}},
        {"slider_control",
         &TreeEntry::newSliderControl,
         {{"Signal", "source[0].name", SIG, "Empty:Empty"},
          {"Name", "name", S, "Unnamed"},
          {"Lower Limit", "lower_limit", I, "0"},
          {"Upper Limit", "upper_limit", I, "0"},
          {"Dimension (px)", "dimension", I, "150"},
          {"Orientation: horizontal", "orientation", B, "true"}}},
        {"toggle_control",
         &TreeEntry::newToggleControl,
         {{"Signal", "source[0].name", SIG, "Empty:Empty"},
          {"Name", "name", S, "Unnamed"},
          {"On value", "on", I, "0"},
          {"Off value", "off", I, "0"}}},
        {"button_control",
         &TreeEntry::newButtonControl,
         {{"Signal", "source[0].name", SIG, "Empty:Empty"}, {"Name", "name", S, "Unnamed"}}},
        {"combobox_control",
         &TreeEntry::newComboBoxControl,
         {{"Signal", "source[0].name", SIG, "Empty:Empty"},
          {"Name", "name", S, "Unnamed"},
          {"", "list:values.value", E, "name|Name|4;value|Value|1"}}},
    };
    return cases;
}

// The labels a restored item shows where they differ from a new one's.
const std::map<std::string, std::map<std::string, std::string>> kRestoredLabels = {
    {"display", {{"font_size", "Font size"}}},
    {"angular_meter", {{"unit", "SI Unit"}}},
    {"level_meter", {{"fillorientation", "Invert fill orientation"}, {"vertical", "Draw bar vertical"}}},
};
// The full column text for lists whose labels differ after a restore. For angular_meter, for
// example, the last column reads "Section end" in a new item and "Section stop" in a restored one.
const std::map<std::string, std::string> kRestoredColumns = {
    {"angular_meter", "color|Section color|3;start|Section start|1;stop|Section stop|1"},
    {"level_meter", "color|Area color|3;start|Area start|1;stop|Area stop|1"},
};

// Runs each creation method on an entry of its own, so nothing left by one kind can show up in the
// next.
TEST(Items, NewItemsHoldTheirKindsSchema)
{
    for (const KindCase& c : newItems()) {
        SCOPED_TRACE(c.tag);
        // No editor is passed: creating these items, with their fixed "Empty:Empty" signal, is
        // expected to work without one.
        TreeEntry entry(nullptr);
        (entry.*c.create)();
        EXPECT_EQ(entry.getTagName(), c.tag);
        EXPECT_EQ(entry.getName(), "Unnamed");
        EXPECT_EQ(properties(entry), c.expected);
    }
}

// An element without any key gives the values of a new item (its name
// excepted) under the labels of a restored one.
TEST(Items, AnEmptyElementIsRestoredWithTheCreationValues)
{
    for (const KindCase& c : newItems()) {
        SCOPED_TRACE(c.tag);
        Serializer layout("ostrevi2");
        // The name is the one key stored, so all other expected values have to come from the
        // defaults applied during the restore. "N" differs from the creation default "Unnamed",
        // which shows that the stored name was really read.
        layout.store(std::string("signals_layout.") + c.tag + "[0].name", std::string("N"));
        TreeEntry entry(nullptr);
        entry.deserialize(std::string("signals_layout.") + c.tag + "[0]", layout);
        // A copy, because the shared table must keep the labels of new items for the other test.
        std::vector<Prop> expected = c.expected;
        for (Prop& p : expected) {
            if (p.key == "name")
                p.value = "N";
            // Looks up the kind first and then the key, and leaves the label alone if either is
            // missing. For display only font_size changes, from "Font size (pt)" to "Font size".
            if (auto kind = kRestoredLabels.find(c.tag); kind != kRestoredLabels.end())
                if (auto label = kind->second.find(p.key); label != kind->second.end())
                    p.label = label->second;
            // Replaces the whole column text, and only on the list property; other properties of
            // the same kind keep their values.
            if (auto list = kRestoredColumns.find(c.tag); list != kRestoredColumns.end() && p.type == E)
                p.value = list->second;
        }
        EXPECT_EQ(entry.getName(), "N");
        EXPECT_EQ(properties(entry), expected);
    }
}

// Covers a list inside a list: a chart has scales, and a scale can have sources. The schema is
// checked first, then the rows, then the way back to a layout.
TEST(Items, ChartIsRestoredWithNestedSources)
{
    Serializer layout("ostrevi2");
    // Fatal, since everything after it depends on the contents of the file.
    ASSERT_TRUE(layout.load(dataFile("chart.layout")));
    TreeEntry entry(nullptr);
    entry.deserialize("signals_layout.chart_display[0]", layout);
    const std::vector<Prop> expected = {
        {"Name", "name", S, "Chart"},
        {"Height", "height", I, "200"},
        {"Width", "width", I, "400"},
        {"Scale padding", "scale_padding", I, "5"},
        {"Time step", "time_step", I, "100"},
        {"Step count", "step_cnt", I, "50"},
        {"", "list:scale", E,
         "start|Scale start|1;end|Scale end|1;step|Scale step|1;drawGrid|Draw grid|0;drawBase|Draw base|0;"
         "source|Sources|6(name|Signal|5;color|Signal color|3;showLine|Show line|0)"},
    };
    EXPECT_EQ(properties(entry), expected);
    Serializer& store = entry.getStore();
    // Rows lie under "enumeration.values", apart from the column definitions under
    // "enumeration.attributes". A cell is reached by row, column and ".value", and a nested list
    // repeats the same structure below its column.
    ASSERT_EQ(store.count("enumeration.values"), 2u);
    // The cell of a nested list holds "..." as its text; the actual rows hang below it, three for
    // the first scale and none for the second.
    EXPECT_EQ(text(store, "enumeration.values[0].source.value"), "...");
    EXPECT_EQ(store.count("enumeration.values[0].source.enumeration.values"), 3u);
    EXPECT_EQ(text(store, "enumeration.values[0].source.enumeration.values[2].name.value"), "Body:Mux A:Door");
    EXPECT_EQ(text(store, "enumeration.values[0].source.enumeration.values[1].showLine.value"), "false");
    EXPECT_EQ(store.count("enumeration.values[1].source.enumeration.values"), 0u);
    EXPECT_EQ(text(store, "enumeration.values[1].start.value"), "-5");

    // Written back: the scale without sources carries source="..." and no
    // source element.
    Serializer out("ostrevi2");
    entry.serialize("signals_layout.chart_display[0]", out);
    // Compares the complete flattened trees, so a key that is lost, added or changed on the way
    // through the store is noticed.
    EXPECT_EQ(flatten(out, "signals_layout"), flatten(layout, "signals_layout"));
    EXPECT_EQ(out.count("signals_layout.chart_display[0].scale[1].source"), 0u);
}

// Twelve entries take the index to two digits. Ordered as text, [10] and [11] would come before
// [2], and the names and values checked below would sit at the wrong index.
TEST(Items, AListOfTwelveEntriesComesBackInOrder)
{
    Serializer layout("ostrevi2");
    for (int i = 0; i < 12; ++i) {
        const std::string entry = "signals_layout.combobox_control[0].values.value[" + std::to_string(i) + "]";
        layout.store(entry + ".name", "n" + std::to_string(i));
        // Stored as an integer and later read as text: entry 11 holds 11 * 10 and is expected back
        // as "110".
        layout.store(entry + ".value", i * 10);
    }
    TreeEntry entry(nullptr);
    entry.deserialize("signals_layout.combobox_control[0]", layout);
    Serializer out("ostrevi2");
    entry.serialize("signals_layout.combobox_control[0]", out);
    ASSERT_EQ(out.count("signals_layout.combobox_control[0].values.value"), 12u);
    EXPECT_EQ(text(out, "signals_layout.combobox_control[0].values.value[10].name"), "n10");
    EXPECT_EQ(text(out, "signals_layout.combobox_control[0].values.value[11].value"), "110");

    // An empty list writes no element.
    TreeEntry fresh(nullptr);
    // A new combo box has the column definitions but no rows, so this also checks that the
    // definitions alone do not cause a list element to be written.
    fresh.newComboBoxControl();
    Serializer none("ostrevi2");
    fresh.serialize("signals_layout.combobox_control[0]", none);
    EXPECT_EQ(none.count("signals_layout.combobox_control[0].values"), 0u);
}

// Text from a layout is converted to the property's type and stored again in that type's form:
// "3.0" becomes "3", the boolean "1" becomes "true" and "12abc" keeps its leading number 12. A
// missing integer key gives 0 instead of leaving the node without a value. The prefix "k" and the
// label "L" are arbitrary.
TEST(Items, ValuesAreStoredInTheStoresOwnForms)
{
    Serializer layout("ostrevi2");
    layout.store("k.step_size", std::string("3.0"));
    layout.store("k.tickValDivider", std::string("2.5"));
    layout.store("k.clockwise", std::string("1"));
    layout.store("k.radius", std::string("12abc"));
    TreeEntry entry(nullptr);
    entry.restoreAttribute("k", layout, "step_size", "L", TreeEntry::Double);
    entry.restoreAttribute("k", layout, "tickValDivider", "L", TreeEntry::Double);
    entry.restoreAttribute("k", layout, "clockwise", "L", TreeEntry::Boolean);
    entry.restoreAttribute("k", layout, "radius", "L", TreeEntry::Integer);
    entry.restoreAttribute("k", layout, "absent", "L", TreeEntry::Integer);
    Serializer& store = entry.getStore();
    EXPECT_EQ(text(store, "step_size.value"), "3");
    EXPECT_EQ(text(store, "tickValDivider.value"), "2.5");
    EXPECT_EQ(text(store, "clockwise.value"), "true");
    EXPECT_EQ(text(store, "radius.value"), "12");
    EXPECT_EQ(text(store, "absent.value"), "0");
}

// The return value tells whether the sub-column was accepted; a refused one leaves the column's
// list empty.
TEST(Items, ColumnsTakeSubColumnsOnlyWhenTheyAreLists)
{
    EnumerationAttribute plain("a", "A", TreeEntry::Integer);
    EXPECT_FALSE(plain.addAttribute("x", "X", TreeEntry::String));
    EXPECT_TRUE(plain.getEnumeration().empty());
    EnumerationAttribute list("b", "B", TreeEntry::Enumeration);
    EXPECT_TRUE(list.addAttribute("x", "X", TreeEntry::String));
    // Copied after the sub-column was added, so that the copy is shown to carry it along.
    EnumerationAttribute copy = list;
    ASSERT_EQ(copy.getEnumeration().size(), 1u);
    EXPECT_EQ(copy.getEnumeration()[0].getLabel(), "X");
}

using SignalTextTest = LayouterTest;

// A bare signal name is qualified by its message (and list, for a
// multiplexed message); anything else is kept as it stands.
TEST_F(SignalTextTest, BareNamesAreQualified)
{
    // The entries below are given the editor that this opens, since qualifying a bare name needs
    // the signals it knows.
    open();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Speed", "Engine:Speed"},
        {"Light", "Body:Mux B:Light"},
        {"Door", "Body:Mux A:Door"},
        {"Engine:Temp", "Engine:Temp"},
        {"Body:Mux A:Window", "Body:Mux A:Window"},
        {"Nowhere", "Nowhere"},
        {"Empty:Empty", "Empty:Empty"},
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        // A new entry for each name, because a node holds one signal and the cases would otherwise
        // overwrite each other.
        TreeEntry entry(editor);
        entry.addSignal("source[0].name", "Signal", name, TreeEntry::Signal);
        EXPECT_EQ(text(entry.getStore(), "source.value"), stored);
    }
    // One signal per node: a second one writes over the first.
    TreeEntry entry(editor);
    entry.addSignal("source[0].name", "Signal", "Speed", TreeEntry::Signal);
    entry.addSignal("source[0].name", "Signal 2", "Temp", TreeEntry::Signal);
    // Still a single child after two calls, and the label read next is that of the second.
    EXPECT_EQ(entry.getStore().getVectorOfChilds(""), std::vector<std::string>{"source[0]"});
    EXPECT_EQ(text(entry.getStore(), "source.label"), "Signal 2");
}

// Signals of a plain message have two parts, as in "Engine:Speed"; those of a multiplexed message
// carry the list as well, as in "Body:Mux A:Door". The comparison also fixes the order, in which
// the signals of one list stay together.
TEST_F(SignalTextTest, SignalListOfPlainAndMultiplexedMessages)
{
    open();
    wxArrayString signals;
    editor->getStrArrayOfSignals(&signals);
    std::vector<std::string> texts;
    for (const wxString& s : signals)
        texts.push_back(s.utf8_string());
    EXPECT_EQ(texts, (std::vector<std::string>{"Engine:Speed", "Engine:Temp", "Body:Mux A:Door", "Body:Mux A:Window",
                                               "Body:Mux B:Light"}));
    // The first editor is destroyed and its pointer cleared before the manager is replaced, so
    // that no window is left working on the old one. The second open then sets the pointer anew.
    suitetest::destroyNow(editor);
    editor = nullptr;
    // A channel without any messages, for which the list has to come out empty.
    manager = tarnix::signals::SignalManager::Create(boost::make_shared<tarnix::channel::Channel>());
    open();
    wxArrayString none;
    editor->getStrArrayOfSignals(&none);
    EXPECT_TRUE(none.IsEmpty());
}

} // namespace
} // namespace layoutertest
