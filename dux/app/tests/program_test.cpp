// The program itself: started, it runs its start-up in order and then shows
// the wizard until it is closed.
#include <gtest/gtest.h>
#include <w32/display.h>
#include <w32/testing.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string ReadLogs(const fs::path& dir)
{
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

TEST(Program, StartsUpAndShowsTheWizard)
{
    w32::testing::TempDir temp("dux_program");
    const fs::path dir = temp.root();
    std::string logDir = dir.string() + "/";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DUX_LOG_DIR", logDir.c_str(), 1);
        execl(DUX_CONVERTER_PROGRAM, DUX_CONVERTER_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The log is read until it holds the line (it only grows) or the program
    // ended; the bound is a safety net for a loaded machine.
    std::string logs;
    int status = 0;
    bool ended = false;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (logs.find("Set current language English") == std::string::npos && !ended &&
           std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        logs = ReadLogs(dir);
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    // Still running: the wizard is shown modally (the display shows its
    // window, after the splash; the bound is a safety net for a loaded
    // machine).
    bool shown = false;
    while (!ended && !shown && std::chrono::steady_clock::now() < bound) {
        shown = w32::testing::display::processWindowShown(child, "Nimbrel Dux Converter (");
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!shown && !ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(shown) << "the wizard was not shown";
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
    kill(child, SIGTERM);
    waitpid(child, &status, 0);

    size_t library = logs.find("INFO: CDux_ConverterApp::InitInstance: SetDllDirectory: ");
    size_t phrases = logs.find("INFO: CDux_ConverterApp::InitInstance: Load language IDR_XML_ENGLISH");
    EXPECT_NE(library, std::string::npos) << logs;
    EXPECT_NE(phrases, std::string::npos);
    EXPECT_LT(library, phrases);
}

} // namespace
