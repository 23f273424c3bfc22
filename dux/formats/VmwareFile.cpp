/*
 * Opens, creates, reads, writes and mounts VMDK disks through a disk kit loaded at run time. A
 * single VMDK_API_Wrapper per process holds the libraries and their entry points, and a VMwareFile
 * counts as open once that wrapper is initialized. Opening parses the descriptor here first, then
 * lets the kit open the disk and move its sectors. A created flat disk may also have writes
 * waiting on a thread and file-to-file moves under way, so reading, flushing, mounting and closing
 * settle these first. Failures return a status and leave their text in m_lastError.
 */
#include "dux/formats/VmwareFile.h"

#include "dux/formats/CreatedWrites.h"
#include "dux/formats/DiskFile.h"
#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "support/ByteOrder.h"
#include "support/HostAddress.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef IDS_IMAGE_CONVERTER_ERROR_INIT
#define IDS_IMAGE_CONVERTER_ERROR_INIT "IDS_IMAGE_CONVERTER_ERROR_INIT"
#endif
#ifndef IDS_IMAGE_CONVERTER_ERROR_BUFFER
#define IDS_IMAGE_CONVERTER_ERROR_BUFFER "IDS_IMAGE_CONVERTER_ERROR_BUFFER"
#endif
#ifndef IDS_IMAGE_CONVERTER_ERROR_DESCRIPTOR
#define IDS_IMAGE_CONVERTER_ERROR_DESCRIPTOR "IDS_IMAGE_CONVERTER_ERROR_DESCRIPTOR"
#endif

bool VmwareCancelSignalled(void* cancelEvent);

namespace {

constexpr uint32_t kSector = 512;
// An embedded descriptor is a few sectors; a header asking for more than this
// is damaged, and reading it would walk the whole file.
constexpr uint64_t kMaxEmbeddedDescriptorSectors = 2048;
// The Win32 code of a module that cannot be loaded.
constexpr long kModuleNotFound = 126;

// Returns the folder without a trailing slash: "/opt/dux/app" gives "/opt/dux". It is empty when
// the link cannot be read.
std::string ProgramFolder()
{
    char exe[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    std::string path(exe, size_t(n));
    return path.substr(0, path.rfind('/'));
}

// "vixDiskLib" -> libvixDiskLib.so, beside the program first, then along the
// system's library search.
void* LoadKitLibrary(const char* base, std::string* error)
{
    std::string file = std::string("lib") + base + ".so";
    std::string beside = ProgramFolder() + "/" + file;
    void* h = nullptr;
    // A library that is absent here, or present but failing to load, leaves h null, and the system
    // search below gets its turn.
    if (access(beside.c_str(), R_OK) == 0)
        h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // dlerror clears its text when read, so it is asked once and kept. The text belongs to the
        // last dlopen, the one along the system search.
        const char* why = dlerror();
        *error = why ? why : "not found";
    }
    return h;
}

bool EndsWithNoCase(const std::string& s, const std::string& end)
{
    // The length test comes first because the pointer arithmetic behind it would start before the
    // string if the ending were the longer one.
    return s.size() >= end.size() && strcasecmp(s.c_str() + s.size() - end.size(), end.c_str()) == 0;
}

// Extent files are named <disk>-flat.vmdk, <disk>-sNNN.vmdk or <disk>-fNNN.vmdk.
bool LooksLikeExtentName(const std::string& name)
{
    // Works on the name without its extension: "disk-s001.vmdk" becomes "disk-s001", whose last
    // five characters "-s001" match the pattern. "disk-s01.vmdk" ends in "k-s01" and does not.
    std::string stem = name;
    if (EndsWithNoCase(stem, ".vmdk"))
        stem.resize(stem.size() - 5);
    if (EndsWithNoCase(stem, "-flat"))
        return true;
    if (stem.size() < 5)
        return false;
    const char* t = stem.c_str() + stem.size() - 5;
    return t[0] == '-' && (t[1] == 's' || t[1] == 'f' || t[1] == 'S' || t[1] == 'F') && isdigit(t[2]) &&
           isdigit(t[3]) && isdigit(t[4]);
}

// The candidate path under a volume folder: "\" becomes "/", and each
// component that is not there as written is looked up without regard to case
// (volumes of the guest are case-insensitive).
std::string VolumePath(const std::string& volume, const char* relative)
{
    // The result is always a path, found or not; the caller learns from opening it whether the
    // file exists. Only the volume has its backslashes replaced in place, since the relative part
    // is split at them.
    std::string base = volume;
    for (auto& c : base)
        if (c == '\\')
            c = '/';
    if (!base.empty() && base.back() != '/')
        base += '/';
    std::string rel = relative;
    std::string path = base;
    size_t start = 0;
    bool first = true;
    // For "Boot\BCD", 8 characters long, the first pass takes "Boot" and moves start to 5. The
    // second finds no further backslash, takes "BCD" up to 8 and sets start to 9, which ends the
    // loop.
    while (start <= rel.size()) {
        size_t end = rel.find('\\', start);
        if (end == std::string::npos)
            end = rel.size();
        std::string part = rel.substr(start, end - start);
        start = end + 1;
        // The base already ends in a slash unless it is empty, so the first component is joined
        // without one.
        std::string candidate = path + (first ? "" : "/") + part;
        struct stat st;
        // The folder is listed only when the exact spelling is not there, so an exact match wins
        // over one that differs in case.
        if (stat(candidate.c_str(), &st) != 0) {
            std::string folder = first ? path : path;
            if (DIR* dir = opendir(folder.empty() ? "." : folder.c_str())) {
                while (dirent* e = readdir(dir)) {
                    if (strcasecmp(e->d_name, part.c_str()) == 0) {
                        candidate = path + (first ? "" : "/") + e->d_name;
                        break;
                    }
                }
                closedir(dir);
            }
        }
        // A component found in no spelling is kept as written, and the later ones are then looked
        // for below a folder that is not there.
        path = candidate;
        first = false;
    }
    return path;
}

// The order matters: ReadFileFromVolume takes the first that opens, and WriteFileFromVolume the
// first whose folder accepts a new file, after the path remembered from reading.
const char* const kBootStores[] = {"Boot\\BCD", "Microsoft\\Boot\\BCD", "EFI\\Microsoft\\Boot\\BCD"};

// What the kit hands back to CreateProgress. It lives on the stack of NewFile, which is enough
// because it is used only while the create call runs.
struct ProgressContext {
    ImageProgressCallback progress;
    CancelEventHandle cancelEvent;
};

// Called by the kit while it creates a disk. A result of 0 asks it to stop and 1 to go on, so a
// cancel takes effect at the next progress call.
Bool CreateProgress(void* data, int percent)
{
    auto* ctx = static_cast<ProgressContext*>(data);
    if (ctx->progress)
        ctx->progress(percent);
    return VmwareCancelSignalled(ctx->cancelEvent) ? 0 : 1;
}

} // namespace

// A created disk seen as a file for its write thread: a raw write is the
// kit's write of the same whole sectors. The kit keeps the text of a failure
// per thread, so the text of a failed write is taken where it failed; it is
// read once the thread's writes were waited for.
class VMwareFile::KitFile : public dux_formats::DiskFile {
public:
    // Holds a reference and a handle but owns neither. The object has to be dropped, with its
    // writer, before the disk handle is used for nothing more.
    KitFile(VMDK_API_Wrapper& kit, VixDiskLibHandle disk) : m_kit(kit), m_disk(disk) { }
    ~KitFile() override = default;
    // There is no file of its own to open: the object exists only around a disk the kit has
    // already opened.
    bool IsOpen() const override { return true; }
    const std::string& FailureText() const { return m_failure; }

protected:
    long RawWrite(const void* buffer, size_t size, uint64_t offset) override
    {
        // The kit addresses whole sectors, so a partial one cannot be expressed. Offset 1536 with
        // 1024 bytes becomes sector 3, count 2, while offset 1000 is refused with EINVAL before
        // the kit is called.
        if (offset % kSector != 0 || size % kSector != 0) {
            m_failure = "a write of " + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                        " is not of whole sectors";
            errno = EINVAL;
            return -1;
        }
        const VixError err =
            m_kit.m_VixDiskLib_Write(m_disk, offset / kSector, size / kSector, static_cast<const uint8_t*>(buffer));
        if (err == VIX_OK)
            return long(size);
        // The text is allocated by the kit and goes back to it, so a copy is taken first. errno is
        // set last, after the calls that might change it.
        char* text = m_kit.m_VixDiskLib_GetErrorText(err, nullptr);
        m_failure = text ? text : "the disk kit's write failed";
        m_kit.m_VixDiskLib_FreeErrorText(text);
        errno = EIO;
        return -1;
    }

private:
    VMDK_API_Wrapper& m_kit;
    VixDiskLibHandle m_disk;
    // Replaced by each failed write and empty until the first one; SettleThread uses a general
    // text in that case.
    std::string m_failure;
};

// ---------------------------------------------------------------- binding

VMDK_API_Wrapper* VMDK_API_Wrapper::GetInstance()
{
    static VMDK_API_Wrapper instance; // thread-safe first use; destroyed at exit
    return &instance;
}

