/*
 * Gives a Windows guest on oVirt its virtio drivers and then puts its boot disk on the virtio
 * interface. DownloadAndInstallVirtioDrivers runs the steps: REST calls to the engine change the
 * disk interface and start or stop the VM, the driver ISO is uploaded as a disk unless an earlier
 * one is found, and SSH commands mount it on the host and run virt-customize on the guest's image.
 * The steps share the ISO disk's id, the SSH session and a flag for the mount. Waits on VM status
 * and disk locks separate them, because the image may only be changed while the VM is down.
 */
#include "dux/platforms/VirtioInstaller.h"

#include "dux/texts/Logger.h"
#include "support/FileReplace.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

// A macro and not a constant, because the compiler joins adjacent string literals: "INFO: " VI
// "text" becomes one format string. It can therefore stand only between literals, not beside a
// std::string or a char pointer.
#define VI "WrapperKVM::KVMWrapper::KVMWrapperImpl::VirtioInstaller::"

namespace WrapperKVM {

namespace {

// The last part of this path also matters inside the guest: virt-customize copies the folder in
// under its own name, so the drivers land in VirtioDrivers\virtio_drivers, the path InstallScript
// writes out. Renaming the folder here means changing that path too. It goes into shell commands
// unquoted, so it must stay free of spaces and special characters.
const char* kMountPoint = "/mnt/virtio_drivers";

// Text without a newline comes back whole, since find then gives npos and substr takes everything;
// empty text stays empty. Callers rely on that to tell "no result" from a path.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Returns 64 lower-case hex digits, or "" when the file cannot be opened. The empty result cannot
// equal a configured checksum, so an unreadable file counts as a mismatch.
std::string Sha256OfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    // The last read normally comes up short and sets the stream's fail state, yet gcount still
    // tells how many bytes arrived. Hashing gcount bytes and not the buffer's size keeps stale
    // bytes of the previous block out of the digest.
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        EVP_DigestUpdate(ctx, buf.data(), size_t(in.gcount()));
    }
    unsigned char md[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// Used on both sides of a checksum comparison, so that a setting written in capitals still
// matches. The cast to unsigned char is needed because tolower is undefined for negative values,
// which a plain char can hold.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// Makes one shell word of any text. Inside single quotes the shell leaves everything but the quote
// itself alone, so each quote closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. An empty value becomes '', which is still an argument.
std::string ShellQuote(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Accepts just the 8-4-4-4-12 form: 36 characters, dashes at indexes 8, 13, 18 and 23, hex digits
// of either case elsewhere. Wildcards, slashes and quotes are thereby ruled out before an id
// reaches a find pattern.
bool IsUuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// Tries the environment variable, then the desktop's user-dirs.dirs file, then Downloads under the
// home folder, and without a home folder the system's temporary one. The result can be empty when
// even that last one cannot be determined; the constructor handles this case.
std::string DownloadsFolder()
{
    if (const char* d = std::getenv("XDG_DOWNLOAD_DIR"); d && *d)
        return d;
    const char* home = std::getenv("HOME");
    if (home && *home) {
        std::string config = std::getenv("XDG_CONFIG_HOME") && *std::getenv("XDG_CONFIG_HOME")
                                 ? std::getenv("XDG_CONFIG_HOME")
                                 : std::string(home) + "/.config";
        std::ifstream dirs(config + "/user-dirs.dirs");
        std::string line;
        while (std::getline(dirs, line)) {
            const std::string key = "XDG_DOWNLOAD_DIR=\"";
            // The order of the two tests matters: back() is undefined on an empty string, and an
            // empty line has already failed the prefix test by then.
            if (line.rfind(key, 0) != 0 || line.back() != '"')
                continue;
            // Takes what stands between the quotes. With HOME=/home/u, the line
            // XDG_DOWNLOAD_DIR="$HOME/Files" gives $HOME/Files; the first 5 characters, "$HOME",
            // are then replaced, which makes /home/u/Files. A value that is not absolute after
            // this is passed over and the search goes on.
            std::string value = line.substr(key.size(), line.size() - key.size() - 1);
            if (value.rfind("$HOME", 0) == 0)
                value = home + value.substr(5);
            if (!value.empty() && value[0] == '/')
                return value;
        }
        return std::string(home) + "/Downloads";
    }
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec).string();
}

// ---------------------------------------------------------------- object

KVMWrapper::KVMWrapperImpl::VirtioInstaller::VirtioInstaller(KVMWrapperImpl* client) : m_client(client)
{
    m_isoDownloadUrl = client->Settings().isoDownloadUrl;
    // Maps the engine's OS type to the folder name used on the driver ISO. The lookup is by exact
    // text, and a type that is not listed ends the installation before the guest's image is
    // touched. A new Windows version needs an entry here, with a folder that exists on the ISO for
    // each driver of InstallScript.
    m_osDriverFolders = {{"windows_2008r2", "2k8R2"}, {"windows_2008r2x64", "2k8R2"}, {"windows_2008", "2k8"},
                         {"windows_2008x64", "2k8"},  {"windows_2012r2", "2k12R2"},   {"windows_2012r2x64", "2k12R2"},
                         {"windows_2012", "2k12"},    {"windows_2012x64", "2k12"},    {"windows_2016", "2k16"},
                         {"windows_2016x64", "2k16"}, {"windows_2019", "2k19"},       {"windows_2019x64", "2k19"},
                         {"windows_2022", "2k22"},    {"windows_10", "w10"},          {"windows_10x64", "w10"},
                         {"windows_11", "w11"},       {"windows_11x64", "w11"},       {"windows_7", "w7"},
                         {"windows_7x64", "w7"}};
    std::string folder = client->Settings().isoFolder.empty() ? DownloadsFolder() : client->Settings().isoFolder;
    if (folder.empty())
        report_error(LogLevel::Error, -1, "ERROR: " VI "VirtioInstaller: Failed to get Downloads folder path.");
    // An empty folder becomes ".", so the path stays relative to the working directory and does
    // not turn into a file in the root folder.
    m_isoLocalPath = (folder.empty() ? std::string(".") : folder) + "/" + m_isoFileName;
}

// A session still open is closed by SshSession's own destructor, but nothing is unmounted here.
// Code that mounts the ISO must therefore leave through cleanup_ssh_session.
KVMWrapper::KVMWrapperImpl::VirtioInstaller::~VirtioInstaller() = default;

// The first VM of that name decides, and one without an id counts as not found, since the id is
// needed for every URL. The pointer leads into the client's list, so it must not be kept across a
// refresh of that list; methods that go on to wait copy the id first.
const VirtualMachine* KVMWrapper::KVMWrapperImpl::VirtioInstaller::FindVm(const std::string& name) const
{
    for (const VirtualMachine& vm : m_client->Vms())
        if (vm.name == name)
            return vm.id.empty() ? nullptr : &vm;
    return nullptr;
}

// Adds the bearer token, asked from the client anew for each request, in front of the caller's
// headers. The headers are taken by value so that the insertion stays local. Exceptions pass
// through to the callers, which catch them.
HttpReply
KVMWrapper::KVMWrapperImpl::VirtioInstaller::Request(const std::string& method, const std::string& url,
                                                     const std::string& body,
                                                     std::vector<std::pair<std::string, std::string>> headers) const
{
    headers.insert(headers.begin(), {"Authorization", "Bearer " + m_client->Token()});
    return m_client->Send({method, url, headers, body});
}

// ----------------------------------------------------------- SSH channel

bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::ConnectSSH(const std::string& host, const std::string& user,
                                                             const std::string& password)
{
    report_error(LogLevel::Info, -1, "INFO: " VI "ConnectSSH: Connecting to SSH host: %s", host.c_str());
    // Ends an earlier session first, including its mount, so that at most one is held. The new one
    // lives in a local variable until login succeeds; after a failure m_session is therefore null
    // and exec_command refuses to run.
    cleanup_ssh_session();
    // One password attempt with time-outs on the connection and the
    // session; the host key must be a known one.
    auto session = std::make_unique<dux_ssh::SshSession>();
    dux_ssh::ConnectResult r = session->Connect(host, user, password, m_client->Settings().ssh);
    switch (r.step) {
    case dux_ssh::Step::Ok:
        report_error(LogLevel::Info, -1, "INFO: " VI "ConnectSSH: SSH authentication succeeded");
        m_session = std::move(session);
        return true;
    case dux_ssh::Step::DnsFailed:
        report_error(LogLevel::Error, -1, "ERROR: " VI "ConnectSSH: Failed to resolve hostname");
        break;
    case dux_ssh::Step::ConnectFailed:
        report_error(LogLevel::Error, -1, "ERROR: " VI "ConnectSSH: Socket connect failed");
        break;
    case dux_ssh::Step::InitFailed:
        report_error(LogLevel::Error, -1, "ERROR: " VI "ConnectSSH: Failed to initialize SSH session");
        break;
    // An unknown or changed host key is logged in the same words as a failed handshake, so for
    // this log line the known_hosts file is worth checking as well.
    case dux_ssh::Step::HandshakeFailed:
    case dux_ssh::Step::HostKeyRejected:
        report_error(LogLevel::Error, -1, "ERROR: " VI "ConnectSSH: SSH handshake failed");
        break;
    case dux_ssh::Step::AuthFailed:
        report_error(LogLevel::Error, -1, "ERROR: " VI "ConnectSSH: SSH authentication failed");
        break;
    }
    return false;
}

// True only when the command ran and exited with 0. Only standard output is collected, so a
// command whose error text matters must add 2>&1. The output stays filled after a non-zero exit,
// which lets the caller log what the command printed. Failures log the command in full, so it must
// not contain a password.
bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::exec_command(const std::string& command, std::string& output)
{
    output.clear();
    if (!m_session || !m_session->IsOpen()) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "exec_command: Failed to open channel\n");
        return false;
    }
    int status = -1;
    switch (m_session->Exec(command, &output, &status)) {
    case dux_ssh::SshSession::ExecResult::NoChannel:
        report_error(LogLevel::Error, -1, "ERROR: " VI "exec_command: Failed to open channel\n");
        return false;
    case dux_ssh::SshSession::ExecResult::NotStarted:
        report_error(LogLevel::Error, -1, "ERROR: " VI "exec_command: Failed to execute command : %s", command.c_str());
        return false;
    case dux_ssh::SshSession::ExecResult::Ran: break;
    }
    if (status != 0) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "exec_command: Command exited with status %d: %s", status,
                     command.c_str());
        return false;
    }
    return true;
}

