#include "dux/texts/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <memory>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace nbl_logger {

namespace {

std::atomic<Logger*> g_logger{nullptr};

// One line under construction; report_error keeps it on the caller's stack.
struct LogLine {
    Logger* logger;
    int length;
    char text[LOG_LINE_BUFFER];
};

// Restores errno on every way out of an entry point.
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

long CurrentThreadId() { return static_cast<long>(gettid()); }

// A C1 control (U+0080 to U+009F) in UTF-8 starts at text[i] (of end bytes).
bool IsC1At(const char* text, size_t i, size_t end)
{
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < end &&
           (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
}

// Writes text[0, length) with its control characters escaped ("\n", "\r",
// "\x1b", ...) into out, at most capacity - 1 bytes and a NUL; the length
// written. A line end at the very end of the text is the line's own and
// stays; a tab stays. So a text that came from a peer (a fault string, a
// task error, a VM, disk or datastore name) can neither end the line it is
// written in nor make one that reads like the program's own, nor move the
// cursor of a terminal showing the log.
size_t EscapeControlsInto(const char* text, size_t length, char* out, size_t capacity)
{
    size_t end = length;
    if (end > 0 && text[end - 1] == '\n') {
        --end;
        if (end > 0 && text[end - 1] == '\r')
            --end;
    }
    size_t n = 0;
    auto put = [&](const char* piece, size_t size) {
        if (n + size + 1 > capacity)
            return false;
        std::memcpy(out + n, piece, size);
        n += size;
        return true;
    };
    auto putNumber = [&](unsigned char code) {
        static const char hex[] = "0123456789abcdef";
        const char escaped[4] = {'\\', 'x', hex[code >> 4], hex[code & 15]};
        return put(escaped, 4);
    };
    bool room = true;
    for (size_t i = 0; i < end && room; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsC1At(text, i, end)) {
            // A C1 control: shown as its number, as the wide form shows it
            // (a terminal may take 0x9B for CSI).
            room = putNumber(static_cast<unsigned char>(text[++i]));
        } else if ((c >= 0x20 && c != 0x7F) || c == '\t') {
            room = put(&text[i], 1);
        } else if (c == '\n') {
            room = put("\\n", 2);
        } else if (c == '\r') {
            room = put("\\r", 2);
        } else {
            room = putNumber(c);
        }
    }
    if (room)
        put(text + end, length - end);
    out[n] = '\0';
    return n;
}

bool HasControls(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return true;
        if (IsC1At(text, i, length))
            return true;
    }
    return false;
}

// The overflow marker: the line that follows a message cut at its end.
constexpr char kOverflowMarker[] = "\r\n<overflow>\r\n";

// Escapes the control characters of the line (after the overflow marker,
// when it starts with it), keeping its final line end.
void EscapeLine(LogLine& line)
{
    size_t from = 0;
    if (std::strncmp(line.text, kOverflowMarker, sizeof kOverflowMarker - 1) == 0)
        from = sizeof kOverflowMarker - 1;
    if (size_t(line.length) <= from || !HasControls(line.text + from, size_t(line.length) - from - 1))
        return;
    char escaped[LOG_LINE_BUFFER];
    // Room is left for the line end.
    size_t n = EscapeControlsInto(line.text + from, size_t(line.length) - from, escaped,
                                  size_t(LOG_LINE_TEXT_MAX) - 2 - from + 1);
    std::memcpy(line.text + from, escaped, n + 1);
    line.length = int(from + n);
}

void EndLogLine(LogLine& line)
{
    EscapeLine(line);
    if (line.length != 0 && line.length < LOG_LINE_TEXT_MAX && line.text[line.length - 1] != '\n') {
        line.text[line.length++] = '\r';
        line.text[line.length++] = '\n';
        line.text[line.length] = '\0';
    }
    Logger* logger = line.logger;
    int filters = logger->GetFilterStringCount();
    if (filters != 0) {
        const char* const* strings = logger->GetFilterStrings();
        for (int i = 0; i < filters; ++i) {
            size_t flen = strnlen(strings[i], 260);
            if (flen == 0)
                continue;
            char* hit;
            while ((hit = static_cast<char*>(memmem(line.text, size_t(line.length), strings[i], flen))) != nullptr) {
                size_t tail = size_t(line.length) - size_t(hit - line.text) - flen;
                std::memmove(hit, hit + flen, tail + 1);
                line.length -= int(flen);
            }
        }
    }
    logger->RestoreStdHandle();
    logger->WriteLine(line.text);
    line.length = 0;
    line.text[0] = '\0';
}