VMDK_API_Wrapper::VMDK_API_Wrapper()
{
    // Prepares OpenSSL for getSslThumbprint and loads its error strings. The kit's libraries are
    // not touched until Init, so the instance exists even where they are not installed.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// The kit's exit function runs only after a successful Init and before dlclose, because its code
// lies in the library being closed.
VMDK_API_Wrapper::~VMDK_API_Wrapper()
{
    if (m_initialized && m_VixDiskLib_Exit)
        m_VixDiskLib_Exit();
    if (m_hVixDiskLib)
        dlclose(m_hVixDiskLib);
    if (m_hVixMntapi)
        dlclose(m_hVixMntapi);
}

// Returns 0, 126 for a library that cannot be loaded, 127 for a missing entry point, or the kit's
// own code. Each library handle is kept once loaded, so a later call after a failure takes up from
// there, and m_initialized is set only when all of it worked.
int32_t VMDK_API_Wrapper::Init()
{
    if (m_initialized)
        return 0;
    std::string why;
    if (!m_hVixDiskLib) {
        m_hVixDiskLib = LoadKitLibrary("vixDiskLib", &why);
        if (!m_hVixDiskLib) {
            report_error(LogLevel::Error, -1,
                         "ERROR: VMDK_API_Wrapper::Init: LoadLibrary - can't load vixDiskLib.dll error: %ld. %s",
                         kModuleNotFound, why.c_str());
            return int32_t(kModuleNotFound);
        }
    }
    if (!m_hVixMntapi) {
        m_hVixMntapi = LoadKitLibrary("vixMntapi", &why);
        if (!m_hVixMntapi) {
            report_error(LogLevel::Error, -1,
                         "ERROR: VMDK_API_Wrapper::Init: LoadLibrary - can't load vixMntapi.dll error: %ld. %s",
                         kModuleNotFound, why.c_str());
            return int32_t(kModuleNotFound);
        }
    }
    bool missing = false;
    // Takes the function type from the slot it fills, so name and slot must belong together. A
    // missing name does not stop the series; the flag is looked at once, after the whole required
    // set.
    auto resolve = [&](void* lib, const char* name, auto* slot) {
        *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(dlsym(lib, name));
        if (!*slot)
            missing = true;
    };
    resolve(m_hVixMntapi, "VixMntapi_Init", &m_VixMntapi_Init);
    resolve(m_hVixMntapi, "VixMntapi_Exit", &m_VixMntapi_Exit);
    resolve(m_hVixMntapi, "VixMntapi_OpenDiskSet", &m_VixMntapi_OpenDiskSet);
    resolve(m_hVixMntapi, "VixMntapi_CloseDiskSet", &m_VixMntapi_CloseDiskSet);
    resolve(m_hVixMntapi, "VixMntapi_MountVolume", &m_VixMntapi_MountVolume);
    resolve(m_hVixMntapi, "VixMntapi_DismountVolume", &m_VixMntapi_DismountVolume);
    resolve(m_hVixMntapi, "VixMntapi_GetVolumeInfo", &m_VixMntapi_GetVolumeInfo);
    resolve(m_hVixMntapi, "VixMntapi_FreeVolumeInfo", &m_VixMntapi_FreeVolumeInfo);
    resolve(m_hVixMntapi, "VixMntapi_GetVolumeHandles", &m_VixMntapi_GetVolumeHandles);
    resolve(m_hVixMntapi, "VixMntapi_FreeVolumeHandles", &m_VixMntapi_FreeVolumeHandles);
    resolve(m_hVixDiskLib, "VixDiskLib_Init", &m_VixDiskLib_Init);
    resolve(m_hVixDiskLib, "VixDiskLib_Exit", &m_VixDiskLib_Exit);
    resolve(m_hVixDiskLib, "VixDiskLib_Connect", &m_VixDiskLib_Connect);
    resolve(m_hVixDiskLib, "VixDiskLib_Disconnect", &m_VixDiskLib_Disconnect);
    resolve(m_hVixDiskLib, "VixDiskLib_GetErrorText", &m_VixDiskLib_GetErrorText);
    resolve(m_hVixDiskLib, "VixDiskLib_FreeErrorText", &m_VixDiskLib_FreeErrorText);
    resolve(m_hVixDiskLib, "VixDiskLib_GetInfo", &m_VixDiskLib_GetInfo);
    resolve(m_hVixDiskLib, "VixDiskLib_FreeInfo", &m_VixDiskLib_FreeInfo);
    resolve(m_hVixDiskLib, "VixDiskLib_Open", &m_VixDiskLib_Open);
    resolve(m_hVixDiskLib, "VixDiskLib_Close", &m_VixDiskLib_Close);
    resolve(m_hVixDiskLib, "VixDiskLib_Read", &m_VixDiskLib_Read);
    resolve(m_hVixDiskLib, "VixDiskLib_Write", &m_VixDiskLib_Write);
    resolve(m_hVixDiskLib, "VixDiskLib_Create", &m_VixDiskLib_Create);
    if (missing) {
        report_error(LogLevel::Error, -1, "ERROR: VMDK_API_Wrapper::Init: GetProcAddress - can't find proc address");
        return 127;
    }
    // The entry points from here on are optional: a null one turns a feature off instead of
    // failing Init. Without Unlink, Delete reports that removal is not supported, and without
    // PlainFileRange data goes through ordinary reads and writes.
    m_VixDiskLib_Unlink = reinterpret_cast<decltype(m_VixDiskLib_Unlink)>(dlsym(m_hVixDiskLib, "VixDiskLib_Unlink"));
    m_VixDiskLib_QueryAllocatedBlocks = reinterpret_cast<decltype(m_VixDiskLib_QueryAllocatedBlocks)>(
        dlsym(m_hVixDiskLib, "VixDiskLib_QueryAllocatedBlocks"));
    m_VixDiskLib_FreeBlockList =
        reinterpret_cast<decltype(m_VixDiskLib_FreeBlockList)>(dlsym(m_hVixDiskLib, "VixDiskLib_FreeBlockList"));
    // A block list can be returned only through the free function, so the query is dropped along
    // with it. ZeroRunSectors therefore needs to test just the one pointer.
    if (!m_VixDiskLib_FreeBlockList)
        m_VixDiskLib_QueryAllocatedBlocks = nullptr;
    m_VixDiskLib_PlainFileRange =
        reinterpret_cast<decltype(m_VixDiskLib_PlainFileRange)>(dlsym(m_hVixDiskLib, "VixDiskLib_PlainFileRange"));
    // If this fails, m_initialized stays 0, and the next Init resolves the names again and repeats
    // the call.
    VixError err = m_VixDiskLib_Init(1, 0, nullptr, nullptr, nullptr, "lib");
    if (err != VIX_OK) {
        char* text = m_VixDiskLib_GetErrorText(err, nullptr);
        report_error(LogLevel::Error, -1, "ERROR: VMDK_API_Wrapper::Init: m_VixDiskLib_Init is fail - %ld, %s",
                     long(err), text ? text : "");
        m_VixDiskLib_FreeErrorText(text);
        return int32_t(err);
    }
    m_initialized = 1;
    return 0;
}

namespace {

// SSL_connect on a non-blocking socket, waiting for it between the steps
// until the wait gives up; the result is SSL_connect's last.
template <typename Wait> int HandshakeUntil(SSL* ssl, Wait& waitFor)
{
    // Returns 1 when the handshake is complete. When the wait gives up, the result is that of the
    // last SSL_connect, and SSL_get_error on it still names the direction that was waited for.
    for (;;) {
        int rc = SSL_connect(ssl);
        if (rc == 1)
            return rc;
        int error = SSL_get_error(ssl, rc);
        // TLS decides which direction is needed next, so either wait can follow any step, and
        // SSL_connect is then repeated on the same object to continue.
        if (error == SSL_ERROR_WANT_READ) {
            if (!waitFor(POLLIN))
                return rc;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(POLLOUT))
                return rc;
        } else {
            return rc;
        }
    }
}

} // namespace

// The time covers connect and handshake together and is read when a later getSslThumbprint starts
// its deadline.
void VMDK_API_Wrapper::SetThumbprintTimeout(uint32_t milliseconds) { m_thumbprintTimeoutMs = milliseconds; }

