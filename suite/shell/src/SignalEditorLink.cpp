#include "SignalEditorLink.h"

#include "Signal_frame.h"

wxFrame* makeSignalEditor(wxWindow* parent, wxEvtHandler* handler)
{
    return new Signal_frame(parent, handler, true);
}
