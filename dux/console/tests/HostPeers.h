// Simulated hosts the console's whole-VM runs share: the Hyper-V host model
// run as a program of its own, and a simulated Proxmox node whose volumes an
// OpenSSH peer serves. A test program using the Hyper-V host defines
// HYPERV_HOST and WMIUTILS_FILE (the host program and its WMI library).
#pragma once

#include "dux/console/tests/RemoteTestbed.h"
#include "dux/platforms/tests/ProxmoxTestbed.h"

#include <hypervsim/program.h>

#include <optional>
#include <string>
#include <vector>

namespace console_test {

// hyperv_host serving a model until the end of the test, its network paths
// under UncRoot(locations). A model that names no volumes has the D: volume
// the runs write to.
class HyperVHost {
public:
    explicit HyperVHost(const w32::testing::IsolatedLocations& locations) : m_locations(locations) { }
    static std::string UncRoot(const w32::testing::IsolatedLocations& locations) { return locations.root() + "/unc"; }

    bool Start(const std::string& model)
    {
        fs::create_directories(m_locations.systemDir() + "/wbem");
        fs::copy_file(WMIUTILS_FILE, m_locations.systemDir() + "/wbem/libwmiutils.so",
                      fs::copy_options::overwrite_existing);
        m_uncRoot.emplace("W32_UNC_ROOT", UncRoot(m_locations));
        const std::string modelFile = m_locations.root() + "/model.json";
        logFile = m_locations.root() + "/calls.jsonl";
        std::string withVolumes = model;
        if (model.find("\"volumes\"") == std::string::npos && model.size() > 1 && model.back() == '}')
            withVolumes.insert(model.size() - 1, R"(,"volumes":[{"name":"D:\\","deviceId":"vol-d"}])");
        WriteText(modelFile, withVolumes);
        return program.start(HYPERV_HOST, modelFile, logFile);
    }
    std::string Calls() const { return ReadText(logFile); }

private:
    const w32::testing::IsolatedLocations& m_locations;
    hypervsim::HostProgram program;
    std::string logFile;
    std::optional<w32::testing::ScopedEnv> m_uncRoot;
};

// A simulated Proxmox node whose volumes an SSH peer serves, the program's
// settings pointed at both while it lives.
struct ProxmoxPeer {
    bool Start()
    {
        if (!sshd.Start(sshd_peer::Auth::Password, false))
            return false;
        images = sshd.home() + "/images";
        fs::create_directories(images);
        if (Shell("chown -R " + sshd.user() + " '" + images + "'") != 0)
            return false;
        proxmox_testbed::StartWithOneStorage(node, sshd);
        TrustTestCa();
        port.emplace("DUX_PROXMOX_PORT", std::to_string(node.port()));
        sshPort.emplace("DUX_PROXMOX_SSH_PORT", std::to_string(sshd.port()));
        knownHosts.emplace("DUX_PROXMOX_KNOWN_HOSTS", sshd.knownHosts());
        sshTimeout.emplace("DUX_PROXMOX_SSH_TIMEOUT_MS", std::to_string(sshd_peer::kLoadedPeerMs));
        // The node has a new VM at once: the program looks at it after 1 s,
        // not 12.
        createWait.emplace("DUX_PROXMOX_CREATE_WAIT_S", std::to_string(kCreateWaitSeconds));
        return true;
    }
    // The node's items of the command line for side "in" or "out".
    std::vector<std::string> Items(const std::string& side) const
    {
        return {side + "_host_type=proxmox", side + "_host_address=127.0.0.1", side + "_host_username=" + sshd.user(),
                side + "_host_password=" + sshd.password()};
    }
    sshd_peer::Sshd sshd;
    proxmoxsim::ProxmoxSim node;
    std::string images;
    std::optional<w32::testing::ScopedEnv> port, sshPort, knownHosts, sshTimeout, createWait;
};

} // namespace console_test
