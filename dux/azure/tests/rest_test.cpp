// The Azure REST layer against the simulated token endpoint and Resource
// Manager: the token form, the token reply's forms, listings over pages,
// error objects, and bodies that are not JSON.
#include "dux/azure/tests/AzureTestbed.h"
#include "dux/azure/AzureJson.h"

#include <nlohmann/json.hpp>

#include <cpprest/base_uri.h>

#include <fstream>
#include <stdexcept>

using namespace AzureRest;
using azure_testbed::AzureTestbed;
using VMConverter::FromUtf8;

namespace {

// The rows fix which characters the form encoder changes: reserved signs become percent codes,
// while a space and é pass through unchanged.
TEST(AzureForm, EncodesTheTableAndNothingElse)
{
    // Each row pairs a raw value with its expected form text, so a new character rule needs only a
    // new row.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"a%b+c/d=e&f", L"a%25b%2Bc%2Fd%3De%26f"},
        {L"%2B", L"%252B"}, // "%" first: nothing is encoded twice
        {L"~._-AZaz09", L"~._-AZaz09"},
        {L"\"#$,\\:;<>?@[]^`{}|", L"%22%23%24%2C%5C%3A%3B%3C%3E%3F%40%5B%5D%5E%60%7B%7D%7C"},
        {L"a b\u00e9", L"a b\u00e9"},
        {L"https://127.0.0.1:9", L"https%3A%2F%2F127.0.0.1%3A9"},
    };
    // The input is streamed into the failure message as UTF-8, because a failing row could not be
    // told from the others otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(EncodeFormValue(c.in), c.out) << VMConverter::ToUtf8(c.in);
    // A path segment follows a stricter rule than a form value: the space becomes %20 and é is
    // written as its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(EncodePathSegment(L"a/b?c#d e\u00e9"), L"a%2Fb%3Fc%23d%20e%C3%A9");
}

// Malformed text makes parse throw, so a typing error in a literal fails the test instead of
// passing as a null value.
web::json::value Json(const char* text) { return web::json::value::parse(text); }

// One result object goes through all the calls, so anything a call fails to clear shows up in the
// checks of the next one.
TEST(AzureFrame, HandleResponseCases)
{
    // Counts the parser's runs: 0 after the reply without a body, 1 after the 202, and still 1
    // after the three error replies.
    int parsed = 0;
    auto parser = [&](const web::json::value&) { ++parsed; };
    AzureResult r;
    // A leftover code is planted so that the 204 reply proves the result is reset even when there
    // is no body to read.
    r.code = L"old";
    HandleResponse(web::json::value::null(), 204, &r, parser);
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.code.empty());
    EXPECT_EQ(parsed, 0);

    // A 202 with a body counts as success, so the parser must run for it just as it would for a
    // 200.
    HandleResponse(Json(R"({"value":[]})"), 202, &r, parser);
    EXPECT_EQ(parsed, 1);

    HandleResponse(Json(R"({"error":{"code":"NotFound","message":"gone"}})"), 404, &r, parser);
    EXPECT_EQ(r.code, L"NotFound");
    EXPECT_EQ(r.message, L"gone");
    EXPECT_TRUE(r.details.empty());

    // Of the three details the bare text is skipped, and the entry without a message is kept with
    // an empty one, which leaves two pairs.
    HandleResponse(Json(R"({"error":{"code":7,"details":[{"code":"A","message":"a"},"text",{"code":"B"}]}})"), 400, &r,
                   parser);
    EXPECT_TRUE(r.code.empty()); // a number is no code
    ASSERT_EQ(r.details.size(), 2u);
    EXPECT_EQ(r.details[0], std::make_pair(std::wstring(L"A"), std::wstring(L"a")));
    EXPECT_EQ(r.details[1], std::make_pair(std::wstring(L"B"), std::wstring()));

    // A body without an error object still sets the status, and the two details left by the 400
    // reply must be gone.
    HandleResponse(Json(R"({"other":1})"), 500, &r, parser);
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.code.empty() && r.message.empty() && r.details.empty());
    // Checked last, so that it covers the 404, 400 and 500 replies together: none of them may
    // reach the parser.
    EXPECT_EQ(parsed, 1);
}

