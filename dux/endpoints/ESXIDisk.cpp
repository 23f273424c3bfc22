// The ESXi datastore endpoint and its image.
#include "dux/endpoints/ESXIDisk.h"

#include "dux/converters/ESXIConverter.h"
#include "dux/formats/CopyBuffer.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "support/HostAddress.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// "host", "host:port", "[v6]:port" or a bare IPv6 address into the name and
// the port (443 without one).
void splitHost(const std::string& host, std::string& name, uint32_t& port)
{
    // The full host string, port included, goes to the parser with 443 as the fallback.
    // "esx1:8443" gives the name "esx1" and port 8443, and "esx1" alone gives port 443. Text that
    // does not parse is passed on unchanged as the name, so the connect reports the error.
    const auto address = support::ParseHostAddress(host, uint16_t(ESXVmdk::kDefaultPort));
    name = address ? address->host : host;
    port = address ? address->port : ESXVmdk::kDefaultPort;
}

} // namespace

ESXVmdk::ESXVmdk(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& vmxSpec, bool readOnly, const VMDK_API_Wrapper::TlsTrust& trust)
    : m_host(host), m_user(user), m_password(password), m_vmxSpec(vmxSpec), m_readOnly(readOnly), m_trust(trust)
{ }

ESXVmdk::~ESXVmdk() { std::fill(m_password.begin(), m_password.end(), '\0'); }

// Can run again on the same object: it drops the handles of the last call, takes the host's
// thumbprint, connects, opens the disk and reads its first sectors. Returns 0, NotOpen without the
// kit, 1 without a thumbprint, or the kit's own error code.
int32_t ESXVmdk::ParseFile(const wchar_t* path)
{
    if (!m_pVMDK_API_Wrapper || !m_pVMDK_API_Wrapper->IsInitialized()) {
        SetPhrase("IDS_IMAGE_CONVERTER_ERROR_INIT");
        AddReason(L"The virtual disk kit is not loaded.");
        return ImageStatus::NotOpen;
    }
    const std::string file = dux_formats::WideToUtf8(path ? path : L"");
    report_error(LogLevel::Info, -1, "INFO: ESXVmdk::ParseFile: sFilename - %s", file.c_str());
    report_error(LogLevel::Info, -1, "INFO: ESXVmdk::ParseFile: m_cvmxSpec - %s", m_vmxSpec.c_str());
    VMDK_API_Wrapper& kit = *m_pVMDK_API_Wrapper;
    // The disk goes before the connection, as its handle was opened through that connection. Each
    // pointer is nulled at once, so that an early return further down leaves no stale handle for
    // the next call to close a second time.
    if (m_disk) {
        report_error(LogLevel::Info, -1, "INFO: ESXVmdk::ParseFile: Close disk");
        kit.m_VixDiskLib_Close(m_disk);
        m_disk = nullptr;
    }
    if (m_connection) {
        report_error(LogLevel::Info, -1, "INFO: ESXVmdk::ParseFile: Disconnect");
        kit.m_VixDiskLib_Disconnect(m_connection);
        m_connection = nullptr;
    }
    // An empty thumbprint ends the call here, before the user name and password are handed to the
    // connect.
    std::string thumbprint = kit.getSslThumbprint(m_host, m_trust);
    if (thumbprint.empty()) {
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        AddReason(L"No certificate of the host " + dux_formats::Utf8ToWide(m_host) +
                  L" could be taken and trusted for its disks.");
        return 1;
    }
    report_error(LogLevel::Info, -1, "INFO: ESXVmdk::ParseFile: sslThumbprint - %s", thumbprint.c_str());
    std::string server;
    uint32_t port = kDefaultPort;
    splitHost(m_host, server, port);
    // The structure only points into strings, so server, thumbprint and the members must stay
    // alive and unchanged until the connect returns. The casts are there because its fields are
    // non-const char pointers.
    VixDiskLibConnectParams params{};
    params.vmxSpec = m_vmxSpec.empty() ? nullptr : const_cast<char*>(m_vmxSpec.c_str());
    params.serverName = const_cast<char*>(server.c_str());
    params.thumbPrint = const_cast<char*>(thumbprint.c_str());
    // Selects the uid member of the credentials union; the two fields set below are read only with
    // this type.
    params.credType = VIXDISKLIB_CRED_UID;
    params.creds.uid.userName = const_cast<char*>(m_user.c_str());
    params.creds.uid.password = const_cast<char*>(m_password.c_str());
    params.port = port;
    params.nfcHostPort = kNfcPort;
    VixError err = kit.m_VixDiskLib_Connect(&params, &m_connection);
    if (err != VIX_OK) {
        SetKitError(err, "ERROR: ESXVmdk::ParseFile: m_VixDiskLib_Connect is fail");
        m_connection = nullptr;
        return int32_t(err);
    }
    // A writable open takes just the named link of a disk chain, without its parents; a read-only
    // open takes the chain as a whole. On failure the connection stays up, and the next call
    // disconnects it.
    err =
        kit.m_VixDiskLib_Open(m_connection, file.c_str(),
                              m_readOnly ? VIXDISKLIB_FLAG_OPEN_READ_ONLY : VIXDISKLIB_FLAG_OPEN_SINGLE_LINK, &m_disk);
    if (err != VIX_OK) {
        SetKitError(err, "ERROR: ESXVmdk::ParseFile: m_VixDiskLib_Open is fail");
        m_disk = nullptr;
        return int32_t(err);
    }
    // Reads sectors 0 and 1, so a disk that opens but cannot be read fails here and not in the
    // middle of a copy.
    err = kit.m_VixDiskLib_Read(m_disk, 0, 2, m_sectorBuffer);
    if (err != VIX_OK) {
        SetKitError(err, "ERROR: ESXVmdk::ParseFile: m_VixDiskLib_Read is fail");
        return int32_t(err);
    }
    m_parsedPath = path ? path : L"";
    return 0;
}

