// azuresim: the simulated token endpoint and Resource Manager as a program, on
// a free port unless --port says otherwise. The application's secret is
// AZURESIM_CLIENT_SECRET (the model's own when unset), so that it does not
// show in the process list.
//
// The program serves a subscription to try the converters against: two
// resource groups, a storage account, three network interfaces, a stopped VM
// with an OS disk and two data disks, a running VM with its OS disk, and the
// two sizes of the model. The storage account's blobs are those of the
// storage emulator whose address --blob-endpoint gives (its account name and
// key from --account and AZURESIM_ACCOUNT_KEY); --disk-sas gives the address
// that a disk's read access hands out, for every disk (--disk-sas URL) or for
// one (--disk-sas DISK=URL, once per disk), so that each disk reads its own blob.
#include "azuresim/azuresim.h"
#include "httpfake/program.h"
#include "simpeer/program.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The resources of the trial subscription.
void AddTrialResources(azuresim::Model& m, const std::string& account, const std::string& blobEndpoint)
{
    azuresim::StorageAccount storage;
    storage.name = account;
    storage.blobEndpoint = blobEndpoint;
    if (const char* key = std::getenv("AZURESIM_ACCOUNT_KEY"); key && *key)
        storage.keys = {key};
    m.accounts = {storage};
    m.newAccountBlobEndpoint = blobEndpoint;
    m.newAccountPolls = 1;
    const std::string vms = "/subscriptions/" + m.subscriptionId +
                            "/resourceGroups/rg-one/providers/"
                            "Microsoft.Compute/virtualMachines/";
    m.nics = {{"db-nic", "rg-one", "westeurope", vms + "db", ""},
              {"web-nic", "rg-one", "westeurope", vms + "web", ""},
              {"spare-nic", "rg-one", "westeurope", "", ""}};
    m.disks = {{"db-os", "rg-one", "westeurope", "Linux", 1, "V1"},
               {"db-data0", "rg-one", "westeurope", "", 1, "V1"},
               {"db-data1", "rg-one", "westeurope", "", 2, "V1"},
               {"web-os", "rg-one", "westeurope", "Windows", 4, "V2"}};
    m.vms = {{"db",
              "rg-one",
              "westeurope",
              "Standard_B2s",
              "deallocated",
              "V1",
              "db-os",
              {{0, "db-data0"}, {1, "db-data1"}},
              {"db-nic"},
              {}},
             {"web", "rg-one", "westeurope", "Standard_D4s_v3", "running", "V2", "web-os", {}, {"web-nic"}, {}}};
    m.accessPolls = 1;
    m.networkPolls = 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string tenant, clientId, account = "duxtrial", blobEndpoint, diskSas;
    std::map<std::string, std::string> diskSasOf; // disk name -> its read address
    httpfake::ProgramFaults faults;
    simpeer::Program program;
    program.name = "azuresim";
    program.usage = "  --tenant T --client-id ID (the secret is AZURESIM_CLIENT_SECRET)\n"
                    "  --account A --blob-endpoint URL (the storage emulator's; its key is AZURESIM_ACCOUNT_KEY)\n"
                    "  --disk-sas URL | DISK=URL (what the read access of every disk, or of DISK, hands out)\n";
    program.option = [&](const std::string& option, const std::string& value) {
        if (option == "--tenant" && !value.empty())
            tenant = value;
        else if (option == "--client-id" && !value.empty())
            clientId = value;
        else if (option == "--account" && !value.empty())
            account = value;
        else if (option == "--blob-endpoint" && !value.empty())
            blobEndpoint = value.back() == '/' ? value : value + "/";
        else if (option == "--disk-sas" && value.find("://") != std::string::npos &&
                 value.find('=') > value.find("://"))
            diskSas = value; // an address: every disk's
        else if (option == "--disk-sas" && value.find('=') != std::string::npos && value.find('=') > 0)
            diskSasOf[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        else
            return false;
        return true;
    };
    faults.attach(program);
    std::string endpoint;
    program.make = [&]() -> std::unique_ptr<simpeer::Peer> {
        auto sim = std::make_unique<azuresim::AzureSim>();
        sim->with([&](azuresim::Model& m) {
            if (!tenant.empty())
                m.tenant = tenant;
            if (!clientId.empty())
                m.clientId = clientId;
            if (const char* secret = std::getenv("AZURESIM_CLIENT_SECRET"); secret && *secret)
                m.clientSecret = secret;
            AddTrialResources(m, account, blobEndpoint);
            if (!diskSas.empty())
                m.accessSas = diskSas;
            for (azuresim::Disk& d : m.disks)
                if (auto found = diskSasOf.find(d.name); found != diskSasOf.end())
                    d.readSas = found->second;
            return 0;
        });
        faults.applyTo(sim->http());
        return sim;
    };
    // What a client needs besides the port: the CA to trust, the tenant and
    // the application (never the secret).
    program.details = [&] {
        const httpfake::TestCa& ca = httpfake::TestCa::Get();
        const std::string t = tenant.empty() ? azuresim::Model().tenant : tenant;
        const std::string c = clientId.empty() ? azuresim::Model().clientId : clientId;
        return "ca " + ca.caFile + "\ntenant " + t + "\nclient-id " + c + "\nsubscription " +
               azuresim::Model().subscriptionId;
    };
    return simpeer::run_program(program, argc, argv);
}
