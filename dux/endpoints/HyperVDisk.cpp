/*
 * Serves the VHD and VHDX disks of a Hyper-V host as files on its shares. A disk path and the
 * connection record give a UNC path, the server is connected with the record's credentials, the
 * path is resolved to a local file name, and an image object is opened by extension or created by
 * image type. CreateInputImage and CreateOutputImage store the UNC path in m_remotePath, which
 * ToRepeat and ActivateMode use later, so one of them has to come first. Synchronization reuses
 * the image object already held to read a differencing file and writes its changed runs into
 * another endpoint.
 */
#include "dux/endpoints/HyperVDisk.h"

#include "dux/formats/CopyBuffer.h"
#include "dux/formats/ImageFormats.h"
#include "dux/texts/Logger.h"
#include "dux/formats/PathNames.h"
#include "dux/texts/TextCodec.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VhdxFile.h"
#include "dux/converters/HyperVConverter.h"

#include <w32/paths.h>
#include <winnetwk.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <vector>

namespace {

// Compares names without regard to case, one character at a time. The size test comes first
// because std::equal takes its length from a alone and would read past the end of a shorter b.
bool sameNoCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

// Ends in a backslash, so callers append a path that has no leading one.
std::wstring hostPrefix(const VMConverter::ConnectHyperV& record) { return L"\\\\" + record.m_host + L"\\"; }

// Resolves a Windows or UNC path to the name of the file on the local system, as UTF-8. The result
// is empty when the path cannot be resolved or does not fit the 4096-byte buffer, so callers test
// for empty before they touch the file system.
std::string linuxPath(const std::wstring& windowsPath)
{
    const std::string narrow = dux_formats::WideToUtf8(windowsPath);
    std::vector<char> buffer(4096);
    DWORD n = W32ResolvePathA(narrow.c_str(), buffer.data(), DWORD(buffer.size()));
    // A length equal to or above the buffer size means the text did not fit; it is dropped, as a
    // cut path could name a different file.
    return n && n < buffer.size() ? std::string(buffer.data(), n) : std::string();
}

// symlink_status looks at the link itself, so a link whose target is gone still counts as a taken
// name. A path that cannot be resolved counts as free.
bool fileExists(const std::wstring& windowsPath)
{
    std::error_code ec;
    const std::string file = linuxPath(windowsPath);
    return !file.empty() && std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found;
}

// The file behind a host path: network paths live under the UNC root.
std::wstring fileOf(const std::wstring& windowsPath)
{
    const std::string file = linuxPath(windowsPath);
    return file.empty() ? windowsPath : dux_formats::Utf8ToWide(file);
}

// The extension with its dot, lower case ("" without one).
std::wstring dottedExtension(const std::wstring& path)
{
    std::wstring ext;
    return dux_formats::LowerExtension(path, &ext) ? L"." + ext : std::wstring();
}

// Expects the extension in lower case with its dot, and returns a new image that the caller must
// own, or null for any other extension. The differencing forms .avhd and .avhdx use the same
// classes as their base formats.
IImageFile* imageFor(const std::wstring& ext, bool readOnly)
{
    if (ext == L".vhd" || ext == L".avhd")
        return new CVHDFile(readOnly ? 1 : 0);
    if (ext == L".vhdx" || ext == L".avhdx")
        return new CVHDXFile(readOnly);
    return nullptr;
}

} // namespace

// The converter and the VM are kept as plain pointers and are not released here, so both must
// outlive the endpoint.
HyperVDisk::HyperVDisk(VMConverter::IVMConverter* converter, const std::wstring& vmId, VMConverter::VM* vm,
                       CancelEventHandle cancelEvent)
    : m_converter(converter), m_vmId(vmId), m_vm(vm), m_cancelEvent(cancelEvent)
{ }

HyperVDisk::~HyperVDisk() = default;

// Gives the connection record, never null. Without a converter, or with a connection of another
// kind, it is a record with empty fields, whose empty password makes connect return at once. The
// type test has to precede the static cast, which checks nothing itself.
std::shared_ptr<VMConverter::ConnectHyperV> HyperVDisk::Record() const
{
    auto info = m_converter ? m_converter->GetConnectInfo() : nullptr;
    if (!info || info->getType() != VMConverter::HYPER_V)
        return std::make_shared<VMConverter::ConnectHyperV>(L"", L"", L"");
    return std::static_pointer_cast<VMConverter::ConnectHyperV>(info);
}

