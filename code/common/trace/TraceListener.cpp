#include "trace/TraceListener.h"

#include "trace/TraceFileGuard.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "channel/FrameTypes.h"

namespace tarnix::listeners {

namespace pt = boost::posix_time;

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* frameKind(uint8_t type)
{
    switch (type) {
    case KVX_MT_STD_DATA: return "SD";
    case KVX_MT_STD_RTR: return "SR";
    case KVX_MT_EXT_DATA: return "XD";
    default: return "XR";
    }
}

void append(std::string& out, const char* format, auto... args)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, format, args...);
    if (n > 0)
        out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// printf's %0<width>lld: a minus sign, then zeros up to the width (the sign
// counted), then the digits.
char* putDecimal(char* p, long long value, int width)
{
    char digits[20];
    int n = 0;
    unsigned long long u =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (value < 0) {
        *p++ = '-';
        --width;
    }
    for (int i = n; i < width; ++i)
        *p++ = '0';
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

// printf's %0<digits>X of a value that has at most that many hexadecimal digits.
char* putHex(char* p, unsigned value, int digits)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i)
        *p++ = kHex[(value >> (4 * i)) & 0xF];
    return p;
}

// The longest time stamp: two fields of a 64-bit number each and a blank.
constexpr size_t kStampBytes = 2 * 20 + 1;
// The longest frame line with its CR LF: "Tx XD ", the stamp, " -2147483648 255 "
// and eight data bytes of five characters.
constexpr size_t kFrameLineBytes = 6 + kStampBytes + 17 + 8 * 5 + 2;

// A frame's line without CR LF into out (kFrameLineBytes), formatted by hand:
// the line is written for every frame on the receive thread. The fields are
// those of printf's " 0x%08X %d " (" %09d %d " in decimal) and " 0x%02X"
// (" %03i") per data byte.
size_t frameLine(char* out, const KVX_MSG& msg, bool sent, bool decimal, const char* stamp, size_t stampLength)
{
    KVX_CAN_MSG frame;
    std::memcpy(&frame, msg.payload, sizeof frame);
    char* p = out;
    std::memcpy(p, sent ? "Tx " : "Rx ", 3);
    p += 3;
    std::memcpy(p, frameKind(msg.type), 2);
    p += 2;
    *p++ = ' ';
    std::memcpy(p, stamp, stampLength);
    p += stampLength;
    *p++ = ' ';
    if (decimal) {
        p = putDecimal(p, static_cast<int>(frame.id), 9);
    } else {
        *p++ = '0';
        *p++ = 'x';
        p = putHex(p, frame.id, 8);
    }
    *p++ = ' ';
    p = putDecimal(p, frame.length, 0);
    *p++ = ' ';
    if (!channel::isRemoteFrame(msg.type)) {
        unsigned n = frame.length < 8 ? frame.length : 8;
        for (unsigned i = 0; i < n; ++i) {
            *p++ = ' ';
            if (decimal) {
                p = putDecimal(p, frame.msg[i], 3);
            } else {
                *p++ = '0';
                *p++ = 'x';
                p = putHex(p, frame.msg[i], 2);
            }
        }
    }
    return static_cast<size_t>(p - out);
}

std::string busErrorLine(const KVX_MSG& msg, bool decimal, const std::string& stamp)
{
    static const char* const kClasses[4] = {"(bit error, ", "(form error, ", "(stuff error, ", "(other error, "};
    uint8_t code = msg.payload[2];
    std::string line = "Rx BE " + stamp + ' ';
    append(line, decimal ? "BusError %02d " : "BusError 0x%02X ", code);
    line += kClasses[code >> 6];
    line += (code & 0x20) ? "dirIN)" : "dirOUT)";
    append(line, " Rx Errors %d", msg.payload[3]);
    append(line, " Tx Errors %d", msg.payload[4]);
    return line;
}

