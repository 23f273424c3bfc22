/*
 * Drives a VirtualBox web service through gSOAP calls: it logs on, lists the machines with their
 * disks, and creates machines and disks whose contents are written or read as Base64 chunks.
 * Connect must come first, since it fills the service reference, the guest types and the machine
 * folder that the later operations use. A new machine goes through CreateVM, CreateDisk with its
 * WriteBuffer calls for one disk after another, and CloseIO, which attaches the disks; a source
 * goes through OpenDisk and ReadBuffer. Those operations start on a fresh proxy and share the
 * current medium, its I/O object and the list of pending attachments. A failed call usually ends
 * in SetFaultError, which keeps the reason, closes and unlocks what is open, and forgets the
 * working state.
 */
#include "OracleVirtualBoxWebClient.h"

#include "TextHelpers.h"
#include "soapvboxBindingProxy.h"
#include "vboxBinding.nsmap"
#include "support/HostAddress.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <type_traits>
#include <vector>

namespace {

// Replies are bounded: a medium read of the largest chunk the job asks for,
// as wrapped Base64, fits well inside.
constexpr size_t kMaxReply = 256u << 20;
constexpr unsigned short kMaxDepth = 32;
// Handed to the runtime in MakeProxy and checked once more in Get, because the two places cover
// different kinds of lists.
constexpr size_t kMaxOccurs = 100000;
constexpr int kConnectTimeoutSeconds = 30;
// Once connected, a call ends when the service sends nothing for this long,
// or when one message takes ten times as long (a peer that sends a byte now
// and then); only progress waits take as long as the service works.
constexpr int kReceiveTimeoutSeconds = 60;

// The receive time-out in seconds, read from the environment at each call. Values from 1 to 86400
// (one day) count; an empty value, 0, a negative number or text without leading digits (atoi gives
// 0) falls back to 60.
int ReceiveTimeoutSeconds()
{
    if (const char* value = std::getenv("VBOXBRIDGE_TIMEOUT"); value && *value) {
        const int parsed = std::atoi(value);
        if (parsed > 0 && parsed <= 86400)
            return parsed;
    }
    return kReceiveTimeoutSeconds;
}

// The transport's failure in words, for a call that got no reply at all.
// The runtime reports a time-out as the end of the input; a call that
// lasted the receive time-out ran out of time.
std::string TransportFailure(const soap* s, std::chrono::steady_clock::duration took)
{
    std::string detail;
    if (const char* text = soap_fault_string(const_cast<soap*>(s)))
        detail = text;
    // The last 100 ms are forgiven, as the measured time may fall just short of the limit: with a
    // time-out of 60 s, a call that failed after 59.95 s is a time-out, one that failed after 59.8
    // s is not. A caller that passes a duration of zero leaves the decision to errnum alone.
    const bool late = s->errnum == EAGAIN || s->errnum == EWOULDBLOCK || s->errnum == ETIMEDOUT ||
                      took >= std::chrono::seconds(s->recv_timeout) - std::chrono::milliseconds(100);
    std::string reason = late                        ? "time-out"
                         : s->errnum == ECONNREFUSED ? "refused connection"
                         : s->error == SOAP_EOF      ? "connection closed"
                                                     : "no connection";
    // The runtime's own text follows the reason when there is one; otherwise the reason stands
    // alone, without a trailing colon.
    return detail.empty() ? reason : reason + ": " + detail;
}

// The service answered with a fault of its own (a refusal).
bool ServiceFault(const soap* s)
{
    return s->error == SOAP_CLI_FAULT || s->error == SOAP_SVR_FAULT || s->error == SOAP_FAULT;
}

// What was wrong with an answer that is neither a reply nor a fault of the
// service: an HTTP status of another kind (a redirect, a page), or the
// runtime's refusal of the message (a header or a body beyond the bounds,
// text that is no SOAP envelope).
std::string BrokenAnswer(soap* s)
{
    // The runtime keeps HTTP statuses and its own error codes in this one field, so the ranges
    // below tell them apart. 200 to 299 must be tested before 100 to 599, which would take it too:
    // 200 gives the text about a reply that holds no whole message, 302 the one about another HTTP
    // status.
    const int error = s->error;
    std::string reason;
    if (error >= 200 && error < 300)
        reason = "its reply (HTTP " + std::to_string(error) + ") holds no whole SOAP message: cut short, or other text";
    else if (error >= 100 && error < 600)
        reason = "HTTP " + std::to_string(error) + " instead of a SOAP reply";
    else if (error == SOAP_EOM || error == SOAP_LENGTH)
        reason = "the answer is longer than the " + std::to_string(kMaxReply >> 20) + " MiB a reply may take";
    else if (error == SOAP_HDR)
        reason = "its HTTP header is longer than a header may be";
    else
        reason = "it is no SOAP reply (runtime error " + std::to_string(error) + ")";
    // Makes the runtime fill in a fault text for its error code, so that soap_fault_string has
    // something to return.
    soap_set_fault(s);
    const char* detail = soap_fault_string(s);
    return detail && *detail ? reason + ": " + detail : reason;
}

// Tells a failed transport from an answer that was received but is of no use. Connect and
// SetFaultError ask this first, because in this case the fault texts say nothing about the
// service.
bool NoReply(const soap* s) { return s->error == SOAP_TCP_ERROR || s->error == SOAP_EOF || s->error == SOAP_SSL_ERROR; }

// Builds the URL of the service. The port from the environment replaces the default only when it
// lies between 1 and 65535, so "70000" or "abc" changes nothing; a port written in the host itself
// is left to ParseHostAddress. A host that cannot be parsed goes into the URL as it was given.
std::string Endpoint(const std::string& host)
{
    int port = kVBoxWebServicePort;
    if (const char* value = std::getenv("VBOXBRIDGE_PORT"); value && *value) {
        const int parsed = std::atoi(value);
        if (parsed > 0 && parsed < 65536)
            port = parsed;
    }
    // "host", "host:port" or "[v6]:port"; the service's port where none is given.
    const auto address = support::ParseHostAddress(host, uint16_t(port));
    return "http://" + (address ? address->Authority() : host) + "/";
}

// Lets Get choose at compile time whether to check a list's length: a number has no size(), so the
// check must not be compiled for it.
template <class T> struct IsVector : std::false_type { };
template <class T> struct IsVector<std::vector<T>> : std::true_type { };

// Runs one generated operation; the request and response types follow from the member pointer. On
// false the error and the fault stay in proxy.soap until the next call on the same proxy, so the
// caller must read them before it calls again.
template <class Req, class Resp>
bool Call(vboxBindingProxy& proxy, int (vboxBindingProxy::*op)(Req*, Resp*), Req& req, Resp& resp)
{
    return (proxy.*op)(&req, &resp) == SOAP_OK;
}

// The many operations that take only an object reference and return one value.
template <class Req, class Resp, class T>
bool Get(vboxBindingProxy& proxy, int (vboxBindingProxy::*op)(Req*, Resp*), const std::string& self, T& out)
{
    // On failure out keeps its value. Callers count on this: a list stays empty, and a result code
    // that could not be read stays at the 0 it was set to.
    Req req;
    req._USCOREthis = self;
    Resp resp;
    if (!Call(proxy, op, req, resp))
        return false;
    if constexpr (IsVector<T>::value) {
        // The generated reader bounds lists of records only; lists of texts here.
        if (resp.returnval.size() > kMaxOccurs) {
            // Dresses the refusal up as a failed call, error code and fault text included, so that
            // SetFaultError can report it like any other. A list of 100000 entries still passes,
            // one of 100001 does not.
            proxy.soap->error = SOAP_OCCURS;
            soap_set_fault(proxy.soap);
            return false;
        }
    }
    out = resp.returnval;
    return true;
}

// For operations on an object reference whose answer carries nothing of interest; only success or
// failure comes back.
template <class Req, class Resp>
bool Do(vboxBindingProxy& proxy, int (vboxBindingProxy::*op)(Req*, Resp*), const std::string& self)
{
    Req req;
    req._USCOREthis = self;
    Resp resp;
    return Call(proxy, op, req, resp);
}

} // namespace

