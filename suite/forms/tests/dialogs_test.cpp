// The about box, the controller-settings, filter, open-channel and input
// dialogs: ids, labels, initial states and sizing.
#include "suite/kit/testing/suite_testing.h"

#include "suite/forms/TessaloopBaseGui.h"

#include <wx/gbsizer.h>
#include <wx/statbmp.h>
#include <wx/stockitem.h>

#include <memory>

using namespace suitetest;

namespace
{

// The layouts' members are protected; these views open them to the tests.
struct OpenChannel : dialogOpenChannel {
    using dialogOpenChannel::dialogOpenChannel;
    using dialogOpenChannel::m_buttonEditChannels;
    using dialogOpenChannel::m_buttonOpenChannel;
    using dialogOpenChannel::m_comboBaudrate;
    using dialogOpenChannel::m_listChannels;
    using dialogOpenChannel::m_listChannelSettings;
    using dialogOpenChannel::m_panelChannelButtons;
};

// The inherited constructors keep the default arguments of the base, so a test can pass just a
// null parent or go on to give a title, position and size.
struct ExtendedSettings : dialogExtendedSettings {
    using dialogExtendedSettings::dialogExtendedSettings;
    using dialogExtendedSettings::m_buttonOk;
    using dialogExtendedSettings::m_checkListenOnly;
    using dialogExtendedSettings::m_radioDualFilter;
    using dialogExtendedSettings::m_radioSingleFilter;
};

struct FilterOptions : frameFilterOptions {
    using frameFilterOptions::frameFilterOptions;
    using frameFilterOptions::m_buttonOk;
    using frameFilterOptions::m_checkExtended;
    using frameFilterOptions::m_listFilters;
    using frameFilterOptions::m_radioDisplayOnly;
    using frameFilterOptions::m_radioDoNotDisplay;
};

struct About : dialogAbout {
    using dialogAbout::dialogAbout;
    using dialogAbout::m_buttonClose;
};

struct Input : inputDialog {
    using inputDialog::inputDialog;
    using inputDialog::m_sdbSizerCancel;
    using inputDialog::m_sdbSizerOK;
    using inputDialog::m_staticInfo;
    using inputDialog::m_textInput;
};

// Takes a plain wxWindow and casts it back, because the default item belongs to top-level windows.
// The argument must be a dialog or frame: the cast result is used without a check.
wxWindow* defaultItem(wxWindow* w) { return dynamic_cast<wxTopLevelWindow*>(w)->GetDefaultItem(); }

} // namespace

TEST(OpenChannelDialog, ControlsCarryTheirIdsAndLabels)
{
    OpenChannel dlg(nullptr);
    // Rows hold an id, a class name and a text: the label of a button, the content of a text field
    // or combo box, and nullptr for the list control, which has no such text.
    expectControls(&dlg, {
                             {1028, "wxListCtrl", nullptr},
                             {1029, "wxButton", "Edit channels ..."},
                             {1030, "wxButton", "Reload channels"},
                             {1031, "wxComboBox", "1000"},
                             {1032, "wxTextCtrl", "00"},
                             {1033, "wxTextCtrl", "14"},
                             {1034, "wxButton", "Extended Settings"},
                             {1035, "wxButton", "Cancel"},
                             {1036, "wxButton", "Open Channel"},
                         });
    // These controls are looked up by class and label instead of by id; the last number is how
    // many matches are expected.
    expectLabels(&dlg, {
                           {"wxStaticBox", "Channel Overview", 1},
                           {"wxStaticBox", "Channel Settings", 1},
                           {"wxStaticBox", "Baudrate Settings", 1},
                           {"wxStaticBox", "Misc", 1},
                           {"wxStaticText", "Controller Type", 1},
                           {"wxStaticText", "Predefined Baudrates", 1},
                           {"wxStaticText", "Bit Timing Register", 1},
                           {"wxStaticText", "Btr0", 1},
                           {"wxStaticText", "Btr1", 1},
                       });
    EXPECT_EQ(dlg.GetTitle(), "Open dialog");
}

