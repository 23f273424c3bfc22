#include "dux/platforms/WrapperProxmox.h"

#include "dux/kit/DiskSlots.h"

#include "dux/texts/Logger.h"
#include "support/BufferGrowth.h"
#include "support/HostAddress.h"
#include "support/TextEscape.h"
#include "support/TextTrim.h"

#include <libssh2.h>
#include <winhttp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <climits>
#include <optional>
#include <thread>
#include <tuple>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <limits>

// A macro and not a constant, because the log calls join it to the neighbouring string literals at
// compile time.
#define PVE "Proxmox::WrapperProxmox::WrapperProxmoxImpl::"

namespace Proxmox {

using json = nlohmann::json;
using VMConverter::FromUtf8;
using VMConverter::ToUtf8;

namespace {

constexpr DWORD kRequestTimeoutMs = 30000;

// Throws when the value is not a string. The inventory code relies on that as its type check: a
// field of the wrong type ends up in the caller's catch, as a missing one does.
std::wstring WideText(const json& value) { return FromUtf8(value.get<std::string>()); }

// The JSON text of a value as the writer renders it (a string keeps its quotes).
std::wstring JsonText(const json& value) { return FromUtf8(value.dump()); }

std::wstring Decimal(int64_t n) { return std::to_wstring(n); }

// A number of the node's reply as T (a real number truncated, as the
// library's own conversion does), refused when it lies outside T's range:
// that conversion casts unchecked, and a value such as 2.1e54 fits no integer.
template <class T> T Whole(const json& value)
{
    // The unsigned test has to come first, since the library's is_number_integer is true for
    // unsigned numbers too. A value too large for T, such as 2147483648 for int32_t, leaves this
    // branch without returning and reaches the throw at the end.
    if (value.is_number_unsigned()) {
        uint64_t n = value.get<uint64_t>();
        if (n <= uint64_t(std::numeric_limits<T>::max()))
            return T(n);
    } else if (value.is_number_integer()) {
        int64_t n = value.get<int64_t>();
        // The n < 0 test keeps a negative number from being converted to uint64_t, where -5 would
        // become a huge value and fail the upper bound. For an unsigned T the lower bound is 0, so
        // negative numbers are refused before that.
        if (n >= int64_t(std::numeric_limits<T>::min()) &&
            (n < 0 || uint64_t(n) <= uint64_t(std::numeric_limits<T>::max())))
            return T(n);
    } else if (value.is_number_float()) {
        // For int32_t the upper bound is 2 * 1073741824 = 2147483648, so 2147483647.9 passes and
        // is cut to 2147483647. A NaN fails the comparisons and ends in the throw.
        double d = value.get<double>();
        // Both bounds are exact doubles: min is 0 or a power of two, max + 1 a power of two.
        if (d >= double(std::numeric_limits<T>::min()) && d < 2.0 * double(std::numeric_limits<T>::max() / 2 + 1))
            return T(d);
    }
    throw JsonError("number out of range: " + value.dump());
}

bool AllDigits(const std::wstring& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The volume id in a disk slot's value ("local-lvm:vm-100-disk-0,size=32G").
std::wstring VolidOf(const std::string& slotValue)
{
    std::string volid = slotValue.substr(0, slotValue.find(','));
    return FromUtf8(volid);
}

// "local-lvm:vm-100-disk-0" gives "local-lvm". Without a colon find returns npos, and the whole
// text comes back.
std::wstring StorageOf(const std::wstring& volid) { return volid.substr(0, volid.find(L':')); }

// True for a bus name followed by one or more digits and nothing else: "scsi0" and "virtio12"
// pass, while "scsi" and "scsihw" do not. AddDisk and RemoveDisk use it to pick the disks out of a
// configuration that also holds other settings.
bool IsDiskSlot(const std::string& key)
{
    for (const char* bus : {"ide", "sata", "scsi", "virtio"}) {
        size_t n = strlen(bus);
        if (key.size() > n && key.compare(0, n, bus) == 0 &&
            std::all_of(key.begin() + long(n), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

} // namespace

std::string EncodeSegment(const std::string& text) { return support::percent_encode(text); }

std::string EncodeFormValue(const std::string& text)
{
    // A blank is kept by the encoding and then written as "+".
    std::string out = support::percent_encode(text, " ");
    // "a b" becomes "a+b", the way a blank is written in a form body. Path segments need
    // EncodeSegment instead, because a plus sign in a path stands for itself.
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
}

ClientSettings DefaultClientSettings()
{
    ClientSettings s;
    if (const char* ca = getenv("DUX_PROXMOX_CA_FILE"))
        s.caFile = ca;
    if (const char* known = getenv("DUX_PROXMOX_KNOWN_HOSTS"))
        s.ssh.knownHostsPath = known;
    // Other ports than the node's usual ones (tests against a simulated node).
    if (const char* port = getenv("DUX_PROXMOX_PORT"); port && std::atoi(port) > 0 && std::atoi(port) < 65536)
        s.restPort = uint16_t(std::atoi(port));
    if (const char* port = getenv("DUX_PROXMOX_SSH_PORT"); port && std::atoi(port) > 0 && std::atoi(port) < 65536)
        s.ssh.port = uint16_t(std::atoi(port));
    // A longer SSH time-out than the usual 20 s (tests on a machine shared
    // with much other work).
    if (const char* ms = getenv("DUX_PROXMOX_SSH_TIMEOUT_MS"); ms && std::atol(ms) > 0)
        s.ssh.timeoutMs = std::atol(ms);
    // A shorter wait for a new VM than the usual 120 s (tests against a
    // simulated node, which has the VM at once).
    if (const char* seconds = getenv("DUX_PROXMOX_CREATE_WAIT_S"); seconds && std::atoi(seconds) > 0)
        s.createWaitSeconds = std::atoi(seconds);
    return s;
}

// ------------------------------------------------------------------ facade

WrapperProxmox::WrapperProxmox() = default;
WrapperProxmox::~WrapperProxmox() = default;

// Has to run before any of the getters below, which use m_impl without a test. Calling it again
// builds the new state first and then destroys the old one, whose destructor closes its SSH
// session.
void WrapperProxmox::CreateWrapperProxmoxImpl(const ClientSettings& settings)
{
    m_impl = std::make_unique<WrapperProxmoxImpl>(settings);
}

// The getters return copies, so a caller's list stays valid, but also unchanged, when a later
// Refresh empties and refills the cache.
std::vector<VirtualMachine> WrapperProxmox::GetVirtualMachines() const { return m_impl->vms; }
std::vector<Node> WrapperProxmox::GetNodes() const { return m_impl->nodes; }

std::vector<Storage> WrapperProxmox::GetNodeStorages(const std::wstring& node) const
{
    std::vector<Storage> out;
    // A storage is listed once for each node that reports it, so the node name is part of its
    // identity and the name alone may match several entries.
    for (const Storage& s : m_impl->storages)
        if (s.node == node)
            out.push_back(s);
    return out;
}

OsTypeTable WrapperProxmox::GetOSTypes() const { return m_impl->osTypes; }

// ------------------------------------------------------------------ state

WrapperProxmox::WrapperProxmoxImpl::WrapperProxmoxImpl(const ClientSettings& s)
    : waitLimitSeconds(s.createWaitSeconds), settings(s)
{
    firmwareByIndex = {{0, L"seabios"}, {1, L"ovmf"}};
    firmwareByName = {{L"seabios", 0}, {L"ovmf", 1}};
    FillOSTypes();
}

// Ends a session that is still open, which also collects a running rescan and closes the lane.
// CloseSSH does nothing when no session is open.
WrapperProxmox::WrapperProxmoxImpl::~WrapperProxmoxImpl() { CloseSSH("Normal shutdown"); }

VMConverter::Clock& WrapperProxmox::WrapperProxmoxImpl::clock()
{
    // Waits and time measurements in CreateVM go through this clock, so a clock given in the
    // settings controls them completely.
    return settings.clock ? *settings.clock : VMConverter::SystemClock();
}

void WrapperProxmox::WrapperProxmoxImpl::FillOSTypes()
{
    // Grouped by family for display. The short inner keys are the codes that stand in a machine's
    // "ostype" setting; the texts beside them are for people.
    osTypes = {
        {L"Linux", {{L"l26", L"Linux 2.6 - 6.X Kernel"}, {L"l24", L"Linux 2.4 Kernel"}}},
        {L"Windows",
         {{L"wxp", L"Microsoft Windows XP"},
          {L"w2k", L"Microsoft Windows 2000"},
          {L"w2k3", L"Microsoft Windows 2003"},
          {L"w2k8", L"Microsoft Windows 2008"},
          {L"wvista", L"Microsoft Windows Vista"},
          {L"win7", L"Microsoft Windows 7"},
          {L"win8", L"Microsoft Windows 8/2012/2012r2"},
          {L"win10", L"Microsoft Windows 10/2016/2019"},
          {L"win11", L"Microsoft Windows 11/2022/2025"}}},
        {L"Other", {{L"other", L"unspecified OS"}}},
    };
}

std::wstring WrapperProxmox::WrapperProxmoxImpl::TruncateBody(const std::wstring& text)
{
    // The limit counts wide characters and leaves the suffix out: a text of 1024 is returned
    // whole, and one of 1025 becomes its first 1024 characters plus the mark.
    if (text.size() <= 1024)
        return text;
    return text.substr(0, 1024) + L"...(truncated)";
}

std::vector<std::wstring> WrapperProxmox::WrapperProxmoxImpl::Split(const std::wstring& text,
                                                                    const std::wstring& separator)
{
    // Empty pieces are kept, so "a,,b" split at "," gives "a", "" and "b". The result has at least
    // one piece: an empty text gives one empty piece, and an empty separator gives the whole text,
    // since the loop is then skipped.
    std::vector<std::wstring> pieces;
    size_t from = 0;
    for (size_t at; !separator.empty() && (at = text.find(separator, from)) != std::wstring::npos;
         from = at + separator.size())
        pieces.push_back(text.substr(from, at - from));
    pieces.push_back(text.substr(from));
    return pieces;
}

// ------------------------------------------------------------------ HTTP

namespace {

struct WinHttpHandles {
    HINTERNET session = nullptr, connect = nullptr, request = nullptr;
    // Closes in the reverse order of opening, a request before its connection and a connection
    // before its session. The null tests allow for an OpenRequest that stopped halfway.
    ~WinHttpHandles()
    {
        if (request)
            WinHttpCloseHandle(request);
        if (connect)
            WinHttpCloseHandle(connect);
        if (session)
            WinHttpCloseHandle(session);
    }
};

// Opens session, connection and request the way every request of the client
// does: its user agent, no proxy, TLS 1.2 or later, the node's certificate
// checked against the configured CA or the system's roots.
bool OpenRequest(WinHttpHandles& h, const ClientSettings& settings, const std::wstring& host, uint16_t port,
                 const wchar_t* verb, const std::wstring& path)
{
    // On any failure the handles opened so far stay in h, and its destructor closes them. The
    // caller can therefore still read GetLastError before the clean-up runs.
    h.session = WinHttpOpen(L"ProxmoxClient/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (!h.session)
        return false;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(h.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
        return false;
    // The limit applies separately to connecting and to each wait for data. The results of these
    // two calls are not checked: a time-out that cannot be set does not stop the request, unlike
    // the protocol and CA options.
    DWORD timeout = kRequestTimeoutMs;
    WinHttpSetOption(h.session, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    WinHttpSetOption(h.session, WINHTTP_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    if (!settings.caFile.empty()) {
        std::wstring ca = FromUtf8(settings.caFile);
        // A CA file that cannot be used fails the request. Going on would check the certificate
        // against the system's roots, which is not what the settings asked for.
        if (!WinHttpSetOption(h.session, WINHTTP_OPTION_CA_FILE, ca.data(), DWORD(ca.size())))
            return false;
    }
    h.connect = WinHttpConnect(h.session, host.c_str(), port, 0);
    if (!h.connect)
        return false;
    h.request = WinHttpOpenRequest(h.connect, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    return h.request != nullptr;
}

// The reason of a request that got no reply, from the WinHTTP error.
std::string FailureReason(DWORD error)
{
    // The number is appended in every case, so an error that falls under the general "connection
    // error" can still be told apart in the log.
    std::string reason;
    switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: reason = "certificate problem"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: reason = "refused connection"; break;
    case ERROR_WINHTTP_TIMEOUT: reason = "time-out"; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: reason = "unknown host name"; break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: reason = "invalid reply"; break;
    default: reason = "connection error"; break;
    }
    return reason + " (WinHTTP error " + std::to_string(error) + ")";
}

// A node's reply is a JSON text: one larger than this is refused.
constexpr size_t kMaxReplyBytes = size_t(256) << 20;

// The reply's body, read straight into its place; false (and an empty body)
// for one larger than kMaxReplyBytes.
bool ReadBody(HINTERNET request, std::string* body)
{
    DWORD available = 0;
    while (WinHttpQueryDataAvailable(request, &available) && available) {
        // Written as a subtraction so that the sum cannot overflow. It cannot go below zero
        // either, because the body never grows past the limit: with 200 MiB read, a block of up to
        // 56 MiB is still accepted.
        if (available > kMaxReplyBytes - body->size()) {
            report_error(LogLevel::Error, -1, "ERROR: " PVE "ReadBody: the reply is larger than %zu bytes",
                         kMaxReplyBytes);
            body->clear();
            body->shrink_to_fit();
            return false;
        }
        const size_t at = body->size();
        // Growing by doubling, up to the limit, keeps a long reply that arrives in many small
        // blocks from being copied anew for each block.
        support::reserve_doubling(*body, available, kMaxReplyBytes);
        body->resize(at + available);
        DWORD got = 0;
        if (!WinHttpReadData(request, body->data() + at, available, &got)) {
            // Drops the bytes that were reserved for the failed read, so the body holds what
            // really arrived. A JSON object cut short this way is then refused by the parser.
            body->resize(at);
            break;
        }
        // A read may deliver fewer bytes than were announced; the unused tail is cut off before
        // the next round appends behind it.
        body->resize(at + got);
    }
    return true;
}

} // namespace

// Sends one request and returns the status with the body, whatever the status is: judging it is
// left to the callers. HttpError is thrown only when no answer could be had. The headers argument
// is a set of flags that selects the header lines. Each call opens and closes its own session, so
// no connection state passes from one request to the next.
WrapperProxmox::WrapperProxmoxImpl::Reply WrapperProxmox::WrapperProxmoxImpl::Request(const std::string& method,
                                                                                      const std::string& path,
                                                                                      int headers,
                                                                                      const std::string& body)
{
    // A transport in the settings replaces the network entirely. It gets the method, path and body
    // but not the header flags, so it cannot see which headers would have been sent.
    if (settings.transport) {
        auto [status, text] = settings.transport(method, path, body);
        return Reply{status, text};
    }
    WinHttpHandles h;
    std::wstring verb = FromUtf8(method);
    // GetLastError is evaluated while the exception is being built, before unwinding closes the
    // handles and could change the error value.
    if (!OpenRequest(h, settings, host, port, verb.c_str(), FromUtf8(path)))
        throw HttpError("cannot open a request for " + path + " (error " + std::to_string(GetLastError()) + ")");
    std::wstring lines;
    if (headers & Cookie)
        lines += L"Cookie: " + authCookie + L"\r\n";
    if (headers & Csrf)
        lines += L"CSRFPreventionToken: " + csrfToken + L"\r\n";
    if (headers & ContentType)
        lines += L"Content-Type: application/json\r\n";
    if (headers & Accept)
        lines += L"Accept: application/json\r\n";
    // WinHTTP takes a non-const pointer for the data but only reads it, which is why the const can
    // be cast away.
    void* data = body.empty() ? nullptr : const_cast<char*>(body.data());
    // The length -1 tells WinHTTP that the header text is null-terminated and is to be measured by
    // the call itself.
    if (!WinHttpSendRequest(h.request, lines.c_str(), DWORD(-1), data, DWORD(body.size()), DWORD(body.size()), 0) ||
        !WinHttpReceiveResponse(h.request, nullptr))
        throw HttpError("no answer to " + method + " " + path + " (error " + std::to_string(GetLastError()) + ")");
    Reply reply;
    DWORD length = sizeof reply.status;
    DWORD status = 0;
    WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &length,
                        nullptr);
    reply.status = status;
    ReadBody(h.request, &reply.body);
    return reply;
}

namespace {

// ": " and the message of a node's answer (its "message", else the texts of
// its "errors"), or "" when it has none.
std::string NodeMessage(const std::string& body)
{
    // Parsing with exceptions off gives a discarded value for a body that is no JSON, and the
    // is_object tests below then leave the message empty. This function can thus be called for an
    // error page as well.
    json j = json::parse(body, nullptr, false);
    std::string message;
    if (j.is_object() && j.contains("message") && j["message"].is_string())
        message = j["message"].get<std::string>();
    // The errors are appended behind a message when both exist: the message "bad input" with the
    // error vmid = "in use" gives ": bad input; vmid: in use".
    if (j.is_object() && j.contains("errors") && j["errors"].is_object())
        for (auto& [key, value] : j["errors"].items())
            if (value.is_string())
                message += (message.empty() ? "" : "; ") + key + ": " + value.get<std::string>();
    // Line ends at the close of the text are cut, so that the message fits into a one-line log
    // entry or error text.
    message.resize(support::trim_line_end(message).size());
    return message.empty() ? message : ": " + message;
}

// Unwraps the "data" member that the API puts around its results. It throws for a body that is no
// JSON or has no such member, so callers run it inside a try block. The result is a copy and
// outlives the parsed reply.
json DataOf(const std::string& body)
{
    json j = json::parse(body);
    if (!j.is_object() || !j.contains("data"))
        throw JsonError("reply without data");
    return j["data"];
}

} // namespace

// ------------------------------------------------------------------ login

bool WrapperProxmox::WrapperProxmoxImpl::Connect(const std::wstring& h, const std::wstring& u, const std::wstring& p)
{
    // Logs on with a form post, stores the ticket and token, and loads the inventory. On false,
    // connectFailure holds the reason in words. This request goes to WinHTTP directly and not
    // through Request, because it sends a form and needs the precise error code for FailureReason.
    report_error(LogLevel::Info, -1, "INFO: " PVE "Connect: Connect to Proxmox host");
    // "node", "node:port", "[v6]:port": the port of the address, else the settings' port.
    const auto address = support::ParseHostAddress(ToUtf8(h), settings.restPort);
    if (!address) {
        connectFailure = "the host address '" + ToUtf8(h) + "' is no host name or address with an optional :port";
        report_error(LogLevel::Error, -1, "ERROR: " PVE "Connect: %s", connectFailure.c_str());
        return false;
    }
    baseUrl = FromUtf8("https://" + address->Authority());
    host = FromUtf8(address->host);
    port = address->port;
    user = u;
    password = p;
    std::string form = "username=" + EncodeFormValue(ToUtf8(u)) + "&password=" + EncodeFormValue(ToUtf8(p)) +
                       "&realm=pam&new-format=1";
    std::string body;
    DWORD status = 0;
    connectFailure.clear();
    {
        // The block closes the log-on's handles before the reply is evaluated, since Refresh opens
        // a session of its own for each of its many requests.
        WinHttpHandles handles;
        bool answered =
            OpenRequest(handles, settings, host, port, L"POST", L"/api2/extjs/access/ticket") &&
            WinHttpSendRequest(handles.request,
                               L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n"
                               L"Connection: close\r\n",
                               DWORD(-1), form.data(), DWORD(form.size()), DWORD(form.size()), 0) &&
            WinHttpReceiveResponse(handles.request, nullptr);
        if (!answered) {
            // Overwrites the form text, which contains the password, on the failure path too. The
            // same is done after the block when an answer came.
            std::fill(form.begin(), form.end(), '\0');
            connectFailure = FailureReason(GetLastError());
            report_error(LogLevel::Error, -1, "ERROR: " PVE "Connect: %s", connectFailure.c_str());
            return false;
        }
        DWORD length = sizeof status;
        WinHttpQueryHeaders(handles.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status,
                            &length, nullptr);
        ReadBody(handles.request, &body);
    }
    std::fill(form.begin(), form.end(), '\0');
    // The body decides the log-on; one without a ticket is a refusal, whose
    // reason is the status and the host's message where it gives one.
    auto refusal = [&] {
        return (status != 200 ? "the host refused the log-on (HTTP " + std::to_string(status) + ")"
                              : std::string("the host's answer holds no log-on ticket")) +
               NodeMessage(body);
    };
    try {
        // A body that is not UTF-8 counts as empty.
        bool undecodable =
            FromUtf8(body).find(L'\uFFFD') != std::wstring::npos && body.find("\xEF\xBF\xBD") == std::string::npos;
        // FromUtf8 puts U+FFFD in place of bytes it cannot decode. Finding that character is proof
        // of bad bytes only when the body does not itself contain it, as EF BF BD; this is why
        // both texts are searched.
        json j = json::parse(undecodable ? std::string() : body, nullptr, false);
        if (j.is_discarded())
            throw JsonError("not JSON");
        if (!j.is_object() || !j.contains("data")) {
            connectFailure = refusal();
            report_error(LogLevel::Error, -1, "ERROR: " PVE "Connect: JSON response missing expected fields");
            return false;
        }
        const json& data = j["data"];
        // The cookie and token have to be stored before Refresh, whose requests already carry
        // them. at() throws when either is missing, and the catch below reports a refused log-on.
        authCookie = L"PVEAuthCookie=" + WideText(data.at("ticket"));
        csrfToken = WideText(data.at("CSRFPreventionToken"));
        Refresh();
        // Works only after Refresh, because it compares the node addresses that Refresh has just
        // filled in.
        MoveConnectedNodeFirst(host);
    } catch (const std::exception&) {
        connectFailure = refusal();
        report_error(LogLevel::Error, -1, "ERROR: " PVE "Connect: Failed to parse JSON response");
        report_error(LogLevel::Error, -1, "ERROR: " PVE "Connect: %s", connectFailure.c_str());
        return false;
    }
    report_error(LogLevel::Info, -1, "INFO: " PVE "Connect: Successfully connected to proxmox host");
    return true;
}

// ------------------------------------------------------------------ inventory

void WrapperProxmox::WrapperProxmoxImpl::Refresh()
{
    // The order matters: the version comes before BuildVM, which copies it into each node; storage
    // contents need the machines and storages from BuildVM; and disk slots can only be assigned to
    // disks that the storage contents have attached.
    ClearInventory();
    GetHostVersion();
    BuildVM();
    GetAllStorageContent();
    GetAllDiskInfo();
    for (Node& node : nodes)
        GetNodeAddress(node);
}

// Invalidates any pointer that CachedVM returned earlier. Code that calls Refresh has to copy what
// it still needs from a machine beforehand.
void WrapperProxmox::WrapperProxmoxImpl::ClearInventory()
{
    vms.clear();
    storages.clear();
    nodes.clear();
}

void WrapperProxmox::WrapperProxmoxImpl::GetHostVersion()
{
    report_error(LogLevel::Info, -1, "INFO: " PVE "GetHostVersion: Get proxmox host version info");
    try {
        Reply r = Request("GET", "/api2/json/version/", AllFour);
        // JsonText keeps the quotes, so a version 8.1 is stored as "8.1" with its quote
        // characters. When the request fails, the value from an earlier call stays.
        if (r.status == 200)
            version = JsonText(DataOf(r.body).at("version"));
    } catch (const std::exception&) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "GetHostVersion: Can not obtain the version of proxmox host");
    }
}

void WrapperProxmox::WrapperProxmoxImpl::BuildVM()
{
    vms.clear();
    report_error(LogLevel::Info, -1, "INFO: " PVE "BuildVM: Get virtual machines lists");
    try {
        Reply r = Request("GET", "/api2/json/cluster/resources", AllFour);
        if (r.status != 200)
            return;
        json data = DataOf(r.body);
        // One reply lists machines, storages and nodes together, told apart by "type". An entry
        // that cannot be read is logged and skipped, so a single odd entry does not cost the rest
        // of the inventory. Types that match none of the three are passed over.
        for (const json& item : data) {
            std::string type;
            try {
                // dump() yields the text with its quotes, which is why the type is searched for
                // and not compared for equality.
                type = item.at("type").dump();
            } catch (const std::exception&) {
                report_error(LogLevel::Info, -1, "INFO: " PVE "BuildVM: Irrelevant node type");
                continue;
            }
            if (type.find("qemu") != std::string::npos) {
                try {
                    VirtualMachine vm;
                    vm.vmid = Whole<int32_t>(item.at("vmid"));
                    // The cached name combines id and name, as in "100(web)". It is therefore not
                    // the name the node itself knows the machine by.
                    vm.name = Decimal(vm.vmid) + L"(" + WideText(item.at("name")) + L")";
                    vm.node = WideText(item.at("node"));
                    vm.status = WideText(item.at("status"));
                    vm.cores = Whole<int32_t>(item.at("maxcpu"));
                    // The node reports bytes and the cache holds MiB: 4294967296 / 1048576 = 4096.
                    // The division also brings any uint64_t value into the range of int64_t.
                    vm.memory = int64_t(Whole<uint64_t>(item.at("maxmem")) / 1048576);
                    vms.push_back(vm);
                } catch (const std::exception&) {
                    report_error(LogLevel::Info, -1, "INFO: " PVE "BuildVM: Can not parse the virtual machine info ");
                }
            } else if (type.find("storage") != std::string::npos) {
                try {
                    Storage s;
                    s.name = WideText(item.at("storage"));
                    s.node = WideText(item.at("node"));
                    // The free space is asked for separately for each storage. A storage whose
                    // status request is not answered with 200 is left out of the list, so nothing
                    // can later be created on it.
                    Reply st = Request("GET",
                                       "/api2/json/nodes/" + EncodeSegment(ToUtf8(s.node)) + "/storage/" +
                                           EncodeSegment(ToUtf8(s.name)) + "/status",
                                       Cookie | Csrf | Accept);
                    if (st.status == 200) {
                        s.avail = Whole<uint64_t>(DataOf(st.body).at("avail"));
                        storages.push_back(s);
                    }
                } catch (const std::exception&) {
                    report_error(LogLevel::Info, -1, "INFO: " PVE "BuildVM: Failed to fetch accurate storage info");
                }
            } else if (type.find("node") != std::string::npos) {
                try {
                    Node n;
                    n.name = WideText(item.at("node"));
                    n.version = version;
                    nodes.push_back(n);
                } catch (const std::exception&) {
                    report_error(LogLevel::Info, -1, "INFO: " PVE "BuildVM: Can not parse node info");
                }
            }
        }
    } catch (const std::exception&) {
        report_error(LogLevel::Error, -1,
                     "ERROR: " PVE "BuildVM: Can not retrieve the proxmox virtual machines or storage info");
    }
}

// Looks up the node's address in its own hosts file, fetched through the API. A node that has no
// fitting line keeps an empty address, and ConnectSSH then refuses it. Errors are swallowed, since
// the rest of the inventory is usable without an address.
void WrapperProxmox::WrapperProxmoxImpl::GetNodeAddress(Node& node)
{
    try {
        Reply r = Request("GET", "/api2/json/nodes/" + EncodeSegment(ToUtf8(node.name)) + "/hosts", AllFour);
        if (r.status != 200)
            return;
        // The hosts text itself, not its JSON form: the first line would
        // otherwise start with the quote character.
        std::wstring text = WideText(DataOf(r.body).at("data"));
        for (const std::wstring& line : Split(text, L"\n")) {
            if (line.find(node.name) == std::wstring::npos)
                continue;
            // The address is the text before the first blank. A line that separates the address by
            // a tab has the tab inside its first piece and is not used. When several lines fit,
            // the last one stays.
            std::vector<std::wstring> parts = Split(line, L" ");
            if (parts.size() >= 2 && parts[0].find(L'\t') == std::wstring::npos)
                node.address = parts[0];
        }
    } catch (const std::exception&) { }
}

void WrapperProxmox::WrapperProxmoxImpl::MoveConnectedNodeFirst(const std::wstring& h)
{
    // Exchanges the matching node with the first one, so the others are not shifted. Without a
    // match, for instance when the log-on used a name and not an address, the order stays as it
    // is. With no nodes the loop does not run, and nodes[0] is not touched.
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].address == h) {
            std::swap(nodes[0], nodes[i]);
            return;
        }
    }
}

void WrapperProxmox::WrapperProxmoxImpl::GetAllStorageContent()
{
    for (Storage& s : storages)
        GetStorageContent(s);
}

// Lists the volumes of one storage and attaches the raw and qcow ones to the cached machines that
// own them. The machines have to be in vms already: a volume whose machine is not cached is
// recorded with the storage but attached to nothing.
void WrapperProxmox::WrapperProxmoxImpl::GetStorageContent(Storage& storage)
{
    report_error(LogLevel::Info, -1, "INFO: " PVE "GetStorageContent: Get storage info lists");
    json data;
    try {
        Reply r = Request("GET",
                          "/api2/json/nodes/" + EncodeSegment(ToUtf8(storage.node)) + "/storage/" +
                              EncodeSegment(ToUtf8(storage.name)) + "/content",
                          AllFour);
        if (r.status != 200)
            return;
        data = DataOf(r.body);
        if (!data.is_array())
            return;
    } catch (const std::exception&) {
        return;
    }
    for (const json& item : data) {
        VirtualDisk disk;
        try {
            // An item that lacks a field (an ISO image or a template has no
            // VM id) is skipped; the items after it are still listed.
            disk.format = WideText(item.at("format"));
            disk.volid = WideText(item.at("volid"));
            disk.content = WideText(item.at("content"));
            disk.vmid = Whole<int32_t>(item.at("vmid"));
            // The size is read from its JSON text, and the whole text has to be consumed. A quoted
            // size, a fraction such as 1.5 or a number too large for the field makes the entry
            // count as unreadable.
            std::string size = item.at("size").dump();
            auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), disk.size);
            if (ec != std::errc() || end != size.data() + size.size())
                continue;
        } catch (const std::exception&) {
            continue;
        }
        // Stored before the path is fetched, so the copy in contents has an empty path and name.
        // The copies that go to the machines below have both when GetDiskPath succeeds.
        storage.contents.push_back(disk);
        GetDiskPath(disk, storage.node, storage);
        // Searching for "qcow" also accepts "qcow2". Volumes of other formats remain in the
        // storage's contents but are not attached as disks.
        if (disk.format.find(L"raw") == std::wstring::npos && disk.format.find(L"qcow") == std::wstring::npos)
            continue;
        disk.storage = storage.name;
        for (VirtualMachine& vm : vms) {
            if (vm.vmid != disk.vmid)
                continue;
            // The same volume can be met more than once, because a shared storage appears under
            // several nodes and IsVMReady lists a storage again. The volume id keeps a machine
            // from getting it twice.
            bool listed = std::any_of(vm.disks.begin(), vm.disks.end(),
                                      [&](const VirtualDisk& d) { return d.volid == disk.volid; });
            if (!listed)
                vm.disks.push_back(disk);
        }
    }
}

// Fills in the disk's path and file name. Any failure leaves both as they were, and the caller
// still attaches the disk.
void WrapperProxmox::WrapperProxmoxImpl::GetDiskPath(VirtualDisk& disk, const std::wstring& node,
                                                     const Storage& storage)
{
    report_error(LogLevel::Info, -1, "INFO: " PVE "GetDiskPath: Get storage info lists");
    try {
        Reply r = Request("GET",
                          "/api2/json/nodes/" + EncodeSegment(ToUtf8(node)) + "/storage/" +
                              EncodeSegment(ToUtf8(storage.name)) + "/content/" + EncodeSegment(ToUtf8(disk.volid)),
                          AllFour);
        if (r.status != 200)
            return;
        disk.path = WideText(DataOf(r.body).at("path"));
        // "/images/100/vm-100-disk-0.raw" gives the name "vm-100-disk-0.raw"; a path without a
        // slash is used whole.
        size_t slash = disk.path.rfind(L'/');
        disk.name = slash == std::wstring::npos ? disk.path : disk.path.substr(slash + 1);
    } catch (const std::exception&) { }
}

void WrapperProxmox::WrapperProxmoxImpl::GetAllDiskInfo()
{
    for (VirtualMachine& vm : vms)
        GetDiskInfo(vm);
}

// Reads the machine's configuration to complete the cached entry with firmware, system type, boot
// settings and the slot of each disk. It adds no disks: those come from GetStorageContent, which
// has to run first. Settings that the configuration lacks keep their earlier values.
void WrapperProxmox::WrapperProxmoxImpl::GetDiskInfo(VirtualMachine& vm)
{
    report_error(LogLevel::Info, -1, "INFO: " PVE "GetDiskInfo: Get disk information");
    try {
        Reply r = Request("GET",
                          "/api2/json/nodes/" + EncodeSegment(ToUtf8(vm.node)) + "/qemu/" + std::to_string(vm.vmid) +
                              "/config",
                          AllFour);
        if (r.status != 200)
            return;
        json data = DataOf(r.body);
        // The storages list a VM's volumes in an order of their own: each disk
        // gets the slot that holds it, and they are put in the order of their
        // slots (volumes in no slot last).
        std::map<std::wstring, std::string> slots;
        // The map is built from volume to slot, the reverse of the configuration, because the
        // disks below are looked up by volume id. For "scsi0" = "local-lvm:vm-100-disk-0,size=32G"
        // it holds "local-lvm:vm-100-disk-0" with the value "scsi0".
        for (auto& [key, value] : data.items()) {
            if (key == "bios")
                vm.firmware = firmwareByName.at(WideText(value));
            else if (key == "ostype")
                vm.ostype = WideText(value);
            else if (key == "boot" && value.is_string())
                vm.boot = WideText(value);
            else if (key == "bootdisk" && value.is_string())
                vm.bootdisk = WideText(value);
            else if (VMConverter::ProxmoxDiskSlot(key).bus != VMConverter::DiskBus::Unknown && value.is_string())
                slots[VolidOf(value.get<std::string>())] = key;
        }
        for (VirtualDisk& d : vm.disks)
            if (auto found = slots.find(d.volid); found != slots.end())
                d.slot = FromUtf8(found->second);
        // Compares the parsed parts of a slot, first the bus, then the controller, then the unit,
        // and not the slot's text.
        auto placeOf = [](const VirtualDisk& d) {
            const VMConverter::DiskSlot slot = VMConverter::ProxmoxDiskSlot(VMConverter::ToUtf8(d.slot));
            return std::make_tuple(slot.bus, slot.controller, slot.unit);
        };
        // A stable sort keeps disks of equal place, such as several volumes without a slot, in the
        // order the storages listed them.
        std::stable_sort(vm.disks.begin(), vm.disks.end(),
                         [&](const VirtualDisk& a, const VirtualDisk& b) { return placeOf(a) < placeOf(b); });
    } catch (const std::exception&) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "GetDiskInfo: can not get disk information");
    }
}

