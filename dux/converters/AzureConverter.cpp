/*
 * Lists a subscription's resource groups, storage accounts, interfaces and VMs, and turns disk
 * blobs into managed disks and VMs, waiting for the end of each AzureRest call. Connection gets a
 * token and starts a thread that renews it; the subscription's scope has to be set before the
 * methods that list or create inside it. One recursive mutex guards token and scope and is held
 * for a whole sequence of requests, so a renewal falls between sequences. A request that makes a
 * method fail leaves its text in m_lastError for GetLastError. Long operations are polled until
 * success, failure or a deadline.
 */
#include "dux/converters/AzureConverter.h"

#include "dux/kit/DiskSlots.h"

#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <cpprest/http_msg.h>

#include "support/HostAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <random>

namespace VMConverter {

using AzureRest::AzureResult;

namespace {

// Turns an exception's text into a wide string, one character for each byte, without decoding
// UTF-8. The text has to be non-null and end in a zero byte.
std::wstring Widen(const char* text)
{
    std::wstring out;
    // The step through unsigned char keeps a byte above 127 from being sign-extended where char is
    // signed: 0xE9 becomes character 0xE9, not a huge or negative value.
    for (const char* p = text; *p; ++p)
        out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}

} // namespace

// Opens no connection. Pauses, deadlines and the wait of the renewal thread go through the given
// clock, so whoever supplies it decides how time passes.
AzureConverter::AzureConverter(Clock& clock, TokenRenewal renewal, AzurePolling polling)
    : m_clock(clock), m_renewal(renewal), m_polling(polling)
{ }

// A std::thread destroyed while still joinable ends the process, so the renewal thread is joined
// before the members go.
AzureConverter::~AzureConverter() { StopTokenThread(); }

// Ends the renewal thread and waits for it. The caller must not hold m_apiMutex: the thread may be
// about to lock it for a renewal, and the join would then wait forever. A renewal already under
// way is waited for.
void AzureConverter::StopTokenThread()
{
    // A thread that has ended by itself is still joinable and takes the full path below; its join
    // returns at once.
    if (!m_tokenThread.joinable())
        return;
    m_stopEvent.Set();
    m_tokenThread.join();
    // Reset only after the join: earlier, the thread could miss the stop; left set, the event
    // would end the next connection's thread at its first wait.
    m_stopEvent.Reset();
}

// Returns a copy made under the lock, because the renewal thread may replace the token at any
// moment. The mutex is recursive, so a method that already holds it may call this too.
std::wstring AzureConverter::TokenText() const
{
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    return m_token;
}

// Runs the operation and turns whatever it throws into false, a log line and errorText. True only
// means that nothing was thrown: the HTTP status still has to be checked by the caller. errorText
// keeps its old content on success.
bool AzureConverter::TRY_CATCH(const char* label, std::wstring& errorText, const std::function<void()>& operation)
{
    try {
        operation();
        return true;
    } catch (const web::http::http_exception& e) {
        // This handler has to stand before the one for std::exception, the base class of
        // http_exception, which would otherwise catch it first.
        report_error(LogLevel::Error, -1, "ERROR: TRY_CATCH: HTTP %s - %s", label, e.what());
        errorText = Widen(e.what());
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: TRY_CATCH: Exception %s - %s", label, e.what());
        errorText = Widen(e.what());
    } catch (...) {
        report_error(LogLevel::Error, -1, "ERROR: TRY_CATCH: %s - Unknown error", label);
        errorText = Phrase("IDS_IMAGE_CONVERTER_ERROR_UNKNOWN");
    }
    return false;
}

// One request from start to verdict: runs it, waits, and accepts either of the two statuses in
// accept. On failure m_lastError holds the exception's text or the service's message. label names
// the request when it throws; reportLabel, if given, replaces it in the log line for a refused
// status.
bool AzureConverter::Call(const char* method, const char* label, Accept accept,
                          const std::function<pplx::task<void>(AzureResult*)>& start, const char* reportLabel)
{
    AzureResult result;
    // The wait inside the guarded operation does two things: errors of the task are rethrown here,
    // where they are caught, and result as well as the variables captured by start stay alive
    // until the task has finished with them.
    if (!TRY_CATCH(label, m_lastError, [&] { start(&result).wait(); }))
        return false;
    if (result.status != accept.first && result.status != accept.second) {
        ReportFailed(LogLevel::Error, method, reportLabel ? reportLabel : label, result);
        m_lastError = result.message;
        return false;
    }
    return true;
}

// Polls until state reads "Succeeded". state is a reference to the very string that poll updates,
// so each round tests what the last poll wrote. If the creating request already answered
// "Succeeded", no poll is made. A poll that returns false ends the wait at once and is expected to
// have set m_lastError.
bool AzureConverter::WaitSucceeded(const char* method, const std::wstring& state, const std::function<bool()>& poll)
{
    // The deadline is tested only between polls and the first poll comes without a pause. With a
    // limit of 10 s, a pause of 5 s and instant answers, polls run at 0, 5 and 10 s; the test
    // after the third one gives up.
    const Clock::TimePoint deadline = m_clock.Now() + m_polling.limit;
    for (bool first = true;; first = false) {
        if (state == L"Succeeded")
            return true;
        if (state == L"Failed" || state == L"Canceled") {
            report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::%s: provisioningState - %s", method,
                         ToUtf8(state).c_str());
            // A poll may already have stored the service's own message, as the one in ImportDisk
            // does; the general text fills in only when there is none. This relies on the public
            // methods clearing m_lastError when they begin.
            if (m_lastError.empty())
                m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_ASYNC");
            return false;
        }
        // States other than the three above, the empty one included, count as still in progress.
        if (!first) {
            if (m_clock.Now() >= deadline) {
                report_error(LogLevel::Error, -1,
                             "ERROR: VMConverter::AzureConverter::%s: provisioning not finished in %lld s", method,
                             static_cast<long long>(m_polling.limit.count() / 1000));
                m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_ASYNC");
                return false;
            }
            m_clock.Sleep(m_polling.pause);
        }
        if (!poll())
            return false;
    }
}

// Writes the main error on one line and each entry of result.details on a line of its own. It only
// logs; setting m_lastError is left to the caller, as several callers go on after a warning.
void AzureConverter::ReportFailed(int level, const char* method, const char* label, const AzureResult& result)
{
    const char* word = level == LogLevel::Error ? "ERROR" : "WARNING";
    report_error(level, -1, "%s: VMConverter::AzureConverter::%s: %s Status code: %d Error code: %s Message: %s", word,
                 method, label, result.status, ToUtf8(result.code).c_str(), ToUtf8(result.message).c_str());
    for (const auto& [code, message] : result.details)
        report_error(level, -1, "%s: VMConverter::AzureConverter::%s: Error code: %s Message: %s", word, method,
                     ToUtf8(code).c_str(), ToUtf8(message).c_str());
}