TEST(OpenChannelDialog, StartsEmptyWithOpenChannelAsDefault)
{
    OpenChannel dlg(nullptr);
    // A list in report mode shows no rows until it has columns. The layout adds neither, so the
    // code that fills the list has to create the columns first.
    EXPECT_EQ(dlg.m_listChannels->GetColumnCount(), 0);
    EXPECT_EQ(dlg.m_listChannels->GetItemCount(), 0);
    EXPECT_TRUE(dlg.m_listChannels->HasFlag(wxLC_REPORT));
    EXPECT_EQ(dlg.m_listChannelSettings->GetCount(), 0u);
    EXPECT_FALSE(dlg.m_buttonEditChannels->IsEnabled());
    EXPECT_EQ(dlg.m_buttonEditChannels->GetToolTipText(), "Launch external channel editor");
    // The button sits on a panel of its own; the sizing test further down measures that panel as
    // the button column.
    EXPECT_EQ(dlg.m_buttonEditChannels->GetParent(), dlg.m_panelChannelButtons);
    EXPECT_EQ(defaultItem(&dlg), dlg.m_buttonOpenChannel);

    // The field for the controller type is not among the members opened above, so it is found by
    // its text. The count is asserted before the first element is used, since indexing an empty
    // result would be undefined.
    auto controllerType = findByLabel(&dlg, "wxTextCtrl", "SJA1000");
    ASSERT_EQ(controllerType.size(), 1u);
    EXPECT_FALSE(static_cast<wxTextCtrl*>(controllerType[0])->IsEditable());
}

TEST(OpenChannelDialog, OffersTheNineRatesLargestFirstAndNoTypedText)
{
    OpenChannel dlg(nullptr);
    const wxArrayString rates = dlg.m_comboBaudrate->GetStrings();
    const std::vector<wxString> expected = {"1000", "800", "500", "250", "125", "100", "50", "20", "10"};
    // Leaves the test if the counts differ, because the loop below indexes both lists up to the
    // expected length.
    ASSERT_EQ(rates.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rates[i], expected[i]);
    // With wxCB_READONLY the user can pick an entry but not type one, so the choice stays within
    // the nine rates.
    EXPECT_TRUE(dlg.m_comboBaudrate->HasFlag(wxCB_READONLY));
}

TEST(OpenChannelDialog, SharesGrowthBetweenListAndButtons)
{
    OpenChannel dlg(nullptr);
    // Enlarging the dialog gives the sizers spare height to share out, and the explicit Layout
    // applies it at once instead of relying on a later size event.
    dlg.SetSize(wxSize(900, 800));
    dlg.Layout();
    // Extra height of the overview box: channel list and button column 8 to 1.
    wxSizer* overview = dlg.m_listChannels->GetContainingSizer();
    // The containing sizer is null for a window that no sizer manages, so this is asserted before
    // the sizer is used.
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->GetItem(dlg.m_listChannels)->GetProportion(), 8);
    // The bound is 6, looser than the 8 to 1 share, so that borders and minimum heights may bend
    // the ratio: a button panel 50 pixels high asks for a list higher than 300.
    EXPECT_GT(dlg.m_listChannels->GetSize().y, 6 * dlg.m_panelChannelButtons->GetSize().y);
}

TEST(ExtendedSettingsDialog, ControlsCarryTheirIdsAndLabels)
{
    ExtendedSettings dlg(nullptr);
    // Ids 1007 to 1010 are the four code fields, starting at 55, and 1011 to 1014 the four mask
    // fields, starting at FF. The grid test below counts through both runs, so they have to stay
    // consecutive.
    expectControls(&dlg, {
                             {1002, "wxTextCtrl", "00"},
                             {1003, "wxTextCtrl", "14"},
                             {1004, "wxCheckBox", "Listen only"},
                             {1005, "wxRadioButton", "Dual Filter Mode"},
                             {1006, "wxRadioButton", "Single Filter Mode"},
                             {1007, "wxTextCtrl", "55"},
                             {1008, "wxTextCtrl", "55"},
                             {1009, "wxTextCtrl", "55"},
                             {1010, "wxTextCtrl", "55"},
                             {1011, "wxTextCtrl", "FF"},
                             {1012, "wxTextCtrl", "FF"},
                             {1013, "wxTextCtrl", "FF"},
                             {1014, "wxTextCtrl", "FF"},
                             {1015, "wxButton", "Cancel"},
                             {1016, "wxButton", "Ok"},
                         });
    // The trailing blanks after "Btr0" and "Btr1" belong to the expected text. Of the numbered
    // code and mask labels just the first and last of each run are checked.
    expectLabels(&dlg, {
                           {"wxStaticBox", "Channel controller settings", 1},
                           {"wxStaticBox", "Acceptance filter", 1},
                           {"wxStaticText", "Btr0 ", 1},
                           {"wxStaticText", "Btr1  ", 1},
                           {"wxStaticText", "Code", 1},
                           {"wxStaticText", "Mask", 1},
                           {"wxStaticText", "Code0", 1},
                           {"wxStaticText", "Code3", 1},
                           {"wxStaticText", "Mask0", 1},
                           {"wxStaticText", "Mask3", 1},
                       });
    EXPECT_EQ(dlg.GetTitle(), "CAN Controller settings");
}

