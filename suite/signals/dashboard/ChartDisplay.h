// The time chart: a window that plots the recent history of signals on one
// or more value scales against a time axis counted back from its right edge,
// repaints on its own 100 ms timer and freezes while the left button is held.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "suite/signals/dashboard/DisplayBase.h"
#include "suite/signals/dashboard/DisplayGeometry.h"
#include "logging/Logger.h"
#include "signals/listeners/SignalListener.h"
#include "time/Time.h"

class wxDC;
class wxSizer;

namespace tarnix::signals {
class Signal;
}

namespace tarnix::suite::modules::signals {

class ChartDisplay;
class ChartScale;
class SeriesMarks;

// The timer identifier of every chart window, taken once at start-up.
extern const int TIMER_ID;

// A default-made VALUE is invalid with a sampleValue of 0, so that zero must not be taken for a
// measurement until the flag is cleared.
struct VALUE {
    bool invalid = true;
    double sampleValue = 0;
    tarnix::time::Time sampleTime;
};

// One series of the chart, fed as a listener on its signal. The history exists twice, as a live
// and a stopped set of the same three members. The series shares its signal with others, but
// refers to its scale by plain pointer.
class ChartSignal : public tarnix::signals::listeners::SignalListener, public tarnix::logging::Logger {
public:
    // The scale comes in as a shared pointer but is kept as a plain one. ChartScale holds its
    // series by shared_ptr, so a shared pointer back would form a cycle that frees neither.
    ChartSignal(const std::shared_ptr<ChartScale>& scale, boost::shared_ptr<tarnix::signals::Signal> signal,
                const std::string& name, const std::string& colour, bool showLine);
    ~ChartSignal() override;

    void valueChanged(boost::shared_ptr<tarnix::signals::Signal> signal) override;
    void signalTimeout(boost::shared_ptr<tarnix::signals::Signal> signal) override;

    boost::shared_ptr<tarnix::signals::Signal> getSignal() const { return m_Signal; }
    const std::string& getYUnit() const { return m_YUnit; }
    void setYUnit(const std::string& unit) { m_YUnit = unit; }
    const wxColour& getColor() const { return m_Color; }
    void setColor(const wxColour& colour) { m_Color = colour; }
    bool showLine() const { return m_ShowLine; }
    void setShowLine(bool show) { m_ShowLine = show; }
    unsigned getRepetitionPeriod() const { return m_RepetitionPeriod; }
    void setRepetitionPeriod(unsigned period) { m_RepetitionPeriod = period; }
    // Reads an atomic and so needs no lock. Asking does not clear the flag.
    bool isRedrawNeeded() const { return m_RedrawNeeded; }
    ChartScale* getParent() const { return m_Scale; }

    // Hands out a whole copy, so the caller may walk it while new samples arrive, at the price of
    // copying the history on each call.
    std::vector<VALUE> getValues();
    bool hasValues();
    int getValueCnt();
    // Samples are returned as copies (the history may change at any moment).
    VALUE getValueAt(int index);
    VALUE getFirstValue();
    VALUE getLastValue();
    void delFirstValue();
    void delLastValue();
    VALUE getLastErasedValue();
    tarnix::time::Time getOffsetX();
    void updateOffsetX();
    void copyAtStop();
    // The optional can report that there is no such sample, apart from the invalid flag that
    // travels inside a VALUE.
    std::optional<VALUE> getValueBefore(const tarnix::time::Time& t);
    std::optional<VALUE> getValueAfter(const tarnix::time::Time& t);
    // Takes its neighbours in the form that getValueBefore and getValueAfter return, so both
    // results can be passed on as they are, and either may be empty.
    VALUE interpolate(const std::optional<VALUE>& a, const std::optional<VALUE>& b, const tarnix::time::Time& t);
    wxPoint Value2Point(const VALUE& value, const wxRect& plot);
    void drawValues(const wxRect& plot, wxDC& dc);
    // The series' lines, crosses and edge marks, to be drawn with those of others.
    void collectMarks(const wxRect& plot, SeriesMarks& marks);
    void cleanUpVector(double windowMs);

private:
    // This and the other const helpers below cannot lock m_Mutex, which is not mutable. Whatever
    // locking they need has to be done by their caller.
    bool stopped() const;
    // Returns a reference into the series and not a copy, so it must not be kept across a change
    // of that deque.
    const std::deque<VALUE>& selected() const;
    tarnix::time::Time selectedOffset() const;
    // Unlike Value2Point, this takes the time of the edge as an argument, so several points can be
    // placed against one and the same edge.
    wxPoint point(const VALUE& value, const wxRect& plot, const tarnix::time::Time& edge) const;
    void append(const VALUE& value);