ESXIDisk::ESXIDisk(VMConverter::IVMConverter* converter, const std::wstring& vmId, VMConverter::VM_ESX* vm)
    : m_converter(converter), m_vmId(vmId), m_vm(vm)
{ }

ESXIDisk::~ESXIDisk() = default;

// The cast yields null for a connection of another kind, which ends in the same error as having no
// converter. m_imagePath is set last, so it names only a disk that opened. Kit codes become 1
// here, with the reason text kept.
dux::Error ESXIDisk::open(const std::wstring& path, bool readOnly)
{
    auto info = m_converter ? std::dynamic_pointer_cast<VMConverter::ConnectESX>(m_converter->GetConnectInfo())
                            : std::shared_ptr<VMConverter::ConnectESX>();
    if (!info)
        return dux::Error(1, L"the disk " + path + L" has no ESXi connection to open it through");
    auto* image = new ESXVmdk(dux_formats::WideToUtf8(info->m_host), dux_formats::WideToUtf8(info->m_user),
                              dux_formats::WideToUtf8(info->m_password),
                              m_vm ? dux_formats::WideToUtf8(m_vm->m_vixReference) : std::string(), readOnly,
                              {info->m_caFile, info->m_thumbprint});
    ReplaceImage(image);
    if (!image->IsOpen())
        return dux::Error(1, L"the virtual disk kit is not loaded, so " + path + L" cannot be opened");
    if (const dux::Error failure = image->Open(path.c_str()))
        return dux::Error(1, failure.Reason());
    m_imagePath = path;
    return {};
}

dux::Error ESXIDisk::CreateInputImage(const std::wstring& path, IJobWindow*) { return open(path, true); }

// The size and the image type are ignored: nothing is created, so the disk must already exist on
// the host.
dux::Error ESXIDisk::CreateOutputImage(std::wstring& path, uint64_t, ImageFileType, IJobWindow*)
{
    return open(path, false);
}

// Opens the last path again on the same image object, which keeps the host, credentials and
// read-only mode it was built with.
dux::Error ESXIDisk::ToRepeat()
{
    if (!m_image)
        return dux::Error(1, L"the disk " + m_imagePath + L" is not open");
    if (const dux::Error failure = m_image->Open(m_imagePath.c_str()))
        return dux::Error(1, failure.Reason());
    return {};
}