TEST(ExtendedSettingsDialog, InitialStatesAndRadioGroup)
{
    ExtendedSettings dlg(nullptr);
    EXPECT_TRUE(dlg.m_checkListenOnly->GetValue());
    EXPECT_TRUE(dlg.m_radioDualFilter->GetValue());
    EXPECT_FALSE(dlg.m_radioSingleFilter->GetValue());
    EXPECT_EQ(defaultItem(&dlg), dlg.m_buttonOk);

    // wxWidgets clears the other radio button only when both belong to the same group. If the
    // second button started a group of its own, both would stay selected and the next check would
    // fail.
    dlg.m_radioSingleFilter->SetValue(true);
    EXPECT_FALSE(dlg.m_radioDualFilter->GetValue());
}

TEST(ExtendedSettingsDialog, HeadingsSpanTwoColumns)
{
    ExtendedSettings dlg(nullptr);
    for (const char* heading : {"Code", "Mask"}) {
        auto found = findByLabel(&dlg, "wxStaticText", heading);
        // Exactly one match also shows that whole labels are compared: "Code0" and "Code3" are
        // static texts in the same dialog and must not be counted for "Code".
        ASSERT_EQ(found.size(), 1u);
        auto* grid = dynamic_cast<wxGridBagSizer*>(found[0]->GetContainingSizer());
        ASSERT_NE(grid, nullptr);
        // wxGBSpan takes rows before columns, so (1, 2) means one row high and two columns wide.
        EXPECT_EQ(grid->GetItemSpan(found[0]), wxGBSpan(1, 2)) << heading;
    }
    // The code fields sit in column 1 below "Code", the mask fields in column 3 below "Mask".
    auto* grid = dynamic_cast<wxGridBagSizer*>(dlg.FindWindow(1007)->GetContainingSizer());
    // Positions are also given as row, then column, and row 0 is left to the headings. Field n
    // therefore sits in row n + 1: id 1007 at (1, 1), 1010 at (4, 1), 1011 at (1, 3) and 1014 at
    // (4, 3).
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(grid->GetItemPosition(dlg.FindWindow(1007 + n)), wxGBPosition(n + 1, 1));
        EXPECT_EQ(grid->GetItemPosition(dlg.FindWindow(1011 + n)), wxGBPosition(n + 1, 3));
    }
}

// Dialogs fitted to their sizer ignore the size given to the constructor.
TEST(FittedDialogs, IgnoreTheSizePassedIn)
{
    const wxSize large(1100, 900);
    // Outcome for one dialog: natural is its size when built with wxDefaultSize, passed its size
    // when built with the large one.
    struct Case {
        const char* name;
        wxSize natural, passed;
    };
    // Builds the same dialog twice through the given factory and keeps the two resulting sizes.
    // The unique_ptrs destroy both windows on return, so only plain values outlive the call.
    auto sizes = [&](auto make) {
        std::unique_ptr<wxWindow> a(make(wxDefaultSize)), b(make(large));
        return Case{"", a->GetSize(), b->GetSize()};
    };
    std::vector<Case> cases = {
        sizes([](wxSize s) { return new ExtendedSettings(nullptr, wxID_ANY, "x", wxDefaultPosition, s); }),
        sizes([](wxSize s) { return new FilterOptions(nullptr, wxID_ANY, "x", wxDefaultPosition, s); }),
        sizes([](wxSize s) { return new About(nullptr, wxID_ANY, "x", wxDefaultPosition, s); }),
    };
    // The helper leaves the names empty, as it cannot tell which dialog it was given. They are
    // filled in by index, so this order must follow the list above.
    cases[0].name = "controller settings";
    cases[1].name = "filter";
    cases[2].name = "about";
    for (const Case& c : cases) {
        EXPECT_EQ(c.passed, c.natural) << c.name;
        // Equality alone would also hold if both dialogs came out at the large size, so the width
        // must stay below 1100 too.
        EXPECT_LT(c.passed.x, large.x) << c.name;
    }
}

