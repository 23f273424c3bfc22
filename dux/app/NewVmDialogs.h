// The new-VM dialog of a target kind, made by the kind's platform row for
// one of the three sources, with the window's folder pickers put in.
#pragma once

#include "dux/dialogs/IConfigNewVM.h"
#include "dux/job/ConvertJob.h"

#include <memory>

// Null for a kind without a dialog (or a converter of another platform).
std::unique_ptr<IConfigNewVM> MakeNewVmDialog(ConvertEnd target, VMConverter::IVMConverter* converter,
                                              const NewVmSource& source);
