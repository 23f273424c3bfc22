/*
 * Builds the signal tree in two steps: the base creates a single-selection tree list and keeps the
 * requested tree style only as a stored value, then the derived class records its signal type.
 */
#include "SignalViewListCtrl.h"

PlaceholderTreeList::PlaceholderTreeList(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                   const wxSize& size, long treeStyle,
                                   const wxValidator& validator, const wxString& name)
    : wxTreeListCtrl(parent, id, pos, size, wxTL_SINGLE, name), m_treeStyle(treeStyle)
{
    // The tree-list constructor takes no validator, so it is attached afterwards.
    SetValidator(validator);
}

SignalViewListCtrl::SignalViewListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                       const wxSize& size, long style,
                                       const wxValidator& validator, const wxString& name,
                                       SIGNAL_TYPE type)
    : PlaceholderTreeList(parent, id, pos, size, style, validator, name), m_type(type)
{
}