// Gets the first token synchronously, so that wrong credentials show up here and not later in the
// thread. It refuses to run over an existing connection: Disconnection or Reconnect has to come
// first.
bool AzureConverter::Connection(const std::shared_ptr<Connect>& inConnectInfo)
{
    m_lastError.clear();
    if (!TokenText().empty()) {
        report_error(LogLevel::Warning, -1, "WARNING: VMConverter::AzureConverter::Connection: Is Connect");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_CONNECT_ALREADY");
        return false;
    }
    // The type test is what makes the static cast below valid. It also covers a null pointer, with
    // which Reconnect arrives here if there was never a connection.
    if (!inConnectInfo || inConnectInfo->getType() != AZURE) {
        report_error(LogLevel::Warning, -1,
                     "WARNING: VMConverter::AzureConverter::Connection: inConnectInfo->getType() not AZURE");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    // Stored before the credentials are tried, so after a failed attempt GetConnectInfo still
    // returns them and Reconnect can try them again.
    m_connectInfo = std::static_pointer_cast<ConnectAzure>(inConnectInfo);
    // A thread that ended by itself (a rejected or failed renewal) is joined
    // before the token is written again.
    StopTokenThread();

    AzureResult result;
    int32_t lifetime = 0;
    std::wstring token;
    // The request runs without the mutex: no renewal thread exists at this point, and the token is
    // written under the lock only once the answer is known.
    const bool ran = TRY_CATCH("GetToken", m_lastError, [&] {
        AzureRest::GetToken(m_connectInfo->m_tenantId, m_connectInfo->m_clientId, m_connectInfo->m_clientSecret, &token,
                            &lifetime, &result)
            .wait();
    });
    if (!ran)
        return false;
    if (result.status != 200) {
        ReportFailed(LogLevel::Error, "Connection", "GetToken", result);
        m_lastError = result.message;
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
        m_token = token;
    }
    // The thread gets a raw pointer to these parameters and writes the new lifetime into them, so
    // the converter has to own them until the thread is joined. Replacing them here is possible
    // because StopTokenThread has already run.
    m_tokenThreadParams = std::make_unique<TokenThreadParams>(TokenThreadParams{
        m_connectInfo->m_tenantId, m_connectInfo->m_clientId, m_connectInfo->m_clientSecret, lifetime});
    // Started after the token is stored, so the thread only ever replaces a token. Assigning to a
    // std::thread that is still joinable would end the process, another reason for the earlier
    // join.
    m_tokenThread = std::thread(&AzureConverter::ThreadProc, this, m_tokenThreadParams.get());
    return !token.empty();
}

// Returns whether there was a token to drop, so a second call in a row gives false without being
// an error.
bool AzureConverter::Disconnection()
{
    m_lastError.clear();
    // Has to come before the lock, which the thread may need in order to finish. It also comes
    // before the clearing, as a renewal still under way could otherwise store a new token
    // afterwards.
    StopTokenThread();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    const bool had = !m_token.empty();
    m_token.clear();
    return had;
}

std::shared_ptr<Connect> AzureConverter::GetConnectInfo() { return m_connectInfo; }

// Being connected means holding a token; nothing is sent to Azure. The answer waits while another
// method or a renewal holds the mutex.
bool AzureConverter::IsConnected() { return !TokenText().empty(); }

// The result of Disconnection is ignored on purpose of the flow: the token may already be gone
// after a rejected renewal, and connecting again is then just what is wanted.
bool AzureConverter::Reconnect()
{
    Disconnection();
    std::shared_ptr<Connect> info = m_connectInfo;
    return Connection(info);
}

// The fixed first line makes the text non-empty, so the result is true even if no error is stored.
bool AzureConverter::GetLastError(std::wstring& outText)
{
    outText = L"Error sending request to Azure.\n" + m_lastError;
    return !outText.empty();
}

// How long to wait before renewing a token that lives expiresIn seconds: half its life or its life
// less the margin, whichever is shorter, but at least minimumWait.
std::chrono::milliseconds AzureConverter::RenewalWait(int32_t expiresIn) const
{
    using std::chrono::seconds;
    const seconds lifetime(std::max<int32_t>(expiresIn, 0));
    // With a margin of 300 s, a token of 3600 s gives min(1800, 3300) = 1800 s, and one of 400 s
    // gives min(200, 100) = 100 s. A life shorter than the margin gives a negative value, which
    // minimumWait then replaces.
    seconds wait = std::min(lifetime / 2, lifetime - m_renewal.margin);
    wait = std::max(wait, m_renewal.minimumWait);
    return std::chrono::duration_cast<std::chrono::milliseconds>(wait);
}

// Body of the renewal thread: sleeps, renews, and takes the next wait from the new lifetime. It
// ends on the stop event, on a refusal that is not worth repeating, or when the retries are used
// up. After ending by itself it still has to be joined through StopTokenThread.
void AzureConverter::ThreadProc(TokenThreadParams* params)
{
    report_error(LogLevel::Info, -1, "INFO: VMConverter::AzureConverter::ThreadProc: Start token control expires");
    std::chrono::milliseconds wait = RenewalWait(params->expiresIn);
    int failures = 0;
    for (;;) {
        // The wait happens without the mutex, so other methods can work meanwhile, and the event
        // cuts it short when the converter is to stop.
        if (m_clock.WaitForStop(m_stopEvent, wait)) {
            report_error(LogLevel::Info, -1, "INFO: VMConverter::AzureConverter::ThreadProc: Event exit thread");
            break;
        }
        // Held through the request until the end of this round, so no other method starts with the
        // old token while it is being replaced. Each continue or break releases it.
        std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
        AzureResult result;
        // Errors go into a local text, because m_lastError belongs to the method a user of the
        // converter has called and must not be overwritten from this thread.
        std::wstring localText, token;
        int32_t lifetime = params->expiresIn;
        const bool ran = TRY_CATCH("GetToken", localText, [&] {
            AzureRest::GetToken(params->tenantId, params->clientId, params->clientSecret, &token, &lifetime, &result)
                .wait();
        });
        if (ran && result.status == 200) {
            // The new token replaces the old one only once it is whole.
            m_token = token;
            params->expiresIn = lifetime;
            wait = RenewalWait(lifetime);
            // Retries are counted per renewal: a success gives the next one the full number again.
            failures = 0;
            continue;
        }
        if (ran)
            ReportFailed(LogLevel::Error, "ThreadProc", "GetToken", result);
        // An exception, a server error (500 and up) or 429, too many requests, may pass with time.
        // Other statuses, such as 401 for a rejected secret, would come back the same and are not
        // repeated.
        const bool transient = !ran || result.status >= 500 || result.status == 429;
        // With retries at 3, a failing renewal is sent four times in all: the first attempt and
        // three more, each after retryPause. The old token stays in use meanwhile.
        if (transient && failures < m_renewal.retries) {
            ++failures;
            wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_renewal.retryPause);
            continue;
        }
        if (ran)
            m_token.clear(); // rejected, or still failing: not connected any more
        break;
    }
    report_error(LogLevel::Info, -1, "INFO: VMConverter::AzureConverter::ThreadProc: End token control expires");
}

