// The storage emulator (azurite-blob) on a free port of 127.0.0.1 over HTTPS
// with the test CA's server certificate, for one test program. The account is
// the test's own (a random key), given to the emulator in its environment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

#include <w32/testing.h>

namespace azuritetest {

class AzuritePeer {
public:
    AzuritePeer() = default;
    ~AzuritePeer() { stop(); }
    AzuritePeer(const AzuritePeer&) = delete;
    AzuritePeer& operator=(const AzuritePeer&) = delete;

    // False (with the reason in error()) when the emulator is missing or does
    // not answer. Ready means answered: the emulator named the port the system
    // gave it and answered a signed request there over TLS.
    bool start();
    // After a false start(): the emulator or the test CA is not installed (a
    // test skips), rather than an emulator that failed (a test fails).
    bool missing() const { return m_missing; }
    void stop();
    std::uint16_t port() const { return m_port; }
    const std::string& error() const { return m_error; }
    const std::string& account() const { return m_account; }
    const std::string& key() const { return m_key; } // Base64
    // "https://127.0.0.1:<port>/<account>": the account's blob endpoint.
    std::string blobEndpoint() const;
    // A connection string with that endpoint.
    std::string connectionString() const;

private:
    pid_t m_pid = -1;
    bool m_missing = false;
    std::uint16_t m_port = 0;
    std::string m_error, m_account = "duxstore", m_key;
    std::unique_ptr<w32::testing::TempDir> m_dir; // the emulator's store
};

// The SAS query with its signature replaced by another well-formed one, which
// the service refuses as forged (a garbled character could leave the signature
// undecodable, which the service answers with an error of its own).
std::string ForgeSasSignature(const std::string& sas);

// The program: $AZURITE_BLOB, else azurite-blob along PATH; "" when missing.
std::string AzuriteProgram();

} // namespace azuritetest