// Does nothing without a session, so error paths may call it at any point. The unmount comes
// before the disconnect because it needs the session. When it fails, m_isoMounted stays set and
// the cleanup of a later session tries again.
void KVMWrapper::KVMWrapperImpl::VirtioInstaller::cleanup_ssh_session()
{
    if (!m_session)
        return;
    if (m_isoMounted) {
        std::string out;
        if (exec_command(std::string("umount ") + kMountPoint, out)) {
            report_error(LogLevel::Info, -1, "INFO: " VI "cleanup_ssh_session: Unmounted driver iso succesfully.");
            m_isoMounted = false;
        } else {
            report_error(LogLevel::Warning, -1,
                         "WARNING: " VI "cleanup_ssh_session: Error unmounting driver iso from Ovirt host.");
        }
    }
    m_session->Disconnect("Normal Shutdown");
    m_session.reset();
}

// A trial run of the login and of the one tool the installation needs on the host. It closes its
// session again whatever the result, so the real installation connects anew.
bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::ValidateSSHConnection(const std::string& host,
                                                                        const std::string& user,
                                                                        const std::string& password)
{
    if (!ConnectSSH(host, user, password))
        return false;
    std::string out;
    // Both branches end in an echo and exit with 0. A false result thus means that the command
    // itself could not be run, while a missing tool is reported through the text.
    if (!exec_command("if command -v virt-customize >/dev/null 2>&1; then echo 'FOUND: '$(virt-customize --version "
                      "2>&1 | head -n1); else echo 'NOT FOUND'; fi",
                      out)) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "ValidateSSHConnection: Failed to run virt-customize check");
        cleanup_ssh_session();
        return false;
    }
    report_error(LogLevel::Info, -1, "INFO: " VI "ValidateSSHConnection: virt-customize check output: %s", out.c_str());
    // The search is for the longer text because "NOT FOUND" also contains "FOUND"; a test for the
    // shorter word would succeed in both cases.
    bool found = out.find("NOT FOUND") == std::string::npos;
    if (!found)
        report_error(LogLevel::Error, -1,
                     "ERROR: " VI "ValidateSSHConnection: Virt-customize not found. Make sure you have entered proper "
                     "OVirt Host credentials.");
    cleanup_ssh_session();
    return found;
}