// Connects to the server and returns the SHA-1 of its certificate as 20 upper-case hex pairs with
// colons, or an empty string on failure. With a thumbprint given, only a certificate with that
// same thumbprint yields a result; without one, the handshake itself checks issuer and host name.
// Past the early returns the flow runs down to one common cleanup.
std::string VMDK_API_Wrapper::getSslThumbprint(const std::string& hostIn, const TlsTrust& trust)
{
    const bool pinned = !trust.thumbprint.empty();
    // "host" or, for a server on another port, "host:port" ("[v6]:port").
    const auto address = support::ParseHostAddress(hostIn, 443);
    // "server:8443" gives host "server" and port 8443, and "server" alone gives port 443. A text
    // that does not parse is used whole as the host, and the lookup then decides.
    std::string host = address ? address->host : hostIn;
    uint16_t port = address ? address->port : 443;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        report_error(
            LogLevel::Error, -1,
            "ERROR: VMDK_API_Wrapper::getSslThumbprint: Error creating OpenSSL context. OpensslError -  - %ld.",
            long(ERR_get_error()));
        return {};
    }
    if (pinned) {
        // The pinned certificate decides below, signed by anyone.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    } else {
        // A CA file that cannot be read is only logged. Peer verification stays on, so it is the
        // handshake that refuses a certificate whose issuer is not known.
        if (trust.caFile.empty())
            SSL_CTX_set_default_verify_paths(ctx);
        else if (SSL_CTX_load_verify_locations(ctx, trust.caFile.c_str(), nullptr) != 1)
            report_error(LogLevel::Error, -1, "ERROR: VMDK_API_Wrapper::getSslThumbprint: Can't read the CA file '%s'.",
                         trust.caFile.c_str());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        report_error(LogLevel::Error, -1,
                     "ERROR: VMDK_API_Wrapper::getSslThumbprint: Error creating socket, WinSock error -  %d.", errno);
        SSL_CTX_free(ctx);
        return {};
    }
    std::string result;
    SSL* ssl = nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // A dotted address is used directly, with no name lookup.
    bool resolved = inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
    if (!resolved) {
        addrinfo hints{}, *found = nullptr;
        // The hints limit the lookup to the family of the socket made above, which is also what
        // allows ai_addr to be read as sockaddr_in below.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
            addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
            report_error(LogLevel::Info, -1,
                         "INFO: VMDK_API_Wrapper::getSslThumbprint: Resolving domain name  - %s, resolved ip - %s",
                         host.c_str(), ip);
            resolved = true;
        } else {
            report_error(LogLevel::Error, -1,
                         "ERROR: VMDK_API_Wrapper::getSslThumbprint: Can't resolve host name '%s'.", host.c_str());
        }
        // The address was copied out, so the list can go now.
        if (found)
            freeaddrinfo(found);
    }
    // Connect and handshake share one deadline: a peer that accepts and
    // never answers must not hold the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_thumbprintTimeoutMs);
    // Returns true when poll reports the socket, which includes error and hang-up; the caller's
    // next call on the socket tells which it was. After an interruption the remaining time is
    // worked out anew, so signals cannot stretch the deadline. The minimum keeps a long time
    // within poll's int.
    auto waitFor = [&](short events) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{sock, events, 0};
            int rc = poll(&p, 1, int(std::min<long long>(left.count(), INT_MAX)));
            if (rc > 0)
                return true;
            if (rc == 0 || errno != EINTR)
                return false;
        }
    };
    int connected = -1;
    if (resolved) {
        // Non-blocking must be set before connect, so that connect returns EINPROGRESS and the
        // waiting is left to waitFor with its deadline. The handshake relies on the same mode.
        fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
        connected = connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (connected != 0 && errno == EINPROGRESS) {
            // Starts as a timeout, which is what remains if waitFor gives up; getsockopt replaces
            // it with the real outcome.
            int error = ETIMEDOUT;
            socklen_t length = sizeof error;
            // A writable socket says only that the attempt has ended. SO_ERROR tells how: 0 is a
            // connection, anything else the reason it failed.
            if (waitFor(POLLOUT) && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                connected = 0;
            // Put back into errno because the message below prints it from there.
            errno = error;
        }
    }
    if (resolved) {
        if (connected != 0) {
            report_error(LogLevel::Error, -1,
                         "ERROR: VMDK_API_Wrapper::getSslThumbprint: Can't connect to server '%s', WinSock error - %d.",
                         host.c_str(), errno);
        } else if (!(ssl = SSL_new(ctx))) {
            report_error(
                LogLevel::Error, -1,
                "ERROR: VMDK_API_Wrapper::getSslThumbprint: Error creating OpenSSL object. OpensslError - %ld.",
                long(ERR_get_error()));
        } else {
            // The certificate must be issued for the host asked for, unless
            // it is the pinned one.
            SSL_set_tlsext_host_name(ssl, host.c_str());
            if (!pinned)
                SSL_set1_host(ssl, host.c_str());
            int rc = SSL_set_fd(ssl, sock);
            if (rc != 1) {
                report_error(LogLevel::Error, -1,
                             "ERROR: VMDK_API_Wrapper::getSslThumbprint: Error associating OpenSSL object to socket. "
                             "OpensslError - %d.",
                             SSL_get_error(ssl, rc));
            } else if ((rc = HandshakeUntil(ssl, waitFor)) != 1) {
                report_error(
                    LogLevel::Error, -1,
                    "ERROR: VMDK_API_Wrapper::getSslThumbprint: Error creating OpenSSL connection. OpensslError - %d.",
                    SSL_get_error(ssl, rc));
            } else if (X509* cert = SSL_get1_peer_certificate(ssl)) {
                // The digest is taken over the whole encoded certificate, so a renewed certificate
                // gives another value even for the same key.
                unsigned char md[EVP_MAX_MD_SIZE];
                unsigned int n = 0;
                if (X509_digest(cert, EVP_sha1(), md, &n) == 1 && n == 20) {
                    // 20 pairs of two digits and 19 colons make 59 characters, 60 with the
                    // terminator. The test for n == 20 above guarantees that every byte printed
                    // was filled.
                    char text[64];
                    snprintf(text, sizeof text,
                             "%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:%"
                             "02X:%02X:%02X",
                             md[0], md[1], md[2], md[3], md[4], md[5], md[6], md[7], md[8], md[9], md[10], md[11],
                             md[12], md[13], md[14], md[15], md[16], md[17], md[18], md[19]);
                    result = text;
                }
                // SSL_get1_peer_certificate gave a reference of its own, which has to be released
                // apart from the SSL object.
                X509_free(cert);
                // Compared without regard to case, but the separators must match: the accepted
                // text has to be written with colons, as the result is. A mismatch empties the
                // result, so callers see the same as for a failed connection.
                if (pinned && !result.empty() && strcasecmp(result.c_str(), trust.thumbprint.c_str()) != 0) {
                    report_error(LogLevel::Error, -1,
                                 "ERROR: VMDK_API_Wrapper::getSslThumbprint: The certificate of '%s' (%s) is not the "
                                 "accepted one (%s).",
                                 host.c_str(), result.c_str(), trust.thumbprint.c_str());
                    result.clear();
                }
            } else {
                report_error(LogLevel::Error, -1,
                             "ERROR: VMDK_API_Wrapper::getSslThumbprint: \xD1"
                             "ertificate error. OpensslError - %ld.",
                             long(ERR_get_error()));
            }
        }
    }
    // SSL_set_fd does not pass ownership of the socket, so it is closed here by hand, after the
    // SSL object that uses it.
    if (ssl)
        SSL_free(ssl);
    close(sock);
    SSL_CTX_free(ctx);
    return result;
}

// ---------------------------------------------------------------- image

VMwareFile::VMwareFile()
{
    // The constructor does not fail when the kit is unavailable. It logs, and the methods that
    // need the kit then answer through IsOpen.
    memset(m_sectorBuffer, 0, sizeof m_sectorBuffer);
    m_pDescriptor = std::make_unique<CDescriptorFile>();
    m_pVMDK_API_Wrapper = VMDK_API_Wrapper::GetInstance();
    if (m_pVMDK_API_Wrapper->Init() != 0)
        report_error(
            LogLevel::Error, -1,
            "ERROR: VMwareFile::VMwareFile: m_pVMDK_API_Wrapper->Init - cannot initialize VMDK_API_Wrapper object");
}

// Releases in the reverse order of use: pending writes first, then volumes, which rest on the
// disk, then the disk, then the connection it was opened through.
VMwareFile::~VMwareFile()
{
    SettleWrites(true);
    if (m_pVMDK_API_Wrapper && m_pVMDK_API_Wrapper->IsInitialized()) {
        // The number of volumes is not kept in the object, so 0 is passed: the call goes straight
        // to freeing the handle list and closing the disk set.
        if (m_volumeHandles || m_diskSet)
            DismountVolumes(0);
        if (m_disk)
            m_pVMDK_API_Wrapper->m_VixDiskLib_Close(m_disk);
        if (m_connection)
            m_pVMDK_API_Wrapper->m_VixDiskLib_Disconnect(m_connection);
    }
}

// Tells that the kit is ready, not that a disk is open. Methods that need a disk test m_disk as
// well.
bool VMwareFile::IsOpen() { return m_pDescriptor && m_pVMDK_API_Wrapper && m_pVMDK_API_Wrapper->IsInitialized(); }

// Replaces the whole text, so it comes before AddReason, which appends to what is there.
void VMwareFile::SetPhrase(const char* phraseId) { m_lastError = dux_formats::WideToUtf8(GetPhraseText(phraseId)); }

// Appends with one space between, or starts the text when it is empty.
void VMwareFile::AddReason(const std::wstring& reason)
{
    m_lastError += (m_lastError.empty() ? "" : " ") + dux_formats::WideToUtf8(reason);
}

// Logs the reason, stores the phrase followed by it, and hands the code back, so that a check can
// refuse and return in one statement.
int32_t VMwareFile::Refuse(int32_t code, const char* phraseId, const std::wstring& reason)
{
    report_error(LogLevel::Error, -1, "ERROR: VMwareFile: %s", dux_formats::WideToUtf8(reason).c_str());
    SetPhrase(phraseId);
    AddReason(reason);
    return code;
}

// Carries the status code and reason of a failed DiskFile read over into this object's error,
// under the general file phrase.
int32_t VMwareFile::ReadFailure(const dux::Error& failure)
{
    return Refuse(failure.Code(), IDS_IMAGE_CONVERTER_ERROR_FILE_IO, failure.Reason());
}

// KeepKitError with a log line added. Callers that use KeepKitError directly leave only the text.
void VMwareFile::SetKitError(VixError code, const char* prefix)
{
    KeepKitError(code);
    report_error(LogLevel::Error, -1, "%s - %d, %s", prefix, int(code), m_lastError.c_str());
}

void VMwareFile::KeepKitError(VixError code)
{
    // The kit may give no text, and then the stored error is empty. The text is copied before it
    // goes back to the kit that allocated it.
    char* text = m_pVMDK_API_Wrapper->m_VixDiskLib_GetErrorText(code, nullptr);
    m_lastError = text ? text : "";
    m_pVMDK_API_Wrapper->m_VixDiskLib_FreeErrorText(text);
}

