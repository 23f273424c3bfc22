/*
 * Keeps a list of signal records, paints them as coloured cells in a grid of bits and turns mouse
 * drags into new bit positions. The bit arithmetic lives in signalgrid; the control holds the
 * records, a plain pointer to the highlighted one, its cached border pixels and the drag mode. A
 * press picks the drag mode or highlights another signal, each motion then applies one step, and
 * the release ends it. Whatever changes the highlight, its position or the window size must call
 * updateSignalBorder, because the hit tests read the cached pixels.
 */
#include "suite/signals/editor/SignalCtrl.h"

#include <wx/dcbuffer.h>
#include <wx/gdicmn.h>
#include <wx/intl.h>

wxDEFINE_EVENT(SIGNAL_EDITOR_HIGHLIGHT_CHANGED, wxCommandEvent);
wxDEFINE_EVENT(SIGNAL_EDITOR_SIGNAL_CHANGED, wxCommandEvent);

// Unpacks what on_MouseMovement packs: start byte in bits 0 to 7, start bit in 8 to 15, length in
// 16 to 23. Start byte 2, start bit 4 and length 12 travel as 2 + 1024 + 786432 = 787458. The byte
// order is not part of the value.
signalgrid::Position signalChangedPosition(const wxCommandEvent& event)
{
    const long packed = event.GetExtraLong();
    return {static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>((packed >> 8) & 0xFF),
            static_cast<uint8_t>((packed >> 16) & 0xFF)};
}

wxIMPLEMENT_DYNAMIC_CLASS(SignalCtrl, wxWindow);

wxBEGIN_EVENT_TABLE(SignalCtrl, wxWindow) EVT_PAINT(SignalCtrl::OnPaint) EVT_SIZE(SignalCtrl::on_Resize)
    EVT_LEFT_DOWN(SignalCtrl::on_MouseLeftDown) EVT_LEFT_UP(SignalCtrl::on_MouseLeftUp)
        EVT_MOTION(SignalCtrl::on_MouseMovement) wxEND_EVENT_TABLE()

            SignalCtrl::SignalCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                                   const wxString& name)
{
    // paint covers the whole client area, so a separate background erase would only add flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (parent)
        Create(parent, id, pos, size, style, name);
}

SignalCtrl::~SignalCtrl()
{
    m_Highlighted = nullptr;
    m_Signals.clear();
}

signalgrid::Geometry SignalCtrl::geometry() const
{
    const wxSize size = GetClientSize();
    return {size.GetWidth(), size.GetHeight()};
}

// Returns the first match in insertion order. The pointer survives growth of the vector, since the
// records live on the heap, but not the removal of its record.
signal_def* SignalCtrl::find(const wxString& name) const
{
    for (const auto& s : m_Signals)
        if (s->name == name)
            return s.get();
    return nullptr;
}

bool SignalCtrl::ChangeSignal(wxString name, uint8_t startByte, uint8_t startBit, uint8_t length, bool intel)
{
    return ChangeSignal(name, name, startByte, startBit, length, intel);
}

// Changes the record called name, or appends a new one under newName when there is none. Colour
// and highlight of an existing record stay as they are, so a rename keeps both.
bool SignalCtrl::ChangeSignal(wxString name, wxString newName, uint8_t startByte, uint8_t startBit, uint8_t length,
                              bool intel)
{
    if (signal_def* s = find(name)) {
        s->name = newName;
        s->startByte = startByte;
        s->startBit = startBit;
        s->length = length;
        s->intel = intel;
        if (s == m_Highlighted)
            updateSignalBorder();
    } else {
        auto record = std::make_unique<signal_def>();
        record->name = newName;
        record->startByte = startByte;
        record->startBit = startBit;
        record->length = length;
        record->intel = intel;
        // The table has 66 names; later records take them again from the start.
        record->colour = wxTheColourDatabase->Find(signalgrid::kColourNames[m_ColourIndex % signalgrid::kColourCount]);
        // Removing a single signal does not lower this, so the next one takes the following
        // colour; RemoveAllSignals starts again at the first.
        ++m_ColourIndex;
        m_Signals.push_back(std::move(record));
    }
    Refresh();
    return true;
}

