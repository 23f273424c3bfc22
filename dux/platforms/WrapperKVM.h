// The oVirt engine client: the single sign-on token, the engine's inventory
// (clusters, disks, storage domains, templates, operating systems, VMs with
// their disk attachments), VM and disk creation, and disk data moved through
// the engine's image transfers. The facade owns the implementation; the
// converter and the disk endpoint call the implementation's operations
// directly. Every request is one HTTPS exchange on a client of its own; the
// HTTP library stays inside WrapperKVM.cpp.
#pragma once

#include "dux/kit/ConverterKit.h"
#include "dux/kit/IVMConverter.h"
#include "dux/platforms/SshSession.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace web::http::client {
class http_client;
}

namespace WrapperKVM {

struct Disk {
    std::string name;
    std::string id;
    std::string status;
    int64_t provisionedSize = 0;
    std::string transferUrl;
    std::string transferId;
    bool bootable = false;
    bool qcow2 = false;
    std::string interfaceName;
};

struct VirtualMachine {
    std::string name;
    std::string id;
    uint64_t memoryMB = 0;
    int cpuCount = 0;
    std::string status;
    std::vector<Disk> disks;
    int uefi = 0;
    std::string osType;
};

struct Cluster {
    std::string name;
    std::string version;
};

// The description of a VM to create (UTF-8 texts), as the converter gives it.
struct NewVirtualMachine {
    std::string name;
    std::string description;
    std::string cluster;
    std::string templateName;
    int cpuCount = 1;
    int uefi = 0;
    uint64_t memoryBytes = 0;
    std::string osType;
};

// One request as the client sends it, and the answer it gets.
struct HttpRequest {
    std::string method, url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
struct HttpReply {
    int status = 0;
    std::string contentType;
    std::string body;
};

// What the environment decides. The defaults are those of a real engine.
struct ClientSettings {
    // PEM file of the CAs trusted for the engine's and the image service's
    // certificates; "" for the system's roots.
    std::string caFile;
    int timeoutSeconds = 30;
    // Bounds of the waits of an image transfer: one-second polls of the
    // disk's status, and of the transfer's phase.
    int diskWaitPolls = 600;
    int transferWaitPolls = 120;
    VMConverter::Clock* clock = nullptr; // null: the system clock
    // The driver installation: where the virtio-win ISO is fetched from, its
    // SHA-256 (hex; "" checks nothing), the folder it is kept in ("" for the
    // user's Downloads folder), and the SSH session to the engine's host.
    std::string isoDownloadUrl =
        "https://fedorapeople.org/groups/virt/virtio-win/direct-downloads/archive-virtio/virtio-win-0.1.271-1/"
        "virtio-win-0.1.271.iso";
    std::string isoSha256;
    std::string isoFolder;
    dux_ssh::SshSettings ssh;
    // Answers the requests in place of the engine when set (the parsers'
    // fuzz target). It may throw std::runtime_error for a transport failure.
    std::function<HttpReply(const HttpRequest&)> transport;
};

// The defaults, with DUX_OVIRT_CA_FILE, DUX_OVIRT_KNOWN_HOSTS,
// DUX_OVIRT_ISO_URL and DUX_OVIRT_ISO_SHA256 taken from the environment.
ClientSettings DefaultClientSettings();

// Progress of the driver installation: a percentage and a text.
using Progress = std::function<void(int, const std::string&)>;

class KVMWrapper {
public:
    class KVMWrapperImpl;

    KVMWrapper();
    ~KVMWrapper();
    KVMWrapper(const KVMWrapper&) = delete;
    KVMWrapper& operator=(const KVMWrapper&) = delete;

    void CreateKVMWrapperImpl(const ClientSettings& settings = DefaultClientSettings());
    KVMWrapperImpl* Impl() const { return m_impl.get(); }

    std::vector<Cluster> GetClusters() const;
    std::vector<VirtualMachine> GetVirtualMachines() const;
    std::map<std::string, std::string> GetStorageDomains() const;
    std::map<std::string, std::string> GetTemplates() const;
    std::map<std::string, std::string> GetOperatingSystems() const;

    bool AttachDisk(const std::wstring& diskName, const std::wstring& storageDomain, uint64_t size,
                    const std::wstring& vmName, bool bootable, bool sparse);
    bool AttachDiskToStorageDomain(const std::wstring& diskName, const std::wstring& storageDomain, uint64_t size,
                                   bool sparse);
    // The SSH login of the host works and the host has virt-customize.
    bool ValidateSSHConnection(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    // Installs the virtio drivers into the created VM (its name and storage
    // domain) over the SSH login; false when ssh is empty.
    bool InstallWinVirtioDrivers(const std::string& vmName, const std::string& storageDomain,
                                 const std::shared_ptr<VMConverter::KVMConnect>& ssh, Progress progress);

private:
    std::unique_ptr<KVMWrapperImpl> m_impl;
};

class KVMWrapper::KVMWrapperImpl {
public:
    class VirtioInstaller;

    explicit KVMWrapperImpl(const ClientSettings& settings);
    ~KVMWrapperImpl();

