/*
 * Attaches a VHD or VHDX image as a disk through entry points looked up at run time in a library
 * loaded by name. MountVirtualDisk makes a loader of its own for each call, has the caller close
 * its image file, then opens the disk, attaches it and asks for its physical path, in that order.
 * The open handle goes into the caller's VirtualDiskAttachment as soon as it exists, so a step
 * that fails later can close it there. Only the library name is shared between calls, and a mutex
 * guards it.
 */
#include "dux/formats/VirtDiskWrapper.h"

#include "dux/formats/Helpers.h"
#include "dux/formats/ImageFile.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <virtdisk.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace {

std::mutex g_nameLock;
std::string g_libraryName = "virtdisk.dll";

// Returns a copy made under the lock, so the caller can use the text while SetLibraryName changes
// the original.
std::string LibraryName()
{
    std::lock_guard<std::mutex> lock(g_nameLock);
    return g_libraryName;
}

// The text of a code the service returns (Win32 numbering).
std::wstring ServiceErrorText(uint32_t code)
{
    // Codes with an errno counterpart go through format_error_w and two of the service's own have
    // fixed texts. Anything else becomes "Unknown error", so its number is found only in the log
    // line of the failed step.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return format_error_w(ENOENT);
    case ERROR_ACCESS_DENIED: return format_error_w(EACCES);
    case ERROR_INVALID_HANDLE: return format_error_w(EBADF);
    case ERROR_NOT_SUPPORTED: return format_error_w(EOPNOTSUPP);
    case ERROR_INVALID_PARAMETER: return format_error_w(EINVAL);
    case ERROR_VIRTDISK_NOT_VIRTUAL_DISK: return L"The file is not a virtual disk.";
    case ERROR_VIRTDISK_PROVIDER_NOT_FOUND: return L"The virtual disk provider was not found.";
    default: return L"Unknown error";
    }
}

} // namespace

// Reaches only loaders whose library is not loaded yet, because Init reads the name just before
// LoadLibraryA.
void VirtDisk_Wrapper::SetLibraryName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_nameLock);
    g_libraryName = name;
}

VirtDisk_Wrapper::~VirtDisk_Wrapper()
{
    if (m_module != nullptr)
        FreeLibrary(HMODULE(m_module));
}

// May be called again: a finished loader returns 0 at once, and one that failed over a missing
// entry point keeps its library and only repeats the lookups.
uint32_t VirtDisk_Wrapper::Init()
{
    if (m_initialized)
        return 0;
    if (m_module == nullptr) {
        m_module = LoadLibraryA(LibraryName().c_str());
        if (m_module == nullptr) {
            // Read before the logging, which could replace the thread's last error.
            uint32_t code = GetLastError();
            report_error(LogLevel::Error, -1,
                         "ERROR: VirtDisk_Wrapper::Init: LoadLibrary - can't load virtdisk.dll error: %ld ",
                         long(code));
            return code;
        }
    }
    struct Entry {
        const char* name;
        const char* field;
        Proc* slot;
    } entries[] = {
        {"CreateVirtualDisk", "m_VirtDisk_CreateVirtualDisk", &m_VirtDisk_CreateVirtualDisk},
        {"OpenVirtualDisk", "m_VirtDisk_OpenVirtualDisk", &m_VirtDisk_OpenVirtualDisk},
        {"AttachVirtualDisk", "m_VirtDisk_AttachVirtualDisk", &m_VirtDisk_AttachVirtualDisk},
        {"DetachVirtualDisk", "m_VirtDisk_DetachVirtualDisk", &m_VirtDisk_DetachVirtualDisk},
        {"GetVirtualDiskPhysicalPath", "m_VirtDisk_GetVirtualDiskPhysicalPath", &m_VirtDisk_GetVirtualDiskPhysicalPath},
        {"GetVirtualDiskInformation", "m_VirtDisk_GetVirtualDiskInformation", &m_VirtDisk_GetVirtualDiskInformation},
        {"GetVirtualDiskOperationProgress", "m_VirtDisk_GetVirtualDiskOperationProgress",
         &m_VirtDisk_GetVirtualDiskOperationProgress},
    };
    for (const Entry& e : entries) {
        *e.slot = Proc(GetProcAddress(HMODULE(m_module), e.name));
        if (*e.slot == nullptr) {
            uint32_t code = GetLastError();
            report_error(LogLevel::Error, -1, "ERROR: VirtDisk_Wrapper::Init: %s - can't load : %ld ", e.field,
                         long(code));
            return code;
        }
    }
    m_initialized = 1;
    return 0;
}

