/*
 * Answers an Azure client's token and management requests from an in-memory model. An ordered
 * route table picks the handler; one that does not recognise its request returns status 0, and the
 * next route is tried. Token checks the credentials and records the bearer token it hands out. Arm
 * checks that token and the api-version on later requests, resolves subscription and group, and
 * calls the handler. Both hold m_lock throughout, so handlers use m_model and m_operations without
 * locking. Slow work is played by countdowns: a PUT or POST stores a number of polls, and later
 * GETs use them up before the final state shows.
 */
#include "azuresim/azuresim.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace azuresim {

using httpfake::Request;
using httpfake::Response;
using nlohmann::json;

namespace {

// Builds the Resource Manager's error shape, {"error":{"code":...,"message":...}}. The token
// endpoint's errors are flat, with "error" as a text, so the two kinds must not be mixed.
Response ArmError(int status, const std::string& code, const std::string& message)
{
    // nlohmann turns a brace list into an object when every entry is a pair led by a string. Lists
    // that must stay arrays are therefore written with json::array throughout.
    return httpfake::json(status, json{{"error", {{"code", code}, {"message", message}}}}.dump());
}

// The path and the api-version of a target.
void SplitTarget(const std::string& target, std::string& path, std::string& apiVersion)
{
    // Without a "?" q is npos, and substr(0, npos) yields the whole target as the path.
    // "/subscriptions?api-version=2022-09-01" gives the path "/subscriptions" and the version
    // "2022-09-01".
    const size_t q = target.find('?');
    path = target.substr(0, q);
    // Cleared first so that a target without the parameter leaves an empty version, which Arm
    // answers with 400.
    apiVersion.clear();
    if (q == std::string::npos)
        return;
    const std::string query = target.substr(q + 1);
    for (const auto& [key, val] : httpfake::DecodeForm(query))
        if (key == "api-version")
            apiVersion = val;
}

// The answer that passes a request on to the next route.
Response Pass() { return Response{0, "", "", {}}; }

// Whether the path goes on past the folder of a "{name...}" route: an empty
// name is taken only after a "/".
bool Named(const Request& r, const std::string& path, const char* param)
{
    // With the parameter empty, ".../disks/" counts as named and ".../disks" does not, so the
    // latter is passed on by the handlers that ask here.
    return !r.param(param).empty() || (!path.empty() && path.back() == '/');
}

// The answer that starts a long operation: 202 with body and content type explicitly emptied,
// whatever a new Response starts with. Callers add the header with the operation's URL where there
// is one.
Response Accepted()
{
    Response accepted;
    accepted.status = 202;
    accepted.body.clear();
    accepted.contentType.clear();
    return accepted;
}

} // namespace

// Fills the route table, whose order matters because patterns overlap. VmOf stands before CreateVm
// so that a PUT to a VM of the model is an update, and Created catches every GET that earlier
// routes passed on, so it must pass unknown paths on to the disk routes below it. NoRoute has to
// stay last, since it never passes.
AzureSim::AzureSim()
{
    const std::string sub = "/subscriptions/{sub}", group = sub + "/resourceGroups/{group}";
    const std::string storage = "/providers/Microsoft.Storage", compute = "/providers/Microsoft.Compute";
    // Wraps a handler so that it is reached only through Arm and its checks. The inner lambda
    // copies the member pointer, as the parameter is gone once the table is built, and it keeps
    // "this", so the object must stay at its address while the routes exist.
    auto arm = [this](Response (AzureSim::*answer)(const Request&, Call&)) -> httpfake::Handler {
        return [this, answer](const Request& r) { return Arm(r, answer); };
    };
    // In the order they are tried; an answer of status 0 passes the request on.
    m_http.routes({
        {"POST", "/{tenant}/oauth2/token", [this](const Request& r) { return Token(r); }},
        {"GET", "/subscriptions", arm(&AzureSim::Subscriptions)},
        {"GET", sub + "/resourcegroups", arm(&AzureSim::Groups)},
        {"GET", sub + storage + "/storageAccounts", arm(&AzureSim::Accounts)},
        {"POST", sub + storage + "/checkNameAvailability", arm(&AzureSim::CheckName)},
        {"GET", group + storage + "/storageAccounts/{name}", arm(&AzureSim::Account)},
        {"PUT", group + storage + "/storageAccounts/{name...}", arm(&AzureSim::CreateAccount)},
        {"POST", group + storage + "/storageAccounts/{name}/listKeys", arm(&AzureSim::ListKeys)},
        {"GET", sub + "/providers/Microsoft.Network/networkInterfaces", arm(&AzureSim::Nics)},
        {"GET", sub + compute + "/virtualMachines", arm(&AzureSim::Vms)},
        {"GET", group + compute + "/virtualMachines", arm(&AzureSim::GroupVms)},
        {"*", group + compute + "/virtualMachines/{name}", arm(&AzureSim::VmOf)},
        {"GET", sub + compute + "/skus", arm(&AzureSim::Skus)},
        {"PUT", group + "/providers/Microsoft.Network/{kind}/{name...}", arm(&AzureSim::CreateNetwork)},
        {"PUT", group + compute + "/virtualMachines/{name...}", arm(&AzureSim::CreateVm)},
        {"GET", "/{any...}", arm(&AzureSim::Created)},
        {"GET", sub + compute + "/locations/westeurope/DiskOperations/{n...}", arm(&AzureSim::DiskOperation)},
        {"PUT", group + compute + "/disks/{name...}", arm(&AzureSim::CreateDisk)},
        {"POST", group + compute + "/disks/{name}/{access}", arm(&AzureSim::DiskAccess)},
        {"GET", group + compute + "/disks/{name}", arm(&AzureSim::DiskOf)},
        {"*", "/{any...}", arm(&AzureSim::NoRoute)},
    });
}

