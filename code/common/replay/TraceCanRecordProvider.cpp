/*
 * Replays a trace file straight from disk, keeping only byte positions, times and the current line
 * in memory. Loading finds the date and the first and last frame lines, counts damaged lines and
 * resets to the start. getNextRecord then reads forward from m_CurrentPos and gives out frames,
 * with a wait before a frame that follows a longer gap. Pointer times are turned into positions by
 * bisecting the file, which needs time stamps that do not decrease. The lock guards the stream and
 * positions shared by these paths; m_StreamAt says where the stream stands, or -1 if that is
 * unknown.
 */
#include "replay/TraceCanRecordProvider.h"

#include <algorithm>
#include <cstdio>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/regex.hpp>

#include "replay/ReplayText.h"

namespace tarnix::utils {

namespace pt = boost::posix_time;
using replaytext::search;

namespace {

// Group 1 is the date with its time, group 2 the month inside it, as a name or a number.
const boost::regex& datePattern()
{
    static const boost::regex re(R"re(\D*\s+(\d{4}\-([\w|\d]{1,3})\-[\d]{2}\s+([\d]{2}:?)*))re");
    return re;
}

// Groups: 1 direction, 2 kind (S or X, then D or R), 3 seconds, 4 nanoseconds, 5 identifier, 6
// length, 7 data tokens. The readers below use these numbers, so a new group must not shift them.
const boost::regex& linePattern()
{
    static const boost::regex re(
        R"re(([R|T]x)\s+([S|X][D|R])\s+([\d]{1,9})\s+([\d]{1,9})\s+(0?x?[\d\w]{1,9})\s+([0-8]{1})((?:\s+\S+)*))re");
    return re;
}

// Times are kept in whole microseconds: 12 and 345678901 become 12.345678 s.
pt::time_duration lineTime(const boost::smatch& m)
{
    const unsigned int s = from_string<unsigned int>(m[3].str());
    const unsigned int ns = from_string<unsigned int>(m[4].str());
    return pt::seconds(static_cast<long>(s)) + pt::microseconds(static_cast<int64_t>(ns / 1000));
}

// The file is opened in binary mode so that byte positions are exact, which leaves the CR of a CR
// LF line end in the text.
void eraseFirstCr(std::string& line)
{
    size_t cr = line.find('\r');
    if (cr != std::string::npos)
        line.erase(cr, 1);
}

bool beginsWithDirection(const std::string& line)
{
    return line.size() >= 2 && (line[0] == 'R' || line[0] == 'T') && line[1] == 'x';
}

} // namespace

TraceCanRecordProvider::TraceCanRecordProvider(bool replayReceived, bool replaySent)
    : Logger("TraceCanRecordProvider"), m_ReplayReceived(replayReceived), m_ReplaySent(replaySent)
{ }

TraceCanRecordProvider::~TraceCanRecordProvider()
{
    if (m_Input.is_open())
        m_Input.close();
}

int64_t TraceCanRecordProvider::readLineAt(int64_t pos, std::string& line)
{
    // The stream is about to move, so its position counts as unknown and getNextRecord has to seek
    // again. The error state is cleared first because a failed stream does not seek.
    m_StreamAt = -1;
    m_Input.clear();
    m_Input.seekg(pos);
    if (!m_Input) {
        line.clear();
        return pos;
    }
    return pos + static_cast<int64_t>(replaytext::readLine(m_Input, line));
}

int TraceCanRecordProvider::initRecordProvider(const std::string& fileName)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The former file is let go before anything can fail, so a failed load holds neither the old
    // file nor its guard.
    m_Guard.reset();
    if (m_Input.is_open())
        m_Input.close();
    m_Input.clear();
    m_StreamAt = -1;
    m_Damaged = SkippedLines();
    m_Input.open(fileName, std::ios::in | std::ios::binary);
    if (!m_Input.is_open())
        return CRP_CANNOT_OPEN;
    // Marked from the first read on: a trace that writes into the file holds
    // its lines while the file is read here, the load included.
    m_Guard = std::make_unique<trace::TraceFileGuard>(fileName, trace::TraceFileGuard::READ);
    m_FileName = fileName;
    m_Input.seekg(0, std::ios::end);
    m_FileSize = static_cast<int64_t>(m_Input.tellg());
    m_Input.seekg(0);
    m_CurrentTime = pt::time_duration(0, 0, 0);
    m_CurrentPos = 0;
    m_ReadAtCurrent = false;
    m_RecordsRead = false;
    m_BeforeReset.valid = false;
    m_StartLinePos = -1;
    int result = CRP_OK;
    // A create time that is already set is kept and the header is not parsed for it. getBeginTime
    // then starts at position 0 and steps over the date line itself.
    if (m_CreateTime.is_not_a_date_time())
        result = getBaseTime();
    if (result == CRP_OK)
        result = getBeginTime();
    if (result == CRP_OK)
        result = getEndTime();
    if (result != CRP_OK) {
        // A file that was refused is not read from.
        m_Input.close();
        m_Guard.reset();
        return result;
    }
    // Runs before resetLocked, which seeks to the start again after this pass through the whole
    // file.
    countDamagedLines();
    m_StartLinePos = m_FirstLinePos;
    m_StopLinePos = m_LastLinePos;
    m_StartTime = m_BeginTime;
    m_StopTime = m_EndTime;
    resetLocked();
    return CRP_OK;
}