// Returns the configuration as JSON text, or an empty string for any failure. A text that is not
// empty is a JSON object that was just written by the library, so callers parse it again without
// further tests.
std::string WrapperProxmox::WrapperProxmoxImpl::ReadConfig(const std::wstring& node, int32_t vmid)
{
    try {
        Reply r = Request(
            "GET", "/api2/json/nodes/" + EncodeSegment(ToUtf8(node)) + "/qemu/" + std::to_string(vmid) + "/config",
            AllFour);
        if (r.status != 200)
            return {};
        json data = DataOf(r.body);
        return data.is_object() ? data.dump() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// Asks the node where a volume lies in its file system. An empty result covers every failure, so
// callers must not take it for a path or compare it with one that may be empty itself.
std::wstring WrapperProxmox::WrapperProxmoxImpl::VolumePath(const std::wstring& node, const std::wstring& volid)
{
    try {
        Reply r = Request("GET",
                          "/api2/json/nodes/" + EncodeSegment(ToUtf8(node)) + "/storage/" +
                              EncodeSegment(ToUtf8(StorageOf(volid))) + "/content/" + EncodeSegment(ToUtf8(volid)),
                          AllFour);
        if (r.status != 200)
            return {};
        return WideText(DataOf(r.body).at("path"));
    } catch (const std::exception&) {
        return {};
    }
}

// Sets the volume id and path of disks that the caller described only by index, by reading where
// the node has really put them. Disks whose slot or path cannot be found are left unchanged, so
// the caller has to check for a path.
void WrapperProxmox::WrapperProxmoxImpl::FillVMDisks(const std::shared_ptr<VirtualMachine>& vm)
{
    if (!vm)
        return;
    std::wstring node = vm->node;
    // The caller's object may lack the node; the cache then supplies it through the machine's id.
    if (node.empty()) {
        if (VirtualMachine* cached = CachedVM(vm->vmid))
            node = cached->node;
    }
    std::string config = ReadConfig(node, vm->vmid);
    if (config.empty())
        return;
    json data = json::parse(config);
    for (VirtualDisk& disk : vm->disks) {
        // Has to match the key that CreateVM builds for the same index, otherwise the disks of a
        // newly created machine are not found.
        std::string key = "scsi" + std::to_string(disk.index);
        if (!data.contains(key) || !data[key].is_string())
            continue;
        std::wstring volid = VolidOf(data[key].get<std::string>());
        std::wstring path = VolumePath(node, volid);
        // The id and path are set together or not at all, so a disk never ends up with a new id
        // beside an old path.
        if (!path.empty()) {
            disk.volid = volid;
            disk.path = path;
        }
    }
}

// The pointer leads into vms and holds only until that vector changes, by a push_back in IsVMReady
// or by any Refresh. Null means that the id is not cached.
VirtualMachine* WrapperProxmox::WrapperProxmoxImpl::CachedVM(int32_t vmid)
{
    VirtualMachine* found = nullptr;
    for (VirtualMachine& vm : vms)
        if (vm.vmid == vmid)
            found = &vm;
    return found;
}

// ------------------------------------------------------------------ creation

bool WrapperProxmox::WrapperProxmoxImpl::isEnoughSpace(const std::shared_ptr<VirtualMachine>& vm)
{
    // Compares the sum of the disk sizes with the free space recorded at the last inventory; no
    // new request is sent. A storage that is not in the cache counts as having no room.
    uint64_t sum = 0;
    for (const VirtualDisk& d : vm->disks) {
        char line[512];
        snprintf(line, sizeof line, "disk name %sdisk size = %f Gb", ToUtf8(d.storage).c_str(),
                 double(d.size) / 1073741824.0);
        report_error(LogLevel::Info, -1, "INFO: " PVE "isEnoughSpace: %s", line);
        sum += d.size;
    }
    // The storage of the VM's own node decides, not one of that name elsewhere.
    for (const Storage& s : storages) {
        report_error(LogLevel::Info, -1, "INFO: " PVE "isEnoughSpace::<lambda_1>::operator (): %s",
                     ToUtf8(s.name).c_str());
        if (s.name == vm->storage && s.node == vm->node) {
            report_error(LogLevel::Info, -1, "INFO: " PVE "isEnoughSpace: storage is found");
            // Strictly greater, so disks that would fill the storage to the last byte are refused.
            return s.avail > sum;
        }
    }
    return false;
}

// Posts the new machine and waits until the node reports it as ready. True means that IsVMReady
// has seen it and has added it to the cache. On false, createFailure holds the last reason, or is
// empty when a stop request came before anything failed.
bool WrapperProxmox::WrapperProxmoxImpl::CreateVM(const std::shared_ptr<VirtualMachine>& vm)
{
    const int attempts = 10;
    bool accepted = false; // a creation the node took: later attempts wait for it again
    createFailure.clear();
    for (int i = 1; i <= attempts; ++i) {
        if (stopRequested)
            return false;
        report_error(LogLevel::Info, -1, "INFO: " PVE "CreateVM: CreateVM attempt %d/%d", i, attempts);
        try {
            json body = json::object();
            body["vmid"] = vm->vmid;
            body["name"] = ToUtf8(vm->name);
            body["ostype"] = ToUtf8(vm->ostype);
            // find is used because operator[] would insert an empty name for an unknown index and
            // send that to the node.
            auto firmware = firmwareByIndex.find(vm->firmware);
            if (firmware == firmwareByIndex.end())
                throw std::out_of_range("invalid map<K, T> key");
            body["bios"] = ToUtf8(firmware->second);
            report_error(LogLevel::Info, -1, "INFO: " PVE "CreateVM: Set disks");
            for (const VirtualDisk& d : vm->disks) {
                std::string key = "scsi" + std::to_string(d.index);
                // Rounds up to whole GiB, since the size in this value counts in GiB: 1073741824
                // bytes give 1 and 1073741825 give 2. Rounding down would create a volume smaller
                // than the data meant for it.
                uint64_t gib = (d.size + 1073741823ull) / 1073741824ull;
                char size[64];
                snprintf(size, sizeof size, "%f", double(gib));
                // A storage "local-lvm" with 32 GiB in raw format gives
                // "local-lvm:32.000000,format=raw". A number in place of a volume name asks the
                // node to allocate a new volume.
                std::string value = ToUtf8(vm->storage) + ":" + size + ",format=" + ToUtf8(d.format);
                report_error(LogLevel::Info, -1, "INFO: " PVE "CreateVM: disk name %s, %s", key.c_str(), value.c_str());
                body[key] = value;
            }
            if (!isEnoughSpace(vm)) {
                report_error(LogLevel::Error, -1, "ERROR: " PVE "CreateVM: Not enough space");
                createFailure = "not enough space on storage " + ToUtf8(vm->storage);
                return false;
            }
            body["memory"] = uint64_t(vm->memory);
            body["cores"] = vm->cores;
            body["sockets"] = 1;
            body["net0"] = "virtio,bridge=vmbr0";
            body["onboot"] = 0;
            body["boot"] = "order=scsi0;scsi1";
            body["scsihw"] = "pvscsi";
            body["cpu"] = "host";
            body["machine"] = "q35";
            // Once the node has taken the creation, the request is not sent again: a second one
            // with the same id would be refused, although the machine is already being built.
            if (!accepted) {
                report_error(LogLevel::Info, -1, "INFO: " PVE "CreateVM: Sending request");
                Reply r = Request("POST", "/api2/json/nodes/" + EncodeSegment(ToUtf8(vm->node)) + "/qemu",
                                  Cookie | Csrf | ContentType, body.dump());
                report_error(LogLevel::Info, -1, "INFO: " PVE "CreateVM: Responce is received");
                if (r.status != 200) {
                    report_error(LogLevel::Error, -1, "ERROR: " PVE "CreateVM: Can not create virtual machine: %d, %s",
                                 int(r.status), r.body.c_str());
                    createFailure = "the node refused VM " + std::to_string(vm->vmid) + " (HTTP " +
                                    std::to_string(r.status) + ")" + NodeMessage(r.body);
                    // A refusal of the request itself is not retried: it
                    // would get the same answer.
                    if (r.status >= 400 && r.status < 500)
                        return false;
                    continue;
                }
                json reply = json::parse(r.body); // the reply must be JSON; its content is not used
                (void)reply;
                accepted = true;
            }
            // Taken anew in each attempt, so every further attempt gets the full waiting time
            // again.
            auto start = clock().Now();
            for (;;) {
                if (stopRequested)
                    return false;
                report_error(LogLevel::Info, -1, "INFO: " PVE "CreateVM: Waiting for VM creation.");
                // Sleeps on the stop signal and not for a fixed time, so that a stop request can
                // end the wait early. With a limit of 300 seconds the state is asked for every 30
                // seconds.
                clock().WaitEvent(stopSignal, std::chrono::seconds(waitLimitSeconds / 10));
                if (stopRequested)
                    return false;
                if (IsVMReady(vm))
                    return true;
                // Tested after IsVMReady, so a machine that becomes ready during the last wait
                // still counts. The break leaves the waiting loop only, and the outer loop goes on
                // with its next attempt.
                if (clock().Now() - start > std::chrono::seconds(waitLimitSeconds)) {
                    report_error(LogLevel::Error, -1,
                                 "ERROR: " PVE "CreateVM: Reached timeout for creating machine on the server.");
                    createFailure = "VM " + std::to_string(vm->vmid) + " did not appear on the node in time";
                    break;
                }
            }
        } catch (const HttpError& e) {
            // None of the handlers leaves the method: the error is kept as the latest reason and
            // the loop turns to its next attempt.
            report_error(LogLevel::Error, -1, "ERROR: " PVE "CreateVM: HTTP Exception: %s", e.what());
            createFailure = e.what();
        } catch (const json::exception& e) {
            report_error(LogLevel::Error, -1, "ERROR: " PVE "CreateVM: JSON Exception: %s", e.what());
            createFailure = std::string("the node's answer is not understood: ") + e.what();
        } catch (const std::exception& e) {
            report_error(LogLevel::Error, -1, "ERROR: " PVE "CreateVM: Standard Exception: %s", e.what());
            createFailure = e.what();
        } catch (...) {
            report_error(LogLevel::Error, -1,
                         "ERROR: " PVE "CreateVM: Unknown exception occurred while creating virtual machine.");
        }
    }
    return false;
}

// Checks once, without waiting, whether the machine exists and is complete, and on success brings
// it with its disks into the cache. An error while asking counts as "not ready yet", since
// CreateVM asks again.
bool WrapperProxmox::WrapperProxmoxImpl::IsVMReady(const std::shared_ptr<VirtualMachine>& vm)
{
    if (!vm) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "IsVMReady: IsVMReady: vmInfo is null.");
        return false;
    }
    const std::string node = ToUtf8(vm->node);
    const int id = vm->vmid;
    try {
        Reply r = Request("GET",
                          "/api2/json/nodes/" + EncodeSegment(node) + "/qemu/" + std::to_string(id) + "/status/current",
                          Cookie | Csrf);
        if (r.status != 200) {
            // The body is cut before it is logged, because CreateVM may repeat this check many
            // times and an error page can be long.
            std::string body = ToUtf8(TruncateBody(FromUtf8(r.body)));
            report_error(LogLevel::Error, -1,
                         "ERROR: " PVE "IsVMReady: IsVMReady: HTTP %u for VMId=%d node=%s. Body: %s", r.status, id,
                         node.c_str(), body.c_str());
            return false;
        }
        json j = json::parse(r.body);
        if (!j.is_object() || !j.contains("data")) {
            std::string text = ToUtf8(TruncateBody(FromUtf8(j.dump())));
            report_error(LogLevel::Error, -1,
                         "ERROR: " PVE "IsVMReady: IsVMReady: missing 'data' in JSON for VMId=%d node=%s. JSON: %s", id,
                         node.c_str(), text.c_str());
            return false;
        }
        const json& data = j["data"];
        if (!data.is_object() || !data.contains("status") || !data["status"].is_string()) {
            std::string text = ToUtf8(TruncateBody(FromUtf8(data.dump())));
            report_error(LogLevel::Error, -1,
                         "ERROR: " PVE "IsVMReady: IsVMReady: 'status' missing/invalid for VMId=%d node=%s. data: %s",
                         id, node.c_str(), text.c_str());
            return false;
        }
        std::string status = data["status"].get<std::string>();
        std::string lock = data.contains("lock") && data["lock"].is_string() ? data["lock"].get<std::string>() : "";
        // The node shows a machine before its creation has finished; the "create" lock marks that
        // phase. Using its disks before the lock is gone would work on volumes that are not
        // complete.
        if (status == "unknown" || lock == "create") {
            report_error(LogLevel::Warning, -1, "WARNING: " PVE "IsVMReady: VM status incorrect: %s", status.c_str());
            return false;
        }
        VirtualMachine ready;
        ready.vmid = id;
        ready.node = vm->node;
        ready.status = FromUtf8(status);
        if (data.contains("name") && data["name"].is_string())
            ready.name = Decimal(id) + L"(" + WideText(data["name"]) + L")";
        else
            ready.name = vm->name.empty() ? Decimal(id) : vm->name;
        // Cores and memory are extras: when a number is missing or out of range, the field keeps
        // its default and the machine still counts as ready.
        if (data.contains("maxcpu") && data["maxcpu"].is_number()) {
            try {
                ready.cores = Whole<int32_t>(data["maxcpu"]);
            } catch (const std::exception& e) {
                report_error(LogLevel::Error, -1,
                             "ERROR: " PVE "IsVMReady: IsVMReady: failed to parse maxcpu for VMId=%d node=%s: %s", id,
                             node.c_str(), e.what());
            }
        }
        if (data.contains("maxmem") && data["maxmem"].is_number()) {
            try {
                ready.memory = int64_t(Whole<uint64_t>(data["maxmem"]) / 1048576);
            } catch (const std::exception& e) {
                report_error(LogLevel::Error, -1,
                             "ERROR: " PVE "IsVMReady: IsVMReady: failed to parse maxmem for VMId=%d node=%s: %s", id,
                             node.c_str(), e.what());
            }
        }
        // The machine has to be in vms before the storage is listed below, because
        // GetStorageContent attaches volumes only to cached machines. The test prevents a second
        // entry with the same id.
        if (!CachedVM(id)) {
            vms.push_back(ready);
            report_error(LogLevel::Info, -1, "INFO: " PVE "IsVMReady: VM %d added to virtual machine list.", id);
        }
        for (Storage& s : storages) {
            if (s.name == vm->storage && s.node == vm->node) {
                report_error(LogLevel::Info, -1,
                             "INFO: " PVE "IsVMReady: Retrieving storage info for storage: %s (VMId=%d).",
                             ToUtf8(s.name).c_str(), id);
                GetStorageContent(s);
            }
        }
    } catch (const HttpError& e) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "IsVMReady: IsVMReady: HTTP exception for VMId=%d node=%s: %s",
                     id, node.c_str(), e.what());
        return false;
    } catch (const json::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "IsVMReady: IsVMReady: JSON exception for VMId=%d node=%s: %s",
                     id, node.c_str(), e.what());
        return false;
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "IsVMReady: IsVMReady: exception for VMId=%d node=%s: %s", id,
                     node.c_str(), e.what());
        return false;
    } catch (...) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "IsVMReady: IsVMReady: unknown error for VMId=%d node=%s.", id,
                     node.c_str());
        return false;
    }
    report_error(LogLevel::Info, -1, "INFO: " PVE "IsVMReady: Retrieving disk info for VM: %s.",
                 ToUtf8(vm->name).c_str());
    // This last step only adds slots and settings. Its failure is logged and does not change the
    // result, since the machine itself is known to exist by now.
    try {
        // Looked up again and not kept from before, because the push_back above may have moved the
        // elements of vms.
        if (VirtualMachine* cached = CachedVM(id))
            GetDiskInfo(*cached);
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1,
                     "ERROR: " PVE "IsVMReady: IsVMReady: GetDiskInfo threw for VMId=%d node=%s: %s", id, node.c_str(),
                     e.what());
    } catch (...) {
        report_error(LogLevel::Error, -1,
                     "ERROR: " PVE "IsVMReady: IsVMReady: unknown error in GetDiskInfo for VMId=%d node=%s.", id,
                     node.c_str());
    }
    return true;
}

