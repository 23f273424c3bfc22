/*
 * Shows one of two sets of five state pictures on a bitmap button and swaps them when a click
 * toggles its value. Mouse handlers pass press, release and leave to m_Rules, which holds the
 * value and decides whether a release counts. SetValue then loads the matching set into the
 * toolkit's button. The bitmap setters store a picture and put it on screen only if its set is the
 * one showing.
 */
#include "suite/trace/BitmapToggleButton.h"

wxBEGIN_EVENT_TABLE(BitmapToggleButton, wxBitmapButton) EVT_LEFT_DOWN(BitmapToggleButton::mouseDown)
    EVT_LEFT_UP(BitmapToggleButton::mouseUp) EVT_LEAVE_WINDOW(BitmapToggleButton::mouseLeave) wxEND_EVENT_TABLE()

        BitmapToggleButton::BitmapToggleButton(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap,
                                               const wxPoint& pos, const wxSize& size, long style,
                                               const wxValidator& validator, const wxString& name)
    : wxBitmapButton(parent, id, bitmap, pos, size, style, validator, name), m_FirstBitmaps(5), m_SecondBitmaps(5)
{
    for (uint8_t i = 0; i < 5; ++i)
        m_FirstBitmaps[i] = GetStateBitmap(i);
    // Both sets start equal, so toggling changes nothing visible until other pictures are given.
    m_SecondBitmaps = m_FirstBitmaps;
}

BitmapToggleButton::~BitmapToggleButton() = default;

wxBitmap BitmapToggleButton::GetStateBitmap(uint8_t index) const
{
    switch (index) {
    case 0: return GetBitmapLabel();
    case 1: return GetBitmapPressed();
    case 2: return GetBitmapFocus();
    case 3: return GetBitmapDisabled();
    case 4: return GetBitmapCurrent();
    default: return wxNullBitmap;
    }
}

// The toolkit keeps the five state pictures behind setters of their own.
void BitmapToggleButton::setStateBitmap(const wxBitmap& bitmap, uint8_t index)
{
    switch (index) {
    case 0: SetBitmapLabel(bitmap); break;
    case 1: SetBitmapPressed(bitmap); break;
    case 2: SetBitmapFocus(bitmap); break;
    case 3: SetBitmapDisabled(bitmap); break;
    case 4: SetBitmapCurrent(bitmap); break;
    default: break;
    }
}

void BitmapToggleButton::redraw()
{
    InvalidateBestSize();
    Refresh();
}

void BitmapToggleButton::SetFirstBitmap(const wxBitmap& bitmap, uint8_t index)
{
    if (index >= 5)
        return;
    // Until a second picture has been given, the second set follows the first. After one
    // SetSecondBitmap call, even for another index, it no longer does.
    m_FirstBitmaps[index] = bitmap;
    if (!m_SecondSetGiven)
        m_SecondBitmaps[index] = bitmap;
    if (!m_Rules.value()) {
        setStateBitmap(bitmap, index);
        redraw();
    }
}

void BitmapToggleButton::SetSecondBitmap(const wxBitmap& bitmap, uint8_t index)
{
    if (index >= 5)
        return;
    m_SecondBitmaps[index] = bitmap;
    m_SecondSetGiven = true;
    if (m_Rules.value()) {
        setStateBitmap(bitmap, index);
        redraw();
    }
}

void BitmapToggleButton::SetValue(bool value)
{
    m_Rules.setValue(value);
    const std::vector<wxBitmap>& set = value ? m_SecondBitmaps : m_FirstBitmaps;
    for (uint8_t i = 0; i < 5; ++i)
        setStateBitmap(set[i], i);
    redraw();
}

void BitmapToggleButton::mouseDown(wxMouseEvent& event)
{
    m_Rules.leftDown();
    // Skip hands the event on to the native button, which needs it for its pressed look and its
    // own click event.
    event.Skip();
}

void BitmapToggleButton::mouseUp(wxMouseEvent& event)
{
    // The value is read after leftUp() has judged the release; SetValue then brings all five
    // pictures into line.
    if (m_Rules.leftUp())
        SetValue(m_Rules.value());
    event.Skip();
}

void BitmapToggleButton::mouseLeave(wxMouseEvent& event)
{
    m_Rules.leave();
    event.Skip();
}