// ------------------------------------------------------------ the ISO

bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::LocalIsoUsable() const
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(m_isoLocalPath, ec))
        return false;
    const std::string& want = m_client->Settings().isoSha256;
    // Without a configured checksum a regular file at this path is accepted as it is; with one,
    // the whole file is hashed on every call.
    if (want.empty())
        return true;
    if (Lower(Sha256OfFile(m_isoLocalPath)) == Lower(want))
        return true;
    report_error(LogLevel::Error, -1, "ERROR: " VI "LocalIsoUsable: The file %s does not have the expected checksum",
                 m_isoLocalPath.c_str());
    return false;
}

bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::DriverExistsOnOvirt()
{
    // Only the disk this tool made of the ISO, by its exact name and id.
    std::string uploaded;
    // Reads the first word of the record that UploadDriversToOvirt writes. A missing or empty
    // record leaves the string empty, and then no disk matches, even one with the ISO's name.
    std::ifstream(UploadedIdFile()) >> uploaded;
    // Works on the disk list as the client last loaded it; in the flow the preceding
    // WaitForVMReady has just refreshed it. A match sets m_isoDiskId, which the host-side
    // installation uses to find the ISO's volume.
    for (const auto& [id, disk] : m_client->Disks()) {
        if (!uploaded.empty() && id == uploaded && disk.name == m_isoFileName) {
            m_isoDiskId = id;
            report_error(LogLevel::Info, -1,
                         "INFO: " VI "DriverExistsOnOvirt: Drivers are already present on ovirt host. Driver iso disk "
                         "handle: %s.",
                         id.c_str());
            report_error(LogLevel::Info, -1, "INFO: " VI "DriverExistsOnOvirt: Drivers disk name: %s.",
                         disk.name.c_str());
            return true;
        }
    }
    report_error(LogLevel::Info, -1,
                 "INFO: " VI "DriverExistsOnOvirt: No drivers found on ovirt host, downloaded needed.");
    return false;
}

bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::DownloadVirtioIso()
{
    // Into a temporary file beside the ISO, renamed over it only when the
    // whole answer arrived (and has the expected checksum).
    std::string temp = m_isoLocalPath + ".part";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(m_isoLocalPath).parent_path(), ec);
    std::string error;
    int status = m_client->Download(m_isoDownloadUrl, temp, &error);
    // A negative status stands for a download that ended without an HTTP answer, with the reason
    // in error. Any answer other than 200 is refused too, since its body would be an error page or
    // a part and not the ISO. Either way the temporary file goes and an ISO already in place is
    // left alone.
    if (status < 0) {
        std::cerr << "Exception: " << error << std::endl;
        std::filesystem::remove(temp, ec);
        return false;
    }
    if (status != 200) {
        std::cerr << "Request failed. Status code: " << status << std::endl;
        std::filesystem::remove(temp, ec);
        return false;
    }
    const std::string& want = m_client->Settings().isoSha256;
    if (!want.empty() && Lower(Sha256OfFile(temp)) != Lower(want)) {
        report_error(LogLevel::Error, -1,
                     "ERROR: " VI "DownloadVirtioIso: The download does not have the expected checksum");
        std::filesystem::remove(temp, ec);
        return false;
    }
    std::filesystem::rename(temp, m_isoLocalPath, ec);
    if (ec) {
        std::cerr << "Exception: " << ec.message() << std::endl;
        return false;
    }
    std::cout << "Download completed: " << std::endl;
    return true;
}

bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::UploadDriversToOvirt(const std::string& storageDomain)
{
    // Checked again although the flow has checked before: the flow does not look at the result of
    // the download, so this is where a missing file or a wrong checksum stops the upload.
    if (!LocalIsoUsable())
        return false;
    std::ifstream in(m_isoLocalPath, std::ios::binary | std::ios::ate);
    if (!in) {
        std::cerr << "Failed to open input file: " << std::endl;
        return false;
    }
    // The file was opened at its end, so the position is its size. The size is needed before the
    // first byte is sent, both to create the disk and to recognise the last block.
    uint64_t size = uint64_t(in.tellg());
    in.seekg(0);
    // The disk takes the file's own name, the part after the last separator. DriverExistsOnOvirt
    // compares that name with m_isoFileName, so the two must stay equal for a later run to find
    // the disk.
    std::string name = m_isoLocalPath.substr(m_isoLocalPath.find_last_of("/\\") + 1);
    if (!m_client->AttachDiskToStorageDomain(name, storageDomain, size, false)) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "UploadDriversToOvirt: Failed to attach disk to storage domain");
        return false;
    }
    // Read only after the attach call, which creates the disk whose id this is. From here on
    // m_isoDiskId names a disk that is not filled yet; the flow clears it when this method fails.
    m_isoDiskId = m_client->DiskId();
    std::vector<char> buf(1 << 20);
    uint64_t offset = 0;
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        size_t n = size_t(in.gcount());
        // Reached when the size is an exact multiple of the buffer: the stream notices its end
        // only on the next read, which brings nothing. The last block was already sent by then, so
        // no empty write follows.
        if (n == 0)
            break;
        // The last argument marks the final block. For 2,621,440 bytes the blocks start at 0,
        // 1,048,576 and 2,097,152; the third holds 524,288 bytes, the sum reaches the size and the
        // flag becomes true. The offset moves on only after a successful write.
        if (!m_client->writeBufferToDisk(buf.data(), int(n), offset, offset + n >= size)) {
            report_error(LogLevel::Error, -1, "ERROR: " VI "UploadDriversToOvirt: Failed writing to disk.");
            return false;
        }
        offset += n;
    }
    // The transfer is closed, then finalized, and only then is the id recorded below. An upload
    // that breaks off earlier is never recorded, so a later run does not take a half-filled disk
    // for a finished one.
    try {
        m_client->CloseTransfer();
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "UploadDriversToOvirt: %s", e.what());
        return false;
    }
    if (!m_client->ImageTransferFinalize())
        return false;
    // The id of the disk made here, so that a later run finds it again; a
    // record that cannot be written costs that run a new upload, not this one.
    std::string error;
    if (!support::ReplaceFile(UploadedIdFile(), m_isoDiskId + "\n", &error))
        report_error(LogLevel::Warning, -1,
                     "WARNING: " VI "UploadDriversToOvirt: The drivers disk id could not be recorded (%s); a later "
                     "conversion uploads the drivers again.",
                     error.c_str());
    return true;
}

// ------------------------------------------------------ host-side install

std::string KVMWrapper::KVMWrapperImpl::VirtioInstaller::InstallScript(const std::string& folder)
{
    // Each row holds the name for the log, the driver's folder on the ISO and its inf file. Folder
    // and log name can differ in case, as with Balloon.
    static const char* drivers[][3] = {
        {"viostor", "viostor", "viostor.inf"},       {"balloon", "Balloon", "balloon.inf"},
        {"pvpanic", "pvpanic", "pvpanic.inf"},       {"qemufwcfg", "qemufwcfg", "qemufwcfg.inf"},
        {"virtiogpu", "virtiogpu", "virtiogpu.inf"}, {"viofs", "viofs", "viofs.inf"}};
    const std::string log = "C:\\\\Windows\\\\Temp\\\\virtio_install.log";
    const std::string drv = "C:\\\\Windows\\\\Temp\\\\VirtioDrivers\\\\virtio_drivers";
    std::string script;
    for (const auto& d : drivers) {
        script += std::string("echo Installing ") + d[0] + " driver... >> \"" + log + "\"\n";
        // Builds ISO folder, Windows version, amd64 and inf file into one path, for example
        // viostor, w10, amd64, viostor.inf. Sysnative is the alias under which a 32-bit process on
        // 64-bit Windows reaches the real System32, where pnputil lives. No line tests the result
        // of the one before, so a driver that fails does not keep the others from being installed;
        // the log shows which one it was.
        script += "C:\\\\Windows\\\\Sysnative\\\\pnputil.exe /add-driver \"" + drv + "\\\\" + d[1] + "\\\\" + folder +
                  "\\\\amd64\\\\" + d[2] + "\" /install >> \"" + log + "\" 2>&1\n";
        script += "\n";
    }
    return script;
}

bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::UploadVirtioInstallScript(const std::string& folder)
{
    std::string out;
    // The script's folder is shared with the host's other users: it is
    // written to a new file of this user's and renamed into place, so that a
    // link or file planted under the script's name is replaced, never written
    // through.
    const std::string target = ShellQuote(m_scriptOnHost);
    // Keeps the trailing slash: /tmp/a.bat gives /tmp/. A path without a slash gives an empty
    // folder, because npos + 1 wraps to 0, and the temporary file is then made in the login's
    // working directory, where the target lies as well. Being in the same folder makes the final
    // mv a plain rename.
    const std::string folderOnHost = m_scriptOnHost.substr(0, m_scriptOnHost.rfind('/') + 1);
    // The quoted 'EOF' keeps the shell from expanding anything in the script, so its backslashes
    // arrive unchanged. mktemp creates a file only its owner can read, hence the chmod. If any
    // link of the chain fails, the part after || removes the temporary file and exits with 1,
    // which exec_command reports. The script must end in a newline, or the closing EOF would not
    // stand on a line of its own.
    const std::string command = "f=$(mktemp " + ShellQuote(folderOnHost + "virtio_install.XXXXXXXX") +
                                ") && cat > \"$f\" <<'EOF' && chmod 644 \"$f\" && mv -f \"$f\" " + target +
                                " || { rm -f \"$f\"; exit 1; }\n" + InstallScript(folder) + "EOF\n";
    if (!exec_command(command, out)) {
        report_error(LogLevel::Error, -1,
                     "ERROR: " VI "UploadVirtioInstallScript: Failed to upload install script to host");
        return false;
    }
    report_error(LogLevel::Info, -1,
                 "INFO: " VI "UploadVirtioInstallScript: Install script uploaded to %s (guest log will be at %s)",
                 "C:\\Windows\\Temp\\VirtioDrivers", "C:\\\\Windows\\\\Temp\\\\virtio_install.log");
    return true;
}

