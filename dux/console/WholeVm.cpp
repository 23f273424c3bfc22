// The whole-VM runs into VirtualBox, Proxmox, Hyper-V, ESXi and oVirt: when
// the target VM is created, which source disk goes to which target disk, and
// the run's result. Every step's failure counts: the run ends with the first
// non-zero status, whether later disks are still copied or not.
#include "dux/console/CliRecords.h"
#include "dux/console/CliRuns.h"
#include "dux/console/Console.h"
#include "dux/hosts/Platforms.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/endpoints/ESXIDisk.h"
#include "dux/endpoints/HyperVDisk.h"
#include "dux/texts/Error.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/OracleVBoxDisk.h"
#include "dux/endpoints/ProxmoxDisk.h"
#include "dux/texts/TextCodec.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <iterator>

using namespace VMConverter;

namespace {

// The stop signals of a whole-VM run: while it writes into a host, they end
// the copy under way at its next chunk instead of the program, so that the
// run removes or names what it made as after a failure; the program then
// ends by the signal. A signal the program ignores (nohup) stays ignored.
constexpr int kRunStops[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_runStop = 0;

void OnRunStop(int sig) { g_runStop = sig; }

class RunStopSignals {
public:
    RunStopSignals()
    {
        g_runStop = 0;
        for (size_t i = 0; i < std::size(kRunStops); ++i) {
            sigaction(kRunStops[i], nullptr, &m_before[i]);
            if (m_before[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction now = {};
            now.sa_handler = OnRunStop;
            sigemptyset(&now.sa_mask);
            now.sa_flags = SA_RESTART;
            sigaction(kRunStops[i], &now, nullptr);
        }
    }
    RunStopSignals(const RunStopSignals&) = delete;
    RunStopSignals& operator=(const RunStopSignals&) = delete;
    // The handlers before; a signal that came ends the program by it.
    ~RunStopSignals()
    {
        for (size_t i = 0; i < std::size(kRunStops); ++i)
            sigaction(kRunStops[i], &m_before[i], nullptr);
        if (const int sig = g_runStop; sig != 0) {
            g_runStop = 0;
            ConsoleOut(L"The run was stopped by a signal.\n");
            nbl_logger::LogStopSignal(sig);
            raise(sig);
        }
    }

private:
    struct sigaction m_before[std::size(kRunStops)] = {};
};

struct Pair {
    std::wstring pathInput;
    std::wstring pathOutput;
    ImageFileType imageType = IMAGE_TYPE_UNKNOWN;
    bool bootable = false;
};

// The first non-zero status of a run.
struct Outcome {
    int status = 0;
    void Add(int s)
    {
        if (status == 0)
            status = s;
    }
};

// The failure's line, then the endpoint's reason.
void PrintCreateImageFailed(const std::wstring& path, const dux::Error& failure)
{
    ConsoleErr(L"Error creating output Image " + Shown(path) + L"\t Error code = " + std::to_wstring(failure.Code()) +
               L"\n" + dux::ShowError(L"", failure));
}

// The target's refusal of a new VM: the message, then the host's reason
// where it gave one.
void PrintCreateFailed(const std::wstring& message, IVMConverter* target)
{
    std::wstring reason;
    if (target && target->GetLastError(reason) && !reason.empty()) {
        ConsoleErr(dux::ShowError(message, dux::Error(-1, reason)));
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: %s",
                     dux::LogText(L"new VM", dux::Error(-1, reason)).c_str());
    } else if (!message.empty()) {
        ConsoleErr(message + L"\n");
    }
}

// Opens the source disk of the pair; a disk that does not open counts as a
// failed copy of the pair (reported as the copy reports its outcome).
std::shared_ptr<IDisk> OpenSource(const std::shared_ptr<IVMConverter>& source, const std::shared_ptr<VM>& sourceVm,
                                  const std::wstring& path, int& status)
{
    auto endpoint = MakeSourceEndpoint(source, sourceVm);
    const dux::Error failure =
        endpoint ? endpoint->CreateInputImage(path, nullptr) : dux::Error(-1, L"no endpoint opens " + path);
    status = failure.Code();
    if (failure) {
        ConsoleOut(dux::ShowError(L"", failure));
        CLI::PrintResultToLog(status);
        return {};
    }
    return endpoint;
}

std::shared_ptr<HardDisk> DiskAt(const std::shared_ptr<VM>& vm, size_t i)
{
    return vm && i < vm->m_disks.size() ? vm->m_disks[i] : nullptr;
}

// The source and target disk pairs, one per source disk that has a target.
template <typename Make>
std::vector<Pair> Pairs(const std::shared_ptr<VM>& sourceVm, const std::shared_ptr<VM>& targetVm, Make make)
{
    std::vector<Pair> pairs;
    if (!sourceVm)
        return pairs;
    for (size_t i = 0; i < sourceVm->m_disks.size(); ++i) {
        auto from = DiskAt(sourceVm, i);
        auto to = DiskAt(targetVm, i);
        if (from && to)
            pairs.push_back(make(*from, to));
    }
    return pairs;
}

// A VirtualBox medium whose copy failed has been deleted by its endpoint;
// one that the service kept is named.
void ReportUnfinishedMedium(IDisk& output, const std::wstring& name)
{
    auto* medium = dynamic_cast<OracleVBoxDisk*>(&output);
    if (medium == nullptr)
        return;
    if (medium->LeftBehind().empty()) {
        ConsoleOut(L"The unfinished disk " + Shown(name) + L" was removed from the VirtualBox host.\n");
        return;
    }
    ConsoleOut(L"The unfinished disk " + Shown(medium->LeftBehind()) +
               L" could not be removed from the VirtualBox host; it is incomplete and should be removed by hand.\n");
}

// Copies each pair into a new output of makeOutput; a failed copy does not
// stop the run, an output image that is not made does (11, stopped set).
template <typename MakeOutput>
int CopyPairs(const std::vector<Pair>& pairs, const std::shared_ptr<IVMConverter>& source,
              const std::shared_ptr<VM>& sourceVm, bool& stopped, MakeOutput makeOutput)
{
    Outcome outcome;
    for (auto pair : pairs) {
        if (ConsoleStopRequested()) {
            outcome.Add(ImageStatus::WriteFailed);
            break;
        }
        int status = 0;
        auto input = OpenSource(source, sourceVm, pair.pathInput, status);
        if (!input) {
            outcome.Add(status);
            continue;
        }
        std::shared_ptr<IDisk> output = makeOutput();
        if (const dux::Error failure =
                output->CreateOutputImage(pair.pathOutput, input->GetSectorCount(), pair.imageType, nullptr)) {
            PrintCreateImageFailed(pair.pathOutput, failure);
            stopped = true;
            outcome.Add(11);
            return outcome.status;
        }
        const int copied = ConsoleCopyImage(*input, *output, false);
        if (copied != 0)
            ReportUnfinishedMedium(*output, pair.pathOutput);
        outcome.Add(copied);
    }
    return outcome.status;
}

// The target VM got a free name, as one of the asked name exists.
void SayRenamed(const VM& vm)
{
    report_error(LogLevel::Warning, -1,
                 "WARNING: RunConsole: Machine renamed to %s, because machine with entered name already exists.",
                 dux_formats::WideToUtf8(vm.m_name).c_str());
    ConsoleOut(L"Machine renamed to " + Shown(vm.m_name) + L", because machine with entered name already exists.\n");
}

int IntoVBox(const Platform& sourceHost, const std::shared_ptr<IVMConverter>& source,
             const std::shared_ptr<IVMConverter>& target, const std::shared_ptr<VM>& sourceVm,
             const std::shared_ptr<VM>& targetVm)
{
    auto* vbox = dynamic_cast<OracleVBoxConverter*>(target.get());
    if (EnsureUniqueVMName(target, targetVm))
        SayRenamed(*targetVm);
    std::wstring id;
    if (!target->CreateVM(targetVm, id)) {
        CLI::PrintVMFailed();
        PrintCreateFailed(L"", target.get());
        return 7;
    }
    auto pairs = Pairs(sourceVm, targetVm, [&](const HardDisk& from, const std::shared_ptr<HardDisk>& to) {
        Pair p;
        if (sourceHost.readsDisksByName) {
            p.pathInput = GetNameAfterLastSlash(from.m_path);
            p.pathOutput = to->m_path;
        } else {
            p.pathInput = from.m_path;
            p.pathOutput = GetNameAfterLastSlash(to->m_path);
        }
        p.imageType = from.m_provisioning == 2 ? IMAGE_TYPE_VDI_GROWABLE : IMAGE_TYPE_VDI_PREALLOCATED;
        p.bootable = to->m_isOsDisk;
        return p;
    });
    // The media go to the machine just created (its id; its name when the
    // service gave none), whatever the source VM was called.
    const std::wstring machine = id.empty() ? targetVm->m_name : id;
    bool stopped = false;
    int status = CopyPairs(pairs, source, sourceVm, stopped,
                           [&] { return std::make_shared<OracleVBoxDisk>(vbox, machine, targetVm.get()); });
    if (vbox && !stopped)
        vbox->CloseIO();
    if (status != 0) {
        // The service keeps the machine: it is named with what it lacks.
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: VM %s left without all its disks",
                     dux_formats::WideToUtf8(targetVm->m_name).c_str());
        ConsoleOut(L"The virtual machine " + Shown(targetVm->m_name) +
                   L" is left on the VirtualBox host without all of its " + std::to_wstring(pairs.size()) +
                   L" disks holding their source; it is incomplete and should be removed by hand.\n");
    }
    return status;
}

int IntoProxmox(const std::shared_ptr<IVMConverter>& source, const std::shared_ptr<IVMConverter>& target,
                const std::shared_ptr<VM>& sourceVm, const std::shared_ptr<VM>& targetVm)
{
    auto* proxmox = dynamic_cast<ProxmoxConverter*>(target.get());
    auto* description = dynamic_cast<CLI::ProxmoxTarget*>(targetVm.get());
    std::wstring id;
    if (!proxmox || !description || !target->CreateVM(targetVm, id)) {
        CLI::PrintVMFailed();
        PrintCreateFailed(L"", target.get());
        return 7;
    }
    proxmox->UpdateDiskPaths(*description);
    const std::wstring& fileType = description->m_fileType;
    const ImageFileType type = fileType.find(L"ft_qcow2_v3") != std::wstring::npos ? IMAGE_TYPE_QCOW2_V3
                               : fileType.find(L"ft_qcow2") != std::wstring::npos  ? IMAGE_TYPE_QCOW2_V2
                                                                                   : IMAGE_TYPE_RAW_KVM;
    auto pairs = Pairs(sourceVm, targetVm, [&](const HardDisk& from, const std::shared_ptr<HardDisk>& to) {
        return Pair{from.m_path, to->m_path, type, to->m_isOsDisk};
    });
    bool stopped = false;
    const int status = CopyPairs(pairs, source, sourceVm, stopped, [&] {
        return std::make_shared<ProxmoxDisk>(proxmox, targetVm.get(), targetVm->m_shrinkDisks, fileType);
    });
    if (status != 0) {
        // A VM with disks that do not hold their source is not left behind.
        if (proxmox->RemoveVM(*description)) {
            report_error(LogLevel::Info, -1, "INFO: RunConsole: Removed the unfinished VM %s",
                         dux_formats::WideToUtf8(id).c_str());
            ConsoleOut(L"The unfinished virtual machine " + Shown(id) + L" (" + Shown(targetVm->m_name) +
                       L") was removed from the Proxmox node with its volumes.\n");
        } else {
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: Could not remove the unfinished VM %s",
                         dux_formats::WideToUtf8(id).c_str());
            ConsoleOut(L"The unfinished virtual machine " + Shown(id) + L" (" + Shown(targetVm->m_name) +
                       L") could not be removed from the Proxmox node; not all of its " +
                       std::to_wstring(pairs.size()) +
                       L" disks hold their source, and it should be removed by hand.\n");
        }
    }
    return status;
}

// The disk files a Hyper-V run wrote before it failed or was stopped: the VM
// is not made, and each file is deleted, or named when it cannot be.
void RemoveUnfinishedHyperVDisks(const std::vector<std::wstring>& files, const std::wstring& name, size_t disks)
{
    std::vector<std::wstring> kept;
    for (const std::wstring& file : files) {
        // A failed copy has deleted its own output already.
        const bool gone = DeleteFileA(dux_formats::WideToUtf8(file).c_str()) ||
                          GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
        if (gone) {
            report_error(LogLevel::Info, -1, "INFO: RunConsole: Removed the unfinished disk %s",
                         dux_formats::WideToUtf8(file).c_str());
            continue;
        }
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Could not remove the unfinished disk %s - %u",
                     dux_formats::WideToUtf8(file).c_str(), unsigned(GetLastError()));
        kept.push_back(file);
    }
    std::wstring text = L"The virtual machine " + Shown(name) + L" was not made on the Hyper-V host";
    if (files.empty())
        text += L"; none of its " + std::to_wstring(disks) + L" disks was written.\n";
    else if (kept.empty())
        text += L"; the " + std::to_wstring(files.size()) + L" disk files written for it were removed.\n";
    else {
        text += L"; these disk files written for it could not be removed and should be removed by hand:";
        for (const std::wstring& file : kept)
            text += L" " + Shown(file);
        text += L".\n";
    }
    ConsoleOut(text);
}

