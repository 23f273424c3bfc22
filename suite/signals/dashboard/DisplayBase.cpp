/*
 * Parses colour texts into toolkit colours, reads typed signals as ints and queues display events.
 * A colour text ends up in wxstr2wxcol: an RGB text is cut into tokens that pass through
 * leadingNumber one by one, while other text goes to wxColour itself. postDisplayEvent only
 * queues, so the display is handled later, when the handler processes its pending events.
 */
#include "suite/signals/dashboard/DisplayBase.h"

#include <wx/intl.h>
#include <wx/tokenzr.h>

#include <cctype>

#include "suite/signals/dashboard/DisplayGeometry.h"
#include "signals/Signal.h"

namespace tarnix::suite::modules::signals {

wxDEFINE_EVENT(SIGNAL_SHOW_CLOSE, wxCommandEvent);
wxDEFINE_EVENT(UPDATE_DISPLAY, DisplayEvent);
wxDEFINE_EVENT(TIMEOUT_DISPLAY, DisplayEvent);

namespace {

// Leading blanks skipped, digits read up to the first non-digit; none give 0.
long leadingNumber(const wxString& token)
{
    const std::string text = token.ToStdString();
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    unsigned long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        value = value * 10 + static_cast<unsigned long>(text[i++] - '0');
    // Only the low 32 bits count here and the caller keeps the low 8 of those, so "300" ends as 44
    // and "-1" as 255.
    return negative ? -static_cast<long>(value & 0xffffffffUL) : static_cast<long>(value & 0xffffffffUL);
}

} // namespace

wxColour wxstr2wxcol(const wxString& text)
{
    const wxString upper = text.Upper();
    if (upper.Matches(_("RGB(*,*,*)"))) {
        // wxTOKEN_STRTOK skips empty tokens: "RGB(10,,20)" yields 10 and 20, and the third
        // component keeps its 0.
        wxStringTokenizer tokens(upper, _("RGB(),"), wxTOKEN_STRTOK);
        unsigned char rgb[3] = {0, 0, 0};
        for (unsigned char& component : rgb) {
            if (!tokens.HasMoreTokens())
                break;
            component = static_cast<unsigned char>(leadingNumber(tokens.GetNextToken()) & 0xff);
        }
        return wxColour(rgb[0], rgb[1], rgb[2], 255);
    }
    wxColour colour;
    if (!upper.empty())
        colour.Set(upper);
    return colour;
}

wxColour strcol2wxcol(const std::string& text) { return wxstr2wxcol(wxString(text.c_str(), *wxConvCurrent)); }

wxColour orUnset(const wxColour& colour) { return colour.IsOk() ? colour : wxNullColour; }

void postDisplayEvent(wxEvtHandler* handler, wxEventType type, DisplayBase* display)
{
    if (handler) {
        DisplayEvent event(type, display);
        // The pending queue keeps a clone made through Clone, so this local event may die on
        // return.
        handler->AddPendingEvent(event);
    }
}

int signalIntValue(const tarnix::signals::Signal& signal, int fallback)
{
    using tarnix::signals::Signal;
    // Each typed case reads into a variable of the signal's own type first and converts
    // afterwards, because getValue works through a typed pointer.
    switch (signal.getType()) {
    case Signal::TYPE_UINT: {
        unsigned int v;
        signal.getValue(&v);
        return static_cast<int>(v);
    }
    case Signal::TYPE_INT: {
        int v;
        signal.getValue(&v);
        return v;
    }
    case Signal::TYPE_DOUBLE: {
        double v;
        signal.getValue(&v);
        return geometry::truncInt(v);
    }
    case Signal::TYPE_BOOL: {
        bool v;
        signal.getValue(&v);
        return v ? 1 : 0;
    }
    default: return fallback;
    }
}

} // namespace tarnix::suite::modules::signals
