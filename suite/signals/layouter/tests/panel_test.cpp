// The property panel: its grid per property type, saving by window name
// inside the panel, filling from a signal, and the selection protocol
// between the tree and the property area, up to OK into the project tree.
#include "suite/signals/layouter/tests/layouter_fixture.h"

#include <wx/clrpicker.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "suite/signals/layouter/EnumerationPanel.h"
#include "suite/signals/layouter/PropertyControls.h"
#include "suite/signals/layouter/RichtextPanel.h"
#include "signals/Signal.h"

namespace layoutertest {
namespace {

// Each test reaches a control by its entry key plus "[0]", the name it carries inside the scrolled
// area. The area is refilled on every selection, so a pointer fetched for one item must not be
// used after another is selected; the tests fetch it again instead.
class PanelTest : public LayouterTest {
protected:
    wxWindow* area() { return editor->m_scrolledProperties; }
    // FindWindow searches the area's whole subtree, and only that. The result is null both when
    // the name is missing and when the control is of another type, so tests that dereference it
    // directly also rely on the type.
    template <class T> T* control(const char* name) { return dynamic_cast<T*>(area()->FindWindow(wxString(name))); }
    // The grid sits one level down, as the first item of the area's outer sizer. Without an outer
    // sizer the result is null; with one, that first item has to exist.
    wxGridBagSizer* grid()
    {
        wxSizer* box = area()->GetSizer();
        return box ? dynamic_cast<wxGridBagSizer*>(box->GetItem(size_t(0))->GetSizer()) : nullptr;
    }
    // ChangeValue, unlike SetValue, sends no text event, so an edit made here reaches the store
    // only if saving reads the control itself. A failed ASSERT leaves just this helper, and the
    // calling test runs on.
    void type(const char* name, const std::string& text)
    {
        auto* field = control<wxTextCtrl>(name);
        ASSERT_TRUE(field) << name;
        field->ChangeValue(wxString::FromUTF8(text));
    }
    // Adds an item of a kind below the root and selects it.
    void add(int tool)
    {
        // The root has to be selected first: a tool used while a row is selected puts the new item
        // inside that row, which the round-trip test uses on purpose.
        editor->m_treeCtrl->SelectItem(editor->m_RootItem);
        suitetest::pump();
        // The parameter hides the fixture's method of the same name, hence the explicit this.
        this->tool(tool);
        suitetest::pump();
    }
    // The fallback keeps a key that was never written apart from one stored as an empty string; an
    // expected "" therefore proves that the key exists.
    std::string value(const std::string& key)
    {
        std::string text;
        project.restore(key, &text, "<absent>");
        return text;
    }
};

// One expected grid entry. The column is where the control itself starts, and label says whether a
// static text stands in column 0 of the same row.
struct Cell {
    const char* name;
    const char* className;
    int row, column, rowSpan, columnSpan, border;
    bool label;
};

TEST_F(PanelTest, EachTypeTakesItsCellSpanAndBorder)
{
    open();
    add(ID_NEW_LEVEL_METER);
    const std::vector<Cell> cells = {
        {"source[0]", "SignalComboBox", 0, 1, 1, 2, 5, true},
        {"name[0]", "StringTextCtrl", 1, 1, 1, 2, 5, true},
        {"unit[0]", "StringTextCtrl", 2, 1, 1, 2, 5, true},
        {"upper_limit[0]", "IntegerTextCtrl", 3, 1, 1, 2, 5, true},
        {"position[0]", "PositionCtrl", 5, 1, 1, 2, 5, true},
        {"showtext[0]", "BooleanCheckBox", 9, 1, 1, 2, 5, true},
        {"bordercolor[0]", "ColorColourPickerCtrl", 13, 1, 1, 2, 5, true},
        {"enumeration[0]", "EnumerationPanel", 16, 0, 1, 3, 5, false},
    };
    wxGridBagSizer* g = grid();
    ASSERT_TRUE(g);
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.name);
        wxWindow* w = area()->FindWindow(c.name);
        ASSERT_TRUE(w);
        // The text of typeid names depends on the compiler and may be decorated, so the class name
        // is searched for within it instead of being compared whole.
        EXPECT_NE(std::string(typeid(*w).name()).find(c.className), std::string::npos) << typeid(*w).name();
        EXPECT_EQ(g->GetItemPosition(w), wxGBPosition(c.row, c.column));
        EXPECT_EQ(g->GetItemSpan(w), wxGBSpan(c.rowSpan, c.columnSpan));
        EXPECT_EQ(g->FindItem(w)->GetBorder(), c.border);
        // The enumeration panel starts in column 0 itself, so at (16, 0) this finds the panel, the
        // cast to a static text fails and the result is false, as its Cell says. In the other
        // listed rows column 0 holds the text beside the control.
        wxGBSizerItem* label = g->FindItemAtPosition(wxGBPosition(c.row, 0));
        EXPECT_EQ(label && label->GetWindow() && dynamic_cast<wxStaticText*>(label->GetWindow()), c.label);
    }
    // The caption is made from the entry's key: upper_limit turns into "Upper Limit", with the
    // underscore as a space and both words capitalised.
    EXPECT_EQ(suitetest::text(g->FindItemAtPosition(wxGBPosition(3, 0))->GetWindow()), "Upper Limit");
    // The spacer row after the last entry, three columns wide.
    wxGBSizerItem* spacer = g->FindItemAtPosition(wxGBPosition(17, 0));
    ASSERT_TRUE(spacer);
    EXPECT_TRUE(spacer->IsSpacer());
    EXPECT_EQ(spacer->GetSpan(), wxGBSpan(1, 3));
    EXPECT_EQ(control<wxTextCtrl>("name[0]")->GetMinSize(), wxSize(200, 25));
    EXPECT_EQ(control<wxColourPickerCtrl>("background[0]")->GetColour(), wxColour(192, 192, 192));