void TraceCanRecordProvider::countDamagedLines()
{
    m_StreamAt = -1;
    m_Input.clear();
    m_Input.seekg(0);
    std::string line;
    boost::smatch m;
    uint64_t number = 0;
    while (replaytext::readLine(m_Input, line) != 0) {
        ++number;
        eraseFirstCr(line);
        if (line.empty() || line.rfind("Start trace", 0) == 0 || line.rfind("Stop trace", 0) == 0 ||
            line.rfind("Rx BE ", 0) == 0 || line.rfind("Rx OR ", 0) == 0)
            continue;
        if (search(line, m, linePattern())) {
            KVX_CAN_MSG frame;
            const std::string kind = m[2].str();
            if (replaytext::makeFrame(m[5].str(), static_cast<unsigned>(m[6].str()[0] - '0'), m[7].str(),
                                      kind[0] == 'X', kind[1] == 'R', frame))
                continue;
        } else if (number == 1 && search(line, m, datePattern())) {
            continue;
        }
        if (m_Damaged.count++ == 0)
            m_Damaged.first = number;
    }
    if (m_Damaged.count != 0)
        logf(LL_WARNING, "%llu damaged lines passed over, the first is line %llu\n",
             static_cast<unsigned long long>(m_Damaged.count), static_cast<unsigned long long>(m_Damaged.first));
    m_Input.clear();
    m_Input.seekg(0);
}

void TraceCanRecordProvider::holdFile(bool hold)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!hold)
        m_Guard.reset();
    else if (!m_Guard && m_Input.is_open())
        m_Guard = std::make_unique<trace::TraceFileGuard>(m_FileName, trace::TraceFileGuard::READ);
}

SkippedLines TraceCanRecordProvider::getSkippedLines()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Damaged;
}

int TraceCanRecordProvider::getBaseTime()
{
    std::string line;
    const int64_t next = readLineAt(0, line);
    // getBeginTime goes on from here, behind the header line.
    m_FirstLinePos = m_StartLinePos = m_CurrentPos = next;
    eraseFirstCr(line);
    if (line.empty())
        return CRP_EMPTY_FILE;
    boost::smatch m;
    if (!search(line, m, datePattern()))
        return CRP_BAD_BASE_DATE;
    std::string text = m[1].str();
    const std::string month = m[2].str();
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // The place of the name in the list gives the month: "Mar" is found at 6, and 6 / 3 + 1 is 3,
    // written "03". A month given as a number is not found and stays as it is.
    const size_t i = month.empty() ? std::string::npos : kMonths.find(month);
    if (i != std::string::npos) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", static_cast<int>(i / 3 + 1));
        // Both positions count from the line's begin, so their difference is the month's place
        // within the date text.
        text.replace(static_cast<size_t>(m.position(2) - m.position(1)), month.size(), number);
    }
    try {
        pt::ptime t = pt::time_from_string(text);
        if (t.is_special())
            return CRP_BAD_BASE_DATE;
        m_CreateTime = t;
    } catch (const std::exception&) {
        return CRP_BAD_BASE_DATE;
    }
    return CRP_OK;
}