// Stops the server while the model, the lock and the operations still exist, since the route
// handlers reach them through "this". Inside a destructor the virtual call resolves to this
// class's own stop.
AzureSim::~AzureSim() { stop(); }

// Takes no lock: Token, Listing and OperationUrl call it with m_lock already held, and a
// std::mutex must not be locked twice by one thread.
std::string AzureSim::endpoint() const { return "https://127.0.0.1:" + std::to_string(port()); }

// Locks the model itself, so it must not be called from a function given to with() or from a
// handler; both already hold m_lock. Code under the lock uses GroupId or Call::sub instead.
std::string AzureSim::subscriptionScope() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return "/subscriptions/" + m_model.subscriptionId;
}

// Checks the form in a fixed order, so the first wrong field decides the error: content type,
// grant and resource, client id, secret, and last the status set by the test. A token is recorded
// only when all of them pass.
Response AzureSim::Token(const Request& r)
{
    std::lock_guard<std::mutex> g(m_lock);
    // A foreign tenant is passed on and ends at the catch-all route, where Arm recognises the
    // "/oauth2/token" ending and answers "invalid_tenant".
    if (r.param("tenant") != m_model.tenant)
        return Pass();
    // Only the start is compared, so a value with a suffix such as "; charset=utf-8" is accepted
    // too.
    if (r.header("content-type").rfind("application/x-www-form-urlencoded", 0) != 0)
        return httpfake::json(400, R"({"error":"invalid_request","error_description":"AADSTS900144: form expected"})");
    const auto form = httpfake::DecodeForm(r.body);
    // A missing field reads as "\x01" rather than as empty. A test that sets an expected value to
    // the empty string can thus still tell a field sent empty from one left out.
    auto field = [&](const char* name) {
        const auto found = form.find(name);
        return found == form.end() ? std::string("\x01") : found->second;
    };
    // The resource falls back to this server's own endpoint, which contains the port and so cannot
    // be a fixed default in the model.
    const std::string resource = m_model.resource.empty() ? endpoint() : m_model.resource;
    if (field("grant_type") != "client_credentials" || field("resource") != resource)
        return httpfake::json(
            400, R"({"error":"invalid_request","error_description":"AADSTS900144: bad grant or resource"})");
    if (field("client_id") != m_model.clientId)
        return httpfake::json(
            400, R"({"error":"unauthorized_client","error_description":"AADSTS700016: unknown application"})");
    if (field("client_secret") != m_model.clientSecret)
        return httpfake::json(
            401, R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided."})");
    // Tested after the credentials, so a wrong secret still gets its 401 while the test makes the
    // endpoint fail.
    if (m_model.tokenStatus != 200)
        return httpfake::json(m_model.tokenStatus,
                              R"({"error":"temporarily_unavailable","error_description":"AADSTS50000: try later"})");
    // Tokens are numbered "tok1", "tok2" and so on from the issued list, not from the accepted
    // set. Emptying the accepted set therefore does not bring back an old token's name.
    const std::string token = "tok" + std::to_string(m_model.issued.size() + 1);
    m_model.issued.push_back(token);
    m_model.accepted.insert(token);
    json reply{{"token_type", "Bearer"}, {"access_token", token}, {"resource", resource}};
    // std::stoi throws on a text that does not begin with a number, so a lifetime such as "soon"
    // can only be sent with lifetimeAsNumber off.
    if (m_model.lifetimeAsNumber)
        reply["expires_in"] = std::stoi(m_model.lifetime);
    else
        reply["expires_in"] = m_model.lifetime;
    return httpfake::json(200, reply.dump());
}

