// The layout document: restoring the editor's tree from signals_layout and
// writing it back with OK.
#include "suite/signals/layouter/tests/layouter_fixture.h"

namespace layoutertest {
namespace {

using DocumentTest = LayouterTest;

// A fixture restored and written back by OK gives the same elements,
// attributes and values, in the same order.
TEST_F(DocumentTest, FixturesComeBackUnchangedThroughOk)
{
    for (const char* name : {"mixed.pxq", "chart.layout", "shapes.layout"}) {
        SCOPED_TRACE(name);
        // A second, separate load is needed for the comparison, because OK writes the tree back
        // into project.
        Serializer original("ostrevi2");
        ASSERT_TRUE(original.load(dataFile(name)));
        loadProject(name);
        open();
        suitetest::click(editor, ID_LAYOUT_OK);
        EXPECT_EQ(flatten(project, "signals_layout"), flatten(original, "signals_layout"));
        // OK has ended this dialog, so the pointer is dropped before the events run; the next pass
        // opens a new one.
        editor = nullptr;
        suitetest::pump();
    }
}

// Covers siblings of different tags standing between each other, an element of an unknown kind and
// an attribute the schema does not read. All must survive a restore and OK in their places.
TEST_F(DocumentTest, MixedSiblingsKeepTheirTreeOrderAndUnknownContentIsCarried)
{
    loadProject("mixed.pxq");
    open();
    // Inner, a row, stands between the displays Speed and Temp. Reading the children tag by tag
    // would put Temp next to Speed.
    EXPECT_EQ(shape(), "Drive[Speed,Inner[Label],Temp],Gap,Odd,Second[]");
    EXPECT_EQ(entry(item({"Odd"}))->getTagName(), "gizmo");
    // In wxTreeCtrl -1 means no image: an unknown kind gets a tree item but no icon.
    EXPECT_EQ(editor->m_treeCtrl->GetItemImage(item({"Odd"})), -1);
    suitetest::click(editor, ID_LAYOUT_OK);
    const auto keys = flatten(project, "signals_layout");
    // An element gives a line of its own, then its attributes as @name=value, then its children.
    // Indexes count per tag, so Temp is display[1] although Inner lies between it and Speed. The
    // carried mode=fancy follows font_size, because properties are written before what was carried
    // unread.
    const std::vector<std::string> expected = {
        "signals_layout@bgcolor=rgb(10, 20, 30)",
        "signals_layout.row[0]",
        "signals_layout.row[0]@name=Drive",
        "signals_layout.row[0]@orientation=false",
        "signals_layout.row[0]@border=5",
        "signals_layout.row[0].display[0]",
        "signals_layout.row[0].display[0]@name=Speed",
        "signals_layout.row[0].display[0]@font_size=6",
        "signals_layout.row[0].display[0]@mode=fancy",
        "signals_layout.row[0].display[0].source[0]",
        "signals_layout.row[0].display[0].source[0]@name=Engine:Speed",
        "signals_layout.row[0].display[0].enum[0]",
        "signals_layout.row[0].display[0].enum[0].entry[0]",
        "signals_layout.row[0].display[0].enum[0].entry[0]@name=Stop",
        "signals_layout.row[0].display[0].enum[0].entry[0]@value=0",
        "signals_layout.row[0].display[0].enum[0].entry[1]",
        "signals_layout.row[0].display[0].enum[0].entry[1]@name=Go",
        "signals_layout.row[0].display[0].enum[0].entry[1]@value=2.5",
        "signals_layout.row[0].display[0].section[0]",
        "signals_layout.row[0].display[0].section[0]@color=red",
        "signals_layout.row[0].display[0].section[0]@start=0",
        "signals_layout.row[0].display[0].section[0]@stop=10",
        "signals_layout.row[0].row[0]",
        "signals_layout.row[0].row[0]@name=Inner",
        "signals_layout.row[0].row[0]@orientation=true",
        "signals_layout.row[0].row[0]@border=2",
        "signals_layout.row[0].row[0].static_value[0]",
        "signals_layout.row[0].row[0].static_value[0]@name=Label",
        "signals_layout.row[0].row[0].static_value[0]@value=Hello & <bye>",
        "signals_layout.row[0].row[0].static_value[0]@font_size=8",
        "signals_layout.row[0].display[1]",
        "signals_layout.row[0].display[1]@name=Temp",
        "signals_layout.row[0].display[1]@font_size=7",
        "signals_layout.row[0].display[1].source[0]",
        "signals_layout.row[0].display[1].source[0]@name=Engine:Temp",
        "signals_layout.spacer_display[0]",
        "signals_layout.spacer_display[0]@name=Gap",
        "signals_layout.spacer_display[0]@width=10",
        "signals_layout.spacer_display[0]@height=20",
        "signals_layout.gizmo[0]",
        "signals_layout.gizmo[0]@name=Odd",
        "signals_layout.gizmo[0]@colour=blue",
        "signals_layout.gizmo[0].part[0]",
        "signals_layout.gizmo[0].part[0]@size=3",
        "signals_layout.row[1]",
        "signals_layout.row[1]@name=Second",
        "signals_layout.row[1]@orientation=true",
        "signals_layout.row[1]@border=1",
    };
    EXPECT_EQ(keys, expected);

    // The written project: signals_layout stands last, after the element that
    // followed it before.
    const std::string file = dir.file("project.pxq");
    ASSERT_TRUE(project.save(file));
    EXPECT_EQ(xpath(file, "name(/ostrevi2/*[last()])"), "signals_layout");
    // The layout has to replace the old element, not be added beside it.
    EXPECT_EQ(xpath(file, "count(/ostrevi2/signals_layout)"), "1");
    // XPath counts from 1 and the Serializer's keys from 0: row[1]/display[2] here is
    // row[0].display[1] above.
    EXPECT_EQ(xpath(file, "string(/ostrevi2/signals_layout/row[1]/display[2]/source/@name)"), "Engine:Temp");
}

TEST_F(DocumentTest, TwelveRowsWithTheirOwnChildren)
{
    // Twelve rows bring in indexes of two digits, where an order by text would put row[10] before
    // row[2]. Row i gets i % 3 + 1 spacers, so R0 has one, R2 three and R3 one again; a child that
    // ends up in the wrong row changes the shape.
    for (int i = 0; i < 12; ++i) {
        const std::string row = "signals_layout.row[" + std::to_string(i) + "]";
        project.store(row + ".name", "R" + std::to_string(i));
        project.store(row + ".orientation", std::string("false"));
        project.store(row + ".border", 5);
        for (int j = 0; j <= i % 3; ++j) {
            const std::string spacer = row + ".spacer_display[" + std::to_string(j) + "]";
            project.store(spacer + ".name", "s" + std::to_string(i) + "_" + std::to_string(j));
            // Row and position are repeated in width and height, so the comparison after OK also
            // notices values swapped between spacers.
            project.store(spacer + ".width", i);
            project.store(spacer + ".height", j);
        }
    }
    // Taken before the editor opens, since OK overwrites these elements.
    const auto before = flatten(project, "signals_layout");
    open();
    std::string expected;
    // Builds R0[s0_0],R1[s1_0,s1_1] and so on, in the notation of shape().
    for (int i = 0; i < 12; ++i) {
        expected += (i ? ",R" : "R") + std::to_string(i) + "[";
        for (int j = 0; j <= i % 3; ++j)
            expected += (j ? ",s" : "s") + std::to_string(i) + "_" + std::to_string(j);
        expected += "]";
    }
    EXPECT_EQ(shape(), expected);
    suitetest::click(editor, ID_LAYOUT_OK);
    EXPECT_EQ(flatten(project, "signals_layout"), before);
}

// Keys a layout lacks are restored with the values of a new item of the kind
// (the dashboard reads them so), and reals stay reals.
TEST_F(DocumentTest, MissingKeysAreWrittenWithTheKindsCreationValues)
{
    loadProject("missing_keys.layout");
    open();
    // The row has no name in the file. The tree shows unnamed for it, but that text is for display
    // only and the name is written back empty, as checked below.
    EXPECT_EQ(shape(), "unnamed[],Gauge,T,S,V");
    suitetest::click(editor, ID_LAYOUT_OK);
    const auto value = [&](const std::string& key) {
        std::string text;
        // The fallback tells a key that is missing from one that is present and empty, which the
        // check of the row's name depends on.
        project.restore("signals_layout." + key, &text, std::string("<absent>"));
        return text;
    };
    EXPECT_EQ(value("row[0].name"), "");
    EXPECT_EQ(value("row[0].border"), "5");
    EXPECT_EQ(value("row[0].orientation"), "false");
    EXPECT_EQ(value("angular_meter[0].source[0].name"), "Empty:Empty");
    EXPECT_EQ(value("angular_meter[0].step_size"), "100");
    EXPECT_EQ(value("angular_meter[0].tickValDivider"), "1");
    EXPECT_EQ(value("angular_meter[0].clockwise"), "true");
    EXPECT_EQ(value("angular_meter[0].radius"), "100");
    EXPECT_EQ(value("toggle_control[0].on"), "0");
    // Creation values belong to the kind, not to the property's name: orientation is true for a
    // slider but false for a row.
    EXPECT_EQ(value("slider_control[0].orientation"), "true");
    EXPECT_EQ(value("slider_control[0].dimension"), "150");
    EXPECT_EQ(value("display[0].font_size"), "6");
    // A list's real value must not be cut to an integer on the way through the store.
    EXPECT_EQ(value("display[0].enum.entry[0].value"), "0.5");
}

TEST_F(DocumentTest, OnlyTheFirstLayoutOfADocumentIsRead)
{
    loadProject("two_layouts.layout");
    open();
    EXPECT_EQ(shape(), "First[]");
}

TEST_F(DocumentTest, RestoringAtPositionZeroMakesTheRowTheFirstChild)
{
    loadProject("shapes.layout");
    open();
    // With the empty key, restoreRow reads the elements directly below the Serializer's root, so
    // the root's own name plays no part in the keys.
    Serializer scratch("treeserializer");
    scratch.store("row.name", std::string("New"));
    scratch.store("row.spacer_display[0].name", std::string("n1"));
    scratch.store("row.spacer_display[1].name", std::string("n2"));
    // Position 0 applies to the restored row only. If it were passed on to the children, n2 would
    // be inserted before n1 and the shape would begin with New[n2,n1].
    editor->restoreRow("", editor->m_RootItem, 0, scratch);
    EXPECT_EQ(shape(), "New[n1,n2],A[a1,a2],B,C[D[d1],c1],E");
}

TEST_F(DocumentTest, RowsNestedTooDeeplyAreCut)
{
    std::string deep = "signals_layout";
    // Builds a chain of rows ten levels deeper than the limit, with the name bottom on the
    // innermost one, which must be cut.
    for (int i = 0; i < SignalLayouter_dialog::kMaxRowDepth + 10; ++i)
        deep += ".row";
    project.store(deep + ".name", std::string("bottom"));
    open();
    wxTreeCtrl* tree = editor->m_treeCtrl;
    int depth = 0;
    // Follows the last child down until there is none. The count starts below the root, so the
    // root itself is not part of the depth.
    for (wxTreeItemId at = tree->GetLastChild(editor->m_RootItem); at.IsOk(); at = tree->GetLastChild(at))
        ++depth;
    EXPECT_EQ(depth, SignalLayouter_dialog::kMaxRowDepth);
    suitetest::click(editor, ID_LAYOUT_OK);
    // After the cut, OK still has to end the dialog, once and with the result 1.
    EXPECT_EQ(recorder.results, std::vector<long>{1});
}

TEST_F(DocumentTest, TooManySiblingsAndDottedNamesAreSkipped)
{
    // Written as XML text because a dot separates levels in the Serializer's keys: storing a.b
    // would create an element b inside a.
    std::string text = "<ostrevi2 version=\"1.0\"><signals_layout><a.b name=\"dotted\"/>";
    for (unsigned i = 0; i < SignalLayouter_dialog::kMaxChildren + 10; ++i)
        text += "<spacer_display name=\"s\"/>";
    text += "</signals_layout></ostrevi2>";
    const std::string file = dir.file("hostile.layout");
    suitetest::writeFile(file, text);
    ASSERT_TRUE(project.load(file));
    open();
    // The dotted element is skipped but uses up one of the kMaxChildren places, so one spacer
    // fewer than the limit appears. The argument false counts direct children only.
    EXPECT_EQ(editor->m_treeCtrl->GetChildrenCount(editor->m_RootItem, false),
              size_t(SignalLayouter_dialog::kMaxChildren - 1));
    suitetest::click(editor, ID_LAYOUT_OK);
    // OK writes what the tree holds, so the spacers beyond the limit are gone from the project too
    // and are not carried along as unknown content is.
    EXPECT_EQ(project.count("signals_layout.spacer_display"), SignalLayouter_dialog::kMaxChildren - 1);
}

} // namespace
} // namespace layoutertest
