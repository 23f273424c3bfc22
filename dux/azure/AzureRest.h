// The Azure REST layer: one free function per Resource Manager or token
// operation. Each builds one request, sends it with the HTTP client of the
// task library and returns the task of its last continuation; the caller
// waits for it and then reads its AzureResult and its outputs. Nothing here
// logs or retries.
#pragma once

#include <pplx/pplxtasks.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace AzureRest {

// The outcome of one call; only the call's last continuation writes it.
struct AzureResult {
    uint16_t status = 0;
    std::wstring code;
    std::wstring message;
    std::vector<std::pair<std::wstring, std::wstring>> details; // (code, message)
};

struct AzureSubscription {
    std::wstring id; // "/subscriptions/<id>": the scope of later requests
    std::wstring displayName;
    std::wstring state;
};

struct AzureResourceGroup {
    std::wstring id;
    std::wstring name;
    std::wstring location;
    std::wstring provisioningState{};
};

struct AzureStorageAccount {
    std::wstring id;
    std::wstring name;
    std::wstring location;
    std::wstring kind;
    std::wstring provisioningState{};
    std::wstring blobEndpoint; // base URL of the account's blob service
};

struct AzureStorageKey {
    std::wstring keyName;
    std::wstring value; // a secret: never logged
    std::wstring permissions;
};

struct AzureNetworkInterface {
    std::wstring id;
    std::wstring name;
    std::wstring location;
    std::wstring provisioningState{};
    std::wstring publicIPAddressId;
    std::wstring subnetId;
    std::wstring networkSecurityGroupId;
    std::wstring ipConfigurationName;
    std::wstring virtualMachineId; // empty when no VM uses it
    bool enableAcceleratedNetworking = false;
};

struct AzureNetworkSecurityGroup {
    std::wstring id;
    std::wstring name;
    std::wstring location;
    std::wstring provisioningState{};
};

struct AzurePublicIPAddress {
    std::wstring id;
    std::wstring name;
    std::wstring location;
    std::wstring provisioningState{};
};

struct AzureVirtualNetwork {
    std::wstring id;
    std::wstring name;
    std::wstring location;
    std::wstring provisioningState{};
    std::wstring subnetId; // the first subnet's id
    std::wstring subnetName; // the one subnet's name
};

struct AzureManagedDisk {
    std::wstring id;
    std::wstring sourceUri;
    std::wstring storageAccountId;
    std::wstring name;
    std::wstring location;
    std::wstring osType; // empty for a data disk
    std::wstring hyperVGeneration;
    std::wstring skuName;
    std::wstring provisioningState{};
    std::wstring zone;
    int32_t lun = 0;
    int32_t diskSizeGB = 0;
    bool attach = false;
};

struct AzureVirtualMachine {
    std::wstring id;
    std::wstring name;
    std::wstring location;
    std::wstring provisioningState{};
    std::wstring vmSize;
    std::wstring hyperVGeneration;
    std::wstring zone;
    std::vector<AzureManagedDisk> disks; // the OS disk first, when there is one
    std::vector<std::wstring> networkInterfaces;
};

struct AzureVirtualMachineSize {
    std::wstring name;
    int32_t vCPUs = 0;
    int32_t OSVhdSizeMB = 0;
    int32_t MaxResourceVolumeMB = 0;
    int32_t memoryMB = 0;
    int32_t MaxDataDiskCount = 0;
    std::wstring HyperVGenerations; // as listed, "V1,V2"
    bool acceleratedNetworking = false;
};

// The two endpoint settings: https scheme and host, no path, no trailing
// slash. They start from DUX_AZURE_ARM_ENDPOINT and DUX_AZURE_AAD_ENDPOINT
// when those are set, else from the public cloud's addresses.
struct Endpoints {
    std::wstring resourceManager;
    std::wstring tokenService;
};
Endpoints GetEndpoints();
void SetEndpoints(const Endpoints& endpoints);

void ResetResult(AzureResult* result, uint16_t status);

// The percent-encoding of the token request's form fields.
std::wstring EncodeFormValue(const std::wstring& text);
// A data segment (a name or a tenant) joined into a request path: every byte
// of its UTF-8 form but the unreserved characters is percent-encoded.
std::wstring EncodePathSegment(const std::wstring& text);

// POST <token endpoint>/<tenant>/oauth2/token, client-credentials grant. On
// 200, token is "<token_type> <access_token>" and expiresIn the lifetime in
// seconds; otherwise the result carries the OAuth error texts.
pplx::task<void> GetToken(const std::wstring& tenant, const std::wstring& clientId, const std::wstring& clientSecret,
                          std::wstring* token, int32_t* expiresIn, AzureResult* result);

pplx::task<void> GetSubscriptions(const std::wstring& token, std::vector<AzureSubscription>* subscriptions,
                                  AzureResult* result);
pplx::task<void> GetResourceGroups(const std::wstring& token, const std::wstring& subscriptionScope,
                                   std::vector<AzureResourceGroup>* groups, AzureResult* result);

pplx::task<void> GetStorageAccounts(const std::wstring& token, const std::wstring& subscriptionScope,
                                    std::vector<AzureStorageAccount>* accounts, AzureResult* result);
