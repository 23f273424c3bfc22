#pragma once
// Writes the traffic of one channel into a text trace file: a "Start trace on"
// header, one line per frame, bus error and overrun, and a "Stop trace"
// trailer. Single file, a new file at every multiple of a wall-clock period,
// or a new file after a number of messages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

#include "channel/Channel.h"
#include "listeners/ChannelListener.h"
#include "logging/Logger.h"
#include "time/Time.h"

namespace tarnix::listeners {

// The text of one trace line without its CR LF, or an empty string for a
// message that gives no line. stamp is the two time-stamp fields.
std::string formatTraceLine(const KVX_MSG& msg, bool sent, bool decimal, const std::string& stamp);

// Why a trace file of that name could not be opened for writing ("it is a
// folder", "its folder does not exist", the system's reason), or an empty
// text when it can: asked before a trace is armed, so that arming is refused
// with the reason instead of a trace that writes nothing.
std::string traceFileProblem(const std::string& fileName);

class TraceListener : public ChannelListener, public logging::Logger {
public:
    enum Form : uint8_t { SINGLE = 0, PERIODIC = 1, BY_COUNT = 2 };

    TraceListener(boost::shared_ptr<channel::Channel> channel, bool decimal);
    TraceListener(boost::shared_ptr<channel::Channel> channel, bool decimal, boost::posix_time::time_duration period);
    TraceListener(boost::shared_ptr<channel::Channel> channel, bool decimal, bool countReceivedOnly, uint32_t limit);
    ~TraceListener() override;

    // Opens the first file, writes its header and registers with the channel.
    // False when the file cannot be opened or its header cannot be written
    // (failure() says why; nothing registered) or when the channel refuses
    // the registration.
    bool initialize(const std::string& fileName, bool overwrite, const time::Time& origin);
    // Periodic form only: the roll-overs fall on the anchor time of day plus
    // multiples of the period; the origin is now.
    bool initialize(const std::string& fileName, bool overwrite, boost::posix_time::time_duration anchor);

    void messageReceived(const KVX_MSG* msg) override;
    void messageSent(const KVX_MSG* msg, int tag) override;
    // The lines of a full bus's messages go into the file a stretch at a
    // time: on the channel's receive thread a line is gathered, and what was
    // gathered is written in one call at the end of a batch once it is
    // kGatherBytes long or its first line kGatherTime old, and at the end of
    // every batch after a wait that found nothing (a bus gone quiet). A
    // write call per line cost about a quarter of a frame's handling. Any
    // other line (a sent message, a direct call) is written at once, after
    // what was gathered; a close or roll-over writes what was gathered first.
    bool wantsBatchEnds() const override { return true; }
    void receiveBatchEnded(bool idle) override;
    static constexpr size_t kGatherBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kGatherTime{20};

    // Heard once, on the thread that wrote, when a write into the file
    // fails; the writer has then stopped (see failure()). It must not call
    // back into this writer.
    void onFailure(std::function<void(const std::string& reason)> handler);
    // Why the trace stopped writing: the system's reason of the first write
    // that failed; empty while every write went in. From that write on
    // nothing more is written into the file: the line it cut off is taken
    // back, the trailer is written when there is room for it, and the file
    // is closed, so that what was written stays readable.
    std::string failure();

    std::string createTimeStamp(const KVX_MSG* msg, bool* skip) const;
    std::string createNewFileName(boost::posix_time::ptime t);

private:
    bool openFile(const std::string& name);
    void writeHeader();
    void setOrigin(const time::Time& origin);
    // Closes the current file with its trailer and opens the next one; the
    // caller holds the roll-over lock.
    void rollOver(boost::posix_time::ptime t);
    void checkPeriod();
    void writeLine(const KVX_MSG* msg, bool sent);
    // Writes a finished text (a line, the header, the trailer) into the file.
    void put(const char* text, size_t bytes);
    // A line: gathered on the receive thread (receiveBatchEnded), else
    // written after what was gathered.
    void putLine(const char* text, size_t bytes);
    // Writes what was gathered (nothing while the trace player holds the file).
    void writeGathered();
    // The end of a file whose write failed with `cut` bytes of a line, the
    // last that went in, at its end.
    void fail(int error, size_t cut);
    // Writes the trailer (unless the trace player holds the file) and closes it.
    void closeFile();
    // The two time-stamp fields into out (41 bytes at most); their length.
    size_t timeStamp(const KVX_MSG* msg, char* out, bool* skip) const;
    // True while the trace player has the current file loaded: nothing is
    // written into it then (lines, trailer), and writing goes on when the
    // player lets it go. Asks the file guard only after a load or unload.
    bool heldByReplay();

    std::string m_BaseName;
    std::string m_Extension;
    boost::shared_ptr<channel::Channel> m_Channel;
    int m_File = -1; // the file's descriptor, -1 when none is open
    bool m_Failed = false; // a write to it failed: it is closed, nothing more is written
    std::string m_Failure; // the reason of that write
    std::function<void(const std::string&)> m_OnFailure;
    // Where the next line goes in a file opened afresh (truncated); a file
    // appended to takes every line at its end.
    bool m_Appending = false;
    long long m_Offset = 0;
    boost::posix_time::ptime m_NextRollOver;
    std::mutex m_RollOverLock;
    bool m_Decimal;
    bool m_CountReceivedOnly = false;
    bool m_Overwrite = false;
    uint8_t m_Form;
    boost::posix_time::time_duration m_Period;
    // The origin, after the program's start, as the seconds and nanoseconds
    // of a message's stamp.
    long long m_OriginSeconds = 0;
    long long m_OriginNanoseconds = 0;
    uint32_t m_Limit = 0;
    uint32_t m_Count = 0;
    uint32_t m_FileCounter = 0;
    bool m_Registered = false;
    std::string m_FileName;
    unsigned long long m_SeenReadChanges = 0;
    bool m_Held = false;
    std::string m_Gathered;
    std::chrono::steady_clock::time_point m_GatheredSince;
};

} // namespace tarnix::listeners
