/*
 * Turns a message script into a list of records held in memory and replays the part between a
 * start and a stop. Loading parses the file line by line, notes a boundary with its summed time
 * after each wait and closes the list with an end record. Pointer times are at first only
 * requested; updatePointerLocked later settles them on boundaries and turns them into record
 * indexes, which getNextRecord walks. Methods that touch the loaded state take the recursive lock,
 * and the helpers ending in Locked expect it to be held.
 */
#include "replay/MfScriptCanRecordProvider.h"

#include <fstream>
#include <limits>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/regex.hpp>

#include "replay/ReplayText.h"

namespace tarnix::utils {

namespace pt = boost::posix_time;
using replaytext::search;
using time::Time;

namespace {

// Marks the boundary added to a script without waits. boundaryRecord and the stop case test for it
// before they use the value as an index.
constexpr uint32_t kNoWait = std::numeric_limits<uint32_t>::max();
// The longest wait a line can ask for, in milliseconds (about 49 days).
constexpr double kMaxWait = 4294967295.0;

const boost::regex& waitPattern()
{
    static const boost::regex re(R"re([W|w]\s+(\d+))re");
    return re;
}

const boost::regex& framePattern()
{
    static const boost::regex re(
        R"re(([D|R|X][D|R]?)\s+0?([x|X|d|D]?[0-9a-fA-F]{1,9})\s+0?[x|X|d|D]?0?([0-8])((\s+0?[x|X|d|D]?[0-9a-fA-F]+)*))re");
    return re;
}

Time toTime(pt::time_duration d)
{
    if (d.is_negative())
        return Time(0, 0);
    const int64_t us = d.total_microseconds();
    const int64_t s = us / 1000000;
    return Time(s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                         : static_cast<uint32_t>(s),
                static_cast<uint32_t>((us % 1000000) * 1000));
}

// The match ends where its last number ends: "D 0x100 1 12345" or "W 10ms"
// hold a number the pattern reads only in part.
bool endsAtBlank(const boost::smatch& m)
{
    // "D 0x100 12" matches with length 1 and leaves "2" behind, so the line is refused rather than
    // sent with a length nobody wrote.
    const std::string rest = m.suffix().str();
    return rest.empty() || rest[0] == ' ' || rest[0] == '\t';
}

// A line whose first word is a frame kind or the wait letter asks for a
// frame or a wait, whether or not the rest can be read.
bool isCommand(const std::string& line)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos)
        return false;
    // The whole first word is compared, so a remark that begins with "Delay" is not taken for a
    // frame kind.
    const size_t end = line.find_first_of(" \t", i);
    const std::string word = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    static const char* const kWords[] = {"D", "R", "X", "DD", "DR", "RD", "RR", "XD", "XR", "W", "w"};
    for (const char* w : kWords)
        if (word == w)
            return true;
    return false;
}

pt::time_duration toDuration(const Time& t)
{
    uint32_t s, ns;
    t.get(s, ns);
    return pt::seconds(static_cast<long>(s)) + pt::microseconds(ns / 1000);
}

} // namespace

MfScriptCanRecordProvider::MfScriptCanRecordProvider() = default;

int MfScriptCanRecordProvider::parseLine(const std::string& line, CanRecord& record, bool& isRecord)
{
    isRecord = false;
    // These lines leave before a pattern sees them. The patterns search anywhere in a line, so a
    // command quoted in a remark would otherwise be replayed.
    if (line.empty() || line[0] == ';' || line[0] == 'C' || line[0] == 'c')
        return CRP_OK;
    // Nothing a script writer puts on one line comes near the bound.
    if (line.size() > replaytext::kMaxLineLength)
        return CRP_BAD_MESSAGE;
    boost::smatch m;
    // The wait is tried first: a line that holds both a wait and a frame gives only the wait.
    if (search(line, m, waitPattern())) {
        if (!endsAtBlank(m))
            return CRP_BAD_MESSAGE;
        double ms = 0;
        // The value is capped while it grows, so a number of many digits cannot run away: "250"
        // goes 2, 25, 250.
        for (char c : m[1].str()) {
            ms = ms * 10 + (c - '0');
            if (ms > kMaxWait) {
                ms = kMaxWait;
                break;
            }
        }
        record.set(ms);
        isRecord = true;
        return CRP_OK;
    }
    if (!search(line, m, framePattern()))
        return isCommand(line) ? CRP_BAD_MESSAGE : CRP_OK;
    if (!endsAtBlank(m))
        return CRP_BAD_MESSAGE;
    const std::string kind = m[1].str();
    bool extended = false, remote = false;
    // For R and D the first letter alone decides: "RD" is a remote frame, "DR" a data frame, both
    // standard. After X the second letter counts, so "XR" is extended and remote.
    if (kind[0] == 'R') {
        remote = true;
    } else if (kind[0] == 'X') {
        extended = true;
        remote = kind.size() > 1 && kind[1] == 'R';
    }
    KVX_CAN_MSG frame;
    if (!replaytext::makeFrame(m[2].str(), static_cast<unsigned>(m[3].str()[0] - '0'), m[4].str(), extended, remote,
                               frame))
        return CRP_BAD_MESSAGE;
    record.set(frame, extended, remote);
    isRecord = true;
    return CRP_OK;
}

