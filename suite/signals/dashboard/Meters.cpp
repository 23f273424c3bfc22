/*
 * Draws a bar meter and a needle gauge that each follow one signal. A notification from the signal
 * only posts an event to the handler; updateDisplay or timeoutDisplay then notes whether the value
 * must be read again and asks for a repaint. The paint handler calls paintSurface, which reads the
 * value if needed and draws into an off-screen bitmap, and then copies that bitmap to the window.
 * Range, dimensions and orientation are plain stored state, so they must be in place before a
 * value is turned into a bar level or a needle angle.
 */
#include "suite/signals/dashboard/Meters.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/region.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

#include "suite/signals/dashboard/DrawKit.h"
#include "signals/Signal.h"

namespace tarnix::suite::modules::signals {

using tarnix::signals::Signal;
namespace g = geometry;

// ---- level meter -------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(LevelMeterDisplay, wxWindow) EVT_PAINT(LevelMeterDisplay::OnPaint)
    EVT_ERASE_BACKGROUND(LevelMeterDisplay::OnEraseBackGround) wxEND_EVENT_TABLE()

        LevelMeterDisplay::LevelMeterDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                                             boost::shared_ptr<Signal> signal, wxEvtHandler* handler)
    : wxWindow(parent, wxNewId(), wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, wxString::FromUTF8(name)),
      Logger("LevelMeterDisplay-" + name), m_Name(wxString::FromUTF8(name)), m_Parent(parent),
      m_Signal(std::move(signal)), m_Handler(handler)
{
    // wxBG_STYLE_PAINT tells wxWidgets that the paint handler covers the whole window, so no
    // separate erase is done first, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    sizer.Add(this, 0, wxALL, 15);
    m_Unit = wxString::FromUTF8(m_Signal->getUnit());
    // From here on notifications can arrive, and they use only m_Handler, which the initialiser
    // list has already set. The destructor must undo this registration, as the signal keeps a
    // pointer to this window.
    m_Signal->registerListener(this);
    SetBorderCol("blue");
    SetBackgroundCol("light grey");
    SetForegroundCol("blue");
    // Asks for a first update, so that the meter shows the signal's present value without waiting
    // for it to change.
    postDisplayEvent(m_Handler, UPDATE_DISPLAY, this);
}

LevelMeterDisplay::~LevelMeterDisplay() { m_Signal->unregisterListener(this); }

// The width is measured across the bar and the height along it, whatever the orientation. A
// horizontal meter swaps them for the surface and the window: SetDimensions(20, 100) gives a
// bitmap 100 wide and 20 high. The swap is made here with the orientation of the moment, so
// SetOrientation has to come first.
void LevelMeterDisplay::SetDimensions(int width, int height)
{
    m_Width = width;
    m_Height = height;
    const int w = m_Vertical ? width : height;
    const int h = m_Vertical ? height : width;
    m_Surface = makeSurface(w, h);
    if (!m_Surface.IsOk())
        logf(LL_WARNING, "No drawing surface for %d x %d pixels.\n", w, h);
    // Negative sizes become 0 for the window, since wxWidgets reads -1 as "use the default".
    const wxSize size(std::max(w, 0), std::max(h, 0));
    SetSize(size);
    // The sizer lays the window out by its minimum size, so SetSize alone would be lost at the
    // next layout.
    wxWindow::SetMinSize(size);
}

// Clamps to the range first, so the bar never runs past its end: with limits 0 and 100 a value of
// 120 counts as 100. The level is taken from the value before it becomes an int, so the bar can be
// finer than the number shown. It depends on m_Height and the limits as they are now; changing
// those later does not recompute it.
void LevelMeterDisplay::SetValue(double value)
{
    if (value < m_Lower)
        value = m_Lower;
    else if (value > m_Upper)
        value = m_Upper;
    m_Level = g::levelOf(value, m_Lower, m_Upper, m_Height);
    m_Current = g::truncInt(value);
}

void LevelMeterDisplay::SetBorderCol(const std::string& colour) { m_BorderColour = strcol2wxcol(colour); }

void LevelMeterDisplay::SetBackgroundCol(const std::string& colour) { m_BackgroundColour = strcol2wxcol(colour); }

void LevelMeterDisplay::SetForegroundCol(const std::string& colour) { m_ForegroundColour = strcol2wxcol(colour); }

// Areas are kept in the order they are added, and that order decides which one colours the bar
// when they overlap.
void LevelMeterDisplay::AddArea(const wxString& colour, int start, int stop)
{
    m_Areas.push_back({start, stop, wxstr2wxcol(colour)});
}

