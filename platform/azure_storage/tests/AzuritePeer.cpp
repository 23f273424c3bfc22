#include "AzuritePeer.h"

#include "httpfake/server.h"

#include <w32/testing.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::random_device random;
    m_key.clear();
    for (int i = 0; i < 43; ++i)
        m_key += digits[random() % 64];
    m_key.back() = 'A'; // 32 bytes exactly: the last digit's low bits are zero
    m_key += "=";
    m_dir = std::make_unique<w32::testing::TempDir>("azurite");
    const std::string store = m_dir->root().string();
    m_port = w32::testing::freeLoopbackPort();
    const std::string port = std::to_string(m_port);
    const std::string accounts = m_account + ":" + m_key;
    m_pid = fork();
    if (m_pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        setenv("AZURITE_ACCOUNTS", accounts.c_str(), 1);
        execl(program.c_str(), program.c_str(), "--blobHost", "127.0.0.1", "--blobPort", port.c_str(), "--location",
              store.c_str(), "--cert", ca.certFile.c_str(), "--key", ca.keyFile.c_str(), "--disableTelemetry",
              "--silent", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 600; ++i) {
        if (w32::testing::acceptsOnLoopback(m_port))
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "azurite-blob ended before it listened";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_error = "azurite-blob did not listen within 60 s";
    stop();
    return false;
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
