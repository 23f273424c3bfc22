// Stand-in for the signal tree of the signal view, with the constructor the
// main window layout uses. The tree-list control it stands on is the
// toolkit's own wxTreeListCtrl behind PlaceholderTreeList, created with the
// argument list of the older tree-list control (tree styles and a validator).
#pragma once

#include <wx/treelist.h>
#include <wx/validate.h>

class PlaceholderTreeList : public wxTreeListCtrl
{
public:
    // The tree styles (buttons, lines at the root) have no counterpart here:
    // this control always draws its expanders.
    PlaceholderTreeList(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                     long treeStyle, const wxValidator& validator, const wxString& name);

    long treeStyle() const { return m_treeStyle; }

private:
    long m_treeStyle;
};

class SignalViewListCtrl : public PlaceholderTreeList
{
public:
    enum SIGNAL_TYPE { RX_SIGNALS = 0, TX_SIGNALS = 1 };

    SignalViewListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style, const wxValidator& validator, const wxString& name,
                       SIGNAL_TYPE type);

    SIGNAL_TYPE signalType() const { return m_type; }

private:
    SIGNAL_TYPE m_type;
};
