/*
 * Builds the dashboard's simple widgets: two that follow a signal, and three whose content is
 * fixed when they are built. The signal-bound ones register themselves as listeners near the end
 * of construction, and their callbacks touch no widget; they post an event carrying the display to
 * the handler. The reading is fetched from the signal later, in updateDisplay for the text display
 * and in OnPaint for the lamp, so what appears is the value held at that moment. Their destructors
 * unregister, which must stay paired with the constructors because the signal is given a plain
 * this pointer.
 */
#include "suite/signals/dashboard/Displays.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/richtext/richtextbuffer.h>
#include <wx/richtext/richtexthtml.h>
#include <wx/richtext/richtextxml.h>
#include <wx/sizer.h>
#include <wx/sstream.h>
#include <wx/stattext.h>

#include <cmath>
#include <cstdio>

#include "suite/signals/dashboard/DisplayGeometry.h"
#include "serializer/Utils.h"
#include "signals/Signal.h"

namespace tarnix::suite::modules::signals {

using tarnix::signals::Signal;

// ---- value display -----------------------------------------------------------

ValueDisplay::ValueDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name, boost::shared_ptr<Signal> signal,
                           wxEvtHandler* handler, int fontSize, const std::string& sectionColour, double sectionStart,
                           double sectionStop)
    : wxPanel(parent, wxNewId(), wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      Logger("ValueDisplay-" + name), m_Parent(parent), m_Handler(handler), m_Signal(std::move(signal))
{
    // An empty name creates no label and leaves m_NameText null, so later code has to test the
    // pointer before using it.
    if (!name.empty())
        m_NameText = new wxStaticText(this, wxNewId(), wxString::FromUTF8(name), wxDefaultPosition, wxDefaultSize, 0,
                                      "staticText");
    SetUnit(m_Signal->getUnit());
    // The maximum value stands in as the first text, so the Fit below sizes the panel for it; the
    // update posted at the end of the constructor replaces it with the reading.
    m_ValueText = new wxStaticText(this, wxID_ANY, wxString::Format("%.2lf", m_Signal->getMaxValue()),
                                   wxDefaultPosition, wxDefaultSize, 0, "staticText");
    // A size the toolkit cannot take falls back to its default font size.
    if (fontSize > 0 && fontSize < 1000)
        m_ValueText->SetFont(wxFont(fontSize, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false));
    m_Sizer = new wxBoxSizer(wxVERTICAL);
    if (m_NameText)
        m_Sizer->Add(m_NameText, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 5);
    m_Sizer->Add(m_ValueText, 0, wxEXPAND | wxBOTTOM | wxLEFT | wxRIGHT, 5);
    // The panel takes ownership of the sizer here, so m_Sizer is never deleted by this class.
    SetSizer(m_Sizer);
    m_Sizer->Fit(this);
    sizer.Add(this, 0, wxRIGHT, 5);
    // Comes after the labels and the sizer are built, because an update that follows a callback
    // uses them.
    m_Signal->registerListener(this);
    addSection(sectionColour, sectionStart, sectionStop);
    SetBackgroundColour(m_Parent->GetBackgroundColour());
    postDisplayEvent(m_Handler, UPDATE_DISPLAY, this);
    Refresh();
}

ValueDisplay::~ValueDisplay() { m_Signal->unregisterListener(this); }

// Holds a single section: a second call replaces the first. An empty colour switches the section
// off and zeroes both limits, so ("", 5, 10) stores 0 and 0, and updateDisplay then skips the
// background step.
void ValueDisplay::addSection(const std::string& colour, double start, double stop)
{
    m_SectionColour = colour;
    m_SectionStart = colour.empty() ? 0 : start;
    m_SectionStop = colour.empty() ? 0 : stop;
}

wxString ValueDisplay::valueText() const { return m_ValueText->GetLabel(); }

// Works in three steps: format the reading by signal type, let a matching enum entry replace that
// text, then choose the background from the section. The numeric copy in value exists for the enum
// comparison, so each handled type has to set it along with the text.
void ValueDisplay::updateDisplay()
{
    wxString text;
    double value = 0.0;
    const wxString unit = wxString::FromUTF8(m_Unit);
    const bool hex = m_Signal->getDisplay() == Signal::DISPLAY_HEXADECIMAL;
    switch (m_Signal->getType()) {
    case Signal::TYPE_UINT: {
        unsigned int v;
        m_Signal->getValue(&v);
        value = v;
        // With the hexadecimal display, 31 and the unit "V" give "0x1F V"; in decimal the same
        // reading gives "31 V".
        text = wxString::FromUTF8(geometry::wholeValueText(v, hex)) + " " + unit;
        break;
    }
    case Signal::TYPE_INT: {
        int v;
        m_Signal->getValue(&v);
        value = v;
        text = wxString::FromUTF8(geometry::wholeValueText(v, hex)) + " " + unit;
        break;
    }
    case Signal::TYPE_DOUBLE:
        m_Signal->getValue(&value);
        text = wxString::Format("%.2lf %s", value, unit);
        break;
    // A boolean shows no unit, but it still becomes 1 or 0 so that enum entries can rename its two
    // states.
    case Signal::TYPE_BOOL: {
        bool v;
        m_Signal->getValue(&v);
        value = v ? 1.0 : 0.0;
        text = v ? "TRUE" : "FALSE";
        break;
    }
    // Another type leaves the text empty and value at 0, so an enum entry for 0 would still match.
    default: break;
    }
    bool matched = false;
    // The comparison is exact and the first entry added wins: with 1 as "On" and again 1 as "Run",
    // a reading of 1 shows "On". An entry for 2 does not catch 2.001. The matched name is shown
    // without the unit.
    for (const ENUM& entry : m_Enums)
        if (entry.value == value) {
            m_ValueText->SetLabel(entry.name);
            logf(LL_DEBUG, "Caught enum mapping for %s, replacing %lf with %s\n", m_Signal->getName().c_str(), value,
                 entry.name.utf8_str().data());
            matched = true;
            break;
        }
    if (!matched)
        m_ValueText->SetLabel(text);
    m_Sizer->Fit(this);
    // Both limits belong to the section. For 10 to 20, a reading of 20 gets the section colour and
    // a following 25 restores the parent's colour. Outside the section an unchanged reading leaves
    // the background alone; inside, the colour is set on every update, so it also returns after a
    // timeout has cleared it.
    if (!m_SectionColour.empty()) {
        double reading;
        m_Signal->getValue(&reading);
        if (m_SectionStart <= reading && reading <= m_SectionStop)
            SetBackgroundColour(orUnset(wxColour(wxString::FromUTF8(m_SectionColour).Upper())));
        else if (reading != m_LastValue)
            SetBackgroundColour(m_Parent->GetBackgroundColour());
        m_LastValue = reading;
    }
    m_ValueText->Refresh();
    m_ValueText->Fit();
    m_Sizer->Fit(this);
}

// Leaves the unit, the enum entries and m_LastValue as they are, so the next updateDisplay can
// restore the text without further setup.
void ValueDisplay::timeoutDisplay()
{
    m_ValueText->SetLabel("---");
    SetBackgroundColour(m_Parent->GetBackgroundColour());
}

void ValueDisplay::valueChanged(boost::shared_ptr<Signal>)
{
    logf(LL_DEBUG, "Value updated successfully.\n");
    postDisplayEvent(m_Handler, UPDATE_DISPLAY, this);
}

void ValueDisplay::signalTimeout(boost::shared_ptr<Signal>)
{
    logf(LL_DEBUG, "Display timed out.\n");
    postDisplayEvent(m_Handler, TIMEOUT_DISPLAY, this);
}

// ---- state display -------------------------------------------------------------

wxBEGIN_EVENT_TABLE(StateDisplay, wxWindow) EVT_PAINT(StateDisplay::OnPaint)
    EVT_ERASE_BACKGROUND(StateDisplay::OnEraseBackGround) wxEND_EVENT_TABLE()

        StateDisplay::StateDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                                   boost::shared_ptr<Signal> signal, wxEvtHandler* handler)
    : wxWindow(parent, wxNewId(), wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, wxString::FromUTF8(name)),
      Logger("StateDisplay-" + name), m_Parent(parent), m_Handler(handler), m_Signal(std::move(signal))
{
    // The starting size comes from the member initialisers, 20 by 20, which are already set when
    // this body runs.
    SetSize(m_Width, m_Height);
    // The qualified name is needed because this class declares its own SetMinSize with two
    // integers, which hides the toolkit's function.
    wxWindow::SetMinSize(wxSize(m_Width, m_Height));
    m_Sizer = new wxBoxSizer(wxVERTICAL);
    // The label is a child of the parent, not of this window, so the circle has the whole client
    // area to itself.
    m_NameText =
        new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(name), wxDefaultPosition, wxDefaultSize, 0, "staticText");
    m_Sizer->Add(m_NameText, 0, wxTOP | wxBOTTOM, 5);
    m_Sizer->Add(this, 0, wxLEFT | wxRIGHT, 7);
    sizer.Add(m_Sizer, 0, wxLEFT | wxRIGHT, 14);
    m_Signal->registerListener(this);
    m_Surface.Create(20, 20);
    postDisplayEvent(m_Handler, UPDATE_DISPLAY, this);
}

