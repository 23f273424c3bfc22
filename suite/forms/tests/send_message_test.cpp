// The send-message window and its message page.
#include "suite/kit/testing/suite_testing.h"

#include "suite/forms/TessaloopBaseGui.h"

#include <wx/imaglist.h>

#include <memory>

using namespace suitetest;

namespace
{

// Opens up the notebook and toolbar for the tests and inherits the constructors.
struct SendWindow : frameSendMessage {
    using frameSendMessage::frameSendMessage;
    using frameSendMessage::m_notebookMessages;
    using frameSendMessage::m_toolBar;
};

// Opens up the controls whose values are read directly; the other controls are looked up by id.
struct Page : panelMessageList {
    using panelMessageList::m_buttonRemove;
    using panelMessageList::m_checkInfinite;
    using panelMessageList::m_radioSendFile;
    using panelMessageList::m_radioSendUser;
    using panelMessageList::m_spinCount;
    using panelMessageList::m_spinInterval;
    using panelMessageList::m_spinLength;
    using panelMessageList::panelMessageList;
};

// A send window with one of our pages added, as the hand-written window does.
struct WindowWithPage {
    // Must be declared before page: members are initialised in declaration order, and the page's
    // initialiser uses the window's notebook.
    std::unique_ptr<SendWindow> window{new SendWindow(nullptr)};
    // A plain pointer, because the notebook is the page's parent and deletes it along with the
    // window. Owning it here as well would delete it twice.
    Page* page = new Page(window->m_notebookMessages);
    // The window already brings its own "Msg1" page, so this one lands at index 1. The final true
    // selects it, making it the visible page.
    WindowWithPage() { window->m_notebookMessages->AddPage(page, "Msg2", true); }
};

} // namespace