// The scope is used as the leading part of resource ids, as GetNetworkListInfo shows when it
// compares the two. Taking the mutex means that a listing or creation under way finishes with the
// scope it began with.
void AzureConverter::SetCurrentSubscription(const std::wstring& scope)
{
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    m_currentSubscription = scope;
}

std::wstring AzureConverter::CurrentSubscription() const
{
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    return m_currentSubscription;
}

// Presents the resource groups of the current scope as hosts. They are appended to outInfo, which
// is not cleared first; on failure nothing is added.
bool AzureConverter::GetHostListInfo(std::vector<std::shared_ptr<Host>>& outInfo)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    std::vector<AzureRest::AzureResourceGroup> groups;
    if (!Call("GetHostListInfo", "GetResourceGroups", 200,
              [&](AzureResult* r) { return AzureRest::GetResourceGroups(m_token, m_currentSubscription, &groups, r); }))
        return false;
    for (const auto& group : groups) {
        auto host = std::make_shared<HostAzure>();
        host->m_name = group.name;
        host->m_id = group.id;
        host->m_location = group.location;
        host->m_provisioningState = group.provisioningState;
        outInfo.push_back(host);
    }
    return true;
}

// There is no return value: a failure shows in m_lastError, and outList is then unchanged. It
// needs a token but no current subscription, since its answer is what one is chosen from.
void AzureConverter::GetSubscriptions(std::vector<AzureRest::AzureSubscription>& outList)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    if (m_token.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::GetSubscriptions: Token is empty");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_CONNECT");
        return;
    }
    std::vector<AzureRest::AzureSubscription> list;
    if (!Call("GetSubscriptions", "GetSubscriptions", 200,
              [&](AzureResult* r) { return AzureRest::GetSubscriptions(m_token, &list, r); }))
        return;
    for (const auto& s : list)
        outList.push_back(AzureRest::AzureSubscription{s.id, s.displayName, L""});
}

// Lists the storage accounts, each with an access key. The keys take one more request per account,
// so the time needed grows with the number of accounts.
bool AzureConverter::GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>& outInfo)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    std::vector<AzureRest::AzureStorageAccount> accounts;
    if (!Call("GetDatastoreListInfo", "GetStorageAccounts", 200, [&](AzureResult* r) {
            return AzureRest::GetStorageAccounts(m_token, m_currentSubscription, &accounts, r);
        }))
        return false;
    for (const auto& account : accounts) {
        auto store = std::make_shared<DatastoreAzure>();
        store->m_id = account.id;
        store->m_name = account.name;
        store->m_location = account.location;
        store->m_kind = account.kind;
        std::vector<AzureRest::AzureStorageKey> keys;
        AzureResult keyResult;
        // An exception here ends the listing with false, and the accounts already appended stay in
        // outInfo. A refused status is only a warning: the account is listed without a key from
        // this answer.
        if (!TRY_CATCH("GetKeys", m_lastError,
                       [&] { AzureRest::GetKeys(m_token, store->m_id, &keys, &keyResult).wait(); }))
            return false;
        if (keyResult.status != 200)
            ReportFailed(LogLevel::Warning, "GetDatastoreListInfo", "GetKeys", keyResult);
        // Each key overwrites the one before it, so the last of the answer remains; with no keys
        // m_key keeps its initial value.
        for (const auto& key : keys)
            store->m_key = key.value;
        outInfo.push_back(store);
    }
    return true;
}

// Lists the network interfaces of the subscription. The resource group is not a field of its own
// in the answer and is cut out of each interface's id.
bool AzureConverter::GetNetworkListInfo(std::vector<std::shared_ptr<Network>>& outInfo)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    std::vector<AzureRest::AzureNetworkInterface> interfaces;
    if (!Call("GetNetworkListInfo", "GetNetworkInterfaces", 200, [&](AzureResult* r) {
            return AzureRest::GetNetworkInterfaces(m_token, m_currentSubscription, &interfaces, r);
        }))
        return false;
    static const std::wstring kProviders = L"/providers/Microsoft.Network/";
    // With the scope "/subscriptions/s1" (17 characters) skip is 33. The id
    // "/subscriptions/s1/resourceGroups/rg1/providers/Microsoft.Network/networkInterfaces/n1" then
    // leaves "rg1/providers/...", in which kProviders is found at 3, giving "rg1".
    const size_t skip = m_currentSubscription.size() + 16; // "/resourceGroups/", skipped by length
    for (const auto& nic : interfaces) {
        auto network = std::make_shared<NetworkAzure>();
        network->m_name = nic.name;
        network->m_location = nic.location;
        network->m_inUse = !nic.virtualMachineId.empty();
        // The length test is needed because substr throws when its start lies past the end. An
        // interface whose id does not begin with the scope is still listed, with its resource
        // group left as constructed.
        if (nic.id.compare(0, m_currentSubscription.size(), m_currentSubscription) == 0 && nic.id.size() >= skip) {
            const std::wstring rest = nic.id.substr(skip);
            const size_t at = rest.find(kProviders);
            if (at == std::wstring::npos)
                network->m_resourceGroup = rest;
            else if (at > 0)
                network->m_resourceGroup = rest.substr(0, at);
        }
        outInfo.push_back(network);
    }
    return true;
}

