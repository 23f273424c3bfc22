/*
 * Edits a rich-text buffer and converts it between the field, the attribute store and an HTML
 * preview. Saving runs the buffer through toXml, escapes the result and stores it as one text;
 * loading takes the same steps backwards through fromXml. The tool bar's commands and state
 * queries arrive through the event table and act directly on m_richText, the one piece of state
 * that all methods share. The HTML path has two forms of toHtml, which differ in who removes the
 * temporary images.
 */
#include "suite/signals/layouter/RichtextPanel.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/richtext/richtextformatdlg.h>
#include <wx/richtext/richtexthtml.h>
#include <wx/richtext/richtextxml.h>
#include <wx/sizer.h>
#include <wx/sstream.h>

#include "serializer/Utils.h"

namespace tarnix::suite::modules::signals {

using tarnix::serializer::Serializer;

// clang-format off
wxBEGIN_EVENT_TABLE(RichtextPanel, panelRichtext)
    EVT_MENU(ID_RICHTEXT_FONT, RichtextPanel::on_AddFontAttribute)
    EVT_UPDATE_UI(ID_RICHTEXT_FONT, RichtextPanel::OnUpdateFormat)
    EVT_MENU(ID_RICHTEXT_BOLD, RichtextPanel::on_AddBoldAttribute)
    EVT_MENU(ID_RICHTEXT_ITALIC, RichtextPanel::on_AddItalicAttribute)
    EVT_MENU(ID_RICHTEXT_UNDERLINE, RichtextPanel::on_AddUnderlineAttribute)
    EVT_UPDATE_UI(ID_RICHTEXT_BOLD, RichtextPanel::OnUpdateBold)
    EVT_UPDATE_UI(ID_RICHTEXT_ITALIC, RichtextPanel::OnUpdateItalic)
    EVT_UPDATE_UI(ID_RICHTEXT_UNDERLINE, RichtextPanel::OnUpdateUnderline)
    EVT_MENU(ID_RICHTEXT_UNDO, RichtextPanel::on_UndoAction)
    EVT_MENU(ID_RICHTEXT_REDO, RichtextPanel::on_RedoAction)
    EVT_MENU(ID_RICHTEXT_PREVIEW, RichtextPanel::on_ShowPreviewHTML)
wxEND_EVENT_TABLE()
    // clang-format on

    RichtextPanel::RichtextPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                                 const wxString& name)
    : panelRichtext(parent, id, pos, size, style)
{
    // The base constructor is not given the name, so it is set here. The property panel looks its
    // editors up by window name and would not find this one without it.
    SetName(name);
    SetBackgroundColour(parent->GetBackgroundColour());
}

RichtextPanel::~RichtextPanel() = default;

