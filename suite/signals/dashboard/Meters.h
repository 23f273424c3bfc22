// The bar meter and the needle gauge: custom-drawn displays that follow one
// signal, drawn into an off-screen surface and copied to the window.
#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "suite/signals/dashboard/DisplayBase.h"
#include "suite/signals/dashboard/DisplayGeometry.h"
#include "logging/Logger.h"
#include "signals/listeners/SignalListener.h"

class wxDC;
class wxSizer;

namespace tarnix::signals {
class Signal;
}

namespace tarnix::suite::modules::signals {

// A straight bar, upright or lying, whose length follows the signal's value. Setters only store
// their argument, apart from SetDimensions, which also makes the bitmap and sizes the window, and
// SetValue, which computes the level. None of them repaints; a change shows with the next paint.
class LevelMeterDisplay : public DisplayBase,
                          public wxWindow,
                          public tarnix::signals::listeners::SignalListener,
                          public tarnix::logging::Logger {
public:
    // A stretch of the scale with its own bar colour, in signal units with both ends included. The
    // limits are whole numbers and are compared with the int value, so 50.7 still belongs to an
    // area that stops at 50.
    struct AREA {
        int start;
        int stop;
        wxColour colour;
    };

    LevelMeterDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name,
                      boost::shared_ptr<tarnix::signals::Signal> signal, wxEvtHandler* handler);
    ~LevelMeterDisplay() override;

    // Width is across the bar, height along it. Call it after SetOrientation, because the bitmap
    // is laid out for the orientation set at that moment.
    void SetDimensions(int width, int height);
    // The level already computed is left alone; it follows the new limits when SetValue next runs.
    void SetRange(int lower, int upper) { m_Lower = lower, m_Upper = upper; }
    void SetValue(double value);
    // 0 or less draws neither ticks nor area marks.
    void SetTickCount(int count) { m_TickCount = count; }
    // Covers the name as well as the current value.
    void SetDrawCurrent(bool draw) { m_DrawTexts = draw; }
    void SetOrientation(bool vertical) { m_Vertical = vertical; }
    void SetTextPosition(int position) { m_TextPosition = position; }
    void ShowBorder(bool show) { m_ShowBorder = show; }
    void InvertFillOrientation(bool inverted) { m_Inverted = inverted; }
    void SetBorderCol(const std::string& colour);
    void SetBackgroundCol(const std::string& colour);
    void SetForegroundCol(const std::string& colour);
    // Replaces the unit taken from the signal in the constructor.
    void SetUnit(const std::string& unit) { m_Unit = wxString::FromUTF8(unit); }
    void AddArea(const wxString& colour, int start, int stop);

    void updateDisplay() override;
    void timeoutDisplay() override;
    void valueChanged(boost::shared_ptr<tarnix::signals::Signal> signal) override;
    void signalTimeout(boost::shared_ptr<tarnix::signals::Signal> signal) override;

    // Draws the meter into its surface (the paint handler's work before the copy).
    void paintSurface();
    const wxBitmap& surface() const { return m_Surface; }
    int level() const { return m_Level; }
    int currentValue() const { return m_Current; }
    const wxString& unit() const { return m_Unit; }
    bool vertical() const { return m_Vertical; }
    bool inverted() const { return m_Inverted; }
    bool showsBorder() const { return m_ShowBorder; }
    bool drawsTexts() const { return m_DrawTexts; }
    int textPosition() const { return m_TextPosition; }
    int tickCount() const { return m_TickCount; }
    int lower() const { return m_Lower; }
    int upper() const { return m_Upper; }
    wxSize dimensions() const { return {m_Width, m_Height}; }
    const std::vector<AREA>& areas() const { return m_Areas; }
    wxColour borderColour() const { return m_BorderColour; }
    wxColour foregroundColour() const { return m_ForegroundColour; }
    wxColour backgroundColour() const { return m_BackgroundColour; }

private:
    void OnPaint(wxPaintEvent& event);
    // Deliberately empty: the paint handler fills the background itself, and erasing beforehand
    // would make the meter flicker.
    void OnEraseBackGround(wxEraseEvent&) { }
    void DrawLevel(wxDC& dc);
    void DrawTicks(wxDC& dc);
    void DrawCurrent(wxDC& dc);
    void DrawText(wxDC& dc);
    void drawLegible(wxDC& dc, const wxString& text, int x, int y);
    // The value text and the rectangle it takes on the surface.
    wxString valueText() const;
    geometry::Rect valueTextRect(wxDC& dc) const;

    wxString m_Name;
    wxString m_Unit;
    wxWindow* m_Parent;
    boost::shared_ptr<tarnix::signals::Signal> m_Signal;
    // Receives the posted update and time-out events. The display does not own it.
    wxEvtHandler* m_Handler;
    wxBitmap m_Surface;
    int m_Lower = 0, m_Upper = 100;
    int m_TickCount = 0;
    // Across and along the bar, not on-screen x and y: a horizontal meter swaps them when drawing.
    int m_Width = 0, m_Height = 0;
    // Set by an update or a time-out and cleared once paintSurface has read the signal.
    bool m_ReadValue = false;
    // The clamped value as a whole number; it is what the text shows and what the areas are
    // matched against.
    int m_Current = 0;
    // Comes from the value before it is cut to an int, scaled to m_Height.
    int m_Level = 0;
    bool m_Inverted = false;
    bool m_ShowBorder = true;
    int m_TextPosition = 1;
    bool m_Vertical = true;
    wxColour m_BackgroundColour, m_ForegroundColour, m_BorderColour;
    // The bar as last drawn on the surface; empty when none was.
    wxRect m_Bar;
    wxColour m_BarColour;
    wxColour m_Inside; // what the surface shows where no bar is
    bool m_DrawTexts = true;
    bool m_TimedOut = false;
    std::vector<AREA> m_Areas;

