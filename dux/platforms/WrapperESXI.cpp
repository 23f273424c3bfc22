// The ESXi session: connect, disconnect, the keep-alive, the property read,
// the response check, the task wait and the fault text.
#include "dux/platforms/WrapperESXI.h"

#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"
#include "support/HostAddress.h"

#include "dux/platforms/vim25/VimBindingProxy.h"
#include "soapH.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using VMConverter::FromUtf8;
using VMConverter::ToUtf8;

namespace {

// Result codes follow one rule here: 0 is success, a failed exchange gives its SOAP code cast to
// unsigned, and this value marks a failure found without one, such as a missing session or an
// incomplete reply.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// The index of the pinned thumbprint in the TLS context's extra data.
int pinIndex()
{
    // The index is reserved once per process, on first use, because connect and verifyPeer must
    // use the same slot to store and find the pin.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Gives the SHA-1 digest as upper-case hex pairs joined by colons: bytes 0x0A 0xFF become "0A:FF".
// A null certificate or a failed digest gives an empty string, which callers take as "no
// thumbprint".
std::string thumbprintOf(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!cert || !X509_digest(cert, EVP_sha1(), md, &len))
        return {};
    std::string out;
    // Room for the longest piece, a colon and two digits, with its terminator.
    char hex[4];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        out += hex;
    }
    return out;
}

// Touches ASCII letters only, so the result doesn't depend on the locale. The colons stay
// significant: a pin "aa:bb" matches "AA:BB", but "aabb" does not.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// With a pinned thumbprint the host's own certificate decides: it passes when
// its thumbprint is the pinned one, whatever the CA check said, and fails
// otherwise. Without one the CA check stands.
int verifyPeer(int ok, X509_STORE_CTX* store)
{
    // OpenSSL passes the callback only the store context. The connection is found through it, then
    // the TLS context, then the pin that connect attached there.
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* pinned =
        ssl ? static_cast<const std::string*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinIndex())) : nullptr;
    if (!pinned || pinned->empty())
        return ok;
    // Chain certificates above the host's pass; the host's is compared.
    if (X509_STORE_CTX_get_error_depth(store) > 0)
        return 1;
    // At depth 0 the current certificate is the host's own. If it can't be digested, its empty
    // thumbprint can't equal the pin, which is not empty here, so the check fails.
    const bool match = upper(thumbprintOf(X509_STORE_CTX_get_current_cert(store))) == upper(*pinned);
    // The CA check may already have stored an error. SSL_get_verify_result would still report it
    // after the handshake, so a match has to clear it.
    if (match)
        X509_STORE_CTX_set_error(store, X509_V_OK);
    return match ? 1 : 0;
}

} // namespace

EsxiSettings DefaultEsxiSettings()
{
    // An unset variable leaves the default in place. One that is set but empty gives an empty
    // string, which means the same as unset.
    EsxiSettings s;
    if (const char* ca = std::getenv("DUX_ESXI_CA_FILE"))
        s.caFile = ca;
    if (const char* tp = std::getenv("DUX_ESXI_THUMBPRINT"))
        s.thumbprint = tp;
    return s;
}

WrapperESXI::WrapperESXI() : WrapperESXI(DefaultEsxiSettings()) { }

WrapperESXI::WrapperESXI(const EsxiSettings& settings) : m_settings(settings)
{
    m_controllerNames = {
        {L"LsiLogicSAS", 0}, {L"LsiLogicParallel", 1}, {L"BusLogicParallel", 2}, {L"VMware ParaVirtual", 3}};
    // The two firmware maps are inverses and must change together: "efi" gives 1 here and 1 gives
    // "efi" below.
    m_firmwareCodes = {{"bios", 0}, {"efi", 1}};
    m_firmwareNames = {{0, "bios"}, {1, "efi"}};
}

// A session still open is logged out here, so destroying the object can block on the network for
// as long as the timeouts allow.
WrapperESXI::~WrapperESXI() { disconnect(); }

