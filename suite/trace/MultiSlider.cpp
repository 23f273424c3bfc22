/*
 * Puts a window around the slider model: mouse and size events go into the model, and its answers
 * come back as repaints and queued events. The model holds values, pixel offsets, locks and the
 * drag, while the control adds just the colours. A press picks a pointer, each motion may change
 * its value and post a MOTION event, and the release posts a SET event. The control starts
 * disabled and takes mouse input once Init has succeeded. Setters refuse bad input with false and
 * repaint after a change.
 */
#include "suite/trace/MultiSlider.h"

#include <wx/dcbuffer.h>

wxDEFINE_EVENT(wxEVT_MULTI_SLIDER_MOTION, wxMultiSliderEvent);
wxDEFINE_EVENT(wxEVT_MULTI_SLIDER_SET, wxMultiSliderEvent);

wxMultiSliderEvent::wxMultiSliderEvent(wxEventType type, int id) : wxNotifyEvent(type, id) { }

// Queued events are cloned through this constructor, so a new field must be copied here or it
// reaches the handler with its default value.
wxMultiSliderEvent::wxMultiSliderEvent(const wxMultiSliderEvent& other)
    : wxNotifyEvent(other), m_Idx(other.m_Idx), m_Units(other.m_Units)
{ }

wxBEGIN_EVENT_TABLE(MultiSlider, wxPanel) EVT_PAINT(MultiSlider::OnPaint)
    EVT_ERASE_BACKGROUND(MultiSlider::OnEraseBackGround) EVT_MOTION(MultiSlider::MovePointer)
        EVT_LEFT_DOWN(MultiSlider::PointerMovementStarts) EVT_LEFT_UP(MultiSlider::PointerMovementEnds)
            EVT_SIZE(MultiSlider::PanelResized) wxEND_EVENT_TABLE()

                namespace
{
    const wxColour kGrey(125, 125, 125);
}

MultiSlider::MultiSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                         const wxString& name)
    : wxPanel(parent, id, pos, size, style, name), tarnix::logging::Logger("MultiSlider"),
      m_LineColour(0, 0, 0), m_BackgroundColours{kGrey}
{
    // The paint handler draws every pixel through a buffer: no erase.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    syncWidth();
    // Without pointers there is nothing to drag; Init enables the control and Clear disables it
    // again.
    Disable();
}

MultiSlider::~MultiSlider() = default;

void MultiSlider::syncWidth() { m_Model.setWidth(GetClientSize().GetWidth()); }

void MultiSlider::post(wxEventType type, const multislider::Notice& notice)
{
    wxMultiSliderEvent event(type, GetId());
    event.SetEventObject(this);
    event.SetIdx(notice.index);
    event.SetUnits(notice.units);
    // The queue keeps a clone, so the local event may go out of scope. The handler runs later and
    // should read index and units from the event, since the pointer may have moved on by then.
    GetEventHandler()->AddPendingEvent(event);
}

bool MultiSlider::Init(double maximum, const std::vector<double>& positions,
                       const std::vector<wxColour>& backgroundColours, const wxColour& lineColour)
{
    // The colours are checked before anything changes, so a refusal leaves
    // scale, pointers and colours as they were.
    if (!lineColour.IsOk() || backgroundColours.empty())
        return false;
    for (const wxColour& c : backgroundColours)
        if (!c.IsOk())
            return false;
    // The model needs the current width first, because init turns the positions into pixel
    // offsets.
    syncWidth();
    // The model also refuses a maximum below the last pointer it still holds, so going to a much
    // smaller scale needs Clear first.
    if (!m_Model.init(maximum, positions))
        return false;
    m_LineColour = lineColour;
    m_BackgroundColours = backgroundColours;
    Enable();
    Refresh();
    return true;
}

void MultiSlider::Clear()
{
    m_Model.clear();
    m_LineColour = wxColour(0, 0, 0);
    // One colour stays in the list because OnPaint reads entry 0 and takes the remainder by the
    // list's size; an empty list would break both.
    m_BackgroundColours.assign(1, kGrey);
    Disable();
    Refresh();
}

// Returns the index at which the pointer was inserted, or -1 if the value lies above the maximum.
// Pointers from that index on move up by one.
int MultiSlider::AddSlider(double value, uint32_t hint)
{
    const int p = m_Model.addSlider(value, hint);
    if (p >= 0)
        Refresh();
    return p;
}