using P = vboxBindingProxy;

OracleVirtualBoxWebClient::OracleVirtualBoxWebClient() = default;
OracleVirtualBoxWebClient::~OracleVirtualBoxWebClient()
{
    // There is no proxy before the first Connect. destroy() frees the data the runtime allocated
    // for the replies.
    if (m_proxy) {
        m_proxy->destroy();
    }
}

namespace {

// A proxy as every call gets one, for the endpoint (which must outlive it).
std::unique_ptr<vboxBindingProxy> MakeProxy(const char* endpoint)
{
    auto proxy = std::make_unique<vboxBindingProxy>();
    // The bounds apply while a reply is being parsed, so an oversized or deeply nested one ends
    // the call with an error before it is held in memory as a whole.
    proxy->soap->recv_maxlength = kMaxReply;
    proxy->soap->maxlevel = kMaxDepth;
    proxy->soap->maxoccurs = kMaxOccurs;
    // A host that never answers the connection ends the call; an answer may
    // take as long as the service works (waits for progress have no limit).
    proxy->soap->connect_timeout = kConnectTimeoutSeconds;
    // Read anew for each proxy, so a changed environment value takes effect with the next
    // operation.
    proxy->soap->recv_timeout = proxy->soap->send_timeout = ReceiveTimeoutSeconds();
    // Bounds one whole message, where recv_timeout bounds only the silence between pieces: 600 s
    // with the default of 60 s.
    proxy->soap->transfer_timeout = 10 * ReceiveTimeoutSeconds();
    proxy->soap_endpoint = endpoint;
    return proxy;
}

// Reads on their way ahead of the one asked for.
constexpr size_t kReadAhead = 6;

} // namespace

// Gives an operation a clean connection state, without the data or the fault of the one before.
// The old proxy goes first, because m_endpoint, whose characters it points to, is assigned next;
// the new proxy then points to the new text, so m_endpoint must not change while that proxy is in
// use.
void OracleVirtualBoxWebClient::NewProxy()
{
    if (m_proxy)
        m_proxy->destroy();
    m_endpoint = Endpoint(m_hostName);
    m_proxy = MakeProxy(m_endpoint.c_str());
}

// The common end of a failed call: it turns the proxy's fault into m_lastError, gives back what
// the service holds for this client and drops the working state. It must run before any other call
// on m_proxy, which would replace the fault. m_createdMedium is left alone, so RemoveDisk can
// still delete the disk of a copy that failed.
void OracleVirtualBoxWebClient::SetFaultError()
{
    const char* subcode = m_proxy ? soap_fault_subcode(m_proxy->soap) : nullptr;
    const char* text = m_proxy ? soap_fault_string(m_proxy->soap) : nullptr;
    // A call that got no reply has no fault of the service: the transport's
    // failure is the reason (a service that stopped, a closed connection).
    if (m_proxy && NoReply(m_proxy->soap))
        m_lastError = "No answer from " + m_endpoint + ": " + TransportFailure(m_proxy->soap, {});
    else
        m_lastError =
            std::string("SOAP subcode: ") + (subcode ? subcode : "") + ". " + "Fault: " + (text ? text : "") + ".";
    // Done only after m_lastError is complete, as these calls reuse the proxy that owns the fault
    // texts. Their results are ignored: the first failure is the one to report.
    if (m_proxy) {
        for (const auto& io : m_openMediumIO)
            Do(*m_proxy, &P::IMediumIO_USCOREclose, io);
        if (m_machineLocked && !m_lockSession.empty())
            Do(*m_proxy, &P::ISession_USCOREunlockMachine, m_lockSession);
    }
    // The I/O objects were just closed, so their references must not be used again. The machine
    // list goes as well, and is filled again by the next Connect.
    ClearWorkingState();
    m_machines.clear();
}