int IntoHyperV(const Platform& sourceHost, const std::shared_ptr<IVMConverter>& source,
               const std::shared_ptr<IVMConverter>& target, const std::shared_ptr<VM>& sourceVm,
               const std::shared_ptr<VM>& targetVm)
{
    // A name that exists on the host is replaced by a free one, the VM's
    // folder with it.
    if (const std::wstring asked = targetVm->m_name; EnsureUniqueVMName(target, targetVm)) {
        const std::wstring unique = targetVm->m_name;
        targetVm->m_name = asked;
        RenameHyperVVm(*targetVm, unique);
        SayRenamed(*targetVm);
    }
    auto pairs = Pairs(sourceVm, targetVm, [&](const HardDisk& from, const std::shared_ptr<HardDisk>& to) {
        return Pair{from.m_path, to->m_path, CLI::GetImageType(to), to->m_isOsDisk};
    });
    // Sources that stop at the first failed disk (the others write the rest).
    const bool stopAtFailure = sourceHost.stopsAtFailedDisk;
    Outcome outcome;
    std::vector<std::wstring> written; // the files made, whole or not
    auto unfinished = [&](int status) {
        RemoveUnfinishedHyperVDisks(written, targetVm->m_name, pairs.size());
        return status;
    };
    for (auto& pair : pairs) {
        if (ConsoleStopRequested())
            break;
        int status = 0;
        auto input = OpenSource(source, sourceVm, pair.pathInput, status);
        if (!input) {
            if (stopAtFailure) {
                report_error(LogLevel::Error, -1, "ERROR: RunConsole: error converting disk");
                ConsoleErr(L"error converting disk\n");
                return unfinished(outcome.status != 0 ? outcome.status : 16);
            }
            outcome.Add(status);
            continue;
        }
        HyperVDisk output(target.get(), pair.pathOutput, targetVm.get(), nullptr);
        if (const dux::Error failure =
                output.CreateOutputImage(pair.pathOutput, input->GetSectorCount(), pair.imageType, nullptr)) {
            if (!output.RemotePath().empty())
                written.push_back(output.RemotePath());
            if (stopAtFailure) {
                report_error(LogLevel::Error, -1, "ERROR: RunConsole: error creating output image. %s",
                             dux::LogText(L"", failure).c_str());
                ConsoleErr(L"error creating output image\n" + dux::ShowError(L"", failure));
                return unfinished(outcome.status != 0 ? outcome.status : 11);
            }
            PrintCreateImageFailed(pair.pathOutput, failure);
            outcome.Add(11);
            continue;
        }
        written.push_back(output.RemotePath());
        int copied = ConsoleCopyImage(*input, output, false);
        if (copied != 0 && stopAtFailure) {
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: error converting disk");
            ConsoleErr(L"error converting disk\n");
            return unfinished(outcome.status != 0 ? outcome.status : 16);
        }
        outcome.Add(copied);
    }
    if (ConsoleStopRequested())
        outcome.Add(ImageStatus::WriteFailed);
    // The VM is made once all of its disks are written, never with a part.
    if (outcome.status != 0)
        return unfinished(outcome.status);
    std::wstring id;
    if (!target->CreateVM(targetVm, id)) {
        CLI::PrintVMFailed();
        PrintCreateFailed(L"", target.get());
        // The disks are whole: they stay, named, for a VM made by hand.
        std::wstring text = L"The disk files written for " + Shown(targetVm->m_name) + L" stay on the host:";
        for (const std::wstring& file : written)
            text += L" " + Shown(file);
        ConsoleOut(text + L".\n");
        outcome.Add(7);
    }
    return outcome.status;
}

