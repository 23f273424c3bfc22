// The list editor and its row editor: columns and their widths, lines and
// the stored entries after each command, and a chart's nested sources.
#include "suite/signals/layouter/tests/layouter_fixture.h"

#include <wx/clrpicker.h>
#include <wx/frame.h>
#include <wx/listctrl.h>

#include "suite/signals/layouter/EnumerationPanel.h"
#include "suite/signals/layouter/PropertyControls.h"

namespace layoutertest {
namespace {

// Brings the list control within reach, so that the tests can set its width and selection
// directly.
struct List : EnumerationPanel {
    using EnumerationPanel::EnumerationPanel;
    using EnumerationPanel::m_listCtrl;
};

using Lines = std::vector<std::vector<std::string>>;

// The default tells a missing key from one stored with an empty value.
std::string text(Serializer& store, const std::string& key)
{
    std::string value;
    store.restore(key, &value, "<absent>");
    return value;
}

// Answers a row editor: fill gets it before its OK or Cancel is pressed.
suitetest::Modal<EditFrame> rowEditor(int answer, std::function<void(EditFrame*)> fill = {})
{
    // Both captures are copies, as the lambda runs only when the editor comes up. The click sets
    // the return code, which is handed back as the dialog's answer.
    return suitetest::Modal<EditFrame>([answer, fill](EditFrame* d) {
        if (fill)
            fill(d);
        suitetest::click(d, answer);
        return d->GetReturnCode();
    });
}

// Finds the list control through the window tree. This also works for a nested panel, which is a
// plain EnumerationPanel and not the List above. Null if there is none.
wxListCtrl* listOf(wxWindow* panel)
{
    for (wxWindow* w : suitetest::descendants(panel))
        if (auto* l = dynamic_cast<wxListCtrl*>(w))
            return l;
    return nullptr;
}

// Columns count from 0. A column with a control of another type gives null, and one past the end
// throws.
template <class T> T* column(EditFrame* d, size_t k) { return dynamic_cast<T*>(d->controls().at(k).first); }

class ListsTest : public ::testing::Test {
protected:
    // Gives the node the level meter's schema, with the three columns colour, start and stop.
    void SetUp() override { level.newLevelMeterDisplay(); }
    void TearDown() override
    {
        // Destroys the lists along with their parent frame while the node is still alive, as they
        // were initialised with a pointer to its store.
        suitetest::destroyNow(frame);
        suitetest::pump();
    }
    // Shows the node's entries in a new list owned by the frame. The width is set before
    // initialize, which has to find it when it lays out the columns.
    List* list(TreeEntry& node, int width = 300)
    {
        auto* l = new List(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "enumeration[0]");
        l->m_listCtrl->SetSize(width, 100);
        l->initialize(nullptr, &node.getStore(), "enumeration[0].attributes", "enumeration[0].values");
        l->deserialize("enumeration[0].values", node.getStore());
        return l;
    }
    // Writes entries straight into the store, so it must run before list to be shown. Entry 1 gets
    // start 10 and stop 19. The path without an index on enumeration means the same element as
    // enumeration[0].
    void fillLevel(int entries)
    {
        for (int i = 0; i < entries; ++i) {
            const std::string at = "enumeration.values[" + std::to_string(i) + "]";
            level.getStore().store(at + ".color.value", "rgb(1, 2, 3)");
            level.getStore().store(at + ".start.value", std::to_string(i * 10));
            level.getStore().store(at + ".stop.value", std::to_string(i * 10 + 9));
        }
    }
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "lists");
    TreeEntry level{nullptr};
};

TEST_F(ListsTest, ColumnsShareTheWidthFrom90PixelsOnAndSizeThemselvesBelow)
{
    // Three columns: 270 gives exactly 90 each and 300 gives 100, so both are shared evenly. 269
    // gives 89 in whole numbers, below the limit, and there the columns must not have that width.
    for (int width : {270, 300, 269}) {
        SCOPED_TRACE(width);
        List* l = list(level, width);
        ASSERT_EQ(l->m_listCtrl->GetColumnCount(), 3);
        wxListItem caption;
        caption.SetMask(wxLIST_MASK_TEXT);
        l->m_listCtrl->GetColumn(0, caption);
        EXPECT_EQ(caption.GetText(), "Area color");
        for (int k = 0; k < 3; ++k) {
            if (width / 3 >= 90)
                EXPECT_EQ(l->m_listCtrl->GetColumnWidth(k), width / 3);
            else
                EXPECT_NE(l->m_listCtrl->GetColumnWidth(k), width / 3);
        }
        l->Destroy();
    }
    // A schema without columns: no columns, no lines, nothing to divide by.
    Serializer empty("store");
    empty.store("enumeration.type", 6);
    auto* none = new List(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "x");
    none->initialize(nullptr, &empty, "enumeration[0].attributes", "enumeration[0].values");
    std::vector<std::string> values{"a"};
    // A value without a column to go to must not add a line either.
    none->addNewEntry(values);
    EXPECT_EQ(none->m_listCtrl->GetColumnCount(), 0);
    EXPECT_EQ(none->m_listCtrl->GetItemCount(), 0);
}

TEST_F(ListsTest, ReadingTwiceShowsEachEntryOnceAndLinesFollowTheColumns)
{
    fillLevel(3);
    List* l = list(level);
    // list has already read the entries once; the second reading has to replace the lines, not add
    // three more.
    l->deserialize("enumeration[0].values", level.getStore());
    EXPECT_EQ(l->lines(),
              (Lines{{"rgb(1, 2, 3)", "0", "9"}, {"rgb(1, 2, 3)", "10", "19"}, {"rgb(1, 2, 3)", "20", "29"}}));
    EXPECT_EQ(l->m_listCtrl->GetItemText(1, 2), "19");
    // Lines always have as many cells as there are columns: of four values the last is dropped,
    // and a single value is followed by empty cells.
    std::vector<std::string> longer{"a", "b", "c", "dropped"};
    l->addNewEntry(longer);
    std::vector<std::string> shorter{"x"};
    l->addNewEntry(shorter);
    EXPECT_EQ(l->lines()[3], (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(l->m_listCtrl->GetItemText(4, 1), "");
    l->m_listCtrl->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    l->editEntry(shorter);
    EXPECT_EQ(l->lines()[0], (std::vector<std::string>{"x", "0", "9"}));
    EXPECT_EQ(l->m_listCtrl->GetItemText(0, 2), "9");
}

TEST_F(ListsTest, AddOkAppendsAddCancelLeavesNoTraceAndRemoveShiftsTheEntries)
{
    fillLevel(3);
    List* l = list(level);
    Serializer& store = level.getStore();
    l->m_listCtrl->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxTEST_DIALOG(suitetest::click(l, ID_ENUMERATION_ADD), rowEditor(wxID_OK, [](EditFrame* d) {
                      EXPECT_EQ(d->GetTitle(), "Add enumeration");
                      // A new entry starts with the colour picker's default grey and empty number
                      // fields.
                      EXPECT_EQ(column<ColorColourPickerCtrl>(d, 0)->getCurrentValue(), "rgb(192, 192, 192)");
                      EXPECT_EQ(column<IntegerTextCtrl>(d, 1)->getCurrentValue(), "");
                      column<IntegerTextCtrl>(d, 1)->setNewValue("30");
                      column<IntegerTextCtrl>(d, 2)->setNewValue("39");
                  }));
    ASSERT_EQ(l->lines().size(), 4u);
    EXPECT_EQ(l->lines()[3], (std::vector<std::string>{"rgb(192, 192, 192)", "30", "39"}));
    EXPECT_EQ(l->m_listCtrl->GetSelectedItemCount(), 0);
    EXPECT_EQ(store.count("enumeration.values"), 3u) << "the lines are stored by serialize";

    wxTEST_DIALOG(suitetest::click(l, ID_ENUMERATION_ADD), rowEditor(wxID_CANCEL));
    EXPECT_EQ(l->lines().size(), 4u);
    EXPECT_EQ(store.count("enumeration.values"), 3u);

    // Remove of a line not yet stored leaves the document; of a stored one
    // takes its entry and moves the later ones up.
    l->m_listCtrl->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    suitetest::click(l, ID_ENUMERATION_REMOVE);
    EXPECT_EQ(store.count("enumeration.values"), 3u);
    l->m_listCtrl->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    suitetest::click(l, ID_ENUMERATION_REMOVE);
    EXPECT_EQ(l->lines(), (Lines{{"rgb(1, 2, 3)", "10", "19"}, {"rgb(1, 2, 3)", "20", "29"}}));
    EXPECT_EQ(store.count("enumeration.values"), 2u);
    EXPECT_EQ(text(store, "enumeration.values[0].start.value"), "10");
    // The selection went away with the removed line. Remove then does nothing and says nothing,
    // while Edit below shows a message.
    suitetest::click(l, ID_ENUMERATION_REMOVE);
    EXPECT_EQ(l->lines().size(), 2u) << "nothing selected";

    l->m_listCtrl->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxTEST_DIALOG(suitetest::click(l, ID_ENUMERATION_EDIT), rowEditor(wxID_CANCEL, [](EditFrame* d) {
                      EXPECT_EQ(d->GetTitle(), "Edit enumeration");
                      EXPECT_EQ(column<IntegerTextCtrl>(d, 1)->getCurrentValue(), "20");
                      column<IntegerTextCtrl>(d, 1)->setNewValue("21");
                  }));
    // The 21 typed before Cancel must not reach the line.
    EXPECT_EQ(l->lines()[1][1], "20");
    // The line is still selected after the cancelled edit. The picker turns the name "red" into
    // the rgb form, while the number field hands on "25x" as it stands, and serialize stores it
    // that way.
    wxTEST_DIALOG(suitetest::click(l, ID_ENUMERATION_EDIT), rowEditor(wxID_OK, [](EditFrame* d) {
                      column<ColorColourPickerCtrl>(d, 0)->setNewValue("red");
                      column<IntegerTextCtrl>(d, 2)->setNewValue("25x");
                  }));
    EXPECT_EQ(l->lines()[1], (std::vector<std::string>{"rgb(255, 0, 0)", "20", "25x"}));

    l->serialize("enumeration[0].values", store);
    EXPECT_EQ(text(store, "enumeration.values[1].color.value"), "rgb(255, 0, 0)");
    EXPECT_EQ(text(store, "enumeration.values[1].stop.value"), "25x");

    // Clears the selection, so that Edit meets its message instead of a row editor.
    l->m_listCtrl->SetItemState(1, 0, wxLIST_STATE_SELECTED);
    wxTEST_DIALOG(suitetest::click(l, ID_ENUMERATION_EDIT),
                  suitetest::Message(wxID_OK, "No entry selected!", "Error no selection"));
}

TEST_F(ListsTest, NestedSourcesLandUnderTheirOwnScale)
{
    Serializer layout("ostrevi2");
    layout.store("signals_layout.chart_display.name", "Chart");
    TreeEntry chart(nullptr);
    // Reading the element gives the node its chart schema, and with it the column that holds a
    // list of its own.
    chart.deserialize("signals_layout.chart_display[0]", layout);
    List* l = list(chart, 600);
    Serializer& store = chart.getStore();
    // A scale without sources, then one with two: the second's sources are
    // written at once, below entry 1, while entry 0 is not stored yet.
    wxTEST_DIALOG(suitetest::click(l, ID_ENUMERATION_ADD),
                  rowEditor(wxID_OK, [](EditFrame* d) { column<IntegerTextCtrl>(d, 0)->setNewValue("0"); }));
    // Builds the answer for one nested row editor. Its signal box must start empty, and only the
    // colour is filled in.
    const auto source = [](const char* colour) {
        return rowEditor(wxID_OK, [=](EditFrame* d) {
            EXPECT_EQ(column<SignalComboBox>(d, 0)->getCurrentValue(), "");
            column<ColorColourPickerCtrl>(d, 1)->setNewValue(colour);
        });
    };
    // The nested row editors open while this one is still up, so their expected dialogs are set
    // from inside its fill function.
    wxTEST_DIALOG(suitetest::click(l, ID_ENUMERATION_ADD), rowEditor(wxID_OK, [&](EditFrame* d) {
                      column<IntegerTextCtrl>(d, 0)->setNewValue("100");
                      // Column 5 is a whole list panel instead of a single field, and its Add
                      // button opens a further row editor.
                      auto* nested = column<EnumerationPanel>(d, 5);
                      ASSERT_TRUE(nested);
                      EXPECT_EQ(nested->GetName(), "source[0]");
                      wxTEST_DIALOG(suitetest::click(nested, ID_ENUMERATION_ADD), source("#010203"));
                      wxTEST_DIALOG(suitetest::click(nested, ID_ENUMERATION_ADD), source("#040506"));
                      EXPECT_EQ(nested->lines().size(), 2u);
                  }));
    // The line can't show a nested list in a cell, so it carries "..." in its place.
    EXPECT_EQ(l->lines()[1][5], "...");
    EXPECT_EQ(store.count("enumeration.values[1].source.enumeration.values"), 2u);
    EXPECT_EQ(text(store, "enumeration.values[1].source.enumeration.values[1].color.value"), "rgb(4, 5, 6)");
    // Storing the two lines must leave the sources already below entry 1 where they are, and must
    // not put any below entry 0.
    l->serialize("enumeration[0].values", store);
    EXPECT_EQ(store.count("enumeration.values"), 2u);
    EXPECT_EQ(store.count("enumeration.values[0].source.enumeration.values"), 0u);
    EXPECT_EQ(text(store, "enumeration.values[1].source.value"), "...");
    EXPECT_EQ(text(store, "enumeration.values[1].start.value"), "100");

    Serializer out("ostrevi2");
    // Writing the node out turns entries into scale and source elements with plain attributes: the
    // first source, given as #010203, arrives as rgb(1, 2, 3).
    chart.serialize("signals_layout.chart_display[0]", out);
    EXPECT_EQ(out.count("signals_layout.chart_display.scale[0].source"), 0u);
    EXPECT_EQ(out.count("signals_layout.chart_display.scale[1].source"), 2u);
    EXPECT_EQ(text(out, "signals_layout.chart_display.scale[1].source[0].color"), "rgb(1, 2, 3)");

    // Editing the scale shows its sources; removing one inside stays removed
    // when the edit is cancelled.
    l->m_listCtrl->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxTEST_DIALOG(suitetest::click(l, ID_ENUMERATION_EDIT), rowEditor(wxID_CANCEL, [&](EditFrame* d) {
                      auto* nested = column<EnumerationPanel>(d, 5);
                      ASSERT_EQ(nested->lines().size(), 2u);
                      EXPECT_EQ(nested->lines()[0][1], "rgb(1, 2, 3)");
                      // The nested panel's own list control is reached through listOf, since its
                      // type doesn't expose the member.
                      listOf(nested)->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                      suitetest::click(nested, ID_ENUMERATION_REMOVE);
                  }));
    // The nested Remove works on the store at once, so the outer Cancel has nothing to hold back:
    // two sources have become one.
    EXPECT_EQ(store.count("enumeration.values[1].source.enumeration.values"), 1u);
}

} // namespace
} // namespace layoutertest
