// A program that makes one HTTPS request through one of the REST clients to
// a loopback port where nothing listens, and returns from main. Before the
// request a task runs on the library's thread pool, as the converters' calls
// do, so that the pool is started first. It exits with 0 when the request
// failed as it must; the test runs it many times and watches how it ends.
#include "azure_storage/storage.h"
#include "dux/azure/AzureRest.h"
#include "dux/platforms/WrapperKVM.h"

#include <pplx/pplxtasks.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s arm|blob|ovirt PORT\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1], port = argv[2];
    pplx::create_task([] {}).wait();
    if (kind == "arm") {
        const std::wstring nowhere = L"https://127.0.0.1:" + std::wstring(port.begin(), port.end());
        AzureRest::SetEndpoints({nowhere, nowhere});
        std::vector<AzureRest::AzureStorageAccount> accounts;
        AzureRest::AzureResult result;
        try {
            AzureRest::GetStorageAccounts(L"Bearer t", L"/subscriptions/s", &accounts, &result).wait();
        } catch (const std::exception&) { }
        return result.status == 200 ? 1 : 0;
    }
    if (kind == "blob") {
        auto account = azure::storage::cloud_storage_account::parse(
            "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=AAAA;BlobEndpoint=https://127.0.0.1:" + port +
            "/a");
        try {
            account.create_cloud_blob_client().get_container_reference("c").exists();
        } catch (const azure::storage::storage_exception&) {
            return 0;
        }
        return 1;
    }
    if (kind == "ovirt") {
        WrapperKVM::KVMWrapper engine;
        engine.CreateKVMWrapperImpl();
        const std::string host = "127.0.0.1:" + port;
        return engine.Impl()->Connect(std::wstring(host.begin(), host.end()), L"admin@internal", L"secret") ? 1 : 0;
    }
    return 2;
}