// The Resource Manager's checks of every request, then the answer, under the
// model's lock.
Response AzureSim::Arm(const Request& r, Response (AzureSim::*answer)(const Request&, Call&))
{
    // Held until the handler has returned, which keeps pointers into the model valid, such as
    // Call::group. It is released between two routes, and all checks here run again for the next
    // route tried; none of them may therefore change the model.
    std::lock_guard<std::mutex> g(m_lock);
    Call c;
    SplitTarget(r.target, c.path, c.apiVersion);
    const std::string& path = c.path;
    // Comes before the bearer check because a token request carries no bearer token and would
    // otherwise get the wrong error. "/oauth2/token" has 13 characters, and the path must be
    // longer, so something has to stand in front of it.
    if (path.size() > 13 && path.compare(path.size() - 13, 13, "/oauth2/token") == 0)
        return httpfake::json(400,
                              R"({"error":"invalid_tenant","error_description":"AADSTS90002: Tenant not found."})");

    // "Bearer " has 7 characters, and the rest must match an accepted token exactly. Emptying the
    // accepted set makes the next request fail with 401 until the client fetches a new token.
    const std::string auth = r.header("authorization");
    if (auth.rfind("Bearer ", 0) != 0 || !m_model.accepted.count(auth.substr(7)))
        return ArmError(401, "InvalidAuthenticationToken", "The access token is invalid.");
    if (c.apiVersion.empty())
        return ArmError(400, "MissingApiVersionParameter",
                        "The api-version query parameter (?api-version=) is required.");

    // The injected failure comes after the token and version checks and before the handler, so the
    // model is left as it was. It repeats on every match until the test clears failPath. The empty
    // text is excluded first because find("") would match every path.
    if (!m_model.failPath.empty() && r.method == m_model.failMethod && path.find(m_model.failPath) != std::string::npos)
        return httpfake::json(409,
                              json{{"error",
                                    {{"code", "Conflict"},
                                     {"message", "Injected failure."},
                                     {"details", json::array({{{"code", "Step"}, {"message", m_model.failPath}}})}}}}
                                  .dump());
    // Only routes with a {sub} part are compared; the subscription list and the catch-alls have
    // none. A request under one of the otherSubscriptions is passed down to NoRoute and gets a
    // 404.
    if (r.params.count("sub") && r.param("sub") != m_model.subscriptionId)
        return Pass();
    c.sub = "/subscriptions/" + m_model.subscriptionId;
    // An unknown group leaves c.group null rather than failing here. Handlers that need a group
    // must test it before use.
    if (r.params.count("group")) {
        for (const ResourceGroup& g : m_model.groups)
            if (g.name == r.param("group"))
                c.group = &g;
    }
    return (this->*answer)(r, c);
}

// A listing, in pages of pageSize when set ("$skiptoken" is the start).
Response AzureSim::Listing(const Request& r, const Call& c, const json& items)
{
    // With five items and a pageSize of 2, the first page holds items 0 and 1 and links to
    // "$skiptoken=2", the next links to 4, and the last holds item 4 alone. Since 4 + 2 is not
    // below 5, it has no nextLink, which ends the client's loop.
    size_t start = 0;
    const size_t at = r.target.find("$skiptoken=");
    if (at != std::string::npos)
        start = std::stoul(r.target.substr(at + 11));
    json page = json::array();
    // With pageSize 0 the page is as large as the listing, so everything fits and no link is sent.
    const size_t size = m_model.pageSize > 0 ? size_t(m_model.pageSize) : items.size();
    for (size_t i = start; i < items.size() && i < start + size; ++i)
        page.push_back(items[i]);
    json reply{{"value", page}};
    if (start + size < items.size())
        reply["nextLink"] =
            endpoint() + c.path + "?api-version=" + c.apiVersion + "&$skiptoken=" + std::to_string(start + size);
    return httpfake::json(200, reply.dump());
}

// The ids built by this and the next helpers are also the paths under which resources are served:
// handlers compare them with c.path as a whole, so spelling and letter case matter. The caller
// must hold m_lock.
std::string AzureSim::GroupId(const std::string& group) const
{
    return "/subscriptions/" + m_model.subscriptionId + "/resourceGroups/" + group;
}

std::string AzureSim::AccountId(const StorageAccount& a) const
{
    return GroupId(a.group) + "/providers/Microsoft.Storage/storageAccounts/" + a.name;
}

// Looks a disk up by name alone and takes the first match, so disk names have to be unique across
// all groups of the model. An unknown name yields an empty id.
std::string AzureSim::DiskId(const std::string& name) const
{
    for (const Disk& d : m_model.disks)
        if (d.name == name)
            return GroupId(d.group) + "/providers/Microsoft.Compute/disks/" + d.name;
    return "";
}

std::string AzureSim::VmId(const Vm& v) const
{
    return GroupId(v.group) + "/providers/Microsoft.Compute/virtualMachines/" + v.name;
}

