// The C interface of the disk library over the VMDK engine. A connection is
// local (every parameter empty: paths are this system's paths) or names a
// server, whose datastores are folders under VIXDISKLIB_DATASTORE_ROOT.
#include "Handles.h"
#include "vixDiskLib.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// Set by VixDiskLib_Init and cleared by VixDiskLib_Exit. It is a flag and not a count, so a single
// Exit undoes any number of Inits.
std::atomic<bool> g_initialized{false};

// Returns string literals, which the caller must not free. Codes without a case of their own share
// the text "Error".
const char* CodeText(VixError code)
{
    switch (code) {
    case VIX_OK: return "Success";
    case VIX_E_FAIL: return "The operation failed";
    case VIX_E_OUT_OF_MEMORY: return "Out of memory";
    case VIX_E_INVALID_ARG: return "Invalid argument";
    case VIX_E_FILE_NOT_FOUND: return "File not found";
    case VIX_E_OBJECT_IS_BUSY: return "The object is busy";
    case VIX_E_NOT_SUPPORTED: return "Not supported";
    case VIX_E_FILE_ERROR: return "File error";
    case VIX_E_DISK_FULL: return "No space left on the device";
    case VIX_E_INCORRECT_FILE_TYPE: return "Not a virtual disk file";
    case VIX_E_CANCELLED: return "Cancelled";
    case VIX_E_FILE_READ_ONLY: return "The file is read only";
    case VIX_E_FILE_ALREADY_EXISTS: return "The file exists already";
    case VIX_E_FILE_ACCESS_ERROR: return "Access to the file was denied";
    case VIX_E_ALREADY_EXISTS: return "An object of that name exists already";
    case VIX_E_HOST_USER_PERMISSIONS: return "Login refused by the server";
    case VIX_E_HOST_CONNECTION_FAILED: return "Cannot connect to the server";
    case VIX_E_DISK_INVAL: return "Invalid disk parameter";
    case VIX_E_DISK_NOINIT: return "The disk library is not initialised";
    case VIX_E_DISK_NOIO: return "The disk is not open";
    case VIX_E_DISK_PARTIALCHAIN: return "The disk's parent chain is incomplete";
    case VIX_E_DISK_NEEDSREPAIR: return "The virtual disk is damaged";
    case VIX_E_DISK_OUTOFRANGE: return "Access outside the virtual disk";
    case VIX_E_DISK_NOTSUPPORTED: return "Not supported by this disk";
    default: return "Error";
    }
}

