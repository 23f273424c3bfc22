#pragma once
// A picture button with an on/off value. It holds two sets of five state
// pictures (normal, pressed, focus, disabled, hover): the first shown while
// the value is false, the second while it is true. A mouse click flips the
// value before the button's own click command reaches the owner, who reads
// the new value with GetValue.

#include <wx/bmpbuttn.h>

#include <vector>

#include "suite/trace/ToggleRules.h"

class BitmapToggleButton : public wxBitmapButton {
public:
    BitmapToggleButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxDefaultSize, long style = wxBU_AUTODRAW,
                       const wxValidator& validator = wxDefaultValidator, const wxString& name = wxButtonNameStr);
    ~BitmapToggleButton() override;

    // Index 0 normal, 1 pressed, 2 focus, 3 disabled, 4 hover.
    void SetFirstBitmap(const wxBitmap& bitmap, uint8_t index);
    void SetSecondBitmap(const wxBitmap& bitmap, uint8_t index);
    void SetValue(bool value);
    bool GetValue() const { return m_Rules.value(); }

    // The picture of a state as the base button holds it now.
    wxBitmap GetStateBitmap(uint8_t index) const;

private:
    void mouseDown(wxMouseEvent& event);
    void mouseUp(wxMouseEvent& event);
    void mouseLeave(wxMouseEvent& event);
    void setStateBitmap(const wxBitmap& bitmap, uint8_t index);
    void redraw();

    togglebutton::ToggleRules m_Rules;
    bool m_SecondSetGiven = false;
    std::vector<wxBitmap> m_FirstBitmaps;
    std::vector<wxBitmap> m_SecondBitmaps;

    wxDECLARE_EVENT_TABLE();
};
