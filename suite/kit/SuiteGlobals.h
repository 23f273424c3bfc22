// What every window of the suite shares for the whole run: the project tree
// and the main window's event handler.
#pragma once

#include "serializer/Serializer.h"

class wxEvtHandler;

// The program-wide project tree (root element "ostrevi2", version "1.0").
// Every window stores its settings into it under its own top-level key and
// reads them back from there. Used on the GUI thread only.
extern tarnix::serializer::Serializer globalSerializer;

// The main window's event handler, set by the main window's constructor
// (null before that and after the main window is gone). Child windows post
// their notices to it.
extern wxEvtHandler* evtHandler;
wxEvtHandler* getGlobalEvtHandler();