// The sizes offered at one location, appended to outList. Without a token it fails before any
// request is made.
bool AzureConverter::getVMSizes(const std::wstring& location, std::vector<AzureVMSizeInfo>& outList)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    if (m_token.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::getVMSizes: Token is empty");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_CONNECT");
        return false;
    }
    std::vector<AzureRest::AzureVirtualMachineSize> sizes;
    if (!Call("getVMSizes", "GetVirtualMachineSizes", 200, [&](AzureResult* r) {
            return AzureRest::GetVirtualMachineSizes(m_token, m_currentSubscription, location, &sizes, r);
        }))
        return false;
    for (const auto& size : sizes)
        outList.push_back(AzureVMSizeInfo{size.name, size.vCPUs, size.memoryMB, size.HyperVGenerations});
    return true;
}

// Gives "storage" and 16 hexadecimal digits, 23 characters. That keeps to Azure's rule for storage
// account names: 3 to 24 characters, lower-case letters and digits only. A longer prefix would
// have room for just one character more.
std::wstring AzureConverter::NewStorageAccountName()
{
    // Generator and lock are static, shared by all converters of the process, and a Mersenne
    // Twister may not be advanced by two threads at once. The seed joins two 32-bit draws into 64
    // bits.
    static std::mutex lock;
    static std::mt19937_64 generator{(uint64_t(std::random_device{}()) << 32) ^ std::random_device{}()};
    uint64_t value;
    {
        std::lock_guard<std::mutex> g(lock);
        value = generator();
    }
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name = L"storage";
    // Runs from the highest four bits to the lowest and keeps leading zeros, so the length never
    // varies: the value 0x1f gives fourteen zeros and then "1f".
    for (int shift = 60; shift >= 0; shift -= 4)
        name += kHex[(value >> shift) & 15];
    return name;
}

// Finds a free name, looks up the group, creates the account at the group's location and waits
// until it is provisioned. blobEndpoint is written only on success.
bool AzureConverter::CreateStorageAccount(const std::wstring& resourceGroupName, std::wstring& blobEndpoint)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    const char* kMethod = "CreateStorageAccount";
    if (m_token.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::CreateStorageAccount: Token is empty");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_CONNECT");
        return false;
    }
    if (!m_connectInfo || m_currentSubscription.empty()) {
        report_error(LogLevel::Error, -1,
                     "ERROR: VMConverter::AzureConverter::CreateStorageAccount: CurrentSubscription is empty");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    AzureRest::AzureStorageAccount account;
    AzureResult result;
    // A name of 64 random bits; a taken one is replaced after a pause, a
    // bounded number of times.
    for (int attempt = 1;; ++attempt) {
        account.name = NewStorageAccountName();
        bool available = false;
        if (!TRY_CATCH("CheckNameAvailability", m_lastError, [&] {
                AzureRest::CheckNameAvailability(m_token, m_currentSubscription, account.name, &available, &result)
                    .wait();
            }))
            return false;
        if (result.status != 200) {
            ReportFailed(LogLevel::Error, kMethod, "CheckNameAvailability", result);
            m_lastError = result.message;
            return false;
        }
        if (available)
            break;
        // Tested after a name was found taken and before the pause: with nameAttempts at 3, three
        // names are checked with two pauses between them.
        if (attempt >= m_polling.nameAttempts) {
            report_error(LogLevel::Error, -1,
                         "ERROR: VMConverter::AzureConverter::CreateStorageAccount: no free name after %d attempts",
                         attempt);
            m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_INTERNAL");
            return false;
        }
        m_clock.Sleep(m_polling.namePause);
    }
    std::vector<AzureRest::AzureResourceGroup> groups;
    if (!Call(kMethod, "GetResourceGroups", 200,
              [&](AzureResult* r) { return AzureRest::GetResourceGroups(m_token, m_currentSubscription, &groups, r); }))
        return false;
    // The name is compared exactly, upper and lower case included. The whole group is needed, for
    // its id and its location.
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const AzureRest::AzureResourceGroup& g) {
        return g.name == resourceGroupName;
    });
    if (group == groups.end()) {
        report_error(LogLevel::Error, -1,
                     "ERROR: VMConverter::AzureConverter::CreateStorageAccount: ResourceGroup is empty");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_RESOURCE_GROUP");
        return false;
    }
    account.location = group->location;
    // 202 means that the creation was accepted, not that it is done, hence the wait below.
    if (!Call(kMethod, "CreateStorageAccount", 202,
              [&](AzureResult* r) { return AzureRest::CreateStorageAccount(m_token, group->id, &account, r); }))
        return false;
    // The id is put together here, before the polling, because account is all that the polling
    // request is given to tell which account is meant.
    account.id = group->id + L"/providers/Microsoft.Storage/storageAccounts/" + account.name;
    // GetStorageAccountInfo refills the same account object whose provisioningState is passed by
    // reference, which is how the loop notices progress. The last answer also holds the blob
    // endpoint returned below.
    if (!WaitSucceeded(kMethod, account.provisioningState, [&] {
            return Call(
                kMethod, "GetStorageAccountInfo", 200,
                [&](AzureResult* r) { return AzureRest::GetStorageAccountInfo(m_token, &account, r); },
                "CreateStorageAccount GetStorageAccountInfo");
        }))
        return false;
    blobEndpoint = account.blobEndpoint;
    return true;
}

// Follows a started access operation to its end, with the timing of WaitSucceeded: first poll at
// once, then a pause before each further one, until the limit. It has its own loop because the
// answer also carries the access link and a failed state has to be reported together with the
// error details in that answer.
bool AzureConverter::PollAccessOperation(const char* method, const std::wstring& operation, std::wstring& accessSas)
{
    const Clock::TimePoint deadline = m_clock.Now() + m_polling.limit;
    for (bool first = true;; first = false) {
        if (!first) {
            if (m_clock.Now() >= deadline) {
                report_error(LogLevel::Error, -1,
                             "ERROR: VMConverter::AzureConverter::%s: operation not finished in %lld s", method,
                             static_cast<long long>(m_polling.limit.count() / 1000));
                m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_ASYNC");
                return false;
            }
            m_clock.Sleep(m_polling.pause);
        }
        std::wstring state;
        AzureResult result;
        if (!TRY_CATCH("GetStateAsyncOperation", m_lastError, [&] {
                AzureRest::GetStateAsyncOperation(m_token, operation, &state, &accessSas, &result).wait();
            }))
            return false;
        // A refused status and a failed operation end the same way. With status 200 the state is
        // logged as well, since the status alone would look like success.
        if (result.status != 200 || state == L"Failed" || state == L"Canceled") {
            if (result.status == 200)
                report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::%s: operation status - %s",
                             method, ToUtf8(state).c_str());
            ReportFailed(LogLevel::Error, method, "GetStateAsyncOperation", result);
            // A failed operation may come without a message; the general text then keeps the
            // caller from finding an empty error.
            m_lastError = result.message.empty() ? Phrase("IDS_IMAGE_CONVERTER_ERROR_ASYNC") : result.message;
            return false;
        }
        if (state == L"Succeeded")
            return true;
    }
}

