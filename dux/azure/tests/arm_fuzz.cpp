// The readers of Resource Manager and token replies: the first byte picks
// the status (200 + byte % 8, or 400 for an odd byte above 127), the rest
// is the body, read as JSON and handed to every parser. Only the documented
// conversion errors of the token lifetime may leave a parser.
#include "dux/azure/AzureJson.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

// Each path returns 0, so libFuzzer may keep any input for its corpus; a finding shows as a crash,
// a sanitizer report or an exception that leaves this function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The status needs data[0], and the body length size - 1 would wrap to a huge size_t for an
    // empty input.
    if (size == 0)
        return 0;
    // Byte 5 gives 205, byte 129 is odd and above 127 and gives 400, byte 130 is even and gives
    // 200 + 130 % 8 = 202.
    const uint16_t status = (data[0] > 127 && (data[0] & 1)) ? 400 : uint16_t(200 + data[0] % 8);
    std::error_code error;
    // This overload reports malformed text through error instead of throwing, so such inputs end
    // quietly below.
    const web::json::value body =
        web::json::value::parse(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), error);
    if (error)
        return 0;
    AzureRest::AzureResult result;
    std::vector<AzureRest::AzureSubscription> subscriptions;
    std::vector<AzureRest::AzureResourceGroup> groups;
    AzureRest::HandleResponse(body, status, &result,
                              [&](const web::json::value& b) { AzureRest::ParseSubscriptions(b, &subscriptions); });
    AzureRest::HandleResponse(body, status, &result,
                              [&](const web::json::value& b) { AzureRest::ParseResourceGroups(b, &groups); });
    std::vector<AzureRest::AzureStorageAccount> accounts;
    std::vector<AzureRest::AzureStorageKey> keys;
    std::vector<AzureRest::AzureNetworkInterface> nics;
    AzureRest::AzureStorageAccount account;
    bool available = false;
    // One body goes to parsers that expect different shapes, so what suits one is a wrong shape
    // for another. No try surrounds the call: an exception that gets out of it is a finding.
    AzureRest::HandleResponse(body, status, &result, [&](const web::json::value& b) {
        AzureRest::ParseStorageAccounts(b, &accounts);
        AzureRest::ParseStorageAccount(b, &account);
        AzureRest::ParseCreatedStorageAccount(b, &account);
        AzureRest::ParseNameAvailability(b, &available);
        AzureRest::ParseKeys(b, &keys);
        AzureRest::ParseNetworkInterfaces(b, &nics);
        std::vector<AzureRest::AzureVirtualMachine> machines;
        std::vector<AzureRest::AzureVirtualMachineSize> sizes;
        std::wstring state, generation;
        AzureRest::AzureManagedDisk disk;
        AzureRest::ParseVirtualMachines(b, &machines);
        AzureRest::ParseVirtualMachineSizes(b, &sizes);
        AzureRest::ParsePowerState(b, &state, &generation);
        AzureRest::ParseDisk(b, &disk);
        // This status is a text and hides the numeric one within the lambda; HandleResponse has
        // already been given the number.
        std::wstring status, sas, id;
        AzureRest::ParseState(b, &state);
        AzureRest::ParseAsyncOperation(b, &status, &state, &id);
        AzureRest::ParseAccessSAS(b, &status, &sas);
        AzureRest::AzureVirtualNetwork network;
        AzureRest::ParseVirtualNetwork(b, &network);
        AzureRest::ParseResourceState(b, &id, &state);
    });
    std::wstring token;
    int32_t lifetime = 0;
    // ParseToken takes the status itself, outside HandleResponse. The two types caught are those
    // std::stoi throws for a text that is no number or does not fit; other types pass through.
    try {
        AzureRest::ParseToken(body, status, &token, &lifetime, &result);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) { }
    return 0;
}