// Expects the VM to be down, because virt-customize writes straight into its disk image. The order
// runs from checks to changes: ids, volumes, OS type and script are settled before the image is
// modified. Each way out after the login goes through cleanup_ssh_session, which also unmounts the
// ISO.
bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::OvirtDriverInstallAlgo(const std::string& host,
                                                                         const std::string& user,
                                                                         const std::string& password)
{
#define ALGO "OvirtDriverInstallAlgo: "
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Starting driver install for host: %s", host.c_str());
    // Logs, cleans up and returns false, so "return fail(...)" is a complete exit. It may be used
    // before the login too, as the cleanup does nothing without a session.
    auto fail = [&](const std::string& text) {
        report_error(LogLevel::Error, -1, "ERROR: " VI ALGO "%s", text.c_str());
        cleanup_ssh_session();
        return false;
    };
    // Ids go into find's name pattern: only the engine's own form passes.
    if (!IsUuid(m_isoDiskId))
        return fail("The driver ISO disk id is not a UUID: " + m_isoDiskId);
    if (!ConnectSSH(host, user, password))
        return false;
    std::string out;
    auto volumeOf = [&](const std::string& diskId, const char* findFailed, const char* notFound, const char* cdFailed,
                        const char* lsFailed, const char* noFile, std::string* dir, std::string* file) -> bool {
        // Looks for the directory named after the disk id anywhere on the host and takes the first
        // hit. An empty result is tested separately, because find exits with 0 when nothing
        // matches.
        if (!exec_command("find / -type d -name " + ShellQuote(diskId), out))
            return fail(findFailed);
        *dir = FirstLine(out);
        if (dir->empty())
            return fail(notFound);
        // Only tests that the login may enter the directory. Each command runs in a channel of its
        // own, so the change of directory does not last and later commands use full paths.
        if (!exec_command("cd " + ShellQuote(*dir), out))
            return fail(cdFailed + *dir);
        // Takes the first name without a dot: of abc, abc.lease and abc.meta that is abc. The
        // pipe's exit status is that of head, so a directory without such a name is not a failed
        // command but an empty output, tested next.
        if (!exec_command("ls -1 " + ShellQuote(*dir) + " | grep -v '\\.' | head -n 1", out))
            return fail(lsFailed + *dir);
        *file = FirstLine(out);
        if (file->empty())
            return fail(noFile + *dir);
        return true;
    };
    std::string isoDir, isoFile;
    // volumeOf has already logged and cleaned up when it returns false, so the caller only
    // returns.
    if (!volumeOf(m_isoDiskId, "Failed to execute find command for ISO directory", "Driver ISO directory not found",
                  "Failed to cd into ISO directory: ", "Failed to find ISO file in directory: ",
                  "No ISO file found without extension in ", &isoDir, &isoFile))
        return false;
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Using ISO directory path: %s", isoDir.c_str());
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Using ISO file: %s", isoFile.c_str());
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Mounting ISO to %s", kMountPoint);
    if (!exec_command(std::string("mkdir -p ") + kMountPoint + " && mount " + ShellQuote(isoDir + "/" + isoFile) + " " +
                          kMountPoint,
                      out))
        return fail(std::string("Failed to mount ISO to ") + kMountPoint);
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Mounted ISO successfully");
    // Set only once the mount has succeeded, so that the cleanup does not try to unmount an ISO
    // that was never mounted.
    m_isoMounted = true;
    try {
        // The lists are reloaded before the search below, since vm points into them and a later
        // reload could leave it dangling. BuildVMAttachemets comes last, after both lists it
        // follows are up to date.
        m_client->GetDisksList();
        m_client->GetVirtualMachinesList();
        m_client->BuildVMAttachemets();
    } catch (const std::exception& e) {
        return fail(std::string("Can not refresh the engine's lists: ") + e.what());
    }
    const VirtualMachine* vm = nullptr;
    for (const VirtualMachine& v : m_client->Vms())
        if (v.name == m_client->VmName()) {
            vm = &v;
            break;
        }
    if (!vm)
        return fail("VM with name " + m_client->VmName() + " not found");
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Found VM: %s (ID: %s)", vm->name.c_str(), vm->id.c_str());
    std::string bootId;
    for (const Disk& d : vm->disks)
        if (d.bootable) {
            bootId = d.id;
            break;
        }
    if (bootId.empty())
        return fail("No bootable OS disk found for VM " + m_client->VmName());
    // The boot disk's id comes from the engine's answer and goes into the same find command as the
    // ISO's, so it must pass the same test.
    if (!IsUuid(bootId))
        return fail("The OS disk id is not a UUID: " + bootId);
    std::string osType = vm->osType;
    std::string diskDir, diskFile;
    if (!volumeOf(bootId, "Failed to find OS disk handle directory", "OS disk directory not found",
                  "Failed to cd into OS disk path: ", "Failed to list OS disk files", "No OS disk file found", &diskDir,
                  &diskFile))
        return false;
    // Keeps the output of ls for the closing log line; the commands that follow overwrite out.
    std::string listing = out;
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Using OS disk path: %s", diskDir.c_str());
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Using OS disk file: %s", diskFile.c_str());
    auto folder = m_osDriverFolders.find(osType);
    if (folder == m_osDriverFolders.end())
        return fail("Unknown OS. Error: no driver folder for the OS type '" + osType + "'");
    if (!UploadVirtioInstallScript(folder->second)) {
        cleanup_ssh_session();
        return false;
    }
    std::string image = diskDir + "/" + diskFile;
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Running virt-customize on disk: %s", image.c_str());
    // The direct backend lets libguestfs start QEMU itself without going through libvirt. The
    // target folder is made first because copy-in needs an existing one. The batch file is not run
    // now: the firstboot command leaves it for the guest's next start. 2>&1 brings the tool's
    // error text into out, for the log below.
    std::string command = "export LIBGUESTFS_BACKEND=direct && virt-customize -a " + ShellQuote(image) +
                          " --mkdir /Windows/Temp/VirtioDrivers --copy-in " + kMountPoint +
                          ":/Windows/Temp/VirtioDrivers --upload " +
                          ShellQuote(m_scriptOnHost + ":/Windows/Temp/VirtioDrivers/install-drivers.bat") +
                          " --firstboot-command "
                          "'cmd /c C:\\Windows\\Temp\\VirtioDrivers\\install-drivers.bat' 2>&1";
    if (!exec_command(command, out)) {
        report_error(LogLevel::Error, -1, "ERROR: " VI ALGO "virt-customize failed on disk %s", image.c_str());
        report_error(LogLevel::Error, -1, "ERROR: " VI ALGO "Command output:\n%s", out.c_str());
        cleanup_ssh_session();
        return false;
    }
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "virt-customize completed successfully. Output:\n%s",
                 out.c_str());
    m_client->clock().Sleep(std::chrono::seconds(30));
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "virt-customize completed successfully:\n%s", listing.c_str());
    report_error(LogLevel::Info, -1, "INFO: " VI ALGO "Driver installation algorithm completed successfully");
    cleanup_ssh_session();
    return true;
