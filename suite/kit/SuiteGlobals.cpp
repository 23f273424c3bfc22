/*
 * Defines the shared project tree and the handler pointer, which starts as null.
 */
#include "suite/kit/SuiteGlobals.h"

tarnix::serializer::Serializer globalSerializer("ostrevi2");

wxEvtHandler* evtHandler = nullptr;

wxEvtHandler* getGlobalEvtHandler() { return evtHandler; }