// Feeds the parsers values of unexpected types. The rule throughout is that a wrong element is
// skipped and a wrong member is ignored, without failing the rest of the reply.
TEST(AzureFrame, ParsersSkipWrongTypes)
{
    std::vector<AzureResourceGroup> groups;
    // The text "x" is dropped from the list, but the object whose name is the number 5 stays, with
    // an empty name.
    ParseResourceGroups(Json(R"({"value":["x",{"id":"/g","name":5,"location":"west"},
                                 {"name":"b","properties":{"provisioningState":"Succeeded"}}]})"),
                        &groups);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, L"/g");
    EXPECT_TRUE(groups[0].name.empty());
    EXPECT_TRUE(groups[0].provisioningState.empty());
    EXPECT_EQ(groups[1].provisioningState, L"Succeeded");
    AzureStorageAccount account;
    // The first reply has no endpoints, so this value must survive it; a member missing from the
    // reply leaves its field as it was.
    account.blobEndpoint = L"kept";
    ParseStorageAccount(Json(R"({"id":"/a","properties":{"provisioningState":"Creating"}})"), &account);
    EXPECT_EQ(account.id, L"/a");
    EXPECT_EQ(account.provisioningState, L"Creating");
    EXPECT_EQ(account.blobEndpoint, L"kept");
    ParseStorageAccount(Json(R"({"properties":{"primaryEndpoints":{"blob":"https://b/"}}})"), &account);
    EXPECT_EQ(account.blobEndpoint, L"https://b/");
    // The flag starts as true because the text "no" must leave it alone; only a real JSON false
    // turns it off.
    bool available = true;
    ParseNameAvailability(Json(R"({"nameAvailable":"no"})"), &available);
    EXPECT_TRUE(available);
    ParseNameAvailability(Json(R"({"nameAvailable":false})"), &available);
    EXPECT_FALSE(available);
    std::vector<AzureStorageKey> keys;
    // The number 7 between the two keys is skipped, so the second key moves up to index 1.
    ParseKeys(Json(R"({"keys":[{"keyName":"k1","value":"v1"},7,{"keyName":"k2","value":"v2","permissions":"FULL"}]})"),
              &keys);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].value, L"v2");
    std::vector<AzureVirtualMachineSize> sizes;
    // Two of the five entries survive. The disk entry, the one restricted for the subscription and
    // the arm64 one are dropped, while "Small", which names no resource type, is kept.
    ParseVirtualMachineSizes(Json(R"({"value":[
        {"resourceType":"disks","name":"Premium_LRS"},
        {"name":"Small"},
        {"resourceType":"virtualMachines","name":"Gone","restrictions":[{"reasonCode":"notavailableforsubscription"}]},
        {"resourceType":"virtualMachines","name":"Arm","capabilities":[{"name":"CpuArchitectureType","value":"arm64"}]},
        {"resourceType":"virtualMachines","name":"Big","capabilities":[{"name":"vCPUs","value":" 8x"},
          {"name":"MemoryGB","value":"3.5"},{"name":"HyperVGenerations","value":"V1,V2"},
          {"name":"AcceleratedNetworkingEnabled","value":"True"},{"name":"MaxDataDiskCount","value":7}]}]})"),
                             &sizes);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].name, L"Small");
    EXPECT_EQ(sizes[0].vCPUs, 0);
    // The capability texts are read leniently: " 8x" gives 8, as the leading space is skipped and
    // reading stops at the x.
    EXPECT_EQ(sizes[1].vCPUs, 8);
    // Memory is given in GB and kept in MB: 3.5 * 1024 = 3584.
    EXPECT_EQ(sizes[1].memoryMB, 3584);
    EXPECT_EQ(sizes[1].HyperVGenerations, L"V1,V2");
    EXPECT_TRUE(sizes[1].acceleratedNetworking);
    EXPECT_EQ(sizes[1].MaxDataDiskCount, 0); // a number where a text belongs
    std::wstring state, generation;
    // The running state is passed over because its level is not Info. Of the two power states at
    // level Info the first one wins, so the later "stopped" has no effect.
    ParsePowerState(Json(R"({"properties":{"instanceView":{"hyperVGeneration":"V2","statuses":[
        {"code":"ProvisioningState/succeeded","level":"Info"},{"code":"PowerState/running","level":"Warning"},
        "x",{"code":"PowerState/deallocated","level":"Info"},{"code":"PowerState/stopped","level":"Info"}]}}})"),
                    &state, &generation);
    EXPECT_EQ(state, L"deallocated");
    EXPECT_EQ(generation, L"V2");
    std::vector<AzureVirtualMachine> machines;
    // The lists mix good and bad elements: a lun given as text, a zone given as a number and a
    // network interface that is no object.
    ParseVirtualMachines(Json(R"({"value":[{"id":"/vm","zones":["1",2,"3"],"properties":{"storageProfile":{
        "dataDisks":[{"lun":"1","name":"d1"},{"lun":2,"name":"d2","managedDisk":{"id":"/d2"}}]},
        "networkProfile":{"networkInterfaces":[{"id":"/n1"},"bad"]}}}]})"),
                         &machines);
    ASSERT_EQ(machines.size(), 1u);
    // The machine holds a single zone, and the last text in the list wins: "1" is replaced by "3",
    // and the number 2 is ignored.
    EXPECT_EQ(machines[0].zone, L"3");
    ASSERT_EQ(machines[0].disks.size(), 2u);
    EXPECT_TRUE(machines[0].disks[0].osType.empty());
    // The lun was the text "1", which is not converted, so the field keeps 0 and the disk itself
    // stays in the list.
    EXPECT_EQ(machines[0].disks[0].lun, 0);
    EXPECT_EQ(machines[0].disks[1].lun, 2);
    EXPECT_EQ(machines[0].disks[1].id, L"/d2");
    EXPECT_EQ(machines[0].networkInterfaces, std::vector<std::wstring>{L"/n1"});
    std::vector<AzureSubscription> subs;
    // Here "value" is an object where a list belongs, and it yields no entries instead of being
    // taken as a single one.
    ParseSubscriptions(Json(R"({"value":{"id":"/s"}})"), &subs);
    EXPECT_TRUE(subs.empty());

    std::wstring token = L"old";
    int32_t lifetime = -1;
    AzureResult r;
    // The lifetime arrives as text and is read up to the first character that is no digit, so "
    // 42xyz" gives 42.
    ParseToken(Json(R"({"access_token":"abc","expires_in":" 42xyz"})"), 200, &token, &lifetime, &r);
    EXPECT_EQ(token, L" abc"); // no token type: the text starts with the space
    EXPECT_EQ(lifetime, 42);
    // 99999999999 does not fit in 32 bits, and the conversion throws instead of wrapping to a
    // wrong lifetime.
    EXPECT_THROW(ParseToken(Json(R"({"expires_in":"99999999999"})"), 200, &token, &lifetime, &r), std::out_of_range);
    // The status 202 is a success, yet the error member is still read, and the token of the
    // earlier call is cleared.
    ParseToken(Json(R"({"error":"invalid_client","error_description":"bad"})"), 202, &token, &lifetime, &r);
    EXPECT_TRUE(token.empty());
    EXPECT_EQ(r.code, L"invalid_client");
    EXPECT_EQ(r.message, L"bad");
}

