/*
 * Builds the signal editor and returns it as plain wxFrame.
 */
#include "suite/shell/src/SignalEditorLink.h"

#include "suite/signals/editor/Signal_frame.h"

wxFrame* makeSignalEditor(wxWindow* parent, wxEvtHandler* handler) { return new Signal_frame(parent, handler, true); }