bool HyperVDisk::InputRemotePath(const VMConverter::ConnectHyperV& record, const std::wstring& path,
                                 std::wstring& remote)
{
    if (path.rfind(L"\\\\", 0) == 0) {
        // The search starts behind the two leading backslashes, so it finds the end of the server
        // name.
        const size_t slash = path.find(L'\\', 2);
        if (slash == std::wstring::npos)
            return false;
        const std::wstring server = path.substr(2, slash - 2);
        // The host may name itself by its computer name, while connect signs on to m_host. The
        // server part is exchanged so that the path uses the connected name: with computer name
        // HV01 and host lab, \\hv01\vms\a.vhdx becomes \\lab\vms\a.vhdx. Paths on other servers
        // stay as they are.
        remote = sameNoCase(server, record.m_hostComputerName) ? hostPrefix(record) + path.substr(slash + 1) : path;
        return true;
    }
    std::wstring local = path;
    // A drive becomes the administrative share of its volume: C:\vms\a.vhdx on host lab gives
    // \\lab\C$\vms\a.vhdx.
    std::replace(local.begin(), local.end(), L':', L'$');
    remote = hostPrefix(record) + local;
    return true;
}

std::wstring HyperVDisk::OutputRemotePath(const VMConverter::ConnectHyperV& record, const std::wstring& path)
{
    // A network path already names its server: it is taken as an input path
    // is, never put behind the host prefix a second time.
    std::wstring remote;
    if (path.rfind(L"\\\\", 0) == 0 && InputRemotePath(record, path, remote))
        return remote;
    remote = hostPrefix(record) + path;
    std::replace(remote.begin(), remote.end(), L':', L'$');
    return remote;
}

// Returns 0 or the Windows error code. The create methods do not look at it: a refused connection
// is logged, and the open or folder check that follows decides whether the work can go on.
uint32_t HyperVDisk::connect(const VMConverter::ConnectHyperV& record)
{
    if (record.m_password.empty())
        return 0;
    std::wstring remote = L"\\\\" + record.m_host;
    std::wstring user = record.m_user;
    if (user.size() > 2 && user.compare(0, 2, L".\\") == 0)
        user = user.substr(2);
    NETRESOURCEW resource{};
    resource.dwScope = RESOURCE_GLOBALNET;
    resource.dwType = RESOURCETYPE_DISK;
    resource.dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
    resource.dwUsage = RESOURCEUSAGE_NOLOCALDEVICE;
    // WNet takes a writable pointer here, so remote has to be a local string that lives until the
    // call is done.
    resource.lpRemoteName = remote.data();
    DWORD result = WNetAddConnection2W(&resource, record.m_password.c_str(), user.c_str(), CONNECT_TEMPORARY);
    if (result == 0)
        return 0;
    // With this code the reason lies with the network provider and must be fetched by a second
    // call. If that call fails too, the plain warning below is logged instead.
    if (result == ERROR_EXTENDED_ERROR) {
        DWORD code = 0;
        char description[256], provider[256];
        if (WNetGetLastErrorA(&code, description, sizeof description, provider, sizeof provider) == 0) {
            report_error(LogLevel::Warning, -1,
                         "WARNING: HyperVDisk::connect: WNetAddConnection2 %s fail - %s failed "
                         "with code %ld; %s",
                         dux_formats::WideToUtf8(remote).c_str(), provider, long(code), description);
            return result;
        }
    }
    report_error(LogLevel::Warning, -1, "WARNING: HyperVDisk::connect: WNetAddConnection2 %s fail - %ld",
                 dux_formats::WideToUtf8(remote).c_str(), long(result));
    return result;
}

// Expects a remote path with the file name at its end; the text after the last backslash is not
// made into a folder.
dux::Error HyperVDisk::CreateDirectories(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return dux::Error(ImageStatus::CreateFailed, L"the output path " + path + L" names no folder");
    // The folders are made inside the share of the host's volume, never the
    // share itself: a share that is not there is a volume the host lacks.
    if (path.rfind(L"\\\\", 0) == 0) {
        // For \\lab\D$\vms\a.vhdx, server is the backslash before D$ and share the one behind it,
        // so root is \\lab\D$. A path with nothing behind its share leaves root empty and fails.
        const size_t server = path.find(L'\\', 2);
        const size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        const std::string root = share == std::wstring::npos ? std::string() : linuxPath(path.substr(0, share));
        if (root.empty() || !std::filesystem::is_directory(root))
            return dux::Error(ImageStatus::CreateFailed, L"the host has no share for " + path);
    }
    const std::string folder = linuxPath(path.substr(0, slash));
    std::error_code ec;
    // create_directories returns false when the folder already exists, so is_directory tells that
    // case from a real failure.
    if (folder.empty() || !(std::filesystem::create_directories(folder, ec) || std::filesystem::is_directory(folder)))
        return dux::Error(ImageStatus::CreateFailed,
                          L"the host has no folder for " + path +
                              (ec ? L": " + dux_formats::Utf8ToWide(ec.message()) : std::wstring()));
    return {};
}

