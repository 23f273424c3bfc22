/*
 * Talks to an oVirt engine over its REST API: logs on, keeps an inventory in memory, creates
 * virtual machines and disks, and moves disk bytes through image transfers. The facade at the top
 * forwards to one implementation object, whose requests go through Send. Connect must come first,
 * since it gets the token and engine address that later calls use. The transfer calls share one
 * current disk id, which the two attach methods set and which picks the entry holding the
 * transfer's URL and id. Refreshing the disk list resets those two, so a refresh belongs before a
 * transfer, not during one.
 */
#include "dux/platforms/WrapperKVM.h"

#include "dux/texts/Logger.h"
#include "dux/platforms/VirtioInstaller.h"
#include "support/HostAddress.h"
#include "support/RestClient.h"
#include "support/TextEscape.h"

#include <algorithm>
#include <cpprest/filestream.h>
#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

// The prefix is a string literal, so it joins the log texts beside it at compile time and costs
// nothing at run time.
#define KVM "WrapperKVM::KVMWrapper::KVMWrapperImpl::"

namespace WrapperKVM {

using VMConverter::FromUtf8;
using VMConverter::ToUtf8;
using JValue = web::json::value;

// Starts from the defaults of ClientSettings and overrides a field only where its environment
// variable is set. A variable set to an empty text still overrides a text field, since the test is
// for presence and not for content.
ClientSettings DefaultClientSettings()
{
    ClientSettings s;
    if (const char* ca = std::getenv("DUX_OVIRT_CA_FILE"))
        s.caFile = ca;
    if (const char* known = std::getenv("DUX_OVIRT_KNOWN_HOSTS"))
        s.ssh.knownHostsPath = known;
    // A port counts only within 1 to 65535: "2222" is taken, while "abc" (read as 0) and "70000"
    // leave the default. The range test comes before the narrowing to 16 bits, which would turn
    // 70000 into 4464.
    if (const char* port = std::getenv("DUX_OVIRT_SSH_PORT"); port && std::atoi(port) > 0 && std::atoi(port) < 65536)
        s.ssh.port = uint16_t(std::atoi(port));
    if (const char* url = std::getenv("DUX_OVIRT_ISO_URL"))
        s.isoDownloadUrl = url;
    if (const char* sum = std::getenv("DUX_OVIRT_ISO_SHA256"))
        s.isoSha256 = sum;
    return s;
}

std::string FormEncode(const std::string& text) { return support::percent_encode(text); }

std::string XmlEscape(const std::string& text) { return support::xml_escape(text); }

namespace {

// An element with text: <name>escaped text</name>.
std::string El(const char* name, const std::string& text)
{
    // Only the text is escaped, not the name, so names must be fixed literals. Nested elements are
    // joined by plain concatenation; passing ready markup through here would escape its angle
    // brackets and turn it into text.
    return std::string("<") + name + ">" + XmlEscape(text) + "</" + name + ">";
}

// Throws on a body that is not JSON. The inventory readers without a try of their own pass that on
// to their caller, so a call to them belongs inside a try block.
JValue ParseJson(const std::string& body) { return JValue::parse(body); }

// Told when the HTTP library lets go of a request: a Signal travels with the
// request and tells as it is destroyed.
class HandBack {
public:
    // The signal owns a share of the HandBack, so a request that outlives the bounded wait in Send
    // still has a live object to tell when it is finally destroyed.
    struct Signal {
        explicit Signal(std::shared_ptr<HandBack> to) : to(std::move(to)) { }
        ~Signal() { to->Tell(); }
        std::shared_ptr<HandBack> to;
    };
    // Waits for the signal (a few microseconds to milliseconds after the
    // reply); should the library keep a request longer, its caller goes on
    // after a bound and the next request may open a connection of its own.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers both orders of events: a signal told before the wait begins returns
        // at once, and a spurious wakeup goes back to waiting.
        m_told.wait_for(lock, std::chrono::seconds(2), [this] { return m_isTold; });
    }

private:
    void Tell()
    {
        // The flag is set under the same mutex the waiter holds while testing it, so the
        // notification cannot fall between its test and its sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isTold = true;
        m_told.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_told;
    bool m_isTold = false;
};

// A member that must be a string ("status" may also be an object with "state").
std::string Text(const JValue& object, const char* name) { return object.at(name).as_string(); }

std::string StatusText(const JValue& object)
{
    // Both {"status":"ok"} and {"status":{"state":"ok"}} give "ok". A missing status throws, as
    // at() does for an absent member.
    const JValue& s = object.at("status");
    if (s.is_object())
        return s.at("state").as_string();
    return s.as_string();
}

// Testing for an object first lets callers ask about a field of an answer that turned out to be an
// array, a string or null, and simply get false.
bool Has(const JValue& v, const char* name) { return v.is_object() && v.has_field(name); }

// The engine sends numbers as strings; a real number is read as well.
long long Integer(const JValue& v)
{
    if (v.is_number())
        return v.as_number().to_int64();
    // A size such as "10737418240" needs the 64-bit conversion. Text that does not begin with a
    // number throws, which the callers treat as an unreadable answer.
    return std::stoll(v.as_string());
}

} // namespace

// ------------------------------------------------------------------ facade

KVMWrapper::KVMWrapper() = default;
KVMWrapper::~KVMWrapper() = default;

// Replaces any earlier implementation together with its token and lists, so a new Connect is
// needed afterwards. Until the first call the getters of this class return empty containers and
// its actions return false.
void KVMWrapper::CreateKVMWrapperImpl(const ClientSettings& settings)
{
    m_impl = std::make_unique<KVMWrapperImpl>(settings);
}

std::vector<Cluster> KVMWrapper::GetClusters() const { return m_impl ? m_impl->Clusters() : std::vector<Cluster>{}; }
std::vector<VirtualMachine> KVMWrapper::GetVirtualMachines() const
{
    return m_impl ? m_impl->Vms() : std::vector<VirtualMachine>{};
}
std::map<std::string, std::string> KVMWrapper::GetStorageDomains() const
{
    return m_impl ? m_impl->StorageDomains() : std::map<std::string, std::string>{};
}
std::map<std::string, std::string> KVMWrapper::GetTemplates() const
{
    return m_impl ? m_impl->Templates() : std::map<std::string, std::string>{};
}
std::map<std::string, std::string> KVMWrapper::GetOperatingSystems() const
{
    return m_impl ? m_impl->OperatingSystems() : std::map<std::string, std::string>{};
}

bool KVMWrapper::AttachDisk(const std::wstring& diskName, const std::wstring& storageDomain, uint64_t size,
                            const std::wstring& vmName, bool bootable, bool sparse)
{
    return m_impl &&
           m_impl->AttachDisk(ToUtf8(diskName), ToUtf8(storageDomain), size, ToUtf8(vmName), bootable, sparse);
}

bool KVMWrapper::AttachDiskToStorageDomain(const std::wstring& diskName, const std::wstring& storageDomain,
                                           uint64_t size, bool sparse)
{
    return m_impl && m_impl->AttachDiskToStorageDomain(ToUtf8(diskName), ToUtf8(storageDomain), size, sparse);
}

bool KVMWrapper::ValidateSSHConnection(const std::wstring& host, const std::wstring& user, const std::wstring& password)
{
    return m_impl && m_impl->Installer().ValidateSSHConnection(ToUtf8(host), ToUtf8(user), ToUtf8(password));
}

bool KVMWrapper::InstallWinVirtioDrivers(const std::string& vmName, const std::string& storageDomain,
                                         const std::shared_ptr<VMConverter::KVMConnect>& ssh, Progress progress)
{
    // Both a missing SSH connection and a missing implementation end here with the same log line.
    // The test also guards the two dereferences in the call below.
    if (!ssh || !m_impl) {
        report_error(LogLevel::Error, -1,
                     "ERROR: WrapperKVM::KVMWrapper::InstallWinVirtioDrivers: Invalid OVirt SSH connection creds.");
        return false;
    }
    return m_impl->Installer().DownloadAndInstallVirtioDrivers(vmName, storageDomain, *ssh, progress);
}

// ------------------------------------------------------------ requests

KVMWrapper::KVMWrapperImpl::KVMWrapperImpl(const ClientSettings& settings) : m_settings(settings)
{
    // Four engine names fold into one flag, and the table of names below keeps one name for each
    // flag value. The way back is therefore not exact: a machine read as "i440fx_sea_bios" gets
    // flag 0, and a machine created from that flag gets "q35_sea_bios".
    m_biosTypes = {{"i440fx_sea_bios", 0}, {"q35_ovmf", 1}, {"q35_sea_bios", 0}, {"q35_secure_boot", 1}};
    m_biosTypeNames[0] = "q35_sea_bios";
    m_biosTypeNames[1] = "q35_ovmf";
    // The installer is handed a plain pointer to this object, which owns it in turn; the pointer
    // must not be used once this object is gone.
    m_virtioInstaller = std::make_unique<VirtioInstaller>(this);
}

// Returns the HTTP status, or -1 with the reason in *error when no complete download could be
// made. The error pointer must not be null, because the failure path writes through it without a
// test.
int KVMWrapper::KVMWrapperImpl::Download(const std::string& url, const std::string& path, std::string* error) const
{
    try {
        web::http::client::http_client_config config;
        config.set_timeout(std::chrono::seconds(m_settings.timeoutSeconds));
        if (!m_settings.caFile.empty()) {
            std::string ca = m_settings.caFile;
            // The callback captures a copy of the path, since the library may run it when it opens
            // a connection, after the local string has gone out of scope.
            config.set_ssl_context_callback([ca](boost::asio::ssl::context& ctx) { ctx.load_verify_file(ca); });
        }
        // The target is emptied before the request is sent, so an earlier file of that name is
        // lost even if the download fails. After an exception the file may hold part of a body;
        // only a returned 200 marks it as complete.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file)
            throw std::runtime_error("cannot write " + path);
        web::http::client::http_client client =
            support::NewRestClient(web::uri(url), config, support::kRestFileMaxBytes);
        web::http::http_request get(web::http::methods::GET);
        // The body goes to the file as it comes; only the body of a 200 stays.
        auto sent =
            support::SendBounded(client, get, support::kRestFileMaxBytes, [&file](const uint8_t* data, size_t n) {
                file.write(reinterpret_cast<const char*>(data), std::streamsize(n));
                return bool(file);
            });
        web::http::http_response response = sent.response.get();
        int status = response.status_code();
        // The response object arrives with the headers, while the body may still be flowing into
        // the file. Closing the file before this wait ends would cut the body short.
        response.content_ready().get();
        // Closing flushes the stream's buffer, so the test comes after it: a disk that fills up on
        // the last buffered bytes shows only here.
        file.close();
        if (!file)
            throw std::runtime_error("cannot write " + path);
        // Opening with truncation empties the file again. With a 404, for example, the error page
        // does not stay behind under the name of the wanted file, and the caller gets 404 back.
        if (status != 200)
            std::ofstream(path, std::ios::binary | std::ios::trunc);
        return status;
    } catch (const std::exception& e) {
        *error = e.what();
        return -1;
    }
}

KVMWrapper::KVMWrapperImpl::~KVMWrapperImpl() = default;

VMConverter::Clock& KVMWrapper::KVMWrapperImpl::clock() const
{
    // The waits of AddImageTransfer sleep on this clock, so a clock given in the settings lets
    // them pass without real time.
    return m_settings.clock ? *m_settings.clock : VMConverter::SystemClock();
}

// Every HTTP status comes back as a reply for the caller to judge; failures to reach the engine or
// to read its answer are thrown. A transport given in the settings replaces the whole network
// path, including the client pool and the hand-back wait.
HttpReply KVMWrapper::KVMWrapperImpl::Send(const HttpRequest& request) const
{
    if (m_settings.transport)
        return m_settings.transport(request);
    // The client's base is the scheme and authority; the path and query go
    // out as written (the engine's doubled slashes included).
    size_t scheme = request.url.find("://");
    if (scheme == std::string::npos)
        throw std::runtime_error("not an absolute URL: " + request.url);
    size_t pathStart = request.url.find('/', scheme + 3);
    std::string base = request.url.substr(0, pathStart);
    std::string target = pathStart == std::string::npos ? "/" : request.url.substr(pathStart);

    std::shared_ptr<web::http::client::http_client> client;
    {
        // The lock covers just the lookup and creation of the client for this base. The request
        // itself runs outside it, so that several upload threads can send at once; holding it
        // longer would make them take turns.
        std::lock_guard<std::mutex> hold(m_httpLock);
        auto& kept = m_http[base];
        if (!kept) {
            web::http::client::http_client_config config;
            config.set_timeout(std::chrono::seconds(m_settings.timeoutSeconds));
            config.set_validate_certificates(true);
            if (!m_settings.caFile.empty()) {
                std::string ca = m_settings.caFile;
                config.set_ssl_context_callback([ca](boost::asio::ssl::context& ctx) { ctx.load_verify_file(ca); });
            }
            kept = std::make_shared<web::http::client::http_client>(support::NewRestClient(web::uri(base), config));
        }
        // The copied pointer keeps the client alive for this request independently of the table,
        // which is no longer locked once the block ends.
        client = kept;
    }
    // The library hands the request's connection back to the client's pool
    // when it lets go of the request, on its own thread and after the reply
    // is complete; a request sent before that finds no kept connection and
    // opens one more. The request carries a signal in its progress handler
    // (which does nothing else), and the reply is returned once it is let go.
    auto handedBack = std::make_shared<HandBack>();
    HttpReply reply;
    {
        // The request and response live in this inner block so that they are destroyed before the
        // hand-back wait. If they outlived it, this function would itself hold the signal, and
        // each request would sit out the full two-second bound.
        web::http::http_request req(request.method);
        req.set_request_uri(web::uri(target));
        // No named variable holds the signal: the handler inside the request is its owner. It is
        // destroyed, and so tells, when the last holder of the request lets go.
        req.set_progress_handler([signal = std::make_shared<HandBack::Signal>(handedBack)](auto, auto) {});
        std::string contentType;
        for (const auto& [name, value] : request.headers) {
            // The content type is held back and set after the body, so the caller's value is the
            // final one. It is applied only along with a body: a GET goes out without it even if
            // its header list names one, while a transport from the settings sees the list
            // unchanged.
            if (strcasecmp(name.c_str(), "Content-Type") == 0)
                contentType = value;
            req.headers().add(name, value);
        }
        // POST and PUT get a body even when it is empty, so they go out with an explicit length of
        // zero. Other methods get one only when there is something to send.
        if (!request.body.empty() || request.method == web::http::methods::PUT ||
            request.method == web::http::methods::POST) {
            std::vector<unsigned char> bytes(request.body.begin(), request.body.end());
            req.set_body(std::move(bytes));
            if (!contentType.empty())
                req.headers().set_content_type(contentType);
        }
        auto [sent, body] = support::SendBounded(*client, req);
        web::http::http_response response = sent.get();
        reply.status = response.status_code();
        reply.contentType = response.headers().content_type();
        // The library fills the byte buffer while the body arrives; copying it before this wait
        // would read an incomplete body while it is still being written.
        response.content_ready().get();
        reply.body.assign(body->bytes.begin(), body->bytes.end());
    }
    handedBack->Wait();
    return reply;
}

HttpReply KVMWrapper::KVMWrapperImpl::Get(const std::string& url, bool jsonContentType) const
{
    // Sends the token that Connect stored, so it is of use only after a log-on. The answer is
    // requested as JSON.
    HttpRequest r{"GET", url, {{"Authorization", "Bearer " + m_token}, {"Accept", "application/json"}}, ""};
    if (jsonContentType)
        r.headers.push_back({"Content-Type", "application/json"});
    return Send(r);
}

HttpReply KVMWrapper::KVMWrapperImpl::PostXml(const std::string& url, const std::string& body, bool version4) const
{
    // The request body is XML while the answer is requested as JSON, which is why callers build
    // text with El and read the reply with ParseJson. The body must already be escaped; nothing is
    // escaped here.
    HttpRequest r{
        "POST",
        url,
        {{"Authorization", "Bearer " + m_token}, {"Accept", "application/json"}, {"Content-Type", "application/xml"}},
        body};
    if (version4)
        r.headers.push_back({"Version", "4"});
    return Send(r);
}

// -------------------------------------------------------------- log-on

bool KVMWrapper::KVMWrapperImpl::Connect(const std::wstring& host, const std::wstring& user,
                                         const std::wstring& password)
{
    // Returns false with the reason in m_connectFailure if the log-on is refused or something
    // throws. On success the token and the whole inventory have been requested.
    std::string hostText = ToUtf8(host);
    report_error(LogLevel::Info, -1, "INFO: " KVM "Connect: Connect to the oVirt host: %s", hostText.c_str());
    // A whole URL, or "engine", "engine:port", "[v6]:port" or a bare IPv6 address.
    const auto address = support::ParseHostAddress(hostText, 443);
    m_engineUrl = hostText.find("https://") != std::string::npos
                      ? hostText
                      : "https://" + (address ? address->AuthorityAsGiven() : hostText) + "/ovirt-engine";
    m_connectFailure.clear();
    try {
        // User and password are encoded because a raw "&" or "=" would split the form: the
        // password "a&b" travels as "a%26b".
        std::string form = "grant_type=password&scope=ovirt-app-api&username=" + FormEncode(ToUtf8(user)) +
                           "&password=" + FormEncode(ToUtf8(password));
        // Uses Send directly, because Get and PostXml would add a bearer token that does not exist
        // yet.
        HttpReply reply = Send({"POST",
                                m_engineUrl + "//sso//oauth//token",
                                {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                                form});
        if (reply.status != 200) {
            report_error(LogLevel::Error, -1, "ERROR: " KVM "Connect: HTTP response status code: %d", reply.status);
            // The engine's words for the refusal, where its answer has them.
            m_connectFailure = "the engine refused the log-on (HTTP " + std::to_string(reply.status) + ")";
            try {
                // A refusal may come with a body that is not JSON, such as a web page. The inner
                // try then leaves the failure text at the HTTP status instead of replacing it with
                // a parse error.
                JValue refusal = ParseJson(reply.body);
                // The fuller description is tried first, and the short error field serves only
                // when there is none; the break keeps the text to one of them.
                for (const char* field : {"error_description", "error"}) {
                    if (Has(refusal, field) && refusal.at(field).is_string()) {
                        m_connectFailure += ": " + Text(refusal, field);
                        break;
                    }
                }
            } catch (const std::exception&) { }
            return false;
        }
        JValue body = ParseJson(reply.body);
        if (!Has(body, "access_token") || !body.at("access_token").is_string()) {
            m_connectFailure = "the engine's answer holds no access token";
            report_error(LogLevel::Error, -1,
                         "ERROR: " KVM "Connect: JSON response does not contain access_token field");
            return false;
        }
        // The token must be stored before the calls below, since each of their requests carries
        // it.
        m_token = body.at("access_token").as_string();
        // The order matters: the version comes first because each cluster is stamped with it, and
        // disks and machines must both be loaded before the attachments that join them. The result
        // is ignored, so an unreadable version does not end the log-on.
        GetEngineVersion();
        RetrieveClustersList();
        GetDisksList();
        GetStorageDomains();
        GetTemplateLists();
        GetAvaibleOperatingSystems();
        GetVirtualMachinesList();
        BuildVMAttachemets();
        // Reached even if a list was answered with a status other than 200, since the readers then
        // just return. An answer of 200 with unreadable clusters, disks, storage domains,
        // templates or operating systems throws instead, and the whole connection counts as
        // failed.
        return true;
    } catch (const std::exception& e) {
        m_connectFailure = support::RestFailureReason(e);
        report_error(LogLevel::Error, -1, "ERROR: " KVM "Connect: %s", m_connectFailure.c_str());
        return false;
    }
}

bool KVMWrapper::KVMWrapperImpl::GetEngineVersion()
{
    try {
        HttpReply reply = Get(m_engineUrl + "//api", false);
        // The content type decides here rather than the status, so an HTML page is turned away
        // before the parser sees it.
        if (reply.contentType.find("application/json") == std::string::npos)
            return false;
        JValue body = ParseJson(reply.body);
        // Without product information the stored version stays as it was and the result is still
        // true. A version object lacking "full_version" throws and gives false.
        if (Has(body, "product_info") && Has(body.at("product_info"), "version"))
            m_engineVersion = Text(body.at("product_info").at("version"), "full_version");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ----------------------------------------------------------- inventory

void KVMWrapper::KVMWrapperImpl::RetrieveClustersList()
{
    report_error(LogLevel::Info, -1, "INFO: " KVM "RetrieveClustersList: oVirt RetrieveClustersList");
    // Cleared before the request, so a refused request leaves an empty list rather than an old
    // one.
    m_clusters.clear();
    HttpReply reply = Get(m_engineUrl + "/api/clusters", true);
    if (reply.status != 200)
        return;
    JValue body = ParseJson(reply.body);
    for (const JValue& c : body.at("cluster").as_array())
        m_clusters.push_back({Text(c, "name"), m_engineVersion});
}

void KVMWrapper::KVMWrapperImpl::GetDisksList()
{
    // Merges the engine's answer into the table without removing entries, so disks that are gone
    // from the engine stay until a caller clears the table. AddImageTransfer depends on this: it
    // holds a reference to one entry across repeated calls.
    report_error(LogLevel::Info, -1, "INFO: " KVM "GetDisksList: oVirt get list of disks");
    HttpReply reply = Get(m_engineUrl + "/api/disks", true);
    if (reply.status != 200)
        return;
    JValue body = ParseJson(reply.body);
    for (const JValue& d : body.at("disk").as_array()) {
        // All members are read before the table is touched, so a disk with a missing or malformed
        // member throws without leaving a half-filled entry.
        std::string id = Text(d, "id"), format = Text(d, "format"), name = Text(d, "name");
        std::string status = StatusText(d);
        int64_t size = Integer(d.at("provisioned_size"));
        Disk& e = m_disks[id];
        e.name = name;
        e.id = id;
        e.status = status;
        e.provisionedSize = size;
        // Each refresh forgets the transfer of every listed disk. A transfer's URL and id must
        // therefore be used up before the next call, or the running transfer can no longer be
        // written, finalized or cancelled through this table.
        e.transferUrl.clear();
        e.transferId.clear();
        // These two come from the machines' attachments and not from the disk list, so they stay
        // blank until BuildVMAttachemets has run again.
        e.bootable = false;
        e.interfaceName.clear();
        // The engine names the copy-on-write format "cow".
        e.qcow2 = format == "cow" || format == "qcow2";
    }
}

void KVMWrapper::KVMWrapperImpl::GetStorageDomains()
{
    // Maps names to ids and merges into what is there: a domain no longer listed stays, and of two
    // domains with the same name the later one wins.
    report_error(LogLevel::Info, -1, "INFO: " KVM "GetStorageDomains: Get Starage Domains");
    HttpReply reply = Get(m_engineUrl + "/api/storagedomains", true);
    if (reply.status != 200)
        return;
    JValue body = ParseJson(reply.body);
    for (const JValue& s : body.at("storage_domain").as_array())
        m_storageDomains[Text(s, "name")] = Text(s, "id");
}

void KVMWrapper::KVMWrapperImpl::GetTemplateLists()
{
    report_error(LogLevel::Info, -1, "INFO: " KVM "GetTemplateLists: oVirt GetTemplateList");
    m_templates.clear();
    HttpReply reply = Get(m_engineUrl + "/api/templates", true);
    if (reply.status != 200)
        return;
    JValue body = ParseJson(reply.body);
    for (const JValue& t : body.at("template").as_array())
        m_templates[Text(t, "name")] = Text(t, "id");
}

void KVMWrapper::KVMWrapperImpl::GetAvaibleOperatingSystems()
{
    report_error(LogLevel::Info, -1, "INFO: " KVM "GetAvaibleOperatingSystems: oVirt Get Operating System List");
    // The table is keyed by the description, with the name as value. Entries that share a
    // description collapse into the last one.
    m_operatingSystems.clear();
    HttpReply reply = Get(m_engineUrl + "/api/operatingsystems", true);
    if (reply.status != 200)
        return;
    JValue body = ParseJson(reply.body);
    for (const JValue& o : body.at("operating_system").as_array())
        m_operatingSystems[Text(o, "description")] = Text(o, "name");
}

void KVMWrapper::KVMWrapperImpl::GetVirtualMachinesList()
{
    // Handles its own failures and reports them only to the log, so callers can refresh after a
    // change without risking an exception. A failed request or an unreadable body keeps the former
    // list.
    report_error(LogLevel::Info, -1, "INFO: " KVM "GetVirtualMachinesList: Get virtual machines lists");
    HttpReply reply;
    JValue body;
    try {
        reply = Get(m_engineUrl + "/api/vms?all_content=true", true);
        if (reply.status != 200) {
            report_error(LogLevel::Error, -1, "ERROR: " KVM "GetVirtualMachinesList: HTTP response status code: %d",
                         reply.status);
            return;
        }
        body = ParseJson(reply.body);
    } catch (const std::exception&) {
        report_error(LogLevel::Error, -1, "ERROR: " KVM "GetVirtualMachinesList: Request send error");
        return;
    }
    try {
        // Both steps can throw, and they come before the list is cleared. An answer without a "vm"
        // array therefore leaves the former list in place and ends in the information line below.
        const JValue& list = body.at("vm");
        const web::json::array& items = list.as_array();
        m_vms.clear();
        for (const JValue& v : items) {
            VirtualMachine vm;
            std::string memory, cpu;
            // Each field is read in a try of its own, so one unreadable member costs only that
            // value: its log line is written, the field keeps its default, and the remaining
            // fields are still read.
            auto field = [&](const char* line, auto read) {
                try {
                    read();
                } catch (const std::exception&) {
                    report_error(LogLevel::Error, -1, "%s", line);
                }
            };
            field("ERROR: " KVM "GetVirtualMachinesList: Can not parse name;", [&] { vm.name = Text(v, "name"); });
            field("ERROR: " KVM "GetVirtualMachinesList: can not parse status", [&] { vm.status = Text(v, "status"); });
            field("ERROR: " KVM "GetVirtualMachinesList: Can not parse VM ID", [&] { vm.id = Text(v, "id"); });
            // The cluster id is read only so that its absence is logged; the value itself is
            // dropped.
            field("ERROR: " KVM "GetVirtualMachinesList: can not parse cluster id",
                  [&] { (void)Text(v.at("cluster"), "id"); });
            // Kept as text and converted below from bytes to megabytes by shifting 20 bits:
            // "4294967296" gives 4096. If it cannot be read, the conversion of the empty text
            // throws and ends the loop, while machines already added stay in the list.
            field("ERROR: " KVM "GetVirtualMachinesList: can not parse memory", [&] { memory = Text(v, "memory"); });
            field("ERROR: " KVM "GetVirtualMachinesList: can not parse bios type", [&] {
                std::string type = Text(v.at("bios"), "type");
                // The lookup uses find, because indexing would add an unknown name to the table
                // with flag 0. An unknown type is logged instead and leaves the flag at its
                // default.
                auto it = m_biosTypes.find(type);
                if (it == m_biosTypes.end())
                    throw std::out_of_range("unknown bios type");
                vm.uefi = it->second;
            });
            field("ERROR: " KVM "GetVirtualMachinesList: can not parse os type",
                  [&] { vm.osType = Text(v.at("os"), "type"); });
            field("ERROR: " KVM "GetVirtualMachinesList: Can not parse number of cores", [&] {
                const JValue& t = v.at("cpu").at("topology");
                long long sockets = Integer(t.at("sockets")), cores = Integer(t.at("cores"));
                // The count is sockets times cores, so 2 sockets of 4 cores give 8; threads are
                // left out. The bound keeps the product at no more than 4096 * 4096 = 16777216,
                // which fits the int it is converted to below.
                if (sockets < 0 || cores < 0 || sockets > 4096 || cores > 4096)
                    throw std::out_of_range("cpu topology");
                cpu = std::to_string(sockets * cores);
            });
            // A VM without a readable memory size ends the listing.
            vm.memoryMB = std::stoull(memory) >> 20;
            // An unreadable topology shows as 0 processors; converting the empty text would throw
            // and end the listing.
            vm.cpuCount = cpu.empty() ? 0 : std::stoi(cpu);
            m_vms.push_back(vm);
        }
    } catch (const std::exception&) {
        report_error(LogLevel::Info, -1,
                     "INFO: " KVM "GetVirtualMachinesList: No virtual machines are available in host");
    }
}

void KVMWrapper::KVMWrapperImpl::GetVMDiskAttachements(VirtualMachine& vm)
{
    // Joins the machine's attachments with the disk table by id, so GetDisksList must have run
    // before. A failure is logged and leaves the machine's former disks untouched, because the new
    // list is assigned only at the end.
    try {
        HttpReply reply = Get(m_engineUrl + "/api/vms/" + vm.id + "/diskattachments", true);
        if (reply.status != 200)
            return;
        JValue body = ParseJson(reply.body);
        std::vector<Disk> disks;
        for (const JValue& a : body.at("disk_attachment").as_array()) {
            std::string id = Text(a.at("disk"), "id");
            auto it = m_disks.find(id);
            // An attachment whose disk is not in the table is skipped, since there is no entry to
            // copy name, size and format from.
            if (it == m_disks.end())
                continue;
            // The engine sends this flag as text, hence the comparison with "true". Both values
            // are written to the shared table entry before it is copied, so each machine's copy
            // has its own attachment's values, while the table keeps those of the machine read
            // last.
            it->second.bootable = Text(a, "bootable") == "true";
            it->second.interfaceName = Text(a, "interface");
            disks.push_back(it->second);
        }
        vm.disks = disks;
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1,
                     "ERROR: " KVM "GetVMDiskAttachements: Can not build vm attachments. Error: %s", e.what());
    }
}

void KVMWrapper::KVMWrapperImpl::BuildVMAttachemets()
{
    report_error(LogLevel::Info, -1, "INFO: " KVM "BuildVMAttachemets: BuildVMAttachemets");
    // Sends one request for each machine, so the cost grows with the inventory. A machine that
    // fails does not stop the others.
    for (VirtualMachine& vm : m_vms)
        GetVMDiskAttachements(vm);
}

// ------------------------------------------------------------ creation

std::string KVMWrapper::KVMWrapperImpl::GetBiosTypeName(int uefi) const { return m_biosTypeNames[uefi ? 1 : 0]; }

// Gives a new disk the interface of the machine's first bootable disk, so that both use the same
// one. "virtio" is the answer for a machine that is unknown or has no bootable disk yet, as when
// its first disk is attached.
std::string KVMWrapper::KVMWrapperImpl::GetBootDiskInterface(const std::string& vmId) const
{
    for (const VirtualMachine& vm : m_vms)
        if (vm.id == vmId)
            for (const Disk& d : vm.disks)
                if (d.bootable)
                    return d.interfaceName;
    return "virtio";
}

bool KVMWrapper::KVMWrapperImpl::CreateVirtualMachine(const NewVirtualMachine* vm)
{
    if (!vm) {
        report_error(LogLevel::Error, -1, "ERROR: " KVM "CreateVirtualMachine: Invalid VM parameters in oVirt Wrapper");
        return false;
    }
    m_vmName = vm->name;
    // Cleared before the attempt, so that after a failure AttachDisk cannot prefer a machine from
    // an earlier creation.
    m_createdVmId.clear();
    // The TPM is requested only for these two system types, and only with the UEFI flag:
    // "windows_11" with flag 0 gets none.
    bool tpm = (vm->osType == "windows_11" || vm->osType == "windows_2022") && vm->uefi == 1;
    bool windows = vm->osType.find("windows") != std::string::npos;
    // All processors become cores of a single socket with one thread, so 8 processors give 8 cores
    // and not 8 sockets. The memory goes out in bytes, unlike the megabytes kept for listed
    // machines. Each caller-supplied text passes through El, so a name like "a<b" cannot break the
    // markup.
    std::string body = "<vm>" + El("name", m_vmName) + El("description", vm->description) + "<cluster>" +
                       El("name", vm->cluster) + "</cluster><template>" + El("name", vm->templateName) +
                       "</template><cpu><topology>" + El("cores", std::to_string(vm->cpuCount)) +
                       "<sockets>1</sockets><threads>1</threads></topology></cpu>"
                       "<bios><boot_menu><enabled>false</enabled></boot_menu>" +
                       El("type", GetBiosTypeName(vm->uefi)) + "</bios>" +
                       El("memory", std::to_string(vm->memoryBytes)) +
                       "<os><boot><devices><device>hd</device></devices></boot>" + El("type", vm->osType) + "</os>" +
                       El("tpm_enabled", tpm ? "true" : "false") + "<time_zone>" +
                       El("name", windows ? "GMT Standard Time" : "Europe/Warsaw") +
                       El("utc_offset", windows ? "GMT+0" : "UTC+1") + "</time_zone></vm>";
    try {
        HttpReply reply = PostXml(m_engineUrl + "/api/vms", body, true);
        if (reply.status != 201) {
            report_error(LogLevel::Error, -1,
                         "ERROR: " KVM "CreateVirtualMachine: The machine can not be created with error %s",
                         reply.body.c_str());
            return false;
        }
        // The id of the VM just made, so that its disks go to it and no other.
        try {
            // The machine already exists at this point, so an answer that cannot be read must not
            // turn success into failure. The id then stays empty, and AttachDisk finds the machine
            // by name alone.
            JValue created = ParseJson(reply.body);
            if (Has(created, "id") && created.at("id").is_string())
                m_createdVmId = created.at("id").as_string();
        } catch (const std::exception&) { }
        report_error(LogLevel::Info, -1, "INFO: " KVM "CreateVirtualMachine: Machine %s created succesfully.",
                     m_vmName.c_str());
        GetVirtualMachinesList();
        return true;
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: " KVM "CreateVirtualMachine: HTTP request failed: %s", e.what());
        return false;
    }
}

bool KVMWrapper::KVMWrapperImpl::AttachDisk(const std::string& diskName, const std::string& storageDomain,
                                            uint64_t size, const std::string& vmName, bool bootable, bool sparse)
{
    // Finds the machine, creates the disk attached to it, and opens an upload transfer, leaving
    // the new disk as the current one for writeBufferToDisk. On failure m_attachFailure holds the
    // reason.
    m_vmName = vmName;
    // Cleared first, so a non-empty id after this call names a disk made by this call, even if a
    // later step failed. It can be handed to RemoveDisk in that case.
    m_addedDiskId.clear();
    m_addedDiskName.clear();
    m_attachFailure.clear();
    try {
        // The machine refresh rebuilds the list without disks, and the disk refresh blanks the
        // interface and boot flags. The attachments must be read last to restore both, because the
        // choice of interface below depends on them.
        GetStorageDomains();
        GetVirtualMachinesList();
        GetDisksList();
        BuildVMAttachemets();
        // The VM this client created under that name, else the one that
        // carries the name exactly: never one whose name merely contains it.
        std::string vmId;
        // With machines A and B both named "web", A is taken first because nothing is chosen yet.
        // B replaces it only if B is the machine just created; if A is the created one, B fails
        // both tests and A stays.
        for (const VirtualMachine& vm : m_vms)
            if (vm.name == m_vmName && (vmId.empty() || vm.id == m_createdVmId))
                vmId = vm.id;
        report_error(LogLevel::Info, -1, "INFO: " KVM "AttachDisk: Bootable disk name: %s", diskName.c_str());
        if (vmId.empty()) {
            report_error(LogLevel::Error, -1, "ERROR: " KVM "AttachDisk: No virtual machine named %s",
                         m_vmName.c_str());
            m_attachFailure = "the engine has no virtual machine named " + m_vmName;
            return false;
        }
        // The same number serves as provisioned and initial size. The sparse flag picks both
        // allocation and format: true gives "cow", false gives "raw".
        std::string sizeText = std::to_string(size);
        std::string body = "<disk_attachment>" + El("bootable", bootable ? "true" : "false") +
                           El("interface", GetBootDiskInterface(vmId)) + "<active>true</active><disk>" +
                           El("description", "descr") + El("format", sparse ? "cow" : "raw") + El("name", diskName) +
                           El("sparse", sparse ? "true" : "false") + El("provisioned_size", sizeText) +
                           El("initial_size", sizeText) + "<storage_domains><storage_domain>" +
                           El("name", storageDomain) + "</storage_domain></storage_domains></disk></disk_attachment>";
        HttpReply reply = PostXml(m_engineUrl + "/api/vms/" + vmId + "/diskattachments", body, true);
        JValue answer = ParseJson(reply.body);
        if (reply.status != 201) {
            m_attachFailure =
                "the engine refused the disk " + diskName + " (HTTP " + std::to_string(reply.status) + ")";
            if (Has(answer, "detail") && answer.at("detail").is_string())
                m_attachFailure += ": " + answer.at("detail").as_string();
            // Three kinds of refusal are logged apart: a readable detail, a detail of another
            // type, and none at all. For the last two the whole answer is logged, as there is no
            // plain text to quote.
            if (Has(answer, "detail") && answer.at("detail").is_string())
                report_error(LogLevel::Error, -1,
                             "ERROR: " KVM "AttachDisk: Can not create disk: %s. Response detail: %s", diskName.c_str(),
                             answer.at("detail").as_string().c_str());
            else if (Has(answer, "detail"))
                report_error(LogLevel::Error, -1,
                             "ERROR: " KVM "AttachDisk: Response 'detail' field is not a string. Raw: %s",
                             answer.serialize().c_str());
            else
                report_error(LogLevel::Error, -1,
                             "ERROR: " KVM "AttachDisk: No 'detail' field in JSON. Raw response: %s",
                             answer.serialize().c_str());
            return false;
        }
        if (Has(answer, "disk") && Has(answer.at("disk"), "id")) {
            // This id selects the entry that the transfer, read, write, finalize and cancel calls
            // work on, so attaching another disk redirects all of them.
            m_diskId = answer.at("disk").at("id").as_string();
            m_addedDiskId = m_diskId;
            m_addedDiskName = diskName;
        }
        // The driver installer is told which disk is the boot disk; data disks leave its value
        // alone.
        if (bootable)
            m_virtioInstaller->m_bootDiskId = m_diskId;
        // Emptied before the refresh so that removed disks drop out. This ends the life of every
        // table entry, so no reference to one may be held across it; the copies in the machine
        // lists are not affected.
        m_disks.clear();
        GetDisksList();
        // Without a transfer the disk cannot take its data.
        if (!AddImageTransfer(true)) {
            // The disk itself has been created by now and stays on the engine. Its id remains in
            // m_addedDiskId, so the caller can still remove it.
            m_attachFailure = "the engine gave the disk " + diskName + " no image transfer";
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        m_attachFailure = support::RestFailureReason(e);
        report_error(LogLevel::Error, -1, "ERROR: " KVM "AttachDisk: %s", m_attachFailure.c_str());
        return false;
    }
}

bool KVMWrapper::KVMWrapperImpl::AttachDiskToStorageDomain(const std::string& diskName,
                                                           const std::string& storageDomain, uint64_t size, bool sparse)
{
    // Creates a disk that belongs to no machine and opens its upload. The format is "raw" whatever
    // the sparse flag says, unlike in AttachDisk; the flag only sets the allocation.
    report_error(LogLevel::Info, -1, "INFO: " KVM "AttachDiskToStorageDomain: oVirt Attach Disk to storage domain");
    m_addedDiskId.clear();
    m_addedDiskName.clear();
    try {
        GetStorageDomains();
        std::string body = "<disk>" + El("name", diskName) + El("format", "raw") +
                           El("sparse", sparse ? "true" : "false") + El("provisioned_size", std::to_string(size)) +
                           "<storage_domains><storage_domain>" + El("name", storageDomain) +
                           "</storage_domain></storage_domains></disk>";
        HttpReply reply = PostXml(m_engineUrl + "/api/disks", body, true);
        if (reply.status != 201) {
            report_error(LogLevel::Error, -1,
                         "ERROR: " KVM "AttachDiskToStorageDomain: Cannot create disk, response = %d", reply.status);
            return false;
        }
        JValue answer = ParseJson(reply.body);
        std::cout << "Response JSON: " << answer.serialize() << std::endl;
        // An answer without an id throws here, before the added disk's fields are set, so they
        // stay empty.
        m_diskId = Text(answer, "id");
        m_addedDiskId = m_diskId;
        m_addedDiskName = diskName;
        // The table is rebuilt before the transfer is requested, so that the new disk's entry
        // carries its current status when the wait for "ok" begins.
        m_disks.clear();
        GetDisksList();
        return AddImageTransfer(true);
    } catch (const std::exception& e) {
        std::cerr << "CreateDiskInOVirt Exception: " << e.what() << std::endl;
        return false;
    }
}

// ----------------------------------------------------------- transfers

bool KVMWrapper::KVMWrapperImpl::AddImageTransfer(bool upload)
{
    // Indexing creates an entry if the list did not show the disk yet. Its status is then empty,
    // so the wait below runs until a refresh fills it in. The reference stays valid because
    // GetDisksList updates entries in place; clearing the table inside that method would break
    // this loop.
    Disk& e = m_disks[m_diskId];
    report_error(LogLevel::Info, -1, "INFO: " KVM "AddImageTransfer: oVirt: Add image transfer");
    try {
        // The disk takes a transfer once its status is "ok"; a disk that
        // never gets there ends the wait after the bound.
        for (int polls = 0; e.status != "ok"; ++polls) {
            // The bound counts sleeps of one second: with a bound of 3 the loop sleeps and
            // refreshes three times, then gives up at the fourth look with "after 3 s". A refresh
            // answered with an error status counts as well.
            if (polls >= m_settings.diskWaitPolls) {
                report_error(LogLevel::Error, -1, "ERROR: " KVM "AddImageTransfer: The disk %s is not ready after %d s",
                             m_diskId.c_str(), polls);
                return false;
            }
            clock().Sleep(std::chrono::seconds(1));
            GetDisksList();
        }
        // A disk that already has a transfer keeps it, so a repeated call does not open a second
        // one. This applies only while no refresh has reset the entry.
        if (!e.transferUrl.empty())
            return true;
        std::string body = "<image_transfer><disk id=\"" + XmlEscape(m_diskId) + "\"/>" +
                           El("direction", upload ? "upload" : "download") +
                           "<format>raw</format><shallow>true</shallow></image_transfer>";
        HttpReply reply = PostXml(m_engineUrl + "/api/imagetransfers", body, false);
        // An unexpected status is only a warning; the content of the answer decides. A transfer id
        // or URL in it is enough to go on, and with neither the method fails below.
        if (reply.status != 200)
            report_error(LogLevel::Warning, -1, "WARNING: " KVM "AddImageTransfer: Error sending request: %d",
                         reply.status);
        JValue answer = ParseJson(reply.body);
        if (Has(answer, "transfer_url") && answer.at("transfer_url").is_string())
            e.transferUrl = answer.at("transfer_url").as_string();
        if (Has(answer, "id") && answer.at("id").is_string()) {
            e.transferId = answer.at("id").as_string();
            report_error(LogLevel::Info, -1,
                         "INFO: " KVM "AddImageTransfer: Image Transfer instance is successfully created");
        }
        if (e.transferUrl.empty() && e.transferId.empty()) {
            report_error(LogLevel::Error, -1, "ERROR: " KVM "AddImageTransfer: Error sending request: %s",
                         "the answer holds no transfer");
            return false;
        }
        // A transfer that is still initializing is read again until it is
        // "transferring" and names its URL; it is never requested anew.
        for (int polls = 0; e.transferUrl.empty(); ++polls) {
            // The same kind of bound as in the wait for the disk, with a limit of its own, because
            // the engine may take its time to start the transfer.
            if (polls >= m_settings.transferWaitPolls) {
                report_error(LogLevel::Error, -1,
                             "ERROR: " KVM "AddImageTransfer: The transfer %s did not start after %d s",
                             e.transferId.c_str(), polls);
                return false;
            }
            clock().Sleep(std::chrono::seconds(1));
            HttpReply poll = Get(m_engineUrl + "/api/imagetransfers/" + e.transferId, false);
            // A failed poll is taken as passing and repeated. The continue still advances the
            // counter, so an engine that keeps failing cannot hold the loop beyond its bound.
            if (poll.status != 200)
                continue;
            JValue t = ParseJson(poll.body);
            // A missing phase reads as an empty text, which matches no case below and so leads to
            // another poll.
            std::string phase = Has(t, "phase") && t.at("phase").is_string() ? t.at("phase").as_string() : "";
            if (phase == "transferring" && Has(t, "transfer_url") && t.at("transfer_url").is_string())
                e.transferUrl = t.at("transfer_url").as_string();
            else if (phase.rfind("finished", 0) == 0 || phase.rfind("cancelled", 0) == 0 || phase == "paused_system") {
                // The phases are matched by their beginning, so "finished_failure" and
                // "cancelled_system" both end the wait at once. No URL can be expected from a
                // transfer that has ended.
                report_error(LogLevel::Error, -1, "ERROR: " KVM "AddImageTransfer: The transfer ended in the phase %s",
                             phase.c_str());
                return false;
            }
        }
        return true;
    } catch (const std::exception& ex) {
        report_error(LogLevel::Error, -1, "ERROR: " KVM "AddImageTransfer: Error sending request: %s", ex.what());
        // The disk is usable as soon as it has a URL, so that decides the result even if an
        // exception came along the way.
        return !e.transferUrl.empty();
    }
}

// Sends one block to the transfer's URL at the given byte offset. Blocks carry their own position,
// so several threads may send them in any order; only the last one should pass close.
bool KVMWrapper::KVMWrapperImpl::writeBufferToDisk(const void* data, int length, uint64_t offset, bool close)
{
    // A lookup that changes nothing: an upload sends its requests from
    // several threads at once.
    static const Disk kNone;
    const auto found = m_disks.find(m_diskId);
    // The reference points into the shared table, so no thread may clear or refresh the table
    // while uploads are running.
    const Disk& e = found != m_disks.end() ? found->second : kNone;
    try {
        // Zero or negative lengths are refused before the range is built: its end is inclusive, so
        // a length of 0 would put the end before the start, and a negative one would become a huge
        // unsigned size.
        if (length <= 0 || e.transferUrl.empty())
            throw std::runtime_error(length <= 0 ? "no bytes to write" : "the disk has no transfer");
        std::string url = e.transferUrl + "?" + (close ? "close=y" : "flush=n");
        if (close)
            CloseTransfer();
        HttpRequest r{"PUT",
                      url,
                      {{"Content-Type", "application/octet-stream"},
                       {"Content-Range",
                        "bytes " + std::to_string(offset) + "-" + std::to_string(offset + uint64_t(length) - 1) + "/*"},
                       {"Authorization", "Bearer " + m_token}},
                      std::string(static_cast<const char*>(data), size_t(length))};
        HttpReply reply = Send(r);
        if (reply.status != 200) {
            report_error(LogLevel::Error, -1, "ERROR: " KVM "writeBufferToDisk: Error sending request: %d",
                         reply.status);
            return false;
        }
        return true;
    } catch (const std::exception& ex) {
        report_error(LogLevel::Error, -1, "ERROR: " KVM "writeBufferToDisk: HTTP request failed: %s", ex.what());
        return false;
    }
}

bool KVMWrapper::KVMWrapperImpl::readBufferFromDisk(void* data, int length, uint64_t offset)
{
    report_error(LogLevel::Info, -1, "INFO: " KVM "readBufferFromDisk: oVirt: Read buffer from the disk");
    // This lookup can insert an entry, unlike the one in writeBufferToDisk, so reads must not run
    // beside other users of the table.
    const Disk& e = m_disks[m_diskId];
    try {
        if (length <= 0 || e.transferUrl.empty())
            throw std::runtime_error(length <= 0 ? "no bytes to read" : "the disk has no transfer");
        // The range has an inclusive end: offset 4096 with length 512 asks for "bytes=4096-4607".
        HttpReply reply =
            Send({"GET",
                  e.transferUrl,
                  {{"Authorization", "Bearer " + m_token},
                   {"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + uint64_t(length) - 1)}},
                  ""});
        if (reply.status != 200 && reply.status != 206) {
            report_error(LogLevel::Error, -1, "ERROR: " KVM "readBufferFromDisk: Error sending request: %d",
                         reply.status);
            return false;
        }
        // The copy is limited to the caller's length, so a longer body cannot run past the buffer,
        // which must hold at least that many bytes. A shorter body leaves the rest of the buffer
        // as it was.
        memcpy(data, reply.body.data(), std::min(reply.body.size(), size_t(length)));
        report_error(LogLevel::Info, -1, "INFO: " KVM "readBufferFromDisk: Successfully read buffer from the disk");
        return true;
    } catch (const std::exception& ex) {
        report_error(LogLevel::Error, -1, "ERROR: " KVM "readBufferFromDisk: HTTP request failed: %s", ex.what());
        return false;
    }
}

// Has no try of its own: a refused request is only logged, but a failed connection throws into the
// caller, where writeBufferToDisk turns it into false.
void KVMWrapper::KVMWrapperImpl::CloseTransfer()
{
    report_error(LogLevel::Info, -1, "INFO: " KVM "CloseTransfer: oVirt: CloseTransfer");
    const Disk& e = m_disks[m_diskId];
    HttpReply reply = Send({"OPTIONS", e.transferUrl + "?close=y", {}, ""});
    if (reply.status != 200)
        report_error(LogLevel::Error, -1, "ERROR: " KVM "CloseTransfer: Error sending request: %d", reply.status);
}

bool KVMWrapper::KVMWrapperImpl::ImageTransferFinalize()
{
    report_error(LogLevel::Info, -1, "INFO: " KVM "ImageTransferFinalize: oVirt ImageTransferFinalize");
    // Needs the transfer id stored by AddImageTransfer, so it must run before another disk is
    // attached, which changes the current disk and rebuilds the table.
    const Disk& e = m_disks[m_diskId];
    try {
        HttpReply reply =
            PostXml(m_engineUrl + "/api/imagetransfers/" + e.transferId + "/finalize", "<action />", false);
        // True means that the engine accepted the request. The transfer's final phase is not
        // polled here.
        if (reply.status == 200) {
            std::cout << "Image transfer finalized successfully" << std::endl;
            return true;
        }
        std::cerr << "Error finalizing image transfer: " << reply.status << std::endl;
        return false;
    } catch (const std::exception& ex) {
        report_error(LogLevel::Error, -1, "ERROR: " KVM "ImageTransferFinalize: oVirt Error Finalizing the image %s",
                     ex.what());
        return false;
    }
}

bool KVMWrapper::KVMWrapperImpl::ImageTransferCancel()
{
    report_error(LogLevel::Info, -1, "INFO: " KVM "ImageTransferCancel: oVirt ImageTransferCancel");
    // Works on the current disk's transfer id, under the same condition as finalizing: no refresh
    // or new attachment may come in between.
    const Disk& e = m_disks[m_diskId];
    try {
        HttpReply reply = PostXml(m_engineUrl + "/api/imagetransfers/" + e.transferId + "/cancel", "<action />", false);
        if (reply.status == 200)
            return true;
        report_error(LogLevel::Error, -1, "ERROR: " KVM "ImageTransferCancel: Error sending request: %d", reply.status);
        return false;
    } catch (const std::exception& ex) {
        report_error(LogLevel::Error, -1, "ERROR: " KVM "ImageTransferCancel: %s", ex.what());
        return false;
    }
}

bool KVMWrapper::KVMWrapperImpl::RemoveDisk(const std::string& diskId)
{
    report_error(LogLevel::Info, -1, "INFO: " KVM "RemoveDisk: Remove the disk %s", diskId.c_str());
    // Without this test an empty id would send the DELETE to the address of the whole disk
    // collection.
    if (diskId.empty())
        return false;
    try {
        HttpReply reply =
            Send({"DELETE",
                  m_engineUrl + "/api/disks/" + diskId,
                  {{"Authorization", "Bearer " + m_token}, {"Accept", "application/json"}, {"Version", "4"}},
                  ""});
        // A 404 counts as removed, because the wanted state is already reached; a second call for
        // the same disk therefore succeeds too.
        if (reply.status != 200 && reply.status != 404) {
            report_error(LogLevel::Error, -1, "ERROR: " KVM "RemoveDisk: The disk %s was not removed: %d %s",
                         diskId.c_str(), reply.status, reply.body.c_str());
            return false;
        }
    } catch (const std::exception& ex) {
        report_error(LogLevel::Error, -1, "ERROR: " KVM "RemoveDisk: %s", ex.what());
        return false;
    }
    // The local records are cleaned only after the engine has agreed, so a failed removal leaves
    // them matching the engine. Erasing an id that is not in the table does nothing.
    m_disks.erase(diskId);
    // Machines hold copies of their disks, so each list has to be cleaned as well; otherwise
    // GetBootDiskInterface could still answer from the removed disk.
    for (VirtualMachine& vm : m_vms)
        vm.disks.erase(std::remove_if(vm.disks.begin(), vm.disks.end(), [&](const Disk& d) { return d.id == diskId; }),
                       vm.disks.end());
    // Cleared only if it names this disk, so that removing a data disk does not make the installer
    // forget the boot disk.
    if (m_virtioInstaller && m_virtioInstaller->m_bootDiskId == diskId)
        m_virtioInstaller->m_bootDiskId.clear();
    if (m_addedDiskId == diskId)
        m_addedDiskId.clear();
    return true;
}

} // namespace WrapperKVM
