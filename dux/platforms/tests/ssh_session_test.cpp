// The SSH helper against a real OpenSSH server: host-key check, password and
// keyboard-interactive login, refusal of a public-key-only server, commands,
// and the pipelined SFTP file.
#include "dux/platforms/SshSession.h"
#include "dux/platforms/SftpFile.h"
#include "dux/platforms/tests/SshdPeer.h"

#include <gtest/gtest.h>
#include <libssh2.h>

#include <regex>

using dux_ssh::SshSession;
using dux_ssh::SshSettings;
using dux_ssh::Step;
using sshd_peer::Auth;
using sshd_peer::Sshd;

namespace {

SshSettings SettingsFor(const Sshd& sshd, const std::string& knownHosts)
{
    SshSettings s;
    s.port = sshd.port();
    s.knownHostsPath = knownHosts;
    s.timeoutMs = sshd_peer::kLoadedPeerMs;
    s.settleMs = 0;
    return s;
}

} // namespace

TEST(SshPrompts, OnlyOneHiddenPromptIsAnswered)
{
    const bool hidden[] = {false}, shown[] = {true}, two[] = {false, false};
    EXPECT_TRUE(dux_ssh::AnswersPrompts(1, hidden));
    EXPECT_FALSE(dux_ssh::AnswersPrompts(1, shown));
    EXPECT_FALSE(dux_ssh::AnswersPrompts(2, two));
    EXPECT_FALSE(dux_ssh::AnswersPrompts(0, hidden));
}