bool SignalCtrl::RemoveSignal(wxString name)
{
    signal_def* s = find(name);
    if (!s)
        return false;
    // The highlight must go while the record still exists: HighlightSignal looks it up by name,
    // and m_Highlighted would dangle after the erase.
    if (s == m_Highlighted)
        HighlightSignal(name, false);
    for (auto it = m_Signals.begin(); it != m_Signals.end(); ++it)
        if (it->get() == s) {
            m_Signals.erase(it);
            break;
        }
    Refresh();
    return true;
}

void SignalCtrl::RemoveAllSignals()
{
    if (m_Highlighted)
        HighlightSignal(m_Highlighted->name, false);
    m_Signals.clear();
    m_ColourIndex = 0;
    Refresh();
}

// Returns false and changes nothing for an unknown name. Switching on takes the flag from the
// previous signal, and switching off also ends a running drag.
bool SignalCtrl::HighlightSignal(wxString name, bool on)
{
    signal_def* s = find(name);
    if (!s)
        return false;
    s->highlighted = on;
    if (on) {
        if (m_Highlighted && m_Highlighted != s)
            m_Highlighted->highlighted = false;
        m_Highlighted = s;
    } else {
        m_Highlighted = nullptr;
        m_DragMode = 0;
    }
    updateSignalBorder();
    Refresh();
    return true;
}

void SignalCtrl::UnhighlightAllSignals()
{
    for (const auto& s : m_Signals)
        s->highlighted = false;
    m_Highlighted = nullptr;
    m_DragMode = 0;
    updateSignalBorder();
    Refresh();
}

// Compares each pair once, since j starts behind i: three signals that all overlap give three
// lines, 0-1, 0-2 and 1-2. An empty result means no overlap.
wxString SignalCtrl::ValidateSignals() const
{
    wxString errors;
    for (size_t i = 0; i < m_Signals.size(); ++i)
        for (size_t j = i + 1; j < m_Signals.size(); ++j)
            if (CheckSignalOverlap(m_Signals[i].get(), m_Signals[j].get()))
                errors << wxGetTranslation("-> ") << m_Signals[i]->name << wxGetTranslation(" overlaps ")
                       << m_Signals[j]->name << wxGetTranslation("\n");
    if (errors.empty())
        return wxString();
    return wxGetTranslation("The following errors has to be resolved: \n") + errors;
}

bool SignalCtrl::CheckSignalOverlap(const signal_def* a, const signal_def* b)
{
    return signalgrid::overlap(a->position(), b->position());
}

uint8_t SignalCtrl::getWindowNumber(const wxPoint& point) const { return geometry().windowNumber(point.x, point.y); }

// Clears both points first, so that without a highlight isAtBorder and isAtHighlighted answer
// false instead of using stale pixels.
void SignalCtrl::updateSignalBorder()
{
    m_LeftBorder.reset();
    m_RightBorder.reset();
    if (!m_Highlighted)
        return;
    const signalgrid::Borders b = signalgrid::bordersOf(m_Highlighted->position(), geometry());
    m_LeftBorder = wxPoint(b.leftX, b.leftY);
    m_RightBorder = wxPoint(b.rightX, b.rightY);
}

bool SignalCtrl::isAtBorder(const wxPoint& point, uint8_t selector) const
{
    if (!m_LeftBorder || !m_RightBorder)
        return false;
    const signalgrid::Borders b{m_LeftBorder->x, m_LeftBorder->y, m_RightBorder->x, m_RightBorder->y};
    return signalgrid::isAtBorder(b, point.x, point.y, static_cast<signalgrid::Border>(selector));
}

bool SignalCtrl::isAtHighlighted(const wxPoint& point) const
{
    if (!m_LeftBorder || !m_Highlighted)
        return false;
    return signalgrid::covers(m_Highlighted->position(), getWindowNumber(point));
}

// Tries sizes from 6 upwards until the sample no longer fits the cell with 5 pixels to spare, then
// takes the size before. If 12 is the first that fails, the font has 11 points; if 6 already
// fails, it has 5.
const wxFont& SignalCtrl::fittingFont(wxDC& dc, int cw, int ch)
{
    if (m_Font.IsOk() && m_FontCell == wxSize(cw, ch))
        return m_Font;
    const wxString sample = wxGetTranslation("FFFFFFFF");
    int size = 6;
    // Bounded, so that a device that measures nothing cannot loop for ever.
    for (; size < 200; ++size) {
        wxFont font(size, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT, false, wxEmptyString,
                    wxFONTENCODING_DEFAULT);
        wxCoord w = 0, h = 0;
        dc.GetTextExtent(sample, &w, &h, nullptr, nullptr, &font);
        if (!(w < cw - 5 && h < ch - 5))
            break;
    }
    m_Font = wxFont(size - 1, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT, false, wxEmptyString,
                    wxFONTENCODING_DEFAULT);
    m_FontCell = wxSize(cw, ch);
    return m_Font;
}