// Checks the window as it is built, before any message page has been added.
TEST(SendMessageWindow, OneEmptyPageAndTwoLabelledTools)
{
    std::unique_ptr<SendWindow> w(new SendWindow(nullptr));
    EXPECT_EQ(w->GetTitle(), "Send message");
    EXPECT_FALSE(w->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(w->HasFlag(wxMAXIMIZE_BOX));
    // Fatal, because the next lines read page 0.
    ASSERT_EQ(w->m_notebookMessages->GetPageCount(), 1u);
    EXPECT_EQ(w->m_notebookMessages->GetPageText(0), "Msg1");
    EXPECT_EQ(w->m_notebookMessages->GetSelection(), 0);
    EXPECT_TRUE(w->m_notebookMessages->GetPage(0)->GetChildren().empty());
    wxImageList* images = w->m_notebookMessages->GetImageList();
    ASSERT_NE(images, nullptr);
    // The list holds no images yet, but its image size is already fixed at 32 by 32.
    EXPECT_EQ(images->GetImageCount(), 0);
    EXPECT_EQ(images->GetSize(), wxSize(32, 32));

    ASSERT_EQ(w->m_toolBar, w->GetToolBar());
    EXPECT_TRUE(w->m_toolBar->HasFlag(wxTB_TEXT));
    // Fatal, because the loop below takes the tools by position and uses them without a null
    // check.
    ASSERT_EQ(w->m_toolBar->GetToolsCount(), 2u);
    const std::pair<int, const char*> tools[] = {{1124, "Add Message"}, {1125, "Delete Message"}};
    for (size_t i = 0; i < 2; ++i) {
        const wxToolBarToolBase* tool = w->m_toolBar->GetToolByPos(i);
        EXPECT_EQ(tool->GetId(), tools[i].first);
        EXPECT_EQ(tool->GetLabel(), tools[i].second);
        EXPECT_EQ(tool->GetShortHelp(), "");
        EXPECT_EQ(tool->GetKind(), wxITEM_NORMAL);
        EXPECT_TRUE(tool->GetNormalBitmap().IsOk());
    }
}

// Looks up each control below the page by id, then counts the captions by class and text.
TEST(SendMessagePage, ControlsCarryTheirIdsAndLabels)
{
    WindowWithPage w;
    EXPECT_EQ(w.page->GetId(), 1037);
    // The third column is what text() reads: the label for buttons and boxes, the content for text
    // fields, and the number for the spin control, hence "8" for 1044. The eight data fields have
    // the consecutive ids 1045 to 1052, which the layout test relies on.
    expectControls(w.page, {
                               {1038, "wxTextCtrl", ""},
                               {1039, "wxRadioButton", "Send from a script/trace"},
                               {1040, "wxButton", "Load script/trace..."},
                               {1041, "wxRadioButton", "Send user defined message"},
                               {1021, "wxCheckBox", "Extended"},
                               {1042, "wxCheckBox", "RTR"},
                               {1043, "wxTextCtrl", "07FF"},
                               {1044, "wxSpinCtrl", "8"},
                               {1045, "wxTextCtrl", "FF"},
                               {1046, "wxTextCtrl", "FF"},
                               {1047, "wxTextCtrl", "FF"},
                               {1048, "wxTextCtrl", "FF"},
                               {1049, "wxTextCtrl", "FF"},
                               {1050, "wxTextCtrl", "FF"},
                               {1051, "wxTextCtrl", "FF"},
                               {1052, "wxTextCtrl", "FF"},
                               {1053, "wxCheckBox", "Infinite"},
                               {1054, "wxButton", "Start"},
                               {1055, "wxButton", "Stop"},
                               {1056, "wxButton", "Remove"},
                           });
    // The last column is the exact number of matches expected on the page, so a duplicated caption
    // fails just as a missing one does.
    expectLabels(w.page, {
                             {"wxStaticText", "Name", 1},
                             {"wxStaticBox", "Source", 1},
                             {"wxStaticBox", "Message", 1},
                             {"wxStaticBox", "Timing and Iterations", 1},
                             {"wxStaticText", "Type", 1},
                             {"wxStaticText", "Identifier", 1},
                             {"wxStaticText", "Length", 1},
                             {"wxStaticText", "Data", 1},
                             {"wxStaticText", "Count", 1},
                             {"wxStaticText", "Interval", 1},
                             {"wxStaticText", "msec.", 1},
                         });
}

TEST(SendMessagePage, InitialStates)
{
    WindowWithPage w;
    Page& p = *w.page;
    EXPECT_TRUE(p.m_radioSendUser->GetValue());
    EXPECT_FALSE(p.m_radioSendFile->GetValue());
    // Extended, RTR and Infinite all start out checked. They are fetched by id, and the id is
    // streamed so that a failure tells which box it was.
    for (int id : {1021, 1042, 1053})
        EXPECT_TRUE(dynamic_cast<wxCheckBox*>(p.FindWindow(id))->GetValue()) << id;
    // The page built last leaves its Remove button as the window's default.
    EXPECT_EQ(w.window->GetDefaultItem(), p.m_buttonRemove);

    struct Case {
        const char* name;
        wxSpinCtrl* spin;
        int min, max, value;
    };
    // The largest length, 8, equals the number of data fields on the page. Count and interval may
    // both go down to 0 although they start at 1.
    const Case cases[] = {
        {"length", p.m_spinLength, 0, 8, 8},
        {"count", p.m_spinCount, 0, 10000000, 1},
        {"interval", p.m_spinInterval, 0, 10000000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.spin->GetMin(), c.min);
        EXPECT_EQ(c.spin->GetMax(), c.max);
        EXPECT_EQ(c.spin->GetValue(), c.value);
        EXPECT_EQ(c.spin->GetName(), "wxSpinCtrl");
    }
}

TEST(SendMessagePage, DataFieldsSitInOneRowTwoPixelsApart)
{
    WindowWithPage w;
    // The window is shown and its events are handled first, so that the controls have been given
    // real positions before they are measured.
    w.window->Show();
    pump();
    // On a busy machine the window system may still owe the page its final
    // size (a squeezed page squeezes the row); measure the row at the size the
    // page asks for.
    w.page->SetSize(w.page->GetBestSize());
    // Runs the sizer at once, so the rectangles read below belong to the size just set.
    w.page->Layout();
    // Eight fields make seven neighbouring pairs: n = 0 compares 1045 with 1046, and n = 6
    // compares 1051 with 1052.
    for (int n = 0; n < 7; ++n) {
        const wxRect a = w.page->FindWindow(1045 + n)->GetRect();
        const wxRect b = w.page->FindWindow(1046 + n)->GetRect();
        EXPECT_EQ(b.y, a.y) << n;
        // The gap runs from the right edge of one field to the left edge of the next. A field at x
        // = 10 that is 30 wide needs its neighbour at x = 42.
        EXPECT_EQ(b.x - (a.x + a.width), 2) << n;
    }
}
