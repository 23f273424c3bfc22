// The session with a VMware ESXi host over the vim25 SOAP API: connect and
// disconnect, the keep-alive pass, and the services the inventory and the
// creation operations share (one-object property reads, the response check,
// the task wait, the fault text). Not safe for concurrent use: the ESXi
// converter serialises every call under its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct soap;
class VimBindingProxy;
class ns1__ManagedObjectReference;
class ns1__ServiceContent;
class ns1__RetrieveResult;
class xsd__anyType;
class _ns1__RetrievePropertiesExResponse;

// Where the session trusts the host's certificate from, and its time bounds.
struct EsxiSettings {
    // PEM file of the CAs trusted for the host's certificate; "" for the
    // system's roots.
    std::string caFile;
    // The SHA-1 thumbprint ("AA:BB:...") of the host certificate the user
    // confirmed; when set, a certificate with this thumbprint is accepted
    // without a CA, and any other is refused.
    std::string thumbprint;
    int connectSeconds = 10;
    int sendSeconds = 10;
    int receiveSeconds = 30;
    // WaitForUpdatesEx asks the host to answer within this many seconds (no
    // change: an empty answer), below receiveSeconds.
    int waitSeconds = 20;
    // The longest a task wait lasts in all (seconds); 0: no limit.
    int taskLimitSeconds = 6 * 3600;
};

// The settings of a session: the defaults, with DUX_ESXI_CA_FILE and
// DUX_ESXI_THUMBPRINT taken from the environment.
EsxiSettings DefaultEsxiSettings();

class WrapperESXI {
public:
    struct MorPair {
        std::string type;
        std::string value;
        bool operator==(const MorPair& o) const { return type == o.type && value == o.value; }
    };

    WrapperESXI();
    explicit WrapperESXI(const EsxiSettings& settings);
    virtual ~WrapperESXI();
    WrapperESXI(const WrapperESXI&) = delete;
    WrapperESXI& operator=(const WrapperESXI&) = delete;

    // host: a name or address, optionally ":port" (443 otherwise).
    uint32_t connect(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    void disconnect();
    bool isConnected() const { return m_pServiceContent != nullptr; }
    // One keep-alive pass.
    uint32_t performUpdates();

    uint32_t setLastError(const std::wstring& text);
    const std::wstring& lastError() const { return m_lastError; }
    void clearLastError() { m_lastError.clear(); }
    static void getErrorFromSOAP(struct soap* soap, std::wstring& text);

    // Properties paths of one object (no traversal).
    uint32_t RetrievePropertiesEx(const ns1__ManagedObjectReference* mor, const std::vector<std::string>& paths,
                                  _ns1__RetrievePropertiesExResponse& response);
    // One object with one property of vim25 type typeId (SOAP_TYPE_...).
    bool IsValidResponse(const _ns1__RetrievePropertiesExResponse& response, int typeId);
    // Waits for the task to end; result: its managed-object or search result.
    uint32_t Wait(const ns1__ManagedObjectReference* task, bool& success, xsd__anyType** result);

    const std::map<std::wstring, int>& controllerNames() const { return m_controllerNames; }
    const std::map<std::string, std::map<std::string, std::string>>& guestOsTable() const { return m_guestOsTable; }

    const EsxiSettings& settings() const { return m_settings; }
    const std::string& url() const { return m_url; }

protected:
    void setPhrase(const char* id);
    ns1__ManagedObjectReference* newMor(const MorPair& pair);
    static MorPair pairOf(const ns1__ManagedObjectReference* mor);
    void setTimeouts();

    EsxiSettings m_settings;
    std::string m_url;
    struct soap* m_soap = nullptr;
    VimBindingProxy* m_proxy = nullptr;
    ns1__ServiceContent* m_pServiceContent = nullptr;
    std::string m_updateVersion;
    std::wstring m_lastError;
    std::map<std::string, std::map<std::string, std::string>> m_guestOsTable;
    std::map<std::wstring, int> m_controllerNames;
    std::map<std::string, int> m_firmwareCodes;
    std::map<int, std::string> m_firmwareNames;
};
