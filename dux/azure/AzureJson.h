// The JSON side of the Azure REST layer: the two accessors, the error-object
// parser, the common response handler and the body parsers. Every reader
// checks the JSON type before it takes a value; a value of another type is
// skipped, so no parser throws on a well-formed JSON body.
#pragma once

#include "dux/azure/AzureRest.h"

#include <cpprest/json.h>

#include <functional>

namespace AzureRest {

bool ReadString(const web::json::value& value, std::wstring& target);
bool ReadInt(const web::json::value& value, int32_t& target);
// The member of an object, or null when value is no object or lacks it.
const web::json::value& Member(const web::json::value& value, const char* name);

void ParseError(const web::json::value& value, AzureResult* result);

// Status 200..202 with an object body runs parser on the body; any other
// status with an object body reads its "error". The result is reset first.
void HandleResponse(const web::json::value& body, uint16_t status, AzureResult* result,
                    const std::function<void(const web::json::value&)>& parser);

// The token reply. Throws std::invalid_argument / std::out_of_range when a
// 200 reply's "expires_in" is no decimal text.
void ParseToken(const web::json::value& body, uint16_t status, std::wstring* token, int32_t* expiresIn,
                AzureResult* result);

void ParseSubscriptions(const web::json::value& body, std::vector<AzureSubscription>* out);
void ParseResourceGroups(const web::json::value& body, std::vector<AzureResourceGroup>* out);

void ParseStorageAccounts(const web::json::value& body, std::vector<AzureStorageAccount>* out);
void ParseStorageAccount(const web::json::value& body, AzureStorageAccount* account);
void ParseCreatedStorageAccount(const web::json::value& body, AzureStorageAccount* account);
void ParseNameAvailability(const web::json::value& body, bool* available);
void ParseKeys(const web::json::value& body, std::vector<AzureStorageKey>* out);
void ParseNetworkInterfaces(const web::json::value& body, std::vector<AzureNetworkInterface>* out);

void ParseVirtualMachines(const web::json::value& body, std::vector<AzureVirtualMachine>* out);
void ParsePowerState(const web::json::value& body, std::wstring* powerState, std::wstring* hyperVGeneration);
void ParseVirtualMachineSizes(const web::json::value& body, std::vector<AzureVirtualMachineSize>* out);
void ParseDisk(const web::json::value& body, AzureManagedDisk* disk);

// "id" and "properties"."provisioningState" of a created resource.
void ParseResourceState(const web::json::value& body, std::wstring* id, std::wstring* provisioningState);
void ParseVirtualNetwork(const web::json::value& body, AzureVirtualNetwork* network);
void ParseState(const web::json::value& body, std::wstring* provisioningState);
void ParseAsyncOperation(const web::json::value& body, std::wstring* status, std::wstring* provisioningState,
                         std::wstring* resourceId);
void ParseAccessSAS(const web::json::value& body, std::wstring* status, std::wstring* accessSas);

} // namespace AzureRest