// Builds the VM object shared by both listings and the single read. Disks are named in the Vm and
// looked up in the model, so their ids carry the disk's own group, whereas NIC ids are always
// built with the VM's group.
json AzureSim::VmItem(const Vm& v) const
{
    json storage = json::object();
    // A VM without an osDisk gets no "osDisk" entry at all. If the name is set but no such disk
    // exists, the entry is sent with an empty osType and id.
    if (!v.osDisk.empty()) {
        std::string osType;
        for (const Disk& d : m_model.disks)
            if (d.name == v.osDisk)
                osType = d.osType;
        storage["osDisk"] = {{"osType", osType}, {"name", v.osDisk}, {"managedDisk", {{"id", DiskId(v.osDisk)}}}};
    }
    json data = json::array();
    for (const auto& [lun, name] : v.dataDisks)
        data.push_back({{"lun", lun}, {"name", name}, {"managedDisk", {{"id", DiskId(name)}}}});
    storage["dataDisks"] = data;
    json nics = json::array();
    for (const std::string& n : v.nics)
        nics.push_back({{"id", GroupId(v.group) + "/providers/Microsoft.Network/networkInterfaces/" + n}});
    json item{{"id", VmId(v)},
              {"name", v.name},
              {"location", v.location},
              {"properties",
               {{"provisioningState", "Succeeded"},
                {"hardwareProfile", {{"vmSize", v.vmSize}}},
                {"storageProfile", storage},
                {"networkProfile", {{"networkInterfaces", nics}}}}}};
    // "zones" is left out when there are none, so a client has to cope with the missing key rather
    // than with an empty array.
    if (!v.zones.empty())
        item["zones"] = v.zones;
    return item;
}

namespace {

std::string BlobOf(const StorageAccount& a)
{
    return a.blobEndpoint.empty() ? "https://" + a.name + ".blob.core.windows.net/" : a.blobEndpoint;
}

} // namespace

Response AzureSim::Subscriptions(const Request& r, Call& c)
{
    if (c.apiVersion != "2022-09-01")
        return ArmError(400, "InvalidApiVersionParameter", "The api-version '" + c.apiVersion + "' is invalid.");
    json items = json::array();
    // The other subscriptions come first and the model's own last. A client that simply takes the
    // first entry ends up under an id where nothing is served.
    for (size_t i = 0; i < m_model.otherSubscriptions.size(); ++i)
        items.push_back({{"id", "/subscriptions/" + m_model.otherSubscriptions[i]},
                         {"subscriptionId", m_model.otherSubscriptions[i]},
                         {"displayName", "Other subscription " + std::to_string(i + 1)},
                         {"state", "Enabled"}});
    items.push_back({{"id", c.sub},
                     {"subscriptionId", m_model.subscriptionId},
                     {"displayName", "Test subscription"},
                     {"state", "Enabled"}});
    return Listing(r, c, items);
}

Response AzureSim::Groups(const Request& r, Call& c)
{
    if (c.apiVersion != "2021-04-01")
        return ArmError(400, "InvalidApiVersionParameter", "The api-version '" + c.apiVersion + "' is invalid.");
    json items = json::array();
    for (const ResourceGroup& g : m_model.groups)
        items.push_back({{"id", c.sub + "/resourceGroups/" + g.name},
                         {"name", g.name},
                         {"location", g.location},
                         {"properties", {{"provisioningState", g.state}}}});
    return Listing(r, c, items);
}

// Reports every account as "Succeeded" and leaves creatingPolls alone; only the read of a single
// account in Account plays the creation through. Another api-version is passed on and ends as a
// 404, not as the 400 that Subscriptions and Groups give.
Response AzureSim::Accounts(const Request& r, Call& c)
{
    if (c.apiVersion != "2021-04-01")
        return Pass();
    json items = json::array();
    for (const StorageAccount& a : m_model.accounts)
        items.push_back(
            {{"id", AccountId(a)},
             {"name", a.name},
             {"location", a.location},
             {"kind", a.kind},
             {"properties", {{"provisioningState", "Succeeded"}, {"primaryEndpoints", {{"blob", BlobOf(a)}}}}}});
    return Listing(r, c, items);
}

Response AzureSim::CheckName(const Request& r, Call& c)
{
    if (c.apiVersion != "2021-04-01")
        return Pass();
    // With exceptions turned off, malformed JSON yields a discarded value, for which is_object()
    // is false. Broken bodies thus take the same 400 as wrong ones, here and in the other handlers
    // that parse this way.
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
        body.value("type", "") != "Microsoft.Storage/storageAccounts")
        return ArmError(400, "InvalidRequestContent", "The request content is invalid.");
    const std::string name = body["name"];
    // A name is refused for any of three reasons: it is in takenNames, refusals are still due, or
    // an account of the model has it. With refuseNames at 2, the next two valid checks fail
    // whatever the name, and the third is judged by the other two rules.
    bool taken = m_model.takenNames.count(name) > 0;
    if (m_model.refuseNames > 0) {
        --m_model.refuseNames;
        taken = true;
    }
    for (const StorageAccount& a : m_model.accounts)
        taken = taken || a.name == name;
    return httpfake::json(200, json{{"nameAvailable", !taken}}.dump());
}

