/*
 * Works out which page follows a choice and which choices are open, without touching a window. The
 * functions in flow return the next page id and record the choice in WizardFlowState on the way;
 * returning the page's own id means stay, which WizardHistory::Next treats as no move.
 * TargetAvailability and FormatAvailability narrow the later pages by the source chosen earlier.
 * What differs between platforms is mostly read from their rows in Platforms().
 */
#include "dux/app/WizardFlow.h"

#include "dux/hosts/Platforms.h"
#include "dux/job/ConvertJob.h"

#include <algorithm>

namespace {

// Indexed by page id, so the names must stand in the order of the enum. The array size rejects a
// surplus name, but a missing one would leave a null pointer at the end.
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

// The window's connection pages of each platform, source and target, by the
// records of its row.
struct ConnectionPages {
    VMConverter::PlatformType records;
    int source, target;
};

// Being listed here also decides threading: ICPPage::OnWizardNext asks IsConnectionPage and runs
// onNext of these pages on a worker.
const ConnectionPages kConnectionPages[] = {
    {VMConverter::ConnectESX::Records(), eESXConnection, eESXConnectionTo},
    {VMConverter::ConnectHyperV::Records(), eHYPERVConnection, eHYPERVConnectionTo},
    {VMConverter::ConnectAzure::Records(), eAzureConnection, eAzureConnectionTo},
    {VMConverter::ConnectAWS::Records(), eAWSConnection, eAWSConnectionTo},
    {VMConverter::KVMConnect::Records(), eKVMConnection, eKVMConnectionTo},
    {VMConverter::OracleVBoxConnect::Records(), eOracleVBoxConnection, eOracleVBoxConnectionTo},
    {VMConverter::ProxmoxConnect::Records(), eProxmoxConnection, eProxmoxConnectionTo},
};

// The connection page of a choice; -1 for a choice that is no platform's.
int ConnectionPage(const KindChoice& choice, bool target)
{
    // The physical and local file choices have no row and so no connection page.
    const ConnectionPages* c = choice.row == nullptr ? nullptr : FindByRecords(kConnectionPages, choice.row->records);
    return c == nullptr ? -1 : target ? c->target : c->source;
}

} // namespace

// An id out of range, such as -1, gives an empty string, so callers can log any id.
const char* PageName(int id) { return id >= 0 && id < ePageCount ? kPageNames[id] : ""; }

bool IsConnectionPage(int id)
{
    for (const ConnectionPages& c : kConnectionPages)
        if (id == c.source || id == c.target)
            return true;
    return false;
}

// OnWizardNext does not set Back and Next after moving to one of these pages, so it does not
// override the buttons they choose.
bool KeepsOwnButtons(int id)
{
    return id == eVMSettingsESX || id == eVMSettingsHyperV || id == eInputFile || id == eConverting;
}

namespace {

// A 4K-aligned VHDX or a physical disk of 4096-byte sectors.
bool FourKSource(int format) { return format == 9 || format == 10 || format == 20; }

} // namespace

// Rows with place 0 or less are left out and the others follow by place. Places 2, 0 and 1 give,
// for a target, the local file, the third row and the first. Physical is offered as a source only.
std::vector<KindChoice> KindChoices(bool target)
{
    std::vector<const Platform*> rows;
    for (const Platform& row : Platforms())
        if (row.kindPage.place > 0)
            rows.push_back(&row);
    std::sort(rows.begin(), rows.end(),
              [](const Platform* a, const Platform* b) { return a->kindPage.place < b->kindPage.place; });
    std::vector<KindChoice> choices;
    if (!target)
        choices.push_back(KindChoice::Physical());
    choices.push_back(KindChoice::LocalFile());
    for (const Platform* row : rows)
        choices.push_back(KindChoice::Row(*row));
    return choices;
}

// A choice that is not in the list counts as disabled. The two vectors run in parallel, one flag
// for each choice.
bool TargetChoices::Enabled(const KindChoice& choice) const
{
    auto it = std::find(choices.begin(), choices.end(), choice);
    return it != choices.end() && enabled[size_t(it - choices.begin())];
}