// Null and "" both count as not given, which lets callers of the C interface leave a parameter out
// either way.
bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// Gives two digits per digest byte, high half first: 0xAF becomes "af". The digits are lower case,
// and ConnectRemote relies on that when it lowers the stored hash before comparing.
std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Constant-time comparison of two texts of known length.
bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string Lower(std::string s)
{
    for (auto& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Uses stat, so a symbolic link to a directory counts as one. Any failure of stat, including
// missing permission, reads as "not a directory".
bool IsDir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name that stays one component of a path.
bool PlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// Works through the parameters, then the server's folder, its thumbprint and its accounts,
// returning at the first failure. conn is changed only after all of that has passed, so a refused
// connection never carries the remote flag or a folder.
VixError ConnectRemote(const VixDiskLibConnectParams* p, VixDiskLibConnectParam_* conn)
{
    using vddk::Fail;
    // The name becomes a folder below the datastore root, so it is checked before any path is
    // built from it. The caller has already made sure that serverName is not empty.
    const std::string server = p->serverName;
    if (!PlainName(server))
        return Fail(VIX_E_INVALID_ARG, "server name \"" + server + "\" is not valid");
    if (p->credType != VIXDISKLIB_CRED_UID)
        return Fail(VIX_E_INVALID_ARG, "only user name and password credentials are accepted");
    if (Empty(p->creds.uid.userName) || Empty(p->creds.uid.password))
        return Fail(VIX_E_HOST_USER_PERMISSIONS, "a user name and a password are required for " + server);
    if (Empty(p->thumbPrint))
        return Fail(VIX_E_HOST_CONNECTION_FAILED, "the certificate thumbprint of " + server + " is missing");
    const char* root = getenv("VIXDISKLIB_DATASTORE_ROOT");
    if (Empty(root))
        return Fail(VIX_E_HOST_CONNECTION_FAILED,
                    "no datastores are configured (VIXDISKLIB_DATASTORE_ROOT is not set)");
    const std::string folder = std::string(root) + "/" + server;
    if (!IsDir(folder))
        return Fail(VIX_E_HOST_CONNECTION_FAILED, "cannot connect to " + server + ": it has no datastore folder");
    // The server's certificate as the library knows it: a thumbprint that
    // differs means another host answers under that name.
    std::ifstream thumb(folder + "/.thumbprint");
    std::string expected;
    if (thumb && std::getline(thumb, expected)) {
        // Drops trailing whitespace, which includes the carriage return of a file written with
        // CRLF line ends. Together with Lower this makes "AB:CD" and "ab:cd" the same thumbprint.
        while (!expected.empty() && isspace(static_cast<unsigned char>(expected.back())))
            expected.pop_back();
        if (Lower(expected) != Lower(p->thumbPrint))
            return Fail(VIX_E_HOST_CONNECTION_FAILED, "the certificate thumbprint of " + server + " does not match");
    }
    // Accounts: lines "user:<SHA-256 of the password in hexadecimal>".
    std::ifstream users(folder + "/.credentials");
    if (!users)
        return Fail(VIX_E_HOST_USER_PERMISSIONS, "no accounts are configured for " + server);
    const std::string user = p->creds.uid.userName;
    const std::string hash = Sha256Hex(p->creds.uid.password);
    std::string line;
    bool accepted = false;
    // The whole file is read even after a match, so a user may have several lines and one matching
    // hash among them is enough. Lines without a colon, which includes empty ones, and lines
    // starting with '#' are skipped.
    while (std::getline(users, line)) {
        while (!line.empty() && isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos || line[0] == '#')
            continue;
        // The user name must match exactly, including case; only the hash is compared without
        // regard to case.
        if (line.substr(0, colon) == user && SameText(Lower(line.substr(colon + 1)), hash))
            accepted = true;
    }
    if (!accepted)
        return Fail(VIX_E_HOST_USER_PERMISSIONS, "the user name or password was not accepted by " + server);
    conn->remote = true;
    conn->serverFolder = folder;
    return VIX_OK;
}

// "[datastore] folder/file.vmdk" -> the file under the server's folder.
// The datastore's folder goes to store: the disk's extents and parents lie in it.
VixError MapPath(const VixDiskLibConnectParam_* conn, const char* path, std::string* out,
                 std::string* storeFolder = nullptr)
{
    using vddk::Fail;
    if (Empty(path))
        return Fail(VIX_E_INVALID_ARG, "no disk path given");
    if (!conn->remote) {
        *out = path;
        return VIX_OK;
    }
    std::string p = path;
    if (p[0] != '[')
        return Fail(VIX_E_INVALID_ARG, "\"" + p + "\" is not a datastore path \"[datastore] folder/file.vmdk\"");
    size_t close = p.find(']');
    if (close == std::string::npos)
        return Fail(VIX_E_INVALID_ARG, "\"" + p + "\" is not a datastore path \"[datastore] folder/file.vmdk\"");
    std::string store = p.substr(1, close - 1);
    std::string rest = p.substr(close + 1);
    // Only spaces between the bracket and the folder are dropped. Spaces further inside the path
    // belong to its names.
    while (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    if (!PlainName(store) || rest.empty() || rest[0] == '/')
        return Fail(VIX_E_INVALID_ARG, "\"" + p + "\" is not a datastore path \"[datastore] folder/file.vmdk\"");
    // Every component is looked at by itself, so "a..b" is a valid name while "a/../b" is refused.
    // The loop condition includes the end of the text so that the last component is checked as
    // well.
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (part == ".." || part.find('\\') != std::string::npos)
            return Fail(VIX_E_INVALID_ARG, "\"" + p + "\" leaves its datastore");
        start = end + 1;
    }
    *out = conn->serverFolder + "/" + store + "/" + rest;
    if (storeFolder)
        *storeFolder = conn->serverFolder + "/" + store;
    return VIX_OK;
}

// Entry points use it as "if (VixError err = NeedInit())", which works because VIX_OK is zero.
// Connect, Open, Create and Unlink ask for it; calls that take a disk handle do not.
VixError NeedInit() { return g_initialized ? VIX_OK : vddk::Fail(VIX_E_DISK_NOINIT, "VixDiskLib_Init was not called"); }

} // namespace

extern "C" {

// Only the major version is examined. The minor version, the log functions and the last argument
// are accepted and ignored, so nothing is ever sent to the caller's log functions.
VixError VixDiskLib_Init(uint32_t majorVersion, uint32_t, VixDiskLibGenericLogFunc*, VixDiskLibGenericLogFunc*,
                         VixDiskLibGenericLogFunc*, const char*)
{
    if (majorVersion != 1)
        return vddk::Fail(VIX_E_NOT_SUPPORTED, "interface version " + std::to_string(majorVersion) + " is not offered");
    g_initialized = true;
    return VIX_OK;
}

// Only clears the flag. Connections and disk handles that still exist are not released and must be
// given back through their own calls.
void VixDiskLib_Exit(void) { g_initialized = false; }

// An empty serverName alone makes the connection local, and the other parameters are then not
// read. The unique_ptr frees the object when ConnectRemote refuses; *connection is written only on
// success, and the caller then owns it until VixDiskLib_Disconnect.
VixError VixDiskLib_Connect(const VixDiskLibConnectParams* params, VixDiskLibConnection* connection)
{
    if (VixError err = NeedInit())
        return err;
    if (params == nullptr || connection == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no connection parameters");
    auto conn = std::make_unique<VixDiskLibConnectParam_>();
    if (!Empty(params->serverName)) {
        if (VixError err = ConnectRemote(params, conn.get()))
            return err;
    }
    *connection = conn.release();
    return VIX_OK;
}

// Needs no initialised library, so a connection can still be released after VixDiskLib_Exit. The
// pointer must not be used again afterwards.
VixError VixDiskLib_Disconnect(VixDiskLibConnection connection)
{
    if (connection == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no connection");
    delete connection;
    return VIX_OK;
}

// Joins the fixed text of the code with the detail kept for that same code, as in "Invalid
// argument (no connection)". The result is a fresh copy from strdup that the caller returns
// through VixDiskLib_FreeErrorText.
char* VixDiskLib_GetErrorText(VixError err, const char*)
{
    std::string text = CodeText(err);
    std::string detail = vddk::LastDetail(err);
    if (!detail.empty())
        text += " (" + detail + ")";
    return strdup(text.c_str());
}

void VixDiskLib_FreeErrorText(char* errMsg) { free(errMsg); }

// The structure and its two strings are separate allocations owned by the caller, to be released
// together by VixDiskLib_FreeInfo. They are copies, so they stay valid after the disk is closed.
VixError VixDiskLib_GetInfo(VixDiskLibHandle diskHandle, VixDiskLibInfo** info)
{
    if (diskHandle == nullptr || info == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no disk handle");
    auto* out = static_cast<VixDiskLibInfo*>(calloc(1, sizeof(VixDiskLibInfo)));
    if (!out)
        return vddk::Fail(VIX_E_OUT_OF_MEMORY, "no memory for the disk information");
    const vddk::Disk& d = *diskHandle->disk;
    const vddk::Descriptor& desc = d.Desc();
    out->capacity = d.Capacity();
    out->biosGeo = out->physGeo = {desc.cylinders, desc.heads, desc.sectors};
    // The names are compared exactly as the descriptor spells them, in lower case; any other
    // spelling or type is reported as unknown.
    out->adapterType = desc.adapterType == "ide"        ? VIXDISKLIB_ADAPTER_IDE
                       : desc.adapterType == "buslogic" ? VIXDISKLIB_ADAPTER_SCSI_BUSLOGIC
                       : desc.adapterType == "lsilogic" ? VIXDISKLIB_ADAPTER_SCSI_LSILOGIC
                                                        : VIXDISKLIB_ADAPTER_UNKNOWN;
    out->numLinks = d.Links();
    // A null pointer tells the caller that the descriptor has no such entry, and free accepts it
    // later.
    out->parentFileNameHint = desc.parentFileNameHint.empty() ? nullptr : strdup(desc.parentFileNameHint.c_str());
    out->uuid = desc.uuid.empty() ? nullptr : strdup(desc.uuid.c_str());
    *info = out;
    return VIX_OK;
}

// The strings go first, because their pointers are lost once the structure itself is freed. A null
// info is allowed.
void VixDiskLib_FreeInfo(VixDiskLibInfo* info)
{
    if (!info)
        return;
    free(info->parentFileNameHint);
    free(info->uuid);
    free(info);
}

// Maps the path, then lets Disk::Open fill the new handle. If that fails the unique_ptr drops the
// handle and *diskHandle stays unwritten. On success the caller owns it and must end with
// VixDiskLib_Close.
VixError VixDiskLib_Open(const VixDiskLibConnection connection, const char* path, uint32_t flags,
                         VixDiskLibHandle* diskHandle)
{
    if (VixError err = NeedInit())
        return err;
    if (connection == nullptr || diskHandle == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no connection or handle");
    std::string file;
    std::string store;
    if (VixError err = MapPath(connection, path, &file, &store))
        return err;
    auto handle = std::make_unique<VixDiskLibHandle_>();
    // The second argument asks for write access, which is the default unless the read-only flag is
    // given. store is empty for a local connection, since MapPath sets it only for a server's
    // disk.
    if (VixError err = vddk::Disk::Open(file, (flags & VIXDISKLIB_FLAG_OPEN_READ_ONLY) == 0, &handle->disk, store))
        return err;
    // Copied into the handle so that VixDiskLib_PlainFileRange can tell a server's disk later
    // without the connection.
    handle->remote = connection->remote;
    *diskHandle = handle.release();
    return VIX_OK;
}

VixError VixDiskLib_PlainFileRange(VixDiskLibHandle diskHandle, VixDiskLibSectorType startSector,
                                   VixDiskLibSectorType numSectors, Bool forWrite, int* fd, uint64_t* fileOffset,
                                   VixDiskLibSectorType* runSectors)
{
    if (diskHandle == nullptr || fd == nullptr || fileOffset == nullptr || runSectors == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no disk handle or result");
    // A server's disk is reached through the server, not as a local file.
    if (diskHandle->remote)
        return vddk::Fail(VIX_E_NOT_SUPPORTED, "the disk is on a server");
    // PlainRange reports the length through a local variable, so *runSectors changes only when the
    // call succeeds.
    uint64_t run = 0;
    if (VixError err = diskHandle->disk->PlainRange(startSector, numSectors, forWrite != 0, fd, fileOffset, &run))
        return err;
    *runSectors = run;
    return VIX_OK;
}

// The handle is deleted even when closing the disk reports an error. The error is still returned,
// but the caller must not close or use the handle a second time.
VixError VixDiskLib_Close(VixDiskLibHandle diskHandle)
{
    if (diskHandle == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no disk handle");
    VixError err = diskHandle->disk->Close();
    delete diskHandle;
    return err;
}

// A null buffer is accepted only for zero sectors. Otherwise the buffer must have room for all
// numSectors sectors.
VixError VixDiskLib_Read(VixDiskLibHandle diskHandle, VixDiskLibSectorType startSector, VixDiskLibSectorType numSectors,
                         uint8_t* readBuffer)
{
    if (diskHandle == nullptr || (readBuffer == nullptr && numSectors))
        return vddk::Fail(VIX_E_INVALID_ARG, "no disk handle or buffer");
    return diskHandle->disk->Read(startSector, numSectors, readBuffer);
}

// Lists the parts of the range that may hold data, rounded to whole chunks and clipped to the
// range. The list is allocated here and belongs to the caller until VixDiskLib_FreeBlockList.
VixError VixDiskLib_QueryAllocatedBlocks(VixDiskLibHandle diskHandle, VixDiskLibSectorType startSector,
                                         VixDiskLibSectorType numSectors, VixDiskLibSectorType chunkSize,
                                         VixDiskLibBlockList** blockList)
{
    if (diskHandle == nullptr || blockList == nullptr || chunkSize == 0)
        return vddk::Fail(VIX_E_INVALID_ARG, "no disk handle, list or chunk size");
    const vddk::Disk& disk = *diskHandle->disk;
    // Subtracting from the capacity instead of adding start and count keeps a huge numSectors from
    // wrapping around and passing.
    if (startSector > disk.Capacity() || numSectors > disk.Capacity() - startSector)
        return vddk::Fail(VIX_E_DISK_OUTOFRANGE, "the range lies outside the disk");
    std::vector<VixDiskLibBlock> blocks;
    const uint64_t end = startSector + numSectors;
    uint64_t at = startSector;
    while (at < end) {
        // Skips the empty stretch at the current position. If it reaches the end there is no more
        // data and the loop stops before adding a block.
        at += disk.EmptyRun(at, end - at);
        // Chunks wholly empty are left out; the one where data starts is taken.
        uint64_t chunk = at / chunkSize * chunkSize;
        if (at >= end)
            break;
        // With chunks of 128, a range starting at 0 and data first found at 300, the chunk begins
        // at 256 and the block is 256 to 384. The first and last chunks are cut at the range's
        // limits.
        uint64_t from = std::max(chunk, startSector), to = std::min(chunk + chunkSize, end);
        // A chunk that touches the previous block extends it, so neighbouring chunks come out as
        // one entry. Blocks cannot overlap, because at continues from the end of the last chunk.
        if (!blocks.empty() && blocks.back().offset + blocks.back().length == from)
            blocks.back().length += to - from;
        else
            blocks.push_back({from, to - from});
        at = to;
    }
    // The list structure already contains room for one block, so only the blocks beyond the first
    // add to the size. An empty list still gets the full structure.
    size_t bytes = sizeof(VixDiskLibBlockList) + (blocks.empty() ? 0 : blocks.size() - 1) * sizeof(VixDiskLibBlock);
    auto* list = static_cast<VixDiskLibBlockList*>(calloc(1, bytes));
    if (list == nullptr)
        return vddk::Fail(VIX_E_OUT_OF_MEMORY, "no memory for the block list");
    list->numBlocks = uint32_t(blocks.size());
    std::copy(blocks.begin(), blocks.end(), list->blocks);
    *blockList = list;
    return VIX_OK;
}

// The blocks lie in the same allocation as the list head, so one free releases everything; null is
// allowed.
VixError VixDiskLib_FreeBlockList(VixDiskLibBlockList* blockList)
{
    free(blockList);
    return VIX_OK;
}

// Same buffer rule as VixDiskLib_Read. Whether the disk accepts the write is left to Disk::Write,
// whose result is passed on unchanged.
VixError VixDiskLib_Write(VixDiskLibHandle diskHandle, VixDiskLibSectorType startSector,
                          VixDiskLibSectorType numSectors, const uint8_t* writeBuffer)
{
    if (diskHandle == nullptr || (writeBuffer == nullptr && numSectors))
        return vddk::Fail(VIX_E_INVALID_ARG, "no disk handle or buffer");
    return diskHandle->disk->Write(startSector, numSectors, writeBuffer);
}

// Only creates the disk and hands back no handle; to use it the caller opens the path afterwards.
VixError VixDiskLib_Create(const VixDiskLibConnection connection, const char* path,
                           const VixDiskLibCreateParams* createParams, VixDiskLibProgressFunc progressFunc,
                           void* progressCallbackData)
{
    if (VixError err = NeedInit())
        return err;
    if (connection == nullptr || createParams == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no connection or creation parameters");
    std::string file;
    if (VixError err = MapPath(connection, path, &file))
        return err;
    // Stays empty when no callback was given. The lambda refers to this call's arguments, so it
    // must not be kept after Create returns. It turns the C result into a bool, where zero becomes
    // false.
    std::function<bool(int)> progress;
    if (progressFunc)
        progress = [&](int percent) { return progressFunc(progressCallbackData, percent) != 0; };
    return vddk::Disk::Create(file, *createParams, progress);
}

// The path goes through the same mapping as for opening, so on a remote connection it must be a
// datastore path and cannot climb out with "..".
VixError VixDiskLib_Unlink(VixDiskLibConnection connection, const char* path)
{
    if (VixError err = NeedInit())
        return err;
    if (connection == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no connection");
    std::string file;
    if (VixError err = MapPath(connection, path, &file))
        return err;
    return vddk::Disk::Unlink(file);
}

} // extern "C"