// Makes its own TLS context and connection, so it works without a session and leaves an open one
// alone. The pin plays no part: trusted reflects only the CA and host name checks, while the
// thumbprint is returned even for a certificate that fails them.
bool WrapperESXI::presentedCertificate(const std::wstring& hostText, std::string& thumbprint, bool& trusted) const
{
    // Both outputs are reset first, so every early return leaves them defined.
    thumbprint.clear();
    trusted = false;
    // The same reading of "host", "host:port", "[v6]:port" as connect's.
    const auto address = support::ParseHostAddress(ToUtf8(hostText), 443);
    if (!address)
        return false;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return false;
    if (m_settings.caFile.empty())
        SSL_CTX_set_default_verify_paths(ctx);
    else
        SSL_CTX_load_verify_locations(ctx, m_settings.caFile.c_str(), nullptr);
    // With this mode a client finishes the handshake even when verification fails. The outcome is
    // still recorded and read below, which is how an untrusted certificate can be shown to the
    // user.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // The TCP connection first, then the handshake over it: a host that
    // accepts the connection and never answers must not hold the caller, so
    // the handshake waits no longer than a reply may take.
    const std::string target = address->Authority();
    BIO* connection = BIO_new_connect(target.c_str());
    BIO* bio = nullptr;
    SSL* ssl = nullptr;
    bool done = false;
    int fd = -1;
    // The socket options need a descriptor, which exists only once the TCP connection is made.
    if (connection && BIO_do_connect(connection) == 1 && BIO_get_fd(connection, &fd) >= 0 && fd >= 0) {
        timeval send{m_settings.sendSeconds, 0}, receive{m_settings.receiveSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
        // The 1 selects the client side of TLS. If this fails, bio stays null and the connection
        // is freed on its own at the end.
        bio = BIO_new_ssl(ctx, 1);
    }
    if (bio) {
        // The TLS layer is put on top of the socket, so one BIO_free_all releases both. Clearing
        // connection keeps the later cleanup from freeing it twice.
        bio = BIO_push(bio, connection);
        connection = nullptr; // freed with the chain
        BIO_get_ssl(bio, &ssl);
        if (ssl) {
            // Sent in the handshake so that a server with several certificates can pick the one
            // for this name.
            SSL_set_tlsext_host_name(ssl, address->host.c_str());
            // Makes the host name part of verification: a certificate from a trusted CA but issued
            // for another name gives trusted = false.
            X509_VERIFY_PARAM_set1_host(SSL_get0_param(ssl), address->host.c_str(), 0);
        }
        if (ssl && BIO_do_handshake(bio) == 1) {
            // This call returns a counted reference, hence the X509_free below.
            if (X509* cert = SSL_get1_peer_certificate(ssl)) {
                thumbprint = thumbprintOf(cert);
                trusted = SSL_get_verify_result(ssl) == X509_V_OK;
                X509_free(cert);
                done = !thumbprint.empty();
            }
        }
        BIO_free_all(bio);
    }
    if (connection)
        BIO_free_all(connection);
    SSL_CTX_free(ctx);
    return done;
}

void WrapperESXI::setPhrase(const char* id) { m_lastError = Phrase(id); }

// Returns 0, the success value, so a caller that wants to report failure must return its own code.
uint32_t WrapperESXI::setLastError(const std::wstring& text)
{
    m_lastError = text;
    return 0;
}

// The object belongs to m_soap's managed memory: callers must not delete it, and it is gone after
// disconnect. m_soap must not be null.
ns1__ManagedObjectReference* WrapperESXI::newMor(const MorPair& pair)
{
    auto* mor = soap_new_ns1__ManagedObjectReference(m_soap);
    mor->type = pair.type;
    mor->__item = pair.value;
    return mor;
}

// Copies the strings, so the pair outlives the SOAP memory it came from. A null reference gives an
// empty pair, and RetrievePropertiesEx and Wait refuse a reference whose type is empty.
WrapperESXI::MorPair WrapperESXI::pairOf(const ns1__ManagedObjectReference* mor)
{
    return mor ? MorPair{mor->type, mor->__item} : MorPair{};
}

// gSOAP reads positive values as seconds, negative ones as microseconds and 0 as no limit, so the
// settings should stay positive.
void WrapperESXI::setTimeouts()
{
    m_soap->recv_timeout = m_settings.receiveSeconds;
    m_soap->send_timeout = m_settings.sendSeconds;
    m_soap->connect_timeout = m_settings.connectSeconds;
    m_soap->transfer_timeout = m_settings.transferSeconds;
}

// Works in a fixed order: SOAP context, TLS, proxy, service content, login, each step needing the
// ones before it. A failure returns at once and leaves what was built in place; the next connect
// or disconnect releases it.
uint32_t WrapperESXI::connect(const std::wstring& host, const std::wstring& user, const std::wstring& password)
{
    // Besides freeing the old context, this drops the old update version, which means nothing to a
    // new session.
    if (m_soap)
        disconnect();
    m_soap = vim25_new_context(m_settings.connectSeconds);
    if (!m_soap) {
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY");
        return kFail;
    }
    // Every exchange is bounded from the first one on.
    setTimeouts();
    // The host's certificate is verified against the CA file or the system's
    // roots, or pinned to the thumbprint the user confirmed.
    m_soap->fsslverify = verifyPeer;
    const char* caFile = m_settings.caFile.empty() ? nullptr : m_settings.caFile.c_str();
    // A pinned certificate stands for the host whatever name it carries.
    const unsigned short flags = SOAP_SSL_DEFAULT | (m_settings.thumbprint.empty() ? 0 : SOAP_SSL_SKIP_HOST_CHECK);
    int rc = soap_ssl_client_context(m_soap, flags, nullptr, nullptr, caFile, nullptr, nullptr);
    // Only a pointer to the member is stored, so m_settings must outlive the context. It has to be
    // in place before the first exchange, because verifyPeer reads it during that handshake.
    if (rc == 0 && m_soap->ctx)
        SSL_CTX_set_ex_data(m_soap->ctx, pinIndex(), &m_settings.thumbprint);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::connect: soap_ssl_client_context fail - %d", rc);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(rc);
    }
    // "host", "host:port", "[v6]:port" or a bare IPv6 address.
    const auto address = support::ParseHostAddress(ToUtf8(host), 443);
    // Text that can't be parsed as an address goes into the URL unchanged, and the first exchange
    // then reports the failure.
    m_url = "https://" + (address ? address->AuthorityAsGiven() : ToUtf8(host)) + "/sdk";
    DUX_LOG_INFO("INFO: WrapperESXI::connect: m_url - %s", m_url.c_str());
    delete m_proxy;
    m_proxy = new VimBindingProxy(m_soap, m_url.c_str());

    _ns1__RetrieveServiceContent request;
    // This is the API's fixed entry point, usable before login. Its reply names the session
    // manager and the property collector that later requests address.
    request._USCOREthis = newMor({"ServiceInstance", "ServiceInstance"});
    _ns1__RetrieveServiceContentResponse response;
    rc = m_proxy->RetrieveServiceContent(&request, response);
    if (rc != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::connect: m_proxy->RetrieveServiceContent fail - %d", rc);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(rc);
    }
    if (!response.returnval || !response.returnval->propertyCollector || !response.returnval->rootFolder) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::connect: responseRetrieveServiceContent.returnval is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return kFail;
    }
    // The content lives in m_soap's memory, so this pointer is valid only until disconnect, which
    // clears it.
    m_pServiceContent = response.returnval;

    _ns1__Login login;
    login._USCOREthis = m_pServiceContent->sessionManager;
    login.userName = ToUtf8(user);
    login.password = ToUtf8(password);
    std::string locale = "en-US";
    // The field holds a pointer, so the string must stay alive until Login returns.
    login.locale = &locale;
    _ns1__LoginResponse loginResponse;
    rc = m_proxy->Login(&login, loginResponse);
    // The password leaves no copy behind in this object.
    std::fill(login.password.begin(), login.password.end(), '\0');
    if (rc != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::connect: m_proxy->Login fail - %d", rc);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(rc);
    }
    if (!loginResponse.returnval) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::connect: responseLogin.returnval is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return kFail;
    }
    // The session key is a credential of its own: it is not logged.
    DUX_LOG_INFO("INFO: WrapperESXI::connect: fullName - %s", loginResponse.returnval->fullName.c_str());
    return 0;
}

