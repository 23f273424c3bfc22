// The signal database editor as the main window reaches it. The editor's
// form and the main window's layout number different controls with the same
// names, so the editor's class is built in a unit of its own and the main
// window holds it as a frame.
#pragma once

#include <wx/event.h>

class wxFrame;
class wxWindow;

// The editor's notices (declared with the editor's window).
wxDECLARE_EVENT(SIGNAL_OK_CLICKED, wxCommandEvent);
wxDECLARE_EVENT(SIGNAL_FRAME_DESTROYED, wxCommandEvent);

// A new editor with its menus, reporting to handler.
wxFrame* makeSignalEditor(wxWindow* parent, wxEvtHandler* handler);