// Adds a volume to an existing machine and returns its id and path through disk. The node chooses
// the volume's name, so the configuration is read again after the change and the slot's new value
// is taken. disk stays unchanged when the result is false. False after the post does not mean that
// the machine was left as it was.
bool WrapperProxmox::WrapperProxmoxImpl::AddDisk(const std::wstring& vmidText, const std::shared_ptr<VirtualDisk>& disk)
{
    // std::stoi throws for a text that does not begin with a number, and the exception goes on to
    // the caller.
    int32_t vmid = std::stoi(vmidText);
    VirtualMachine* found = CachedVM(vmid);
    if (!found || !disk)
        return false;
    // A copy, because Refresh below empties vms and leaves found dangling. It also preserves the
    // old disk list that the new volume is compared with.
    VirtualMachine before = *found;
    // The new disk takes the first IDE slot the VM's configuration leaves
    // free; the boot order changes only when it is the VM's only disk.
    std::string config = ReadConfig(before.node, vmid);
    if (config.empty())
        return false;
    json current = json::parse(config);
    bool hasDisk = false;
    // CD drives occupy disk slots as well but do not count as disks, so a machine with nothing but
    // a CD drive still gets its boot order set to the new disk.
    for (auto& [key, value] : current.items())
        if (IsDiskSlot(key) && value.is_string() && value.get<std::string>().find("media=cdrom") == std::string::npos)
            hasDisk = true;
    std::string key;
    // Any entry makes a slot taken, a CD drive included: with ide0 and ide2 in use, the new disk
    // goes to ide1. When all four are taken, key stays empty and nothing is sent.
    for (int slot = 0; slot < 4 && key.empty(); ++slot)
        if (!current.contains("ide" + std::to_string(slot)))
            key = "ide" + std::to_string(slot);
    if (key.empty())
        return false;
    // One GiB more than the whole GiB in the size, so the volume is larger than asked for in every
    // case: 10 GiB gives 11, and so does 10.5 GiB.
    std::string value =
        ToUtf8(disk->storage) + ":" + std::to_string((disk->size >> 30) + 1) + ",format=" + ToUtf8(disk->format);
    report_error(LogLevel::Info, -1, "INFO: " PVE "AddDisk: disk name %s, %s", key.c_str(), value.c_str());
    json body = json::object();
    body[key] = value;
    body["onboot"] = 0;
    if (!hasDisk)
        body["boot"] = "order=" + key;
    Reply r = Request(
        "POST", "/api2/json/nodes/" + EncodeSegment(ToUtf8(before.node)) + "/qemu/" + std::to_string(vmid) + "/config",
        AllFour, body.dump());
    if (r.status != 200)
        return false;
    Refresh();
    // The new file is the volume the node put in the new slot; a path that
    // belonged to the VM before is never handed out for writing.
    std::string after = ReadConfig(before.node, vmid);
    if (after.empty())
        return false;
    json updated = json::parse(after);
    if (!updated.contains(key) || !updated[key].is_string())
        return false;
    std::wstring volid = VolidOf(updated[key].get<std::string>());
    std::wstring path = VolumePath(before.node, volid);
    if (path.empty())
        return false;
    // Compares by path and by volume id, since either one alone would be enough to show that the
    // volume already held the machine's data.
    for (const VirtualDisk& old : before.disks)
        if (old.path == path || old.volid == volid)
            return false;
    disk->path = path;
    disk->volid = volid;
    return true;
}

