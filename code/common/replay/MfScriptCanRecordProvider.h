#pragma once
// Replays a message script ("mf"): a hand-written list of frames and waits,
// one command per line, read whole at initialisation. The pointers stand only
// on boundaries, the moments just after a wait.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "replay/CanRecordProvider.h"
#include "time/Time.h"

namespace tarnix::utils {

class MfScriptCanRecordProvider : public CanRecordProvider {
public:
    // A script is held whole, at up to some 25 times its size (a record and a
    // boundary for every wait line of four bytes): a larger file is refused
    // (CRP_FILE_TOO_LARGE) before anything of it is read.
    static constexpr int64_t kMaxScriptBytes = 4 << 20;

    MfScriptCanRecordProvider();

    int initRecordProvider(const std::string& fileName) override;
    int getNextRecord(CanRecord& record) override;
    void resetProvider() override;
    bool updatePointer(uint8_t pointer) override;
    bool setPointerTime(boost::posix_time::time_duration time, uint8_t pointer) override;
    boost::posix_time::time_duration getPointerTime(uint8_t pointer) override;
    void setCreateTime(boost::posix_time::ptime time) override;
    boost::posix_time::ptime getCreateTime() override;
    // Loads the script: CRP_EMPTY_FILE for a file that holds nothing but
    // blanks and line ends, CRP_FILE_TOO_LARGE above kMaxScriptBytes,
    // CRP_BAD_MESSAGE when no frame line of it can be read but some line is
    // refused.
    // The lines the last load refused (frame or wait lines that cannot be
    // read whole); after a refused load, the line that refused it.
    SkippedLines getSkippedLines() override;

    // One line of a script: 0 and no record for a line that is passed over,
    // 0 and the record for a wait or a frame, -1 for a frame or wait line that
    // cannot be read whole (a number that is not all digits of its base, a
    // length above 8, a frame kind or wait letter with no command after it).
    static int parseLine(const std::string& line, CanRecord& record, bool& isRecord);

private:
    bool updatePointerLocked(uint8_t pointer);
    // Nothing loaded: every pointer on no record.
    void clearLocked();
    // The first record after boundary k.
    size_t boundaryRecord(size_t k) const;

    std::vector<CanRecord> m_Records;
    size_t m_Start = 0, m_Current = 0, m_Stop = 0;
    std::vector<time::Time> m_BoundaryTimes;
    // For boundary k of 1 or more, the index of its wait record; for a script
    // without waits, the one added boundary points at the end record.
    std::vector<uint32_t> m_BoundaryWaits;
    time::Time m_StartTime{0, 0}, m_CurrentTime{0, 0}, m_StopTime{0, 0};
    time::Time m_RequestedStart{0, 0}, m_RequestedCurrent{0, 0}, m_RequestedStop{0, 0};
    SkippedLines m_Refused;
    std::recursive_mutex m_Lock;
};

} // namespace tarnix::utils