    add(ID_NEW_MULTILINE_DISPLAY);
    auto* rich = control<RichtextPanel>("value[0]");
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->GetMinSize(), wxSize(300, 200));
    // The grid is asked for again, since g was fetched for the level meter's panel and the area
    // now shows another item.
    EXPECT_EQ(grid()->FindItem(rich)->GetBorder(), 10);
    EXPECT_EQ(grid()->GetItemSpan(rich), wxGBSpan(1, 2));

    add(ID_NEW_BUTTON_CONTROL);
    EXPECT_EQ(grid()->GetItemPosition(control<wxComboBox>("source[0]")), wxGBPosition(0, 1));
    // The spacer row follows the last entry, so finding it in row 2 means that this kind has
    // entries in rows 0 and 1 only.
    EXPECT_TRUE(grid()->FindItemAtPosition(wxGBPosition(2, 0))->IsSpacer());
}

TEST_F(PanelTest, OkRightAfterAnEditStoresItAndALeftItemShowsItsNewName)
{
    open();
    add(ID_NEW_SPACER);
    type("name[0]", "Gap");
    // Only the leading digits count in an integer field: "12abc" is stored as 12.
    type("width[0]", "12abc");
    // No other item is selected between typing and the click, so Apply itself has to collect the
    // shown controls before it writes the project.
    suitetest::click(editor, ID_LAYOUT_APPLY);
    EXPECT_EQ(value("signals_layout.spacer_display.name"), "Gap");
    EXPECT_EQ(value("signals_layout.spacer_display.width"), "12");
    EXPECT_EQ(shape(), "Gap");

    type("name[0]", "");
    // Leaving the item is what stores its fields and refreshes its tree text. Selecting the root
    // does so without any button.
    editor->m_treeCtrl->SelectItem(editor->m_RootItem);
    suitetest::pump();
    EXPECT_EQ(shape(), "") << "an empty name leaves the tree text empty";
    EXPECT_TRUE(area()->GetChildren().empty()) << "the root empties the area";

    // The path names items by their tree text, so the item just left is found again by its empty
    // name.
    select({""});
    type("name[0]", "Renamed");
    // The number is beyond a 32-bit int and is stored as the largest one, 2147483647, rather than
    // wrapped or dropped.
    type("height[0]", "99999999999");
    suitetest::click(editor, ID_LAYOUT_OK);
    EXPECT_EQ(value("signals_layout.spacer_display.name"), "Renamed");
    EXPECT_EQ(value("signals_layout.spacer_display.height"), "2147483647");
    // The results stand in click order: Apply reported 2 and left the editor usable, OK then
    // reported 1.
    EXPECT_EQ(recorder.results, (std::vector<long>{2, 1}));
}

