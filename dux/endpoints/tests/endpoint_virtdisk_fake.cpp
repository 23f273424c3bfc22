// A virtual disk service for the attach tests: it attaches every file whose
// name does not contain "refuse" and names the disk "\\.\PhysicalDrive7".
// Built a second time without one entry point (VIRTDISK_FAKE_PARTIAL).
#include <virtdisk.h>

#include <cwchar>

// These functions stand in for the system's virtual disk library and keep no state between calls.
// Opening hands out a plain event as the disk handle, which the later calls accept without looking
// at it. C linkage and default visibility let a loader find each function by its bare name.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT DWORD CreateVirtualDisk(PVIRTUAL_STORAGE_TYPE, const WCHAR*, VIRTUAL_DISK_ACCESS_MASK, void*,
                               CREATE_VIRTUAL_DISK_FLAG, ULONG, PCREATE_VIRTUAL_DISK_PARAMETERS, LPOVERLAPPED, PHANDLE)
{
    return ERROR_NOT_SUPPORTED;
}

EXPORT DWORD OpenVirtualDisk(PVIRTUAL_STORAGE_TYPE type, const WCHAR* path, VIRTUAL_DISK_ACCESS_MASK access,
                             OPEN_VIRTUAL_DISK_FLAG, POPEN_VIRTUAL_DISK_PARAMETERS params, PHANDLE handle)
{
    if (std::wcsstr(path, L"refuse") != nullptr)
        return ERROR_ACCESS_DENIED;
    // Only one way of opening passes, so a caller that changes its access mask, version or depth
    // fails here.
    if (access != VIRTUAL_DISK_ACCESS_ALL || params == nullptr || params->Version != OPEN_VIRTUAL_DISK_VERSION_1 ||
        params->Version1.RWDepth != 0)
        return ERROR_INVALID_PARAMETER;
    *handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return *handle != nullptr ? ERROR_SUCCESS : GetLastError();
}

EXPORT DWORD AttachVirtualDisk(HANDLE, void*, ATTACH_VIRTUAL_DISK_FLAG flags, ULONG, PATTACH_VIRTUAL_DISK_PARAMETERS,
                               LPOVERLAPPED)
{
    // The flag must stand alone; combined with another it is refused.
    return flags == ATTACH_VIRTUAL_DISK_FLAG_NO_DRIVE_LETTER ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

EXPORT DWORD DetachVirtualDisk(HANDLE, DETACH_VIRTUAL_DISK_FLAG, ULONG) { return ERROR_SUCCESS; }

EXPORT DWORD GetVirtualDiskPhysicalPath(HANDLE, PULONG size, WCHAR* path)
{
    const WCHAR name[] = L"\\\\.\\PhysicalDrive7";
    // The size is in bytes and covers the terminator, 19 characters in all. It is left unchanged
    // when the buffer is too small.
    if (*size < sizeof name)
        return ERROR_INSUFFICIENT_BUFFER;
    std::wmemcpy(path, name, sizeof name / sizeof name[0]);
    return ERROR_SUCCESS;
}

EXPORT DWORD GetVirtualDiskInformation(HANDLE, PULONG, PGET_VIRTUAL_DISK_INFO, PULONG) { return ERROR_NOT_SUPPORTED; }

#ifndef VIRTDISK_FAKE_PARTIAL
EXPORT DWORD GetVirtualDiskOperationProgress(HANDLE, LPOVERLAPPED, PVIRTUAL_DISK_PROGRESS)
{
    return ERROR_NOT_SUPPORTED;
}
#endif
