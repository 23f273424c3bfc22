#pragma once
// The bit grid: the eight data bytes of a frame as 8 x 8 bit cells, each
// shown signal a band of coloured cells with its name. A click highlights a
// signal, a drag of the highlighted one moves it or one of its borders; the
// grid tells its parent through two queued command events.

#include <memory>
#include <optional>
#include <vector>

#include <wx/colour.h>
#include <wx/event.h>
#include <wx/font.h>
#include <wx/window.h>

#include "suite/signals/editor/SignalGrid.h"

// Queued on the grid when a click highlights a signal; the string is its name.
wxDECLARE_EVENT(SIGNAL_EDITOR_HIGHLIGHT_CHANGED, wxCommandEvent);
// Queued on the grid at each drag step that changes the highlighted signal.
// The event carries the name (string) and the new position by value
// (signalChangedPosition), never the grid's own record, which a rebuild of
// the grid before the event is handled would free.
wxDECLARE_EVENT(SIGNAL_EDITOR_SIGNAL_CHANGED, wxCommandEvent);
signalgrid::Position signalChangedPosition(const wxCommandEvent& event);

struct signal_def {
    wxString name;
    uint8_t startByte = 1;
    uint8_t startBit = 0;
    uint8_t length = 1;
    wxColour colour;
    bool highlighted = false;
    // Drawn, and checked for overlaps, on the bits the decoder reads.
    bool intel = false;

    signalgrid::Position position() const { return {startByte, startBit, length, intel}; }
};

class SignalCtrl : public wxWindow {
public:
    SignalCtrl(wxWindow* parent = nullptr, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxVSCROLL, const wxString& name = wxPanelNameStr);
    ~SignalCtrl() override;

    // intel: the field is read in the Intel byte order (the multiplexer is).
    bool ChangeSignal(wxString name, uint8_t startByte, uint8_t startBit, uint8_t length, bool intel = false);
    bool ChangeSignal(wxString name, wxString newName, uint8_t startByte, uint8_t startBit, uint8_t length,
                      bool intel = false);
    bool RemoveSignal(wxString name);
    void RemoveAllSignals();
    bool HighlightSignal(wxString name, bool on);
    void UnhighlightAllSignals();
    wxString ValidateSignals() const;
    static bool CheckSignalOverlap(const signal_def* a, const signal_def* b);

    // Paints the whole grid into dc as a client area of this size; the
    // paint handler calls it on a buffered device context.
    void paint(wxDC& dc, const wxSize& size);

    // What the grid shows, for the editor's checks and for tests.
    const std::vector<std::unique_ptr<signal_def>>& signals() const { return m_Signals; }
    const signal_def* highlighted() const { return m_Highlighted; }
    uint8_t dragMode() const { return m_DragMode; }
    uint8_t anchorCell() const { return m_AnchorCell; }

private:
    uint8_t getWindowNumber(const wxPoint& point) const;
    void updateSignalBorder();
    bool isAtBorder(const wxPoint& point, uint8_t selector) const;
    bool isAtHighlighted(const wxPoint& point) const;
    void drawSignal(wxDC& dc, const signal_def* signal, int cellHeight, int cellWidth, wxFont font, const wxSize& size);
    signal_def* find(const wxString& name) const;
    signalgrid::Geometry geometry() const;
    const wxFont& fittingFont(wxDC& dc, int cw, int ch);
    void setCursorFor(const wxPoint& point);

    void OnPaint(wxPaintEvent& event);
    void on_Resize(wxSizeEvent& event);
    void on_MouseLeftDown(wxMouseEvent& event);
    void on_MouseLeftUp(wxMouseEvent& event);
    void on_MouseMovement(wxMouseEvent& event);

    uint8_t m_DragMode = 0;
    uint8_t m_AnchorCell = 0;
    std::vector<std::unique_ptr<signal_def>> m_Signals;
    signal_def* m_Highlighted = nullptr;
    std::optional<wxPoint> m_LeftBorder;
    std::optional<wxPoint> m_RightBorder;
    int m_ColourIndex = 0;

    // The fitted font of the last cell size: the fit measures up to a few
    // dozen sizes, which a repaint on every drag step should not repeat.
    wxSize m_FontCell;
    wxFont m_Font;

    wxDECLARE_DYNAMIC_CLASS(SignalCtrl);
    wxDECLARE_EVENT_TABLE();
};
