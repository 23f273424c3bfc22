#include "dux/console/CliMachine.h"

#include "dux/console/CliRecords.h"
#include "dux/console/Console.h"
#include "dux/console/ConsoleTexts.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"

#include <climits>

using namespace VMConverter;

namespace CLI {

// Reads leading blanks, an optional sign and then digits, and ignores whatever follows: " 42abc"
// gives 42. The output is written only on success.
bool ParseVmId(const std::wstring& text, int32_t& vmid)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == L' ' || text[at] == L'\t'))
        ++at;
    bool negative = false;
    // Either sign is stepped over here, but only a minus sets the flag.
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    int64_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at, ++digits) {
        value = value * 10 + (text[at] - L'0');
        // The limit is one above INT_MAX so that the digits of INT_MIN, 2147483648, still pass.
        // Leaving at once also keeps the 64-bit value from overflowing on long input.
        if (value > int64_t(INT_MAX) + 1)
            return false;
    }
    // Catches an empty text, blanks alone and a sign without digits.
    if (digits == 0)
        return false;
    value = negative ? -value : value;
    // With the sign applied, 2147483648 is refused here while -2147483648 is accepted.
    if (value > INT_MAX || value < INT_MIN)
        return false;
    vmid = int32_t(value);
    return true;
}

// Takes true or false in any letter case. Anything else, including an empty text, returns false
// and leaves the flag as it was.
bool ParseShrinkFlag(const std::wstring& text, bool& shrink)
{
    if (EqualsNoCase(text, L"true"))
        shrink = true;
    else if (EqualsNoCase(text, L"false"))
        shrink = false;
    else
        return false;
    return true;
}

// Reports the first bad value only, on the console and in the log. The parsed values are dropped,
// as ProxmoxTargetFor parses them again.
bool CheckProxmoxTargetValues(const CCommandLineManager& table)
{
    int32_t vmid = 0;
    bool shrink = true;
    const char* bad = nullptr;
    if (!ParseVmId(table.Value(L"out_proxmox_vmid"), vmid))
        bad = "out_proxmox_vmid";
    else if (!ParseShrinkFlag(table.Value(L"shrink_out_disks"), shrink))
        bad = "shrink_out_disks";
    if (!bad)
        return true;
    ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM") + L" " + dux_formats::Utf8ToWide(bad) + L"\n");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter %s", bad);
    return false;
}

namespace {

// The target description of each kind of whole-VM run, from the command
// line's out_ values (os: out_vm_os or its default); null when none is made.
struct Names {
    std::wstring name, path, os;
    // Set for the ESXi source only; the other sources get a null result without a message.
    bool reportFailures;
};
// The members are plain function pointers, so the lambdas in the table must not capture anything;
// what they need comes in as arguments.
struct TargetMaker {
    WholeVmRun run;
    std::shared_ptr<VM> (*make)(const CCommandLineManager& table, const std::shared_ptr<VM>& source, const Names& n);
    // Checks the command line's values of the description before any host
    // is reached (prints and logs a bad one); null: nothing to check.
    bool (*check)(const CCommandLineManager& table) = nullptr;
};

// Returns null when a value does not parse or the converter makes no record, and both cases share
// one message.
std::shared_ptr<VM> ProxmoxTargetFor(const CCommandLineManager& table, const std::shared_ptr<VM>& source,
                                     const Names& n)
{
    std::wstring fileType = table.Value(L"out_file_type");
    if (fileType.empty())
        fileType = L"raw";
    int32_t vmid = 0;
    bool shrink = true;
    std::shared_ptr<VM> vm;
    if (ParseVmId(table.Value(L"out_proxmox_vmid"), vmid) && ParseShrinkFlag(table.Value(L"shrink_out_disks"), shrink))
        vm = CreateVMProxmox(source, n.name, table.Value(L"out_proxmox_storage"), table.Value(L"out_proxmox_node"),
                             vmid, fileType, shrink);
    if (!vm && n.reportFailures)
        PrintVMFailed();
    return vm;
}

// Lookups stop at the first row whose kind matches, so each kind of run may have only one row.
const TargetMaker kTargetMakers[] = {
    {WholeVmRun::CopyThenCreate,
     [](const CCommandLineManager&, const std::shared_ptr<VM>& source, const Names& n) -> std::shared_ptr<VM> {
         // The converter is given the folder with a closing backslash: "D:\vms" is passed as
         // "D:\vms\".
         return CreateVMHyperV(source, n.name, n.path + L"\\", n.os);
     }},
    {WholeVmRun::CreateThenRelist,
     [](const CCommandLineManager&, const std::shared_ptr<VM>& source, const Names& n) -> std::shared_ptr<VM> {
         return CreateVMESX(source, n.name, n.path, n.os);
     }},
    {WholeVmRun::CreateWithPaths, ProxmoxTargetFor, CheckProxmoxTargetValues},
    {WholeVmRun::Upload,
     [](const CCommandLineManager& table, const std::shared_ptr<VM>& source, const Names& n) -> std::shared_ptr<VM> {
         return CreateVMKVM(source, n.name, table.Value(L"out_vm_cluster"), table.Value(L"out_vm_template"), n.os,
                            table.Value(L"out_vm_domain"));
     }},
    {WholeVmRun::CreateThenCopy,
     [](const CCommandLineManager&, const std::shared_ptr<VM>& source, const Names& n) -> std::shared_ptr<VM> {
         return CreateVMVBox(source, n.name);
     }},
};

// The target description of the kind out_host_type names. reportFailures:
// the ESXi source's form, which prints why no description was made;
// defaultOs: the system when out_vm_os is empty (null: left empty).
std::shared_ptr<VM> TargetFor(const CCommandLineManager& table, const std::shared_ptr<VM>& source, bool reportFailures,
                              const wchar_t* defaultOs)
{
    if (!source)
        return {};
    Names names{table.Value(L"out_vm_name"), table.Value(L"out_vm_path"), table.Value(L"out_vm_os"), reportFailures};
    if (defaultOs && names.os.empty())
        names.os = defaultOs;
    const Platform* target = FindPlatformByWord(table.Value(L"out_host_type"));
    // The description goes with the run that writes it.
    if (const TargetMaker* m = target ? target->wholeVm.In(kTargetMakers) : nullptr)
        return m->make(table, source, names);
    if (reportFailures)
        ConsoleOut(L"Unsupported host type!\n");
    return {};
}

} // namespace