// Waits for both ways data can be under way: moves into an extent, then writes on the thread. With
// stop set, what finished well is also taken down. Returns false if either failed, with the text
// in m_lastError.
bool VMwareFile::SettleWrites(bool stop)
{
    bool moved = true;
    if (m_extentMoves) {
        if (const int failure = m_extentMoves->Wait(); failure != 0) {
            const std::string text =
                "cannot write " + dux_formats::WideToUtf8(m_createdPath) + ": " + std::strerror(failure);
            m_lastError = text;
            moved = false;
        }
        // After a failure the moves object is kept even with stop set, so a later call asks it
        // again. CloseDisk drops it regardless.
        if (stop && moved) {
            m_extentMoves.reset();
            m_extentMovesFd = -1;
        }
    }
    // SettleThread stands first so that it runs even after a failed move. If both fail, the
    // thread's text is the one that remains.
    return SettleThread(stop) && moved;
}

// The thread's half of SettleWrites, also used alone by WriteImageFromFile, which wants earlier
// writes landed but lets its own moves go on.
bool VMwareFile::SettleThread(bool stop)
{
    // No thread exists for an input, for growable and stream-optimized disks, or after a
    // successful stop. m_writes and m_kitFile are set and dropped together, so the second needs no
    // test below.
    if (!m_writes)
        return true;
    const bool landed = m_writes->Finish(stop);
    const std::string failure =
        m_kitFile->FailureText().empty() ? "a write of the disk failed" : m_kitFile->FailureText();
    if (!landed)
        m_lastError = failure;
    // Ended: nothing of the disk is written through the file any more. A
    // failure stays, for every later write and flush.
    if (stop && landed) {
        m_writes.reset();
        m_kitFile.reset();
    }
    // A caller that gets false must not take the data as written, even if its own last write was
    // accepted.
    return landed;
}

// Brings the object back to having no disk, whatever state it was in. m_createdPath is left alone,
// and callers that start afresh clear it themselves.
void VMwareFile::CloseDisk(const char* method)
{
    // The result is not looked at here: closing goes on after a failed write, and the objects are
    // dropped below because the handle they write through is about to end.
    SettleWrites(true);
    m_extentMoves.reset();
    m_extentMovesFd = -1;
    m_writes.reset();
    m_kitFile.reset();
    if (m_disk) {
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::%s: Close disk", method);
        // The disk goes before the connection it was opened through.
        m_pVMDK_API_Wrapper->m_VixDiskLib_Close(m_disk);
        m_disk = nullptr;
    }
    if (m_connection) {
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::%s: Disconnect", method);
        m_pVMDK_API_Wrapper->m_VixDiskLib_Disconnect(m_connection);
        m_connection = nullptr;
    }
}

// Opens an existing disk for reading. The descriptor is parsed here before the kit sees the file,
// and parsing may replace the path: given an extent such as "disk-s001.vmdk", it is "disk.vmdk"
// that the kit opens and m_parsedPath keeps.
int32_t VMwareFile::ParseFile(const wchar_t* pathIn)
{
    if (!IsOpen()) {
        report_error(LogLevel::Error, -1, "ERROR: VMwareFile::ParseFile: Not Initialized.");
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_INIT);
        return ImageStatus::NotOpen;
    }
    std::wstring path = pathIn ? pathIn : L"";
    // Comes before CloseDisk, so a disk opened earlier is closed only once the new file's
    // descriptor was accepted.
    if (int32_t st = InternalParseFile(path, true))
        return st;
    const std::string narrow = dux_formats::WideToUtf8(path);
    report_error(LogLevel::Info, -1, "INFO: VMwareFile::ParseFile: sFilename - %s", narrow.c_str());
    CloseDisk("ParseFile");
    m_createdPath.clear();
    VMDK_API_Wrapper& kit = *m_pVMDK_API_Wrapper;
    VixDiskLibConnectParams params{};
    VixError err = kit.m_VixDiskLib_Connect(&params, &m_connection);
    if (err != VIX_OK) {
        // Set to null so that neither CloseDisk nor the destructor disconnects a connection that
        // was not made.
        m_connection = nullptr;
        SetKitError(err, "ERROR: VMwareFile::ParseFile: m_VixDiskLib_Connect is fail");
        return ImageStatus::OpenFailed;
    }
    err = kit.m_VixDiskLib_Open(m_connection, narrow.c_str(), VIXDISKLIB_FLAG_OPEN_READ_ONLY, &m_disk);
    if (err != VIX_OK) {
        m_disk = nullptr;
        SetKitError(err, "ERROR: VMwareFile::ParseFile: m_VixDiskLib_Open is fail");
        return ImageStatus::OpenFailed;
    }
    m_openFlags = VIXDISKLIB_FLAG_OPEN_READ_ONLY;
    // A disk smaller than two sectors gives what it has (none for an empty disk).
    std::memset(m_sectorBuffer, 0, sizeof m_sectorBuffer);
    // A disk of one sector fills the first half of the two, and the second stays zero from the
    // memset. The capacity call also gives 0 when it fails, and then nothing is read.
    const uint32_t first = uint32_t(std::min<uint64_t>(2, GetCapacityInSectors()));
    err = first == 0 ? VIX_OK : kit.m_VixDiskLib_Read(m_disk, 0, first, m_sectorBuffer);
    if (err != VIX_OK) {
        SetKitError(err, "ERROR: VMwareFile::ParseFile: m_VixDiskLib_Read is fail");
        return ImageStatus::OpenFailed;
    }
    m_parsedPath = path;
    return ImageStatus::Success;
}

// Chooses the parser by the first four bytes, then checks that the descriptor has what is needed.
// path is also an output: the fallback rewrites it to the descriptor's file. fallbackAllowed is
// true only for the caller's own file, so one extent name cannot lead on to another.
int32_t VMwareFile::InternalParseFile(std::wstring& path, bool fallbackAllowed)
{
    int32_t status;
    {
        // The inner scope closes this file before the fallback opens the descriptor's.
        dux_formats::DiskFile file;
        // A VMDK disk is its files: a device (a link to one) is none, whatever it holds.
        const bool device = file.OpenExisting(path, false) && file.IsDevice();
        if (!file.IsOpen() || device) {
            int code = device ? ENODEV : file.LastError();
            const std::wstring reason = device ? L"it is a device, not the file of a VMDK disk" : file.LastErrorText();
            report_error(LogLevel::Error, -1, "ERROR: VMwareFile::InternalParseFile: CreateFile is fail - %ld.",
                         long(code));
            return Refuse(ImageStatus::OpenFailed, IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN, path + L": " + reason);
        }
        // Reset here because one object can parse two files in a row, the extent and then its
        // descriptor, and marks left from the first would count for the second.
        m_pDescriptor->presentFlags = 0;
        m_bareSparse = false;
        uint8_t magic[4];
        if (dux::Error failure = file.Read(0, magic, 4))
            return ReadFailure(failure);
        if (memcmp(magic, "COWD", 4) == 0) {
            return Refuse(ImageStatus::NotSupported, IDS_IMAGE_CONVERTER_ERROR_SUPPORT,
                          path + L" is a COWD extent of an old ESX host, which is not read");
        }
        // A sparse extent carries its descriptor inside, at a place its header names. Any other
        // content is read as descriptor text from the start of the file, which for a flat extent
        // normally finds no lines and ends as a missing descriptor.
        status = memcmp(magic, "KDMV", 4) == 0 ? ParseSparseFile(file) : ParseDescriptorFile(file);
        if (status != 0)
            return status;
        uint32_t flags = m_pDescriptor->presentFlags & vmdk_present::Required;
        if (flags == 0) {
            status = Refuse(ImageStatus::DescriptorMissing, IDS_IMAGE_CONVERTER_ERROR_DESCRIPTOR,
                            path + L" holds no VMDK descriptor: none of its version, CID and createType lines");
        } else if (flags != vmdk_present::Required || m_pDescriptor->extents.empty()) {
            // Names each lacking line: a descriptor with version and CID but neither of the others
            // gives "no createType line, no extent line".
            std::wstring missing;
            const std::pair<bool, const wchar_t*> lines[] = {{!(flags & vmdk_present::Version), L"version"},
                                                             {!(flags & vmdk_present::ContentId), L"CID"},
                                                             {!(flags & vmdk_present::CreateType), L"createType"},
                                                             {m_pDescriptor->extents.empty(), L"extent"}};
            for (const auto& [lacking, line] : lines)
                if (lacking)
                    missing += (missing.empty() ? L"no " : L", no ") + std::wstring(line) + L" line";
            status = Refuse(ImageStatus::DescriptorMissing, IDS_IMAGE_CONVERTER_ERROR_DESCRIPTOR,
                            L"the descriptor of " + path + L" has " + missing);
        }
    }
    // Only a missing descriptor leads to the search. Read errors and unsupported formats keep
    // their own status and text.
    if (status == ImageStatus::DescriptorMissing && fallbackAllowed)
        return FindDescriptorOfExtent(path, status);
    return status;
}