    wxDECLARE_EVENT_TABLE();
};

// A needle over a circular scale. Range, angles, direction and radius are fixed at construction,
// so the crop and the sector angles computed from them stay valid for the gauge's whole life.
class AngularMeterDisplay : public DisplayBase,
                            public wxWindow,
                            public tarnix::signals::listeners::SignalListener,
                            public tarnix::logging::Logger {
public:
    // Holds angles, not signal values: AddSector converts its limits with valueAngle before
    // storing them.
    struct SECTOR {
        double start;
        double stop;
        wxColour colour;
    };

    AngularMeterDisplay(wxWindow* parent, wxSizer& sizer, const std::string& name, const std::string& unit,
                        boost::shared_ptr<tarnix::signals::Signal> signal, wxEvtHandler* handler, int radius,
                        int angleStart, int angleEnd, double lower, double upper, double stepSize,
                        double tickValDivider, bool showText, bool clockwise);
    ~AngularMeterDisplay() override;

    // Returns the angle for the clamped value, the same one that needleAngle then reports.
    int SetValue(int value);
    void AddSector(const wxString& colour, int start, int stop);
    void SetUnit(const std::string& unit) { m_Unit = wxString::FromUTF8(unit); }
    using wxWindow::SetMinSize;
    // Overloads the wxWindow method but does something else: it sets the area of the surface that
    // is cleared before drawing, not the window's minimum size. The using line above keeps the
    // wxSize version reachable, which the constructor needs for the sizer.
    void SetMinSize(int width, int height) { m_DrawWidth = width, m_DrawHeight = height; }
    void SetDefaultSize(int width, int height) { m_DrawWidth = width, m_DrawHeight = height; }
    void HideTickValue(bool hide) { m_HideTickValues = hide; }
    void SetNeedleColour(const wxColour& colour) { m_NeedleColour = colour; }
    void SetBorderColour(const wxColour& colour) { m_BorderColour = colour; }

    void updateDisplay() override;
    void timeoutDisplay() override;
    void valueChanged(boost::shared_ptr<tarnix::signals::Signal> signal) override;
    void signalTimeout(boost::shared_ptr<tarnix::signals::Signal> signal) override;

    // The angle of a value on this gauge's scale.
    int valueAngle(double value) const;
    // Draws the gauge into its surface (the paint handler's work before the copy).
    void paintSurface();
    const wxBitmap& surface() const { return m_Surface; }
    double needleAngle() const { return m_NeedleAngle; }
    const geometry::Rect& crop() const { return m_Crop; }
    int radius() const { return m_Radius; }
    const wxString& unit() const { return m_Unit; }
    const std::vector<SECTOR>& sectors() const { return m_Sectors; }
    bool hidesTickValues() const { return m_HideTickValues; }
    wxColour needleColour() const { return m_NeedleColour; }
    wxSize drawingSize() const { return {m_DrawWidth, m_DrawHeight}; }
    // The tick labels of the last paint.
    const std::vector<wxString>& tickLabels() const { return m_TickLabels; }

private:
    void OnPaint(wxPaintEvent& event);
    // Empty for the same reason as in the bar meter: OnPaint clears the area itself.
    void OnEraseBackGround(wxEraseEvent&) { }
    void DrawSectors(wxDC& dc);
    void DrawNeedle(wxDC& dc);
    void DrawTicks(wxDC& dc);
    void DrawArcFromAngles(wxDC& dc, int inset, double from, double to);

    wxString m_Name;
    wxString m_Unit;
    wxWindow* m_Parent;
    wxEvtHandler* m_Handler;
    boost::shared_ptr<tarnix::signals::Signal> m_Signal;
    std::vector<SECTOR> m_Sectors;
    bool m_ShowText;
    // Given as doubles, but kept as whole numbers.
    int m_Lower, m_Upper;
    int m_AngleStart, m_AngleEnd;
    bool m_Clockwise;
    bool m_HideTickValues = false;
    // Survives a time-out unchanged, which is why the needle then stays where it was.
    double m_NeedleAngle = 0;
    // In signal units; 0 or less draws no ticks.
    double m_StepSize;
    // Divides only the printed labels, not the tick positions: with 100, the tick at 3000 reads
    // 30.
    double m_TickValDivider;
    wxBitmap m_Surface;
    wxColour m_NeedleColour;
    wxColour m_BackgroundColour;
    wxColour m_BorderColour;
    // Which part of the surface is copied to the window, whose size it also sets.
    geometry::Rect m_Crop;
    // Starts as twice the radius, and is a different size from both the surface and the crop.
    int m_DrawWidth, m_DrawHeight;
    int m_Radius;
    bool m_ReadValue = false;
    std::vector<wxString> m_TickLabels;

    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnix::suite::modules::signals
