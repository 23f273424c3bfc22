// The Proxmox VE client: ticket login over HTTPS, the cluster inventory, VM
// creation and disk attachment over REST, and one disk-image file on a node
// over SSH/SFTP. The facade owns the implementation; the Proxmox converter
// and the disk endpoint call the implementation's operations directly.
#pragma once

#include "dux/kit/ConverterKit.h"
#include "dux/platforms/ProxmoxRecords.h"
#include "dux/platforms/SftpFile.h"
#include "dux/platforms/SftpWriteLane.h"
#include "dux/platforms/SshSession.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Proxmox {

// A request that did not get an answer (connection, TLS, time-out).
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reply whose body is not the JSON that was expected.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the environment decides: where the node listens, whom it trusts, and
// the clock of the creation wait. The defaults are those of a real node.
struct ClientSettings {
    uint16_t restPort = 8006;
    // PEM file of the CAs trusted for the node's certificate; "" for the
    // system's roots.
    std::string caFile;
    // SSH port, known_hosts file and time-outs of the disk-file session.
    dux_ssh::SshSettings ssh;
    VMConverter::Clock* clock = nullptr; // null: the system clock
    // The bound of the wait for a new VM, in seconds; the node is looked at
    // after each tenth of it.
    int32_t createWaitSeconds = 120;
    // Answers the REST requests in place of the node when set (the parsers'
    // fuzz target): method, path, body -> status and body.
    std::function<std::pair<unsigned, std::string>(const std::string&, const std::string&, const std::string&)>
        transport;
};

// The settings the client is made with: the defaults, with
// DUX_PROXMOX_CA_FILE, DUX_PROXMOX_KNOWN_HOSTS, DUX_PROXMOX_PORT (REST),
// DUX_PROXMOX_SSH_PORT, DUX_PROXMOX_SSH_TIMEOUT_MS and
// DUX_PROXMOX_CREATE_WAIT_S taken from the environment.
ClientSettings DefaultClientSettings();

using OsTypeTable = std::map<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>>;

class WrapperProxmox {
public:
    class WrapperProxmoxImpl;

    WrapperProxmox();
    ~WrapperProxmox();
    WrapperProxmox(const WrapperProxmox&) = delete;
    WrapperProxmox& operator=(const WrapperProxmox&) = delete;

    void CreateWrapperProxmoxImpl(const ClientSettings& settings = DefaultClientSettings());
    WrapperProxmoxImpl* Impl() const { return m_impl.get(); }

    std::vector<VirtualMachine> GetVirtualMachines() const;
    std::vector<Node> GetNodes() const;
    std::vector<Storage> GetNodeStorages(const std::wstring& node) const;
    OsTypeTable GetOSTypes() const;

private:
    std::unique_ptr<WrapperProxmoxImpl> m_impl;
};

class WrapperProxmox::WrapperProxmoxImpl {
public:
    explicit WrapperProxmoxImpl(const ClientSettings& settings);
    ~WrapperProxmoxImpl();
    WrapperProxmoxImpl(const WrapperProxmoxImpl&) = delete;
    WrapperProxmoxImpl& operator=(const WrapperProxmoxImpl&) = delete;

    // Login and inventory.
    bool Connect(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    void ClearInventory();
    void GetHostVersion();
    void BuildVM();
    void GetStorageContent(Storage& storage);
    void GetAllStorageContent();
    void GetDiskPath(VirtualDisk& disk, const std::wstring& node, const Storage& storage);
    void GetDiskInfo(VirtualMachine& vm);
    void GetAllDiskInfo();
    void GetNodeAddress(Node& node);
    void MoveConnectedNodeFirst(const std::wstring& host);
    // Sets the path of each of the VM's disks from the node's configuration of
    // the VM: slot scsi<index> names the volume whose path it gets.
    void FillVMDisks(const std::shared_ptr<VirtualMachine>& vm);

    // Creation and attachment.
    bool CreateVM(const std::shared_ptr<VirtualMachine>& vm);
    bool isEnoughSpace(const std::shared_ptr<VirtualMachine>& vm);
    bool IsVMReady(const std::shared_ptr<VirtualMachine>& vm);
    bool AddDisk(const std::wstring& vmid, const std::shared_ptr<VirtualDisk>& disk);
    // Detaches the VM's disk whose volume lies at path and destroys the
    // volume (a disk a failed or cancelled run added); false when the node
    // refused or no slot of the VM holds that volume.
    bool RemoveDisk(const std::wstring& vmid, const std::wstring& path);
    // Removes the VM with every volume it owns (a VM a failed or cancelled
    // run made); false when the node refused.
    bool RemoveVM(const std::wstring& node, int32_t vmid);

    // The disk file over SSH/SFTP. Transfers are pipelined in requests as
    // large as the server allows (dux_ssh::SftpFile): Write returns once its
    // requests are sent, and a write the server refuses fails the next Write
    // or Drain (which logs it and closes the session, as a failed Write does).
    // Such a failure may belong to data an earlier call handed over, so it
    // sets writeLost: every later Write and Drain of the file fails, also
    // after a reconnect that keeps the content; opening a new (emptied) file
    // clears it.
    // A file opened for writing is also opened on a second connection
    // (lane), logged on beside the first: every other stripe of the file
    // (kLaneStripe bytes each) goes out through it, so that two sessions
    // encrypt side by side. Where the second connection cannot be made, the
    // first takes every write. Reads, sizes and stats wait for the lane's
    // writes first.
    static constexpr uint64_t kLaneStripe = uint64_t(1) << 20;
    bool ConnectSSH(const std::wstring& path, const std::wstring& node, bool readOnly, bool keepExisting);
    int32_t Read(void* buffer, int32_t length, uint64_t offset);
    int32_t Write(const void* buffer, int32_t length, uint64_t offset);
    bool Drain();
    // Sets the open file's size (a larger size leaves the new end a hole).
    bool SetFileSize(uint64_t size);
    // Whether the open file is a regular file (not a block device).
    bool IsRegularFile();
    bool GetFileSizeViaSSH(dux_ssh::SftpFile* sftp, const std::string& path, uint64_t& size);
    bool RescanVM(const std::wstring& vmid);
    // RescanVM in two halves, so that the node rescans while the caller's
    // last writes go on: StartRescan runs the command (false as RescanVM
    // when it cannot), FinishRescan waits for its end and copies its output
    // (CloseSSH also waits for a rescan started).
    bool StartRescan(const std::wstring& vmid);
    void FinishRescan();
    void CloseSSH(const char* reason);
    bool HasSession() const { return ssh.IsOpen(); }
    // Waits for the writes the lane was handed (true when none failed; else
    // the file's writes are lost, as for a write the first connection lost).
    bool DrainLane();
    // A write of the open file failed for reason: logs it, keeps it for the
    // disk's error text, sets writeLost and closes the session.
    void LoseWrites(const std::string& reason);

    static std::wstring TruncateBody(const std::wstring& text);
    static std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& separator);

