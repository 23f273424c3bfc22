#pragma once
// Replays a trace text file as the trace writer produces it ("trace", "trc"):
// the received lines, the sent lines or both, with the recorded timing. Gaps
// of 100 ms or less are not reproduced; longer gaps become wait records. The
// file is read lazily, one line at a time; pointer moves search it by byte
// offset.

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "logging/Logger.h"
#include "replay/CanRecordProvider.h"
#include "trace/TraceFileGuard.h"

namespace tarnix::utils {

class TraceCanRecordProvider : public CanRecordProvider, public logging::Logger {
public:
    TraceCanRecordProvider(bool replayReceived, bool replaySent);
    ~TraceCanRecordProvider() override;

    int initRecordProvider(const std::string& fileName) override;
    int getNextRecord(CanRecord& record) override;
    void resetProvider() override;
    bool updatePointer(uint8_t pointer) override;
    bool setPointerTime(boost::posix_time::time_duration time, uint8_t pointer) override;
    boost::posix_time::time_duration getPointerTime(uint8_t pointer) override;
    void setCreateTime(boost::posix_time::ptime time) override;
    boost::posix_time::ptime getCreateTime() override;
    SkippedLines getSkippedLines() override;
    void holdFile(bool hold) override;

private:
    struct Line;
    int getBaseTime();
    int getBeginTime();
    int getEndTime();
    // Counts the lines that are neither a frame line nor another line of the
    // trace writer's format (header, trailer, bus error, overrun, empty).
    void countDamagedLines();
    // The start of the last line at or before pos that begins with "Rx" or
    // "Tx", and that line; -1 when there is none.
    int64_t getFullLine(int64_t pos, std::string& line);
    int64_t getStreamPosForTime(boost::posix_time::time_duration target, int64_t lo, int64_t hi);
    // Reads the line at pos into line; the position after it.
    int64_t readLineAt(int64_t pos, std::string& line);
    bool updatePointerLocked(uint8_t pointer);
    void resetLocked();

    std::ifstream m_Input;
    // No trace writes into the file while it is loaded here.
    std::unique_ptr<trace::TraceFileGuard> m_Guard;
    std::string m_FileName;
    const bool m_ReplayReceived;
    const bool m_ReplaySent;
    bool m_LineNeeded = true;
    bool m_FirstRecordSeen = false;
    // The read goes on from where the current pointer's time says: nothing
    // moved that pointer since the last record, reset or placing. Placing it
    // again by its time would replay the frames of that time sent already.
    bool m_ReadAtCurrent = false;
    // Where the read stood when a reset took it back to the start after it
    // had read records: a new player task resets its source, and the resume
    // of a pause then places the current pointer at that time again. Frames
    // of one time stamp can lie on both sides of the pause, so the read goes
    // back to this position, not to the first line of that time.
    struct ReadPosition {
        bool valid = false;
        int64_t pos = 0;
        boost::posix_time::time_duration time;
        bool lineNeeded = true;
        std::string line;
    };
    ReadPosition m_BeforeReset;
    bool m_RecordsRead = false; // since the last reset or placing, and the last is not the end record
    CanRecord m_Record;
    boost::posix_time::ptime m_CreateTime;
    boost::posix_time::time_duration m_BeginTime, m_EndTime, m_StartTime, m_CurrentTime, m_StopTime;
    std::string m_Line;
    SkippedLines m_Damaged;
    int64_t m_FirstLinePos = 0;
    int64_t m_LastLinePos = 0;
    int64_t m_StartLinePos = -1;
    int64_t m_CurrentPos = 0;
    int64_t m_StopLinePos = 0;
    int64_t m_FileSize = 0;
    // Where the stream stands after the last line read for a record, or -1.
    int64_t m_StreamAt = -1;
    // The window thread moves pointers while the dispatcher reads records.
    std::recursive_mutex m_Lock;
};

} // namespace tarnix::utils
