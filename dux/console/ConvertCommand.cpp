// The convert command: the source, the output type, the target, then the
// output image and the copy. Hypervisor hosts plug in at the two host-type
// switches below.
#include "dux/console/Console.h"

#include "dux/console/ConsoleTexts.h"
#include "dux/console/PhysicalSource.h"
#include "dux/disk/LocalDisk.h"
#include "dux/disk/Logger.h"
#include "dux/disk/TextCodec.h"
#include "dux/wizard/DiskCopy.h"
#include "dux/wizard/LanguageManager.h"

#include <memory>

namespace {

std::string Narrow(const std::wstring& text) { return dux_disk::WideToUtf8(text); }

void PhraseAndUsage(const char* id)
{
    ConsoleOut(Phrase(id) + L"\n");
    PrintUsage();
}

// A hypervisor or cloud host type whose converter this build does not hold.
int HostNotAvailable(const wchar_t* side, const std::wstring& hostType)
{
    ConsoleOut(std::wstring(L"The ") + side + L" host type " + hostType +
               L" is not available in this build of the console.\n");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: %ls host type %s is not available in this build", side,
                 Narrow(hostType).c_str());
    return -1;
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

}  // namespace

int RunConvert(const CCommandLineManager& table)
{
    const std::wstring inFileName = table.Value(L"in_file_name");
    const std::wstring inVmName = table.Value(L"in_vm_name");
    const std::wstring inHostText = table.Value(L"in_host_type");
    const std::wstring outHostText = table.Value(L"out_host_type");
    const HostType outHost = ParseHostType(outHostText);

    // 1. Mode.
    const bool wholeVm = !inVmName.empty() && inFileName.empty();
    const bool proxmoxWithoutVm = inVmName.empty() && outHost == HostType::Proxmox;
    if (!wholeVm && inFileName.empty()) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_FILE_NAME");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter does not finded in_file_name");
        return -1;
    }

    // 2, 3. Source.
    Source source;
    switch (ParseHostType(inHostText)) {
    case HostType::Local:
        if (wholeVm) {
            // A whole VM needs a hypervisor source; a local source is one file.
            PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_FILE_NAME");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: A whole VM cannot come from a local source");
            return -1;
        }
        if (int status = OpenLocalSource(inFileName, source); status != 0)
            return status;
        break;
    case HostType::Esx:
    case HostType::Win:
    case HostType::Proxmox:
    case HostType::Ovirt:
    case HostType::Vbox:
        return HostNotAvailable(L"source", inHostText);
    case HostType::Unknown:
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_HOST_TYPE");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Invalid parameters in_host_type does not finded local or win or esx");
        return -1;
    }

    // 4. Open the source.
    if (int32_t status = source.endpoint->CreateInputImage(source.path, nullptr); status != 0) {
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_OPEN_IMAGE") + L" " + std::to_wstring(status) + L"\n");
        std::wstring text;
        if (source.endpoint->GetErrorText(text))
            ConsoleOut(L" " + text + L"\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Error create input image - %d", status);
        return -1;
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
    if (imageType == IMAGE_TYPE_UNKNOWN && !wholeVm && !proxmoxWithoutVm) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid output file type - %s", Narrow(fileType).c_str());
        return -1;
    }

    // 7. Target.
    std::shared_ptr<IDisk> target;
    switch (outHost) {
    case HostType::Local:
        if (wholeVm) {
            ConsoleOut(L"A whole virtual machine cannot be written to a local target.\n");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: A whole VM cannot go to a local target");
            return -1;
        }
        target = std::make_shared<LocalDisk>(nullptr);
        break;
    case HostType::Vbox:
        if (!wholeVm) {
            ConsoleOut(L"Not implemented.VBox supports only VM-to-VM conversions.\n");
            report_error(LogLevel::Error, -1,
                         "ERROR: RunConsole: Not implemented. VBox supports only VM-to-VM conversions.");
            return -1;
        }
        return HostNotAvailable(L"target", outHostText);
    case HostType::Ovirt:
        if (!wholeVm) {
            // Nothing would be transferred: a single disk into oVirt is refused.
            ConsoleOut(L"Not implemented.oVirt supports only VM-to-VM conversions.\n");
            report_error(LogLevel::Error, -1,
                         "ERROR: RunConsole: Not implemented. oVirt supports only VM-to-VM conversions.");
            return -1;
        }
        return HostNotAvailable(L"target", outHostText);
    case HostType::Esx:
    case HostType::Win:
    case HostType::Proxmox:
        return HostNotAvailable(L"target", outHostText);
    case HostType::Unknown:
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_HOST_TYPE");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Invalid parameters out_host_type does not finded local or win or esx");
        return -1;
    }

    // 8. Create and copy.
    std::wstring outFileName = table.Value(L"out_file_name");
    if (outFileName.empty()) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_FILE_NAME");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter does not finded out_file_name");
        return -1;
    }
    // A bare name is a file of the working folder; written with its folder,
    // the endpoint can derive a free name from it when the file exists.
    if (outFileName.find(L'/') == std::wstring::npos)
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
    if (outFileName != requested) {
        // The named file exists and is kept; say where the output went.
        ConsoleOut(L"The file " + requested + L" exists; the output is " + outFileName + L"\n");
        report_error(LogLevel::Warning, -1, "WARNING: RunConsole: %s exists, output written to %s",
                     Narrow(requested).c_str(), Narrow(outFileName).c_str());
    }
    return ConsoleCopyImage(*source.endpoint, *target, source.local, source.local ? source.path : std::wstring());
}
