/* The virtual disk library of this system: open, create, read and write
 * VMDK virtual disks on local files, or on a datastore reached through a
 * server connection. C interface, loaded by name at run time. */
#ifndef VIXDISKLIB_H
#define VIXDISKLIB_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VIXDISKLIB_API __attribute__((visibility("default")))

typedef uint64_t VixError;
typedef uint64_t VixDiskLibSectorType;
typedef char Bool;

#define VIXDISKLIB_SECTOR_SIZE 512

/* Error codes. */
#define VIX_OK 0
#define VIX_E_FAIL 1
#define VIX_E_OUT_OF_MEMORY 2
#define VIX_E_INVALID_ARG 3
#define VIX_E_FILE_NOT_FOUND 4
#define VIX_E_OBJECT_IS_BUSY 5
#define VIX_E_NOT_SUPPORTED 6
#define VIX_E_FILE_ERROR 7
#define VIX_E_DISK_FULL 8
#define VIX_E_INCORRECT_FILE_TYPE 9
#define VIX_E_CANCELLED 10
#define VIX_E_FILE_READ_ONLY 11
#define VIX_E_FILE_ALREADY_EXISTS 12
#define VIX_E_FILE_ACCESS_ERROR 13
#define VIX_E_ALREADY_EXISTS 23
#define VIX_E_HOST_USER_PERMISSIONS 3015
#define VIX_E_HOST_CONNECTION_FAILED 3016
#define VIX_E_DISK_INVAL 16000
#define VIX_E_DISK_NOINIT 16001
#define VIX_E_DISK_NOIO 16002
#define VIX_E_DISK_PARTIALCHAIN 16003
#define VIX_E_DISK_NEEDSREPAIR 16006
#define VIX_E_DISK_OUTOFRANGE 16007
#define VIX_E_DISK_NOTSUPPORTED 16011

/* Open flags. */
#define VIXDISKLIB_FLAG_OPEN_UNBUFFERED 1
#define VIXDISKLIB_FLAG_OPEN_SINGLE_LINK 2
#define VIXDISKLIB_FLAG_OPEN_READ_ONLY 4

typedef enum {
    VIXDISKLIB_DISK_MONOLITHIC_SPARSE = 1,
    VIXDISKLIB_DISK_MONOLITHIC_FLAT = 2,
    VIXDISKLIB_DISK_SPLIT_SPARSE = 3,
    VIXDISKLIB_DISK_SPLIT_FLAT = 4,
    VIXDISKLIB_DISK_VMFS_FLAT = 5,
    VIXDISKLIB_DISK_STREAM_OPTIMIZED = 6,
    VIXDISKLIB_DISK_VMFS_THIN = 7,
    VIXDISKLIB_DISK_VMFS_SPARSE = 8,
    VIXDISKLIB_DISK_UNKNOWN = 256
} VixDiskLibDiskType;

typedef enum {
    VIXDISKLIB_ADAPTER_IDE = 1,
    VIXDISKLIB_ADAPTER_SCSI_BUSLOGIC = 2,
    VIXDISKLIB_ADAPTER_SCSI_LSILOGIC = 3,
    VIXDISKLIB_ADAPTER_UNKNOWN = 256
} VixDiskLibAdapterType;

typedef enum {
    VIXDISKLIB_CRED_UID = 1,
    VIXDISKLIB_CRED_SESSIONID = 2,
    VIXDISKLIB_CRED_TICKETID = 3,
    VIXDISKLIB_CRED_SSPI = 4,
    VIXDISKLIB_CRED_UNKNOWN = 256
} VixDiskLibCredType;

#define VIXDISKLIB_HWVERSION_WORKSTATION_4 3
#define VIXDISKLIB_HWVERSION_WORKSTATION_5 4

/* Connection: all fields empty (zero) for local files. With a server name the
 * disks are datastore paths "[datastore] folder/file.vmdk" on that server. */
typedef struct {
    char* vmxSpec;
    char* serverName;
    char* thumbPrint;
    long privateUse;
    VixDiskLibCredType credType;
    union {
        struct {
            char* userName;
            char* password;
        } uid;
        struct {
            char* cookie;
            char* userName;
            char* key;
        } sessionId;
        void* ticketId;
    } creds;
    uint32_t port;
    uint32_t nfcHostPort;
} VixDiskLibConnectParams;

typedef struct {
    uint32_t cylinders;
    uint32_t heads;
    uint32_t sectors;
} VixDiskLibGeometry;

typedef struct {
    VixDiskLibDiskType diskType;
    VixDiskLibAdapterType adapterType;
    uint16_t hwVersion;
    VixDiskLibSectorType capacity;
} VixDiskLibCreateParams;

typedef struct {
    VixDiskLibGeometry biosGeo;
    VixDiskLibGeometry physGeo;
    VixDiskLibSectorType capacity;
    VixDiskLibAdapterType adapterType;
    int numLinks;
    char* parentFileNameHint;
    char* uuid;
} VixDiskLibInfo;

