// The virtual disk service stand-in. Virtual disk handles are file handles of
// the Win32 layer on the image, so CloseHandle releases them as it does on
// the platform the callers were written for.
#include <virtdisk.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TextCodec.h"

namespace {

// WCHAR paths must become UTF-8 before the POSIX open() can take them.
std::string Utf8(const WCHAR* text) { return support::wide_to_utf8(text); }

DWORD FromErrno(int err)
{
    // Errors without a case of their own, such as EMFILE when descriptors run out, become
    // ERROR_GEN_FAILURE. ENOTDIR means that a component in the middle of the path is not a folder,
    // hence path rather than file not found.
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
    }
}

// Whether the file carries the signature of the storage type: the VHD
// footer cookie (at the end, or its copy at the start), or the VHDX identifier.
bool HasSignature(int fd, ULONG deviceId)
{
    // The eight bytes are compared with memcmp because the signatures are stored without a
    // terminating zero. A short read counts as no match, so an empty file is refused and not
    // reported as an error.
    char buf[8];
    if (deviceId == VIRTUAL_STORAGE_TYPE_DEVICE_VHDX)
        return pread(fd, buf, 8, 0) == 8 && std::memcmp(buf, "vhdxfile", 8) == 0;
    struct stat st;
    // A footer takes 512 bytes, so a smaller file cannot hold one, and the offset computed below
    // would be negative.
    if (fstat(fd, &st) != 0 || st.st_size < 512)
        return false;
    // In a file of 1024 bytes the footer starts at 1024 - 512 = 512. With exactly 512 bytes this
    // read and the one at the start look at the same place.
    if (pread(fd, buf, 8, st.st_size - 512) == 8 && std::memcmp(buf, "conectix", 8) == 0)
        return true;
    return pread(fd, buf, 8, 0) == 8 && std::memcmp(buf, "conectix", 8) == 0;
}

} // namespace

extern "C" {

// Callers find the entry points by name at run time, so each needs C linkage and default
// visibility to be exported unmangled.
__attribute__((visibility("default"))) DWORD
CreateVirtualDisk(PVIRTUAL_STORAGE_TYPE, const WCHAR*, VIRTUAL_DISK_ACCESS_MASK, void*, CREATE_VIRTUAL_DISK_FLAG, ULONG,
                  PCREATE_VIRTUAL_DISK_PARAMETERS, LPOVERLAPPED, PHANDLE handle)
{
    // Clearing the handle keeps a caller that looks at it instead of the result from using a stale
    // value.
    if (handle != nullptr)
        *handle = nullptr;
    return ERROR_NOT_SUPPORTED;
}

__attribute__((visibility("default"))) DWORD OpenVirtualDisk(PVIRTUAL_STORAGE_TYPE type, const WCHAR* path,
                                                             VIRTUAL_DISK_ACCESS_MASK access,
                                                             OPEN_VIRTUAL_DISK_FLAG flags,
                                                             POPEN_VIRTUAL_DISK_PARAMETERS parameters, PHANDLE handle)
{
    // These checks come first because the handle is written next. Once past them, every failure
    // leaves the caller's handle null.
    if (type == nullptr || path == nullptr || handle == nullptr)
        return ERROR_INVALID_PARAMETER;
    *handle = nullptr;
    // The storage type is judged before the file is touched, device before vendor: an ISO request
    // gets ERROR_NOT_SUPPORTED whatever its vendor or path.
    if (type->DeviceId != VIRTUAL_STORAGE_TYPE_DEVICE_VHD && type->DeviceId != VIRTUAL_STORAGE_TYPE_DEVICE_VHDX)
        return ERROR_NOT_SUPPORTED;
    // A bytewise compare is enough, as the GUID's fields (4 + 2 + 2 + 8 bytes) leave no padding.
    if (std::memcmp(&type->VendorId, &VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT, sizeof(GUID)) != 0)
        return ERROR_VIRTDISK_PROVIDER_NOT_FOUND;
    // Null parameters are accepted, and so are versions 0 and 1; RWDepth is not read.
    if (parameters != nullptr && parameters->Version != OPEN_VIRTUAL_DISK_VERSION_1 &&
        parameters->Version != OPEN_VIRTUAL_DISK_VERSION_UNSPECIFIED)
        return ERROR_INVALID_PARAMETER;
    std::string file = Utf8(path);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FromErrno(errno);
    bool matches = HasSignature(fd, type->DeviceId);
    // Closed before the result is looked at, so that both outcomes release the descriptor, which
    // serves only the signature check.
    close(fd);
    if (!matches)
        return ERROR_VIRTDISK_NOT_VIRTUAL_DISK;
    // The caller's handle comes from this second open, read only whatever access mask was asked
    // for. Failure is INVALID_HANDLE_VALUE here, not null, and is not passed on through the
    // handle.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    *handle = h;
    return ERROR_SUCCESS;
}

__attribute__((visibility("default"))) DWORD AttachVirtualDisk(HANDLE handle, void*, ATTACH_VIRTUAL_DISK_FLAG, ULONG,
                                                               PATTACH_VIRTUAL_DISK_PARAMETERS, LPOVERLAPPED)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return ERROR_INVALID_HANDLE;
    // This system has no way to show a VHD or VHDX file as a disk.
    return ERROR_NOT_SUPPORTED;
}

__attribute__((visibility("default"))) DWORD DetachVirtualDisk(HANDLE handle, DETACH_VIRTUAL_DISK_FLAG, ULONG)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return ERROR_INVALID_HANDLE;
    return ERROR_NOT_SUPPORTED;
}

__attribute__((visibility("default"))) DWORD GetVirtualDiskPhysicalPath(HANDLE handle, PULONG size, WCHAR* path)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return ERROR_INVALID_HANDLE;
    // A null size is told apart from the general refusal; otherwise neither size nor path is
    // written.
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Nothing is ever attached here.
    return ERROR_NOT_SUPPORTED;
}

__attribute__((visibility("default"))) DWORD GetVirtualDiskInformation(HANDLE handle, PULONG, PGET_VIRTUAL_DISK_INFO,
                                                                       PULONG)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return ERROR_INVALID_HANDLE;
    // The caller's info structure is left as it was, so its fields mean nothing after this result.
    return ERROR_NOT_SUPPORTED;
}

__attribute__((visibility("default"))) DWORD GetVirtualDiskOperationProgress(HANDLE handle, LPOVERLAPPED,
                                                                             PVIRTUAL_DISK_PROGRESS)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return ERROR_INVALID_HANDLE;
    return ERROR_NOT_SUPPORTED;
}

} // extern "C"