// A run that did not copy every disk takes the VM it made off the host, or
// names it and what it lacks when the host keeps it.
void RemoveUnfinishedEsxVm(const std::shared_ptr<IVMConverter>& target, const std::wstring& key,
                           const std::wstring& name, size_t disks)
{
    auto* esx = dynamic_cast<ESXIConverter*>(target.get());
    if (esx != nullptr && esx->DeleteVM(key)) {
        report_error(LogLevel::Info, -1, "INFO: RunConsole: Removed the unfinished VM %s",
                     dux_formats::WideToUtf8(key).c_str());
        ConsoleOut(L"The unfinished virtual machine " + Shown(name) + L" was removed from the host.\n");
        return;
    }
    std::wstring reason;
    if (target)
        target->GetLastError(reason);
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: Could not remove the unfinished VM %s - %s",
                 dux_formats::WideToUtf8(key).c_str(), dux_formats::WideToUtf8(reason).c_str());
    ConsoleOut(L"The unfinished virtual machine " + Shown(name) + L" could not be removed from the host" +
               (reason.empty() ? L"" : L" (" + Shown(reason) + L")") + L"; not all of its " + std::to_wstring(disks) +
               L" disks hold their source, and it should be removed by hand.\n");
}

int IntoEsx(const Platform& sourceHost, const std::shared_ptr<IVMConverter>& source,
            const std::shared_ptr<IVMConverter>& target, const std::shared_ptr<VM>& sourceVm,
            std::shared_ptr<VM> targetVm)
{
    std::vector<std::pair<std::wstring, bool>> remembered;
    for (const auto& disk : targetVm->m_disks)
        if (disk)
            remembered.emplace_back(disk->m_path, disk->m_isOsDisk);

    std::vector<std::shared_ptr<Host>> hosts;
    target->GetHostListInfo(hosts);
    if (auto* esx = dynamic_cast<VM_ESX*>(targetVm.get()); esx && !hosts.empty() && hosts.front()) {
        esx->m_location = hosts.front()->m_name;
        if (auto* host = dynamic_cast<HostESX*>(hosts.front().get())) {
            esx->m_morDatacenter = host->m_morDatacenter;
            esx->m_morComputeResource = host->m_morComputeResource;
            esx->m_morHost = host->m_morHost;
        }
    }
    std::wstring key;
    if (!target->CreateVM(targetVm, key)) {
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Create VM error");
        PrintCreateFailed(L"Create VM error", target.get());
        return -1;
    }
    std::map<std::wstring, std::shared_ptr<VM>> list;
    if (!target->GetVMListInfo(list)) {
        std::wstring text;
        target->GetLastError(text);
        report_error(LogLevel::Warning, -1, "WARNING: RunConsole: GetVMListInfo is fail - %s",
                     dux_formats::WideToUtf8(text).c_str());
    }
    if (auto found = list.find(key); found != list.end() && found->second)
        targetVm = found->second;
    else
        report_error(LogLevel::Warning, -1, "WARNING: RunConsole: Error found vm");

    Outcome outcome;
    const size_t count = sourceVm ? std::min(sourceVm->m_disks.size(), remembered.size()) : 0;
    for (size_t i = 0; i < count; ++i) {
        if (ConsoleStopRequested()) {
            outcome.Add(ImageStatus::WriteFailed);
            break;
        }
        if (!sourceVm->m_disks[i])
            continue;
        Pair pair{sourceVm->m_disks[i]->m_path, remembered[i].first, IMAGE_TYPE_UNKNOWN, remembered[i].second};
        int status = 0;
        auto input = OpenSource(source, sourceVm, pair.pathInput, status);
        if (!input) {
            outcome.Add(status);
            continue;
        }
        ESXIDisk output(target.get(), key, dynamic_cast<VM_ESX*>(targetVm.get()));
        if (const dux::Error failure =
                output.CreateOutputImage(pair.pathOutput, input->GetSectorCount(), pair.imageType, nullptr)) {
            PrintCreateImageFailed(pair.pathOutput, failure);
            outcome.Add(failure.Code());
            continue;
        }
        outcome.Add(ConsoleCopyImage(*input, output, false));
    }
    if (outcome.status != 0)
        RemoveUnfinishedEsxVm(target, key, targetVm ? targetVm->m_name : key, remembered.size());
    if (sourceHost.disconnectsTarget)
        target->Disconnection();
    return outcome.status;
}

