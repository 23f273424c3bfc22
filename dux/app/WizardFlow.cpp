#include "dux/app/WizardFlow.h"

#include "dux/hosts/Platforms.h"
#include "dux/job/ConvertJob.h"

namespace {

const char* const kPageNames[ePageCount] = {
    "eLocation",
    "eInputFile",
    "eInputVM",
    "eESXConnection",
    "eHYPERVConnection",
    "eLocationTo",
    "eFormat",
    "eOptionsHyperV",
    "eOptionsVMware",
    "eOptionsQcow2",
    "eOptionsESXI",
    "eOptionsVDI",
    "eOptionsOvirt",
    "eOptionsProxmox",
    "eOptionsRAW",
    "eOutputFile",
    "eOutputVM",
    "eConverting",
    "eESXConnectionTo",
    "eHYPERVConnectionTo",
    "eVMSettingsAWS",
    "eVMSettingsAzure",
    "eVMSettingsESX",
    "eVMSettingsHyperV",
    "eVMKVMSettings",
    "eVMSettingsVBox",
    "eVMProxmoxSettings",
    "eSelectFolder",
    "eHDDSelect",
    "eVolumeSelect",
    "eVolumeSelectVM",
    "eTypeP2V",
    "eAzureConnection",
    "eAzureConnectionTo",
    "eAWSConnection",
    "eAWSConnectionTo",
    "eKVMConnection",
    "eKVMConnectionTo",
    "eOracleVBoxConnection",
    "eOracleVBoxConnectionTo",
    "eProxmoxConnection",
    "eProxmoxConnectionTo",
    "eSynchronization",
    "eOptionsKVMVirtioInstallation",
};

// The connection pages of each host or cloud choice, source and target.
struct ChoicePages {
    KindChoice choice;
    int source, target;
};

const ChoicePages kConnectionPages[] = {
    {KindChoice::ESXi, eESXConnection, eESXConnectionTo},
    {KindChoice::HyperV, eHYPERVConnection, eHYPERVConnectionTo},
    {KindChoice::Azure, eAzureConnection, eAzureConnectionTo},
    {KindChoice::AWS, eAWSConnection, eAWSConnectionTo},
    {KindChoice::OVirt, eKVMConnection, eKVMConnectionTo},
    {KindChoice::VBox, eOracleVBoxConnection, eOracleVBoxConnectionTo},
    {KindChoice::Proxmox, eProxmoxConnection, eProxmoxConnectionTo},
};

int ConnectionPage(KindChoice choice, bool target)
{
    for (const ChoicePages& c : kConnectionPages)
        if (c.choice == choice)
            return target ? c.target : c.source;
    return -1;
}

} // namespace

const char* PageName(int id) { return id >= 0 && id < ePageCount ? kPageNames[id] : ""; }

bool IsConnectionPage(int id)
{
    for (const ChoicePages& c : kConnectionPages)
        if (id == c.source || id == c.target)
            return true;
    return false;
}

bool KeepsOwnButtons(int id)
{
    return id == eVMSettingsESX || id == eVMSettingsHyperV || id == eInputFile || id == eConverting;
}

bool IsWholeSource(int kind) { return EndOfNumber(kind).IsWhole(); }

namespace {

// A 4K-aligned VHDX or a physical disk of 4096-byte sectors.
bool FourKSource(int format) { return format == 9 || format == 10 || format == 20; }

} // namespace

TargetChoices TargetAvailability(int inputKind, int inputFormat, KindChoice checked)
{
    using K = KindChoice;
    TargetChoices c;
    for (K k : {K::LocalFile, K::ESXi, K::HyperV, K::Azure, K::AWS, K::OVirt, K::VBox, K::Proxmox})
        c.enabled[int(k)] = true;
    c.checked = checked;
    if (IsWholeSource(inputKind)) {
        c.enabled[int(K::LocalFile)] = false;
        if (c.checked == K::LocalFile)
            c.checked = K::ESXi;
        // The clouds take the VMs of the platforms whose row says so only.
        if (!SourceReachesClouds(EndOfNumber(inputKind)))
            c.enabled[int(K::Azure)] = c.enabled[int(K::AWS)] = false;
    } else if (FourKSource(inputFormat)) {
        for (K k : {K::ESXi, K::Azure, K::AWS, K::OVirt, K::VBox, K::Proxmox})
            c.enabled[int(k)] = false;
        if (c.checked == K::ESXi)
            c.checked = K::LocalFile;
        if (c.checked == K::Azure || c.checked == K::AWS || c.checked == K::OVirt)
            c.checked = K::HyperV;
    }
    if (c.checked != K::None && !c.enabled[int(c.checked)]) {
        c.checked = K::None;
        for (K k : {K::LocalFile, K::ESXi, K::HyperV, K::Azure, K::AWS, K::OVirt, K::VBox, K::Proxmox})
            if (c.enabled[int(k)]) {
                c.checked = k;
                break;
            }
    }
    return c;
}