// The poll a client repeats after CreateAccount. With creatingPolls at 2, the first two reads say
// "Creating" and the third shows the account's own state.
Response AzureSim::Account(const Request&, Call& c)
{
    for (StorageAccount& a : m_model.accounts) {
        if (c.path != AccountId(a) || c.apiVersion != "2021-04-01")
            continue;
        std::string state = a.state;
        if (a.creatingPolls > 0) {
            --a.creatingPolls;
            state = "Creating";
        }
        json properties{{"provisioningState", state}};
        // The blob endpoint appears only once the state is "Succeeded", so a client cannot pick it
        // up from an earlier poll.
        if (state == "Succeeded")
            properties["primaryEndpoints"] = {{"blob", BlobOf(a)}};
        return httpfake::json(200, json{{"id", AccountId(a)},
                                        {"name", a.name},
                                        {"location", a.location},
                                        {"kind", a.kind},
                                        {"properties", properties}}
                                       .dump());
    }
    return Pass();
}

// Adds the account to the model at once and answers 202 without an operation URL, so progress is
// seen by reading the account itself.
Response AzureSim::CreateAccount(const Request& r, Call& c)
{
    if (!c.group || !Named(r, c.path, "name") || c.apiVersion != "2021-04-01")
        return Pass();
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.value("kind", "") != "StorageV2" || !body.contains("sku") ||
        !body.contains("location"))
        return ArmError(400, "InvalidRequestContent", "The request content is invalid.");
    StorageAccount a;
    a.name = r.param("name");
    a.group = c.group->name;
    a.location = body["location"].get<std::string>();
    // The newAccount settings are copied into the account here. Changing them in the model later
    // affects only accounts created afterwards.
    a.blobEndpoint = m_model.newAccountBlobEndpoint;
    a.state = m_model.newAccountState;
    a.creatingPolls = m_model.newAccountPolls;
    m_model.accounts.push_back(a);
    return Accepted();
}

Response AzureSim::ListKeys(const Request&, Call& c)
{
    for (const StorageAccount& a : m_model.accounts) {
        if (c.path != AccountId(a) + "/listKeys" || c.apiVersion != "2021-04-01")
            continue;
        // The refusal is set per account, so a test can deny the keys of one account while others
        // still list theirs.
        if (a.keysStatus != 200)
            return httpfake::json(a.keysStatus,
                                  json{{"error",
                                        {{"code", "AuthorizationFailed"},
                                         {"message", "The client has no authorization."},
                                         {"details", json::array({{{"code", "Scope"}, {"message", "listKeys"}}})}}}}
                                      .dump());
        json keys = json::array();
        // Key names count from 1: the first entry is "key1", the second "key2".
        int n = 0;
        for (const std::string& k : a.keys)
            keys.push_back({{"keyName", "key" + std::to_string(++n)}, {"value", k}, {"permissions", "FULL"}});
        return httpfake::json(200, json{{"keys", keys}}.dump());
    }
    return Pass();
}

Response AzureSim::Nics(const Request& r, Call& c)
{
    if (c.apiVersion != "2020-11-01")
        return Pass();
    json items = json::array();
    for (const NetworkInterface& n : m_model.nics) {
        json properties{{"provisioningState", "Succeeded"}};
        if (!n.vmId.empty())
            properties["virtualMachine"] = {{"id", n.vmId}};
        // An explicit id wins over the built one. CreateNetwork stores the request path there, so
        // a created interface is listed under exactly the id its creator was given.
        items.push_back({{"id", n.id.empty() ? c.sub + "/resourceGroups/" + n.group +
                                                   "/providers/Microsoft.Network/networkInterfaces/" + n.name
                                             : n.id},
                         {"name", n.name},
                         {"location", n.location},
                         {"properties", properties}});
    }
    return Listing(r, c, items);
}

Response AzureSim::Vms(const Request& r, Call& c)
{
    if (c.apiVersion != "2021-03-01")
        return Pass();
    json items = json::array();
    for (const Vm& v : m_model.vms)
        items.push_back(VmItem(v));
    return Listing(r, c, items);
}

Response AzureSim::GroupVms(const Request& r, Call& c)
{
    if (!c.group)
        return Pass();
    if (c.apiVersion != "2021-03-01")
        return ArmError(400, "InvalidApiVersionParameter", "The api-version is invalid.");
    // Any entry for the group refuses the listing with the stored status and an error object. The
    // listing over the whole subscription in Vms does not look at this map.
    const auto refused = m_model.vmListStatus.find(c.group->name);
    if (refused != m_model.vmListStatus.end())
        return httpfake::json(refused->second,
                              json{{"error",
                                    {{"code", "AuthorizationFailed"},
                                     {"message", "No access to the group."},
                                     {"details", json::array({{{"code", "Group"}, {"message", c.group->name}}})}}}}
                                  .dump());
    json items = json::array();
    for (const Vm& v : m_model.vms)
        if (v.group == c.group->name)
            items.push_back(VmItem(v));
    return Listing(r, c, items);
}