// Only marks the value as stale; the signal is read in the next paint, so several updates before
// one paint cost a single read.
void LevelMeterDisplay::updateDisplay()
{
    m_TimedOut = false;
    m_ReadValue = true;
    Refresh(true);
}

// The value is read again here too: the bar still shows what the signal holds, while valueText
// puts dashes in place of the number.
void LevelMeterDisplay::timeoutDisplay()
{
    m_TimedOut = true;
    m_ReadValue = true;
    Refresh(true);
}

// Changes no member and draws nothing, because a notification need not come on the GUI thread; the
// posted event carries the work there.
void LevelMeterDisplay::valueChanged(boost::shared_ptr<Signal>) { postDisplayEvent(m_Handler, UPDATE_DISPLAY, this); }

void LevelMeterDisplay::signalTimeout(boost::shared_ptr<Signal>) { postDisplayEvent(m_Handler, TIMEOUT_DISPLAY, this); }

void LevelMeterDisplay::OnPaint(wxPaintEvent&)
{
    // The paint DC is needed even when there is no surface to copy: on some platforms a paint
    // event handled without one is sent again and again.
    wxPaintDC window(this);
    paintSurface();
    if (m_Surface.IsOk())
        window.DrawBitmap(m_Surface, 0, 0, false);
}

// The order of the drawing steps matters. DrawLevel records the bar's rectangle and colour, which
// the text methods need to stay readable over it, and the ticks come before the texts so that the
// texts end up on top.
void LevelMeterDisplay::paintSurface()
{
    // A repaint caused by resizing or uncovering the window skips this block and draws the level
    // and number already held.
    if (m_ReadValue) {
        // The overload of getValue has to suit the signal's type: an int for integer signals, a
        // double for the others.
        if (m_Signal->getType() == Signal::TYPE_INT) {
            int v;
            m_Signal->getValue(&v);
            SetValue(v);
        } else {
            double v;
            m_Signal->getValue(&v);
            SetValue(v);
        }
        m_ReadValue = false;
    }
    // Checked after the value is read, so currentValue and level stay up to date even when no
    // bitmap could be made.
    if (!m_Surface.IsOk())
        return;
    const int w = m_Vertical ? m_Width : m_Height;
    const int h = m_Vertical ? m_Height : m_Width;
    wxMemoryDC dc(m_Surface);
    // A background colour the toolkit does not know shows the panel's own.
    const wxColour background = colourOr(m_BackgroundColour, m_Parent->GetBackgroundColour());
    // Kept for drawLegible, which writes in this colour wherever a text crosses the bar.
    m_Inside = background;
    dc.SetBackground(wxBrush(background));
    dc.SetBrush(wxBrush(background));
    dc.Clear();
    if (m_ShowBorder) {
        dc.SetPen(penOf(m_BorderColour));
        dc.DrawRectangle(0, 0, w, h);
    }
    DrawLevel(dc);
    if (m_TickCount > 0)
        DrawTicks(dc);
    if (m_DrawTexts)
        DrawCurrent(dc);
    DrawText(dc);
    // Releases the bitmap, since wxWidgets does not allow one that is still selected into a memory
    // DC to be drawn elsewhere, as OnPaint does next.
    dc.SelectObject(wxNullBitmap);
}

// Picks the bar's colour from the areas and draws it. Both ends of an area belong to it and the
// first match wins: with areas 0 to 50 and 50 to 80, a value of 50 takes the colour of the first.
// Without a match the foreground colour stays.
void LevelMeterDisplay::DrawLevel(wxDC& dc)
{
    wxColour colour = m_ForegroundColour;
    for (const AREA& area : m_Areas)
        if (area.start <= m_Current && m_Current <= area.stop) {
            colour = area.colour;
            break;
        }
    const g::Rect bar = g::levelBar(m_Level, m_Current, m_Upper, m_Width, m_Height, m_Vertical, m_Inverted);
    // Emptied before the early return, so that a level without a bar does not leave drawLegible
    // working with the rectangle of an earlier paint.
    m_Bar = wxRect();
    if (bar.width <= 0 || bar.height <= 0)
        return;
    m_Bar = wxRect(bar.x, bar.y, bar.width, bar.height);
    m_BarColour = colour;
    dc.SetPen(penOf(colour));
    dc.SetBrush(brushOf(colour));
    dc.DrawRectangle(bar.x, bar.y, bar.width, bar.height);
}