// From an extent's name to the descriptor beside it: "/vm/my-disk-s001.vmdk" is cut at the last
// dash and gives "/vm/my-disk.vmdk". Whenever no such file can be named or found, the status
// passed in is returned, with path and error text as they were.
int32_t VMwareFile::FindDescriptorOfExtent(std::wstring& path, int32_t status)
{
    std::string full = dux_formats::WideToUtf8(path);
    if (full.empty())
        return status;
    // The path is made absolute so that it has a slash to split at. If the current folder cannot
    // be read, rfind gives npos, slash + 1 wraps to 0, and the whole text serves as the name.
    if (full[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            full = std::string(cwd) + "/" + full;
    }
    size_t slash = full.rfind('/');
    std::string name = full.substr(slash + 1);
    // Only an extent file leads to its descriptor: a descriptor that merely
    // fails to parse must not turn into another disk of a similar name.
    if (!m_bareSparse && !LooksLikeExtentName(name))
        return status;
    // The last dash is used because disk names may contain dashes of their own.
    size_t dash = name.rfind('-');
    if (dash == std::string::npos)
        return status;
    std::string candidate = full.substr(0, slash + 1) + name.substr(0, dash) + ".vmdk";
    struct stat st;
    // Tested before path is changed, so the caller keeps its own path and the first error when
    // there is no such file.
    if (stat(candidate.c_str(), &st) != 0)
        return status;
    path = dux_formats::Utf8ToWide(candidate);
    return InternalParseFile(path, false);
}

// Reads the descriptor embedded in a sparse extent. Place and size come from the header in sectors
// and are checked before use, as a damaged header can hold any value.
int32_t VMwareFile::ParseSparseFile(dux_formats::DiskFile& file)
{
    uint8_t header[kSector];
    uint64_t fileSize = 0;
    // If the size cannot be had, the check is passed over and the read below reports the trouble.
    if (file.GetSize(&fileSize) && fileSize < kSector) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_BUFFER,
                      file.Name() + L" holds " + std::to_wstring(fileSize) + L" bytes, less than the " +
                          std::to_wstring(kSector) + L" of a sparse extent's header");
    }
    if (dux::Error failure = file.Read(0, header, kSector))
        return ReadFailure(failure);
    uint64_t descriptorOffset = support::load_le64(header + 28);
    uint64_t descriptorSize = support::load_le64(header + 36);
    // 2^54 sectors of 2^9 bytes are 2^63 bytes, the end of what a signed file offset can name.
    // Together with the limit on the size below, it also keeps the multiplication in the loop
    // within 64 bits.
    if (descriptorOffset > (uint64_t(1) << 54)) {
        return Refuse(ImageStatus::SeekFailed, IDS_IMAGE_CONVERTER_ERROR_FILE_IO,
                      L"the sparse header of " + file.Name() + L" places its embedded descriptor at sector " +
                          std::to_wstring(descriptorOffset) + L", beyond any file");
    }
    if (descriptorSize > kMaxEmbeddedDescriptorSectors) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_DESCRIPTOR,
                      L"the sparse header of " + file.Name() + L" states an embedded descriptor of " +
                          std::to_wstring(descriptorSize) + L" sectors, more than " +
                          std::to_wstring(kMaxEmbeddedDescriptorSectors));
    }
    // With a size of 0 the loop below reads nothing, no line is marked as present, and
    // InternalParseFile goes on to the search; this flag then lets it proceed even if the name
    // does not look like an extent's.
    if (descriptorOffset == 0 || descriptorSize == 0)
        m_bareSparse = true; // an extent of a split disk: its descriptor is a file of its own
    InitDescriptorTables();
    // The characters that end a line are taken from the header here, where ParseDescriptorFile
    // uses a fixed pair.
    std::string ends{char(header[73]), char(header[75]), char(header[76])};
    CDescriptorReader reader(m_pDescriptor.get(), ends);
    uint8_t sector[kSector];
    for (uint64_t i = 0; i < descriptorSize; ++i) {
        if (dux::Error failure = file.Read((descriptorOffset + i) * kSector, sector, kSector))
            return ReadFailure(failure.Within(L"the embedded descriptor"));
        // Each sector is fed whole, including any zero bytes that pad the text. The size from the
        // header, not a zero, ends the reading.
        for (uint8_t c : sector)
            reader.Feed(char(c));
    }
    return ImageStatus::Success;
}

// Reads a descriptor that is a text file of its own, in pieces of up to 512 bytes: 1300 bytes come
// as 512, 512 and 276. It succeeds whatever the text holds, and InternalParseFile judges
// afterwards which lines were found.
int32_t VMwareFile::ParseDescriptorFile(dux_formats::DiskFile& file)
{
    uint64_t remaining;
    if (!file.GetSize(&remaining)) {
        int code = file.LastError();
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        report_error(LogLevel::Error, -1, "ERROR: VMwareFile::ParseDescriptorFile: GetFileSizeEx is fail - %ld. %s",
                     long(code), format_error(uint32_t(code)).c_str());
        return ImageStatus::SeekFailed;
    }
    InitDescriptorTables();
    CDescriptorReader reader(m_pDescriptor.get(), "\n\r");
    uint8_t chunk[kSector];
    uint64_t offset = 0;
    while (remaining > 0) {
        size_t n = size_t(std::min<uint64_t>(remaining, kSector));
        if (dux::Error failure = file.Read(offset, chunk, n))
            return ReadFailure(failure);
        bool zero = false;
        for (size_t i = 0; i < n; ++i) {
            // A zero byte cannot be part of the text, so it ends the parse. A large flat extent
            // handed in by mistake is thus usually left after its first zero and not read to the
            // end.
            if (chunk[i] == 0) {
                zero = true;
                break;
            }
            reader.Feed(char(chunk[i]));
        }
        remaining -= n;
        offset += n;
        if (zero)
            break;
    }
    return ImageStatus::Success;
}

// Split and single-file kinds share one answer, so the result does not tell how many files a disk
// has. For a created disk it follows the type NewFile was asked for.
ImageFileType VMwareFile::GetImageType()
{
    if (!m_pDescriptor) {
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::GetImageType: Not Initialized.");
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_INIT);
        return IMAGE_TYPE_UNKNOWN;
    }
    switch (m_pDescriptor->createType) {
    case monolithicSparse:
    case twoGbMaxExtentSparse: return IMAGE_TYPE_VMDK_GROWABLE;
    case monolithicFlat:
    case twoGbMaxExtentFlat: return IMAGE_TYPE_VMDK_PREALLOCATED;
    case vmfs: return IMAGE_TYPE_VMDK_VMFS_FLAT;
    case streamOptimized: return IMAGE_TYPE_VMDK_STREAM_OPTIMIZED;
    default:
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::GetImageType: No Supported.");
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_SUPPORT);
        return IMAGE_TYPE_UNKNOWN;
    }
}

// Reads count sectors into buffer, which must have room for count * 512 bytes, and optionally
// tells whether they are all zero.
int32_t VMwareFile::ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    if (!IsOpen()) {
        report_error(LogLevel::Error, -1, "ERROR: VMwareFile::Read: Not Initialized.");
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_INIT);
        return ImageStatus::NotOpen;
    }
    SettleWrites(false); // what was written reads back as written
    // Without an open disk the kit's own "no I/O" code is used, so this case takes the same path
    // as a failed read.
    VixError err =
        m_disk ? m_pVMDK_API_Wrapper->m_VixDiskLib_Read(m_disk, firstSector, count, static_cast<uint8_t*>(buffer))
               : VixError(VIX_E_DISK_NOIO);
    if (err != VIX_OK) {
        SetKitError(err, "ERROR: VMwareFile::Read: m_VixDiskLib_Read is fail");
        // Set to true although nothing was read, so callers have to look at the status before this
        // flag.
        if (allZero)
            *allZero = true;
        return ImageStatus::ReadFailed;
    }
    // Widened before the multiplication: in 32 bits, 8388608 sectors of 512 bytes would wrap to 0.
    if (allZero)
        *allZero = IsZeroBuffer(buffer, size_t(count) * kSector);
    return ImageStatus::Success;
}

// Passes no place for a kept token, which tells the writer that the caller takes the buffer back
// at once.
int32_t VMwareFile::WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    return WriteSectors(buffer, firstSector, count, allZero, nullptr);
}

// The variant for a caller that can leave its buffer with the writer for a while. kept starts at
// 0, meaning nothing was kept; any other value is to be given back through ReleaseKept.
int32_t VMwareFile::WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                                   uint64_t* kept)
{
    *kept = 0;
    return WriteSectors(buffer, firstSector, count, allZero, kept);
}

void VMwareFile::ReleaseKept(uint64_t kept)
{
    // After a flush or close the writer is gone and there is nothing left to release, so the call
    // does nothing.
    if (m_writes && kept != 0)
        m_writes->Release(kept);
}

// The one way for sectors from memory. With a writer the data is queued, and a later call may be
// the one that reports its failure; otherwise the kit writes at once on the caller's thread.
int32_t VMwareFile::WriteSectors(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t* kept)
{
    if (!IsOpen()) {
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_INIT);
        AddReason(L"(the disk kit is not loaded)");
        return ImageStatus::NotOpen;
    }
    // Zeros are counted as written without touching the disk. This holds for sectors of a new disk
    // that were not written before; earlier data at the same place would stay.
    if (allZero)
        return ImageStatus::Success;
    // The writer works with byte offsets, so the sector is tested to keep the product within a
    // signed 64-bit offset. Sectors beyond that go to the kit, which takes sector numbers.
    if (m_writes && firstSector <= uint64_t(INT64_MAX) / kSector) {
        if (m_writes->Write(firstSector * kSector, buffer, size_t(count) * kSector, false, kept))
            return ImageStatus::Success;
        SettleWrites(false); // the failure's text, of this write or one before it
        return ImageStatus::WriteFailed;
    }
    VixError err = m_disk ? m_pVMDK_API_Wrapper->m_VixDiskLib_Write(m_disk, firstSector, count,
                                                                    static_cast<const uint8_t*>(buffer))
                          : VixError(VIX_E_DISK_NOIO);
    if (err != VIX_OK) {
        KeepKitError(err);
        return ImageStatus::WriteFailed;
    }
    return ImageStatus::Success;
}