// Opens the disk read-only. The old image is dropped before connecting, and a failure on the way
// leaves the endpoint without an image or with one that did not open.
dux::Error HyperVDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    auto record = Record();
    ReplaceImage(nullptr);
    connect(*record);
    if (!InputRemotePath(*record, path, m_remotePath))
        return dux::Error(ImageStatus::InvalidArgument, L"the disk path " + path + L" names no folder of a server");
    IImageFile* image = imageFor(dottedExtension(m_remotePath), true);
    if (!image)
        return dux::Error(ImageStatus::InvalidArgument, L"the disk " + path + L" is no VHD or VHDX");
    // The endpoint takes ownership before Open, so the image is released with it even when opening
    // fails.
    ReplaceImage(image);
    return image->Open(fileOf(m_remotePath).c_str());
}

// Makes the folders, picks a free name, then creates the image in the format of the given type.
// The connection comes first because the folder and name checks already reach into the share.
dux::Error HyperVDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                         IJobWindow* window)
{
    auto record = Record();
    std::wstring remote = OutputRemotePath(*record, path);
    ReplaceImage(nullptr);
    connect(*record);
    if (dux::Error failure = CreateDirectories(remote))
        return failure;
    // Tries names until one is free: with disk.vhdx and disk(1).vhdx present, the output becomes
    // disk(2).vhdx. The test for an unchanged name keeps the loop from spinning on the same path.
    while (fileExists(remote)) {
        std::wstring next = remote;
        if (!IDisk::ChangeName(next) || next == remote)
            return dux::Error(ImageStatus::CreateFailed,
                              L"the output name " + remote + L" is taken, and no free name can be made from it");
        remote = next;
    }
    m_remotePath = remote;
    // The range test relies on the VHD and VHDX types standing together in ImageFileType; a type
    // placed between them would be let through to the format lookup.
    const ImageFormat* format =
        type >= IMAGE_TYPE_VHD_FIXED && type <= IMAGE_TYPE_VHDX_FIXED ? FindImageFormat(type) : nullptr;
    if (!format || !format->create.make)
        return dux::Error(ImageStatus::CreateFailed, L"a Hyper-V disk is a VHD or VHDX, not an image of type " +
                                                         std::to_wstring(int(type)) + L" (" + remote + L")");
    IImageFile* image = format->create.make();
    ReplaceImage(image);
    const std::wstring file = fileOf(m_remotePath);
    // args holds a bare pointer into file, which therefore has to stay alive until run returns.
    ImageCreateArgs args{file.c_str(), ImageSectors(*format, sectorCount), type, MakeProgressCallback(window),
                         m_cancelEvent};
    return format->create.run(*image, args);
}

dux::Error HyperVDisk::ToRepeat()
{
    // What was written must reach the file before it is parsed again: the
    // block table and footer of a new image live in the object until then.
    if (m_image) {
        if (const dux::Error flushed = m_image->Flush())
            report_error(LogLevel::Error, -1, "ERROR: HyperVDisk::ToRepeat: %s", dux::LogText(L"", flushed).c_str());
    }
    // The old image object is destroyed before the file is opened anew, so two objects never hold
    // it at once.
    ReplaceImage(nullptr);
    const size_t dot = m_remotePath.rfind(L'.');
    std::wstring ext = dot == std::wstring::npos ? std::wstring() : m_remotePath.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    IImageFile* image = imageFor(ext, false);
    if (!image)
        return dux::Error(ImageStatus::InvalidArgument, L"the disk " + m_remotePath + L" is no VHD or VHDX");
    ReplaceImage(image);
    return image->Open(fileOf(m_remotePath).c_str());
}

