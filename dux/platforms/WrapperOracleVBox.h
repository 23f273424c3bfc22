// The converters' client of a VirtualBox host: loads the bridge library from
// the "lib" folder beside the program, takes one handler from it and offers
// the handler's operations. The library is never unloaded and the handler
// never released: both live as long as the process.
#pragma once

#include "vboxbridge/OracleWebAPI.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Oracle {

class WrapperOracleVBoxImpl;

class WrapperOracleVBox {
public:
    // Loads <program folder>/lib/libvboxbridge.so.
    WrapperOracleVBox();
    // Loads the library at libraryPath (tests).
    explicit WrapperOracleVBox(const std::string& libraryPath);
    ~WrapperOracleVBox();
    WrapperOracleVBox(const WrapperOracleVBox&) = delete;
    WrapperOracleVBox& operator=(const WrapperOracleVBox&) = delete;

    // The texts go to the bridge as UTF-8. False without a handler.
    bool Connect(const std::wstring& host, const std::wstring& user, const std::wstring& password);
    // The machine list (empty without a handler).
    std::vector<std::shared_ptr<OracleUtils::VM>> GetDisks();
    std::shared_ptr<OracleUtils::Host> GetHost();
    std::map<std::string, std::vector<std::string>> GetGuestOSTypes();
    std::string GetLastError();
    std::string GetDefaultMachineFolder();
    // The bridge's handler, or null when the library or its entry point is missing.
    IOracleWebAPI* GetHandler();

private:
    std::unique_ptr<WrapperOracleVBoxImpl> m_impl;
};

// The library file the default constructor loads.
std::string DefaultBridgePath();

} // namespace Oracle