#undef ALGO
}

// ------------------------------------------------------ power and waits

bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::ChangeDiskInterface(const std::string& vmName,
                                                                      const std::string& diskId,
                                                                      const std::string& interface)
{
    const VirtualMachine* vm = FindVm(vmName);
    if (!vm) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "ChangeDiskInterface: VM not found.");
        return false;
    }
    try {
        // Changes the interface on the VM's attachment of the disk, not on the disk itself. The
        // body is XML while the answer is requested as JSON, and only status 200 counts as done.
        // Both calls in the flow come after the VM was seen down and its disks unlocked.
        HttpReply r = Request("PUT", m_client->EngineUrl() + "/api/vms/" + vm->id + "/diskattachments/" + diskId,
                              "<disk_attachment>\n  <interface>" + interface + "</interface>\n</disk_attachment>",
                              {{"Version", "4"}, {"Content-Type", "application/xml"}, {"Accept", "application/json"}});
        std::string body = r.body.empty() ? "<empty>" : r.body;
        report_error(LogLevel::Info, -1, "INFO: " VI "ChangeDiskInterface: HTTP response body: %s", body.c_str());
        if (r.status == 200) {
            report_error(LogLevel::Info, -1,
                         "INFO: " VI
                         "ChangeDiskInterface: Disk interface updated successfully. HTTP status = %d. Response: %s",
                         r.status, body.c_str());
            return true;
        }
        report_error(LogLevel::Error, -1,
                     "ERROR: " VI
                     "ChangeDiskInterface: Failed to update disk interface. HTTP status = %d. Response: %s",
                     r.status, body.c_str());
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "ChangeDiskInterface: HTTP request failed: %s", e.what());
    }
    return false;
}

// Sends a start request once the disks are unlocked, and reports nothing back: whether the VM came
// up is learned from WaitForVMReady, which calls this again while the VM is still down. With an
// interval of 10 the wait for the disks adds up to 110 seconds of pauses.
void KVMWrapper::KVMWrapperImpl::VirtioInstaller::StartVM(const std::string& vmName)
{
    const VirtualMachine* vm = FindVm(vmName);
    if (!vm) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "StartVM: VM '%s' not found in _vmIds", vmName.c_str());
        return;
    }
    std::string id = vm->id;
    if (!waitForDisksUnlocked(vmName, 10)) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "StartVM: VM '%s' disks are still locked after waiting.",
                     vmName.c_str());
        return;
    }
    report_error(LogLevel::Info, -1, "INFO: " VI "StartVM: All disks of VM '%s' are unlocked.", vmName.c_str());
    try {
        HttpReply r = Request("POST", m_client->EngineUrl() + "/api/vms/" + id + "/start", "<action/>",
                              {{"Content-Type", "application/xml"}, {"Accept", "application/json"}});
        if (r.status == 200 || r.status == 202)
            report_error(LogLevel::Info, -1, "INFO: " VI "StartVM: Start VM request accepted for '%s'.",
                         vmName.c_str());
        else
            report_error(LogLevel::Error, -1, "ERROR: " VI "StartVM: Failed to start VM '%s'. HTTP %d. Response: %s",
                         vmName.c_str(), r.status, r.body.c_str());
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "StartVM: Exception sending start request for VM '%s': %s",
                     vmName.c_str(), e.what());
    }
}

// True means that the VM is going down or is down, not that it has stopped; WaitForVMReady settles
// that. The status is read even when the request was refused, so a VM that is already down still
// gives true. The 15 seconds give the engine time to change the status before it is read. An
// answer that is not JSON throws and ends in false.
bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::ShutdownVM(const std::string& vmName)
{
    const VirtualMachine* vm = FindVm(vmName);
    if (!vm) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "ShutdownVM: VM with name '%s' not found.", vmName.c_str());
        return false;
    }
    std::string id = vm->id;
    try {
        HttpReply r = Request("POST", m_client->EngineUrl() + "/api/vms/" + id + "/shutdown", "<action/>",
                              {{"Content-Type", "application/xml"}, {"Accept", "application/xml"}});
        if (r.status == 200 || r.status == 202)
            report_error(LogLevel::Info, -1,
                         "INFO: " VI "ShutdownVM: Attempt: Shutdown request sent for VM '%s'. HTTP %d, Body: %s",
                         vmName.c_str(), r.status, r.body.c_str());
        else
            report_error(LogLevel::Error, -1,
                         "ERROR: " VI "ShutdownVM: Attempt: Failed to send shutdown for VM '%s'. HTTP %d, Body: %s",
                         vmName.c_str(), r.status, r.body.c_str());
        m_client->clock().Sleep(std::chrono::seconds(15));
        HttpReply g = Request("GET", m_client->EngineUrl() + "/api/vms/" + id, "", {{"Accept", "application/json"}});
        nlohmann::json body = nlohmann::json::parse(g.body);
        std::string status = body.is_object() && body.contains("status") && body["status"].is_string()
                                 ? body["status"].get<std::string>()
                                 : "";
        report_error(LogLevel::Info, -1, "INFO: " VI "ShutdownVM: Attempt: VM '%s' status = %s", vmName.c_str(),
                     status.c_str());
        if (status == "powering_down" || status == "down") {
            report_error(LogLevel::Info, -1, "INFO: " VI "ShutdownVM: VM '%s' is now shutting down.", vmName.c_str());
            return true;
        }
        report_error(LogLevel::Error, -1, "ERROR: " VI "ShutdownVM: VM '%s' did not enter powering_down state.",
                     vmName.c_str());
    } catch (const std::exception& e) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "ShutdownVM: Attempt: Exception while shutting down VM '%s': %s",
                     vmName.c_str(), e.what());
    }
    return false;
}

