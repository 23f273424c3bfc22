// The ESXi row's converter and VM endpoint, for the programs that reach ESXi
// hosts.
#include "dux/hosts/Platforms.h"

#include "dux/converters/ESXIConverter.h"
#include "dux/endpoints/ESXIDisk.h"

using namespace VMConverter;

namespace {

std::shared_ptr<IVMConverter> MakeEsxiConverter() { return std::make_shared<ESXIConverter>(); }

std::shared_ptr<IDisk> EsxVmEndpoint(const std::shared_ptr<IVMConverter>& converter, const std::wstring& key,
                                     const std::shared_ptr<VM>& vm)
{
    return std::make_shared<ESXIDisk>(converter.get(), key, dynamic_cast<VM_ESX*>(vm.get()));
}

} // namespace

void InstallEsxiPlatform() { InstallPlatformMakers(L"esx", MakeEsxiConverter, EsxVmEndpoint); }
