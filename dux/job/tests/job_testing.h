// What the job tests share beside the page: a converter that answers from
// fields and records what it is asked, a shell command's output, and the
// SHA-256 text of the account files the disk kit's stand-ins read.
#pragma once

#include "dux/kit/IVMConverter.h"

#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Lets a test fill public fields, hand the object over as an IVMConverter and then read calls to
// see what was asked of it. Connection, host and network requests succeed and leave their
// arguments alone, while the VM and datastore lists, the new id and the error text come from the
// fields. The two free functions after the class share no state with it.
class FakeConverter : public VMConverter::IVMConverter {
public:
    explicit FakeConverter(VMConverter::PlatformType platform) : type(platform) { }

    bool Connection(const std::shared_ptr<VMConverter::Connect>&) override { return true; }
    bool Disconnection() override { return true; }
    std::shared_ptr<VMConverter::Connect> GetConnectInfo() override { return nullptr; }
    bool IsConnected() override { return true; }
    bool Reconnect() override { return true; }
    bool GetHostListInfo(std::vector<std::shared_ptr<VMConverter::Host>>&) override { return true; }
    bool GetVMListInfo(std::map<std::wstring, std::shared_ptr<VMConverter::VM>>& out) override
    {
        // Merges into out: entries under other ids stay, and the VM objects are shared with the
        // caller, not cloned.
        for (const auto& [id, vm] : vms)
            out[id] = vm;
        return true;
    }
    bool GetDatastoreListInfo(std::vector<std::shared_ptr<VMConverter::Datastore>>& out) override
    {
        // The list is filled even when listWorks is false, so a caller can get both entries and a
        // failure.
        out = datastores;
        return listWorks;
    }
    bool GetNetworkListInfo(std::vector<std::shared_ptr<VMConverter::Network>>&) override { return true; }
    bool CreateVM(const std::shared_ptr<VMConverter::VM>& vm, std::wstring& id) override
    {
        // Notes the disk count at the time of the call: a VM with two disks gives "CreateVM 2". vm
        // must not be null.
        calls.push_back("CreateVM " + std::to_string(vm->m_disks.size()));
        id = newId;
        return true;
    }
    bool AddVirtualDisk(const std::wstring&, const std::shared_ptr<VMConverter::HardDisk>&, bool) override
    {
        calls.push_back("AddVirtualDisk");
        return true;
    }
    bool RestoreVirtualDisk(const std::wstring&, const std::shared_ptr<VMConverter::HardDisk>&, bool) override
    {
        // Fails without adding to calls.
        return false;
    }
    bool CheckTargetPlace(const VMConverter::VM&) override { return true; }
    VMConverter::PlatformType GetType() override { return type; }
    bool GetLastError(std::wstring& text) override
    {
        text = lastError;
        // An empty lastError means no error: text is still overwritten, but the result is false.
        return !text.empty();
    }

    VMConverter::PlatformType type;
    bool listWorks = true;
    std::wstring lastError;
    std::wstring newId = L"new-id";
    std::vector<std::shared_ptr<VMConverter::Datastore>> datastores;
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
    std::vector<std::string> calls;
};

// Captures standard output only and drops the exit status; a failed popen gives an empty string.
inline std::string ShellOutput(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

inline std::string Sha256Hex(const std::string& text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    // Two digits and the terminating NUL; byte 10 becomes "0a", so 32 digest bytes give 64
    // characters.
    char hex[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", md[i]);
        out += hex;
    }
    return out;
}
