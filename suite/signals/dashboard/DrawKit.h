// Pens, brushes and surfaces of the custom-drawn displays. A colour that the
// layout names but the toolkit does not know is invalid; it draws nothing
// (a transparent pen or brush) instead of reaching a toolkit assertion.
#pragma once

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/pen.h>

#include "suite/signals/dashboard/DisplayGeometry.h"

namespace tarnix::suite::modules::signals {

inline wxPen penOf(const wxColour& colour, int width = 1, wxPenStyle style = wxPENSTYLE_SOLID)
{
    return colour.IsOk() ? wxPen(colour, width, style) : *wxTRANSPARENT_PEN;
}

inline wxBrush brushOf(const wxColour& colour) { return colour.IsOk() ? wxBrush(colour) : *wxTRANSPARENT_BRUSH; }

// colour, or fallback when it is invalid.
inline wxColour colourOr(const wxColour& colour, const wxColour& fallback) { return colour.IsOk() ? colour : fallback; }

// Clears dc to background and fills (0, 0, w, h) with it, without an outline.
inline void clearTo(wxDC& dc, const wxColour& background, int w, int h)
{
    dc.SetBackground(wxBrush(background));
    dc.SetBrush(wxBrush(background));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.Clear();
    dc.DrawRectangle(0, 0, w, h);
}

// A surface of w x h pixels, or an invalid bitmap for sizes the toolkit
// cannot make (0 or less, or beyond the dashboard's pixel limit).
inline wxBitmap makeSurface(int w, int h)
{
    if (w <= 0 || h <= 0 || w > geometry::kMaxPixels || h > geometry::kMaxPixels)
        return wxBitmap();
    return wxBitmap(w, h, wxBITMAP_SCREEN_DEPTH);
}

} // namespace tarnix::suite::modules::signals
