#include "dux/app/NewVmDialogs.h"

#include "dux/app/FolderPickers.h"
#include "dux/dialogs/ConfigNewAWSVM.h"
#include "dux/dialogs/ConfigNewAzureVM.h"
#include "dux/dialogs/ConfigNewESXiVM.h"
#include "dux/dialogs/ConfigNewHyperVVM.h"
#include "dux/dialogs/ConfigNewProxmoxVM.h"
#include "dux/dialogs/ConfigNewVBoxVM.h"
#include "dux/dialogs/ConfigNewVMKVM.h"
#include "dux/converters/OracleVBoxConverter.h"

using namespace VMConverter;

namespace {

// One dialog class made for the source's mode.
template <class Dialog, class Converter>
std::unique_ptr<Dialog> Make(Converter* converter, const NewVmSource& s)
{
    switch (s.mode) {
    case IConfigNewVM::MODE_DISK: return std::make_unique<Dialog>(converter, s.disk);
    case IConfigNewVM::MODE_PHYSICAL: return std::make_unique<Dialog>(converter, s.physical, s.usedSize);
    default: return std::make_unique<Dialog>(converter, s.vm, s.editExisting);
    }
}

}  // namespace

std::unique_ptr<IConfigNewVM> MakeNewVmDialog(int outputKind, IVMConverter* converter, const NewVmSource& source)
{
    switch (outputKind) {
    case 5:
    case 6: {
        auto dlg = Make<ConfigNewESXiVM>(converter, source);
        dlg->m_folderPicker = PickEsxiFolder;
        return dlg;
    }
    case 7:
    case 8: {
        auto dlg = Make<ConfigNewHyperVVM>(converter, source);
        dlg->m_folderPicker = PickHyperVFolder;
        return dlg;
    }
    case 9:
    case 10: {
        auto dlg = Make<ConfigNewAzureVM>(converter, source);
        dlg->m_groupPicker = PickAzureGroup;
        return dlg;
    }
    case 11:
    case 12: return Make<ConfigNewAWSVM>(converter, source);
    case 13: return Make<ConfigNewVMKVM>(converter, source);
    case 14:
    case 15: {
        auto* vbox = dynamic_cast<OracleVBoxConverter*>(converter);
        if (!vbox)
            return nullptr;
        return Make<ConfigNewVBoxVM>(vbox, source);
    }
    case 16:
    case 17:
        if (source.mode == IConfigNewVM::MODE_DISK)
            return std::make_unique<ConfigNewProxmoxVM>(converter, source.disk);
        if (source.mode == IConfigNewVM::MODE_PHYSICAL)
            return std::make_unique<ConfigNewProxmoxVM>(converter, source.physical, source.usedSize);
        return std::make_unique<ConfigNewProxmoxVM>(converter, source.vm, source.editExisting, source.proxmoxIndex);
    default: return nullptr;
    }
}
