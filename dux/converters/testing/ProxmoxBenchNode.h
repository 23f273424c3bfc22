// The logged-on setup of the Proxmox benchmarks: an OpenSSH peer with a
// password login, the simulated node on its account with one storage, and a
// converter logged on to the node. Header only: a program that uses it links
// dux_proxmox_converter, dux_converters_testing and proxmox_testbed.
#pragma once

#include "dux/platforms/tests/ProxmoxTestbed.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"

#include <cstdio>
#include <memory>

namespace proxmox_testbed {

struct BenchNode {
    sshd_peer::Sshd sshd;
    proxmoxsim::ProxmoxSim sim;
    VMConverter::testing::ManualClock clock;
    std::unique_ptr<VMConverter::ProxmoxConverter> converter;

    // Starts the peer and the node and logs on; false (with a line printed)
    // when one of them failed.
    bool Start()
    {
        if (!sshd.Start(sshd_peer::Auth::Password, false)) {
            std::printf("the OpenSSH peer did not start\n");
            return false;
        }
        StartWithOneStorage(sim, sshd);
        converter = std::make_unique<VMConverter::ProxmoxConverter>(Settings(sim, &clock, &sshd));
        if (!converter->Connection(std::make_shared<VMConverter::ProxmoxConnect>(
                L"127.0.0.1", VMConverter::FromUtf8(sshd.user()), VMConverter::FromUtf8(sshd.password())))) {
            std::printf("login to the simulated node failed\n");
            return false;
        }
        return true;
    }
};

} // namespace proxmox_testbed