FormatChoices FormatAvailability(int inputFormat, FormatChoice checked)
{
    FormatChoices c;
    const bool fourK = FourKSource(inputFormat);
    for (int f = 1; f < 6; ++f)
        c.enabled[f] = !fourK || FormatChoice(f) == FormatChoice::VHD;
    c.checked = fourK ? FormatChoice::VHD : checked;
    return c;
}

namespace flow {

int Location(KindChoice choice, WizardFlowState& state)
{
    if (choice == KindChoice::Physical)
        return eTypeP2V;
    if (choice == KindChoice::LocalFile) {
        state.inputKind = EndNumber(ConvertEnd::Local(Kind::File));
        return eInputFile;
    }
    int page = ConnectionPage(choice, false);
    return page < 0 ? eLocation : page;
}

int TypeP2V(P2VChoice choice, WizardFlowState& state)
{
    switch (choice) {
    case P2VChoice::Volume: state.inputKind = EndNumber(ConvertEnd::Local(Kind::Volume)); return eVolumeSelect;
    case P2VChoice::Disk: state.inputKind = EndNumber(ConvertEnd::Local(Kind::PhysicalDisk)); return eHDDSelect;
    case P2VChoice::Machine:
        state.inputKind = EndNumber(ConvertEnd::Local(Kind::PhysicalMachine));
        return eVolumeSelectVM;
    default: return eTypeP2V;
    }
}

int SourceChosen(int page, bool chosen) { return chosen ? eLocationTo : page; }

int LocationTo(KindChoice choice, WizardFlowState& state)
{
    if (choice == KindChoice::LocalFile) {
        state.outputKind = EndNumber(ConvertEnd::Local(Kind::File));
        return eFormat;
    }
    int page = ConnectionPage(choice, true); // none for a physical disk: no target
    return page < 0 ? eLocationTo : page;
}

int Format(FormatChoice choice, WizardFlowState& state)
{
    switch (choice) {
    case FormatChoice::VMDK: return eOptionsVMware;
    case FormatChoice::VHD: return eOptionsHyperV;
    case FormatChoice::QCOW2: state.outputFormat = 13; return eOptionsQcow2;
    case FormatChoice::RAW: state.outputFormat = 1; return eOptionsRAW;
    case FormatChoice::VDI: state.outputFormat = 15; return eOptionsVDI;
    default: return eFormat;
    }
}

int OptionsHyperV(int format, bool repair, WizardFlowState& state)
{
    state.outputFormat = format;
    state.repairMode = repair;
    return EndOfNumber(state.outputKind) == ConvertEnd::Local(Kind::File) ? eOutputFile : eSelectFolder;
}

int OptionsVMware(int format, bool repair, WizardFlowState& state)
{
    state.outputFormat = format;
    state.repairMode = repair;
    return eOutputFile;
}

int OptionsQcow2(int format, WizardFlowState& state)
{
    state.outputFormat = format;
    return eOutputFile;
}

int OptionsRaw(int format, WizardFlowState& state)
{
    state.outputFormat = format;
    return eOutputFile;
}

int OptionsVDI(int format, WizardFlowState& state)
{
    state.outputFormat = format;
    return state.outputVmChosen ? eConverting : eOutputFile;
}

int OutputFile(bool valid) { return valid ? eConverting : eOutputFile; }

int Converting() { return eLocation; }

} // namespace flow

bool WizardHistory::Next(int current, int next)
{
    if (next == current)
        return false;
    m_lastMove = 1;
    // The first page starts over ("Convert another image"): there is no
    // page before it to go back to.
    if (next == eLocation)
        m_history.clear();
    else
        m_history.push_back(current);
    return true;
}

int WizardHistory::Back()
{
    if (m_history.empty())
        return -1;
    m_lastMove = 2;
    int page = m_history.back();
    m_history.pop_back();
    return page;
}