void SignalCtrl::paint(wxDC& dc, const wxSize& size)
{
    const int W = size.GetWidth(), H = size.GetHeight();
    // One ninth goes to the headers. Integer division leaves a rest: a width of 400 gives cells of
    // 44 and 4 pixels over, which drawSignal adds to the last column.
    const int cw = W / 9, ch = H / 9;
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxLIGHT_GREY_BRUSH);
    dc.DrawRectangle(cw, ch, W - cw, H - ch);

    const wxFont font = fittingFont(dc, cw, ch);
    dc.SetFont(font);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // Bits count down from left to right: column 1 shows 8 - 1 = 7, column 8 shows 0.
    for (int c = 1; c <= 8; ++c)
        dc.DrawText(wxString::Format(wxGetTranslation("Bit #%d"), 8 - c), c * cw + 4, 4);
    for (int r = 1; r <= 8; ++r)
        dc.DrawText(wxString::Format(wxGetTranslation("Byte #%d"), r), 4, r * ch + 4);

    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // Drawn before the signals, so that a band hides the lines between its own cells; the row
    // lines come after and stay visible.
    for (int c = 1; c <= 8; ++c)
        dc.DrawLine(c * cw, 0, c * cw, H);

    // Keeps a long name or a band from painting into the headers.
    dc.SetClippingRegion(cw, ch, W - cw, H - ch);
    dc.SetPen(*wxTRANSPARENT_PEN);
    // Two passes put the highlighted signal on top where signals share cells.
    for (const auto& s : m_Signals)
        if (!s->highlighted)
            drawSignal(dc, s.get(), ch, cw, font, size);
    for (const auto& s : m_Signals)
        if (s->highlighted)
            drawSignal(dc, s.get(), ch, cw, font, size);
    dc.DestroyClippingRegion();

    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawLine(cw, 0, cw, H);
    for (int r = 1; r <= 8; ++r)
        dc.DrawLine(0, r * ch, W, r * ch);
    dc.DrawRectangle(0, 0, W, H);
}

void SignalCtrl::drawSignal(wxDC& dc, const signal_def* signal, int cellHeight, int cellWidth, wxFont font,
                            const wxSize& size)
{
    const int W = size.GetWidth(), H = size.GetHeight();
    // The cells the decoder reads, least significant bit first.
    const std::vector<int> cells = signalgrid::cellsOf(signal->position());
    for (size_t j = 0; j < cells.size(); ++j) {
        // Row 0 and column 0 are the headers. Cell 10 lands in row 10 / 8 + 1 = 2 with bit 7 - 2 =
        // 5, hence column 3.
        const int row = cells[j] / 8 + 1;
        const int bit = 7 - cells[j] % 8;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(signal->colour, wxBRUSHSTYLE_SOLID));
        // Marks the most significant cell, which carries the name. The same 1 also moves its left
        // edge by a pixel, so the column line stays visible as the end of the band.
        const int last = j + 1 == cells.size() ? 1 : 0;
        const int column = 8 - bit;
        const int x = cellWidth * column, y = cellHeight * row;
        const int width = cellWidth + (bit == 0 ? W - 9 * cellWidth : 0);
        const int height = cellHeight + (row == 8 ? H - 9 * cellHeight : 0);
        dc.DrawRectangle(x + last, y, width - last, height);
        if (signal->highlighted) {
            dc.SetBrush(wxBrush(*wxWHITE, wxBRUSHSTYLE_CROSSDIAG_HATCH));
            dc.DrawRectangle(x + last, y, width - last, height);
        }
        if (last) {
            dc.SetFont(font);
            dc.SetTextForeground(*wxBLACK);
            dc.SetTextBackground(*wxWHITE);
            // A solid background keeps the name readable over the hatch; the mode is set back
            // below because it stays on the dc for the next signal.
            dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
            dc.DrawText(signal->name, x + 3, y + cellHeight / 2 - font.GetPointSize() / 2 - 3);
            dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        }
    }
}

