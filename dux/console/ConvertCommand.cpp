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
#include "dux/formats/ImageFormats.h"
#include "dux/formats/PathNames.h"
#include "dux/texts/Error.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/hosts/Platforms.h"
#include "dux/job/DiskCopy.h"
#include "dux/texts/LanguageManager.h"
#include "support/HostAddress.h"

#include <algorithm>
#include <memory>

namespace {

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
            ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM_VOLUME") + L" " + Shown(given) + L"\n");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: Don't found volume %s",
                         dux_formats::WideToUtf8(given).c_str());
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

// The phrase, then the converter's failure (its last error, or that the host
// gave none), each on a line; the error text (empty when none).
std::wstring PrintFailure(const char* phrase, VMConverter::IVMConverter& converter)
{
    // The reason is often a host's text: it is printed escaped, as one line.
    const dux::Error failure = converter.LastFailure();
    ConsoleOut(Phrase(phrase) + L"\n" + Shown(failure.Reason()) + L"\n");
    std::wstring text;
    converter.GetLastError(text);
    return text;
}

// The platform's name in the console's messages: the row's, or its keyword.
std::string ConsoleName(const Platform& row)
{
    if (row.consoleName != nullptr)
        return row.consoleName;
    return row.word != nullptr ? dux_formats::WideToUtf8(row.word) : std::string();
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
    // One reading of the address for every host type: "host", "host:port",
    // "[v6]:port" (an oVirt engine may be given by its whole URL). A Hyper-V
    // host is reached by its name alone, which has no port to take.
    const std::string addressText = dux_formats::WideToUtf8(address);
    const auto parsed = support::ParseHostAddress(addressText, 1);
    const bool engineUrl = host.addressIsUrl && addressText.rfind("https://", 0) == 0;
    if (!engineUrl && (!parsed || (host.addressWithoutPort && parsed->portGiven))) {
        const std::string reason =
            parsed ? "a " + ConsoleName(host) + " host is reached by its name alone, without a port: " + addressText
                   : "the host address '" + addressText + "' is no host name or address with an optional :port";
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_CONNECT") + L"\n" + Shown(dux_formats::Utf8ToWide(reason)) +
                   L"\n");
        if (logFormat)
            report_error(LogLevel::Error, -1, logFormat, addressText.c_str(), reason.c_str());
        return -1;
    }
    converter = host.makeConverter ? host.makeConverter() : nullptr;
    std::shared_ptr<VMConverter::Connect> record;
    if (host.makeConnect)
        record =
            host.makeConnect(address, table.Value(prefix + L"_host_username"), table.Value(prefix + L"_host_password"));
    if (converter && converter->Connection(record))
        return 0;
    std::wstring text = converter ? PrintFailure("IDS_IMAGE_CONVERTER_ERROR_CONNECT", *converter) : std::wstring();
    if (logFormat)
        report_error(LogLevel::Error, -1, logFormat, dux_formats::WideToUtf8(address).c_str(),
                     dux_formats::WideToUtf8(text).c_str());
    return -1;
}

// Lists the converter's VMs; -1 after the listing failure report.
int ListVms(VMConverter::IVMConverter& converter, std::map<std::wstring, std::shared_ptr<VMConverter::VM>>& list,
            const char* logFormat)
{
    if (converter.GetVMListInfo(list))
        return 0;
    std::wstring text = PrintFailure("IDS_IMAGE_CONVERTER_ERROR_PARAM", converter);
    report_error(LogLevel::Error, -1, logFormat, dux_formats::WideToUtf8(text).c_str());
    return -1;
}

// A line on standard output that is also the log's error line.
int PrintAndLog(const std::wstring& text)
{
    ConsoleOut(Shown(text) + L"\n");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: %s", dux_formats::WideToUtf8(text).c_str());
    return -1;
}

