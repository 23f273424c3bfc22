#include <vss.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

const VSS_ID GUID_NULL_VSS = {};

namespace {

std::mutex g_lock;
IVssSnapshotProvider* g_provider = nullptr;

// The lock covers only the copy of the pointer, not the calls made through it. A provider may thus
// call VssSetSnapshotProvider itself without deadlock, but it must stay alive until calls already
// using it have returned.
IVssSnapshotProvider* Provider()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_provider;
}

// Fills the id with 16 random bytes and then sets the version 4 and variant bits of a UUID: a
// Data3 of 0xABCD becomes 0x4BCD, a Data4[0] of 0xFF becomes 0xBF. These bits also keep a
// generated id from being null.
bool NewId(VSS_ID* id)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = read(fd, id, sizeof *id) == ssize_t(sizeof *id);
    close(fd);
    id->Data3 = uint16_t((id->Data3 & 0x0FFF) | 0x4000);
    id->Data4[0] = uint8_t((id->Data4[0] & 0x3F) | 0x80);
    return ok;
}

// Comparing raw bytes works because the fields (4 + 2 + 2 + 8 bytes) leave no padding.
bool SameId(const VSS_ID& a, const VSS_ID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Allocated with new[] to match the delete[] in VssFreeSnapshotProperties.
wchar_t* Duplicate(const std::wstring& text)
{
    auto* out = new wchar_t[text.size() + 1];
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Every operation of the stand-in ends before it returns.
class DoneAsync final : public IVssAsync {
public:
    explicit DoneAsync(HRESULT result) : m_result(result) { }
    HRESULT Wait(DWORD) override { return m_result; }
    // The return value says that the query worked; the outcome goes to status, where S_OK is
    // reported as VSS_S_ASYNC_FINISHED. Wait returns the plain result instead.
    HRESULT QueryStatus(HRESULT* status, INT*) override
    {
        if (status != nullptr)
            *status = m_result == S_OK ? VSS_S_ASYNC_FINISHED : m_result;
        return S_OK;
    }
    // There is no reference count: the first Release destroys the object.
    ULONG Release() override
    {
        delete this;
        return 0;
    }

private:
    HRESULT m_result;
};

class BackupComponents final : public IVssBackupComponents {
public:
    HRESULT InitializeForBackup(const wchar_t*) override
    {
        if (m_state != State::Created)
            return VSS_E_BAD_STATE;
        m_state = State::Initialised;
        return S_OK;
    }
    HRESULT SetContext(LONG context) override
    {
        if (m_state != State::Initialised)
            return VSS_E_BAD_STATE;
        if (context != VSS_CTX_BACKUP && context != VSS_CTX_CLIENT_ACCESSIBLE_WRITERS)
            return E_INVALIDARG;
        m_context = context;
        return S_OK;
    }
    HRESULT GatherWriterMetadata(IVssAsync** async) override
    {
        if (async == nullptr)
            return E_INVALIDARG;
        if (m_state != State::Initialised)
            return VSS_E_BAD_STATE;
        // No writers take part on this system: the metadata is empty.
        m_state = State::Gathered;
        *async = new DoneAsync(S_OK);
        return S_OK;
    }
    HRESULT FreeWriterMetadata() override { return S_OK; }
    HRESULT StartSnapshotSet(VSS_ID* setId) override
    {
        if (setId == nullptr)
            return E_INVALIDARG;
        // Only Gathered is accepted and no call leads back to it, so one object makes one set in
        // its life.
        if (m_state != State::Gathered)
            return VSS_E_BAD_STATE;
        if (!NewId(&m_setId))
            return VSS_E_UNEXPECTED_PROVIDER_ERROR;
        *setId = m_setId;
        m_state = State::SetStarted;
        return S_OK;
    }
    // A refused volume leaves the set and *snapshotId untouched, so the caller can go on with
    // other volumes.
    HRESULT AddToSnapshotSet(const wchar_t* volume, VSS_ID, VSS_ID* snapshotId) override
    {
        if (volume == nullptr || snapshotId == nullptr)
            return E_INVALIDARG;
        if (m_state != State::SetStarted)
            return VSS_E_BAD_STATE;
        IVssSnapshotProvider* provider = Provider();
        if (provider == nullptr)
            return VSS_E_VOLUME_NOT_SUPPORTED;
        HRESULT can = provider->CanSnapshot(volume);
        if (can != S_OK)
            return can;
        Entry e;
        if (!NewId(&e.id))
            return VSS_E_UNEXPECTED_PROVIDER_ERROR;
        e.volume = volume;
        m_entries.push_back(e);
        *snapshotId = e.id;
        return S_OK;
    }
    HRESULT SetBackupState(bool, bool, VSS_BACKUP_TYPE type, bool) override
    {
        if (m_state != State::SetStarted)
            return VSS_E_BAD_STATE;
        if (type < VSS_BT_FULL || type > VSS_BT_OTHER)
            return E_INVALIDARG;
        m_backupStateSet = true;
        return S_OK;
    }
    HRESULT PrepareForBackup(IVssAsync** async) override
    {
        if (async == nullptr)
            return E_INVALIDARG;
        // Leaving SetStarted also closes the set, as AddToSnapshotSet works in that state only.
        if (m_state != State::SetStarted || !m_backupStateSet)
            return VSS_E_BAD_STATE;
        m_state = State::Prepared;
        *async = new DoneAsync(S_OK);
        return S_OK;
    }
    HRESULT DoSnapshotSet(IVssAsync** async) override
    {
        if (async == nullptr)
            return E_INVALIDARG;
        if (m_state != State::Prepared)
            return VSS_E_BAD_STATE;
        HRESULT result = S_OK;
        // Fetched once, so the whole set uses one provider even if another is installed meanwhile.
        // It can be null if the provider was removed after the volumes were added.
        IVssSnapshotProvider* provider = Provider();
        if (m_entries.empty())
            result = VSS_E_BAD_STATE;
        for (Entry& e : m_entries) {
            HRESULT taken = provider == nullptr ? VSS_E_VOLUME_NOT_SUPPORTED : provider->Snapshot(e.volume, &e.device);
            // An empty device marks an entry without a snapshot, so a provider that reports S_OK
            // but gives no path counts as failed.
            if (taken != S_OK || e.device.empty()) {
                result = taken != S_OK ? taken : VSS_E_UNEXPECTED_PROVIDER_ERROR;
                break;
            }
        }
        // If A succeeds and B fails, A's path is cleared too, and GetSnapshotProperties then finds
        // neither.
        if (result != S_OK) {
            // A set is taken whole or not at all.
            for (Entry& e : m_entries)
                e.device.clear();
        }
        // Reached after a failure as well: another attempt needs a new object.
        m_state = State::Done;
        *async = new DoneAsync(result);
        return S_OK;
    }
    HRESULT GetSnapshotProperties(VSS_ID id, VSS_SNAPSHOT_PROP* p) override
    {
        if (p == nullptr)
            return E_INVALIDARG;
        if (m_state != State::Done)
            return VSS_E_BAD_STATE;
        for (const Entry& e : m_entries) {
            if (!SameId(e.id, id))
                continue;
            if (e.device.empty())
                return VSS_E_OBJECT_NOT_FOUND;
            // Overwrites the pointers already in p without freeing them, so a record in use must
            // go through VssFreeSnapshotProperties first.
            std::memset(p, 0, sizeof *p);
            p->m_SnapshotId = e.id;
            p->m_SnapshotSetId = m_setId;
            p->m_lSnapshotsCount = LONG(m_entries.size());
            p->m_pwszSnapshotDeviceObject = Duplicate(e.device);
            p->m_pwszOriginalVolumeName = Duplicate(e.volume);
            return S_OK;
        }
        return VSS_E_OBJECT_NOT_FOUND;
    }
    ULONG Release() override
    {
        delete this;
        return 0;
    }

private:
    enum class State { Created, Initialised, Gathered, SetStarted, Prepared, Done };
    struct Entry {
        VSS_ID id{};
        std::wstring volume;
        std::wstring device;
    };
    State m_state = State::Created;
    LONG m_context = VSS_CTX_BACKUP;
    bool m_backupStateSet = false;
    VSS_ID m_setId{};
    std::vector<Entry> m_entries;
};

} // namespace

HRESULT CreateVssBackupComponents(IVssBackupComponents** components)
{
    if (components == nullptr)
        return E_INVALIDARG;
    *components = new BackupComponents();
    return S_OK;
}

// Frees the two strings, not the record itself. Nulling the pointers makes a second call on the
// same record harmless.
void VssFreeSnapshotProperties(VSS_SNAPSHOT_PROP* p)
{
    if (p == nullptr)
        return;
    delete[] p->m_pwszSnapshotDeviceObject;
    delete[] p->m_pwszOriginalVolumeName;
    p->m_pwszSnapshotDeviceObject = nullptr;
    p->m_pwszOriginalVolumeName = nullptr;
}

void VssSetSnapshotProvider(IVssSnapshotProvider* provider)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_provider = provider;
}