// Finds the slot whose volume lies at the given path and has the node remove both. The slot is
// determined from the current configuration and not from the cache, because slots may have changed
// since the last Refresh.
bool WrapperProxmox::WrapperProxmoxImpl::RemoveDisk(const std::wstring& vmidText, const std::wstring& path)
{
    int32_t vmid = std::stoi(vmidText);
    VirtualMachine* found = CachedVM(vmid);
    // An empty path has to be refused here: VolumePath returns an empty text for a volume it
    // cannot resolve, and such a slot would otherwise match and be destroyed.
    if (!found || path.empty())
        return false;
    const std::wstring node = found->node;
    std::string config = ReadConfig(node, vmid);
    if (config.empty())
        return false;
    json current = json::parse(config);
    std::string key;
    // Each comparison costs a request to the node. The key.empty() test comes first and so ends
    // the requests once a slot has matched.
    for (auto& [slot, value] : current.items())
        if (key.empty() && IsDiskSlot(slot) && value.is_string() &&
            VolumePath(node, VolidOf(value.get<std::string>())) == path)
            key = slot;
    if (key.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "RemoveDisk: no slot of VM %d holds %s", int(vmid),
                     ToUtf8(path).c_str());
        return false;
    }
    report_error(LogLevel::Info, -1, "INFO: " PVE "RemoveDisk: disk name %s", key.c_str());
    // Unlinking with force both detaches the slot and destroys its volume.
    json body = json::object();
    body["idlist"] = key;
    body["force"] = 1;
    Reply r =
        Request("PUT", "/api2/json/nodes/" + EncodeSegment(ToUtf8(node)) + "/qemu/" + std::to_string(vmid) + "/unlink",
                AllFour, body.dump());
    if (r.status != 200) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "RemoveDisk: unlink %s answered %d", key.c_str(),
                     int(r.status));
        return false;
    }
    // The cached disks still include the removed one until the inventory is read again. Pointers
    // into vms, such as found, are no longer valid after this call.
    Refresh();
    return true;
}