// Adds to the testbed a way to get a valid token, so that the tests below can start from an
// authorized state.
class AzureRestSim : public AzureTestbed {
protected:
    // Goes through the real GetToken with the simulator's own credentials. The wait is needed
    // because the task writes to locals of this function, which must outlive it.
    std::wstring Token()
    {
        std::wstring token;
        int32_t lifetime = 0;
        AzureResult r;
        GetToken(FromUtf8(Tenant()), FromUtf8(sim.with([](auto& m) { return m.clientId; })),
                 FromUtf8(sim.with([](auto& m) { return m.clientSecret; })), &token, &lifetime, &r)
            .wait();
        // An ASSERT cannot be used here, since it returns without a value; a failed request
        // therefore shows here and again in the caller.
        EXPECT_EQ(r.status, 200);
        return token;
    }
    std::string Tenant()
    {
        return sim.with([](auto& m) { return m.tenant; });
    }
};

// Checks the exact bytes of the token request and how the reply is turned into a token text and a
// lifetime.
TEST_F(AzureRestSim, TokenRequestFormAndReply)
{
    std::wstring token;
    int32_t lifetime = 0;
    AzureResult r;
    // A copy of the model, so the values used for the request and for the expectations below are
    // the same ones.
    const auto model = sim.with([](auto& m) { return m; });
    GetToken(FromUtf8(model.tenant), FromUtf8(model.clientId), FromUtf8(model.clientSecret), &token, &lifetime, &r)
        .wait();
    EXPECT_EQ(r.status, 200);
    // The token type and a space come first, so the text can be sent as the authorization header
    // without further work.
    EXPECT_EQ(token, L"Bearer tok1");
    EXPECT_EQ(lifetime, 3599);
    const auto log = sim.http().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/" + model.tenant + "/oauth2/token");
    // The token request proves itself by its form fields alone and carries no authorization
    // header.
    EXPECT_EQ(log[0].header("authorization"), "");
    EXPECT_EQ(log[0].header("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
    // The client secret holds characters that mean something in a form. Sent as they are, an "&"
    // would end the field early and a "+" would be read as a space.
    EXPECT_EQ(log[0].body, "grant_type=client_credentials&resource=" +
                               VMConverter::ToUtf8(EncodeFormValue(FromUtf8(sim.endpoint()))) +
                               "&client_id=" + model.clientId + "&client_secret=s3cr%25t%2B%2F%3D%26~._");
}

// Covers a refused client, a tenant with path characters, a lifetime of the wrong type and a reply
// that is not JSON. The variables are shared, so each step's starting values matter.
TEST_F(AzureRestSim, TokenRejectionsAndBadReplies)
{
    std::wstring token = L"old";
    int32_t lifetime = 7;
    AzureResult r;
    // A refusal is no exception: the task ends normally, the reason lands in the result, the old
    // token is cleared and the lifetime keeps its 7.
    GetToken(FromUtf8(Tenant()), L"11111111-2222-3333-4444-555555555555", L"wrong", &token, &lifetime, &r).wait();
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.code, L"invalid_client");
    EXPECT_EQ(r.message, L"AADSTS7000215: Invalid client secret provided.");
    EXPECT_TRUE(token.empty());
    EXPECT_EQ(lifetime, 7);

    // A tenant is one path segment: its "/" and "?" cannot reach another route.
    GetToken(L"x/../" + FromUtf8(Tenant()) + L"?", L"c", L"s", &token, &lifetime, &r).wait();
    EXPECT_EQ(r.code, L"invalid_tenant");
    // The dots stay as they are and each slash becomes %2F, so "x/../" turns into "x%2F..%2F" and
    // the server sees one segment.
    EXPECT_EQ(sim.http().log().back().target, "/x%2F..%2F" + Tenant() + "%3F/oauth2/token");

    // Makes the simulator send the lifetime as a JSON number, where the parser expects a text.
    sim.with([](auto& m) { m.lifetimeAsNumber = true; });
    const auto model = sim.with([](auto& m) { return m; });
    auto task =
        GetToken(FromUtf8(model.tenant), FromUtf8(model.clientId), FromUtf8(model.clientSecret), &token, &lifetime, &r);
    // The call itself succeeds and returns a task; the parser's exception only comes out of the
    // wait.
    EXPECT_THROW(task.wait(), std::invalid_argument);

    // The normal lifetime is restored first, so that the non-JSON body is the only cause of the
    // next failure.
    sim.with([](auto& m) { m.lifetimeAsNumber = false; });
    httpfake::Fault fault;
    ASSERT_TRUE(httpfake::parse_fault("nonjson", &fault));
    sim.http().addFault(fault);
    token = L"old";
    auto html =
        GetToken(FromUtf8(model.tenant), FromUtf8(model.clientId), FromUtf8(model.clientSecret), &token, &lifetime, &r);
    EXPECT_ANY_THROW(html.wait());
    // The old token is gone although the reply could not be parsed, so a caller cannot go on with
    // a stale one.
    EXPECT_TRUE(token.empty());
}

// Checks that a listing gathers all its pages into one vector, and what the outputs hold after a
// refused or an unreadable reply.
TEST_F(AzureRestSim, ListingsFollowPagesAndReportErrors)
{
    const std::wstring token = Token();
    std::vector<AzureSubscription> subs;
    AzureResult r;
    GetSubscriptions(token, &subs, &r).wait();
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].id, Sub());
    EXPECT_EQ(subs[0].displayName, L"Test subscription");
    EXPECT_EQ(subs[0].state, L"Enabled");

    // With the added group there are three, and at one group per page the listing needs three
    // requests.
    sim.with([](auto& m) {
        m.pageSize = 1;
        m.groups.push_back({"rg-three"});
    });
    // Drops the token and subscription requests, so that the log below holds the page requests
    // alone.
    sim.http().clearLog();
    std::vector<AzureResourceGroup> groups;
    GetResourceGroups(token, subs[0].id, &groups, &r).wait();
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].name, L"rg-three");
    EXPECT_EQ(groups[1].location, L"northeurope");
    EXPECT_EQ(groups[0].provisioningState, L"Succeeded");
    const auto log = sim.http().log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].target, sim.subscriptionScope() + "/resourcegroups?api-version=2021-04-01");
    // The second request differs from the first by the skip token alone, which shows that the
    // listing moved on to the next page.
    EXPECT_EQ(log[1].target, sim.subscriptionScope() + "/resourcegroups?api-version=2021-04-01&$skiptoken=1");
    // Following a page link must not lose the header: each page request carries the same token.
    for (const auto& request : log)
        EXPECT_EQ(request.header("authorization"), VMConverter::ToUtf8(token));

    std::vector<AzureSubscription> none;
    GetSubscriptions(L"Bearer forged", &none, &r).wait();
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.code, L"InvalidAuthenticationToken");
    EXPECT_TRUE(none.empty());

    httpfake::Fault fault;
    ASSERT_TRUE(httpfake::parse_fault("nonjson", &fault));
    sim.http().addFault(fault);
    // A planted value shows that the result is left untouched when the body cannot be parsed;
    // compare the 401 above, which sets the code.
    r.code = L"kept";
    EXPECT_ANY_THROW(GetSubscriptions(token, &none, &r).wait());
    EXPECT_EQ(r.code, L"kept");
    EXPECT_TRUE(none.empty());

    // The space and the brace are not allowed in a URI. The exception comes from the call itself,
    // before there is a task, hence no wait.
    EXPECT_THROW(GetResourceGroups(token, L"/subscriptions/a b{", &groups, &r), web::uri_exception);
}

