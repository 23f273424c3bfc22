// A simulated VirtualBox web service: SOAP over HTTP on 127.0.0.1 with the
// operations the bridge calls, each connection served on a thread of its own
// (the operations take the state one at a time). It keeps a host with its guest OS types,
// machines with their storage attachments, media stored as sparse raw files
// in a folder of its own, sessions and machine locks, progress objects and
// medium I/O (reads answered as Base64 wrapped at 76 columns). Faults are
// injected per operation and every call is logged.
#pragma once

#include "simpeer/peer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vboxweb {

// One injected fault.
struct Fault {
    enum Kind { SoapFault, ShortWrite, BaseStorageResult };
    Kind kind = SoapFault;
    std::string operation; // published name, e.g. "IMachine_attachDevice"
    int nth = 0; // which call of the operation (1 = first); 0 = every call
    std::string text = "Simulated fault";
    int resultCode = 0; // BaseStorageResult: the progress's result code
};

// Reads one fault text:
//   OPERATION[#N][:TEXT]          a SOAP fault from that operation
//   short-write[#N]               IMediumIO_write takes one byte less than sent
//   basestorage-result=CODE[#N]   createBaseStorage's progress ends with CODE
bool parse_fault(const std::string& text, Fault& out);

struct GuestOSType {
    std::string familyId, id, architecture;
};

struct MediumSpec {
    std::string location; // host path
    int64_t logicalSize = 0;
    std::vector<std::string> variant{"Standard"};
    bool locationFails = false; // IMedium_getLocation answers with a fault
};

struct AttachmentSpec {
    std::string type = "HardDisk"; // or "DVD"
    std::string mediumLocation; // a medium added with AddMedium, or empty
    // Its place: a controller of the machine ("SATA", "IDE", "SCSI"), a port
    // and a device; without a controller the next SATA port (IDE for a DVD).
    std::string controller{};
    int port = 0, device = 0;
};

struct MachineSpec {
    std::string name;
    std::string osTypeId = "Windows10_64";
    std::string firmware = "BIOS";
    std::string state = "PoweredOff";
    uint32_t memoryMB = 1024;
    uint32_t cpus = 1;
    std::string folder; // machine folder on the host; snapshots under <folder>\Snapshots
    std::vector<AttachmentSpec> attachments;
};

struct Options {
    std::string user = "vbox";
    std::string password = "secret";
    std::string version = "7.1.4";
    std::string defaultMachineFolder = "C:\\Users\\vbox\\VirtualBox VMs";
    std::string hostArchitecture = "x86";
    std::string dataDir; // where media files live; a fresh temporary folder when empty
    std::vector<GuestOSType> guestOSTypes; // a default table when empty
    std::vector<Fault> faults;
};

struct CallRecord {
    std::string operation; // published name
    std::string self; // the _this reference, or the first argument
    std::vector<std::string> args;
};

// What a test reads back about a machine.
struct MachineState {
    std::string ref, name, osTypeId, firmware, graphicsController;
    uint32_t vram = 0, memoryMB = 0, cpus = 0;
    bool registered = false;
    std::vector<std::string> controllers; // names, with their bus: "Controller0/SATA"
    struct Attached {
        std::string controller;
        int port = 0, device = 0;
        std::string type, mediumLocation;
    };
    std::vector<Attached> attachments;
    int saves = 0;
    bool locked = false;
};

struct MediumState {
    std::string ref, location, file; // file: the local sparse raw file
    int64_t logicalSize = 0;
    std::vector<std::string> variant;
    int compactions = 0;
    bool storageCreated = false;
};

class Service final : public simpeer::Peer {
public:
    explicit Service(Options options = {});
    ~Service() override;

    bool start(std::uint16_t port = 0) override;
    std::uint16_t port() const override;
    void stop() override;

    // Inventory set up before (or between) requests.
    void AddMedium(const MediumSpec& medium);
    void AddMachine(const MachineSpec& machine);
    void AddFault(const Fault& fault);
    void ClearFaults();

    std::vector<CallRecord> Calls() const;
    std::vector<std::string> CallNames() const;
    void ClearCalls();
    std::vector<MachineState> Machines() const;
    std::vector<MediumState> Media() const;
    // The local file of the medium at location ("" when there is none).
    std::string MediumFile(const std::string& location) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace vboxweb