// One convert command, step by step: each step returns 0, or -1 (or the
// copy's status) after its report.
class ConvertRun {
public:
    ConvertRun(const CCommandLineManager& table, std::span<const Platform> rows)
        : m_table(table), m_inFileName(table.Value(L"in_file_name")), m_inVmName(table.Value(L"in_vm_name")),
          m_inRow(FindPlatformByWord(rows, table.Value(L"in_host_type"))),
          m_outRow(FindPlatformByWord(rows, table.Value(L"out_host_type"))),
          m_wholeVm(!m_inVmName.empty() && m_inFileName.empty()),
          m_typeWordTarget(m_inVmName.empty() && m_outRow && m_outRow->consoleTarget == ConsoleTarget::DiskOfVm)
    { }

    int Run()
    {
        if (CheckMode() || FindSource() || OpenSourceImage() || ReadOutputType() || FindTarget())
            return -1;
        if (m_wholeVm)
            return RunWholeVm(*m_inRow, *m_outRow, m_sourceConverter, m_targetConverter, m_sourceVm, m_targetVm);
        return CreateAndCopy();
    }

private:
    int CheckMode();
    int FindSource();
    int FindDiskOfListedVm();
    int FindHostPath();
    int FindNamedVm();
    int OpenSourceImage();
    int ReadOutputType();
    int FindTarget();
    int AddDiskToVm();
    int FindProxmoxVolume();
    int CreateAndCopy();
    int InvalidType();
    int CheckOutputExtension();
    bool RequireOutFileName();
    int NoDiskTarget();

    const CCommandLineManager& m_table;
    const std::wstring m_inFileName;
    const std::wstring m_inVmName;
    // The rows of in_host_type and out_host_type; null for a word of no row.
    const Platform* const m_inRow;
    const Platform* const m_outRow;
    const bool m_wholeVm;
    // A disk copy from a file into a target whose endpoint takes out_file_type
    // as its own keyword: a word that names no image type is no refusal.
    const bool m_typeWordTarget;

    Source m_source;
    std::shared_ptr<VMConverter::IVMConverter> m_sourceConverter;
    std::shared_ptr<VMConverter::VM> m_sourceVm, m_targetVm;

    std::wstring m_fileType;
    ImageFileType m_imageType = IMAGE_TYPE_UNKNOWN;
    std::wstring m_outFileName;

    std::shared_ptr<IDisk> m_target;
    std::shared_ptr<VMConverter::IVMConverter> m_targetConverter;
    std::shared_ptr<VMConverter::VM> m_receivingVm;
    ConsoleTarget m_targetKind = ConsoleTarget::None;
};

// The mode, and the refusals that need no host: nothing would be transferred.
int ConvertRun::CheckMode()
{
    if (!m_wholeVm && m_inFileName.empty()) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_FILE_NAME");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter does not finded in_file_name");
        return -1;
    }
    if (!m_wholeVm && m_outRow && m_outRow->takesOnlyWholeVms()) {
        const std::string name = ConsoleName(*m_outRow);
        ConsoleOut(L"Not implemented." + dux_formats::Utf8ToWide(name) + L" supports only VM-to-VM conversions.\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Not implemented. %s supports only VM-to-VM conversions.",
                     name.c_str());
        return -1;
    }
    if (m_wholeVm && m_inRow && m_inRow->consoleSource == ConsoleSource::LocalPath) {
        // A whole VM needs a hypervisor source; a local source is one file.
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_FILE_NAME");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: A whole VM cannot come from a local source");
        return -1;
    }
    if (m_wholeVm && m_outRow && m_outRow->consoleTarget == ConsoleTarget::LocalPath) {
        ConsoleOut(L"A whole virtual machine cannot be written to a local target.\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: A whole VM cannot go to a local target");
        return -1;
    }
    if (!m_outRow)
        return 0;
    // A disk copy into a volume reads the shrink flag; a whole-VM run checks
    // the values of its new VM's description.
    if (!m_wholeVm && m_outRow->consoleTarget == ConsoleTarget::DiskOfVm) {
        bool shrink = true;
        if (!CLI::ParseShrinkFlag(m_table.Value(L"shrink_out_disks"), shrink)) {
            ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM") + L" shrink_out_disks\n");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter shrink_out_disks");
            return -1;
        }
    } else if (m_wholeVm && !CLI::CheckWholeVmTargetValues(m_table, m_outRow->wholeVm)) {
        return -1;
    }
    return 0;
}