// Forgets references only and sends nothing to the service; whoever calls it has to close and
// unlock beforehand.
void OracleVirtualBoxWebClient::ClearWorkingState()
{
    m_openMediumIO.clear();
    m_pendingAttachments.clear();
    m_currentMedium.clear();
    m_currentMediumIO.clear();
    m_workingMachine.clear();
}

// Returns the type ids by family. The platform architecture stored beside each id is left out
// here; CreateVM uses it.
std::map<std::string, std::vector<std::string>> OracleVirtualBoxWebClient::GetGuestOSTypes()
{
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [family, types] : m_guestOSTypes) {
        auto& ids = out[family];
        for (const auto& type : types)
            ids.push_back(type.first);
    }
    return out;
}

// Logs on and reads everything the later operations build on. The order matters: the guest types
// and m_host must be in place before LoadMachine, which looks up a machine's family in the one and
// stores the other in each record. A single machine that cannot be read makes the whole connection
// fail.
bool OracleVirtualBoxWebClient::Connect(const std::string& host, const std::string& user, const std::string& password)
{
    m_hostName = host;
    m_user = user;
    m_password = password;
    m_machines.clear();
    m_machineNames.clear();
    m_machineDisks.clear();
    m_guestOSTypes.clear();
    NewProxy();
    P& p = *m_proxy;

    {
        _vbox__IWebsessionManager_USCORElogon req;
        req.username = m_user;
        req.password = m_password;
        _vbox__IWebsessionManager_USCORElogonResponse resp;
        // The duration is needed because the runtime reports a time-out as the end of the input;
        // only the time spent tells it from a closed connection.
        const auto start = std::chrono::steady_clock::now();
        // The logon sets its own messages and does not go through SetFaultError, which would
        // replace them; nothing is open or locked yet that would have to be released.
        if (!Call(p, &P::IWebsessionManager_USCORElogon, req, resp)) {
            // Only a fault of the service refuses the account; a service that
            // cannot be reached, or a peer whose answer is none of the
            // service's, says why, and only that: the account was never tried.
            if (NoReply(p.soap))
                m_lastError = "No answer from " + m_endpoint + ": " +
                              TransportFailure(p.soap, std::chrono::steady_clock::now() - start);
            else if (ServiceFault(p.soap))
                m_lastError = "Invalid credentials"; // the programs show this text as it is
            else
                m_lastError = "No valid answer to the logon from " + m_endpoint + ": " + BrokenAnswer(p.soap);
            return false;
        }
        // The reference to the service's root object; the IVirtualBox calls and the session
        // request below pass it on.
        m_service = resp.returnval;
    }
    std::string hostRef, version, systemProperties, architecture, platformProperties;
    // The chain stops at the first failure, so the proxy still holds that call's fault. The order
    // also counts: the default folder is asked of the systemProperties, and the architecture of
    // the hostRef, read just before.
    if (!Get(p, &P::IVirtualBox_USCOREgetHost, m_service, hostRef) ||
        !Get(p, &P::IVirtualBox_USCOREgetVersion, m_service, version) ||
        !Get(p, &P::IVirtualBox_USCOREgetSystemProperties, m_service, systemProperties) ||
        !Get(p, &P::ISystemProperties_USCOREgetDefaultMachineFolder, systemProperties, m_machineFolder) ||
        !Get(p, &P::IHost_USCOREgetArchitecture, hostRef, architecture)) {
        SetFaultError();
        return false;
    }
    {
        _vbox__IVirtualBox_USCOREgetPlatformProperties req;
        req._USCOREthis = m_service;
        req.platform = architecture;
        _vbox__IVirtualBox_USCOREgetPlatformPropertiesResponse resp;
        if (!Call(p, &P::IVirtualBox_USCOREgetPlatformProperties, req, resp)) {
            SetFaultError();
            return false;
        }
        platformProperties = resp.returnval;
    }
    {
        std::vector<vbox__IGuestOSType> types;
        if (!Get(p, &P::IPlatformProperties_USCOREgetSupportedGuestOSTypes, platformProperties, types)) {
            SetFaultError();
            return false;
        }
        // Only these three families are kept. A machine with a type of another family finds no
        // match in LoadMachine, and CreateVM then takes the host's architecture as the platform.
        for (const auto& type : types) {
            if (type.familyId == "Windows" || type.familyId == "Linux" || type.familyId == "Other")
                m_guestOSTypes[type.familyId].emplace_back(type.id, type.platformArchitecture);
        }
    }
    m_host = std::make_shared<OracleUtils::Host>();
    m_host->id = hostRef;
    m_host->address = host;
    m_host->version = version;
    m_host->name = host;

    std::vector<std::string> machines;
    if (!Get(p, &P::IVirtualBox_USCOREgetMachines, m_service, machines)) {
        SetFaultError();
        return false;
    }
    for (const auto& machine : machines) {
        if (!LoadMachine(machine)) {
            SetFaultError();
            return false;
        }
    }
    return true;
}