std::string RichtextPanel::toXml()
{
    wxRichTextXMLHandler handler("XML", "xml", wxRICHTEXT_TYPE_XML);
    // With this flag the style sheet's definitions are written along with the text, if the buffer
    // has a style sheet.
    handler.SetFlags(wxRICHTEXT_HANDLER_INCLUDE_STYLESHEET);
    wxMemoryOutputStream out;
    handler.SaveFile(&m_richText->GetBuffer(), out);
    // CopyTo fills existing memory, so the string is first sized to the stream's exact length.
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// Replaces the whole content. The old text is discarded before the new one is read, so XML that
// cannot be read does not bring the earlier content back.
void RichtextPanel::fromXml(const std::string& xml)
{
    wxRichTextXMLHandler handler("XML", "xml", wxRICHTEXT_TYPE_XML);
    wxMemoryInputStream in(xml.data(), xml.size());
    // A text the reader cannot read shows no message box.
    wxLogNull quiet;
    // This also empties the undo history, so that Undo cannot apply steps recorded for the
    // previous content to the new one.
    m_richText->GetBuffer().ResetAndClearCommands();
    m_richText->GetBuffer().Reset();
    handler.LoadFile(&m_richText->GetBuffer(), in);
    // The handler fills the buffer without going through the control, which therefore has to be
    // told to lay out and draw everything again. The caret goes to 0 because its old position may
    // lie beyond the end of the new text.
    m_richText->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    m_richText->SetInsertionPoint(0);
    m_richText->LayoutContent();
    m_richText->Refresh(false);
}

void RichtextPanel::serialize(std::string path, Serializer& document)
{
    // The field is locked while its buffer is written. It is editable afterwards whatever its
    // state was before.
    m_richText->SetEditable(false);
    document.store(path, tarnix::utils::Utils::xml_escape(toXml()));
    m_richText->SetEditable(true);
}

void RichtextPanel::deserialize(std::string path, Serializer& document)
{
    m_richText->SetEditable(false);
    std::string stored;
    document.restore(path, &stored, "");
    // A missing or empty value leaves the current buffer as it is, rather than clearing it.
    if (!stored.empty())
        fromXml(tarnix::utils::Utils::xml_unescape(stored));
    m_richText->SetEditable(true);
}

wxString RichtextPanel::toHtml()
{
    wxRichTextHTMLHandler handler("HTML", "html", wxRICHTEXT_TYPE_HTML);
    const wxString text = toHtml(handler);
    // The images are released before the text is returned, so its image references no longer
    // resolve. A caller that displays the page needs the overload that takes a handler, and must
    // delete the images itself.
    handler.DeleteTemporaryImages();
    return text;
}

wxString RichtextPanel::toHtml(wxRichTextHTMLHandler& handler)
{
    handler.SetFlags(wxRICHTEXT_HANDLER_SAVE_IMAGES_TO_MEMORY);
    wxArrayInt sizes;
    // Seven upper bounds in points, one for each HTML font size from 1 to 7. A 10 point text
    // exceeds 9 but not 11 and becomes size 3; 12 points becomes size 4. The values must stay in
    // ascending order.
    for (int size : {7, 9, 11, 12, 14, 22, 100})
        sizes.Add(size);
    handler.SetFontSizeMapping(sizes);
    wxString text;
    wxStringOutputStream out(&text);
    // A partly written page is dropped, so callers can take an empty text as failure.
    if (!handler.SaveFile(&m_richText->GetBuffer(), out))
        text.clear();
    return text;
}

namespace {
wxRichTextRange rangeOf(wxRichTextCtrl* text)
{
    return text->HasSelection() ? text->GetSelectionRange() : wxRichTextRange(0, text->GetLastPosition() + 1);
}
} // namespace

void RichtextPanel::on_AddFontAttribute(wxCommandEvent&)
{
    // The range is fixed once, before the dialog opens, so the style shown and the style applied
    // concern the same text. It is the whole text when nothing is selected.
    const wxRichTextRange range = rangeOf(m_richText);
    wxRichTextFormattingDialog dialog(wxRICHTEXT_FORMAT_FONT, this, _("Formatting"), wxID_ANY);
    dialog.GetStyle(m_richText, range);
    // The change can be undone as a step, touches only character formatting and leaves paragraph
    // formatting alone. Cancelling changes nothing.
    if (dialog.ShowModal() == wxID_OK)
        dialog.ApplyStyle(m_richText, range,
                          wxRICHTEXT_SETSTYLE_WITH_UNDO | wxRICHTEXT_SETSTYLE_OPTIMIZE |
                              wxRICHTEXT_SETSTYLE_CHARACTERS_ONLY);
}

void RichtextPanel::OnUpdateFormat(wxUpdateUIEvent& event) { event.Enable(m_richText->HasSelection()); }

void RichtextPanel::on_AddBoldAttribute(wxCommandEvent&)
{
    // The update handler for this command sets only its check mark and does not disable it, so a
    // click without a selection can arrive and is ignored here. Italic and underline work the same
    // way.
    if (m_richText->HasSelection())
        m_richText->ApplyBoldToSelection();
}

void RichtextPanel::on_AddItalicAttribute(wxCommandEvent&)
{
    if (m_richText->HasSelection())
        m_richText->ApplyItalicToSelection();
}

void RichtextPanel::on_AddUnderlineAttribute(wxCommandEvent&)
{
    if (m_richText->HasSelection())
        m_richText->ApplyUnderlineToSelection();
}

void RichtextPanel::OnUpdateBold(wxUpdateUIEvent& event) { event.Check(m_richText->IsSelectionBold()); }

void RichtextPanel::OnUpdateItalic(wxUpdateUIEvent& event) { event.Check(m_richText->IsSelectionItalics()); }

void RichtextPanel::OnUpdateUnderline(wxUpdateUIEvent& event) { event.Check(m_richText->IsSelectionUnderlined()); }

void RichtextPanel::on_UndoAction(wxCommandEvent&)
{
    if (m_richText->CanUndo())
        m_richText->Undo();
}

void RichtextPanel::on_RedoAction(wxCommandEvent&)
{
    if (m_richText->CanRedo())
        m_richText->Redo();
}

void RichtextPanel::on_ShowPreviewHTML(wxCommandEvent&)
{
    wxDialog dialog(this, wxID_ANY, _("Preview"), wxDefaultPosition, wxSize(500, 400), wxDEFAULT_DIALOG_STYLE,
                    "dialog");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    dialog.SetSizer(sizer);
    auto* html =
        new wxHtmlWindow(&dialog, wxID_ANY, wxDefaultPosition, wxSize(500, 400), wxSUNKEN_BORDER, "htmlWindow");
    sizer->Add(html, 1, wxALL, 5);
    sizer->Add(new wxButton(&dialog, wxID_CANCEL, _("&Close"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                            "button"),
               0, wxALL | wxCENTRE, 5);
    // The handler is local because it keeps track of the images it put into memory for the page.
    // They must exist while the modal dialog shows them, so they are deleted only after ShowModal
    // returns.
    wxRichTextHTMLHandler handler("HTML", "html", wxRICHTEXT_TYPE_HTML);
    const wxString page = toHtml(handler);
    if (!page.empty())
        html->SetPage(page);
    sizer->Fit(&dialog);
    dialog.ShowModal();
    handler.DeleteTemporaryImages();
}

} // namespace tarnix::suite::modules::signals