TEST_F(PanelTest, VisitingAnItemWritesItsControlsTexts)
{
    open();
    add(ID_NEW_STATE_DISPLAY);
    auto* combo = control<SignalComboBox>("source[0]");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->getCurrentValue(), "") << "the placeholder selects nothing";
    add(ID_NEW_ANGULAR_METER);
    combo = control<SignalComboBox>("source[0]");
    // The signal is given in lower case but stored as "Engine:Speed", so the lookup ignores case
    // and the database's own spelling is what gets saved.
    combo->setNewValue("engine:speed");
    type("step_size[0]", "2.5x");
    suitetest::click(editor, ID_LAYOUT_OK);
    // The state display was never edited, only selected and left when the next item was added.
    // That visit alone writes its keys: an empty source for the placeholder, and the default
    // colour in its rgb form.
    EXPECT_EQ(value("signals_layout.state_indicator.source.name"), "");
    EXPECT_EQ(value("signals_layout.state_indicator.timeout_color"), "rgb(192, 192, 192)");
    EXPECT_EQ(value("signals_layout.angular_meter.source.name"), "Engine:Speed");
    EXPECT_EQ(value("signals_layout.angular_meter.step_size"), "2.5");
}

TEST_F(PanelTest, AWindowElsewhereNamedLikeAnEntryChangesNothing)
{
    open();
    add(ID_NEW_SPACER);
    type("name[0]", "Mine");
    // A top-level window holding a field of the same name, created earlier
    // than nothing in the panel: a search over all windows would find it.
    auto* stranger = new wxDialog(editor, wxID_ANY, "stranger");
    // Saving must look names up below the property area only. This field shares the name of the
    // spacer's own, and the combo box in the separate frame below does the same for the width.
    new wxTextCtrl(stranger, wxID_ANY, "Stranger", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "name[0]");
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    new wxComboBox(other, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                   "width[0]");
    suitetest::click(editor, ID_LAYOUT_APPLY);
    EXPECT_EQ(value("signals_layout.spacer_display.name"), "Mine");
    // The width was never typed, so 0 is the panel's own value; the outside combo box, which is
    // empty, had no part in it.
    EXPECT_EQ(value("signals_layout.spacer_display.width"), "0");
    // The frame has no parent that would take it down, so the test destroys it itself before going
    // on.
    suitetest::destroyNow(other);
    stranger->Destroy();

    // The row editor of a list whose column is called name: its field
    // "name[0]" is open while the item is stored.
    add(ID_NEW_COMBOBOX_CONTROL);
    type("name[0]", "Choice");
    wxWindow* list = area()->FindWindow("enumeration[0]");
    ASSERT_TRUE(list);
    // The function passed to Modal runs while the row editor is open, so the save inside it
    // happens with two fields called "name[0]" alive. The item must keep "Choice" and not take
    // "Row editor".
    wxTEST_DIALOG(suitetest::click(list, ID_ENUMERATION_ADD), suitetest::Modal<EditFrame>([this](EditFrame* d) {
                      auto* field = dynamic_cast<StringTextCtrl*>(d->FindWindow("name[0]"));
                      // An EXPECT with a following if is used because ASSERT returns without a
                      // value, which does not compile in a function that must return a dialog
                      // result.
                      EXPECT_TRUE(field);
                      if (field)
                          field->setNewValue("Row editor");
                      editor->saveSelection();
                      return wxID_CANCEL;
                  }));
    suitetest::click(editor, ID_LAYOUT_APPLY);
    EXPECT_EQ(value("signals_layout.combobox_control.name"), "Choice");
}