// The source's host, connected, and the disk (or the whole VM) on it.
int ConvertRun::FindSource()
{
    const ConsoleSource sourceKind = m_inRow ? m_inRow->consoleSource : ConsoleSource::None;
    if (sourceKind == ConsoleSource::None) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_IN_HOST_TYPE");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Invalid parameters in_host_type does not finded local or win or esx");
        return -1;
    }
    if (sourceKind == ConsoleSource::LocalPath)
        return OpenLocalSource(m_inFileName, m_source);
    if (ConnectSide(m_table, true, *m_inRow, m_sourceConverter))
        return -1;
    if (sourceKind == ConsoleSource::DiskOfVm)
        return FindDiskOfListedVm();
    if (sourceKind == ConsoleSource::HostPath)
        return FindHostPath();
    return FindNamedVm();
}

// A host whose disks are named by path: the VM that holds in_file_name.
int ConvertRun::FindDiskOfListedVm()
{
    if (m_wholeVm) {
        m_targetVm = CLI::GetOutputMachineFromCLIESX(m_table, m_sourceConverter, m_sourceVm);
        if (!m_targetVm) {
            ConsoleErr(L"can not create a virtual machine\n");
            return -1;
        }
        return 0;
    }
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> list;
    if (ListVms(*m_sourceConverter, list, "ERROR: RunConsole: Input get vms error. %s"))
        return -1;
    std::wstring key;
    for (const auto& [id, vm] : list) {
        if (!vm || !m_inRow->OwnsRecords(vm->getType()))
            continue;
        for (const auto& disk : vm->m_disks)
            if (disk && disk->m_path == m_inFileName) {
                key = id;
                m_sourceVm = vm;
                break;
            }
        if (m_sourceVm)
            break;
    }
    if (!m_sourceVm) {
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM") + L"\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Unable to find key for disk %s.",
                     dux_formats::WideToUtf8(m_inFileName).c_str());
        return -1;
    }
    m_source.path = m_inFileName;
    m_source.endpoint = m_inRow->vmEndpoint(m_sourceConverter, key, m_sourceVm);
    return 0;
}

// A source VM of that name is not on the host: -1.
static int SayNoSuchVm(const std::wstring& name)
{
    const std::wstring text = L"The virtual machine " + name + L" name is invalid ";
    ConsoleOut(Shown(text));
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: %s", dux_formats::WideToUtf8(text).c_str());
    return -1;
}

// A host whose disks are files of its own: in_file_name on it.
int ConvertRun::FindHostPath()
{
    if (m_wholeVm) {
        m_targetVm = CLI::GetOutputMachineFromCLIHyperV(m_table, m_sourceConverter, m_sourceVm);
        // A source VM the host does not list is named as such, as a named
        // VM of another host is.
        if (!m_sourceVm)
            return SayNoSuchVm(m_inVmName);
        if (!m_targetVm) {
            ConsoleErr(L"can not create a virtual machine\n");
            return -1;
        }
        return 0;
    }
    m_source.path = m_inFileName;
    m_source.endpoint = m_inRow->hostEndpoint(m_sourceConverter);
    return 0;
}

// A host whose VMs are named: in_vm_name, and its disk in_file_name.
int ConvertRun::FindNamedVm()
{
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> list;
    if (ListVms(*m_sourceConverter, list, "ERROR: RunConsole: Input get vms error. %s"))
        return -1;
    for (const auto& [id, vm] : list)
        if (vm && vm->m_name == m_inVmName) {
            m_sourceVm = vm;
            break;
        }
    if (!m_sourceVm)
        return SayNoSuchVm(m_inVmName);
    if (m_wholeVm) {
        m_targetVm = CLI::GetOutputMachineFromCLI(m_table, *m_inRow, m_sourceVm);
        if (!m_targetVm) {
            ConsoleErr(L"can not create Virtual Machine\n");
            report_error(LogLevel::Error, -1, "ERROR: RunConsole: can not create Virtual Machine");
            return -1;
        }
        return 0;
    }
    // The disk is the one whose name or path is in_file_name exactly: a
    // part of a name (disk-1 of disk-10) names no disk.
    std::vector<std::wstring> matches;
    for (const auto& disk : m_sourceVm->m_disks)
        if (disk && (disk->m_fileName == m_inFileName || disk->m_path == m_inFileName))
            matches.push_back(disk->m_path);
    if (matches.size() != 1) {
        return PrintAndLog(matches.empty() ? L"The disk " + m_inFileName + L" is not found "
                                           : L"The disk " + m_inFileName + L" names " +
                                                 std::to_wstring(matches.size()) + L" disks of the virtual machine");
    }
    m_source.path = matches.front();
    m_source.endpoint = MakeSourceEndpoint(m_sourceConverter, m_sourceVm);
    return 0;
}