int MfScriptCanRecordProvider::initRecordProvider(const std::string& fileName)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Refused = SkippedLines();
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return CRP_CANNOT_OPEN;
    // Cleared only once the file is open: a file that cannot be opened leaves the script loaded
    // before it in place.
    clearLocked();
    in.seekg(0, std::ios::end);
    const auto size = static_cast<int64_t>(in.tellg());
    if (!in || size > kMaxScriptBytes)
        return CRP_FILE_TOO_LARGE;
    in.seekg(0);
    // Boundary 0 is the begin of the script at time 0. Its entry in m_BoundaryWaits is a filler
    // that keeps the two lists in step.
    m_BoundaryTimes.assign(1, Time(0, 0));
    m_BoundaryWaits.assign(1, 0);
    std::string line;
    uint64_t number = 0;
    bool frames = false, text = false;
    while (replaytext::readLine(in, line) > 0) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        text = text || line.find_first_not_of(" \t\r\v\f") != std::string::npos;
        CanRecord record;
        bool isRecord = false;
        if (parseLine(line, record, isRecord) != CRP_OK) {
            // A line that cannot be read is not replayed; the load says so.
            if (m_Refused.count++ == 0)
                m_Refused.first = number;
            continue;
        }
        if (!isRecord)
            continue;
        frames = frames || record.getType() == CanRecord::FRAME;
        m_Records.push_back(record);
        // For "W 10", a frame and "W 20" the boundaries lie at 0, 10 and 30 ms, and the waits
        // noted for boundaries 1 and 2 are records 0 and 2.
        if (record.getType() == CanRecord::WAIT) {
            m_BoundaryTimes.push_back(m_BoundaryTimes.back() + record.getWaitTime());
            m_BoundaryWaits.push_back(static_cast<uint32_t>(m_Records.size() - 1));
        }
    }
    if (!text) {
        // Refused as an empty trace is.
        clearLocked();
        return CRP_EMPTY_FILE;
    }
    if (m_Refused.count != 0 && !frames) {
        // Nothing of the script could be sent: it is refused, naming its
        // first bad line.
        clearLocked();
        return CRP_BAD_MESSAGE;
    }
    // With this end record in the list there is a record after a final wait too, which
    // boundaryRecord relies on.
    m_Records.emplace_back();
    m_Start = 0;
    m_StartTime = m_RequestedStart = m_BoundaryTimes.front();
    if (m_BoundaryTimes.size() == 1) {
        // Without waits the script lasts 1 us, so that start and stop differ.
        m_BoundaryTimes.push_back(m_BoundaryTimes.front() + 0.001);
        m_BoundaryWaits.push_back(kNoWait);
    }
    // One past the end record: while the stop stays here, getNextRecord gives out the end record
    // and reports CRP_NO_MORE_RECORDS after it.
    m_Stop = m_Records.size();
    m_StopTime = m_RequestedStop = m_BoundaryTimes.back();
    m_RequestedCurrent = m_StartTime;
    if (m_StartTime != m_RequestedStart)
        updatePointerLocked(PTR_START);
    m_Current = m_Start;
    m_CurrentTime = m_StartTime;
    return CRP_OK;
}

// Without records getNextRecord reports CRP_NO_MORE_RECORDS, and without boundaries
// updatePointerLocked fails, so a refused load leaves nothing to replay. The pointer times keep
// their last values.
void MfScriptCanRecordProvider::clearLocked()
{
    m_Records.clear();
    m_BoundaryTimes.clear();
    m_BoundaryWaits.clear();
    m_Start = m_Current = m_Stop = 0;
}

size_t MfScriptCanRecordProvider::boundaryRecord(size_t k) const
{
    if (k == 0)
        return 0;
    if (m_BoundaryWaits[k] == kNoWait)
        return m_Records.size() - 1;
    return m_BoundaryWaits[k] + 1;
}

