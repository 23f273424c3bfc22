// What the Proxmox tests share: client settings pointed at the simulated node
// (and at the OpenSSH peer, when there is one), and the node's account made
// the same as the peer's.
#pragma once

#include "dux/platforms/tests/SshdPeer.h"
#include "dux/platforms/WrapperProxmox.h"
#include "proxmoxsim/proxmoxsim.h"

namespace proxmox_testbed {

// The simulated node logs in the peer's account, and its volumes lie in the
// peer's SFTP area.
inline void UsePeerAccount(proxmoxsim::ProxmoxSim& sim, const sshd_peer::Sshd& sshd)
{
    sim.with([&](proxmoxsim::Model& m) {
        m.user = sshd.user();
        m.password = sshd.password();
        m.volumeDir = sshd.home() + "/images";
        return 0;
    });
}

// The node the benchmarks copy through, started: the peer's account, one
// storage "local" of 100 GiB on "pve1", creations that finish at once.
inline void StartWithOneStorage(proxmoxsim::ProxmoxSim& sim, const sshd_peer::Sshd& sshd)
{
    UsePeerAccount(sim, sshd);
    sim.with([](proxmoxsim::Model& m) {
        m.createLockPolls = 0;
        m.storages.push_back({"local", "pve1", uint64_t(100) << 30, false, {}});
        return 0;
    });
    sim.start();
}

// Settings for a started simulated node, trusting the test CA.
inline Proxmox::ClientSettings Settings(const proxmoxsim::ProxmoxSim& sim, VMConverter::Clock* clock,
                                        const sshd_peer::Sshd* sshd = nullptr)
{
    Proxmox::ClientSettings s;
    s.restPort = sim.port();
    s.caFile = httpfake::TestCa::Get().caFile;
    s.clock = clock;
    if (sshd) {
        s.ssh.port = sshd->port();
        s.ssh.knownHostsPath = sshd->knownHosts();
        s.ssh.settleMs = 0;
        // sshd on a loaded machine can take long to log on (a password
        // through its PAM stack): the peer is given the time it needs.
        s.ssh.timeoutMs = sshd_peer::kLoadedPeerMs;
    }
    return s;
}

} // namespace proxmox_testbed