// The cheaper SHA-2 MAC goes first, the other second, SHA-1 last.
TEST(SshMacs, TheCheaperShaTwoMacIsOfferedFirst)
{
    struct Case {
        double sha256, sha512;
        const char* order;
    } cases[] = {
        {2.0, 1.0, "hmac-sha2-512,hmac-sha2-256,hmac-sha1"}, // no SHA-256 instructions, 64-bit words
        {1.0, 2.0, "hmac-sha2-256,hmac-sha2-512,hmac-sha1"}, // SHA-256 instructions
        {1.0, 1.0, "hmac-sha2-256,hmac-sha2-512,hmac-sha1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dux_ssh::MacOrder(c.sha256, c.sha512), c.order) << c.sha256 << " " << c.sha512;
    const std::string& here = dux_ssh::MacMethods();
    EXPECT_TRUE(here == cases[0].order || here == cases[1].order) << here;
}

TEST(SshSessionPeer, LogsInByPasswordAndKeyboardInteractiveAndRunsCommands)
{
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    for (Auth auth : {Auth::Password, Auth::KeyboardInteractive}) {
        Sshd sshd;
        ASSERT_TRUE(sshd.Start(auth));
        SshSession session;
        auto r = session.Connect("127.0.0.1", sshd.user(), sshd.password(), SettingsFor(sshd, sshd.knownHosts()));
        ASSERT_EQ(r.step, Step::Ok) << r.message;
        EXPECT_TRUE(session.IsOpen());
        // The server offers every SHA-2 MAC: the one this machine prefers is used both ways.
        const std::string first = dux_ssh::MacMethods().substr(0, dux_ssh::MacMethods().find(','));
        EXPECT_STREQ(libssh2_session_methods(session.session(), LIBSSH2_METHOD_MAC_CS), first.c_str());
        EXPECT_STREQ(libssh2_session_methods(session.session(), LIBSSH2_METHOD_MAC_SC), first.c_str());
        std::string out;
        int status = -1;
        ASSERT_EQ(session.Exec("qm rescan --vmid 7", &out, &status), SshSession::ExecResult::Ran);
        EXPECT_EQ(out, "rescanned\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(sshd.QmCalls(), "rescan --vmid 7\n");
        ASSERT_EQ(session.Exec("exit 3", nullptr, &status), SshSession::ExecResult::Ran);
        EXPECT_EQ(status, 3);
        // A command started in two halves, the session used for another in between.
        LIBSSH2_CHANNEL* started = nullptr;
        ASSERT_EQ(session.ExecStart("qm rescan --vmid 8", &started), SshSession::ExecResult::Ran);
        ASSERT_EQ(session.Exec("exit 4", nullptr, &status), SshSession::ExecResult::Ran);
        EXPECT_EQ(status, 4);
        out.clear();
        SshSession::ExecFinish(started, &out, &status);
        EXPECT_EQ(out, "rescanned\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(sshd.QmCalls(), "rescan --vmid 7\nrescan --vmid 8\n");
        session.Disconnect("Normal shutdown");
        session.Disconnect("Normal shutdown");
        EXPECT_FALSE(session.IsOpen());
    }
}

TEST(SshSessionPeer, RefusesUnknownHostKeysWrongPasswordsAndKeyOnlyServers)
{
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    Sshd sshd;
    ASSERT_TRUE(sshd.Start(Auth::Password));
    SshSession session;
    EXPECT_EQ(
        session.Connect("127.0.0.1", sshd.user(), sshd.password(), SettingsFor(sshd, sshd.otherKnownHosts())).step,
        Step::HostKeyRejected);
    EXPECT_EQ(session.Connect("127.0.0.1", sshd.user(), sshd.password(), SettingsFor(sshd, sshd.home() + "/none")).step,
              Step::HostKeyRejected);
    EXPECT_EQ(session.Connect("127.0.0.1", sshd.user(), "wrong", SettingsFor(sshd, sshd.knownHosts())).step,
              Step::AuthFailed);
    EXPECT_FALSE(session.IsOpen());
    sshd.Stop();

    Sshd keyOnly;
    ASSERT_TRUE(keyOnly.Start(Auth::PublicKeyOnly));
    auto r =
        session.Connect("127.0.0.1", keyOnly.user(), keyOnly.password(), SettingsFor(keyOnly, keyOnly.knownHosts()));
    EXPECT_EQ(r.step, Step::AuthFailed);
    EXPECT_FALSE(session.IsOpen());
}

TEST(SshSessionPeer, ClosedPortFailsTheConnect)
{
    SshSettings s;
    s.port = 1; // nothing listens there
    s.settleMs = 0;
    SshSession session;
    auto r = session.Connect("127.0.0.1", "u", "p", s);
    EXPECT_EQ(r.step, Step::ConnectFailed);
    EXPECT_EQ(session.Connect("no-such-host.invalid", "u", "p", s).step, Step::DnsFailed);
}

// A logged-on session to an OpenSSH peer that logs every SFTP request, and a
// file of it opened as a new, empty file.
class SftpFilePeer : public ::testing::Test {
protected:
    using F = dux_ssh::SftpFile;
    void SetUp() override
    {
        if (!Sshd::Skip().empty())
            GTEST_SKIP() << Sshd::Skip();
        ASSERT_TRUE(sshd.Start(Auth::Password));
        ASSERT_EQ(session.Connect("127.0.0.1", sshd.user(), sshd.password(), SettingsFor(sshd, sshd.knownHosts())).step,
                  Step::Ok);
    }
    void OpenNew(const std::string& path)
    {
        ASSERT_EQ(file.Open(session.session(), path, F::kRead | F::kWrite | F::kCreate | F::kTruncate, 0600),
                  F::OpenStep::Ok)
            << file.Error();
    }
    Sshd sshd;
    SshSession session;
    dux_ssh::SftpFile file;
};

// The pipelined SFTP file: large writes go out in pieces at their offsets and
// are answered later; reads ask ahead while they follow one another, and one
// that jumps elsewhere or runs past the end still gets exactly the file's
// bytes. A write the server refuses fails the next call, never silently.
TEST_F(SftpFilePeer, PipelinedWritesAndReadsKeepEveryByteAndEveryFailure)
{
    const std::string path = sshd.home() + "/images/pipe.bin";
    ASSERT_NO_FATAL_FAILURE(OpenNew(path));
    ASSERT_GE(file.WritePiece(), 32768u);

    // 3 MiB + 1000 bytes written from offset 5000 in two calls, the second
    // continuing the first.
    std::string data(3 * 1048576 + 1000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) ^ (i >> 11));
    ASSERT_TRUE(file.Write(data.data(), 1048576, 5000));
    ASSERT_TRUE(file.Write(data.data() + 1048576, data.size() - 1048576, 5000 + 1048576));
    ASSERT_TRUE(file.Drain()) << file.Error();
    F::Attributes attributes;
    ASSERT_TRUE(file.Stat(&attributes));
    EXPECT_TRUE(attributes.hasSize && attributes.regular);
    EXPECT_EQ(attributes.size, 5000 + data.size());

    // The pieces as the server saw them: each at its own offset, none larger
    // than the piece size, covering the data without gaps.
    std::regex write(R"(write "[^"]*" \(handle \d+\) off (\d+) len (\d+))");
    const std::string log = sshd.SftpLog();
    uint64_t next = 5000;
    for (std::sregex_iterator it(log.begin(), log.end(), write), end; it != end; ++it) {
        EXPECT_EQ(std::stoull((*it)[1].str()), next);
        EXPECT_LE(std::stoull((*it)[2].str()), file.WritePiece());
        next += std::stoull((*it)[2].str());
    }
    EXPECT_EQ(next, 5000 + data.size());

    // Sequential reads of odd sizes (read ahead, pieces split across calls),
    // a jump back, a jump forward, a read across the end and one at it.
    const std::string whole = std::string(5000, '\0') + data;
    struct Step {
        uint64_t offset;
        size_t size;
        int64_t expected;
    } steps[] = {{0, 7777, 7777},
                 {7777, 100000, 100000},
                 {107777, 700001, 700001},
                 {807778, 5, 5},
                 {12, 300000, 300000},
                 {2500000, 65536, 65536},
                 {whole.size() - 100, 4096, 100},
                 {whole.size(), 10, 0},
                 {1048576, 2 * 1048576, 2 * 1048576}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.offset);
        std::string got(s.size, 'x');
        ASSERT_EQ(file.Read(got.data(), s.size, s.offset), s.expected) << file.Error();
        EXPECT_TRUE(got.compare(0, size_t(s.expected), whole, size_t(s.offset), size_t(s.expected)) == 0);
    }
    ASSERT_TRUE(file.SetSize(8 << 20));
    ASSERT_TRUE(file.Stat(&attributes));
    EXPECT_EQ(attributes.size, uint64_t(8 << 20));
    file.Close();

    // A file opened for reading only: the server refuses the write; the
    // refusal comes with the next call.
    ASSERT_EQ(file.Open(session.session(), path, F::kRead, 0), F::OpenStep::Ok);
    EXPECT_TRUE(file.Write(data.data(), 1000, 0));
    EXPECT_FALSE(file.Drain());
    EXPECT_NE(file.Status(), F::kOk);
    EXPECT_FALSE(file.Write(data.data(), 10, 0));
    std::string got(10, 'x');
    EXPECT_EQ(file.Read(got.data(), 10, 0), -1);
    file.Close();
    EXPECT_EQ(file.Open(session.session(), sshd.home() + "/images/none", F::kRead, 0), F::OpenStep::OpenRefused);
    EXPECT_EQ(file.Status(), F::kNoSuchFile);
    EXPECT_FALSE(file.IsOpen());
}

// Writes of one chunk each that follow one another fill requests of the piece
// size (a chunk that does not fit whole goes on in the next request); a write
// elsewhere (a table entry) ends the request being joined and goes as its
// own, and the run goes on after it. Every byte lands where it was written.
TEST_F(SftpFilePeer, WritesThatFollowOneAnotherJoinIntoLargerRequests)
{
    ASSERT_NO_FATAL_FAILURE(OpenNew(sshd.home() + "/images/joined.bin"));
    constexpr size_t kChunk = 65536, kChunks = 48, kEntryAt = 10 << 20;
    std::string data(kChunk * kChunks, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 37) ^ (i >> 9));
    const std::string entry = "12345678";
    for (size_t c = 0; c < kChunks; ++c) {
        ASSERT_TRUE(file.Write(data.data() + c * kChunk, kChunk, c * kChunk)) << c;
        if (c == 20) {
            ASSERT_TRUE(file.Write(entry.data(), entry.size(), kEntryAt));
        }
    }
    ASSERT_TRUE(file.Drain()) << file.Error();

    std::regex write(R"(write "[^"]*" \(handle \d+\) off (\d+) len (\d+))");
    const std::string log = sshd.SftpLog();
    size_t requests = 0, covered = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), write), end; it != end; ++it) {
        ++requests;
        const uint64_t length = std::stoull((*it)[2].str());
        EXPECT_LE(length, file.WritePiece());
        if (std::stoull((*it)[1].str()) != kEntryAt)
            covered += length;
    }
    EXPECT_EQ(covered, data.size());
    // Requests of the piece size; the entry's request and the one it cut
    // short come on top.
    EXPECT_LE(requests, (data.size() + file.WritePiece() - 1) / file.WritePiece() + 2) << log;

    std::string got(data.size(), 'x');
    ASSERT_EQ(file.Read(got.data(), got.size(), 0), int64_t(got.size())) << file.Error();
    EXPECT_TRUE(got == data);
    std::string back(entry.size(), 'x');
    ASSERT_EQ(file.Read(back.data(), back.size(), kEntryAt), int64_t(back.size()));
    EXPECT_EQ(back, entry);
    file.Close();
}
