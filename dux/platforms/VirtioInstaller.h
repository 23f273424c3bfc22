// The virtio driver installer of the oVirt client: switches a converted
// Windows VM's boot disk to SATA, puts the virtio-win ISO on the engine,
// writes the drivers and a first-boot script into the stopped guest from the
// engine's host over SSH (virt-customize), boots the guest once so that the
// script installs them, and switches the disk back to virtio.
#pragma once

#include "dux/platforms/SshSession.h"
#include "dux/platforms/WrapperKVM.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace WrapperKVM {

// One shell word: single-quoted, with every single quote closed, escaped
// and reopened.
std::string ShellQuote(const std::string& value);
// An engine id in the 8-4-4-4-12 hexadecimal form.
bool IsUuid(const std::string& text);
// The user's Downloads folder: XDG_DOWNLOAD_DIR, the user-dirs.dirs entry,
// $HOME/Downloads, else the temporary folder.
std::string DownloadsFolder();

class KVMWrapper::KVMWrapperImpl::VirtioInstaller {
public:
    explicit VirtioInstaller(KVMWrapperImpl* client);
    ~VirtioInstaller();

    bool DownloadAndInstallVirtioDrivers(const std::string& vmName, const std::string& storageDomain,
                                         const VMConverter::KVMConnect& ssh, const Progress& progress);

    // SSH channel.
    bool ConnectSSH(const std::string& host, const std::string& user, const std::string& password);
    // Runs command; true when it ran and exited with 0.
    bool exec_command(const std::string& command, std::string& output);
    void cleanup_ssh_session();
    bool ValidateSSHConnection(const std::string& host, const std::string& user, const std::string& password);

    // The ISO on the engine.
    bool DriverExistsOnOvirt();
    bool DownloadVirtioIso();
    bool UploadDriversToOvirt(const std::string& storageDomain);
    // The local ISO is there and, with a checksum set, has that checksum.
    bool LocalIsoUsable() const;

    // Host-side install.
    bool OvirtDriverInstallAlgo(const std::string& host, const std::string& user, const std::string& password);
    bool UploadVirtioInstallScript(const std::string& folder);
    static std::string InstallScript(const std::string& folder);

    // Power control and waits.
    bool ChangeDiskInterface(const std::string& vmName, const std::string& diskId, const std::string& interface);
    void StartVM(const std::string& vmName);
    bool ShutdownVM(const std::string& vmName);
    bool WaitForVMReady(const std::string& vmName, const std::string& wanted);
    bool waitForDisksUnlocked(const std::string& vmName, int intervalSeconds);

    std::string m_isoLocalPath;
    std::string m_isoDiskId;
    std::string m_bootDiskId;
    std::string m_isoNamePrefix = "virtio-win-";
    std::string m_isoFileName = "virtio-win-0.1.271.iso";
    std::string m_isoDownloadUrl;
    // Where the guest script is kept on the host (an absolute path).
    std::string m_scriptOnHost = "/var/tmp/virtio_install.bat";
    bool m_isoMounted = false;
    std::unordered_map<std::string, std::string> m_osDriverFolders;

private:
    const VirtualMachine* FindVm(const std::string& name) const;
    HttpReply Request(const std::string& method, const std::string& url, const std::string& body,
                      std::vector<std::pair<std::string, std::string>> headers) const;
    // The file beside the local ISO that names the disk this tool made of it.
    std::string UploadedIdFile() const { return m_isoLocalPath + ".disk-id"; }

    KVMWrapperImpl* m_client;
    std::unique_ptr<dux_ssh::SshSession> m_session;
};

} // namespace WrapperKVM
