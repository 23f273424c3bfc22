/*
 * Builds Azure token and Resource Manager requests, sends them asynchronously and turns the JSON
 * replies into the caller's records. Most operations build a target, and a body where needed, then
 * go through SendOne, SendListing for paged lists, or SendAccepted for disk work that is polled
 * later by operation URL. Status and error texts land in the caller's AzureResult. GetToken comes
 * first, as its text is the Authorization value of the others. Tasks write through raw pointers,
 * so results and outputs must live until the task ends. The endpoints are shared state under a
 * mutex.
 */
#include "dux/azure/AzureJson.h"

#include "dux/kit/ConverterKit.h"
#include "dux/texts/TextCodec.h"
#include "support/RestClient.h"
#include "support/TextEscape.h"

#include <cpprest/http_client.h>

#include <algorithm>
#include <system_error>
#include <cstdlib>
#include <tuple>
#include <cwctype>
#include <mutex>

namespace AzureRest {

using VMConverter::FromUtf8;
using VMConverter::ToUtf8;
using web::json::value;
namespace http = web::http;

namespace {

// Guards the value inside EndpointsHeld. GetEndpoints and SetEndpoints hold it just for one copy,
// never during a request.
std::mutex g_endpointsLock;

// An unset variable and an empty one both give the public address. The defaults have no trailing
// slash, because targets begin with one and SendListing cuts links at the endpoint's length.
Endpoints StartEndpoints()
{
    const char* arm = std::getenv("DUX_AZURE_ARM_ENDPOINT");
    const char* aad = std::getenv("DUX_AZURE_AAD_ENDPOINT");
    return Endpoints{arm && *arm ? FromUtf8(arm) : L"https://management.azure.com",
                     aad && *aad ? FromUtf8(aad) : L"https://login.microsoftonline.com"};
}

// The static is built on the first call, so the environment is read once: a variable set later has
// no effect, and SetEndpoints is the way to change the value. Callers hold g_endpointsLock while
// they use the reference.
Endpoints& EndpointsHeld()
{
    static Endpoints endpoints = StartEndpoints();
    return endpoints;
}

// Member returns a reference, so a missing member needs a null that outlives the call. This static
// one serves all such cases.
const value& Null()
{
    static const value null = value::null();
    return null;
}

// One request on a client of its own. The target is checked as a URI before
// anything is sent; a text that is none throws here.
pplx::task<std::pair<value, uint16_t>> Send(const std::wstring& base, const http::method& method,
                                            const std::string& target, const std::wstring& token, const value* body)
{
    // The base address goes to the client and this relative part to the request, so the target
    // must carry its own path and query.
    const web::uri relative(target); // throws web::uri_exception
    http::client::http_client client = support::NewRestClient(web::uri(ToUtf8(base)));
    http::http_request request(method);
    request.set_request_uri(relative);
    // The token is the whole header value, type and access text together, as ParseToken builds it.
    // An empty token sends no header.
    if (!token.empty())
        request.headers().add("Authorization", ToUtf8(token));
    // Setting a JSON value serialises it at once and marks the content as application/json; the
    // caller's body isn't needed after this line.
    if (body)
        request.set_body(*body);
    auto sent = support::SendBounded(client, request);
    // The response arrives when its headers do. The status is taken here and travels with the
    // body, which is read only once content_ready has finished.
    return sent.response.then([reply = sent.body](http::http_response response) {
        const uint16_t status = response.status_code();
        return response.content_ready().then([status, reply](http::http_response done) {
            return std::make_pair(support::JsonOfReply(done, *reply), status);
        });
    });
}

// A listing: the first page, then every "nextLink" under the Resource
// Manager endpoint, each page through parse. A failed page ends the listing
// with that page's result.
pplx::task<void> SendListing(const std::wstring& token, const std::string& target, AzureResult* result,
                             std::function<void(const value&)> parse)
{
    // The endpoint is copied once for the whole listing, so a SetEndpoints call halfway doesn't
    // mix two addresses: the links are compared with, and sent to, the same base.
    const std::wstring base = GetEndpoints().resourceManager;
    auto first = Send(base, http::methods::GET, target, token, nullptr);
    return first.then([token, base, result, parse](std::pair<value, uint16_t> page) {
        // HandleResponse resets the result for each page, so the caller sees the state of the last
        // page read. The parsers append, so records of earlier pages stay in the output even when
        // a later page fails.
        for (int pages = 1;; ++pages) {
            HandleResponse(page.first, page.second, result, parse);
            if (result->status < 200 || result->status > 202 || !page.first.is_object())
                return;
            // Declared inside the loop so that a page without a link can't reuse the link of the
            // page before.
            std::wstring next;
            if (!ReadString(Member(page.first, "nextLink"), next) || next.empty())
                return;
            if (next.compare(0, base.size(), base) != 0 || pages >= 1000)
                return; // a link elsewhere is not followed
            // Waits inside the continuation, so pages are fetched strictly one after another. An
            // exception from Send or from reading the reply ends up in the task that the caller
            // holds.
            page = Send(base, http::methods::GET, ToUtf8(next.substr(base.size())), token, nullptr).get();
        }
    });
}

// One Resource Manager request whose reply goes through HandleResponse.
pplx::task<void> SendOne(const http::method& method, const std::string& target, const std::wstring& token,
                         const value* body, AzureResult* result, std::function<void(const value&)> parse)
{
    // Send serialises the body before it returns, which is why callers may pass the address of a
    // local value. The result and whatever parse writes to are used later and must outlive the
    // task.
    return Send(GetEndpoints().resourceManager, method, target, token, body)
        .then([result, parse](std::pair<value, uint16_t> reply) {
            HandleResponse(reply.first, reply.second, result, parse);
        });
}

// The disk operations' reply: 202 gives the operation URL of the
// "Azure-AsyncOperation" header (any letter case); 200 is a success without
// one where acceptOk; anything else is an error object.
pplx::task<void> SendAccepted(const http::method& method, const std::string& target, const std::wstring& token,
                              const value* body, std::wstring* asyncOperation, AzureResult* result, bool acceptOk)
{
    // Send's steps are repeated here because it hands on just body and status, while this reply's
    // main content is a header.
    const web::uri relative(target);
    http::client::http_client client = support::NewRestClient(web::uri(ToUtf8(GetEndpoints().resourceManager)));
    http::http_request request(method);
    request.set_request_uri(relative);
    request.headers().add("Authorization", ToUtf8(token));
    if (body)
        request.set_body(*body);
    auto sent = support::SendBounded(client, request);
    return sent.response
        .then([reply = sent.body](http::http_response response) {
            // The headers' names compare without case.
            std::string operation;
            // Without the header, match leaves the text empty. The header is read here, from the
            // first response, and carried along with the status until the body is complete.
            response.headers().match("Azure-AsyncOperation", operation);
            const uint16_t status = response.status_code();
            return response.content_ready().then([status, operation, reply](http::http_response done) {
                return std::make_tuple(support::JsonOfReply(done, *reply), status, operation);
            });
        })
        .then([asyncOperation, result, acceptOk](std::tuple<value, uint16_t, std::string> reply) {
            // Cleared on every reply, so a string reused from an earlier operation can't be polled
            // by mistake after a failure.
            asyncOperation->clear();
            ResetResult(result, std::get<1>(reply));
            // The operation has been accepted but not finished. Its outcome comes from polling the
            // URL with GetStateAsyncOperation.
            if (std::get<1>(reply) == 202) {
                *asyncOperation = FromUtf8(std::get<2>(reply));
                return;
            }
            // The work is already done and there is nothing to poll: the URL stays empty, and the
            // caller has to test for that before polling.
            if (std::get<1>(reply) == 200 && acceptOk)
                return;
            // A body without an "error" object leaves code and message empty, and the status alone
            // tells what happened.
            ParseError(Member(std::get<0>(reply), "error"), result);
        });
}

} // namespace

// Returns a copy made under the lock, so callers work on a fixed pair of addresses without holding
// the lock while they send.
Endpoints GetEndpoints()
{
    std::lock_guard<std::mutex> lock(g_endpointsLock);
    return EndpointsHeld();
}

// Takes effect for requests built afterwards. Those under way, including a listing between two
// pages, keep the address they copied.
void SetEndpoints(const Endpoints& endpoints)
{
    std::lock_guard<std::mutex> lock(g_endpointsLock);
    EndpointsHeld() = endpoints;
}

// Clears the texts together with setting the status, so a success never shows the message of an
// earlier failure. Clearing the details matters because ParseError appends to them.
void ResetResult(AzureResult* result, uint16_t status)
{
    result->status = status;
    result->code.clear();
    result->message.clear();
    result->details.clear();
}

// Makes one value fit for a form body by running through the table once per character. Characters
// not in the table pass unchanged.
std::wstring EncodeFormValue(const std::wstring& text)
{
    // The percent sign must stay first, since the replacements contain it. "a&b%" becomes "a&b%25"
    // and then "a%26b%25"; with '&' first, the new "%26" would itself turn into "%2526".
    static const std::pair<wchar_t, const wchar_t*> kTable[] = {
        {L'%', L"%25"}, {L'"', L"%22"}, {L'#', L"%23"},  {L'$', L"%24"}, {L'&', L"%26"}, {L'+', L"%2B"},
        {L',', L"%2C"}, {L'/', L"%2F"}, {L'\\', L"%5C"}, {L':', L"%3A"}, {L';', L"%3B"}, {L'<', L"%3C"},
        {L'>', L"%3E"}, {L'=', L"%3D"}, {L'?', L"%3F"},  {L'@', L"%40"}, {L'[', L"%5B"}, {L']', L"%5D"},
        {L'^', L"%5E"}, {L'`', L"%60"}, {L'{', L"%7B"},  {L'}', L"%7D"}, {L'|', L"%7C"},
    };
    std::wstring out = text;
    for (const auto& [ch, replacement] : kTable) {
        const std::wstring with(replacement);
        // The search goes on behind the inserted text. "%25" contains the percent sign just
        // replaced, so starting again at the same place would never end.
        for (size_t at = out.find(ch); at != std::wstring::npos; at = out.find(ch, at + with.size()))
            out.replace(at, 1, with);
    }
    return out;
}

// Used for names that become one part of a URL path. The encoding works on UTF-8 bytes, so a
// letter outside ASCII turns into several percent groups.
std::wstring EncodePathSegment(const std::wstring& text)
{
    const std::string encoded = support::percent_encode(ToUtf8(text)); // ASCII only
    // Widening byte by byte is exact here because each byte is ASCII; for other UTF-8 bytes it
    // would give wrong characters.
    return std::wstring(encoded.begin(), encoded.end());
}

// ------------------------------------------------------------ JSON readers

bool ReadString(const value& v, std::wstring& target)
{
    // On a missing member or another type the target keeps what it held. The parsers rely on this:
    // optional fields stay at the record's default or at the caller's value.
    if (!v.is_string())
        return false;
    target = FromUtf8(v.as_string());
    return true;
}

// Like ReadString, leaves the target alone unless the value fits. 3000000000 is an integer but no
// int32, so it is refused instead of being cut to a wrong number.
bool ReadInt(const value& v, int32_t& target)
{
    if (!v.is_integer())
        return false;
    const auto& number = v.as_number();
    if (!number.is_int32())
        return false;
    target = number.to_int32();
    return true;
}

// The result refers into v, so v must live as long as it is used. As a missing step gives null,
// and null has no members, calls can be nested without tests between: a reply without "properties"
// makes a nested lookup null as well.
const value& Member(const value& v, const char* name)
{
    if (!v.is_object())
        return Null();
    const auto& object = v.as_object();
    const auto found = object.find(name);
    return found == object.end() ? Null() : found->second;
}

namespace {

// Calls fn for every element of an array that is an object; anything else
// (no array, other elements) is skipped.
template <typename Fn> void ForEachObject(const value& array, Fn fn)
{
    if (!array.is_array())
        return;
    for (const value& item : array.as_array())
        if (item.is_object())
            fn(item);
}

} // namespace

// Adds to the result without clearing it, so ResetResult has to run first. Null is accepted and
// changes nothing, which lets callers pass Member(body, "error") unchecked.
void ParseError(const value& v, AzureResult* result)
{
    if (!v.is_object())
        return;
    ReadString(Member(v, "code"), result->code);
    ReadString(Member(v, "message"), result->message);
    ForEachObject(Member(v, "details"), [&](const value& item) {
        std::wstring code, message;
        ReadString(Member(item, "code"), code);
        ReadString(Member(item, "message"), message);
        // A detail is kept even if its code or message is missing; that half is then empty.
        result->details.emplace_back(std::move(code), std::move(message));
    });
}

// The common end of Resource Manager replies outside SendAccepted: fills the result, then gives
// the body to the operation's parser or to ParseError.
void HandleResponse(const value& body, uint16_t status, AzureResult* result,
                    const std::function<void(const value&)>& parser)
{
    ResetResult(result, status);
    // An empty or non-JSON-object reply runs neither reader. The outputs keep their values and the
    // caller has the status to go by, for example after a 202 without a body.
    if (!body.is_object())
        return;
    // One unsigned comparison tests both ends: 202 gives 2 and passes, 404 gives 204, and 199
    // wraps round to 65535, so both of these fail.
    if (static_cast<uint16_t>(status - 200) <= 2)
        parser(body);
    else
        ParseError(Member(body, "error"), result);
}

// Turns the token service's reply into a ready header value. The token is emptied first, so a
// refused login leaves no older token behind.
void ParseToken(const value& body, uint16_t status, std::wstring* token, int32_t* expiresIn, AzureResult* result)
{
    ResetResult(result, status);
    token->clear();
    if (!body.is_object())
        return;
    // Errors of the token service are flat: "error" is itself the code text and the message is
    // beside it, so ParseError, which expects an object, can't read them.
    if (status != 200) {
        ReadString(Member(body, "error"), result->code);
        ReadString(Member(body, "error_description"), result->message);
        return;
    }
    // The type goes in front and the access text follows after a space: "Bearer" and "abc" give
    // "Bearer abc".
    ReadString(Member(body, "token_type"), *token);
    std::wstring lifetime;
    // The lifetime is expected as decimal text, "3599" giving 3599. A missing member or a JSON
    // number leaves the text empty, and stoi then throws.
    ReadString(Member(body, "expires_in"), lifetime);
    *expiresIn = std::stoi(lifetime);
    std::wstring access;
    ReadString(Member(body, "access_token"), access);
    *token += L' ';
    *token += access;
}

// Appends one record for each object in "value". A new record per item keeps a missing member from
// taking the previous item's text, and appending lets SendListing collect several pages in one
// vector. A body without the array adds nothing.
template <typename Record, typename Fill> void ParseValueList(const value& body, std::vector<Record>* out, Fill fill)
{
    ForEachObject(Member(body, "value"), [&](const value& item) {
        Record record;
        fill(item, record);
        out->push_back(std::move(record));
    });
}

void ParseSubscriptions(const value& body, std::vector<AzureSubscription>* out)
{
    ParseValueList(body, out, [](const value& item, AzureSubscription& s) {
        ReadString(Member(item, "id"), s.id);
        ReadString(Member(item, "displayName"), s.displayName);
        ReadString(Member(item, "state"), s.state);
    });
}

void ParseResourceGroups(const value& body, std::vector<AzureResourceGroup>* out)
{
    ParseValueList(body, out, [](const value& item, AzureResourceGroup& g) {
        ReadString(Member(item, "id"), g.id);
        ReadString(Member(item, "name"), g.name);
        ReadString(Member(item, "location"), g.location);
        // The state lies one level down; an item without "properties" still gives a record, with
        // this field at its default.
        ReadString(Member(Member(item, "properties"), "provisioningState"), g.provisioningState);
    });
}

namespace {

// Shared by the list and the single account, so both read the nested members in the same way.
void ReadAccountProperties(const value& item, AzureStorageAccount& a)
{
    const value& properties = Member(item, "properties");
    ReadString(Member(properties, "provisioningState"), a.provisioningState);
    ReadString(Member(Member(properties, "primaryEndpoints"), "blob"), a.blobEndpoint);
}

} // namespace

void ParseStorageAccounts(const value& body, std::vector<AzureStorageAccount>* out)
{
    ParseValueList(body, out, [](const value& item, AzureStorageAccount& a) {
        ReadString(Member(item, "id"), a.id);
        ReadString(Member(item, "name"), a.name);
        ReadString(Member(item, "location"), a.location);
        ReadString(Member(item, "kind"), a.kind);
        ReadAccountProperties(item, a);
    });
}

// Fills the caller's record in place. Members missing in the reply keep their earlier values, and
// the kind is not read here.
void ParseStorageAccount(const value& body, AzureStorageAccount* account)
{
    ReadString(Member(body, "id"), account->id);
    ReadString(Member(body, "name"), account->name);
    ReadString(Member(body, "location"), account->location);
    ReadAccountProperties(body, *account);
}

// Takes just the id and the state; name and location stay as the caller asked for them.
// GetStorageAccountInfo can then read the rest by this id.
void ParseCreatedStorageAccount(const value& body, AzureStorageAccount* account)
{
    ReadString(Member(body, "id"), account->id);
    ReadString(Member(Member(body, "properties"), "provisioningState"), account->provisioningState);
}

// Without a boolean in the reply the caller's value stays, so the caller's starting value decides
// what an unclear answer means.
void ParseNameAvailability(const value& body, bool* available)
{
    const value& flag = Member(body, "nameAvailable");
    if (flag.is_boolean())
        *available = flag.as_bool();
}

void ParseKeys(const value& body, std::vector<AzureStorageKey>* out)
{
    // The keys come under "keys" and not under "value", so ParseValueList doesn't fit here.
    ForEachObject(Member(body, "keys"), [&](const value& item) {
        AzureStorageKey key;
        ReadString(Member(item, "keyName"), key.keyName);
        ReadString(Member(item, "value"), key.value);
        ReadString(Member(item, "permissions"), key.permissions);
        out->push_back(std::move(key));
    });
}

void ParseNetworkInterfaces(const value& body, std::vector<AzureNetworkInterface>* out)
{
    ParseValueList(body, out, [](const value& item, AzureNetworkInterface& n) {
        ReadString(Member(item, "id"), n.id);
        ReadString(Member(item, "name"), n.name);
        ReadString(Member(item, "location"), n.location);
        const value& properties = Member(item, "properties");
        ReadString(Member(properties, "provisioningState"), n.provisioningState);
        // An interface that belongs to no machine has no such object, and the id stays empty.
        ReadString(Member(Member(properties, "virtualMachine"), "id"), n.virtualMachineId);
        n.enableAcceleratedNetworking = true;
    });
}

namespace {

// The name belongs to the machine's disk entry, while the id is that of the managed disk below it.
// A disk without a managed one keeps an empty id.
void ReadManagedDiskRef(const value& item, AzureManagedDisk& disk)
{
    ReadString(Member(item, "name"), disk.name);
    ReadString(Member(Member(item, "managedDisk"), "id"), disk.id);
}

} // namespace

void ParseVirtualMachines(const value& body, std::vector<AzureVirtualMachine>* out)
{
    ParseValueList(body, out, [](const value& item, AzureVirtualMachine& vm) {
        ReadString(Member(item, "id"), vm.id);
        ReadString(Member(item, "name"), vm.name);
        ReadString(Member(item, "location"), vm.location);
        const value& properties = Member(item, "properties");
        ReadString(Member(properties, "provisioningState"), vm.provisioningState);
        ReadString(Member(Member(properties, "hardwareProfile"), "vmSize"), vm.vmSize);
        const value& storage = Member(properties, "storageProfile");
        const value& osDisk = Member(storage, "osDisk");
        // The system disk is put in before the data disks. Its osType marks it:
        // VirtualMachineObject takes a disk with that text as the system disk and the others as
        // data disks.
        if (osDisk.is_object()) {
            AzureManagedDisk disk;
            ReadString(Member(osDisk, "osType"), disk.osType);
            ReadManagedDiskRef(osDisk, disk);
            vm.disks.push_back(std::move(disk));
        }
        ForEachObject(Member(storage, "dataDisks"), [&](const value& d) {
            AzureManagedDisk disk;
            ReadInt(Member(d, "lun"), disk.lun);
            ReadManagedDiskRef(d, disk);
            vm.disks.push_back(std::move(disk));
        });
        const value& nics = Member(Member(properties, "networkProfile"), "networkInterfaces");
        if (nics.is_array()) {
            for (const value& n : nics.as_array()) {
                std::wstring id;
                // An interface counts only with a readable id. The reply's order is kept, which
                // matters because VirtualMachineObject uses the first entry.
                if (n.is_object() && ReadString(Member(n, "id"), id))
                    vm.networkInterfaces.push_back(id);
            }
        }
        // Zones arrive as an array of texts while the record has room for one: ["1"] gives "1",
        // and of several the last stays.
        const value& zones = Member(item, "zones");
        if (zones.is_array())
            for (const value& z : zones.as_array())
                ReadString(z, vm.zone);
    });
}

void ParsePowerState(const value& body, std::wstring* powerState, std::wstring* hyperVGeneration)
{
    const value& view = Member(Member(body, "properties"), "instanceView");
    // The instance view comes only when the request asks for it. Without it both outputs keep
    // their values.
    if (!view.is_object())
        return;
    ReadString(Member(view, "hyperVGeneration"), *hyperVGeneration);
    // ForEachObject can't be left early, so this flag makes the first matching status win.
    bool found = false;
    ForEachObject(Member(view, "statuses"), [&](const value& st) {
        std::wstring code, level;
        ReadString(Member(st, "code"), code);
        ReadString(Member(st, "level"), level);
        // The rfind with position 0 tests the beginning of the text only. "PowerState/" has 11
        // characters, so "PowerState/running" gives "running", while "ProvisioningState/succeeded"
        // is passed over.
        if (!found && code.rfind(L"PowerState/", 0) == 0 && level == L"Info") {
            *powerState = code.substr(11);
            found = true;
        }
    });
}

// Lists the sizes that can be used: entries for other resource types, sizes closed to the
// subscription and Arm64 sizes are left out. Each capability is a pair of texts that is matched by
// name and converted.
void ParseVirtualMachineSizes(const value& body, std::vector<AzureVirtualMachineSize>* out)
{
    const value& list = Member(body, "value");
    if (!list.is_array())
        return;
    for (const value& item : list.as_array()) {
        if (!item.is_object())
            continue;
        // The type is checked only where the member exists; an entry without it is taken as a
        // machine size.
        if (item.has_field("resourceType")) {
            std::wstring type;
            ReadString(Member(item, "resourceType"), type);
            if (type != L"virtualMachines")
                continue;
        }
        AzureVirtualMachineSize size;
        ReadString(Member(item, "name"), size.name);
        bool drop = false;
        const value& restrictions = Member(item, "restrictions");
        if (restrictions.is_array()) {
            for (const value& r : restrictions.as_array()) {
                std::wstring reason;
                ReadString(Member(r, "reasonCode"), reason);
                // One such reason is enough to drop the size. Restrictions with other reasons
                // leave it in the list, and an element that is no object reads as an empty reason.
                drop = drop || EqualsNoCase(reason, L"NotAvailableForSubscription");
            }
        }
        const value& capabilities = Member(item, "capabilities");
        if (!drop && capabilities.is_array()) {
            for (const value& c : capabilities.as_array()) {
                if (!c.is_object())
                    continue;
                std::wstring name, text;
                ReadString(Member(c, "name"), name);
                ReadString(Member(c, "value"), text);
                // Numbers arrive as text, too. The C conversions return 0 for text that doesn't
                // start with a number and throw nothing, so one odd capability can't break the
                // listing.
                const std::string narrow = ToUtf8(text);
                if (name == L"vCPUs")
                    size.vCPUs = std::atoi(narrow.c_str());
                else if (name == L"OSVhdSizeMB")
                    size.OSVhdSizeMB = std::atoi(narrow.c_str());
                else if (name == L"MaxResourceVolumeMB")
                    size.MaxResourceVolumeMB = std::atoi(narrow.c_str());
                else if (name == L"MaxDataDiskCount")
                    size.MaxDataDiskCount = std::atoi(narrow.c_str());
                else if (name == L"MemoryGB") {
                    // Memory may be a fraction, so it is read as a double before scaling: "3.5"
                    // gives 3584 and "0.5" gives 512.
                    const double mb = std::strtod(narrow.c_str(), nullptr) * 1024.0;
                    // Converting a double outside the int32 range is undefined, so the range is
                    // tested first. Not-a-number fails both comparisons and becomes 0 like the
                    // other values that don't fit.
                    size.memoryMB = (mb >= 0 && mb < 2147483647.0) ? static_cast<int32_t>(mb) : 0;
                } else if (name == L"HyperVGenerations")
                    size.HyperVGenerations = text;
                else if (name == L"AcceleratedNetworkingEnabled" || name == L"AcceleratedNetworkingSupported")
                    size.acceleratedNetworking = EqualsNoCase(text, L"true");
                else if (name == L"CpuArchitectureType" && EqualsNoCase(text, L"Arm64"))
                    drop = true;
            }
        }
        // Tested again after the loop, because the architecture may come at any place among the
        // capabilities.
        if (!drop)
            out->push_back(std::move(size));
    }
}

void ParseDisk(const value& body, AzureManagedDisk* disk)
{
    // DiskReference reads this flag, so a caller who wants the disk attached must set it after
    // GetDisk has finished, not before.
    disk->attach = false;
    ReadString(Member(body, "location"), disk->location);
    ReadString(Member(Member(body, "sku"), "name"), disk->skuName);
    const value& properties = Member(body, "properties");
    ReadString(Member(properties, "hyperVGeneration"), disk->hyperVGeneration);
    ReadString(Member(properties, "provisioningState"), disk->provisioningState);
    // A missing size, or one that is no int32, leaves the caller's number as it was.
    ReadInt(Member(properties, "diskSizeGB"), disk->diskSizeGB);
    ReadString(Member(Member(properties, "creationData"), "sourceUri"), disk->sourceUri);
}

// The common reader for created resources. The id is what later requests refer to, and the state
// tells whether creation has finished.
void ParseResourceState(const value& body, std::wstring* id, std::wstring* provisioningState)
{
    ReadString(Member(body, "id"), *id);
    ReadString(Member(Member(body, "properties"), "provisioningState"), *provisioningState);
}

void ParseVirtualNetwork(const value& body, AzureVirtualNetwork* network)
{
    ParseResourceState(body, &network->id, &network->provisioningState);
    const value& subnets = Member(Member(body, "properties"), "subnets");
    // Takes the first subnet, which matches CreateVirtualNetwork sending exactly one. The size is
    // tested because at(0) throws on an empty array.
    if (subnets.is_array() && subnets.size() > 0)
        ReadString(Member(subnets.at(0), "id"), network->subnetId);
}

void ParseState(const value& body, std::wstring* provisioningState)
{
    ReadString(Member(Member(body, "properties"), "provisioningState"), *provisioningState);
}

// The resource's id and state lie under "output". While an operation has none, just the status is
// written and the other two outputs keep their values.
void ParseAsyncOperation(const value& body, std::wstring* status, std::wstring* provisioningState,
                         std::wstring* resourceId)
{
    ReadString(Member(body, "status"), *status);
    const value& output = Member(Member(body, "properties"), "output");
    if (!output.is_object())
        return;
    ReadString(Member(output, "id"), *resourceId);
    ReadString(Member(Member(output, "properties"), "provisioningState"), *provisioningState);
}

// Until the operation delivers the access address, accessSas keeps what it held, so the status is
// what tells a caller to poll again.
void ParseAccessSAS(const value& body, std::wstring* status, std::wstring* accessSas)
{
    ReadString(Member(body, "status"), *status);
    ReadString(Member(Member(Member(body, "properties"), "output"), "accessSAS"), *accessSas);
}

// ------------------------------------------------------------ operations

pplx::task<void> GetToken(const std::wstring& tenant, const std::wstring& clientId, const std::wstring& clientSecret,
                          std::wstring* token, int32_t* expiresIn, AzureResult* result)
{
    // One copy supplies both the token service's address and the resource the token is asked for,
    // so the two can't come from different settings.
    const Endpoints endpoints = GetEndpoints();
    const std::string target = "/" + ToUtf8(EncodePathSegment(tenant)) + "/oauth2/token";
    const web::uri relative(target);
    // Values with reserved characters must be encoded, or a '&' in the secret would begin a new
    // field. The resource is the Resource Manager endpoint itself, so the token is valid where the
    // other operations send it.
    const std::wstring form = L"grant_type=client_credentials&resource=" + EncodeFormValue(endpoints.resourceManager) +
                              L"&client_id=" + clientId + L"&client_secret=" + EncodeFormValue(clientSecret);
    http::client::http_client client = support::NewRestClient(web::uri(ToUtf8(endpoints.tokenService)));
    http::http_request request(http::methods::POST);
    request.set_request_uri(relative);
    // The content type has to be given, since a text body would otherwise be sent as plain text
    // and not be read as a form.
    request.set_body(ToUtf8(form), "application/x-www-form-urlencoded; charset=utf-8");
    auto sent = support::SendBounded(client, request);
    return sent.response
        .then([body = sent.body](http::http_response response) {
            const uint16_t status = response.status_code();
            // The body stays a task of its own beside the status, so that a failure to read it
            // does not lose the status.
            return std::make_pair(response.content_ready().then(
                                      [body](http::http_response done) { return support::JsonOfReply(done, *body); }),
                                  status);
        })
        .then([token, expiresIn, result](std::pair<pplx::task<value>, uint16_t> reply) {
            // Status and token are settled before get(), which throws when the body could not be
            // read. The caller then still has the HTTP status and no old token.
            ResetResult(result, reply.second);
            token->clear();
            const value body = reply.first.get();
            ParseToken(body, reply.second, token, expiresIn, result);
        });
}

// The vector is added to, not cleared, so a caller who wants a fresh list passes an empty one.
// This holds for the other listings as well.
pplx::task<void> GetSubscriptions(const std::wstring& token, std::vector<AzureSubscription>* subscriptions,
                                  AzureResult* result)
{
    return SendListing(token, "/subscriptions?api-version=2022-09-01", result,
                       [subscriptions](const value& body) { ParseSubscriptions(body, subscriptions); });
}

// The scope is inserted as it stands, so it must be a ready path that begins with a slash, such as
// the id that GetSubscriptions returned.
pplx::task<void> GetResourceGroups(const std::wstring& token, const std::wstring& subscriptionScope,
                                   std::vector<AzureResourceGroup>* groups, AzureResult* result)
{
    return SendListing(token, ToUtf8(subscriptionScope) + "/resourcegroups?api-version=2021-04-01", result,
                       [groups](const value& body) { ParseResourceGroups(body, groups); });
}

pplx::task<void> GetStorageAccounts(const std::wstring& token, const std::wstring& subscriptionScope,
                                    std::vector<AzureStorageAccount>* accounts, AzureResult* result)
{
    return SendListing(
        token, ToUtf8(subscriptionScope) + "/providers/Microsoft.Storage/storageAccounts?api-version=2021-04-01",
        result, [accounts](const value& body) { ParseStorageAccounts(body, accounts); });
}

// The record is input and output at once: its id must be set before the call and forms the target,
// and the reply fills in the rest.
pplx::task<void> GetStorageAccountInfo(const std::wstring& token, AzureStorageAccount* account, AzureResult* result)
{
    return SendOne(http::methods::GET, ToUtf8(account->id) + "?api-version=2021-04-01", token, nullptr, result,
                   [account](const value& body) { ParseStorageAccount(body, account); });
}

// Reads name and location from the record, then writes id and state back. As it is a PUT with the
// name in the path, a repeated call addresses the same account instead of making a second one.
pplx::task<void> CreateStorageAccount(const std::wstring& token, const std::wstring& resourceGroupScope,
                                      AzureStorageAccount* account, AzureResult* result)
{
    value body = value::object();
    body["sku"] = value::object();
    body["sku"]["name"] = value::string("Standard_GRS");
    body["kind"] = value::string("StorageV2");
    body["location"] = value::string(ToUtf8(account->location));
    const std::string target = ToUtf8(resourceGroupScope) + "/providers/Microsoft.Storage/storageAccounts/" +
                               ToUtf8(EncodePathSegment(account->name)) + "?api-version=2021-04-01";
    return SendOne(http::methods::PUT, target, token, &body, result,
                   [account](const value& reply) { ParseCreatedStorageAccount(reply, account); });
}

pplx::task<void> CheckNameAvailability(const std::wstring& token, const std::wstring& subscriptionScope,
                                       const std::wstring& name, bool* available, AzureResult* result)
{
    value body = value::object();
    body["name"] = value::string(ToUtf8(name));
    // Names are checked per resource type, so the type has to go with the name.
    body["type"] = value::string("Microsoft.Storage/storageAccounts");
    return SendOne(http::methods::POST,
                   ToUtf8(subscriptionScope) +
                       "/providers/Microsoft.Storage/checkNameAvailability?api-version=2021-04-01",
                   token, &body, result, [available](const value& reply) { ParseNameAvailability(reply, available); });
}

// Listing keys is an action on the account, hence a POST, though it has no body. The keys are
// appended to the vector.
pplx::task<void> GetKeys(const std::wstring& token, const std::wstring& storageAccountId,
                         std::vector<AzureStorageKey>* keys, AzureResult* result)
{
    return SendOne(http::methods::POST, ToUtf8(storageAccountId) + "/listKeys?api-version=2021-04-01", token, nullptr,
                   result, [keys](const value& body) { ParseKeys(body, keys); });
}

pplx::task<void> GetNetworkInterfaces(const std::wstring& token, const std::wstring& subscriptionScope,
                                      std::vector<AzureNetworkInterface>* interfaces, AzureResult* result)
{
    return SendListing(
        token, ToUtf8(subscriptionScope) + "/providers/Microsoft.Network/networkInterfaces?api-version=2020-11-01",
        result, [interfaces](const value& body) { ParseNetworkInterfaces(body, interfaces); });
}

pplx::task<void> GetVirtualMachines(const std::wstring& token, const std::wstring& scope,
                                    std::vector<AzureVirtualMachine>* machines, AzureResult* result)
{
    return SendListing(token, ToUtf8(scope) + "/providers/Microsoft.Compute/virtualMachines?api-version=2021-03-01",
                       result, [machines](const value& body) { ParseVirtualMachines(body, machines); });
}

pplx::task<void> GetVirtualMachinePowerState(const std::wstring& token, const std::wstring& vmId,
                                             std::wstring* powerState, std::wstring* hyperVGeneration,
                                             AzureResult* result)
{
    // The expand option is what puts the instance view in the reply; ParsePowerState finds nothing
    // without it.
    return SendOne(
        http::methods::GET, ToUtf8(vmId) + "?$expand=instanceView&api-version=2021-03-01", token, nullptr, result,
        [powerState, hyperVGeneration](const value& body) { ParsePowerState(body, powerState, hyperVGeneration); });
}

pplx::task<void> GetVirtualMachineSizes(const std::wstring& token, const std::wstring& subscriptionScope,
                                        const std::wstring& location, std::vector<AzureVirtualMachineSize>* sizes,
                                        AzureResult* result)
{
    // The builder encodes the filter's spaces and quotes. Put together by hand, they would make
    // Send's URI check throw.
    web::uri_builder builder(ToUtf8(subscriptionScope) + "/providers/Microsoft.Compute/skus");
    builder.append_query("api-version", "2021-07-01");
    builder.append_query("$filter", "location eq '" + ToUtf8(location) + "'");
    return SendListing(token, builder.to_string(), result,
                       [sizes](const value& body) { ParseVirtualMachineSizes(body, sizes); });
}

// Needs disk->id on entry and leaves it unchanged; ParseDisk overwrites the members that the reply
// has.
pplx::task<void> GetDisk(const std::wstring& token, AzureManagedDisk* disk, AzureResult* result)
{
    return SendOne(http::methods::GET, ToUtf8(disk->id) + "?api-version=2020-12-01", token, nullptr, result,
                   [disk](const value& body) { ParseDisk(body, disk); });
}

namespace {

// Lets request bodies be written in the shape of their JSON. Members are assigned by name, so a
// name given twice keeps its last value.
value Object(std::initializer_list<std::pair<const char*, value>> members)
{
    value object = value::object();
    for (const auto& [name, member] : members)
        object[name] = member;
    return object;
}

value Text(const std::wstring& text) { return value::string(ToUtf8(text)); }

// An inbound TCP rule that admits any source to one port. Azure applies the lower priority number
// first and needs different numbers for the rules of one direction in a group.
value Rule(const char* name, int port, int priority)
{
    return Object({{"name", value::string(name)},
                   {"properties", Object({{"protocol", value::string("TCP")},
                                          {"sourceAddressPrefix", value::string("*")},
                                          {"destinationAddressPrefix", value::string("*")},
                                          {"access", value::string("Allow")},
                                          {"destinationPortRange", value::number(port)},
                                          {"sourcePortRange", value::string("*")},
                                          {"priority", value::number(priority)},
                                          {"direction", value::string("Inbound")}})}});
}

// The name is encoded as a single path part; scope and kind go in unchanged and must be valid path
// text.
std::string NetworkTarget(const std::wstring& scope, const char* kind, const std::wstring& name)
{
    return ToUtf8(scope) + "/providers/Microsoft.Network/" + kind + "/" + ToUtf8(EncodePathSegment(name)) +
           "?api-version=2020-11-01";
}

value Array(std::vector<value> items) { return value::array(std::move(items)); }

} // namespace

pplx::task<void> CreateNetworkSecurityGroups(const std::wstring& token, const std::wstring& resourceGroupScope,
                                             AzureNetworkSecurityGroup* group, AzureResult* result)
{
    // HTTPS with 300 is weighed before RDP with 320. The gap leaves numbers free for rules between
    // them.
    const value body =
        Object({{"name", Text(group->name)},
                {"location", Text(group->location)},
                {"properties", Object({{"securityRules", Array({Rule("HTTPS", 443, 300), Rule("RDP", 3389, 320)})}})}});
    return SendOne(http::methods::PUT, NetworkTarget(resourceGroupScope, "networkSecurityGroups", group->name), token,
                   &body, result,
                   [group](const value& reply) { ParseResourceState(reply, &group->id, &group->provisioningState); });
}

pplx::task<void> CreatPublicIPAddresses(const std::wstring& token, const std::wstring& resourceGroupScope,
                                        AzurePublicIPAddress* address, AzureResult* result)
{
    // Azure gives Standard addresses by static allocation only, so SKU and method have to be
    // changed together.
    const value body = Object({{"name", Text(address->name)},
                               {"location", Text(address->location)},
                               {"sku", Object({{"name", value::string("Standard")}})},
                               {"properties", Object({{"publicIPAllocationMethod", value::string("Static")},
                                                      {"publicIPAddressVersion", value::string("IPv4")}})}});
    return SendOne(
        http::methods::PUT, NetworkTarget(resourceGroupScope, "publicIPAddresses", address->name), token, &body, result,
        [address](const value& reply) { ParseResourceState(reply, &address->id, &address->provisioningState); });
}

pplx::task<void> CreateVirtualNetwork(const std::wstring& token, const std::wstring& resourceGroupScope,
                                      AzureVirtualNetwork* network, AzureResult* result)
{
    const value subnet = Object({{"name", Text(network->subnetName)},
                                 {"properties", Object({{"addressPrefix", value::string("10.0.0.0/24")}})}});
    const value body = Object(
        {{"name", Text(network->name)},
         {"location", Text(network->location)},
         {"properties", Object({{"addressSpace", Object({{"addressPrefixes", Array({value::string("10.0.0.0/16")})}})},
                                {"subnets", Array({subnet})}})}});
    // The reply is also read for the subnet's id, which CreateNetworkInterface needs.
    return SendOne(http::methods::PUT, NetworkTarget(resourceGroupScope, "virtualNetworks", network->name), token,
                   &body, result, [network](const value& reply) { ParseVirtualNetwork(reply, network); });
}

// Comes after the security group, the public address and the virtual network, because the body
// refers to each of them by the id that its creation returned.
pplx::task<void> CreateNetworkInterface(const std::wstring& token, const std::wstring& resourceGroupScope,
                                        AzureNetworkInterface* nic, AzureResult* result)
{
    const value configuration =
        Object({{"name", Text(nic->ipConfigurationName)},
                {"properties", Object({{"publicIPAddress", Object({{"id", Text(nic->publicIPAddressId)}})},
                                       {"subnet", Object({{"id", Text(nic->subnetId)}})}})}});
    const value body = Object(
        {{"name", Text(nic->name)},
         {"location", Text(nic->location)},
         {"properties", Object({{"enableAcceleratedNetworking", value::boolean(nic->enableAcceleratedNetworking)},
                                {"ipConfigurations", Array({configuration})},
                                {"networkSecurityGroup", Object({{"id", Text(nic->networkSecurityGroupId)}})}})}});
    return SendOne(http::methods::PUT, NetworkTarget(resourceGroupScope, "networkInterfaces", nic->name), token, &body,
                   result, [nic](const value& reply) { ParseResourceState(reply, &nic->id, &nic->provisioningState); });
}

namespace {

// The form shared by system and data disks. The create option is written only for a disk marked
// for attaching, and the caller adds osType or lun.
value DiskReference(const AzureManagedDisk& disk)
{
    value d = value::object();
    d["name"] = Text(disk.name);
    if (disk.attach)
        d["createOption"] = value::string("Attach");
    d["caching"] = value::string("ReadWrite");
    d["managedDisk"] = Object({{"id", Text(disk.id)}});
    return d;
}

value VirtualMachineObject(const AzureVirtualMachine& vm)
{
    value storage = value::object();
    std::vector<value> data;
    for (const AzureManagedDisk& disk : vm.disks) {
        // The osType alone decides the role. There is one system disk slot, so if two disks had
        // the text the later one would take it.
        if (!disk.osType.empty()) {
            value os = DiskReference(disk);
            os["osType"] = Text(disk.osType);
            storage["osDisk"] = os;
        } else {
            value d = DiskReference(disk);
            // Numbers data disks by how many came before, leaving out the system disk: a system
            // disk followed by two data disks gives 0 and 1. The record's own lun is not used.
            d["lun"] = value::number(static_cast<int32_t>(data.size()));
            data.push_back(d);
        }
    }
    storage["dataDisks"] = data.empty() ? value::null() : Array(std::move(data));
    // The first interface is sent and marked primary; further entries of the record are not part
    // of the request.
    const value nic = Object({{"id", Text(vm.networkInterfaces.empty() ? std::wstring() : vm.networkInterfaces[0])},
                              {"properties", Object({{"primary", value::boolean(true)}})}});
    return Object({{"name", Text(vm.name)},
                   {"location", Text(vm.location)},
                   {"properties", Object({{"hardwareProfile", Object({{"vmSize", Text(vm.vmSize)}})},
                                          {"instanceView", Object({{"hyperVGeneration", Text(vm.hyperVGeneration)}})},
                                          {"networkProfile", Object({{"networkInterfaces", Array({nic})}})},
                                          {"storageProfile", storage}})}});
}

} // namespace

pplx::task<void> CreateVirtualMachine(const std::wstring& token, const std::wstring& resourceGroupScope,
                                      AzureVirtualMachine* vm, AzureResult* result)
{
    // The body is complete before the reply's handler writes id and state into the same record.
    const value body = VirtualMachineObject(*vm);
    return SendOne(http::methods::PUT,
                   ToUtf8(resourceGroupScope) + "/providers/Microsoft.Compute/virtualMachines/" +
                       ToUtf8(EncodePathSegment(vm->name)) + "?api-version=2020-12-01",
                   token, &body, result,
                   [vm](const value& reply) { ParseResourceState(reply, &vm->id, &vm->provisioningState); });
}

// Gives the whole model as text, for AddDataDiskToModel to change and UpdateVirtualMachine to send
// back. On a failed request the text stays as it was.
pplx::task<void> GetVirtualMachineModel(const std::wstring& token, const std::wstring& vmId, std::string* model,
                                        AzureResult* result)
{
    return SendOne(http::methods::GET, ToUtf8(vmId) + "?api-version=2020-12-01", token, nullptr, result,
                   [model](const value& body) { *model = body.serialize(); });
}

pplx::task<void> UpdateVirtualMachine(const std::wstring& token, const std::wstring& vmId, const std::string& model,
                                      AzureVirtualMachine* vm, AzureResult* result)
{
    // Text that is no JSON throws here, before a task exists, so the caller meets it at the call
    // itself and not on waiting.
    const value body = value::parse(model);
    // The API version equals the one GetVirtualMachineModel reads with, so the members sent back
    // are those of the same schema.
    return SendOne(http::methods::PUT, ToUtf8(vmId) + "?api-version=2020-12-01", token, &body, result,
                   [vm](const value& reply) { ParseResourceState(reply, &vm->id, &vm->provisioningState); });
}

// Adds one managed disk to a model read back and reports the lun it got. It works on a parsed
// copy, so when it returns false neither the model nor lun has changed.
bool AddDataDiskToModel(std::string& model, const std::wstring& diskId, const std::wstring& diskName, int32_t* lun)
{
    std::error_code error;
    // The error code form is used so that unreadable text gives false and no exception.
    value vm = value::parse(model, error);
    if (error || !vm.is_object() || !Member(vm, "properties").is_object())
        return false;
    value& properties = vm["properties"];
    // Missing parts are made here, since a machine without data disks may have null or nothing in
    // their place.
    if (!Member(properties, "storageProfile").is_object())
        properties["storageProfile"] = value::object();
    value& storage = properties["storageProfile"];
    if (!Member(storage, "dataDisks").is_array())
        storage["dataDisks"] = value::array();
    value& disks = storage["dataDisks"];
    std::vector<int32_t> used;
    ForEachObject(disks, [&](const value& d) {
        // A disk without a readable lun adds nothing to the list, so it blocks no number.
        int32_t n = -1;
        if (ReadInt(Member(d, "lun"), n))
            used.push_back(n);
    });
    // Finds the lowest number not in use, whatever the order: 0, 1 and 3 taken gives 2, and no
    // disks gives 0. Azure refuses two data disks with the same lun.
    int32_t free = 0;
    while (std::find(used.begin(), used.end(), free) != used.end())
        ++free;
    value disk = value::object();
    disk["lun"] = value::number(free);
    disk["name"] = Text(diskName);
    disk["createOption"] = value::string("Attach");
    disk["caching"] = value::string("ReadWrite");
    disk["managedDisk"] = Object({{"id", Text(diskId)}});
    // Assigning at the index one past the end makes the array grow by one. This has to come before
    // the erasing below, which moves the members that storage and disks refer to.
    disks[disks.size()] = disk;
    // Read-only members of a model read back are not sent.
    for (const char* readOnly : {"instanceView", "provisioningState", "vmId"})
        if (properties.has_field(readOnly))
            properties.erase(readOnly);
    // Both outputs are written at the end, when nothing can turn the call down any more.
    model = vm.serialize();
    *lun = free;
    return true;
}

// Works for any resource, so the caller supplies the API version: Azure's versions differ between
// resource types.
pplx::task<void> GetState(const std::wstring& token, const std::wstring& resourceId, const std::wstring& apiVersion,
                          std::wstring* provisioningState, AzureResult* result)
{
    return SendOne(http::methods::GET, ToUtf8(resourceId) + "?api-version=" + ToUtf8(apiVersion), token, nullptr,
                   result, [provisioningState](const value& body) { ParseState(body, provisioningState); });
}

namespace {

// The target of an operation URL under the Resource Manager endpoint, or
// false for any other URL.
bool OperationTarget(const std::wstring& operationUrl, std::string& target)
{
    const std::wstring base = GetEndpoints().resourceManager;
    // A URL that equals the base has no target left and is refused, as is an empty one. The rest
    // after the base, beginning with its slash, is what SendOne expects.
    if (operationUrl.compare(0, base.size(), base) != 0 || operationUrl.size() == base.size())
        return false;
    target = ToUtf8(operationUrl.substr(base.size()));
    return true;
}

} // namespace

pplx::task<void> GetStateAsyncOperation(const std::wstring& token, const std::wstring& operationUrl,
                                        std::wstring* status, std::wstring* provisioningState, std::wstring* resourceId,
                                        AzureResult* result)
{
    std::string target;
    // For a URL outside the endpoint no request is sent, and the outputs and the result stay
    // untouched.
    if (!OperationTarget(operationUrl, target))
        return pplx::task<void>();
    return SendOne(http::methods::GET, target, token, nullptr, result,
                   [status, provisioningState, resourceId, result](const value& body) {
                       // A failed operation can still be answered with 200, and HandleResponse
                       // then runs this parser and not ParseError. Hence the second reading: the
                       // result may hold an error code beside a status of 200.
                       ParseAsyncOperation(body, status, provisioningState, resourceId);
                       ParseError(Member(body, "error"), result); // a failed operation's reason
                   });
}

// The form for GetAccess: its operation delivers an address to read the disk from, where the other
// overload delivers a resource.
pplx::task<void> GetStateAsyncOperation(const std::wstring& token, const std::wstring& operationUrl,
                                        std::wstring* status, std::wstring* accessSas, AzureResult* result)
{
    std::string target;
    if (!OperationTarget(operationUrl, target))
        return pplx::task<void>();
    return SendOne(http::methods::GET, target, token, nullptr, result, [status, accessSas, result](const value& body) {
        ParseAccessSAS(body, status, accessSas);
        ParseError(Member(body, "error"), result); // a failed operation's reason
    });
}

namespace {

// Builds the body for creating a disk. Optional members are left out when their text is empty, so
// that Azure applies its defaults instead of receiving an empty value.
value CreateDiskObject(const AzureManagedDisk& disk)
{
    value body = value::object();
    body["name"] = value::string(ToUtf8(disk.name));
    body["location"] = value::string(ToUtf8(disk.location));
    value properties = value::object();
    // A disk without an id is new and is imported from the blob at sourceUri in the named storage
    // account. With an id the body has no creation data.
    if (disk.id.empty()) {
        value creation = value::object();
        creation["createOption"] = value::string("Import");
        creation["sourceUri"] = value::string(ToUtf8(disk.sourceUri));
        creation["storageAccountId"] = value::string(ToUtf8(disk.storageAccountId));
        properties["creationData"] = creation;
    }
    if (!disk.hyperVGeneration.empty())
        properties["hyperVGeneration"] = value::string(ToUtf8(disk.hyperVGeneration));
    if (!disk.osType.empty())
        properties["osType"] = value::string(ToUtf8(disk.osType));
    value capabilities = value::object();
    // Both controller types go in one text separated by a comma, not in a JSON array.
    capabilities["diskControllerTypes"] = value::string("SCSI, NVMe");
    properties["supportedCapabilities"] = capabilities;
    body["properties"] = properties;
    if (!disk.zone.empty()) {
        // array(1) makes one null element, which the next line fills; the single zone has to be
        // sent as a list.
        value zones = value::array(1);
        zones[0] = value::string(ToUtf8(disk.zone));
        body["zones"] = zones;
    }
    if (!disk.skuName.empty()) {
        value sku = value::object();
        sku["name"] = value::string(ToUtf8(disk.skuName));
        body["sku"] = sku;
    }
    return body;
}

} // namespace

// Gives the exact text that CreateDisk would send, without sending it.
std::string CreateDiskBody(const AzureManagedDisk& disk) { return CreateDiskObject(disk).serialize(); }

pplx::task<void> CreateDisk(const std::wstring& token, const std::wstring& resourceGroupScope,
                            const AzureManagedDisk& disk, std::wstring* operationUrl, AzureResult* result)
{
    // The disk is read completely before the call returns, so it need not outlive the task;
    // operationUrl and result must.
    const value body = CreateDiskObject(disk);
    return SendAccepted(http::methods::PUT,
                        ToUtf8(resourceGroupScope) + "/providers/Microsoft.Compute/disks/" +
                            ToUtf8(EncodePathSegment(disk.name)) + "?api-version=2022-03-02",
                        token, &body, operationUrl, result, true);
}

// Asks for an address to read the disk's content from. The reply has only the operation URL; the
// address comes from the GetStateAsyncOperation overload with accessSas.
pplx::task<void> GetAccess(const std::wstring& token, const std::wstring& diskId, std::wstring* asyncOperation,
                           AzureResult* result)
{
    value body = value::object();
    body["access"] = value::string("Read");
    // The address is valid for 3600 seconds, one hour, so a longer copy needs a new request.
    body["durationInSeconds"] = value::number(3600);
    return SendAccepted(http::methods::POST, ToUtf8(diskId) + "/beginGetAccess?api-version=2020-12-01", token, &body,
                        asyncOperation, result, false);
}

// Ends what GetAccess began. There is no body, as the disk's id in the path says everything, and
// the outcome is again polled by operation URL.
pplx::task<void> RevokeAccess(const std::wstring& token, const std::wstring& diskId, std::wstring* asyncOperation,
                              AzureResult* result)
{
    return SendAccepted(http::methods::POST, ToUtf8(diskId) + "/endGetAccess?api-version=2020-12-01", token, nullptr,
                        asyncOperation, result, false);
}

} // namespace AzureRest
