// Runs the console program in a folder of its own and collects what it
// printed, for the tests of its command line and of its conversions.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "simpeer/owner.h"
#include <w32/testing.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace console_test {

namespace fs = std::filesystem;

struct TempDir : w32::testing::TempDir {
    fs::path path = root();
    TempDir() : w32::testing::TempDir("dux_console") { }
    std::string Path(const std::string& name) const { return file(name); }
};

// Runs a shell command line the test builds (qemu-img and the like); its
// standard output and error together go to output; the result is its exit
// status.
inline int Shell(const std::string& command, std::string* output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buffer;
    std::string text;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), n);
    int status = pclose(pipe);
    *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadText(const std::string& path) { return w32::testing::readFile(path); }

inline void WriteText(const std::string& path, const std::string& bytes) { w32::testing::writeFile(path, bytes); }

// A device tree under dir/root with one drive, sda, whose model text is
// "QEMU HARDDISK" (padded as drives give it), for the drive listing.
inline void MakeDriveTree(const TempDir& dir)
{
    fs::create_directories(dir.path / "root/sys/block/sda/device");
    fs::create_directories(dir.path / "root/dev");
    WriteText(dir.Path("root/sys/block/sda/device/model"), "QEMU HARDDISK   \n");
    WriteText(dir.Path("root/sys/block/sda/size"), "2048\n");
    WriteText(dir.Path("root/dev/sda"), std::string(1 << 20, '\0'));
}

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::string log; // the text of the log files the run left
};

// Starts the program with args in folder dir (the log folder is dir/logs);
// standard output and error go to files of dir. Standard input is the
// terminal named (which becomes the program's controlling terminal), else
// /dev/null. fileSizeLimit > 0 caps the size of the files the program writes;
// environment is set in the program's environment.
inline pid_t StartConsoleProgram(const std::vector<std::string>& args, const TempDir& dir, long fileSizeLimit = 0,
                                 const char* terminal = nullptr,
                                 const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    std::string outPath = dir.Path(".stdout"), errPath = dir.Path(".stderr");
    std::string logs = dir.Path("logs");
    fs::remove_all(logs);
    // The outputs are emptied here, before the program starts: a caller that
    // watches them for a text (RunAndStop) sees nothing of an earlier run in
    // the same folder, whatever the new program has reached.
    for (const std::string& path : {outPath, errPath})
        std::ofstream(path, std::ios::trunc);
    pid_t pid = fork();
    if (pid == 0) {
        if (terminal)
            setsid();
        int in = open(terminal ? terminal : "/dev/null", O_RDWR);
        if (in < 0 || dup2(in, 0) < 0)
            _exit(122);
        if (chdir(dir.path.c_str()) != 0)
            _exit(120);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        setenv("DUX_LOG_DIR", logs.c_str(), 1);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        if (fileSizeLimit > 0) {
            // As a shell's ulimit -f leaves it: SIGXFSZ as the system has it.
            signal(SIGXFSZ, SIG_DFL);
            rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        std::string program = DUX_CONSOLE_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (auto& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    simpeer::end_with_this_process(pid); // it ends with the test program, however that ends
    return pid;
}

// Waits for the program started in dir and collects what it printed.
inline RunResult FinishConsoleProgram(pid_t pid, const TempDir& dir)
{
    std::string outPath = dir.Path(".stdout"), errPath = dir.Path(".stderr");
    std::string logs = dir.Path("logs");
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    if (fs::exists(logs))
        for (const auto& entry : fs::directory_iterator(logs))
            run.log += ReadText(entry.path().string());
    return run;
}

// Standard error without the lines the program writes for the passwords
// given on its command line (it blanks them in its argument vector and says
// how to keep them out of the process list).
inline std::string WithoutPasswordNotices(const std::string& err)
{
    std::string rest;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" given on the command line can be read by other users in the process list") == std::string::npos)
            rest += line + "\n";
    return rest;
}

// Every entry of the folder, hidden ones too, but the run's own files.
inline std::vector<std::string> EntriesIn(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        std::string name = entry.path().filename().string();
        if (name != "logs" && name != ".stderr" && name != ".stdout")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the program with args in folder dir (see StartConsoleProgram).
inline RunResult RunConsoleProgram(const std::vector<std::string>& args, const TempDir& dir, long fileSizeLimit = 0)
{
    return FinishConsoleProgram(StartConsoleProgram(args, dir, fileSizeLimit), dir);
}

// How a run that was sent a stop signal ended.
struct StoppedRun {
    bool sent = false; // the signal went while the run was under way
    int termSignal = 0; // the signal that ended it, 0 when it exited
    std::string out, err;
};

#ifdef DUX_STOP_AT_TEXT_LIBRARY
// Starts the program and sends it sig once its standard output holds
// trigger for the count-th time (the middle of a copy), then waits for it.
// The program stops itself there (stop_at_text.c, loaded into it) until the
// signal has gone, so the signal finds it at that point however late this
// process gets a processor.
inline StoppedRun RunAndStop(const std::vector<std::string>& args, const TempDir& dir, int sig,
                             const std::string& trigger, int count)
{
    StoppedRun run;
    const pid_t pid = StartConsoleProgram(args, dir, 0, nullptr,
                                          {{"LD_PRELOAD", DUX_STOP_AT_TEXT_LIBRARY},
                                           {"DUX_STOP_AT_TEXT", trigger},
                                           {"DUX_STOP_AT_COUNT", std::to_string(count)}});
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
        run.sent = kill(pid, sig) == 0;
        kill(pid, SIGCONT);
        waitpid(pid, &status, 0);
    }
    run.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = ReadText(dir.Path(".stdout"));
    run.err = ReadText(dir.Path(".stderr"));
    return run;
}
#endif

struct Stop {
    int signal;
    const char* name;
};
inline const Stop kStops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};

} // namespace console_test