// Reads one machine and its hard disks into a record. On false the fault is still in the proxy,
// for Connect to report. The record joins the member lists only at the very end, so a machine that
// fails halfway leaves no part of itself behind.
bool OracleVirtualBoxWebClient::LoadMachine(const std::string& machine)
{
    P& p = *m_proxy;
    auto vm = std::make_shared<OracleUtils::VM>();
    std::vector<std::string> diskNames;
    if (!Get(p, &P::IMachine_USCOREgetName, machine, vm->name))
        return false;
    vm->id = machine;
    std::string firmwareSettings, firmwareType;
    if (!Get(p, &P::IMachine_USCOREgetFirmwareSettings, machine, firmwareSettings) ||
        !Get(p, &P::IFirmwareSettings_USCOREgetFirmwareType, firmwareSettings, firmwareType))
        return false;
    vm->firmware = firmwareType == "EFI" ? 1 : 0;
    std::vector<vbox__IMediumAttachment> attachments;
    if (!Get(p, &P::IMachine_USCOREgetMediumAttachments, machine, attachments))
        return false;
    // The bus of each controller the disks hang on, asked once per name; a
    // bus that cannot be read leaves the disks' place unknown.
    std::map<std::string, std::string> buses;
    // The answer is cached even when it is empty, so a controller that cannot be read is asked
    // once and not again for each of its disks. Such a failure does not fail the machine.
    auto busOf = [&](const std::string& controller) {
        auto known = buses.find(controller);
        if (known != buses.end())
            return known->second;
        std::string bus;
        _vbox__IMachine_USCOREgetStorageControllerByName req;
        req._USCOREthis = machine;
        req.name = controller;
        _vbox__IMachine_USCOREgetStorageControllerByNameResponse resp;
        if (!Call(p, &P::IMachine_USCOREgetStorageControllerByName, req, resp) ||
            !Get(p, &P::IStorageController_USCOREgetBus, resp.returnval, bus))
            bus.clear();
        buses[controller] = bus;
        return bus;
    };
    for (const auto& attachment : attachments) {
        // Other attachments, such as DVD drives, are passed over and do not count as disks.
        if (attachment.type != "HardDisk")
            continue;
        auto disk = std::make_shared<OracleUtils::Disk>();
        std::string name, location;
        if (!Get(p, &P::IMedium_USCOREgetName, attachment.medium, name))
            return false;
        // A medium whose location cannot be read keeps only its size.
        if (Get(p, &P::IMedium_USCOREgetLocation, attachment.medium, location)) {
            std::vector<std::string> variant;
            if (!Get(p, &P::IMedium_USCOREgetVariant, attachment.medium, variant))
                return false;
            // The first flag other than "Standard" decides: {"Standard"} or an empty list stays
            // dynamic, {"Standard", "Fixed"} is not dynamic, and {"VdiZeroExpand", "Fixed"} is, as
            // the loop stops at its first entry.
            disk->dynamic = true;
            for (const auto& flag : variant) {
                if (flag == "Standard")
                    continue;
                disk->dynamic = flag != "Fixed";
                break;
            }
            disk->id = attachment.medium;
            disk->name = name;
            disk->location = location;
            diskNames.push_back(name);
        }
        LONG64 size = 0;
        if (!Get(p, &P::IMedium_USCOREgetLogicalSize, attachment.medium, size))
            return false;
        disk->logicalSize = size;
        disk->port = attachment.port;
        disk->device = attachment.device;
        disk->bus = busOf(attachment.controller);
        vm->disks.push_back(disk);
    }
    std::string snapshotFolder, state;
    unsigned int memory = 0, cpus = 0;
    if (!Get(p, &P::IMachine_USCOREgetSnapshotFolder, machine, snapshotFolder))
        return false;
    // The machine's folder is taken as the parent of its snapshot folder; CreateVM finds the
    // folder for new disks the same way.
    vm->folder = OracleUtils::GetParentFolder(snapshotFolder);
    if (!Get(p, &P::IMachine_USCOREgetMemorySize, machine, memory) ||
        !Get(p, &P::IMachine_USCOREgetCPUCount, machine, cpus) ||
        !Get(p, &P::IMachine_USCOREgetOSTypeId, machine, vm->osTypeId) ||
        !Get(p, &P::IMachine_USCOREgetState, machine, state))
        return false;
    vm->memorySize = memory;
    vm->cpuCount = cpus;
    // Every state but "Running" counts as not running, so a paused or saved machine gets 1 too.
    vm->notRunning = state != "Running" ? 1 : 0;
    // The inner break leaves only the list of one family, so found is needed to end the outer
    // loop. Without a match osFamily is not touched.
    for (const auto& [family, types] : m_guestOSTypes) {
        bool found = false;
        for (const auto& type : types) {
            if (type.first == vm->osTypeId) {
                vm->osFamily = family;
                found = true;
                break;
            }
        }
        if (found)
            break;
    }
    vm->host = m_host;
    m_machineDisks[vm->name] = diskNames;
    m_machineNames.push_back(vm->name);
    m_machines.push_back(vm);
    return true;
}

// Opens a session, takes a shared lock on m_workingMachine and returns the session's own copy of
// the machine. Settings of a registered machine are changed through that copy, then stored and
// released by SaveAndUnlock. m_workingMachine must be set before, by CreateVM or CreateDisk.
bool OracleVirtualBoxWebClient::LockWorkingMachine(std::string& session, std::string& mutableMachine)
{
    P& p = *m_proxy;
    _vbox__IWebsessionManager_USCOREgetSessionObject sessionReq;
    sessionReq.refIVirtualBox = m_service;
    _vbox__IWebsessionManager_USCOREgetSessionObjectResponse sessionResp;
    if (!Call(p, &P::IWebsessionManager_USCOREgetSessionObject, sessionReq, sessionResp))
        return false;
    session = sessionResp.returnval;
    _vbox__IMachine_USCORElockMachine req;
    req._USCOREthis = m_workingMachine;
    req.session = session;
    req.lockType = "Shared";
    _vbox__IMachine_USCORElockMachineResponse resp;
    if (!Call(p, &P::IMachine_USCORElockMachine, req, resp))
        return false;
    // Noted before the next call, so that SetFaultError releases the lock even if the session's
    // machine cannot be fetched.
    m_machineLocked = true;
    m_lockSession = session;
    return Get(p, &P::ISession_USCOREgetMachine, session, mutableMachine);
}

