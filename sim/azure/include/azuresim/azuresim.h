// A simulated Azure AD token endpoint (v1, client-credentials grant) and
// Resource Manager on one HTTPS server: the token form checked field by
// field, "expires_in" sent as a text with the lifetime the test sets, and a
// Resource Manager that checks the api-version of every request and the
// bearer token it issued. The test changes the model under its lock.
#pragma once

#include "httpfake/server.h"
#include "simpeer/peer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace azuresim {

struct ResourceGroup {
    std::string name, location = "westeurope", state = "Succeeded";
};

struct StorageAccount {
    std::string name, group = "rg-one", location = "westeurope", kind = "StorageV2";
    std::string blobEndpoint{}; // empty: "https://<name>.blob.core.windows.net/"
    std::string state = "Succeeded"; // provisioning state once creatingPolls are over
    int creatingPolls = 0; // polls still answered "Creating"
    std::vector<std::string> keys = {"key-one", "key-two"};
    int keysStatus = 200; // another status refuses the key listing
};

struct NetworkInterface {
    std::string name, group = "rg-one", location = "westeurope";
    std::string vmId{}; // the VM using it, or empty
    std::string id{}; // empty: made from the subscription, group and name
};

struct Disk {
    std::string name, group = "rg-one", location = "westeurope";
    std::string osType{}; // empty for a data disk
    int sizeGB = 30;
    std::string generation = "V1";
    std::string readSas{}; // what its read access hands out; empty: the model's accessSas
};

struct Vm {
    std::string name, group = "rg-one", location = "westeurope", vmSize = "Standard_B2s";
    std::string powerState = "running"; // empty: the instance view has no power status
    std::string generation = "V1"; // empty: none in the instance view
    std::string osDisk{}; // disk names of the model
    std::vector<std::pair<int, std::string>> dataDisks{}; // (lun, disk)
    std::vector<std::string> nics{}; // NIC names
    std::vector<std::string> zones{};
};

// One compute SKU as listed for a location.
struct Sku {
    std::string name, location = "westeurope";
    int vCPUs = 2;
    std::string memoryGB = "4";
    std::string generations = "V1,V2";
    std::string restriction{}; // a reasonCode, or empty
    std::string architecture = "x64";
};

struct Model {
    std::string tenant = "contoso-tenant";
    std::string clientId = "11111111-2222-3333-4444-555555555555";
    std::string clientSecret = "s3cr%t+/=&~._";
    std::string resource; // the expected "resource" field; empty: https://127.0.0.1:<port>
    std::string lifetime = "3599"; // "expires_in" as sent
    bool lifetimeAsNumber = false; // send "expires_in" as a JSON number
    int tokenStatus = 200; // a status other than 200 rejects every token request
    std::string subscriptionId = "00000000-0000-0000-0000-000000000001";
    std::vector<std::string>
        otherSubscriptions; // ids listed before the model's own ("Other subscription <n>"); nothing is served under them
    std::vector<ResourceGroup> groups = {{"rg-one"}, {"rg-two", "northeurope"}};
    std::vector<StorageAccount> accounts;
    std::set<std::string> takenNames; // storage account names another customer holds
    int refuseNames = 0; // the next name checks answer "taken"
    int newAccountPolls = 2; // a created account reads "Creating" for this many polls
    std::string newAccountState = "Succeeded";
    std::string newAccountBlobEndpoint; // the blob endpoint of created accounts (Azurite's, in tests)
    std::vector<NetworkInterface> nics;
    std::vector<Disk> disks;
    std::vector<Vm> vms;
    std::vector<Sku> skus = {{"Standard_B2s"}, {"Standard_D4s_v3", "westeurope", 4, "16"}};
    std::map<std::string, int> vmListStatus; // group -> status of its VM listing
    std::string accessSas = "https://127.0.0.1:1/md-disk/abcd?sv=2018-03-28&sr=b&sig=c2VjcmV0";
    int accessPolls = 1; // an access operation reads "InProgress" this many times
    std::string accessState = "Succeeded";
    std::string asyncBase; // base of operation URLs; empty: this server
    std::set<std::string> granted; // disk ids with a read grant
    int networkPolls = 1; // a created network resource reads "Updating" this many times
    std::map<std::string, int> created; // ids of created network resources -> polls still "Updating"
    // A request of failMethod whose path contains failPath is answered 409
    // with an error object ("Conflict", "Injected failure.").
    std::string failMethod, failPath;
    std::string lastVmUpdate; // the body of the last PUT to an existing VM
    int pageSize = 0; // listings in pages of this many entries (0: one page)
    // Tokens issued so far, in order; every one of them is accepted until
    // revokeTokens empties the set.
    std::vector<std::string> issued;
    std::set<std::string> accepted;
};

class AzureSim : public simpeer::Peer {
public:
    AzureSim();
    ~AzureSim() override;

    template <class F> auto with(F f)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return f(m_model);
    }
    httpfake::Server& http() { return m_http; }
    // "https://127.0.0.1:<port>", the value of both endpoint settings.
    std::string endpoint() const;
    std::string subscriptionScope() const;

    bool start(std::uint16_t port = 0) override { return m_http.start(port); }
    std::uint16_t port() const override { return m_http.port(); }
    void stop() override { m_http.stop(); }

private:
    using Request = httpfake::Request;
    using Response = httpfake::Response;
    // What the Resource Manager's checks read from a request.
    struct Call {
        std::string path, apiVersion;
        std::string sub; // "/subscriptions/<id>"
        const ResourceGroup* group = nullptr; // the group the path names, if the model has it
    };
    Response Token(const Request& r);
    Response Arm(const Request& r, Response (AzureSim::*answer)(const Request&, Call&));
    Response Listing(const Request& r, const Call& c, const nlohmann::json& items);
    std::string GroupId(const std::string& group) const;
    std::string AccountId(const StorageAccount& a) const;
    std::string DiskId(const std::string& name) const;
    std::string VmId(const Vm& v) const;
    nlohmann::json VmItem(const Vm& v) const;
    std::string OperationUrl() const; // of the last operation
    Response Subscriptions(const Request& r, Call& c);
    Response Groups(const Request& r, Call& c);
    Response Accounts(const Request& r, Call& c);
    Response CheckName(const Request& r, Call& c);
    Response Account(const Request& r, Call& c);
    Response CreateAccount(const Request& r, Call& c);
    Response ListKeys(const Request& r, Call& c);
    Response Nics(const Request& r, Call& c);
    Response Vms(const Request& r, Call& c);
    Response GroupVms(const Request& r, Call& c);
    Response VmOf(const Request& r, Call& c);
    Response Skus(const Request& r, Call& c);
    Response CreateNetwork(const Request& r, Call& c);
    Response CreateVm(const Request& r, Call& c);
    Response Created(const Request& r, Call& c);
    Response DiskOperation(const Request& r, Call& c);
    Response CreateDisk(const Request& r, Call& c);
    Response DiskAccess(const Request& r, Call& c);
    Response DiskOf(const Request& r, Call& c);
    Response NoRoute(const Request& r, Call& c);
    struct Operation {
        int polls = 0;
        std::string state, sas, diskId;
        bool grant = true;
        bool create = false; // a disk creation: its output is the new disk
    };
    mutable std::mutex m_lock;
    Model m_model;
    std::vector<Operation> m_operations;
    httpfake::Server m_http;
};

} // namespace azuresim