void SignalCtrl::OnPaint(wxPaintEvent&)
{
    wxBufferedPaintDC dc(this, wxBUFFER_CLIENT_AREA);
    paint(dc, GetClientSize());
}

void SignalCtrl::on_Resize(wxSizeEvent&)
{
    updateSignalBorder();
    Refresh();
}

void SignalCtrl::setCursorFor(const wxPoint& point)
{
    if (isAtBorder(point, 2))
        SetCursor(wxCursor(wxCURSOR_SIZEWE));
    else if (isAtHighlighted(point))
        SetCursor(wxCursor(wxCURSOR_SIZING));
    else
        SetCursor(wxNullCursor);
}

// Only the highlighted signal can be dragged, so a first press highlights and a second one drags.
// A press elsewhere drops the highlight even when it hits nothing; only a new hit is reported.
void SignalCtrl::on_MouseLeftDown(wxMouseEvent& event)
{
    const wxPoint p = event.GetPosition();
    if (isAtBorder(p, 0)) {
        m_DragMode = 1;
        SetCursor(wxCursor(wxCURSOR_SIZEWE));
        return;
    }
    if (isAtBorder(p, 1)) {
        m_DragMode = 2;
        SetCursor(wxCursor(wxCURSOR_SIZEWE));
        return;
    }
    if (isAtHighlighted(p)) {
        m_DragMode = 3;
        SetCursor(wxCursor(wxCURSOR_SIZING));
        m_AnchorCell = getWindowNumber(p);
        return;
    }
    if (m_Highlighted)
        HighlightSignal(m_Highlighted->name, false);
    const uint8_t w = getWindowNumber(p);
    if (w >= signalgrid::kNoCell)
        return;
    signal_def* hit = nullptr;
    // There is no break: the last match wins, which is the one painted on top.
    for (const auto& s : m_Signals)
        if (signalgrid::covers(s->position(), w))
            hit = s.get();
    if (!hit)
        return;
    HighlightSignal(hit->name, true);
    wxCommandEvent changed(SIGNAL_EDITOR_HIGHLIGHT_CHANGED, 0);
    changed.SetString(hit->name);
    changed.SetEventObject(this);
    // Queued, not sent, so a handler that rebuilds the list runs only after this function is done
    // with the record.
    GetEventHandler()->AddPendingEvent(changed);
    Refresh();
}

void SignalCtrl::on_MouseLeftUp(wxMouseEvent& event)
{
    m_DragMode = 0;
    setCursorFor(event.GetPosition());
}

void SignalCtrl::on_MouseMovement(wxMouseEvent& event)
{
    if (m_DragMode == 0 || !m_Highlighted) {
        m_DragMode = 0;
        setCursorFor(event.GetPosition());
        return;
    }
    const uint8_t w = getWindowNumber(event.GetPosition());
    // Outside the grid the drag pauses and resumes once the pointer is back over a cell.
    if (w == signalgrid::kNoCell)
        return;
    const signalgrid::Position before = m_Highlighted->position();
    std::optional<signalgrid::Position> after;
    switch (m_DragMode) {
    case 1: after = signalgrid::dragLeftBorder(before, w); break;
    case 2: after = signalgrid::dragRightBorder(before, w); break;
    case 3:
        after = signalgrid::dragMove(before, m_AnchorCell, w);
        // Moves the anchor only with an accepted step, so the next one is measured from where the
        // signal now is. After a refused step the distance is still counted from the old anchor.
        if (after)
            m_AnchorCell = w;
        break;
    default: break;
    }
    if (!after)
        return;
    m_Highlighted->startByte = after->startByte;
    m_Highlighted->startBit = after->startBit;
    m_Highlighted->length = after->length;
    wxCommandEvent changed(SIGNAL_EDITOR_SIGNAL_CHANGED, 0);
    changed.SetString(m_Highlighted->name);
    changed.SetExtraLong(after->startByte | (after->startBit << 8) | (after->length << 16));
    changed.SetEventObject(this);
    GetEventHandler()->AddPendingEvent(changed);
    updateSignalBorder();
    Refresh();
}