int TraceCanRecordProvider::getBeginTime()
{
    // At most one header line is stepped over; the line after it must be a frame line.
    int64_t pos = m_CurrentPos;
    std::string line;
    int64_t next = readLineAt(pos, line);
    eraseFirstCr(line);
    boost::smatch m;
    if (line == "Start trace" || search(line, m, datePattern())) {
        pos = next;
        readLineAt(pos, line);
        eraseFirstCr(line);
    }
    m_FirstLinePos = pos;
    if (!search(line, m, linePattern()))
        return CRP_BAD_LINE_FORMAT;
    m_BeginTime = lineTime(m);
    return CRP_OK;
}

int TraceCanRecordProvider::getEndTime()
{
    std::string line;
    // Starting three bytes before the end steps over the closing CR LF: in a file of 100 bytes the
    // search begins at 97. Lines such as "Stop trace" at the end are passed over, since
    // getFullLine accepts only lines that begin with a direction.
    const int64_t pos = getFullLine(m_FileSize - 3, line);
    boost::smatch m;
    if (pos < 0 || !search(line, m, linePattern()))
        return CRP_BAD_LINE_FORMAT;
    m_LastLinePos = pos;
    m_EndTime = lineTime(m);
    return CRP_OK;
}

// Finds the nearest line at or before a position that begins with a direction, by going back to an
// LF and testing the line behind it. Returns where that line begins, or -1. An LF exactly at pos
// gives the line at pos + 1. A line at byte 0 has no LF before it and is never found.
int64_t TraceCanRecordProvider::getFullLine(int64_t pos, std::string& line)
{
    int64_t q = std::min(pos, m_FileSize - 1);
    char buf[512];
    while (q >= 1) {
        // Goes back in blocks of up to 512 bytes: from 1000 the first block covers 489 to 1000,
        // the next ends at 488.
        const int64_t lo = std::max<int64_t>(1, q - static_cast<int64_t>(sizeof buf) + 1);
        const auto n = static_cast<std::streamsize>(q - lo + 1);
        m_StreamAt = -1;
        m_Input.clear();
        m_Input.seekg(lo);
        m_Input.read(buf, n);
        if (m_Input.gcount() != n)
            return -1;
        for (int64_t k = q; k >= lo; --k) {
            if (buf[k - lo] != '\n')
                continue;
            // This moves the stream, but the block is already in buf, so the scan can go on.
            readLineAt(k + 1, line);
            if (beginsWithDirection(line)) {
                eraseFirstCr(line);
                return k + 1;
            }
        }
        q = lo - 1;
    }
    line.clear();
    return -1;
}

// Bisects over byte positions, not lines; getFullLine maps each middle to a line. Without an exact
// hit the result is the last line before the target. With lines at 100, 150 and 200 for 1, 2 and 3
// s and a target of 2.5 s, lo and hi close in on 198 and 199, and the line at 150 is returned. A
// target before the first line gives the first, one after the last line the last.
int64_t TraceCanRecordProvider::getStreamPosForTime(pt::time_duration target, int64_t lo, int64_t hi)
{
    std::string line;
    boost::smatch m;
    while (lo + 1 < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        const int64_t p = getFullLine(mid, line);
        if (p < 0 || !search(line, m, linePattern()))
            return -1;
        const pt::time_duration t = lineTime(m);
        if (t == target)
            return p;
        if (t < target)
            lo = mid;
        else
            hi = mid;
    }
    return getFullLine(lo, line);
}

