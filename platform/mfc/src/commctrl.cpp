// The common controls: list view, tree view, up-down, track bar, date and
// time picker, tool tips and tabs, with the notifications they send.
#include "mfc_impl.h"

void mfc::detail::RegisterCommonControls() {}