// Deletes the machine together with its disks, including volumes that its configuration does not
// mention. On failure the reason goes only to the log, and the cache stays as it was.
bool WrapperProxmox::WrapperProxmoxImpl::RemoveVM(const std::wstring& node, int32_t vmid)
{
    try {
        Reply r = Request("DELETE",
                          "/api2/json/nodes/" + EncodeSegment(ToUtf8(node)) + "/qemu/" + std::to_string(vmid) +
                              "?purge=1&destroy-unreferenced-disks=1",
                          AllFour);
        if (r.status != 200) {
            report_error(LogLevel::Error, -1, "ERROR: " PVE "RemoveVM: VM %d answered %d", int(vmid), int(r.status));
            return false;
        }
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "RemoveVM: VM %d - %s", int(vmid), e.what());
        return false;
    }
    report_error(LogLevel::Info, -1, "INFO: " PVE "RemoveVM: VM %d removed", int(vmid));
    Refresh();
    return true;
}

// ------------------------------------------------------------------ SSH/SFTP

void WrapperProxmox::WrapperProxmoxImpl::CloseSSH(const char* reason)
{
    // The mutex is recursive because ConnectSSH, LoseWrites and StartRescan call this method while
    // they already hold it.
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    if (!ssh.IsOpen())
        return;
    // A peer that stopped answering is not asked to close anything.
    if (ssh.EndIfStalled())
        lane.Abort();
    // The remaining steps go from the inside out: the rescan and the SFTP file both run over the
    // session, so they have to end before it is disconnected.
    FinishRescan();
    lane.Close(reason);
    sftpFile.Close();
    ssh.Disconnect(reason);
    // A null sftp is the sign for "no file open" that Read, Write, Drain and SetFileSize test.
    sftp = nullptr;
}