int TraceCanRecordProvider::getNextRecord(CanRecord& record)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_Input.is_open())
        return CRP_CANNOT_OPEN;
    // Once reading goes on, the place saved by a reset is out of date.
    m_BeforeReset.valid = false;
    m_RecordsRead = false;
    // The time of the previous record, needed for the stop test and the gap.
    pt::time_duration prev = m_CurrentTime;
    m_Input.clear();
    // A seek drops the stream's buffer: only when something else moved it.
    if (m_StreamAt != m_CurrentPos)
        m_Input.seekg(m_CurrentPos);
    m_StreamAt = -1;
    auto atEnd = [this] { return !m_Input.good() || m_Input.rdbuf()->sgetc() == std::char_traits<char>::eof(); };
    boost::smatch m;
    bool taken = false;
    for (;;) {
        // False when the last call gave a wait: m_Line then still holds the frame that the wait
        // belongs to.
        if (m_LineNeeded) {
            // The stop test looks at the previous record (and, below, at the
            // time of the next one), so the first record after a reset is
            // always read: a trace whose start and stop fall on one line still
            // replays that line.
            if (atEnd()) {
                record = CanRecord();
                return CRP_OK;
            }
            m_CurrentPos += static_cast<int64_t>(replaytext::readLine(m_Input, m_Line));
            m_StreamAt = m_Input.good() ? m_CurrentPos : -1;
            m_LineNeeded = false;
        }
        eraseFirstCr(m_Line);
        if (search(m_Line, m, linePattern())) {
            const std::string dir = m[1].str();
            // Lines of a direction that is not replayed are skipped here and leave the current
            // time alone, so the next gap spans them.
            if ((dir == "Rx" && m_ReplayReceived) || (dir == "Tx" && m_ReplaySent)) {
                taken = true;
                break;
            }
        }
        m_LineNeeded = true;
        if (atEnd())
            break;
    }
    if (!taken) {
        logf(LL_DEBUG, "InputStream EOF\n");
        record = CanRecord();
        return CRP_OK;
    }
    const pt::time_duration t = lineTime(m);
    // Past the stop: frames of the time the stop was reached at are still
    // replayed (frames sent back to back share their time stamp), a later
    // one is not.
    if (m_FirstRecordSeen && prev >= m_StopTime && t > prev) {
        record = CanRecord();
        return CRP_OK;
    }
    m_CurrentTime = t;
    m_ReadAtCurrent = true;
    if (!m_FirstRecordSeen) {
        // The first record after a reset has no predecessor. Its gap becomes 0, so it is sent
        // without a wait for the distance from the start time.
        prev = t;
        m_FirstRecordSeen = true;
    }
    const std::string kind = m[2].str();
    const bool extended = kind[0] == 'X';
    const bool remote = kind[1] == 'R';
    KVX_CAN_MSG frame;
    // The frame is built before the gap is looked at, so a wait is not given for a frame that
    // cannot be built.
    if (!replaytext::makeFrame(m[5].str(), static_cast<unsigned>(m[6].str()[0] - '0'), m[7].str(), extended, remote,
                               frame))
        return CRP_BAD_MESSAGE;
    const pt::time_duration gap = t - prev;
    // Up to and including 100 ms the frame is given at once. After a frame at 1.000 s, a line at
    // 1.250 s first gives a wait of 250 ms; m_CurrentTime is then 1.250 s, so the next call finds
    // a gap of 0 and gives the frame.
    if (gap <= pt::milliseconds(100)) {
        m_Record.set(frame, extended, remote);
        m_LineNeeded = true;
    } else {
        m_Record.set(static_cast<double>(gap.total_microseconds()) / 1000.0);
    }
    record = m_Record;
    m_RecordsRead = true;
    return CRP_OK;
}

void TraceCanRecordProvider::resetProvider()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    resetLocked();
}

void TraceCanRecordProvider::resetLocked()
{
    // Keeps the exact place, with a line still held, before it is overwritten. setPointerTime can
    // return to it, which a search by time could not do reliably, as several lines may share a
    // time stamp.
    if (m_RecordsRead && m_ReadAtCurrent)
        m_BeforeReset = {true, m_CurrentPos, m_CurrentTime, m_LineNeeded, m_Line};
    m_RecordsRead = false;
    if (m_StartLinePos < 0)
        updatePointerLocked(PTR_START);
    if (m_StartLinePos < 0) {
        // The start could not be placed: replay from the first frame line
        // rather than from no position at all.
        m_StartLinePos = m_FirstLinePos;
        m_StartTime = m_BeginTime;
    }
    m_StreamAt = -1;
    m_Input.clear();
    // Position, line flag and time are set together: a line held from before the reset would
    // otherwise be replayed first.
    m_Input.seekg(m_StartLinePos);
    m_CurrentPos = m_StartLinePos;
    m_LineNeeded = true;
    m_CurrentTime = m_StartTime;
    m_ReadAtCurrent = true;
    m_FirstRecordSeen = false;
}

bool TraceCanRecordProvider::updatePointer(uint8_t pointer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return updatePointerLocked(pointer);
}

