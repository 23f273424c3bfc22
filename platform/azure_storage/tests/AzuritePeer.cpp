#include "AzuritePeer.h"

#include "azure_storage/storage.h"
#include "httpfake/server.h"

#include "simpeer/owner.h"
#include <w32/testing.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

namespace azuritetest {

std::string AzuriteProgram()
{
    const char* set = std::getenv("AZURITE_BLOB");
    if (set && *set && access(set, X_OK) == 0)
        return set;
    return w32::testing::findProgram("azurite-blob");
}

std::string AzuritePeer::blobEndpoint() const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + "/" + m_account;
}

std::string AzuritePeer::connectionString() const
{
    return "DefaultEndpointsProtocol=https;AccountName=" + m_account + ";AccountKey=" + m_key +
           ";BlobEndpoint=" + blobEndpoint();
}

bool AzuritePeer::start()
{
    m_port = 0;
    m_missing = true;
    const std::string program = AzuriteProgram();
    if (program.empty()) {
        m_error = "no azurite-blob (the storage emulator from npm, installed by scripts/install-deps.sh)";
        return false;
    }
    const httpfake::TestCa& ca = httpfake::TestCa::Get();
    if (ca.certFile.empty()) {
        m_error = "no test CA (the openssl program is missing)";
        return false;
    }
    m_missing = false;
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::random_device random;
    m_key.clear();
    for (int i = 0; i < 43; ++i)
        m_key += digits[random() % 64];
    m_key.back() = 'A'; // 32 bytes exactly: the last digit's low bits are zero
    m_key += "=";
    m_dir = std::make_unique<w32::testing::TempDir>("azurite");
    const std::string store = m_dir->file("store"), output = m_dir->file("azurite.out");
    std::filesystem::create_directories(store);
    const std::string accounts = m_account + ":" + m_key;
    m_pid = fork();
    if (m_pid == 0) {
        setpgid(0, 0);
        // The emulator's lines go to a file: it prints the address it listens on there.
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        setenv("AZURITE_ACCOUNTS", accounts.c_str(), 1);
        // Port 0: the system gives the emulator a port no other peer holds, so
        // a client of this port can only reach this emulator.
        execl(program.c_str(), program.c_str(), "--blobHost", "127.0.0.1", "--blobPort", "0", "--location",
              store.c_str(), "--cert", ca.certFile.c_str(), "--key", ca.keyFile.c_str(), "--disableTelemetry",
              "--silent", static_cast<char*>(nullptr));
        _exit(127);
    }
    simpeer::end_with_this_process(m_pid); // it ends with the test program, however it ends
    // The emulator is ready once it has named its port and answered a signed
    // request there over TLS. The bound is generous: on a loaded machine the
    // emulator's start takes seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    auto ended = [&] {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        m_error = "azurite-blob ended before it answered: " + w32::testing::readFile(output);
        return true;
    };
    const std::string listens = "successfully listens on https://127.0.0.1:";
    while (m_port == 0) {
        const std::string text = w32::testing::readFile(output);
        const size_t at = text.find(listens);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            m_port = std::uint16_t(std::strtoul(text.c_str() + at + listens.size(), nullptr, 10));
            if (m_port == 0) {
                m_error = "azurite-blob named no port: " + text;
                stop();
                return false;
            }
            break;
        }
        if (ended())
            return false;
        if (std::chrono::steady_clock::now() > deadline) {
            m_error = "azurite-blob did not listen within 3 minutes";
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string failure;
    const w32::testing::ScopedEnv trust("SSL_CERT_FILE", ca.caFile);
    for (;;) {
        try {
            // A container nobody makes: the answer is "not found", over TLS
            // with the test CA and the account's key.
            azure::storage::cloud_storage_account::parse(connectionString())
                .create_cloud_blob_client()
                .get_container_reference("readiness")
                .exists();
            simpeer::tell_listening(m_pid);
            return true;
        } catch (const azure::storage::storage_exception& e) {
            if (e.http_status() != 0) {
                // An answer, but a refusal of the test's own account.
                m_error = std::string("azurite-blob refused the test account: ") + e.what();
                stop();
                return false;
            }
            failure = e.what();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (ended())
            return false;
        if (std::chrono::steady_clock::now() > deadline) {
            m_error = "azurite-blob did not answer within 3 minutes: " + failure;
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void AzuritePeer::stop()
{
    if (m_pid > 0) {
        kill(-m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    m_port = 0;
    m_dir.reset();
}

std::string ForgeSasSignature(const std::string& sas)
{
    const auto at = sas.find("sig=");
    if (at == std::string::npos)
        return sas + "&sig=" + std::string(43, 'A') + "%3D";
    const auto begin = at + 4, end = sas.find('&', begin);
    // 32 zero bytes in base64, percent-encoded.
    return sas.substr(0, begin) + std::string(43, 'A') + "%3D" +
           (end == std::string::npos ? std::string() : sas.substr(end));
}

} // namespace azuritetest
