// Reads of a medium that follow each other go out ahead of the one asked
// for: the bytes are those of the medium, nothing is asked for beyond its
// end, and a read the service refuses fails with the service's fault even
// when it went out ahead. The service answers connections side by side: one
// that sends nothing keeps no other waiting.
#include "vboxbridge/OracleWebAPI.h"
#include "vboxweb/service.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

const char* const kLocation = "C:\\VMs\\Src\\a.vdi";
constexpr uint32_t kRead = 65536;
constexpr int kReads = 12;

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string library = (fs::read_symlink("/proc/self/exe").parent_path() / "lib" / "libvboxbridge.so");
        m_module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << dlerror();
        auto get = reinterpret_cast<GetOracleWebAPIHandlerFn>(dlsym(m_module, "GetOracleWebAPIHandler"));
        m_release = reinterpret_cast<ReleaseOracleWebAPIHandlerFn>(dlsym(m_module, "ReleaseOracleWebAPIHandler"));
        ASSERT_TRUE(get && m_release);
        m_service.AddMedium({kLocation, int64_t(kRead) * kReads, {"Standard"}});
        vboxweb::MachineSpec src;
        src.name = "Src";
        src.attachments = {{"HardDisk", kLocation}};
        m_service.AddMachine(src);
    }
    // Starts the service, runs started (given the service's port), then logs
    // on and opens the medium.
    void Open(const std::function<void(uint16_t)>& started = {})
    {
        ASSERT_TRUE(m_service.start(0));
        if (started)
            started(m_service.port());
        std::string bytes(size_t(kRead) * kReads, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 131 + i / kRead);
        std::ofstream(m_service.MediumFile(kLocation), std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));
        m_port = std::make_unique<w32::testing::ScopedEnv>("VBOXBRIDGE_PORT", std::to_string(m_service.port()));
        m_api = reinterpret_cast<GetOracleWebAPIHandlerFn>(dlsym(m_module, "GetOracleWebAPIHandler"))();
        ASSERT_TRUE(m_api->Connect("127.0.0.1", "vbox", "secret")) << m_api->GetLastError();
        ASSERT_TRUE(m_api->OpenDisk("", "", kLocation)) << m_api->GetLastError();
    }
    void TearDown() override
    {
        if (m_api)
            m_release(m_api);
        m_service.stop();
    }
    // The offsets of the reads the service got, in their order.
    std::vector<int64_t> ReadOffsets()
    {
        std::vector<int64_t> offsets;
        for (const auto& call : m_service.Calls())
            if (call.operation == "IMediumIO_read" && !call.args.empty())
                offsets.push_back(std::stoll(call.args[0]));
        return offsets;
    }
    // The text of read n of the medium.
    std::string Read(int n)
    {
        std::string text;
        EXPECT_TRUE(m_api->ReadBuffer(text, kRead, int64_t(n) * kRead)) << m_api->GetLastError();
        return text;
    }

    void* m_module = nullptr;
    ReleaseOracleWebAPIHandlerFn m_release = nullptr;
    vboxweb::Service m_service;
    std::unique_ptr<w32::testing::ScopedEnv> m_port;
    IOracleWebAPI* m_api = nullptr;
};

TEST_F(ReadAhead, AReadOfARunGoesOutBeforeItIsAskedForAndNothingBeyondTheEnd)
{
    Open();
    // Each read on its own (a read between them breaks the run): the texts
    // the reads of a run must give.
    std::vector<std::string> expected;
    for (int n = 0; n < kReads; ++n) {
        std::string text;
        ASSERT_TRUE(m_api->ReadBuffer(text, kRead, int64_t(n) * kRead));
        expected.push_back(text);
        ASSERT_TRUE(m_api->ReadBuffer(text, 4096, 0)); // breaks the run
    }
    m_service.ClearCalls();
    EXPECT_EQ(Read(0), expected[0]);
    EXPECT_EQ(Read(1), expected[1]);
    // The third read went out before it is asked for.
    bool ahead = false;
    for (int wait = 0; wait < 1000 && !ahead; ++wait) {
        for (int64_t offset : ReadOffsets())
            ahead = ahead || offset == 2 * int64_t(kRead);
        if (!ahead)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ahead);
    for (int n = 2; n < kReads; ++n)
        EXPECT_EQ(Read(n), expected[size_t(n)]) << n;
    // Every offset asked for once, none at or beyond the end.
    std::vector<int64_t> offsets = ReadOffsets();
    std::sort(offsets.begin(), offsets.end());
    std::vector<int64_t> each;
    for (int n = 0; n < kReads; ++n)
        each.push_back(int64_t(n) * kRead);
    EXPECT_EQ(offsets, each);
}

TEST_F(ReadAhead, AReadTheServiceRefusesFailsWithItsFaultAlsoWhenItWentOutAhead)
{
    // The ninth read the service gets: one sent ahead (the first two reads
    // are the caller's own, the second goes out with six sent ahead).
    m_service.AddFault({vboxweb::Fault::SoapFault, "IMediumIO_read", 9, "Medium unreadable"});
    Open();
    int failed = -1;
    for (int n = 0; n < kReads && failed < 0; ++n) {
        std::string text;
        if (!m_api->ReadBuffer(text, kRead, int64_t(n) * kRead))
            failed = n;
    }
    EXPECT_GE(failed, 2);
    EXPECT_LT(failed, kReads);
    EXPECT_NE(m_api->GetLastError().find("Medium unreadable"), std::string::npos) << m_api->GetLastError();
}

TEST_F(ReadAhead, AConnectionThatSendsNothingKeepsNoOtherWaiting)
{
    int idle = -1;
    Open([&idle](uint16_t port) {
        idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(idle, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    });
    // The log-on and the open went through beside it; so do the reads of a run.
    for (int n = 0; n < kReads; ++n)
        EXPECT_FALSE(Read(n).empty()) << n;
    // Stop ends the connection that is still open.
    m_service.stop();
    char byte = 0;
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);
    ::close(idle);
}

} // namespace
