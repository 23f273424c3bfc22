/*
 * Formats printf-style lines and hands them to a target when the logger's own level or the global
 * one admits them. A logger made without a target takes the default one of that moment and keeps a
 * plain pointer, so the target must outlive it. Global level and default target are atomics shared
 * by all loggers. A stream target writes under its own mutex, so lines sent through it by several
 * threads do not mix.
 */
#include "logging/Logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace tarnix::logging {

namespace {
constexpr size_t kLineBuffer = 512;

std::mutex& logLevelMutex()
{
    static std::mutex m;
    return m;
}

// The levels are set under the level mutex and read without it.
std::atomic<int> g_GlobalLogLevel{Logger::LL_NORMAL};
std::atomic<ILoggingTarget*> g_DefaultLoggingTarget{nullptr};

ILoggingTarget* defaultCerrTarget()
{
    // Never destroyed: objects logging during program exit still find it.
    static StreamProvider* target = new StreamProvider(&std::cerr);
    return target;
}
} // namespace

Logger::Logger(std::string name) : Logger(std::move(name), getDefaultLoggingTarget()) { }

Logger::Logger(std::string name, ILoggingTarget* target) : m_Subject(std::move(name)), m_Target(target) { }

void Logger::setSubject(std::string name) { m_Subject = std::move(name); }

void Logger::setLocalLogLevel(LogLevel level)
{
    std::lock_guard<std::mutex> lock(logLevelMutex());
    if (m_Target)
        m_LocalLogLevel = level;
}

// A null target is ignored. A logger built with a null target stays silent, since it cannot be
// given one later.
void Logger::setLoggingTarget(ILoggingTarget* target)
{
    if (target && m_Target)
        m_Target = target;
}

void Logger::setGlobalLogLevel(LogLevel level)
{
    std::lock_guard<std::mutex> lock(logLevelMutex());
    g_GlobalLogLevel = level;
    // The logger's own level only moves up: with 5 of its own and a global level of 3 it keeps 5,
    // and its verbose lines still pass.
    if (m_LocalLogLevel < level)
        m_LocalLogLevel = level;
}

Logger::LogLevel Logger::getGlobalLogLevel() { return static_cast<LogLevel>(g_GlobalLogLevel.load()); }

void Logger::setDefaultLoggingTarget(ILoggingTarget* target)
{
    if (target)
        g_DefaultLoggingTarget = target;
}

ILoggingTarget* Logger::getDefaultLoggingTarget()
{
    ILoggingTarget* target = g_DefaultLoggingTarget.load();
    return target ? target : defaultCerrTarget();
}

const char* Logger::getLogLevelString(LogLevel level)
{
    static const char* const names[] = {"NONE", "ERROR", "WARNING", "NORMAL", "DEBUG", "VERBOSE"};
    if (level < LL_NONE || level > LL_MAX)
        return "";
    return names[level];
}

int Logger::logf(LogLevel level, const char* format, ...)
{
    if (level > LL_MAX || !m_Target)
        return 0;
    // A line above both levels is dropped before anything else: channel
    // threads call verbose lines for every message.
    if (level > m_LocalLogLevel.load(std::memory_order_relaxed) &&
        level > g_GlobalLogLevel.load(std::memory_order_relaxed))
        return 0;
    time::Time now;
    char buffer[kLineBuffer];
    size_t used = 0;
    if (!m_Subject.empty()) {
        int n = std::snprintf(buffer, sizeof buffer, "{%s} ", m_Subject.c_str());
        if (n < 0)
            return 0;
        // snprintf returns the length it wanted, not what it wrote. A subject needing 600
        // characters gives 511 here, which leaves one byte for the terminator and keeps the size
        // passed below from wrapping around.
        used = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
    }
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer + used, sizeof buffer - used, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    m_Target->writeSafe(now, level, std::string(buffer));
    return 1;
}

StreamProvider* Logger::createFileStream(const std::string& path)
{
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::app);
    if (!file->is_open())
        return nullptr;
    auto* provider = new StreamProvider(file.get());
    // The provider's raw pointer stays valid, because the move hands over ownership and leaves the
    // stream object where it is.
    provider->m_OwnedStream = std::move(file);
    return provider;
}

StreamProvider::StreamProvider(std::ostream* stream) : m_Stream(stream) { }

StreamProvider::~StreamProvider()
{
    // The flush runs before the members are destroyed, so an owned stream still exists here.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Stream)
        m_Stream->flush();
}

// No line end is added: callers put the newline into their format.
void StreamProvider::writeSafe(time::Time& time, Logger::LogLevel level, std::string text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Stream)
        return;
    *m_Stream << "[" << (time - time::GlobalStartupTime) / 1000 << "] (" << Logger::getLogLevelString(level)
              << "): " << text;
}

} // namespace tarnix::logging
