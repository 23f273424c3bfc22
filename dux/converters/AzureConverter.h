// The converter of the Azure platform: signs in with a service principal,
// keeps the access token fresh on a thread of its own and runs every Azure
// operation of the REST layer under one recursive API lock.
#pragma once

#include "dux/azure/AzureRest.h"
#include "dux/kit/ConverterKit.h"
#include "dux/kit/IVMConverter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VMConverter {

class HostAzure : public Host {
public:
    PlatformType getType() const override { return ConnectAzure::Records(); }
    std::wstring m_id; // the resource group scope
    std::wstring m_location;
    std::wstring m_provisioningState;
};

class DatastoreAzure : public Datastore {
public:
    PlatformType getType() const override { return ConnectAzure::Records(); }
    std::wstring m_id;
    std::wstring m_key; // the account's last listed key: a secret, never logged
    std::wstring m_location;
    std::wstring m_kind;
};

class NetworkAzure : public Network {
public:
    PlatformType getType() const override { return ConnectAzure::Records(); }
    bool m_inUse = false; // attached to a VM
    std::wstring m_resourceGroup;
    std::wstring m_location;
};

class HardDiskAzure : public HardDisk {
public:
    PlatformType getType() const override { return ConnectAzure::Records(); }
    std::wstring m_id; // the managed disk's resource id (also m_path)
    std::wstring m_hyperVGeneration;
    std::wstring m_storageAccountId;
    int32_t m_lun = 0;
};

class VM_Azure : public VM {
public:
    PlatformType getType() const override { return ConnectAzure::Records(); }
    std::wstring m_resourceGroup;
    std::wstring m_vmSize;
    std::wstring m_provisioningState;
    std::wstring m_hyperVGeneration;
};

// One VM size as the new-VM dialog lists it.
struct AzureVMSizeInfo {
    std::wstring name;
    int32_t vCPUs = 0;
    int32_t memoryMB = 0;
    std::wstring hyperVGenerations;
};

// When the token thread renews: at half the token's lifetime, but never
// sooner than minimumWait after the last token and never later than margin
// before it expires. A renewal that fails without a rejection (no answer,
// a server error, 429) is tried again after retryPause, at most retries times.
struct TokenRenewal {
    std::chrono::seconds minimumWait{60};
    std::chrono::seconds margin{300};
    std::chrono::seconds retryPause{10};
    int retries = 3;
};

// How the converter waits for Azure: a pause between two polls of a
// provisioning state, and the longest it polls; attempts at a free storage
// account name and the pause between them.
struct AzurePolling {
    std::chrono::milliseconds pause{2000};
    std::chrono::milliseconds limit{30 * 60 * 1000};
    int nameAttempts = 10;
    std::chrono::milliseconds namePause{1000};
};

class AzureConverter : public IVMConverter {
public:
    explicit AzureConverter(Clock& clock = SystemClock(), TokenRenewal renewal = {}, AzurePolling polling = {});
    ~AzureConverter() override;
    AzureConverter(const AzureConverter&) = delete;
    AzureConverter& operator=(const AzureConverter&) = delete;

    bool Connection(const std::shared_ptr<Connect>& inConnectInfo) override;
    bool Disconnection() override;
    std::shared_ptr<Connect> GetConnectInfo() override;
    bool IsConnected() override;
    bool Reconnect() override;
    bool GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo) override;
    bool GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo) override;
    bool GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>& outInfo) override;
    bool GetNetworkListInfo(std::vector<std::shared_ptr<Network>>& outInfo) override;
    bool CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId) override;
    bool AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool create) override;
    bool RestoreVirtualDisk(const std::wstring&, const std::shared_ptr<HardDisk>&, bool) override { return false; }
    PlatformType GetType() override { return ConnectAzure::Records(); }
    bool GetLastError(std::wstring& outText) override;
    // Its new VMs go where its own calls put them: nothing to check.
    bool CheckTargetPlace(const VM&) override { return true; }

    void GetSubscriptions(std::vector<AzureRest::AzureSubscription>& outList);
    bool getVMSizes(const std::wstring& location, std::vector<AzureVMSizeInfo>& outList);
    // Creates a storage account with a new name in the group; on true
    // blobEndpoint is the account's blob service URL.
    bool CreateStorageAccount(const std::wstring& resourceGroupName, std::wstring& blobEndpoint);
    // A read URL (SAS) of the managed disk, valid for one hour; empty on failure.
    void GetAccess(const std::wstring& idDisk, std::wstring& accessSas);
    // Withdraws the disk's read URLs; revoked is true when that finished.
    void RevokeAccess(const std::wstring& idDisk, bool& revoked);
    // "storage" and 16 random hexadecimal digits.
    static std::wstring NewStorageAccountName();

    // The "/subscriptions/<id>" scope the connection page chose. Written by
    // the page (under the API lock through this setter); read by every
    // subscription-wide request.
    void SetCurrentSubscription(const std::wstring& scope);
    std::wstring CurrentSubscription() const;

    // Runs operation; on an exception logs one line with label and sets
    // errorText. True when the operation returned.
    static bool TRY_CATCH(const char* label, std::wstring& errorText, const std::function<void()>& operation);