// A VM of the model: read, updated, or its instance view.
Response AzureSim::VmOf(const Request& r, Call& c)
{
    const std::string& path = c.path;
    // Only VMs of the model are handled here. A VM made by CreateVm is not among them, so its
    // polls pass through to Created.
    for (Vm& v : m_model.vms) {
        if (path != VmId(v))
            continue;
        // The raw target is compared, not the decoded query, so an additional parameter is enough
        // to miss this branch and reach the instance view's check below.
        if (r.method == "GET" && r.target == path + "?api-version=2020-12-01")
            return httpfake::json(200, VmItem(v).dump());
        if (r.method == "PUT" && r.target == path + "?api-version=2020-12-01") {
            const json body = json::parse(r.body, nullptr, false);
            if (!body.is_object() || body.value("name", "") != v.name)
                return ArmError(400, "InvalidRequestContent", "The request content is invalid.");
            // Keeps the body as sent, byte for byte, so a test can check what the client wrote
            // back, including fields the model does not hold.
            m_model.lastVmUpdate = r.body;
            // The list in the body replaces the old one, so a disk left out of it is detached.
            // Size, NICs and OS disk of the model's VM stay as they are.
            v.dataDisks.clear();
            for (const json& d : body["properties"]["storageProfile"]["dataDisks"]) {
                // The disk's name is the last part of its id: ".../disks/data-1" gives "data-1".
                // An id without a slash is taken whole, because npos + 1 is 0.
                const std::string id = d["managedDisk"]["id"];
                v.dataDisks.push_back({d["lun"].get<int>(), id.substr(id.rfind('/') + 1)});
            }
            m_model.created[path] = m_model.networkPolls;
            return httpfake::json(200, json{{"id", path}, {"properties", {{"provisioningState", "Updating"}}}}.dump());
        }
        // Other methods, and a PUT with a different query, go on to the later routes.
        if (r.method != "GET")
            continue;
        // The instance view must be asked for with exactly this query, in this order and with a
        // plain "$". Any other GET on a known VM is a 400 and is not passed on.
        if (r.target != path + "?$expand=instanceView&api-version=2021-03-01")
            return ArmError(400, "InvalidQuery", "Unexpected query.");
        // The provisioning status comes first and the power status second, if at all. A client has
        // to look for the "PowerState/" prefix instead of relying on a position.
        json statuses = json::array({{{"code", "ProvisioningState/succeeded"}, {"level", "Info"}}});
        if (!v.powerState.empty())
            statuses.push_back({{"code", "PowerState/" + v.powerState}, {"level", "Info"}});
        json view{{"statuses", statuses}};
        if (!v.generation.empty())
            view["hyperVGeneration"] = v.generation;
        return httpfake::json(200,
                              json{{"id", VmId(v)}, {"name", v.name}, {"properties", {{"instanceView", view}}}}.dump());
    }
    return Pass();
}

Response AzureSim::Skus(const Request& r, Call& c)
{
    std::string filter;
    // Arm has already refused requests without an api-version, so the target has a "?" here and
    // the text after it is the query.
    for (const auto& [key, val] : httpfake::DecodeForm(r.target.substr(r.target.find('?') + 1)))
        if (key == "$filter")
            filter = val;
    if (c.apiVersion != "2021-07-01" || filter.rfind("location eq '", 0) != 0 || filter.back() != '\'')
        return ArmError(400, "InvalidQuery", "Unexpected filter.");
    // "location eq '" has 13 characters, and the closing quote makes 14. For "location eq
    // 'westeurope'", 24 characters long, this takes 10 from position 13: "westeurope".
    const std::string location = filter.substr(13, filter.size() - 14);
    json items = json::array();
    for (const Sku& k : m_model.skus) {
        if (k.location != location)
            continue;
        // Capability values are all sent as texts, even the number of vCPUs, so a client has to
        // convert them.
        json item{{"resourceType", "virtualMachines"},
                  {"name", k.name},
                  {"capabilities", json::array({{{"name", "vCPUs"}, {"value", std::to_string(k.vCPUs)}},
                                                {{"name", "MemoryGB"}, {"value", k.memoryGB}},
                                                {{"name", "HyperVGenerations"}, {"value", k.generations}},
                                                {{"name", "CpuArchitectureType"}, {"value", k.architecture}}})}};
        // Without a restriction the key is missing altogether; with one, the SKU is still listed
        // and the client must read the reasonCode to rule it out.
        if (!k.restriction.empty())
            item["restrictions"] = json::array({{{"type", "Location"}, {"reasonCode", k.restriction}}});
        items.push_back(item);
    }
    return Listing(r, c, items);
}

