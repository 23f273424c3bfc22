// The rows' new-VM dialog makers, put in by the window.
#include "dux/hosts/Platforms.h"

#include "dux/converters/OracleVBoxConverter.h"
#include "dux/dialogs/ConfigNewAWSVM.h"
#include "dux/dialogs/ConfigNewAzureVM.h"
#include "dux/dialogs/ConfigNewESXiVM.h"
#include "dux/dialogs/ConfigNewHyperVVM.h"
#include "dux/dialogs/ConfigNewProxmoxVM.h"
#include "dux/dialogs/ConfigNewVBoxVM.h"
#include "dux/dialogs/ConfigNewVMKVM.h"

using namespace VMConverter;

namespace {

// A dialog of a source VM is handed what a new VM takes of its records: its
// platform's row's.
std::unique_ptr<IConfigNewVM> WithSourceRecords(std::unique_ptr<IConfigNewVM> dialog, const NewVmSource& s)
{
    if (const Platform* row = s.vm ? FindPlatformByRecords(s.vm->getType()) : nullptr)
        dialog->m_sourceRecords = &row->newVm;
    return dialog;
}

// One dialog class made for the source's mode.
template <class Dialog, class Converter> std::unique_ptr<IConfigNewVM> Make(Converter* converter, const NewVmSource& s)
{
    if (s.mode == IConfigNewVM::MODE_DISK)
        return std::make_unique<Dialog>(converter, s.disk);
    if (s.mode == IConfigNewVM::MODE_PHYSICAL)
        return std::make_unique<Dialog>(converter, s.physical, s.usedSize);
    return WithSourceRecords(std::make_unique<Dialog>(converter, s.vm, s.editExisting), s);
}

template <class Dialog> std::unique_ptr<IConfigNewVM> MakeDialog(IVMConverter* converter, const NewVmSource& source)
{
    return Make<Dialog>(converter, source);
}

// The VirtualBox dialog works through the VirtualBox converter only.
std::unique_ptr<IConfigNewVM> MakeVBoxDialog(IVMConverter* converter, const NewVmSource& source)
{
    auto* vbox = dynamic_cast<OracleVBoxConverter*>(converter);
    return vbox ? Make<ConfigNewVBoxVM>(vbox, source) : nullptr;
}

// A source VM of a Proxmox target is one of a list: the dialog takes its index.
std::unique_ptr<IConfigNewVM> MakeProxmoxDialog(IVMConverter* converter, const NewVmSource& source)
{
    if (source.mode == IConfigNewVM::MODE_DISK)
        return std::make_unique<ConfigNewProxmoxVM>(converter, source.disk);
    if (source.mode == IConfigNewVM::MODE_PHYSICAL)
        return std::make_unique<ConfigNewProxmoxVM>(converter, source.physical, source.usedSize);
    return WithSourceRecords(
        std::make_unique<ConfigNewProxmoxVM>(converter, source.vm, source.editExisting, source.proxmoxIndex), source);
}

struct DialogOfRecords {
    PlatformType records;
    decltype(Platform::makeDialog) make;
};

const DialogOfRecords kDialogs[] = {
    {ESXI, MakeDialog<ConfigNewESXiVM>},   {HYPER_V, MakeDialog<ConfigNewHyperVVM>},
    {AZURE, MakeDialog<ConfigNewAzureVM>}, {AWS, MakeDialog<ConfigNewAWSVM>},
    {KVM, MakeDialog<ConfigNewVMKVM>},     {VBOX, MakeVBoxDialog},
    {PROXMOX, MakeProxmoxDialog},
};

} // namespace

void InstallPlatformDialogs()
{
    for (const DialogOfRecords& d : kDialogs)
        InstallPlatformDialog(d.records, d.make);
}