// Fills id, name, location, provisioningState and blobEndpoint of the account named by its id.
pplx::task<void> GetStorageAccountInfo(const std::wstring& token, AzureStorageAccount* account, AzureResult* result);
// PUTs the account named account->name in account->location; fills its id and state.
pplx::task<void> CreateStorageAccount(const std::wstring& token, const std::wstring& resourceGroupScope,
                                      AzureStorageAccount* account, AzureResult* result);
pplx::task<void> CheckNameAvailability(const std::wstring& token, const std::wstring& subscriptionScope,
                                       const std::wstring& name, bool* available, AzureResult* result);
pplx::task<void> GetKeys(const std::wstring& token, const std::wstring& storageAccountId,
                         std::vector<AzureStorageKey>* keys, AzureResult* result);
pplx::task<void> GetNetworkInterfaces(const std::wstring& token, const std::wstring& subscriptionScope,
                                      std::vector<AzureNetworkInterface>* interfaces, AzureResult* result);

// The VMs below a scope (a subscription or a resource group).
pplx::task<void> GetVirtualMachines(const std::wstring& token, const std::wstring& scope,
                                    std::vector<AzureVirtualMachine>* machines, AzureResult* result);
// The power state (the text after "PowerState/") and the Hyper-V generation of the instance view.
pplx::task<void> GetVirtualMachinePowerState(const std::wstring& token, const std::wstring& vmId,
                                             std::wstring* powerState, std::wstring* hyperVGeneration,
                                             AzureResult* result);
pplx::task<void> GetVirtualMachineSizes(const std::wstring& token, const std::wstring& subscriptionScope,
                                        const std::wstring& location, std::vector<AzureVirtualMachineSize>* sizes,
                                        AzureResult* result);
// Refreshes the disk named by disk->id in place.
pplx::task<void> GetDisk(const std::wstring& token, AzureManagedDisk* disk, AzureResult* result);

// The network resources of a new VM, each PUT into the resource group.
pplx::task<void> CreateNetworkSecurityGroups(const std::wstring& token, const std::wstring& resourceGroupScope,
                                             AzureNetworkSecurityGroup* group, AzureResult* result);
pplx::task<void> CreatPublicIPAddresses(const std::wstring& token, const std::wstring& resourceGroupScope,
                                        AzurePublicIPAddress* address, AzureResult* result);
pplx::task<void> CreateVirtualNetwork(const std::wstring& token, const std::wstring& resourceGroupScope,
                                      AzureVirtualNetwork* network, AzureResult* result);
pplx::task<void> CreateNetworkInterface(const std::wstring& token, const std::wstring& resourceGroupScope,
                                        AzureNetworkInterface* nic, AzureResult* result);

// PUTs the VM: its first network interface as the primary one, its OS disk
// (the last with an osType) and its data disks numbered 0, 1, ...
pplx::task<void> CreateVirtualMachine(const std::wstring& token, const std::wstring& resourceGroupScope,
                                      AzureVirtualMachine* vm, AzureResult* result);

// The VM's whole model as the Resource Manager keeps it, and its update
// (PUT of a model read that way). The update fills id and state.
pplx::task<void> GetVirtualMachineModel(const std::wstring& token, const std::wstring& vmId, std::string* model,
                                        AzureResult* result);
pplx::task<void> UpdateVirtualMachine(const std::wstring& token, const std::wstring& vmId, const std::string& model,
                                      AzureVirtualMachine* vm, AzureResult* result);
// The model with one more data disk: the existing managed disk diskId,
// attached at the lowest LUN no data disk uses. False for a model that is
// no VM object.
bool AddDataDiskToModel(std::string& model, const std::wstring& diskId, const std::wstring& diskName, int32_t* lun);

pplx::task<void> GetState(const std::wstring& token, const std::wstring& resourceId, const std::wstring& apiVersion,
                          std::wstring* provisioningState, AzureResult* result);
// Reads an asynchronous operation by its "Azure-AsyncOperation" URL, which
// must lie under the Resource Manager endpoint; another URL gives an empty
// task, whose wait throws, and sends nothing. Operation form:
pplx::task<void> GetStateAsyncOperation(const std::wstring& token, const std::wstring& operationUrl,
                                        std::wstring* status, std::wstring* provisioningState, std::wstring* resourceId,
                                        AzureResult* result);
// Access-SAS form: the read URL of a disk (a credential: never logged).
pplx::task<void> GetStateAsyncOperation(const std::wstring& token, const std::wstring& operationUrl,
                                        std::wstring* status, std::wstring* accessSas, AzureResult* result);
// Imports the disk's page blob (sourceUri, storageAccountId) as a managed
// disk; 202 gives the operation URL, 200 is a success without one.
pplx::task<void> CreateDisk(const std::wstring& token, const std::wstring& resourceGroupScope,
                            const AzureManagedDisk& disk, std::wstring* operationUrl, AzureResult* result);
// The request body of CreateDisk.
std::string CreateDiskBody(const AzureManagedDisk& disk);
// beginGetAccess (read, one hour) and endGetAccess: 202 gives the operation URL.
pplx::task<void> GetAccess(const std::wstring& token, const std::wstring& diskId, std::wstring* asyncOperation,
                           AzureResult* result);
pplx::task<void> RevokeAccess(const std::wstring& token, const std::wstring& diskId, std::wstring* asyncOperation,
                              AzureResult* result);

} // namespace AzureRest