// The source image opened (a whole-VM run opens its disks itself).
int ConvertRun::OpenSourceImage()
{
    if (m_wholeVm)
        return 0;
    if (const dux::Error error = m_source.endpoint->CreateInputImage(m_source.path, nullptr)) {
        const int32_t status = error.Code();
        ConsoleOut(dux::ShowError(
            Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_OPEN_IMAGE") + L" " + std::to_wstring(status), error));
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Error create input image - %d. %s", status,
                     dux::LogText(L"", error).c_str());
        return -1;
    }
    return 0;
}

// The output file type and name.
int ConvertRun::ReadOutputType()
{
    m_fileType = m_table.Value(L"out_file_type");
    if (m_fileType.empty() && !m_wholeVm) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_FILE_TYPE");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter does not finded out_file_type");
        return -1;
    }
    m_imageType = ParseOutputFileType(m_fileType);
    if (m_imageType == IMAGE_TYPE_VMDK_ESX_THIN && !(m_outRow && m_outRow->thinDisks)) {
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_SUPPORT_ESX") + L"\n");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Thin-provisioned disks are supported only on VMware ESXi Server. Create "
                     "convertation with output to the ESXi.");
        return -1;
    }
    if (m_imageType == IMAGE_TYPE_UNKNOWN && !m_wholeVm && !m_typeWordTarget)
        return InvalidType();
    m_outFileName = m_table.Value(L"out_file_name");
    if (m_outRow && m_outRow->consoleTarget == ConsoleTarget::LocalPath && !m_wholeVm && !m_outFileName.empty())
        return CheckOutputExtension();
    return 0;
}

// A local output is named for its type: an image whose extension names
// another format is one that no reader (this program's included) opens by
// its name. Every extension of the type's format is taken.
int ConvertRun::CheckOutputExtension()
{
    const ImageFormat* format = FindImageFormat(m_imageType);
    if (format == nullptr)
        return 0;
    std::wstring extension;
    if (!dux_formats::LowerExtension(m_outFileName, &extension))
        extension.clear();
    std::vector<std::wstring> fitting;
    for (const ImageFormat& row : ImageFormats())
        if (row.family == format->family)
            for (const wchar_t* candidate : row.extensions)
                if (std::find(fitting.begin(), fitting.end(), candidate) == fitting.end())
                    fitting.push_back(candidate);
    if (std::find(fitting.begin(), fitting.end(), extension) != fitting.end())
        return 0;
    std::wstring named;
    for (const std::wstring& candidate : fitting)
        named += (named.empty() ? L"." : L", .") + candidate;
    const std::wstring text =
        (extension.empty() ? L"The output name " + Shown(m_outFileName) + L" has no extension"
                           : L"The output name " + Shown(m_outFileName) + L" ends in ." + Shown(extension)) +
        L", which does not fit the output type " + Shown(m_fileType) + L": its images are named " + named + L".";
    ConsoleOut(text + L"\n");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: %s", dux_formats::WideToUtf8(text).c_str());
    return -1;
}

int ConvertRun::InvalidType()
{
    PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid output file type - %s",
                 dux_formats::WideToUtf8(m_fileType).c_str());
    return -1;
}

bool ConvertRun::RequireOutFileName()
{
    if (!m_outFileName.empty())
        return true;
    PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_FILE_NAME");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter does not finded out_file_name");
    return false;
}