    // State (see the class comment).
    dux_ssh::SshSession ssh; // the socket and session of the open SSH session
    dux_ssh::SftpFile sftpFile;
    dux_ssh::SftpFile* sftp = nullptr; // &sftpFile while a file is open
    dux_ssh::SftpWriteLane lane; // open beside sftpFile while a file is written
    // SSH settings of the second connection where they differ from those of
    // the first (tests).
    std::optional<dux_ssh::SshSettings> laneSettings;
    LIBSSH2_CHANNEL* rescan = nullptr; // a rescan started and not yet waited for
    // Held by every call above that uses the session: an image's writes may
    // go out on a thread of their own (a QCOW2 file's write-behind) while the
    // caller starts the rescan, and the session takes one call at a time.
    std::recursive_mutex sessionLock;
    std::wstring user, password, authCookie, csrfToken, baseUrl, host, version;
    uint16_t port = 0; // host's REST port: the address's own, or ClientSettings::restPort
    std::vector<VirtualMachine> vms;
    std::vector<Node> nodes;
    std::vector<Storage> storages;
    OsTypeTable osTypes;
    std::map<int32_t, std::wstring> firmwareByIndex;
    std::map<std::wstring, int32_t> firmwareByName;
    std::string openFilePath;
    // Why the last Connect failed, in words ("" after a success or a refused
    // login, which the node answers).
    std::string connectFailure;
    // Why the last CreateVM failed, in the node's words where it gave them;
    // "" after a success.
    std::string createFailure;
    // Why the last SSH or SFTP step (connect, open, read, write) failed, in
    // words; "" after a successful connect.
    std::string sshFailure;
    bool writeLost = false;
    std::atomic<bool> stopRequested{false};
    // Set with stopRequested by RequestStop: ends a pause of the creation
    // wait at once. ClearStop resets both.
    VMConverter::ManualResetEvent stopSignal;
    void RequestStop()
    {
        stopRequested = true;
        stopSignal.Set();
    }
    void ClearStop()
    {
        stopRequested = false;
        stopSignal.Reset();
    }
    int32_t waitLimitSeconds = 120;
    ClientSettings settings;

    // One REST request: the status and the body. Throws HttpError when no
    // answer came.
    struct Reply {
        unsigned status = 0;
        std::string body;
    };
    enum Headers { AllFour = 15, Cookie = 1, Csrf = 2, ContentType = 4, Accept = 8 };
    Reply Request(const std::string& method, const std::string& path, int headers, const std::string& body = {});

private:
    void FillOSTypes();
    void Refresh();
    VirtualMachine* CachedVM(int32_t vmid);
    // The node's configuration of a VM (its "data" object as JSON text), or
    // "" when it cannot be read.
    std::string ReadConfig(const std::wstring& node, int32_t vmid);
    // The file path of a volume, or "" when the node does not tell.
    std::wstring VolumePath(const std::wstring& node, const std::wstring& volid);
    VMConverter::Clock& clock();
};

// A path segment percent-encoded (RFC 3986 unreserved characters stay).
std::string EncodeSegment(const std::string& text);
// A form value encoded as application/x-www-form-urlencoded.
std::string EncodeFormValue(const std::string& text);

} // namespace Proxmox
