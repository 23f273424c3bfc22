// The SSH helper against a real OpenSSH server: host-key check, password and
// keyboard-interactive login, refusal of a public-key-only server, commands.
#include "dux/platforms/SshSession.h"
#include "SshdPeer.h"

#include <gtest/gtest.h>

using dux_ssh::SshSession;
using dux_ssh::SshSettings;
using dux_ssh::Step;
using sshd_peer::Auth;
using sshd_peer::Sshd;

namespace {

SshSettings SettingsFor(const Sshd& sshd, const std::string& knownHosts) {
    SshSettings s;
    s.port = sshd.port();
    s.knownHostsPath = knownHosts;
    s.timeoutMs = 10000;
    s.settleMs = 0;
    return s;
}

}  // namespace

TEST(SshPrompts, OnlyOneHiddenPromptIsAnswered) {
    const bool hidden[] = {false}, shown[] = {true}, two[] = {false, false};
    EXPECT_TRUE(dux_ssh::AnswersPrompts(1, hidden));
    EXPECT_FALSE(dux_ssh::AnswersPrompts(1, shown));
    EXPECT_FALSE(dux_ssh::AnswersPrompts(2, two));
    EXPECT_FALSE(dux_ssh::AnswersPrompts(0, hidden));
}

TEST(SshSessionPeer, LogsInByPasswordAndKeyboardInteractiveAndRunsCommands) {
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    for (Auth auth : {Auth::Password, Auth::KeyboardInteractive}) {
        Sshd sshd;
        ASSERT_TRUE(sshd.Start(auth));
        SshSession session;
        auto r = session.Connect("127.0.0.1", sshd.user(), sshd.password(), SettingsFor(sshd, sshd.knownHosts()));
        ASSERT_EQ(r.step, Step::Ok) << r.message;
        EXPECT_TRUE(session.IsOpen());
        std::string out;
        int status = -1;
        ASSERT_EQ(session.Exec("qm rescan --vmid 7", &out, &status), SshSession::ExecResult::Ran);
        EXPECT_EQ(out, "rescanned\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(sshd.QmCalls(), "rescan --vmid 7\n");
        ASSERT_EQ(session.Exec("exit 3", nullptr, &status), SshSession::ExecResult::Ran);
        EXPECT_EQ(status, 3);
        session.Disconnect("Normal shutdown");
        session.Disconnect("Normal shutdown");
        EXPECT_FALSE(session.IsOpen());
    }
}

TEST(SshSessionPeer, RefusesUnknownHostKeysWrongPasswordsAndKeyOnlyServers) {
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    Sshd sshd;
    ASSERT_TRUE(sshd.Start(Auth::Password));
    SshSession session;
    EXPECT_EQ(session.Connect("127.0.0.1", sshd.user(), sshd.password(), SettingsFor(sshd, sshd.otherKnownHosts())).step,
              Step::HostKeyRejected);
    EXPECT_EQ(session.Connect("127.0.0.1", sshd.user(), sshd.password(), SettingsFor(sshd, sshd.home() + "/none")).step,
              Step::HostKeyRejected);
    EXPECT_EQ(session.Connect("127.0.0.1", sshd.user(), "wrong", SettingsFor(sshd, sshd.knownHosts())).step,
              Step::AuthFailed);
    EXPECT_FALSE(session.IsOpen());
    sshd.Stop();

    Sshd keyOnly;
    ASSERT_TRUE(keyOnly.Start(Auth::PublicKeyOnly));
    auto r = session.Connect("127.0.0.1", keyOnly.user(), keyOnly.password(), SettingsFor(keyOnly, keyOnly.knownHosts()));
    EXPECT_EQ(r.step, Step::AuthFailed);
    EXPECT_FALSE(session.IsOpen());
}

TEST(SshSessionPeer, ClosedPortFailsTheConnect) {
    SshSettings s;
    s.port = 1;  // nothing listens there
    s.settleMs = 0;
    SshSession session;
    auto r = session.Connect("127.0.0.1", "u", "p", s);
    EXPECT_EQ(r.step, Step::ConnectFailed);
    EXPECT_EQ(session.Connect("no-such-host.invalid", "u", "p", s).step, Step::DnsFailed);
}