// Can be called at any time, also twice or after a connect that failed halfway, as each part is
// released only if present. Logout comes first because it needs the proxy, the context and the
// service content.
void WrapperESXI::disconnect()
{
    if (m_proxy) {
        if (m_pServiceContent) {
            setTimeouts();
            _ns1__Logout request;
            request._USCOREthis = m_pServiceContent->sessionManager;
            _ns1__LogoutResponse response;
            int rc = m_proxy->Logout(&request, response);
            // A failed logout doesn't stop the cleanup, but its fault text replaces the last
            // error.
            if (rc != SOAP_OK) {
                DUX_LOG_WARNING("WARNING: WrapperESXI::disconnect: m_proxy->Logout fail - %d", rc);
                getErrorFromSOAP(m_soap, m_lastError);
            }
        }
        delete m_proxy;
        m_proxy = nullptr;
    }
    if (m_soap) {
        // The order matters: managed C++ objects first, then the remaining deserialised data, then
        // the context itself. References from newMor and data from responses are invalid
        // afterwards.
        soap_destroy(m_soap);
        soap_end(m_soap);
        soap_free(m_soap);
        m_soap = nullptr;
    }
    m_url.clear();
    m_pServiceContent = nullptr;
    m_updateVersion.clear();
}

// Asks the property collector for changes since m_updateVersion and keeps only the new version;
// the changes themselves are dropped. Wait advances the same version, so the two must not overlap.
// With nothing to report, a pass can last about waitSeconds.
uint32_t WrapperESXI::performUpdates()
{
    if (!m_proxy || !m_pServiceContent)
        return kFail;
    try {
        setTimeouts();
        _ns1__WaitForUpdatesEx request;
        request._USCOREthis = m_pServiceContent->propertyCollector;
        std::string version = m_updateVersion;
        request.version = &version;
        _ns1__WaitForUpdatesExResponse response;
        int rc =
            m_proxy->WaitForUpdatesWithOptions(&request, m_settings.waitSeconds, m_settings.receiveSeconds, response);
        // An empty answer carries no version, so the next pass asks from the same point again.
        if (rc == SOAP_OK && response.returnval)
            m_updateVersion = response.returnval->version;
        return uint32_t(rc);
    } catch (...) {
        // An exception becomes a failure code, so none leaves a keep-alive pass.
        return kFail;
    }
}