bool MultiSlider::RemoveSlider(uint32_t index)
{
    if (!m_Model.removeSlider(index))
        return false;
    Refresh();
    return true;
}

bool MultiSlider::IsLocked(uint32_t index) const { return m_Model.isLocked(index); }
// An index out of range is neither: IsLocked answers true for it and this answers false.
bool MultiSlider::IsUnlocked(uint32_t index) const { return index < m_Model.count() && !m_Model.locked(index); }
bool MultiSlider::Compare(uint32_t a, uint32_t b) const { return m_Model.compare(a, b); }
bool MultiSlider::CompareGui(uint32_t a, uint32_t b) const { return m_Model.compareGui(a, b); }
double MultiSlider::GetMaxUnits() const { return m_Model.maxUnits(); }

bool MultiSlider::SetMaxUnits(double maximum)
{
    if (!m_Model.setMaxUnits(maximum))
        return false;
    Refresh();
    return true;
}

double MultiSlider::GetSlider(uint32_t index) const { return m_Model.getSlider(index); }

// The model clamps the value to the neighbouring pointers and still reports true, so read
// GetSlider for the value actually stored. No event is posted for a change made here.
bool MultiSlider::SetSlider(uint32_t index, double value)
{
    if (!m_Model.setSlider(index, value))
        return false;
    Refresh();
    return true;
}

wxColour MultiSlider::GetLineColour() const { return m_LineColour; }

bool MultiSlider::SetLineColour(const wxColour& colour)
{
    if (!colour.IsOk())
        return false;
    m_LineColour = colour;
    Refresh();
    return true;
}

wxColour MultiSlider::GetBackgroundColour(uint32_t index) const
{
    return index < m_BackgroundColours.size() ? m_BackgroundColours[index] : wxColour();
}

std::vector<wxColour> MultiSlider::GetBackgroundColours() const { return m_BackgroundColours; }

bool MultiSlider::SetBackgroundColour(uint32_t index, const wxColour& colour)
{
    if (!colour.IsOk())
        return false;
    // The list may grow by one at a time: with two colours, index 2 appends and index 3 is
    // refused, so no gap of unset colours arises.
    if (index < m_BackgroundColours.size())
        m_BackgroundColours[index] = colour;
    else if (index == m_BackgroundColours.size())
        m_BackgroundColours.push_back(colour);
    else
        return false;
    Refresh();
    return true;
}

bool MultiSlider::SetBackgroundColour(const std::vector<wxColour>& colours)
{
    // An empty list is refused because painting needs at least one colour.
    if (colours.empty())
        return false;
    for (const wxColour& c : colours)
        if (!c.IsOk())
            return false;
    m_BackgroundColours = colours;
    Refresh();
    return true;
}

// An index equal to the pointer count means all pointers. Locking the pointer being dragged ends
// its drag, and the owner gets the same SET event as after a mouse release.
bool MultiSlider::Lock(uint32_t index, bool lock)
{
    std::optional<multislider::Notice> ended;
    if (!m_Model.lock(index, lock, ended))
        return false;
    if (ended)
        post(wxEVT_MULTI_SLIDER_SET, *ended);
    Refresh();
    return true;
}

bool MultiSlider::Unlock(uint32_t index, bool unlock) { return Lock(index, !unlock); }
bool MultiSlider::Unlock() { return Lock(static_cast<uint32_t>(m_Model.count()), false); }
// The refresh methods recompute stored numbers without a repaint.
void MultiSlider::CoordRefresh(uint32_t index) { m_Model.coordRefresh(index); }
void MultiSlider::CoordRefresh() { m_Model.coordRefresh(static_cast<uint32_t>(m_Model.count())); }
void MultiSlider::UnitRefresh(uint32_t index) { m_Model.unitRefresh(index); }
// The result is an offset on the scale, without the 3 pixel margin: the pointer's tip is drawn at
// offset + 3.
long MultiSlider::GetCoordinatesFromUnits(double units) const { return m_Model.coordFromUnits(units); }
double MultiSlider::GetUnitsFromCoordinates(uint32_t coord) const { return m_Model.unitsFromCoord(coord); }
bool MultiSlider::IsMouseAtSlider(long x, uint32_t index) const { return m_Model.isMouseAtSlider(x, index); }