TEST_F(PanelTest, ASignalChoiceOffersItsLimitsUnitAndNameOnYes)
{
    boost::shared_ptr<tarnix::signals::Signal> speed;
    // The pointer is dereferenced on the next line, so a lookup with any other result has to stop
    // the test here.
    ASSERT_EQ(manager->getSignalByName("Speed", &speed), 2);
    speed->setLimits(-3.9, 12.7);
    open();
    add(ID_NEW_ANGULAR_METER);
    auto* combo = control<SignalComboBox>("source[0]");
    combo->setNewValue("Engine:Speed");
    // The user's choice is played by a hand-made event. ProcessEvent runs the handler before it
    // returns, so the question box comes up while wxTEST_DIALOG is waiting for it.
    wxCommandEvent chosen(wxEVT_COMBOBOX, combo->GetId());
    chosen.SetEventObject(combo);
    wxTEST_DIALOG(combo->GetEventHandler()->ProcessEvent(chosen),
                  suitetest::Message(wxID_NO, "Load default values from signal?", "Info"));
    // Answering No leaves the field at its default, although the combo box keeps the chosen
    // signal.
    EXPECT_EQ(control<IntegerTextCtrl>("lower_limit[0]")->getCurrentValue(), "0");
    wxTEST_DIALOG(combo->GetEventHandler()->ProcessEvent(chosen),
                  suitetest::Message(wxID_YES, "Load default values from signal?", "Info"));
    // Integer fields cut the fraction off towards zero: -3.9 gives -3 and 12.7 gives 12, where
    // rounding would give -4 and 13.
    EXPECT_EQ(control<IntegerTextCtrl>("lower_limit[0]")->getCurrentValue(), "-3");
    EXPECT_EQ(control<IntegerTextCtrl>("upper_limit[0]")->getCurrentValue(), "12");
    EXPECT_EQ(control<StringTextCtrl>("unit[0]")->getCurrentValue(), "km/h");
    EXPECT_EQ(control<StringTextCtrl>("name[0]")->getCurrentValue(), "Speed");
    EXPECT_EQ(control<DoubleTextCtrl>("step_size[0]")->getCurrentValue(), "100.000000") << "not a limit";

    // Real fields take the %g form; the store changes only at the next save.
    TreeEntry* node = entry(editor->m_treeCtrl->GetSelection());
    // The two limits are switched to the real type in the item's store. The panel must be rebuilt
    // afterwards, because the control class is picked from the stored type when the panel is
    // built.
    node->getStore().store("lower_limit.type", int(TreeEntry::Double));
    node->getStore().store("upper_limit.type", int(TreeEntry::Double));
    node->buildPropertiesPanel(editor->m_scrolledProperties);
    // Nine digits are more than %g keeps. With six significant digits 123456789 reads 1.23457e+08,
    // while -3.9 is short enough to stay as it is.
    speed->setLimits(-3.9, 123456789);
    wxTEST_DIALOG(node->setSignalValues("Engine:Speed", editor->m_scrolledProperties), suitetest::Message(wxID_YES));
    EXPECT_EQ(control<DoubleTextCtrl>("lower_limit[0]")->getCurrentValue(), "-3.9");
    EXPECT_EQ(control<DoubleTextCtrl>("upper_limit[0]")->getCurrentValue(), "1.23457e+08");
    double stored = 0;
    node->getStore().restore("upper_limit.value", &stored, -1);
    // The field already shows the new limit but the store still holds 0. The fallback of -1 would
    // reveal a missing key.
    EXPECT_EQ(stored, 0.0);
    // A signal the database does not know changes nothing.
    wxTEST_DIALOG(node->setSignalValues("Engine:Nothing", editor->m_scrolledProperties), suitetest::Message(wxID_YES));
    EXPECT_EQ(control<StringTextCtrl>("unit[0]")->getCurrentValue(), "km/h");
}