/* A run of sectors that may hold data, from VixDiskLib_QueryAllocatedBlocks. */
typedef struct {
    VixDiskLibSectorType offset;
    VixDiskLibSectorType length;
} VixDiskLibBlock;

typedef struct {
    uint32_t numBlocks;
    VixDiskLibBlock blocks[1];
} VixDiskLibBlockList;

struct VixDiskLibConnectParam_;
struct VixDiskLibHandle_;
typedef struct VixDiskLibConnectParam_* VixDiskLibConnection;
typedef struct VixDiskLibHandle_* VixDiskLibHandle;

typedef void VixDiskLibGenericLogFunc(const char* format, va_list args);
/* Progress of a creation: percent done; return false to abandon it. */
typedef Bool (*VixDiskLibProgressFunc)(void* progressData, int percentCompleted);

VIXDISKLIB_API VixError VixDiskLib_Init(uint32_t majorVersion, uint32_t minorVersion, VixDiskLibGenericLogFunc* log,
                                        VixDiskLibGenericLogFunc* warn, VixDiskLibGenericLogFunc* panic,
                                        const char* libDir);
VIXDISKLIB_API void VixDiskLib_Exit(void);
VIXDISKLIB_API VixError VixDiskLib_Connect(const VixDiskLibConnectParams* connectParams,
                                           VixDiskLibConnection* connection);
VIXDISKLIB_API VixError VixDiskLib_Disconnect(VixDiskLibConnection connection);
VIXDISKLIB_API char* VixDiskLib_GetErrorText(VixError err, const char* locale);
VIXDISKLIB_API void VixDiskLib_FreeErrorText(char* errMsg);
VIXDISKLIB_API VixError VixDiskLib_GetInfo(VixDiskLibHandle diskHandle, VixDiskLibInfo** info);
VIXDISKLIB_API void VixDiskLib_FreeInfo(VixDiskLibInfo* info);
/* The chunks (chunkSize sectors, counted from sector 0) of [startSector,
 * startSector + numSectors) that may hold data, merged into runs and cut to
 * the range; chunks that hold no grain of a disk without a parent are left
 * out. Free the list with VixDiskLib_FreeBlockList. */
VIXDISKLIB_API VixError VixDiskLib_QueryAllocatedBlocks(VixDiskLibHandle diskHandle, VixDiskLibSectorType startSector,
                                                        VixDiskLibSectorType numSectors, VixDiskLibSectorType chunkSize,
                                                        VixDiskLibBlockList** blockList);
VIXDISKLIB_API VixError VixDiskLib_FreeBlockList(VixDiskLibBlockList* blockList);
/* Where the sector startSector of a disk opened on a local connection lies in
 * a flat extent: the descriptor of the extent's file (opened by the library
 * under the checks of Open, owned by the handle and valid until Close; not to
 * be closed), the byte offset of that sector in the file, and *runSectors, how
 * many of the numSectors from there lie in that extent, as plain bytes in
 * order. forWrite: the caller writes them (the disk must be writable; the
 * extent is synced at Close). VIX_E_NOT_SUPPORTED elsewhere. */
VIXDISKLIB_API VixError VixDiskLib_PlainFileRange(VixDiskLibHandle diskHandle, VixDiskLibSectorType startSector,
                                                  VixDiskLibSectorType numSectors, Bool forWrite, int* fd,
                                                  uint64_t* fileOffset, VixDiskLibSectorType* runSectors);
VIXDISKLIB_API VixError VixDiskLib_Open(const VixDiskLibConnection connection, const char* path, uint32_t flags,
                                        VixDiskLibHandle* diskHandle);
/* Completes the disk's metadata (stream-optimized: grain tables, directory,
 * footer) and closes it; a failed metadata write is reported. */
VIXDISKLIB_API VixError VixDiskLib_Close(VixDiskLibHandle diskHandle);
VIXDISKLIB_API VixError VixDiskLib_Read(VixDiskLibHandle diskHandle, VixDiskLibSectorType startSector,
                                        VixDiskLibSectorType numSectors, uint8_t* readBuffer);
VIXDISKLIB_API VixError VixDiskLib_Write(VixDiskLibHandle diskHandle, VixDiskLibSectorType startSector,
                                         VixDiskLibSectorType numSectors, const uint8_t* writeBuffer);
VIXDISKLIB_API VixError VixDiskLib_Create(const VixDiskLibConnection connection, const char* path,
                                          const VixDiskLibCreateParams* createParams,
                                          VixDiskLibProgressFunc progressFunc, void* progressCallbackData);
/* Removes a disk: its descriptor and every extent file. */
VIXDISKLIB_API VixError VixDiskLib_Unlink(VixDiskLibConnection connection, const char* path);

#define VIX_FAILED(err) ((err) != VIX_OK)
#define VIX_SUCCEEDED(err) ((err) == VIX_OK)

#ifdef __cplusplus
}
#endif

#endif