// A disk copy into a host whose row writes no disk: refused before the host
// is reached, so that no later step works through a missing endpoint.
int ConvertRun::NoDiskTarget()
{
    const std::wstring word = m_table.Value(L"out_host_type");
    ConsoleOut(L"A disk cannot be copied to the out_host_type " + Shown(word) + L": it takes no disk.\n");
    report_error(LogLevel::Error, -1, "ERROR: RunConsole: out_host_type %s takes no disk",
                 dux_formats::WideToUtf8(word).c_str());
    return -1;
}

// The target's host, connected, and the endpoint the output goes to.
int ConvertRun::FindTarget()
{
    m_targetKind = m_outRow ? m_outRow->consoleTarget : ConsoleTarget::None;
    if (!m_outRow) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_HOST_TYPE");
        report_error(LogLevel::Error, -1,
                     "ERROR: RunConsole: Invalid parameters out_host_type does not finded local or win or esx");
        return -1;
    }
    if (!m_wholeVm && m_targetKind == ConsoleTarget::None)
        return NoDiskTarget();
    if (m_targetKind == ConsoleTarget::LocalPath) {
        m_target = std::make_shared<LocalDisk>(nullptr);
        return 0;
    }
    if (ConnectSide(m_table, false, *m_outRow, m_targetConverter))
        return -1;
    if (m_wholeVm)
        return 0; // the whole-VM run makes its own endpoints
    int status = 0;
    if (m_targetKind == ConsoleTarget::NewDiskOfVm)
        status = AddDiskToVm();
    else if (m_targetKind == ConsoleTarget::HostPath && m_outRow->hostEndpoint)
        m_target = m_outRow->hostEndpoint(m_targetConverter);
    else if (m_targetKind == ConsoleTarget::DiskOfVm)
        status = FindProxmoxVolume();
    if (status == 0 && !m_target)
        return NoDiskTarget();
    return status;
}

// A new disk of out_vm_name, added by the host, as the target.
int ConvertRun::AddDiskToVm()
{
    if (!RequireOutFileName())
        return -1;
    auto disk = std::make_shared<VMConverter::HardDiskESX>();
    disk->m_path = m_outFileName;
    disk->m_controllerKey = VMConverter::HardDiskESX::kAnyPlace;
    disk->m_unitNumber = 10;
    disk->m_capacity = uint64_t(m_source.endpoint->GetSectorSize()) * m_source.endpoint->GetSectorCount();
    if (m_imageType == IMAGE_TYPE_VMDK_ESX_THIN)
        disk->m_provisioning = 2;
    else if (m_imageType == IMAGE_TYPE_VMDK_ESX_PREALLOCATED)
        disk->m_provisioning = 1;
    else
        return InvalidType();
    const std::wstring outVmName = m_table.Value(L"out_vm_name");
    if (outVmName.empty()) {
        PhraseAndUsage("IDS_IMAGE_CONVERTER_ERROR_PARAM_OUT_VM_NAME");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Invalid parameter did not find out_vm_name");
        return -1;
    }
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> list;
    if (ListVms(*m_targetConverter, list, "ERROR: RunConsole: Output get VMs error. %s"))
        return -1;
    std::wstring key;
    for (const auto& [id, vm] : list)
        if (vm && vm->m_name == outVmName && m_outRow->OwnsRecords(vm->getType())) {
            key = id;
            m_receivingVm = vm;
            break;
        }
    if (!m_receivingVm) {
        ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM") + L"\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: VM  %s not found",
                     dux_formats::WideToUtf8(outVmName).c_str());
        return -1;
    }
    if (!m_targetConverter->AddVirtualDisk(key, disk, true)) {
        std::wstring text = PrintFailure("IDS_IMAGE_CONVERTER_USERLOG_ERROR_ATTACH", *m_targetConverter);
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Add disk error. %s",
                     dux_formats::WideToUtf8(text).c_str());
        return -1;
    }
    // The converter may have placed the disk under another name.
    m_outFileName = disk->m_path;
    if (m_outRow->vmEndpoint)
        m_target = m_outRow->vmEndpoint(m_targetConverter, key, m_receivingVm);
    return 0;
}

