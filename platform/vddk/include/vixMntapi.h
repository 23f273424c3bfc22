/* Volume access of the virtual disk library: the volumes (partitions) of an
 * opened disk, made available as folders. */
#ifndef VIXMNTAPI_H
#define VIXMNTAPI_H

#include "vixDiskLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both structs stay incomplete here, so a caller can hold and pass the pointers but cannot look
   inside or allocate one. */
struct VixDiskSetHandle_;
struct VixVolumeHandle_;
typedef struct VixDiskSetHandle_* VixDiskSetHandle;
typedef struct VixVolumeHandle_* VixVolumeHandle;

/* Callers built against this header carry these numbers in their code, so renumbering an entry
   would make them misread the type of a volume. */
typedef enum {
    VIXMNTAPI_UNKNOWN_VOLTYPE = 0,
    VIXMNTAPI_BASIC_PARTITION = 1,
    VIXMNTAPI_GPT_PARTITION = 2,
    VIXMNTAPI_DYNAMIC_VOLUME = 3,
    VIXMNTAPI_LVM_VOLUME = 4
} VixVolumeType;

typedef struct {
    VixVolumeType type;
    Bool isMounted;
    char* symbolicLink;
    size_t numGuestMountPoints;
    /* The usual C form of a trailing array: one element is declared and numGuestMountPoints tells
       how many there are, so sizeof(VixVolumeInfo) does not measure a whole record. */
    char* inGuestMountPoints[1];
} VixVolumeInfo;

VIXDISKLIB_API VixError VixMntapi_Init(uint32_t majorVersion, uint32_t minorVersion, VixDiskLibGenericLogFunc* log,
                                       VixDiskLibGenericLogFunc* warn, VixDiskLibGenericLogFunc* panic,
                                       const char* libDir, const char* tmpDir);
VIXDISKLIB_API void VixMntapi_Exit(void);
/* An array parameter is a plain pointer in C, so numberOfDisks is what carries the length of
   diskHandles. */
VIXDISKLIB_API VixError VixMntapi_OpenDiskSet(VixDiskLibHandle diskHandles[], int numberOfDisks, uint32_t openMode,
                                              VixDiskSetHandle* handle);
VIXDISKLIB_API VixError VixMntapi_CloseDiskSet(VixDiskSetHandle diskSet);
VIXDISKLIB_API VixError VixMntapi_GetVolumeHandles(VixDiskSetHandle diskSet, size_t* numberOfVolumes,
                                                   VixVolumeHandle** volumeHandles);
VIXDISKLIB_API void VixMntapi_FreeVolumeHandles(VixVolumeHandle* volumeHandles);
VIXDISKLIB_API VixError VixMntapi_MountVolume(VixVolumeHandle volumeHandle, Bool isReadOnly);
VIXDISKLIB_API VixError VixMntapi_DismountVolume(VixVolumeHandle volumeHandle, Bool force);
VIXDISKLIB_API VixError VixMntapi_GetVolumeInfo(VixVolumeHandle volumeHandle, VixVolumeInfo** info);
VIXDISKLIB_API void VixMntapi_FreeVolumeInfo(VixVolumeInfo* info);

#ifdef __cplusplus
}
#endif

#endif