// Gives the file and byte offset where the sectors lie as they are, so that the caller can copy
// them without reading through the kit. -1 means that the ordinary read has to be used and is not
// an error; no text is set.
int VMwareFile::PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset)
{
    // Only an input: an output is written through WriteFromFile.
    VMDK_API_Wrapper& kit = *m_pVMDK_API_Wrapper;
    if (m_disk == nullptr || kit.m_VixDiskLib_PlainFileRange == nullptr || !m_createdPath.empty() ||
        (m_openFlags & VIXDISKLIB_FLAG_OPEN_READ_ONLY) == 0 || count == 0)
        return -1;
    int fd = -1;
    uint64_t at = 0;
    VixDiskLibSectorType run = 0;
    // The whole request must lie in a single run. For 4096 sectors of which only 2048 follow each
    // other in one file, the answer is -1 and not a shorter range.
    if (kit.m_VixDiskLib_PlainFileRange(m_disk, firstSector, count, 0, &fd, &at, &run) != VIX_OK || run < count ||
        fd < 0)
        return -1;
    *offset = at;
    return fd;
}

// Copies from another file straight into the extents of a created disk. NotSupported asks the
// caller to write the same sectors through WriteImage, while WriteFailed is final. Success can
// mean that moves were only accepted, so their errors may come up in a later settle.
int32_t VMwareFile::WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
{
    VMDK_API_Wrapper& kit = *m_pVMDK_API_Wrapper;
    if (m_disk == nullptr || kit.m_VixDiskLib_PlainFileRange == nullptr || m_createdPath.empty() ||
        (m_openFlags & VIXDISKLIB_FLAG_OPEN_READ_ONLY) != 0)
        return ImageStatus::NotSupported;
    // The writes on the thread land first, in their order; after a failed
    // one the caller's own write reports it. Moves before this one may
    // still be on their way.
    if (!SettleThread(false))
        return ImageStatus::NotSupported;
    // Extent by extent; a refusal after the first leaves the rest, and what
    // went before, to the caller's writes (the same bytes again).
    uint64_t done = 0;
    // Each pass covers one run. With 3000 sectors asked for and 1000 left in the current extent,
    // the first pass does 1000 and the second starts at firstSector + 1000 in the next extent.
    while (done < count) {
        int extentFd = -1;
        uint64_t at = 0;
        VixDiskLibSectorType run = 0;
        if (kit.m_VixDiskLib_PlainFileRange(m_disk, firstSector + done, count - done, 1, &extentFd, &at, &run) !=
                VIX_OK ||
            extentFd < 0 || run == 0)
            return ImageStatus::NotSupported;
        if (extentFd != m_extentMovesFd) {
            // Another extent: the moves into the last one land first.
            if (m_extentMoves && !SettleWrites(false))
                return ImageStatus::WriteFailed;
            // May give nothing, in which case the copy further down does the work. The descriptor
            // is remembered either way, so this is not asked again for every run of the same
            // extent.
            m_extentMoves = dux_formats::FileMoves::For(extentFd);
            m_extentMovesFd = extentFd;
        }
        if (m_extentMoves) {
            int failure = 0;
            const dux_formats::FileMoves::Taken taken =
                m_extentMoves->Take(fd, fileOffset + done * kSector, at, run * kSector, &failure);
            // Accepted, not necessarily finished. The source bytes must therefore stay unchanged
            // until a settle.
            if (taken == dux_formats::FileMoves::Taken::Yes) {
                done += run;
                continue;
            }
            // If the move was merely declined, those accepted before it are waited for, and this
            // run is copied directly below. A failure in either place ends the call.
            if (taken == dux_formats::FileMoves::Taken::Failed || !SettleWrites(false)) {
                SettleWrites(false); // the failure's text
                return ImageStatus::WriteFailed;
            }
        }
        bool refused = false;
        int error = 0;
        if (!dux_formats::CopyFileRange(fd, fileOffset + done * kSector, extentFd, at, run * kSector, &refused,
                                        &error)) {
            // Refused means this pair of files cannot be copied this way, so nothing is recorded
            // as an error. Any other failure is a real one and gets its text.
            if (refused)
                return ImageStatus::NotSupported;
            m_lastError = "cannot write " + dux_formats::WideToUtf8(m_createdPath) + ": " + std::strerror(error);
            report_error(LogLevel::Error, -1, "ERROR: VMwareFile::WriteFromFile: %s", m_lastError.c_str());
            return ImageStatus::WriteFailed;
        }
        // Every few MiB the system is asked to start writing the extent
        // back, so that the sync at the disk's close finds little left. A
        // hint only: the sync reports the errors.
        constexpr uint64_t kWriteBackStep = 32 << 20;
        // Counts bytes copied directly, not those taken as moves. With runs of 1 MiB the request
        // comes at every 32nd; offset and length 0 stand for the whole file.
        if ((m_extentUnsynced += run * kSector) >= kWriteBackStep) {
            ::sync_file_range(extentFd, 0, 0, SYNC_FILE_RANGE_WRITE);
            m_extentUnsynced = 0;
        }
        done += run;
    }
    return ImageStatus::Success;
}

// Tells how many sectors from firstSector on are known to hold nothing, at most limit. A result of
// 0 means data at the start, no way to ask, or a failure, and in each case the caller simply
// reads.
uint64_t VMwareFile::ZeroRunSectors(uint64_t firstSector, uint64_t limit)
{
    VMDK_API_Wrapper& kit = *m_pVMDK_API_Wrapper;
    if (m_disk == nullptr || kit.m_VixDiskLib_QueryAllocatedBlocks == nullptr || !SettleWrites(false))
        return 0;
    const uint64_t capacity = GetCapacityInSectors();
    if (firstSector >= capacity)
        return 0;
    // The smaller of the two is taken before adding, so even a limit of UINT64_MAX cannot overflow
    // the sum.
    const uint64_t end = firstSector + std::min(limit, capacity - firstSector);
    // Asked a window at a time, so that a list never grows long. The window
    // starts at one grain and doubles while the run goes on: where the disk
    // holds data, the first small query answers, and a long empty stretch
    // still costs few queries.
    constexpr uint64_t kWindow = uint64_t(1) << 21; // 1 GiB
    // 128 sectors are 64 KiB. On an empty stretch the windows run 128, 256, 512 and so on,
    // reaching the 2^21 limit after 14 doublings.
    uint64_t window = 128;
    uint64_t at = firstSector;
    while (at < end) {
        uint64_t n = std::min(window, end - at);
        window = std::min(window * 2, kWindow);
        VixDiskLibBlockList* list = nullptr;
        // A failed query ends the search but keeps the run found so far, which earlier answers
        // have already shown to be empty.
        if (kit.m_VixDiskLib_QueryAllocatedBlocks(m_disk, at, n, 128, &list) != VIX_OK || list == nullptr)
            break;
        // An empty list means that the whole window is empty; otherwise the run ends where the
        // first block starts. At 1000 with a window of 128 and a first block at 1100, held is
        // 1100, below 1128, so the search stops and counts 100 sectors. The maximum covers a block
        // that begins before the window.
        uint64_t held = list->numBlocks == 0 ? at + n : std::max<uint64_t>(at, list->blocks[0].offset);
        kit.m_VixDiskLib_FreeBlockList(list);
        bool stop = held < at + n;
        at = held;
        if (stop)
            break;
    }
    return at - firstSector;
}

// Asks the kit at each call; nothing is cached. 0 is returned for an empty disk and for every
// failure alike, and only a failure sets an error text.
uint64_t VMwareFile::GetCapacityInSectors()
{
    if (!IsOpen()) {
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::GetCapacityInSectors: Not Initialized.");
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_INIT);
        return 0;
    }
    SettleWrites(false);
    VixDiskLibInfo* info = nullptr;
    VixError err = m_disk ? m_pVMDK_API_Wrapper->m_VixDiskLib_GetInfo(m_disk, &info) : VixError(VIX_E_DISK_NOIO);
    if (err != VIX_OK) {
        SetKitError(err, "ERROR: VMwareFile::GetCapacityInSectors: m_VixDiskLib_GetInfo is fail");
        return 0;
    }
    if (!info) {
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::GetCapacityInSectors: Disk info is null.");
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        return 0;
    }
    // Copied out before the structure goes back to the kit.
    uint64_t capacity = info->capacity;
    m_pVMDK_API_Wrapper->m_VixDiskLib_FreeInfo(info);
    return capacity;
}

// Removes a disk that NewFile created. m_createdPath is what marks one: it is empty for an opened
// input, and it is cleared at the end even if the removal failed, so a second call does nothing.
void VMwareFile::Delete()
{
    // An opened input is left as it is.
    if (!IsOpen() || m_createdPath.empty())
        return;
    // A failed or cancelled conversion leaves no partial disk behind.
    const std::string narrow = dux_formats::WideToUtf8(m_createdPath);
    // The thread writes through m_disk, so it is ended and its objects are dropped before the
    // handle is closed. A write error does not matter for a disk about to go.
    SettleWrites(true);
    m_writes.reset();
    m_kitFile.reset();
    if (m_disk) {
        m_pVMDK_API_Wrapper->m_VixDiskLib_Close(m_disk);
        m_disk = nullptr;
    }
    VixError err = VIX_OK;
    if (m_pVMDK_API_Wrapper->m_VixDiskLib_Unlink) {
        VixDiskLibConnectParams params{};
        // Removal goes through the connection, which is why only the disk was closed above.
        // CloseDisk below ends the connection as well.
        if (!m_connection)
            err = m_pVMDK_API_Wrapper->m_VixDiskLib_Connect(&params, &m_connection);
        if (err == VIX_OK)
            err = m_pVMDK_API_Wrapper->m_VixDiskLib_Unlink(m_connection, narrow.c_str());
    } else {
        err = VIX_E_NOT_SUPPORTED;
    }
    if (err != VIX_OK)
        SetKitError(err, "ERROR: VMwareFile::Delete: m_VixDiskLib_Unlink is fail");
    else
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::Delete: Removed %s", narrow.c_str());
    CloseDisk("Delete");
    m_createdPath.clear();
}