void LevelMeterDisplay::DrawTicks(wxDC& dc)
{
    // Equal limits give no scale: neither ticks nor area marks.
    if (m_Upper <= m_Lower)
        return;
    dc.SetPen(penOf(m_BorderColour));
    dc.SetBrush(brushOf(m_BorderColour));
    if (m_BorderColour.IsOk())
        dc.SetTextForeground(m_BorderColour);
    // The ticks keep clear of the value text, which a narrow meter would
    // otherwise draw over them.
    const g::Rect text = m_DrawTexts ? valueTextRect(dc) : g::Rect{};
    for (int p : g::levelTicks(m_TickCount, m_Height)) {
        // Ticks start 2 pixels inside the far edge and end short of the near one: for a width of
        // 40 they run from 38 to 8. levelTickClear takes both ends by address, so the line is
        // drawn with whatever it leaves in them, and not at all when it returns false.
        int from = m_Width - 2, to = m_Width / 4 - 2;
        if (!g::levelTickClear(p, m_Vertical, text, &from, &to))
            continue;
        if (m_Vertical)
            dc.DrawLine(from, p, to, p);
        else
            dc.DrawLine(p, from, p, to);
    }
    // Each area gets two marks across the meter in its own colour, a solid one at its start and a
    // dashed one at its stop. A limit for which levelMark returns false gets none.
    for (const AREA& area : m_Areas) {
        for (bool stop : {false, true}) {
            int at;
            if (!g::levelMark(stop ? area.stop : area.start, m_Lower, m_Upper, m_Height, m_Vertical, m_Inverted, &at))
                continue;
            dc.SetPen(penOf(area.colour, 1, stop ? wxPENSTYLE_SHORT_DASH : wxPENSTYLE_SOLID));
            if (m_Vertical)
                dc.DrawLine(1, at, m_Width - 1, at);
            else
                dc.DrawLine(at, 1, at, m_Width - 1);
        }
    }
}

// A time-out replaces number and unit together. Otherwise the signal's display setting chooses
// between hexadecimal and decimal.
wxString LevelMeterDisplay::valueText() const
{
    return m_TimedOut ? wxString("---")
                      : wxString::FromUTF8(
                            g::wholeValueText(m_Current, m_Signal->getDisplay() == Signal::DISPLAY_HEXADECIMAL)) +
                            " " + m_Unit;
}

// Measures with the small font that DrawCurrent uses, so that the rectangle fits the text drawn
// later, and then puts the caller's font back.
g::Rect LevelMeterDisplay::valueTextRect(wxDC& dc) const
{
    const wxFont font = dc.GetFont();
    dc.SetFont(*wxSMALL_FONT);
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(valueText(), &tw, &th);
    dc.SetFont(font);
    return g::levelValueRect(m_TextPosition, m_Vertical, m_Width, m_Height, tw, th);
}

void LevelMeterDisplay::DrawCurrent(wxDC& dc)
{
    if (m_BorderColour.IsOk())
        dc.SetTextForeground(m_BorderColour);
    dc.SetFont(*wxSMALL_FONT);
    const wxString text = valueText();
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(text, &tw, &th);
    const g::Point at = g::levelValueAnchor(m_TextPosition, m_Vertical, m_Width, m_Height, tw, th);
    drawLegible(dc, text, at.x, at.y);
}

// Draws the meter's name. SetDrawCurrent turns it off together with the value, as both depend on
// m_DrawTexts.
void LevelMeterDisplay::DrawText(wxDC& dc)
{
    if (!m_DrawTexts || m_Name.empty())
        return;
    if (m_BorderColour.IsOk())
        dc.SetTextForeground(m_BorderColour);
    dc.SetFont(*wxSMALL_FONT);
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(m_Name, &tw, &th);
    const g::Point at = g::levelNameAnchor(m_TextPosition, m_Vertical, m_Width, m_Height, tw, th);
    drawLegible(dc, m_Name, at.x, at.y);
}