// A volume of out_vm_name on the node, written where it lies.
int ConvertRun::FindProxmoxVolume()
{
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> list;
    if (ListVms(*m_targetConverter, list, "ERROR: RunConsole: Output get VMs error. %s"))
        return -1;
    const std::wstring outVmName = m_table.Value(L"out_vm_name");
    for (const auto& [id, vm] : list)
        if (vm && vm->m_name == outVmName) {
            m_receivingVm = vm;
            break;
        }
    if (!m_receivingVm)
        return PrintAndLog(L"The virtual machine " + outVmName + L" is not found");
    bool zeroSkip = true;
    CLI::ParseShrinkFlag(m_table.Value(L"shrink_out_disks"), zeroSkip);
    m_target = std::make_shared<ProxmoxDisk>(dynamic_cast<VMConverter::ProxmoxConverter*>(m_targetConverter.get()),
                                             m_receivingVm.get(), zeroSkip, m_fileType);
    return 0;
}

// The output image made, and the copy into it.
int ConvertRun::CreateAndCopy()
{
    if (!RequireOutFileName())
        return -1;
    const bool localTarget = m_targetKind == ConsoleTarget::LocalPath;
    // A bare name is a file of the working folder; written with its folder,
    // the endpoint can derive a free name from it when the file exists.
    if (localTarget && m_outFileName.find(L'/') == std::wstring::npos)
        m_outFileName = L"./" + m_outFileName;
    const std::wstring requested = m_outFileName;
    // The output counts 512-byte sectors; a 4096-byte-sector source has eight
    // of them per sector of its own.
    uint64_t capacity = OutputSectors(m_source.endpoint->GetSectorCount(), m_source.endpoint->GetSectorSize());
    if (const dux::Error error = m_target->CreateOutputImage(m_outFileName, capacity, m_imageType, nullptr)) {
        const int32_t status = error.Code();
        ConsoleOut(dux::ShowError(
            Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_IMAGE") + L" " + std::to_wstring(status), error));
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: Error create output image - %d. %s", status,
                     dux::LogText(L"", error).c_str());
        return -1;
    }
    if (localTarget && m_outFileName != requested) {
        // The named file (or one made with it, a flat VMDK's extent) exists
        // and is kept; say which, and where the output went.
        auto* local = dynamic_cast<LocalDisk*>(m_target.get());
        const std::wstring taken = local && !local->TakenName().empty() ? local->TakenName() : requested;
        ConsoleOut(L"The file " + Shown(taken) + L" exists; the output is " + Shown(m_outFileName) + L"\n");
        report_error(LogLevel::Warning, -1, "WARNING: RunConsole: %s exists, output written to %s",
                     dux_formats::WideToUtf8(taken).c_str(), dux_formats::WideToUtf8(m_outFileName).c_str());
    }
    if (m_targetKind == ConsoleTarget::DiskOfVm) {
        // The node's volume is written where it lies: said before the copy,
        // as a failed copy cannot give the old disk back.
        ConsoleOut(L"The volume " + Shown(m_outFileName) + L" of the virtual machine " +
                   Shown(m_table.Value(L"out_vm_name")) +
                   L" is overwritten in place; a copy that does not finish leaves it part old disk, part new.\n");
        report_error(LogLevel::Warning, -1, "WARNING: RunConsole: The volume %s is overwritten in place",
                     dux_formats::WideToUtf8(m_outFileName).c_str());
    }
    const bool localPair = m_source.local && localTarget;
    int status =
        ConsoleCopyImage(*m_source.endpoint, *m_target, localPair, m_source.local ? m_source.path : std::wstring());
    if (status != 0 && m_targetKind == ConsoleTarget::DiskOfVm) {
        // The copy went into a volume the VM already had: what is left there
        // is part old disk, part new one.
        ConsoleOut(L"The volume " + Shown(m_outFileName) +
                   L" of the virtual machine is incomplete: the copy into it did "
                   L"not finish.\n");
        report_error(LogLevel::Error, -1, "ERROR: RunConsole: The volume %s is incomplete",
                     dux_formats::WideToUtf8(m_outFileName).c_str());
    }
    return status;
}

} // namespace

int RunConvert(const CCommandLineManager& table)
{
    InstallEsxiPlatform();
    return RunConvert(table, Platforms());
}

int RunConvert(const CCommandLineManager& table, std::span<const Platform> rows)
{
    return ConvertRun(table, rows).Run();
}
