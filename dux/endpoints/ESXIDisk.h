// The disk endpoint on an ESXi datastore: ESXVmdk opens a VMDK on the host
// through the disk kit (authenticated as the vSphere session is, on the
// session's trust in the host's certificate), and ESXIDisk is the endpoint the
// conversion job makes for ESXi inputs and outputs.
#pragma once

#include "dux/endpoints/IDisk.h"
#include "dux/formats/VmwareFile.h"

#include <string>

namespace VMConverter {
class IVMConverter;
class VM_ESX;
} // namespace VMConverter

class ESXVmdk : public VMwareFile {
public:
    // host: a name or address, optionally ":port" (443 otherwise).
    // trust: the session's trust in the host's certificate.
    ESXVmdk(const std::string& host, const std::string& user, const std::string& password, const std::string& vmxSpec,
            bool readOnly, const VMDK_API_Wrapper::TlsTrust& trust = {});
    ~ESXVmdk() override;

    int32_t ParseFile(const wchar_t* path) override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_VMDK_ESX_PREALLOCATED; }

    static constexpr uint32_t kDefaultPort = 443;
    static constexpr uint32_t kNfcPort = 902;

private:
    std::string m_host;
    std::string m_user;
    std::string m_password;
    std::string m_vmxSpec;
    bool m_readOnly;
    VMDK_API_Wrapper::TlsTrust m_trust;
};

class ESXIDisk : public IDisk {
public:
    // converter and vm are borrowed and must outlive the endpoint.
    ESXIDisk(VMConverter::IVMConverter* converter, const std::wstring& vmId, VMConverter::VM_ESX* vm);
    ~ESXIDisk() override;

    dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    dux::Error CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                 IJobWindow* window) override;
    dux::Error ToRepeat() override;
    void Delete() override;
    dux::Error ActivateMode() override;
    dux::Error Synchronization(const std::wstring& path, IDisk* output, IJobWindow* window) override;

    static constexpr uint32_t kChunkSectors = 8192;

private:
    dux::Error open(const std::wstring& path, bool readOnly);

    VMConverter::IVMConverter* m_converter;
    std::wstring m_vmId;
    VMConverter::VM_ESX* m_vm;
    std::wstring m_imagePath;
};
