// The rich-text editor: styled text and special characters through a fresh
// panel, the stored form, the formatting dialog and the preview.
#include "suite/signals/layouter/tests/layouter_fixture.h"

#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/richtext/richtextformatdlg.h>

#include "suite/signals/layouter/EditorForms.h"
#include "suite/signals/layouter/RichtextPanel.h"
#include "serializer/Utils.h"

namespace layoutertest {
namespace {

// Opens inherited members to the tests through using-declarations and takes over the base
// constructors, so the panel behaves exactly as the real one.
struct Rich : RichtextPanel {
    using RichtextPanel::m_richText;
    using RichtextPanel::m_toolBar;
    using RichtextPanel::RichtextPanel;
};

// The test framework builds a new fixture for each test, and with it a new frame and store. Panels
// are children of the frame and go with it, so the tests create them with new and do not delete
// them.
class RichtextTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        suitetest::destroyNow(frame);
        suitetest::pump();
    }
    Rich* panel()
    {
        return new Rich(frame, ID_RICHTEXT_PANEL, wxDefaultPosition, wxSize(300, 200), 0x82000, "value[0]");
    }
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "rich text");
    Serializer store{"store"};
};

TEST_F(RichtextTest, StylesAndFontsComeBackInAFreshPanel)
{
    Rich* first = panel();
    EXPECT_EQ(first->GetName(), "value[0]");
    EXPECT_EQ(first->GetBackgroundColour(), frame->GetBackgroundColour());
    wxRichTextCtrl* t = first->m_richText;
    t->WriteText("plain bold italic under font");
    const auto select = [t](long from, long to) { t->SetSelection(from, to); };
    // Ranges run from the first letter to one past the last: "bold" takes 6 to 10, "italic" 11 to
    // 17, "under" 18 to 23 and "font" 24 to 28. The spaces between stay unformatted.
    select(6, 10);
    suitetest::menu(first, ID_RICHTEXT_BOLD);
    select(11, 17);
    suitetest::menu(first, ID_RICHTEXT_ITALIC);
    select(18, 23);
    suitetest::menu(first, ID_RICHTEXT_UNDERLINE);
    // Only face and size are set in this attribute, so applying it leaves weight, slant and
    // underline of the range alone.
    wxRichTextAttr big;
    big.SetFontFaceName("Serif");
    big.SetFontSize(20);
    t->SetStyle(24, 28, big);
    first->serialize("value[0].value", store);

    // Reading into a second panel makes sure the styles come from the store and not from what the
    // first control still holds.
    Rich* second = panel();
    second->deserialize("value[0].value", store);
    wxRichTextCtrl* u = second->m_richText;
    EXPECT_EQ(u->GetValue(), "plain bold italic under font");
    const auto at = [u](long position) {
        wxRichTextAttr a;
        u->GetStyle(position, a);
        return a;
    };
    // Each probe lies inside one word, 7 in "bold", 12 in "italic", 19 in "under", 25 in "font".
    // Position 2 in "plain" and the underline check at 12 show that a style does not spill over
    // its range.
    EXPECT_EQ(at(7).GetFontWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_NE(at(2).GetFontWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(at(12).GetFontStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_TRUE(at(19).GetFontUnderlined());
    EXPECT_FALSE(at(12).GetFontUnderlined());
    EXPECT_EQ(at(25).GetFontSize(), 20);
    EXPECT_EQ(at(25).GetFontFaceName(), "Serif");
    EXPECT_TRUE(u->IsEditable());
}

TEST_F(RichtextTest, SpecialCharactersSurviveAndAnEmptyBufferStoresADocument)
{
    Rich* empty = panel();
    empty->serialize("v.value", store);
    std::string stored;
    store.restore("v.value", &stored, "");
    EXPECT_NE(stored, "");
    // Even an empty buffer is stored as a full document, in escaped form. The markup shows only
    // after unescaping.
    EXPECT_NE(tarnix::utils::Utils::xml_unescape(stored).find("<richtext"), std::string::npos);

    // The text mixes the five characters XML escapes, pieces such as "lt;" and "amp;" that look
    // like the tail of an entity, and one two-byte UTF-8 letter. Escaping or unescaping once too
    // often would change it.
    const wxString text = wxString::FromUTF8("a & b < c > d \" e ' f; alt; gt amp; \xc3\xa4");
    Rich* first = panel();
    first->m_richText->WriteText(text);
    first->serialize("v.value", store);
    store.restore("v.value", &stored, "");
    EXPECT_EQ(stored.find('<'), std::string::npos) << "the whole document is escaped once more";
    Rich* second = panel();
    second->deserialize("v.value", store);
    EXPECT_EQ(second->m_richText->GetValue(), text);

    // Nothing stored, or a text the reader cannot read: no crash.
    Rich* third = panel();
    // Text is entered first so that a load which clears the buffer on a missing key would be
    // noticed.
    third->m_richText->WriteText("kept");
    third->deserialize("absent.value", store);
    EXPECT_EQ(third->m_richText->GetValue(), "kept");
    // After unescaping this reads as a richtext tag with stray ampersand and brackets, which is
    // not well-formed XML. Only the control's being editable afterwards is required, not any
    // particular text.
    store.store("bad.value", "&lt;richtext &amp; <<<");
    third->deserialize("bad.value", store);
    EXPECT_TRUE(third->m_richText->IsEditable());
}

TEST_F(RichtextTest, ToolsActOnTheSelectionOnlyAndTheFontDialogKeepsHistoryOnCancel)
{
    Rich* p = panel();
    wxRichTextCtrl* t = p->m_richText;
    t->WriteText("word");
    t->SelectNone();
    suitetest::menu(p, ID_RICHTEXT_BOLD);
    wxRichTextAttr a;
    t->GetStyle(1, a);
    EXPECT_NE(a.GetFontWeight(), wxFONTWEIGHT_BOLD) << "no selection, nothing happens";
    // One event object serves both checks. It must report false without a selection and true once
    // the text is selected, so the handler has to set the state itself.
    wxUpdateUIEvent update(ID_RICHTEXT_FONT);
    p->OnUpdateFormat(update);
    EXPECT_FALSE(update.GetEnabled());

    t->SelectAll();
    p->OnUpdateFormat(update);
    EXPECT_TRUE(update.GetEnabled());
    // The label of the undo entry stands for the newest step in the history. If it and the redo
    // state are the same after Cancel, the dialog has left no step behind.
    const wxString undo = t->GetCommandProcessor()->GetUndoMenuLabel();
    const bool couldRedo = t->CanRedo();
    wxTEST_DIALOG(suitetest::menu(p, ID_RICHTEXT_FONT), suitetest::Modal<wxRichTextFormattingDialog>([](auto* d) {
                      EXPECT_EQ(d->GetTitle(), "Formatting");
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(t->GetCommandProcessor()->GetUndoMenuLabel(), undo);
    EXPECT_EQ(t->CanRedo(), couldRedo);
    t->GetStyle(1, a);
    EXPECT_NE(a.GetFontSize(), 30);

    // OK applies the dialog's style to the range as one undoable step.
    wxTEST_DIALOG(suitetest::menu(p, ID_RICHTEXT_FONT),
                  suitetest::Modal<wxRichTextFormattingDialog>([](auto*) { return wxID_OK; }));
    ASSERT_TRUE(t->CanUndo());
    // The label must differ now, so OK adds a step even though the dialog's settings were not
    // changed; a single undo then brings the old label back.
    EXPECT_NE(t->GetCommandProcessor()->GetUndoMenuLabel(), undo);
    suitetest::menu(p, ID_RICHTEXT_UNDO);
    EXPECT_EQ(t->GetCommandProcessor()->GetUndoMenuLabel(), undo);
    EXPECT_TRUE(t->CanRedo());
    suitetest::menu(p, ID_RICHTEXT_REDO);
    EXPECT_FALSE(t->CanRedo());
    // Nothing is left to redo at this point, and the tool must cope with that: the text stays
    // "word".
    suitetest::menu(p, ID_RICHTEXT_REDO);
    EXPECT_EQ(t->GetValue(), "word");
}

TEST_F(RichtextTest, ThePreviewOpensWithAPageAndCloses)
{
    Rich* p = panel();
    p->m_richText->WriteText("Shown & told");
    // The page text is copied out while the preview is open, because its window is not to be used
    // once the dialog has closed.
    wxString source;
    wxTEST_DIALOG(suitetest::menu(p, ID_RICHTEXT_PREVIEW), suitetest::Modal<wxDialog>([&source](wxDialog* d) {
                      EXPECT_EQ(d->GetTitle(), "Preview");
                      auto* html = dynamic_cast<wxHtmlWindow*>(d->FindWindow("htmlWindow"));
                      EXPECT_TRUE(html);
                      if (html)
                          source = html->ToText();
                      EXPECT_TRUE(d->FindWindow(wxID_CANCEL));
                      return wxID_CANCEL;
                  }));
    // ToText gives the rendered page, so a plain ampersand here means that it was escaped properly
    // on the way into the HTML and shown as one character.
    EXPECT_NE(source.Find("Shown & told"), wxNOT_FOUND) << source;
    EXPECT_NE(p->toHtml().Find("<html>"), wxNOT_FOUND);
}

} // namespace
} // namespace layoutertest

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/toolbar.h>
#include <wx/toplevel.h>

namespace layoutertest {
namespace {

// The two forms: the list form's controls and default button, the rich-text
// form's tools in order.
TEST_F(RichtextTest, TheEditorFormsHoldTheirControls)
{
    auto* form = new panelEnumeration(frame, ID_ENUMERATION_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    EXPECT_EQ(form->GetName(), "panel");
    suitetest::expectControls(form, {{ID_ENUMERATION_ADD, "wxButton", "Add"},
                                     {ID_ENUMERATION_REMOVE, "wxButton", "Remove"},
                                     {ID_ENUMERATION_EDIT, "wxButton", "Edit"}});
    // The default button belongs to the top-level window, so the frame is asked for it although
    // the form created it.
    auto* defaultButton = dynamic_cast<wxButton*>(frame->GetDefaultItem());
    ASSERT_TRUE(defaultButton);
    EXPECT_EQ(defaultButton->GetId(), ID_ENUMERATION_EDIT);
    wxListCtrl* list = nullptr;
    for (wxWindow* w : suitetest::descendants(form))
        if (auto* l = dynamic_cast<wxListCtrl*>(w))
            list = l;
    ASSERT_TRUE(list);
    // The bare form brings neither columns nor rows.
    EXPECT_EQ(list->GetColumnCount(), 0);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_TRUE(list->HasFlag(wxLC_SINGLE_SEL));

    Rich* p = panel();
    // A -1 stands for a separator. GetToolsCount counts separators too, so index k in this list
    // and position k on the bar stay in step.
    const std::vector<int> order = {
        ID_RICHTEXT_FONT, -1, ID_RICHTEXT_BOLD,   ID_RICHTEXT_ITALIC, ID_RICHTEXT_UNDERLINE, -1, ID_RICHTEXT_UNDO,
        ID_RICHTEXT_REDO, -1, ID_RICHTEXT_PREVIEW};
    ASSERT_EQ(p->m_toolBar->GetToolsCount(), order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const wxToolBarToolBase* t = p->m_toolBar->GetToolByPos(int(k));
        if (order[k] < 0) {
            EXPECT_TRUE(t->IsSeparator()) << k;
        } else {
            EXPECT_EQ(t->GetId(), order[k]);
            EXPECT_EQ(t->GetKind(), wxITEM_NORMAL);
            EXPECT_EQ(t->GetNormalBitmap().GetSize(), wxSize(16, 16));
        }
    }
    EXPECT_EQ(p->m_toolBar->GetToolShortHelp(ID_RICHTEXT_PREVIEW), "preview result");
    EXPECT_EQ(p->m_richText->GetId(), ID_RICHTEXT_TEXT);
    // The plain form has a black background, while the RichtextPanel built on a frame takes the
    // frame's colour, as the first test checks.
    auto* plain = new panelRichtext(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    EXPECT_EQ(plain->GetBackgroundColour(), wxColour(0, 0, 0));
}

} // namespace
} // namespace layoutertest
