// The wizard's pages, their names and the page-to-page flow: what each page's
// Next writes into the wizard state and which page it leads to, and the
// history that Back walks.
#pragma once

#include "dux/job/ConvertJob.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

enum PageId : int {
    eLocation = 0,
    eInputFile = 1,
    eInputVM = 2,
    eESXConnection = 3,
    eHYPERVConnection = 4,
    eLocationTo = 5,
    eFormat = 6,
    eOptionsHyperV = 7,
    eOptionsVMware = 8,
    eOptionsQcow2 = 9,
    eOptionsESXI = 10,
    eOptionsVDI = 11,
    eOptionsOvirt = 12,
    eOptionsProxmox = 13,
    eOptionsRAW = 14,
    eOutputFile = 15,
    eOutputVM = 16,
    eConverting = 17,
    eESXConnectionTo = 18,
    eHYPERVConnectionTo = 19,
    eVMSettingsAWS = 20,
    eVMSettingsAzure = 21,
    eVMSettingsESX = 22,
    eVMSettingsHyperV = 23,
    eVMKVMSettings = 24,
    eVMSettingsVBox = 25,
    eVMProxmoxSettings = 26,
    eSelectFolder = 27,
    eHDDSelect = 28,
    eVolumeSelect = 29,
    eVolumeSelectVM = 30,
    eTypeP2V = 31,
    eAzureConnection = 32,
    eAzureConnectionTo = 33,
    eAWSConnection = 34,
    eAWSConnectionTo = 35,
    eKVMConnection = 36,
    eKVMConnectionTo = 37,
    eOracleVBoxConnection = 38,
    eOracleVBoxConnectionTo = 39,
    eProxmoxConnection = 40,
    eProxmoxConnectionTo = 41,
    eSynchronization = 42,
    eOptionsKVMVirtioInstallation = 43,
    ePageCount = 44,
};

// The name of a page id for log lines ("" outside 0..43).
const char* PageName(int id);
// Pages whose Next (the connection itself) runs on a worker thread.
bool IsConnectionPage(int id);
// Pages that keep the wizard buttons their activation set.
bool KeepsOwnButtons(int id);

// The part of the wizard state that the page flow reads and writes.
struct WizardFlowState {
    ConvertEnd source; // the source end chosen so far
    ConvertEnd target; // the target end
    int outputFormat = 0; // ImageFileType of the output
    bool repairMode = false;
    bool outputVmChosen = false; // m_outputVM holds a VM
};

struct Platform;

// A choice of the two kind pages: the physical machine, a local file or a
// platform (its row); the empty choice is none.
struct KindChoice {
    enum class Of { None, Physical, LocalFile, Platform };
    Of of = Of::None;
    const ::Platform* row = nullptr; // Of::Platform: the platform's row

    static KindChoice Physical() { return {Of::Physical}; }
    static KindChoice LocalFile() { return {Of::LocalFile}; }
    static KindChoice Row(const ::Platform& platform) { return {Of::Platform, &platform}; }
    bool operator==(const KindChoice&) const = default;
};
// The choices of a kind page in the order of its radio buttons: the physical
// machine (the source page only), a local file, then the platforms whose
// rows offer a choice (Platform::kindPage), by their places.
std::vector<KindChoice> KindChoices(bool target);

enum class P2VChoice { None, Volume, Disk, Machine };
enum class FormatChoice { None, VMDK, VHD, QCOW2, RAW, VDI };

// Which choices of a kind or format page are enabled, and the one checked
// (None when no enabled choice is left). A disabled choice is never left
// checked: its check moves as the page's rule says, else to the first
// enabled choice.
struct TargetChoices {
    std::vector<KindChoice> choices; // KindChoices(true)
    std::vector<bool> enabled; // by the index of the choice
    KindChoice checked;
    // Whether a choice is offered and enabled.
    bool Enabled(const KindChoice& choice) const;
};
TargetChoices TargetAvailability(ConvertEnd source, int inputFormat, const KindChoice& checked);
struct FormatChoices {
    bool enabled[6] = {}; // by FormatChoice
    FormatChoice checked = FormatChoice::None;
};
FormatChoices FormatAvailability(int inputFormat, FormatChoice checked);

namespace flow {
// Each returns the next page; a page's own id keeps it.
int Location(const KindChoice& choice, WizardFlowState& state);
int TypeP2V(P2VChoice choice, WizardFlowState& state);
int SourceChosen(int page, bool chosen); // eInputFile, eVolumeSelect, eHDDSelect, eVolumeSelectVM
int LocationTo(const KindChoice& choice, WizardFlowState& state);
int Format(FormatChoice choice, WizardFlowState& state);
// The option pages: the chosen format (0 = none chosen) and the repair flag.
int OptionsHyperV(int format, bool repair, WizardFlowState& state);
int OptionsVMware(int format, bool repair, WizardFlowState& state);
int OptionsQcow2(int format, WizardFlowState& state);
int OptionsRaw(int format, WizardFlowState& state);
int OptionsVDI(int format, WizardFlowState& state);
int OutputFile(bool valid);
int Converting();
} // namespace flow

// The way back: the pages left by Next, most recent last.
class WizardHistory {
public:
    // A Next from `current` that led to `next`; true when the page changed
    // (only then is `current` remembered; a Next to the first page forgets
    // every page, as the wizard starts over there).
    bool Next(int current, int next);
    // The page Back returns to (-1 when there is none).
    int Back();
    bool CanGoBack() const { return !m_history.empty(); }
    int LastMove() const { return m_lastMove; }
    size_t Size() const { return m_history.size(); }

private:
    std::deque<int> m_history;
    int m_lastMove = 0; // 1 after Next, 2 after Back
};