// Opens one file on a node, after closing the session before it. On false, sshFailure holds the
// reason. For writing, a second connection is attempted at the same time, but its failure only
// makes the transfer use one connection and does not fail the call.
bool WrapperProxmox::WrapperProxmoxImpl::ConnectSSH(const std::wstring& path, const std::wstring& nodeName,
                                                    bool readOnly, bool keepExisting)
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    sshFailure.clear();
    const Node* node = nullptr;
    for (const Node& n : nodes)
        if (n.name == nodeName)
            node = &n;
    // The session goes to the address that GetNodeAddress found and not to the host given at
    // log-on, so a node without an address cannot be reached here even though the API works.
    if (!node || node->address.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "ConnectSSH: Node '%ls' not found", nodeName.c_str());
        sshFailure = "the node " + ToUtf8(nodeName) + " is not found";
        return false;
    }
    // One session at a time: an open one ends before the next begins.
    CloseSSH("Normal shutdown");
    const std::string address = ToUtf8(node->address);
    const std::string userName = ToUtf8(user);
    // A file to write gets its second connection, logged on at the same time.
    std::thread laneLogOn;
    dux_ssh::ConnectResult laneResult;
    // The secret and the settings are made into copies for the thread, while the address, user
    // name and result are used by reference. Those locals therefore have to live until the thread
    // is joined.
    if (!readOnly)
        laneLogOn = std::thread([&, secret = ToUtf8(password), laneSsh = laneSettings.value_or(settings.ssh)] {
            laneResult = lane.Connect(address, userName, secret, laneSsh);
        });
    dux_ssh::ConnectResult c = ssh.Connect(address, userName, ToUtf8(password), settings.ssh);
    // Whatever the first connection's outcome, the second's log-on ends
    // here; it is used only once the file is open.
    struct LaneLogOn {
        std::thread& thread;
        dux_ssh::SftpWriteLane& lane;
        bool keep = false;
        ~LaneLogOn()
        {
            // A std::thread that is destroyed while joinable ends the program, and the many early
            // returns below would do just that. This object is declared after the thread and the
            // result, so it is destroyed, and joins, before them.
            if (thread.joinable())
                thread.join();
            // Covers both a lane whose log-on failed and one that succeeded for a file that could
            // not be opened.
            if (!keep)
                lane.Close("Normal shutdown");
        }
    } laneEnd{laneLogOn, lane};
    const std::string where = " (SSH to " + address + " port " + std::to_string(settings.ssh.port) + ")";
    // The reason in words, kept for the disk's error text and logged.
    auto fail = [&](const std::string& reason) {
        sshFailure = reason;
        report_error(LogLevel::Error, -1, "ERROR: " PVE "ConnectSSH: %s", sshFailure.c_str());
        return false;
    };
    switch (c.step) {
    case dux_ssh::Step::Ok: break;
    case dux_ssh::Step::InitFailed:
        report_error(LogLevel::Error, -1, "ERROR: " PVE "ConnectSSH: %s", c.message.c_str());
        return fail(c.message + where);
    case dux_ssh::Step::DnsFailed:
        report_error(LogLevel::Error, -1, "ERROR: " PVE "ConnectSSH: DNS failed for %s", address.c_str());
        return fail("unknown host name" + where);
    case dux_ssh::Step::ConnectFailed:
        report_error(LogLevel::Error, -1, "ERROR: " PVE "ConnectSSH: TCP connect failed: WSA=%d", c.error);
        // The two most frequent causes get fixed wording, the same that FailureReason uses for
        // HTTPS, so that both channels report them alike.
        return fail((c.error == ECONNREFUSED ? std::string("refused connection")
                     : c.error == ETIMEDOUT  ? std::string("time-out")
                                             : c.message) +
                    where);
    case dux_ssh::Step::HandshakeFailed:
        report_error(LogLevel::Error, -1, "ERROR: " PVE "ConnectSSH: Handshake failed rc=%d: %.*s", c.error,
                     int(c.message.size()), c.message.c_str());
        return fail((c.error == LIBSSH2_ERROR_TIMEOUT ? "time-out: the SSH handshake was not answered ("
                                                      : "SSH handshake failed (") +
                    c.message + ")" + where);
    case dux_ssh::Step::HostKeyRejected:
        report_error(LogLevel::Error, -1, "ERROR: " PVE "ConnectSSH: Host key of %s is unknown or has changed",
                     address.c_str());
        return fail("host key rejected: it is unknown or has changed" + where);
    case dux_ssh::Step::AuthFailed:
        report_error(LogLevel::Error, -1, "ERROR: " PVE "ConnectSSH: Auth failed: %.*s", int(c.message.size()),
                     c.message.c_str());
        return fail("SSH authentication failed for " + userName + (c.message.empty() ? "" : ": " + c.message) + where);
    }
    const std::string file = ToUtf8(path);
    using dux_ssh::SftpFile;
    // keepExisting leaves out the truncate flag, so that a file can be opened again to go on
    // writing without losing its contents. Read access is included in both cases, which lets
    // written data be read back.
    uint32_t flags =
        readOnly ? SftpFile::kRead
                 : (keepExisting ? SftpFile::kRead | SftpFile::kWrite | SftpFile::kCreate
                                 : SftpFile::kRead | SftpFile::kWrite | SftpFile::kCreate | SftpFile::kTruncate);
    // Octal 0600 gives a newly created file read and write rights for its owner only.
    uint32_t mode = readOnly ? 0 : 0600;
    switch (sftpFile.Open(ssh.session(), file, flags, mode)) {
    case SftpFile::OpenStep::Ok: break;
    case SftpFile::OpenStep::NoSubsystem: {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "ConnectSSH: sftp_init failed");
        // The reason is copied before the session is disconnected, as the error text belongs to
        // state that the disconnect may change.
        const std::string reason = sftpFile.Error();
        ssh.Disconnect("SFTP init failed");
        return fail("the SFTP subsystem is not available" + (reason.empty() ? "" : ": " + reason) + where);
    }
    case SftpFile::OpenStep::OpenRefused: {
        // The session's own text is preferred; the SFTP error is used when that is empty, and a
        // placeholder when neither says anything.
        std::string message = ssh.LastErrorText();
        if (message.empty())
            message = sftpFile.Error().empty() ? "<no-msg>" : sftpFile.Error();
        report_error(LogLevel::Error, -1,
                     "ERROR: " PVE "ConnectSSH: sftp_open failed host=%s user=%s path=%s sftp_err=%lu session_msg=%.*s",
                     address.c_str(), userName.c_str(), file.c_str(), (unsigned long)sftpFile.Status(),
                     int(message.size()), message.c_str());
        ssh.EndIfStalled();
        ssh.Disconnect("sftp_open failed");
        return fail("SFTP refused to open " + file + ": " + message);
    }
    }
    sftp = &sftpFile;
    openFilePath = file;
    // A file begun afresh forgets earlier lost writes. One opened again with keepExisting does
    // not: its missing bytes are still missing, so Write and Drain go on refusing.
    if (!keepExisting)
        writeLost = false;
    if (laneLogOn.joinable()) {
        laneLogOn.join();
        // The lane opens the file only now, after the first connection has created or truncated
        // it. If either step fails, keep stays false, laneEnd closes the lane and Write sends
        // everything over the first connection.
        laneEnd.keep = laneResult.step == dux_ssh::Step::Ok && lane.Open(file);
        if (!laneEnd.keep)
            report_error(LogLevel::Info, -1, "INFO: " PVE "ConnectSSH: %s is written on one connection: %s",
                         file.c_str(),
                         (laneResult.step != dux_ssh::Step::Ok ? laneResult.message : lane.Error()).c_str());
    }
    return true;
}

