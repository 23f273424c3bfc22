/*
 * Makes the new-VM dialog for a target end: the target's platform row builds it, then the dialog's
 * concrete type decides which folder or group picker it gets.
 */
#include "dux/app/NewVmDialogs.h"

#include "dux/app/FolderPickers.h"
#include "dux/dialogs/ConfigNewAzureVM.h"
#include "dux/dialogs/ConfigNewESXiVM.h"
#include "dux/dialogs/ConfigNewHyperVVM.h"
#include "dux/hosts/Platforms.h"

using namespace VMConverter;

std::unique_ptr<IConfigNewVM> MakeNewVmDialog(ConvertEnd target, IVMConverter* converter, const NewVmSource& source)
{
    InstallPlatformDialogs();
    const Platform* row = FindPlatformOf(target);
    if (!row || !row->makeDialog)
        return nullptr;
    // If the maker returns null, each dynamic_cast below gives null too, no picker is set, and
    // null is returned.
    std::unique_ptr<IConfigNewVM> dlg = row->makeDialog(converter, source);
    // The dialogs that browse their target take the window's pickers.
    if (auto* esxi = dynamic_cast<ConfigNewESXiVM*>(dlg.get()))
        esxi->m_folderPicker = PickEsxiFolder;
    else if (auto* hyperv = dynamic_cast<ConfigNewHyperVVM*>(dlg.get()))
        hyperv->m_folderPicker = PickHyperVFolder;
    else if (auto* azure = dynamic_cast<ConfigNewAzureVM*>(dlg.get()))
        azure->m_groupPicker = PickAzureGroup;
    return dlg;
}
