// The Proxmox client's disk-file operations against a real OpenSSH server,
// with the node's address from the simulated node's hosts text.
#include "dux/platforms/WrapperProxmox.h"

#include "dux/platforms/tests/ProxmoxTestbed.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "httpfake/raw.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <arpa/inet.h>
#include <libssh2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <regex>
#include <sstream>
#include <sys/stat.h>

using Proxmox::WrapperProxmox;
using sshd_peer::Auth;
using sshd_peer::Sshd;
using VMConverter::testing::LogCapture;

#define PVE "Proxmox::WrapperProxmox::WrapperProxmoxImpl::"

namespace {

class ProxmoxSsh : public ::testing::Test {
protected:
    void Start(Auth auth, const std::string& knownHosts = "")
    {
        ASSERT_TRUE(sshd.Start(auth));
        proxmox_testbed::UsePeerAccount(sim, sshd);
        ASSERT_TRUE(sim.start());
        Proxmox::ClientSettings s = proxmox_testbed::Settings(sim, nullptr, &sshd);
        if (!knownHosts.empty())
            s.ssh.knownHostsPath = knownHosts;
        client.CreateWrapperProxmoxImpl(s);
        ASSERT_TRUE(
            impl().Connect(L"127.0.0.1", VMConverter::FromUtf8(sshd.user()), VMConverter::FromUtf8(sshd.password())));
        ASSERT_EQ(client.GetNodes().at(0).address, L"127.0.0.1");
    }
    void SetUp() override
    {
        if (!Sshd::Skip().empty())
            GTEST_SKIP() << Sshd::Skip();
    }
    WrapperProxmox::WrapperProxmoxImpl& impl() { return *client.Impl(); }
    std::wstring File(const std::string& name) { return VMConverter::FromUtf8(sshd.home() + "/images/" + name); }