// A network resource made in a group: a security group, an address, a
// network or an interface.
Response AzureSim::CreateNetwork(const Request& r, Call& c)
{
    static const char* const kNetworkKinds[] = {"networkSecurityGroups", "publicIPAddresses", "virtualNetworks",
                                                "networkInterfaces"};
    const std::string kind = r.param("kind");
    // A kind outside the four, a missing group or a missing name is passed on and ends as a 404. A
    // wrong version or body for a known kind is a 400.
    if (!c.group || !Named(r, c.path, "name") ||
        std::find(std::begin(kNetworkKinds), std::end(kNetworkKinds), kind) == std::end(kNetworkKinds))
        return Pass();
    const std::string& path = c.path;
    const json body = json::parse(r.body, nullptr, false);
    const std::string name = r.param("name");
    if (c.apiVersion != "2020-11-01" || !body.is_object() || body.value("name", "") != name)
        return ArmError(400, "InvalidRequestContent", "The request content is invalid.");
    // Starts the countdown that Created works off; a second PUT to the same path starts it again.
    // With networkPolls at 1, the first GET reads "Updating" and the second "Succeeded".
    m_model.created[path] = m_model.networkPolls;
    json reply{{"id", path}, {"name", name}, {"properties", {{"provisioningState", "Updating"}}}};
    // The reply names one subnet, "default", whatever the body asked for; its id is what a client
    // needs to attach an interface.
    if (kind == "virtualNetworks")
        reply["properties"]["subnets"] = json::array({{{"id", path + "/subnets/default"}}});
    // Only interfaces join the model and show up in Nics. The other kinds exist just as paths in
    // the created map.
    if (kind == "networkInterfaces")
        m_model.nics.push_back({name, c.group->name, body.value("location", ""), "", path});
    return httpfake::json(201, reply.dump());
}

// Records the VM's path only and adds nothing to the model's vms. The listings and VmOf therefore
// do not know it, and its state is read through Created.
Response AzureSim::CreateVm(const Request& r, Call& c)
{
    if (!c.group || !Named(r, c.path, "name"))
        return Pass();
    const std::string& path = c.path;
    const json body = json::parse(r.body, nullptr, false);
    const std::string name = r.param("name");
    if (c.apiVersion != "2020-12-01" || !body.is_object() || body.value("name", "") != name)
        return ArmError(400, "InvalidRequestContent", "The request content is invalid.");
    m_model.created[path] = m_model.networkPolls;
    return httpfake::json(
        201, json{{"id", path}, {"name", name}, {"properties", {{"provisioningState", "Creating"}}}}.dump());
}

// A resource this server made, polled until it has settled.
Response AzureSim::Created(const Request&, Call& c)
{
    const std::string& path = c.path;
    const auto made = m_model.created.find(path);
    // Virtual machines and network resources have different api-versions, so the path decides
    // which one is expected. A poll with the wrong one is passed on and does not use up a count.
    const bool isVm = path.find("/providers/Microsoft.Compute/virtualMachines/") != std::string::npos;
    if (made == m_model.created.end() || c.apiVersion != (isVm ? "2020-12-01" : "2020-11-01"))
        return Pass();
    std::string state = "Succeeded";
    if (made->second > 0) {
        --made->second;
        state = "Updating";
    }
    return httpfake::json(200, json{{"id", path}, {"properties", {{"provisioningState", state}}}}.dump());
}

Response AzureSim::DiskOperation(const Request& r, Call& c)
{
    if (!Named(r, c.path, "n") || c.apiVersion != "2020-12-01")
        return Pass();
    // The last part of the URL is the index into m_operations. Operations are only ever appended,
    // so a URL handed out earlier keeps its meaning.
    const size_t n = std::stoul(r.param("n"));
    if (n >= m_operations.size())
        return ArmError(404, "NotFound", "No such operation.");
    Operation& op = m_operations[n];
    // With polls at 1, the first request reads "InProgress" and the second gives the final state.
    if (op.polls > 0) {
        --op.polls;
        return httpfake::json(200, json{{"name", std::to_string(n)}, {"status", "InProgress"}}.dump());
    }
    json reply{{"name", std::to_string(n)}, {"status", op.state}};
    // Creation has to be tested before grant: a creation carries grant = false and would otherwise
    // be treated as the end of a read access.
    if (op.state == "Succeeded" && op.create) {
        reply["properties"] = {{"output", {{"id", op.diskId}, {"properties", {{"provisioningState", "Succeeded"}}}}}};
    } else if (op.state == "Succeeded") {
        // The set of granted disks changes here, when a poll sees success, and not when DiskAccess
        // accepts the request. A client that never polls leaves no trace in it.
        if (op.grant) {
            m_model.granted.insert(op.diskId);
            reply["properties"] = {{"output", {{"accessSAS", op.sas}}}};
        } else {
            m_model.granted.erase(op.diskId);
        }
    } else {
        reply["error"] = {{"code", "InternalOperationError"}, {"message", "The disk operation failed."}};
    }
    return httpfake::json(200, reply.dump());
}