// Writes the fault to the caller's text rather than to m_lastError, so Wait can look at it before
// deciding what to keep. A null soap leaves the text untouched; a context without an error empties
// it.
void WrapperESXI::getErrorFromSOAP(struct soap* soap, std::wstring& text)
{
    if (!soap) {
        DUX_LOG_ERROR("ERROR: getErrorFromSOAP: soap is null");
        return;
    }
    char buffer[1024] = {};
    if (soap->error != SOAP_OK)
        soap_sprint_fault(soap, buffer, sizeof buffer);
    text = FromUtf8(buffer);
    // The fault string between the quotes of its line of the printed fault.
    const size_t open = text.find(L"\n\"");
    // Both offsets skip the newline and the opening quote. In F\n"Bad"\nD open is 1 and close is
    // 6, so three characters from position 3 are kept: Bad. If either mark is missing, the whole
    // printed fault stays.
    const size_t close = open == std::wstring::npos ? open : text.find(L"\"\n", open + 2);
    if (open != std::wstring::npos && close != std::wstring::npos)
        text = text.substr(open + 2, close - open - 2);
    DUX_LOG_ERROR("ERROR: getErrorFromSOAP: soap_sprint_fault - %s", buffer);
}

// Builds a filter of one object and one property set without traversal, so only the named object
// is read. SOAP success says nothing about what came back; IsValidResponse checks that. The
// response data lives in m_soap's memory.
uint32_t WrapperESXI::RetrievePropertiesEx(const ns1__ManagedObjectReference* mor,
                                           const std::vector<std::string>& paths,
                                           _ns1__RetrievePropertiesExResponse& response)
{
    // A missing session is refused here too, under the same message as a bad reference.
    if (!mor || mor->type.empty() || !m_proxy || !m_pServiceContent) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::RetrievePropertiesEx: in mor is fail");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    auto* prop = soap_new_ns1__PropertySpec(m_soap);
    prop->type = mor->type;
    prop->pathSet = paths;
    auto* obj = soap_new_ns1__ObjectSpec(m_soap);
    obj->obj = newMor(pairOf(mor));
    auto* spec = soap_new_ns1__PropertyFilterSpec(m_soap);
    spec->propSet.push_back(prop);
    spec->objectSet.push_back(obj);
    _ns1__RetrievePropertiesEx request;
    request._USCOREthis = m_pServiceContent->propertyCollector;
    request.specSet.push_back(spec);
    request.options = soap_new_ns1__RetrieveOptions(m_soap);
    // Counted before the call, so failed reads count as well.
    ++m_exchanges;
    int rc = m_proxy->RetrievePropertiesEx(&request, response);
    if (rc != SOAP_OK) {
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(rc);
    }
    return 0;
}