private:
    struct TokenThreadParams {
        std::wstring tenantId, clientId, clientSecret;
        int32_t expiresIn = 0;
    };
    void ThreadProc(TokenThreadParams* params);
    std::chrono::milliseconds RenewalWait(int32_t expiresIn) const;
    void StopTokenThread();
    std::wstring TokenText() const;
    // One REST call through the guard: false when it threw, or when its
    // status is not expected (reported at error level, its message the last error).
    // The statuses a step accepts (one, or two such as 200 and 201).
    struct Accept {
        Accept(uint16_t only) : first(only), second(only) { }
        Accept(uint16_t one, uint16_t other) : first(one), second(other) { }
        uint16_t first, second;
    };
    bool Call(const char* method, const char* label, Accept accept,
              const std::function<pplx::task<void>(AzureRest::AzureResult*)>& start, const char* reportLabel = nullptr);
    // Waits until state reads "Succeeded", running poll (which updates it)
    // at once and then with pauses, up to the time limit; "Failed" or
    // "Canceled" end the wait.
    // CreateDisk and its operation's wait; the disk's id is then the new managed disk's.
    bool ImportDisk(const char* method, const std::wstring& scope, AzureRest::AzureManagedDisk& disk);
    bool WaitSucceeded(const char* method, const std::wstring& state, const std::function<bool()>& poll);
    // The failed-call report of method at level (LogLevel::Error or Warning).
    // Polls an access operation until "Succeeded" (true), with pauses, up to
    // the time limit; "Failed" or "Canceled" end it with the reply's error.
    bool StartAccessOperation(const char* method, const std::wstring& idDisk, std::wstring& operation);
    bool PollAccessOperation(const char* method, const std::wstring& operation, std::wstring& accessSas);
    void ReportFailed(int level, const char* method, const char* label, const AzureRest::AzureResult& result);

    Clock& m_clock;
    const TokenRenewal m_renewal;
    const AzurePolling m_polling;
    std::unique_ptr<TokenThreadParams> m_tokenThreadParams;
    std::shared_ptr<ConnectAzure> m_connectInfo;
    std::wstring m_token; // under m_apiMutex once the thread runs
    std::wstring m_currentSubscription;
    std::wstring m_lastError;
    std::thread m_tokenThread;
    mutable std::recursive_mutex m_apiMutex;
    ManualResetEvent m_stopEvent;
};

// Where a blob URL of a storage account points, by the one rule of the job
// and the Azure disk endpoint: the service's own form
// "https://<account><suffix><container>/<blob>" (the suffix
// ".blob.core.windows.net/" unless DUX_AZURE_BLOB_SUFFIX gives another), or
// the path-style form of a storage emulator on an IP address or localhost,
// "https://<host>[:port]/<account>/<container>/<blob>". An account's blob
// endpoint is such a URL without its container and blob.
struct AzureBlobAddress {
    std::wstring account;
    std::wstring service; // the account's blob endpoint, without a trailing "/"
    std::wstring rest; // what follows the endpoint: "<container>/<blob>", or ""
};
// False, with the reason in why, for a URL of neither form.
bool ParseAzureBlobAddress(const std::wstring& url, AzureBlobAddress& out, std::wstring& why);

} // namespace VMConverter