TEST(FilterDialog, ControlsCarryTheirIdsAndLabels)
{
    FilterOptions dlg(nullptr);
    // The runs of blanks inside the "Add" and "Remove" labels are part of the expected text;
    // shortening them here would no longer match the layout.
    expectControls(&dlg, {
                             {1017, "wxRadioButton", "Display only messages with the specified identifiers"},
                             {1018, "wxRadioButton", "Do not display messages with the specified identifiers"},
                             {1019, "wxTextCtrl", ""},
                             {1020, "wxTextCtrl", ""},
                             {1021, "wxCheckBox", "Extended identifier"},
                             {1022, "wxButton", "Add                       ->"},
                             {1023, "wxButton", "Remove                <-"},
                             {1024, "wxListCtrl", nullptr},
                             {1025, "wxButton", "Load..."},
                             {1026, "wxButton", "Save..."},
                             {1027, "wxButton", "Ok"},
                         });
    // "hex" is expected twice, so a lookup by this label alone would not single out one control.
    expectLabels(&dlg, {
                           {"wxStaticText", "Choose your needed filter class:", 1},
                           {"wxStaticText", "From", 1},
                           {"wxStaticText", "To", 1},
                           {"wxStaticText", "hex", 2},
                       });
    EXPECT_EQ(dlg.GetTitle(), "Filter options");
}

TEST(FilterDialog, InitialStates)
{
    FilterOptions dlg(nullptr);
    EXPECT_TRUE(dlg.m_radioDoNotDisplay->GetValue());
    EXPECT_FALSE(dlg.m_radioDisplayOnly->GetValue());
    EXPECT_TRUE(dlg.m_checkExtended->GetValue());
    EXPECT_EQ(defaultItem(&dlg), dlg.m_buttonOk);
    EXPECT_EQ(dlg.m_listFilters->GetColumnCount(), 0);
    EXPECT_TRUE(dlg.m_listFilters->HasFlag(wxLC_REPORT));
    EXPECT_TRUE(dlg.m_listFilters->HasFlag(wxLC_SINGLE_SEL));
    // A lower bound, because the sizer may make the list wider than 250.
    EXPECT_GE(dlg.m_listFilters->GetSize().x, 250);

    // The parent of the list is a notebook page and the parent of that page is the notebook, hence
    // two steps up. If another panel came in between, the cast would give null and the assertion
    // would stop the test.
    auto* notebook = dynamic_cast<wxNotebook*>(dlg.m_listFilters->GetParent()->GetParent());
    ASSERT_NE(notebook, nullptr);
    ASSERT_EQ(notebook->GetPageCount(), 2u);
    EXPECT_EQ(notebook->GetPageText(0), "Filter selection");
    EXPECT_EQ(notebook->GetPageText(1), "Filters");
    // Pages count from 0, so the dialog opens on its second tab, "Filters".
    EXPECT_EQ(notebook->GetSelection(), 1);

    // Starts from the button that is off, so this shows that selecting it really switches the
    // group over.
    dlg.m_radioDisplayOnly->SetValue(true);
    EXPECT_FALSE(dlg.m_radioDoNotDisplay->GetValue());
}

TEST(FilterDialog, ButtonRowIsSharedInFourParts)
{
    FilterOptions dlg(nullptr);
    const int load = dlg.FindWindow(1025)->GetSize().x;
    // The width of "Load..." serves as the yardstick for the other two buttons. One pixel of
    // tolerance covers a row that does not divide by four: 402 pixels split into parts of 100 and
    // 101.
    EXPECT_NEAR(dlg.FindWindow(1026)->GetSize().x, load, 1);
    EXPECT_NEAR(dlg.FindWindow(1027)->GetSize().x, load, 1);
    // An empty part stands between "Save..." and "Ok".
    const wxRect save = dlg.FindWindow(1026)->GetRect(), ok = dlg.FindWindow(1027)->GetRect();
    // A whole empty part would be about as wide as a button, while a mere border would be far
    // narrower. Half a button separates the two cases: with buttons 80 pixels wide the gap must
    // exceed 40.
    EXPECT_GT(ok.x - save.GetRight(), load / 2);
}

