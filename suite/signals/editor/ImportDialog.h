#pragma once
// The dialog that offers the messages of an imported file: one row per
// message with its mark (" X " chosen, "   " not), name, identifier and
// length; the buttons and a row's activation set the marks.
#include <vector>

#include <boost/shared_ptr.hpp>

#include "suite/signals/editor/ImportGui.h"
#include "signals/Message.h"

class ImportDialog : public dialogImport {
public:
    ImportDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxDEFAULT_DIALOG_STYLE);
    ~ImportDialog() override;

    // Shows the caller's messages (kept alive by the caller while the dialog
    // lives), every row chosen.
    void setMsgList(std::vector<boost::shared_ptr<tarnix::signals::Message>>* messages);
    // The messages whose rows are chosen, in row order.
    std::vector<boost::shared_ptr<tarnix::signals::Message>> getMsgList() const;

protected:
    void on_SelectClicked(wxCommandEvent& event);
    void on_DeselectClicked(wxCommandEvent& event);
    void on_SelectAllClicked(wxCommandEvent& event);
    void on_DeselectAllClicked(wxCommandEvent& event);
    void on_ItemActivated(wxListEvent& event);

    std::vector<boost::shared_ptr<tarnix::signals::Message>>* m_msgList = nullptr;

private:
    void mark(bool chosen, bool highlightedOnly);
    wxDECLARE_EVENT_TABLE();
};