StateDisplay::~StateDisplay() { m_Signal->unregisterListener(this); }

// Just requests a repaint; reading the signal and drawing happen in OnPaint.
void StateDisplay::updateDisplay() { Refresh(true); }

void StateDisplay::valueChanged(boost::shared_ptr<Signal>)
{
    // The flag changes before the event is posted, so the repaint that follows sees the new state.
    m_TimedOut = false;
    postDisplayEvent(m_Handler, UPDATE_DISPLAY, this);
}

void StateDisplay::signalTimeout(boost::shared_ptr<Signal>)
{
    m_TimedOut = true;
    // Posts the ordinary update rather than TIMEOUT_DISPLAY, since OnPaint reads m_TimedOut and
    // picks the timeout look itself.
    postDisplayEvent(m_Handler, UPDATE_DISPLAY, this);
}

void StateDisplay::OnPaint(wxPaintEvent&)
{
    // The toolkit requires a paint DC in every paint handler, so it is created before the early
    // return for an empty client area.
    wxPaintDC paint(this);
    wxString text;
    const bool hex = m_Signal->getDisplay() == Signal::DISPLAY_HEXADECIMAL;
    switch (m_Signal->getType()) {
    case Signal::TYPE_UINT: {
        unsigned int v;
        m_Signal->getValue(&v);
        m_Value = static_cast<int>(v);
        text = wxString::FromUTF8(geometry::wholeValueText(m_Value, hex));
        break;
    }
    case Signal::TYPE_INT:
        m_Signal->getValue(&m_Value);
        text = wxString::FromUTF8(geometry::wholeValueText(m_Value, hex));
        break;
    case Signal::TYPE_DOUBLE: {
        double v;
        m_Signal->getValue(&v);
        // Truncated toward zero; a value no int holds is clamped to the ends.
        m_Value = geometry::truncInt(v);
        text = wxString::FromUTF8(geometry::wholeValueText(m_Value, hex));
        break;
    }
    case Signal::TYPE_BOOL: {
        bool v;
        m_Signal->getValue(&v);
        m_Value = v ? 1 : 0;
        text = wxString::FromUTF8(geometry::wholeValueText(m_Value, hex));
        break;
    }
    // Another type keeps the previous m_Value, and so its state colour, with an empty text.
    default: break;
    }
    const wxSize client = GetClientSize();
    const int w = client.GetWidth(), h = client.GetHeight();
    if (w <= 0 || h <= 0)
        return;
    if (m_Surface.GetWidth() != w || m_Surface.GetHeight() != h)
        m_Surface.Create(w, h);
    // Everything is drawn into the bitmap and copied to the window in one go at the end, so no
    // half-drawn lamp appears.
    wxMemoryDC dc(m_Surface);
    m_Background = m_Parent->GetBackgroundColour();
    dc.SetBackground(wxBrush(m_Background));
    dc.SetBrush(wxBrush(m_Background));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.Clear();
    dc.DrawRectangle(0, 0, w, h);
    dc.SetFont(wxFont(7, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT, false));
    wxCoord tw = 0, th = 0;
    GetTextExtent(text, &tw, &th);
    tw /= 2;
    th /= 2;
    wxColour fill = *wxLIGHT_GREY;
    int offset = 1;
    // A timeout takes precedence over the states; without one, light grey remains when no state
    // matches.
    if (m_TimedOut) {
        fill = m_TimeoutColour;
        text = "--";
        offset = -2;
    } else {
        // The loop does not stop at a match, so the last state added for a value wins, unlike the
        // enum entries of ValueDisplay.
        for (const STATE& state : m_States)
            if (state.value == m_Value)
                fill = state.colour;
    }
    // An unset colour leaves the circle unfilled.
    dc.SetBrush(fill.IsOk() ? wxBrush(fill) : *wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    // The radius follows the height alone and leaves room for the outline: a 20 by 20 area gives
    // centre (10, 10) and radius 9.
    dc.DrawCircle(w / 2, h / 2, h / 2 - 1);
    // tw and th are already halved, which centres the text. In a 20 by 20 area, a text of 12 by 10
    // pixels starts at x = 10 + 1 - 6 = 5 and y = 10 - 5 = 5.
    if (m_ShowValue)
        dc.DrawText(text, w / 2 + offset - tw, h / 2 - th);
    SetSize(w, h);
    SetMaxSize(wxSize(w, h));
    m_Width = w;
    m_Height = h;
    paint.Blit(0, 0, w, h, &dc, 0, 0);
}

// ---- static text ----------------------------------------------------------------

StaticValueDisplay::StaticValueDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                                       const std::string& value, int fontSize)
    : wxWindow(parent, wxNewId(), wxDefaultPosition, wxDefaultSize, wxNO_BORDER, wxString::FromUTF8(name)),
      Logger("StaticValueDisplay"), m_Parent(parent)
{
    auto* own = new wxBoxSizer(wxVERTICAL);
    m_Text =
        new wxStaticText(this, wxID_ANY, wxString::FromUTF8(value), wxDefaultPosition, wxDefaultSize, 0, "staticText");
    // Sizes outside 1 to 999 keep the toolkit's default font.
    if (fontSize > 0 && fontSize < 1000)
        m_Text->SetFont(wxFont(fontSize, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false));
    own->Add(m_Text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    SetSizer(own, true);
    own->Fit(this);
    sizer.Add(this, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    SetBackgroundColour(m_Parent->GetBackgroundColour());
}

// An empty text is refused with false and the old text stays.
bool StaticValueDisplay::SetValue(const wxString& text)
{
    if (text.empty())
        return false;
    m_Text->SetLabel(text);
    return true;
}

// ---- rich text ------------------------------------------------------------------

MultilineValueDisplay::MultilineValueDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                                             const std::string& value, const wxSize& size)
    : wxHtmlWindow(parent, wxNewId(), wxDefaultPosition, size, wxNO_BORDER, wxString::FromUTF8(name)),
      Logger("MultilineValueDisplay"), m_Parent(parent)
{
    // The layout value carries the rich-text XML in escaped form, so it must be unescaped before
    // the reader can parse it.
    const wxString document = wxString::FromUTF8(tarnix::utils::Utils::xml_unescape(value));
    wxRichTextBuffer buffer;
    {
        // The block ends the life of wxLogNull right after loading, so log messages are suppressed
        // for the reader alone.
        wxRichTextXMLHandler reader;
        wxStringInputStream in(document);
        wxLogNull quiet; // a text that is no document leaves the buffer empty
        reader.LoadFile(&buffer, in);
    }
    wxRichTextHTMLHandler writer;
    // Images go into the page itself as base64, so it needs no image files beside it.
    writer.SetFlags(wxRICHTEXT_HANDLER_SAVE_IMAGES_TO_BASE64);
    wxArrayInt sizes;
    // The seven entries are the point sizes for HTML font sizes 1 to 7; text of 12 points becomes
    // size 4 and text of 14 points size 5.
    for (int points : {7, 9, 11, 12, 14, 22, 100})
        sizes.Add(points);
    writer.SetFontSizeMapping(sizes);
    wxStringOutputStream out;
    if (writer.SaveFile(&buffer, out)) {
        const wxColour bg = m_Parent->GetBackgroundColour();
        wxString html = out.GetString();
        // The page would otherwise not take on the parent's background. A colour of 240, 240, 240
        // is written as #f0f0f0.
        html.Replace("<body", wxString::Format("<body bgcolor=\"#%02x%02x%02x\"", bg.Red(), bg.Green(), bg.Blue()));
        m_Page = html;
        SetPage(html);
    }
    sizer.Add(this, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    SetBackgroundColour(m_Parent->GetBackgroundColour());
}

// ---- spacer ---------------------------------------------------------------------

SpacerDisplay::SpacerDisplay(wxWindow*, wxSizer& sizer, const std::string&, int width, int height)
    : Logger("SpacerDisplay")
{
    // Negative sizes take no room.
    m_SizerItem = sizer.Add(width > 0 ? width : 0, height > 0 ? height : 0, 0, 0, 0);
}

} // namespace tarnix::suite::modules::signals
