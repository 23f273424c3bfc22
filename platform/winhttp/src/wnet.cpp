// Connections to the shares of a host under the UNC root.
#include <winnetwk.h>

#include <w32/paths.h>

#include "support/TextCodec.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace {

const char kProvider[] = "Microsoft Windows Network";

// Guards g_connections. The error state below is per thread and needs no lock.
std::mutex g_lock;
std::set<std::string> g_connections; // lower-case remote names

// Set when WNetAddConnection2W refuses a logon and read by WNetGetLastErrorA, which must therefore
// run on the same thread. A later success does not clear it.
thread_local DWORD t_error = 0;
thread_local std::string t_text;

// A null pointer becomes an empty string, so a missing password is checked as an empty one.
std::string narrow(const wchar_t* text) { return text ? support::wide_to_utf8(text) : std::string(); }

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Produces 64 lower-case digits for the 32 bytes of the digest.
std::string sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr))
        return {};
    std::string hex;
    // Two digits and the terminator; %02x keeps the leading zero of small bytes.
    char byte[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// "DOMAIN\name", "name@domain" or "name": the name and the domain.
void splitUser(const std::string& text, std::string& name, std::string& domain)
{
    // The backslash wins over the at sign: D\a@b gives the domain D and the name a@b.
    const size_t slash = text.find('\\'), at = text.find('@');
    if (slash != std::string::npos)
        domain = text.substr(0, slash), name = text.substr(slash + 1);
    else if (at != std::string::npos)
        name = text.substr(0, at), domain = text.substr(at + 1);
    else
        name = text, domain.clear();
}

// Each usable line of the file is a user, a tab and the password's SHA-256 in hex; lines without a
// tab are skipped. A file that cannot be opened yields no lines and so refuses.
bool accountAccepted(const std::string& file, const std::string& user, const std::string& password)
{
    std::string name, domain;
    splitUser(user, name, domain);
    const std::string digest = sha256Hex(password);
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        std::string knownName, knownDomain;
        splitUser(line.substr(0, tab), knownName, knownDomain);
        // No domain, or ".", matches any known one. An entry LAB\ops thus accepts ops, .\OPS and
        // ops@lab.
        const bool sameDomain = domain.empty() || domain == "." || lower(domain) == lower(knownDomain);
        if (lower(knownName) == lower(name) && sameDomain && lower(line.substr(tab + 1)) == digest)
            return true;
    }
    return false;
}

} // namespace

extern "C" DWORD WNetAddConnection2W(LPNETRESOURCEW resource, LPCWSTR password, LPCWSTR user, DWORD)
{
    if (!resource || !resource->lpRemoteName)
        return ERROR_INVALID_PARAMETER;
    const std::string remote = narrow(resource->lpRemoteName);
    if (remote.size() < 3 || remote[0] != '\\' || remote[1] != '\\')
        return ERROR_BAD_NETPATH;
    if (!getenv("W32_UNC_ROOT"))
        return ERROR_NO_NETWORK;
    char resolved[4096];
    const DWORD n = W32ResolvePathA(remote.c_str(), resolved, sizeof resolved);
    // A length of 0 or one that does not fit the buffer means there is no usable path. With ec,
    // is_directory reports errors as false instead of throwing.
    std::error_code ec;
    if (n == 0 || n >= sizeof resolved || !std::filesystem::is_directory(resolved, ec))
        return ERROR_BAD_NETPATH;
    // The host ends at the first backslash after the leading two: \\srv\share gives srv. Its
    // folder is where the accounts file is looked for.
    const size_t end = remote.find('\\', 2);
    const std::string host = remote.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    char hostFolder[4096];
    const DWORD m = W32ResolvePathA(("\\\\" + host).c_str(), hostFolder, sizeof hostFolder);
    const std::string accounts = m && m < sizeof hostFolder ? std::string(hostFolder) + "/.accounts" : std::string();
    if (user && !accounts.empty() && std::filesystem::exists(accounts, ec) &&
        !accountAccepted(accounts, narrow(user), narrow(password))) {
        // The details wait in the thread's state; ERROR_EXTENDED_ERROR tells the caller to get
        // them from WNetGetLastErrorA.
        t_error = ERROR_LOGON_FAILURE;
        t_text = "The user name or password is incorrect.";
        return ERROR_EXTENDED_ERROR;
    }
    // Locked only for the insert, after all file access. Connecting twice keeps one entry, so a
    // single cancel removes it.
    std::lock_guard<std::mutex> lock(g_lock);
    g_connections.insert(lower(remote));
    return 0;
}

extern "C" DWORD WNetCancelConnection2W(LPCWSTR name, DWORD, BOOL)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // The name must be spelled as it was when connecting, apart from case.
    return name && g_connections.erase(lower(narrow(name))) ? 0 : ERROR_NOT_CONNECTED;
}

extern "C" DWORD WNetGetLastErrorA(LPDWORD error, LPSTR errorBuf, DWORD errorSize, LPSTR nameBuf, DWORD nameSize)
{
    if (!error || !errorBuf || !nameBuf || errorSize == 0 || nameSize == 0)
        return ERROR_INVALID_PARAMETER;
    *error = t_error;
    // snprintf cuts long text to the buffer and terminates it, which is why sizes of 0 are refused
    // above.
    std::snprintf(errorBuf, errorSize, "%s", t_text.c_str());
    std::snprintf(nameBuf, nameSize, "%s", kProvider);
    return 0;
}