// Checks for exactly one object with one non-null property of the expected type, after which a
// caller can cast the value to that type. The tests run from the outside in, each guarding the
// next access. An object without the property has an empty set and fails. A null result fails
// without a log line.
bool WrapperESXI::IsValidResponse(const _ns1__RetrievePropertiesExResponse& response, int typeId)
{
    const ns1__RetrieveResult* result = response.returnval;
    if (result && result->objects.size() == 1 && result->objects[0] && result->objects[0]->propSet.size() == 1 &&
        result->objects[0]->propSet[0] && result->objects[0]->propSet[0]->val &&
        result->objects[0]->propSet[0]->val->soap_type() == typeId)
        return true;
    if (result) {
        for (size_t i = 0; i < result->objects.size(); ++i) {
            DUX_LOG_WARNING("WARNING: WrapperESXI::IsValidResponse: object id - %d", int(i));
            if (!result->objects[i])
                continue;
            const auto& props = result->objects[i]->propSet;
            for (size_t j = 0; j < props.size(); ++j)
                DUX_LOG_WARNING("WARNING: WrapperESXI::IsValidResponse: propSet id - %d, type - %ld", int(j),
                                props[j] && props[j]->val ? long(props[j]->val->soap_type()) : 0L);
        }
    }
    return false;
}

