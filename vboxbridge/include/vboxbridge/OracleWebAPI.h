// What crosses the boundary of the VirtualBox bridge library
// (libvboxbridge.so): the two exported functions, the handler interface
// IOracleWebAPI whose operations the converters call by position, and the
// three records shared by both sides. The library and the programs that load
// it must come from one build (one compiler, one standard library), because
// standard strings, containers and shared pointers cross the boundary.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OracleUtils {

// The VirtualBox host.
struct Host {
    std::string id; // reference of the host's IHost object
    std::string address; // host name or address given to Connect
    std::string version; // VirtualBox version of the service
    std::string name; // display name: the host name or address again
};

struct Disk {
    std::string id; // reference of the IMedium object
    std::string name;
    std::string location; // full path; for CreateDisk the name the new medium is named after
    int64_t logicalSize = 0;
    bool dynamic = false;
    // Where it is attached: its controller's bus as the service names it
    // ("IDE", "SATA", "SCSI", ...; empty when unknown), the port and device.
    std::string bus;
    int32_t port = 0;
    int32_t device = 0;
};

struct VM {
    std::string id; // reference of the IMachine object
    std::string name;
    std::string osFamily; // "Windows", "Linux", "Other", or empty
    uint64_t memorySize = 0; // MB
    uint32_t cpuCount = 0;
    int32_t firmware = 0; // 1 EFI, 0 other
    int32_t notRunning = 0; // 1 when the machine is not running
    std::string folder;
    std::shared_ptr<Host> host;
    std::vector<std::shared_ptr<Disk>> disks;
    std::string osTypeId;
};

} // namespace OracleUtils

// The handler: one client of one host's web service. Every operation runs on
// the caller's thread; the caller serialises its calls. The slot order is
// part of the interface, and there is deliberately no virtual destructor:
// ReleaseOracleWebAPIHandler destroys a handler.
class IOracleWebAPI {
public:
    virtual bool Connect(const std::string& host, const std::string& user, const std::string& password) = 0;
    virtual bool CreateDisk(const std::string& machine, std::shared_ptr<OracleUtils::Disk>& disk) = 0;
    virtual bool OpenDisk(const std::string& unused1, const std::string& unused2, const std::string& location) = 0;
    virtual bool WriteBuffer(const std::string& data, uint32_t count, int64_t offset) = 0;
    virtual bool ReadBuffer(std::string& data, uint32_t count, int64_t offset) = 0;
    virtual bool CreateVM(std::shared_ptr<OracleUtils::VM>& vm) = 0;
    virtual bool CloseIO() = 0;
    virtual std::vector<std::string> GetVMs() = 0;
    virtual std::map<std::string, std::vector<std::string>> GetVMDisks() = 0;
    virtual std::vector<std::shared_ptr<OracleUtils::VM>> GetDisks() = 0;
    virtual std::shared_ptr<OracleUtils::Host> GetHost() = 0;
    virtual std::map<std::string, std::vector<std::string>> GetGuestOSTypes() = 0;
    virtual std::string GetLastError() = 0;
    virtual std::string GetDefaultMachineFolder() = 0;
    // Deletes the medium the last CreateDisk made (a copy into it failed or
    // was cancelled): its I/O closed, left out of the attachments CloseIO
    // makes, its storage deleted. False with the error text when the service
    // keeps it.
    virtual bool RemoveDisk() = 0;

protected:
    ~IOracleWebAPI() = default;
};

// The library's exports, bound by name by the loader.
extern "C" {
IOracleWebAPI* GetOracleWebAPIHandler();
void ReleaseOracleWebAPIHandler(IOracleWebAPI* handler);
}
using GetOracleWebAPIHandlerFn = IOracleWebAPI* (*)();
using ReleaseOracleWebAPIHandlerFn = void (*)(IOracleWebAPI*);

// The web service's port when the environment does not name another
// (VBOXBRIDGE_PORT, for tests against a simulated service).
constexpr int kVBoxWebServicePort = 18083;