// The remote transfers: SftpFile sends every request of a call at once and
// reads ahead while the reads follow one another; a write is answered later,
// so its failure shows at a later Write or at Drain.
int32_t WrapperProxmox::WrapperProxmoxImpl::Read(void* buffer, int32_t length, uint64_t offset)
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    // The lane's writes have to be answered first, because they travel on another connection and a
    // read could otherwise overtake them and return old bytes. This also means that a Read can
    // fail because of an earlier Write.
    if (!sftp || length < 0 || !DrainLane())
        return -1;
    int64_t n = sftpFile.Read(buffer, size_t(length), offset);
    if (n < 0) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "Read: Failed to read from remote file");
        sshFailure = "SFTP read of " + openFilePath + " failed: " + sftpFile.Error();
        report_error(LogLevel::Error, -1, "ERROR: " PVE "Read: %s", sshFailure.c_str());
        return -1;
    }
    return int32_t(n);
}

// Cuts the data at stripe borders and spreads the stripes over the two connections. A return of
// length means that the data was handed over, not that the node has stored it; only a successful
// Drain confirms that.
int32_t WrapperProxmox::WrapperProxmoxImpl::Write(const void* buffer, int32_t length, uint64_t offset)
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    if (!sftp || length < 0)
        return -1;
    // After a loss the file has a gap at an unknown place. Further writes are refused even over a
    // newly opened session, so that the gap cannot go unnoticed.
    if (writeLost) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "Write: Failed to write to remote file");
        report_error(LogLevel::Error, -1, "ERROR: " PVE "Write: an earlier write of this file was lost");
        return -1;
    }
    // Each stripe goes out on its own connection: the odd ones on the lane.
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint64_t done = 0; done < uint64_t(length);) {
        const uint64_t at = offset + done;
        // Ends each piece at the next stripe border. With a stripe of S bytes, a write of S bytes
        // at offset 1.5 S becomes S / 2 bytes in stripe 1 and S / 2 bytes in stripe 2.
        const uint64_t n = std::min<uint64_t>(uint64_t(length) - done, kLaneStripe - at % kLaneStripe);
        // The connection follows from the position in the file and not from the order of the
        // calls. While the lane is open, two writes to the same place thus take the same
        // connection and cannot overtake each other.
        const bool onLane = lane.IsOpen() && (at / kLaneStripe) % 2 == 1;
        if (onLane ? !lane.Post(bytes + done, n, at) : !sftpFile.Write(bytes + done, n, at)) {
            LoseWrites(onLane ? lane.Error() : sftpFile.Error());
            return -1;
        }
        done += n;
    }
    return length;
}