// Completes a created disk on storage and leaves it open. For an input, or with no disk open,
// there is nothing to do and it succeeds. Afterwards the writer thread is gone, so later writes go
// through the kit on the caller's thread.
int32_t VMwareFile::FlushImage()
{
    if (!IsOpen() || !m_disk || m_createdPath.empty())
        return ImageStatus::Success;
    // The data first: a write that failed on the thread fails the flush
    // (and every later one), and the disk stays open as it was.
    if (!SettleWrites(true))
        return ImageStatus::WriteFailed;
    // Closing completes the disk's metadata; the disk is then opened again
    // (for reading when it is stream-optimized, which is written once).
    VixError err = m_pVMDK_API_Wrapper->m_VixDiskLib_Close(m_disk);
    // Cleared whatever the close returned, since the handle cannot be used or closed again.
    m_disk = nullptr;
    if (err != VIX_OK) {
        KeepKitError(err);
        return ImageStatus::WriteFailed;
    }
    const std::string narrow = dux_formats::WideToUtf8(m_createdPath);
    uint32_t flags = m_createdStream ? VIXDISKLIB_FLAG_OPEN_READ_ONLY : VIXDISKLIB_FLAG_OPEN_SINGLE_LINK;
    err = m_pVMDK_API_Wrapper->m_VixDiskLib_Open(m_connection, narrow.c_str(), flags, &m_disk);
    if (err != VIX_OK) {
        m_disk = nullptr;
        KeepKitError(err);
        return ImageStatus::WriteFailed;
    }
    // After the flush of a stream-optimized disk this says read-only, which also makes
    // WriteImageFromFile decline.
    m_openFlags = flags;
    return ImageStatus::Success;
}

// True means that there is an error text, so a null buffer or a capacity of 0 can be used just to
// ask. With a capacity of 10, at most 9 characters and the terminator are stored, and a longer
// text is cut.
bool VMwareFile::GetLastErrorText(wchar_t* buffer, uint32_t capacity)
{
    if (m_lastError.empty())
        return false;
    if (buffer == nullptr || capacity == 0)
        return true;
    std::wstring wide = dux_formats::Utf8ToWide(m_lastError);
    size_t n = std::min<size_t>(wide.size(), capacity - 1);
    // copy writes no terminator; the next line adds it, within capacity because n is at most
    // capacity - 1.
    wide.copy(buffer, n);
    buffer[n] = L'\0';
    return true;
}

// Creates the disk, opens it for writing and, for flat kinds, starts a write thread. An earlier
// disk is closed first. Nothing is removed on failure: if the files were made but could not be
// opened, Delete can still remove them.
int32_t VMwareFile::NewFile(const wchar_t* pathIn, uint64_t capacityInSectors, EVMDKCreateType createType,
                            ImageProgressCallback progress, CancelEventHandle cancelEvent)
{
    if (!IsOpen()) {
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_INIT);
        AddReason(L"(the disk kit is not loaded)");
        return ImageStatus::NotOpen;
    }
    const std::wstring path = pathIn ? pathIn : L"";
    const std::string narrow = dux_formats::WideToUtf8(path);
    report_error(LogLevel::Info, -1, "INFO: VMwareFile::NewFile: sFileName - %s", narrow.c_str());
    report_error(LogLevel::Info, -1, "INFO: VMwareFile::NewFile: SectorType - %lld",
                 static_cast<long long>(capacityInSectors));
    report_error(LogLevel::Info, -1, "INFO: VMwareFile::NewFile: EVMDKCreateType - %d", int(createType));
    report_error(LogLevel::Info, -1, "INFO: VMwareFile::NewFile: EVMDKAdapterType - %d", int(ide));
    CloseDisk("NewFile");
    m_createdPath.clear();
    // A sparse or stream-optimized disk of no sectors has no grain table, and
    // a header of capacity 0 tells readers that the embedded descriptor is
    // the disk, which names a type they then refuse: no reader could open
    // it. Refused before anything is written.
    if (capacityInSectors == 0 &&
        (createType == monolithicSparse || createType == twoGbMaxExtentSparse || createType == streamOptimized)) {
        m_lastError = "An empty disk (0 bytes) cannot be written as a growable or stream-optimized VMDK; choose "
                      "another output type.";
        return ImageStatus::InvalidArgument;
    }

    VixDiskLibCreateParams params{};
    // The split kinds are made as a single file of the same sort. GetImageType gives the same
    // answer for both, so the difference does not show there.
    switch (createType) {
    case monolithicSparse:
    case twoGbMaxExtentSparse: params.diskType = VIXDISKLIB_DISK_MONOLITHIC_SPARSE; break;
    case monolithicFlat:
    case twoGbMaxExtentFlat: params.diskType = VIXDISKLIB_DISK_MONOLITHIC_FLAT; break;
    case vmfs: params.diskType = VIXDISKLIB_DISK_VMFS_FLAT; break;
    case streamOptimized: params.diskType = VIXDISKLIB_DISK_STREAM_OPTIMIZED; break;
    default:
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        AddReason(L"the VMDK kind " + std::to_wstring(int(createType)) + L" of " + path + L" is not made locally");
        // Numbers outside the enumeration are a wrong argument; kinds that exist but have no case
        // above are valid and merely not made here.
        return (createType < 0 || createType > streamOptimized) ? ImageStatus::InvalidArgument
                                                                : ImageStatus::NotSupported;
    }
    params.adapterType = VIXDISKLIB_ADAPTER_IDE;
    params.hwVersion = 4;
    params.capacity = capacityInSectors;

    VMDK_API_Wrapper& kit = *m_pVMDK_API_Wrapper;
    VixDiskLibConnectParams connect{};
    VixError err = kit.m_VixDiskLib_Connect(&connect, &m_connection);
    if (err != VIX_OK) {
        m_connection = nullptr;
        KeepKitError(err);
        return ImageStatus::CreateFailed;
    }
    ProgressContext ctx{progress, cancelEvent};
    err = kit.m_VixDiskLib_Create(m_connection, narrow.c_str(), &params, CreateProgress, &ctx);
    if (err != VIX_OK) {
        KeepKitError(err);
        // An existing file has a status of its own, so callers can tell it from a creation that
        // failed for other reasons.
        return (err == VIX_E_FILE_ALREADY_EXISTS || err == VIX_E_ALREADY_EXISTS) ? ImageStatus::FileExists
                                                                                 : ImageStatus::CreateFailed;
    }
    // Recorded only after the kit has created the disk. When creation stops because the file
    // already exists, the path stays empty, and Delete cannot remove a file that was there before.
    m_createdPath = path;
    m_createdStream = createType == streamOptimized;
    // Creating gives no handle, so the new disk is opened in a second step through the same
    // connection.
    err = kit.m_VixDiskLib_Open(m_connection, narrow.c_str(), VIXDISKLIB_FLAG_OPEN_SINGLE_LINK, &m_disk);
    if (err != VIX_OK) {
        m_disk = nullptr;
        KeepKitError(err);
        return ImageStatus::CreateFailed;
    }
    m_openFlags = VIXDISKLIB_FLAG_OPEN_SINGLE_LINK;
    // The created disk reports the type it was made as, not the descriptor's default.
    m_pDescriptor->createType = createType;
    // A flat disk's data goes out on a thread of its own, straight into its
    // extents; the kit's growable and stream-optimized writers keep theirs.
    if (createType == monolithicFlat || createType == twoGbMaxExtentFlat) {
        m_kitFile = std::make_unique<KitFile>(kit, m_disk);
        m_writes = std::make_unique<dux_formats::CreatedWrites>(*m_kitFile);
        m_writes->Start();
        // Without a thread the writer would bring nothing, so both objects are dropped and
        // WriteSectors calls the kit directly.
        if (!m_writes->Threaded()) {
            m_writes.reset();
            m_kitFile.reset();
        }
    }
    return ImageStatus::Success;
}