// Blocks until the service has finished a task it runs in the background. True means only that the
// wait ended, not that the task succeeded; that is in the progress object's result code.
bool OracleVirtualBoxWebClient::WaitForCompletion(const std::string& progress)
{
    _vbox__IProgress_USCOREwaitForCompletion req;
    req._USCOREthis = progress;
    req.timeout = -1;
    _vbox__IProgress_USCOREwaitForCompletionResponse resp;
    soap* s = m_proxy->soap;
    const int recv = s->recv_timeout, transfer = s->transfer_timeout;
    // 0 switches the runtime's time-outs off, since the service stays silent while it works, for a
    // large fixed disk longer than any usual limit. A timeout of -1 in the request asks the
    // service to wait without end as well.
    s->recv_timeout = s->transfer_timeout = 0;
    const bool done = Call(*m_proxy, &P::IProgress_USCOREwaitForCompletion, req, resp);
    // Restored after a failure too: the proxy goes on to other calls, and with a limit of 0
    // TransportFailure would name every failure a time-out.
    s->recv_timeout = recv;
    s->transfer_timeout = transfer;
    return done;
}

// Saves before it unlocks, because changes not saved are lost with the session. The lock is
// forgotten only when both calls succeeded; after a failed save SetFaultError still finds it and
// unlocks the machine.
bool OracleVirtualBoxWebClient::SaveAndUnlock(const std::string& mutableMachine, const std::string& session)
{
    P& p = *m_proxy;
    if (!Do(p, &P::IMachine_USCOREsaveSettings, mutableMachine) || !Do(p, &P::ISession_USCOREunlockMachine, session)) {
        SetFaultError();
        return false;
    }
    m_lockSession.clear();
    m_machineLocked = false;
    return true;
}

// Creates a VDI medium under a name not yet used, gives it storage and opens it for WriteBuffer.
// The disk is not attached here but put on the pending list for CloseIO, so this can be called for
// several disks in turn. The machine is locked only for the length of this call, while the I/O
// object stays open for the copy.
bool OracleVirtualBoxWebClient::CreateDisk(const std::string& machine, std::shared_ptr<OracleUtils::Disk>& disk)
{
    NewProxy();
    P& p = *m_proxy;
    m_workingMachine = machine;
    if (!disk) {
        m_lastError = "No disk record.";
        return false;
    }
    std::vector<std::string> existing;
    {
        std::vector<std::string> media;
        Get(p, &P::IVirtualBox_USCOREgetHardDisks, m_service, media); // an error leaves no names
        for (const auto& medium : media) {
            std::string name;
            if (!Get(p, &P::IMedium_USCOREgetName, medium, name)) {
                SetFaultError();
                return false;
            }
            // Compared without extensions, as the new name is built without one and gets ".vdi"
            // added below.
            existing.push_back(OracleUtils::StripExtension(name));
        }
    }
    const std::string name = OracleUtils::MakeUniqueDiskName(existing, OracleUtils::StripExtension(disk->location));
    // m_machineFolder is the folder of the machine CreateVM made last, or the service's default
    // folder when only Connect has run.
    const std::string location = OracleUtils::MakeDiskPath(m_machineFolder) + name + ".vdi";

    std::string medium, session, mutableMachine, progress;
    {
        _vbox__IVirtualBox_USCOREcreateMedium req;
        req._USCOREthis = m_service;
        req.format = "vdi";
        req.location = location;
        req.accessMode = "ReadWrite";
        req.aDeviceTypeType = "HardDisk";
        _vbox__IVirtualBox_USCOREcreateMediumResponse resp;
        if (!Call(p, &P::IVirtualBox_USCOREcreateMedium, req, resp)) {
            SetFaultError();
            return false;
        }
        medium = resp.returnval;
    }
    if (!LockWorkingMachine(session, mutableMachine)) {
        SetFaultError();
        return false;
    }
    // From here on the medium is known to the other methods: RemoveDisk deletes m_createdMedium,
    // and CloseIO attaches the pending entries. The flag stored with the entry tells CloseIO to
    // compact the disk, which it does for dynamic ones.
    m_currentMedium = medium;
    m_createdMedium = medium;
    m_pendingAttachments.emplace_back(medium, disk->dynamic);
    {
        _vbox__IMedium_USCOREresize req;
        req._USCOREthis = medium;
        req.logicalSize = disk->logicalSize;
        _vbox__IMedium_USCOREresizeResponse resp;
        if (!Call(p, &P::IMedium_USCOREresize, req, resp)) {
            SetFaultError();
            return false;
        }
    }
    {
        _vbox__IMedium_USCOREcreateBaseStorage req;
        req._USCOREthis = medium;
        req.logicalSize = disk->logicalSize;
        // The storage is made in the background; the reply brings only a progress object, which
        // has to be waited for before the medium can be opened.
        req.variant.push_back(disk->dynamic ? "VdiZeroExpand" : "Fixed");
        _vbox__IMedium_USCOREcreateBaseStorageResponse resp;
        if (!Call(p, &P::IMedium_USCOREcreateBaseStorage, req, resp)) {
            SetFaultError();
            return false;
        }
        progress = resp.returnval;
    }
    if (!WaitForCompletion(progress)) {
        SetFaultError();
        return false;
    }
    {
        // The wait says only that the task ended, so its result is asked separately. A message
        // with ResultCode = 0 means the code itself could not be read, as Get then leaves the 0 in
        // place.
        int code = 0;
        if (!Get(p, &P::IProgress_USCOREgetResultCode, progress, code) || code != 0) {
            // Released like every other failure, so that the machine does not
            // stay locked by this session.
            SetFaultError();
            // Set after SetFaultError, which writes a message of its own and would replace this
            // one.
            m_lastError = "Unable to create BaseStorage. ResultCode = " + std::to_string(code);
            return false;
        }
    }
    {
        _vbox__IMedium_USCOREopenForIO req;
        req._USCOREthis = medium;
        req.writable = true;
        req.password = "";
        _vbox__IMedium_USCOREopenForIOResponse resp;
        if (!Call(p, &P::IMedium_USCOREopenForIO, req, resp)) {
            SetFaultError();
            return false;
        }
        m_currentMediumIO = resp.returnval;
        // The list is what CloseIO and SetFaultError close; m_currentMediumIO is the one
        // WriteBuffer writes to, and the next CreateDisk replaces it while the list keeps growing.
        m_openMediumIO.push_back(m_currentMediumIO);
    }
    // This disk is already on the pending list, so a size of 1 means the first disk. Later ones (2
    // and up) share the controller.
    if (m_pendingAttachments.size() < 2) {
        _vbox__IMachine_USCOREaddStorageController req;
        req._USCOREthis = mutableMachine;
        req.name = "Controller0";
        req.connectionType = "SATA";
        _vbox__IMachine_USCOREaddStorageControllerResponse resp;
        Call(p, &P::IMachine_USCOREaddStorageController, req, resp); // an existing controller does no harm
    }
    return SaveAndUnlock(mutableMachine, session);
}