// The common end of any failed write: it records the reason, marks the file as incomplete and
// closes both connections. Afterwards sftp is null, so callers have to return at once and not
// touch the file again.
void WrapperProxmox::WrapperProxmoxImpl::LoseWrites(const std::string& reason)
{
    report_error(LogLevel::Error, -1, "ERROR: " PVE "Write: Failed to write to remote file");
    sshFailure = "SFTP write of " + openFilePath + " failed: " + reason;
    report_error(LogLevel::Error, -1, "ERROR: " PVE "Write: %s", sshFailure.c_str());
    writeLost = true;
    CloseSSH("Failed to write to remote file");
}

// Waits for the answers to the lane's writes; without an open lane there is nothing to wait for
// and the result is true. On false the session has already been closed by LoseWrites.
bool WrapperProxmox::WrapperProxmoxImpl::DrainLane()
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    if (!lane.IsOpen() || lane.Drain())
        return true;
    LoseWrites(lane.Error());
    return false;
}

// Confirms the writes of both connections. Callers need it before they treat a file as complete,
// since a failed write may not show before this point. It is also false when no file is open or an
// earlier write was lost.
bool WrapperProxmox::WrapperProxmoxImpl::Drain()
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    if (!sftp || writeLost || !DrainLane())
        return false;
    if (!sftpFile.Drain()) {
        LoseWrites(sftpFile.Error());
        return false;
    }
    return true;
}

bool WrapperProxmox::WrapperProxmoxImpl::SetFileSize(uint64_t size)
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    // All writes have to be settled before the size changes: one that arrived after a shrink would
    // make the file longer again.
    if (!sftp || !Drain())
        return false;
    if (!sftpFile.SetSize(size)) {
        sshFailure = "SFTP could not set the size of " + openFilePath + ": " + sftpFile.Error();
        report_error(LogLevel::Error, -1, "ERROR: " PVE "SetFileSize: %s", sshFailure.c_str());
        return false;
    }
    return true;
}

bool WrapperProxmox::WrapperProxmoxImpl::IsRegularFile()
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    dux_ssh::SftpFile::Attributes attributes;
    // False also stands for "could not be determined", such as no open file or a failed query, and
    // not only for a file of another kind.
    return sftp && DrainLane() && sftpFile.Stat(&attributes) && attributes.regular;
}

// Asks for a file by its path, which need not be the file that is open. size is set only on
// success. The lane is drained first, so that the size takes in what has been written through it.
bool WrapperProxmox::WrapperProxmoxImpl::GetFileSizeViaSSH(dux_ssh::SftpFile* session, const std::string& path,
                                                           uint64_t& size)
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    if (path.empty() || !session) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "GetFileSizeViaSSH: The file was not initialized properly");
        return false;
    }
    dux_ssh::SftpFile::Attributes attributes;
    if (!DrainLane() || !session->Stat(&attributes, path)) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "GetFileSizeViaSSH: Failed to get file attributes");
        return false;
    }
    // The size is an optional part of an SFTP reply, so a successful query may still come without
    // one.
    if (!attributes.hasSize) {
        report_error(LogLevel::Error, -1, "ERROR: " PVE "GetFileSizeViaSSH: File size information not available");
        return false;
    }
    size = attributes.size;
    return true;
}

// Starts the rescan and waits for its end. True says that the command was run, not that it
// succeeded, as FinishRescan does not pass on its exit status.
bool WrapperProxmox::WrapperProxmoxImpl::RescanVM(const std::wstring& vmid)
{
    if (!StartRescan(vmid))
        return false;
    FinishRescan();
    return true;
}

bool WrapperProxmox::WrapperProxmoxImpl::StartRescan(const std::wstring& vmid)
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    // There is room for one running command only, so an earlier rescan is collected before its
    // handle is overwritten.
    FinishRescan();
    // The id becomes part of a command line on the node, so nothing but digits is let through. An
    // empty id is refused as well.
    if (!AllDigits(vmid) || !ssh.IsOpen())
        return false;
    switch (ssh.ExecStart("qm rescan --vmid " + ToUtf8(vmid), &rescan)) {
    case dux_ssh::SshSession::ExecResult::Ran: return true;
    // A session that can no longer open a channel is of no further use and is closed, and the open
    // file with it.
    case dux_ssh::SshSession::ExecResult::NoChannel: CloseSSH("Normal Shutdown"); return false;
    case dux_ssh::SshSession::ExecResult::NotStarted: return false;
    }
    return false;
}

// Collects the output of a rescan begun by StartRescan and copies it to standard output. It does
// nothing when none is running, so it can be called at any time, and CloseSSH does so before it
// ends the session.
void WrapperProxmox::WrapperProxmoxImpl::FinishRescan()
{
    std::lock_guard<std::recursive_mutex> held(sessionLock);
    if (!rescan)
        return;
    std::string out;
    int status = 0;
    dux_ssh::SshSession::ExecFinish(rescan, &out, &status);
    // Cleared at once, so that a second call does not finish the same command again.
    rescan = nullptr;
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
}

} // namespace Proxmox
