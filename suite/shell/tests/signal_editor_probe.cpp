/*
 * Copies the editor's ids into constants and counts its windows, so callers needn't include
 * Signal_frame.h.
 */
#include "suite/shell/tests/signal_editor_probe.h"

#include "suite/signals/editor/Signal_frame.h"
#include "suite/kit/testing/suite_testing.h"

namespace shelltest {

const int kEditorOk = ID_OK;
const int kEditorOpen = ID_OPEN;

size_t signalEditors() { return suitetest::topLevels<Signal_frame>().size(); }

} // namespace shelltest