// The start of an access operation (beginGetAccess or endGetAccess): true
// with the operation URL to poll.
bool AzureConverter::StartAccessOperation(const char* method, const std::wstring& idDisk, std::wstring& operation)
{
    if (m_token.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::%s: Token is empty", method);
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_CONNECT");
        return false;
    }
    if (idDisk.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::%s: idDisk is empty", method);
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    // The method's name chooses the request: exactly "GetAccess" grants, any other text revokes.
    // The same string also serves as label in the log, so renaming it for the log would change
    // what is sent.
    const bool grant = std::string(method) == "GetAccess";
    AzureResult result;
    if (!TRY_CATCH(method, m_lastError, [&] {
            (grant ? AzureRest::GetAccess : AzureRest::RevokeAccess)(m_token, idDisk, &operation, &result).wait();
        }))
        return false;
    if (result.status != 202) {
        ReportFailed(LogLevel::Error, method, method, result);
        m_lastError = result.message;
        return false;
    }
    // Without the operation's URL there would be nothing to poll and no way to learn the outcome,
    // so an accepted request that names none counts as failed.
    if (operation.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::%s: asyncOperation is empty", method);
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_ASYNC");
        return false;
    }
    return true;
}

// Obtains a temporary access link to a managed disk. There is no return value: on failure
// accessSas keeps what the caller put in it, and the reason is in m_lastError, so an empty string
// should be passed in to tell the cases apart.
void AzureConverter::GetAccess(const std::wstring& idDisk, std::wstring& accessSas)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    std::wstring operation, sas;
    if (StartAccessOperation("GetAccess", idDisk, operation) && PollAccessOperation("GetAccess", operation, sas))
        accessSas = sas;
}

// Withdraws the access given by GetAccess. revoked is true only after the operation itself has
// succeeded, not when it was merely accepted.
void AzureConverter::RevokeAccess(const std::wstring& idDisk, bool& revoked)
{
    revoked = false;
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    // The shared polling function wants a place for a link; nothing is done with it when revoking.
    std::wstring operation, discarded;
    revoked = StartAccessOperation("RevokeAccess", idDisk, operation) &&
              PollAccessOperation("RevokeAccess", operation, discarded);
}

namespace {

// Azure's power-state texts in the interface's convention (0 and 1 running,
// 2 and 3 stopped).
int32_t PowerStateNumber(const std::wstring& text)
{
    if (text == L"starting")
        return 1;
    if (text == L"deallocated" || text == L"stopped")
        return 2;
    if (text == L"deallocating" || text == L"stopping")
        return 3;
    // "running" ends up here, and so does any text not named above: an unknown state counts as
    // running.
    return 0;
}

} // namespace

// Builds the VM list by walking the resource groups and asking for each machine's power state and
// each disk in turn. A refused status costs only the item concerned, a group, a disk or a machine,
// and is logged as a warning. An exception ends the listing with false, while machines found
// before it stay in outInfo.
bool AzureConverter::GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& outInfo)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    const char* kMethod = "GetVMListInfo";
    std::vector<AzureRest::AzureResourceGroup> groups;
    AzureResult result;
    if (!Call(kMethod, "GetResourceGroups", 200,
              [&](AzureResult* r) { return AzureRest::GetResourceGroups(m_token, m_currentSubscription, &groups, r); }))
        return false;
    for (const auto& group : groups) {
        std::vector<AzureRest::AzureVirtualMachine> machines;
        if (!TRY_CATCH("GetVirtualMachines", m_lastError,
                       [&] { AzureRest::GetVirtualMachines(m_token, group.id, &machines, &result).wait(); }))
            return false;
        if (result.status != 200) {
            ReportFailed(LogLevel::Warning, kMethod, "GetVirtualMachines", result);
            continue;
        }
        std::vector<AzureRest::AzureVirtualMachineSize> sizes;
        // Sizes are asked for once per group, at the group's location, and then serve all machines
        // in it.
        if (!TRY_CATCH("GetVirtualMachineSizes", m_lastError, [&] {
                AzureRest::GetVirtualMachineSizes(m_token, m_currentSubscription, group.location, &sizes, &result)
                    .wait();
            }))
            return false;
        if (result.status != 200) {
            ReportFailed(LogLevel::Warning, kMethod, "GetVirtualMachineSizes", result);
            // An empty list lets the machines below keep the default processor count and memory,
            // so they are still listed.
            sizes.clear();
        }
        for (auto& machine : machines) {
            auto vm = std::make_shared<VM_Azure>();
            vm->m_isExisting = true;
            vm->m_name = machine.name;
            vm->m_resourceGroup = group.name;
            vm->m_vmSize = machine.vmSize;
            vm->m_location = machine.location;
            vm->m_provisioningState = machine.provisioningState;
            vm->m_guestFamily = 0;
            std::wstring powerState, generation;
            if (!TRY_CATCH("GetVirtualMachinePowerState", m_lastError, [&] {
                    AzureRest::GetVirtualMachinePowerState(m_token, machine.id, &powerState, &generation, &result)
                        .wait();
                }))
                return false;
            if (result.status != 200)
                ReportFailed(LogLevel::Warning, kMethod, "GetVirtualMachinePowerState", result);
            // Power state and generation are required: a machine lacking either is left out of the
            // list, as its state or firmware could only be guessed.
            if (powerState.empty()) {
                report_error(LogLevel::Warning, -1,
                             "WARNING: VMConverter::AzureConverter::GetVMListInfo: powerState is empty in vm name - %s",
                             ToUtf8(machine.name).c_str());
                continue;
            }
            if (generation.empty()) {
                report_error(LogLevel::Warning, -1,
                             "WARNING: VMConverter::AzureConverter::GetVMListInfo: hyperVGeneration is empty in vm "
                             "name - %s",
                             ToUtf8(machine.name).c_str());
                continue;
            }
            vm->m_hyperVGeneration = generation;
            // Generation V1 machines boot by BIOS (0), later ones by UEFI (1). CreateVM applies
            // the same mapping in the other direction.
            vm->m_firmware = generation == L"V1" ? 0 : 1;
            vm->m_powerState = PowerStateNumber(powerState);
            // Stand for a size that is not in the list; a match below replaces both.
            vm->m_cpuCount = 2;
            vm->m_memoryMB = 4096;
            for (const auto& size : sizes) {
                if (size.name == machine.vmSize) {
                    vm->m_cpuCount = size.vCPUs;
                    vm->m_memoryMB = size.memoryMB;
                    break;
                }
            }
            for (auto& disk : machine.disks) {
                // GetDisk completes the entry in place, which is why the loop takes disk by
                // non-const reference and reads its fields only afterwards.
                if (!TRY_CATCH("GetDisk", m_lastError, [&] { AzureRest::GetDisk(m_token, &disk, &result).wait(); }))
                    return false;
                if (result.status != 200) {
                    ReportFailed(LogLevel::Warning, kMethod, "GetDisk", result);
                    continue;
                }
                auto hd = std::make_shared<HardDiskAzure>();
                hd->m_id = disk.id;
                hd->m_path = disk.id;
                hd->m_fileName = disk.name;
                hd->m_extension = L".vhd";
                // Gigabytes to bytes: a size of 30 gives 30 << 30 = 32212254720. The widening to
                // 64 bits comes before the shift, as the result would not fit in 32, and a
                // negative size counts as 0.
                hd->m_capacity = hd->m_allocatedSize = static_cast<uint64_t>(std::max(disk.diskSizeGB, 0)) << 30;
                hd->m_provisioning = 1;
                hd->m_hyperVGeneration = disk.hyperVGeneration.empty() ? L"V1" : disk.hyperVGeneration;
                // Only a disk with a system type holds the system. It decides the slot and the
                // guest family: 1 for Windows, 2 for anything else. With no such disk read, the
                // family stays 0.
                const bool osDisk = !disk.osType.empty();
                hd->m_lun = osDisk ? 0 : disk.lun;
                hd->m_slot = AzureDiskSlot(osDisk, disk.lun);
                hd->m_synchronize = false;
                if (osDisk)
                    vm->m_guestFamily = disk.osType == L"Windows" ? 1 : 2;
                vm->m_disks.push_back(hd);
            }
            // The machine's OS disk is the one with a system type.
            PutInBootOrder(*vm, {{AzureDiskSlot(true, 0)}});
            // The interfaces are not looked up here, so the name of each is its full resource id.
            for (const auto& nicId : machine.networkInterfaces) {
                auto network = std::make_shared<NetworkAzure>();
                network->m_name = nicId;
                network->m_inUse = true;
                vm->m_networks.push_back(network);
            }
            // Keyed by resource id, the form in which AddVirtualDisk takes its vmId.
            outInfo[machine.id] = vm;
        }
    }
    return true;
}

