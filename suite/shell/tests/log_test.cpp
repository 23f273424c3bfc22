// The logging window and its target: the newest 1000 lines, the export's
// bytes, lines of a worker thread in their order, the level choice, hiding,
// auto-raise, and lines written after the window went.
#include "suite/shell/src/CommandLine.h"
#include "EditorFrame.h"
#include "suite/shell/src/LogFrame.h"
#include "suite/shell/src/Main_frame.h"
#include "suite/shell/src/OpenChan_dlg.h"
#include "suite/kit/testing/suite_testing.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/splash.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/log.h>

#include <w32/display.h>

#include <cstdio>
#include <thread>

using suitetest::Message;
using tarnix::logging::Logger;

namespace {

// Each test gets a fresh LogFrame with an EventLogTarget joined to it. Lines written to the target
// reach the list as queued events, so a test writes, pumps and only then reads the rows. The
// global log level is saved and put back because a choice in the window changes it for the whole
// process.
class LogWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = new LogFrame(nullptr, wxID_ANY, wxT("Logging Window"), wxDefaultPosition, wxDefaultSize,
                              wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
        target = new EventLogTarget(window);
        window->setTarget(target);
        m_level = Logger::getGlobalLogLevel();
    }
    void TearDown() override
    {
        // The window goes while the target it was given still exists; the target is deleted after
        // it.
        suitetest::destroyNow(window);
        delete target;
        Logger("test").setGlobalLogLevel(m_level);
    }
    // Found by walking the child windows. The other helpers and the tests use the result without a
    // null check, so the frame must hold a list control.
    wxListCtrl* list() const
    {
        for (wxWindow* w : suitetest::descendants(window))
            if (auto* l = dynamic_cast<wxListCtrl*>(w))
                return l;
        return nullptr;
    }
    // Column 2 holds the message text. Row 0 is the newest line, so the result runs from newest to
    // oldest.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (long row = 0; row < list()->GetItemCount(); ++row)
            out.push_back(list()->GetItemText(row, 2).utf8_string());
        return out;
    }
    // Goes straight to the target without a Logger, so the text gets no logger name in front and
    // no log level holds it back.
    void write(Logger::LogLevel level, const std::string& text)
    {
        tarnix::time::Time now;
        target->writeSafe(now, level, text);
    }

    LogFrame* window = nullptr;
    EventLogTarget* target = nullptr;
    Logger::LogLevel m_level;
};

TEST_F(LogWindow, KeepsTheNewest1000LinesNewestFirst)
{
    for (int i = 0; i < 1001; ++i)
        write(Logger::LL_NORMAL, "line " + std::to_string(i) + "\n");
    suitetest::pump();
    ASSERT_EQ(list()->GetItemCount(), 1000);
    EXPECT_EQ(texts().front(), "line 1000\n");
    EXPECT_EQ(texts().back(), "line 1\n");
    EXPECT_EQ(list()->GetItemText(0, 1), wxT("NORMAL"));
    suitetest::click(window, wxID_CLEAR);
    EXPECT_EQ(list()->GetItemCount(), 0);
}

TEST_F(LogWindow, ExportWritesTabSeparatedRecordsNewestFirst)
{
    write(Logger::LL_NORMAL, "first\n");
    write(Logger::LL_ERROR, "second\n");
    write(Logger::LL_DEBUG, "third\n");
    suitetest::pump();
    // The time stamps differ from run to run, so they are taken from the list. A record is time,
    // tab, level, tab and text, and the text's own newline ends it.
    std::string expected;
    for (long row = 0; row < 3; ++row)
        expected += list()->GetItemText(row, 0).utf8_string() + "\t" + list()->GetItemText(row, 1).utf8_string() +
                    "\t" + list()->GetItemText(row, 2).utf8_string();
    const std::string path = suitetest::locations().root() + "/export.log";
    // The export has to replace the file. If it only wrote over the beginning, the rest of this
    // text would stay at the end and break the comparison.
    suitetest::writeFile(path, "old content that is longer than the export itself ..............................");
    wxTEST_DIALOG(EXPECT_TRUE(window->exportTo(wxString::FromUTF8(path))),
                  Message(wxID_OK, "Log messages successfully written to logfile.", "SUCCESS"));
    const std::string bytes = suitetest::readFile(path);
    EXPECT_EQ(bytes, expected);
    EXPECT_NE(bytes.find("\tDEBUG\tthird\n"), std::string::npos);
    EXPECT_EQ(bytes.find("\tDEBUG\tthird\n"), bytes.find('\t')); // the newest record first
    EXPECT_EQ(bytes.substr(bytes.size() - 6), "first\n");

    // A file that cannot be made is reported, not announced as written.
    wxTEST_DIALOG(EXPECT_FALSE(window->exportTo(wxT("/nonexistent-folder/x.log"))),
                  Message::containing(wxID_OK, "Could not write"));
}