// The values of a choice control are its signal's values to send: a line
// whose value the signal does not take (Engine:Speed, 8 bits) is refused by
// the row editor with the box, which stays open; one it takes is entered.
TEST_F(PanelTest, AChoiceValueItsSignalCannotTakeIsRefusedWhenEntered)
{
    open();
    add(ID_NEW_COMBOBOX_CONTROL);
    type("name[0]", "Gear");
    control<SignalComboBox>("source[0]")->setNewValue("Engine:Speed");
    suitetest::click(editor, ID_LAYOUT_APPLY);
    // Eight unsigned bits hold 0 to 255, so 256 is the first value too large, 300 lies well
    // beyond, -1 is below the range and "7x" is not a number as a whole. The plain integer fields
    // of the panel would read the last one as 7.
    for (const char* refused : {"300", "256", "-1", "7x"}) {
        SCOPED_TRACE(refused);
        bool stayed = false;
        wxTEST_DIALOG(suitetest::click(control<EnumerationPanel>("enumeration[0]"), ID_ENUMERATION_ADD),
                      suitetest::Modal<EditFrame>([&](EditFrame* d) {
                          // The row editor's controls follow the list's columns: index 0 is the
                          // name, index 1 the value.
                          dynamic_cast<StringTextCtrl*>(d->controls()[0].first)->setNewValue("Over");
                          dynamic_cast<IntegerTextCtrl*>(d->controls()[1].first)->setNewValue(refused);
                          // This click opens the error box on top of the row editor, so the
                          // Message expected below is answered before the click returns.
                          suitetest::click(d, wxID_OK);
                          // The return code must be read before Cancel, which sets it anew.
                          // Anything but wxID_OK shows that the refused OK did not close the
                          // editor.
                          stayed = d->GetReturnCode() != wxID_OK;
                          suitetest::click(d, wxID_CANCEL);
                          return wxID_CANCEL;
                      }),
                      suitetest::Message(wxID_OK,
                                         std::string("Error '") + refused + "' is not a valid value (Signal: 'Speed').",
                                         "Error"));
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(control<EnumerationPanel>("enumeration[0]")->lines().empty());
    }
    // 255 is the upper edge of the range. Only the row editor is listed as expected, with no
    // Message after it, since this value must pass without a box.
    wxTEST_DIALOG(suitetest::click(control<EnumerationPanel>("enumeration[0]"), ID_ENUMERATION_ADD),
                  suitetest::Modal<EditFrame>([](EditFrame* d) {
                      dynamic_cast<StringTextCtrl*>(d->controls()[0].first)->setNewValue("Top");
                      dynamic_cast<IntegerTextCtrl*>(d->controls()[1].first)->setNewValue("255");
                      suitetest::click(d, wxID_OK);
                      return wxID_OK;
                  }));
    EXPECT_EQ(control<EnumerationPanel>("enumeration[0]")->lines(),
              (std::vector<std::vector<std::string>>{{"Top", "255"}}));
}