// Creates what the machine refers to first, network parts and then disks, and the machine last,
// because each request names the earlier resources by id. outId is written only once the machine
// is provisioned.
bool AzureConverter::CreateVM(const std::shared_ptr<VM>& inInfo, std::wstring& outId)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    const char* kMethod = "CreateVM";
    // The cast gives null both for a null pointer and for a VM of another platform; one test
    // covers the two.
    const auto description = std::dynamic_pointer_cast<VM_Azure>(inInfo);
    if (!description) {
        report_error(LogLevel::Error, -1,
                     "ERROR: VMConverter::AzureConverter::CreateVM: inInfo is not Azure. inInfo: %d",
                     inInfo ? static_cast<int>(inInfo->getType()) : -1);
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    std::vector<AzureRest::AzureResourceGroup> groups;
    if (!Call(kMethod, "GetResourceGroups", 200,
              [&](AzureResult* r) { return AzureRest::GetResourceGroups(m_token, m_currentSubscription, &groups, r); }))
        return false;
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const AzureRest::AzureResourceGroup& g) {
        return g.name == description->m_resourceGroup;
    });
    if (group == groups.end() || group->id.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::CreateVM: ResourceGroup is empty");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_RESOURCE_GROUP");
        return false;
    }
    // Refers into groups, which therefore has to stay unchanged until the end of the method.
    const std::wstring& scope = group->id;
    AzureRest::AzureVirtualMachine vm;
    vm.name = description->m_name;
    vm.location = group->location;
    vm.hyperVGeneration = description->m_firmware == 0 ? L"V1" : L"V2";

    // A created resource's state, read until it is "Succeeded".
    auto waitState = [&](const char* label, const char* reportLabel, const std::wstring& id, const wchar_t* apiVersion,
                         std::wstring& state) {
        return WaitSucceeded(kMethod, state, [&] {
            return Call(
                kMethod, label, 200,
                [&](AzureResult* r) { return AzureRest::GetState(m_token, id, apiVersion, &state, r); }, reportLabel);
        });
    };
    // Without a chosen network a complete set is made, named after the VM: a VM called "web" gets
    // "web-nsg", "web-ip", "web-vnet" and "web-nic". The interface comes last because it needs the
    // ids of the security group, the address and the subnet.
    if (description->m_networks.empty()) {
        AzureRest::AzureNetworkSecurityGroup nsg{L"", vm.name + L"-nsg", vm.location};
        // 201 is a new resource, 200 one that was already there under this name and has been
        // updated.
        if (!Call(kMethod, "CreateNetworkSecurityGroups", {200, 201},
                  [&](AzureResult* r) { return AzureRest::CreateNetworkSecurityGroups(m_token, scope, &nsg, r); }) ||
            !waitState("GetState CreateNetworkSecurityGroups", "CreateNetworkSecurityGroups GetState", nsg.id,
                       L"2020-11-01", nsg.provisioningState))
            return false;
        AzureRest::AzurePublicIPAddress ip{L"", vm.name + L"-ip", vm.location};
        if (!Call(kMethod, "CreatPublicIPAddresses", {200, 201},
                  [&](AzureResult* r) { return AzureRest::CreatPublicIPAddresses(m_token, scope, &ip, r); }) ||
            !waitState("GetState CreatPublicIPAddresses", "CreatPublicIPAddresses GetState", ip.id, L"2020-11-01",
                       ip.provisioningState))
            return false;
        AzureRest::AzureVirtualNetwork vnet{L"", vm.name + L"-vnet", vm.location, L"", L"", L"default"};
        if (!Call(kMethod, "CreateVirtualNetwork", {200, 201},
                  [&](AzureResult* r) { return AzureRest::CreateVirtualNetwork(m_token, scope, &vnet, r); }) ||
            !waitState("GetState CreateVirtualNetwork", "CreateVirtualNetwork GetState", vnet.id, L"2020-11-01",
                       vnet.provisioningState))
            return false;
        std::vector<AzureRest::AzureVirtualMachineSize> sizes;
        AzureResult sizeResult;
        // The sizes serve only to decide on accelerated networking, which not every size supports.
        // An exception ends the creation; a size that is not found leaves the interface's flag at
        // its initial value.
        if (!TRY_CATCH("GetVirtualMachineSizes", m_lastError, [&] {
                AzureRest::GetVirtualMachineSizes(m_token, m_currentSubscription, vm.location, &sizes, &sizeResult)
                    .wait();
            }))
            return false;
        AzureRest::AzureNetworkInterface nic;
        nic.name = vm.name + L"-nic";
        nic.location = vm.location;
        nic.publicIPAddressId = ip.id;
        nic.subnetId = vnet.subnetId;
        nic.networkSecurityGroupId = nsg.id;
        nic.ipConfigurationName = L"ipconfig";
        for (const auto& size : sizes) {
            if (size.name == description->m_vmSize) {
                nic.enableAcceleratedNetworking = size.acceleratedNetworking;
                break;
            }
        }
        if (!Call(kMethod, "CreateNetworkInterface", {200, 201},
                  [&](AzureResult* r) { return AzureRest::CreateNetworkInterface(m_token, scope, &nic, r); }) ||
            !waitState("GetState CreateNetworkInterface", "CreateNetworkInterface GetState", nic.id, L"2020-11-01",
                       nic.provisioningState))
            return false;
        vm.networkInterfaces.push_back(nic.id);
    } else {
        // An existing interface is chosen by name, and only the first network of the description
        // counts. The search covers the whole subscription and takes the first match.
        std::vector<AzureRest::AzureNetworkInterface> nics;
        if (!Call(kMethod, "GetNetworkInterfaces", 200, [&](AzureResult* r) {
                return AzureRest::GetNetworkInterfaces(m_token, m_currentSubscription, &nics, r);
            }))
            return false;
        for (const auto& nic : nics) {
            if (nic.name == description->m_networks.front()->m_name) {
                vm.networkInterfaces.push_back(nic.id);
                break;
            }
        }
    }
    // Reached with an empty list when the chosen interface no longer exists. Testing here avoids
    // importing disks, the long part, for a machine that could not be created.
    if (vm.networkInterfaces.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::CreateVM: NetworkInterface is empty");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_NET_INTERFACE");
        return false;
    }
    vm.vmSize = description->m_vmSize;

    // Disks are imported one after the other in the order of the description; entries that are not
    // Azure disks are passed over.
    for (const auto& source : description->m_disks) {
        const auto azureDisk = std::dynamic_pointer_cast<HardDiskAzure>(source);
        if (!azureDisk)
            continue;
        AzureRest::AzureManagedDisk disk;
        disk.sourceUri = azureDisk->m_id;
        disk.storageAccountId = azureDisk->m_storageAccountId;
        disk.name = azureDisk->m_fileName;
        disk.location = vm.location;
        // Only the system disk gets a system type; that is what marks it as such. Guest family 1
        // becomes Windows, every other value Linux.
        if (azureDisk->m_isOsDisk)
            disk.osType = description->m_guestFamily == 1 ? L"Windows" : L"Linux";
        // Taken from the machine, not from the disk's own field, so that the disks and the VM have
        // the same generation.
        disk.hyperVGeneration = vm.hyperVGeneration;
        disk.attach = true;
        if (!ImportDisk(kMethod, scope, disk))
            return false;
        // Copied only after the import, because ImportDisk fills in the id by which the machine
        // refers to the disk.
        vm.disks.push_back(disk);
    }

    if (!Call(kMethod, "CreateVirtualMachine", {200, 201},
              [&](AzureResult* r) { return AzureRest::CreateVirtualMachine(m_token, scope, &vm, r); }) ||
        !waitState("GetState CreateVirtualMachine", "CreateVirtualMachine GetState", vm.id, L"2020-12-01",
                   vm.provisioningState))
        return false;
    outId = vm.id;
    return true;
}

