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
        // Items typed without their "=": the text after a known key is a
        // value, and an item with no known key is named by its place.
        {"password with a blank for the = in a job file",
         "in_file_name=a.img\nin_host_password " + kSecret + "\n",
         {},
         "Invalid parameter. in_host_password (bad.cfg, line 2)",
         true},
        {"password with a colon for the = in a job file",
         "in_host_password: " + kSecret + "\n",
         {},
         "Invalid parameter. in_host_password (bad.cfg, line 1)",
         true},
        {"a bare value in a job file", "\n" + kSecret + "\n", {}, "Invalid parameter. line 2 of bad.cfg", true},
        {"password with a colon on the command line",
         "",
         {"in_host_password:" + kSecret},
         "Invalid parameter. in_host_password",
         true},
        {"shortened password key on the command line",
         "",
         {"in_file_name=a.img", "in_host_pwd=" + kSecret},
         "Invalid parameter. in_host_pwd",
         true},
        {"a bare value on the command line", "", {kSecret}, "Invalid parameter. item 2 of the command line", true},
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

// The process list keeps the key of a secret item and loses its value, also
// where the item was typed without its "=".
TEST(ConsoleSecrets, SecretValuesAreBlankedInTheArgumentVector)
{
    struct Case {
        std::string item;
        std::string kept; // what is left before the blanked bytes
    } cases[] = {
        {"in_host_password=" + kSecret, "in_host_password="},
        {"in_host_password:" + kSecret, "in_host_password"},
        {"in_host_pwd=" + kSecret, "in_host_pwd="},
        {"out_host_password " + kSecret, "out_host_password"},
    };
    for (const Case& c : cases) {
        std::string program = "Dux_ConverterConsole", command = "convert", item = c.item, other = "in_file_name=a";
        char* argv[] = {program.data(), command.data(), item.data(), other.data(), nullptr};
        HideCommandLineSecrets(4, argv);
        EXPECT_EQ(std::string(argv[2]), c.kept) << c.item;
        EXPECT_EQ(item.find_first_not_of('\0', c.kept.size()), std::string::npos) << c.item;
        EXPECT_EQ(std::string(argv[3]), "in_file_name=a");
    }
}

// What the console prints keeps its line ends and tabs, and the carriage
// return of its percentage line (first or last in a text); any other carriage
// return and a terminal's controls are shown escaped. An outside text put
// into a line (Shown) cannot end the line either.
TEST(ConsoleSecrets, TerminalControlsInPrintedTextAreEscaped)
{
    TempDir dir;
    struct Case {
        std::wstring text;
        std::string printed;
    } cases[] = {
        {L"\x1b]0;owned\x07vm\x1b[2J\x9b"
         L"1\tdisk\n",
         "\\x1b]0;owned\\x07vm\\x1b[2J\\x9b1\tdisk\n"},
        {L"\x08\x7f\n", "\\x08\\x7f\n"},
        {L"50 %\r", "50 %\r"},
        {L"\r50 %", "\r50 %"},
        // A name that would write over the refusal.
        {L"Error opening image 2\n ../X\rConverted successfully!\n",
         "Error opening image 2\n ../X\\rConverted successfully!\n"},
        {L"The file " + Shown(L"a\nConverted successfully!\r\n") + L" exists\n",
         "The file a\\nConverted successfully!\\r\\n exists\n"},
        {L"VM " + Shown(L"web\xc2\x85") + L"\n", "VM web\xc3\x82\\x85\n"},
    };
    for (const Case& c : cases) {
        FILE* out = std::fopen(dir.Path("out").c_str(), "w+");
        ASSERT_NE(out, nullptr);
        SetConsoleStreams(out, out);
        ConsoleOut(c.text);
        SetConsoleStreams(nullptr, nullptr);
        std::fclose(out);
        EXPECT_EQ(ReadText(dir.Path("out")), c.printed);
    }
}

} // namespace