// Runs the three storage account calls in a row and then compares their logged requests by index,
// so the order of the calls matters.
TEST_F(AzureRestSim, StorageAccountRequests)
{
    const std::wstring token = Token();
    sim.http().clearLog();
    AzureStorageAccount account;
    account.name = L"abc";
    account.location = L"westeurope";
    AzureResult r;
    // The account is input and output at once: its name goes into the path, its location into the
    // body, and the reply is parsed back into it.
    CreateStorageAccount(token, Sub() + L"/resourceGroups/rg-one", &account, &r).wait();
    bool available = true;
    CheckNameAvailability(token, Sub(), L"abc", &available, &r).wait();
    std::vector<AzureStorageKey> keys;
    GetKeys(token, Sub() + L"/resourceGroups/rg-one/providers/Microsoft.Storage/storageAccounts/abc", &keys, &r).wait();
    const auto log = sim.http().log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].target,
              sim.subscriptionScope() +
                  "/resourceGroups/rg-one/providers/Microsoft.Storage/storageAccounts/abc?api-version=2021-04-01");
    // Both sides are parsed before they are compared, so neither the order of members nor spacing
    // can fail the test.
    EXPECT_EQ(nlohmann::json::parse(log[0].body),
              nlohmann::json::parse(R"({"sku":{"name":"Standard_GRS"},"kind":"StorageV2","location":"westeurope"})"));
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].target,
              sim.subscriptionScope() + "/providers/Microsoft.Storage/checkNameAvailability?api-version=2021-04-01");
    EXPECT_EQ(nlohmann::json::parse(log[1].body),
              nlohmann::json::parse(R"({"name":"abc","type":"Microsoft.Storage/storageAccounts"})"));
    // Reading the keys is a POST without a body, although it changes nothing.
    EXPECT_EQ(log[2].method, "POST");
    EXPECT_TRUE(log[2].body.empty());
    // The result is reused by all three calls, so this is the status of the last one, the key
    // listing.
    EXPECT_EQ(r.status, 200); // the account the PUT created
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].value, L"key-two");
}

} // namespace