bool CheckWholeVmTargetValues(const CCommandLineManager& table, WholeVmRun run)
{
    const TargetMaker* m = run.In(kTargetMakers);
    return m == nullptr || m->check == nullptr || m->check(table);
}

// Prints a different message for a failed listing and for a name that is not in it. In the second
// case sourceVm has been reset to null.
std::shared_ptr<VM> GetOutputMachineFromCLIESX(const CCommandLineManager& table,
                                               const std::shared_ptr<IVMConverter>& source,
                                               std::shared_ptr<VM>& sourceVm)
{
    const std::wstring inVmName = table.Value(L"in_vm_name");
    std::map<std::wstring, std::shared_ptr<VM>> list;
    if (!source || !source->GetVMListInfo(list)) {
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM") + L"\n");
        // Stays empty when there is no source or no error text; the log line is written in either
        // case.
        std::wstring text;
        if (source && source->GetLastError(text))
            ConsoleOut(Shown(text) + L"\n");
        report_error(LogLevel::Error, -1, "ERROR: CLI::GetOutputMachineFromCLIESX: Input get VMs error: %s",
                     dux_formats::WideToUtf8(text).c_str());
        return {};
    }
    sourceVm.reset();
    // Names may repeat under different keys; the first match in key order is taken.
    for (const auto& [key, vm] : list) {
        if (vm && vm->m_name == inVmName) {
            sourceVm = vm;
            break;
        }
    }
    if (!sourceVm) {
        ConsoleOut(L"Input VM not found!\n");
        return {};
    }
    return TargetFor(table, sourceVm, true, nullptr);
}

std::shared_ptr<VM> GetOutputMachineFromCLIHyperV(const CCommandLineManager& table,
                                                  const std::shared_ptr<IVMConverter>& source,
                                                  std::shared_ptr<VM>& sourceVm)
{
    const std::wstring inVmName = table.Value(L"in_vm_name");
    std::map<std::wstring, std::shared_ptr<VM>> list;
    if (source)
        source->GetVMListInfo(list);
    for (const auto& [key, vm] : list) {
        if (!vm || vm->m_name != inVmName)
            continue;
        // The listing leaves the details to the record's loader.
        if (auto* hv = dynamic_cast<VM_HyperV*>(vm.get()); hv && hv->m_detailsLoader)
            hv->m_detailsLoader();
        // The loop goes on after a match, so among equal names the last in key order is taken,
        // unlike in the ESXi form.
        sourceVm = vm;
    }
    return TargetFor(table, sourceVm, false, nullptr);
}

// The default system belongs to the source platform, not to the target, and may be null, which
// leaves the system empty.
std::shared_ptr<VM> GetOutputMachineFromCLI(const CCommandLineManager& table, const Platform& source,
                                            const std::shared_ptr<VM>& sourceVm)
{
    return TargetFor(table, sourceVm, false, source.wholeVmDefaultOs);
}

std::shared_ptr<VM> GetOutputMachineFromCLIProxmox(const CCommandLineManager& table,
                                                   const std::shared_ptr<VM>& sourceVm)
{
    return GetOutputMachineFromCLI(table, *FindPlatformByWord(L"proxmox"), sourceVm);
}

std::shared_ptr<VM> GetOutputMachineFromCLIKVM(const CCommandLineManager& table, const std::shared_ptr<VM>& sourceVm)
{
    return GetOutputMachineFromCLI(table, *FindPlatformByWord(L"ovirt"), sourceVm);
}

std::shared_ptr<VM> GetOutputMachineFromCLIVBox(const CCommandLineManager& table, const std::shared_ptr<VM>& sourceVm)
{
    return GetOutputMachineFromCLI(table, *FindPlatformByWord(L"vbox"), sourceVm);
}

} // namespace CLI
