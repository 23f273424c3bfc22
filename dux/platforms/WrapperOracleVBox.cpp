/*
 * Forwards VirtualBox operations to a bridge library that is loaded at run time instead of linked.
 * A constructor loads the library, looks up its entry function and keeps the one handler that
 * function returns; the other calls pass through this handler. When no handler could be had,
 * construction still succeeds and the operations return false, null or empty results.
 */
#include "dux/platforms/WrapperOracleVBox.h"

#include "dux/texts/TextCodec.h"

#include <windows.h>

namespace Oracle {

class WrapperOracleVBoxImpl {
public:
    GetOracleWebAPIHandlerFn entry = nullptr;
    IOracleWebAPI* handler = nullptr; // the library's; never released
};

namespace {

// Returns an object in every case, so m_impl is set even when loading fails; the null handler
// inside it is what the forwarding methods test.
std::unique_ptr<WrapperOracleVBoxImpl> CreateWrapperOracleVBoxImpl(const std::string& libraryPath)
{
    auto impl = std::make_unique<WrapperOracleVBoxImpl>();
    // Each wrapper loads the library once more and keeps it loaded for good.
    HMODULE module = LoadLibraryA(libraryPath.c_str());
    if (module == nullptr)
        return impl;
    auto entry = reinterpret_cast<GetOracleWebAPIHandlerFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetOracleWebAPIHandler")));
    if (entry == nullptr)
        return impl;
    impl->entry = entry;
    impl->handler = entry();
    return impl;
}

} // namespace

std::string DefaultBridgePath()
{
    char buffer[4096] = {};
    const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    std::string program(buffer, length);
    const auto slash = program.rfind('/');
    // "/opt/conv/tool" gives "/opt/conv" and so "/opt/conv/lib/libvboxbridge.so"; a name without a
    // slash gives "./lib/libvboxbridge.so".
    const std::string folder = slash == std::string::npos ? std::string(".") : program.substr(0, slash);
    return folder + "/lib/libvboxbridge.so";
}

WrapperOracleVBox::WrapperOracleVBox() : m_impl(CreateWrapperOracleVBoxImpl(DefaultBridgePath())) { }

WrapperOracleVBox::WrapperOracleVBox(const std::string& libraryPath) : m_impl(CreateWrapperOracleVBoxImpl(libraryPath))
{ }

// Defined here because unique_ptr must see the complete WrapperOracleVBoxImpl to delete it, and
// the header only declares that class.
WrapperOracleVBox::~WrapperOracleVBox() = default;

bool WrapperOracleVBox::Connect(const std::wstring& host, const std::wstring& user, const std::wstring& password)
{
    if (m_impl->handler == nullptr)
        return false;
    return m_impl->handler->Connect(dux_formats::WideToUtf8(host), dux_formats::WideToUtf8(user),
                                    dux_formats::WideToUtf8(password));
}

std::vector<std::shared_ptr<OracleUtils::VM>> WrapperOracleVBox::GetDisks()
{
    return m_impl->handler ? m_impl->handler->GetDisks() : std::vector<std::shared_ptr<OracleUtils::VM>>{};
}

std::shared_ptr<OracleUtils::Host> WrapperOracleVBox::GetHost()
{
    return m_impl->handler ? m_impl->handler->GetHost() : nullptr;
}

std::map<std::string, std::vector<std::string>> WrapperOracleVBox::GetGuestOSTypes()
{
    return m_impl->handler ? m_impl->handler->GetGuestOSTypes() : std::map<std::string, std::vector<std::string>>{};
}

std::string WrapperOracleVBox::GetLastError()
{
    return m_impl->handler ? m_impl->handler->GetLastError() : std::string();
}

std::string WrapperOracleVBox::GetDefaultMachineFolder()
{
    return m_impl->handler ? m_impl->handler->GetDefaultMachineFolder() : std::string();
}

IOracleWebAPI* WrapperOracleVBox::GetHandler() { return m_impl->handler; }

} // namespace Oracle