namespace {

// Checks the request body alone, without the simulator: which members are left out when a field is
// empty, and which are written regardless.
TEST(AzureDisks, CreateDiskBodies)
{
    AzureManagedDisk disk;
    disk.name = L"d1";
    disk.location = L"westeurope";
    // Zone, SKU, system and generation are empty and their members are absent, but the source
    // address and storage account id are written even as empty texts.
    EXPECT_EQ(nlohmann::json::parse(CreateDiskBody(disk)),
              nlohmann::json::parse(R"({"name":"d1","location":"westeurope","properties":{
                  "creationData":{"createOption":"Import","sourceUri":"","storageAccountId":""},
                  "supportedCapabilities":{"diskControllerTypes":"SCSI, NVMe"}}})"));
    disk.sourceUri = L"https://acct.blob.core.windows.net/vhds/d1.vhd";
    disk.storageAccountId = L"/subscriptions/s/resourceGroups/g/providers/Microsoft.Storage/storageAccounts/acct";
    disk.osType = L"Windows";
    disk.hyperVGeneration = L"V2";
    disk.zone = L"2";
    disk.skuName = L"Premium_LRS";
    // The single zone text becomes a list of one, ["2"], and "zones" and "sku" stand beside
    // "properties", not inside it.
    EXPECT_EQ(nlohmann::json::parse(CreateDiskBody(disk)),
              nlohmann::json::parse(R"({"name":"d1","location":"westeurope","properties":{
                  "creationData":{"createOption":"Import",
                                  "sourceUri":"https://acct.blob.core.windows.net/vhds/d1.vhd",
                                  "storageAccountId":"/subscriptions/s/resourceGroups/g/providers/Microsoft.Storage/storageAccounts/acct"},
                  "hyperVGeneration":"V2","osType":"Windows",
                  "supportedCapabilities":{"diskControllerTypes":"SCSI, NVMe"}},
                  "zones":["2"],"sku":{"name":"Premium_LRS"}})"));
    // An id marks a disk that already exists, so the body no longer says what to create it from.
    disk.id = L"/existing";
    EXPECT_FALSE(nlohmann::json::parse(CreateDiskBody(disk))["properties"].contains("creationData"));
}