std::string overrunLine(const KVX_MSG& msg, bool decimal, const std::string& stamp)
{
    uint8_t what = msg.payload[0];
    uint8_t count = msg.payload[1];
    std::string line = "Rx OR " + stamp + ' ';
    append(line, decimal ? "Overrun event 0x%02d (" : "Overrun event 0x%02X (", what);
    if (what & 0x01)
        line += "CAN";
    if (count & 0x80)
        line += ", HARDWARE";
    if (what & 0x02)
        line += ", CANSTATE";
    if (what & 0x04)
        line += ", BUSERROR";
    append(line, ") Count: %d", count);
    return line;
}

std::string twoDigits(long v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02ld", v % 100);
    return buf;
}

} // namespace

std::string formatTraceLine(const KVX_MSG& msg, bool sent, bool decimal, const std::string& stamp)
{
    if (channel::isCanFrame(msg.type)) {
        // The stamp of a caller may be of any length.
        std::string line(kFrameLineBytes + stamp.size(), '\0');
        line.resize(frameLine(line.data(), msg, sent, decimal, stamp.data(), stamp.size()));
        return line;
    }
    if (sent)
        return {};
    if (msg.type == KVX_MT_BUS_ERROR && msg.payload[0] == 1)
        return busErrorLine(msg, decimal, stamp);
    if (msg.type == KVX_MT_OVERRUN)
        return overrunLine(msg, decimal, stamp);
    return {};
}

TraceListener::TraceListener(boost::shared_ptr<channel::Channel> channel, bool decimal)
    : Logger(""), m_Channel(std::move(channel)), m_Decimal(decimal), m_Form(SINGLE)
{ }

TraceListener::TraceListener(boost::shared_ptr<channel::Channel> channel, bool decimal, pt::time_duration period)
    : Logger(""), m_Channel(std::move(channel)), m_Decimal(decimal), m_Form(PERIODIC), m_Period(period)
{ }

TraceListener::TraceListener(boost::shared_ptr<channel::Channel> channel, bool decimal, bool countReceivedOnly,
                             uint32_t limit)
    : Logger(""), m_Channel(std::move(channel)), m_Decimal(decimal), m_CountReceivedOnly(countReceivedOnly),
      m_Form(BY_COUNT), m_Limit(limit)
{ }

TraceListener::~TraceListener()
{
    // Unregistering waits for a call of the other channel thread to leave this
    // writer, so the file is never used after it is closed.
    if (m_Registered && m_Channel)
        m_Channel->unregisterListener(this);
    std::lock_guard<std::mutex> lock(m_RollOverLock);
    closeFile();
}

bool TraceListener::initialize(const std::string& fileName, bool overwrite, const time::Time& origin)
{
    // The base name ends at the last '.' of the file's own name, so that a dot
    // in a folder name does not put the roll-over part into the folder.
    size_t slash = fileName.find_last_of("/\\");
    size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        m_BaseName = fileName.substr(0, dot);
        m_Extension = fileName.substr(dot);
    } else {
        m_BaseName = fileName;
        m_Extension.clear();
    }
    logf(LL_DEBUG, "TraceListener instanced, channel=%s,filename=%s,overwrite=%s\n",
         m_Channel ? m_Channel->getDevice().c_str() : "", fileName.c_str(), overwrite ? "true" : "false");

    std::string name = fileName;
    if (m_Form == PERIODIC) {
        name = createNewFileName(pt::second_clock::local_time());
    } else if (m_Form == BY_COUNT) {
        m_FileCounter = 0;
        m_Count = 0;
        name = createNewFileName(pt::not_a_date_time);
    }
    m_Overwrite = overwrite;
    std::lock_guard<std::mutex> lock(m_RollOverLock);
    if (!openFile(name)) {
        logf(LL_ERROR, "Cannot open trace file %s\n", name.c_str());
        return false;
    }
    setOrigin(origin);
    writeHeader();
    if (m_Failed) {
        // A file without its header records nothing: refused at once.
        logf(LL_ERROR, "Cannot write trace file %s: %s\n", name.c_str(), m_Failure.c_str());
        return false;
    }
    m_Registered = m_Channel && m_Channel->registerListener(this) != 0;
    return m_Registered;
}