// Makes a managed disk from the blob at disk.sourceUri and waits until it exists; disk.id and
// disk.provisioningState are filled in from the answers. Called with m_apiMutex held, by CreateVM
// and AddVirtualDisk.
bool AzureConverter::ImportDisk(const char* method, const std::wstring& scope, AzureRest::AzureManagedDisk& disk)
{
    std::wstring operation;
    if (!Call(method, "CreateDisk", 202,
              [&](AzureResult* r) { return AzureRest::CreateDisk(m_token, scope, disk, &operation, r); }))
        return false;
    if (operation.empty()) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::%s: asyncOperation is empty", method);
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_ASYNC");
        return false;
    }
    // Starts empty, so WaitSucceeded goes straight to the first poll. It follows the state of the
    // copy operation; the disk's own provisioningState is recorded beside it and does not end the
    // wait.
    std::wstring status;
    return WaitSucceeded(method, status, [&] {
        AzureResult result;
        if (!TRY_CATCH("GetStateAsyncOperation", m_lastError, [&] {
                AzureRest::GetStateAsyncOperation(m_token, operation, &status, &disk.provisioningState, &disk.id,
                                                  &result)
                    .wait();
            }))
            return false;
        report_error(LogLevel::Info, -1, "INFO: VMConverter::AzureConverter::%s: %s", method, ToUtf8(status).c_str());
        if (result.status != 200) {
            ReportFailed(LogLevel::Error, method, "CreateDisk GetStateAsyncOperation", result);
            m_lastError = result.message;
            return false;
        }
        // A failed operation still returns true from the poll: WaitSucceeded then sees the state,
        // logs it and ends with false, keeping this message or putting in the general one if it is
        // empty.
        if (status == L"Failed" || status == L"Canceled")
            m_lastError = result.message;
        return true;
    });
}