void LevelMeterDisplay::drawLegible(wxDC& dc, const wxString& text, int x, int y)
{
    // The texts are drawn in the border colour, by default the bar's own: where
    // a text lies over the bar it takes the colour of the meter's inside
    // instead, so that none of it is lost in the bar.
    const auto draw = [&] {
        if (m_Vertical)
            dc.DrawRotatedText(text, x, y, 90);
        else
            dc.DrawText(text, x, y);
    };
    // One pass is enough when there is no bar, or when the bar has the colour of the inside and so
    // cannot be told from it.
    if (m_Bar.IsEmpty() || m_BarColour == m_Inside) {
        draw();
        return;
    }
    // First pass: the whole surface less the bar, in the text colour already set. Both passes draw
    // the full text at the same position, so the two parts join within a letter.
    wxRegion beside(0, 0, m_Surface.GetWidth(), m_Surface.GetHeight());
    beside.Subtract(m_Bar);
    dc.SetDeviceClippingRegion(beside);
    draw();
    // Must come before the second region is set. A new clipping region is intersected with the one
    // in force, and these two do not overlap, so nothing would be drawn.
    dc.DestroyClippingRegion();
    const wxColour colour = dc.GetTextForeground();
    dc.SetTextForeground(m_Inside);
    dc.SetDeviceClippingRegion(wxRegion(m_Bar));
    draw();
    dc.DestroyClippingRegion();
    // Put back so that the next text does not start out in the inside colour.
    dc.SetTextForeground(colour);
}

// ---- angular meter -------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(AngularMeterDisplay, wxWindow) EVT_PAINT(AngularMeterDisplay::OnPaint)
    EVT_ERASE_BACKGROUND(AngularMeterDisplay::OnEraseBackGround) wxEND_EVENT_TABLE()

        AngularMeterDisplay::AngularMeterDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                                                 const std::string& unit, boost::shared_ptr<Signal> signal,
                                                 wxEvtHandler* handler, int radius, int angleStart, int angleEnd,
                                                 double lower, double upper, double stepSize, double tickValDivider,
                                                 bool showText, bool clockwise)
    : wxWindow(parent, wxNewId(), wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, wxString::FromUTF8(name)),
      Logger("AngularMeterDisplay-" + name), m_Name(wxString::FromUTF8(name)), m_Parent(parent), m_Handler(handler),
      m_Signal(std::move(signal)), m_ShowText(showText), m_Lower(g::truncInt(lower)), m_Upper(g::truncInt(upper)),
      m_AngleStart(angleStart), m_AngleEnd(angleEnd), m_Clockwise(clockwise), m_StepSize(stepSize),
      m_TickValDivider(tickValDivider), m_NeedleColour(*wxLIGHT_GREY), m_DrawWidth(2 * radius),
      m_DrawHeight(2 * radius), m_Radius(radius)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // A unit given by the caller takes precedence over the signal's own.
    m_Unit = wxString::FromUTF8(unit.empty() ? m_Signal->getUnit() : unit);
    m_Signal->registerListener(this);
    m_BackgroundColour = m_Parent->GetBackgroundColour();
    m_BorderColour = m_BackgroundColour;
    // The part of the square drawing that the window shows. It is worked out once, from radius,
    // angles, range and direction, none of which has a setter.
    m_Crop = g::angularCrop(m_Radius, m_AngleStart, m_AngleEnd, m_Lower, m_Upper, m_Clockwise);
    // The surface holds the full circle and a margin of 15 pixels: a radius of 50 gives 115 x 115.
    // The window itself is only as large as the crop.
    m_Surface = makeSurface(2 * m_Radius + 15, 2 * m_Radius + 15);
    if (!m_Surface.IsOk())
        logf(LL_WARNING, "No drawing surface for a radius of %d pixels.\n", m_Radius);
    sizer.Add(this, 0, wxALL, 5);
    SetSize(m_Crop.width, m_Crop.height);
    // The sizer takes the window's size from its minimum size.
    wxWindow::SetMinSize(wxSize(m_Crop.width, m_Crop.height));
    // With equal minimum and maximum sizes a sizer can neither stretch nor shrink the gauge, whose
    // drawing does not scale.
    SetMaxSize(wxSize(m_Crop.width, m_Crop.height));
    m_Parent->FitInside();
    postDisplayEvent(m_Handler, UPDATE_DISPLAY, this);
}

AngularMeterDisplay::~AngularMeterDisplay() { m_Signal->unregisterListener(this); }

int AngularMeterDisplay::valueAngle(double value) const
{
    return g::Value2ArcAngle(m_AngleStart, m_AngleEnd, m_Lower, m_Upper, value, m_Clockwise);
}

// Clamps to the scale, so the needle stops at its ends, then stores and returns the angle. Drawing
// is left to the next paint.
int AngularMeterDisplay::SetValue(int value)
{
    if (value < m_Lower)
        value = m_Lower;
    else if (value > m_Upper)
        value = m_Upper;
    const int angle = valueAngle(value);
    m_NeedleAngle = angle;
    return angle;
}