void AppendFormatV(LogLine& line, const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    int bound = 2022 - line.length;
    int n = std::vsnprintf(line.text + line.length, size_t(bound), format, args);
    if (n < 0)
        n = 0;
    if (n < bound) {
        line.length += n;
        va_end(again);
        return;
    }
    if (line.length > 0) {
        // The prefix becomes a line of its own; the text starts afresh.
        line.text[line.length] = '\0';
        EndLogLine(line);
        n = std::vsnprintf(line.text, 2022, format, again);
        va_end(again);
        if (n < 0)
            n = 0;
        if (n < 2022) {
            line.length = n;
            return;
        }
    } else {
        va_end(again);
    }
    line.length = LOG_LINE_TEXT_MAX;
    line.text[line.length] = '\0';
    EndLogLine(line);
    std::memcpy(line.text, kOverflowMarker, sizeof kOverflowMarker);
    line.length = int(sizeof kOverflowMarker - 1);
}

void BeginLogLine(LogLine& line, int facility)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    int n = std::snprintf(line.text, LOG_LINE_BUFFER, "%d/%d %d:%02d:%02d.%03d %lx %s%s", local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(ts.tv_nsec / 1000000),
                          static_cast<unsigned long>(CurrentThreadId()), line.logger->FacilityName(facility), "");
    line.length = std::clamp(n, 0, LOG_LINE_TEXT_MAX);
}

bool MakeFolders(const std::string& folder)
{
    std::string path;
    for (size_t i = 0; i < folder.size(); ++i) {
        path += folder[i];
        if ((folder[i] == '/' || i + 1 == folder.size()) && path != "/")
            if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
    }
    return true;
}

// The log folder opened when it may hold the logs (see OpenLogFileSafely);
// -1 with the reason otherwise.
int OpenLogFolder(const std::string& folder, std::string& problem)
{
    std::string at = folder.empty() ? "." : folder;
    while (at.size() > 1 && at.back() == '/')
        at.pop_back();
    const int dir = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        problem = errno == ELOOP || errno == ENOTDIR
                      ? "the log folder " + at + " is a link or not a folder"
                      : "the log folder " + at + " cannot be opened: " + std::strerror(errno);
        return -1;
    }
    struct stat folderState = {};
    const uid_t self = geteuid();
    if (fstat(dir, &folderState) != 0 || (folderState.st_uid != self && folderState.st_uid != 0) ||
        ((folderState.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folderState.st_mode & S_ISVTX) == 0)) {
        close(dir);
        problem = "the log folder " + at + " belongs to another user or others may write into it";
        return -1;
    }
    return dir;
}

// Opens (or continues) the log file name in folder for appending, readable
// by its owner only. Refused, with the reason in problem: a folder that is a
// link, or that another user owns or may write into without the sticky bit
// (whoever can plant names there could send the log elsewhere), and a file
// of that name that is a link, not a plain file, has other names (a hard
// link to another file) or belongs to another user. -1 when refused.
int OpenLogFileSafely(const std::string& folder, const std::string& name, std::string& problem)
{
    const uid_t self = geteuid();
    const int dir = OpenLogFolder(folder, problem);
    if (dir < 0)
        return -1;
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    const int error = errno;
    close(dir);
    if (fd < 0) {
        problem = error == ELOOP ? "the log file's name " + name + " is a link"
                                 : "the log file " + name + " cannot be opened: " + std::strerror(error);
        return -1;
    }
    struct stat fileState = {};
    if (fstat(fd, &fileState) != 0 || !S_ISREG(fileState.st_mode) || fileState.st_nlink != 1 ||
        fileState.st_uid != self) {
        close(fd);
        problem = "the log file " + name + " exists and is not a plain file of this user";
        return -1;
    }
    return fd;
}

} // namespace

Logger::Logger() = default;