// Follows a disk from the accepted request through its operation to the finished resource.
TEST_F(AzureRestSim, CreateDiskAndItsOperation)
{
    const std::wstring token = Token();
    AzureManagedDisk disk;
    disk.name = L"new-os";
    disk.location = L"westeurope";
    disk.osType = L"Linux";
    std::wstring operation;
    AzureResult r;
    CreateDisk(token, Sub() + L"/resourceGroups/rg-one", disk, &operation, &r).wait();
    // 202 means accepted, not finished; the operation address returned with it is what has to be
    // polled.
    EXPECT_EQ(r.status, 202);
    ASSERT_FALSE(operation.empty());
    EXPECT_EQ(sim.http().log().back().header("content-type"), "application/json");
    std::wstring status;
    // At most three polls without a pause, so a simulator that never finishes fails the check
    // below instead of hanging the test.
    for (int i = 0; i < 3 && status != L"Succeeded"; ++i)
        GetStateAsyncOperation(token, operation, &status, &disk.provisioningState, &disk.id, &r).wait();
    EXPECT_EQ(status, L"Succeeded");
    EXPECT_EQ(disk.provisioningState, L"Succeeded");
    // The disk's id was not known after the create call; it comes from the reply of the finished
    // operation.
    EXPECT_EQ(disk.id, Sub() + L"/resourceGroups/rg-one/providers/Microsoft.Compute/disks/new-os");

    // An operation URL under another address, or in other letter case, sends nothing.
    const size_t before = sim.http().log().size();
    std::wstring upper = operation;
    // The first five letters are the scheme. Only their case changes, so the refusal shows that
    // the address is compared letter by letter.
    upper.replace(0, 5, L"HTTPS");
    EXPECT_ANY_THROW(GetStateAsyncOperation(token, upper, &status, &disk.provisioningState, &disk.id, &r).wait());
    EXPECT_ANY_THROW(GetStateAsyncOperation(token, L"", &status, &disk.provisioningState, &disk.id, &r).wait());
    // An unchanged log proves that both calls failed before sending, so the token never left the
    // program.
    EXPECT_EQ(sim.http().log().size(), before);

    std::wstring state;
    GetState(token, disk.id, L"2020-12-01", &state, &r).wait();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(state, L"Succeeded");
}

} // namespace