// May be repeated: null and INVALID_HANDLE_VALUE are not passed to CloseHandle, and the handle
// becomes null either way, so IsHeld then answers false.
void VirtualDiskAttachment::Close()
{
    if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
    m_handle = nullptr;
}

int32_t MountVirtualDisk(const char* className, uint32_t deviceId, const std::wstring& imagePath,
                         const std::function<void()>& closeImageFile, VirtualDiskAttachment& attachment,
                         std::wstring& physicalPath, std::wstring& errorText)
{
    const std::string shown = dux_formats::WideToUtf8(imagePath);
    if (deviceId == VIRTUAL_STORAGE_TYPE_DEVICE_VHDX)
        report_error(LogLevel::Info, -1, "INFO: %s::Mount: sFilename - %s", className, shown.c_str());
    else
        report_error(LogLevel::Info, -1, "INFO: %s::Mount: file name - %s", className, shown.c_str());

    // The pointers taken from this loader are good only until the function returns, when its
    // destructor releases the library.
    VirtDisk_Wrapper wrapper;
    if (wrapper.Init() != 0) {
        report_error(LogLevel::Error, -1, "ERROR: %s::Mount: Current virtual disk not supported.", className);
        errorText = GetPhraseText(IDS_IMAGE_CONVERTER_ERROR_SUPPORT);
        return ImageStatus::NotSupported;
    }

    // Done only after Init succeeded, so the image's own file stays open when the service is
    // missing.
    closeImageFile();
    attachment.Close();

    auto open = reinterpret_cast<PFN_OpenVirtualDisk>(wrapper.m_VirtDisk_OpenVirtualDisk);
    auto attach = reinterpret_cast<PFN_AttachVirtualDisk>(wrapper.m_VirtDisk_AttachVirtualDisk);
    auto physical = reinterpret_cast<PFN_GetVirtualDiskPhysicalPath>(wrapper.m_VirtDisk_GetVirtualDiskPhysicalPath);

    // Closes whatever the attachment holds, so it serves the open step, with nothing stored yet,
    // as well as the two steps after it.
    auto fail = [&](const char* step, DWORD code) {
        report_error(LogLevel::Error, -1, "ERROR: %s::Mount: %s is fail - %ld", className, step, long(code));
        errorText = ServiceErrorText(code);
        report_error(LogLevel::Error, -1, "ERROR: %s::Mount: %s", className,
                     dux_formats::WideToUtf8(errorText).c_str());
        attachment.Close();
        return ImageStatus::AttachFailed;
    };

    VIRTUAL_STORAGE_TYPE type = {deviceId, VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT};
    OPEN_VIRTUAL_DISK_PARAMETERS parameters = {};
    parameters.Version = OPEN_VIRTUAL_DISK_VERSION_1;
    parameters.Version1.RWDepth = 0;
    HANDLE handle = nullptr;
    DWORD code =
        open(&type, imagePath.c_str(), VIRTUAL_DISK_ACCESS_ALL, OPEN_VIRTUAL_DISK_FLAG_NONE, &parameters, &handle);
    if (code != ERROR_SUCCESS)
        return fail("OpenVirtualDisk", code);
    // Stored before the attach, so that fail closes it if either later step goes wrong.
    attachment.Handle() = handle;

    // Not permanent: the disk stays attached while the handle stays open.
    code = attach(handle, nullptr, ATTACH_VIRTUAL_DISK_FLAG_NO_DRIVE_LETTER, 0, nullptr, nullptr);
    if (code != ERROR_SUCCESS)
        return fail("AttachVirtualDisk", code);

    // 260 bytes, as the service is asked for.
    std::vector<WCHAR> path(260 / sizeof(WCHAR) + 1, 0);
    // The size goes in as bytes. The vector has one element more than 260 bytes hold, so the
    // terminator set below lies outside the room offered to the call.
    ULONG size = 260;
    code = physical(handle, &size, path.data());
    if (code != ERROR_SUCCESS)
        return fail("GetVirtualDiskPhysicalPath", code);
    path.back() = 0;
    physicalPath = path.data();
    // Disks this system attaches come up online: there is no storage
    // management step to bring them online.
    return ImageStatus::Success;
}