// Opens an existing medium read-only and makes its I/O object the current one for ReadBuffer; only
// the location is used to find it.
bool OracleVirtualBoxWebClient::OpenDisk(const std::string&, const std::string&, const std::string& location)
{
    NewProxy();
    P& p = *m_proxy;
    std::string medium;
    {
        _vbox__IVirtualBox_USCOREopenMedium req;
        req._USCOREthis = m_service;
        req.location = location;
        req.deviceType = "HardDisk";
        req.accessMode = "ReadOnly";
        req.forceNewUuid = false;
        _vbox__IVirtualBox_USCOREopenMediumResponse resp;
        if (!Call(p, &P::IVirtualBox_USCOREopenMedium, req, resp)) {
            SetFaultError();
            return false;
        }
        medium = resp.returnval;
    }
    // Cleared before the open, so that after a failure ReadBuffer does not take an older object
    // for one it may read ahead.
    m_aheadIO.clear();
    _vbox__IMedium_USCOREopenForIO req;
    req._USCOREthis = medium;
    req.writable = false; // the source of a conversion is only read
    req.password = "";
    _vbox__IMedium_USCOREopenForIOResponse resp;
    if (!Call(p, &P::IMedium_USCOREopenForIO, req, resp)) {
        SetFaultError();
        return false;
    }
    m_currentMediumIO = resp.returnval;
    // Reads of this object may go out ahead, up to the medium's size.
    m_aheadIO = m_currentMediumIO;
    m_aheadMedium = medium;
    // -1 stands for a size not asked yet; ReadBuffer asks when a second read follows the first, so
    // a single read costs no extra call.
    m_aheadEnd = -1;
    return true;
}

namespace {
// The byte count of a Base64 text without line breaks.
uint64_t DecodedLength(const std::string& text)
{
    // Four characters, padding included, stand for three bytes, and each '=' takes one away:
    // "TWFu" gives 4 / 4 * 3 = 3 bytes, "TQ==" gives 3 - 2 = 1. White space is not counted.
    size_t chars = 0, padding = 0;
    for (char c : text) {
        if (c == '=')
            ++padding;
        else if (c != '\r' && c != '\n' && c != '\t' && c != ' ')
            ++chars;
    }
    return (uint64_t(chars + padding) / 4) * 3 - padding;
}
} // namespace

// Writes one chunk, already in Base64, at a byte offset of the medium CreateDisk opened last. The
// size argument is not used; the expected length comes from the text itself.
bool OracleVirtualBoxWebClient::WriteBuffer(const std::string& data, uint32_t, int64_t offset)
{
    NewProxy();
    _vbox__IMediumIO_USCOREwrite req;
    req._USCOREthis = m_currentMediumIO;
    req.offset = offset;
    req.data = data;
    _vbox__IMediumIO_USCOREwriteResponse resp;
    if (!Call(*m_proxy, &P::IMediumIO_USCOREwrite, req, resp)) {
        SetFaultError();
        return false;
    }
    // A short write loses data: the service must take every byte.
    const uint64_t expected = DecodedLength(data);
    // Returns without SetFaultError, as the call itself succeeded. The I/O object and the pending
    // entry therefore stay recorded, and RemoveDisk can still close and delete the disk.
    if (resp.returnval != expected) {
        m_lastError = "Short write: " + std::to_string(resp.returnval) + " of " + std::to_string(expected) +
                      " bytes written at offset " + std::to_string(offset) + ".";
        return false;
    }
    return true;
}

