// The simulated vSphere host (the program vcsim, built from Go sources at
// build time) run as a peer of a test: start() launches it on 127.0.0.1 over
// TLS with the test CA's server certificate, port() is its port, stop() ends
// it. The account is "user" / "pass" unless set before start().
#pragma once

#include "simpeer/peer.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vcsim {

class Simulator : public simpeer::Peer {
public:
    Simulator();
    ~Simulator() override;

    // Before start(): VMs per host (-1: the model's default of 2), a vCenter
    // instead of a stand-alone host, the account.
    void setVmsPerHost(int count) { vms_ = count; }
    void setVCenter(bool vpx) { vpx_ = vpx; }
    void setAccount(const std::string& user, const std::string& password)
    {
        user_ = user;
        password_ = password;
    }
    // Before start(): local datastores of these names to add, mounted
    // read-only: a new VM on one fails as a host fails it ("Cannot create
    // file [NAME] ...: the datastore NAME is mounted read-only").
    void setReadOnlyDatastores(std::vector<std::string> names) { readOnly_ = std::move(names); }

    bool start(std::uint16_t port = 0) override;
    std::uint16_t port() const override { return port_; }
    void stop() override;

    // "https://127.0.0.1:PORT/sdk" while started.
    std::string url() const;
    // The datastores while started: name and the folder that holds its files
    // (made by the program under $TMPDIR, else /tmp, removed when it ends).
    const std::vector<std::pair<std::string, std::string>>& datastores() const { return datastores_; }
    // The PEM file of the CA that signed the simulator's certificate.
    static std::string caFile();
    // The program's path (the build's bin folder).
    static std::string program();
    // The last error text of start() (the program's output when it failed).
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    int vms_ = -1;
    bool vpx_ = false;
    std::string user_ = "user";
    std::string password_ = "pass";
    std::vector<std::string> readOnly_;
    std::string error_;
    std::vector<std::pair<std::string, std::string>> datastores_;
};

} // namespace vcsim