    Sshd sshd;
    proxmoxsim::ProxmoxSim sim;
    WrapperProxmox client;
    LogCapture log;
};

TEST_F(ProxmoxSsh, OpensCreatesWritesInPiecesReadsAndRescans)
{
    Start(Auth::Password);
    EXPECT_FALSE(impl().ConnectSSH(File("disk.raw"), L"pve1", true, false));
    EXPECT_TRUE(log.HasPart("ERROR: " PVE "ConnectSSH: sftp_open failed host=127.0.0.1 user=" + sshd.user()));
    EXPECT_FALSE(impl().HasSession());

    ASSERT_TRUE(impl().ConnectSSH(File("disk.raw"), L"pve1", false, false));
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 3);
    EXPECT_EQ(impl().Write(data.data(), int32_t(data.size()), 0), 70000);
    uint64_t size = 0;
    ASSERT_TRUE(impl().GetFileSizeViaSSH(impl().sftp, impl().openFilePath, size));
    EXPECT_EQ(size, 70000u);
    std::string tail(4096, 'x');
    EXPECT_EQ(impl().Read(tail.data(), 4096, 69000), 1000);
    EXPECT_EQ(tail.substr(0, 1000), data.substr(69000));
    std::string back(70000, '\0');
    EXPECT_EQ(impl().Read(back.data(), 70000, 0), 70000);
    EXPECT_EQ(back, data);
    struct stat st { };
    ASSERT_EQ(stat((sshd.home() + "/images/disk.raw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // One request of 70000 bytes at its offset: requests are as large as the
    // server allows (OpenSSH takes 255 KiB).
    std::string sftpLog = sshd.SftpLog();
    std::regex write(R"(write "[^"]*" \(handle \d+\) off (\d+) len (\d+))");
    std::vector<std::string> pieces;
    for (std::sregex_iterator it(sftpLog.begin(), sftpLog.end(), write), end; it != end; ++it)
        pieces.push_back((*it)[1].str() + "+" + (*it)[2].str());
    EXPECT_EQ(pieces, (std::vector<std::string>{"0+70000"}));

    EXPECT_TRUE(impl().RescanVM(L"105"));
    EXPECT_FALSE(impl().RescanVM(L""));
    EXPECT_FALSE(impl().RescanVM(L"10 5"));
    EXPECT_FALSE(impl().RescanVM(L"105; rm -rf /"));
    EXPECT_EQ(sshd.QmCalls(), "rescan --vmid 105\n");

    // Keep-existing reopens with the content; a new target is emptied.
    ASSERT_TRUE(impl().ConnectSSH(File("disk.raw"), L"pve1", false, true));
    ASSERT_TRUE(impl().GetFileSizeViaSSH(impl().sftp, impl().openFilePath, size));
    EXPECT_EQ(size, 70000u);
    ASSERT_TRUE(impl().ConnectSSH(File("disk.raw"), L"pve1", false, false));
    ASSERT_TRUE(impl().GetFileSizeViaSSH(impl().sftp, impl().openFilePath, size));
    EXPECT_EQ(size, 0u);
    impl().CloseSSH("Normal shutdown");
    impl().CloseSSH("Normal shutdown");
    EXPECT_FALSE(impl().HasSession());
    EXPECT_EQ(impl().Write(data.data(), 10, 0), -1);
}

// Writes are answered after Write returns: a write the node refuses fails
// the next Write or Drain, closes the session, and keeps every later write of
// the file failing, also after a reconnect that keeps the content (the lost
// data may be that of an earlier call). A new, emptied file starts clean.
TEST_F(ProxmoxSsh, ARefusedWriteFailsLaterCallsUntilTheFileIsMadeAgain)
{
    Start(Auth::Password);
    ASSERT_TRUE(impl().ConnectSSH(File("lost.raw"), L"pve1", false, false));
    ASSERT_TRUE(impl().Drain());
    // Opened for reading only: the server refuses the write.
    ASSERT_TRUE(impl().ConnectSSH(File("lost.raw"), L"pve1", true, false));
    std::string data(4096, 'd');
    EXPECT_EQ(impl().Write(data.data(), 4096, 0), 4096);
    EXPECT_FALSE(impl().Drain());
    EXPECT_TRUE(log.Has("ERROR: " PVE "Write: Failed to write to remote file"));
    EXPECT_FALSE(impl().HasSession());
    ASSERT_TRUE(impl().ConnectSSH(File("lost.raw"), L"pve1", false, true));
    EXPECT_EQ(impl().Write(data.data(), 4096, 0), -1);
    EXPECT_FALSE(impl().Drain());
    ASSERT_TRUE(impl().ConnectSSH(File("lost.raw"), L"pve1", false, false));
    EXPECT_EQ(impl().Write(data.data(), 4096, 0), 4096);
    EXPECT_TRUE(impl().Drain());
    EXPECT_TRUE(impl().SetFileSize(1 << 20));
    uint64_t size = 0;
    ASSERT_TRUE(impl().GetFileSizeViaSSH(impl().sftp, impl().openFilePath, size));
    EXPECT_EQ(size, uint64_t(1 << 20));
    EXPECT_TRUE(impl().IsRegularFile());
}

// A file opened for writing goes out on two connections, every other stripe
// of it on the second one; where the second cannot log on, the first takes
// every write. Either way each byte's writes land in the order they were
// made: rewrites of the same bytes, writes across the stripes' edges.
TEST_F(ProxmoxSsh, AWrittenFileHasEachBytesLastWriteOnOneConnectionOrTwo)
{
    Start(Auth::Password);
    constexpr uint64_t kStripe = WrapperProxmox::WrapperProxmoxImpl::kLaneStripe;
    struct Case {
        const char* name;
        bool secondLogsOn;
    } cases[] = {{"two connections", true}, {"the second one cannot log on", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.secondLogsOn) {
            dux_ssh::SshSettings closed = impl().settings.ssh;
            closed.port = w32::testing::freeLoopbackPort();
            impl().laneSettings = closed;
        }
        const std::string name = std::string("lanes-") + (c.secondLogsOn ? "2" : "1") + ".raw";
        ASSERT_TRUE(impl().ConnectSSH(File(name), L"pve1", false, false));
        EXPECT_EQ(impl().lane.IsOpen(), c.secondLogsOn);
        EXPECT_EQ(log.HasPart("INFO: " PVE "ConnectSSH: " + VMConverter::ToUtf8(File(name)) +
                              " is written on one connection: "),
                  !c.secondLogsOn);
        // (offset, length): the whole first stripes, rewrites inside the
        // second one, writes across the edges of stripes 0/1, 1/2 and 3/4,
        // one byte on each side of an edge, and a tail stripe written last.
        const std::vector<std::pair<uint64_t, uint64_t>> writes = {
            {0, 3 * kStripe + kStripe / 2},
            {kStripe + 100, 5000},
            {kStripe + 100, 70000},
            {kStripe - 10, 20},
            {kStripe + kStripe / 2, kStripe},
            {2 * kStripe - 1, 2},
            {kStripe + 4000, 10},
            {4 * kStripe - 300000, 600000},
            {5 * kStripe + 7, 65536},
            {kStripe + 100, 3},
        };
        std::string model;
        for (size_t i = 0; i < writes.size(); ++i) {
            const auto [at, length] = writes[i];
            std::string bytes(length, '\0');
            for (size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = char('a' + (i * 7 + k) % 26);
            if (model.size() < at + length)
                model.resize(at + length, '\0');
            model.replace(at, length, bytes);
            ASSERT_EQ(impl().Write(bytes.data(), int32_t(length), at), int32_t(length)) << i;
        }
        // A read waits for the second connection's writes.
        std::string back(model.size(), '\0');
        ASSERT_EQ(impl().Read(back.data(), int32_t(back.size()), 0), int32_t(back.size()));
        EXPECT_TRUE(back == model);
        ASSERT_TRUE(impl().Drain());
        impl().CloseSSH("Normal shutdown");
        EXPECT_TRUE(w32::testing::readFile(sshd.home() + "/images/" + name) == model);
        impl().laneSettings.reset();
    }
    // Two openings of each file for the two connections, one for the other.
    const std::string sftpLog = sshd.SftpLog();
    auto opens = [&](const std::string& name) {
        size_t n = 0;
        for (size_t at = 0;
             (at = sftpLog.find("open \"" + sshd.home() + "/images/" + name + "\"", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(opens("lanes-2.raw"), 2u) << sftpLog.substr(0, 2000);
    EXPECT_EQ(opens("lanes-1.raw"), 1u);
}

// The second connection's failure is the file's: the write or the drain
// that meets it fails with its reason, and the file's later writes fail as
// for a write the first connection lost.
TEST_F(ProxmoxSsh, TheSecondConnectionsFailureFailsTheFileWithItsReason)
{
    Start(Auth::Password);
    constexpr uint64_t kStripe = WrapperProxmox::WrapperProxmoxImpl::kLaneStripe;
    struct Case {
        const char* name;
        uint64_t offset; // of the write after the failure
        bool writeFails; // the write meets it, else the drain after it
    } cases[] = {{"a write on the second connection", kStripe, true},
                 {"a write on the first, then the drain", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(impl().ConnectSSH(File("lane-lost.raw"), L"pve1", false, false));
        ASSERT_TRUE(impl().lane.IsOpen());
        std::string data(2 * kStripe, 'd');
        ASSERT_EQ(impl().Write(data.data(), int32_t(data.size()), 0), int32_t(data.size()));
        impl().lane.Abort();
        const int32_t wrote = impl().Write(data.data(), 4096, c.offset);
        EXPECT_EQ(wrote, c.writeFails ? -1 : 4096);
        EXPECT_FALSE(impl().Drain());
        EXPECT_EQ(impl().sshFailure,
                  "SFTP write of " + impl().openFilePath + " failed: the second connection was ended");
        EXPECT_FALSE(impl().HasSession());
        ASSERT_TRUE(impl().ConnectSSH(File("lane-lost.raw"), L"pve1", false, true));
        EXPECT_EQ(impl().Write(data.data(), 4096, 0), -1);
    }
    ASSERT_TRUE(impl().ConnectSSH(File("lane-lost.raw"), L"pve1", false, false));
    std::string data(2 * kStripe, 'e');
    EXPECT_EQ(impl().Write(data.data(), int32_t(data.size()), 0), int32_t(data.size()));
    EXPECT_TRUE(impl().Drain());
}

// A file the server may not make: the reason holds the server's words.
TEST_F(ProxmoxSsh, ARefusedOpenSaysWhatTheServerSaid)
{
    Start(Auth::Password);
    EXPECT_FALSE(impl().ConnectSSH(L"/sys/not-a-volume.raw", L"pve1", false, false));
    EXPECT_EQ(impl().sshFailure.rfind("SFTP refused to open /sys/not-a-volume.raw: open: permission denied", 0), 0u)
        << impl().sshFailure;
}

TEST_F(ProxmoxSsh, KeyboardInteractiveLogsInWithThePassword)
{
    Start(Auth::KeyboardInteractive);
    EXPECT_TRUE(impl().ConnectSSH(File("k.raw"), L"pve1", false, false));
}

TEST_F(ProxmoxSsh, UnknownHostKeysAndPublicKeyOnlyServersAreRefused)
{
    Start(Auth::PublicKeyOnly);
    EXPECT_FALSE(impl().ConnectSSH(File("k.raw"), L"pve1", false, false));
    EXPECT_TRUE(log.HasPart("ERROR: " PVE "ConnectSSH: Auth failed: "));
    EXPECT_FALSE(impl().HasSession());
}

TEST_F(ProxmoxSsh, AChangedHostKeyIsRefused)
{
    Start(Auth::Password, "/nonexistent-known-hosts");
    EXPECT_FALSE(impl().ConnectSSH(File("k.raw"), L"pve1", false, false));
    EXPECT_TRUE(log.Has("ERROR: " PVE "ConnectSSH: Host key of 127.0.0.1 is unknown or has changed"));
    EXPECT_FALSE(impl().HasSession());
}

// A node whose SSH server stops answering in the middle of a write (a relay
// that stops passing bytes on either way, taking and dropping ours, or one
// that stops taking ours at all, so that the socket fills): the write fails
// after one session time-out, and closing the session waits for no further one.
TEST_F(ProxmoxSsh, AFrozenPeerEndsTheSessionAfterOneTimeOut)
{
    Start(Auth::Password);
    for (const bool takesBytes : {true, false}) {
        SCOPED_TRACE(takesBytes ? "the relay drops our bytes" : "the relay stops taking our bytes");
        std::atomic<bool> frozen{false};
        const uint16_t upstreamPort = sshd.port();
        httpfake::RawServer relay(
            [&](httpfake::RawConnection& c) {
                int up = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in at{};
                at.sin_family = AF_INET;
                at.sin_port = htons(upstreamPort);
                at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(up, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                    ::close(up);
                    return;
                }
                std::atomic<bool> done{false};
                std::thread back([&] {
                    char buffer[16384];
                    while (!done) {
                        pollfd p{up, POLLIN, 0};
                        if (poll(&p, 1, 50) <= 0)
                            continue;
                        long n = ::recv(up, buffer, sizeof buffer, 0);
                        if (n <= 0 || (!frozen && !c.write(std::string(buffer, size_t(n)))))
                            break;
                    }
                });
                std::string in;
                while (c.readSome(&in)) {
                    if (!frozen && !in.empty() && ::send(up, in.data(), in.size(), MSG_NOSIGNAL) != long(in.size()))
                        break;
                    in.clear();
                    if (frozen && !takesBytes) {
                        while (c.pause(std::chrono::milliseconds(50))) { }
                        break;
                    }
                }
                done = true;
                back.join();
                ::close(up);
            },
            false);
        ASSERT_TRUE(relay.start());
        // The server's key, listed for the relay's port.
        std::string keys = w32::testing::readFile(sshd.knownHosts());
        const std::string from = "]:" + std::to_string(upstreamPort), to = "]:" + std::to_string(relay.port());
        for (size_t at; (at = keys.find(from)) != std::string::npos;)
            keys.replace(at, from.size(), to);
        const std::string relayKnownHosts = sshd.home() + "/../relay_known_hosts";
        std::ofstream(relayKnownHosts) << keys;

        Proxmox::ClientSettings s = proxmox_testbed::Settings(sim, nullptr, &sshd);
        s.ssh.port = relay.port();
        s.ssh.knownHostsPath = relayKnownHosts;
        // The log-on gets the time a loaded sshd needs; the frozen peer then
        // meets a session time-out of 2 s.
        constexpr long kFrozenMs = 2000;
        s.ssh.timeoutMs = sshd_peer::kLoadedPeerMs;
        client.CreateWrapperProxmoxImpl(s);
        ASSERT_TRUE(
            impl().Connect(L"127.0.0.1", VMConverter::FromUtf8(sshd.user()), VMConverter::FromUtf8(sshd.password())));
        ASSERT_TRUE(impl().ConnectSSH(File("frozen.raw"), L"pve1", false, false));
        // More than the sockets between us and a relay that stops taking bytes hold.
        std::string data(64 << 20, 'x');
        ASSERT_EQ(impl().Write(data.data(), 1 << 20, 0), 1 << 20);

        libssh2_session_set_timeout(impl().ssh.session(), kFrozenMs);
        if (impl().lane.IsOpen())
            libssh2_session_set_timeout(impl().lane.Session(), kFrozenMs);
        frozen = true;
        EXPECT_EQ(impl().Write(data.data(), int32_t(data.size()), 0), -1);
        // The write ended by the session's time-out (waiting for answers, or for
        // room to send): either the session is gone with it, or the close shuts
        // the socket first and each of its calls fails at once. One time-out,
        // not one for each call of the close.
        const bool ended = !impl().ssh.IsOpen();
        const int last = ended ? 0 : libssh2_session_last_errno(impl().ssh.session());
        EXPECT_TRUE(ended || last == LIBSSH2_ERROR_TIMEOUT || last == LIBSSH2_ERROR_SOCKET_TIMEOUT ||
                    last == LIBSSH2_ERROR_SOCKET_SEND)
            << last;
        impl().CloseSSH("Normal shutdown");
        EXPECT_FALSE(impl().HasSession());
        EXPECT_TRUE(log.Has("ERROR: " PVE "Write: Failed to write to remote file"));
        relay.stop();
    }
}

// The node's qm rescan, run over SSH as the converter runs it: each volume of
// the VM named takes its file's size (a QCOW2 file's virtual size) in the
// VM's configuration and the storage content; the node does not follow the
// files by itself, and another VM's volumes stay as they were.
TEST_F(ProxmoxSsh, QmRescanGivesEachVolumeTheSizeOfItsFile)
{
    struct Case {
        std::string slot, file, format;
        uint64_t bytes; // the disk's size in its file
        std::string size; // "size=" after the rescan
    };
    const std::vector<Case> cases = {
        {"scsi0", "vm-300-disk-0.raw", "raw", (1u << 20) + 512, "1049088"},
        {"scsi1", "vm-300-disk-1.qcow2", "qcow2", (16u << 20) + 3 * 512, "16778752"},
        {"sata2", "vm-300-disk-2.qcow2", "qcow2", (8u << 20) + 4096, "8196K"},
        {"virtio3", "vm-300-disk-3.raw", "raw", 3u << 20, "3M"},
    };
    ASSERT_TRUE(sshd.Start(Auth::Password));
    proxmox_testbed::UsePeerAccount(sim, sshd);
    const std::string images = sshd.home() + "/images/";
    for (const Case& c : cases) {
        std::ofstream out(images + c.file, std::ios::binary);
        if (c.format == "raw") {
            out << std::string(c.bytes, 'r');
            continue;
        }
        // A QCOW2 header: magic, version 3, no backing file, 64 KiB clusters,
        // the virtual size; the clusters themselves do not matter here.
        std::string header(32, '\0');
        header.replace(0, 4, "QFI\xfb");
        header[7] = 3;
        header[23] = 16;
        for (int i = 0; i < 8; ++i)
            header[size_t(31 - i)] = char((c.bytes >> (8 * i)) & 0xff);
        out << header;
    }
    std::ofstream(images + "vm-301-disk-0.raw", std::ios::binary) << std::string(4096, 'o');
    sim.with([&](proxmoxsim::Model& m) {
        m.qmCalls = sshd.home() + "/qm.calls";
        m.storages.push_back({"local", "pve1", uint64_t(100) << 30, false, {}});
        proxmoxsim::Vm vm;
        vm.vmid = 300;
        vm.name = "odd";
        vm.node = "pve1";
        for (const Case& c : cases) {
            const std::string volid = "local:300/" + c.file;
            m.storages[0].content.push_back({volid, c.format, "images", 300, uint64_t(1) << 30, images + c.file});
            vm.config[c.slot] = volid + ",size=1G,discard=on";
        }
        vm.config["boot"] = "order=scsi0";
        m.vms.push_back(vm);
        vm.vmid = 301;
        vm.config = {{"scsi0", "local:301/vm-301-disk-0.raw,size=1G"}};
        m.storages[0].content.push_back(
            {"local:301/vm-301-disk-0.raw", "raw", "images", 301, uint64_t(1) << 30, images + "vm-301-disk-0.raw"});
        m.vms.push_back(vm);
        return 0;
    });
    ASSERT_TRUE(sim.start());
    Proxmox::ClientSettings s = proxmox_testbed::Settings(sim, nullptr, &sshd);
    client.CreateWrapperProxmoxImpl(s);
    ASSERT_TRUE(
        impl().Connect(L"127.0.0.1", VMConverter::FromUtf8(sshd.user()), VMConverter::FromUtf8(sshd.password())));
    auto config = [&](int vmid) {
        auto reply = impl().Request("GET", "/api2/json/nodes/pve1/qemu/" + std::to_string(vmid) + "/config",
                                    WrapperProxmox::WrapperProxmoxImpl::AllFour);
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return nlohmann::json::parse(reply.body, nullptr, false)["data"];
    };
    auto contentSizes = [&] {
        auto reply = impl().Request("GET", "/api2/json/nodes/pve1/storage/local/content",
                                    WrapperProxmox::WrapperProxmoxImpl::AllFour);
        EXPECT_EQ(reply.status, 200u) << reply.body;
        const auto listing = nlohmann::json::parse(reply.body, nullptr, false);
        std::map<std::string, uint64_t> sizes;
        for (const auto& item : listing["data"])
            sizes[item["volid"].get<std::string>()] = item["size"].get<uint64_t>();
        return sizes;
    };
    for (const Case& c : cases)
        EXPECT_EQ(config(300)[c.slot], "local:300/" + c.file + ",size=1G,discard=on") << "before the rescan";

    // Over the session of a disk file, as the converter rescans.
    ASSERT_TRUE(impl().ConnectSSH(File("vm-300-disk-0.raw"), L"pve1", true, true));
    ASSERT_TRUE(impl().RescanVM(L"300"));
    impl().CloseSSH("Normal shutdown");
    EXPECT_EQ(sshd.QmCalls(), "rescan --vmid 300\n");
    const auto after = config(300);
    const auto sizes = contentSizes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(after[c.slot], "local:300/" + c.file + ",size=" + c.size + ",discard=on");
        EXPECT_EQ(sizes.at("local:300/" + c.file), c.bytes);
    }
    EXPECT_EQ(after["boot"], "order=scsi0");
    EXPECT_EQ(config(301)["scsi0"], "local:301/vm-301-disk-0.raw,size=1G");
    EXPECT_EQ(sizes.at("local:301/vm-301-disk-0.raw"), uint64_t(1) << 30);
}

} // namespace
