#pragma once
// Named loggers with a per-logger and a global level threshold, writing to
// pluggable targets.

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "time/Time.h"

namespace tarnix::logging {

class ILoggingTarget;
class StreamProvider;

class Logger {
public:
    // Lower numbers are more important; a line passes when its level is at
    // most the logger's threshold or the global one.
    enum LogLevel {
        LL_NONE = 0,
        LL_ERROR = 1,
        LL_WARNING = 2,
        LL_NORMAL = 3,
        LL_DEBUG = 4,
        LL_VERBOSE = 5,
        LL_MAX = 5
    };

    // A logger on the default target as it stands now.
    explicit Logger(std::string name);
    Logger(std::string name, ILoggingTarget* target);

    void setSubject(std::string name);
    void setLocalLogLevel(LogLevel level);
    void setLoggingTarget(ILoggingTarget* target);
    // Sets the global threshold; raises this logger's own to it when lower.
    void setGlobalLogLevel(LogLevel level);
    static LogLevel getGlobalLogLevel();

    // Class-wide; loggers made later receive it, existing ones keep theirs.
    static void setDefaultLoggingTarget(ILoggingTarget* target);
    static ILoggingTarget* getDefaultLoggingTarget();

    static const char* getLogLevelString(LogLevel level);

    // Formats and writes one line; 1 when written, 0 when dropped.
    int logf(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // A target appending to the file at path (the caller owns it), or null
    // when the file cannot be opened.
    static StreamProvider* createFileStream(const std::string& path);

private:
    std::atomic<LogLevel> m_LocalLogLevel{LL_NONE};
    std::string m_Subject;
    ILoggingTarget* m_Target;
};

class ILoggingTarget {
public:
    virtual ~ILoggingTarget() = default;
    // May be called from any thread at any time.
    virtual void writeSafe(time::Time& time, Logger::LogLevel level, std::string text) = 0;
};

// Writes each line as "[seconds since start] (LEVEL): text".
class StreamProvider : public ILoggingTarget {
public:
    explicit StreamProvider(std::ostream* stream);
    ~StreamProvider() override;
    void writeSafe(time::Time& time, Logger::LogLevel level, std::string text) override;

private:
    friend class Logger;
    std::unique_ptr<std::ostream> m_OwnedStream; // only for createFileStream
    std::ostream* m_Stream;
    std::mutex m_Mutex;
};

} // namespace tarnix::logging