int MfScriptCanRecordProvider::getNextRecord(CanRecord& record)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_Current >= m_Records.size())
        return CRP_NO_MORE_RECORDS;
    // The settled stop is reached. If a later stop was requested meanwhile, it is settled now and
    // the replay goes on; otherwise the position jumps to the end record.
    if (m_Current == m_Stop) {
        if (m_RequestedStop > m_StopTime)
            updatePointerLocked(PTR_STOP);
        else
            m_Current = m_Records.size() - 1;
    }
    // Time advances when the wait is handed out. Once it reaches the requested stop, the stop is
    // settled on a boundary, and the frames up to the next wait are still given out.
    if (m_Records[m_Current].getType() == CanRecord::WAIT) {
        m_CurrentTime += m_Records[m_Current].getWaitTime();
        if (m_CurrentTime >= m_RequestedStop && !updatePointerLocked(PTR_STOP))
            return CRP_BAD_STOP_POINTER;
    }
    record = m_Records[m_Current];
    ++m_Current;
    return CRP_OK;
}

void MfScriptCanRecordProvider::resetProvider()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A start requested since the last settling takes effect here. If it cannot be placed, the
    // replay goes back to the former start.
    if (m_StartTime != m_RequestedStart)
        updatePointerLocked(PTR_START);
    m_Current = m_Start;
    m_CurrentTime = m_StartTime;
}

bool MfScriptCanRecordProvider::updatePointer(uint8_t pointer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return updatePointerLocked(pointer);
}

// Settles a requested time on a boundary and derives the record index from it. Begin and end
// cannot be moved, so asking for them succeeds without effect.
bool MfScriptCanRecordProvider::updatePointerLocked(uint8_t pointer)
{
    if (pointer < PTR_START || pointer > PTR_STOP)
        return true;
    if (m_BoundaryTimes.empty())
        return false;
    const Time& target =
        pointer == PTR_START ? m_RequestedStart : (pointer == PTR_CURRENT ? m_RequestedCurrent : m_RequestedStop);
    // Takes the first boundary at or after the target, or the last one if there is none. With
    // boundaries at 0, 10 and 30 ms, a target of 15 gives 30, and so does 50.
    size_t i = 0;
    while (i + 1 < m_BoundaryTimes.size() && !(m_BoundaryTimes[i] >= target))
        ++i;
    const Time& t = m_BoundaryTimes[i];
    switch (pointer) {
    // Start and stop are checked against each other's settled time, so to move both to a later
    // stretch the stop must be settled first, and to an earlier one the start.
    case PTR_START:
        if (!(t <= m_StopTime))
            return false;
        m_Start = boundaryRecord(i);
        m_StartTime = m_RequestedStart = t;
        return true;
    case PTR_CURRENT:
        if (!(t >= m_StartTime && t <= m_StopTime))
            return false;
        m_Current = boundaryRecord(i);
        m_CurrentTime = t;
        return true;
    default:
        if (!(t >= m_StartTime))
            return false;
        // The stop index is the wait that opens the next stretch, so frames sent right after the
        // stop boundary belong to the replay. After the last boundary there is no such wait, and
        // the end record is included.
        if (i + 1 >= m_BoundaryTimes.size())
            m_Stop = m_Records.size();
        else if (m_BoundaryWaits[i + 1] == kNoWait)
            m_Stop = m_Records.size() - 1; // the added boundary: its stretch ends at the end record
        else
            m_Stop = m_BoundaryWaits[i + 1];
        m_StopTime = t;
        return true;
    }
}

// Only stores the request. Start and current take effect through updatePointer, the start also
// through resetProvider, and the stop also while getNextRecord runs. Special values such as
// infinity have no microsecond count to convert and are refused.
bool MfScriptCanRecordProvider::setPointerTime(pt::time_duration time, uint8_t pointer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (time.is_special())
        return false;
    switch (pointer) {
    case PTR_START: m_RequestedStart = toTime(time); return true;
    case PTR_CURRENT: m_RequestedCurrent = toTime(time); return true;
    case PTR_STOP: m_RequestedStop = toTime(time); return true;
    default: return false;
    }
}

// Answers with settled times, not requested ones, so a new request shows only after it was placed.
pt::time_duration MfScriptCanRecordProvider::getPointerTime(uint8_t pointer)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    switch (pointer) {
    case PTR_BEGIN:
    case PTR_START: return toDuration(m_StartTime);
    case PTR_CURRENT: return toDuration(m_CurrentTime);
    case PTR_STOP:
    case PTR_END: return toDuration(m_StopTime);
    default: return pt::time_duration(0, 0, 0);
    }
}

// The time given is dropped: a script has no date of its own, and getCreateTime answers with a
// fixed day.
void MfScriptCanRecordProvider::setCreateTime(pt::ptime) { }

SkippedLines MfScriptCanRecordProvider::getSkippedLines()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Refused;
}

pt::ptime MfScriptCanRecordProvider::getCreateTime() { return pt::ptime(boost::gregorian::date(1970, 1, 1)); }

} // namespace tarnix::utils