TEST(AboutBox, CloseIsTheDefaultAndTheTitleIsBig)
{
    About dlg(nullptr);
    expectControls(&dlg, {{1001, "wxButton", "Close"}});
    expectLabels(&dlg, {
                           {"wxStaticText", "Quorvane", 1},
                           {"wxStaticText", "CANbus monitoring suite", 1},
                           {"wxStaticBox", "Contact", 1},
                           {"wxStaticBox", "Information", 1},
                       });
    EXPECT_EQ(dlg.GetTitle(), "About: Quorvane CANbus monitoring suite");
    EXPECT_EQ(defaultItem(&dlg), dlg.m_buttonClose);
    EXPECT_FALSE(dlg.HasFlag(wxRESIZE_BORDER));

    // The call to at(0) throws if the label is missing, so the font checks never run on an invalid
    // pointer.
    wxWindow* name = findByLabel(&dlg, "wxStaticText", "Quorvane").at(0);
    EXPECT_EQ(name->GetFont().GetPointSize(), 22);
    EXPECT_EQ(name->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    // Every child lies on the dialog itself; the logo is 130 x 70.
    for (wxWindow* child : dlg.GetChildren())
        EXPECT_EQ(child->GetParent(), &dlg);
    int bitmaps = 0;
    for (wxWindow* w : descendants(&dlg))
        if (auto* logo = dynamic_cast<wxStaticBitmap*>(w)) {
            ++bitmaps;
            EXPECT_EQ(logo->GetBitmap().GetSize(), wxSize(130, 70));
        }
    // The size check in the loop runs only when a bitmap is found. Without this count a dialog
    // that had lost its logo would pass, and so would one with two.
    EXPECT_EQ(bitmaps, 1);
}

TEST(InputDialog, PromptFieldAndStockButtons)
{
    Input dlg(nullptr, wxID_ANY, "Rename view");
    EXPECT_EQ(dlg.GetTitle(), "Rename view");
    EXPECT_EQ(dlg.m_staticInfo->GetLabel(), "Waiting for input");
    EXPECT_EQ(dlg.m_textInput->GetValue(), "");
    EXPECT_EQ(dlg.m_sdbSizerOK->GetId(), wxID_OK);
    EXPECT_EQ(dlg.m_sdbSizerCancel->GetId(), wxID_CANCEL);
    // The expected texts come from wxWidgets itself, so the test does not depend on the wording of
    // a language or platform. wxSTOCK_NOFLAGS leaves out the mnemonic marker, and GetLabelText
    // strips it from the button's side.
    EXPECT_EQ(dlg.m_sdbSizerOK->GetLabelText(), wxGetStockLabel(wxID_OK, wxSTOCK_NOFLAGS));
    EXPECT_EQ(dlg.m_sdbSizerCancel->GetLabelText(), wxGetStockLabel(wxID_CANCEL, wxSTOCK_NOFLAGS));
    EXPECT_TRUE(dlg.m_sdbSizerOK->IsEnabled());
    EXPECT_TRUE(dlg.m_sdbSizerCancel->IsEnabled());

    // The field is the only control that reports Enter.
    for (wxWindow* w : descendants(&dlg)) {
        if (auto* field = dynamic_cast<wxTextCtrl*>(w)) {
            // One comparison covers both directions: the flag must be set on the input field and
            // clear on any other text control found.
            EXPECT_EQ(field->HasFlag(wxTE_PROCESS_ENTER), field == dlg.m_textInput);
        }
    }
}

TEST(InputDialog, GivesExtraHeightToTheButtons)
{
    Input dlg(nullptr, wxID_ANY, "t", wxDefaultPosition, wxSize(360, 200));
    // Measured before the dialog grows, as the reference for the final comparison.
    const int fieldHeight = dlg.m_textInput->GetSize().y;
    // The width stays at 360, so the 200 added pixels are purely vertical and a taller field could
    // come only from the sizer sharing them out.
    dlg.SetSize(wxSize(360, 400));
    dlg.Layout();
    // The window holding the field has its own layout pass, run after the dialog's so that the
    // field is measured in its final place.
    dlg.m_textInput->GetParent()->Layout();
    EXPECT_EQ(dlg.m_textInput->GetSize().y, fieldHeight);
}