// The limits are turned into angles at once. That stays right because range, angles and direction
// are fixed at construction. Unlike in SetValue, they are not clamped here.
void AngularMeterDisplay::AddSector(const wxString& colour, int start, int stop)
{
    m_Sectors.push_back(
        {static_cast<double>(valueAngle(start)), static_cast<double>(valueAngle(stop)), wxstr2wxcol(colour)});
}

void AngularMeterDisplay::updateDisplay()
{
    m_ReadValue = true;
    Refresh(true);
}

// Nothing is read from the signal after a time-out, so the needle keeps the angle it last had.
void AngularMeterDisplay::timeoutDisplay()
{
    m_ReadValue = false;
    Refresh(true);
}

void AngularMeterDisplay::valueChanged(boost::shared_ptr<Signal>) { postDisplayEvent(m_Handler, UPDATE_DISPLAY, this); }

void AngularMeterDisplay::signalTimeout(boost::shared_ptr<Signal>)
{
    postDisplayEvent(m_Handler, TIMEOUT_DISPLAY, this);
}

// Later steps draw over earlier ones: the filled sectors first, then the two lines that bound the
// scale, then the needle, and the ticks and labels on top. A step size of 0 or less means no
// ticks.
void AngularMeterDisplay::paintSurface()
{
    if (m_ReadValue) {
        // Integers as they are, a real number truncated, a truth value as 0 or 1.
        SetValue(signalIntValue(*m_Signal, m_Lower));
        m_ReadValue = false;
    }
    if (!m_Surface.IsOk())
        return;
    wxMemoryDC dc(m_Surface);
    clearTo(dc, m_BackgroundColour, m_DrawWidth, m_DrawHeight);
    DrawSectors(dc);
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    const g::Point centre{m_Radius, m_Radius};
    const g::Point from = g::ArcAngle2Point(m_Radius, m_AngleStart, 0);
    const g::Point to = g::ArcAngle2Point(m_Radius, m_AngleEnd, 0);
    dc.DrawLine(centre.x, centre.y, from.x, from.y);
    dc.DrawLine(centre.x, centre.y, to.x, to.y);
    DrawNeedle(dc);
    if (m_StepSize > 0)
        DrawTicks(dc);
    dc.SelectObject(wxNullBitmap);
}

void AngularMeterDisplay::OnPaint(wxPaintEvent&)
{
    wxPaintDC window(this);
    paintSurface();
    // A copy is trimmed to the bitmap, so that Blit does not read past its edge; m_Crop keeps its
    // full size.
    g::Rect crop = m_Crop;
    if (m_Surface.IsOk()) {
        crop.width = std::min(crop.width, m_Surface.GetWidth() - crop.x);
        crop.height = std::min(crop.height, m_Surface.GetHeight() - crop.y);
    }
    clearTo(window, m_BackgroundColour, std::max(crop.width, 0), std::max(crop.height, 0));
    if (crop.width > 0 && crop.height > 0) {
        if (m_Surface.IsOk()) {
            // Selecting the surface here works only because paintSurface has released it; a bitmap
            // can be in one memory DC at a time.
            wxMemoryDC surface(m_Surface);
            window.Blit(0, 0, crop.width, crop.height, &surface, crop.x, crop.y);
        }
    }
    // The parent is fitted by the dashboard after its redraw pass, not here.
    if (m_ShowText) {
        const wxString text = m_Name + "\n" + m_Unit;
        wxCoord tw = 0, th = 0;
        window.GetMultiLineTextExtent(text, &tw, &th);
        const wxSize client = GetClientSize();
        // The text goes onto the window after the copy, so it is not part of surface(). The 30
        // moves it 15 pixels left of and above the centre: in a client area 200 wide, a text 60
        // wide starts at 55 instead of 70.
        window.DrawText(text, (client.GetWidth() - tw - 30) / 2, (client.GetHeight() - th - 30) / 2);
    }
}

// DrawArc runs counter-clockwise from the first point to the second and fills the slice with the
// current brush, so the order of the angles decides which side of the circle is painted.
void AngularMeterDisplay::DrawArcFromAngles(wxDC& dc, int inset, double from, double to)
{
    const g::Point p1 = g::ArcAngle2Point(m_Radius, g::truncInt(from), inset);
    const g::Point p2 = g::ArcAngle2Point(m_Radius, g::truncInt(to), inset);
    dc.DrawArc(p1.x, p1.y, p2.x, p2.y, m_Radius, m_Radius);
}