// Imports an uploaded disk and attaches it to an existing VM as a data disk. Creating an empty
// disk is not supported, so create has to be false. On success the unit number the disk received
// is written to inInfo.
bool AzureConverter::AddVirtualDisk(const std::wstring& vmId, const std::shared_ptr<HardDisk>& inInfo, bool create)
{
    m_lastError.clear();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    const char* kMethod = "AddVirtualDisk";
    if (create) {
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_SUPPORT");
        return false;
    }
    const auto source = std::dynamic_pointer_cast<HardDiskAzure>(inInfo);
    std::vector<AzureRest::AzureVirtualMachine> machines;
    AzureResult result;
    if (!TRY_CATCH("GetVirtualMachines", m_lastError,
                   [&] { AzureRest::GetVirtualMachines(m_token, m_currentSubscription, &machines, &result).wait(); }))
        return false;
    if (result.status != 200) {
        ReportFailed(LogLevel::Warning, kMethod, "GetVirtualMachines", result);
        m_lastError = result.message;
        return false;
    }
    // Azure treats resource ids as case-insensitive and may return them in another case than the
    // caller's. Only ASCII letters are folded; other characters have to match exactly.
    auto sameId = [&](const std::wstring& id) {
        return id.size() == vmId.size() && std::equal(id.begin(), id.end(), vmId.begin(), [](wchar_t a, wchar_t b) {
                   return (a < 128 ? towlower(a) : a) == (b < 128 ? towlower(b) : b);
               });
    };
    const auto machine = std::find_if(machines.begin(), machines.end(),
                                      [&](const AzureRest::AzureVirtualMachine& m) { return sameId(m.id); });
    // Also catches a disk of another type or a null pointer, for which the cast above gave null.
    if (machine == machines.end() || !source) {
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::AzureConverter::AddVirtualDisk: Don't found vm");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return false;
    }
    const size_t cut = machine->id.find(L"/providers/Microsoft.Compute/virtualMachines/");
    // Leaves the resource group's id:
    // "/subscriptions/s1/resourceGroups/rg1/providers/Microsoft.Compute/virtualMachines/vm1"
    // becomes "/subscriptions/s1/resourceGroups/rg1", so the new disk lands in the VM's own group.
    const std::wstring scope = machine->id.substr(0, cut);
    AzureRest::AzureManagedDisk disk;
    disk.sourceUri = source->m_id;
    disk.storageAccountId = source->m_storageAccountId;
    disk.name = source->m_fileName;
    disk.location = machine->location;
    // A managed disk can be attached only to a VM in its region, and a zonal disk only in its
    // zone, so both are copied from the machine.
    disk.zone = machine->zone;
    disk.hyperVGeneration = source->m_hyperVGeneration;
    if (!ImportDisk(kMethod, scope, disk))
        return false;
    // The VM is updated from its own model: one data disk more, every other
    // member sent back as the Resource Manager gave it.
    std::string model;
    // Read after the import, which can take long, so that changes made to the VM in the meantime
    // are in the model that is sent back.
    if (!Call(kMethod, "GetVirtualMachineModel", 200,
              [&](AzureResult* r) { return AzureRest::GetVirtualMachineModel(m_token, machine->id, &model, r); }))
        return false;
    int32_t lun = 0;
    // Changes the model's text in place and reports the unit number it gave the disk. False means
    // that nothing usable could be read, and the VM is then left as it is.
    if (!AzureRest::AddDataDiskToModel(model, disk.id, disk.name, &lun)) {
        report_error(LogLevel::Error, -1,
                     "ERROR: VMConverter::AzureConverter::AddVirtualDisk: the VM model is unreadable");
        m_lastError = Phrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return false;
    }
    AzureRest::AzureVirtualMachine updated;
    if (!Call(kMethod, "CreateVirtualMachine", 200, [&](AzureResult* r) {
            return AzureRest::UpdateVirtualMachine(m_token, machine->id, model, &updated, r);
        }))
        return false;
    if (!WaitSucceeded(kMethod, updated.provisioningState, [&] {
            return Call(
                kMethod, "GetState CreateVirtualMachine", 200,
                [&](AzureResult* r) {
                    return AzureRest::GetState(m_token, machine->id, L"2020-12-01", &updated.provisioningState, r);
                },
                "CreateVirtualMachine GetState");
        }))
        return false;
    // Written last, so a failed attempt leaves the caller's disk with its former number.
    source->m_lun = lun;
    return true;
}

// Splits a blob URL into the account, the service address and the rest, which is container and
// blob without a leading slash. Two forms are accepted: the account as first part of the host
// name, or, for an emulator, as first part of the path. On failure out is untouched and why
// completes a sentence about the address.
bool ParseAzureBlobAddress(const std::wstring& url, AzureBlobAddress& out, std::wstring& why)
{
    const std::wstring scheme = L"https://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        why = L"it does not begin with " + scheme;
        return false;
    }
    // The environment can replace the public cloud's suffix, for instance for another Azure cloud.
    // An unset or empty variable means the default.
    const char* setting = std::getenv("DUX_AZURE_BLOB_SUFFIX");
    std::wstring suffix = setting && *setting ? FromUtf8(setting) : L".blob.core.windows.net/";
    // The suffix ends in a slash and host gets one too, so the match is tied to the end of the
    // host name and a URL without any path is compared the same way.
    if (suffix.back() != L'/')
        suffix += L'/';
    const size_t hostEnd = std::min(url.find(L'/', scheme.size()), url.size());
    const std::wstring authority = url.substr(scheme.size(), hostEnd - scheme.size());
    const std::wstring host = authority + L"/";
    // Strictly longer, so that a host consisting of the suffix alone, with no account, is refused.
    // With the suffix ".blob.test/" the host "acct.blob.test" and the path "/c/d.vhd" give account
    // "acct" and rest "c/d.vhd".
    if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
        out.account = host.substr(0, host.size() - suffix.size());
        out.service = url.substr(0, hostEnd);
        out.rest = hostEnd < url.size() ? url.substr(hostEnd + 1) : L"";
        return true;
    }
    // The path-style address of an emulator: its host an address or localhost.
    const auto address = support::ParseHostAddress(ToUtf8(authority), 443);
    // Room for an IPv6 address, the larger of the two; the bytes are not used, only whether
    // inet_pton could read the text.
    unsigned char bytes[16];
    const bool local =
        address && (address->host == "localhost" || inet_pton(AF_INET, address->host.c_str(), bytes) == 1 ||
                    inet_pton(AF_INET6, address->host.c_str(), bytes) == 1);
    // The account is the text between the first and second slash after the host. For
    // "localhost:8443/acct/c/d.vhd" after the scheme, account is "acct", service ends after "acct"
    // and rest is "c/d.vhd".
    const size_t accountEnd = hostEnd < url.size() ? std::min(url.find(L'/', hostEnd + 1), url.size()) : url.size();
    // The second condition refuses an empty account: with no path accountEnd equals hostEnd, and
    // with two slashes in a row it is hostEnd + 1.
    if (!local || accountEnd <= hostEnd + 1) {
        why = L"its host does not end in the blob service suffix " + suffix.substr(0, suffix.size() - 1) +
              L", and it is no emulator's address https://<address>[:port]/<account>/";
        return false;
    }
    out.account = url.substr(hostEnd + 1, accountEnd - hostEnd - 1);
    out.service = url.substr(0, accountEnd);
    out.rest = accountEnd < url.size() ? url.substr(accountEnd + 1) : L"";
    return true;
}

} // namespace VMConverter