TEST_F(LogWindow, WorkerLinesArriveInTheirOrderOnTheGuiThread)
{
    Logger worker("Worker", target);
    worker.setLocalLogLevel(Logger::LL_DEBUG);
    std::thread t([&] {
        for (int i = 0; i < 300; ++i)
            worker.logf(Logger::LL_NORMAL, "worker %d\n", i);
    });
    // The worker has finished before any event is handled, so the count of 0 below does not depend
    // on timing.
    t.join();
    EXPECT_EQ(list()->GetItemCount(), 0) << "lines reach the list only through posted events";
    suitetest::pump();
    const std::vector<std::string> rows = texts();
    ASSERT_EQ(rows.size(), 300u);
    // Newest first means that line i stands in row 299 - i: worker 0 in row 299, worker 299 in row
    // 0. The Logger puts its name in braces before the text.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(rows[static_cast<size_t>(299 - i)], "{Worker} worker " + std::to_string(i) + "\n") << i;
}

TEST_F(LogWindow, LevelChoiceHidingAutoRaiseAndLinesAfterTheWindowWent)
{
    wxComboBox* combo = nullptr;
    for (wxWindow* w : suitetest::descendants(window))
        if (auto* c = dynamic_cast<wxComboBox*>(w))
            combo = c;
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetCount(), 5u);
    EXPECT_EQ(combo->GetString(4), wxT("DEBUG"));
    // SetSelection sends no event, so the choice is announced by hand below. Entry 1 must then set
    // the global level to ERROR.
    combo->SetSelection(1);
    wxCommandEvent choose(wxEVT_COMBOBOX, combo->GetId());
    choose.SetEventObject(combo);
    combo->ProcessWindowEvent(choose);
    EXPECT_EQ(Logger::getGlobalLogLevel(), Logger::LL_ERROR);

    window->Show();
    suitetest::pump();
    // Closing only hides the window. A frame that had been told to destroy itself would stand in
    // wxPendingDelete.
    window->Close();
    EXPECT_FALSE(window->IsShown());
    EXPECT_FALSE(wxPendingDelete.Member(window));

    window->setAutoRaise(true);
    EXPECT_TRUE(window->getAutoRaise());
    // The global level is ERROR by now, but a line written directly to the target still arrives
    // and brings the hidden window back.
    write(Logger::LL_DEBUG, "raise\n");
    suitetest::pump();
    EXPECT_TRUE(window->IsShown());
    suitetest::screenshot(window, "log_window");

    // The window goes; the target stays and writes to standard error only.
    suitetest::destroyNow(window);
    window = nullptr;
    // Written once from the GUI thread and once from a worker, since neither path may touch the
    // destroyed window.
    write(Logger::LL_NORMAL, "late line\n");
    std::thread late([&] { write(Logger::LL_NORMAL, "late line of a worker\n"); });
    late.join();
    suitetest::pump();
    // TearDown destroys whatever window points to, so it needs a living frame here.
    window = new LogFrame(nullptr, wxID_ANY, wxT("again"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE);
}

// ---------------------------------------------------------------- the program

#include "suite/shell/images/splash.xpm"

TEST(Program, TheSplashPictureIsDrawn)
{
    wxBitmap bitmap(splash_xpm);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetWidth(), 320);
    EXPECT_EQ(bitmap.GetHeight(), 270);
    // With wxSPLASH_NO_TIMEOUT the splash stays until it is destroyed, which leaves time for the
    // picture.
    auto* splash = new wxSplashScreen(bitmap, wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_NO_TIMEOUT, 0, nullptr, wxID_ANY,
                                      wxDefaultPosition, wxSize(320, 270), wxSIMPLE_BORDER | wxSTAY_ON_TOP);
    suitetest::screenshot(splash, "splash");
    suitetest::destroyNow(splash);
}

// Runs a shell command and returns its exit status with standard output and standard error in one
// text. The status is -1 when the pipe could not be opened or the command did not exit normally,
// for example when a signal ended it.
std::pair<int, std::string> run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, out};
    char buf[512];
    size_t n;
    // Read to the end before pclose, so that the command can write all its output and is not cut
    // off by a closed pipe.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Path of the program under test, set by main from the command line. The tests that start it fail
// when it is empty.
std::string g_program;

