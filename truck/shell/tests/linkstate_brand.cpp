// The brand truck's setup for the link state test, in a file of its own: the
// brand dialogs' control ids and the pallet dialogs' share names.
#include "truck/brand/DurnakCB.h"
#include "truck/brand/resource.h"

namespace linkstate {

UINT BrandSetupDialog() { return IDD_DURNAK_CB; }

bool BrandTruckRead(CDialog& dialog) { return dynamic_cast<CDurnakCB&>(dialog).parametersRead; }

}  // namespace linkstate