    // Not owned; the scale has to outlive any use of this pointer.
    ChartScale* m_Scale;
    boost::shared_ptr<tarnix::signals::Signal> m_Signal;
    std::mutex m_Mutex;
    // A deque can drop old samples at the front and take new ones at the back without moving the
    // rest.
    std::deque<VALUE> m_Values;
    // This, m_StoppedOffsetX and m_StoppedLastErasedValue mirror the three live members type for
    // type. They belong together: samples of one set read with the offset of the other would be
    // placed at the wrong time.
    std::deque<VALUE> m_StoppedValues;
    tarnix::time::Time m_OffsetX;
    tarnix::time::Time m_StoppedOffsetX;
    VALUE m_LastErasedValue;
    VALUE m_StoppedLastErasedValue;
    bool m_ShowLine;
    // Starts true, so a new series asks for a drawing before any value has come in.
    std::atomic<bool> m_RedrawNeeded{true};
    std::string m_YUnit;
    wxColour m_Color;
    unsigned m_RepetitionPeriod = 0;
};

// A value range with its step and the series plotted on it. It shares ownership of the series and
// points back to the display without owning it.
class ChartScale : public tarnix::logging::Logger {
public:
    ChartScale(ChartDisplay* parent, double start, double end, double step, bool drawGrid, bool drawBase);

    // Appends with no test for null or duplicates; the order of the calls sets the index used by
    // getSignalAt.
    void addSignal(const std::shared_ptr<ChartSignal>& signal) { m_Signals.push_back(signal); }
    int getSignalCnt() const { return static_cast<int>(m_Signals.size()); }
    // Throws std::out_of_range for a bad index. A negative one is converted to a huge unsigned
    // number and throws as well.
    std::shared_ptr<ChartSignal> getSignalAt(int index) const { return m_Signals.at(index); }
    ChartDisplay* getParent() const { return m_Parent; }
    double getStart() const { return m_Start; }
    double getEnd() const { return m_End; }
    double getStep() const { return m_Step; }
    double getPixelStepY() const { return m_PixelStepY; }
    void setPixelStepY(double step) { m_PixelStepY = step; }
    double getPixelStepX() const { return m_PixelStepX; }
    void setPixelStepX(double step) { m_PixelStepX = step; }
    std::string getScaleUnit() const;
    bool isRedrawNeeded() const;
    void cleanUpSignals(int width);
    void drawScale(double bottomY, int top, int bottom, int x, wxDC& dc);
    void drawGrid(wxDC& dc);
    void drawBase(wxDC& dc);
    void drawSignals(const wxRect& plot, wxDC& dc);

private:
    ChartDisplay* m_Parent;
    std::vector<std::shared_ptr<ChartSignal>> m_Signals;
    double m_Start, m_End, m_Step;
    double m_PixelStepY = 0;
    double m_PixelStepX = 0;
    bool m_DrawGrid, m_DrawBase;
};

// The chart window. It shares ownership of its scales, which in turn hold the series, and takes
// its measures from one ChartGeometry.
class ChartDisplay : public DisplayBase, public wxWindow, public tarnix::logging::Logger {
public:
    ChartDisplay(wxWindow* parent, wxSizer& sizer, wxEvtHandler* handler, const std::string& name, int width,
                 int height, int scalePadding, int timeStep, int stepCnt);
    ~ChartDisplay() override;

