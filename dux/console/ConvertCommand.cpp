// The convert command: the source, the output type, the target, then the
// output image and the copy, or the whole-VM run.
#include "dux/console/Console.h"

#include "dux/console/CliMachine.h"
#include "dux/console/CliRecords.h"
#include "dux/console/CliRuns.h"
#include "dux/console/ConsoleTexts.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/endpoints/ESXIDisk.h"
#include "dux/endpoints/HyperVDisk.h"
#include "dux/endpoints/ProxmoxDisk.h"
#include "dux/console/PhysicalSource.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/hosts/Platforms.h"
#include "dux/wizard/DiskCopy.h"
#include "dux/texts/LanguageManager.h"

#include <memory>

namespace {

std::string Narrow(const std::wstring& text) { return dux_formats::WideToUtf8(text); }

void PhraseAndUsage(const char* id)
{
    ConsoleOut(Phrase(id) + L"\n");
    PrintUsage();
}

struct Source {
    std::shared_ptr<IDisk> endpoint;
    std::wstring path;
    bool local = false;
};

// The source on this machine: a physical drive, a volume or an image file.
// The prefixes are compared without regard to case; the path itself is kept
// as given, for the file system tells names apart by case.
int OpenLocalSource(const std::wstring& given, Source& source)
{
    static const std::wstring kDrive = L"\\\\?\\physicaldrive";
    static const std::wstring kVolume = L"\\\\?\\volume{";
    std::wstring lower = LowerAscii(given);
    if (lower.compare(0, kDrive.size(), kDrive) == 0) {
        std::wstring rest = given.substr(kDrive.size());
        uint32_t number = 0;
        for (size_t i = 0; i < rest.size() && rest[i] >= L'0' && rest[i] <= L'9' && number < 100000000; ++i)
            number = number * 10 + uint32_t(rest[i] - L'0');
        auto info = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
        info->InitDisks();
        auto disk = info->disks.find(number);
        if (disk == info->disks.end() || !disk->second) {
            ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM_DISK") + L" " + std::to_wstring(number) + L"\n");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: Don't found disk - %d", int(number));
            return -1;
        }
        for (auto& [name, volume] : disk->second->volumes)
            if (volume)
                volume->selected = 1;
        source.path = std::to_wstring(number);
        source.endpoint = MakePhysicalSource(info, true);
    } else if (lower.compare(0, kVolume.size(), kVolume) == 0) {
        auto info = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
        info->InitDisks();
        bool found = false;
        for (auto& [number, disk] : info->disks) {
            if (!disk)
                continue;
            for (auto& [name, volume] : disk->volumes) {
                if (volume && EqualsNoCase(name, given)) {
                    volume->selected = 1;
                    source.path = std::to_wstring(number);
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
        if (!found) {
            ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM_VOLUME") + L" " + given + L"\n");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: Don't found volume %s", Narrow(given).c_str());
            return -1;
        }
        source.endpoint = MakePhysicalSource(info, false);
    } else {
        source.path = given;
        source.local = true;
        source.endpoint = std::make_shared<LocalDisk>(nullptr);
    }
    if (!source.endpoint) {
        ConsoleOut(L"Physical disk sources are not available in this build of the console.\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: no physical disk source in this build");
        return -1;
    }
    return 0;
}

// The phrase, then the converter's last error when it has one, each on a
// line; the error text (empty when none).
std::wstring PrintFailure(const char* phrase, VMConverter::IVMConverter& converter)
{
    ConsoleOut(Phrase(phrase) + L"\n");
    std::wstring text;
    // The reason is often a host's text: it is printed as one line.
    if (converter.GetLastError(text))
        ConsoleOut(nbl_logger::EscapeControls(text) + L"\n");
    return text;
}

// Connects one side ("in" or "out") of the command to the host of its row;
// the row's log line of the side takes the address and the error text (null:
// no log line). -1 after the report.
int ConnectSide(const CCommandLineManager& table, bool input, const Platform& host,
                std::shared_ptr<VMConverter::IVMConverter>& converter)
{
    const std::wstring prefix = input ? L"in" : L"out";
    const char* logFormat = host.connectLog[input ? 0 : 1];
    const std::wstring address = table.Value(prefix + L"_host_address");
    converter = host.makeConverter ? host.makeConverter() : nullptr;
    std::shared_ptr<VMConverter::Connect> record;
    if (host.makeConnect)
        record =
            host.makeConnect(address, table.Value(prefix + L"_host_username"), table.Value(prefix + L"_host_password"));
    if (converter && converter->Connection(record))
        return 0;
    std::wstring text = converter ? PrintFailure("IDS_IMAGE_CONVERTER_ERROR_CONNECT", *converter) : std::wstring();
    if (logFormat)
        report_error(LogLevel::Error, -1, logFormat, Narrow(address).c_str(), Narrow(text).c_str());
    return -1;
}

// Lists the converter's VMs; -1 after the listing failure report.
int ListVms(VMConverter::IVMConverter& converter, std::map<std::wstring, std::shared_ptr<VMConverter::VM>>& list,
            const char* logFormat)
{
    if (converter.GetVMListInfo(list))
        return 0;
    std::wstring text = PrintFailure("IDS_IMAGE_CONVERTER_ERROR_PARAM", converter);
    report_error(LogLevel::Error, -1, logFormat, Narrow(text).c_str());
    return -1;
}

// A line on standard output that is also the log's error line.
int PrintAndLog(const std::wstring& text)
{
    ConsoleOut(text + L"\n");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: %s", Narrow(text).c_str());
    return -1;
}

} // namespace

int RunConvert(const CCommandLineManager& table)
{
    InstallEsxiPlatform();
    const std::wstring inFileName = table.Value(L"in_file_name");
    const std::wstring inVmName = table.Value(L"in_vm_name");
    const std::wstring inHostText = table.Value(L"in_host_type");
    const std::wstring outHostText = table.Value(L"out_host_type");
    const HostType inHost = ParseHostType(inHostText);
    const HostType outHost = ParseHostType(outHostText);

    // 1. Mode.
    const bool wholeVm = !inVmName.empty() && inFileName.empty();
    const bool proxmoxWithoutVm = inVmName.empty() && outHost == HostType::Proxmox;
    if (!wholeVm && inFileName.empty()) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_FILE_NAME");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter does not finded in_file_name");
        return -1;
    }
    // Refusals that need no host: nothing would be transferred.
    if (!wholeVm && outHost == HostType::Vbox) {
        ConsoleOut(L"Not implemented.VBox supports only VM-to-VM conversions.\n");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Not implemented. VBox supports only VM-to-VM conversions.");
        return -1;
    }
    if (!wholeVm && outHost == HostType::Ovirt) {
        ConsoleOut(L"Not implemented.oVirt supports only VM-to-VM conversions.\n");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Not implemented. oVirt supports only VM-to-VM conversions.");
        return -1;
    }
    if (wholeVm && inHost == HostType::Local) {
        // A whole VM needs a hypervisor source; a local source is one file.
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_FILE_NAME");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: A whole VM cannot come from a local source");
        return -1;
    }
    if (wholeVm && outHost == HostType::Local) {
        ConsoleOut(L"A whole virtual machine cannot be written to a local target.\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: A whole VM cannot go to a local target");
        return -1;
    }
    if (outHost == HostType::Proxmox) {
        // The VM id is read for a new VM only; the shrink flag always.
        if (!wholeVm) {
            bool shrink = true;
            if (!CLI::ParseShrinkFlag(table.Value(L"shrink_out_disks"), shrink)) {
                ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM") + L" shrink_out_disks\n");
                report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter shrink_out_disks");
                return -1;
            }
        } else if (!CLI::CheckProxmoxTargetValues(table)) {
            return -1;
        }
    }

    // 2, 3. Source.
    Source source;
    std::shared_ptr<VMConverter::IVMConverter> sourceConverter;
    std::shared_ptr<VMConverter::VM> sourceVm, targetVm;
    const Platform* inRow = FindPlatform(inHost);
    const ConsoleSource sourceKind = inRow ? inRow->consoleSource : ConsoleSource::None;
    if (sourceKind == ConsoleSource::None) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_HOST_TYPE");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Invalid parameters in_host_type does not finded local or win or esx");
        return -1;
    }
    if (sourceKind == ConsoleSource::LocalPath) {
        if (int status = OpenLocalSource(inFileName, source); status != 0)
            return status;
    } else if (ConnectSide(table, true, *inRow, sourceConverter)) {
        return -1;
    } else if (sourceKind == ConsoleSource::DiskOfVm) {
        if (wholeVm) {
            targetVm = CLI::GetOutputMachineFromCLIESX(table, sourceConverter, sourceVm);
            if (!targetVm) {
                ConsoleErr(L"can not create a virtual machine\n");
                return -1;
            }
        } else {
            std::map<std::wstring, std::shared_ptr<VMConverter::VM>> list;
            if (ListVms(*sourceConverter, list, "ERROR: RunConsole: Input get vms error. %s"))
                return -1;
            std::wstring key;
            for (const auto& [id, vm] : list) {
                if (!vm || vm->getType() != inRow->records)
                    continue;
                for (const auto& disk : vm->m_disks)
                    if (disk && disk->m_path == inFileName) {
                        key = id;
                        sourceVm = vm;
                        break;
                    }
                if (sourceVm)
                    break;
            }
            if (!sourceVm) {
                ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM") + L"\n");
                report_error(LogLevel::Error, -1, "ERROR: RunConsole: Unable to find key for disk %s.",
                             Narrow(inFileName).c_str());
                return -1;
            }
            source.path = inFileName;
            source.endpoint = inRow->vmEndpoint(sourceConverter, key, sourceVm);
        }
    } else if (sourceKind == ConsoleSource::HostPath) {
        if (wholeVm) {
            targetVm = CLI::GetOutputMachineFromCLIHyperV(table, sourceConverter, sourceVm);
            if (!targetVm) {
                ConsoleErr(L"can not create a virtual machine\n");
                return -1;
            }
        } else {
            source.path = inFileName;
            source.endpoint = inRow->hostEndpoint(sourceConverter);
        }
    } else {
        std::map<std::wstring, std::shared_ptr<VMConverter::VM>> list;
        if (ListVms(*sourceConverter, list, "ERROR: RunConsole: Input get vms error. %s"))
            return -1;
        for (const auto& [id, vm] : list)
            if (vm && vm->m_name == inVmName) {
                sourceVm = vm;
                break;
            }
        if (!sourceVm) {
            std::wstring text = L"The virtual machine " + inVmName + L" name is invalid ";
            ConsoleOut(text);
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: %s", Narrow(text).c_str());
            return -1;
        }
        if (wholeVm) {
            targetVm = CLI::GetOutputMachineFromCLI(table, *inRow, sourceVm);
            if (!targetVm) {
                ConsoleErr(L"can not create Virtual Machine\n");
                report_error(LogLevel::Error, -1, "ERROR: RunConsole: can not create Virtual Machine");
                return -1;
            }
        } else {
            // The disk is the one whose name or path is in_file_name exactly: a
            // part of a name (disk-1 of disk-10) names no disk.
            std::vector<std::wstring> matches;
            for (const auto& disk : sourceVm->m_disks)
                if (disk && (disk->m_fileName == inFileName || disk->m_path == inFileName))
                    matches.push_back(disk->m_path);
            if (matches.size() != 1) {
                return PrintAndLog(matches.empty()
                                       ? L"The disk " + inFileName + L" is not found "
                                       : L"The disk " + inFileName + L" names " + std::to_wstring(matches.size()) +
                                             L" disks of the virtual machine");
            }
            source.path = matches.front();
            source.endpoint = MakeSourceEndpoint(sourceConverter, sourceVm);
        }
    }

    // 4. Open the source.
    if (!wholeVm) {
        if (int32_t status = source.endpoint->CreateInputImage(source.path, nullptr); status != 0) {
            ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_OPEN_IMAGE") + L" " + std::to_wstring(status) + L"\n");
            std::wstring text;
            if (source.endpoint->GetErrorText(text))
                ConsoleOut(L" " + text + L"\n");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: Error create input image - %d", status);
            return -1;
        }
    }

    // 5, 6. Output file type.
    const std::wstring fileType = table.Value(L"out_file_type");
    if (fileType.empty() && !wholeVm) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_FILE_TYPE");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter does not finded out_file_type");
        return -1;
    }
    ImageFileType imageType = ParseOutputFileType(fileType);
    if (imageType == IMAGE_TYPE_VMDK_ESX_THIN && outHost != HostType::Esx) {
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_SUPPORT_ESX") + L"\n");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Thin-provisioned disks are supported only on VMware ESXi Server. Create "
                     "convertation with output to the ESXi.");
        return -1;
    }
    auto invalidType = [&] {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid output file type - %s", Narrow(fileType).c_str());
        return -1;
    };
    if (imageType == IMAGE_TYPE_UNKNOWN && !wholeVm && !proxmoxWithoutVm)
        return invalidType();

    std::wstring outFileName = table.Value(L"out_file_name");
    auto requireOutFileName = [&] {
        if (!outFileName.empty())
            return true;
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_FILE_NAME");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter does not finded out_file_name");
        return false;
    };

    // 7. Target.
    std::shared_ptr<IDisk> target;
    std::shared_ptr<VMConverter::IVMConverter> targetConverter;
    std::shared_ptr<VMConverter::VM> receivingVm;
    const Platform* outRow = FindPlatform(outHost);
    const ConsoleTarget targetKind = outRow ? outRow->consoleTarget : ConsoleTarget::None;
    if (!outRow) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_HOST_TYPE");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Invalid parameters out_host_type does not finded local or win or esx");
        return -1;
    }
    if (targetKind == ConsoleTarget::LocalPath) {
        target = std::make_shared<LocalDisk>(nullptr);
    } else if (ConnectSide(table, false, *outRow, targetConverter)) {
        return -1;
    } else if (wholeVm) {
        // The whole-VM run makes its own endpoints.
    } else if (targetKind == ConsoleTarget::NewDiskOfVm) {
        if (!requireOutFileName())
            return -1;
        auto disk = std::make_shared<VMConverter::HardDiskESX>();
        disk->m_path = outFileName;
        disk->m_controllerKey = VMConverter::HardDiskESX::kAnyPlace;
        disk->m_unitNumber = 10;
        disk->m_capacity = uint64_t(source.endpoint->GetSectorSize()) * source.endpoint->GetSectorCount();
        if (imageType == IMAGE_TYPE_VMDK_ESX_THIN)
            disk->m_provisioning = 2;
        else if (imageType == IMAGE_TYPE_VMDK_ESX_PREALLOCATED)
            disk->m_provisioning = 1;
        else
            return invalidType();
        const std::wstring outVmName = table.Value(L"out_vm_name");
        if (outVmName.empty()) {
            PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_VM_NAME");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter did not find out_vm_name");
            return -1;
        }
        std::map<std::wstring, std::shared_ptr<VMConverter::VM>> list;
        if (ListVms(*targetConverter, list, "ERROR: RunConsole: Output get VMs error. %s"))
            return -1;
        std::wstring key;
        for (const auto& [id, vm] : list)
            if (vm && vm->m_name == outVmName && vm->getType() == outRow->records) {
                key = id;
                receivingVm = vm;
                break;
            }
        if (!receivingVm) {
            ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM") + L"\n");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: VM  %s not found", Narrow(outVmName).c_str());
            return -1;
        }
        if (!targetConverter->AddVirtualDisk(key, disk, true)) {
            std::wstring text = PrintFailure("IDS_IMAGE_CONVERTER_USERLOG_ERROR_ATTACH", *targetConverter);
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: Add disk error. %s", Narrow(text).c_str());
            return -1;
        }
        // The converter may have placed the disk under another name.
        outFileName = disk->m_path;
        target = outRow->vmEndpoint(targetConverter, key, receivingVm);
    } else if (targetKind == ConsoleTarget::HostPath) {
        target = outRow->hostEndpoint(targetConverter);
    } else if (targetKind == ConsoleTarget::DiskOfVm) {
        std::map<std::wstring, std::shared_ptr<VMConverter::VM>> list;
        if (ListVms(*targetConverter, list, "ERROR: RunConsole: Output get VMs error. %s"))
            return -1;
        const std::wstring outVmName = table.Value(L"out_vm_name");
        for (const auto& [id, vm] : list)
            if (vm && vm->m_name == outVmName) {
                receivingVm = vm;
                break;
            }
        if (!receivingVm)
            return PrintAndLog(L"The virtual machine " + outVmName + L" is not found");
        bool zeroSkip = true;
        CLI::ParseShrinkFlag(table.Value(L"shrink_out_disks"), zeroSkip);
        target = std::make_shared<ProxmoxDisk>(dynamic_cast<VMConverter::ProxmoxConverter*>(targetConverter.get()),
                                               receivingVm.get(), zeroSkip, fileType);
    }

    if (wholeVm)
        return RunWholeVm(*inRow, *outRow, sourceConverter, targetConverter, sourceVm, targetVm);

    // 8. Create and copy.
    if (!requireOutFileName())
        return -1;
    const bool localTarget = outHost == HostType::Local;
    // A bare name is a file of the working folder; written with its folder,
    // the endpoint can derive a free name from it when the file exists.
    if (localTarget && outFileName.find(L'/') == std::wstring::npos)
        outFileName = L"./" + outFileName;
    const std::wstring requested = outFileName;
    // The output counts 512-byte sectors; a 4096-byte-sector source has eight
    // of them per sector of its own.
    uint64_t capacity = OutputSectors(source.endpoint->GetSectorCount(), source.endpoint->GetSectorSize());
    if (int32_t status = target->CreateOutputImage(outFileName, capacity, imageType, nullptr); status != 0) {
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_IMAGE") + L" " + std::to_wstring(status) + L"\n");
        std::wstring text;
        if (target->GetErrorText(text))
            ConsoleOut(L" " + text + L"\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Error create output image - %d", status);
        return -1;
    }
    if (localTarget && outFileName != requested) {
        // The named file exists and is kept; say where the output went.
        ConsoleOut(L"The file " + requested + L" exists; the output is " + outFileName + L"\n");
        report_error(LogLevel::Warning, -1, "WARNING: RunConsole: %s exists, output written to %s",
                     Narrow(requested).c_str(), Narrow(outFileName).c_str());
    }
    if (outHost == HostType::Proxmox && targetKind == ConsoleTarget::DiskOfVm) {
        // The node's volume is written where it lies: said before the copy,
        // as a failed copy cannot give the old disk back.
        ConsoleOut(L"The volume " + outFileName + L" of the virtual machine " + table.Value(L"out_vm_name") +
                   L" is overwritten in place; a copy that does not finish leaves it part old disk, part new.\n");
        report_error(LogLevel::Warning, -1, "WARNING: RunConsole: The volume %s is overwritten in place",
                     Narrow(outFileName).c_str());
    }
    const bool localPair = source.local && localTarget;
    int status = ConsoleCopyImage(*source.endpoint, *target, localPair, source.local ? source.path : std::wstring());
    if (status != 0 && outHost == HostType::Proxmox) {
        // The copy went into a volume the VM already had: what is left there
        // is part old disk, part new one.
        ConsoleOut(L"The volume " + outFileName +
                   L" of the virtual machine is incomplete: the copy into it did "
                   L"not finish.\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: The volume %s is incomplete",
                     Narrow(outFileName).c_str());
    }
    return status;
}
