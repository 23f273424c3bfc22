// What the shell's tests read of the signal database editor, from a unit of
// its own (the editor's form ids clash with the main window's).
#pragma once

#include <cstddef>

namespace shelltest {

// The editor's Ok button and File > Open.
extern const int kEditorOk;
extern const int kEditorOpen;
// The editors that are top-level windows not waiting for deletion.
size_t signalEditors();

} // namespace shelltest