    bool Connect(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    bool GetEngineVersion();

    // Inventory. The five list loads throw std::exception on a transport
    // failure or an unreadable body; the VM list and the attachments do not.
    void RetrieveClustersList();
    void GetDisksList();
    void GetStorageDomains();
    void GetTemplateLists();
    void GetAvaibleOperatingSystems();
    void GetVirtualMachinesList();
    void GetVMDiskAttachements(VirtualMachine& vm);
    void BuildVMAttachemets();

    // Creation.
    bool CreateVirtualMachine(const NewVirtualMachine* vm);
    bool AttachDisk(const std::string& diskName, const std::string& storageDomain, uint64_t size,
                    const std::string& vmName, bool bootable, bool sparse);
    bool AttachDiskToStorageDomain(const std::string& diskName, const std::string& storageDomain, uint64_t size,
                                   bool sparse);
    std::string GetBootDiskInterface(const std::string& vmId) const;
    std::string GetBiosTypeName(int uefi) const;

    // Image transfers of the disk m_diskId. AddImageTransfer is true when the
    // disk has a transfer URL afterwards.
    bool AddImageTransfer(bool upload);
    bool writeBufferToDisk(const void* data, int length, uint64_t offset, bool close);
    bool readBufferFromDisk(void* data, int length, uint64_t offset);
    void CloseTransfer();
    bool ImageTransferFinalize();
    // Ends the transfer without committing it (a failed or cancelled upload).
    bool ImageTransferCancel();
    // Deletes a disk from the engine (DELETE of the disk, which also takes it
    // off any VM it is attached to); true when it is gone, also when the
    // engine no longer knew it.
    bool RemoveDisk(const std::string& diskId);
    // The disk the last AttachDisk or AttachDiskToStorageDomain created ("" when
    // that call created none), and its name.
    const std::string& AddedDiskId() const { return m_addedDiskId; }
    const std::string& AddedDiskName() const { return m_addedDiskName; }

    // The disk the transfer operations work on.
    void SetDiskId(const std::string& id) { m_diskId = id; }
    const std::string& DiskId() const { return m_diskId; }

    // The caches, as the facade's getters copy them.
    const std::vector<VirtualMachine>& Vms() const { return m_vms; }
    const std::map<std::string, Disk>& Disks() const { return m_disks; }
    const std::map<std::string, std::string>& StorageDomains() const { return m_storageDomains; }
    const std::map<std::string, std::string>& Templates() const { return m_templates; }
    const std::map<std::string, std::string>& OperatingSystems() const { return m_operatingSystems; }
    const std::vector<Cluster>& Clusters() const { return m_clusters; }
    const std::string& EngineUrl() const { return m_engineUrl; }
    const std::string& EngineVersion() const { return m_engineVersion; }
    const std::string& Token() const { return m_token; }
    // Why the last Connect failed without an answer of the engine, in words
    // ("" after a success or an answered refusal).
    const std::string& ConnectFailure() const { return m_connectFailure; }
    // Why the last AttachDisk or AttachDiskToStorageDomain failed: the
    // engine's detail, or the failure of the exchange (empty after a success).
    const std::string& AttachFailure() const { return m_attachFailure; }
    // The id of the VM the last CreateVirtualMachine created ("" when none).
    const std::string& CreatedVmId() const { return m_createdVmId; }

    const std::string& VmName() const { return m_vmName; }
    VirtioInstaller& Installer() { return *m_virtioInstaller; }
    const ClientSettings& Settings() const { return m_settings; }

    // One request with the client's settings (TLS check, time-out).
    HttpReply Send(const HttpRequest& request) const;
    // GET url into the file path, streamed; the status, or -1 with *error
    // set when there was no answer.
    int Download(const std::string& url, const std::string& path, std::string* error) const;
    VMConverter::Clock& clock() const;

private:
    HttpReply Get(const std::string& url, bool jsonContentType) const;
    HttpReply PostXml(const std::string& url, const std::string& body, bool version4) const;

    ClientSettings m_settings;
    // One HTTP client per scheme and authority, kept for the client's life:
    // its connections stay open between requests (keep-alive), so that the
    // requests of an image transfer share one connection and one TLS session
    // instead of each opening its own. A connection the peer closed is
    // replaced by a new one at the next request.
    mutable std::mutex m_httpLock;
    mutable std::map<std::string, std::shared_ptr<web::http::client::http_client>> m_http;
    std::string m_token;
    std::string m_connectFailure;
    std::string m_attachFailure;
    std::string m_engineUrl; // UTF-8
    std::vector<VirtualMachine> m_vms;
    std::map<std::string, Disk> m_disks;
    std::map<std::string, std::string> m_storageDomains;
    std::map<std::string, std::string> m_templates;
    std::map<std::string, std::string> m_operatingSystems;
    std::vector<Cluster> m_clusters;
    std::string m_diskId;
    std::string m_engineVersion;
    std::map<std::string, int> m_biosTypes;
    std::string m_biosTypeNames[2];
    std::string m_vmName;
    std::string m_createdVmId;
    std::string m_addedDiskId, m_addedDiskName;
    std::unique_ptr<VirtioInstaller> m_virtioInstaller;
};

// Percent-encoding of one form name or value (UTF-8 bytes).
std::string FormEncode(const std::string& text);
// XML character data with "&", "<", ">" and both quotes replaced.
std::string XmlEscape(const std::string& text);

} // namespace WrapperKVM
