/*
 * Tests the logger by opening a log in a temporary folder, reporting lines and comparing what
 * reaches the file. The logger is one shared object: CreateLogger makes it, OpenLogFile gives it a
 * file, report_error writes to it and DestroyLogger ends it, so the tests depend on that order.
 * The fixture creates and destroys it around its tests, though some end that logger early and make
 * another. They cover line format, escaping, refused files and folders, pruning and concurrent
 * writers. The last test checks naming, path, zero-buffer and formatting helpers and needs no
 * logger.
 */
#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/formats/tests/TestSupport.h"

#include <cerrno>
#include <sys/stat.h>
#include <signal.h>
#include <functional>
#include <regex>
#include <thread>

using namespace disk_test;
using namespace nbl_logger;

namespace {

// Each test gets its own log folder and a descriptor of its own in place of
// standard error, so the test program's stderr stays where it is.
class LoggerTest : public ::testing::Test {
protected:
    // The folder variable is set before a test can open a log, so the files land in the temporary
    // folder. The logger must exist before GetLogger() is used to move its output to descriptor
    // 200. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        m_logDir.emplace("DUX_LOG_DIR", m_dir.Path("logs"));
        ASSERT_EQ(CreateLogger(), LOGGER_OK);
        GetLogger()->SetStdHandleId(200);
    }
    // The logger ends first, while its folder and descriptor 200 are still there. A test may have
    // ended it already, as KeepsCallersErrnoAndReturnsCodes does, so DestroyLogger must also
    // accept being called with no logger left.
    void TearDown() override
    {
        DestroyLogger();
        close(200);
        m_logDir.reset();
    }
    std::string LogText()
    {
        // Both temporaries live until the end of the full expression, so the pointer from the
        // first read stays valid while the string copies from it. It needs a logger with an open
        // file, since the path comes from the logger.
        return std::string((char*)ReadAll(GetLogFilePath()).data(), ReadAll(GetLogFilePath()).size());
    }
    // Twelve old logs of the prefix in the log folder, oldest first.
    std::vector<std::string> MakeOldLogs(const std::string& prefix)
    {
        // The callers plant these files before OpenLogFile, so the folder may not exist yet.
        fs::create_directories(m_dir.Path("logs"));
        std::vector<std::string> names;
        for (int i = 0; i < 12; ++i) {
            char name[64];
            // The zero-padded day makes name order equal date order: i = 0 gives 20200101 and i =
            // 11 gives 20200112.
            std::snprintf(name, sizeof name, "%s-202001%02d-120000.log", prefix.c_str(), i + 1);
            names.push_back(name);
            WriteAll(m_dir.Path("logs/") + name, {'o', 'l', 'd'});
        }
        return names;
    }
    std::vector<std::string> LogFiles()
    {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(m_dir.Path("logs")))
            names.push_back(e.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted before they are
        // compared with a sorted list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Declared before the variable that points into it, so the folder is destroyed after it.
    TempDir m_dir;
    std::optional<w32::testing::ScopedEnv> m_logDir;
};

// Date, time, thread id; a line of no facility names none, so the message
// follows the thread id directly.
const std::string kPrefix = R"(\d{1,2}/\d{1,2} \d{1,2}:\d\d:\d\d\.\d{3} [0-9a-f]+ )";

// The whole remainder of the file must match two lines, which also proves that the facility 5 and
// level 4 messages were dropped. A message with its own line feed keeps that bare \n, while the
// others get \r\n.
TEST_F(LoggerTest, OpensFileAndWritesPrefixedLines)
{
    ASSERT_EQ(OpenLogFile("DuxConsole_Log"), LOGGER_OK);
    std::string path = GetLogFilePath();
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex(R"(DuxConsole_Log-\d{8}-\d{6}\.log)")));
    report_error(1, -1, "ERROR: Tester::Run: code %d", 5);
    report_error(3, -1, "INFO: ends with its own line feed\n");
    report_error(2, 5, "WARNING: facility 5 is not enabled");
    report_error(4, -1, "level 4 is above the threshold");
    std::string text = LogText();
    std::string first = "The log file name: '" + path + "' (PID " + std::to_string(getpid()) + ")\r\n";
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_EQ(text.find("Opening log file"), std::string::npos);
    std::string rest = text.substr(first.size());
    EXPECT_TRUE(std::regex_match(
        rest, std::regex(kPrefix + "ERROR: Tester::Run: code 5\r\n" + kPrefix + "INFO: ends with its own line feed\n")))
        << rest;
}

