// The new-VM dialog tests that describe a VM from a source VM's records
// (their targets link the platform table).
#pragma once

#include "dux/dialogs/IConfigNewVM.h"
#include "dux/hosts/Platforms.h"

namespace dialogtest {

// Hands a dialog of a source VM what a new VM takes of the VM's records, as
// the window does: its platform's row's (none for records no platform has).
inline void HandRecords(IConfigNewVM& dialog)
{
    const Platform* row = dialog.m_sourceVM ? FindPlatformByRecords(dialog.m_sourceVM->getType()) : nullptr;
    dialog.m_sourceRecords = row ? &row->newVm : nullptr;
}

} // namespace dialogtest