dux::Error HyperVDisk::ActivateMode()
{
    // The cast gives null both without an image and for an image that is no MicrosoftFile.
    auto* microsoft = dynamic_cast<MicrosoftFile*>(m_image.get());
    if (!microsoft)
        return dux::Error(ImageStatus::NotOpen, L"the boot repair has no image: none was created");
    std::wstring physicalPath;
    // Mount fills physicalPath, the name under which the repair hook reaches the attached disk.
    if (int32_t status = microsoft->Mount(physicalPath); status != ImageStatus::Success)
        return AttachFailure(*m_image, status, m_remotePath);
    const BootRepairHooks& repair = GetBootRepairHooks();
    if (!repair.ActivateRepairModeOnDisk)
        return dux::Error(ImageStatus::NotSupported, L"the boot repair does not work on " + m_remotePath);
    if (int32_t status = repair.ActivateRepairModeOnDisk(physicalPath); status != 0)
        return dux::Error(status, L"the boot repair of " + m_remotePath + L" (attached as " + physicalPath +
                                      L") stopped at error " + std::to_wstring(status));
    return {};
}

dux::Error HyperVDisk::Synchronization(const std::wstring& path, IDisk* output, IJobWindow* window)
{
    auto record = Record();
    std::wstring remote;
    if (!InputRemotePath(*record, path, remote))
        return dux::Error(ImageStatus::InvalidArgument, L"the disk path " + path + L" names no folder of a server");
    if (!m_image || !output)
        return dux::Error(ImageStatus::NotOpen, L"the changes of " + path + L" have no open disk to go to");
    // The held image object is pointed at the differencing file, so an input must have been
    // created before.
    if (const dux::Error failure = m_image->Open(fileOf(remote).c_str()))
        return failure;
    if (const dux::Error reopened = output->ToRepeat())
        report_error(LogLevel::Error, -1, "ERROR: HyperVDisk::Synchronization: %s",
                     dux::LogText(L"ToRepeat", reopened).c_str());
    const auto* hv = dynamic_cast<const VMConverter::VM_HyperV*>(m_vm);
    const bool systemStart = m_vm && m_vm->m_guestFamily == 1 && hv && hv->m_generation == 2 && m_mode != 0;
    // For a marked disk of a generation 2 guest of family 1, the pass starts at sector 1083392 and
    // leaves the sectors below it alone.
    uint64_t current = systemStart ? 1083392 : 0;
    const uint64_t total = m_image->GetCapacityInSectors();
    const uint32_t sectorSize = m_image->GetSectorSize();
    dux_formats::CopyBuffer buffer(size_t(4096) * sectorSize);
    auto* vhdx = dynamic_cast<CVHDXFile*>(m_image.get());
    int reported = -1;
    while (current < total) {
        // Runs are capped at 4096 sectors, the size of the buffer: 10000 sectors are asked for as
        // 4096, 4096 and 1808 if each run comes back whole.
        uint64_t count = std::min<uint64_t>(total - current, 4096);
        // Cleared for each run, so bytes the image does not fill cannot carry data over from the
        // run before.
        std::fill(buffer.Data(), buffer.Data() + size_t(count) * sectorSize, uint8_t(0));
        // Position and length go in by address: the image may move current on to the next changed
        // run and alter count, and the write below uses the values it left.
        if (const dux::Error failure = m_image->Synchronization(buffer.Data(), &current, &count))
            return failure;
        if (vhdx && vhdx->GetUnallocatedState()) {
            // Data the image cannot give: writing zeros would put a wrong
            // block into the output.
            return dux::Error(ImageStatus::ReadFailed, L"the block of " + fileOf(remote) + L" at sector " +
                                                           std::to_wstring(current) +
                                                           L" has no readable data (its state is unallocated)");
        }
        // An empty run ends the pass, and the flush still follows. The unallocated state is tested
        // first, so a block without data is not mistaken for this end.
        if (count == 0)
            break;
        report_error(LogLevel::Info, -1,
                     "INFO: HyperVDisk::Synchronization: Writing the data nCurSector = %d; ulTransferSize = %d;",
                     int(current), int(count));
        // Zero runs are written too: the output may hold older data there.
        if (const dux::Error written = output->Write(buffer.Data(), current, uint32_t(count), false))
            return written;
        current += count;
        // Capped at total, so the figure never passes 100. It is posted when it changes, and
        // reported starts at -1 so that 0 percent is posted too.
        const int percent = int(std::min<uint64_t>(current, total) * 100 / total);
        if (percent != reported && window) {
            window->PostProgress(percent);
            reported = percent;
        }
    }
    return output->Flush();
}