// Mounts every volume of the open disk and returns one name for each. When a step fails, what was
// opened so far stays in m_diskSet and m_volumeHandles for DismountVolumes or the destructor to
// release.
int32_t VMwareFile::MountVolumes(std::vector<std::string>& volumes)
{
    if (!IsOpen()) {
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::MountVolumes: Not Initialized.");
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_INIT);
        return ImageStatus::NotOpen;
    }
    // The volumes are read from the disk itself, so data still under way has to land first.
    if (!SettleWrites(false))
        return ImageStatus::AttachFailed;
    VMDK_API_Wrapper& kit = *m_pVMDK_API_Wrapper;
    VixError err = kit.m_VixMntapi_Init(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (err != VIX_OK) {
        SetKitError(err, "ERROR: VMwareFile::MountVolumes: VixMntapi_Init");
        return ImageStatus::AttachFailed;
    }
    VixDiskLibHandle disks[1] = {m_disk};
    err = kit.m_VixMntapi_OpenDiskSet(disks, 1, 0, &m_diskSet);
    if (err != VIX_OK) {
        // Made null so that a later dismount does not close a set that was not opened;
        // m_volumeHandles gets the same treatment below.
        m_diskSet = nullptr;
        SetKitError(err, "ERROR: VMwareFile::MountVolumes: VixMntapi_OpenDiskSet");
        return ImageStatus::AttachFailed;
    }
    size_t count = 0;
    err = kit.m_VixMntapi_GetVolumeHandles(m_diskSet, &count, &m_volumeHandles);
    if (err != VIX_OK) {
        m_volumeHandles = nullptr;
        SetKitError(err, "ERROR: VMwareFile::MountVolumes: VixMntapi_GetVolumeHandles");
        return ImageStatus::AttachFailed;
    }
    // Sized before mounting, so after a failure the list can already have entries, with empty
    // names.
    volumes.assign(count, std::string());
    // All volumes are mounted before any is asked for its name, so a mount failure ends the call
    // with no name filled in.
    for (size_t i = 0; i < count; ++i) {
        err = kit.m_VixMntapi_MountVolume(m_volumeHandles[i], 0);
        if (err != VIX_OK) {
            SetKitError(err, "ERROR: VMwareFile::MountVolumes: VixMntapi_MountVolume");
            return ImageStatus::AttachFailed;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        VixVolumeInfo* info = nullptr;
        err = kit.m_VixMntapi_GetVolumeInfo(m_volumeHandles[i], &info);
        if (err != VIX_OK) {
            SetKitError(err, "ERROR: VMwareFile::MountVolumes: VixMntapi_GetVolumeInfo");
            return ImageStatus::AttachFailed;
        }
        // A volume without a link keeps its place with an empty name, so that index i still
        // matches handle i.
        volumes[i] = info && info->symbolicLink ? info->symbolicLink : "";
        kit.m_VixMntapi_FreeVolumeInfo(info);
    }
    return ImageStatus::Success;
}

// Takes down what MountVolumes set up. count is the number of volumes to dismount and must not
// exceed the number it returned. Errors are logged and kept as text, but the rest is still
// released and the result is Success.
int32_t VMwareFile::DismountVolumes(size_t count)
{
    if (!IsOpen()) {
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::DismountVolumes: Not Initialized.");
        SetPhrase(IDS_IMAGE_CONVERTER_ERROR_INIT);
        return ImageStatus::NotOpen;
    }
    VMDK_API_Wrapper& kit = *m_pVMDK_API_Wrapper;
    if (m_volumeHandles) {
        for (size_t i = 0; i < count; ++i) {
            VixError err = kit.m_VixMntapi_DismountVolume(m_volumeHandles[i], 1);
            if (err != VIX_OK)
                SetKitError(err, "ERROR: VMwareFile::DismountVolumes: VixMntapi_DismountVolume");
        }
        // The list is freed after the loop that uses its handles, and the disk set after the list,
        // the reverse of how they were obtained.
        kit.m_VixMntapi_FreeVolumeHandles(m_volumeHandles);
        m_volumeHandles = nullptr;
    }
    if (m_diskSet) {
        VixError err = kit.m_VixMntapi_CloseDiskSet(m_diskSet);
        if (err != VIX_OK)
            SetKitError(err, "ERROR: VMwareFile::DismountVolumes: VixMntapi_CloseDiskSet");
        m_diskSet = nullptr;
    }
    // Balances VixMntapi_Init and comes last, after the other calls into that library.
    kit.m_VixMntapi_Exit();
    return ImageStatus::Success;
}

// Reads the boot store of a mounted volume into buffer, trying the known places in order. The
// first regular file that opens decides: if it is too large or cannot be read, that status is
// returned and the later places are not tried.
int32_t VMwareFile::ReadFileFromVolume(const std::string& volume, void* buffer, uint32_t size, uint32_t* bytes)
{
    int lastError = ENOENT;
    for (const char* store : kBootStores) {
        std::string path = VolumePath(volume, store);
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::ReadFileFromVolume: Try open %s.", path.c_str());
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        // Opening a folder for reading succeeds, so the kind is checked as well. errno is set
        // after close, which could change it, and the place then counts as one that did not open.
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
            errno = EISDIR;
        }
        if (fd < 0) {
            lastError = errno;
            report_error(LogLevel::Warning, -1, "WARNING: VMwareFile::ReadFileFromVolume: Open %s is fail - %ld. %s",
                         path.c_str(), long(lastError), format_error(uint32_t(lastError)).c_str());
            continue;
        }
        int32_t status = ImageStatus::Success;
        // Nothing is read in this case, but bytes receives the size that is needed, so the caller
        // can try again with a larger buffer. A size beyond 32 bits is reported as UINT32_MAX.
        if (uint64_t(st.st_size) > size) {
            if (bytes)
                *bytes = uint32_t(std::min<uint64_t>(uint64_t(st.st_size), UINT32_MAX));
            report_error(LogLevel::Error, -1, "ERROR: VMwareFile::ReadFileFromVolume: Buffer too small.");
            SetPhrase(IDS_IMAGE_CONVERTER_ERROR_BUFFER);
            status = ImageStatus::BufferTooSmall;
        } else {
            size_t done = 0;
            // read may give less than asked, so it is repeated until the buffer is full or the
            // file ends. bytes later tells how much really came, which can be less than fstat said
            // if the file shrank.
            while (done < size) {
                ssize_t n = read(fd, static_cast<uint8_t*>(buffer) + done, size - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    int code = errno;
                    report_error(LogLevel::Error, -1,
                                 "ERROR: VMwareFile::ReadFileFromVolume: ReadFile is fail - %ld. %s", long(code),
                                 format_error(uint32_t(code)).c_str());
                    SetPhrase(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                    status = ImageStatus::ReadFailed;
                    break;
                }
                if (n == 0)
                    break;
                done += size_t(n);
            }
            if (status == ImageStatus::Success) {
                if (bytes)
                    *bytes = uint32_t(done);
                // Remembered for WriteFileFromVolume, and only after a complete read.
                m_readPath = path;
            }
        }
        close(fd);
        return status;
    }
    report_error(LogLevel::Error, -1, "ERROR: VMwareFile::ReadFileFromVolume: Open file is fail - %ld. %s",
                 long(lastError), format_error(uint32_t(lastError)).c_str());
    SetPhrase(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
    return ImageStatus::OpenFailed;
}

// Returns after the first target where a temporary file could be made, with success or failure.
// Only a target whose folder does not take the file is passed over.
int32_t VMwareFile::WriteFileFromVolume(const std::string& volume, const void* buffer, uint32_t size, uint32_t* bytes)
{
    // The store goes back to the file it was read from; without one, to the
    // first candidate whose folder exists. It is written beside the store
    // and moved over it, so a failed write leaves the old store whole.
    std::vector<std::string> targets;
    std::string base = volume;
    for (auto& c : base)
        if (c == '\\')
            c = '/';
    // The remembered path counts only if it begins with this volume's, since it may come from a
    // read of another one. The candidates added below can name it a second time, which merely
    // repeats an attempt that failed.
    if (!m_readPath.empty() && m_readPath.compare(0, base.size(), base) == 0)
        targets.push_back(m_readPath);
    for (const char* store : kBootStores)
        targets.push_back(VolumePath(volume, store));
    int lastError = ENOENT;
    for (const std::string& path : targets) {
        report_error(LogLevel::Info, -1, "INFO: VMwareFile::WriteFileFromVolume: Try open %s", path.c_str());
        // The temporary file lies in the store's own folder, so the rename stays within one file
        // system. mkstemp replaces the six X in place, hence the writable copy with its own
        // terminator.
        std::string temp = path + ".XXXXXX";
        std::vector<char> name(temp.begin(), temp.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) {
            lastError = errno;
            report_error(LogLevel::Warning, -1, "WARNING: VMwareFile::WriteFileFromVolume: Open %s is fail - %ld. %s",
                         path.c_str(), long(lastError), format_error(uint32_t(lastError)).c_str());
            continue;
        }
        size_t done = 0;
        int code = 0;
        while (done < size) {
            ssize_t n = write(fd, static_cast<const uint8_t*>(buffer) + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            // A write that takes nothing is treated as a full disk, as the loop would otherwise
            // not end.
            if (n <= 0) {
                code = n < 0 ? errno : ENOSPC;
                break;
            }
            done += size_t(n);
        }
        // The data is forced to storage before the rename, so that the store's name does not come
        // to stand for a file whose content has not arrived.
        if (code == 0 && fsync(fd) != 0)
            code = errno;
        close(fd);
        if (code == 0 && rename(name.data(), path.c_str()) != 0)
            code = errno;
        // One exit for a failed write, sync or rename. The temporary file is removed and the old
        // store is still in place under its name.
        if (code != 0) {
            unlink(name.data());
            report_error(LogLevel::Error, -1, "ERROR: VMwareFile::WriteFileFromVolume: WriteFile is fail - %ld. %s",
                         long(code), format_error(uint32_t(code)).c_str());
            SetPhrase(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
            return ImageStatus::WriteFailed;
        }
        if (bytes)
            *bytes = uint32_t(done);
        return ImageStatus::Success;
    }
    report_error(LogLevel::Error, -1, "ERROR: VMwareFile::WriteFileFromVolume: Open file is fail - %ld. %s",
                 long(lastError), format_error(uint32_t(lastError)).c_str());
    SetPhrase(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
    return ImageStatus::OpenFailed;
}