// Returns count bytes at offset as Base64 text, either from a read already sent ahead or by a read
// of its own. Both ways leave the proxy of the call in m_proxy, so errors are reported alike.
bool OracleVirtualBoxWebClient::ReadBuffer(std::string& data, uint32_t count, int64_t offset)
{
    NewProxy();
    // Reads that follow each other through the medium OpenDisk opened go out
    // ahead of the one asked for (MediumReadAhead), never beyond the
    // medium's end; the first of a run is read as it comes. A read sent
    // ahead brings its proxy, with the service's fault when it failed.
    const bool follows =
        !m_aheadIO.empty() && m_currentMediumIO == m_aheadIO && offset == m_readNext && count == m_readCount;
    // Kept for the next call's test: after 1048576 bytes at 0, only a read of 1048576 bytes at
    // 1048576 follows. A shorter last read has another count, so it sends nothing further ahead.
    m_readNext = offset + int64_t(count);
    m_readCount = count;
    if (follows && m_aheadEnd < 0) {
        // Asked on a proxy of its own, so a failure leaves no fault in m_proxy. It gives 0, which
        // turns reading ahead off for this medium; the size is not asked again until OpenDisk sets
        // it back to -1.
        auto proxy = MakeProxy(m_endpoint.c_str());
        LONG64 size = 0;
        m_aheadEnd = Get(*proxy, &P::IMedium_USCOREgetLogicalSize, m_aheadMedium, size) ? int64_t(size) : 0;
    }
    // The readers are bound to one endpoint, so a change of host needs new ones. The function
    // holds its own copy of the endpoint, because their proxies point into that text while
    // m_endpoint may be assigned again.
    if (!m_readAhead || m_readAheadEndpoint != m_endpoint) {
        m_readAhead.reset();
        m_readAheadEndpoint = m_endpoint;
        const std::string endpoint = m_endpoint;
        m_readAhead = std::make_unique<MediumReadAhead>([endpoint] { return MakeProxy(endpoint.c_str()); }, kReadAhead);
    }
    MediumReadAhead::Read ahead;
    if (m_readAhead->Take(m_currentMediumIO, offset, count, follows ? m_aheadEnd : 0, ahead)) {
        m_proxy->destroy();
        m_proxy = std::move(ahead.proxy);
        // The proxy came with a pointer into the text held by the read-ahead object, which may be
        // replaced before the proxy is; m_endpoint is the one that lasts.
        m_proxy->soap_endpoint = m_endpoint.c_str();
        // Tested only after the proxy has moved into m_proxy, as SetFaultError takes the fault
        // from there.
        if (!ahead.ok) {
            SetFaultError();
            return false;
        }
        data = std::move(ahead.text);
        return true;
    }
    if (ReadMediumText(*m_proxy, m_currentMediumIO, offset, count, data) != SOAP_OK) {
        SetFaultError();
        return false;
    }
    return true;
}

// Finishes the disks made by CreateDisk, once all copies are done: close the I/O objects, compact,
// lock the machine, attach, save and unlock. The media are closed first because they cannot be
// compacted while open for I/O.
bool OracleVirtualBoxWebClient::CloseIO()
{
    NewProxy();
    P& p = *m_proxy;
    for (const auto& io : m_openMediumIO) {
        if (!Do(p, &P::IMediumIO_USCOREclose, io)) {
            SetFaultError();
            return false;
        }
    }
    for (const auto& [medium, compact] : m_pendingAttachments) {
        if (!compact)
            continue;
        std::string progress;
        if (!Get(p, &P::IMedium_USCOREcompact, medium, progress)) {
            SetFaultError();
            return false;
        }
        if (!WaitForCompletion(progress)) {
            SetFaultError();
            return false;
        }
    }
    std::string session, mutableMachine;
    if (!LockWorkingMachine(session, mutableMachine)) {
        SetFaultError();
        return false;
    }
    // Disks take the ports in the order they were created: three disks get 0, 1 and 2. A disk
    // taken off the list by RemoveDisk leaves no gap.
    int port = 0;
    for (const auto& attachment : m_pendingAttachments) {
        _vbox__IMachine_USCOREattachDevice req;
        req._USCOREthis = mutableMachine;
        req.name = "Controller0";
        req.controllerPort = port++;
        req.device = 0;
        req.type = "HardDisk";
        req.medium = attachment.first;
        _vbox__IMachine_USCOREattachDeviceResponse resp;
        if (!Call(p, &P::IMachine_USCOREattachDevice, req, resp)) {
            SetFaultError();
            return false;
        }
    }
    // Emptied before the save, so that SetFaultError does not close the same I/O objects again if
    // the save fails.
    m_openMediumIO.clear();
    m_pendingAttachments.clear();
    return SaveAndUnlock(mutableMachine, session);
}

// Deletes the disk CreateDisk made last, for a copy that was given up. It closes the medium if it
// is still open, deletes its storage and checks the result; disks created earlier keep their place
// on the pending list.
bool OracleVirtualBoxWebClient::RemoveDisk()
{
    NewProxy();
    P& p = *m_proxy;
    if (m_createdMedium.empty()) {
        m_lastError = "No disk was created.";
        return false;
    }
    const std::string medium = m_createdMedium;
    // Not attached when the I/O closes: the attachments are made after the
    // copies, and this medium leaves them.
    m_pendingAttachments.erase(std::remove_if(m_pendingAttachments.begin(), m_pendingAttachments.end(),
                                              [&](const auto& pending) { return pending.first == medium; }),
                               m_pendingAttachments.end());
    // After a failure that went through SetFaultError both members are empty and the object is
    // already closed, so this step is skipped.
    if (medium == m_currentMedium && !m_currentMediumIO.empty()) {
        const std::string io = m_currentMediumIO;
        // Taken off the list before the call, so that SetFaultError does not try to close it a
        // second time if the call fails.
        m_openMediumIO.erase(std::remove(m_openMediumIO.begin(), m_openMediumIO.end(), io), m_openMediumIO.end());
        m_currentMediumIO.clear();
        if (!Do(p, &P::IMediumIO_USCOREclose, io)) {
            SetFaultError();
            return false;
        }
    }
    std::string progress;
    if (!Get(p, &P::IMedium_USCOREdeleteStorage, medium, progress) || !WaitForCompletion(progress)) {
        SetFaultError();
        return false;
    }
    // As in CreateDisk, the end of the wait is no proof of success, and a code of 0 in the message
    // means it could not be read. m_createdMedium is kept on failure, so the deletion can be tried
    // again.
    int code = 0;
    if (!Get(p, &P::IProgress_USCOREgetResultCode, progress, code) || code != 0) {
        m_lastError = "Unable to delete the medium storage. ResultCode = " + std::to_string(code);
        return false;
    }
    if (m_currentMedium == medium)
        m_currentMedium.clear();
    // A second call then answers that no disk was created, rather than deleting by an old
    // reference.
    m_createdMedium.clear();
    return true;
}