// Places a pointer on the line found for its time and takes over that line's time: asked for 2.5 s
// between lines at 2 s and 3 s, it becomes 2 s. On false the read position is unchanged.
bool TraceCanRecordProvider::updatePointerLocked(uint8_t pointer)
{
    if (pointer == PTR_START && m_StartLinePos >= 0)
        return true;
    // Current is checked against the start position below, so a start that is still open is placed
    // first.
    if ((pointer == PTR_CURRENT || pointer == PTR_STOP) && m_StartLinePos < 0)
        updatePointerLocked(PTR_START);
    if (pointer < PTR_START || pointer > PTR_STOP || !m_Input.is_open())
        return false;
    // The read position already belongs to the current time; a search could land on another line
    // with the same time stamp.
    if (pointer == PTR_CURRENT && m_ReadAtCurrent)
        return true;
    const pt::time_duration target =
        pointer == PTR_START ? m_StartTime : (pointer == PTR_CURRENT ? m_CurrentTime : m_StopTime);
    const int64_t saved = m_CurrentPos;
    const int64_t p = getStreamPosForTime(target, m_FirstLinePos, m_LastLinePos);
    if (p < 0) {
        logf(LL_DEBUG, "set stream pointer, error: %d\n", static_cast<int>(p));
        m_CurrentPos = saved;
        return false;
    }
    std::string line;
    readLineAt(p, line);
    eraseFirstCr(line);
    boost::smatch m;
    if (search(line, m, linePattern())) {
        const pt::time_duration t = lineTime(m);
        // A start later than the current time is not accepted; resetLocked then falls back to the
        // first frame line.
        if (pointer == PTR_START && t <= m_CurrentTime) {
            m_StartLinePos = p;
            m_StartTime = t;
            return true;
        }
        if (pointer == PTR_CURRENT && p >= m_StartLinePos) {
            m_CurrentPos = p;
            m_CurrentTime = t;
            m_ReadAtCurrent = true;
            // Drops a line held for an earlier position, so that reading begins at the new one.
            m_LineNeeded = true;
            m_RecordsRead = false;
            return true;
        }
        if (pointer == PTR_STOP && p >= m_CurrentPos) {
            // The read position stays, and with it a line kept for the frame
            // that follows a wait.
            m_StopLinePos = p;
            m_StopTime = t;
            m_CurrentPos = saved;
            return true;
        }
    }
    m_CurrentPos = saved;
    return false;
}

bool TraceCanRecordProvider::setPointerTime(pt::time_duration time, uint8_t pointer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (time.is_special())
        return false;
    switch (pointer) {
    case PTR_START:
        m_StartTime = time;
        // Only marks the start as not placed; the next reset or updatePointer searches for its
        // line.
        m_StartLinePos = -1;
        m_BeforeReset.valid = false;
        return true;
    case PTR_CURRENT:
        // Going back to the time held before the reset restores the exact place. The saved place
        // follows a record, so the stop test applies at once. It serves for one call only.
        if (m_BeforeReset.valid && time == m_BeforeReset.time) {
            m_CurrentPos = m_BeforeReset.pos;
            m_LineNeeded = m_BeforeReset.lineNeeded;
            m_Line = m_BeforeReset.line;
            m_StreamAt = -1;
            m_FirstRecordSeen = true;
            m_ReadAtCurrent = true;
        } else if (time != m_CurrentTime) {
            // The time no longer fits the read position until updatePointer has placed it.
            m_ReadAtCurrent = false;
        }
        m_BeforeReset.valid = false;
        m_CurrentTime = time;
        return true;
    // Not earlier than the current time. getNextRecord compares with m_StopTime directly, so the
    // new stop counts even before updatePointer aligns it with a line.
    case PTR_STOP: m_StopTime = std::max(time, m_CurrentTime); return true;
    default: return false;
    }
}

// Start, current and stop read back as they were set until updatePointer or a reset puts them on a
// line; begin and end stay those of the file.
pt::time_duration TraceCanRecordProvider::getPointerTime(uint8_t pointer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    switch (pointer) {
    case PTR_BEGIN: return m_BeginTime;
    case PTR_START: return m_StartTime;
    case PTR_CURRENT: return m_CurrentTime;
    case PTR_STOP: return m_StopTime;
    case PTR_END: return m_EndTime;
    default: return pt::time_duration(0, 0, 0);
    }
}

void TraceCanRecordProvider::setCreateTime(pt::ptime time)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // An unset time is ignored, so it cannot wipe out a date that is already known.
    if (!time.is_not_a_date_time())
        m_CreateTime = time;
}

pt::ptime TraceCanRecordProvider::getCreateTime()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_CreateTime;
}

} // namespace tarnix::utils
