/* The virtual disk service as the converters call it: open a VHD or VHDX
 * file as a virtual disk, attach it to the system, and ask for the device
 * path of the attached disk. Built as the library "virtdisk" (libvirtdisk.so),
 * which programs load by name and bind entry point by entry point.
 *
 * This system cannot attach those formats as disks, so AttachVirtualDisk
 * answers ERROR_NOT_SUPPORTED; opening checks the file as the service would. */
#pragma once

#include <windows.h>

#include <cstdint>

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
#endif

typedef struct _VIRTUAL_STORAGE_TYPE {
    ULONG DeviceId;
    GUID VendorId;
} VIRTUAL_STORAGE_TYPE, *PVIRTUAL_STORAGE_TYPE;

#define VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN 0
#define VIRTUAL_STORAGE_TYPE_DEVICE_ISO 1
#define VIRTUAL_STORAGE_TYPE_DEVICE_VHD 2
#define VIRTUAL_STORAGE_TYPE_DEVICE_VHDX 3

/* EC984AEC-A0F9-47E9-901F-71415A66345B */
static const GUID VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT = {
    0xEC984AEC, 0xA0F9, 0x47E9, {0x90, 0x1F, 0x71, 0x41, 0x5A, 0x66, 0x34, 0x5B}};

typedef DWORD VIRTUAL_DISK_ACCESS_MASK;
#define VIRTUAL_DISK_ACCESS_NONE 0x00000000u
#define VIRTUAL_DISK_ACCESS_ATTACH_RO 0x00010000u
#define VIRTUAL_DISK_ACCESS_ATTACH_RW 0x00020000u
#define VIRTUAL_DISK_ACCESS_DETACH 0x00040000u
#define VIRTUAL_DISK_ACCESS_GET_INFO 0x00080000u
#define VIRTUAL_DISK_ACCESS_CREATE 0x00100000u
#define VIRTUAL_DISK_ACCESS_METAOPS 0x00200000u
#define VIRTUAL_DISK_ACCESS_ALL 0x003F0000u

typedef DWORD OPEN_VIRTUAL_DISK_FLAG;
#define OPEN_VIRTUAL_DISK_FLAG_NONE 0u

typedef enum _OPEN_VIRTUAL_DISK_VERSION {
    OPEN_VIRTUAL_DISK_VERSION_UNSPECIFIED = 0,
    OPEN_VIRTUAL_DISK_VERSION_1 = 1
} OPEN_VIRTUAL_DISK_VERSION;

typedef struct _OPEN_VIRTUAL_DISK_PARAMETERS {
    OPEN_VIRTUAL_DISK_VERSION Version;
    struct {
        ULONG RWDepth;
    } Version1;
} OPEN_VIRTUAL_DISK_PARAMETERS, *POPEN_VIRTUAL_DISK_PARAMETERS;

typedef DWORD ATTACH_VIRTUAL_DISK_FLAG;
#define ATTACH_VIRTUAL_DISK_FLAG_NONE 0u
#define ATTACH_VIRTUAL_DISK_FLAG_READ_ONLY 1u
#define ATTACH_VIRTUAL_DISK_FLAG_NO_DRIVE_LETTER 2u
#define ATTACH_VIRTUAL_DISK_FLAG_PERMANENT_LIFETIME 4u

typedef struct _ATTACH_VIRTUAL_DISK_PARAMETERS {
    DWORD Version;
    ULONG Reserved;
} ATTACH_VIRTUAL_DISK_PARAMETERS, *PATTACH_VIRTUAL_DISK_PARAMETERS;

typedef DWORD DETACH_VIRTUAL_DISK_FLAG;
typedef DWORD CREATE_VIRTUAL_DISK_FLAG;

typedef struct _CREATE_VIRTUAL_DISK_PARAMETERS {
    DWORD Version;
    uint64_t MaximumSize;
    ULONG BlockSizeInBytes;
    ULONG SectorSizeInBytes;
} CREATE_VIRTUAL_DISK_PARAMETERS, *PCREATE_VIRTUAL_DISK_PARAMETERS;

typedef struct _GET_VIRTUAL_DISK_INFO {
    DWORD Version;
    uint64_t VirtualSize;
    uint64_t PhysicalSize;
} GET_VIRTUAL_DISK_INFO, *PGET_VIRTUAL_DISK_INFO;

typedef struct _VIRTUAL_DISK_PROGRESS {
    DWORD OperationStatus;
    uint64_t CurrentValue;
    uint64_t CompletionValue;
} VIRTUAL_DISK_PROGRESS, *PVIRTUAL_DISK_PROGRESS;

/* The file is no virtual disk of the requested storage type. */
#define ERROR_VIRTDISK_NOT_VIRTUAL_DISK 0xC03A0015u
#define ERROR_VIRTDISK_PROVIDER_NOT_FOUND 0xC03A0014u

extern "C" {
typedef DWORD (*PFN_CreateVirtualDisk)(PVIRTUAL_STORAGE_TYPE, const WCHAR*, VIRTUAL_DISK_ACCESS_MASK, void*,
                                       CREATE_VIRTUAL_DISK_FLAG, ULONG, PCREATE_VIRTUAL_DISK_PARAMETERS, LPOVERLAPPED,
                                       PHANDLE);
typedef DWORD (*PFN_OpenVirtualDisk)(PVIRTUAL_STORAGE_TYPE, const WCHAR*, VIRTUAL_DISK_ACCESS_MASK,
                                     OPEN_VIRTUAL_DISK_FLAG, POPEN_VIRTUAL_DISK_PARAMETERS, PHANDLE);
typedef DWORD (*PFN_AttachVirtualDisk)(HANDLE, void*, ATTACH_VIRTUAL_DISK_FLAG, ULONG, PATTACH_VIRTUAL_DISK_PARAMETERS,
                                       LPOVERLAPPED);
typedef DWORD (*PFN_DetachVirtualDisk)(HANDLE, DETACH_VIRTUAL_DISK_FLAG, ULONG);
typedef DWORD (*PFN_GetVirtualDiskPhysicalPath)(HANDLE, PULONG, WCHAR*);
typedef DWORD (*PFN_GetVirtualDiskInformation)(HANDLE, PULONG, PGET_VIRTUAL_DISK_INFO, PULONG);
typedef DWORD (*PFN_GetVirtualDiskOperationProgress)(HANDLE, LPOVERLAPPED, PVIRTUAL_DISK_PROGRESS);
}