namespace {

// Creates the parts in the order their references demand: the interface comes last because its
// body needs the ids of the other three.
TEST_F(AzureRestSim, NetworkResourcesForANewVm)
{
    const std::wstring token = Token();
    const std::wstring group = Sub() + L"/resourceGroups/rg-one";
    sim.http().clearLog();
    AzureResult r;
    // The first field, the id, starts empty and is filled from the reply; the same holds for the
    // address and the network below.
    AzureNetworkSecurityGroup nsg{L"", L"vm1-nsg", L"westeurope"};
    CreateNetworkSecurityGroups(token, group, &nsg, &r).wait();
    EXPECT_EQ(r.status, 201);
    AzurePublicIPAddress ip{L"", L"vm1-ip", L"westeurope"};
    CreatPublicIPAddresses(token, group, &ip, &r).wait();
    AzureVirtualNetwork vnet{L"", L"vm1-vnet", L"westeurope", L"", L"", L"default"};
    CreateVirtualNetwork(token, group, &vnet, &r).wait();
    AzureNetworkInterface nic;
    nic.name = L"vm1-nic";
    nic.location = L"westeurope";
    nic.ipConfigurationName = L"ipconfig";
    // These three ids exist only after the calls above have been waited for.
    nic.publicIPAddressId = ip.id;
    nic.subnetId = vnet.subnetId;
    nic.networkSecurityGroupId = nsg.id;
    nic.enableAcceleratedNetworking = true;
    CreateNetworkInterface(token, group, &nic, &r).wait();
    EXPECT_EQ(r.status, 201);
    // The 201 does not mean ready: the interface is still being set up, which is why its state is
    // polled further down.
    EXPECT_EQ(nic.provisioningState, L"Updating");
    EXPECT_EQ(vnet.subnetId, group + L"/providers/Microsoft.Network/virtualNetworks/vm1-vnet/subnets/default");

    std::ifstream file(std::string(AZURE_TEST_DATA) + "/network_bodies.json");
    // The expected bodies stand in the file in the order of the four calls, so index 3 is the
    // interface.
    auto golden = nlohmann::json::parse(file);
    auto& ids = golden[3]["properties"];
    // The ids depend on the simulator's subscription, so they are put into the expected body at
    // run time.
    ids["ipConfigurations"][0]["properties"]["publicIPAddress"]["id"] = VMConverter::ToUtf8(ip.id);
    ids["ipConfigurations"][0]["properties"]["subnet"]["id"] = VMConverter::ToUtf8(vnet.subnetId);
    ids["networkSecurityGroup"]["id"] = VMConverter::ToUtf8(nsg.id);
    const auto log = sim.http().log();
    ASSERT_EQ(log.size(), 4u);
    // Must keep the order of the calls above, as one index selects the request, the name and the
    // expected body.
    const char* kinds[] = {"networkSecurityGroups/vm1-nsg", "publicIPAddresses/vm1-ip", "virtualNetworks/vm1-vnet",
                           "networkInterfaces/vm1-nic"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].method, "PUT");
        EXPECT_EQ(log[i].target,
                  VMConverter::ToUtf8(group) + "/providers/Microsoft.Network/" + kinds[i] + "?api-version=2020-11-01");
        EXPECT_EQ(nlohmann::json::parse(log[i].body), golden[i]) << kinds[i];
    }
    std::wstring state = nic.provisioningState;
    for (int i = 0; i < 3 && state != L"Succeeded"; ++i)
        GetState(token, nic.id, L"2020-11-01", &state, &r).wait();
    EXPECT_EQ(state, L"Succeeded");

    AzureVirtualNetwork odd;
    ParseVirtualNetwork(web::json::value::parse(R"({"id":"/v","properties":{"subnets":["x"]}})"), &odd);
    EXPECT_EQ(odd.id, L"/v");
    EXPECT_TRUE(odd.subnetId.empty()); // a subnet that is no object is skipped, nothing throws
}

} // namespace