Logger::~Logger()
{
    {
        std::lock_guard<std::mutex> held(m_pruneLock);
        m_pruneAgain = false;
    }
    if (m_pruner.joinable())
        m_pruner.join();
    m_signalFd = -1;
    if (m_fd >= 0)
        close(m_fd);
}

void Logger::WriteOwnLine(const char* format, ...)
{
    auto line = std::unique_ptr<LogLine>(new (std::nothrow) LogLine);
    if (!line)
        return;
    line->logger = this;
    line->length = 0;
    line->text[0] = '\0';
    va_list args;
    va_start(args, format);
    AppendFormatV(*line, format, args);
    va_end(args);
    EndLogLine(*line);
}

int Logger::WriteLine(const char* text)
{
    if (!(m_facilityMask & MASK_NO_FILE)) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        ++m_nesting;
        // Before the first file is open the standard handle is not ours to write.
        if (m_fd >= 0) {
            size_t left = std::strlen(text);
            while (left > 0) {
                ssize_t n = ::write(m_stdHandleId, text, left);
                if (n <= 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                text += n;
                left -= size_t(n);
            }
        }
        --m_nesting;
    }
    // This system has no debugger output channel; bit 63 has nothing to suppress.
    return 0;
}

const char* Logger::FacilityName(int index)
{
    // A line of no facility (what every caller writes) names none.
    if (index < 0)
        return "";
    if (size_t(index) >= m_facilityNames.size())
        return "Facility ???";
    return m_facilityNames[size_t(index)].c_str();
}

const char* const* Logger::GetFilterStrings()
{
    m_filterPointers.clear();
    for (const auto& s : m_filterStrings)
        m_filterPointers.push_back(s.c_str());
    return m_filterPointers.data();
}

void Logger::RestoreStdHandle()
{
    if (m_fd >= 0 && m_fd != m_stdHandleId)
        dup2(m_fd, m_stdHandleId);
}

std::string Logger::GetFilePath()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_filePath;
}

void Logger::SetFolderAndPrefix(const std::string& folder, const std::string& prefix)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_folder = folder;
    m_prefix = prefix;
}

bool Logger::SwitchLogFile()
{
    int counter = m_rotationCounter.load();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (counter != m_rotationCounter.load()) {
        WriteOwnLine("Log file has been already rotated to %s.", m_filePath.c_str());
        return false;
    }
    long self = CurrentThreadId();
    if (m_rotatingThread.load() == self)
        return false;
    m_rotatingThread = self;
    ++m_rotationCounter;
    std::string previous = m_filePath;

    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char name[2048];
    std::snprintf(name, sizeof name, m_fileNameFormat.c_str(), m_prefix.c_str(), local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string path = m_folder + name;
    // The folder lies deeper than one level here, so every level is created.
    if (!m_folder.empty())
        MakeFolders(m_folder);

    if (previous.empty())
        WriteOwnLine("Opening log file '%s'.", path.c_str());
    else
        WriteOwnLine("=========== Switching to log file '%s' ===========", path.c_str());
    std::string problem;

    // Names carry the time to the second: a run that starts in the same
    // second as another continues its file instead of emptying it.
    int fd = OpenLogFileSafely(m_folder, name, problem);
    if (fd < 0) {
        WriteOwnLine("*ERROR* FailedlogMessage to open log file '%s'. (%s)", path.c_str(), problem.c_str());
        m_problem = problem;
        m_rotatingThread = 0;
        return false;
    }
    m_problem.clear();
    int old = m_fd;
    m_fd = fd;
    m_fileName = name;
    m_filePath = path;
    RestoreStdHandle();
    m_signalFd = m_stdHandleId;
    WriteOwnLine("The log file name: '%s' (PID %u)", path.c_str(), unsigned(getpid()));
    if (!previous.empty())
        WriteOwnLine("=========== The previous log file: '%s' ===========", previous.c_str());
    for (const auto& banner : m_banner)
        WriteOwnLine("%s", banner.c_str());
    if (old >= 0)
        close(old);
    m_rotatingThread = 0;
    // The old logs go once the new file is open, on the logger's thread: the
    // lines being written never wait for the folder's disk.
    if (m_keepCount != 0)
        DeleteOldLogFilesLater(this, m_keepCount);
    return true;
}

bool DeleteOldLogFiles(Logger* logger, int keep)
{
    ErrnoKeeper keeper;
    if (logger == nullptr || keep == 0)
        return true;
    // Old logs are pruned only in a folder that may hold the logs (one that
    // is a link or open to others could name other files), by names within
    // the folder opened once. The folder is listed under the logger's lock;
    // the files go after it, so that the lines of other threads never wait
    // for the disk.
    std::string problem, folder;
    std::vector<std::string> names;
    int dir = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(logger->m_lock);
        dir = OpenLogFolder(logger->m_folder, problem);
        if (dir < 0)
            return false;
        folder = logger->m_folder;
        std::string pattern = logger->m_prefix + "*.log";
        if (DIR* listing = fdopendir(::dup(dir))) {
            while (dirent* entry = readdir(listing)) {
                std::string name = entry->d_name;
                // The open log file is never a candidate: unlinking it would
                // send the rest of the run into a deleted file.
                if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0 && name != logger->m_fileName)
                    names.push_back(name);
            }
            closedir(listing);
        }
    }
    // Names carry the time of opening, so the newest sort last.
    std::sort(names.begin(), names.end(), std::greater<>());
    for (size_t i = keep < 0 ? 0 : size_t(keep); i < names.size(); ++i) {
        std::string path = folder + names[i];
        logger->WriteOwnLine("Delete log file '%s'.", path.c_str());
        unlinkat(dir, names[i].c_str(), 0);
    }
    close(dir);
    return true;
}

