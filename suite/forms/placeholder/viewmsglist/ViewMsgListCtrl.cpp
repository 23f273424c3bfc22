/*
 * An empty page whose constructor turns off physical scrolling in both directions and disables the
 * window.
 */
#include "ViewMsgListCtrl.h"

ViewMsgListCtrl::ViewMsgListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size, long style, const wxString& name)
    : wxScrolledWindow(parent, id, pos, size, style, name)
{
    EnableScrolling(false, false);
    Disable();
}
