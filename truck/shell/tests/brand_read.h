// The brand truck's setup dialog (Connect To Truck > 6800 and the rest of the
// brand family) reading its truck, as the shell tests wait for it.
#pragma once

#include <afxwin.h>

#include <string>

class CDurnakCB;

namespace shelltest {

// Waits (inside the dialog's modal loop) until the dialog has read the
// truck. A read that met a box "Unable to read ..." (the truck's answers held
// past the link's time-outs on a loaded machine; an entry it could not read
// keeps its last value) is read again with RE-READ, as the box asks a
// technician to, up to twice. False when the truck was not read, with what
// the dialog knows of the truck (its nodes, its truck type, its first read)
// and the boxes shown in *whyNot.
bool WaitForBrandRead(CDialog& d, CDurnakCB& dlg, std::string* whyNot);

}  // namespace shelltest