TargetChoices TargetAvailability(ConvertEnd source, int inputFormat, const KindChoice& checked)
{
    TargetChoices c;
    c.choices = KindChoices(true);
    c.enabled.assign(c.choices.size(), true);
    c.checked = checked;
    // A whole source ignores inputFormat, so the two restrictions never apply together.
    const bool whole = source.IsWhole(), fourK = !whole && FourKSource(inputFormat);
    // Points into c.choices, which must not grow or shrink while this is in use.
    const KindChoice* fourKTarget = nullptr; // the first platform that takes 4K sources
    for (size_t i = 0; i < c.choices.size(); ++i) {
        const Platform* row = c.choices[i].row;
        if (whole) {
            // No whole source goes to a local file; the clouds take the VMs
            // of the platforms whose row says so only.
            if (row == nullptr || (row->kindPage.cloud && !SourceReachesClouds(source)))
                c.enabled[i] = false;
        } else if (fourK && row != nullptr) {
            // Only platform rows are narrowed here, so the local file stays open to a 4K source.
            c.enabled[i] = row->kindPage.takesFourKSources;
            if (c.enabled[i] && fourKTarget == nullptr)
                fourKTarget = &c.choices[i];
        }
    }
    // This move depends on the checked row's flag alone, and it comes first so that the general
    // step below finds an enabled choice and leaves it.
    if (fourKTarget != nullptr && c.checked.row != nullptr && c.checked.row->kindPage.fourKCheckMovesToFourKTarget)
        c.checked = *fourKTarget;
    // A disabled check moves to the first choice left.
    if (c.checked != KindChoice{} && !c.Enabled(c.checked)) {
        // With a 4K source and a checked platform that neither takes it nor has the flag above,
        // the check lands on the local file, the first target and still enabled. If nothing is
        // enabled, nothing stays checked.
        c.checked = KindChoice{};
        for (size_t i = 0; i < c.choices.size(); ++i)
            if (c.enabled[i]) {
                c.checked = c.choices[i];
                break;
            }
    }
    return c;
}

FormatChoices FormatAvailability(int inputFormat, FormatChoice checked)
{
    FormatChoices c;
    const bool fourK = FourKSource(inputFormat);
    // The index is the number of the FormatChoice, from 1 to 5. A 4K source leaves VHD alone
    // enabled and checks it, whatever was checked before.
    for (int f = 1; f < 6; ++f)
        c.enabled[f] = !fourK || FormatChoice(f) == FormatChoice::VHD;
    c.checked = fourK ? FormatChoice::VHD : checked;
    return c;
}

namespace flow {

int Location(const KindChoice& choice, WizardFlowState& state)
{
    if (choice == KindChoice::Physical())
        return eTypeP2V;
    if (choice == KindChoice::LocalFile()) {
        state.source = ConvertEnd::Local(Kind::File);
        return eInputFile;
    }
    // The source is not recorded yet for a platform: whether it is a VM or a disk is known only
    // after a pick on the source VM page.
    int page = ConnectionPage(choice, false);
    return page < 0 ? eLocation : page;
}

int TypeP2V(P2VChoice choice, WizardFlowState& state)
{
    switch (choice) {
    case P2VChoice::Volume: state.source = ConvertEnd::Local(Kind::Volume); return eVolumeSelect;
    case P2VChoice::Disk: state.source = ConvertEnd::Local(Kind::PhysicalDisk); return eHDDSelect;
    case P2VChoice::Machine: state.source = ConvertEnd::Local(Kind::PhysicalMachine); return eVolumeSelectVM;
    default: return eTypeP2V;
    }
}

int SourceChosen(int page, bool chosen) { return chosen ? eLocationTo : page; }

int LocationTo(const KindChoice& choice, WizardFlowState& state)
{
    if (choice == KindChoice::LocalFile()) {
        state.target = ConvertEnd::Local(Kind::File);
        return eFormat;
    }
    int page = ConnectionPage(choice, true); // none for a physical disk: no target
    return page < 0 ? eLocationTo : page;
}

// VMDK and VHD leave outputFormat as it was until OptionsVMware or OptionsHyperV writes it. The
// other three set a starting value that their options function can replace.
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
    // This options page serves two routes: a local file target goes on to name the file, any other
    // target to choose a folder.
    return state.target == ConvertEnd::Local(Kind::File) ? eOutputFile : eSelectFolder;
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
    // With an output VM already chosen there is no file to ask for, so the conversion starts
    // directly.
    return state.outputVmChosen ? eConverting : eOutputFile;
}

int OutputFile(bool valid) { return valid ? eConverting : eOutputFile; }

// Going to the first page makes WizardHistory::Next clear the history.
int Converting() { return eLocation; }

} // namespace flow

bool WizardHistory::Next(int current, int next)
{
    // False tells OnWizardNext not to switch pages, and no entry is added, so a refused Next does
    // not lengthen the way back.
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

// After eLocation, eInputFile and eLocationTo the history holds the first two, so Back returns
// eInputFile and then eLocation. The page left is not remembered; Next works it out again. With an
// empty history the result is -1 and m_lastMove keeps its value.
int WizardHistory::Back()
{
    if (m_history.empty())
        return -1;
    m_lastMove = 2;
    int page = m_history.back();
    m_history.pop_back();
    return page;
}
