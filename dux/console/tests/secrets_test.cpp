// Secrets given to the console: a password on the command line (a form the
// callers rely on) is blanked in the process's argument vector once read,
// with a line on standard error about the ways that keep it out of the
// process list; a rejected item of a job file or of the command line is
// named by its key and line, never shown with its value.
#include "dux/console/Console.h"
#include "dux/console/tests/RunProgram.h"
#include "dux/texts/TextCodec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace console_test;

namespace {

const std::string kSecret = "Pw-0f-The-Host";

// A host that takes the console's connection and never answers it.
class SilentHost {
public:
    SilentHost()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), size) == 0 && listen(m_listener, 4) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentHost()
    {
        if (m_connection >= 0)
            close(m_connection);
        close(m_listener);
    }
    int Port() const { return m_port; }
    // Waits until the program connects (true), or ends without connecting.
    bool AwaitConnection(pid_t program)
    {
        for (;;) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                m_connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                return m_connection >= 0;
            }
            siginfo_t info{};
            if (waitid(P_PID, id_t(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == program)
                return false;
        }
    }
    void Hangup()
    {
        close(m_connection);
        m_connection = -1;
    }

private:
    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
};

std::string Notice(const std::string& key)
{
    return dux_formats::WideToUtf8(CommandLineSecretNotice(dux_formats::Utf8ToWide(key)));
}

TEST(ConsoleSecrets, APasswordOnTheCommandLineLeavesTheProcessList)
{
    SilentHost host;
    ASSERT_NE(host.Port(), 0);
    TempDir dir;
    pid_t pid =
        StartConsoleProgram({"convert", "in_host_type=esx", "in_host_address=127.0.0.1:" + std::to_string(host.Port()),
                             "in_host_username=admin", "in_host_password=" + kSecret, "in_file_name=[ds] vm/vm.vmdk",
                             "out_file_name=out.vhd", "out_file_type=ft_vhd_growable"},
                            dir);
    ASSERT_TRUE(host.AwaitConnection(pid)) << ReadText(dir.Path(".stdout"));
    // The program is talking to its host: the value it was given has been read.
    std::string cmdline = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline.find(kSecret), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("Pw-0f"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(std::string("in_host_password=\0", 18)), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(std::string("in_host_username=admin\0", 23)), std::string::npos) << cmdline;
    host.Hangup();
    RunResult run = FinishConsoleProgram(pid, dir);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.err.find(Notice("in_host_password")), 0u) << run.err;
    EXPECT_NE(Notice("in_host_password").find("DUX_IN_HOST_PASSWORD, a job file (-c) or the prompt"),
              std::string::npos);
    EXPECT_EQ(run.log.find(kSecret), std::string::npos);
    EXPECT_EQ(run.out.find(kSecret), std::string::npos);
}

// A rejected item is named by its key (and, in a job file, by its line): a
// misspelt password key would otherwise print the password.
TEST(ConsoleSecrets, RejectedItemsAreNamedWithoutTheirValues)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::string job; // empty: items on the command line
        std::vector<std::string> items; // the command line after "convert"
        std::string line; // the first line printed
        bool passwordKey; // the key looks like a password's: its value is never logged
    };
    const Case cases[] = {
        {"misspelt password key in a job file",
         "in_file_name=a.img\nin_host_pasword=" + kSecret + "\nout_file_name=b.vhd\n",
         {},
         "Invalid parameter. in_host_pasword (bad.cfg, line 2)",
         true},
        {"misspelt key in a job file",
         "out_file_nam=" + kSecret + "\n",
         {},
         "Invalid parameter. out_file_nam (bad.cfg, line 1)",
         false},
        {"misspelt password key on the command line",
         "",
         {"in_file_name=a.img", "out_host_pasword=" + kSecret},
         "Invalid parameter. out_host_pasword",
         true},
        {"misspelt key on the command line", "", {"in_fle_name=" + kSecret}, "Invalid parameter. in_fle_name", false},
    };
    for (const auto& c : cases) {
        RunResult run;
        if (!c.job.empty()) {
            WriteText(dir.Path("bad.cfg"), c.job);
            run = RunConsoleProgram({"-c", "bad.cfg"}, dir);
        } else {
            std::vector<std::string> args = {"convert"};
            args.insert(args.end(), c.items.begin(), c.items.end());
            run = RunConsoleProgram(args, dir);
        }
        EXPECT_EQ(run.exitCode, 255) << c.what;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.line) << c.what;
        EXPECT_EQ(run.out.find(kSecret), std::string::npos) << c.what << ": " << run.out;
        if (c.passwordKey) {
            EXPECT_EQ(run.log.find(kSecret), std::string::npos) << c.what << ": " << run.log;
        }
    }
}

// What the console prints keeps its line ends, carriage returns and tabs;
// a terminal's controls in a host's text are shown escaped.
TEST(ConsoleSecrets, TerminalControlsInPrintedTextAreEscaped)
{
    TempDir dir;
    FILE* out = std::fopen(dir.Path("out").c_str(), "w+");
    ASSERT_NE(out, nullptr);
    SetConsoleStreams(out, out);
    ConsoleOut(L"\x1b]0;owned\x07vm\x1b[2J\x9b"
               L"1\tdisk\r50 %\n");
    ConsoleErr(L"\x08\x7f\n");
    SetConsoleStreams(nullptr, nullptr);
    std::fclose(out);
    EXPECT_EQ(ReadText(dir.Path("out")), "\\x1b]0;owned\\x07vm\\x1b[2J\\x9b1\tdisk\r50 %\n\\x08\\x7f\n");
}

} // namespace