// Creates a machine from the record, sets it up and registers it, then makes it the working
// machine for CreateDisk and CloseIO. State left from an earlier machine is cleared first, so its
// disks cannot end up attached to this one. The settings are made before the registration,
// directly on the new machine and without a session lock.
bool OracleVirtualBoxWebClient::CreateVM(std::shared_ptr<OracleUtils::VM>& vm)
{
    m_pendingAttachments.clear();
    m_openMediumIO.clear();
    m_currentMedium.clear();
    m_createdMedium.clear();
    m_currentMediumIO.clear();
    m_workingMachine.clear();
    NewProxy();
    P& p = *m_proxy;
    if (!vm) {
        m_lastError = "No machine record.";
        return false;
    }
    std::string platform;
    // The platform comes from the guest type list Connect read; a family or type not found there
    // leaves it empty, and the host's own architecture is used.
    if (auto family = m_guestOSTypes.find(vm->osFamily); family != m_guestOSTypes.end()) {
        for (const auto& type : family->second) {
            if (type.first == vm->osTypeId) {
                platform = type.second;
                break;
            }
        }
    }
    bool known = !platform.empty();
    if (!known) {
        std::string hostRef;
        if (!Get(p, &P::IVirtualBox_USCOREgetHost, m_service, hostRef) ||
            !Get(p, &P::IHost_USCOREgetArchitecture, hostRef, platform)) {
            SetFaultError();
            return false;
        }
    }
    std::string machine, adapter, firmware, snapshotFolder;
    {
        _vbox__IVirtualBox_USCOREcreateMachine req;
        req._USCOREthis = m_service;
        req.settingsFile = "";
        req.name = vm->name;
        req.platform = platform;
        req.osTypeId = vm->osTypeId;
        req.flags = "";
        req.cipher = "";
        req.passwordId = "";
        req.password = "";
        _vbox__IVirtualBox_USCOREcreateMachineResponse resp;
        if (!Call(p, &P::IVirtualBox_USCOREcreateMachine, req, resp)) {
            SetFaultError();
            return false;
        }
        machine = resp.returnval;
    }
    if (!Get(p, &P::IMachine_USCOREgetGraphicsAdapter, machine, adapter)) {
        SetFaultError();
        return false;
    }
    {
        _vbox__IGraphicsAdapter_USCOREsetGraphicsControllerType req;
        req._USCOREthis = adapter;
        req.graphicsControllerType = vm->osFamily == "Windows" ? "VBoxSVGA" : "VMSVGA";
        _vbox__IGraphicsAdapter_USCOREsetGraphicsControllerTypeResponse resp;
        if (!Call(p, &P::IGraphicsAdapter_USCOREsetGraphicsControllerType, req, resp)) {
            SetFaultError();
            return false;
        }
    }
    {
        _vbox__IGraphicsAdapter_USCOREsetVRAMSize req;
        req._USCOREthis = adapter;
        req.VRAMSize = 16;
        _vbox__IGraphicsAdapter_USCOREsetVRAMSizeResponse resp;
        if (!Call(p, &P::IGraphicsAdapter_USCOREsetVRAMSize, req, resp)) {
            SetFaultError();
            return false;
        }
    }
    if (!Get(p, &P::IMachine_USCOREgetFirmwareSettings, machine, firmware)) {
        SetFaultError();
        return false;
    }
    {
        _vbox__IFirmwareSettings_USCOREsetFirmwareType req;
        req._USCOREthis = firmware;
        // The reverse of LoadMachine, which stores 1 for "EFI" and 0 for anything else.
        req.firmwareType = vm->firmware != 0 ? "EFI" : "BIOS";
        _vbox__IFirmwareSettings_USCOREsetFirmwareTypeResponse resp;
        if (!Call(p, &P::IFirmwareSettings_USCOREsetFirmwareType, req, resp)) {
            SetFaultError();
            return false;
        }
    }
    {
        _vbox__IMachine_USCOREsetMemorySize req;
        req._USCOREthis = machine;
        // The same unit as LoadMachine reads, so a value taken from another machine goes through
        // unchanged.
        req.memorySize = static_cast<unsigned int>(vm->memorySize);
        _vbox__IMachine_USCOREsetMemorySizeResponse resp;
        if (!Call(p, &P::IMachine_USCOREsetMemorySize, req, resp)) {
            SetFaultError();
            return false;
        }
    }
    {
        _vbox__IMachine_USCOREsetCPUCount req;
        req._USCOREthis = machine;
        req.CPUCount = vm->cpuCount;
        _vbox__IMachine_USCOREsetCPUCountResponse resp;
        if (!Call(p, &P::IMachine_USCOREsetCPUCount, req, resp)) {
            SetFaultError();
            return false;
        }
    }
    // LockWorkingMachine needs this reference later; if the registration fails, SetFaultError
    // clears it again.
    m_workingMachine = machine;
    vm->id = machine;
    {
        _vbox__IVirtualBox_USCOREregisterMachine req;
        req._USCOREthis = m_service;
        req.machine = machine;
        _vbox__IVirtualBox_USCOREregisterMachineResponse resp;
        if (!Call(p, &P::IVirtualBox_USCOREregisterMachine, req, resp)) {
            SetFaultError();
            return false;
        }
    }
    if (!Get(p, &P::IMachine_USCOREgetSnapshotFolder, machine, snapshotFolder)) {
        SetFaultError();
        return false;
    }
    // From now on CreateDisk puts its files beside this machine, no longer in the default folder
    // read by Connect.
    m_machineFolder = OracleUtils::GetParentFolder(snapshotFolder);
    return true;
}