// Does more than wait: a VM found in the opposite state is sent the shutdown or start request
// again. Waiting for "down" therefore stops a running VM even if nobody asked for it before. The
// status must be "up" or "down" for this to work, as the opposite is derived from it.
bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::WaitForVMReady(const std::string& vmName, const std::string& wanted)
{
    report_error(LogLevel::Info, -1,
                 "INFO: " VI
                 "WaitForVMReady: WaitForVMReady: Waiting for VM '%s' to reach status '%s' (max wait: %d s, "
                 "check interval: %d s)",
                 vmName.c_str(), wanted.c_str(), 720, 60);
    std::string original = wanted == "down" ? "up" : "down";
    // Each round begins with its pause, so even a VM already in the wanted state costs a minute.
    // The pauses make 12 x 60 = 720 seconds, and a repeated request adds its own time: a VM that
    // stays up gets 15 more seconds per round, 900 in all.
    for (int check = 0; check < 12; ++check) {
        m_client->clock().Sleep(std::chrono::seconds(60));
        try {
            m_client->GetVirtualMachinesList();
            m_client->GetDisksList();
            m_client->BuildVMAttachemets();
        } catch (const std::exception& e) {
            report_error(LogLevel::Error, -1, "ERROR: " VI "WaitForVMReady: Can not refresh the engine's lists: %s",
                         e.what());
            // A failed refresh, like a VM missing from the list below, uses up this round without
            // ending the wait, so a short outage of the engine is ridden out.
            continue;
        }
        std::string status;
        bool found = false;
        for (const VirtualMachine& vm : m_client->Vms())
            if (vm.name == vmName) {
                status = vm.status;
                found = true;
                break;
            }
        if (!found)
            continue;
        if (status == wanted) {
            report_error(LogLevel::Info, -1,
                         "INFO: " VI "WaitForVMReady: %s status is ready. Desired status: %s achieved.", vmName.c_str(),
                         wanted.c_str());
            return true;
        }
        if (status == original) {
            report_error(LogLevel::Info, -1,
                         "INFO: " VI
                         "WaitForVMReady: %s is in original status. Current status: %s. Sending one more signal.",
                         vmName.c_str(), status.c_str());
            if (wanted == "down")
                ShutdownVM(vmName);
            else
                StartVM(vmName);
        } else {
            report_error(LogLevel::Info, -1,
                         "INFO: " VI "WaitForVMReady: %s is in processing status. Current status: %s. Waiting.",
                         vmName.c_str(), status.c_str());
        }
    }
    report_error(LogLevel::Error, -1, "ERROR: " VI "WaitForVMReady: Unable to reach status: %s for VM: %s",
                 wanted.c_str(), vmName.c_str());
    return false;
}

// Asks the engine directly, not the client's lists, so the lock state is current in each round.
// Returns true as soon as one round finds no locked disk. Twelve rounds have 11 pauses between
// them, since none follows the last: an interval of 10 makes 110 seconds plus the time of the
// requests.
bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::waitForDisksUnlocked(const std::string& vmName, int interval)
{
    const VirtualMachine* vm = FindVm(vmName);
    if (!vm) {
        report_error(LogLevel::Error, -1, "ERROR: " VI "waitForDisksUnlocked: Unable to found VM for tracking.");
        return false;
    }
    std::string id = vm->id;
    report_error(LogLevel::Info, -1, "INFO: " VI "waitForDisksUnlocked: Checking if disks for VM '%s' are unlocked...",
                 id.c_str());
    const int attempts = 12;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        bool ok = true;
        try {
            HttpReply r = Request("GET", m_client->EngineUrl() + "/api/vms/" + id + "/diskattachments", "",
                                  {{"Accept", "application/json"}});
            if (r.status != 200) {
                report_error(LogLevel::Error, -1,
                             "ERROR: " VI "waitForDisksUnlocked: Attempt %d: Failed to query disk attachments. HTTP %d",
                             attempt, r.status);
                ok = false;
            } else {
                nlohmann::json body = nlohmann::json::parse(r.body);
                // An answer without the attachment list means a VM without disks, and there is
                // nothing to wait for.
                if (!body.is_object() || !body.contains("disk_attachment")) {
                    report_error(
                        LogLevel::Info, -1,
                        "INFO: " VI
                        "waitForDisksUnlocked: Attempt %d: VM '%s' has no disks attached. Considered unlocked.",
                        attempt, id.c_str());
                    return true;
                }
                for (const auto& a : body.at("disk_attachment")) {
                    if (!ok)
                        break;
                    if (!a.is_object() || !a.contains("disk"))
                        continue;
                    std::string diskId = a.at("disk").at("id").get<std::string>();
                    HttpReply d = Request("GET", m_client->EngineUrl() + "/api/disks/" + diskId, "",
                                          {{"Accept", "application/json"}});
                    if (d.status != 200) {
                        report_error(LogLevel::Error, -1,
                                     "ERROR: " VI
                                     "waitForDisksUnlocked: Attempt %d: Failed to query disk '%s'. HTTP %d",
                                     attempt, diskId.c_str(), d.status);
                        ok = false;
                        break;
                    }
                    nlohmann::json disk = nlohmann::json::parse(d.body);
                    if (!disk.is_object() || !disk.contains("status"))
                        continue;
                    const auto& s = disk.at("status");
                    // The status is taken either as plain text or as the state field of an object;
                    // in another shape it becomes empty. Only "locked" holds the wait up, so any
                    // other state, an empty one included, lets the disk pass.
                    std::string status = s.is_string() ? s.get<std::string>()
                                         : s.is_object() && s.contains("state") && s.at("state").is_string()
                                             ? s.at("state").get<std::string>()
                                             : "";
                    report_error(LogLevel::Info, -1,
                                 "INFO: " VI "waitForDisksUnlocked: Attempt %d: Disk '%s' status = %s", attempt,
                                 diskId.c_str(), status.c_str());
                    if (status == "locked")
                        ok = false;
                }
                // An exception skips this test, so ok still being true then does no harm: the
                // handler logs, and the next round asks again.
                if (ok) {
                    report_error(LogLevel::Info, -1,
                                 "INFO: " VI "waitForDisksUnlocked: All disks for VM '%s' are unlocked.", id.c_str());
                    return true;
                }
            }
        } catch (const std::exception& e) {
            report_error(LogLevel::Error, -1,
                         "ERROR: " VI "waitForDisksUnlocked: Attempt %d: Exception while checking disks: %s", attempt,
                         e.what());
        }
        if (attempt < attempts)
            m_client->clock().Sleep(std::chrono::seconds(interval));
    }
    report_error(LogLevel::Error, -1,
                 "ERROR: " VI "waitForDisksUnlocked: VM '%s' disks remain locked after %d attempts.", id.c_str(),
                 attempts);
    return false;
}

