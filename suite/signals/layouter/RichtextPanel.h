#pragma once
// The editor of a rich-text property: the formatting tool bar (font, bold,
// italic, underline, undo, redo, HTML preview) over a rich-text field. The
// value is the field's whole buffer as rich-text XML, escaped once more and
// stored as one text.

#include <string>

#include "suite/signals/layouter/EditorForms.h"
#include "serializer/Serializer.h"

class wxRichTextHTMLHandler;
class wxUpdateUIEvent;

namespace tarnix::suite::modules::signals {

class RichtextPanel : public panelRichtext, public tarnix::serializer::ISerializable {
public:
    RichtextPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                  const wxString& name);
    ~RichtextPanel() override;

    void serialize(std::string path, tarnix::serializer::Serializer& document) override;
    void deserialize(std::string path, tarnix::serializer::Serializer& document) override;

    // The buffer as the XML writer gives it (UTF-8), and read back from it.
    std::string toXml();
    void fromXml(const std::string& xml);
    // The buffer as the HTML writer gives it for the preview; empty on failure.
    wxString toHtml();

    void on_AddFontAttribute(wxCommandEvent& event);
    void OnUpdateFormat(wxUpdateUIEvent& event);
    void on_AddBoldAttribute(wxCommandEvent& event);
    void on_AddItalicAttribute(wxCommandEvent& event);
    void on_AddUnderlineAttribute(wxCommandEvent& event);
    void OnUpdateBold(wxUpdateUIEvent& event);
    void OnUpdateItalic(wxUpdateUIEvent& event);
    void OnUpdateUnderline(wxUpdateUIEvent& event);
    void on_UndoAction(wxCommandEvent& event);
    void on_RedoAction(wxCommandEvent& event);
    void on_ShowPreviewHTML(wxCommandEvent& event);

private:
    wxString toHtml(wxRichTextHTMLHandler& handler);

    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnix::suite::modules::signals
