/* The shadow copy service as the converters call it: backup components that
 * gather writers, collect volumes into a snapshot set, take the snapshots and
 * report each snapshot's device.
 *
 * This system has no shadow copy service. Snapshots come from a snapshot
 * provider that the program installs (VssSetSnapshotProvider); with none
 * installed, every volume is refused when it is added to the set
 * (VSS_E_VOLUME_NOT_SUPPORTED), so a caller always learns that no consistent
 * snapshot of it exists. Nothing here succeeds without a snapshot. */
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

typedef struct VssGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} VSS_ID;

inline bool VssIsNullId(const VSS_ID& id)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&id);
    for (size_t i = 0; i < sizeof id; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

extern const VSS_ID GUID_NULL_VSS;

#ifndef S_OK
#define S_OK ((HRESULT)0L)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057L)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#endif
#define VSS_E_BAD_STATE ((HRESULT)0x80042301L)
#define VSS_E_OBJECT_NOT_FOUND ((HRESULT)0x80042308L)
#define VSS_E_VOLUME_NOT_SUPPORTED ((HRESULT)0x8004230CL)
#define VSS_E_UNEXPECTED_PROVIDER_ERROR ((HRESULT)0x8004230FL)
#define VSS_E_NO_SNAPSHOTS_IMPORTED ((HRESULT)0x80042320L)
#define VSS_S_ASYNC_FINISHED ((HRESULT)0x0004230AL)

enum { VSS_CTX_BACKUP = 0, VSS_CTX_CLIENT_ACCESSIBLE_WRITERS = 13 };

typedef enum VSS_BACKUP_TYPE {
    VSS_BT_UNDEFINED = 0,
    VSS_BT_FULL = 1,
    VSS_BT_INCREMENTAL = 2,
    VSS_BT_DIFFERENTIAL = 3,
    VSS_BT_LOG = 4,
    VSS_BT_COPY = 5,
    VSS_BT_OTHER = 6
} VSS_BACKUP_TYPE;

typedef struct VSS_SNAPSHOT_PROP {
    VSS_ID m_SnapshotId;
    VSS_ID m_SnapshotSetId;
    LONG m_lSnapshotsCount;
    wchar_t* m_pwszSnapshotDeviceObject; // the device to read the snapshot from
    wchar_t* m_pwszOriginalVolumeName;
    LONG m_lSnapshotAttributes;
} VSS_SNAPSHOT_PROP;

/* An asynchronous operation; the stand-in completes each one at once. */
class IVssAsync {
public:
    virtual HRESULT Wait(DWORD milliseconds = INFINITE) = 0;
    virtual HRESULT QueryStatus(HRESULT* status, INT* reserved) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IVssAsync() = default;
};

class IVssBackupComponents {
public:
    virtual HRESULT InitializeForBackup(const wchar_t* xml = nullptr) = 0;
    virtual HRESULT SetContext(LONG context) = 0;
    virtual HRESULT GatherWriterMetadata(IVssAsync** async) = 0;
    virtual HRESULT FreeWriterMetadata() = 0;
    virtual HRESULT StartSnapshotSet(VSS_ID* snapshotSetId) = 0;
    virtual HRESULT AddToSnapshotSet(const wchar_t* volumeName, VSS_ID providerId, VSS_ID* snapshotId) = 0;
    virtual HRESULT SetBackupState(bool selectComponents, bool bootableSystemState, VSS_BACKUP_TYPE type,
                                   bool partialFileSupport) = 0;
    virtual HRESULT PrepareForBackup(IVssAsync** async) = 0;
    virtual HRESULT DoSnapshotSet(IVssAsync** async) = 0;
    virtual HRESULT GetSnapshotProperties(VSS_ID snapshotId, VSS_SNAPSHOT_PROP* properties) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IVssBackupComponents() = default;
};

HRESULT CreateVssBackupComponents(IVssBackupComponents** components);
void VssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* properties);

/* Where snapshots come from on this system. CanSnapshot tells at
 * AddToSnapshotSet whether a volume can be taken (S_OK, or the refusal);
 * Snapshot takes it at DoSnapshotSet and gives the device to read. */
class IVssSnapshotProvider {
public:
    virtual HRESULT CanSnapshot(const std::wstring& volumeName) = 0;
    virtual HRESULT Snapshot(const std::wstring& volumeName, std::wstring* device) = 0;

protected:
    virtual ~IVssSnapshotProvider() = default;
};

/* Installs the provider (not owned; null removes it). */
void VssSetSnapshotProvider(IVssSnapshotProvider* provider);