// Registers a filter on the task's info, follows its updates until the task leaves the queued and
// running states, then removes the filter. Callers must check both outcomes: the return value is
// the code of the last exchange, so a task that ended in error can give 0 with success false.
uint32_t WrapperESXI::Wait(const ns1__ManagedObjectReference* task, bool& success, xsd__anyType** result)
{
    success = false;
    if (result)
        *result = nullptr;
    if (!task || task->type.empty() || !m_proxy || !m_pServiceContent) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::Wait: in mor is fail");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    setTimeouts();
    auto* prop = soap_new_ns1__PropertySpec(m_soap);
    prop->type = task->type;
    prop->pathSet.push_back("info");
    auto* obj = soap_new_ns1__ObjectSpec(m_soap);
    obj->obj = newMor(pairOf(task));
    _ns1__CreateFilter create;
    create._USCOREthis = m_pServiceContent->propertyCollector;
    create.spec = soap_new_ns1__PropertyFilterSpec(m_soap);
    create.spec->propSet.push_back(prop);
    create.spec->objectSet.push_back(obj);
    // After the first full "info", changes may arrive as single parts such as "info.state" or
    // "info.progress", which is why the loop below handles both forms.
    create.partialUpdates = true;
    _ns1__CreateFilterResponse created;
    int rc = m_proxy->CreateFilter(&create, created);
    if (rc != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::Wait: m_proxy->CreateFilter fail - %d", rc);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(rc);
    }
    if (!created.returnval) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::Wait: responseCreateFilter.returnval is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return kFail;
    }
    // An update reply can cover other filters of the session, so the loop uses this identifier to
    // pick out its own.
    const std::string filter = created.returnval->__item;
    // Only these two result types are handed out; a result of another type reaches the caller as
    // null.
    auto isResult = [](xsd__anyType* v) {
        return v && (v->soap_type() == SOAP_TYPE_ns1__ManagedObjectReference ||
                     v->soap_type() == SOAP_TYPE_ns1__HostDatastoreBrowserSearchResults);
    };
    // A steady clock keeps the limit right when the system time is changed.
    const auto start = std::chrono::steady_clock::now();
    // A queued task runs later: the wait goes on while it is queued or running.
    ns1__TaskInfoState state = ns1__TaskInfoState__running;
    while (state == ns1__TaskInfoState__running || state == ns1__TaskInfoState__queued) {
        // The limit is tested only between waits, so it can be overrun by about one wait: by
        // default a check at 21590 s passes and the next comes near 21610 s. Giving up ends only
        // the waiting; no request to cancel the task is sent.
        if (m_settings.taskLimitSeconds > 0 &&
            std::chrono::steady_clock::now() - start > std::chrono::seconds(m_settings.taskLimitSeconds)) {
            DUX_LOG_ERROR("ERROR: WrapperESXI::Wait: the task did not end within %d s", m_settings.taskLimitSeconds);
            setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
            break;
        }
        _ns1__WaitForUpdatesEx request;
        request._USCOREthis = m_pServiceContent->propertyCollector;
        std::string version = m_updateVersion;
        request.version = &version;
        _ns1__WaitForUpdatesExResponse response;
        rc = m_proxy->WaitForUpdatesWithOptions(&request, m_settings.waitSeconds, m_settings.receiveSeconds, response);
        // Leaves the loop with the state still queued or running, so success is false and the
        // filter is still removed below.
        if (rc != SOAP_OK) {
            DUX_LOG_ERROR("ERROR: WrapperESXI::Wait: m_proxy->WaitForUpdatesEx fail - %d", rc);
            getErrorFromSOAP(m_soap, m_lastError);
            break;
        }
        // No answer within the wait time: nothing changed, wait again.
        if (!response.returnval)
            continue;
        // Without this step the next request would ask again for changes already received.
        m_updateVersion = response.returnval->version;
        for (ns1__PropertyFilterUpdate* fu : response.returnval->filterSet) {
            if (!fu || !fu->filter || fu->filter->__item != filter)
                continue;
            for (ns1__ObjectUpdate* ou : fu->objectSet) {
                if (!ou || !ou->obj || ou->obj->__item != task->__item)
                    continue;
                // The state is tested again only after the whole reply has been read, so a result
                // or error listed after the final state is still picked up.
                for (ns1__PropertyChange* pc : ou->changeSet) {
                    if (!pc || !pc->val)
                        continue;
                    const int type = pc->val->soap_type();
                    if (pc->name == "info" && type == SOAP_TYPE_ns1__TaskInfo) {
                        auto* info = static_cast<ns1__TaskInfo*>(pc->val);
                        state = info->state;
                        // The result stays in m_soap's memory and must be used before disconnect.
                        if (state == ns1__TaskInfoState__success && result)
                            *result = isResult(info->result) ? info->result : nullptr;
                        if (state == ns1__TaskInfoState__error && info->error && info->error->localizedMessage)
                            m_lastError = FromUtf8(*info->error->localizedMessage);
                    } else if (pc->name == "info.result") {
                        // This part can arrive before the state does, so it is stored without a
                        // state check. A caller should use it only when success is true.
                        if (result)
                            *result = isResult(pc->val) ? pc->val : nullptr;
                    } else if (pc->name == "info.state" && type == SOAP_TYPE_ns1__TaskInfoState_) {
                        // A value sent as a general type arrives in a wrapper class whose __item
                        // holds the enumeration.
                        state = static_cast<ns1__TaskInfoState_*>(pc->val)->__item;
                    } else if (pc->name == "info.progress" && type == SOAP_TYPE_xsd__int_) {
                        DUX_LOG_INFO("INFO: WrapperESXI::Wait: Progress - %d",
                                     static_cast<xsd__int_*>(pc->val)->__item);
                    } else if (pc->name == "info.error" && type == SOAP_TYPE_ns1__LocalizedMethodFault) {
                        auto* fault = static_cast<ns1__LocalizedMethodFault*>(pc->val);
                        if (fault->localizedMessage)
                            m_lastError = FromUtf8(*fault->localizedMessage);
                    }
                }
            }
        }
    }
    // Leaving the loop by the time limit or a failed exchange keeps the earlier state, so neither
    // counts as success.
    success = state == ns1__TaskInfoState__success;
    _ns1__DestroyPropertyFilter destroy;
    // Every way out of the loop passes here. A filter left behind would stay in the session and go
    // on adding its updates to later replies.
    destroy._USCOREthis = created.returnval;
    _ns1__DestroyPropertyFilterResponse destroyed;
    rc = m_proxy->DestroyPropertyFilter(&destroy, destroyed);
    if (rc != SOAP_OK) {
        std::wstring text;
        getErrorFromSOAP(m_soap, text);
        // A failed task's own message tells the user more than a failed cleanup, so the cleanup
        // fault replaces it only if the task succeeded or no text was set.
        if (success || m_lastError.empty())
            m_lastError = text;
    }
    return uint32_t(rc);
}