bool TraceListener::initialize(const std::string& fileName, bool overwrite, pt::time_duration anchor)
{
    if (m_Form != PERIODIC || m_Period <= pt::time_duration(0, 0, 0))
        return false;
    pt::ptime now = pt::second_clock::local_time();
    pt::ptime a(now.date(), anchor);
    pt::ptime t;
    if (a < now) {
        t = a + m_Period;
        while (t < now)
            t += m_Period;
    } else {
        t = a;
        while (t > now + m_Period)
            t -= m_Period;
    }
    m_NextRollOver = t;
    return initialize(fileName, overwrite, time::Time());
}

std::string traceFileProblem(const std::string& fileName)
{
    struct stat st { };
    if (::stat(fileName.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return "it is a folder";
        return ::access(fileName.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
    }
    if (errno != ENOENT)
        return std::strerror(errno);
    const size_t slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : fileName.substr(0, slash == 0 ? 1 : slash);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "its folder does not exist";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    // A file system without a free block takes not even the header.
    struct statvfs fs { };
    if (::statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0)
        return std::strerror(ENOSPC);
    return std::string();
}

bool TraceListener::openFile(const std::string& name)
{
    m_Failed = false;
    m_Failure.clear();
    m_FileName = name;
    m_SeenReadChanges = trace::TraceFileGuard::readChanges();
    m_Held = false;
    if (trace::TraceFileGuard::isRead(name)) {
        logf(LL_ERROR, "Trace file %s is being replayed, the trace is not written into it\n", name.c_str());
        return false;
    }
    // The modes of a stream opened for writing: truncated, or appended to.
    m_File = ::open(name.c_str(), O_WRONLY | O_CREAT | (m_Overwrite ? O_TRUNC : O_APPEND), 0666);
    m_Appending = !m_Overwrite;
    m_Offset = 0;
    return m_File >= 0;
}

void TraceListener::writeHeader()
{
    const std::string header = "Start trace on " + pt::to_simple_string(pt::second_clock::local_time()) + "\r\n";
    put(header.data(), header.size());
}

void TraceListener::setOrigin(const time::Time& origin)
{
    const double since = origin - time::GlobalStartupTime; // milliseconds
    const double seconds = std::trunc(since / 1000);
    m_OriginSeconds = static_cast<long long>(seconds);
    m_OriginNanoseconds = static_cast<long long>(std::trunc((since - seconds * 1000) * 1000000));
}

size_t TraceListener::timeStamp(const KVX_MSG* msg, char* out, bool* skip) const
{
    const long long sec = msg->ts_sec;
    const long long nsec = msg->ts_nsec;
    char* p = out;
    const bool after = sec > m_OriginSeconds || (sec == m_OriginSeconds && nsec >= m_OriginNanoseconds);
    if (after) {
        const long long borrow = nsec < m_OriginNanoseconds ? 1 : 0;
        p = putDecimal(p, sec - m_OriginSeconds - borrow, 9);
        *p++ = ' ';
        p = putDecimal(p, nsec + borrow * 1000000000LL - m_OriginNanoseconds, 9);
    } else {
        p = putDecimal(p, 0, 9);
        *p++ = ' ';
        p = putDecimal(p, 0, 9);
    }
    if (skip)
        *skip = !after;
    return static_cast<size_t>(p - out);
}

std::string TraceListener::createTimeStamp(const KVX_MSG* msg, bool* skip) const
{
    char buf[kStampBytes];
    return std::string(buf, timeStamp(msg, buf, skip));
}

std::string TraceListener::createNewFileName(pt::ptime t)
{
    std::ostringstream out;
    out << m_BaseName;
    // No separator when the file's own name has nothing before its extension.
    if (!m_BaseName.empty() && m_BaseName.back() != '/' && m_BaseName.back() != '\\')
        out << '_';
    if (m_Form == PERIODIC && !t.is_not_a_date_time()) {
        auto d = t.date();
        auto tod = t.time_of_day();
        out << twoDigits(d.day()) << '_' << kMonths[d.month() - 1] << '_' << twoDigits(d.year()) << '_'
            << twoDigits(tod.hours()) << '_' << twoDigits(tod.minutes());
        // Periods under a minute would give two files the same name.
        if (m_Period < pt::minutes(1))
            out << '_' << twoDigits(tod.seconds());
    } else if (m_Form == BY_COUNT) {
        out << ++m_FileCounter;
    } else {
        m_Form = SINGLE;
    }
    out << m_Extension;
    return out.str();
}

void TraceListener::rollOver(pt::ptime t)
{
    // A trace that could not write stays stopped.
    if (m_Failed)
        return;
    std::string name = createNewFileName(t);
    closeFile();
    if (!openFile(name))
        logf(LL_ERROR, "Cannot open trace file %s\n", name.c_str());
    setOrigin(time::Time());
    writeHeader();
}

void TraceListener::checkPeriod()
{
    if (m_Form != PERIODIC || m_NextRollOver.is_not_a_date_time())
        return;
    pt::ptime now = pt::second_clock::local_time();
    while (now >= m_NextRollOver) {
        rollOver(m_NextRollOver);
        m_NextRollOver += m_Period;
    }
}

bool TraceListener::heldByReplay()
{
    const unsigned long long changes = trace::TraceFileGuard::readChanges();
    if (changes == m_SeenReadChanges)
        return m_Held;
    m_SeenReadChanges = changes;
    const bool held = trace::TraceFileGuard::isRead(m_FileName);
    if (held != m_Held)
        logf(held ? LL_ERROR : LL_NORMAL,
             held ? "Trace file %s is being replayed, the trace is not written into it\n"
                  : "Trace file %s is no longer replayed, the trace writes into it again\n",
             m_FileName.c_str());
    m_Held = held;
    return m_Held;
}

void TraceListener::writeLine(const KVX_MSG* msg, bool sent)
{
    if (heldByReplay())
        return;
    char stamp[kStampBytes];
    bool skip = false;
    const size_t stampLength = timeStamp(msg, stamp, &skip);
    if (skip)
        return;
    if (channel::isCanFrame(msg->type)) {
        char line[kFrameLineBytes];
        size_t n = frameLine(line, *msg, sent, m_Decimal, stamp, stampLength);
        line[n++] = '\r';
        line[n++] = '\n';
        putLine(line, n);
        return;
    }
    std::string line = formatTraceLine(*msg, sent, m_Decimal, std::string(stamp, stampLength));
    if (line.empty())
        return;
    line += "\r\n";
    putLine(line.data(), line.size());
}

void TraceListener::putLine(const char* text, size_t bytes)
{
    if (batchListener() != this) {
        writeGathered();
        put(text, bytes);
        return;
    }
    if (m_File < 0 || m_Failed)
        return;
    if (m_Gathered.empty())
        m_GatheredSince = std::chrono::steady_clock::now();
    m_Gathered.append(text, bytes);
}

void TraceListener::writeGathered()
{
    if (m_Gathered.empty())
        return;
    if (!heldByReplay())
        put(m_Gathered.data(), m_Gathered.size());
    m_Gathered.clear();
}

void TraceListener::receiveBatchEnded(bool idle)
{
    std::lock_guard<std::mutex> lock(m_RollOverLock);
    if (m_Gathered.empty())
        return;
    if (idle || m_Gathered.size() >= kGatherBytes || std::chrono::steady_clock::now() - m_GatheredSince >= kGatherTime)
        writeGathered();
}

void TraceListener::put(const char* text, size_t bytes)
{
    // One write call for the whole text, straight to the file: the line is in
    // the file as soon as its message is. A file that failed a write takes
    // nothing more until the next one is opened. A file opened afresh is
    // written at the writer's own offset: a write at the descriptor's offset
    // takes the kernel's lock of that offset every time in a process of many
    // threads, for every frame here.
    // A write that fails or falls short keeps every whole line that went in
    // (a stretch of many lines crossing the end of the room included): only
    // the line cut off is taken back.
    if (m_File < 0 || m_Failed)
        return;
    const char* const start = text;
    size_t partial = 0;
    while (bytes > 0) {
        const ssize_t written =
            m_Appending ? ::write(m_File, text, bytes) : ::pwrite(m_File, text, bytes, static_cast<off_t>(m_Offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written == 0 ? ENOSPC : errno;
            const void* lastEnd = partial > 0 ? ::memrchr(start, '\n', partial) : nullptr;
            const size_t whole = lastEnd ? static_cast<size_t>(static_cast<const char*>(lastEnd) - start) + 1 : 0;
            fail(error, partial - whole);
            return;
        }
        m_Offset += written;
        partial += static_cast<size_t>(written);
        text += written;
        bytes -= static_cast<size_t>(written);
    }
}

void TraceListener::fail(int error, size_t cut)
{
    m_Failed = true;
    m_Failure = std::strerror(error);
    logf(LL_ERROR, "Cannot write trace file %s: %s; the trace is stopped\n", m_FileName.c_str(), m_Failure.c_str());
    // The line cut off is taken back, so that the file ends with whole lines,
    // then the trailer goes where it finds room.
    const off_t end = m_Appending ? ::lseek(m_File, 0, SEEK_END) : static_cast<off_t>(m_Offset);
    if (end >= static_cast<off_t>(cut) && ::ftruncate(m_File, end - static_cast<off_t>(cut)) == 0) {
        m_Offset = end - static_cast<off_t>(cut);
        static const char kTrailer[] = "Stop trace\r\n";
        const ssize_t n = m_Appending ? ::write(m_File, kTrailer, sizeof kTrailer - 1)
                                      : ::pwrite(m_File, kTrailer, sizeof kTrailer - 1, static_cast<off_t>(m_Offset));
        if (n != static_cast<ssize_t>(sizeof kTrailer - 1) && n > 0 && ::ftruncate(m_File, m_Offset) != 0)
            logf(LL_ERROR, "Cannot take back a cut trailer of %s\n", m_FileName.c_str());
    }
    ::close(m_File);
    m_File = -1;
    // A header that fails is the caller's answer of initialize.
    if (m_OnFailure && m_Registered)
        m_OnFailure(m_Failure);
}

void TraceListener::onFailure(std::function<void(const std::string&)> handler)
{
    std::lock_guard<std::mutex> lock(m_RollOverLock);
    m_OnFailure = std::move(handler);
}

std::string TraceListener::failure()
{
    std::lock_guard<std::mutex> lock(m_RollOverLock);
    return m_Failure;
}

void TraceListener::closeFile()
{
    writeGathered();
    if (m_File < 0)
        return;
    if (!heldByReplay()) {
        static const char kTrailer[] = "Stop trace\r\n";
        put(kTrailer, sizeof kTrailer - 1);
    }
    ::close(m_File);
    m_File = -1;
}

void TraceListener::messageReceived(const KVX_MSG* msg)
{
    std::lock_guard<std::mutex> lock(m_RollOverLock);
    checkPeriod();
    if (m_Form == BY_COUNT) {
        uint32_t c = m_Count++;
        if (c >= m_Limit) {
            rollOver(pt::not_a_date_time);
            m_Count = 1;
        }
    }
    writeLine(msg, false);
}

void TraceListener::messageSent(const KVX_MSG* msg, int)
{
    std::lock_guard<std::mutex> lock(m_RollOverLock);
    checkPeriod();
    if (m_Form == BY_COUNT) {
        if (m_Count >= m_Limit) {
            rollOver(pt::not_a_date_time);
            m_Count = 0;
        }
        if (!m_CountReceivedOnly)
            ++m_Count;
    }
    writeLine(msg, true);
}

} // namespace tarnix::listeners
