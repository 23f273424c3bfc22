// The converters' process-wide logger: time-stamped lines into a log file
// that is also the process's standard error, with rotation and pruning.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nbl_logger {

class ILogger {
public:
    virtual int WriteLine(const char* text) = 0;
    virtual const char* FacilityName(int index) = 0;
    virtual int GetLevel() = 0;
    virtual const char* const* GetFilterStrings() = 0;
    virtual int GetFilterStringCount() = 0;
    virtual void RestoreStdHandle() = 0;

protected:
    ~ILogger() = default;
};

// Bits of the facility mask above the 62 facilities.
constexpr uint64_t MASK_NO_FILE = uint64_t(1) << 62;
constexpr uint64_t MASK_NO_DEBUGGER = uint64_t(1) << 63;

constexpr size_t LOG_LINE_BUFFER = 2024;
constexpr int LOG_LINE_TEXT_MAX = 2021;

class Logger final : public ILogger {
public:
    Logger();
    ~Logger();

    int WriteLine(const char* text) override;
    const char* FacilityName(int index) override;
    int GetLevel() override { return m_level; }
    const char* const* GetFilterStrings() override;
    int GetFilterStringCount() override { return int(m_filterStrings.size()); }
    void RestoreStdHandle() override;

    // Opens the first log file, or the next one on rotation.
    bool SwitchLogFile();

    std::string GetFilePath();
    int GetKeepCount() const { return m_keepCount; }
    void SetKeepCount(int keep) { m_keepCount = keep; }
    void SetFolderAndPrefix(const std::string& folder, const std::string& prefix);
    uint64_t GetFacilityMask() const { return m_facilityMask; }
    // The descriptor that is made the log file and written to (standard error).
    void SetStdHandleId(int fd) { m_stdHandleId = fd; }
    // Why the last log file did not open (empty when it did).
    std::string GetProblem()
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_problem;
    }
    // The open log file's descriptor for LogFromSignal; -1 without one.
    int SignalFd() const { return m_signalFd.load(); }

private:
    friend bool DeleteOldLogFiles(Logger* logger, int keep);
    friend void DeleteOldLogFilesLater(Logger* logger, int keep);
    void WriteOwnLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int m_level = 3;
    uint64_t m_facilityMask = 0;
    int m_stdHandleId = 2;
    std::string m_fileNameFormat = "%s-%02d%02d%02d-%02d%02d%02d.log";
    std::string m_folder;
    std::string m_prefix;
    std::string m_fileName;
    std::string m_filePath;
    int m_keepCount = 0;
    std::recursive_mutex m_lock;
    std::atomic<int> m_nesting{0};
    std::atomic<int> m_rotationCounter{0};
    std::atomic<long> m_rotatingThread{0};
    std::vector<std::string> m_facilityNames;
    std::vector<std::string> m_filterStrings;
    std::vector<const char*> m_filterPointers;
    std::vector<std::string> m_banner;
    int m_fd = -1;
    std::atomic<int> m_signalFd{-1};
    std::string m_problem;
    // The pruning off the caller's path (DeleteOldLogFilesLater): one thread
    // at a time, which prunes again when asked while it ran; ended before the
    // logger.
    std::mutex m_pruneLock;
    std::thread m_pruner;
    bool m_pruning = false, m_pruneAgain = false;
    int m_pruneKeep = 0;
};

// Codes of the entry points (Win32 numbering, as the programs expect).
constexpr uint32_t LOGGER_OK = 0;
constexpr uint32_t LOGGER_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t LOGGER_ALREADY_INITIALIZED = 1247;
constexpr uint32_t LOGGER_FUNCTION_FAILED = 1627;
constexpr uint32_t LOGGER_INVALID_STATE = 5023;

uint32_t CreateLogger();
// prefix: "Dux_Log" for the windowed program, "DuxConsole_Log" for the console.
uint32_t OpenLogFile(const char* prefix = "Dux_Log");
void DestroyLogger();
Logger* GetLogger();
// Prunes the log folder: keeps the newest keep files besides the current one.
bool DeleteOldLogFiles(Logger* logger, int keep);
// The same on a thread of the logger's, so that the caller (the copy) never
// waits for the folder's disk; DestroyLogger waits for it.
void DeleteOldLogFilesLater(Logger* logger, int keep);
std::string GetLogFilePath();
// Why no log file is open (the folder or file refused, or not made); empty
// when one is.
std::string GetLogProblem();
// Writes text as it stands to the open log file, from a signal handler
// (async-signal-safe: no lock, no allocation, no formatting); the caller
// gives a whole line, its line end included. Nothing without a log file.
void LogFromSignal(const char* text);
// The line of a run stopped by the signal sig, through LogFromSignal.
void LogStopSignal(int sig);
// The folder of the log files: $DUX_LOG_DIR, else
// $XDG_STATE_HOME/fieldtools/dux/logs/ (~/.local/state/...), with a trailing "/".
std::string DefaultLogFolder();

// Levels of report_error, most urgent first. A line is written when its level
// is at most the logger's level (3, Info, unless the settings say otherwise);
// its text starts with the level's word ("ERROR: ", "WARNING: ", "INFO: ").
namespace LogLevel {
constexpr int Error = 1;
constexpr int Warning = 2;
constexpr int Info = 3;
constexpr int Debug = 4;
} // namespace LogLevel

// level: one of LogLevel; facility: -1 for every line, else 0 to 61, written
// only when the settings enable it.
void report_error(int level, int facility, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The text with its control characters escaped ("\n", "\r", "\x1b"; a
// final line end and tabs stay), as report_error writes every message: a
// text that came from a peer, printed, can neither end its line nor make one
// that reads like the program's own, nor drive the terminal. The wide form
// escapes the C1 controls (U+0080 to U+009F) too.
std::string EscapeControls(const std::string& text);
std::wstring EscapeControls(const std::wstring& text);

// A receiver of every line that report_error writes, or would write when no
// logger exists: its level and its text as formatted, without the time
// prefix. For tests; an empty sink removes it.
using LogSink = std::function<void(int level, const std::string& text)>;
void SetLogSink(LogSink sink);

} // namespace nbl_logger

using nbl_logger::report_error;
namespace LogLevel = nbl_logger::LogLevel;

// A line of every facility at one level: DUX_LOG_ERROR("... %s", text)
// (named apart from the system log's LOG_* levels, which a unit may include).
#define DUX_LOG_ERROR(...) report_error(LogLevel::Error, -1, __VA_ARGS__)
#define DUX_LOG_WARNING(...) report_error(LogLevel::Warning, -1, __VA_ARGS__)
#define DUX_LOG_INFO(...) report_error(LogLevel::Info, -1, __VA_ARGS__)