void MultiSlider::OnPaint(wxPaintEvent&)
{
    wxBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    const int W = size.GetWidth();
    const int H = size.GetHeight();
    // The class's own GetBackgroundColour overload hides the window's, hence the qualified call.
    dc.SetBackground(wxBrush(wxWindow::GetBackgroundColour()));
    dc.Clear();
    // A control of 6 pixels or less has no scale to draw on.
    if (W - 6 <= 0)
        return;
    dc.SetPen(wxPen(m_LineColour, 1, wxPENSTYLE_SOLID));
    const size_t n = m_Model.count();
    if (n == 0 || m_Model.maxUnits() <= 0.0) {
        dc.SetBrush(wxBrush(m_BackgroundColours[0], wxBRUSHSTYLE_SOLID));
        dc.DrawRectangle(3, 5, W - 6, H - 5);
        return;
    }
    // Each segment begins on the last pixel of the one before, so they share a border line. At
    // width 106 with offsets 20 and 50, the rectangles cover x 3 to 23, 23 to 53 and 53 to 102.
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        dc.SetBrush(wxBrush(m_BackgroundColours[k], wxBRUSHSTYLE_SOLID));
        const int c = static_cast<int>(m_Model.coord(i));
        if (i == 0) {
            dc.DrawRectangle(3, 5, c + 1, H - 5);
        } else {
            const int prev = static_cast<int>(m_Model.coord(i - 1));
            if (c != prev)
                dc.DrawRectangle(prev + 3, 5, c - prev + 1, H - 5);
        }
        // The colour advances even when two pointers share an offset and no rectangle is drawn, so
        // a segment keeps its colour as its neighbours close up.
        k = (k + 1) % m_BackgroundColours.size();
    }
    const int last = static_cast<int>(m_Model.coord(n - 1));
    if (last < W - 6) {
        dc.SetBrush(wxBrush(m_BackgroundColours[k], wxBRUSHSTYLE_SOLID));
        dc.DrawRectangle(last + 3, 5, W - last - 6, H - 5);
    }
    dc.SetBrush(wxBrush(m_LineColour));
    // During a drag a line marks the reference value, set when the drag starts, so the user sees
    // how far the pointer has moved.
    if (m_Model.dragActive()) {
        const int r = static_cast<int>(m_Model.coordFromUnits(m_Model.referenceUnits()));
        dc.DrawLine(r + 3, 5, r + 3, H);
    }
    // Pointers are drawn last so that no segment covers them. Offset 20 gives a triangle with
    // corners at x 21 and 25 and its tip at 23.
    for (size_t i = 0; i < n; ++i) {
        if (m_Model.locked(i)) {
            dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
            dc.SetBrush(*wxWHITE_BRUSH);
        } else {
            dc.SetPen(wxPen(m_LineColour, 1, wxPENSTYLE_SOLID));
            dc.SetBrush(wxBrush(m_LineColour));
        }
        const int c = static_cast<int>(m_Model.coord(i));
        const wxPoint triangle[3] = {wxPoint(c + 1, 0), wxPoint(c + 3, 5), wxPoint(c + 5, 0)};
        dc.DrawPolygon(3, triangle, 0, 0, wxODDEVEN_RULE);
    }
}

void MultiSlider::OnEraseBackGround(wxEraseEvent&) { }

void MultiSlider::MovePointer(wxMouseEvent& event)
{
    const int x = event.GetX();
    // With no button down the mouse just changes the cursor: a hand over a pointer that can be
    // dragged, otherwise an arrow.
    if (!event.ButtonIsDown(wxMOUSE_BTN_ANY) && !event.Dragging()) {
        SetCursor(wxCursor(m_Model.unlockedPointerAt(x) ? wxCURSOR_HAND : wxCURSOR_ARROW));
        return;
    }
    if (const auto notice = m_Model.motion(x)) {
        post(wxEVT_MULTI_SLIDER_MOTION, *notice);
        Refresh();
    }
}

void MultiSlider::PointerMovementStarts(wxMouseEvent& event) { m_Model.press(event.GetX()); }

void MultiSlider::PointerMovementEnds(wxMouseEvent&)
{
    // A press and release without movement also gives a notice, so SET does not prove that the
    // value changed.
    if (const auto notice = m_Model.release()) {
        post(wxEVT_MULTI_SLIDER_SET, *notice);
        Refresh();
    }
}

void MultiSlider::PanelResized(wxSizeEvent&)
{
    // Units stay as they are on a resize; the model recomputes the offsets from them.
    syncWidth();
    Refresh();
}