// Points at the newest operation, size() - 1, so the caller must append its operation first; on an
// empty list the subtraction would wrap around. asyncBase replaces only scheme, host and port,
// which lets a test send the client to another server.
std::string AzureSim::OperationUrl() const
{
    return (m_model.asyncBase.empty() ? endpoint() : m_model.asyncBase) + "/subscriptions/" + m_model.subscriptionId +
           "/providers/Microsoft.Compute/locations/westeurope/DiskOperations/" +
           std::to_string(m_operations.size() - 1) + "?api-version=2020-12-01";
}

Response AzureSim::CreateDisk(const Request& r, Call& c)
{
    if (!c.group || !Named(r, c.path, "name"))
        return Pass();
    if (c.apiVersion != "2022-03-02")
        return ArmError(400, "InvalidApiVersionParameter", "The api-version is invalid.");
    const json body = json::parse(r.body, nullptr, false);
    const std::string name = r.param("name");
    if (!body.is_object() || body.value("name", "") != name || !body.contains("properties"))
        return ArmError(400, "InvalidRequestContent", "The request content is invalid.");
    // Fields not set here keep their defaults, so a new disk reads 30 GB whatever size the body
    // asked for.
    Disk d;
    d.name = name;
    d.group = c.group->name;
    d.location = body.value("location", "");
    d.osType = body["properties"].value("osType", "");
    d.generation = body["properties"].value("hyperVGeneration", "");
    m_model.disks.push_back(d);
    const std::string prefix = GroupId(c.group->name) + "/providers/Microsoft.Compute/disks/";
    // The values stand for polls, state, SAS, disk id, grant and create. A disk creation shares
    // accessPolls and accessState with the access operations, so a test that sets them steers
    // both.
    Operation op{m_model.accessPolls, m_model.accessState, "", prefix + name, false, true};
    m_operations.push_back(op);
    Response accepted = Accepted();
    // The URL comes in this header, which DiskAccess writes in lower case. HTTP header names
    // ignore case, and a client has to look them up that way.
    accepted.headers.push_back({"Azure-AsyncOperation", OperationUrl()});
    return accepted;
}

// A read grant of a disk begun or ended.
Response AzureSim::DiskAccess(const Request& r, Call& c)
{
    const std::string& path = c.path;
    for (const Disk& d : m_model.disks) {
        const bool begin = path == DiskId(d.name) + "/beginGetAccess", end = path == DiskId(d.name) + "/endGetAccess";
        if (!(begin || end) || c.apiVersion != "2020-12-01")
            continue;
        // Beginning access demands "Read" for exactly 3600 seconds; ending it demands neither body
        // nor content type.
        if (begin) {
            const json body = json::parse(r.body, nullptr, false);
            if (!body.is_object() || body.value("access", "") != "Read" || body.value("durationInSeconds", 0) != 3600)
                return ArmError(400, "InvalidRequestContent", "The request content is invalid.");
        } else if (!r.body.empty() || !r.header("content-type").empty()) {
            return ArmError(400, "InvalidRequestContent", "endGetAccess takes no body.");
        }
        // A disk's own SAS wins over the model's common one. It is copied into the operation, so
        // changing the model later does not alter an access already begun.
        const std::string& sas = d.readSas.empty() ? m_model.accessSas : d.readSas;
        m_operations.push_back({m_model.accessPolls, m_model.accessState, sas, DiskId(d.name), begin});
        Response accepted = Accepted();
        accepted.headers.push_back({"azure-asyncoperation", OperationUrl()});
        return accepted;
    }
    return Pass();
}

// Serves a disk of the model, including one from CreateDisk whose operation is still being polled.
Response AzureSim::DiskOf(const Request&, Call& c)
{
    for (const Disk& d : m_model.disks) {
        if (c.path != DiskId(d.name) || c.apiVersion != "2020-12-01")
            continue;
        json properties{
            {"diskSizeGB", d.sizeGB}, {"provisioningState", "Succeeded"}, {"hyperVGeneration", d.generation}};
        // "osType" is present for OS disks only; its absence is how a client recognises a data
        // disk.
        if (!d.osType.empty())
            properties["osType"] = d.osType;
        return httpfake::json(200, json{{"id", DiskId(d.name)},
                                        {"name", d.name},
                                        {"location", d.location},
                                        {"sku", {{"name", "Standard_LRS"}}},
                                        {"properties", properties}}
                                       .dump());
    }
    return Pass();
}

// Last in the table, so requests that every other handler passed on end here, among them those
// with an api-version their handler did not accept. Arm's checks come first: without a valid token
// the answer is 401, not 404.
Response AzureSim::NoRoute(const Request& r, Call& c)
{
    return ArmError(404, "NotFound", "No route for " + r.method + " " + c.path);
}

} // namespace azuresim