// How each kind of whole-VM run writes the VM to its target.
struct WholeVmWriter {
    WholeVmRun run;
    int (*write)(const Platform& sourceHost, const std::shared_ptr<IVMConverter>& source,
                 const std::shared_ptr<IVMConverter>& target, const std::shared_ptr<VM>& sourceVm,
                 const std::shared_ptr<VM>& targetVm);
};

const WholeVmWriter kWriters[] = {
    {WholeVmRun::CreateThenCopy, IntoVBox},
    {WholeVmRun::CreateWithPaths,
     [](const Platform&, const std::shared_ptr<IVMConverter>& source, const std::shared_ptr<IVMConverter>& target,
        const std::shared_ptr<VM>& sourceVm,
        const std::shared_ptr<VM>& targetVm) { return IntoProxmox(source, target, sourceVm, targetVm); }},
    {WholeVmRun::CopyThenCreate, IntoHyperV},
    {WholeVmRun::CreateThenRelist,
     [](const Platform& sourceHost, const std::shared_ptr<IVMConverter>& source,
        const std::shared_ptr<IVMConverter>& target, const std::shared_ptr<VM>& sourceVm,
        const std::shared_ptr<VM>& targetVm) { return IntoEsx(sourceHost, source, target, sourceVm, targetVm); }},
    {WholeVmRun::Upload,
     [](const Platform&, const std::shared_ptr<IVMConverter>& source, const std::shared_ptr<IVMConverter>& target,
        const std::shared_ptr<VM>& sourceVm, const std::shared_ptr<VM>& targetVm) {
         return CLI::ProcessConversion(source, std::dynamic_pointer_cast<KVMConverter>(target), sourceVm, targetVm);
     }},
};

} // namespace