TEST(Program, HelpAndBadCommandLinesPrintTheUsage)
{
    ASSERT_FALSE(g_program.empty());
    for (const char* args : {"-h", "--help", "-x", "--prev --bogus"}) {
        SCOPED_TRACE(args);
        const auto [status, out] = run(g_program + " " + args);
        // An exit status keeps only the low 8 bits, so -1 arrives as 255.
        EXPECT_EQ(status, 255); // the toolkit's -1
        EXPECT_NE(out.find("Usage: Tessaloop [-p] [-h] [config file]"), std::string::npos) << out;
        EXPECT_NE(out.find("-p, --prev"), std::string::npos) << out;
        EXPECT_NE(out.find("load previous config"), std::string::npos) << out;
        EXPECT_NE(out.find("show this help"), std::string::npos) << out;
    }
}

TEST(Program, TheCommandLineTable)
{
    const wxCmdLineEntryDesc* table = suiteCommandLine();
    // Copied as a string, so that a second call that changed the text in place would show.
    const std::string first = table[1].longName;
    EXPECT_EQ(suiteCommandLine(), table) << "a second call keeps the table";
    EXPECT_EQ(std::string(table[1].longName), first);
    EXPECT_EQ(table[0].kind, wxCMD_LINE_PARAM);
    // This entry ends the table for the parser.
    EXPECT_EQ(table[3].kind, wxCMD_LINE_NONE);
    const struct {
        const char* line;
        bool parsed;
        bool prev;
        const char* file; // the first parameter, or null
    } rows[] = {
        {"", true, false, nullptr},
        {"-p", true, true, nullptr},
        {"--prev", true, true, nullptr},
        {"-p project.pxq", true, true, "project.pxq"},
        {"old.mpf", true, false, "old.mpf"},
        {"-x", false, false, nullptr},
        {"a.pxq b.pxq", false, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        wxCmdLineParser parser(wxString::FromUTF8(row.line));
        parser.SetDesc(table);
        // Keeps the parser's complaints about the two bad lines out of the test output.
        wxLogNull quiet;
        // Parse returns 0 when the line is good; the argument false keeps it from showing the
        // usage.
        EXPECT_EQ(parser.Parse(false) == 0, row.parsed);
        if (!row.parsed)
            continue;
        EXPECT_EQ(parser.Found(wxT("p")), row.prev);
        EXPECT_EQ(parser.GetParamCount(), row.file ? 1u : 0u);
        if (row.file) {
            EXPECT_EQ(parser.GetParam(0), wxString::FromUTF8(row.file));
        }
    }
}

TEST(Program, StartsWithTheMainWindowAndRunsUntilEnded)
{
    ASSERT_FALSE(g_program.empty());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // On success execl does not return. If it fails, _exit ends the child at once, without
        // running the test program's own exit handlers a second time.
        execl(g_program.c_str(), g_program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Its window comes on the screen while it runs (the bound is a
    // safety net for a loaded machine).
    int status = 0;
    pid_t done = 0;
    const auto bound = std::chrono::steady_clock::now() + suitetest::kWaitBound;
    bool shown = false;
    // Ends when the window is shown, when the child has ended (waitpid then returns its number
    // instead of 0) or when the bound is over.
    while (!shown && done == 0 && std::chrono::steady_clock::now() < bound) {
        shown = w32::testing::display::processWindowShown(child);
        done = waitpid(child, &status, WNOHANG);
        if (!shown && done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(shown) << "no window of the program was shown";
    EXPECT_EQ(done, 0) << "the program ended by itself, status " << status;
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
}

// Without any kvxconf.ini: the editor command and the open dialog say so.
TEST(Program, WithoutAConfigurationFileTheCommandsSaySo)
{
    auto* frame = new Main_frame(nullptr);
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_EDIT_CHANNELS),
                  Message::plain(wxID_OK,
                                 "Your configuration file is not writeable!\nPlease allow write access on: \n\t",
                                 "Information"));
    EXPECT_TRUE(suitetest::topLevels<EditorFrame>().empty());
    // Two dialogs in this order: the error box, then the open dialog, which comes up all the same
    // and is cancelled.
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_OPEN_CHANNEL),
                  Message(wxID_OK, "Could not read kvxconf.ini in path: ", "Error"),
                  suitetest::Modal<OpenChan_dlg>([](OpenChan_dlg* d) { return wxID_CANCEL; }));
    EXPECT_FALSE(frame->getChannel());
    suitetest::destroyNow(frame);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has taken its own options out of argv, so the first argument left is the
    // program's path.
    if (argc > 1)
        g_program = argv[1];
    return RUN_ALL_TESTS();
}