// --------------------------------------------------------------- the flow

bool KVMWrapper::KVMWrapperImpl::VirtioInstaller::DownloadAndInstallVirtioDrivers(const std::string& n,
                                                                                  const std::string& storageDomain,
                                                                                  const VMConverter::KVMConnect& ssh,
                                                                                  const Progress& progress)
{
#define FLOW "ERROR: " VI "DownloadAndInstallVirtioDrivers: "
    // The progress callback is optional; without one the flow runs just the same.
    auto report = [&](int percent, const char* text) {
        if (progress)
            progress(percent, text);
    };
    // Reports 100 percent for a failure too, because the work has ended; the text and the false
    // result tell it from success. The line goes through "%s" so that it is not read as a format.
    auto end = [&](const char* line, const char* text) {
        report_error(LogLevel::Error, -1, "%s", line);
        report(100, text);
        return false;
    };
    const char* lockedLine = FLOW "VM is in locked state for more than 120 seconds.";
    const char* startLine = FLOW "Unable to start VM because disks are locked for 120 second";
    const char* shutdownLine = FLOW "Unable to shutdown VM.";
    if (!WaitForVMReady(n, "down") || !waitForDisksUnlocked(n, 10))
        return end(lockedLine, "VM is in locked state for more than 120 seconds.");
    // SATA is a disk interface Windows can boot from with its own drivers, which the guest needs
    // as long as it lacks the virtio storage driver.
    ChangeDiskInterface(n, m_bootDiskId, "sata");
    if (!WaitForVMReady(n, "down"))
        return end(startLine, "Unable to start VM.");
    // One complete start and stop on the SATA disk comes before the installation. ShutdownVM only
    // begins the stop; the wait before the host-side part confirms that it has finished.
    StartVM(n);
    if (!WaitForVMReady(n, "up"))
        return end(shutdownLine, "Unable to shutdown VM.");
    ShutdownVM(n);
    report(25, "VM prepared for install...");
    // A disk uploaded by an earlier run spares both the download and the upload. Otherwise a
    // usable local ISO spares at least the download.
    if (!DriverExistsOnOvirt()) {
        report(30, "Drivers are't present on Ovirt storage...");
        if (!LocalIsoUsable()) {
            report(35, "Downloading drivers...");
            DownloadVirtioIso();
        }
        if (!UploadDriversToOvirt(storageDomain))
            m_isoDiskId.clear();
    }
    // The && keeps virt-customize away from the image of a VM that has not come down. Host, user
    // and password are converted because the SSH session takes them as 8-bit text, the login in
    // UTF-8.
    report(50, "Installing drivers and scripts on VM...");
    // The guest gets the drivers only when the host-side install worked;
    // otherwise the boot disk stays on SATA, where the guest can boot.
    bool installed = WaitForVMReady(n, "down") &&
                     OvirtDriverInstallAlgo(VMConverter::ToUtf8(ssh.m_host), VMConverter::ToUtf8(ssh.m_user),
                                            VMConverter::ToUtf8(ssh.m_password));
    report(70, "Starting VM for script execution...");
    if (!WaitForVMReady(n, "down"))
        return end(startLine, "Unable to start VM.");
    if (!installed)
        return end(FLOW "The drivers were not installed; the boot disk stays on SATA.", "Unable to install drivers.");
    // This start, still on SATA, is the one in which the guest runs the batch file that
    // virt-customize left for its first boot.
    StartVM(n);
    if (!WaitForVMReady(n, "up"))
        return end(shutdownLine, "Unable to shutdown VM.");
    ShutdownVM(n);
    report(85, "Shutting down VM...");
    // The change to virtio comes last because Windows cannot boot from a virtio disk until its
    // storage driver is installed. It waits for the VM to be down and the disks unlocked, and the
    // VM is not started again afterwards.
    if (WaitForVMReady(n, "down") && waitForDisksUnlocked(n, 10))
        ChangeDiskInterface(n, m_bootDiskId, "virtio");
    report(100, "Drivers installed");
    return true;
#undef FLOW
}

} // namespace WrapperKVM
