#pragma once
// A source of replay records behind one interface: a trace file or a message
// script. Every source keeps five time pointers, durations from its create
// time: 0 begin, 1 start, 2 current, 3 stop, 4 end.

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "replay/CanRecord.h"

namespace tarnix::utils {

// Result codes of the sources; 0 is success.
enum CanRecordResult : int {
    CRP_OK = 0,
    CRP_BAD_MESSAGE = -1, // a message line cannot be read (data count, identifier range)
    CRP_NO_MORE_RECORDS = -2, // message script used up, no reset since its end record
    CRP_BAD_LINE_FORMAT = -3, // no frame line where one is expected
    CRP_BAD_BASE_DATE = -4, // the date of the trace header cannot be read
    CRP_NO_BASE_DATE = -5,
    CRP_EMPTY_FILE = -6,
    CRP_CANNOT_OPEN = -7, // the file cannot be opened, or is not open
    CRP_BAD_STOP_POINTER = -8, // the stop pointer cannot be placed (message script)
    CRP_FILE_TOO_LARGE = -9 // a message script above kMaxScriptBytes (it is held whole)
};

enum CanRecordPointer : uint8_t { PTR_BEGIN = 0, PTR_START = 1, PTR_CURRENT = 2, PTR_STOP = 3, PTR_END = 4 };

// Lines of a loaded file that hold no record the source can read and that it
// passes over: how many, and the number (from 1) of the first; 0 when none.
struct SkippedLines {
    uint64_t count = 0;
    uint64_t first = 0;
};

class CanRecordProvider {
public:
    virtual ~CanRecordProvider() = default;
    // Loads or opens the file, places start at begin and stop at end, resets.
    virtual int initRecordProvider(const std::string& fileName) = 0;
    virtual int getNextRecord(CanRecord& record) = 0;
    // Back to the start pointer.
    virtual void resetProvider() = 0;
    // Moves the read position to the pointer's time; true when moved.
    virtual bool updatePointer(uint8_t pointer) = 0;
    virtual bool setPointerTime(boost::posix_time::time_duration time, uint8_t pointer) = 0;
    virtual boost::posix_time::time_duration getPointerTime(uint8_t pointer) = 0;
    virtual void setCreateTime(boost::posix_time::ptime time) = 0;
    virtual boost::posix_time::ptime getCreateTime() = 0;
    // The damaged lines of the file the last successful load found.
    virtual SkippedLines getSkippedLines() { return {}; }
    // A source that reads its file while it replays marks the file as read
    // from its load on, so that no trace writes into it. holdFile(false) lets
    // the file go (a player that is closed or given another file),
    // holdFile(true) takes it again; a source that read its file whole at the
    // load holds nothing.
    virtual void holdFile(bool) { }
};

} // namespace tarnix::utils
