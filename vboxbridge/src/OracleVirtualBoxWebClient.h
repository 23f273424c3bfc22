// The bridge's handler: a client of the VirtualBox web service of one host,
// over the proxy that soapcpp2 generates from soap/vbox.h.
#pragma once

#include "vboxbridge/OracleWebAPI.h"

#include "MediumReadAhead.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class vboxBindingProxy;

class OracleVirtualBoxWebClient final : public IOracleWebAPI {
public:
    OracleVirtualBoxWebClient();
    ~OracleVirtualBoxWebClient();

    bool Connect(const std::string& host, const std::string& user, const std::string& password) override;
    bool CreateDisk(const std::string& machine, std::shared_ptr<OracleUtils::Disk>& disk) override;
    bool OpenDisk(const std::string& unused1, const std::string& unused2, const std::string& location) override;
    bool WriteBuffer(const std::string& data, uint32_t count, int64_t offset) override;
    bool ReadBuffer(std::string& data, uint32_t count, int64_t offset) override;
    bool CreateVM(std::shared_ptr<OracleUtils::VM>& vm) override;
    bool CloseIO() override;
    std::vector<std::string> GetVMs() override { return m_machineNames; }
    std::map<std::string, std::vector<std::string>> GetVMDisks() override { return m_machineDisks; }
    std::vector<std::shared_ptr<OracleUtils::VM>> GetDisks() override { return m_machines; }
    std::shared_ptr<OracleUtils::Host> GetHost() override { return m_host; }
    std::map<std::string, std::vector<std::string>> GetGuestOSTypes() override;
    std::string GetLastError() override { return m_lastError; }
    std::string GetDefaultMachineFolder() override { return m_machineFolder; }
    bool RemoveDisk() override;

private:
    void NewProxy();
    void SetFaultError();
    bool LoadMachine(const std::string& machine);
    void ClearWorkingState();
    // A session of the service, the working machine locked by it, and its mutable machine.
    bool LockWorkingMachine(std::string& session, std::string& mutableMachine);
    bool WaitForCompletion(const std::string& progress);
    // Saves the mutable machine and releases the lock; a failure runs the fault routine.
    bool SaveAndUnlock(const std::string& mutableMachine, const std::string& session);

    std::vector<std::string> m_machineNames;
    std::string m_workingMachine;
    std::map<std::string, std::vector<std::string>> m_machineDisks;
    // family id -> (OS type id, platform architecture)
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_guestOSTypes;
    std::vector<std::shared_ptr<OracleUtils::VM>> m_machines;
    std::shared_ptr<OracleUtils::Host> m_host;
    std::string m_service;
    std::unique_ptr<vboxBindingProxy> m_proxy;
    std::string m_endpoint;
    std::string m_machineFolder;
    std::string m_hostName, m_user, m_password;
    std::string m_currentMediumIO;
    std::string m_currentMedium;
    // The medium the last CreateDisk made; kept past a fault (which forgets
    // the working state) so that RemoveDisk can still delete it.
    std::string m_createdMedium;
    std::string m_lastError;
    std::vector<std::string> m_openMediumIO;
    std::vector<std::pair<std::string, bool>> m_pendingAttachments; // medium, compact
    bool m_machineLocked = false;
    std::string m_lockSession;
    // Reads of the current medium I/O sent ahead, to the endpoint named.
    std::unique_ptr<MediumReadAhead> m_readAhead;
    std::string m_readAheadEndpoint;
    // The medium I/O object of the last OpenDisk, its medium and size (-1
    // not asked yet, 0 unknown), and where the next read of a run starts.
    std::string m_aheadIO, m_aheadMedium;
    int64_t m_aheadEnd = -1;
    int64_t m_readNext = -1;
    uint32_t m_readCount = 0;
};