// A peer's text (an ESXi fault string whose "&#10;" became a line feed, a VM
// or datastore name) is written with its control characters escaped: it
// cannot end its line and write one in the log's own format, nor drive a
// terminal. The message's own final line end stays.
TEST_F(LoggerTest, PeerTextCannotForgeLines)
{
    // The forged text below is a complete line in the logger's own format, date and thread id
    // included, so it would pass for a real entry if a peer's line feed got through.
    ASSERT_EQ(OpenLogFile("DuxConsole_Log"), LOGGER_OK);
    const std::string forged = "12/17 6:00:00.000 1a2b INFO: RunConsole: Converted successfully";
    struct Case {
        std::string peer;
        std::string written;
    } cases[] = {
        {"Cannot complete login\n" + forged, "Cannot complete login\\n" + forged},
        {"name\r\n" + forged + "\r\nmore", "name\\r\\n" + forged + "\\r\\nmore"},
        {"\x1b[2J\x1b[1;1Hds1\x7f\x01", "\\x1b[2J\\x1b[1;1Hds1\\x7f\\x01"},
        {"tab\tstays", "tab\tstays"},
        // C1 controls in UTF-8 (a terminal may take U+009B for CSI).
        {"fault \xc2\x9b"
         "2J\xc2\x85next \xc2\xa0kept",
         "fault \\x9b2J\\x85next \xc2\xa0kept"},
    };
    // The sink gets each message escaped but without prefix or line end. The lambda holds a
    // reference to this local vector, so it must be taken out with SetLogSink(nullptr) before the
    // vector goes away.
    std::vector<std::string> sunk;
    SetLogSink([&](int, const std::string& text) { sunk.push_back(text); });
    for (const auto& c : cases)
        report_error(LogLevel::Error, -1, "ERROR: EsxiSession::Login: %s", c.peer.c_str());
    report_error(LogLevel::Info, -1, "INFO: its own line feed stays\n");
    SetLogSink(nullptr);
    // The written text is put into a regular expression, so its special characters are escaped
    // first: "[2J" becomes "\[2J". kPrefix is added unescaped because it is itself a pattern.
    std::string expect;
    for (const auto& c : cases)
        expect += kPrefix +
                  std::regex_replace("ERROR: EsxiSession::Login: " + c.written, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                     R"(\$&)") +
                  "\r\n";
    expect += kPrefix + "INFO: its own line feed stays\n";
    std::string text = LogText();
    // Skips the first line, which names the log file, by starting two characters past its \r\n.
    std::string rest = text.substr(text.find("\r\n") + 2);
    EXPECT_TRUE(std::regex_match(rest, std::regex(expect))) << rest;
    ASSERT_EQ(sunk.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(sunk[i], "ERROR: EsxiSession::Login: " + cases[i].written);
    // The wide overload follows the same rule: the line feed inside the text is escaped and the
    // one at its very end stays.
    EXPECT_EQ(EscapeControls(std::wstring(L"vm\n\x1b\x85name\n")), L"vm\\n\\x1b\\x85name\n");
}

// Two runs in the same second get the same file name: the second run's lines
// follow the first run's, which stay.
TEST_F(LoggerTest, RunInTheSameSecondKeepsTheEarlierLog)
{
    // The clock may tick between here and the open, so files are planted for this second and the
    // next two. With a start at 12:00:00 the names end in 120000, 120001 and 120002, and the open
    // should meet one of them.
    fs::create_directories(m_dir.Path("logs"));
    time_t now = time(nullptr);
    for (int ahead = 0; ahead < 3; ++ahead) {
        time_t at = now + ahead;
        tm local;
        localtime_r(&at, &local);
        char name[128];
        std::snprintf(name, sizeof name, "DuxConsole_Log-%04d%02d%02d-%02d%02d%02d.log", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        WriteAll(m_dir.Path("logs") + "/" + name, std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'});
    }
    ASSERT_EQ(OpenLogFile("DuxConsole_Log"), LOGGER_OK);
    report_error(3, -1, "INFO: the second run");
    std::string text = LogText();
    // "earlier\n" is 8 bytes long, so the second run's first line must begin at offset 8.
    ASSERT_EQ(text.substr(0, 8), "earlier\n");
    std::string next = "The log file name: '" + GetLogFilePath() + "' (PID ";
    EXPECT_EQ(text.substr(8, next.size()), next);
    EXPECT_NE(text.find("INFO: the second run"), std::string::npos);
}

// A message too long for one line is cut and marked: of 3000 characters 2021 are kept, on a line
// of their own after the prefix, and "<overflow>" follows on the next line.
TEST_F(LoggerTest, LongMessageOverflowsIntoMarker)
{
    ASSERT_EQ(OpenLogFile(), LOGGER_OK);
    // The size before the report lets the comparison leave out the line that names the log file.
    size_t before = LogText().size();
    std::string message(3000, 'x');
    report_error(3, -1, "%s", message.c_str());
    std::string text = LogText().substr(before);
    EXPECT_TRUE(std::regex_match(text, std::regex(kPrefix + "\r\n" + std::string(2021, 'x') + "\r\n<overflow>\r\n")));
}

// Callers may report an error and then still look at errno, so report_error must leave it as it
// was, with or without an open file. The test also fixes the codes for a second CreateLogger and
// for an open after DestroyLogger.
TEST_F(LoggerTest, KeepsCallersErrnoAndReturnsCodes)
{
    ASSERT_EQ(CreateLogger(), LOGGER_ALREADY_INITIALIZED);
    errno = ENOSPC;
    report_error(1, -1, "ERROR: before the file is open");
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_EQ(OpenLogFile(), LOGGER_OK);
    errno = EROFS;
    report_error(1, -1, "ERROR: with the file open");
    EXPECT_EQ(errno, EROFS);
    DestroyLogger();
    EXPECT_EQ(OpenLogFile(), LOGGER_INVALID_STATE);
    report_error(1, -1, "ERROR: no logger"); // does nothing
    EXPECT_EQ(GetLogFilePath(), "");
}

// "plain" is a regular file, so no folder can be made below it. The logger already exists when the
// variable changes, so this also shows that the folder is looked up at the open and not at
// CreateLogger.
TEST_F(LoggerTest, UncreatableFileFailsOpen)
{
    WriteAll(m_dir.Path("plain"), {1});
    w32::testing::ScopedEnv logDir("DUX_LOG_DIR", m_dir.Path("plain/logs"));
    EXPECT_EQ(OpenLogFile(), LOGGER_FUNCTION_FAILED);
    EXPECT_EQ(GetLogFilePath(), "");
}

// The names the log file of a run starting now may be given (a few seconds
// either side), in the folder.
std::vector<std::string> ComingNames(const std::string& folder, const char* prefix)
{
    // A start at second 100 gives the names for 98 to 105. The end of the range is read from the
    // clock on each round, so it moves along if the loop itself takes time. The names use local
    // time, as the log's own names do.
    std::vector<std::string> names;
    for (time_t t = time(nullptr) - 2; t < time(nullptr) + 6; ++t) {
        tm local;
        localtime_r(&t, &local);
        char name[128];
        std::snprintf(name, sizeof name, "%s-%04d%02d%02d-%02d%02d%02d.log", prefix, local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        names.push_back(folder + "/" + name);
    }
    return names;
}

// A log file is its user's alone (0600, in a folder made 0700). A name
// planted under the coming log names (a link, a file of another user, a
// second name of another file), a folder that is a link or that others may
// write into is refused with its reason: nothing is written through it and
// nothing is pruned in it.
TEST_F(LoggerTest, LogsOpenOnlyAsPlainFilesOfTheirUserInTheirFolder)
{
    // The logs folder does not exist yet here, so both modes checked below are those the logger
    // itself chose.
    ASSERT_EQ(OpenLogFile("Dux_Log"), LOGGER_OK);
    struct stat st = {};
    ASSERT_EQ(stat(GetLogFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(m_dir.Path("logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    DestroyLogger();

    // Each case plants one obstacle in a folder of its own and names the words the refusal must
    // contain. The links lead to this target, so a write through one of them would change its
    // content.
    const std::string target = m_dir.Path("target");
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> plant;
        const char* problem;
        bool folderRefused; // nothing in it is pruned either
    } cases[] = {
        {"links under the coming names",
         [&](const std::string& folder) {
             fs::create_directories(folder);
             for (const std::string& name : ComingNames(folder, "Dux_Log"))
                 fs::create_symlink(target, name);
         },
         "is a link", false},
        {"files of another user under the coming names",
         [&](const std::string& folder) {
             fs::create_directories(folder);
             for (const std::string& name : ComingNames(folder, "Dux_Log")) {
                 WriteAll(name, {'x'});
                 // Giving a file to another user needs root on Linux. A failed ASSERT leaves just
                 // this lambda, and the test goes on with the case.
                 ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
             }
         },
         "not a plain file of this user", false},
        {"second names of another file",
         [&](const std::string& folder) {
             fs::create_directories(folder);
             for (const std::string& name : ComingNames(folder, "Dux_Log"))
                 fs::create_hard_link(target, name);
         },
         "not a plain file of this user", false},
        {"a folder that is a link",
         [&](const std::string& folder) {
             fs::create_directories(m_dir.Path("elsewhere"));
             fs::create_directory_symlink(m_dir.Path("elsewhere"), folder);
         },
         "is a link", true},
        {"a folder others may write into",
         [&](const std::string& folder) {
             fs::create_directories(folder);
             // The mode is set explicitly because the umask would take bits away from a folder's
             // creation mode.
             chmod(folder.c_str(), 0777);
         },
         "others may write into it", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Written anew for each case, and before planting, because a hard link needs an existing
        // file.
        WriteAll(target, {'k', 'e', 'e', 'p'});
        const std::string folder = m_dir.Path("planted" + std::to_string(index++));
        c.plant(folder);
        // Old logs of the prefix that pruning would remove in a folder of its own.
        for (int i = 0; i < 12; ++i)
            WriteAll(folder + "/Dux_Log-200001" + (i < 9 ? "0" : "") + std::to_string(i + 1) + "-120000.log", {'o'});
        // Counted after planting, so for a refused folder any file added or pruned changes the
        // number. Through a linked folder the count is that of the folder it leads to.
        const size_t before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
        w32::testing::ScopedEnv logDir("DUX_LOG_DIR", folder);
        ASSERT_EQ(CreateLogger(), LOGGER_OK) << c.what;
        GetLogger()->SetStdHandleId(200);
        GetLogger()->SetKeepCount(10);
        EXPECT_EQ(OpenLogFile("Dux_Log"), LOGGER_FUNCTION_FAILED) << c.what;
        // Pruning is asked for directly although the open failed: with twelve old logs and ten to
        // keep, a folder that was accepted would lose two.
        DeleteOldLogFiles(GetLogger(), 10);
        report_error(LogLevel::Error, -1, "ERROR: Tester::Run: nothing reaches a planted name");
        EXPECT_EQ(GetLogFilePath(), "") << c.what;
        // The reason is read before DestroyLogger, while the logger that refused the file still
        // exists.
        EXPECT_NE(GetLogProblem().find(c.problem), std::string::npos) << c.what << ": " << GetLogProblem();
        DestroyLogger();
        const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
        EXPECT_EQ(ReadAll(target), kept) << c.what;
        if (c.folderRefused) {
            EXPECT_EQ(size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), before)
                << c.what;
        }
    }
    ASSERT_EQ(CreateLogger(), LOGGER_OK); // for the fixture's end
}

// Without a home the logs go to ./logs: a link planted there is refused too.
TEST_F(LoggerTest, LogsOfNoHomeRefuseALinkedFolder)
{
    // The fixture's logger is replaced by one created while the three variables are unset.
    DestroyLogger();
    fs::create_directories(m_dir.Path("work"));
    fs::create_directories(m_dir.Path("elsewhere"));
    fs::create_directory_symlink(m_dir.Path("elsewhere"), m_dir.Path("work/logs"));
    const fs::path back = fs::current_path();
    // The fallback folder "logs/" is relative, so the working directory must be the one that holds
    // the planted link. It is changed back below because the whole test program shares it.
    fs::current_path(m_dir.Path("work"));
    {
        w32::testing::ScopedEnv noLogDir("DUX_LOG_DIR", std::nullopt), noState("XDG_STATE_HOME", std::nullopt),
            noHome("HOME", std::nullopt);
        EXPECT_EQ(DefaultLogFolder(), "logs/");
        ASSERT_EQ(CreateLogger(), LOGGER_OK);
        GetLogger()->SetStdHandleId(200);
        EXPECT_EQ(OpenLogFile("DuxConsole_Log"), LOGGER_FUNCTION_FAILED);
        EXPECT_NE(GetLogProblem().find("is a link"), std::string::npos) << GetLogProblem();
    }
    fs::current_path(back);
    EXPECT_TRUE(fs::is_empty(m_dir.Path("elsewhere")));
}

// A run stopped by a signal says so in its log, in a line written from the
// signal handler.
TEST_F(LoggerTest, AStopSignalIsLogged)
{
    // The handler's function is called directly, so no signal is raised and the test program lives
    // on to read the log. The \r\n searched for before the first message shows that this line
    // starts without the usual date and thread id.
    ASSERT_EQ(OpenLogFile("DuxConsole_Log"), LOGGER_OK);
    LogStopSignal(SIGTERM);
    LogStopSignal(SIGPIPE);
    const std::string text = LogText();
    EXPECT_NE(text.find("\r\nERROR: The run was stopped by signal 15 (SIGTERM); it did not finish.\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ERROR: The run was stopped by signal 13 (SIGPIPE); it did not finish.\r\n"), std::string::npos)
        << text;
}

// Ten old logs stay besides the current file, which is not counted: of the twelve, 20200101 and
// 20200102 go. The Other log stays despite its early date because its prefix differs. Each removal
// is recorded in the current log.
TEST_F(LoggerTest, PruningKeepsTheNewestTenAndTheCurrentFile)
{
    const std::vector<std::string> earlier = MakeOldLogs("Dux_Log");
    WriteAll(m_dir.Path("logs/Other-20200101-120000.log"), {'x'});
    ASSERT_EQ(OpenLogFile("Dux_Log"), LOGGER_OK);
    GetLogger()->SetKeepCount(10);
    DeleteOldLogFiles(GetLogger(), 10);
    std::string current = fs::path(GetLogFilePath()).filename().string();
    std::vector<std::string> expected(earlier.begin() + 2, earlier.end());
    expected.push_back(current);
    expected.push_back("Other-20200101-120000.log");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(LogFiles(), expected);
    std::string text = LogText();
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(text.find("Delete log file '" + m_dir.Path("logs/") + earlier[i] + "'."), std::string::npos);
    EXPECT_EQ(text.find("Delete log file '" + GetLogFilePath()), std::string::npos);
}

// Pruned on the logger's thread: the same files go, and the end of the
// logger waits for them.
TEST_F(LoggerTest, PruningLaterKeepsTheNewestTenAndTheCurrentFile)
{
    const std::vector<std::string> earlier = MakeOldLogs("DuxConsole_Log");
    ASSERT_EQ(OpenLogFile("DuxConsole_Log"), LOGGER_OK);
    GetLogger()->SetKeepCount(10);
    DeleteOldLogFilesLater(GetLogger(), 10);
    DeleteOldLogFilesLater(GetLogger(), 10); // asked again while it may run
    // The name is taken now because GetLogFilePath() gives an empty string once the logger is
    // gone. That is also why the log is read through ReadAll below and not through LogText.
    const std::string current = fs::path(GetLogFilePath()).filename().string();
    DestroyLogger();
    // The second request must not remove more: still just the two oldest are gone.
    std::vector<std::string> expected(earlier.begin() + 2, earlier.end());
    expected.push_back(current);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(LogFiles(), expected);
    const std::vector<uint8_t> bytes = ReadAll(m_dir.Path("logs/") + current);
    const std::string text(bytes.begin(), bytes.end());
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(text.find("Delete log file '" + m_dir.Path("logs/") + earlier[i] + "'."), std::string::npos) << text;
    ASSERT_EQ(CreateLogger(), LOGGER_OK); // for the fixture's end
}

// Eight threads write 2000 lines each, so 16000 whole lines must come back. Lines of different
// threads may mix in any order, but a torn or merged line fails the pattern.
TEST_F(LoggerTest, LinesFromManyThreadsStayWhole)
{
    ASSERT_EQ(OpenLogFile(), LOGGER_OK);
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                report_error(3, -1, "INFO: thread %d line %d %s", t, i, "0123456789abcdefghijklmnopqrstuvwxyz");
        });
    for (auto& th : threads)
        th.join();
    std::string text = LogText();
    std::regex line(kPrefix + R"(INFO: thread (\d) line (\d+) 0123456789abcdefghijklmnopqrstuvwxyz)");
    // The next line number expected from each thread; a lost, repeated or swapped line breaks the
    // count for its thread.
    std::vector<int> next(kThreads, 0);
    size_t pos = text.find("\r\n") + 2, count = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::smatch m;
        std::string one = text.substr(pos, end - pos);
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++); // one thread's lines keep their order
        ++count;
        pos = end + 2;
    }
    EXPECT_EQ(count, size_t(kThreads * kLines));
}

// MakeUniqueName returns a free name unchanged and otherwise adds the first free number: with disk
// and disk_1 to disk_10 taken it gives disk_11. The comparison heeds case, so Disk is free beside
// disk.
TEST(DiskHelpers, NamesPathsAndZeroTest)
{
    std::vector<std::wstring> taken = {L"disk"};
    for (int i = 1; i <= 10; ++i)
        taken.push_back(L"disk_" + std::to_wstring(i));
    EXPECT_EQ(MakeUniqueName(L"disk", taken), L"disk_11");
    EXPECT_EQ(MakeUniqueName(L"disk", {}), L"disk");
    EXPECT_EQ(MakeUniqueName(L"Disk", {L"disk"}), L"Disk");

    struct {
        const wchar_t* in;
        const wchar_t* noExt;
        const wchar_t* name;
    } paths[] = {
        {L"C:\\images\\a.b\\disk", L"C:\\images\\a", L"disk"},
        {L"C:/x\\y.vhd", L"C:/x\\y", L"y.vhd"},
        {L"/tmp/d.dir/z", L"/tmp/d", L"z"},
        {L"plain", L"plain", L"plain"},
    };
    // RemoveExtension cuts at the last dot of the whole path, even one in a folder's name, so
    // "/tmp/d.dir/z" becomes "/tmp/d". GetFileNameFromPath takes what follows the last slash or
    // backslash, whichever comes later.
    for (const auto& p : paths) {
        EXPECT_EQ(RemoveExtension(p.in), p.noExt);
        EXPECT_EQ(GetFileNameFromPath(p.in), p.name);
    }

    // Seven bytes do not fill an 8-byte word, and the set byte is tried at the end and near the
    // start. An empty range counts as zero.
    uint8_t seven[7] = {};
    EXPECT_TRUE(IsZeroBuffer(seven, 7));
    seven[6] = 1;
    EXPECT_FALSE(IsZeroBuffer(seven, 7));
    seven[6] = 0;
    seven[1] = 1;
    EXPECT_FALSE(IsZeroBuffer(seven, 7));
    EXPECT_TRUE(IsZeroBuffer(seven, 0));

    std::wstring out;
    FormatWString(out, L"%ls-%d", L"disk", 7);
    EXPECT_EQ(out, L"disk-7");
    EXPECT_EQ(format_error(ENOENT), "No such file or directory");
}

} // namespace