    void AddScale(const std::shared_ptr<ChartScale>& scale);

    int getChartBorderTop() const { return m_Geometry.borderTop; }
    int getChartBorderBottom() const { return m_Geometry.borderBottom; }
    // The geometry works out the left border on each call, while the other three borders are
    // stored fields.
    int getChartBorderLeft() const { return m_Geometry.borderLeft(); }
    int getChartBorderRight() const { return m_Geometry.borderRight; }
    int getWidth() const { return m_Geometry.width; }
    int getHeight() const { return m_Geometry.height; }
    // The int member is widened to double so that quotients keep their fraction: 400 over 3 gives
    // 133.33, not 133.
    double getAreaWidth() const { return m_AreaWidth; }
    double getAreaHeight() const { return m_AreaHeight; }
    int getTimeStep() const { return m_Geometry.timeStep; }
    int getStepCnt() const { return m_Geometry.stepCnt; }
    double getTimePixelStep() const { return m_Geometry.timePixelStep(); }
    // Already true once a stop is requested, whereas frozen() waits for m_Stopped. With a request
    // pending and m_Stopped still false, this gives true and frozen() false.
    bool isStopped() const { return m_Stopped || m_StopRequested; }
    const geometry::ChartGeometry& chartGeometry() const { return m_Geometry; }
    int getScaleCount() const { return static_cast<int>(m_Scales.size()); }
    std::shared_ptr<ChartScale> getScaleAt(int index) const { return m_Scales.at(index); }

    void updateDisplay() override;
    void timeoutDisplay() override;

    // The paint handler's work on any device context of the window's size.
    void paint(wxDC& window);
    // Draws the chart picture anew from the live histories.
    void renderChart();
    const wxBitmap& chartBitmap() const { return m_ChartBitmap; }
    bool frozen() const { return m_Stopped; }
    // The read-out of the last pointer motion: the text at the pointer while
    // frozen (empty while live) and the legend texts, first series first.
    const wxString& pointerText() const { return m_PointerText; }
    const wxPoint& pointerPosition() const { return m_Pointer; }
    const std::vector<wxString>& legendTexts() const { return m_LegendTexts; }

protected:
    void OnTimer(wxTimerEvent& event);
    void OnPaint(wxPaintEvent& event);
    // Once bound to the erase event, the empty body keeps the background from being cleared before
    // a repaint, which would flicker.
    void OnEraseBackGround(wxEraseEvent&) { }
    void MouseMotion(wxMouseEvent& event);
    void MouseEntered(wxMouseEvent& event);
    void MouseLeaved(wxMouseEvent& event);
    void MouseLeftDown(wxMouseEvent& event);
    void MouseLeftUp(wxMouseEvent& event);

private:
    void DrawBorders(wxDC& dc);
    void DrawXAxis(wxDC& dc);
    void drawOverlay(wxDC& window);
    void drawLegend(wxDC& window);

    std::vector<std::shared_ptr<ChartScale>> m_Scales;
    geometry::ChartGeometry m_Geometry;
    int m_AreaWidth = 0, m_AreaHeight = 0;
    bool m_MouseInside = false;
    bool m_StopRequested = false;
    bool m_Stopped = false;
    wxEvtHandler* m_Handler;
    wxBitmap m_ChartBitmap;
    wxBitmap m_LegendBitmap;
    wxString m_XUnit;
    wxTimer m_Timer;
    wxString m_PointerText;
    wxPoint m_Pointer;
    std::vector<wxString> m_LegendTexts;
    // Paint times come from the steady clock, so setting the system time cannot distort an
    // interval.
    std::chrono::steady_clock::time_point m_LastPaintEnd;
    std::chrono::steady_clock::duration m_LastPaintTime{};

    // Needs a matching event table in one source file, otherwise the program does not link.
    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnix::suite::modules::signals