bool ConsoleStopRequested() { return g_runStop != 0; }

int RunWholeVm(const Platform& sourceHost, const Platform& targetHost, const std::shared_ptr<IVMConverter>& source,
               const std::shared_ptr<IVMConverter>& target, const std::shared_ptr<VM>& sourceVm,
               std::shared_ptr<VM> targetVm)
{
    RunStopSignals stops;
    if (!targetVm) {
        CLI::PrintVMFailed();
        return 11;
    }
    // Nothing is written to a place the host lacks.
    if (target && !target->CheckTargetPlace(*targetVm)) {
        PrintCreateFailed(L"The target host has no place for the new virtual machine", target.get());
        return 11;
    }
    if (sourceVm)
        if (const std::wstring line = UnstatedBootDiskLine(*sourceVm); !line.empty()) {
            report_error(LogLevel::Info, -1, "INFO: RunConsole: %s", dux_formats::WideToUtf8(line).c_str());
            ConsoleOut(line + L"\n");
        }
    if (const WholeVmWriter* w = targetHost.wholeVm.In(kWriters))
        return w->write(sourceHost, source, target, sourceVm, targetVm);
    // Every other pair is refused before anything is connected.
    ConsoleOut(L"A whole virtual machine cannot be converted to this target host type.\n");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: No whole-VM run for this target host type");
    return -1;
}