void ESXIDisk::Delete()
{
    // Lets go of the image before the converter is asked to act on the same disk; the path is kept
    // in m_imagePath.
    m_image.reset();
    auto disk = std::make_shared<VMConverter::HardDiskESX>();
    disk->m_path = m_imagePath;
    if (m_converter && !m_converter->RestoreVirtualDisk(m_vmId, disk, true)) {
        std::wstring text;
        if (m_converter->GetLastError(text))
            report_error(LogLevel::Error, -1, "ERROR: ESXIDisk::Delete: RestoreVirtualDisk error - %s",
                         dux_formats::WideToUtf8(text).c_str());
    }
}

// The hook is empty until the boot repair is installed, which gives NotSupported. A non-zero
// status from the hook is passed on as the error code, not folded into 1.
dux::Error ESXIDisk::ActivateMode()
{
    if (!m_image)
        return dux::Error(ImageStatus::NotOpen, L"the boot repair has no disk: none was opened");
    const BootRepairHooks& hooks = GetBootRepairHooks();
    if (!hooks.ActivateRepairMode)
        return dux::Error(ImageStatus::NotSupported, L"the boot repair does not work on " + m_imagePath);
    if (int32_t status = hooks.ActivateRepairMode(m_image.get()); status != 0)
        return dux::Error(status,
                          L"the boot repair of " + m_imagePath + L" stopped at error " + std::to_wstring(status));
    return {};
}

// Copies the whole disk at path, sector by sector from 0, onto output. The image is moved to path
// while m_imagePath keeps its old value, so a later ToRepeat goes back to the earlier disk.
dux::Error ESXIDisk::Synchronization(const std::wstring& path, IDisk* output, IJobWindow* window)
{
    if (!m_image)
        return dux::Error(ImageStatus::NotOpen, L"the changes of " + path + L" have no open disk to come from");
    std::string host;
    if (m_converter)
        if (auto info = std::dynamic_pointer_cast<VMConverter::ConnectESX>(m_converter->GetConnectInfo()))
            host = "\\\\" + dux_formats::WideToUtf8(info->m_host) + "\\";
    if (const dux::Error failure = m_image->Open(path.c_str()))
        return host.empty() ? failure : failure.Within(dux_formats::Utf8ToWide(host));
    if (!output)
        return dux::Error(ImageStatus::NotOpen, L"the changes of " + path + L" have no open disk to go to");
    // A failed reopen is only logged; whether the copy can go on is then decided by the first
    // Write.
    if (const dux::Error reopened = output->ToRepeat())
        report_error(LogLevel::Error, -1, "ERROR: ESXIDisk::Synchronization: %s",
                     dux::LogText(L"ToRepeat", reopened).c_str());
    // Capacity and sector size are taken after the open above, since they belong to the disk at
    // path.
    const uint64_t capacity = m_image->GetCapacityInSectors();
    dux_formats::CopyBuffer buffer(size_t(m_image->GetSectorSize()) * kChunkSectors);
    int lastPosted = -1;
    for (uint64_t sector = 0; sector < capacity;) {
        // The last run is cut to what remains, so no read passes the end. A capacity of 0 skips
        // the loop, and with it the division by capacity below.
        const uint32_t count = uint32_t(std::min<uint64_t>(capacity - sector, kChunkSectors));
        bool allZero = true;
        if (const dux::Error failure = m_image->Read(buffer.Data(), sector, count, &allZero))
            return failure;
        // A run of zeros is written as zeros: the output may hold older data
        // there.
        if (allZero)
            std::fill(buffer.Data(), buffer.Data() + size_t(count) * m_image->GetSectorSize(), 0);
        if (const dux::Error written = output->Write(buffer.Data(), sector, count, false))
            return written;
        sector += count;
        const int percent = int(sector * 100 / capacity);
        // Posts only when the whole percent changes: sectors 1000 and 1009 of 100000 both give 1,
        // so the window hears of it once. Starting at -1 lets a first value of 0 through.
        if (percent != lastPosted) {
            lastPosted = percent;
            if (window)
                window->PostProgress(percent);
        }
    }
    return {};
}