TEST_F(PanelTest, ALayoutBuiltThroughThePanelComesBackInANewEditor)
{
    open();
    add(ID_NEW_ROW);
    type("border[0]", "7");
    type("name[0]", "Top");
    // The tool is called directly and not through add(), so the row stays selected and the display
    // becomes its child.
    tool(ID_NEW_VALUE_DISPLAY);
    suitetest::pump();
    type("name[0]", "Speedo");
    control<SignalComboBox>("source[0]")->setNewValue("Body:Mux A:Door");
    type("font_size[0]", "14");
    add(ID_NEW_LEVEL_METER);
    type("name[0]", "Level");
    control<PositionCtrl>("position[0]")->SetPosValue(4);
    // The colour is set in hex and stored in decimal: 10, 20 and 30 hex are 16, 32 and 48.
    control<ColorColourPickerCtrl>("foreground[0]")->setNewValue("#102030");
    add(ID_NEW_SLIDER_CONTROL);
    type("name[0]", "Slide");
    control<BooleanCheckBox>("orientation[0]")->setNewValue("false");
    add(ID_NEW_STATIC_BITMAP);
    type("name[0]", "Logo");
    control<FileSelectorCtrl>("bitmap_path[0]")->setNewValue("/pictures/logo.png");
    add(ID_NEW_ANGULAR_METER);
    type("name[0]", "Dial");
    type("tickValDivider[0]", "0.5");
    add(ID_NEW_MULTILINE_DISPLAY);
    type("name[0]", "Note");
    auto* rich = dynamic_cast<wxRichTextCtrl*>(control<RichtextPanel>("value[0]")->FindWindow("text"));
    ASSERT_TRUE(rich);
    rich->WriteText("bold <text>");
    // The end of the range is exclusive, so 0 to 4 marks the four letters of "bold". The angle
    // brackets in the rest of the text check that markup characters survive storing.
    rich->SetSelection(0, 4);
    suitetest::menu(control<RichtextPanel>("value[0]"), ID_RICHTEXT_BOLD);
    add(ID_NEW_COMBOBOX_CONTROL);
    type("name[0]", "Gear");
    wxTEST_DIALOG(suitetest::click(control<EnumerationPanel>("enumeration[0]"), ID_ENUMERATION_ADD),
                  suitetest::Modal<EditFrame>([](EditFrame* d) {
                      dynamic_cast<StringTextCtrl*>(d->controls()[0].first)->setNewValue("Park");
                      dynamic_cast<IntegerTextCtrl*>(d->controls()[1].first)->setNewValue("3");
                      suitetest::click(d, wxID_OK);
                      return wxID_OK;
                  }));
    suitetest::click(editor, ID_LAYOUT_OK);
    EXPECT_EQ(value("signals_layout.static_bitmap.bitmap_path"), "/pictures/logo.png");
    EXPECT_EQ(value("signals_layout.angular_meter.tickValDivider"), "0.5");
    EXPECT_EQ(value("signals_layout.combobox_control.values.value.name"), "Park");
    EXPECT_EQ(value("signals_layout.combobox_control.values.value.value"), "3");
    EXPECT_NE(value("signals_layout.multiline_display.value"), "<absent>");
    EXPECT_EQ(value("signals_layout.row.border"), "7");
    EXPECT_EQ(value("signals_layout.row.name"), "Top");
    EXPECT_EQ(value("signals_layout.row.display.name"), "Speedo");
    EXPECT_EQ(value("signals_layout.row.display.source.name"), "Body:Mux A:Door");
    EXPECT_EQ(value("signals_layout.row.display.font_size"), "14");
    EXPECT_EQ(value("signals_layout.level_meter.position"), "4");
    EXPECT_EQ(value("signals_layout.level_meter.foreground"), "rgb(16, 32, 48)");
    EXPECT_EQ(value("signals_layout.slider_control.orientation"), "false");

    // The second editor starts from what OK put into the project, so from here on each value has
    // passed through the stored form and back into a control.
    open();
    // Square brackets hold an item's children and commas separate neighbours, so Speedo has to
    // come back inside Top and the others beside it in the order they were added.
    EXPECT_EQ(shape(), "Top[Speedo],Level,Slide,Logo,Dial,Note,Gear");
    select({"Top", "Speedo"});
    EXPECT_EQ(control<SignalComboBox>("source[0]")->getCurrentValue(), "Body:Mux A:Door");
    EXPECT_EQ(control<IntegerTextCtrl>("font_size[0]")->getCurrentValue(), "14");
    select({"Level"});
    EXPECT_EQ(control<PositionCtrl>("position[0]")->GetPosValue(), 4);
    EXPECT_EQ(control<ColorColourPickerCtrl>("foreground[0]")->getCurrentValue(), "rgb(16, 32, 48)");
    select({"Slide"});
    EXPECT_EQ(control<BooleanCheckBox>("orientation[0]")->getCurrentValue(), "false");
    select({"Top"});
    EXPECT_EQ(control<IntegerTextCtrl>("border[0]")->getCurrentValue(), "7");
    select({"Logo"});
    EXPECT_EQ(control<FileSelectorCtrl>("bitmap_path[0]")->getCurrentValue(), "/pictures/logo.png");
    select({"Dial"});
    // Real fields show six decimals on loading, although the project holds the text 0.5 as typed.
    EXPECT_EQ(control<DoubleTextCtrl>("tickValDivider[0]")->getCurrentValue(), "0.500000");
    select({"Gear"});
    EXPECT_EQ(control<EnumerationPanel>("enumeration[0]")->lines(),
              (std::vector<std::vector<std::string>>{{"Park", "3"}}));
    select({"Note"});
    auto* shown = dynamic_cast<wxRichTextCtrl*>(control<RichtextPanel>("value[0]")->FindWindow("text"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->GetValue(), "bold <text>");
    wxRichTextAttr style;
    // Position 1 lies within "bold", the only part that was formatted.
    shown->GetStyle(1, style);
    EXPECT_EQ(style.GetFontWeight(), wxFONTWEIGHT_BOLD);
}

TEST_F(PanelTest, MovingOrDeletingTheShownItemKeepsItsEditsAndEmptiesTheArea)
{
    open();
    add(ID_NEW_SPACER);
    type("name[0]", "First");
    add(ID_NEW_SPACER);
    type("name[0]", "Second");
    // The shown item is moved with its name still only in the text field. The tree afterwards
    // reads "Second", so the move must save the edit before it rebuilds the order.
    tool(ID_MOVE_UP);
    suitetest::pump();
    EXPECT_EQ(shape(), "Second,First");
    select({"First"});
    tool(ID_DELETE_ITEM);
    suitetest::pump();
    EXPECT_EQ(shape(), "Second");
    suitetest::click(editor, ID_LAYOUT_OK);
    EXPECT_EQ(value("signals_layout.spacer_display.name"), "Second");
    // Both spacers are stored under the same key, so the value alone could hide a leftover; the
    // count proves that the deleted one was not written.
    EXPECT_EQ(project.count("signals_layout.spacer_display"), 1u);
}

} // namespace
} // namespace layoutertest