void DeleteOldLogFilesLater(Logger* logger, int keep)
{
    if (logger == nullptr || keep == 0)
        return;
    std::lock_guard<std::mutex> held(logger->m_pruneLock);
    logger->m_pruneKeep = keep;
    if (logger->m_pruning) {
        logger->m_pruneAgain = true; // the running thread prunes once more
        return;
    }
    // A thread that ended its work is joined before the next one starts.
    if (logger->m_pruner.joinable())
        logger->m_pruner.join();
    logger->m_pruning = true;
    try {
        logger->m_pruner = std::thread([logger] {
            for (;;) {
                int keepNow = 0;
                {
                    std::lock_guard<std::mutex> again(logger->m_pruneLock);
                    keepNow = logger->m_pruneKeep;
                    logger->m_pruneAgain = false;
                }
                DeleteOldLogFiles(logger, keepNow);
                std::lock_guard<std::mutex> again(logger->m_pruneLock);
                if (!logger->m_pruneAgain) {
                    logger->m_pruning = false;
                    return;
                }
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: nothing is pruned this time (the next run
        // prunes), rather than making the caller wait for the disk.
        logger->m_pruning = false;
    }
}

uint32_t CreateLogger()
{
    ErrnoKeeper keeper;
    if (g_logger.load() != nullptr)
        return LOGGER_ALREADY_INITIALIZED;
    Logger* logger = new (std::nothrow) Logger;
    if (logger == nullptr)
        return LOGGER_NOT_ENOUGH_MEMORY;
    Logger* expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, logger)) {
        delete logger;
        return LOGGER_ALREADY_INITIALIZED;
    }
    return LOGGER_OK;
}

uint32_t OpenLogFile(const char* prefix)
{
    ErrnoKeeper keeper;
    Logger* logger = g_logger.load();
    if (logger == nullptr)
        return LOGGER_INVALID_STATE;
    logger->SetFolderAndPrefix(DefaultLogFolder(), prefix);
    return logger->SwitchLogFile() ? LOGGER_OK : LOGGER_FUNCTION_FAILED;
}

void DestroyLogger()
{
    ErrnoKeeper keeper;
    delete g_logger.exchange(nullptr);
}

Logger* GetLogger() { return g_logger.load(); }

std::string GetLogProblem()
{
    ErrnoKeeper keeper;
    Logger* logger = g_logger.load();
    return logger ? logger->GetProblem() : std::string("no logger was made");
}

void LogFromSignal(const char* text)
{
    // No lock and no allocation: a signal may come while a line is written.
    Logger* logger = g_logger.load();
    const int fd = logger ? logger->SignalFd() : -1;
    if (fd < 0 || text == nullptr)
        return;
    const int saved = errno;
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            break;
        text += n;
        left -= size_t(n);
    }
    errno = saved;
}

void LogStopSignal(int sig)
{
    // Composed in place: no formatting function is safe in a signal handler.
    const char* name = sig == SIGINT    ? " (SIGINT)"
                       : sig == SIGTERM ? " (SIGTERM)"
                       : sig == SIGHUP  ? " (SIGHUP)"
                       : sig == SIGPIPE ? " (SIGPIPE)"
                       : sig == SIGQUIT ? " (SIGQUIT)"
                                        : "";
    char line[128] = "ERROR: The run was stopped by signal ";
    size_t n = std::strlen(line);
    char digits[12];
    size_t count = 0;
    for (unsigned value = unsigned(sig < 0 ? 0 : sig); count == 0 || value != 0; value /= 10)
        digits[count++] = char('0' + value % 10);
    while (count > 0 && n < sizeof line - 1)
        line[n++] = digits[--count];
    for (const char* p = name; *p && n < sizeof line - 1; ++p)
        line[n++] = *p;
    for (const char* p = "; it did not finish.\r\n"; *p && n < sizeof line - 1; ++p)
        line[n++] = *p;
    line[n] = '\0';
    LogFromSignal(line);
}

std::string GetLogFilePath()
{
    ErrnoKeeper keeper;
    Logger* logger = g_logger.load();
    return logger ? logger->GetFilePath() : std::string();
}

std::string DefaultLogFolder()
{
    auto withSlash = [](std::string folder) {
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        return folder;
    };
    if (const char* dir = std::getenv("DUX_LOG_DIR"); dir && *dir)
        return withSlash(dir);
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        state = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        state = std::string(home) + "/.local/state";
    else
        return "logs/";
    return withSlash(state) + "fieldtools/dux/logs/";
}

namespace {
std::mutex g_sinkLock;
LogSink g_sink;
std::atomic<bool> g_hasSink{false};

void SendToSink(int level, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    char buffer[LOG_LINE_BUFFER];
    int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    std::string text =
        EscapeControls(std::string(buffer, length < 0 ? 0 : std::min<size_t>(size_t(length), sizeof buffer - 1)));
    std::lock_guard<std::mutex> hold(g_sinkLock);
    if (g_sink)
        g_sink(level, text);
}
} // namespace

std::string EscapeControls(const std::string& text)
{
    if (!HasControls(text.data(), text.size()))
        return text;
    std::string out(text.size() * 4 + 1, '\0');
    out.resize(EscapeControlsInto(text.data(), text.size(), out.data(), out.size()));
    return out;
}

std::wstring EscapeControls(const std::wstring& text)
{
    std::wstring out;
    size_t end = text.size();
    if (end > 0 && text[end - 1] == L'\n') {
        --end;
        if (end > 0 && text[end - 1] == L'\r')
            --end;
    }
    for (size_t i = 0; i < end; ++i) {
        wchar_t c = text[i];
        if ((c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) || c == L'\t') {
            out += c;
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\r') {
            out += L"\\r";
        } else {
            static const wchar_t hex[] = L"0123456789abcdef";
            out += L"\\x";
            if (c > 0xFF) {
                out += hex[(c >> 12) & 15];
                out += hex[(c >> 8) & 15];
            }
            out += hex[(c >> 4) & 15];
            out += hex[c & 15];
        }
    }
    out.append(text, end, std::wstring::npos);
    return out;
}

void SetLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> hold(g_sinkLock);
    g_sink = std::move(sink);
    g_hasSink = bool(g_sink);
}

void report_error(int level, int facility, const char* format, ...)
{
    ErrnoKeeper keeper;
    Logger* logger = g_logger.load();
    const bool filtered =
        logger != nullptr &&
        (level > logger->GetLevel() ||
         (facility >= 0 && (facility >= 62 || !(logger->GetFacilityMask() & (uint64_t(1) << facility)))));
    if (g_hasSink.load() && !filtered) {
        va_list args;
        va_start(args, format);
        SendToSink(level, format, args);
        va_end(args);
    }
    if (logger == nullptr || filtered)
        return;
    LogLine line;
    line.logger = logger;
    BeginLogLine(line, facility);
    va_list args;
    va_start(args, format);
    AppendFormatV(line, format, args);
    va_end(args);
    EndLogLine(line);
}

} // namespace nbl_logger
