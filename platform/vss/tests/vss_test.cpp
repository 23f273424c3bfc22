// The shadow copy stand-in: without a provider every volume is refused, with
// one the snapshot devices come back; calls out of order are refused.
#include <vss.h>

#include <gtest/gtest.h>

#include <map>

namespace {

// Takes a new object to the state in which volumes can be added. Any nonzero code ends the run and
// is handed back.
HRESULT RunUpTo(IVssBackupComponents* b, VSS_ID* setId)
{
    IVssAsync* async = nullptr;
    if (HRESULT hr = b->InitializeForBackup(nullptr))
        return hr;
    if (HRESULT hr = b->SetContext(VSS_CTX_CLIENT_ACCESSIBLE_WRITERS))
        return hr;
    if (HRESULT hr = b->GatherWriterMetadata(&async))
        return hr;
    // The result is kept before Release, which destroys the async object.
    HRESULT waited = async->Wait();
    async->Release();
    if (waited != S_OK)
        return waited;
    return b->StartSnapshotSet(setId);
}

TEST(Vss, WithoutProviderEveryVolumeIsRefused)
{
    // The provider is global to the process, so the test clears it rather than rely on what ran
    // before.
    VssSetSnapshotProvider(nullptr);
    IVssBackupComponents* b = nullptr;
    ASSERT_EQ(CreateVssBackupComponents(&b), S_OK);
    VSS_ID set{};
    ASSERT_EQ(RunUpTo(b, &set), S_OK);
    EXPECT_FALSE(VssIsNullId(set));
    VSS_ID id{};
    // The refusal does not end the sequence: the calls below still succeed, with a set that has no
    // entries.
    EXPECT_EQ(b->AddToSnapshotSet(L"\\\\?\\Volume{sda1}\\", GUID_NULL_VSS, &id), VSS_E_VOLUME_NOT_SUPPORTED);
    EXPECT_TRUE(VssIsNullId(id));
    ASSERT_EQ(b->SetBackupState(false, false, VSS_BT_COPY, false), S_OK);
    IVssAsync* async = nullptr;
    ASSERT_EQ(b->PrepareForBackup(&async), S_OK);
    EXPECT_EQ(async->Wait(), S_OK);
    async->Release();
    ASSERT_EQ(b->DoSnapshotSet(&async), S_OK);
    // An empty set: no snapshot was taken, and the wait says so.
    EXPECT_NE(async->Wait(), S_OK);
    async->Release();
    VSS_SNAPSHOT_PROP p{};
    // The state is Done even though the set failed, so the answer is an unknown id and not
    // VSS_E_BAD_STATE.
    EXPECT_EQ(b->GetSnapshotProperties(id, &p), VSS_E_OBJECT_NOT_FOUND);
    b->Release();
}

// Accepts the volumes that are keys of the map. With failAtSnapshot set, CanSnapshot still accepts
// them and Snapshot fails, which gives a failure after the volumes have joined the set.
struct MapProvider : IVssSnapshotProvider {
    std::map<std::wstring, std::wstring> devices;
    bool failAtSnapshot = false;
    HRESULT CanSnapshot(const std::wstring& v) override { return devices.count(v) ? S_OK : VSS_E_VOLUME_NOT_SUPPORTED; }
    HRESULT Snapshot(const std::wstring& v, std::wstring* device) override
    {
        if (failAtSnapshot)
            return VSS_E_UNEXPECTED_PROVIDER_ERROR;
        *device = devices[v];
        return S_OK;
    }
};

TEST(Vss, ProviderSnapshotsComeBackAsDevices)
{
    MapProvider provider;
    provider.devices[L"A"] = L"/dev/snapA";
    provider.devices[L"B"] = L"/dev/snapB";
    // Each pass needs its own components object, because one that has reached Done cannot start
    // again.
    for (bool fail : {false, true}) {
        provider.failAtSnapshot = fail;
        VssSetSnapshotProvider(&provider);
        IVssBackupComponents* b = nullptr;
        ASSERT_EQ(CreateVssBackupComponents(&b), S_OK);
        VSS_ID set{}, a{}, bId{}, c{};
        ASSERT_EQ(RunUpTo(b, &set), S_OK);
        ASSERT_EQ(b->AddToSnapshotSet(L"A", GUID_NULL_VSS, &a), S_OK);
        ASSERT_EQ(b->AddToSnapshotSet(L"B", GUID_NULL_VSS, &bId), S_OK);
        // C is not in the map. Its refusal must leave A and B in the set, or the snapshot below
        // would not succeed.
        EXPECT_EQ(b->AddToSnapshotSet(L"C", GUID_NULL_VSS, &c), VSS_E_VOLUME_NOT_SUPPORTED);
        ASSERT_EQ(b->SetBackupState(false, false, VSS_BT_COPY, false), S_OK);
        IVssAsync* async = nullptr;
        ASSERT_EQ(b->PrepareForBackup(&async), S_OK);
        async->Release();
        ASSERT_EQ(b->DoSnapshotSet(&async), S_OK);
        HRESULT waited = async->Wait();
        async->Release();
        VSS_SNAPSHOT_PROP p{};
        if (!fail) {
            EXPECT_EQ(waited, S_OK);
            // B is the second entry, so this shows that the lookup goes by id and does not just
            // return the first.
            ASSERT_EQ(b->GetSnapshotProperties(bId, &p), S_OK);
            EXPECT_STREQ(p.m_pwszSnapshotDeviceObject, L"/dev/snapB");
            EXPECT_STREQ(p.m_pwszOriginalVolumeName, L"B");
            VssFreeSnapshotProperties(&p);
            EXPECT_EQ(p.m_pwszSnapshotDeviceObject, nullptr);
        } else {
            EXPECT_EQ(waited, VSS_E_UNEXPECTED_PROVIDER_ERROR);
            // The second pass fails at A, the first volume, so no device is left to report for its
            // id.
            EXPECT_EQ(b->GetSnapshotProperties(a, &p), VSS_E_OBJECT_NOT_FOUND);
        }
        b->Release();
    }
    // The provider is a local variable, and the global pointer must not outlive it.
    VssSetSnapshotProvider(nullptr);
}

// The first three calls meet a newly created object and are refused for its state. After
// InitializeForBackup the state fits SetContext, so 99 is refused as an argument instead, while
// PrepareForBackup is still too early. The refused calls leave async null, so there is nothing to
// release but b.
TEST(Vss, CallsOutOfOrderAreRefused)
{
    IVssBackupComponents* b = nullptr;
    ASSERT_EQ(CreateVssBackupComponents(&b), S_OK);
    VSS_ID id{};
    IVssAsync* async = nullptr;
    EXPECT_EQ(b->StartSnapshotSet(&id), VSS_E_BAD_STATE);
    EXPECT_EQ(b->AddToSnapshotSet(L"A", GUID_NULL_VSS, &id), VSS_E_BAD_STATE);
    EXPECT_EQ(b->DoSnapshotSet(&async), VSS_E_BAD_STATE);
    ASSERT_EQ(b->InitializeForBackup(nullptr), S_OK);
    EXPECT_EQ(b->InitializeForBackup(nullptr), VSS_E_BAD_STATE);
    EXPECT_EQ(b->SetContext(99), E_INVALIDARG);
    EXPECT_EQ(b->PrepareForBackup(&async), VSS_E_BAD_STATE);
    b->Release();
}

} // namespace
