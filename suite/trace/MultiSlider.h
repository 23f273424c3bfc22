#pragma once
// A horizontal scale with several pointers on one axis of units from 0 to a
// maximum. The bar is split at the pointers into segments whose colours
// repeat in order; unlocked pointers are dragged by the mouse and never pass
// their neighbours. Drag steps and drag ends are posted (queued) as
// wxMultiSliderEvent to the control's own handler and travel up to the parents.

#include <wx/colour.h>
#include <wx/event.h>
#include <wx/panel.h>

#include <vector>

#include "suite/trace/SliderModel.h"
#include "logging/Logger.h"

class wxMultiSliderEvent : public wxNotifyEvent {
public:
    wxMultiSliderEvent(wxEventType type = wxEVT_NULL, int id = 0);
    wxMultiSliderEvent(const wxMultiSliderEvent& other);
    wxEvent* Clone() const override { return new wxMultiSliderEvent(*this); }

    uint32_t GetIdx() const { return m_Idx; }
    void SetIdx(uint32_t idx) { m_Idx = idx; }
    double GetUnits() const { return m_Units; }
    void SetUnits(double units) { m_Units = units; }

private:
    uint32_t m_Idx = 0;
    double m_Units = 0.0;
};

wxDECLARE_EVENT(wxEVT_MULTI_SLIDER_MOTION, wxMultiSliderEvent);
wxDECLARE_EVENT(wxEVT_MULTI_SLIDER_SET, wxMultiSliderEvent);

typedef void (wxEvtHandler::*wxMultiSliderEventFunction)(wxMultiSliderEvent&);
#define wxMultiSliderEventHandler(func) wxEVENT_HANDLER_CAST(wxMultiSliderEventFunction, func)
#define EVT_MULTI_SLIDER_MOTION(id, fn) wx__DECLARE_EVT1(wxEVT_MULTI_SLIDER_MOTION, id, wxMultiSliderEventHandler(fn))
#define EVT_MULTI_SLIDER_SET(id, fn) wx__DECLARE_EVT1(wxEVT_MULTI_SLIDER_SET, id, wxMultiSliderEventHandler(fn))

class MultiSlider : public wxPanel, public tarnix::logging::Logger {
public:
    MultiSlider(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                const wxString& name = wxT("MultiSlider"));
    ~MultiSlider() override;

    bool Init(double maximum, const std::vector<double>& positions, const std::vector<wxColour>& backgroundColours,
              const wxColour& lineColour);
    void Clear();
    int AddSlider(double value, uint32_t hint);
    bool RemoveSlider(uint32_t index);
    bool IsLocked(uint32_t index) const;
    bool IsUnlocked(uint32_t index) const;
    bool Compare(uint32_t a, uint32_t b) const;
    bool CompareGui(uint32_t a, uint32_t b) const;
    double GetMaxUnits() const;
    bool SetMaxUnits(double maximum);
    double GetSlider(uint32_t index) const;
    bool SetSlider(uint32_t index, double value);
    wxColour GetLineColour() const;
    bool SetLineColour(const wxColour& colour);
    wxColour GetBackgroundColour(uint32_t index) const;
    std::vector<wxColour> GetBackgroundColours() const;
    bool SetBackgroundColour(uint32_t index, const wxColour& colour);
    bool SetBackgroundColour(const std::vector<wxColour>& colours);
    bool Lock(uint32_t index, bool lock);
    bool Unlock(uint32_t index, bool unlock);
    bool Unlock();
    void CoordRefresh(uint32_t index);
    void CoordRefresh();
    void UnitRefresh(uint32_t index);
    long GetCoordinatesFromUnits(double units) const;
    double GetUnitsFromCoordinates(uint32_t coord) const;
    bool IsMouseAtSlider(long x, uint32_t index) const;

    // The number of pointers (for the owner's checks and tests).
    size_t GetCount() const { return m_Model.count(); }

protected:
    // The bar with the pointers above it: 5 pixels of pointer, 15 of bar.
    wxSize DoGetBestClientSize() const override { return wxSize(100, 20); }

private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackGround(wxEraseEvent& event);
    void MovePointer(wxMouseEvent& event);
    void PointerMovementStarts(wxMouseEvent& event);
    void PointerMovementEnds(wxMouseEvent& event);
    void PanelResized(wxSizeEvent& event);
    void post(wxEventType type, const multislider::Notice& notice);
    void syncWidth();

    multislider::SliderModel m_Model;
    wxColour m_LineColour;
    std::vector<wxColour> m_BackgroundColours;

    wxDECLARE_EVENT_TABLE();
};
