// Stand-in for the message view page of the suite shell, with the
// constructor the main window layout uses. It shows nothing; the shell's own
// view replaces it.
#pragma once

#include <wx/scrolwin.h>

class ViewMsgListCtrl : public wxScrolledWindow
{
public:
    ViewMsgListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY,
                    const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = wxVSCROLL,
                    const wxString& name = wxASCII_STR(wxPanelNameStr));
};