void AngularMeterDisplay::DrawSectors(wxDC& dc)
{
    dc.SetPen(*wxBLACK_PEN);
    if (m_Sectors.empty()) {
        dc.SetBrush(wxBrush(m_BackgroundColour));
        // On a clockwise gauge the start lies counter-clockwise of the end, so the two are swapped
        // to make DrawArc cover the scale and not the rest of the circle.
        if (m_Clockwise)
            DrawArcFromAngles(dc, 0, m_AngleEnd, m_AngleStart);
        else
            DrawArcFromAngles(dc, 0, m_AngleStart, m_AngleEnd);
        return;
    }
    for (const SECTOR& sector : m_Sectors) {
        dc.SetBrush(brushOf(sector.colour));
        if (m_Clockwise)
            DrawArcFromAngles(dc, 0, sector.stop, sector.start);
        else
            DrawArcFromAngles(dc, 0, sector.start, sector.stop);
    }
}

void AngularMeterDisplay::DrawNeedle(wxDC& dc)
{
    const int r = m_Radius;
    const int needle = g::truncInt(m_NeedleAngle);
    // The outline goes from the hub to one shoulder, the tip, the other shoulder and back to the
    // hub, in that order, or the polygon would cross itself. The tip is at inset 2, the shoulders
    // at inset 10 and 2 degrees to either side. The base points use insets near the radius, which
    // puts them about the centre: 52 and 48 for a radius of 50.
    const g::Point corners[] = {
        g::ArcAngle2Point(r, m_AngleStart, r + 2), g::ArcAngle2Point(r, needle - 2, 10),
        g::ArcAngle2Point(r, needle, 2),           g::ArcAngle2Point(r, needle + 2, 10),
        g::ArcAngle2Point(r, m_AngleEnd, r - 2),
    };
    wxPoint points[5];
    for (int i = 0; i < 5; ++i)
        points[i] = wxPoint(corners[i].x, corners[i].y);
    // A needle colour the toolkit does not know keeps the stock light grey.
    const wxColour colour = colourOr(m_NeedleColour, *wxLIGHT_GREY);
    dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(wxBrush(colour));
    dc.DrawPolygon(5, points, 0, 0, wxWINDING_RULE);
    // A small hub covers the base of the needle.
    dc.DrawCircle(r, r, 2);
}

void AngularMeterDisplay::DrawTicks(wxDC& dc)
{
    const int count = g::angularTickCount(m_Lower, m_Upper, m_StepSize);
    dc.SetFont(wxFont(6, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false));
    dc.SetTextForeground(*wxBLACK);
    dc.SetPen(*wxBLACK_PEN);
    // Emptied on each paint, so the list holds one set of labels, or none when they are hidden.
    m_TickLabels.clear();
    double v = m_Lower;
    for (int i = 0; i < count; ++i) {
        const int a = valueAngle(g::truncInt(v));
        const g::Point outer = g::ArcAngle2Point(m_Radius, a, 1);
        const g::Point inner = g::ArcAngle2Point(m_Radius, a, 10);
        dc.DrawLine(outer.x, outer.y, inner.x, inner.y);
        if (!m_HideTickValues) {
            // A divider of 0 labels the ticks with their values undivided.
            const double shown = m_TickValDivider != 0 ? v / m_TickValDivider : v;
            const wxString label = wxString::Format("%d", g::truncInt(shown));
            wxCoord tw = 0, th = 0;
            dc.GetTextExtent(label, &tw, &th);
            // Half the angle that the label's width covers at its distance from the centre. Text
            // is drawn from its corner, so starting this much to the side centres the label on its
            // tick.
            const double half = g::Chord2Degree(tw, m_Radius - 13) / 2;
            const g::Point at = g::ArcAngle2Point(m_Radius, g::truncInt(a + half), 12);
            // Turned with the scale: at an angle of 90, the top of the gauge, the label is level.
            dc.DrawRotatedText(label, at.x, at.y, a - 90);
            m_TickLabels.push_back(label);
        }
        // Capped at the upper limit, so an uneven last step ends on it: from 0 to 100 in steps of
        // 30, v takes 0, 30, 60, 90 and then 100, not 120.
        v = std::min(v + m_StepSize, static_cast<double>(m_Upper));
    }
}

} // namespace tarnix::suite::modules::signals
